// The Edit Text tool over the page's own paragraphs and pictures: hit tolerances, what a
// press-drag-release and the block keys send to the text engine, and two rewrites end to end.
//
// Most cases give the document state made-up blocks and pictures and catch the block edits in a
// recording sink, as the JSON the engine would be sent; the end-to-end cases use the real engine.

#include "canvas/CanvasView.h"
#include "document/DocState.h"
#include "document/UndoManager.h"
#include "PageViewTestSupport.h"
#include "fixtures/DamagedPdfs.h"
#include "fixtures/PdfTools.h"
#include "fixtures/TablePdf.h"
#include "pdf/RenderLimits.h"
#include "pdf/RenderGuard.h"
#include <QThreadPool>
#include "pdf/TextPage.h"
#include "textengine/TextEngineTypes.h"
#include "support/LimitsFor.h"

#include <QKeyEvent>
#include <QSignalSpy>
#include <QTimer>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace parvel {
namespace {

using fixtures::Font;
using fixtures::PageSpec;
using fixtures::PdfBuilder;
using test::waitFor;

// One call of the block edit sink: the page it was for, its edits in the engine's JSON form, and
// the action name. A gesture that touches two pages therefore leaves two of these.
struct Sent {
    int page = -1;
    nlohmann::ordered_json edits;
    QString action;
};

// Builds one page per string, in order, so the length of the list sets the page count. Coordinates
// are page points with y growing upwards, as everywhere in these tests.
PdfBuilder pagesWith(const QStringList& texts)
{
    PdfBuilder builder;
    for (const QString& text : texts) {
        PageSpec page;
        // A page is added for an empty string too, just without any text on it; the cases with
        // made-up blocks need a page to aim at, not its content.
        if (!text.isEmpty())
            page.texts.push_back({72, 700, text.toStdString(), 12, Font::DejaVuSans});
        builder.addPage(page);
    }
    return builder;
}

// `top` is the upper edge and the block hangs down from it: with top 500 and height 14 it covers y
// 486 to 500, which is why the cases press at y 493, its middle. Ids only need to be unique within
// a page.
TextBlock madeBlock(int page, const QString& id, double x, double top, double width = 200,
                    double height = 14, bool editable = true)
{
    TextBlock b;
    b.id = id;
    b.page = page;
    b.text = "Some words " + id;
    b.x = x;
    b.top = top;
    b.width = width;
    b.height = height;
    b.firstBaseline = top - 11;
    b.lineHeight = 14;
    // The font size also bounds a resize: the narrowest width a drag can reach is twice this, 24
    // points.
    b.size = 12;
    b.editable = editable;
    return b;
}

// A shown canvas with its document state and undo stack, in the Edit Text tool. As it stands it
// works with the real text engine; after fake() the edits are only recorded and the document stays
// as it was.
struct Canvas {
    explicit Canvas(const PdfBuilder& builder) : Canvas(builder.build()) {}
    explicit Canvas(const QByteArray& pdf) : state(PDFFile::read(pdf, QStringLiteral("blocks.pdf")))
    {
        state.setUndo(&undo);
        view.resize(800, 900);
        view.setState(&state);
        view.setDocument(state.pdf());
        view.setScaleFactor(1.0);
        view.show();
        state.setMark(Mark::editText);
        // Lets the pending show and resize events run before a test converts page points to view
        // positions.
        QApplication::processEvents();
    }

    // The sink belongs to the class, not to one view, and the one set by fake() captures this
    // object. It has to be cleared here, before the members go, or the next canvas would report
    // its edits to a destroyed one.
    ~Canvas() { CanvasView::setBlockEditSink({}); }

    // Made-up blocks and pictures instead of the engine's, and a sink that records the edits.
    void fake(const QHash<int, QList<TextBlock>>& blocks,
              const QHash<int, QList<PageImage>>& images = {})
    {
        // The requests for every page are made first and the made-up lists are set after them, so
        // it is the made-up ones the test goes on with.
        for (int page = 0; page < state.pdf().pageCount(); ++page) {
            state.requestBlocks(page, {});
            state.requestImages(page, {});
        }
        state.setTextBlocks(blocks);
        state.setPageImages(images);
        // A coroutine that never awaits, so the edits are recorded by the time the call returns.
        // Returning true tells the view that the edit succeeded, although no page has changed.
        CanvasView::setBlockEditSink([this](DocState&, int page, QList<BlockEdit> edits,
                                            QString action) -> QCoro::Task<bool> {
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            for (const BlockEdit& e : edits)
                list.push_back(engine_json::toJson(e));
            sent.push_back({page, list, action});
            co_return true;
        });
    }

