// Header and footer: the lines each page gets (placeholders, Bates numbers, the first page left
// out), where they land on pages with a moved crop box or a turn, as poppler reads them, the run
// as one undo step, and the sheet's own rules.

#include "utilities/HeaderFooter.h"
#include "../document/DocStateFixture.h"
#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "platform/LocaleDates.h"
#include "textengine/AwaitTask.h"
#include "utilities/HeaderFooterSheet.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace parvel;
using namespace parvel::test;
using fixtures::PageSpec;
using fixtures::PdfBuilder;
using fixtures::PdfWord;

namespace {

// The date is fixed so that the expected lines don't change from day to day. The default count of
// 3 is where the "/ 3" in the cases comes from.
HeaderFooterText textOf(const HeaderFooterFields& fields, int pageCount = 3,
                        const QString& title = QStringLiteral("Report"))
{
    return HeaderFooterText(fields, pageCount, title, QStringLiteral("17 Dec 2026"));
}

// Default fields already hold a page number line in slot 4, so tests that want just their own
// lines start from emptied positions.
HeaderFooterFields blank()
{
    HeaderFooterFields fields;
    fields.texts = {};
    return fields;
}

// Writes each line as slot:text. Slot 0 is the top left, 2 the top right, 4 the bottom centre and
// 5 the bottom right. Pages count from 0, so page 1 reads "2 / 3".
QStringList linesOf(const HeaderFooterText& text, int page)
{
    QStringList out;
    for (const auto& [slot, line] : text.pageTexts(page))
        out << QString::number(slot) + u':' + line;
    return out;
}

// The words pdftotext finds on a page, joined into one line each by their tops.
QString wordsNear(const QList<PdfWord>& words, double top, double tolerance = 3)
{
    // y1 is the upper edge of a word with y growing upwards, so the top to look for is measured
    // from the bottom of the page.
    QStringList found;
    for (const PdfWord& w : words)
        if (std::abs(w.y1 - top) < tolerance)
            found << w.text;
    return found.join(u' ');
}

// poppler's word box starts this far below the top of the text box, which holds the font's
// whole ascender.
constexpr double kWordBelowBoxTop = 3.2;

} // namespace

