#include "pdf/TextPage.h"
#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "pdf/Document.h"

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::fixtures;

namespace {

// Two lines of Helvetica 12 on a page whose media box does not start at the origin.
PageSpec twoLines(int rotate)
{
    PageSpec spec;
    spec.mediaBox = {100, 200, 712, 992};
    spec.rotate = rotate;
    spec.texts.push_back({172, 900, "Hello world", 12});
    spec.texts.push_back({172, 880, "Second line", 12});
    return spec;
}

} // namespace

class TextPageGeometry : public ::testing::TestWithParam<int> {};

// Whatever the rotation, rectangles come out in user space where the text was drawn.
TEST_P(TextPageGeometry, CharactersWordsAndLinesAreInUserSpace)
{
    const pdf::Document doc = pdf::Document::openData(PdfBuilder().addPage(twoLines(GetParam())).build());
    const pdf::TextPage text = pdf::TextPage::load(doc.page(0));
    EXPECT_EQ(text.text(), "Hello world\nSecond line");
    ASSERT_EQ(text.lines().size(), 2);
    ASSERT_EQ(text.words().size(), 4);
    EXPECT_EQ(text.words()[1].text, "world");
    EXPECT_EQ(text.words()[2].text, "Second");

    const QRectF first = text.lines()[0].rect;
    EXPECT_NEAR(first.x(), 172, 0.5);
    EXPECT_LT(pdf::minY(first), 900); // descenders go below the baseline
    EXPECT_GT(pdf::maxY(first), 900 + 8);
    EXPECT_LT(pdf::maxY(first), 900 + 14);
    EXPECT_NEAR(first.width(), 60, 6); // "Hello world" at 12 pt is about 60 pt wide
    EXPECT_GT(pdf::minY(text.lines()[0].rect), pdf::minY(text.lines()[1].rect));
    EXPECT_NEAR(text.lines()[0].direction.x(), 1, 1e-6);

    const pdf::TextChar& h = text.chars()[0];
    EXPECT_EQ(h.text(), "H");
    EXPECT_NEAR(h.rect.x(), 172, 0.5);
    EXPECT_EQ(text.charAt(h.rect.center()), 0);
    const pdf::TextWord& world = text.words()[1];
    EXPECT_EQ(text.wordAt(world.rect.center()), 1);
    EXPECT_EQ(text.lineAt(text.lines()[1].rect.center()), 1);
    EXPECT_EQ(text.charAt({600, 300}), -1);
    EXPECT_EQ(text.charAt({600, 300}, true) >= 0, true);

    // Caret positions fall before or after a character by which half the point is in.
    EXPECT_EQ(text.caretAt(QPointF(h.rect.left() + 1, h.rect.center().y())), 0);
    EXPECT_EQ(text.caretAt(QPointF(h.rect.right() - 1, h.rect.center().y())), 1);

    EXPECT_EQ(text.textOf(6, 17), "world\nSecond");
    const QList<QRectF> rects = text.lineRects(6, 17);
    ASSERT_EQ(rects.size(), 2);
    EXPECT_NEAR(rects[0].x(), world.rect.x(), 0.01);
    EXPECT_NEAR(rects[1].x(), 172, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Rotations, TextPageGeometry, ::testing::Values(0, 90, 270));

TEST(TextPage, LigaturesAndAccentsComeOutAsLettersAndTheCacheFollowsChanges)
{
    PageSpec spec;
    spec.texts.push_back({72, 700, "Café CAFE", 12, Font::DejaVuSans});
    pdf::Document doc = pdf::Document::openData(PdfBuilder().addPage(spec).build());
    const pdf::TextPage a = pdf::TextPage::load(doc.page(0));
    EXPECT_EQ(a.text(), QStringLiteral("Café CAFE"));
    EXPECT_EQ(a.chars()[3].text(), QStringLiteral("é"));
    const pdf::TextPage b = pdf::TextPage::load(doc.page(0));
    EXPECT_EQ(&a.chars(), &b.chars()) << "the unchanged page is read once";
    doc.insertBlankPage(1, {100, 100});
    const pdf::TextPage c = pdf::TextPage::load(doc.page(0));
    EXPECT_NE(&a.chars(), &c.chars());
    EXPECT_TRUE(pdf::TextPage::load(doc.page(1)).text().isEmpty());
}

// A heading whose last letters are drawn after the rest of the page (as form producers and
// kerned titles do) reads as one line, like other readers read it; text wholly off the page
// is not part of it.
TEST(TextPage, PlainTextJoinsALineDrawnInPieces)
{
    PageSpec spec;
    // "BUTTO" in Helvetica-Bold 24 is 82.656 points wide; the "N" follows it at once, and a
    // word two letters on after a small gap.
    spec.texts.push_back({72, 700, "BUTTO", 24, Font::HelveticaBold});
    spec.texts.push_back({72, 650, "Name of applicant", 12, Font::Helvetica});
    spec.content = "BT /F2 24 Tf 154.656 700 Td (N) Tj ET\n"
                   "BT /F2 24 Tf 72 600 Td (FORM) Tj ET\n"
                   "BT /F2 24 Tf 150 600 Td (A) Tj ET\n"
                   "BT /F1 12 Tf 700 500 Td (Off the page) Tj ET\n";
    const QByteArray bytes = PdfBuilder().addPage(spec).build();
    const pdf::Document doc = pdf::Document::openData(bytes);
    EXPECT_EQ(doc.page(0).text(), "BUTTON\nName of applicant\nFORM A");
    EXPECT_EQ(pdftotext(bytes).split('\n', Qt::SkipEmptyParts).first().trimmed(), "BUTTON");
}
