// Selecting, moving and resizing placed annotations on the canvas, the Hand's rubber band,
// snapping, and the selection overlay.
//
// Fixture: US Letter pages (612 x 792 pt) built by PdfBuilder, shown at scale 1 in an
// 800 x 900 viewport with a DocState and its own undo manager. Annotations are put on the page
// directly (outside the undo history) before the gesture under test; points are in page space
// and go through the view's conversion.

#include "canvas/CanvasView.h"
#include "canvas/HandleGeometry.h"
#include "canvas/SnapGuides.h"
#include "canvas/TopLayer.h"
#include "document/DocState.h"
#include "document/UndoManager.h"
#include "PageViewTestSupport.h"

#include <QClipboard>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <cmath>

namespace parvel {
namespace {

using fixtures::PageSpec;
using fixtures::PdfBuilder;

PdfBuilder letterPages(int count, std::vector<fixtures::TextRun> texts = {})
{
    PdfBuilder builder;
    for (int i = 0; i < count; ++i) {
        PageSpec spec;
        spec.texts = texts;
        builder.addPage(spec);
    }
    return builder;
}

struct Canvas {
    explicit Canvas(const PdfBuilder& builder, double scale = 1.0)
        : state(PDFFile::read(builder.build(), QStringLiteral("handles.pdf")))
    {
        state.setUndo(&undo);
        view.resize(800, 900);
        view.setState(&state);
        view.setDocument(state.pdf());
        view.setScaleFactor(scale);
        view.show();
        QApplication::processEvents();
    }

    pdf::Page page(int i = 0) const { return state.pdf().page(i); }

    pdf::Annotation square(const QRectF& r)
    {
        pdf::Annotation a = pdf::addAnnotation(page(), pdf::AnnotationType::Square, r);
        a.setColor(QColor(Qt::blue));
        view.annotationsChanged(0);
        return a;
    }

    void sendAt(QEvent::Type type, QPointF pos, Qt::MouseButtons buttons,
                Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, pos, view.viewport()->mapToGlobal(pos), button, buttons, modifiers);
        QApplication::sendEvent(view.viewport(), &event);
    }
    QPointF at(QPointF pagePoint) const { return view.convertPointFromPage(pagePoint, 0); }

    // A drag in view points from a page point.
    void dragView(QPointF fromPage, const QList<QPointF>& viewSteps,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const QPointF start = at(fromPage);
        sendAt(QEvent::MouseButtonPress, start, Qt::LeftButton, modifiers);
        QPointF last = start;
        for (const QPointF& step : viewSteps) {
            last = start + step;
            sendAt(QEvent::MouseMove, last, Qt::LeftButton, modifiers);
        }
        sendAt(QEvent::MouseButtonRelease, last, Qt::NoButton, modifiers);
    }

    UndoManager undo;
    DocState state;
    CanvasView view;
};

void expectRect(const QRectF& actual, const QRectF& expected, double tolerance = 0.05)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
    EXPECT_NEAR(actual.width(), expected.width(), tolerance);
    EXPECT_NEAR(actual.height(), expected.height(), tolerance);
}

// ---- geometry

struct ResizeCase {
    const char* name;
    int corner;
    QPointF to;
    bool keepAspect;
    QRectF expected;
};

