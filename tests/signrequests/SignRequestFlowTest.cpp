// A request asked for in the sheet and followed in the requests window, against the local cloud
// emulator: sent, reminded, signed by everyone, and its signed copy kept in Downloads twice.
#include "cloud/CloudTestSupport.h"
#include "cloud/TestAccount.h"
#include "document/DocState.h"
#include "fixtures/PdfBuilder.h"
#include "signrequests/views/RequestSignSheet.h"
#include "signrequests/views/SignRequestCard.h"
#include "signrequests/views/SignRequestServices.h"
#include "signrequests/views/SignRequestsWindow.h"
#include "signrequests/views/StatusPill.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace parvel {
namespace {

// Runs one signing request through the real widgets, with the fixture controlling what surrounds
// them. SetUp redirects Downloads to a temporary folder and replaces three entries of the shared
// services: the signed-in check, the bearer token and the opening of documents, which now only
// records the path. The test then sends from the sheet, finds the request again as the first card
// of the window, and acts through that card's buttons. Since the services are shared by the whole
// process, TearDown has to put the defaults back.
class SignRequestFlowTest : public test::EmulatorTest {
protected:
    void SetUp() override
    {
        test::EmulatorTest::SetUp();
        token = test::emulatorAccessToken();
        ASSERT_TRUE(token);
        ASSERT_TRUE(downloads.isValid());
        // The Downloads folder of this test alone.
        const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
        ASSERT_TRUE(QDir().mkpath(config));
        userDirs = QDir(config).filePath("user-dirs.dirs");
        QFile file(userDirs);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("XDG_DOWNLOAD_DIR=\"" + downloads.path().toUtf8() + "\"\n");
        file.close();
        // If Qt still resolved another folder, this fatal check would keep the test body from
        // running, so no signed copy could land in the real Downloads folder.
        ASSERT_EQ(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation),
                  downloads.path());
        SignRequestServices& services = SignRequestServices::shared();
        services = SignRequestServices::defaults();
        services.signedIn = [] { return true; };
        // A copy: this compiler moves a member named in co_return.
        services.bearer = [this]() -> QCoro::Task<std::optional<QString>> {
            std::optional<QString> copy = token;
            co_return copy;
        };
        services.openDocument = [this](const QString& path) { opened << path; };
    }
    void TearDown() override
    {
        QFile::remove(userDirs);
        // The replaced functions capture this fixture, so they must be gone before it is
        // destroyed.
        SignRequestServices::shared() = SignRequestServices::defaults();
        test::EmulatorTest::TearDown();
    }

    std::optional<QString> token;
    QTemporaryDir downloads;
    QString userDirs;
    QStringList opened;
};

TEST_F(SignRequestFlowTest, AskFollowRemindAndOpenTheSignedCopy)
{
    DocState state(std::make_shared<PDFFile>(
        pdf::Document::openData(fixtures::PdfBuilder().addNumberedPages(2).build())));
    RequestSignSheet sheet(state, QStringLiteral("Flow lease"));
    sheet.show();
    sheet.setPerson(0, QStringLiteral("Ann"), QStringLiteral("ann@example.com"));
    QSignalSpy sent(&sheet, &RequestSignSheet::sendFinished);
    sheet.send();
    // The wait runs the event loop, which the asynchronous sending needs, and gives up after 20
    // seconds.
    ASSERT_TRUE(sent.wait(20000));
    ASSERT_EQ(sheet.done(), 1) << sheet.error().value_or(QString()).toStdString();

    SignRequestsWindow window;
    QSignalSpy loaded(&window, &SignRequestsWindow::loaded);
    window.show();
    ASSERT_TRUE(loaded.wait(20000));
    // The emulator keeps the requests of earlier tests: this one is the newest.
    ASSERT_FALSE(window.cards().isEmpty()) << window.error().value_or(QString()).toStdString();
    SignRequestCard* card = window.cards().first();
    EXPECT_EQ(card->request().title, QStringLiteral("Flow lease"));
    ASSERT_TRUE(card->remindButton(0));
    QSignalSpy finished(card, &SignRequestCard::actionFinished);
    card->remindButton(0)->click();
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_EQ(card->note(), QStringLiteral("Reminder sent to Ann."));
    EXPECT_FALSE(card->noteIsError());

    // This one call stands in for all the signatures; the id comes from the card, so the request
    // completed is the one just sent.
    emulator().control("POST", QStringLiteral("sign/complete"),
                       QByteArray::fromStdString(
                           nlohmann::json{{"id", card->request().id.toStdString()}}.dump()));
    window.load();
    ASSERT_TRUE(loaded.wait(20000));
    ASSERT_FALSE(window.cards().isEmpty());
    // The card is taken from the window again after the reload, since the earlier pointer belongs
    // to the list before it.
    card = window.cards().first();
    EXPECT_EQ(card->statusPill()->label(), QStringLiteral("Completed"));
    ASSERT_TRUE(card->openSignedButton());
    QSignalSpy openedSpy(card, &SignRequestCard::actionFinished);
    for (int i = 0; i < 2; ++i) {
        card->openSignedButton()->click();
        ASSERT_TRUE(openedSpy.wait(20000));
        ASSERT_EQ(card->note(), std::nullopt);
        card = window.cards().first();
        openedSpy.clear();
    }
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0], downloads.filePath(QStringLiteral("Flow lease (signed).pdf")));
    // The first copy is still in the folder at the second click, so the new one gets " 2" before
    // the extension instead of overwriting it.
    EXPECT_EQ(opened[1], downloads.filePath(QStringLiteral("Flow lease (signed) 2.pdf")));
    // Reading the file back shows that the recorded path leads to a stored PDF and not just to a
    // well-formed name.
    QFile copy(opened[1]);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_TRUE(copy.readAll().startsWith("%PDF"));
}

} // namespace
} // namespace parvel
