// Typing in text boxes on the canvas, the area, placement and measuring tools, the canvas's
// keys and its zooming.
//
// Fixture: US Letter pages (612 x 792 pt) built by PdfBuilder, shown at scale 1 in an
// 800 x 900 viewport, with a DocState and its own undo manager; points are in page space and
// go through the view's conversion.

#include "canvas/CanvasView.h"
#include "document/DocState.h"
#include "document/UndoManager.h"
#include "fixtures/PdfTools.h"
#include "PageViewTestSupport.h"
#include "pdf/DisplayList.h"
#include "pdf/Writer.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace parvel {
namespace {

using fixtures::PageSpec;
using fixtures::PdfBuilder;

// Every page gets the same default PageSpec, so the tests differ only in how many pages they need:
// one for most, more where the view must have room to scroll.
PdfBuilder letterPages(int count)
{
    PdfBuilder builder;
    for (int i = 0; i < count; ++i)
        builder.addPage(PageSpec{});
    return builder;
}

// One test's whole setup: the document, its undo manager and a shown view, plus helpers that turn
// page points into Qt events. Events go out through sendEvent, which returns only once they are
// handled, so a test can check the result on its next line.
struct Canvas {
    explicit Canvas(const PdfBuilder& builder)
        : state(PDFFile::read(builder.build(), QStringLiteral("typing.pdf")))
    {
        state.setUndo(&undo);
        view.resize(800, 900);
        view.setState(&state);
        view.setDocument(state.pdf());
        // At scale 1 one page point is one view pixel, so distances in the tests read the same in
        // points and in pixels.
        view.setScaleFactor(1.0);
        view.show();
        view.activateWindow();
        // Lets queued window events run before the first click, since send() relies on the view's
        // conversion from page to view coordinates.
        QApplication::processEvents();
    }

    pdf::Page page(int i = 0) const { return state.pdf().page(i); }
    QList<pdf::Annotation> annotations() const { return pdf::annotations(page()); }

    // Sends one mouse event at a point of page 0, whatever page is in view. `buttons` is what is
    // held after the event, as Qt defines it: the left button for a press or a drag, none for a
    // release. A move has no button that caused it, hence NoButton there. The viewport is the
    // target because a scroll area takes its mouse events through it.
    void send(QEvent::Type type, QPointF pagePoint, Qt::MouseButtons buttons,
              Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const QPointF pos = view.convertPointFromPage(pagePoint, 0);
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, pos, view.viewport()->mapToGlobal(pos), button, buttons, modifiers);
        QApplication::sendEvent(view.viewport(), &event);
    }
    void click(QPointF p, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        send(QEvent::MouseButtonPress, p, Qt::LeftButton, modifiers);
        send(QEvent::MouseButtonRelease, p, Qt::NoButton, modifiers);
    }
    // Presses at the first point, moves through the rest and releases at the last, which therefore
    // gets both a move and the release. The list must not be empty, because first() and last()
    // need an element.
    void drag(const QList<QPointF>& points, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        send(QEvent::MouseButtonPress, points.first(), Qt::LeftButton, modifiers);
        for (qsizetype i = 1; i < points.size(); ++i)
            send(QEvent::MouseMove, points[i], Qt::LeftButton, modifiers);
        send(QEvent::MouseButtonRelease, points.last(), Qt::NoButton, modifiers);
    }
    // Sends only the press, and to the view itself and not its viewport. An open text editor is a
    // separate widget, so keys meant for it have to be sent to it directly.
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(&view, &press);
    }
    // Inserts the text straight into the open editor without key events. A failed ASSERT_TRUE
    // returns from this helper only, so the calling test records the failure but carries on.
    void type(const QString& text)
    {
        ASSERT_TRUE(view.editor());
        view.editor()->insertPlainText(text);
    }

    // The order matters: state holds a pointer to undo, and view one to state. Members are
    // destroyed in reverse, so the view goes first and neither pointer outlives its target.
    UndoManager undo;
    DocState state;
    CanvasView view;
};

// ---- text boxes

