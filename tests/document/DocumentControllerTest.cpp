/*
 * Checks the life of open documents against real files: opening, passwords, autosave, saving under
 * a name, moving, duplicating and closing. A document counts as edited when its change count
 * differs from the count at its last save, and that decides whether autosave has work and whether
 * closing must save or ask. Callbacks answer for the person when a password, a save location or a
 * close decision is needed, and signal spies count what the controller reports. Results are read
 * back from disk, with qpdf and pdftotext as independent readers.
 */
#include "document/DocumentController.h"
#include "document/UndoManager.h"
#include "fixtures/DamagedPdfs.h"
#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "platform/Settings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace parvel;
using namespace parvel::fixtures;

namespace {

class DocumentControllerTest : public ::testing::Test {
protected:
    DocumentControllerTest()
        : settings(PdfBuilder::tempPath("controller-settings.conf")), controller(&settings)
    {
        // The settings file can outlast a test, so the key is removed to start from the unset
        // value.
        settings.remove("autosave");
        // 20 ms lets an autosave happen within the short waits below.
        controller.setAutosaveDelay(20);
    }

    // A newly written file starts at rotation 0, the base for the angles expected on disk.
    QString pdfFile(const QString& name, int pages = 1)
    {
        const QString path = PdfBuilder::tempPath(name);
        PdfBuilder().addNumberedPages(pages).writeTo(path);
        return path;
    }

    // An edit as the window makes it: the PDF changes and the undo manager counts one more step.
    static void edit(OpenDocument* doc)
    {
        // Adds a quarter turn to the page in memory, so the angle on disk tells how many edits
        // were saved: 180 means two.
        doc->file()->pdf().page(0).setRotation(doc->file()->pdf().page(0).rotation() + 90);
        doc->setChangeCount(doc->changeCount() + 1);
    }

    static int rotationOnDisk(const QString& path)
    {
        // Parses the file again, so this sees what was saved and not what the open document holds.
        return PDFFile::readFile(path)->pdf().page(0).rotation();
    }

    // Declared before the controller, which is given its address, so it is built first and
    // destroyed last.
    Settings settings;
    DocumentController controller;
};

} // namespace

TEST_F(DocumentControllerTest, OpensEachFileOnceAndBringsItToTheFront)
{
    const QString path = pdfFile("once.pdf");
    const QString link = PdfBuilder::tempPath("once-link.pdf");
    // QFile::link() fails when the name is taken, for example by an earlier run.
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(path, link));
    QSignalSpy opened(&controller, &DocumentController::documentOpened);
    QSignalSpy front(&controller, &DocumentController::broughtToFront);

    OpenDocument* doc = controller.open(path);
    ASSERT_NE(doc, nullptr);
    // The link and the path with two dots both lead to the same file, the latter only while the
    // temporary folder is called files. The first call counts as opened, these two as brought to
    // the front.
    EXPECT_EQ(controller.open(link), doc);
    EXPECT_EQ(controller.open(PdfBuilder::tempPath("../files/once.pdf")), doc);
    EXPECT_EQ(opened.count(), 1);
    EXPECT_EQ(front.count(), 2);
    EXPECT_EQ(controller.documents().size(), 1);
    EXPECT_EQ(doc->displayName(), "once.pdf");
    EXPECT_FALSE(doc->isDocumentEdited());
}

