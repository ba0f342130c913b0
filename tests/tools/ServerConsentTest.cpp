/*
 * Follows a job that fails in the local engine up to the question whether its file may go to the
 * server, and checks both answers. A real engine with a scripted worker crashes on the job, the
 * runner asks through a message box, and the test presses its buttons. Uploads are counted in the
 * request log of a cloud emulator. The three runs share one settings object and must stay in
 * order, since the remembered answer of the second is what the third relies on.
 */
#include "ToolsTestSupport.h"

#include "cloud/CloudEmulator.h"
#include "cloud/CloudEnvironment.h"
#include "cloud/TestAccount.h"
#include "engine/Engine.h"
#include "fixtures/PdfBuilder.h"
#include "platform/Settings.h"
#include "tools/Compressor.h"
#include "tools/ToolScreens.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace parvel;
using namespace parvel::test;

namespace {

// Hidden boxes are passed over, so a question already answered isn't taken for a new one.
QMessageBox* openQuestion()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            return box;
    return nullptr;
}

// Matches the exact caption and gives null when there is none, so a renamed button shows up as a
// failed lookup.
QPushButton* buttonOf(QMessageBox& box, const QString& text)
{
    for (QAbstractButton* button : box.buttons())
        if (button->text() == text)
            return qobject_cast<QPushButton*>(button);
    return nullptr;
}

// Searching backwards from position 0 can match only at the start, so this is a prefix test, and
// deeper paths under it count too.
int jobSubmissions()
{
    int count = 0;
    for (const nlohmann::json& request : CloudEmulator::shared().requests())
        if (request["method"] == "POST" &&
            request["path"].get<std::string>().rfind("/api/app/jobs", 0) == 0)
            ++count;
    return count;
}

// A job the engine can't finish here (its worker dies on it), run by a runner placed the way
// the program places the shared one, with the question the start-up installs.
TEST(ServerConsent, AJobThatCantRunHereAsksBeforeItsFileGoesToTheServer)
{
    CloudEmulator& emulator = CloudEmulator::shared();
    emulator.reset();
    CloudEnvironment environment;
    const QUrl base = emulator.baseURL();
    environment.baseURL = [base] { return base; };
    setCloudEnvironment(environment);
    const std::optional<QString> token = emulatorAccessToken();
    ASSERT_TRUE(token);
    // The token is already in hand, so the jobs start against a freshly reset emulator.
    emulator.reset();

    QTemporaryDir folder;
    Settings settings(folder.filePath(QStringLiteral("settings.json")));
    // Must come before the places are read below, because it installs the consent question they
    // are checked for.
    installToolScreens(settings);

    Engine engine;
    // Set before the engine starts, so that it launches the scripted worker.
    engine.setWorkerCommand({QStringLiteral(PARVEL_PYTHON3), {QStringLiteral(PARVEL_FAKE_WORKER)}});
    engine.setSlotCount(1);
    engine.start();
    Runner::Places places = SharedTools::shared().runnerPlaces();
    ASSERT_TRUE(places.askServerConsent);
    // These functions refer to the local engine, which is declared before the runner and so is
    // destroyed after it.
    places.waitReady = [&engine] { return engine.waitReady(); };
    places.engineTools = [&engine] { return engine.tools(); };
    places.runInEngine = [&engine](Tool tool, QStringList files, OptionValues options, QString id,
                                   std::optional<QString> bearer,
                                   std::function<void(double)> progress) {
        return engine.run(std::move(tool), std::move(files), std::move(options), std::move(id),
                          std::move(bearer), std::move(progress));
    };
    quietPlaces(places, folder.path());
    Runner runner(settings, places);

    const QString input = folder.filePath(QStringLiteral("Report.pdf"));
    fixtures::PdfBuilder().addNumberedPages(2).writeTo(input);
    Tool tool;
    tool.slug = QStringLiteral("crash");
    tool.name = QStringLiteral("Crash");

    // Kept here: the job fails with the engine's own reason, and nothing is uploaded.
    runner.start(tool, {input}, {}, token);
    ASSERT_TRUE(waitUntil([] { return openQuestion() != nullptr; }, 60000));
    QMessageBox* box = openQuestion();
    EXPECT_EQ(box->text(), "“Crash” couldn't be done on this computer.");
    EXPECT_TRUE(box->informativeText().contains("“Report.pdf”"));
    ASSERT_TRUE(buttonOf(*box, "Keep It Here"));
    buttonOf(*box, "Keep It Here")->click();
    // The newest job stands at the front of the list, so this reads the one just started, here and
    // in the later runs.
    ASSERT_TRUE(waitUntil([&] { return runner.jobs().front().state.finished(); }, 60000));
    EXPECT_EQ(runner.jobs().front().state.kind, Runner::State::Kind::failed);
    EXPECT_EQ(runner.jobs().front().state.message,
              "The tool stopped on this computer before it finished. Try again; with a large file, "
              "try a smaller one, or fewer files at once. Your files stayed on this computer: "
              "nothing was sent to our server.");
    EXPECT_FALSE(runner.jobs().front().onServer);
    // The emulator's own log backs up the message: no job was posted.
    EXPECT_EQ(jobSubmissions(), 0);

    // Sent, and remembered: the next job goes without asking.
    runner.start(tool, {input}, {}, token);
    ASSERT_TRUE(waitUntil([] { return openQuestion() != nullptr; }, 60000));
    box = openQuestion();
    // Ticked before the button is pressed, because the press is what gives the answer.
    box->checkBox()->setChecked(true);
    buttonOf(*box, "Send to Our Server")->click();
    ASSERT_TRUE(waitUntil([&] { return runner.jobs().front().onServer; }, 60000));
    ASSERT_TRUE(waitUntil([] { return jobSubmissions() == 1; }, 60000));
    ASSERT_TRUE(waitUntil([&] { return runner.jobs().front().state.finished(); }, 60000));

    runner.start(tool, {input}, {}, token);
    // Nobody presses a button this time, so a second submission shows that the stored consent was
    // used.
    ASSERT_TRUE(waitUntil([] { return jobSubmissions() == 2; }, 60000));
    EXPECT_EQ(openQuestion(), nullptr);
    // Lets the job end before the runner and the engine go out of scope.
    ASSERT_TRUE(waitUntil([&] { return runner.jobs().front().state.finished(); }, 60000));
    // The environment is global, so the default is put back for later tests.
    setCloudEnvironment(CloudEnvironment());
}

} // namespace
