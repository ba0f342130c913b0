/*
 * Pins how DocState reacts when the current tool, the mode or a selection changes. The
 * table-driven test writes one tool, may override the tool set by hand, writes a second tool and
 * compares the set that results. The plain tests start from a fresh state and look at selections,
 * side panels, view calls and the status hint. Two of them attach a FakeView, which records calls
 * by name in order, so its list is cleared before a step whose own calls are to be compared.
 */
#include "DocStateFixture.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace parvel;
using namespace parvel::test;

namespace {

struct ToolsetCase {
    Mark from;
    std::optional<Toolset> handSet; // the tool set the person picked by hand before switching
    Mark to;
    Toolset expected;
};

class ToolsetFollowsTool : public ::testing::TestWithParam<ToolsetCase> {};

} // namespace

TEST_P(ToolsetFollowsTool, AfterWritingMark)
{
    const ToolsetCase c = GetParam();
    DocState state(numberedFile(1));
    state.setMark(c.from);
    // The hand-picked set goes in after the first setMark, because that write can move the set
    // itself. The last row starts from ink with edit picked by hand, and writing ink again must
    // end in annotate.
    if (c.handSet)
        state.setToolset(*c.handSet);
    state.setMark(c.to);
    EXPECT_EQ(state.toolset(), c.expected);
}

// The editText to stamp and field to select rows expect no move: rows two and three show edit and
// sign as the sets of those starting tools.
INSTANTIATE_TEST_SUITE_P(
    DocState, ToolsetFollowsTool,
    ::testing::Values(ToolsetCase{Mark::highlight, {}, Mark::arrow, Toolset::annotate},
                      ToolsetCase{Mark::highlight, {}, Mark::editText, Toolset::edit},
                      ToolsetCase{Mark::highlight, {}, Mark::field, Toolset::sign},
                      ToolsetCase{Mark::editText, {}, Mark::stamp, Toolset::edit},
                      ToolsetCase{Mark::field, {}, Mark::select, Toolset::sign},
                      // The same tool written again still moves a tool set that lacks it.
                      ToolsetCase{Mark::ink, Toolset::edit, Mark::ink, Toolset::annotate}));

TEST(DocState, SwitchingToolsDropsSelectionsAndOpensTheInspectorForDrawingTools)
{
    DocState state(numberedFile(1));
    FakeView view;
    state.setView(&view);
    // Both panels start opposite to what the rect step expects, so a switch that did nothing would
    // fail there.
    state.setShowInspector(false);
    state.setShowAI(true);
    state.setSelectedBlocks({textBlock("b1", "Hello")});
    state.setSelectedImage(pageImage("i1"));

    state.setMark(Mark::hand);
    EXPECT_TRUE(state.selectedBlocks().isEmpty());
    EXPECT_FALSE(state.selectedImage());
    EXPECT_EQ(view.calls, (QStringList{"clearTextSelection", "dismissActionPill"}));
    EXPECT_FALSE(state.showInspector()); // Hand and Select never open it
    EXPECT_TRUE(state.showAI());

    state.setMark(Mark::rect);
    EXPECT_TRUE(state.showInspector());
    EXPECT_FALSE(state.showAI()); // they share the column

    // Writing the tool that is already current clears nothing.
    view.calls.clear();
    state.setSelectedBlocks({textBlock("b2", "World")});
    state.setShowInspector(false);
    // Created after the first switch to rect, so the count covers the repeated write alone.
    QSignalSpy mark(&state, &DocState::markChanged);
    state.setMark(Mark::rect);
    EXPECT_EQ(mark.count(), 0);
    EXPECT_EQ(state.selectedBlocks().size(), 1);
    EXPECT_FALSE(state.showInspector());
    EXPECT_TRUE(view.calls.isEmpty());
}

TEST(DocState, CancelCurrentResetsTheToolStateAndHidesThePanel)
{
    DocState state(numberedFile(1));
    FakeView view;
    state.setView(&view);
    state.setMark(Mark::hand);
    state.setRedactions({{0, QRectF(1, 2, 3, 4)}});
    state.setPendingCrop(DocState::PageArea{0, QRectF(0, 0, 10, 10)});
    // Set after setMark, since switching tools drops the selected image.
    state.setSelectedImage(pageImage("i1"));
    view.calls.clear();

    state.cancelCurrent();
    EXPECT_EQ(state.mark(), Mark::hand);
    EXPECT_FALSE(state.showInspector());
    EXPECT_TRUE(state.redactions().isEmpty());
    EXPECT_FALSE(state.pendingCrop());
    EXPECT_FALSE(state.selectedImage());
    EXPECT_EQ(view.calls, (QStringList{"clearMarquee", "clearTextSelection", "setNeedsDisplay"}));

    // Hand survived the cancel above, but ink falls back to select.
    state.setMark(Mark::ink);
    state.cancelCurrent();
    EXPECT_EQ(state.mark(), Mark::select);
    EXPECT_FALSE(state.showInspector());
}

TEST(DocState, StatusHintNamesTheFirstThingThatApplies)
{
    // The test resets nothing between steps, so each later condition has to outrank those before
    // it: typing wins last.
    DocState state(numberedFile(1));
    EXPECT_EQ(state.statusHint(), "Double-click text to edit it · E for Edit text · hold Space to "
                                  "pan · Alt-scroll or pinch to zoom.");
    state.setMark(Mark::crop);
    EXPECT_EQ(state.statusHint(), "Drag the area to keep on the page.");
    state.setMode(DocState::Mode::pages);
    EXPECT_EQ(state.statusHint(), "Drag pages to reorder · Backspace deletes · double-click opens "
                                  "a page · drop PDFs or pictures to add them.");
    state.setSelectedImage(pageImage("i1"));
    EXPECT_EQ(state.statusHint(),
              "Picture selected: drag to move, a corner to resize, Backspace to delete.");
    const DocState::TextBlock block = textBlock("b1", "Hello");
    state.setSelectedBlocks({block});
    EXPECT_EQ(state.statusHint(), "Paragraph selected: drag to move, Return to edit, Backspace "
                                  "to delete, edges to resize.");
    // The same block twice counts as two, because the hint uses the length of the list.
    state.setSelectedBlocks({block, block});
    EXPECT_EQ(state.statusHint(), "2 paragraphs selected: drag to move them, Backspace to "
                                  "delete, the side panel to restyle.");
    state.setTyping(true);
    EXPECT_EQ(state.statusHint(), "Typing: click outside the text or press Esc to finish.");
}
