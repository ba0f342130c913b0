// Headings to bookmarks: which blocks count as headings, and the run over a document's pages
// through the text engine, with its message and the Outline tab.

#include "utilities/Headings.h"
#include "../document/DocStateFixture.h"
#include "fixtures/PdfBuilder.h"
#include "textengine/AwaitTask.h"

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::test;
using fixtures::Font;
using fixtures::PageSpec;
using fixtures::PdfBuilder;

namespace {

TextBlock block(const QString& text, double size, bool bold = false, double lines = 1)
{
    TextBlock b;
    b.text = text;
    b.size = size;
    b.bold = bold;
    b.lineHeight = size * 1.2;
    b.height = b.lineHeight * lines;
    return b;
}

// Size 10 is what the candidates are measured against: 12.5 is exactly a quarter bigger and 11 is
// 10 % bigger.
QList<TextBlock> body(int count)
{
    QList<TextBlock> blocks;
    for (int i = 0; i < count; ++i)
        blocks << block(QStringLiteral("Body text of the page"), 10);
    return blocks;
}

// Reads the top level of the outline only. A document without an outline gives an empty list, and
// an item without a label gives an empty string, so positions still match the bookmarks.
QStringList outlineLabels(const DocState& state)
{
    QStringList labels;
    const pdf::OutlineItem root = state.pdf().outlineRoot();
    if (root.isNull())
        return labels;
    for (const pdf::OutlineItem& item : root.children())
        labels << item.label().value_or(QString());
    return labels;
}

} // namespace

TEST(Headings, WhichBlocksAreHeadings)
{
    const QString sixtyNine(69, u'x');
    const QString seventy(70, u'x');
    struct Case {
        const char* name;
        TextBlock candidate;
        bool heading;
    };
    // Most cases come in pairs on either side of a limit: 12.5 against 12 for size alone, 69
    // against 70 characters for bold text, two line heights against 2.5. Bold text of the body's
    // own size is not enough.
    const QList<Case> cases = {
        {"a quarter bigger", block("Results", 12.5), true},
        {"a little bigger only", block("Results", 12), false},
        {"equal size, bold", block("Results", 10, true), false},
        {"bold, 10 % bigger, 69 characters", block(sixtyNine, 11, true), true},
        {"bold, 10 % bigger, 70 characters", block(seventy, 11, true), false},
        {"big, 70 characters", block(seventy, 14), true},
        {"one character", block("A", 20), false},
        {"101 characters", block(QString(101, u'y'), 20), false},
        {"two lines", block("Two\nlines", 20, false, 2), true},
        {"2.5 line heights", block("Three\nlines\nhere", 20, false, 2.5), false},
    };
    for (const Case& c : cases) {
        QList<TextBlock> page = body(5);
        // With five body blocks around it the candidate can't shift the body size: sorted sizes
        // 10, 10, 10, 10, 10, 20 have 10 as their upper middle value.
        page.insert(1, c.candidate);
        const QStringList titles = headingTitles(page);
        QString title = c.candidate.text.trimmed();
        // A heading over two lines becomes a title on one line: "Two\nlines" is expected as "Two
        // lines".
        title.replace(u'\n', u' ');
        EXPECT_EQ(titles, c.heading ? QStringList{title} : QStringList{}) << c.name;
    }
    // The body size of an even count is the upper middle one: with sizes 10, 10, 12.5, 12.5 it
    // is 12.5, and nothing is a quarter bigger.
    EXPECT_TRUE(
        headingTitles({block("ab", 10), block("cd", 10), block("ef", 12.5), block("gh", 12.5)})
            .isEmpty());
    EXPECT_TRUE(headingTitles({}).isEmpty());
}

// The state is declared last and so destroyed first, while the view and the undo manager it was
// given pointers to still exist.
class HeadingsRun : public ::testing::Test {
protected:
    void open(const PdfBuilder& builder)
    {
        state = std::make_unique<DocState>(PDFFile::read(builder.build(), "h.pdf"));
        state->setView(&view);
        state->setUndo(&undo);
        // Starts on another tab with the sidebar hidden, so that the later checks can only pass if
        // the run itself switches to the outline and shows it.
        state->setSidebar(SidebarTab::pages);
        state->setShowSidebar(false);
    }
    // A null heading gives a page of body text only. With a heading the sizes are 10, 10, 10, 20,
    // whose upper middle is 10. A single body paragraph would give 10, 20 and a body size of 20,
    // and the heading would not be found.
    static PageSpec page(const char* heading)
    {
        PageSpec p;
        if (heading)
            p.texts.push_back({72, 720, heading, 20, Font::Helvetica});
        // Three body paragraphs well apart, so that the body size is theirs.
        p.texts.push_back({72, 600, "The body of the page, in ordinary type.", 10});
        p.texts.push_back({72, 450, "More of the body, in the same type.", 10});
        p.texts.push_back({72, 300, "The end of the body, in the same type.", 10});
        return p;
    }

    FakeView view;
    UndoManager undo;
    std::unique_ptr<DocState> state;
};

TEST_F(HeadingsRun, EachHeadingBecomesABookmarkOfItsPageAndTheOutlineTabOpens)
{
    open(
        PdfBuilder().addPage(page("Introduction")).addPage(page(nullptr)).addPage(page("Results")));
    waitOrThrow(bookmarksFromHeadings(state.get()));
    EXPECT_EQ(outlineLabels(*state), QStringList({"Introduction", "Results"}));
    EXPECT_EQ(state->editMessage(), "2 bookmarks made from the headings (Outline tab).");
    EXPECT_EQ(state->sidebar(), SidebarTab::outline);
    EXPECT_TRUE(state->showSidebar());
    EXPECT_EQ(undo.undoActionName(), "Add Bookmark");
    const pdf::OutlineItem second = state->pdf().outlineRoot().child(1);
    // Stops the test here if there is no destination, since the next line dereferences it.
    ASSERT_TRUE(second.destination());
    // Page indexes start at 0 and the page without a heading still counts, so "Results" on the
    // third page must point to 2, not 1.
    EXPECT_EQ(second.destination()->pageIndex(), 2);
}

TEST_F(HeadingsRun, OnlyTheFirst300PagesAreRead)
{
    // The only heading stands on page 301, the first one past the limit. An empty outline
    // therefore shows that the page was not read.
    PdfBuilder builder;
    for (int i = 0; i < 300; ++i)
        builder.addPage(page(nullptr));
    builder.addPage(page("Appendix"));
    open(builder);
    waitOrThrow(bookmarksFromHeadings(state.get()));
    EXPECT_TRUE(outlineLabels(*state).isEmpty());
    EXPECT_EQ(state->editMessage(), "No headings found (titles bigger or bolder than the text).");
    // The Outline tab opens even when no bookmark was made.
    EXPECT_EQ(state->sidebar(), SidebarTab::outline);
    EXPECT_TRUE(state->showSidebar());
}
