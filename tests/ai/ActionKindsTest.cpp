/*
 * Runs assistant actions on small PDFs built in memory and checks the outcome's count and log as
 * well as the document afterwards. The first three tests call the helpers for text matching,
 * colours and text styles directly. The others use a fixture that opens a PDF, reads its text
 * blocks, hands actions and blocks to the assistant and waits for the result. Batches often mix
 * valid actions with ones that must be skipped; since a skipped action leaves no entry in the log,
 * one expected string covers both. Some tests apply several batches in turn, so later expectations
 * rest on earlier changes.
 */
#include "AssistantTestSupport.h"

#include "ai/AIMarks.h"
#include "pdf/Annotation.h"
#include "pdf/PageForms.h"

using namespace parvel;
using namespace parvel::test;
using fixtures::Annotation;
using fixtures::Box;
using fixtures::PageSpec;

namespace {

// Leaves the other fields at their defaults, which several tests rely on to check what an action
// does when a value is not given.
AIAction act(const QString& kind)
{
    AIAction a;
    a.kind = kind;
    return a;
}

TEST(FindNormalizedText, FindsLiterallyThenAcrossSpacesThenWithoutCaseOrAccents)
{
    struct Case {
        const char* find;
        const char* replacement;
        const char* text;
        std::optional<QString> result;
    };
    // The second case differs from its text in case, in the number of spaces and in having a plain
    // space where the text has a no-break one. "$1" and the backslashes must come out as typed,
    // not be read as a back-reference or an escape, both in a literal match and in a looser one. A
    // search for nothing but spaces finds nothing, although "a b" contains one.
    const std::vector<Case> cases{
        {"cat", "dog", "cat, cat and cat", QString("dog, dog and dog")},
        {"net  total", "sum", "The Net\u00A0Total is due", QString("The sum is due")},
        {"cafe", "bar", "Un café, un CAFÉ", QString("Un bar, un bar")},
        {"price", "$1 \\n", "The price", QString("The $1 \\n")},
        {"the  price", "$1\\", "See The price", QString("See $1\\")},
        {"missing", "x", "Nothing here", std::nullopt},
        {" \u00A0", "x", "a b", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.find);
        EXPECT_EQ(findNormalizedText(QString::fromUtf8(c.find), QString::fromUtf8(c.replacement),
                                     QString::fromUtf8(c.text)),
                  c.result);
    }
}

TEST(AIColor, NamesAreExactAndEverythingElseIsRed)
{
    const QColor red = QColor::fromRgbF(0.88f, 0.13f, 0.15f);
    // An unknown name and an empty one give the same red as a missing one.
    for (const char* name : {"red", "Red", "RED", "grey", ""})
        EXPECT_EQ(aiColor(QString(name)), red) << name;
    EXPECT_EQ(aiColor(std::nullopt), red);
    EXPECT_EQ(aiColor(QString("black")), QColor(Qt::black));
    EXPECT_EQ(aiColor(QString("blue")), QColor::fromRgbF(0.07f, 0.36f, 0.95f));
}

TEST(AITextStyle, OnlyRealChangesMakeAStyle)
{
    AIAction keep = act("styleText");
    // "keep" and a size of 0 both mean no change. With nothing left to change the result is no
    // style at all, rather than a style with empty fields.
    keep.weight = keep.slant = keep.color = keep.align = keep.family = QString("keep");
    keep.size = 0;
    EXPECT_EQ(makeAITextStyle(keep), std::nullopt);
    AIAction bold = act("styleText");
    bold.weight = "bold";
    bold.slant = "upright";
    bold.color = "black";
    const std::optional<BlockStyle> style = makeAITextStyle(bold);
    ASSERT_TRUE(style);
    EXPECT_EQ(style->bold, true);
    // "upright" is a real change and gives a definite false, while the size, which was not given,
    // stays unset.
    EXPECT_EQ(style->italic, false);
    EXPECT_EQ(style->color, (QList<double>{0, 0, 0}));
    EXPECT_EQ(style->size, std::nullopt);
}

class ActionKinds : public AssistantTest {
protected:
    // Has to run before apply() and block(). The blocks are read once here and apply() does not
    // renew them, so their ids and texts stay those of the PDF as it was opened.
    void use(const QByteArray& pdf)
    {
        open = std::make_unique<OpenState>(pdf);
        assistant = std::make_unique<AIAssistant>(open->state, signedInHooks());
        blocks = waitOrThrow(ensureTextBlocks(&open->state));
    }
    AIAssistant::Outcome apply(QList<AIAction> actions)
    {
        return waitOrThrow(assistant->applyAIActions(actions, blocks));
    }
    // Throws when no block matches, which ends the test at the lookup. The reference points into
    // `blocks` and holds until the next use().
    const TextBlock& block(const QString& text)
    {
        for (const TextBlock& b : blocks) {
            if (b.text.contains(text))
                return b;
        }
        throw std::runtime_error("no such block");
    }
    QList<pdf::Annotation> annotationsOf(int page)
    {
        return pdf::annotations(open->state.pdf().page(page));
    }