TEST_F(DocumentControllerTest, ReportsFilesThatCannotBeOpenedAndAsksForPasswords)
{
    QSignalSpy failed(&controller, &DocumentController::failed);
    EXPECT_EQ(controller.open(PdfBuilder::tempPath("nothing-here.pdf")), nullptr);
    ASSERT_EQ(failed.count(), 1);
    EXPECT_TRUE(failed.at(0).at(0).toString().contains("nothing-here.pdf"));
    EXPECT_TRUE(controller.documents().isEmpty());

    const QString locked = PdfBuilder::tempPath("secret.pdf");
    PdfBuilder().addNumberedPages(1).writeTo(locked, Encryption{"right", "owner"});
    QList<bool> retries;
    controller.setPasswordProvider([&](const QString& name, bool retry) -> std::optional<QString> {
        EXPECT_EQ(name, "secret.pdf");
        retries << retry;
        return retries.size() == 1 ? QString("wrong") : QString("right");
    });
    OpenDocument* doc = controller.open(locked);
    ASSERT_NE(doc, nullptr);
    // The first question is no retry. The wrong answer leads to a second one that is, and it is
    // not reported as a failure.
    EXPECT_EQ(retries, QList<bool>({false, true}));
    EXPECT_EQ(failed.count(), 1);

    // A protected document stays protected when saved.
    edit(doc);
    ASSERT_TRUE(controller.save(doc));
    // An empty answer means that qpdf found nothing to report. pdftotext gets text only with the
    // password, which shows that the saved file is still encrypted.
    EXPECT_EQ(qpdfCheckFailure(locked, "right"), "");
    EXPECT_EQ(pdftotext(locked).trimmed(), "");
    EXPECT_EQ(pdftotext(locked, "right").trimmed(), "Page 1");

    controller.setPasswordProvider([](const QString&, bool) { return std::nullopt; });
    // A document that is still open would only come to the front without a question, so it is
    // closed first.
    controller.close(doc);
    EXPECT_EQ(controller.open(locked), nullptr);
    EXPECT_EQ(failed.count(), 1); // cancelling is not a failure
}

TEST_F(DocumentControllerTest, EditedStateFollowsTheUndoChangeCount)
{
    OpenDocument* doc = controller.open(pdfFile("count.pdf"));
    QSignalSpy edited(doc, &OpenDocument::editedChanged);
    settings.setValue("autosave", false);

    doc->setChangeCount(1);
    EXPECT_TRUE(doc->isDocumentEdited());
    EXPECT_TRUE(doc->hasUnautosavedChanges());
    doc->setChangeCount(0); // undone back to the saved state
    EXPECT_FALSE(doc->isDocumentEdited());
    doc->setChangeCount(2);
    // Saving makes 2 the saved count, so going back to 1 is a change although the number is lower.
    ASSERT_TRUE(controller.save(doc));
    EXPECT_FALSE(doc->isDocumentEdited());
    doc->setChangeCount(1); // undoing past the save changes the document again
    EXPECT_TRUE(doc->isDocumentEdited());
    // One signal for each turn: edited at 1, unedited at 0, edited at 2, unedited after the save,
    // edited at 1.
    EXPECT_EQ(edited.count(), 5);
}

TEST_F(DocumentControllerTest, AutosavesInPlaceWhileTheSettingIsOn)
{
    const QString path = pdfFile("auto.pdf");
    OpenDocument* doc = controller.open(path);
    QSignalSpy saved(doc, &OpenDocument::saved);

    edit(doc); // autosave is on when the setting is unset
    ASSERT_TRUE(saved.wait(2000));
    EXPECT_FALSE(doc->isDocumentEdited());
    EXPECT_EQ(rotationOnDisk(path), 90);
    EXPECT_EQ(qpdfCheckFailure(path), "");

    settings.setValue("autosave", false);
    edit(doc);
    // Ten times the autosave delay, so a save that was due would have happened by then.
    EXPECT_FALSE(saved.wait(200));
    EXPECT_EQ(rotationOnDisk(path), 90);
    EXPECT_TRUE(doc->isDocumentEdited());

    // A value that is not a Boolean counts as on; switching on saves what was waiting.
    settings.setValue("autosave", QStringLiteral("no"));
    EXPECT_TRUE(controller.readAutosaveSetting());
    ASSERT_TRUE(saved.wait(2000));
    // 180 holds both edits; the second had stayed in memory while the setting was off.
    EXPECT_EQ(rotationOnDisk(path), 180);

    // Closing a changed document with a file saves it instead of asking.
    controller.setCloseDecider([](OpenDocument&) {
        ADD_FAILURE() << "asked";
        // ADD_FAILURE() records the failure and carries on, so the callback still owes an answer.
        // Cancel also makes close() return false, which fails the check below.
        return DocumentController::CloseDecision::Cancel;
    });
    // No event loop runs between the edit and the close, so the timer cannot save first and
    // close() has to do it.
    edit(doc);
    EXPECT_TRUE(controller.close(doc));
    EXPECT_EQ(rotationOnDisk(path), 270);
}

