// Picture edits, white-out and making a scanned page's text editable, through the real text
// engine and the real recognizer: each is one undo step that swaps the page, and each failure
// leaves the document as it was with the reason in the message line.

#include "DocStateFixture.h"

#include "textengine/AwaitTask.h"
#include "textengine/SyntheticScan.h"

#include "fixtures/PdfTools.h"
#include "pdf/Document.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

using namespace parvel;
using namespace parvel::test;

namespace {

// A page with one 16 × 16 picture at (100, 100)–(300, 300) and a line of text below it.
QByteArray pageWithPicture()
{
    fixtures::PageSpec page = pageWith({{72, 60, "Caption under the picture", 12}});
    // The tests rely on the fixture image's defaults: the replacement test takes a pixel width of
    // 16 to mean that the picture is still the original.
    page.images.push_back(fixtures::Image{});
    return fixtures::PdfBuilder().addPage(std::move(page)).build();
}

// Works on a one-page document with one picture, so page index 0 and a picture count of 1 or 0
// describe its whole state.
class PictureEdits : public ::testing::Test {
protected:
    void SetUp() override
    {
        state.setView(&view);
        state.setUndo(&undo);
    }

    // loadImages gives nullopt while the page is loading, so this polls until there is a value and
    // then reads it. A timeout fails the test but still returns an empty list, so check the size
    // before calling front().
    QList<PageImage> pictures()
    {
        EXPECT_TRUE(waitUntil([&] { return state.loadImages(0).has_value(); }));
        return state.loadImages(0).value_or(QList<PageImage>{});
    }

    // The QFile is destroyed on return, which flushes and closes it before a caller opens the
    // path. The file goes away with the fixture's temporary directory.
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    static QByteArray encoded(const QImage& image, const char* format)
    {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // The format is named outright because a buffer has no file name from which Qt could tell
        // it.
        EXPECT_TRUE(image.save(&buffer, format));
        return bytes;
    }

    static QImage solid(int width, int height)
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(QColor(20, 160, 60));
        return image;
    }

    DocState state{PDFFile::read(pageWithPicture(), "picture.pdf")};
    FakeView view;
    UndoManager undo;
    QTemporaryDir dir;
};

TEST_F(PictureEdits, AMovedPictureLandsAtItsNewRectangleAndUndoPutsItBack)
{
    const QList<PageImage> before = pictures();
    ASSERT_EQ(before.size(), 1);
    const PageImage picture = before.front();
    state.setSelectedImage(picture);

    // The last three arguments are the new rectangle, whether to delete, and a replacement file;
    // the undo step's name depends on them. This rectangle changes both place and size, from 200 ×
    // 200 to 100 × 80, and the step is still called a move.
    waitOrThrow(state.editPicture(picture, QRectF(300, 400, 100, 80), false, std::nullopt));

    EXPECT_EQ(undo.undoActionName(), "Move Picture");
    // The selection described the picture as it lay before the move, so it must not outlive the
    // swap.
    EXPECT_EQ(state.selectedImage(), std::nullopt);
    EXPECT_FALSE(state.busy());
    const QList<PageImage> after = pictures();
    ASSERT_EQ(after.size(), 1);
    EXPECT_NEAR(after.front().x, 300, 0.5);
    EXPECT_NEAR(after.front().y, 400, 0.5);
    EXPECT_NEAR(after.front().width, 100, 0.5);
    EXPECT_NEAR(after.front().height, 80, 0.5);

    undo.undo();
    const QList<PageImage> undone = pictures();
    ASSERT_EQ(undone.size(), 1);
    EXPECT_NEAR(undone.front().x, before.front().x, 0.5);
    EXPECT_NEAR(undone.front().width, before.front().width, 0.5);
}