TEST(CanvasTextBox, ANewBoxLeftEmptyOrCancelledLeavesNothing)
{
    // Two ways out of a new box: Escape throws away real text, while leaving the box normally
    // drops it only because spaces and a line break count as empty.
    for (const bool escape : {false, true}) {
        Canvas canvas(letterPages(1));
        canvas.state.setMark(Mark::text);
        canvas.click({100, 600});
        ASSERT_TRUE(canvas.view.editor());
        EXPECT_TRUE(canvas.state.typing());
        if (escape) {
            canvas.type(QStringLiteral("typed, then thought better of"));
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(canvas.view.editor(), &esc);
        } else {
            canvas.type(QStringLiteral("  \n "));
            // The checks come after both the change of tool and the click, so they hold whichever
            // of the two closes the editor.
            canvas.state.setMark(Mark::select);
            canvas.click({400, 300}); // elsewhere
        }
        EXPECT_FALSE(canvas.view.editor());
        EXPECT_FALSE(canvas.state.typing());
        EXPECT_TRUE(canvas.annotations().isEmpty()) << "escape " << escape;
        EXPECT_FALSE(canvas.undo.canUndo()) << "escape " << escape;
        EXPECT_EQ(canvas.undo.changeCount(), 0);
    }
}

TEST(CanvasTextBox, TypedTextBecomesOneBoxThatOtherReadersDrawWhereWeDo)
{
    Canvas canvas(letterPages(1));
    canvas.state.setMark(Mark::text);
    canvas.state.setFontSize(18);
    canvas.click({100, 600});
    canvas.type(QStringLiteral("Hello there"));
    canvas.click({400, 300});
    const QList<pdf::Annotation> boxes = canvas.annotations();
    ASSERT_EQ(boxes.size(), 1);
    const pdf::Annotation box = boxes.first();
    EXPECT_EQ(box.type(), pdf::AnnotationType::FreeText);
    EXPECT_EQ(box.contents(), QStringLiteral("Hello there"));
    // Page y runs upward, so top() plus height() is the box's upper edge: 600 - 28.8 + 32.4 =
    // 603.6, which is 0.2 of the 18-point size above the click.
    EXPECT_NEAR(box.bounds().top() + box.bounds().height(), 600 - 1.6 * 18 + 1.8 * 18, 0.01);
    EXPECT_EQ(canvas.undo.undoActionName(), QStringLiteral("Add Text box"));
    EXPECT_EQ(canvas.state.selected(), std::optional(box));

    // The saved box: pdftoppm puts its ink where we do.
    const QByteArray saved = pdf::writeToBytes(canvas.state.pdf());
    const QImage theirs = fixtures::pdftoppm(saved).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(theirs.isNull());
    // Our own picture is drawn from the saved bytes too, so both renderers read the same file and
    // not the document still in memory.
    const pdf::Document reopened = pdf::Document::openData(saved);
    const QImage ours =
        pdf::DisplayList::record(reopened.page(0), pdf::DisplayList::Layer::Annotations)
            .render(1.0, QRect(0, 0, 612, 792));
    // Finds the smallest rectangle around the dark pixels. The alpha test matters because a fully
    // transparent pixel can read as black and would otherwise count as ink. With no ink the result
    // stays empty, which is why it is asserted non-empty before the edges are compared.
    const auto inkBox = [](const QImage& image) {
        QRect r;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() > 128 && c.lightness() < 128)
                    r |= QRect(x, y, 1, 1);
            }
        return r;
    };
    const QRect a = inkBox(ours), b = inkBox(theirs);
    ASSERT_FALSE(a.isEmpty());
    // The edges may differ by a few pixels because two renderers smooth and round glyphs
    // differently. The width gets 6 pixels, since the left and right edges can each be off by 3.
    EXPECT_NEAR(a.left(), b.left(), 3);
    EXPECT_NEAR(a.top(), b.top(), 3);
    EXPECT_NEAR(a.width(), b.width(), 6);
    EXPECT_NEAR(a.height(), b.height(), 4);

    // A single undo takes away the box and its text together, so creating and typing must be one
    // step.
    ASSERT_TRUE(canvas.undo.undo());
    EXPECT_TRUE(canvas.annotations().isEmpty());
}