TEST_F(DocumentControllerTest, ClosingAChangedDocumentAsksWithAutosaveOff)
{
    settings.setValue("autosave", false);
    const QString path = pdfFile("ask.pdf");
    OpenDocument* doc = controller.open(path);
    QList<DocumentController::CloseDecision> answers{DocumentController::CloseDecision::Cancel,
                                                     DocumentController::CloseDecision::DontSave};
    int asked = 0;
    controller.setCloseDecider([&](OpenDocument& d) {
        EXPECT_EQ(&d, doc);
        // Gives Cancel first and DontSave second; a third question would run past the end of the
        // list.
        return answers.at(asked++);
    });
    EXPECT_TRUE(controller.close(controller.open(pdfFile("clean.pdf")))); // unchanged: no question
    EXPECT_EQ(asked, 0);

    edit(doc);
    // Cancel leaves the document open with its change, so the next close asks again.
    EXPECT_FALSE(controller.close(doc));
    EXPECT_EQ(controller.documents().size(), 1);
    QSignalSpy closed(&controller, &DocumentController::documentClosed);
    EXPECT_TRUE(controller.close(doc));
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(rotationOnDisk(path), 0); // discarded
    EXPECT_TRUE(controller.documents().isEmpty());

    OpenDocument* again = controller.open(path);
    edit(again);
    // The earlier callback compares against doc, which is closed by now, so it is replaced before
    // the reopened document is closed.
    controller.setCloseDecider([](OpenDocument&) { return DocumentController::CloseDecision::Save; });
    EXPECT_TRUE(controller.close(again));
    EXPECT_EQ(rotationOnDisk(path), 90);
}

TEST_F(DocumentControllerTest, UntitledDocumentsAskWhereToSaveAndSaveAs)
{
    OpenDocument* first = controller.newDocument();
    OpenDocument* second = controller.newDocument();
    EXPECT_EQ(first->displayName(), "Untitled");
    EXPECT_EQ(second->displayName(), "Untitled 2");
    EXPECT_FALSE(first->hasFile());
    // The document was not read from a file, so there are no original bytes to have a hash.
    EXPECT_FALSE(first->file()->originalSha256().has_value());
    ASSERT_EQ(first->file()->pdf().pageCount(), 1);
    // A4 portrait in whole points.
    EXPECT_EQ(first->file()->pdf().page(0).mediaBox(), QRectF(0, 0, 595, 842));

    // An untitled document is never autosaved; closing it with changes asks even with autosave on.
    edit(first);
    // Five times the autosave delay, with the event loop running, so a timer would have had its
    // chance.
    QTest::qWait(100);
    EXPECT_TRUE(first->isDocumentEdited());
    const QString target = PdfBuilder::tempPath("named.pdf");
    QFile::remove(target);
    controller.setSaveLocationProvider([&](OpenDocument&) -> std::optional<QString> { return target; });
    controller.setCloseDecider([](OpenDocument&) { return DocumentController::CloseDecision::Save; });
    QSignalSpy moved(first, &OpenDocument::filePathChanged);
    // With no file yet, save() gets its path from the location callback. The document takes that
    // name and signals the new path once.
    ASSERT_TRUE(controller.save(first));
    EXPECT_EQ(first->displayName(), "named.pdf");
    EXPECT_EQ(moved.count(), 1);
    EXPECT_EQ(qpdfCheckFailure(target), "");
    // The controller knows the document by its new path, so opening that file finds it instead of
    // loading it a second time.
    EXPECT_EQ(controller.open(target), first);

    // Another document can't be saved over an open one; a failed save leaves it edited.
    QSignalSpy failed(&controller, &DocumentController::failed);
    edit(second);
    // The target belongs to the first document, which is still open, and the next path lies in a
    // folder that does not exist. Each attempt is reported once.
    EXPECT_FALSE(controller.saveAs(second, target));
    EXPECT_FALSE(controller.saveAs(second, PdfBuilder::tempPath("no/such/folder/x.pdf")));
    EXPECT_EQ(failed.count(), 2);
    EXPECT_TRUE(second->isDocumentEdited());

    OpenDocument* copy = controller.duplicate(first);
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(copy->hasFile());
    // The copy carries the rotation over but has a PDF of its own, so it is not a second handle on
    // the first document.
    EXPECT_EQ(copy->file()->pdf().page(0).rotation(), 90);
    EXPECT_NE(copy->file()->pdf(), first->file()->pdf());

    const QString renamed = PdfBuilder::tempPath("renamed.pdf");
    QFile::remove(renamed);
    // Moving takes the file along, so nothing stays at the old path. The repeated call finds a
    // file at its destination, the document's own, and refuses.
    EXPECT_TRUE(controller.moveTo(first, renamed));
    EXPECT_EQ(first->displayName(), "renamed.pdf");
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_FALSE(controller.moveTo(first, renamed)); // never over an existing file
}

