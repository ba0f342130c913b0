// "Save as Snippet" and "Repeat on Every Page" from the canvas's annotation menu, with the hooks
// installStamps() puts in as the program's start-up does.
//
// Fixture: US Letter pages (612 x 792 pt) from PdfBuilder, shown at scale 1 in a canvas with a
// DocState and its own undo manager. Stamp images are emptied before each test.

#include "canvas/CanvasView.h"
#include "document/DocState.h"
#include "document/PDFFile.h"
#include "document/UndoManager.h"
#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "pdf/Annotation.h"
#include "signatures/SignatureAnnotation.h"
#include "stamps/InstallStamps.h"
#include "stamps/StampLibrary.h"

#include <QApplication>
#include <QDir>
#include <QImageReader>
#include <QMenu>

#include <gtest/gtest.h>

namespace parvel {
namespace {

struct Canvas {
    explicit Canvas(int pages)
        : state(PDFFile::read(fixtures::PdfBuilder().addNumberedPages(pages).build(),
                              QStringLiteral("snippet.pdf")))
    {
        installStamps();
        // This removes the folder itself, not just its files, so saving a snippet also has to work
        // when the folder doesn't exist yet.
        QDir(stampsFolder()).removeRecursively();
        state.setUndo(&undo);
        view.resize(800, 900);
        view.setState(&state);
        view.setDocument(state.pdf());
        view.setScaleFactor(1.0);
        view.show();
        // Showing the window queues events; they are handled here so that the view is laid out
        // before a test converts page points to view positions.
        QApplication::processEvents();
    }

    pdf::Page page(int i = 0) const { return state.pdf().page(i); }

    pdf::Annotation square(const QRectF& bounds)
    {
        pdf::Annotation a = pdf::addAnnotation(page(), pdf::AnnotationType::Square, bounds);
        a.setColor(QColor(Qt::red));
        state.addAnnotation(a, page(), false);
        return a;
    }

    // Chooses the item of the menu the annotation at `pagePoint` (on the first page) gets.
    void choose(const QString& item, QPointF pagePoint)
    {
        // The view works in widget pixels and the annotations in page points, so the point is
        // converted first. The caller owns the menu, and the unique_ptr deletes it on every way
        // out, including the early return of a failed assertion.
        std::unique_ptr<QMenu> menu(
            view.createContextMenu(view.convertPointFromPage(pagePoint, 0).toPoint()));
        for (QAction* action : menu->actions()) {
            if (action->text() == item) {
                // Triggering a disabled action does nothing in Qt, so without this check a
                // greyed-out item would show up later as a puzzling failure. An ASSERT ends this
                // helper only; the test that called it carries on.
                ASSERT_TRUE(action->isEnabled()) << item.toStdString();
                action->trigger();
                return;
            }
        }
        FAIL() << "no item " << item.toStdString();
    }

