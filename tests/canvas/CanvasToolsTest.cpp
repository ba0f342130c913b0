// The drawing and markup tools of the canvas, driven by pointer events in the viewport.
//
// Fixture: one or more US Letter pages (612 x 792 pt) built by PdfBuilder, shown at scale 1 in
// an 800 x 900 viewport, with a DocState and its own undo manager. Each drawing case gives its
// points in page space; the test converts them through the view, so a page shown rotated
// exercises the one conversion from viewport to page space.

#include "canvas/CanvasView.h"
#include "canvas/MarkGestures.h"
#include "document/DocState.h"
#include "document/UndoManager.h"
#include "fixtures/PdfTools.h"
#include "PageViewTestSupport.h"
#include "pdf/Writer.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <cmath>

namespace parvel {
namespace {

using fixtures::PageSpec;
using fixtures::PdfBuilder;

// Drives the tools with synthetic mouse and key events and checks the annotations, selection and
// undo steps that come out. A drawing test picks the tool in the state, then drag() converts page
// points through the view and sends press, moves and release to the viewport; added() reads back
// what the release left on the page. The tool has to be set before the press, since changing it
// drops a gesture in progress. The geometry tests call the engines without a canvas, the markup
// tests set a text selection directly, and the last test saves the document and compares our
// drawing with another renderer's.
struct Canvas {
    explicit Canvas(const PdfBuilder& builder)
        : state(PDFFile::read(builder.build(), QStringLiteral("canvas.pdf")))
    {
        state.setUndo(&undo);
        view.resize(800, 900);
        view.setState(&state);
        view.setDocument(state.pdf());
        view.setScaleFactor(1.0);
        view.show();
        QApplication::processEvents();
    }

    pdf::Page page(int i = 0) const { return state.pdf().page(i); }

    void send(QEvent::Type type, QPointF pagePoint, Qt::MouseButtons buttons,
              Qt::KeyboardModifiers modifiers, int pageIndex)
    {
        const QPointF pos = view.convertPointFromPage(pagePoint, pageIndex);
        // Qt names the button that caused the event, which a move does not have. The buttons held
        // down travel separately in `buttons`, which is empty by the time of the release.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, pos, view.viewport()->mapToGlobal(pos), button, buttons, modifiers);
        QApplication::sendEvent(view.viewport(), &event);
    }

    void drag(const QList<QPointF>& points, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
              int pageIndex = 0)
    {
        // The list must not be empty. A single point gives a press and a release without a move
        // between them, which is how the cases express a click.
        send(QEvent::MouseButtonPress, points.first(), Qt::LeftButton, modifiers, pageIndex);
        for (qsizetype i = 1; i < points.size(); ++i)
            send(QEvent::MouseMove, points[i], Qt::LeftButton, modifiers, pageIndex);
        send(QEvent::MouseButtonRelease, points.last(), Qt::NoButton, modifiers, pageIndex);
    }

    // The pages made by pages() start without annotations, so in the drawing tests whatever is
    // found here came from a gesture.
    QList<pdf::Annotation> added(int pageIndex = 0) const
    {
        return pdf::annotations(page(pageIndex));
    }

