/*
 * Opens documents and sends them against fakes that write down what they were asked to do. SetUp
 * points the process-wide SendServices and SharedTools at lambdas that capture the fixture; a test
 * then starts a send and turns the event loop with waitFor, await or awaitVoid until a list or
 * counter changes. The flags and the tool set are read when a fake is called, so a test can change
 * them midway. Because the lambdas and the runner belong to the fixture, TearDown has to detach
 * them before its members are destroyed.
 */
#pragma once

// A document to send, opened the way the program opens one (a controller's document shown in a
// view), and a sending set up with fakes: the mail app, the share menu, the compress tool on
// this computer and the job runner, recorded instead of run.

#include "document/DocState.h"
#include "document/DocStateFixture.h"
#include "document/DocumentController.h"
#include "engine/Runner.h"
#include "fixtures/PdfBuilder.h"
#include "platform/Settings.h"
#include "sharing/send/Sending.h"
#include "support/TestEnvironment.h"
#include "tools/Compressor.h"
#include "tools/FileSize.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace parvel::test {

// Turns the event loop in slices of up to 20 ms until the condition holds, and gives false once
// the time is up. The condition is tested first, so one that already holds returns at once without
// handling events.
template <class F> bool waitFor(F done, int ms = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A compress tool with a "level" preset, as the catalogue serves it.
inline Tool compressTool()
{
    Tool tool;
    tool.slug = QStringLiteral("compress-pdf");
    ToolPresets presets;
    presets.key = QStringLiteral("level");
    // Names the one item below; the two ids have to stay the same for the default to be found.
    presets.defaultID = QStringLiteral("recommended");
    ToolPresets::Item item;
    item.id = QStringLiteral("recommended");
    presets.items = {item};
    tool.presets = presets;
    return tool;
}

class SendingFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The file is in a fresh folder, so each test starts with no stored settings.
        settings = std::make_unique<Settings>(dir.filePath("settings.json"));
        SendServices& services = SendServices::shared();
        // Starts from the defaults and then replaces single services. The reference means that the
        // process-wide object itself is changed.
        services = SendServices::defaults();
        services.settings = settings.get();
        services.document = [this](const DocState& s) { return s.nsDocument(controller); };
        services.composeMail = [this](const QString& file, const QString& subject) {
            mailed << std::make_pair(file, subject);
        };
        services.showSharePicker = [this](const QString& file, DocState&) { shared << file; };
        services.here.waitReady = []() -> QCoro::Task<void> { co_return; };
        services.here.engineTools = [this] { return engineTools; };
        services.here.cancelInEngine = [this](QString id) { cancelled << id; };
        services.here.runInEngine = [this](Tool, QStringList files, OptionValues, QString,
                                           std::optional<QString>,
                                           std::function<void(double)>) -> QCoro::Task<QStringList> {
            // Counted apart from runnerRuns, so a test can tell which of the two ways made a copy.
            ++localRuns;
            const qint64 input = fileSize(files.first());
            const QString out = workFile();
            writeOutput(out, input);
            co_return QStringList{out};
        };

        // The runner of the tool screens, for a compressed copy made when it is picked.
        Runner::Places places;
        places.waitReady = []() -> QCoro::Task<void> { co_return; };
        places.engineTools = [this] { return engineTools; };
        places.runInEngine = [this](Tool, QStringList files, OptionValues, QString,
                                    std::optional<QString>,
                                    std::function<void(double)>) -> QCoro::Task<QStringList> {
            ++runnerRuns;
            const QString out = workFile();
            writeOutput(out, fileSize(files.first()));
            co_return QStringList{out};
        };
        // Returns at once, so pauses between the runner's steps cost the tests no time.
        places.pause = [](std::chrono::nanoseconds) -> QCoro::Task<void> { co_return; };
        places.now = [] { return std::chrono::steady_clock::now(); };
        places.appActive = [] { return true; };
        places.showFinishedCount = [](int) {};
        places.downloadsFolder = [this] { return dir.path(); };
        runner = std::make_unique<Runner>(*settings, places);
        // Only a plain pointer is handed over; the fixture stays the owner, and TearDown takes the
        // pointer back.
        SharedTools::shared().setRunner(runner.get());
        SharedTools::shared().setFetch([this]() -> QCoro::Task<std::vector<Tool>> {
            std::vector<Tool> tools;
            // Checked at each fetch, not at set-up.
            if (catalogueHasCompress)
                tools.push_back(compressTool());
            co_return tools;
        });
    }

    void TearDown() override
    {
        // Done first, while the runner still exists: it is destroyed with the fixture's members,
        // after this method.
        SharedTools::shared().setRunner(nullptr);
        SharedTools::shared().setFetch({});
        SendServices::shared() = SendServices::defaults();
        // Copies made for sending live outside the test's own folder and wouldn't go with it.
        SendCopies::removeAll();
    }

    // A file of `pages` numbered pages in the test's folder, open as a shown, unedited document.
    std::unique_ptr<DocState> openSaved(const QString& name, int pages = 2)
    {
        const QString path = dir.filePath(name);
        fixtures::PdfBuilder().addNumberedPages(pages).writeTo(path);
        OpenDocument* document = controller.open(path);
        EXPECT_NE(document, nullptr);
        auto state = std::make_unique<DocState>(document->file());
        // This is what makes the document a saved one; openUntitled leaves it out.
        state->setFileURL(QUrl::fromLocalFile(document->filePath()));
        state->setView(&view);
        // Holds the document opened last, so opening a second one replaces the first here.
        openDocument = document;
        return state;
    }

    std::unique_ptr<DocState> openUntitled()
    {
        OpenDocument* document = controller.newDocument();
        auto state = std::make_unique<DocState>(document->file());
        state->setView(&view);
        openDocument = document;
        return state;
    }

    QString workFile()
    {
        // A new folder for each call keeps the outputs of several runs apart. The folder is
        // created here, the file isn't.
        const QString folder = dir.filePath(QStringLiteral("work-") + QUuid::createUuid().toString(QUuid::Id128));
        QDir().mkpath(folder);
        return folder + QStringLiteral("/out.pdf");
    }

    // The "compressed" output: half the input when the run gains, as large when it doesn't.
    void writeOutput(const QString& out, qint64 inputSize)
    {
        QFile file(out);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.7\n");
        // With the 9-byte header, an input of 1000 bytes gives 509 bytes when the run gains and
        // 1009 when it doesn't.
        file.write(QByteArray(gains ? inputSize / 2 : inputSize, ' '));
    }

    QTemporaryDir dir;
    std::unique_ptr<Settings> settings;
    DocumentController controller;
    FakeView view;
    OpenDocument* openDocument = nullptr;
    std::unique_ptr<Runner> runner;
    QSet<QString> engineTools{QStringLiteral("compress-pdf")};
    bool catalogueHasCompress = true;
    bool gains = true;
    int localRuns = 0;
    int runnerRuns = 0;
    QStringList cancelled;
    QList<std::pair<QString, QString>> mailed;
    QStringList shared;
};

// Waits for a coroutine that gives a value.
template <typename T> T await(QCoro::Task<T> task)
{
    std::optional<T> result;
    auto run = [&]() -> QCoro::Task<void> {
        T value = co_await std::move(task);
        result = std::move(value);
    };
    // Runs up to the first suspension; a task that never suspends has its result before the wait
    // begins.
    run();
    EXPECT_TRUE(waitFor([&] { return result.has_value(); }));
    // A timeout fails the test but doesn't stop it, so the caller goes on with a default value.
    return result.value_or(T{});
}

inline void awaitVoid(QCoro::Task<void> task)
{
    bool done = false;
    auto run = [&]() -> QCoro::Task<void> {
        co_await std::move(task);
        // Not reached when the task throws: the wait then runs out and the test fails there.
        done = true;
    };
    run();
    EXPECT_TRUE(waitFor([&] { return done; }));
}

} // namespace parvel::test
