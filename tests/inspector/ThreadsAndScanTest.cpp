/*
 * Tests three inspector parts against real documents built in memory: replacing all matches of the
 * query, replying to and resolving a note, and offering to read text from a scanned page. Each
 * test acts on a widget, then checks both what the widget shows and what reached the document or
 * the undo stack. Replacing, searching and reading pages finish later, so those tests wait on a
 * condition before checking, whereas the note panel is checked right after each action.
 */
#include "document/DocStateFixture.h"
#include "document/UndoManager.h"
#include "fixtures/PdfTools.h"
#include "inspector/ReplaceBar.h"
#include "inspector/ScanTextOffer.h"
#include "inspector/ThreadPanel.h"
#include "pdf/Annotation.h"
#include "pdf/Document.h"
#include "pdf/Writer.h"
#include "textengine/ScanText.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace parvel;
using namespace parvel::test;

namespace {

using fixtures::Font;
using fixtures::TextRun;

// Makes one page for each inner list and one text run for each string, set 150 points apart
// downwards: three strings sit at y 720, 570 and 420.
std::shared_ptr<PDFFile> pagesOf(const QList<QStringList>& pages)
{
    fixtures::PdfBuilder builder;
    for (const QStringList& texts : pages) {
        std::vector<TextRun> runs;
        double y = 720;
        for (const QString& text : texts) {
            runs.push_back({.x = 72, .y = y, .text = text.toStdString(), .font = Font::DejaVuSans});
            y -= 150;
        }
        builder.addPage(pageWith(runs));
    }
    return PDFFile::read(builder.build(), QStringLiteral("replace.pdf"));
}

// ---- find and replace

TEST(ReplaceBarTest, ReplaceAllMakesOneStepPerPageAndCountsWhatWasReplaced)
{
    // The matches by page are 1, 0, 3 and 1, which gives five replacements but only three changed
    // pages, so the two counts cannot be confused.
    DocState state(
        pagesOf({{"The cat sat"}, {"No animals here"}, {"Cat Cat cat"}, {"Another cat"}}));
    FakeView view;
    UndoManager undo;
    state.setView(&view);
    state.setUndo(&undo);
    ReplaceBar bar(state);

    EXPECT_FALSE(bar.replaceButton()->isEnabled());
    // A query of blanks alone counts as no query, so there is still nothing to replace.
    state.setQuery(QStringLiteral("  \t"));
    EXPECT_FALSE(bar.replaceButton()->isEnabled());
    EXPECT_TRUE(bar.result()->isHidden());

    state.setQuery(QStringLiteral("cat"));
    ASSERT_TRUE(bar.replaceButton()->isEnabled());
    bar.replacementField()->setText(QStringLiteral("dog"));
    bar.replaceButton()->click();
    // The result label stays hidden until the replacement has finished, so its appearance marks
    // the end of the run.
    ASSERT_TRUE(waitUntil([&] { return !bar.result()->isHidden(); }));
    EXPECT_EQ(bar.result()->text(), "5 replaced");
    EXPECT_EQ(bar.replacementField()->text(), "dog"); // kept for another run
    // Extracting the text checks the document itself and not only the label. The search ignores
    // case because "Cat" has to be replaced as well as "cat".
    const QString text = fixtures::pdftotext(state.file()->snapshot());
    EXPECT_FALSE(text.contains("cat", Qt::CaseInsensitive)) << text.toStdString();
    EXPECT_EQ(text.count("dog"), 5);

    int steps = 0;
    // Undoing everything also empties the stack, so the later canUndo check proves that a run
    // without matches records no step.
    while (undo.canUndo()) {
        EXPECT_EQ(undo.undoActionName(), "Replace");
        ASSERT_TRUE(undo.undo());
        ++steps;
    }
    EXPECT_EQ(steps, 3); // one per changed page

    state.setQuery(QStringLiteral("zebra"));
    bar.replaceButton()->click();
    // Waiting for this wording ties the check to the second run, as the first one left "5
    // replaced".
    ASSERT_TRUE(waitUntil([&] { return bar.result()->text() == "Nothing to replace"; }));
    EXPECT_FALSE(undo.canUndo());
    // Setting the query also starts a search, and none should still be running when the state is
    // torn down.
    EXPECT_TRUE(waitUntil([&] { return !state.isSearching(); }));

    EXPECT_EQ(ReplaceBar::resultText(1), "1 replaced");
    EXPECT_EQ(ReplaceBar::resultText(0), "Nothing to replace");
    EXPECT_EQ(ReplaceBar::resultText(12), "12 replaced");
}

// ---- note threads

class Threads : public ::testing::Test {
public:
    void SetUp() override
    {
        state.setView(&view);
        state.setUndo(&undo);
        // Placed on the page directly, so each test starts with one note that has no replies.
        note = pdf::addAnnotation(state.pdf().page(0), pdf::AnnotationType::Text,
                                  QRectF(100, 600, 20, 20));
    }
    // The page's annotations that answer the note, as another reader lists them.
    QList<pdf::Annotation> answers() const
    {
        QList<pdf::Annotation> found;
        // Hidden replies and state replies count here, but a reply to a reply does not, since its
        // parent is another annotation.
        for (const pdf::Annotation& a : pdf::annotations(state.pdf().page(0)))
            if (a.hasKey("IRT") && a.inReplyTo() == note)
                found << a;
        return found;
    }