    // The order matters at the end: the view is destroyed before the state it was given, and the
    // undo manager outlives both.
    UndoManager undo;
    DocState state;
    CanvasView view;
};

// The rotation in degrees goes on each page. Expected points and bounds stay in unrotated page
// space whatever it is.
PdfBuilder pages(int count, int rotate = 0)
{
    PdfBuilder builder;
    for (int i = 0; i < count; ++i) {
        PageSpec spec;
        spec.rotate = rotate;
        builder.addPage(spec);
    }
    return builder;
}

// The slack covers the small error of taking points to the viewport and back.
void expectRect(const QRectF& actual, const QRectF& expected, double tolerance = 0.05)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
    EXPECT_NEAR(actual.width(), expected.width(), tolerance);
    EXPECT_NEAR(actual.height(), expected.height(), tolerance);
}

// ---- the two-corner, freehand and point engines, through the canvas

struct DrawCase {
    // Becomes the test's name suffix, so it has to be unique and made of characters GoogleTest
    // accepts in names.
    const char* name;
    Mark tool;
    // One point is a click. With more, the first is the press and the last is where the button is
    // released.
    QList<QPointF> points; // page space
    int rotation;
    QString subtype; // empty: nothing is added
    QRectF bounds;   // as stored; empty: not checked (lines are fitted by the PDF layer)
    // Not read when `subtype` is empty, because the test returns before it compares undo names.
    QString undoName;
};

class CanvasDrawing : public ::testing::TestWithParam<DrawCase> {};

// One body serves both outcomes. A gesture that is too small must leave neither an annotation nor
// an undo step; a valid one must leave exactly one of each, and undoing it must empty the page
// again.
TEST_P(CanvasDrawing, AGestureAddsOneAnnotationAsOneUndoStep)
{
    const DrawCase& c = GetParam();
    Canvas canvas(pages(1, c.rotation));
    canvas.state.setMark(c.tool);
    // The ink cases expect a margin of twice the width: with 3 the points from (10, 10) to (50,
    // 30) grow by 6 on each side to {4, 4, 52, 32}.
    canvas.state.setLineWidth(c.tool == Mark::ink ? 3 : 2);
    canvas.drag(c.points);

    EXPECT_FALSE(canvas.view.drawing()); // the preview is gone with the release
    const QList<pdf::Annotation> annotations = canvas.added();
    // Ends the cases that must add nothing, before first() would be called on an empty list.
    if (c.subtype.isEmpty()) {
        EXPECT_TRUE(annotations.isEmpty());
        EXPECT_FALSE(canvas.undo.canUndo());
        return;
    }
    ASSERT_EQ(annotations.size(), 1);
    const pdf::Annotation& a = annotations.first();
    EXPECT_EQ(a.subtype(), c.subtype);
    if (!c.bounds.isEmpty())
        expectRect(a.bounds(), c.bounds);
    EXPECT_EQ(canvas.undo.undoActionName(), c.undoName);
    EXPECT_EQ(canvas.state.selected(), std::optional(a)); // new shapes are selected

    ASSERT_TRUE(canvas.undo.undo());
    EXPECT_TRUE(canvas.added().isEmpty());
    EXPECT_FALSE(canvas.undo.canUndo()); // exactly one step
}

// The small rectangles mark the limit: 3 x 3 is dropped, while 4 x 1 is kept because one side is
// long enough. The oval is dragged from its upper right to its lower left corner, so its bounds
// also show that the corners are put in order: (300, 300) to (250, 200) gives {250, 200, 50, 100}.
// A note needs only a click and is centred on it, 20 points square: 300 - 10 = 290 and 400 - 10 =
// 390.
INSTANTIATE_TEST_SUITE_P(
    Tools, CanvasDrawing,
    ::testing::Values(
        DrawCase{"rectangle",
                 Mark::rect,
                 {{100, 100}, {150, 120}, {200, 150}},
                 0,
                 "Square",
                 {100, 100, 100, 50},
                 "Add Rectangle"},
        DrawCase{"rectangleOnTurnedPage",
                 Mark::rect,
                 {{100, 100}, {200, 150}},
                 90,
                 "Square",
                 {100, 100, 100, 50},
                 "Add Rectangle"},
        DrawCase{"ovalUpsideDown",
                 Mark::oval,
                 {{300, 300}, {250, 200}},
                 180,
                 "Circle",
                 {250, 200, 50, 100},
                 "Add Oval"},
        DrawCase{"tinyRectangleIsDropped", Mark::rect, {{100, 100}, {103, 103}}, 0, "", {}, ""},
        DrawCase{"thinRectangleIsKept",
                 Mark::rect,
                 {{100, 100}, {104, 101}},
                 0,
                 "Square",
                 {100, 100, 4, 1},
                 "Add Rectangle"},
        DrawCase{"clickMakesNoRectangle", Mark::rect, {{100, 100}}, 0, "", {}, ""},
        DrawCase{"line", Mark::line, {{100, 100}, {200, 100}}, 270, "Line", {}, "Add Line"},
        DrawCase{"arrow", Mark::arrow, {{100, 100}, {200, 200}}, 0, "Line", {}, "Add Arrow"},
        DrawCase{
            "ink", Mark::ink, {{10, 10}, {30, 20}, {50, 30}}, 0, "Ink", {4, 4, 52, 32}, "Add Draw"},
        DrawCase{"inkOnTurnedPage",
                 Mark::ink,
                 {{10, 10}, {30, 20}, {50, 30}},
                 270,
                 "Ink",
                 {4, 4, 52, 32},
                 "Add Draw"},
        DrawCase{"inkClickMakesNothing", Mark::ink, {{10, 10}}, 0, "", {}, ""},
        DrawCase{"note", Mark::note, {{300, 400}}, 0, "Text", {290, 390, 20, 20}, "Add Note"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CanvasDrawingDetails, LinesKeepTheirPointsAndArrowsTheirHead)
{
    Canvas canvas(pages(1, 90));
    canvas.state.setMark(Mark::arrow);
    // The point in the middle lies off the straight line and must leave no trace, since only the
    // press and the release define an arrow.
    canvas.drag({{100, 100}, {160, 130}, {200, 200}});
    const QList<pdf::Annotation> annotations = canvas.added();
    ASSERT_EQ(annotations.size(), 1);
    const auto [start, end] = annotations.first().linePoints();
    EXPECT_NEAR(start.x(), 100, 0.01);
    EXPECT_NEAR(start.y(), 100, 0.01);
    EXPECT_NEAR(end.x(), 200, 0.01);
    EXPECT_NEAR(end.y(), 200, 0.01);
    // The head belongs at the release end; the start stays plain.
    EXPECT_EQ(annotations.first().endLineStyle(), pdf::LineEnding::ClosedArrow);
    EXPECT_EQ(annotations.first().startLineStyle(), pdf::LineEnding::None);
}

TEST(CanvasDrawingDetails, ThePreviewStaysOutOfTheDocumentUntilTheRelease)
{
    Canvas canvas(pages(1));
    canvas.state.setMark(Mark::ink);
    // The count shows writes to the document that leave no annotation behind, which looking at the
    // page alone would miss.
    const quint64 before = canvas.state.pdf().changeCount();
    canvas.send(QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::NoModifier, 0);
    canvas.send(QEvent::MouseMove, {150, 150}, Qt::LeftButton, Qt::NoModifier, 0);
    EXPECT_TRUE(canvas.view.drawing());
    EXPECT_EQ(canvas.state.pdf().changeCount(), before);
    EXPECT_TRUE(canvas.added().isEmpty());
    // A tool change drops the gesture: nothing is added by the later release.
    canvas.state.setMark(Mark::rect);
    // The preview has to vanish with the tool change itself, not at the release that follows.
    EXPECT_FALSE(canvas.view.drawing());
    canvas.send(QEvent::MouseButtonRelease, {150, 150}, Qt::NoButton, Qt::NoModifier, 0);
    EXPECT_TRUE(canvas.added().isEmpty());
}

TEST(CanvasDrawingDetails, TheEraserDeletesTheStrokesItTouchesEachAsItsOwnStep)
{
    Canvas canvas(pages(1));
    canvas.state.setMark(Mark::ink);
    // The first two strokes cross at (150, 100) and the third runs well apart at y = 300, so one
    // eraser drag can touch two and spare one.
    canvas.drag({{100, 100}, {200, 100}});
    canvas.drag({{150, 50}, {150, 150}});
    canvas.drag({{100, 300}, {200, 300}});
    ASSERT_EQ(canvas.added().size(), 3);
    canvas.state.setMark(Mark::eraser);
    // 8 points from the far stroke (width 2) at scale 1: beyond 6 + 1 and untouched.
    canvas.drag({{140, 108}, {160, 108}, {160, 92}, {150, 100}, {150, 292}});
    const QList<pdf::Annotation> left = canvas.added();
    ASSERT_EQ(left.size(), 1);
    // The start point identifies the survivor as the far stroke, which the eraser approached only
    // to y = 292.
    EXPECT_EQ(left.first().inkPaths().first().first(), QPointF(100, 300));
    EXPECT_EQ(canvas.undo.undoActionName(), "Delete");
    canvas.undo.undo();
    // One undo brings back one of the two deleted strokes, next to the one never erased. A shared
    // step would have given 3.
    EXPECT_EQ(canvas.added().size(), 2);
}

// ---- the pure geometry of the engines

TEST(MarkGeometry, ShiftMakesSquaresAndSnapsLinesTo45Degrees)
{
    const QPointF start(100, 100);
    // The longer side sets both, and each axis keeps its own direction: (-30, 10) becomes (-30,
    // 30), so the end is (70, 130).
    EXPECT_EQ(constrainedEnd(Mark::rect, start, start + QPointF(-30, 10)), QPointF(70, 130));
    // Here the vertical side is longer: (5, -20) becomes (20, -20), so the end is (120, 80).
    EXPECT_EQ(constrainedEnd(Mark::oval, start, start + QPointF(5, -20)), QPointF(120, 80));
    // Points 100 units away from the start in the given direction and returns the angle of the
    // constrained end, rounded so that floating-point noise does not fail the comparison.
    const auto at = [&](double degrees) {
        const double r = degrees * M_PI / 180;
        const QPointF e = constrainedEnd(Mark::line, start, start + 100 * QPointF(cos(r), sin(r)));
        return std::round(std::atan2(e.y() - 100, e.x() - 100) * 180 / M_PI);
    };
    // 22.5 is exactly half way between two steps and goes up, while 22.4 still falls back to 0.
    EXPECT_EQ(at(22.5), 45);
    EXPECT_EQ(at(22.4), 0);
    // -100 is 10 degrees from -90 and 35 from -135, so negative angles also go to the nearer step.
    EXPECT_EQ(at(-100), -90);
}

TEST(MarkGeometry, AnInkStrokeIsBoundedTwiceItsWidthAround)
{
    // The engine is used alone, in page points and with a width of 3, so no viewport conversion
    // blurs the numbers and they can be compared exactly.
    const std::unique_ptr<GestureEngine> ink =
        gestureEngineFor(Mark::ink, {QColor(0, 0, 0), 3, false, {}});
    ASSERT_TRUE(ink);
    ink->press({10, 10}, Qt::NoModifier);
    ink->move({30, 20}, Qt::NoModifier);
    // A move returns the area that has to be repainted, here for the piece from (30, 20) to (50,
    // 30).
    const QRectF changed = ink->move({50, 30}, Qt::NoModifier);
    EXPECT_TRUE(changed.contains(QRectF(30, 20, 20, 10))); // only the newest piece repaints
    EXPECT_FALSE(changed.contains(QPointF(10, 10)));
    const std::optional<MarkResult> result = ink->release();
    ASSERT_TRUE(result);
    // The points span 40 x 20. Twice the width, 6, on each side gives 52 x 32 starting at 10 - 6 =
    // 4.
    EXPECT_EQ(result->bounds, QRectF(4, 4, 52, 32));
    EXPECT_EQ(result->shape.paths, (QList<QList<QPointF>>{{{10, 10}, {30, 20}, {50, 30}}}));
    // Select and highlight are not drawn by a gesture engine, so callers have to expect a null
    // pointer for such tools.
    EXPECT_FALSE(gestureEngineFor(Mark::select, {}));
    EXPECT_FALSE(gestureEngineFor(Mark::highlight, {}));
}

TEST(MarkGeometry, ShapesBetweenTwoPoints)
{
    const MarkSettings settings{QColor(255, 0, 0), 2, true, {}};
    const ShapeLook line = shapeBetween(Mark::line, settings, {0, 0}, {100, 0});
    EXPECT_EQ(line.kind, "Line");
    // Four times the width of 2 is added on each side: 100 + 16 = 116 long and 16 high, starting
    // at -8. Without that room a level line would have bounds of no height.
    EXPECT_EQ(line.bounds, QRectF(-8, -8, 116, 16));
    EXPECT_EQ(line.interior, std::optional(QColor(255, 0, 0))); // full colour, fill or not
    EXPECT_EQ(line.endStyle, pdf::LineEnding::None);
    EXPECT_EQ(shapeBetween(Mark::arrow, settings, {0, 0}, {1, 1}).endStyle,
              pdf::LineEnding::ClosedArrow);

    const ShapeLook oval = shapeBetween(Mark::oval, settings, {50, 50}, {10, 20});
    EXPECT_EQ(oval.kind, "Circle");
    // The points come in the wrong order, from (50, 50) back to (10, 20), and the bounds are still
    // positive: 40 x 30 from the lower corner.
    EXPECT_EQ(oval.bounds, QRectF(10, 20, 40, 30));
    ASSERT_TRUE(oval.interior);
    // Unlike the line's, an oval's filling is see-through. The alpha goes through a colour's
    // limited precision, hence the tolerance.
    EXPECT_NEAR(oval.interior->alphaF(), 0.35, 0.01);
    // With filling off, the interior is absent altogether, not a colour with zero alpha.
    EXPECT_FALSE(shapeBetween(Mark::rect, {QColor(0, 0, 255), 2, false, {}}, {0, 0}, {5, 5}).interior);
}

// ---- markup from the text selection

PageSelection::PagePart partOf(int page, const QList<QRectF>& lines)
{
    // The 10 matches the length of "some words". Only the page and the line boxes differ between
    // callers.
    return PageSelection::PagePart{page, 0, 10, lines, QStringLiteral("some words")};
}

TEST(CanvasMarkup, ASelectionOverTwoPagesIsHighlightedInOneStep)
{
    Canvas canvas(pages(2));
    canvas.state.setMark(Mark::highlight);
    canvas.view.setCurrentSelection(
        PageSelection({partOf(0, {{72, 700, 200, 12}, {72, 686, 180, 12}, {72, 672, 90, 12}}),
                       partOf(1, {{72, 700, 200, 12}, {72, 686, 40, 12}})}));
    canvas.view.markupSelection();

    // Each line of the selection gets its own annotation: three boxes on the first page and two on
    // the second.
    EXPECT_EQ(canvas.added(0).size(), 3);
    EXPECT_EQ(canvas.added(1).size(), 2);
    for (int p : {0, 1})
        for (const pdf::Annotation& a : canvas.added(p))
            EXPECT_EQ(a.type(), pdf::AnnotationType::Highlight);
    EXPECT_FALSE(canvas.state.selected()); // markup is not selected
    // The text selection is used up, so asking again would not put a second highlight on the same
    // words.
    EXPECT_TRUE(canvas.view.currentSelection().isEmpty());
    EXPECT_EQ(canvas.undo.undoActionName(), "Highlight");
    canvas.undo.undo();
    // One undo has to clear both pages, although the five annotations are spread over them.
    EXPECT_TRUE(canvas.added(0).isEmpty());
    EXPECT_TRUE(canvas.added(1).isEmpty());
}

TEST(CanvasMarkup, LinesHalfAPointWideOrLessMakeNothing)
{
    struct Case {
        Mark tool;
        double width;
        int expected;
        pdf::AnnotationType type;
    };
    // The limit itself makes nothing: a width of 0.5 is skipped and 0.51 is kept. The last case
    // shows that a tool that is not for markup, here the rectangle, falls back to striking out.
    for (const Case& c : {Case{Mark::strike, 0.5, 0, pdf::AnnotationType::StrikeOut},
                          Case{Mark::strike, 0.51, 1, pdf::AnnotationType::StrikeOut},
                          Case{Mark::underline, 20, 1, pdf::AnnotationType::Underline},
                          Case{Mark::rect, 20, 1, pdf::AnnotationType::StrikeOut}}) {
        // A fresh canvas for each case keeps the annotations of the one before out of the count.
        Canvas canvas(pages(1));
        canvas.state.setMark(c.tool);
        canvas.view.setCurrentSelection(PageSelection({partOf(0, {{72, 700, c.width, 12}})}));
        canvas.view.markupSelection();
        const QList<pdf::Annotation> added = canvas.added();
        ASSERT_EQ(added.size(), c.expected) << c.width;
        // first() must not be called on the empty list that the too narrow case leaves.
        if (c.expected) {
            EXPECT_EQ(added.first().type(), c.type);
        }
    }
}

// ---- tips and keys

TEST(CanvasTips, LinksAndNotesExplainThemselves)
{
    PdfBuilder builder;
    PageSpec first;
    // These fixture rectangles are given by two corners, so {100, 600, 200, 620} has its middle at
    // (150, 610). The notes further down use corner and size instead, with middles 10 points in.
    first.annotations = {
        fixtures::Annotation::link({100, 600, 200, 620}, 2),
        fixtures::Annotation::webLink({100, 500, 200, 520}, "https://example.org/a")};
    // The internal link leads to index 2, so two more pages are needed for it to have a target.
    // The tip names it counting from one, as page 3.
    builder.addPage(first).addPage({}).addPage({});
    Canvas canvas(builder);
    pdf::Annotation note =
        pdf::addAnnotation(canvas.page(), pdf::AnnotationType::Text, {300, 300, 20, 20});
    // A note without words must give no tip at all instead of an empty one.
    note.setContents(QString());
    pdf::Annotation said =
        pdf::addAnnotation(canvas.page(), pdf::AnnotationType::Text, {300, 200, 20, 20});
    said.setContents(QStringLiteral("Check this"));
    const auto tipAt = [&](QPointF p) {
        return canvas.view.toolTipAt(canvas.view.convertPointFromPage(p, 0));
    };
    EXPECT_EQ(tipAt({150, 610}), std::optional<QString>("Go to page 3"));
    EXPECT_EQ(tipAt({150, 510}), std::optional<QString>("https://example.org/a"));
    EXPECT_EQ(tipAt({310, 310}), std::nullopt);
    EXPECT_EQ(tipAt({310, 210}), std::optional<QString>("Check this"));
    EXPECT_EQ(tipAt({400, 400}), std::nullopt);
}

// Keys go to the view itself, unlike the mouse events, which go to its viewport.
void key(CanvasView& view, QEvent::Type type, bool autoRepeat)
{
    QKeyEvent event(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), autoRepeat);
    QApplication::sendEvent(&view, &event);
}

TEST(CanvasKeys, HoldingSpaceKeepsTheHandThroughAutoRepeat)
{
    Canvas canvas(pages(1));
    canvas.state.setMark(Mark::rect);
    // The first press is a real one: it stores the rectangle tool and switches to the hand.
    key(canvas.view, QEvent::KeyPress, false);
    EXPECT_EQ(canvas.state.mark(), Mark::hand);
    // X11 sends a release and a press for every repeat while the key stays down.
    for (int i = 0; i < 3; ++i) {
        // Only the auto-repeat flag tells this release from the real one. Taken at face value, it
        // would give the rectangle tool back while the key is still down.
        key(canvas.view, QEvent::KeyRelease, true);
        key(canvas.view, QEvent::KeyPress, true);
        EXPECT_EQ(canvas.state.mark(), Mark::hand);
    }
    key(canvas.view, QEvent::KeyRelease, false);
    EXPECT_EQ(canvas.state.mark(), Mark::rect);
    // Nothing may stay remembered after the real release, or a later one could bring back an
    // outdated tool.
    EXPECT_FALSE(canvas.view.spaceReturn());
}

TEST(CanvasKeys, TheHandDragsThePagesAlong)
{
    // Three pages are far taller than the 900-pixel viewport, so the bar has room to move by 100
    // from 200.
    Canvas canvas(pages(3));
    canvas.state.setMark(Mark::hand);
    QScrollBar* bar = canvas.view.verticalScrollBar();
    bar->setValue(200);
    // Read back instead of assuming 200, since a scroll bar limits what it is given to its range.
    const int before = bar->value();
    for (auto [type, y, buttons] : {std::tuple(QEvent::MouseButtonPress, 400, Qt::LeftButton),
                                    std::tuple(QEvent::MouseMove, 350, Qt::LeftButton),
                                    std::tuple(QEvent::MouseMove, 300, Qt::LeftButton),
                                    std::tuple(QEvent::MouseButtonRelease, 300, Qt::NoButton)}) {
        // Viewport coordinates, not page points as in drag(): the page moves during this gesture,
        // so converting a page point again for each event would follow the page and cancel the
        // movement.
        const QPointF pos(400, y);
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, pos, canvas.view.viewport()->mapToGlobal(pos), button,
                          Qt::MouseButtons(buttons), Qt::NoModifier);
        QApplication::sendEvent(canvas.view.viewport(), &event);
    }
    // The pointer went from 400 to 300, so the bar advances by the same 100.
    EXPECT_EQ(bar->value(), before + 100); // the page follows the pointer up
    EXPECT_TRUE(canvas.added().isEmpty());
    EXPECT_TRUE(canvas.view.currentSelection().isEmpty());
}

TEST(CanvasKeys, EachToolShowsItsCursor)
{
    EXPECT_EQ(CanvasView::cursorFor(Mark::hand), std::optional(Qt::OpenHandCursor));
    EXPECT_EQ(CanvasView::cursorFor(Mark::rect), std::optional(Qt::CrossCursor));
    EXPECT_EQ(CanvasView::cursorFor(Mark::eraser), std::optional(Qt::ForbiddenCursor));
    // No value means that the tool asks for no cursor of its own; select and highlight both work
    // on text and existing marks.
    EXPECT_EQ(CanvasView::cursorFor(Mark::select), std::nullopt);
    EXPECT_EQ(CanvasView::cursorFor(Mark::highlight), std::nullopt);
}

// ---- what is saved looks like what was shown

// Our drawing of the page's smooth shapes at one pixel per point, upright, on white.
QImage ownRendering(const pdf::Page& page)
{
    QImage image(612, 792, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // Turns page space, with y up, into image space, with y down: y becomes 792 - y, so the page
    // point (100, 100) lands on pixel (100, 692).
    painter.setTransform(QTransform(1, 0, 0, -1, 0, 792));
    // Annotations that SmoothShape cannot read are skipped, so the image holds nothing but our own
    // shapes.
    for (const pdf::Annotation& a : pdf::annotations(page))
        if (const std::optional<ShapeLook> look = SmoothShape::read(a))
            SmoothShape::draw(painter, *look);
    return image;
}

// The share of pixels in `area` (pixel space) whose colours differ by more than a faint shade.
double differingShare(const QImage& a, const QImage& b, const QRect& area)
{
    int differing = 0, total = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            ++total;
            // The three channel differences are added up, to at most 765. Up to 120 is put down to
            // the two renderers smoothing edges differently.
            if (std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) +
                    std::abs(p.blue() - q.blue()) >
                120)
                ++differing;
        }
    // An empty area gives 0 and avoids a division by zero.
    return total ? double(differing) / total : 0;
}

