#include "DocStateFixture.h"

#include "textengine/AwaitTask.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QCoreApplication>
#include <QSignalSpy>

#include <memory>

using namespace parvel;
using namespace parvel::test;

namespace {

using fixtures::PageSpec;
using fixtures::TextRun;

// Page 0: "Invoice" in three spellings on separate lines and "foo" closing a line with "bar"
// opening the next. Page 1 ends with "north"; page 2 starts with "pole".
std::shared_ptr<PDFFile> searchFile()
{
    fixtures::PdfBuilder builder;
    builder.addPage(pageWith({{.x = 72, .y = 720, .text = "Invoice 12 for the caf\xc3\xa9"},
                              {.x = 72, .y = 690, .text = "INVOICE total for CAFE"},
                              {.x = 72, .y = 660, .text = "an inv\xc3\xb3ice and a cafe"},
                              {.x = 72, .y = 630, .text = "keep this line and foo"},
                              {.x = 72, .y = 600, .text = "bar keeps this line too"}}));
    builder.addPage(pageWith({{.x = 72, .y = 720, .text = "Nothing here"},
                              {.x = 72, .y = 100, .text = "The last words: north"}}));
    builder.addPage(pageWith({{.x = 72, .y = 720, .text = "pole opens this page"}}));
    return PDFFile::read(builder.build(), QStringLiteral("search.pdf"));
}

class SearchAndMarks : public ::testing::Test {
protected:
    void SetUp() override { state.setView(&view); }

    QList<DocState::PageArea> marksOn(int page) const
    {
        QList<DocState::PageArea> out;
        for (const DocState::PageArea& mark : state.redactions())
            if (mark.page == page)
                out << mark;
        return out;
    }

    DocState state{searchFile()};
    FakeView view;
};

TEST_F(SearchAndMarks, SearchTrimsTheQueryAndIgnoresCaseAndAccents)
{
    state.setQuery(QStringLiteral(" \tcafe\t "));
    waitOrThrow(state.search());
    EXPECT_EQ(state.searched(), QStringLiteral("cafe"));
    ASSERT_EQ(state.results().size(), 3); // café, CAFE, cafe
    EXPECT_EQ(state.resultIndex(), 0);
    EXPECT_EQ(view.shownMatches, state.results());
    EXPECT_EQ(view.currentMatch, 0);
    EXPECT_TRUE(view.calls.contains("flash:0"));

    state.findNext(2);
    EXPECT_EQ(state.resultIndex(), 2);

    // A new search starts again at the first match; a blank one clears everything.
    waitOrThrow(state.search());
    EXPECT_EQ(state.resultIndex(), 0);
    state.setQuery(QStringLiteral("  \t "));
    waitOrThrow(state.search());
    EXPECT_TRUE(state.results().isEmpty());
    EXPECT_EQ(state.searched(), QString());
    EXPECT_TRUE(view.shownMatches.isEmpty());
    EXPECT_EQ(view.currentMatch, -1);
}

// A long document is searched off the window's thread: matches arrive page by page, the first
// is shown before the search is over, a newer search drops what an older one still finds, and a
// state closed mid-search is never called back.
TEST(DocumentSearch, StreamsMatchesPageByPageAndANewSearchReplacesTheOld)
{
    DocState state{numberedFile(300)};
    FakeView view;
    state.setView(&view);
    QSignalSpy progressed(&state, &DocState::searchProgressed);
    state.setQuery(QStringLiteral("page 1"));
    auto old = state.search(); // "Page 1", "Page 10".."Page 19", "Page 100".."Page 199"
    state.setQuery(QStringLiteral("page 2"));
    // How many matches each change held: the new search only adds to what it shows.
    // (How many batches the worker's pages arrive in depends on how busy the machine is.)
    QList<qsizetype> sizes;
    QObject::connect(&state, &DocState::resultsChanged, &state,
                     [&] { sizes << state.results().size(); });
    waitOrThrow(state.search());
    waitOrThrow(std::move(old));
    EXPECT_FALSE(state.isSearching());
    ASSERT_EQ(state.results().size(), 111); // Page 2, 20-29, 200-299 only
    for (const pdf::Selection& match : state.results())
        EXPECT_TRUE(match.pages().first().text().contains(QStringLiteral("Page 2")));
    ASSERT_FALSE(sizes.isEmpty());
    EXPECT_EQ(sizes.back(), 111);
    EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end())) << "a later batch replaced earlier matches";
    ASSERT_FALSE(progressed.isEmpty());
    EXPECT_EQ(progressed.last().at(0).toInt(), 300);
    EXPECT_EQ(view.currentMatch, 0);
    EXPECT_EQ(view.shownMatches, state.results());

    auto closing = std::make_unique<DocState>(numberedFile(300));
    closing->setQuery(QStringLiteral("page"));
    auto running = closing->search();
    closing.reset();
    waitOrThrow(std::move(running));
}