TEST(CanvasTextBox, ABoxGrowsDownwardWithItsTopEdgeFixed)
{
    Canvas canvas(letterPages(1));
    // The upper edge is at 500 + 20 = 520. `box` is a handle to the annotation on the page, so
    // reading it after the edit gives the new bounds and text.
    pdf::Annotation box =
        pdf::addAnnotation(canvas.page(), pdf::AnnotationType::FreeText, {100, 500, 100, 20});
    box.setFont(QStringLiteral("Helvetica"), 12);
    box.setContents(QStringLiteral("one"));
    canvas.view.editTextBox(box);
    ASSERT_TRUE(canvas.view.editor());
    EXPECT_EQ(canvas.view.hiddenAnnotation(), box); // only the editor shows the text
    canvas.view.editor()->setPlainText(QStringLiteral("one\ntwo\nthree"));
    canvas.view.finishEditor(false);

    const QRectF grown = box.bounds();
    EXPECT_NEAR(grown.bottom(), 520, 0.01); // the top edge, page space
    EXPECT_NEAR(grown.width(), 100, 0.01);
    // Three lines of 12-point text and 0.6 of the size below them.
    EXPECT_GT(grown.height(), 3 * 12 + 7.2);
    // Together the two limits allow 12 to about 18 points a line: the height must lie between 43.2
    // and 62.2, which puts the lower edge between about 458 and 477.
    EXPECT_LT(grown.height(), 3 * 18 + 7.2 + 1);
    EXPECT_TRUE(canvas.view.hiddenAnnotation().isNull());
    canvas.undo.undo();
    EXPECT_EQ(box.contents(), QStringLiteral("one"));

    // Retyping what is there changes nothing and records nothing.
    const int steps = canvas.undo.changeCount();
    // The undo brought back the 20-point height, which need not be the height that fits "one".
    // Refitting an untouched box could then count as a change, so the box is first given its
    // fitted size, and only the edit after that must record nothing.
    const QRectF fitted = CanvasView::fitTextBox(box.bounds(), QStringLiteral("one"),
                                                 QStringLiteral("Helvetica"), 12);
    canvas.state.setAnnotationText(box, QStringLiteral("one"), fitted);
    const int afterFit = canvas.undo.changeCount();
    canvas.view.editTextBox(box);
    canvas.view.finishEditor(false);
    EXPECT_EQ(canvas.undo.changeCount(), afterFit);
    // Shows that the counter does move for a real change; without this, the equality above could
    // hold for a counter that never counts.
    EXPECT_GT(afterFit, steps);
}

TEST(CanvasTextBox, TheEditorStaysOnItsBoxAsTheViewScrollsAndZooms)
{
    Canvas canvas(letterPages(3));
    canvas.state.setMark(Mark::text);
    canvas.click({100, 600});
    ASSERT_TRUE(canvas.view.editor());
    // Works out the expected place afresh on each call, since the conversion depends on the
    // current scroll position and scale. The 2-pixel margin is added after the conversion, so it
    // stays 2 pixels at any zoom, and toAlignedRect rounds outward to whole pixels.
    const auto boxInView = [&] {
        // The new box: 220 wide, 1.8 × 14 high, its top 0.2 × 14 above the click.
        const QRectF box(100, 600 - 1.6 * 14, 220, 1.8 * 14);
        return canvas.view.convertRectFromPage(box, 0).adjusted(-2, -2, 2, 2).toAlignedRect();
    };
    EXPECT_EQ(canvas.view.editor()->geometry(), boxInView());
    canvas.view.verticalScrollBar()->setValue(canvas.view.verticalScrollBar()->value() + 120);
    QApplication::processEvents();
    EXPECT_EQ(canvas.view.editor()->geometry(), boxInView());
    const double before = canvas.view.editor()->font().pointSizeF();
    canvas.view.setScaleFactor(2.0);
    QApplication::processEvents();
    EXPECT_EQ(canvas.view.editor()->geometry(), boxInView());
    EXPECT_NEAR(canvas.view.editor()->font().pointSizeF(), 2 * before, 0.01);
}

// ---- area, placement and measuring tools