    // Sends one event to the viewport at a point given in page coordinates. The point is converted
    // anew for each event, so the numbers in a test hold at any scale.
    void mouse(QEvent::Type type, QPointF pagePoint, Qt::KeyboardModifiers modifiers = {},
               int pageIndex = 0)
    {
        const QPointF pos = view.convertPointFromPage(pagePoint, pageIndex);
        // Qt's convention for mouse events: a move is caused by no button but reports the left one
        // as held, and a release is caused by the left button but no longer reports it as held.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons buttons =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, pos, view.viewport()->mapToGlobal(pos), button, buttons, modifiers);
        QApplication::sendEvent(view.viewport(), &event);
    }

    // `moving` is held from the first move on (Control there leaves snapping out).
    void drag(QPointF from, QPointF to, Qt::KeyboardModifiers modifiers = {}, int pageIndex = 0,
              std::optional<Qt::KeyboardModifiers> moving = std::nullopt)
    {
        // A press, a move to the halfway point, a move to the end and a release there. The extra
        // move makes the view see a drag under way, not a single jump.
        mouse(QEvent::MouseButtonPress, from, modifiers, pageIndex);
        // From here on `moving`, if given, replaces the modifiers altogether, for the release as
        // well as the moves. The press keeps its own, since a modifier held at the press can mean
        // something else, as Shift does for a marquee.
        modifiers = moving.value_or(modifiers);
        mouse(QEvent::MouseMove, (from + to) / 2, modifiers, pageIndex);
        mouse(QEvent::MouseMove, to, modifiers, pageIndex);
        mouse(QEvent::MouseButtonRelease, to, modifiers, pageIndex);
    }

    // Goes to the view itself, not to the viewport that takes the mouse events. Only the press is
    // sent, without a release.
    void key(int key, Qt::KeyboardModifiers modifiers = {})
    {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(&view, &event);
    }