TEST_F(DocumentControllerTest, TheWindowsUndoManagerDrivesTheEditedState)
{
    settings.setValue("autosave", false);
    const QString path = pdfFile("undo.pdf");
    OpenDocument* doc = controller.open(path);
    UndoManager undo;
    // The edited state depends on this connection: a registered step or a redo raises the count,
    // and an undo lowers it.
    QObject::connect(&undo, &UndoManager::changeCountChanged, doc, &OpenDocument::setChangeCount);
    const pdf::Page page = doc->file()->pdf().page(0);
    const auto rotate = [&](int by, const auto& self) -> void {
        pdf::Page p = page;
        p.setRotation(p.rotation() + by);
        // Each turn registers its opposite: undoing +90 runs -90, which registers +90 for redo.
        // The angle is copied because the parameter ends with the call. self refers to rotate, so
        // the steps may run only while this test body does.
        undo.registerUndo([&, by] { self(-by, self); });
    };
    rotate(90, rotate);
    EXPECT_TRUE(doc->isDocumentEdited());
    ASSERT_TRUE(undo.undo());
    EXPECT_FALSE(doc->isDocumentEdited());
    ASSERT_TRUE(undo.redo());
    EXPECT_TRUE(doc->isDocumentEdited());
    ASSERT_TRUE(controller.save(doc));
    EXPECT_EQ(rotationOnDisk(path), 90);
    // The save was made at count 1, so undoing to 0 leaves the document different from its file.
    ASSERT_TRUE(undo.undo());
    EXPECT_TRUE(doc->isDocumentEdited());
}

TEST_F(DocumentControllerTest, AFailedSaveInPlaceOnCloseLetsThePersonDecide)
{
    const QString path = pdfFile("stuck.pdf");
    OpenDocument* doc = controller.open(path);
    ASSERT_NE(doc, nullptr);
    // A delay of a minute keeps the timer out of the way, so the attempt to save comes from
    // close().
    controller.setAutosaveDelay(60000);
    edit(doc);
    // Something else now stands where the file was: nothing can be saved over it.
    ASSERT_TRUE(QFile::remove(path));
    // A folder now holds the name, and a file cannot be written over a folder, so saving to this
    // path fails.
    ASSERT_TRUE(QDir().mkpath(path));

    QSignalSpy failed(&controller, &DocumentController::failed);
    int asked = 0;
    controller.setCloseDecider([&](OpenDocument&) {
        ++asked;
        return asked == 1 ? DocumentController::CloseDecision::Cancel : DocumentController::CloseDecision::DontSave;
    });
    // Autosave is on, so close() tries to save in place and asks only after that has failed.
    // Cancel keeps the document open and edited; DontSave then lets it go.
    EXPECT_FALSE(controller.close(doc));
    EXPECT_EQ(failed.count(), 1);
    EXPECT_TRUE(doc->isDocumentEdited());
    EXPECT_TRUE(controller.close(doc));
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(QFileInfo(path).isDir());
}