TEST(HeaderFooterText, LinesOfEachPage)
{
    struct Case {
        const char* name;
        HeaderFooterFields fields;
        int page;
        QStringList lines;
    };
    // What isn't set shows in the expected line: the prefix ABC, a start of 1, six digits and slot
    // 5.
    HeaderFooterFields batesBlank = blank();
    batesBlank.bates = true;
    HeaderFooterFields batesJoined;
    batesJoined.bates = true;
    // Slot 4 already holds the page number, so the Bates number is added to that line and doesn't
    // replace it.
    batesJoined.batesSlot = 4;
    HeaderFooterFields shortDigits = blank();
    shortDigits.bates = true;
    // Page 1 gets 122 + 1 = 123. The digits are a minimum filled with zeros, so a width of 2
    // doesn't cut the number.
    shortDigits.batesStart = 122;
    shortDigits.batesDigits = 2;
    HeaderFooterFields skip;
    skip.skipFirst = true;
    HeaderFooterFields skipBates = skip;
    // Leaving out the first page applies to the six texts but not to the Bates numbers, which must
    // run on without a gap.
    skipBates.bates = true;
    HeaderFooterFields placeholders = blank();
    // Lines are trimmed once the placeholders are filled in. On page 1 of 3, {page}{pages} becomes
    // "23", while unknown names and other letter case stay as typed. A position with only white
    // space gives no line.
    placeholders.texts[0] = QStringLiteral("  {title} – {date}\t");
    placeholders.texts[2] = QStringLiteral("{page}{pages}{other}{Page}");
    placeholders.texts[3] = QStringLiteral(" \t ");

    const QList<Case> cases = {
        {"defaults", HeaderFooterFields(), 1, {"4:2 / 3"}},
        {"Bates alone", batesBlank, 0, {"5:ABC000001"}},
        {"Bates joined by three spaces", batesJoined, 1, {"4:2 / 3   ABC000002"}},
        {"more digits than asked", shortDigits, 1, {"5:ABC123"}},
        {"first page left out", skip, 0, {}},
        {"second page not", skip, 1, {"4:2 / 3"}},
        {"Bates still on the first page", skipBates, 0, {"5:ABC000001"}},
        {"placeholders", placeholders, 1, {"0:Report – 17 Dec 2026", "2:23{other}{Page}"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(linesOf(textOf(c.fields), c.page), c.lines) << c.name;
}

TEST(HeaderFooterText, BatesNumbersNeverGoBelowZero)
{
    HeaderFooterFields fields = blank();
    fields.bates = true;
    fields.batesStart = 0;
    EXPECT_EQ(textOf(fields).batesText(0), "ABC000000");
    // The number is the start plus the page index, held at 0 from below: -2 + 2 gives 0 and -2 + 3
    // gives 1. Pages 0 to 2 therefore share the same number.
    fields.batesStart = -2;
    const HeaderFooterText text = textOf(fields, 4);
    EXPECT_EQ(text.batesText(0), "ABC000000");
    EXPECT_EQ(text.batesText(2), "ABC000000");
    EXPECT_EQ(text.batesText(3), "ABC000001");
    // A document without pages: the summary's last number is that of page -1.
    fields.batesStart = 5;
    // 5 + (-1) = 4, so the index -1 is worked out like any other and must not be rejected.
    EXPECT_EQ(textOf(fields, 0).batesText(-1), "ABC000004");
}

TEST(HeaderFooterText, TitleOfANeverSavedDocumentIsEmptyAndBlankPositionsCountForNothing)
{
    HeaderFooterFields fields = blank();
    // With no title this position becomes empty and is dropped, while "Draft {title}" keeps its
    // word and loses the space after it.
    fields.texts[1] = QStringLiteral("{title}");
    fields.texts[2] = QStringLiteral("Draft {title}");
    const HeaderFooterText unsaved = textOf(fields, 3, QString());
    EXPECT_EQ(linesOf(unsaved, 0), QStringList({"2:Draft"}));
    EXPECT_EQ(unsaved.preview(), "Draft");

    fields.texts = {};
    fields.texts[3] = QStringLiteral("  \t");
    EXPECT_FALSE(textOf(fields).canApply());
    // Bates numbers are enough on their own; the blank positions no longer matter.
    fields.bates = true;
    EXPECT_TRUE(textOf(fields).canApply());
}

// The run itself, through the document's text engine, judged by poppler.
class HeaderFooterRun : public ::testing::Test {
protected:
    // Without a URL the document counts as never saved. The view and the undo manager are attached
    // before an edit can run.
    void open(const QByteArray& bytes, std::optional<QUrl> url = std::nullopt)
    {
        state = std::make_unique<DocState>(PDFFile::read(bytes, "h.pdf"));
        state->setView(&view);
        state->setUndo(&undo);
        if (url)
            state->setFileURL(url);
    }
    void run(const HeaderFooterFields& fields)
    {
        // The run is a task that finishes later. Waiting turns a failure into an exception, which
        // fails the test, and the next line checks that the document accepts edits again.
        waitOrThrow(addHeaderFooter(state.get(), fields));
        ASSERT_FALSE(state->editsHeld());
    }
    QByteArray bytes() const { return state->file()->snapshot(); }

    FakeView view;
    UndoManager undo;
    // Declared last and so destroyed first, while the view and the undo manager it points to still
    // exist.
    std::unique_ptr<DocState> state;
};

TEST_F(HeaderFooterRun, DefaultsPutBlackNinePointPageNumbersAtTheFootOfEveryPageInOneStep)
{
    open(PdfBuilder().addNumberedPages(3).build());
    // qpdf's plain form makes the font entries readable. The line break in the search text keeps
    // names such as Helvetica-Bold from being counted.
    const auto helveticas = [this] {
        return fixtures::qpdfQdf(bytes()).count("/BaseFont /Helvetica\n");
    };
    // The count is taken before the run, so that fonts the pages already had are not held against
    // it.
    const qsizetype fontsBefore = helveticas();
    run(HeaderFooterFields());
    // Three lines on three pages in one font: the file stores that font once more at most.
    EXPECT_LE(helveticas(), fontsBefore + 1);

    EXPECT_EQ(undo.undoActionName(), "Header & Footer");
    const QByteArray out = bytes();
    // An empty string means that qpdf found nothing wrong with the file's structure.
    EXPECT_EQ(fixtures::qpdfCheckFailure(out), "");
    for (int page = 0; page < 3; ++page) {
        const QList<PdfWord> words = fixtures::pdftotextWords(out, page);
        const QString expected = QStringLiteral("%1 / 3").arg(page + 1);
        // The text box's top edge is 28.8 points up.
        const double wordTop = 28.8 - kWordBelowBoxTop;
        EXPECT_EQ(wordsNear(words, wordTop, 1), expected) << page;
        // The limits start beyond any coordinate on the page, so the first word found sets both.
        double left = 1e9, right = -1e9;
        for (const PdfWord& w : words)
            if (std::abs(w.y1 - wordTop) < 1) {
                left = std::min(left, w.x0);
                right = std::max(right, w.x1);
            }
        // Lines run from 30 to 576, which is 612 less 30 and 6 more on the right, so their middle
        // is 303 and not 306.
        EXPECT_NEAR((left + right) / 2, 303, 2.5) << page; // centred on the page
        // Blocks are loaded in the background and are none until then; the loop below dereferences
        // them.
        ASSERT_TRUE(waitUntil([&] { return state->loadBlocks(page).has_value(); }));
        bool found = false;
        for (const TextBlock& block : *state->loadBlocks(page))
            if (block.text == expected) {
                found = true;
                EXPECT_NEAR(block.size, 9, 0.1);
                EXPECT_EQ(block.nsColor(), QColor(Qt::black));
                EXPECT_FALSE(block.bold);
                EXPECT_FALSE(block.serif);
            }
        EXPECT_TRUE(found) << page;
    }

    // One undo takes the lines off all three pages, and nothing is left to undo, so the whole run
    // was a single step.
    ASSERT_TRUE(undo.undo());
    EXPECT_FALSE(undo.canUndo());
    for (int page = 0; page < 3; ++page)
        EXPECT_FALSE(state->pdf().page(page).text().contains(" / 3")) << page;
}

TEST_F(HeaderFooterRun, LinesLandInTheVisibleMarginsOfAMovedCropBoxAndATurnedPage)
{
    PageSpec cropped;
    // The crop box hides 36 points on each side of the page, so margins measured from the media
    // box would put lines too near the visible edge or beyond it.
    cropped.cropBox = fixtures::Box{36, 36, 576, 756};
    PageSpec turned;
    // The turned page is shown 792 wide and 612 high, and its margins must follow the shown edges.
    turned.rotate = 90;
    open(PdfBuilder().addPage(cropped).addPage(turned).build());
    HeaderFooterFields fields = blank();
    fields.texts[0] = QStringLiteral("Left{page}");
    fields.texts[5] = QStringLiteral("Right{page}");
    run(fields);
    const QByteArray out = bytes();
    EXPECT_EQ(fixtures::qpdfCheckFailure(out), "");

    // poppler places words from the top left of the media box, turned as the page is shown;
    // the tops below are in that frame (y down).
    struct Expect {
        int page;
        double left, headerTop, right, footerTop;
    };
    // For the cropped page the left is 66, the header's top 36 + 18 = 54, the right 576 - 36 = 540
    // and the footer's top 727.2. For the turned page they are 30, 18, 756 and 583.2.
    const QList<Expect> expects = {
        {0, 36 + 30, 792 - 756 + 18, 576 - 30 - 6, 792 - 36 - 28.8},
        {1, 30, 18, 792 - 30 - 6, 612 - 28.8},
    };
    for (const Expect& e : expects) {
        const QList<PdfWord> words = fixtures::pdftotextWords(out, e.page);
        const QString n = QString::number(e.page + 1);
        const auto find = [&](const QString& text) -> std::optional<PdfWord> {
            for (const PdfWord& w : words)
                if (w.text == text)
                    return w;
            return std::nullopt;
        };
        const std::optional<PdfWord> left = find("Left" + n);
        const std::optional<PdfWord> right = find("Right" + n);
        ASSERT_TRUE(left && right) << e.page;
        // Read left to right, upright: the word is wider than tall.
        EXPECT_GT(left->x1 - left->x0, left->y1 - left->y0) << e.page;
        EXPECT_NEAR(left->x0, e.left, 1) << e.page;
        // Subtracting from 792 gives the distance down from the top, for the turned page too,
        // though it is shown only 612 points high.
        EXPECT_NEAR(792 - left->y1, e.headerTop + kWordBelowBoxTop, 1) << e.page;
        EXPECT_NEAR(right->x1, e.right, 1) << e.page;
        EXPECT_NEAR(792 - right->y1, e.footerTop + kWordBelowBoxTop, 1) << e.page;
    }
}

TEST_F(HeaderFooterRun, NothingToAddMakesNoStep)
{
    open(PdfBuilder().addNumberedPages(1).build());
    HeaderFooterFields fields = blank();
    // The only page is the one left out, so the text that is set never appears anywhere.
    fields.skipFirst = true;
    fields.texts[1] = QStringLiteral("Only after the first");
    run(fields);
    EXPECT_FALSE(undo.canUndo());
    // The revision must not move either, or the document would count as changed after a run that
    // added nothing.
    EXPECT_EQ(state->revision(), 0);
}

TEST_F(HeaderFooterRun, TheSheetStartsFromTheDefaultsAndAddsWhatItShows)
{
    // The bytes are given directly and the path is not read; it only supplies the title,
    // "Quarterly", without its ending.
    open(PdfBuilder().addNumberedPages(2).build(), QUrl::fromLocalFile("/tmp/Quarterly.pdf"));
    HeaderFooterSheet sheet(*state);
    EXPECT_EQ(sheet.fields(), HeaderFooterFields());
    auto* apply = sheet.findChild<QPushButton*>("apply");
    auto* start = sheet.findChild<QLineEdit*>("batesStart");
    ASSERT_TRUE(apply && start);
    EXPECT_EQ(sheet.preview(), "1 / 2");

    // Every position blank: nothing to add, until Bates numbering is on.
    QLineEdit* bottom = sheet.findChild<QLineEdit*>("slot4");
    // Slot 4 holds the default page number, the only text there is. Real key events are used so
    // that the sheet reacts as it does to typing.
    bottom->selectAll();
    QTest::keyClick(bottom, Qt::Key_Delete);
    EXPECT_FALSE(apply->isEnabled());
    HeaderFooterFields fields = sheet.fields();
    fields.bates = true;
    sheet.setFields(fields);
    EXPECT_TRUE(apply->isEnabled());

    // "Start at" takes 1 or more; anything else keeps the number in use.
    for (const char* typed : {"0", "-4", "x"}) {
        // Selecting everything first makes the new keys replace the old text and not add to it.
        start->selectAll();
        QTest::keyClicks(start, typed);
        EXPECT_EQ(sheet.fields().batesStart, 1) << typed;
    }
    start->selectAll();
    QTest::keyClicks(start, "41");
    EXPECT_EQ(sheet.fields().batesStart, 41);

    QLineEdit* topRight = sheet.findChild<QLineEdit*>("slot2");
    QTest::keyClicks(topRight, "{title}");
    // The preview shows the first page's lines in slot order with a dot between them. The page
    // number is gone because slot 4 was cleared above.
    EXPECT_EQ(sheet.preview(), "Quarterly · ABC000041");

    sheet.show();
    // The spy is attached before the click, so the closing is seen however soon it comes.
    QSignalSpy closed(&sheet, &QDialog::finished);
    QTest::mouseClick(apply, Qt::LeftButton);
    EXPECT_TRUE(sheet.working());
    // The button stays off during the run, so a second click can't add the lines twice.
    EXPECT_FALSE(apply->isEnabled());
    ASSERT_TRUE(closed.wait(60000));
    EXPECT_FALSE(sheet.working());
    EXPECT_EQ(undo.undoActionName(), "Header & Footer");
    const QString text = fixtures::pdftotext(bytes());
    EXPECT_TRUE(text.contains("Quarterly")) << text.toStdString();
    // Number 42 belongs to the second page, 41 + 1, so finding it shows that numbering went on
    // past the page in the preview.
    EXPECT_TRUE(text.contains("ABC000042")) << text.toStdString();
}