TEST_F(SearchAndMarks, MarksCoverEverythingTheSearchHighlights)
{
    // Every spelling the search shows is marked, whatever its case or accents.
    for (const QString& query : {QStringLiteral(" invoice "), QStringLiteral("cafe"),
                                QStringLiteral("CAFÉ"), QStringLiteral("foo bar")}) {
        SCOPED_TRACE(query.toStdString());
        state.setRedactions({});
        state.setQuery(query);
        waitOrThrow(state.search());
        ASSERT_FALSE(state.results().isEmpty());
        state.setRedactQuery(query);
        state.markRedactionMatches();
        for (const pdf::Selection& match : state.results())
            for (const pdf::Page& page : match.pages())
                for (const QRectF& line : match.lineRects(page)) {
                    bool covered = false;
                    for (const DocState::PageArea& mark : marksOn(page.index()))
                        covered = covered || mark.rect.contains(line);
                    EXPECT_TRUE(covered) << "line of a match on page " << page.index();
                }
    }
}

TEST_F(SearchAndMarks, AMarkIsTheMatchGrownByAPointOnEachLineAndEachPage)
{
    state.setRedactQuery(QStringLiteral("  north pole "));
    state.markRedactionMatches();
    ASSERT_EQ(state.redactions().size(), 2);
    EXPECT_EQ(state.redactions()[0].page, 1);
    EXPECT_EQ(state.redactions()[1].page, 2);

    state.setQuery(QStringLiteral("north pole"));
    waitOrThrow(state.search());
    ASSERT_EQ(state.results().size(), 1);
    const pdf::Selection match = state.results().first();
    const QList<pdf::Page> pages = match.pages();
    ASSERT_EQ(pages.size(), 2);
    EXPECT_EQ(state.redactions()[0].rect, match.bounds(pages[0]).adjusted(-1, -1, 1, 1));
    EXPECT_EQ(state.redactions()[1].rect, match.bounds(pages[1]).adjusted(-1, -1, 1, 1));

    // A match that wraps is marked line by line: neither mark reaches the rest of the other
    // line, which is not to be removed.
    state.setRedactions({});
    state.setRedactQuery(QStringLiteral("foo bar"));
    state.markRedactionMatches();
    ASSERT_EQ(state.redactions().size(), 2);
    const QRectF fooMark = state.redactions()[0].rect;
    const QRectF barMark = state.redactions()[1].rect;
    EXPECT_GT(fooMark.left(), 72 + 60); // "keep this line and " stays outside
    EXPECT_LT(barMark.right(), 72 + 40); // so does " keeps this line too"
    EXPECT_GT(fooMark.bottom(), barMark.bottom());
}

