// Page size: every page redrawn onto new paper, measured by poppler (pdftotext's word boxes,
// pdfinfo-like page sizes from our reader), and the one undo step it makes.
//
// Fixtures: pages made by PdfBuilder with one Helvetica word at a known place, so that where the
// word lands on the new page shows the scale and the offset.

#include "document/DocState.h"
#include "document/PDFFile.h"
#include "document/UndoManager.h"
#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "pdf/Annotation.h"
#include "pdf/Writer.h"
#include "support/TestEnvironment.h"
#include "utilities/PageSizeSheet.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

using namespace parvel;
using fixtures::Box;
using fixtures::PageSpec;
using fixtures::PdfBuilder;

namespace {

PageSpec wordPage(Box media, const std::string& word, double x, double y, int rotate = 0)
{
    PageSpec page;
    page.mediaBox = media;
    page.rotate = rotate;
    page.texts.push_back({.x = x, .y = y, .text = word, .size = 12});
    return page;
}

std::shared_ptr<PDFFile> fileOf(const PdfBuilder& builder)
{
    return std::make_shared<PDFFile>(pdf::Document::openData(builder.build()));
}

QSizeF sizeOf(const pdf::Page& page)
{
    return page.mediaBox().size();
}

struct Case {
    const char* name;
    PageSpec page;
    const char* target;
    double margin;
    QSizeF size;       // of the new page
    double wordLeft;   // where the word starts on it, in points from the left
};

} // namespace