TEST(CanvasAreaTools, AClickGivesEachToolItsDefaultRectangle)
{
    {
        Canvas canvas(letterPages(1));
        canvas.state.setMark(Mark::link);
        canvas.click({100, 200});
        ASSERT_TRUE(canvas.state.pendingLink());
        // The link rectangle is centred on the click: 100 - 80 / 2 = 60 and 200 - 16 / 2 = 192.
        EXPECT_EQ(canvas.state.pendingLink()->rect, QRectF(60, 192, 80, 16));
        EXPECT_TRUE(canvas.state.showLinkSheet());
    }
    // A checkbox is centred on the click (100 - 7 = 93, 200 - 7 = 193). A text field starts at the
    // click and is centred only in height: x stays 100 and y is 200 - 11 = 189.
    const struct {
        FieldKind kind;
        QRectF expected;
    } fields[] = {{FieldKind::checkbox, {93, 193, 14, 14}}, {FieldKind::text, {100, 189, 180, 22}}};
    for (const auto& f : fields) {
        Canvas canvas(letterPages(1));
        canvas.state.setMark(Mark::field);
        canvas.state.setFieldKind(f.kind);
        canvas.click({100, 200});
        const QList<pdf::Annotation> added = canvas.annotations();
        ASSERT_EQ(added.size(), 1);
        EXPECT_EQ(added.first().type(), pdf::AnnotationType::Widget);
        const QRectF r = added.first().bounds();
        EXPECT_NEAR(r.x(), f.expected.x(), 0.01);
        EXPECT_NEAR(r.y(), f.expected.y(), 0.01);
        EXPECT_NEAR(r.width(), f.expected.width(), 0.01);
        EXPECT_NEAR(r.height(), f.expected.height(), 0.01);
    }
    {
        Canvas canvas(letterPages(1));
        canvas.state.setMark(Mark::crop);
        canvas.drag({{100, 100}, {120, 400}}); // 20 wide: too small
        EXPECT_FALSE(canvas.state.pendingCrop());
        // Both sides are now 21, just past the 20 that was refused, although that first drag was
        // 300 high. The tool is not chosen again, so a refused drag must leave it active.
        canvas.drag({{100, 100}, {121, 121}});
        ASSERT_TRUE(canvas.state.pendingCrop());
        EXPECT_EQ(canvas.state.pendingCrop()->rect, QRectF(100, 100, 21, 21));
        EXPECT_TRUE(canvas.annotations().isEmpty()); // the preview never reached the page
    }
}

TEST(CanvasAreaTools, MeasuringLabelsALineInTheDocumentsUnitsAsOneStep)
{
    // 72 points are one inch, or 2.54 cm, shown with one decimal as 2.5. 5 points are 5 / 72 =
    // 0.069 inch, shown as 0.07; this is also the shortest length here that still measures.
    const struct {
        bool metric;
        double length;
        const char* label;
    } cases[] = {{false, 72, "1.00 in"}, {true, 72, "2.5 cm"}, {false, 5, "0.07 in"}};
    for (const auto& c : cases) {
        Canvas canvas(letterPages(1));
        canvas.state.setMark(Mark::measure);
        canvas.state.setMetric(c.metric);
        // The events are sent one by one and not through drag(), because the tip exists only while
        // the button is held and has to be checked before the release.
        canvas.send(QEvent::MouseButtonPress, {100, 300}, Qt::LeftButton);
        canvas.send(QEvent::MouseMove, {100 + c.length, 300}, Qt::LeftButton);
        ASSERT_TRUE(canvas.view.measureTip());
        EXPECT_EQ(canvas.view.measureTip()->text, QString::fromUtf8(c.label));
        EXPECT_EQ(canvas.view.measureTip()->page, 0);
        EXPECT_TRUE(canvas.annotations().isEmpty()); // drawn by the overlay until the release
        canvas.send(QEvent::MouseButtonRelease, {100 + c.length, 300}, Qt::NoButton);
        EXPECT_FALSE(canvas.view.measureTip());
        const QList<pdf::Annotation> added = canvas.annotations();
        ASSERT_EQ(added.size(), 2);
        EXPECT_EQ(added[0].type(), pdf::AnnotationType::Line);
        EXPECT_EQ(added[0].startLineStyle(), pdf::LineEnding::OpenArrow);
        EXPECT_EQ(added[1].type(), pdf::AnnotationType::FreeText);
        EXPECT_EQ(added[1].contents(), QString::fromUtf8(c.label));
        EXPECT_NEAR(added[1].bounds().y(), 304, 0.01); // 4 points above the middle
        EXPECT_EQ(canvas.undo.undoActionName(), QStringLiteral("Measure"));
        // One undo must remove both the line and its label.
        canvas.undo.undo();
        EXPECT_TRUE(canvas.annotations().isEmpty());
    }
    Canvas canvas(letterPages(1));
    canvas.state.setMark(Mark::measure);
    canvas.drag({{100, 300}, {104, 300}}); // 4 points: nothing
    EXPECT_TRUE(canvas.annotations().isEmpty());
}

