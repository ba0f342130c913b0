#include "DocStateFixture.h"

#include "document/SensitiveData.h"
#include "pdf/Selection.h"

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::test;

namespace {

// Page 0: a name that runs from the end of one line onto the next. Page 1: a phone number and
// a date followed by two pairs of digits, which the phone pattern also takes.
std::shared_ptr<PDFFile> markingFile()
{
    fixtures::PdfBuilder builder;
    builder.addPage(pageWith({{.x = 72, .y = 720, .text = "Paid by Jane"},
                              {.x = 72, .y = 700, .text = "Doe, accounts"}}));
    builder.addPage(pageWith({{.x = 72, .y = 720, .text = "Tel 01 23 45 67 89"},
                              {.x = 72, .y = 700, .text = "Born 12.03.2024 12 34"}}));
    return PDFFile::read(builder.build(), QStringLiteral("marking.pdf"));
}

class RedactionMarking : public ::testing::Test {
protected:
    void SetUp() override { state.setView(&view); }

    DocState state{markingFile()};
    FakeView view;
};

TEST_F(RedactionMarking, AMatchOverTwoLinesIsMarkedLineByLineAndCountedOnce)
{
    EXPECT_EQ(state.markForRedaction(QStringLiteral("jane\\s+doe")), 1);
    ASSERT_EQ(state.redactions().size(), 2);
    EXPECT_TRUE(view.calls.contains(QStringLiteral("setNeedsDisplay")));

    // Each mark is its line's part of the match, a point larger on every side.
    const pdf::Page page = state.pdf().page(0);
    const QString text = pdf::TextPage::load(page).text();
    const qsizetype at = text.indexOf(QStringLiteral("Jane"));
    const QList<QRectF> lines =
        pdf::Selection::fromTextRange(page, int(at), int(text.indexOf(u',') - at)).lineRects(page);
    ASSERT_EQ(lines.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(state.redactions()[i].page, 0);
        EXPECT_EQ(state.redactions()[i].rect, lines[i].adjusted(-1, -1, 1, 1));
    }
}

TEST_F(RedactionMarking, OnlyAKindsExactPatternBringsItsPhoneFilter)
{
    const QString phone = *sensitivePattern(QStringLiteral("phone"));
    EXPECT_EQ(state.markForRedaction(phone), 1); // the date is left out
    ASSERT_EQ(state.redactions().size(), 1);
    EXPECT_EQ(state.redactions().first().page, 1);

    // One character changed: a pattern of its own, searched without the filter.
    QString altered = phone;
    altered.replace(altered.indexOf(QStringLiteral("{1,4}")), 5, QStringLiteral("{1,5}"));
    state.setRedactions({});
    EXPECT_EQ(state.markForRedaction(altered), 2);
}

TEST_F(RedactionMarking, APatternThatDoesNotCompileMarksNothing)
{
    EXPECT_EQ(state.markForRedaction(QStringLiteral("([")), 0);
    EXPECT_EQ(state.markForRedaction(QString()), 0);
    EXPECT_TRUE(state.redactions().isEmpty());
}

} // namespace