TEST(PageSize, EachPageLandsScaledAndCentredOnItsPaper)
{
    const Box letter{0, 0, 612, 792};
    const Box wide{0, 0, 792, 612};
    // Letter onto A4: width-limited, s = 595.28 / 612; the bands above and below are equal.
    const double sLetter = 595.28 / 612;
    const double sWide = 595.28 / 792;
    const double sCard = 595.28 / 300; // a 300 × 400 card grows to fill the width
    const double sKeep = std::min(720.0 / 792, 540.0 / 612);
    const Case cases[] = {
        {"Letter onto A4", wordPage(letter, "Left", 72, 720), "a4", 0, {595.28, 841.89},
         72 * sLetter},
        {"landscape onto A4 stays portrait", wordPage(wide, "Left", 72, 500), "a4", 0,
         {595.28, 841.89}, 72 * sWide},
        {"A4 onto Letter", wordPage({0, 0, 595.28, 841.89}, "Left", 72, 720), "letter", 0,
         {612, 792}, (612 - 595.28 * (792 / 841.89)) / 2 + 72 * (792 / 841.89)},
        {"a small card is enlarged", wordPage({0, 0, 300, 400}, "Left", 10, 380), "a4", 0,
         {595.28, 841.89}, 10 * sCard},
        {"keep with a margin", wordPage(letter, "Left", 72, 720), "keep", 36, {612, 792},
         306 - 612 * sKeep / 2 + 72 * sKeep},
        // A margin of more than half the page keeps a point of room instead of mirroring.
        {"an oversized margin", wordPage({0, 0, 100, 100}, "L", 0, 50), "keep", 72, {100, 100},
         49.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocState state(fileOf(PdfBuilder().addPage(c.page)));
        ASSERT_TRUE(applyPageSize(state, c.target, c.margin, false));
        ASSERT_EQ(state.pageCount(), 1);
        const pdf::Page page = state.pdf().page(0);
        EXPECT_NEAR(sizeOf(page).width(), c.size.width(), 0.01);
        EXPECT_NEAR(sizeOf(page).height(), c.size.height(), 0.01);
        EXPECT_EQ(page.rotation(), 0);
        const QList<fixtures::PdfWord> words = fixtures::pdftotextWords(pdf::writeToBytes(state.pdf()));
        ASSERT_EQ(words.size(), 1);
        EXPECT_NEAR(words[0].x0, c.wordLeft, 1.0);
        EXPECT_GE(words[0].x1, words[0].x0); // never mirrored
    }
}

TEST(PageSize, LetterOnA4LeavesEqualBandsAboveAndBelow)
{
    PageSpec page;
    page.rects.push_back({.box = {0, 0, 612, 792}});
    DocState state(fileOf(PdfBuilder().addPage(page)));
    ASSERT_TRUE(applyPageSize(state, QStringLiteral("a4"), 0, false));
    const QImage shown = fixtures::pdftoppm(pdf::writeToBytes(state.pdf()));
    ASSERT_FALSE(shown.isNull());
    const double band = (841.89 - 792 * 595.28 / 612) / 2; // 35.76 points
    const int x = shown.width() / 2;
    EXPECT_EQ(qGray(shown.pixel(x, int(band) - 3)), 255);
    EXPECT_LT(qGray(shown.pixel(x, int(band) + 3)), 30);
    EXPECT_LT(qGray(shown.pixel(x, shown.height() - int(band) - 3)), 30);
    EXPECT_EQ(qGray(shown.pixel(x, shown.height() - int(band) + 3)), 255);
}

TEST(PageSize, ATurnedPageIsDrawnUprightAtItsShownSize)
{
    DocState state(fileOf(PdfBuilder().addPage(wordPage({0, 0, 612, 792}, "Upright", 72, 720, 90))));
    ASSERT_TRUE(applyPageSize(state, QStringLiteral("keep"), 0, false));
    const pdf::Page page = state.pdf().page(0);
    EXPECT_EQ(page.rotation(), 0);
    EXPECT_NEAR(sizeOf(page).width(), 792, 0.01);
    EXPECT_NEAR(sizeOf(page).height(), 612, 0.01);
    const QList<fixtures::PdfWord> words = fixtures::pdftotextWords(pdf::writeToBytes(state.pdf()));
    ASSERT_EQ(words.size(), 1);
    EXPECT_EQ(words[0].text, QStringLiteral("Upright"));
    // As it was shown: the page's line of text turned a quarter, running down the new page.
    EXPECT_GT(words[0].y1 - words[0].y0, words[0].x1 - words[0].x0);
    // At the top right, where the turn put the start of the line.
    EXPECT_GT(words[0].x0, 792 - 730);
    EXPECT_GT(words[0].y0, 612 - 120);
}

TEST(PageSize, CuttingInTwoGivesLeftThenRightOfEachPage)
{
    PdfBuilder builder;
    for (const char* n : {"1", "2"}) {
        PageSpec page;
        page.texts.push_back({.x = 100, .y = 400, .text = std::string("L") + n});
        page.texts.push_back({.x = 400, .y = 400, .text = std::string("R") + n});
        builder.addPage(page);
    }
    DocState state(fileOf(builder));
    ASSERT_TRUE(applyPageSize(state, QStringLiteral("keep"), 0, true));
    ASSERT_EQ(state.pageCount(), 4);
    const QByteArray bytes = pdf::writeToBytes(state.pdf());
    const QStringList expected{"L1", "R1", "L2", "R2"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(sizeOf(state.pdf().page(i)).width(), 306, 0.01);
        EXPECT_NEAR(sizeOf(state.pdf().page(i)).height(), 792, 0.01);
        const QList<fixtures::PdfWord> words = fixtures::pdftotextWords(bytes, i);
        ASSERT_EQ(words.size(), 1);
        EXPECT_EQ(words[0].text, expected[i]);
    }
}

TEST(PageSize, OneUndoStepBringsThePagesAndTheirNotesBack)
{
    PageSpec page = wordPage({0, 0, 612, 792}, "Note", 72, 720);
    page.annotations.push_back(fixtures::Annotation::square({100, 100, 200, 150}, "a note"));
    DocState state(fileOf(PdfBuilder().addPage(page).addPage(wordPage({0, 0, 300, 400}, "Card", 10, 380))));
    UndoManager undo;
    state.setUndo(&undo);
    const QList<pdf::Page> before = state.allPages();
    const int revision = state.revision();

    PageSizeSheet sheet(state);
    sheet.setTarget(QStringLiteral("letter"));
    sheet.setMargin(18);
    sheet.apply();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_GT(state.revision(), revision);
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Page Size"));
    for (const pdf::Page& made : state.allPages()) {
        EXPECT_NEAR(sizeOf(made).width(), 612, 0.01);
        EXPECT_TRUE(pdf::annotations(made).isEmpty()); // drawn into the page
    }
    EXPECT_TRUE(fixtures::qpdfCheckFailure(pdf::writeToBytes(state.pdf())).isEmpty());

    undo.undo();
    EXPECT_EQ(state.allPages(), before);
    EXPECT_EQ(pdf::annotations(state.pdf().page(0)).size(), 1);
    EXPECT_NEAR(sizeOf(state.pdf().page(1)).width(), 300, 0.01);
    undo.redo();
    EXPECT_NEAR(sizeOf(state.pdf().page(1)).width(), 612, 0.01);
}

TEST(PageSize, CancelChangesNothing)
{
    DocState state(fileOf(PdfBuilder().addNumberedPages(2)));
    const QList<pdf::Page> before = state.allPages();
    PageSizeSheet sheet(state);
    EXPECT_EQ(sheet.target(), QStringLiteral("a4"));
    EXPECT_EQ(sheet.margin(), 0);
    EXPECT_FALSE(sheet.split());
    sheet.reject();
    EXPECT_EQ(state.allPages(), before);
}

// A margin that leaves less than a quarter of the new page for the content says so before the
// pages are drawn that small.
TEST(PageSize, AMarginLeavingLessThanAQuarterOfThePageSaysSo)
{
    struct Room {
        const char* name;
        Box media;
        const char* target;
        double margin;
        bool split;
        bool warned;
    };
    const Room rooms[] = {
        {"a small card, wide margin", {0, 0, 120, 100}, "keep", 72, false, true},
        {"a small card, narrow margin", {0, 0, 120, 100}, "keep", 20, false, false},
        {"onto A4, widest margin", {0, 0, 120, 100}, "a4", 72, false, false},
        {"whole", {0, 0, 200, 100}, "keep", 30, false, false},
        {"cut in two", {0, 0, 200, 100}, "keep", 30, true, true},
    };
    for (const Room& room : rooms) {
        SCOPED_TRACE(room.name);
        PageSpec page;
        page.mediaBox = room.media;
        DocState state(fileOf(PdfBuilder().addPage(page)));
        PageSizeSheet sheet(state);
        sheet.setTarget(QString::fromLatin1(room.target));
        sheet.setSplit(room.split);
        sheet.setMargin(room.margin);
        EXPECT_EQ(sheet.roomNote()->isVisibleTo(&sheet), room.warned);
        EXPECT_EQ(contentShare(state, sheet.target(), room.margin, room.split) < 0.25,
                  room.warned);
    }
}
