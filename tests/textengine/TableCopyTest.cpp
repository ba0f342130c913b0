/*
 * Checks how a selection of PDF words becomes a table on the clipboard. The first tests feed
 * hand-made word rectangles to the separate steps: splitting rows into cells and columns, placing
 * words in given columns, and writing the table as HTML and tab-separated text. The later ones
 * build PDFs in memory, select whole pages and follow the selection through the row gathering and
 * the finished mime data. Coordinates have their origin at the lower left, so a later row has a
 * smaller y.
 */
#include "textengine/TableCopy.h"

#include "QtPrinters.h"

#include "fixtures/PdfBuilder.h"
#include "pdf/Document.h"
#include "pdf/Selection.h"
#include "pdf/TextPage.h"

#include <QMimeData>

#include <gtest/gtest.h>

#include <memory>

using namespace parvel;
using TableCopy::Word;
using parvel::fixtures::PageSpec;
using parvel::fixtures::PdfBuilder;
using parvel::fixtures::TextRun;

namespace {

// A word of height 10 at a left edge and width (lower-left origin, baseline at y).
Word word(const char* text, double x, double width, double y = 0)
{
    return {QString::fromUtf8(text), QRectF(x, y, width, 10)};
}

// An empty optional means the rows are not a table at all, which is what lets prose be copied as
// plain text.
TEST(TableCopyTable, TurnsRowsOfWordsIntoCellsAndColumns)
{
    struct Case {
        const char* name;
        QList<QList<Word>> rows;
        std::optional<TableCopy::Table> expected;
    };
    // Test words are 10 high, so the limit for joining is a gap of 9. "Item" ends at 25 and "name"
    // starts at 28, a gap of 3, so they share a cell; "Price" starts 42 after "name" ends at 58
    // and gets its own.
    const QList<Case> cases = {
        {"one row is no table", {{word("a", 0, 10), word("b", 100, 10)}}, std::nullopt},
        // Word gaps under 0.9 x the text height keep each line one cell.
        {"prose",
         {{word("the", 0, 15), word("cat", 20, 15), word("sat", 40, 15)},
          {word("on", 0, 10), word("the", 15, 15), word("mat", 35, 15)}},
         std::nullopt},
        {"grid",
         {{word("1", 0, 10), word("2", 100, 10), word("3", 200, 10)},
          {word("4", 0, 10), word("5", 100, 10), word("6", 200, 10)},
          {word("7", 0, 10), word("8", 100, 10), word("9", 200, 10)}},
         TableCopy::Table{{"1", "2", "3"}, {"4", "5", "6"}, {"7", "8", "9"}}},
        // Words out of order on the page are sorted by their left edge; close words share a cell.
        {"sorted and merged",
         {{word("Price", 100, 30), word("Item", 0, 25), word("name", 28, 30)},
          {word("4.00", 100, 25), word("Pens", 0, 25)}},
         TableCopy::Table{{"Item name", "Price"}, {"Pens", "4.00"}}},
        // A short row leaves empty columns; a single-cell row still takes part.
        {"short rows",
         {{word("a", 0, 10), word("b", 100, 10), word("c", 200, 10)},
          {word("d", 0, 10), word("e", 100, 10)},
          {word("f", 195, 20)}},
         TableCopy::Table{{"a", "b", "c"}, {"d", "e", ""}, {"", "", "f"}}},
        // Overlapping words always join.
        {"overlap joins",
         {{word("x", 0, 10), word("y", 5, 10), word("z", 100, 10)}, {word("1", 0, 10), word("2", 100, 10)}},
         TableCopy::Table{{"x y", "z"}, {"1", "2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TableCopy::tableFromRows(c.rows), c.expected);
    }
}

// Here the columns are given, so two words in one column join whatever the gap between them: "a"
// and "b" are 20 apart, more than the row splitter would join.
TEST(TableCopyCells, PlacesEachCellInTheColumnItOverlapsMost)
{
    const QList<QRectF> columns = {QRectF(0, 0, 50, 10), QRectF(100, 0, 50, 10), QRectF(200, 0, 50, 10)};
    struct Case {
        const char* name;
        QList<Word> row;
        QStringList expected;
    };
    // "wide" covers 30 to 130, which is 20 of the first column and 30 of the second, so the second
    // wins. "gap" has its centre at 185, 60 from the second column's centre and 40 from the
    // third's. "mid" at 75 is 50 from both 25 and 125, and the left one takes it.
    const QList<Case> cases = {
        {"spanning two columns", {word("wide", 30, 100)}, {"", "wide", ""}},
        {"same column joined", {word("a", 100, 10), word("b", 130, 10)}, {"", "a b", ""}},
        {"no overlap: nearest centre", {word("gap", 180, 10)}, {"", "", "gap"}},
        {"tie goes left", {word("mid", 75, 0.0)}, {"mid", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TableCopy::cells(c.row, columns), c.expected);
    }
}

TEST(TableCopyFormats, EscapesHtmlOnceAndKeepsPlainTextPlain)
{
    // The cell "&amp;" is literal page text: its ampersand must be escaped again in HTML or a
    // paste would show a bare "&". The empty cell keeps its place in both formats, as an empty td
    // and as a leading tab, so later cells don't shift left.
    const TableCopy::Table table = {{"a<b", "R&D", "x>y"}, {"", "&amp;", "z"}};
    EXPECT_EQ(TableCopy::html(table),
              QStringLiteral("<table><tr><td>a&lt;b</td><td>R&amp;D</td><td>x&gt;y</td></tr>"
                             "<tr><td></td><td>&amp;amp;</td><td>z</td></tr></table>"));
    EXPECT_EQ(TableCopy::tabSeparated(table), QStringLiteral("a<b\tR&D\tx>y\n\t&amp;\tz"));
}

// A page with a grid of numbers: row r, column c holds "r.c" (one-based).
PageSpec gridPage(int rowCount, int firstRow = 1)
{
    PageSpec page;
    for (int r = 0; r < rowCount; ++r) {
        for (int c = 0; c < 3; ++c) {
            TextRun run;
            // Columns start at 72, 222 and 372, wide enough apart for the short numbers to stay
            // separate cells.
            run.x = 72 + 150 * c;
            run.y = 700 - 20 * r;
            run.text = std::to_string(firstRow + r) + "." + std::to_string(c + 1);
            page.texts.push_back(run);
        }
    }
    return page;
}

pdf::Selection wholePage(const pdf::Page& page)
{
    // The text page is loaded only for its character count, which bounds the range that starts at
    // 0.
    return pdf::Selection::fromRange(page, 0, int(pdf::TextPage::load(page).chars().size()));
}

// The second page holds a single row, numbered 3. One row alone is no table, so the rows of both
// pages must be gathered before that is decided.
TEST(TableCopyClipboard, GridOnTwoPagesBecomesOneTable)
{
    const auto doc = pdf::Document::openData(PdfBuilder().addPage(gridPage(2)).addPage(gridPage(1, 3)).build());
    pdf::Selection selection = wholePage(doc.page(0));
    selection.add(wholePage(doc.page(1)));

    // The caller owns the returned mime data, hence the unique_ptr.
    std::unique_ptr<QMimeData> data(TableCopy::mimeData(selection));
    const QString tsv = QStringLiteral("1.1\t1.2\t1.3\n2.1\t2.2\t2.3\n3.1\t3.2\t3.3");
    EXPECT_EQ(data->text(), tsv);
    EXPECT_EQ(QString::fromUtf8(data->data(QStringLiteral("text/tab-separated-values"))), tsv);
    EXPECT_EQ(data->html(), QStringLiteral("<table><tr><td>1.1</td><td>1.2</td><td>1.3</td></tr>"
                                           "<tr><td>2.1</td><td>2.2</td><td>2.3</td></tr>"
                                           "<tr><td>3.1</td><td>3.2</td><td>3.3</td></tr></table>"));
}

TEST(TableCopyClipboard, ProseGivesPlainTextOnly)
{
    // Two lines of ordinary words have only narrow gaps, so no table is found and the selection's
    // own string must come through unchanged.
    PageSpec page;
    page.texts.push_back({72, 700, "The harbour was quiet that morning", 12});
    page.texts.push_back({72, 685, "and the boats stayed at anchor", 12});
    const auto doc = pdf::Document::openData(PdfBuilder().addPage(page).build());
    const pdf::Selection selection = wholePage(doc.page(0));

    std::unique_ptr<QMimeData> data(TableCopy::mimeData(selection));
    EXPECT_EQ(data->text(), selection.string());
    EXPECT_FALSE(data->hasHtml());
    EXPECT_FALSE(data->hasFormat(QStringLiteral("text/tab-separated-values")));
}

TEST(TableCopyRows, StopsAfterFourHundredRows)
{
    PdfBuilder builder;
    // With 34 rows the lowest baseline is 700 - 20 * 33 = 40, still on the page. The numbering
    // runs on: page p starts at row 1 + 34 * p.
    for (int p = 0; p < 12; ++p)
        builder.addPage(gridPage(34, 1 + 34 * p)); // 408 lines in all
    const auto doc = pdf::Document::openData(builder.build());
    pdf::Selection selection;
    for (const pdf::Page& page : doc.pages())
        selection.add(wholePage(page));

    const auto rows = TableCopy::rows(selection);
    // An assertion, because last() below needs a list that isn't empty. Row 400 is the 26th on the
    // twelfth page, which starts at 375, so the cut falls inside a page and keeps the earliest
    // rows.
    ASSERT_EQ(rows.size(), TableCopy::kMaxRows);
    EXPECT_EQ(rows.last().first().text, QStringLiteral("400.1"));
}

} // namespace
