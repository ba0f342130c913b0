// Column totals: amounts read from text and written back in their own format, the rule that
// decides when a column's total is offered, and the offer end to end through the inline editor
// and the text engine.

#include "canvas/Totals.h"
#include "canvas/ActionPill.h"
#include "canvas/CanvasView.h"
#include "document/DocState.h"
#include "document/UndoManager.h"
#include "PageViewTestSupport.h"

#include <QTextEdit>

#include <gtest/gtest.h>

namespace parvel {
namespace {

using fixtures::Font;
using fixtures::PageSpec;
using fixtures::PdfBuilder;
using test::waitFor;

// Wraps a separator in an optional, so that `{}` in the table below can stand for a format without
// one.
std::optional<QChar> ch(char16_t c)
{
    return QChar(c);
}

// Parsing has to give back the value and also the whole format around it, since the same amount is
// later written with those separators, decimals, prefix and suffix.
TEST(Amounts, ReadWithTheirFormat)
{
    struct Case {
        QString text;
        double value;
        std::optional<QChar> decimal, group;
        int decimals;
        QString prefix, suffix;
    };
    // A lone separator followed by three digits groups thousands: "1,234" is 1234, and "0.125" is
    // 125 with no decimals. Followed by two digits it is the decimal one, as in "12,50 €". With
    // two different separators the later one is decimal: "1.234,5" gives 1234.5. The narrow-space
    // row also shows that outer white space ends up in neither prefix nor suffix.
    const QList<Case> cases = {
        {"1,234.50", 1234.5, ch('.'), ch(','), 2, "", ""},
        {"1.234,5", 1234.5, ch(','), ch('.'), 1, "", ""},
        {"1,234", 1234, {}, ch(','), 0, "", ""},
        {"0.125", 125, {}, ch('.'), 0, "", ""},
        {"1'234.50", 1234.5, ch('.'), ch('\''), 2, "", ""},
        {QStringLiteral("12,50 €"), 12.5, ch(','), {}, 2, "", QStringLiteral(" €")},
        {"USD 12", 12, {}, {}, 0, "USD ", ""},
        {"-5", -5, {}, {}, 0, "", ""},
        {QStringLiteral("  1\u202f234,00\n"), 1234, ch(','), ch(u'\u202f'), 2, "", ""},
        {"$0.00", 0, ch('.'), {}, 2, "$", ""},
    };
    for (const Case& c : cases) {
        const std::optional<Amount> a = Amount::parse(c.text);
        // An assertion, because the lines below dereference the result.
        ASSERT_TRUE(a) << c.text.toStdString();
        // Exact comparison works here: the values in the table, such as 1234.5 and 12.5, have
        // exact binary forms.
        EXPECT_EQ(a->value, c.value) << c.text.toStdString();
        EXPECT_EQ(a->decimal, c.decimal) << c.text.toStdString();
        EXPECT_EQ(a->group, c.group) << c.text.toStdString();
        EXPECT_EQ(a->decimals, c.decimals) << c.text.toStdString();
        EXPECT_EQ(a->prefix, c.prefix) << c.text.toStdString();
        EXPECT_EQ(a->suffix, c.suffix) << c.text.toStdString();
    }
    // Near misses of the accepted forms: "-5" is read but "- 5" is not, "USD 12" is but "Total:
    // 12" is not, and digits outside ASCII don't count as digits.
    for (const QString& text :
         {QStringLiteral("Total: 12"), QStringLiteral("- 5"), QStringLiteral("1.2.3"),
          QStringLiteral("\u0661\u0662"), QStringLiteral(""), QStringLiteral("abc"),
          QStringLiteral("12 34 56 78 €€€€")})
        EXPECT_FALSE(Amount::parse(text)) << text.toStdString();
}

TEST(Amounts, WrittenInTheFormatTheyWereReadIn)
{
    struct Case {
        QString format;
        double value;
        std::optional<QString> written;
    };
    // Halves round up: 12.5 without decimals gives "13", and 1234567.25 with one decimal gives
    // "1.234.567,3". The sign goes between prefix and digits, as in "$-3.00". The last two rows
    // expect no text at all: 9e15 with two decimals is 9e17 hundredths, and both that and 9.5e15
    // lie above 2^53, where a double no longer holds each whole number.
    const QList<Case> cases = {
        {"1,234.50", 1234.5, "1,234.50"},
        {"1.00", 9.999, "10.00"},
        {"100", 12.4, "12"},
        {"100", 12.5, "13"},
        {"$0.00", -3, "$-3.00"},
        {"1.234,5", 1234567.25, "1.234.567,3"},
        {QStringLiteral("12,50 €"), 0.05, QStringLiteral("0,05 €")},
        {"1.00", 9e15, std::nullopt},
        {"1", -9.5e15, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<Amount> a = Amount::parse(c.format);
        ASSERT_TRUE(a) << c.format.toStdString();
        EXPECT_EQ(a->format(c.value), c.written) << c.format.toStdString() << " " << c.value;
    }
}

// Builds a block by its edges: the left one is x, the right one x + width, so the defaults at x
// 400 end at 440. A larger top is higher on the page.
TextBlock amount(const QString& id, const QString& text, double x, double top, double width = 40)
{
    TextBlock b;
    b.id = id;
    b.text = text;
    b.x = x;
    b.top = top;
    b.width = width;
    b.height = 12;
    return b;
}

TEST(ColumnTotals, OfferedOnlyForAColumnThatAddedUp)
{
    const TextBlock a = amount("a", "10.00", 400, 700);
    const TextBlock b = amount("b", "20.00", 400, 680);
    const TextBlock total = amount("t", "30.00", 400, 660);
    const TextBlock label = amount("l", "Total", 72, 660);
    struct Case {
        const char* name;
        TextBlock edited;
        QString newText;
        QList<TextBlock> page;
        std::optional<QString> offered;
    };
    // The old amounts must add up first (10 + 20 = 30); then 15 + 20 gives 35.00. One shared edge
    // is enough, and 2 units of difference still pass: left edges at 400 and 402, or right edges
    // at 440 and 442. In the "neither edge" row both edges are 10 off, at 390 and 450.
    const QList<Case> cases = {
        {"three aligned amounts", a, "15.00", {a, label, b, total}, "35.00"},
        {"in any order on the page", b, "25", {total, b, a}, "35.00"},
        {"only two amounts", a, "15.00", {a, total}, std::nullopt},
        {"the total itself", total, "31.00", {a, b, total}, std::nullopt},
        {"did not add up before", a, "15.00", {a, b, amount("t", "31.00", 400, 660)}, std::nullopt},
        {"the same amount written otherwise", a, "10", {a, b, total}, std::nullopt},
        {"not an amount any more", a, "ten", {a, b, total}, std::nullopt},
        {"left edges only", a, "15.00", {a, amount("b", "20.00", 402, 680, 60), total}, "35.00"},
        {"right edges only",
         a,
         "15.00",
         {a, amount("b", "20.00", 380, 680, 62), amount("t", "30.00", 382, 660, 58)},
         "35.00"},
        {"neither edge", a, "15.00", {a, amount("b", "20.00", 390, 680, 60), total}, std::nullopt},
        {"nothing cached", a, "15.00", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<TotalOffer> offer = totalOffer(c.edited, c.newText, c.page);
        EXPECT_EQ(offer ? std::optional(offer->text) : std::nullopt, c.offered) << c.name;
        // The text alone would not tell which block is going to be rewritten.
        if (offer)
            EXPECT_EQ(offer->total.id, "t") << c.name;
    }
}

// The column as the engine reads it from a real page.
TEST(ColumnTotals, EditingAnAmountOffersTheNewTotalAndTheActionWritesIt)
{
    PageSpec spec;
    spec.texts.push_back({400, 700, "10.00", 12, Font::DejaVuSans});
    spec.texts.push_back({400, 660, "20.00", 12, Font::DejaVuSans});
    spec.texts.push_back({400, 620, "30.00", 12, Font::DejaVuSans});
    // Declared before the state, which gets its address, so that it is destroyed after it.
    UndoManager undo;
    DocState state(PDFFile::read(PdfBuilder().addPage(spec).build(), QStringLiteral("sum.pdf")));
    state.setUndo(&undo);
    CanvasView view;
    view.resize(800, 900);
    view.setState(&state);
    view.setDocument(state.pdf());
    view.setScaleFactor(1.0);
    view.show();
    state.setMark(Mark::editText);

    // Blocks are not there at once: the call gives nothing until they are loaded, so it is
    // repeated.
    ASSERT_TRUE(waitFor([&] { return state.loadBlocks(0).has_value(); }, 20000));
    const QList<TextBlock> blocks = *state.loadBlocks(0);
    const auto first = std::find_if(blocks.begin(), blocks.end(),
                                    [](const TextBlock& b) { return b.text == "10.00"; });
    ASSERT_NE(first, blocks.end());
    view.beginBlockEdit(*first, 0);
    ASSERT_NE(view.editor(), nullptr);
    view.editor()->setPlainText("12.50");
    view.finishEditor(false);

    // Looked up afresh on each call, as the pill appears some time after the editor closes; the
    // cast gives null for another kind of pill.
    const auto bar = [&] { return qobject_cast<ActionPill*>(view.pill()); };
    ASSERT_TRUE(waitFor([&] { return bar() != nullptr; }, 20000));
    ASSERT_EQ(bar()->actions().size(), 1);
    const PillAction offer = bar()->actions().front();
    EXPECT_EQ(offer.title, QStringLiteral("Update the total (30.00 → 32.50)?"));
    EXPECT_EQ(offer.help, "The amounts above it add up to 32.50 now");
    EXPECT_EQ(offer.symbol, "sum");
    // The offer by itself has written nothing: the newest undo step is still the text edit.
    EXPECT_EQ(undo.undoActionName(), "Edit Text");

    offer.run();
    ASSERT_TRUE(waitFor([&] { return undo.undoActionName() == "Update Total"; }, 20000));
    const QString text = state.pdf().page(0).text();
    EXPECT_TRUE(text.contains("32.50")) << text.toStdString();
    EXPECT_FALSE(text.contains("30.00")) << text.toStdString();
    // The total is an undo step of its own, so one undo brings 30.00 back.
    ASSERT_TRUE(undo.undo());
    EXPECT_TRUE(state.pdf().page(0).text().contains("30.00"));
}

} // namespace
} // namespace parvel