class Resizing : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(Resizing, TheOppositeCornerStaysAndNoSideGoesUnder8Points)
{
    const ResizeCase& c = GetParam();
    // 100 x 50 at (100, 100): corners 0 (100, 100), 1 (200, 100), 2 (100, 150), 3 (200, 150).
    expectRect(handles::resized(QRectF(100, 100, 100, 50), c.corner, c.to, c.keepAspect),
               c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Corners, Resizing,
    ::testing::Values(
        ResizeCase{"cornerThreeGrows", 3, {250, 170}, false, {100, 100, 150, 70}},
        ResizeCase{"cornerThreePastTheOpposite", 3, {20, 20}, false, {100, 100, 8, 8}},
        ResizeCase{"cornerZeroPastTheOpposite", 0, {400, 400}, false, {192, 142, 8, 8}},
        ResizeCase{"cornerOneClampsItsHeight", 1, {260, 149}, false, {100, 142, 160, 8}},
        ResizeCase{"cornerTwoClampsItsWidth", 2, {199, 180}, false, {192, 100, 8, 80}},
        // Shift: 100 x 50 to width 200 is 200 x 100; the bottom edge stays for
        // corner 3, the top edge (y 150) for corner 0.
        ResizeCase{"shiftCornerThree", 3, {300, 110}, true, {100, 100, 200, 100}},
        ResizeCase{"shiftCornerZero", 0, {0, 140}, true, {0, 50, 200, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HandleGeometry, ShiftMovesAlongTheLargerAxis)
{
    const struct {
        QPointF d, expected;
    } cases[] = {{{10, -12}, {0, -12}}, {{12, 12}, {0, 12}}, {{-15, 3}, {-15, 0}}};
    for (const auto& c : cases) {
        EXPECT_EQ(handles::constrainedMove(c.d, true), c.expected);
        EXPECT_EQ(handles::constrainedMove(c.d, false), c.d);
    }
}

TEST(HandleGeometry, WhatAClickPicks)
{
    using T = pdf::AnnotationType;
    const QRectF r(100, 100, 50, 20);
    const struct {
        const char* name;
        T type;
        bool hidden;
        QPointF p;
        Mark mark;
        bool hit;
    } cases[] = {
        {"inside", T::Square, false, {120, 110}, Mark::select, true},
        {"3ptOutside", T::Square, false, {97, 110}, Mark::select, true},
        {"5ptOutside", T::Square, false, {95, 110}, Mark::select, false},
        {"hidden", T::Square, true, {120, 110}, Mark::select, false},
        {"formField", T::Widget, false, {120, 110}, Mark::link, false},
        {"popup", T::Popup, false, {120, 110}, Mark::select, false},
        {"linkWithSelect", T::Link, false, {120, 110}, Mark::select, false},
        {"linkWithLinkTool", T::Link, false, {120, 110}, Mark::link, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(handles::annotationHit(c.type, c.hidden, r, c.p, c.mark), c.hit) << c.name;
}

TEST(HandleGeometry, CornerHandlesSit3PointsOutAndAreHitWithin4PointsAround)
{
    // A view rectangle (100, 100, 50, 20); page corners in the order (min x, min y) …, which on
    // screen (y down) are its bottom-left, bottom-right, top-left and top-right.
    const QList<QRectF> squares =
        handles::cornerHandles({{100, 120}, {150, 120}, {100, 100}, {150, 100}});
    ASSERT_EQ(squares.size(), 4);
    EXPECT_EQ(squares[0], QRectF(93, 119, 8, 8));
    EXPECT_EQ(squares[3], QRectF(149, 93, 8, 8));
    EXPECT_EQ(handles::cornerHit(squares, {153, 89.5}), std::optional(3)); // corner of the reach
    EXPECT_EQ(handles::cornerHit(squares, {161.5, 97}), std::nullopt);
    EXPECT_EQ(handles::lineEndHit({{0, 0}, {100, 0}}, {100, 8.9}), std::optional(1));
    EXPECT_EQ(handles::lineEndHit({{0, 0}, {100, 0}}, {100, 9}), std::nullopt);
}

// ---- snapping

struct SnapCase {
    const char* name;
    double scale;
    double gap; // between the moved rectangle's left edge and the candidate line
    bool snaps;
};

class Snapping : public ::testing::TestWithParam<SnapCase> {};

TEST_P(Snapping, ReachesEightScreenPointsAtEveryZoom)
{
    const SnapCase& c = GetParam();
    snapping::Candidates candidates;
    candidates.xs = {300};
    const QRectF moved(300 + c.gap, 500, 40, 20);
    const snapping::Result r = snapping::snap(candidates, moved, c.scale);
    if (c.snaps) {
        EXPECT_NEAR(r.dx, -c.gap, 1e-9);
        EXPECT_EQ(r.xs, QList<double>{300});
    } else {
        EXPECT_EQ(r, snapping::Result{});
    }
}

INSTANTIATE_TEST_SUITE_P(Zooms, Snapping,
                         ::testing::Values(SnapCase{"at100Within", 1.0, 7, true},
                                           SnapCase{"at100Beyond", 1.0, 8, false},
                                           SnapCase{"at200Within", 2.0, 3.9, true},
                                           SnapCase{"at200Beyond", 2.0, 4, false},
                                           SnapCase{"at5Within", 0.05, 79, true},
                                           SnapCase{"at5Beyond", 0.05, 80, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SnappingDetails, TheNearestLineWinsAndTiesKeepTheFirst)
{
    snapping::Candidates c;
    c.xs = {303, 102}; // the page centre 3 points off the rectangle's centre, a line 2 off
    const QRectF moved(100, 0, 400, 10); // left 100, centre 300
    const snapping::Result r = snapping::snap(c, moved, 1.0);
    EXPECT_EQ(r.xs, QList<double>{102});
    EXPECT_DOUBLE_EQ(r.dx, 2);
    EXPECT_EQ(snapping::closestSnap({0, 10}, {3, 7}, 8), std::optional(std::pair(3.0, 3.0)));
}

TEST(SnappingDetails, TextLinesAreKeptPerPageAndReadAgainWhenThePageChanges)
{
    const pdf::Document doc = test::documentOf(
        letterPages(2, {{72, 700, "A first line of text", 12}, {72, 680, "and a second one", 12}}));
    const pdf::Page page = doc.page(0);
    const QList<QRectF> lines = snapping::textLineRects(page, pdf::TextPage::load(page));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_NEAR(lines[0].left(), 72, 1);
    // The same page of another document is another entry.
    const pdf::Document other = test::documentOf(letterPages(1));
    EXPECT_TRUE(
        snapping::textLineRects(other.page(0), pdf::TextPage::load(other.page(0))).isEmpty());
    // An annotation added changes the stamp; the lines are read again (and stay the same).
    pdf::addAnnotation(page, pdf::AnnotationType::Square, {10, 10, 20, 20});
    EXPECT_EQ(snapping::textLineRects(page, pdf::TextPage::load(page)), lines);
    EXPECT_LE(snapping::cachedPages(), snapping::maxCachedPages + 1);
}

TEST(SnappingDetails, ACanvasSnapsToOtherAnnotationsButNeverToItselfAndNotWithCtrl)
{
    Canvas canvas(letterPages(1));
    const pdf::Annotation moved = canvas.square({100, 100, 50, 50});
    canvas.square({400, 600, 50, 50});
    const QRectF near(405, 300, 50, 50); // left 5 points right of the other's left edge
    snapping::Result r = canvas.view.snap(0, {}, moved, Qt::NoModifier, near);
    EXPECT_EQ(r.xs, QList<double>{400});
    EXPECT_DOUBLE_EQ(r.dx, -5);
    r = canvas.view.snap(0, {}, moved, Qt::ControlModifier, near);
    EXPECT_EQ(r, snapping::Result{});
    // Its own old place is no candidate: 3 points off its old left edge stays put.
    r = canvas.view.snap(0, {}, moved, Qt::NoModifier, QRectF(103, 700, 50, 50));
    EXPECT_TRUE(r.xs.isEmpty());
}

// ---- gestures through the canvas

TEST(CanvasGrab, AMoveIsDrawnAsAGhostAndLandsAsOneUndoStep)
{
    Canvas canvas(letterPages(1));
    const pdf::Annotation a = canvas.square({100, 100, 100, 50});
    const QPointF start = canvas.at({150, 125});
    canvas.sendAt(QEvent::MouseButtonPress, start, Qt::LeftButton);
    EXPECT_EQ(canvas.state.selected(), std::optional(a));
    canvas.sendAt(QEvent::MouseMove, start + QPointF(40, -20), Qt::LeftButton);
    ASSERT_TRUE(canvas.view.dragGhost());
    EXPECT_EQ(canvas.view.hiddenAnnotation(), a);
    expectRect(a.bounds(), {100, 100, 100, 50}); // the document waits for the release
    canvas.sendAt(QEvent::MouseButtonRelease, start + QPointF(40, -20), Qt::NoButton);

    expectRect(a.bounds(), {140, 120, 100, 50});
    EXPECT_FALSE(canvas.view.dragGhost());
    EXPECT_TRUE(canvas.view.hiddenAnnotation().isNull());
    EXPECT_FALSE(canvas.view.guides());
    ASSERT_TRUE(canvas.undo.undo());
    expectRect(a.bounds(), {100, 100, 100, 50});
    EXPECT_FALSE(canvas.undo.canUndo());
}

// A text box (or any mark) dragged past the page's edge stops at it.
TEST(CanvasGrab, AMarkDraggedPastThePageEdgeStopsAtIt)
{
    Canvas canvas(letterPages(1));
    pdf::Annotation box =
        pdf::addAnnotation(canvas.page(), pdf::AnnotationType::FreeText, {450, 700, 120, 40});
    box.setContents(QStringLiteral("Near the corner"));
    canvas.view.annotationsChanged(0);
    canvas.dragView({500, 720}, {{100, -100}, {300, -300}});
    expectRect(box.bounds(), {612 - 120, 792 - 40, 120, 40});
    canvas.dragView({550, 770}, {{-400, 400}, {-900, 1200}});
    expectRect(box.bounds(), {0, 0, 120, 40});
}

TEST(CanvasGrab, AShiftMoveKeepsTheLargerAxisAndASmallJiggleChangesNothing)
{
    Canvas canvas(letterPages(1));
    const pdf::Annotation a = canvas.square({100, 100, 100, 50});
    // View y runs down: (12, 10) on screen is (12, -10) on the page.
    canvas.dragView({150, 125}, {{6, 5}, {12, 10}}, Qt::ShiftModifier);
    expectRect(a.bounds(), {112, 100, 100, 50});
    canvas.undo.undo();

    canvas.dragView({150, 125}, {{2, 2}, {3, 0}});
    expectRect(a.bounds(), {100, 100, 100, 50});
    EXPECT_FALSE(canvas.undo.canUndo());
    EXPECT_EQ(canvas.state.selected(), std::optional(a)); // still selected
}

TEST(CanvasGrab, ACornerHandleResizesAndShiftKeepsTheProportions)
{
    Canvas canvas(letterPages(1), 4.0); // the handle is hit in view points at any zoom
    const pdf::Annotation a = canvas.square({100, 100, 100, 50});
    canvas.state.setSelected(a);
    canvas.view.goToRect({100, 100, 100, 50}, 0);
    QApplication::processEvents();
    // Corner 3 (max x, max y): its square's centre is 3 view points out from the corner.
    const QPointF corner = canvas.at({200, 150}) + QPointF(3, -3);
    canvas.sendAt(QEvent::MouseButtonPress, corner + QPointF(7, 0), Qt::LeftButton,
                  Qt::ShiftModifier);
    const QPointF to = canvas.at({300, 160});
    canvas.sendAt(QEvent::MouseMove, to, Qt::LeftButton, Qt::ShiftModifier);
    canvas.sendAt(QEvent::MouseButtonRelease, to, Qt::NoButton, Qt::ShiftModifier);
    expectRect(a.bounds(), {100, 100, 200, 100}, 0.3);
    EXPECT_EQ(canvas.undo.undoActionName(), QString());
    canvas.undo.undo();
    expectRect(a.bounds(), {100, 100, 100, 50});
}

TEST(CanvasGrab, ALineEndReleasedWhereItWasIsNoEdit)
{
    Canvas canvas(letterPages(1));
    canvas.state.setMark(Mark::line);
    canvas.dragView({100, 300}, {{100, 0}});
    ASSERT_EQ(pdf::annotations(canvas.page()).size(), 1);
    const pdf::Annotation line = pdf::annotations(canvas.page()).first();
    ASSERT_EQ(canvas.state.selected(), std::optional(line));
    const int steps = canvas.undo.changeCount();
    const quint64 changes = canvas.state.pdf().changeCount();

    // Pressed on the end handle and let go: nothing recorded, nothing written.
    canvas.dragView({200, 300}, {});
    EXPECT_EQ(canvas.undo.changeCount(), steps);
    EXPECT_EQ(canvas.state.pdf().changeCount(), changes);
    EXPECT_EQ(canvas.undo.undoActionName(), QStringLiteral("Add Line"));

    // Pulled: the document waits for the release, which is one step.
    const QPointF end = canvas.at({200, 300});
    canvas.sendAt(QEvent::MouseButtonPress, end + QPointF(4, 4), Qt::LeftButton);
    canvas.sendAt(QEvent::MouseMove, canvas.at({250, 350}), Qt::LeftButton);
    EXPECT_EQ(canvas.state.pdf().changeCount(), changes);
    canvas.sendAt(QEvent::MouseButtonRelease, canvas.at({250, 350}), Qt::NoButton);
    const auto [start, moved] = line.linePoints();
    EXPECT_NEAR(start.x(), 100, 0.01);
    EXPECT_NEAR(moved.x(), 250, 0.01);
    EXPECT_NEAR(moved.y(), 350, 0.01);
    EXPECT_TRUE(line.bounds().contains(QRectF(100, 300, 150, 50)));
    canvas.undo.undo();
    EXPECT_NEAR(line.linePoints().second.x(), 200, 0.01);
}

TEST(CanvasGrab, TheEraserErasesWhatItIsPressedOnAndOtherToolsGrab)
{
    Canvas canvas(letterPages(1));
    canvas.state.setMark(Mark::ink);
    canvas.dragView({100, 400}, {{50, 0}, {100, 0}});
    canvas.state.setSelected(std::nullopt);
    ASSERT_EQ(pdf::annotations(canvas.page()).size(), 1);
    canvas.state.setMark(Mark::eraser);
    canvas.dragView({150, 400}, {});
    EXPECT_TRUE(pdf::annotations(canvas.page()).isEmpty());
    EXPECT_FALSE(canvas.state.selected());

    const pdf::Annotation a = canvas.square({300, 300, 60, 60});
    canvas.state.setMark(Mark::rect);
    canvas.dragView({330, 330}, {{20, 0}, {40, 0}});
    EXPECT_EQ(pdf::annotations(canvas.page()).size(), 1); // grabbed, nothing drawn
    expectRect(a.bounds(), {340, 300, 60, 60}, 0.6);      // snapped to the page centre
}

// ---- links

TEST(CanvasLinks, OnlyWebAndMailLinksOpenWithoutAsking)
{
    const struct {
        const char* uri;
        bool asks;
    } cases[] = {{"https://example.org/a", false},
                 {"mailto:someone@example.org", false},
                 {"file:///etc/passwd", true},
                 {"javascript:alert(1)", true},
                 {"smb://server/share", true}};
    for (const auto& c : cases) {
        PdfBuilder builder;
        PageSpec spec;
        spec.annotations.push_back(fixtures::Annotation::webLink({100, 100, 200, 120}, c.uri));
        builder.addPage(spec);
        Canvas canvas(builder);
        QList<QUrl> opened, asked;
        canvas.view.setUrlOpener([&](const QUrl& u) {
            opened << u;
            return true;
        });
        canvas.view.setUrlConfirmer([&](const QUrl& u) {
            asked << u;
            return false; // declined
        });
        const pdf::Annotation link = pdf::annotations(canvas.page()).first();
        canvas.view.openLink(link);
        EXPECT_EQ(asked.size(), c.asks ? 1 : 0) << c.uri;
        EXPECT_EQ(opened.size(), c.asks ? 0 : 1) << c.uri;
        if (c.asks) {
            EXPECT_EQ(asked.first().toString(), QString::fromLatin1(c.uri)) << c.uri;
        }
        canvas.view.copyLink(link);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromLatin1(c.uri));
    }
}

// ---- the Hand

TEST(CanvasHand, PastTheTopThePagesFollowAt30PercentAndEaseBack)
{
    Canvas canvas(letterPages(3));
    canvas.state.setMark(Mark::hand);
    QScrollBar* bar = canvas.view.verticalScrollBar();
    bar->setValue(20);
    canvas.sendAt(QEvent::MouseButtonPress, {400, 300}, Qt::LeftButton);
    canvas.sendAt(QEvent::MouseMove, {400, 420}, Qt::LeftButton); // 100 past the top
    EXPECT_EQ(bar->value(), 0);
    EXPECT_NEAR(canvas.view.overscroll().y(), -30, 0.01);
    canvas.sendAt(QEvent::MouseButtonRelease, {400, 420}, Qt::NoButton);
    EXPECT_TRUE(canvas.view.easingBack());
    EXPECT_TRUE(test::waitFor([&] { return canvas.view.overscroll().isNull(); }, 1000));
    EXPECT_EQ(bar->value(), 0);
}

// ---- the overlay

TEST(CanvasOverlay, TheSelectedRectangleShowsFourWhiteHandlesInTheAccentColour)
{
    Canvas canvas(letterPages(1));
    const pdf::Annotation a = canvas.square({200, 400, 120, 80});
    canvas.state.setSelected(a);
    QImage shot(canvas.view.viewport()->size(), QImage::Format_ARGB32);
    ASSERT_TRUE(test::waitFor([&] {
        canvas.view.viewport()->render(&shot);
        return canvas.view.isFullyRendered();
    }));
    canvas.view.viewport()->render(&shot);
    const QColor accent = TopLayer::accent(canvas.view);
    // The outline is 1.5 points wide on the square's edge: one of the pixels across the left
    // edge, 2 points above the centre (clear of the dashed frame), is in the accent colour.
    const auto outlined = [&](const QRectF& s) {
        const int y = int(s.center().y()) - 2;
        for (int x = int(std::floor(s.left())) - 1; x <= int(std::floor(s.left())) + 1; ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (std::abs(c.hueF() - accent.hueF()) < 0.05 && c.saturationF() > 0.3)
                return true;
        }
        return false;
    };
    const QList<QRectF> squares = canvas.view.cornerHandles(a);
    ASSERT_EQ(squares.size(), 4);
    for (const QRectF& s : squares) {
        EXPECT_EQ(shot.pixelColor(s.center().toPoint()), QColor(Qt::white));
        EXPECT_TRUE(outlined(s));
    }
    // A selected ink stroke gets the dashed frame but no handles.
    canvas.state.setMark(Mark::ink);
    canvas.dragView({100, 200}, {{60, -30}});
    ASSERT_TRUE(canvas.state.selected());
    const pdf::Annotation ink = *canvas.state.selected();
    EXPECT_EQ(ink.type(), pdf::AnnotationType::Ink);
    canvas.view.viewport()->render(&shot);
    for (const QRectF& s : canvas.view.cornerHandles(ink))
        EXPECT_FALSE(outlined(s));
}

// The canvas draws these shapes from pictures made on a worker: a stroke shows from its release
// on (before its page's picture is made again), stays once the new picture is in, and goes with
// its undo.
TEST(CanvasOverlay, AnInkStrokeShowsFromItsReleaseUntilItsUndo)
{
    Canvas canvas(letterPages(1));
    canvas.square({300, 300, 80, 80}); // the page's picture holds a shape already
    QImage shot(canvas.view.viewport()->size(), QImage::Format_ARGB32);
    ASSERT_TRUE(test::waitFor([&] {
        canvas.view.viewport()->render(&shot);
        return canvas.view.isFullyRendered();
    }));
    canvas.state.setMark(Mark::ink);
    canvas.dragView({100, 200}, {{30, 0}, {60, 0}, {90, 0}, {120, 0}});
    const QPoint onStroke = (canvas.at({100, 200}) + QPointF(75, 0)).toPoint();
    const auto inked = [&] {
        canvas.view.viewport()->render(&shot);
        return qGray(shot.pixel(onStroke)) < 200;
    };
    EXPECT_TRUE(inked());
    ASSERT_TRUE(test::waitFor([&] {
        canvas.view.viewport()->render(&shot);
        return canvas.view.isFullyRendered();
    }));
    EXPECT_TRUE(inked());
    ASSERT_TRUE(canvas.undo.undo());
    ASSERT_TRUE(test::waitFor([&] { return !inked() && canvas.view.isFullyRendered(); }));
}

TEST(CanvasOverlay, AMeasuringTipShowsOnItsOwnPageOnly)
{
    Canvas canvas(letterPages(2));
    canvas.view.setDisplayMode(DisplayMode::TwoUpContinuous);
    canvas.view.setScaleFactor(0.5);
    QApplication::processEvents();
    ASSERT_EQ(canvas.view.visiblePages().size(), 2);
    canvas.view.setMeasureTip(CanvasView::MeasureTip{1, {300, 400}, QStringLiteral("1.00 in")});
    QImage shot(canvas.view.viewport()->size(), QImage::Format_ARGB32);
    canvas.view.viewport()->render(&shot);
    const auto pinkAt = [&](int page) {
        const QPointF p = canvas.view.convertPointFromPage({300, 400}, page) + QPointF(16, 12);
        const QColor c = shot.pixelColor(p.toPoint());
        return std::abs(c.hueF() - TopLayer::pink().hueF()) < 0.03 && c.saturationF() > 0.6;
    };
    EXPECT_TRUE(pinkAt(1));
    EXPECT_FALSE(pinkAt(0));
}

} // namespace
} // namespace parvel