    DocState state{numberedFile(1)};
    FakeView view;
    UndoManager undo;
    // A handle to the annotation in the document, not a copy: tests read later changes and undos
    // through it.
    pdf::Annotation note;
};

TEST_F(Threads, AReplyIsAHiddenNoteInReplyToItsParent)
{
    ThreadPanel panel(state, note);
    EXPECT_TRUE(panel.rowTexts().isEmpty());

    // A blank reply is refused even by Return, which bypasses the disabled button, and the field
    // is cleared all the same.
    panel.replyField()->setText(QStringLiteral("   "));
    EXPECT_FALSE(panel.sendButton()->isEnabled());
    QTest::keyClick(panel.replyField(), Qt::Key_Return);
    EXPECT_TRUE(answers().isEmpty());
    EXPECT_TRUE(panel.replyField()->text().isEmpty());

    panel.replyField()->setText(QStringLiteral("Looks right to me"));
    EXPECT_TRUE(panel.sendButton()->isEnabled());
    QTest::keyClick(panel.replyField(), Qt::Key_Return);
    const QList<pdf::Annotation> replies = answers();
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies.front().type(), pdf::AnnotationType::Text);
    EXPECT_TRUE(replies.front().isHidden());
    EXPECT_EQ(replies.front().contents(), std::optional<QString>("Looks right to me"));
    EXPECT_TRUE(panel.replyField()->text().isEmpty());
    ASSERT_EQ(panel.rowTexts().size(), 1);
    // A row is three parts joined by bars, with the author first and the contents last; the middle
    // part is not checked here.
    EXPECT_TRUE(panel.rowTexts().front().startsWith(DocState::authorName() + "|"));
    EXPECT_TRUE(panel.rowTexts().front().endsWith("|Looks right to me"));
    EXPECT_EQ(undo.undoActionName(), "Add Note");

    // A reply from another reader with no author, and a reply to the reply, which is not this
    // note's.
    pdf::Annotation foreign =
        pdf::addAnnotation(state.pdf().page(0), pdf::AnnotationType::Text, note.bounds());
    foreign.setInReplyTo(note);
    foreign.setContents(QStringLiteral("From elsewhere"));
    pdf::Annotation nested =
        pdf::addAnnotation(state.pdf().page(0), pdf::AnnotationType::Text, note.bounds());
    nested.setInReplyTo(foreign);
    // The two annotations above were added behind the state's back, so the panel learns of them
    // only through the new revision. It then lists the sent reply and the foreign one, with
    // "Someone" in place of the absent author.
    state.bumpRevision();
    ASSERT_EQ(panel.rowTexts().size(), 2);
    EXPECT_TRUE(panel.rowTexts().contains("Someone||From elsewhere"));
}

// The state is written on the note and as a hidden reply carrying it, for readers that look
// there; one undo takes both back, and the state reply is no comment row.
TEST_F(Threads, ReviewStatesAndTheirUndo)
{
    ThreadPanel panel(state, note);
    EXPECT_FALSE(panel.resolvedSwitch()->isChecked());

    panel.resolvedSwitch()->click();
    EXPECT_TRUE(DocState::reviewState(note));
    EXPECT_EQ(note.stringValue("State"), std::optional<QString>("Completed"));
    EXPECT_EQ(note.stringValue("StateModel"), std::optional<QString>("Review"));
    ASSERT_EQ(answers().size(), 1);
    const pdf::Annotation mark = answers().front();
    EXPECT_TRUE(mark.isHidden());
    EXPECT_EQ(mark.stringValue("State"), std::optional<QString>("Completed"));
    EXPECT_EQ(mark.stringValue("StateModel"), std::optional<QString>("Review"));
    EXPECT_EQ(mark.author(), std::optional<QString>(DocState::authorName()));
    EXPECT_TRUE(panel.rowTexts().isEmpty());
    EXPECT_TRUE(panel.resolvedSwitch()->isChecked());

    // Saved and read back, the state reply still answers the note.
    const pdf::Document saved = pdf::Document::openData(pdf::writeToBytes(state.pdf()));
    int states = 0;
    // The reopened document has objects of its own, so replies are found by key and not by
    // comparing with the note. The note carries the same State value, and without the IRT test the
    // count would be 2.
    for (const pdf::Annotation& a : pdf::annotations(saved.page(0)))
        if (a.hasKey("IRT") && a.stringValue("State") == QStringLiteral("Completed"))
            ++states;
    EXPECT_EQ(states, 1);

    // Switching back does not remove the first state reply but adds a second one, and the note
    // itself now says "None".
    panel.resolvedSwitch()->click();
    EXPECT_FALSE(DocState::reviewState(note));
    EXPECT_EQ(note.stringValue("State"), std::optional<QString>("None"));
    EXPECT_EQ(answers().size(), 2);

    // Each undo takes back one click as a whole, the note's state together with its reply, so the
    // replies go from 2 to 1 to 0.
    ASSERT_TRUE(undo.undo());
    EXPECT_TRUE(DocState::reviewState(note));
    EXPECT_EQ(answers().size(), 1);
    ASSERT_TRUE(undo.undo());
    EXPECT_FALSE(DocState::reviewState(note));
    EXPECT_TRUE(answers().isEmpty());
    EXPECT_FALSE(panel.resolvedSwitch()->isChecked());
}