TEST(CanvasSaved, EveryShapeRoundTripsAndOtherReadersDrawItAsWeDo)
{
    struct Case {
        Mark tool;
        QList<QPointF> points;
        bool fill;
    };
    for (const Case& c :
         {Case{Mark::rect, {{100, 100}, {300, 200}}, false},
          Case{Mark::rect, {{100, 100}, {300, 200}}, true},
          Case{Mark::oval, {{100, 100}, {300, 250}}, true},
          Case{Mark::line, {{100, 100}, {300, 250}}, false},
          Case{Mark::arrow, {{100, 100}, {300, 250}}, false},
          Case{Mark::ink, {{100, 100}, {150, 180}, {220, 120}, {300, 250}}, false}}) {
        Canvas canvas(pages(1));
        canvas.state.setMark(c.tool);
        canvas.state.setFillShapes(c.fill);
        // The width of 4 is what the line's expected rectangle below rests on: 4 * 4 = 16 points
        // on each side.
        canvas.state.setLineWidth(4);
        canvas.drag(c.points);
        ASSERT_EQ(canvas.added().size(), 1) << rawValue(c.tool).toStdString();
        // Read before saving, as the reference for the shape that comes back from the file.
        const std::optional<ShapeLook> drawn = SmoothShape::read(canvas.added().first());

        const QByteArray saved = pdf::writeToBytes(canvas.state.pdf());
        // Opened from the written bytes alone, so a property kept only in memory would be missing
        // here.
        const pdf::Document reopened = pdf::Document::openData(saved);
        const QList<pdf::Annotation> back = pdf::annotations(reopened.page(0));
        ASSERT_EQ(back.size(), 1);
        std::optional<ShapeLook> read = SmoothShape::read(back.first());
        // Both have to hold a shape before the comparisons below dereference them.
        ASSERT_TRUE(read && drawn);
        EXPECT_EQ(read->kind, drawn->kind);
        EXPECT_EQ(read->color.rgba(), drawn->color.rgba());
        EXPECT_EQ(read->interior.has_value(), drawn->interior.has_value());
        EXPECT_EQ(read->lineWidth(), drawn->lineWidth());
        EXPECT_EQ(read->start, drawn->start);
        EXPECT_EQ(read->end, drawn->end);
        EXPECT_EQ(read->paths, drawn->paths);
        // A line's saved rectangle reaches four line widths beyond its points on every side.
        if (c.tool == Mark::line)
            expectRect(back.first().bounds(), QRectF(100 - 16, 100 - 16, 200 + 32, 150 + 32));

        // The arrow head in the saved appearance has the PDF layer's proportions, not ours.
        if (c.tool == Mark::arrow)
            continue;
        // An independent renderer draws the saved bytes. A null image fails the case instead of
        // comparing against nothing.
        const QImage theirs = fixtures::pdftoppm(saved);
        ASSERT_FALSE(theirs.isNull());
        const QImage ours = ownRendering(reopened.page(0));
        // Covers x from 90 to 311 and page heights of about 88 to 262, just around the shapes.
        // Measuring the whole page would thin out differences with white paper; here 1 % is about
        // 386 of 38628 pixels.
        const QRect area(90, 792 - 262, 222, 174);
        EXPECT_LT(differingShare(ours, theirs.convertToFormat(QImage::Format_RGB32), area), 0.01)
            << rawValue(c.tool).toStdString() << " fill " << c.fill;
    }
}

} // namespace
} // namespace parvel
