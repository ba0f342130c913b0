// The My files sheet against the local cloud emulator: the account's recent PDFs, newest first,
// a document saved into them, and files opened from them.
#include "cloud/CloudFiles.h"
#include "cloud/CloudTestSupport.h"
#include "cloud/TestAccount.h"
#include "document/DocState.h"
#include "document/PDFFile.h"
#include "fixtures/PdfBuilder.h"
#include "sharing/send/MyFilesSheet.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvel {
namespace {

// The same content type goes to each entry, so a test of the filter can only tell files apart by
// name.
CloudFile named(const QString& name)
{
    return CloudFile{name, name, 10, QStringLiteral("application/pdf"), std::nullopt, std::nullopt};
}

// The name has to end in ".pdf", whatever the case. "pdf" has no dot and "archive.pdf.zip" ends in
// something else, so both are dropped, and the two that remain keep their order.
TEST(MyFilesList, KeepsThePDFsInAnyCaseInTheReplysOrder)
{
    const std::vector<CloudFile> listed =
        myFilesPDFs({named("Report.PDF"), named("notes.txt"), named("scan.pdf"), named("pdf"),
                     named("archive.pdf.zip")});
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "Report.PDF");
    EXPECT_EQ(listed[1].name, "scan.pdf");
}

class MyFiles : public test::EmulatorTest {
protected:
    void SetUp() override
    {
        // The base class goes first, since the access token on the next line comes from the
        // emulator. A failed ASSERT in SetUp keeps the test's body from running.
        test::EmulatorTest::SetUp();
        token = test::emulatorAccessToken();
        ASSERT_TRUE(token);
        ASSERT_TRUE(keep.isValid());
        MyFilesServices& services = MyFilesServices::shared();
        // The services are one object shared by the process, so it is set back to its defaults
        // before the replacements go in.
        services = MyFilesServices::defaults();
        // Read at each call, so a test can sign out by changing the member after SetUp has run.
        services.signedIn = [this] { return signedIn; };
        services.observeAccount = {};
        // A copy: this compiler moves a member named in co_return.
        services.bearer = [this]() -> QCoro::Task<std::optional<QString>> {
            std::optional<QString> copy = signedIn ? token : std::nullopt;
            co_return copy;
        };
        services.openDocument = [this](const QString& path) { opened << path; };
        services.keepFolder = [this] { return keep.path(); };
    }
    void TearDown() override
    {
        // The hooks capture this fixture, so they have to be gone before it is destroyed.
        MyFilesServices::shared() = MyFilesServices::defaults();
        test::EmulatorTest::TearDown();
    }

    // A file stored in the account before the sheet opens.
    void store(const QString& name, const QByteArray& bytes)
    {
        // Written to a subfolder of the keep folder and removed after the upload, so a file found
        // later under its plain name can only come from the sheet.
        const QString path = keep.filePath(QStringLiteral("upload/") + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        // Turns an exception from the upload into false, so a failure ends in the ASSERT below.
        // The coroutine uses the lambda's captures while it runs, so the lambda is a named local
        // that lives until waitFor() returns.
        auto upload = [&]() -> QCoro::Task<bool> {
            try {
                auto sending = uploadCloudFile(path, std::nullopt, std::nullopt, token);
                co_await std::move(sending);
                co_return true;
            } catch (...) {
                co_return false;
            }
        };
        // Blocks until the upload is done, so consecutive store() calls reach the account in the
        // order written, which the newest-first checks rely on.
        ASSERT_TRUE(QCoro::waitFor(upload()));
        QDir(QFileInfo(path).absolutePath()).removeRecursively();
    }

    void showAndLoad(MyFilesSheet& sheet)
    {
        // The spy is connected before show(), because the signal can come during that call.
        // Waiting for it afterwards would then run into the timeout.
        QSignalSpy loaded(&sheet, &MyFilesSheet::loaded);
        sheet.show();
        // Signed out, the listing ends before it starts.
        if (loaded.isEmpty()) {
            ASSERT_TRUE(loaded.wait(20000));
        }
    }

    std::optional<QString> token;
    bool signedIn = true;
    QTemporaryDir keep;
    QStringList opened;
};

TEST_F(MyFiles, AnUntitledDocumentIsSavedAsDocumentPdfAndListedFirst)
{
    store(QStringLiteral("Earlier.pdf"), fixtures::PdfBuilder().addNumberedPages(1).build());
    store(QStringLiteral("minutes.txt"), "not a PDF");
    // An untitled document has no file name to offer, which is why the upload is expected under
    // "Document.pdf".
    DocState state(PDFFile::makeUntitled());
    MyFilesSheet sheet(&state);
    showAndLoad(sheet);
    ASSERT_EQ(sheet.face(), "list") << sheet.error().value_or(QString()).toStdString();
    ASSERT_TRUE(sheet.saveButton() && sheet.saveButton()->isVisible());

    QSignalSpy saved(&sheet, &MyFilesSheet::saveFinished);
    sheet.saveButton()->click();
    // Checked before the event loop runs again, so the busy state and the disabled button must be
    // set within the click itself. That keeps a second click from starting another save.
    EXPECT_EQ(sheet.busy(), std::optional<QString>("save"));
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    ASSERT_TRUE(saved.wait(20000));
    EXPECT_EQ(sheet.error(), std::nullopt);
    EXPECT_EQ(sheet.busy(), std::nullopt);

    // The emulator records the listing requests as well, so only the uploads are picked out.
    const nlohmann::json uploads = [&] {
        nlohmann::json found = nlohmann::json::array();
        for (const auto& request : emulator().requests())
            if (request["method"] == "POST" && request["path"] == "/api/files")
                found.push_back(request);
        return found;
    }();
    // Two uploads come from store() and the third from the Save button, so index 2 is the one to
    // look at.
    ASSERT_EQ(uploads.size(), 3u);
    EXPECT_EQ(uploads[2]["query"], "name=Document.pdf");
    EXPECT_EQ(uploads[2]["headers"]["content-type"], "application/pdf");

    // Newest first, the text file left out; the same list as the service's reply order.
    ASSERT_GE(sheet.files().size(), 2u);
    EXPECT_EQ(sheet.files()[0].name, "Document.pdf");
    EXPECT_EQ(sheet.files()[1].name, "Earlier.pdf");
    for (const CloudFile& file : sheet.files())
        EXPECT_NE(file.name, "minutes.txt");
}

TEST_F(MyFiles, OnlyTheOpeningRowSpinsAndTheOpenedFileIsKept)
{
    store(QStringLiteral("Contract.pdf"), fixtures::PdfBuilder().addNumberedPages(2).build());
    store(QStringLiteral("Invoice.pdf"), fixtures::PdfBuilder().addNumberedPages(1).build());
    DocState state(PDFFile::makeUntitled());
    MyFilesSheet sheet(&state);
    showAndLoad(sheet);
    ASSERT_EQ(sheet.face(), "list");
    ASSERT_GE(sheet.files().size(), 2u);
    // Contract.pdf was stored first, so with the newest on top it is the second entry.
    const CloudFile opening = sheet.files()[1];
    const CloudFile other = sheet.files()[0];
    EXPECT_EQ(opening.name, "Contract.pdf");

    QSignalSpy finished(&sheet, &MyFilesSheet::openFinished);
    sheet.row(opening.id)->findChild<QAbstractButton*>("open")->click();
    // Looked up again after the click, because the row now shows a spinner in place of its open
    // button and a pointer from before might be stale.
    QWidget* busyRow = sheet.row(opening.id);
    ASSERT_TRUE(busyRow);
    EXPECT_TRUE(busyRow->findChild<QWidget*>("spinner"));
    EXPECT_FALSE(busyRow->findChild<QAbstractButton*>("open"));
    QWidget* otherRow = sheet.row(other.id);
    ASSERT_TRUE(otherRow);
    EXPECT_FALSE(otherRow->findChild<QWidget*>("spinner"));
    ASSERT_TRUE(otherRow->findChild<QAbstractButton*>("open"));
    EXPECT_TRUE(otherRow->findChild<QAbstractButton*>("open")->isEnabled());
    // Saving is blocked while a file opens, although the other row's button stays usable.
    EXPECT_FALSE(sheet.saveButton()->isEnabled());

    ASSERT_TRUE(finished.wait(20000));
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.front(), keep.filePath(QStringLiteral("Contract.pdf")));
    QFile file(opened.front());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith("%PDF"));
}