    // The order matters: state points to undo and view points to state. Members are destroyed in
    // reverse, so the view goes first and the undo manager last.
    UndoManager undo;
    DocState state;
    CanvasView view;
};

TEST(Snippet, IsTheAnnotationAloneAtFourPixelsAPoint)
{
    Canvas canvas(1);
    canvas.square({100, 100, 50, 20});
    // The point is the middle of the mark, which spans 100 to 150 across and 100 to 120 up.
    canvas.choose(QStringLiteral("Save as Snippet"), {125, 110});

    const QStringList saved = listStampImages();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_TRUE(QFileInfo(saved.first()).fileName().startsWith(QStringLiteral("Snippet ")));
    // 50 x 20 points at four pixels a point make 200 x 80 pixels. The next check shows that the
    // scale is stored too, since the loaded picture measures 50 x 20 again.
    EXPECT_EQ(QImageReader(saved.first()).size(), QSize(200, 80));
    EXPECT_EQ(loadImageAtPixelSize(saved.first()).deviceIndependentSize(), QSizeF(50, 20));
    EXPECT_EQ(canvas.state.editMessage(),
              QStringLiteral("Saved with your stamps (Stamp tool, P): drag it onto any page."));
}

TEST(Snippet, AnEmptyOrHugeMarkSavesNothingAndSaysSo)
{
    Canvas canvas(1);
    // A height of 0 points would give a picture 200 pixels wide and 0 high. The menu is opened at
    // y = 100, right on the flat mark, and still offers the item.
    const pdf::Annotation flat = canvas.square({100, 100, 50, 0});
    canvas.choose(QStringLiteral("Save as Snippet"), {125, 100});
    EXPECT_TRUE(listStampImages().isEmpty());
    EXPECT_EQ(canvas.state.editMessage(),
              QStringLiteral("This mark couldn't be saved as a snippet: it is empty or too large "
                             "for a picture, or your stamps folder can't be written."));

    // 10,000 points a side would be 40,000 pixels a side.
    pdf::Annotation huge = canvas.square({0, 0, 10000, 10000});
    // Called directly instead of through the menu: the return value reports the failure, and no
    // partly written file may stay behind.
    EXPECT_FALSE(saveAnnotationAsStamp(huge));
    EXPECT_TRUE(listStampImages().isEmpty());
}

TEST(RepeatOnEveryPage, PutsACopyOnEveryOtherPageAsOneStep)
{
    Canvas canvas(3);
    QImage picture(120, 40, QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor(0, 0, 120));
    const QRectF bounds(300, 200, 90, 30);
    // On the second page: the pages before and after it get their copy.
    const pdf::Page second = canvas.page(1);
    const pdf::Annotation signature = SignatureAnnotation(picture).add(second, bounds);
    canvas.state.addAnnotation(signature, second, false);
    const int steps = canvas.undo.changeCount();
    // qpdf's QDF form writes dictionaries as plain text with one key to a line, so the images in
    // the file can be counted by searching. The line break ends the name, so longer names aren't
    // counted.
    const auto pictures = [&] {
        return fixtures::qpdfQdf(canvas.state.file()->snapshot()).count("/Subtype /Image\n");
    };
    // The count for one signature is the baseline instead of a fixed 1, because a picture's
    // transparency mask is an image object as well.
    const qsizetype picturesOfOne = pictures();
    ASSERT_GT(picturesOfOne, 0);

    canvas.state.repeatOnEveryPage(signature);
    // The copies show the signature's own picture: the file stores it once.
    EXPECT_EQ(pictures(), picturesOfOne);
    for (int i : {0, 2}) {
        const QList<pdf::Annotation> copies = pdf::annotations(canvas.page(i));
        ASSERT_EQ(copies.size(), 1) << "page " << i;
        EXPECT_EQ(copies.first().bounds(), bounds);
        EXPECT_EQ(copies.first().marker(), DocState::signatureMarker());
        EXPECT_EQ(copies.first().contents(), std::optional<QString>("Signature"));
    }
    // The page the signature came from gets no second copy.
    EXPECT_EQ(pdf::annotations(second).size(), 1);
    // Two copies make a single step, so the one undo below clears both pages.
    EXPECT_EQ(canvas.undo.changeCount(), steps + 1);
    EXPECT_EQ(canvas.undo.undoActionName(), QStringLiteral("Repeat on Every Page"));
    canvas.undo.undo();
    EXPECT_TRUE(pdf::annotations(canvas.page(0)).isEmpty());
    EXPECT_TRUE(pdf::annotations(canvas.page(2)).isEmpty());
}

TEST(RepeatOnEveryPage, ComesFromTheSignaturesMenuAndAddsNothingToOnePage)
{
    Canvas canvas(1);
    QImage picture(60, 20, QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor(0, 0, 120));
    const pdf::Annotation signature =
        SignatureAnnotation(picture).add(canvas.page(), QRectF(100, 100, 60, 20));
    canvas.state.addAnnotation(signature, canvas.page(), false);
    const int steps = canvas.undo.changeCount();
    // The item is there and enabled even in a document of one page, as choose() checks.
    canvas.choose(QStringLiteral("Repeat on Every Page"), {130, 110});
    EXPECT_EQ(pdf::annotations(canvas.page()).size(), 1);
    // With no other page to copy to, no empty step is recorded, so the next undo still acts on the
    // user's last real change.
    EXPECT_EQ(canvas.undo.changeCount(), steps);
}

} // namespace
} // namespace parvel