TEST(CanvasAreaTools, AltOrAltShiftMeasuresAnArea)
{
    // The first modifier is wrapped in KeyboardModifiers because a braced list in a range-for
    // needs elements of one type, and combining two modifiers already gives the flags type.
    for (const Qt::KeyboardModifiers mods :
         {Qt::KeyboardModifiers(Qt::AltModifier), Qt::AltModifier | Qt::ShiftModifier}) {
        Canvas canvas(letterPages(1));
        canvas.state.setMark(Mark::measure);
        canvas.state.setMetric(false);
        canvas.send(QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, mods);
        // The drag spans 72 by 144 points, 1 by 2 inches, so the area is 2.00 square inches. The
        // tip also gives the sides, while the label left on the page has the area alone, centred
        // at (100 + 172) / 2 = 136.
        canvas.send(QEvent::MouseMove, {172, 244}, Qt::LeftButton, mods);
        ASSERT_TRUE(canvas.view.measureTip());
        EXPECT_EQ(canvas.view.measureTip()->text,
                  QStringLiteral("2.00 in\u00b2  \u00b7  1.00 in \u00d7 2.00 in"));
        canvas.send(QEvent::MouseButtonRelease, {172, 244}, Qt::NoButton, mods);
        const QList<pdf::Annotation> added = canvas.annotations();
        ASSERT_EQ(added.size(), 2);
        EXPECT_EQ(added[0].type(), pdf::AnnotationType::Square);
        EXPECT_EQ(added[1].contents(), QStringLiteral("2.00 in\u00b2"));
        EXPECT_NEAR(added[1].bounds().center().x(), 136, 0.01);
    }
}

TEST(CanvasAreaTools, TheStampToolNeverTakesTheSignaturesPlace)
{
    Canvas canvas(letterPages(1));
    QImage stamp(40, 20, QImage::Format_ARGB32);
    stamp.fill(Qt::red);
    CanvasView::setStampImages([stamp] { return QList{std::pair(QStringLiteral("Red"), stamp)}; });
    canvas.state.setMark(Mark::stamp);
    canvas.click({300, 400});
    // The image source is static and would outlast this canvas, so it is cleared before the first
    // ASSERT, which could otherwise leave the test early and hand the red stamp to later ones.
    CanvasView::setStampImages({});
    ASSERT_EQ(canvas.annotations().size(), 1);
    const QRectF r = canvas.annotations().first().bounds();
    // The 40 by 20 image is placed 150 points wide and keeps its 2:1 shape, hence the height of
    // 75.
    EXPECT_NEAR(r.width(), 150, 0.01);
    EXPECT_NEAR(r.height(), 75, 0.01);
    EXPECT_TRUE(canvas.state.signature().isNull());
    EXPECT_EQ(canvas.state.mark(), Mark::select);

    // No stamp and no signature: the press only asks for one.
    canvas.state.setMark(Mark::sign);
    canvas.click({100, 100});
    EXPECT_TRUE(canvas.state.wantsSignature());
    EXPECT_EQ(canvas.annotations().size(), 1);
}

// ---- keys