    // Gives false if the state is still busy after 30 seconds, so callers assert on it instead of
    // hanging.
    bool idle()
    {
        return waitFor([&] { return !state.busy(); }, 30000);
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // view goes before the state it points to, and the state before the undo manager it was given.
    UndoManager undo;
    DocState state;
    CanvasView view;
    std::vector<Sent> sent;
};

// ---- hit tolerances

struct Tolerance {
    double scale;
    double edge;   // page points either side of a frame edge
    double corner; // page points around a picture corner
};

class BlockTolerances : public ::testing::TestWithParam<Tolerance> {};

TEST_P(BlockTolerances, EdgesAndCornersReachAboutTheSameDistanceOnScreen)
{
    const Tolerance t = GetParam();
    Canvas canvas(pagesWith({""}));
    canvas.view.setScaleFactor(t.scale);
    const TextBlock b = madeBlock(0, "b1", 100, 500); // frame from x 98 to 302
    const double midY = 500 - 7;
    using Edge = CanvasView::BlockEdge;
    // Each limit is probed a tenth of a point inside and outside. At scale 1 the left edge at 98
    // is hit from 92.1 to 103.9 and missed at 104.1.
    EXPECT_EQ(canvas.view.blockEdgeAt(b, {98 + t.edge - 0.1, midY}), Edge::left);
    EXPECT_EQ(canvas.view.blockEdgeAt(b, {98 - t.edge + 0.1, midY}), Edge::left);
    EXPECT_EQ(canvas.view.blockEdgeAt(b, {98 + t.edge + 0.1, midY}), std::nullopt);
    EXPECT_EQ(canvas.view.blockEdgeAt(b, {302 + t.edge - 0.1, midY}), Edge::right);
    EXPECT_EQ(canvas.view.blockEdgeAt(b, {302 + t.edge + 0.1, midY}), std::nullopt);
    // Above the frame by more than the tolerance is no edge.
    EXPECT_EQ(canvas.view.blockEdgeAt(b, {98, 501 + t.edge + 0.1}), std::nullopt);

    PageImage picture;
    picture.x = 100, picture.y = 100, picture.width = 100, picture.height = 50;
    // Corners are numbered: 0 is the one at the lowest x and y, here (100, 100), and 3 the one
    // opposite, here (200, 150), which ACornerDrag... relies on when it pulls from there.
    EXPECT_EQ(canvas.view.imageCornerAt(picture, {200 + t.corner - 0.1, 150}), 3);
    EXPECT_EQ(canvas.view.imageCornerAt(picture, {100, 100 - t.corner + 0.1}), 0);
    EXPECT_EQ(canvas.view.imageCornerAt(picture, {200 + t.corner + 0.1, 150}), std::nullopt);
}

// The reach in points times the scale gives the reach on screen: 12 × 0.5 and 6 × 1 are both 6,
// while 4 × 2 is 8, so zoomed in the edge reaches slightly further on screen. For corners it is 7,
// 7 and 10.
INSTANTIATE_TEST_SUITE_P(Scales, BlockTolerances,
                         ::testing::Values(Tolerance{0.5, 12, 14}, Tolerance{1, 6, 7},
                                           Tolerance{2, 4, 5}));

// ---- gestures and what they send

TEST(BlockGestures, APressNearTheSelectedBlocksEdgeResizesElseItMoves)
{
    Canvas canvas(pagesWith({""}));
    const TextBlock b = madeBlock(0, "b1", 100, 500);
    // A second block overlaps the first one's right edge: the edge still wins.
    const TextBlock over = madeBlock(0, "b2", 300, 500, 100);
    canvas.fake({{0, {b, over}}});
    canvas.state.setSelectedBlocks({b});

    // The press is 2 points outside the frame edge at 302, yet the width grows by the distance
    // travelled, not up to the pointer: 200 + 40 is 240. The left side and the top stay put.
    canvas.drag({304, 493}, {344, 493});
    ASSERT_EQ(canvas.sent.size(), 1u);
    EXPECT_EQ(canvas.sent[0].action, "Resize Text");
    const auto& resize = canvas.sent[0].edits.at(0);
    EXPECT_EQ(resize["id"], "b1");
    EXPECT_DOUBLE_EQ(resize["box"]["x"].get<double>(), 100);
    EXPECT_DOUBLE_EQ(resize["box"]["top"].get<double>(), 500);
    EXPECT_DOUBLE_EQ(resize["box"]["width"].get<double>(), 240);
    // Without this flag, unlike in a move: the block's width has changed, so its old line breaks
    // are not asked for.
    EXPECT_FALSE(resize.contains("keepLines"));

    // Pulled left past its other side: never narrower than twice the font size.
    canvas.state.setSelectedBlocks({b});
    // The travel is 50 − 304 = −254, which would leave a width of −54; it stops at 2 × 12 = 24.
    canvas.drag({304, 493}, {50, 493});
    ASSERT_EQ(canvas.sent.size(), 2u);
    EXPECT_DOUBLE_EQ(canvas.sent[1].edits.at(0)["box"]["width"].get<double>(), 24);

    // Inside the block, away from the edges: a move, keeping its lines.
    canvas.state.setSelectedBlocks({b});
    // Travels 30 right and 50 down, so x goes from 100 to 130 and top from 500 to 450. Control,
    // held from the first move, keeps snapping from shifting these numbers.
    canvas.drag({200, 493}, {230, 443}, {}, 0, Qt::ControlModifier);
    ASSERT_EQ(canvas.sent.size(), 3u);
    EXPECT_EQ(canvas.sent[2].action, "Move Text");
    const auto& move = canvas.sent[2].edits.at(0);
    // A move sends the text along unchanged, and a box with a position but no width.
    EXPECT_EQ(move["text"], b.text.toStdString());
    EXPECT_DOUBLE_EQ(move["box"]["x"].get<double>(), 130);
    EXPECT_DOUBLE_EQ(move["box"]["top"].get<double>(), 450);
    EXPECT_FALSE(move["box"].contains("width"));
    EXPECT_EQ(move["keepLines"], true);
}

TEST(BlockGestures, SmallTravelsCommitNothing)
{
    Canvas canvas(pagesWith({""}));
    const TextBlock b = madeBlock(0, "b1", 100, 500);
    canvas.fake({{0, {b}}});
    canvas.state.setSelectedBlocks({b});
    canvas.drag({200, 493}, {203, 493}); // under 4 points: a click
    // An edge pull of 0.9 points, so the resize path has to ignore tiny travels as well as the
    // move path does.
    canvas.drag({304, 493}, {304.9, 493});
    EXPECT_TRUE(canvas.sent.empty());
    // The block stays selected, so a click that wobbles a little costs the user nothing.
    EXPECT_EQ(canvas.state.selectedBlocks(), QList<TextBlock>{b});
}

TEST(BlockGestures, AType3BlockIsRefusedWithAMessage)
{
    Canvas canvas(pagesWith({""}));
    // Selected before the gestures, to show that a refused block does not take the selection over
    // either.
    const TextBlock plain = madeBlock(0, "b1", 100, 600);
    const TextBlock type3 = madeBlock(0, "b2", 100, 500, 200, 14, false);
    canvas.fake({{0, {plain, type3}}});
    canvas.state.setSelectedBlocks({plain});

    // Both ways in are tried on the block that is not editable: a double click, which would open
    // an editor, and then a drag well past the 4 point threshold, which would move it.
    canvas.mouse(QEvent::MouseButtonDblClick, {200, 493});
    canvas.drag({200, 493}, {260, 400});
    EXPECT_EQ(canvas.state.editMessage(),
              "This text uses a font that can't be rewritten (Type 3).");
    EXPECT_EQ(canvas.state.selectedBlocks(), QList<TextBlock>{plain});
    EXPECT_EQ(canvas.view.editor(), nullptr);
    EXPECT_TRUE(canvas.sent.empty());
}

TEST(BlockGestures, AShiftMarqueeKeepsBlocksOfEarlierPages)
{
    Canvas canvas(pagesWith({"", ""}));
    const TextBlock first = madeBlock(0, "b1", 100, 500);
    // Has the same id as the block on the first page, so the two can only be told apart by their
    // page; a selection that compared ids alone would lose one of them.
    const TextBlock second = madeBlock(1, "b1", 100, 500);
    canvas.fake({{0, {first}}, {1, {second}}});
    canvas.state.setSelectedBlocks({first});
    // The marquee spans x 90 to 150 while the block runs from 100 to 300: crossing part of a block
    // is enough to select it.
    canvas.drag({90, 520}, {150, 480}, Qt::ShiftModifier, 1);
    EXPECT_EQ(canvas.state.selectedBlocks(), (QList<TextBlock>{first, second}));
}

TEST(BlockGestures, ACornerDragKeepsThePicturesProportionsUnlessShift)
{
    Canvas canvas(pagesWith({""}));
    PageImage picture;
    picture.id = "img1";
    picture.x = 100, picture.y = 100, picture.width = 100, picture.height = 50;
    picture.editable = true;
    canvas.fake({{0, {}}}, {{0, {picture}}});
    canvas.state.setSelectedImage(picture);

    // Pressed exactly on corner 3, so the opposite corner at (100, 100) is the anchor that stays
    // fixed through all the moves. The button is never released, and the rectangle is read in
    // mid-drag.
    canvas.mouse(QEvent::MouseButtonPress, {200, 150});
    // The pointer asks for 300 by 60, factors of 3 and 1.2. The larger one is used for both sides,
    // giving 300 by 150.
    canvas.mouse(QEvent::MouseMove, {400, 160});
    EXPECT_EQ(canvas.view.imageRect(), QRectF(100, 100, 300, 150));
    // The same point with Shift gives each side its own factor. Shift is read at each move, so it
    // can be pressed or let go during the drag.
    canvas.mouse(QEvent::MouseMove, {400, 160}, Qt::ShiftModifier);
    EXPECT_EQ(canvas.view.imageRect(), QRectF(100, 100, 300, 60));
    // At the anchor the size would be zero; it stops at 16 by 8, still in the picture's 2 to 1
    // proportions.
    canvas.mouse(QEvent::MouseMove, {100, 100}); // onto the anchor
    EXPECT_EQ(canvas.view.imageRect(), QRectF(100, 100, 16, 8));
}

// The pictures a drag moves are drawn on a worker, an outline standing in until they arrive: on
// a page whose content takes as long to decode as its limits allow, a block and a picture are
// dragged and dropped while the page is still being decoded.
TEST(BlockGestures, DragPicturesAreDrawnOffTheWindowThread)
{
    // A named object, so that the limits hold through both passes of the loop; a temporary would
    // be gone after this statement.
    const test::LimitsFor limits(std::chrono::seconds(60));
    for (const bool hostile : {true, false}) {
        SCOPED_TRACE(hostile ? "hostile page" : "ordinary page");
        Canvas canvas(hostile ? fixtures::damaged::formBomb(9, 10) : pagesWith({"Words"}).build());
        const TextBlock b = madeBlock(0, "b1", 100, 500);
        PageImage picture;
        picture.page = 0, picture.x = 100, picture.y = 100, picture.width = 100,
        picture.height = 50, picture.editable = true;
        canvas.fake({{0, {b}}}, {{0, {picture}}});
        canvas.state.setSelectedBlocks({b});

        canvas.mouse(QEvent::MouseButtonPress, {200, 493});
        canvas.mouse(QEvent::MouseMove, {215, 468});
        // The offset is measured from the press at (200, 493), not added up move by move, so the
        // earlier move without Control leaves no trace in it.
        canvas.mouse(QEvent::MouseMove, {230, 443}, Qt::ControlModifier);
        EXPECT_EQ(canvas.view.blockOffset(), QSizeF(30, -50));
        if (hostile) {
            // The page is still being decoded for the picture; the drag goes on with an outline,
            // and so does the event loop.
            QTimer tick;
            // wait() runs the event loop, so a tick arriving shows that the window thread is free
            // to handle events. The picture count must still be zero after it, or the page would
            // have been decoded too soon to prove anything.
            QSignalSpy ticked(&tick, &QTimer::timeout);
            tick.start(0);
            ASSERT_TRUE(ticked.wait(20000));
            EXPECT_EQ(canvas.view.dragPictureCount(), 0);
            // Paints at once, in mid-drag, so that drawing the outline is exercised and not just
            // the counters.
            canvas.view.viewport()->repaint();
        } else {
            // The page is quick to decode here, so the picture has to arrive. On a timeout the
            // message shows whether a decode, a busy worker pool or a failed page held it up.
            ASSERT_TRUE(waitFor([&] { return canvas.view.dragPictureCount() == 1; }, 60000))
                << "pages being decoded " << pdf::detail::activeGuards() << ", workers busy "
                << QThreadPool::globalInstance()->activeThreadCount() << " recording "
                << canvas.view.isRecording(0) << " failure "
                << canvas.view.pageFailure(0).toStdString();
        }
        // On the hostile page the drop comes while there is still only an outline; the move has to
        // be sent all the same, since it does not depend on the drag picture.
        canvas.mouse(QEvent::MouseButtonRelease, {230, 443}, Qt::ControlModifier);
        ASSERT_EQ(canvas.sent.size(), 1u);
        EXPECT_EQ(canvas.sent[0].action, "Move Text");

        // A picture dragged by itself.
        canvas.state.setSelectedBlocks({});
        // Pressed in the middle of the picture, away from its corners, so that it moves by 40 each
        // way and keeps its size. The picture was not selected beforehand.
        canvas.mouse(QEvent::MouseButtonPress, {150, 125});
        canvas.mouse(QEvent::MouseMove, {170, 145}, Qt::ControlModifier);
        canvas.mouse(QEvent::MouseMove, {190, 165}, Qt::ControlModifier);
        EXPECT_EQ(canvas.view.imageRect(), QRectF(140, 140, 100, 50));
        if (hostile)
            EXPECT_EQ(canvas.view.dragPictureCount(), 0);
        else
            ASSERT_TRUE(waitFor([&] { return canvas.view.dragPictureCount() == 1; }, 60000));
        // There is no release after this: the canvas is destroyed with the picture drag still
        // open, which also has to work.
        canvas.view.viewport()->repaint();
    }
}

// ---- keys

TEST(BlockKeys, ABurstOfArrowsIsOneMoveAfterThePause)
{
    Canvas canvas(pagesWith({""}));
    const TextBlock b = madeBlock(0, "b1", 100, 500);
    canvas.fake({{0, {b}}});
    canvas.state.setSelectedBlocks({b});
    canvas.view.setFocus();

    canvas.key(Qt::Key_Right);
    canvas.key(Qt::Key_Right, Qt::ShiftModifier);
    canvas.key(Qt::Key_Right);
    canvas.key(Qt::Key_Down);
    // Right by 1, by 10 with Shift and by 1 again makes 12; Down is −1 because y grows upwards.
    EXPECT_EQ(canvas.view.nudge(), QSizeF(12, -1));
    EXPECT_TRUE(canvas.sent.empty()) << "nothing is sent before the pause";
    ASSERT_TRUE(waitFor([&] { return !canvas.sent.empty(); }));
    // One entry for four key presses: the steps are gathered in the nudge and sent together, as
    // 100 + 12 and 500 − 1.
    ASSERT_EQ(canvas.sent.size(), 1u);
    EXPECT_EQ(canvas.sent[0].action, "Move Text");
    const auto& e = canvas.sent[0].edits.at(0);
    EXPECT_DOUBLE_EQ(e["box"]["x"].get<double>(), 112);
    EXPECT_DOUBLE_EQ(e["box"]["top"].get<double>(), 499);
    EXPECT_EQ(e["keepLines"], true);
    // The nudge must be back at zero once sent, or the next arrow would add to a distance already
    // committed.
    EXPECT_EQ(canvas.view.nudge(), QSizeF(0, 0));
}

TEST(BlockKeys, NudgesAndDeletesAreSentToEachBlocksOwnPage)
{
    Canvas canvas(pagesWith({"", ""}));
    // The same id on two pages names two different paragraphs.
    const TextBlock first = madeBlock(0, "b1", 100, 500);
    const TextBlock second = madeBlock(1, "b1", 100, 500);
    canvas.fake({{0, {first}}, {1, {second}}});
    canvas.state.setSelectedBlocks({first, second});
    canvas.view.setFocus();

    canvas.key(Qt::Key_Up);
    // The sink takes the edits of one page per call, so two selected pages mean two calls, each
    // holding only its own page's block.
    ASSERT_TRUE(waitFor([&] { return canvas.sent.size() == 2; }));
    EXPECT_EQ(canvas.sent[0].page, 0);
    EXPECT_EQ(canvas.sent[1].page, 1);
    EXPECT_EQ(canvas.sent[1].edits.size(), 1u);

    // Emptied so that the wait below counts the deletions alone and is not met at once by the two
    // nudges.
    canvas.sent.clear();
    canvas.state.setSelectedBlocks({first, second});
    canvas.key(Qt::Key_Delete);
    ASSERT_TRUE(waitFor([&] { return canvas.sent.size() == 2; }));
    for (const Sent& s : canvas.sent) {
        EXPECT_EQ(s.action, "Delete Text");
        EXPECT_EQ(s.edits.at(0)["text"], "");
    }
}

TEST(BlockKeys, ReturnOpensTheOnlySelectedBlockAndEscapeDropsTheSelection)
{
    Canvas canvas(pagesWith({""}));
    const TextBlock b = madeBlock(0, "b1", 100, 500);
    const TextBlock c = madeBlock(0, "b2", 100, 400);
    canvas.fake({{0, {b, c}}});
    canvas.view.setFocus();

    canvas.state.setSelectedBlocks({b, c});
    // With two blocks selected it would be unclear which to open, so Return does nothing and the
    // selection stays for Escape to drop.
    canvas.key(Qt::Key_Return);
    EXPECT_EQ(canvas.view.editor(), nullptr);

    canvas.key(Qt::Key_Escape);
    EXPECT_TRUE(canvas.state.selectedBlocks().isEmpty());

    canvas.state.setSelectedBlocks({b});
    canvas.key(Qt::Key_Return);
    ASSERT_NE(canvas.view.editor(), nullptr);
    EXPECT_EQ(canvas.view.editor()->toPlainText(), b.text);
    // The cursor starts after the last character, so typing adds to the paragraph.
    EXPECT_EQ(canvas.view.editor()->textCursor().position(), b.text.size());
    canvas.view.editor()->setPlainText("Rewritten");
    // Called with false the editor commits what it holds, as the sent edit below shows.
    canvas.view.finishEditor(false);
    ASSERT_TRUE(waitFor([&] { return !canvas.sent.empty(); }));
    EXPECT_EQ(canvas.sent[0].action, "Edit Text");
    EXPECT_EQ(canvas.sent[0].edits.at(0)["text"], "Rewritten");
}

TEST(BlockKeys, ASelectToolDoubleClickOnABlockOpensItForTyping)
{
    Canvas canvas(pagesWith({""}));
    const TextBlock b = madeBlock(0, "b1", 100, 500);
    canvas.fake({{0, {b}}});
    // The canvas starts in the Edit Text tool, so the Select tool has to be set explicitly. The
    // double click is then expected to switch back to Edit Text as well as open the block.
    canvas.state.setMark(Mark::select);
    canvas.mouse(QEvent::MouseButtonDblClick, {200, 493});
    EXPECT_EQ(canvas.state.mark(), Mark::editText);
    ASSERT_NE(canvas.view.editor(), nullptr);
    EXPECT_EQ(canvas.view.editingBlock(), b);
    EXPECT_EQ(canvas.view.editor()->toPlainText(), b.text);
}

// Rows of a table 16 points apart: their frames overlap a little, and a double click there opens
// the row whose text is nearest, in either tool.
TEST(BlockKeys, ADoubleClickBetweenCloseRowsOpensTheNearerOne)
{
    // The upper row covers y 688 to 700 and the lower one 672 to 684, so the middle of the gap is
    // 686. A click at 686.5 is 1.5 from the upper row and 2.5 from the lower; at 685.5 it is the
    // other way round.
    const TextBlock upper = madeBlock(0, "upper", 100, 700, 60, 12);
    const TextBlock lower = madeBlock(0, "lower", 100, 684, 60, 12);
    struct Case {
        Mark mark;
        double y;
        const TextBlock& opened;
    };
    for (const Case& c : {Case{Mark::editText, 686.5, upper}, Case{Mark::editText, 685.5, lower},
                          Case{Mark::select, 685.5, lower}}) {
        // A new canvas for each case, so no editor or tool is left over from the one before.
        Canvas canvas(pagesWith({""}));
        canvas.fake({{0, {upper, lower}}});
        canvas.state.setMark(c.mark);
        canvas.mouse(QEvent::MouseButtonDblClick, {130, c.y});
        ASSERT_NE(canvas.view.editor(), nullptr) << c.y;
        EXPECT_EQ(canvas.view.editingBlock(), c.opened) << c.y;
    }
}

// ---- end to end, with the text engine

QString textIn(const pdf::Page& page, const QRectF& rect)
{
    // Joins the characters found in a rectangle given in page points. As y grows upwards, the
    // rectangle's y is its lower edge, although QRectF calls it the top.
    const pdf::TextPage text = pdf::TextPage::load(page);
    QString found;
    for (const int i : text.charsIn(rect))
        found += text.chars().at(i).text();
    return found;
}

TEST(BlockEngine, AMovedParagraphIsReadAtItsNewPlaceOnly)
{
    Canvas canvas(pagesWith({"Moving words"}));
    // The blocks are worked out in the background and the result is empty until they are ready,
    // hence the polling.
    ASSERT_TRUE(waitFor([&] { return canvas.state.loadBlocks(0).has_value(); }, 30000));
    ASSERT_FALSE(canvas.state.loadBlocks(0)->isEmpty());
    const TextBlock b = canvas.state.loadBlocks(0)->front();
    const QPointF inside(b.x + 10, b.top - b.height / 2);
    canvas.drag(inside, inside + QPointF(0, -300), {}, 0, Qt::ControlModifier);
    // The undo step shows that the rewrite has arrived; waiting for idle as well makes sure that
    // nothing is still changing the document when the page is read.
    ASSERT_TRUE(waitFor([&] { return canvas.undo.canUndo(); }, 30000));
    ASSERT_TRUE(canvas.idle());
    EXPECT_EQ(canvas.undo.undoActionName(), "Move Text");
    const pdf::Page page = canvas.state.pdf().page(0);
    // The block's own area with 5 points to spare on every side. Moved down by 300 it serves for
    // the new place too.
    const QRectF old(b.x - 5, b.top - b.height - 5, b.width + 10, b.height + 10);
    EXPECT_EQ(textIn(page, old), "");
    // Spaces are taken out before comparing, so the check does not depend on how the gap between
    // the words is read back.
    EXPECT_EQ(textIn(page, old.translated(0, -300)).simplified().remove(' '), "Movingwords");
}

TEST(BlockEngine, DeletingBlocksOfTwoPagesIsOneStep)
{
    Canvas canvas(pagesWith({"First page words", "Second page words"}));
    QList<TextBlock> both;
    for (int page = 0; page < 2; ++page) {
        ASSERT_TRUE(waitFor([&] { return canvas.state.loadBlocks(page).has_value(); }, 30000));
        both << canvas.state.loadBlocks(page)->front();
    }
    canvas.state.setSelectedBlocks(both);
    canvas.view.setFocus();
    canvas.key(Qt::Key_Delete);
    ASSERT_TRUE(waitFor(
        [&] {
            return !canvas.state.pdf().page(1).text().contains("Second") && !canvas.state.busy();
        },
        30000));
    EXPECT_FALSE(canvas.state.pdf().page(0).text().contains("First"));
    EXPECT_EQ(canvas.undo.undoActionName(), "Delete Text");
    // A single undo has to bring back the text of both pages; had the deletion made a step per
    // page, one of them would still lack its words.
    ASSERT_TRUE(canvas.undo.undo());
    EXPECT_TRUE(canvas.state.pdf().page(0).text().contains("First page"));
    EXPECT_TRUE(canvas.state.pdf().page(1).text().contains("Second page"));
}

// New page text goes where the page was double-clicked: the editor hangs from the point, and the
// text committed has its top there, at the editor's size and width.
TEST(BlockEngine, NewTextStartsAtThePointClicked)
{
    Canvas canvas(pagesWith({"Words at the top"}));
    ASSERT_TRUE(waitFor([&] { return canvas.state.loadBlocks(0).has_value(); }, 30000));
    // Far below the only words, whose baseline is at 700, so the double click finds no block and
    // starts new text.
    const QPointF at(150, 400);
    canvas.mouse(QEvent::MouseButtonDblClick, at);
    ASSERT_NE(canvas.view.editor(), nullptr);
    const QRect editor = canvas.view.editor()->geometry();
    const QPointF clicked = canvas.view.convertPointFromPage(at, 0);
    // View coordinates grow downwards, so an editor hanging from the point has its top near the
    // click and its bottom at a larger y.
    EXPECT_NEAR(editor.top(), clicked.y(), 6); // it spans down from the point, not up
    EXPECT_GT(editor.bottom(), clicked.y() + 12);
    QTest::keyClicks(canvas.view.editor(), "Placed here");
    canvas.mouse(QEvent::MouseButtonPress, {500, 100}); // a click elsewhere commits
    canvas.mouse(QEvent::MouseButtonRelease, {500, 100});
    ASSERT_TRUE(waitFor([&] { return canvas.state.pdf().page(0).text().contains("Placed"); }, 30000));
    ASSERT_TRUE(canvas.idle());
    EXPECT_EQ(canvas.undo.undoActionName(), "Add Text");
    // Covers y 380 to 400, the strip under the point. The one below it starts at 401 and would
    // catch text that had been placed with its baseline, not its top, at the click.
    const QRectF below(at.x() - 2, at.y() - 20, 300, 20); // 20 points under the point
    EXPECT_EQ(textIn(canvas.state.pdf().page(0), below).simplified().remove(' '), "Placedhere");
    const QRectF above(at.x() - 2, at.y() + 1, 300, 20);
    EXPECT_EQ(textIn(canvas.state.pdf().page(0), above), "");
}

// A table cell edited in place, as a person does it: a double click on the amount opens an
// editor holding that amount alone, the new amount is typed over it, and a click elsewhere
// commits. Every other cell keeps its text and place in the saved file.
TEST(BlockEngine, EditingATableCellLeavesTheOtherCellsAlone)
{
    const QByteArray table = fixtures::householdTable();
    Canvas canvas(table);
    ASSERT_TRUE(waitFor([&] { return canvas.state.loadBlocks(0).has_value(); }, 30000));
    const QList<TextBlock> blocks = *canvas.state.loadBlocks(0);
    // Looks for a block holding the amount and nothing else, so it also fails if the engine has
    // merged the cell with its neighbours.
    const auto cell = std::find_if(blocks.begin(), blocks.end(),
                                   [](const TextBlock& b) { return b.text == "85.50"; });
    ASSERT_NE(cell, blocks.end());
    canvas.mouse(QEvent::MouseButtonDblClick,
                 {cell->x + cell->width / 2, cell->top - cell->height / 2});
    QTextEdit* editor = canvas.view.editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->toPlainText(), "85.50");
    // Selects everything first, so that the typed amount replaces the old one and is not added to
    // it.
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, "91.75");
    canvas.mouse(QEvent::MouseButtonPress, {500, 100});
    canvas.mouse(QEvent::MouseButtonRelease, {500, 100});
    ASSERT_TRUE(waitFor([&] { return canvas.state.pdf().page(0).text().contains("91.75"); }, 30000));
    ASSERT_TRUE(canvas.idle());
    EXPECT_EQ(canvas.undo.undoActionName(), "Edit Text");