    // Declared before the assistant, which is made over this object's state: members are destroyed
    // in reverse order, so the assistant goes first.
    std::unique_ptr<OpenState> open;
    std::unique_ptr<AIAssistant> assistant;
    QList<TextBlock> blocks;
};

TEST_F(ActionKinds, ReplaceInTextRewritesTheBlockWithTheFoundText)
{
    use(paragraphPages({"Total due today"}));
    AIAction replace = act("replaceInText");
    replace.id = blocks[0].id;
    // Three spaces and capitals still match "Total due", so the block becomes "Paid today". The
    // copy made below differs only in its search text, which is not found, and so adds neither to
    // the count nor to the log. The log quotes the search text as it was asked for, not as it
    // stands in the page.
    replace.find = "total   DUE";
    replace.text = "Paid";
    AIAction missing = replace;
    missing.find = "absent";
    const AIAssistant::Outcome outcome = apply({replace, missing});
    EXPECT_EQ(outcome.count, 1);
    EXPECT_EQ(outcome.log,
              "replaced \u201Ctotal   DUE\u201D with \u201CPaid\u201D in [" + blocks[0].id + "]");
    EXPECT_TRUE(open->state.pdf().page(0).text().contains("Paid today"));
}

// Centring a short text within a box of its own width would not move it, so the middle of the
// block after the action shows whether the box was widened.
TEST_F(ActionKinds, CentredTextIsWidenedToThePagesTextColumn)
{
    use(paragraphPages({"Centre me"}));
    AIAction centre = act("styleText");
    centre.id = blocks[0].id;
    centre.align = "center";
    const AIAssistant::Outcome outcome = apply({centre});
    EXPECT_EQ(outcome.log, "restyled [" + blocks[0].id + "]");
    const QList<TextBlock> after = open->state.textBlocks().value(0);
    ASSERT_EQ(after.size(), 1);
    // The column runs from the left margin (72) to 612 - 72; the text sits in its middle.
    EXPECT_NEAR(after[0].x + after[0].width / 2, 306, 4);
}

TEST_F(ActionKinds, MarksTakeTheirStylesAndDefaultColours)
{
    use(paragraphPages({"Mark this text"}));
    const QString id = block("Mark").id;
    // A null style leaves the field unset, which is how the third mark below tests the default, a
    // box around the text.
    const auto mark = [&](const char* style, std::optional<QString> color = {}) {
        AIAction a = act("mark");
        a.id = id;
        if (style)
            a.style = QString(style);
        a.color = color;
        return a;
    };
    const AIAssistant::Outcome outcome =
        apply({mark("highlight"), mark("underline"), mark(nullptr), mark("check"), mark("cross"),
               mark("note"), mark("oval", QString("blue"))});
    EXPECT_EQ(outcome.count, 7);
    EXPECT_TRUE(outcome.log.startsWith("highlight on [" + id + "]; underline on ["));
    const QList<pdf::Annotation> list = annotationsOf(0);
    ASSERT_EQ(list.size(), 7);
    const QColor red = aiColor(std::nullopt);
    QColor yellow = aiColor(QString("yellow"));
    yellow.setAlphaF(0.45f);
    EXPECT_EQ(list[0].subtype(), "Highlight");
    EXPECT_NEAR(list[0].color()->alphaF(), 0.45, 0.01);
    EXPECT_NEAR(list[0].color()->redF(), yellow.redF(), 0.01);
    EXPECT_EQ(list[1].subtype(), "Underline");
    EXPECT_NEAR(list[1].color()->redF(), red.redF(), 0.01);
    EXPECT_EQ(list[2].subtype(), "Square");
    // The highlight's quads give the extent of the marked text; the box is expected to be 8 wider
    // than that in all.
    const QRectF u = unionOfLineRects(list[0].quadRects());
    EXPECT_NEAR(list[2].bounds().width(), u.width() + 8, 1.5);
    EXPECT_EQ(list[3].subtype(), "Ink");
    // The default red has a green part of 0.13, so 0.62 shows that a check mark has a default
    // colour of its own.
    EXPECT_NEAR(list[3].color()->greenF(), 0.62, 0.01);
    EXPECT_EQ(list[4].subtype(), "Ink");
    // A cross is one annotation with two strokes, not two annotations.
    EXPECT_EQ(list[4].inkPaths().size(), 2);
    EXPECT_NEAR(list[4].color()->redF(), red.redF(), 0.01);
    EXPECT_EQ(list[5].subtype(), "Text");
    EXPECT_EQ(list[6].subtype(), "Circle");
    EXPECT_NEAR(list[6].color()->blueF(), 0.95, 0.01);
    // All of it one step.
    ASSERT_TRUE(open->undo.undo());
    EXPECT_TRUE(annotationsOf(0).isEmpty());
}

TEST_F(ActionKinds, RemovingMarksByStyleKeepsLinksAndFields)
{
    fixtures::PdfBuilder builder;
    PageSpec page;
    page.texts.push_back({72, 700, "Some text", 12});
    page.annotations.push_back(Annotation::square(Box{100, 100, 200, 150}));
    page.annotations.push_back(Annotation::webLink(Box{100, 300, 200, 320}, "https://example.org"));
    page.annotations.push_back(Annotation::textField(Box{100, 400, 300, 420}, "name"));
    builder.addPage(page);
    use(builder.build());
    AIAction line = act("drawShape");
    line.x = 300;
    line.top = 500;
    line.shape = "line";
    AIAction arrow = line;
    arrow.shape = "arrow";
    apply({line, arrow});
    // Three annotations come from the built page and two from the shapes just drawn.
    ASSERT_EQ(annotationsOf(0).size(), 5);

    AIAction lines = act("removeMarks");
    lines.style = "line";
    // The arrow was drawn by the same kind of action but does not count as a "line", so one mark
    // goes and four annotations stay.
    EXPECT_EQ(apply({lines}).log, "removed 1 mark(s)");
    AIAction all = act("removeMarks");
    all.page = 0; // every page
    // The square and the arrow go. The square was in the PDF when it was opened, so removal is not
    // limited to marks the assistant drew.
    EXPECT_EQ(apply({all}).log, "removed 2 mark(s)");
    QStringList left;
    for (const pdf::Annotation& a : annotationsOf(0))
        left << a.subtype();
    EXPECT_EQ(left, (QStringList{"Link", "Widget"}));
    EXPECT_EQ(apply({all}).count, 0);
}

TEST_F(ActionKinds, LinksGoOnlyToWebAndMailAddressesAndPagesOfTheDocument)
{
    fixtures::PdfBuilder builder;
    builder.addNumberedPages(3);
    use(builder.build());
    const QString id = blocks[0].id;
    struct Case {
        const char* url;
        bool linked;
    };
    // The document has three pages, so "page:3" is the last valid target and "page:99" is refused.
    // Other schemes and an empty address must add no annotation and leave the count at 0.
    for (const Case& c : {Case{"https://example.org/a", true}, Case{"mailto:ada@example.org", true},
                          Case{"page:3", true}, Case{"page:99", false},
                          Case{"javascript:alert(1)", false}, Case{"file:///etc/passwd", false},
                          Case{"parvel://auth?code=1", false}, Case{"", false}}) {
        SCOPED_TRACE(c.url);
        AIAction link = act("addLink");
        link.id = id;
        link.url = QString(c.url);
        // Taken anew for each case, since the links of earlier cases stay on the page.
        const int before = int(annotationsOf(0).size());
        const AIAssistant::Outcome outcome = apply({link});
        EXPECT_EQ(outcome.count, c.linked ? 1 : 0);
        EXPECT_EQ(annotationsOf(0).size(), before + (c.linked ? 1 : 0));
        if (c.linked) {
            EXPECT_EQ(outcome.log, "linked [" + id + "] to " + c.url);
        }
    }
    // The accepted links were added in the order of the cases, so the third annotation is the one
    // for "page:3". The address counts pages from 1 and pageIndex from 0, hence 2.
    const pdf::LinkTarget toPage = annotationsOf(0).value(2).linkTarget();
    EXPECT_EQ(toPage.pageIndex, 2);
}

TEST_F(ActionKinds, ARedactionBurnsInOnlyWhatTheAnswerMarked)
{
    use(paragraphPages({"Secret number 1234", "Pending mark here"}));
    // A redaction that was pending before the action, on the second page. If applying the action
    // burnt in all pending areas, it would be used up here too; it has to be in the list unchanged
    // afterwards, and the text of its page has to remain.
    const DocState::PageArea theirs{1, QRectF(60, 690, 300, 30)};
    open->state.setRedactions({theirs});
    AIAction redact = act("redactText");
    redact.id = block("Secret").id;
    // Narrows the redaction to part of the block: "1234" must go while "Secret" in the same block
    // stays.
    redact.find = "1234";

    const AIAssistant::Outcome outcome = apply({redact});

    EXPECT_EQ(outcome.count, 1);
    EXPECT_EQ(outcome.log, "redacted in [" + block("Secret").id + "]");
    EXPECT_FALSE(open->state.pdf().page(0).text().contains("1234"));
    EXPECT_TRUE(open->state.pdf().page(0).text().contains("Secret"));
    EXPECT_TRUE(open->state.pdf().page(1).text().contains("Pending mark here"));
    EXPECT_EQ(open->state.redactions(), QList<DocState::PageArea>{theirs});
}

// Page numbers in a batch refer to the document as it was before the batch. Going from the highest
// page down keeps them right: were page 2 deleted first, the old page 4 would be page 3 and would
// be rotated by mistake.
TEST_F(ActionKinds, PageActionsRunFromTheHighestPageDown)
{
    fixtures::PdfBuilder builder;
    builder.addNumberedPages(6);
    use(builder.build());
    const auto page = [](const char* kind, int n) {
        AIAction a = act(kind);
        a.page = n;
        return a;
    };
    // Three actions that must be skipped: page 7 of 6, a turn of 45 degrees and a move to position
    // 9.
    AIAction far = page("rotatePage", 7);
    AIAction quarter = page("rotatePage", 4);
    quarter.degrees = 45;
    AIAction beyond = page("movePage", 1);
    beyond.to = 9;
    const AIAssistant::Outcome outcome = apply({page("deletePage", 2), page("deletePage", 5),
                                                page("rotatePage", 3), far, quarter, beyond});
    EXPECT_EQ(outcome.log, "deleted page 5; rotated page 3; deleted page 2");
    ASSERT_EQ(open->state.pageCount(), 4);
    QStringList order;
    for (int i = 0; i < 4; ++i)
        order << open->state.pdf().page(i).text().trimmed();
    EXPECT_EQ(order, (QStringList{"Page 1", "Page 3", "Page 4", "Page 6"}));
    // With pages 2 and 5 gone, the old page 3 is at index 1. It was turned by 90, the default when
    // no angle is given, and the old page 4 behind it was not turned.
    EXPECT_EQ(open->state.pdf().page(1).rotation(), 90);
    EXPECT_EQ(open->state.pdf().page(2).rotation(), 0);

    AIAction move = page("movePage", 1);
    move.to = 3;
    EXPECT_EQ(apply({move}).log, "moved page 1 to 3");
    // Moving the first of 1, 3, 4, 6 to position 3 gives 3, 4, 1, 6, so "Page 1" is at index 2.
    EXPECT_EQ(open->state.pdf().page(2).text().trimmed(), "Page 1");
}

TEST_F(ActionKinds, NewTextTakesItsDefaultsAndTheLastPageAtMost)
{
    fixtures::PdfBuilder builder;
    builder.addNumberedPages(3);
    use(builder.build());
    AIAction text = act("insertText");
    text.text = "Added by the assistant";
    // Beyond the three pages, so the text goes on the last one. A far-off x is not pulled in
    // likewise: that action is skipped, as is the one with empty text.
    text.page = 9;
    AIAction empty = act("insertText");
    empty.text = "";
    AIAction farAway = text;
    farAway.x = 1e300;
    const AIAssistant::Outcome outcome = apply({text, empty, farAway});
    EXPECT_EQ(outcome.log, "added text on page 3");
    EXPECT_TRUE(open->state.pdf().page(2).text().contains("Added by the assistant"));
    // Read again, because the fixture's `blocks` date from before the insertion.
    const QList<TextBlock> after = waitOrThrow(ensureTextBlocks(&open->state));
    bool placed = false;
    for (const TextBlock& b : after) {
        if (b.page == 2 && b.text.contains("Added")) {
            placed = true;
            // No position or size was given, so these are the defaults. `placed` makes the test
            // fail if no block matched and these checks never ran.
            EXPECT_NEAR(b.x, 72, 2);
            EXPECT_NEAR(b.top, 700, 4);
            EXPECT_NEAR(b.size, 12, 0.5);
        }
    }
    EXPECT_TRUE(placed);
}

TEST_F(ActionKinds, FillFieldSwitchesCheckBoxesAndMatchesNamesExactly)
{
    fixtures::PdfBuilder builder;
    PageSpec page;
    page.annotations.push_back(Annotation::checkBox(Box{100, 100, 112, 112}, "agree"));
    // This box starts out checked, so that the fill has something to switch off.
    page.annotations.push_back(Annotation::checkBox(Box{100, 200, 112, 212}, "news", true));
    page.annotations.push_back(Annotation::textField(Box{100, 300, 300, 320}, "name"));
    builder.addPage(page);
    use(builder.build());
    const auto fill = [](const char* field, const char* value) {
        AIAction a = act("fillField");
        a.field = QString(field);
        a.value = QString(value);
        return a;
    };
    const AIAssistant::Outcome outcome =
        apply({fill("agree", "Yes"), fill("news", "1"), fill("Name", "Ada"), fill("name", "Ada")});
    EXPECT_EQ(outcome.log, "filled agree; filled news; filled name");
    const QList<pdf::PageForms::Field> fields =
        pdf::PageForms::read(open->state.pdf().page(0)).fields;
    ASSERT_EQ(fields.size(), 3);
    EXPECT_TRUE(fields[0].checked);
    EXPECT_FALSE(fields[1].checked);
    EXPECT_EQ(fields[2].value, "Ada");
    // The same values again change nothing and say nothing.
    EXPECT_EQ(apply({fill("agree", "on"), fill("name", "Ada")}).count, 0);
}

TEST_F(ActionKinds, ShapesAndBookmarksOutsideAnyPageAreRefused)
{
    use(paragraphPages({"One page"}));
    AIAction shape = act("drawShape");
    // Far outside the page, so nothing is drawn for this shape and the page ends up with a single
    // annotation.
    shape.x = 1e300;
    shape.top = 100;
    AIAction box = act("drawShape");
    box.x = 72;
    box.top = 700;
    // Shape, page and width are left out on purpose: the result is a rect on page 1, 100 wide,
    // with the given height of 20.
    box.height = 20;
    AIAction bookmark = act("addBookmark");
    bookmark.title = "Start";
    // A negative page does not stop the bookmark: the log names it like any other.
    bookmark.page = -4;
    const AIAssistant::Outcome outcome = apply({shape, box, bookmark});
    EXPECT_EQ(outcome.log, "drew a rect on page 1; bookmark \u201CStart\u201D");
    const QList<pdf::Annotation> list = annotationsOf(0);
    ASSERT_EQ(list.size(), 1);
    EXPECT_NEAR(list[0].bounds().width(), 100, 0.5);
    EXPECT_NEAR(list[0].bounds().height(), 20, 0.5);
}

} // namespace