TEST(CanvasKeys, ArrowsNudgeDeleteRemovesEscapeLetsGo)
{
    Canvas canvas(letterPages(1));
    pdf::Annotation a =
        pdf::addAnnotation(canvas.page(), pdf::AnnotationType::Square, {100, 100, 50, 50});
    canvas.state.setSelected(a);
    // An arrow moves the selection by 1 point, or by 10 with Shift, and Up adds to y because page
    // y runs upward. The four keys take (100, 100) to (100, 110), (99, 110), (99, 109) and (109,
    // 109).
    canvas.key(Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(a.bounds(), QRectF(100, 110, 50, 50));
    canvas.key(Qt::Key_Left);
    EXPECT_EQ(a.bounds(), QRectF(99, 110, 50, 50));
    canvas.key(Qt::Key_Down);
    canvas.key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(a.bounds(), QRectF(109, 109, 50, 50));

    canvas.key(Qt::Key_Backspace);
    EXPECT_TRUE(canvas.annotations().isEmpty());
    EXPECT_EQ(canvas.undo.undoActionName(), QStringLiteral("Delete"));
    canvas.undo.undo();
    ASSERT_EQ(canvas.annotations().size(), 1);

    // With both a drawing tool and a selection set, a single Escape has to clear the two together.
    canvas.state.setMark(Mark::rect);
    canvas.state.setSelected(canvas.annotations().first());
    canvas.key(Qt::Key_Escape);
    EXPECT_FALSE(canvas.state.selected());
    EXPECT_EQ(canvas.state.mark(), Mark::select);
}

// ---- zooming

TEST(CanvasZoom, TheWheelWithCtrlOrAltZoomsAboutThePointer)
{
    // The factor is exp(angle / 1200) for a wheel, so one 120-unit notch gives exp(0.1), and
    // exp(pixels / 100) when there are pixel deltas. The touchpad case carries both: -30 pixels
    // give exp(-0.3), where the angle of -90 would give exp(-0.075). With Alt, some platforms
    // report the turn on the x axis, so that one must count as well.
    const struct {
        const char* name;
        Qt::KeyboardModifiers modifiers;
        QPoint pixels, angle;
        double factor;
    } cases[] = {
        {"ctrlWheel", Qt::ControlModifier, {}, {0, 120}, std::exp(0.1)},
        {"altWheelTurnedSideways", Qt::AltModifier, {}, {120, 0}, std::exp(0.1)},
        {"ctrlTouchpad", Qt::ControlModifier, {0, -30}, {0, -90}, std::exp(-0.3)},
    };
    for (const auto& c : cases) {
        Canvas canvas(letterPages(2));
        // Room to scroll both ways, so that the point can stay where it is.
        canvas.view.setScaleFactor(2.0);
        canvas.view.horizontalScrollBar()->setValue(200);
        canvas.view.verticalScrollBar()->setValue(400);
        const QPointF at(300, 400);
        // Notes which page point lies under the pointer before the zoom; mapped back afterwards,
        // it must land on the same spot. One pixel of slack is allowed because scroll bars hold
        // whole numbers.
        const QPointF pagePoint = canvas.view.convertPointToPage(at, 0);
        QWheelEvent wheel(at, canvas.view.viewport()->mapToGlobal(at), c.pixels, c.angle,
                          Qt::NoButton, c.modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas.view.viewport(), &wheel);
        EXPECT_NEAR(canvas.view.scaleFactor(), 2 * c.factor, 1e-6) << c.name;
        EXPECT_NEAR(canvas.state.zoom(), 2 * c.factor, 1e-6) << c.name;
        const QPointF after = canvas.view.convertPointFromPage(pagePoint, 0);
        EXPECT_NEAR(after.x(), at.x(), 1.0) << c.name;
        EXPECT_NEAR(after.y(), at.y(), 1.0) << c.name;
    }
}

TEST(CanvasZoom, ZoomingKeepsWhatIsTypedFirst)
{
    Canvas canvas(letterPages(1));
    canvas.state.setMark(Mark::text);
    canvas.click({100, 600});
    canvas.type(QStringLiteral("kept"));
    const QPointF at(300, 400);
    QWheelEvent wheel(at, canvas.view.viewport()->mapToGlobal(at), {}, {0, 120}, Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    // Hands the wheel event to the static router with the editor as the widget that received it,
    // as when the pointer is over the open box. True means the event was taken as a zoom, and by
    // then the editor has closed and its text is on the page.
    EXPECT_TRUE(CanvasView::routeZoomEvent(canvas.view.editor(), &wheel));
    EXPECT_FALSE(canvas.view.editor());
    ASSERT_EQ(canvas.annotations().size(), 1);
    EXPECT_EQ(canvas.annotations().first().contents(), QStringLiteral("kept"));
}

} // namespace
} // namespace parvel