TEST_F(MyFiles, AFailedOpenLeavesTheSheetOnTheErrorView)
{
    store(QStringLiteral("Broken.pdf"), fixtures::PdfBuilder().addNumberedPages(1).build());
    MyFilesSheet sheet(nullptr);
    showAndLoad(sheet);
    EXPECT_EQ(sheet.saveButton(), nullptr); // nothing to save without a document
    ASSERT_FALSE(sheet.files().empty());
    const CloudFile file = sheet.files()[0];
    // Added once the listing has loaded and aimed at this file's own path, so the list succeeds
    // and only the download gets the 500.
    emulator().addFault({{"path", "/api/files/" + file.id.toStdString()},
                         {"status", 500},
                         {"body", {{"error", "server"}, {"message", "The files service is down."}}}});
    QSignalSpy finished(&sheet, &MyFilesSheet::openFinished);
    sheet.openButton(file);
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_TRUE(opened.isEmpty());
    // A failed open replaces the list with the same error view and title as the load failure, and
    // the text is the sheet's own error. The sheet stays open and no path reaches openDocument.
    EXPECT_EQ(sheet.face(), "error");
    EXPECT_EQ(sheet.emptyTitle(), "My files couldn't load");
    EXPECT_FALSE(sheet.emptyText().isEmpty());
    EXPECT_EQ(sheet.emptyText(), sheet.error().value_or(QString()));
}

TEST_F(MyFiles, SignedOutTheSheetAsksToSignInAndOffersNoSave)
{
    signedIn = false;
    DocState state(PDFFile::makeUntitled());
    MyFilesSheet sheet(&state);
    showAndLoad(sheet);
    EXPECT_EQ(sheet.face(), "signIn");
    EXPECT_EQ(sheet.emptyTitle(), "Sign in to use My files");
    // The way to sign in is right there.
    int signIns = 0;
    // Replaced after the sheet was shown, so the sheet has to look the hook up late and not keep
    // an early copy. The lambda refers to a local, and TearDown drops it.
    MyFilesServices::shared().signIn = [&] { ++signIns; };
    // A view put in place is shown, and the one it replaced goes, once the event loop runs again.
    QCoreApplication::processEvents();
    QPushButton* signIn = nullptr;
    // The view being replaced can still hold a button of the same name until it is deleted, so the
    // visible one is taken.
    for (QPushButton* button : sheet.findChildren<QPushButton*>("signIn"))
        if (button->isVisible())
            signIn = button;
    ASSERT_TRUE(signIn);
    signIn->click();
    EXPECT_EQ(signIns, 1);
    // With a document the save button exists but is hidden; without one, as in the test before, it
    // is not made at all.
    ASSERT_TRUE(sheet.saveButton());
    EXPECT_FALSE(sheet.saveButton()->isVisible());
    // Being signed out has to be noticed before anything is sent, so not even a refused listing
    // request may appear.
    for (const auto& request : emulator().requests())
        EXPECT_FALSE(request["path"].get<std::string>().starts_with("/api/files"));
}

} // namespace
} // namespace parvel