    const QByteArray saved = canvas.state.file()->snapshot();
    EXPECT_EQ(fixtures::qpdfCheckFailure(saved), QString());
    const QList<fixtures::PdfWord> before = fixtures::pdftotextWords(table);
    const QList<fixtures::PdfWord> after = fixtures::pdftotextWords(saved);
    // The loop below only looks up the old words among the new ones. Equal counts make sure that
    // no extra word has slipped in.
    ASSERT_EQ(before.size(), 8);
    ASSERT_EQ(after.size(), 8) << fixtures::pdftotext(saved).toStdString();
    for (qsizetype i = 0; i < before.size(); ++i) {
        const fixtures::PdfWord& b = before[i];
        // Matched by text and not by index, as a rewrite may change the order in which the words
        // are listed. The old amount is looked up under its new text.
        const auto a = std::find_if(after.begin(), after.end(), [&](const fixtures::PdfWord& w) {
            return w.text == (b.text == "85.50" ? QStringLiteral("91.75") : b.text);
        });
        ASSERT_NE(a, after.end()) << b.text.toStdString();
        // Holds for the edited cell too: the new amount has to start where the old one did. Only
        // this corner is compared, so the word's width may differ.
        EXPECT_NEAR(a->x0, b.x0, 0.05) << b.text.toStdString();
        EXPECT_NEAR(a->y0, b.y0, 0.05) << b.text.toStdString();
    }
}

} // namespace
} // namespace parvel