TEST_F(PictureEdits, ReplacementFilesGoAsTheyAreOrAsPNG)
{
    // A JPEG is sent byte for byte; a picture in another format is decoded and sent as PNG; a
    // file that isn't a picture still makes the step, without a new picture.
    const QByteArray jpeg = encoded(solid(40, 30), "JPEG");
    struct Case {
        QString name;
        QByteArray bytes;
        int pixelWidth; // of the picture afterwards
    };
    // The widths tell the outcomes apart: 40 or 24 means the new picture is in place, 16 that the
    // original stayed.
    const QList<Case> cases = {
        {"new.JPEG", jpeg, 40},
        {"new.bmp", encoded(solid(24, 12), "BMP"), 24},
        {"broken.tiff", "not a picture", 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // Read again in each turn, since the step and its undo have changed the page since the
        // last reading.
        const PageImage picture = pictures().value(0);
        waitOrThrow(state.editPicture(picture, std::nullopt, false, writeFile(c.name, c.bytes)));
        EXPECT_EQ(undo.undoActionName(), "Replace Picture");
        ASSERT_EQ(pictures().size(), 1);
        EXPECT_EQ(pictures().front().pixelWidth, c.pixelWidth);
        // Brings the 16-pixel original back, so that the next case doesn't start from this one's
        // replacement.
        undo.undo();
    }

    // Done once more without an undo, so that the saved file can be searched with the replacement
    // in place.
    const PageImage picture = pictures().value(0);
    waitOrThrow(state.editPicture(picture, std::nullopt, false, writeFile("new.jpg", jpeg)));
    // Finds the JPEG only if its bytes stand in the file unchanged; decoding and encoding it anew,
    // or compressing the stream once more, would fail here.
    EXPECT_TRUE(state.file()->snapshot().contains(jpeg));
}

TEST_F(PictureEdits, DeletingNamesTheStepDeleteEvenWithAFile)
{
    const PageImage picture = pictures().value(0);
    // The file is a proper picture, so if replacing won over deleting, one picture 8 pixels wide
    // would remain and the list below wouldn't be empty.
    waitOrThrow(state.editPicture(picture, std::nullopt, true,
                                  writeFile("new.png", encoded(solid(8, 8), "PNG"))));
    EXPECT_EQ(undo.undoActionName(), "Delete Picture");
    EXPECT_TRUE(pictures().isEmpty());
    EXPECT_TRUE(state.pdf().page(0).text().contains("Caption under the picture"));
    undo.undo();
    EXPECT_EQ(pictures().size(), 1);
}

TEST_F(PictureEdits, DeleteSelectionRemovesTheSelectedPicture)
{
    state.setSelectedImage(pictures().value(0));
    ASSERT_TRUE(state.canDeleteSelection());
    state.deleteSelection();
    // deleteSelection returns no task to await, so the test polls for both the undo step and the
    // end of the busy state.
    ASSERT_TRUE(waitUntil([&] { return undo.canUndo() && !state.busy(); }));
    EXPECT_EQ(undo.undoActionName(), "Delete Picture");
    EXPECT_TRUE(pictures().isEmpty());
}

TEST_F(PictureEdits, WhiteOutRemovesWhatLiesUnderTheArea)
{
    // The area spans x 60 to 360 and y 50 to 80, measured from the bottom. The caption starts at
    // (72, 60), inside it, while the picture begins at y 100.
    waitOrThrow(state.whiteOutArea(0, QRectF(60, 50, 300, 30), "White-out"));
    EXPECT_EQ(undo.undoActionName(), "White-out");
    EXPECT_FALSE(state.pdf().page(0).text().contains("Caption"));
    EXPECT_EQ(pictures().size(), 1); // the picture lies outside the area

    // pdftotext also reports text that is merely covered, so this shows that the words are gone
    // from the saved file and not just painted over.
    EXPECT_FALSE(fixtures::pdftotext(state.file()->snapshot()).contains("Caption"));

    undo.undo();
    EXPECT_TRUE(state.pdf().page(0).text().contains("Caption under the picture"));
}

TEST_F(PictureEdits, AFailedEngineEditSaysSoAndChangesNothing)
{
    PageImage missing = pictures().value(0);
    // The rest of the description stays real, so the id alone makes the edit fail.
    missing.id = "no-such-picture";
    waitOrThrow(state.editPicture(missing, QRectF(0, 0, 10, 10), false, std::nullopt));
    ASSERT_TRUE(state.editMessage().has_value());
    // Only the beginning is compared, because what follows is the engine's own wording.
    EXPECT_TRUE(state.editMessage()->startsWith("That change couldn't be made: "));
    EXPECT_FALSE(undo.canUndo());
    EXPECT_FALSE(state.busy());
    EXPECT_EQ(pictures().size(), 1);
}

// ---- scanned pages

const QStringList kScanLines = {"Harbour traffic was counted before noon"};

QByteArray scannedPage(const QStringList& lines)
{
    // In points, this is 8.5 × 11 inches; the same size goes into the box below, so the scan fills
    // the page. An empty list of lines makes a blank scan.
    const QSizeF size(612, 792);
    return testscan::scanPdf(testscan::scannedText(size, lines), fixtures::Box{0, 0, 612, 792}, 0);
}

class MakeTextEditable : public ::testing::Test {
protected:
    void SetUp() override
    {
        state.setUndo(&undo);
    }
    // The recognizer is set through a static function and so outlasts a test's DocState. Resetting
    // it here keeps a fake from leaking into later tests, even when an ASSERT ended this one
    // early.
    void TearDown() override { DocState::setTextRecognizer({}); }

    // Must be declared before `state`, whose initializer uses it: members are initialized in the
    // order of their declaration.
    std::shared_ptr<PDFFile> file = PDFFile::read(scannedPage(kScanLines), "scan.pdf");
    DocState state{file};
    UndoManager undo;
};

TEST_F(MakeTextEditable, TheScannedWordsBecomePageTextAndUndoBringsTheScanBack)
{
    // The scan has no text to begin with, so the words found afterwards can only come from
    // recognition.
    ASSERT_TRUE(state.pdf().page(0).text().trimmed().isEmpty());
    waitOrThrow(state.makeTextEditable(0));

    EXPECT_EQ(state.scanning(), std::nullopt);
    EXPECT_EQ(undo.undoActionName(), "Make Text Editable");
    EXPECT_TRUE(state.pdf().page(0).text().contains("Harbour traffic"));
    EXPECT_EQ(state.editMessage(),
              "The page's text is editable now: double-click a paragraph to change it. Undo "
              "brings the scan back.");

    undo.undo();
    EXPECT_TRUE(state.pdf().page(0).text().trimmed().isEmpty());
}

TEST_F(MakeTextEditable, FailuresEndWithTheirMessageAndNoUndoStep)
{
    struct Case {
        const char* name;
        ScanText::RecognizeOnce recognizer;
        QString message;
    };
    const QList<Case> cases = {
        {"nothing recognised",
         [](const QImage&, bool) { return QList<ScanText::RecognizedLine>{}; },
         "No text was found on this page."},
        {"recognizer fails",
         [](const QImage&, bool) -> QList<ScanText::RecognizedLine> {
             throw ScanText::RecognitionFailure("The recognizer stopped.");
         },
         "The text of this page couldn't be read: The recognizer stopped."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocState::setTextRecognizer(c.recognizer);
        // Cleared before each run, so that a message left by the case before can't pass for this
        // one's.
        state.setEditMessage(std::nullopt);
        waitOrThrow(state.makeTextEditable(0));
        EXPECT_EQ(state.editMessage(), c.message);
        EXPECT_EQ(state.scanning(), std::nullopt);
        EXPECT_FALSE(undo.canUndo());
    }
}

TEST_F(MakeTextEditable, ABlankScanHasNoTextAndAMissingPageDoesNothing)
{
    // No recognizer is set here, so the blank page goes through the default one, unlike the faked
    // empty result in the test above.
    DocState blank{PDFFile::read(scannedPage({}), "blank.pdf")};
    blank.setUndo(&undo);
    waitOrThrow(blank.makeTextEditable(0));
    EXPECT_EQ(blank.editMessage(), "No text was found on this page.");
    EXPECT_FALSE(undo.canUndo());

    // The document has one page, so index 3 doesn't exist. Unlike a blank page, a missing one
    // leaves no message.
    waitOrThrow(state.makeTextEditable(3));
    EXPECT_EQ(state.scanning(), std::nullopt);
    EXPECT_EQ(state.editMessage(), std::nullopt);
    EXPECT_FALSE(undo.canUndo());
}

} // namespace