TEST_F(SearchAndMarks, MarkingTwiceAddsNothingNewButKeepsOtherMarks)
{
    const DocState::PageArea drawn{1, QRectF(10, 10, 50, 20)};
    state.setRedactions({drawn});
    state.setRedactQuery(QStringLiteral("Invoice"));
    QSignalSpy changed(&state, &DocState::redactionsChanged);
    state.markRedactionMatches();
    EXPECT_EQ(state.redactions().size(), 4); // the drawn mark and the three spellings
    EXPECT_EQ(changed.count(), 3);           // once per mark
    EXPECT_EQ(state.redactions().first(), drawn);

    state.markRedactionMatches();
    EXPECT_EQ(state.redactions().size(), 4);
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(SearchAndMarks, BlankOrMissingQueryMarksNothing)
{
    state.setRedactQuery(QStringLiteral(" \t "));
    state.markRedactionMatches();
    EXPECT_TRUE(state.redactions().isEmpty());
    EXPECT_FALSE(view.calls.contains("setNeedsDisplay"));

    state.setRedactQuery(QStringLiteral("zebra"));
    state.markRedactionMatches();
    EXPECT_TRUE(state.redactions().isEmpty());
    EXPECT_TRUE(view.calls.contains("setNeedsDisplay"));
}

// A view that can zoom.
class ZoomView : public FakeView {
public:
    std::optional<ZoomGeometry> geometry;
    std::optional<double> scale;
    int centred = 0;

    std::optional<ZoomGeometry> zoomGeometry() const override { return geometry; }
    void setFixedScale(double s) override { scale = s; }
    void centerHorizontally() override { ++centred; }
};

TEST(ZoomToFit, FitsThePageWidthWithinTheScaleLimits)
{
    struct Case {
        double viewWidth, pageWidth, minScale, maxScale, expected;
    };
    const Case cases[] = {
        {840, 640, 0.1, 20, 1.25},
        {840, 640, 0.1, 1.0, 1.0},
        {840, 640, 2.0, 20, 2.0},
        {840, 0.5, 0.1, 1000, 800}, // a page narrower than a point counts as one point wide
        {30, 640, 0.1, 20, 0.1},  // a view narrower than the margin
    };
    for (const Case& c : cases) {
        DocState state(numberedFile(1));
        ZoomView view;
        view.geometry = DocStateView::ZoomGeometry{c.viewWidth, c.pageWidth, c.minScale,
                                                   c.maxScale};
        state.setView(&view);
        state.zoomToFit();
        ASSERT_TRUE(view.scale.has_value());
        EXPECT_DOUBLE_EQ(*view.scale, c.expected);
        EXPECT_EQ(state.zoom(), 1.0);
        EXPECT_EQ(view.centred, 0); // only once the view has laid itself out again
        QCoreApplication::processEvents();
        EXPECT_EQ(view.centred, 1);
    }
}

TEST(ZoomToFit, WithoutViewOrPageOrOnceTheViewIsGoneNothingHappens)
{
    DocState state(numberedFile(1));
    state.zoomToFit(); // no view

    ZoomView noPage;
    state.setView(&noPage);
    state.zoomToFit();
    QCoreApplication::processEvents();
    EXPECT_FALSE(noPage.scale.has_value());
    EXPECT_EQ(noPage.centred, 0);

    auto view = std::make_unique<ZoomView>();
    view->geometry = DocStateView::ZoomGeometry{840, 640, 0.1, 20};
    state.setView(view.get());
    state.zoomToFit();
    view.reset();
    QCoreApplication::processEvents(); // the centring finds no view and does nothing
    EXPECT_EQ(state.view(), nullptr);
}

TEST(HasSelection, AnyToolButSelectOrHandCountsAndSoDoesASelection)
{
    DocState state(numberedFile(1));
    for (Mark mark : {Mark::select, Mark::hand}) {
        state.setMark(mark);
        EXPECT_FALSE(state.hasSelection());
    }
    for (Mark mark : {Mark::highlight, Mark::redact, Mark::crop, Mark::whiteout}) {
        state.setMark(mark);
        EXPECT_TRUE(state.hasSelection());
    }
    state.setMark(Mark::select);
    state.setSelectedBlocks({textBlock("b1", "Hello")});
    EXPECT_TRUE(state.hasSelection());
    state.setSelectedBlocks({});
    state.setSelectedImage(pageImage("i1"));
    EXPECT_TRUE(state.hasSelection());
    state.setSelectedImage(std::nullopt);
    EXPECT_FALSE(state.hasSelection());
}

} // namespace
