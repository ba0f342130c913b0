// Editing one cell of a small table (a label on the left, an amount beside it, four rows) as the
// inline editor does: the cell's paragraph gets its text with that one cell changed. Every other
// word must keep its text and its place, as pdftotext reads them before and after.
#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "fixtures/TablePdf.h"
#include "textengine/PageTextEngine.h"

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::fixtures;
using nlohmann::json;

namespace {

struct Table {
    const char* name;
    QByteArray pdf;
    bool amountsOneParagraph; // the amounts read as one paragraph set flush right
};

// The cells drawn row by row, the amounts starting 65 points after the labels: close enough
// that a row's two cells could pass for one line of words.
Table rowByRow()
{
    PageSpec page;
    double y = 700;
    for (const TableRow& r : householdRows()) {
        page.texts.push_back({72, y, r.label, 12, Font::Helvetica});
        page.texts.push_back({137, y, r.amount, 12, Font::Helvetica});
        y -= 16;
    }
    return {"drawn row by row", PdfBuilder().addPage(page).build(), false};
}

// Each cell its own text object, placed by Td.
Table cellByCell()
{
    return {"each cell placed by Td", householdTable(), false};
}

// All labels first, then all amounts, right-aligned at x 300: each column reads as one
// paragraph.
Table columnByColumn()
{
    PageSpec page;
    double y = 700;
    for (const TableRow& r : householdRows()) {
        page.texts.push_back({72, y, r.label, 12, Font::Helvetica});
        y -= 16;
    }
    y = 700;
    for (const TableRow& r : householdRows()) {
        page.texts.push_back({300 - figuresWidth(r.amount), y, r.amount, 12, Font::Helvetica});
        y -= 16;
    }
    return {"drawn column by column", PdfBuilder().addPage(page).build(), true};
}

QByteArray pdfOf(const std::string& answer)
{
    const json out = json::parse(answer);
    return QByteArray::fromBase64(QByteArray::fromStdString(out.at("pdf").get<std::string>()));
}

const PdfWord* wordOf(const QList<PdfWord>& words, const QString& text)
{
    for (const PdfWord& w : words)
        if (w.text == text)
            return &w;
    return nullptr;
}

struct Case {
    const char* name;
    QString cell, newText;
};

void checkEdit(const Table& table, const Case& c)
{
    SCOPED_TRACE(std::string(table.name) + ": " + c.name);
    PageTextEngine engine;
    engine.run("open", json::array({table.pdf.toBase64().toStdString()}));
    const QList<TextBlock> blocks =
        engine_json::decodeBlocks(engine.run("blocks", json::array({0})).toUtf8());
    // The paragraph holding the cell, its lines as the editor shows them.
    const auto block = std::find_if(blocks.begin(), blocks.end(), [&](const TextBlock& b) {
        return b.lines.contains(c.cell);
    });
    ASSERT_NE(block, blocks.end());
    QStringList lines = block->lines;
    lines[lines.indexOf(c.cell)] = c.newText;
    BlockEdit edit;
    edit.id = block->id;
    edit.text = lines.join('\n');
    const json edits = engine_json::toJsonArray(QList<BlockEdit>{edit});
    const QByteArray after = pdfOf(
        engine.run("replaceBlocks", json::array({0, edits.dump(), nullptr})).toStdString());
    EXPECT_EQ(qpdfCheckFailure(after), QString());

    const QList<PdfWord> before = pdftotextWords(table.pdf);
    const QList<PdfWord> now = pdftotextWords(after);
    ASSERT_EQ(before.size(), 8);
    ASSERT_EQ(now.size(), 8) << pdftotext(after).toStdString();
    for (const PdfWord& b : before) {
        if (b.text == c.cell)
            continue;
        const PdfWord* a = wordOf(now, b.text);
        ASSERT_TRUE(a) << b.text.toStdString() << " is gone: " << pdftotext(after).toStdString();
        EXPECT_NEAR(a->x0, b.x0, 0.05) << b.text.toStdString();
        EXPECT_NEAR(a->x1, b.x1, 0.05) << b.text.toStdString();
        EXPECT_NEAR(a->y0, b.y0, 0.05) << b.text.toStdString();
    }
    // The new text sits in the cell's row, from the cell's start, or towards its end in a
    // paragraph of amounts set flush right.
    const PdfWord* old = wordOf(before, c.cell);
    const PdfWord* edited = wordOf(now, c.newText);
    ASSERT_TRUE(old && edited) << pdftotext(after).toStdString();
    EXPECT_NEAR(edited->y0, old->y0, 0.05);
    const bool amount = c.cell.front().isDigit();
    if (amount && table.amountsOneParagraph)
        EXPECT_NEAR(edited->x1, old->x1, 0.05);
    else
        EXPECT_NEAR(edited->x0, old->x0, 0.05);
}

TEST(TableCellEdit, OnlyTheEditedCellChanges)
{
    const QList<Case> cases = {
        {"the first row's amount", "1,000.00", "1,250.00"},
        {"the last row's amount", "40.00", "42.10"},
        {"an amount made shorter", "120.25", "9.50"},
        {"an amount made longer", "85.50", "1,085.50"},
        {"a label", "Food", "Groceries"},
        {"the last label", "Water", "Gas"},
    };
    for (const Table& table : {cellByCell(), rowByRow(), columnByColumn()})
        for (const Case& c : cases)
            checkEdit(table, c);
}

QStringList lineTexts(const QByteArray& pdf)
{
    PageTextEngine engine;
    engine.run("open", json::array({pdf.toBase64().toStdString()}));
    QStringList out;
    for (const TextLine& l : engine_json::decodeLines(engine.run("lines", json::array({0})).toUtf8()))
        out << l.text;
    return out;
}

// Cells close enough to pass for words of one line are lines of their own when the rows next to
// them leave the same gap empty; words whose gaps the next line covers stay one line.
TEST(TableCellEdit, CellsOfCloseColumnsAreLinesOfTheirOwn)
{
    PageSpec lone;
    lone.texts.push_back({72, 700, "Total", 12, Font::Helvetica});
    lone.texts.push_back({120, 700, "85.50", 12, Font::Helvetica});
    PageSpec prose; // a wide gap, as justification leaves, under words that cover it
    prose.texts.push_back({72, 700, "Words that run on across the measure", 12, Font::Helvetica});
    prose.texts.push_back({72, 686, "Stretched", 12, Font::Helvetica});
    prose.texts.push_back({150, 686, "apart", 12, Font::Helvetica});
    struct Case {
        const char* name;
        QByteArray pdf;
        QStringList lines;
    };
    const QList<Case> cases = {
        {"a table's rows", rowByRow().pdf,
         {"Rent", "1,000.00", "Power", "120.25", "Food", "85.50", "Water", "40.00"}},
        {"a lone row", PdfBuilder().addPage(lone).build(), {"Total 85.50"}},
        {"a paragraph", PdfBuilder().addPage(prose).build(),
         {"Words that run on across the measure", "Stretched apart"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lineTexts(c.pdf), c.lines) << c.name;
}

} // namespace