// A document without pages, whether its last page was taken out or its file had none, is never
// written over its file; once a page is added it saves like any other, and qpdf accepts it.
TEST_F(DocumentControllerTest, ADocumentWithoutPagesIsNeverSavedOverItsFile)
{
    for (const bool fileHadNone : {false, true}) {
        SCOPED_TRACE(fileHadNone ? "a file without pages" : "every page taken out");
        const QString name = fileHadNone ? "no-pages.pdf" : "emptied.pdf";
        QString path;
        if (fileHadNone) {
            path = PdfBuilder::tempPath(name);
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(damaged::noPages());
        } else {
            path = pdfFile(name, 2);
        }
        QFile original(path);
        ASSERT_TRUE(original.open(QIODevice::ReadOnly));
        const QByteArray before = original.readAll();
        original.close();
        OpenDocument* doc = controller.open(path);
        ASSERT_NE(doc, nullptr);
        pdf::Document pdf = doc->file()->pdf(); // another handle of the same document
        // Index 0 is removed each time because the remaining pages move up. For the file that had
        // none the loop does nothing, and only the raised change count marks an edit.
        while (pdf.pageCount() > 0)
            pdf.removePage(0);
        doc->setChangeCount(doc->changeCount() + 1);

        QSignalSpy failed(&controller, &DocumentController::failed);
        EXPECT_FALSE(controller.save(doc));
        ASSERT_EQ(failed.count(), 1);
        EXPECT_EQ(failed.at(0).at(0).toString(),
                  "The document “" + name + "” could not be saved because it has no pages.");
        QFile after(path);
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        // Compared byte for byte: a refused save must leave the file exactly as it was.
        EXPECT_EQ(after.readAll(), before);
        after.close();

        pdf.insertBlankPage(0, QSizeF(595, 842));
        doc->setChangeCount(doc->changeCount() + 1);
        EXPECT_TRUE(controller.save(doc));
        // Opened again after the save, so this reads the new contents even if the file was
        // replaced under its name.
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        const QByteArray saved = after.readAll();
        EXPECT_EQ(qpdfCheckFailure(saved), "");
        EXPECT_EQ(QpdfObjects(saved).pages().size(), 1);
        EXPECT_TRUE(controller.close(doc));
    }
}

// A file read ahead (given at launch) opens as any other: its own pages, the password asked for
// when it has one, a failure reported; what nobody opened is let go.
TEST_F(DocumentControllerTest, AFileReadAheadOpensAsAnyOther)
{
    const QString plain = pdfFile("ahead.pdf", 3);
    // The call is static: it needs no controller and has no signal to report through, so questions
    // and failures can come up only in open().
    DocumentController::readAhead(plain);
    OpenDocument* doc = controller.open(plain);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->file()->pdf().pageCount(), 3);
    EXPECT_EQ(doc->filePath(), QFileInfo(plain).canonicalFilePath());

    const QString locked = PdfBuilder::tempPath("ahead-secret.pdf");
    PdfBuilder().addNumberedPages(2).writeTo(locked, Encryption{"right", "owner"});
    int asked = 0;
    controller.setPasswordProvider([&](const QString&, bool) -> std::optional<QString> {
        ++asked;
        return QString("right");
    });
    DocumentController::readAhead(locked);
    OpenDocument* secret = controller.open(locked);
    ASSERT_NE(secret, nullptr);
    // One question in all, so the locked file is not asked about once for reading ahead and again
    // for opening.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(secret->file()->pdf().pageCount(), 2);

    QSignalSpy failed(&controller, &DocumentController::failed);
    const QString missing = PdfBuilder::tempPath("ahead-missing.pdf");
    DocumentController::readAhead(missing);
    // The spy was in place before the read ahead, so a failure reported twice would show in the
    // count.
    EXPECT_EQ(controller.open(missing), nullptr);
    EXPECT_EQ(failed.count(), 1);

    DocumentController::readAhead(pdfFile("ahead-unused.pdf"));
    DocumentController::dropReadAhead();
    // What was read ahead has been let go, so this open has to read the file itself.
    EXPECT_NE(controller.open(PdfBuilder::tempPath("ahead-unused.pdf")), nullptr);
}