// ---- scan-to-text offer

std::shared_ptr<PDFFile> scanAndTextPages()
{
    // Page 0 holds only a picture, page 1 only text and page 2 nothing, so just the first should
    // bring up the offer.
    fixtures::PdfBuilder builder;
    fixtures::PageSpec scan;
    scan.images.push_back({.rect = {72, 300, 400, 400}});
    builder.addPage(scan);
    builder.addPage(pageWith({{.x = 72, .y = 720, .text = "Real text here"}}));
    builder.addPage(fixtures::PageSpec{});
    return PDFFile::read(builder.build(), QStringLiteral("scan.pdf"));
}

class ScanOffer : public ::testing::Test {
public:
    void SetUp() override { state.setUndo(&undo); }
    void TearDown() override { DocState::setTextRecognizer({}); }
    // Waits for the current page's blocks and pictures to be read.
    void settle()
    {
        const int page = state.pageIndex();
        // A failed assertion here returns only from settle, and the calling test carries on.
        ASSERT_TRUE(waitUntil([&] {
            return state.textBlocks().contains(page) && state.pageImages().contains(page);
        }));
        // Lets updates that are still queued reach the offer before its look is checked.
        QApplication::processEvents();
    }
    DocState state{scanAndTextPages()};
    UndoManager undo;
};

TEST_F(ScanOffer, ShowsOnlyForAPageWithPicturesAndNoText)
{
    ScanTextOffer offer(state);
    const struct {
        int page;
        ScanTextOffer::Look look;
    } cases[] = {{0, ScanTextOffer::Look::offering},
                 {1, ScanTextOffer::Look::hidden},
                 {2, ScanTextOffer::Look::hidden}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        state.setPageIndex(c.page);
        settle();
        EXPECT_EQ(offer.look(), c.look);
        EXPECT_EQ(offer.isHidden(), c.look == ScanTextOffer::Look::hidden);
    }
}

TEST_F(ScanOffer, OfferingReadingAndBackWhenNothingWasFound)
{
    ScanTextOffer offer(state);
    // The offer depends on the page's text and pictures, so its look means nothing until both have
    // been read.
    settle();
    ASSERT_EQ(offer.look(), ScanTextOffer::Look::offering);
    EXPECT_TRUE(offer.button()->isEnabled());
    // While the document is busy the offer stays visible but cannot be pressed.
    state.setBusy(true);
    EXPECT_FALSE(offer.button()->isEnabled());
    state.setBusy(false);

    // Another page being read disables this page's button.
    state.setScanning(2);
    EXPECT_EQ(offer.look(), ScanTextOffer::Look::offering);
    EXPECT_FALSE(offer.button()->isEnabled());
    state.setScanning(std::nullopt);

    bool reading = false;
    // Recognizing no lines makes the run end with a message and leaves the page without text,
    // which is what brings the offer back.
    DocState::setTextRecognizer(
        [&](const QImage&, bool) { return QList<ScanText::RecognizedLine>{}; });
    // The reading look is over by the time the wait below returns, so it is sampled when the
    // signal arrives. Comparing with 0 means page 0 is being read, as an empty optional does not
    // equal 0.
    QObject::connect(&state, &DocState::scanningChanged, &offer, [&] {
        if (state.scanning() == 0)
            reading = offer.look() == ScanTextOffer::Look::reading && offer.button()->isHidden();
    });
    offer.button()->click();
    // Here the negation asks whether the optional is empty, so a scan of page 0 still counts as
    // running.
    ASSERT_TRUE(waitUntil([&] { return !state.scanning() && state.editMessage(); }));
    EXPECT_TRUE(reading);
    EXPECT_EQ(state.editMessage(), std::optional<QString>("No text was found on this page."));
    settle();
    EXPECT_EQ(offer.look(), ScanTextOffer::Look::offering);
}

} // namespace
