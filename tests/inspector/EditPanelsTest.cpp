/*
 * Drives the inspector's panels through clicks, typed keys, emitted signals and mouse events, then
 * checks what they show, send and change. The text style and picture tests hand their panel a
 * callback that records each request, so nothing reaches the document and the selection stays as
 * it was set. The redaction, field and crop tests let the panel act on a DocState with an
 * UndoManager, and read back marks, messages, page boxes and the undo name. Searches, detection
 * and redaction end later, through the event loop, so those tests wait on a condition before they
 * check a result.
 */
#include "canvas/CanvasView.h"
#include "document/DocStateFixture.h"
#include "document/FieldDetector.h"
#include "document/UndoManager.h"
#include "fixtures/PdfTools.h"
#include "inspector/CropPanel.h"
#include "inspector/FieldPanel.h"
#include "inspector/ImagePanel.h"
#include "inspector/Inspector.h"
#include "inspector/NumberField.h"
#include "inspector/PanelParts.h"
#include "inspector/RedactPanel.h"
#include "inspector/Stepper2.h"
#include "inspector/Swatches.h"
#include "inspector/TextStylePanel.h"
#include "pdf/Annotation.h"
#include "pdf/Document.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QProgressBar>
#include <QTest>
#include <QToolButton>

using namespace parvel;
using namespace parvel::test;

namespace {

// The defaults give a plain black sans paragraph, so a test names just the traits it is about. The
// colour is a list of components from 0 to 1, and its length is up to the caller: one test passes
// a single component on purpose.
TextBlock block(const QString& id, double size, bool bold = false, bool serif = false,
                bool mono = false, QList<double> color = {0, 0, 0})
{
    TextBlock b = textBlock(id, QStringLiteral("Words"));
    b.size = size;
    b.bold = bold;
    b.serif = serif;
    b.mono = mono;
    b.color = color;
    return b;
}

// A soft button draws itself at 45 % opacity exactly while it is disabled.
bool dimmed(QAbstractButton* w)
{
    // Answers from the enabled flag and looks at no pixels. A busy panel is the case to keep in
    // mind: its button stays enabled, and so not dimmed, though a press does nothing.
    return !w->isEnabled();
}

// googletest builds a new fixture for each test, so selection, busy flag and undo history do not
// carry over from one test to the next.
class Panels : public ::testing::Test {
public:
    void SetUp() override
    {
        // The state is built before the view and the undo manager, so they are connected here,
        // once all three exist.
        state.setView(&view);
        state.setUndo(&undo);
    }
    // Three pages are needed by the detection test, which has one page with fields, one without
    // and one that fails.
    DocState state{numberedFile(3)};
    FakeView view;
    UndoManager undo;
};

// ---- text style

struct StylePanel {
    // The callback captures this, so a StylePanel must stay where it was built: a copied or moved
    // one would still record into the old object.
    explicit StylePanel(DocState& state)
        : panel(state, nullptr, [this](const BlockStyle& s) { sent << s; })
    {
    }
    // Declared before the panel so that the list exists before the panel could first call back,
    // and outlives it.
    QList<BlockStyle> sent;
    TextStylePanel panel;
};

TEST_F(Panels, TextStyleHeaderCountsTheParagraphsAndEditWordsNeedsExactlyOne)
{
    // The first panel lives in its own scope and is gone before the selection grows; the second is
    // then built from three paragraphs.
    state.setSelectedBlocks({block("a", 12)});
    {
        StylePanel p(state);
        EXPECT_EQ(p.panel.header()->text(), "1 paragraph selected");
        EXPECT_NE(p.panel.editWordsButton(), nullptr);
    }
    state.setSelectedBlocks({block("a", 12), block("b", 12), block("c", 12)});
    StylePanel p(state);
    EXPECT_EQ(p.panel.header()->text(), "3 paragraphs selected");
    // With several paragraphs the button is not built at all, so callers must expect null here and
    // not a disabled button.
    EXPECT_EQ(p.panel.editWordsButton(), nullptr);
    EXPECT_NE(p.panel.deleteButton(), nullptr);
}

// Showing a selection never restyles it; only the person's steps send, and a step that lands
// within 0.4 pt of the paragraph's exact size sends nothing.
TEST_F(Panels, TextSizeIsSentOnlyForAPersonsChangeThatReallyChangesIt)
{
    // Worked through for 11.7: the stepper shows 12, plus moves it to 13, which is sent, and minus
    // brings it back to 12, which is only 0.3 from 11.7 and is dropped. For 10.45 the stepper
    // shows 10, and plus gives 11, which is 0.55 away and is sent.
    const struct {
        double size;
        double shown;
        QList<int> steps; // +1 plus, -1 minus
        QList<double> sent;
    } cases[] = {
        {11.7, 12, {}, {}},         {10.45, 10, {}, {}},     {11.7, 12, {+1}, {13}},
        {11.7, 12, {+1, -1}, {13}}, {10.45, 10, {+1}, {11}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        state.setSelectedBlocks({block("a", c.size)});
        StylePanel p(state);
        EXPECT_EQ(p.panel.sizeStepper()->value(), c.shown);
        // The callback only records, so the paragraph keeps its size between steps and each step
        // is compared with the size from the table, not with the last one sent.
        for (int step : c.steps)
            (step > 0 ? p.panel.sizeStepper()->plusButton() : p.panel.sizeStepper()->minusButton())
                ->click();
        QList<double> sizes;
        for (const BlockStyle& s : p.sent) {
            // The size is optional in a BlockStyle; a style sent without one must stop the test
            // before the next line reads it.
            ASSERT_TRUE(s.size);
            sizes << *s.size;
        }
        EXPECT_EQ(sizes, c.sent);
    }
}

TEST_F(Panels, TextStyleControlsFollowTheFirstParagraphAndSendOneFieldEach)
{
    // The two paragraphs disagree on weight and family, which shows that the controls take their
    // state from the first and not from the last or from a majority.
    state.setSelectedBlocks({block("a", 12, true, true), block("b", 12, false, false)});
    StylePanel p(state);
    EXPECT_TRUE(p.panel.boldToggle()->isOn());
    EXPECT_FALSE(p.panel.italicToggle()->isOn());
    // Mixed families show the first paragraph's.
    EXPECT_EQ(p.panel.familyPicker()->currentText(), "Serif");

    p.panel.boldToggle()->click();
    p.panel.italicToggle()->click();
    p.panel.alignToggles().at(3)->click();
    p.panel.spacingButtons().at(1)->click();
    // Emits the combo box's own signal, as a pick by a person would; setCurrentIndex() does not
    // emit activated(). Entry 2 is the monospace family.
    p.panel.familyPicker()->activated(2);
    ASSERT_EQ(p.sent.size(), 5);
    BlockStyle bold, italic, align, spacing, family;
    bold.bold = false; // the opposite of the first paragraph, for every one
    italic.italic = true;
    align.align = QStringLiteral("justify");
    spacing.lineHeight = 1.15;
    family.family = QStringLiteral("mono");
    // Whole styles are compared, so a click that also filled in a second field would fail. Applied
    // to several paragraphs, such a field would overwrite a trait the person never touched.
    EXPECT_EQ(p.sent, (QList<BlockStyle>{bold, italic, align, spacing, family}));
    // No alignment is shown as chosen, not even justify, which was just clicked.
    for (SymbolToggle* t : p.panel.alignToggles())
        EXPECT_FALSE(t->isOn());
    QStringList spacings;
    for (QAbstractButton* b : p.panel.spacingButtons())
        spacings << b->text();
    EXPECT_EQ(spacings, QStringList({"1", "1.15", "1.5", "2"}));
}

TEST_F(Panels, TextStyleShowsMonospaceBeforeSerifAndBlackForAShortColour)
{
    // Monospace and serif are both set, so the picker has to rank them, and the colour has one
    // component where red, green and blue need three.
    state.setSelectedBlocks({block("a", 12, false, true, true, {0.5})});
    StylePanel p(state);
    EXPECT_EQ(p.panel.familyPicker()->currentText(), "Monospace");
    EXPECT_EQ(p.panel.colours()->color(), QColor(Qt::black));
}

// While an edit runs a style change is dropped for good; Delete still acts.
TEST_F(Panels, StyleChangesAreDroppedWhileAnEditRuns)
{
    state.setSelectedBlocks({block("a", 12)});
    StylePanel p(state);
    // The flag goes up after the panel was built, so the panel has to look at it at the time of
    // the click.
    state.setBusy(true);
    p.panel.boldToggle()->click();
    p.panel.sizeStepper()->plusButton()->click();
    p.panel.spacingButtons().at(0)->click();
    state.setBusy(false);
    // Runs whatever was queued once the edit is over: a change that was merely put off, not
    // dropped, would be sent here and fail the next check.
    QApplication::processEvents();
    EXPECT_TRUE(p.sent.isEmpty());
    EXPECT_TRUE(p.panel.deleteButton()->isEnabled());
}

// ---- picture

TEST_F(Panels, PictureSizeKeepsTheAspectAndTheTopEdgeAndIgnoresTinyWidths)
{
    // Page coordinates grow upwards, so y is the lower edge and the picture's top edge lies at 300
    // + 100 = 400.
    PageImage img = pageImage("img");
    img.x = 50;
    img.y = 300;
    img.width = 200;
    img.height = 100;
    // Width 100 is half of 200, so the height becomes 50 and y becomes 400 - 50 = 350 to hold the
    // top. Typing height 50 leads to the same rectangle. A row without a rectangle expects that
    // nothing is sent.
    const struct {
        bool width;
        const char* typed;
        std::optional<QRectF> rect;
    } cases[] = {
        {true, "100", QRectF(50, 350, 100, 50)},
        {false, "50", QRectF(50, 350, 100, 50)},
        {true, "4", std::nullopt},
        {false, "2", std::nullopt}, // a height giving a width of 4
        // Nothing larger than any page, as for an annotation's size.
        {true, "900000000000000", std::nullopt},
        {false, "60000", std::nullopt}, // a height giving a width of 120 000
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        QList<std::optional<QRectF>> sent;
        ImagePanel panel(state, img, nullptr,
                         [&](const PageImage&, std::optional<QRectF> r, bool, auto) { sent << r; });
        NumberField* field = c.width ? panel.widthField() : panel.heightField();
        field->field()->setText(QString::fromLatin1(c.typed));
        // Return commits the typed text; setText() alone is not taken as a person's entry here.
        QTest::keyClick(field->field(), Qt::Key_Return);
        if (!c.rect) {
            EXPECT_TRUE(sent.isEmpty());
            // After a refused entry the width reads 200 again, so the panel does not go on showing
            // a size the picture does not have.
            EXPECT_EQ(panel.widthField()->value(), 200);
            continue;
        }
        ASSERT_EQ(sent.size(), 1);
        ASSERT_TRUE(sent.front());
        EXPECT_EQ(*sent.front(), *c.rect);
        // QRectF calls y + height the bottom, as on a screen; in page coordinates that is the
        // upper edge, 350 + 50 = 400.
        EXPECT_DOUBLE_EQ(sent.front()->bottom(), 400); // the top edge stays
    }
    // The height is 100 x 10 / 1 = 1000. Dividing by the real width of 0.5 would give 2000, and a
    // width of zero would have no result at all.
    img.width = 0.5;
    const auto narrow = ImagePanel::resizedToWidth(img, 10);
    ASSERT_TRUE(narrow);
    EXPECT_DOUBLE_EQ(narrow->height(), 1000); // divided by at least 1
}

TEST_F(Panels, PictureHeaderAndDeleteGoThroughOneEdit)
{
    PageImage img = pageImage("img");
    img.width = img.height = 100;
    {
        ImagePanel panel(state, img);
        EXPECT_EQ(panel.header()->text(), "Picture");
    }
    // The header adds the pixel size once the picture has one; the panel above was built without
    // it and shows the bare word.
    img.pixelWidth = 640;
    img.pixelHeight = 480;
    bool removed = false;
    // Deleting uses the same callback as resizing and is told apart by the third argument, so this
    // lambda ignores the rectangle.
    ImagePanel panel(
        state, img, nullptr,
        [&](const PageImage&, std::optional<QRectF>, bool remove, auto) { removed = remove; });
    EXPECT_EQ(panel.header()->text(), QString::fromUtf8("Picture · 640 × 480 px"));
    panel.deleteButton()->click();
    EXPECT_TRUE(removed);
}

// ---- redaction

std::shared_ptr<PDFFile> contactsFile()
{
    // The counts in the tests below come from this text: three mail addresses on the first page
    // and the secret word once on each page, five marks together. "Project" shares a line with a
    // secret word and must survive.
    fixtures::PdfBuilder builder;
    builder.addPage(pageWith({{.x = 72, .y = 720, .text = "Write to ann@example.com today"},
                              {.x = 72, .y = 690, .text = "or bob@example.org and"},
                              {.x = 72, .y = 660, .text = "cy@mail.example.net please"},
                              {.x = 72, .y = 600, .text = "Project SECRETWORD stays here"}}));
    builder.addPage(pageWith({{.x = 72, .y = 720, .text = "Second SECRETWORD page"}}));
    return PDFFile::read(builder.build(), QStringLiteral("contacts.pdf"));
}

QByteArray uncompressed(const QByteArray& pdf)
{
    // Page text usually sits in compressed streams, where a search of the raw bytes would find
    // nothing and prove nothing. qpdf writes the streams out plainly, and without object streams;
    // it works on files, hence the scratch copy, and must be installed.
    const QString in = fixtures::writeScratch(pdf, QStringLiteral("panel-redacted.pdf"));
    const QString out = in + QStringLiteral(".qdf");
    QProcess qpdf;
    qpdf.start(QStringLiteral("qpdf"),
               {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), in, out});
    // ASSERT macros cannot be used in a function that returns a value, so a failure is noted and
    // the function goes on. The caller checks that the result is not empty.
    EXPECT_TRUE(qpdf.waitForFinished(60000));
    QFile file(out);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

TEST(RedactPanelTest, StepsCountsAndMessages)
{
    DocState state(contactsFile());
    FakeView view;
    UndoManager undo;
    state.setView(&view);
    state.setUndo(&undo);
    RedactPanel panel(state);

    EXPECT_EQ(panel.status()->text(), "Nothing marked yet.");
    EXPECT_TRUE(dimmed(panel.redactButton()));
    // The panel is never shown, so isVisible() would be false for every child. isHidden() tells
    // whether this button itself was hidden.
    EXPECT_TRUE(panel.clearButton()->isHidden());
    EXPECT_FALSE(panel.markStep()->isDone());

    // A query of spaces marks nothing, by button or by Return.
    panel.queryField()->setText(QStringLiteral("   "));
    // The query is also set in the state by hand, because setText() does not emit textEdited() as
    // typing does.
    state.setRedactQuery(QStringLiteral("   "));
    EXPECT_FALSE(panel.markAllButton()->isEnabled());
    QTest::keyClick(panel.queryField(), Qt::Key_Return);
    EXPECT_TRUE(state.redactions().isEmpty());

    // The order counts as well as the wording: the tests pick a category by its index, 0 for
    // emails and 1 for phone numbers.
    QStringList titles;
    for (QAbstractButton* b : panel.categoryButtons())
        titles << b->text();
    EXPECT_EQ(titles, QStringList({"Emails", "Phone numbers", "Card and bank numbers",
                                   "ID and tax numbers"}));
    // The pages are read on a worker; the message comes when they are.
    panel.categoryButtons().at(1)->click();
    ASSERT_TRUE(waitUntil([&] { return state.editMessage().has_value(); }));
    EXPECT_EQ(state.editMessage(), std::optional<QString>("None found."));
    EXPECT_TRUE(state.redactions().isEmpty());
    panel.categoryButtons().at(0)->click();
    // A message is already there from the first search, so waiting for just any message would
    // return at once; the wait is for a different one.
    ASSERT_TRUE(waitUntil([&] { return state.editMessage() != std::optional<QString>("None found."); }));
    EXPECT_EQ(state.editMessage(),
              std::optional<QString>("3 found and marked: check them, then Redact."));
    EXPECT_EQ(state.redactions().size(), 3);
    EXPECT_EQ(panel.status()->text(), "3 areas marked");
    EXPECT_TRUE(panel.markStep()->isDone());
    EXPECT_FALSE(dimmed(panel.redactButton()));

    // Busy: solid, but a press does nothing.
    state.setBusy(true);
    EXPECT_FALSE(dimmed(panel.redactButton()));
    panel.redactButton()->click();
    EXPECT_EQ(panel.confirmation(), nullptr);
    EXPECT_FALSE(panel.findChild<QProgressBar*>("busyIndicator")->isHidden());
    state.setBusy(false);

    panel.clearButton()->click();
    EXPECT_TRUE(state.redactions().isEmpty());
    // Marks are not part of the document, so neither setting nor clearing them leaves an undo
    // step.
    EXPECT_FALSE(undo.canUndo());
    // Set in the state and not through the panel, which shows that the status line follows the
    // state.
    state.setRedactions({{0, QRectF(10, 10, 20, 20)}});
    EXPECT_EQ(panel.status()->text(), "1 area marked");

    // Cancelling the confirmation leaves marks and document alone.
    panel.redactButton()->click();
    ASSERT_NE(panel.confirmation(), nullptr);
    EXPECT_EQ(panel.confirmation()->text(), "Remove everything under the marked areas?");
    panel.confirmation()->button(QMessageBox::Cancel)->click();
    // Lets anything the closing dialog has queued run first, so a redaction that started late
    // would be caught by the checks below.
    QApplication::processEvents();
    EXPECT_EQ(state.redactions().size(), 1);
    EXPECT_FALSE(undo.canUndo());
}

// What the panel redacts is gone from the saved file's text and from its raw bytes: the save
// writes the whole file anew, so no earlier copy of the page's content stays behind.
TEST(RedactPanelTest, RedactedWordsAreGoneFromTheSavedFile)
{
    DocState state(contactsFile());
    FakeView view;
    UndoManager undo;
    state.setView(&view);
    state.setUndo(&undo);
    RedactPanel panel(state);
    // Typed, as a person does: the query is then text of the program's own making (a literal
    // would never be freed, and would hide a query freed while the panel still reads it).
    QTest::keyClicks(panel.queryField(), QStringLiteral("secretword"));
    ASSERT_EQ(state.redactQuery(), "secretword");
    // The pages are read on a worker; the marks come when they are found.
    panel.markAllButton()->click();
    // The query is in small letters and the file has capitals, so two marks, one per page, also
    // show that case is ignored.
    ASSERT_TRUE(waitUntil([&] { return state.redactions().size() == 2; }));
    panel.categoryButtons().at(0)->click();
    // The three addresses are added to the two words already marked: a second search keeps the
    // marks of the first.
    ASSERT_TRUE(waitUntil([&] { return state.redactions().size() == 5; }));
    ASSERT_TRUE(waitUntil([&] { return state.editMessage().has_value(); }));

    panel.redactButton()->click();
    ASSERT_NE(panel.confirmation(), nullptr);
    // The confirming button is found by its label, which differs from the labels of the standard
    // buttons.
    QAbstractButton* redact = nullptr;
    for (QAbstractButton* b : panel.confirmation()->buttons())
        if (b->text() == "Redact")
            redact = b;
    ASSERT_NE(redact, nullptr);
    redact->click();
    // The redaction goes on after the click. Saving has to wait until the marks are gone and the
    // state is no longer busy, or the file could be written from a half-done edit.
    ASSERT_TRUE(waitUntil([&] { return state.redactions().isEmpty() && !state.busy(); }));
    EXPECT_EQ(state.editMessage(),
              std::optional<QString>("Redacted: the 5 marked areas are gone from the page."));
    EXPECT_EQ(undo.undoActionName(), "Redact");

    // Writing an empty scratch file is just a way to get a path; save() then fills it.
    const QString saved = fixtures::writeScratch(QByteArray(), QStringLiteral("panel-saved.pdf"));
    state.file()->save(saved);
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const QString text = fixtures::pdftotext(bytes);
    // The control for the checks below: if text extraction gave nothing at all, the missing words
    // would prove nothing.
    EXPECT_TRUE(text.contains("Project")) << text.toStdString();
    const QByteArray raw = uncompressed(bytes);
    ASSERT_FALSE(raw.isEmpty());
    // The addresses are cut short, so a remnant such as "cy@mail" is found even if the rest of the
    // address is gone.
    for (const char* word : {"SECRETWORD", "ann@example", "bob@example", "cy@mail"}) {
        EXPECT_FALSE(text.contains(QString::fromLatin1(word))) << word;
        EXPECT_FALSE(raw.contains(word)) << word;
    }
}

// ---- form fields

class FakeDetector : public FieldDetector {
public:
    // Answers by page index, counted from 0. An empty JSON list means a page without blanks; a
    // missing entry makes fields() return nothing, which stands for a failure.
    QHash<int, QByteArray> answers;
    bool failOpen = false;
    QCoro::Task<> open(DocState&) override
    {
        // Read at each call, so a test can make the engine fail after the panel was built. Since
        // this is a coroutine, the exception is kept in the task and reaches the panel when it
        // awaits it, not at the call.
        if (failOpen)
            throw std::runtime_error("engine down");
        co_return;
    }
    std::optional<QByteArray> fields(int pageIndex) override
    {
        if (!answers.contains(pageIndex))
            return std::nullopt;
        return answers.value(pageIndex);
    }
};

TEST_F(Panels, FieldKindRowsAndDetectionResults)
{
    // Shared with the panels, so the test can change the answers while they hold the detector.
    auto detector = std::make_shared<FakeDetector>();
    state.setFieldKind(FieldKind::checkbox);
    FieldPanel panel(state, nullptr, detector);
    QList<bool> chosen;
    for (QAbstractButton* row : panel.kindRows())
        chosen << row->isChecked();
    EXPECT_EQ(chosen, (QList<bool>{false, true, false, false}));
    // Clicking the row that is already chosen must leave it chosen; a plain toggle would switch it
    // off and leave no kind.
    panel.kindRows().at(1)->click();
    EXPECT_EQ(state.fieldKind(), FieldKind::checkbox);
    EXPECT_TRUE(panel.kindRows().at(1)->isChecked());
    EXPECT_TRUE(panel.result()->isHidden());

    detector->answers[0] =
        R"([{"rect":{"x":72,"y":600,"width":150,"height":20},"kind":"text","name":"Name"},
                               {"rect":{"x":72,"y":560,"width":12,"height":12},"kind":"checkbox","name":"Agree"}])";
    detector->answers[1] = "[]";
    panel.detectAllButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !panel.result()->isHidden(); }));
    // Page 2 had no answer at all: that is a failure, not an empty form.
    EXPECT_EQ(panel.result()->text(), "2 fields added. Detection failed on page 3. Try again.");
    // Detection added a text field too, yet the kind chosen for fields placed by hand is
    // untouched.
    EXPECT_EQ(state.fieldKind(), FieldKind::checkbox);
    EXPECT_EQ(undo.undoActionName(), "Detect Fields");
    {
        // The inspector builds the panel anew while detection selects fields: the line stays
        // with the tool, and goes once another tool was chosen.
        FieldPanel again(state, nullptr, detector);
        EXPECT_EQ(again.result()->text(), panel.result()->text());
        EXPECT_FALSE(again.result()->isHidden());
        FieldPanel::forgetResult(state);
        FieldPanel fresh(state, nullptr, detector);
        EXPECT_TRUE(fresh.result()->isHidden());
    }

    // Failed pages are given as indices from 0 and shown from 1, so {0, 2} reads "pages 1, 3".
    // When nothing was added but a page failed, "No blanks found." is left out, since that page
    // was never searched.
    const struct {
        int added;
        QList<int> failed;
        const char* text;
    } lines[] = {{1, {}, "1 field added."},
                 {5, {}, "5 fields added."},
                 {0, {}, "No blanks found."},
                 {0, {0}, "Detection failed on page 1. Try again."},
                 {0, {0, 2}, "Detection failed on pages 1, 3. Try again."}};
    for (const auto& l : lines)
        EXPECT_EQ(FieldPanel::resultText(l.added, l.failed), l.text);

    // Page 1 still has its two answers from above, so the failure reported here can only come from
    // opening the engine.
    detector->failOpen = true;
    panel.detectPageButton()->click();
    ASSERT_TRUE(waitUntil(
        [&] { return panel.result()->text() == "Detection failed on page 1. Try again."; }));
}

// ---- the panels on a real canvas

struct CanvasWithPanel {
    explicit CanvasWithPanel(int pages) : CanvasWithPanel(numberedFile(pages)) {}
    explicit CanvasWithPanel(std::shared_ptr<PDFFile> file) : state(std::move(file))
    {
        state.setUndo(&undo);
        // Size, scale and a shown window come before any mouse event, because page points are
        // turned into positions from the canvas's layout.
        canvas.resize(700, 900);
        canvas.setState(&state);
        canvas.setDocument(state.pdf());
        canvas.setScaleFactor(1.0);
        canvas.show();
        QApplication::processEvents();
    }
    void mouse(QEvent::Type type, QPointF pagePoint, int page = 0)
    {
        // Tests speak in page coordinates; the canvas itself converts them, so they hold whatever
        // the scroll position or margins are.
        const QPointF pos = canvas.convertPointFromPage(pagePoint, page);
        // Follows Qt's convention: a move names no button but lists the left one as held, and a
        // release names the left one but no longer lists it as held.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons buttons =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, pos, canvas.viewport()->mapToGlobal(pos), button, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(canvas.viewport(), &event);
    }
    void drag(QPointF from, QPointF to)
    {
        mouse(QEvent::MouseButtonPress, from);
        mouse(QEvent::MouseMove, to);
        mouse(QEvent::MouseButtonRelease, to);
    }

    // The canvas holds pointers to the state, so it is declared last and destroyed first.
    DocState state;
    UndoManager undo;
    CanvasView canvas;
};

TEST(PanelsOnCanvas, AFieldIsAddedByAClickOfTheKindChosenInThePanel)
{
    CanvasWithPanel c(1);
    c.state.setMark(Mark::field);
    FieldPanel panel(c.state);
    panel.kindRows().at(1)->click(); // Checkbox
    c.mouse(QEvent::MouseButtonPress, {100, 200});
    c.mouse(QEvent::MouseButtonRelease, {100, 200});
    const QList<pdf::Annotation> added = pdf::annotations(c.state.pdf().page(0));
    ASSERT_EQ(added.size(), 1);
    EXPECT_EQ(added.front().type(), pdf::AnnotationType::Widget);
    // The click sets the centre, not a corner: a box 14 wide around x = 100 runs from 93 to 107.
    // The small tolerance allows for the conversion to view positions and back.
    EXPECT_NEAR(added.front().bounds().width(), 14, 0.01);
    EXPECT_NEAR(added.front().bounds().center().x(), 100, 0.01);
}

TEST(PanelsOnCanvas, CropEveryPageAndUncropAreOneUndoStepEach)
{
    CanvasWithPanel c(3);
    c.state.setMark(Mark::crop);
    CropPanel panel(c.state);
    EXPECT_FALSE(panel.drawStep()->isDone());
    EXPECT_FALSE(panel.cropPageButton()->isEnabled());
    EXPECT_TRUE(dimmed(panel.cropAllButton()));
    EXPECT_TRUE(panel.cancelButton()->isHidden());

    c.drag({100, 100}, {400, 500});
    ASSERT_TRUE(c.state.pendingCrop());
    EXPECT_TRUE(panel.drawStep()->isDone());
    EXPECT_TRUE(panel.cropAllButton()->isEnabled());
    EXPECT_FALSE(panel.cancelButton()->isHidden());
    // Kept from before the crop, for the first and last page, to compare with after the undo.
    const QList<QRectF> before = {c.state.pdf().page(0).cropBox(), c.state.pdf().page(2).cropBox()};

    panel.cropAllButton()->click();
    EXPECT_FALSE(c.state.pendingCrop());
    EXPECT_EQ(c.state.editMessage(), std::optional<QString>("3 pages cropped."));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(c.state.pdf().page(i).cropBox(), QRectF(100, 100, 300, 400)) << i;
    EXPECT_EQ(c.undo.undoActionName(), "Crop");
    // One undo brings the pages back and leaves nothing more to undo, so all three crops were a
    // single step.
    ASSERT_TRUE(c.undo.undo());
    EXPECT_EQ(c.state.pdf().page(0).cropBox(), before[0]);
    EXPECT_EQ(c.state.pdf().page(2).cropBox(), before[1]);
    EXPECT_FALSE(c.undo.canUndo());

    // Uncrop on a page never cropped still makes one step, with no message.
    c.state.setEditMessage(std::nullopt);
    panel.uncropButton()->click();
    // Uncropping shares the name "Crop". The history was empty just before, so the name can only
    // come from this click.
    EXPECT_EQ(c.undo.undoActionName(), "Crop");
    EXPECT_FALSE(c.state.editMessage());

    c.drag({100, 100}, {400, 500});
    panel.cancelButton()->click();
    EXPECT_FALSE(c.state.pendingCrop());
    EXPECT_TRUE(panel.cancelButton()->isHidden());
}

// A page the drawn area misses keeps its box, and the message counts only the pages cropped.
TEST(PanelsOnCanvas, CropEveryPageCountsOnlyThePagesItCropped)
{
    fixtures::PdfBuilder builder;
    builder.addNumberedPages(2);
    fixtures::PageSpec small;
    // The page ends at 90 and the area drawn below starts at 100 in both directions, so they do
    // not overlap.
    small.mediaBox = {0, 0, 90, 90};
    builder.addPage(small);
    CanvasWithPanel c(PDFFile::read(builder.build(), QStringLiteral("mixed.pdf")));
    c.state.setMark(Mark::crop);
    CropPanel panel(c.state);
    c.drag({100, 100}, {400, 500});
    ASSERT_TRUE(c.state.pendingCrop());
    const QRectF smallBox = c.state.pdf().page(2).cropBox();
    panel.cropAllButton()->click();
    EXPECT_EQ(c.state.editMessage(), std::optional<QString>("2 pages cropped."));
    EXPECT_EQ(c.state.pdf().page(2).cropBox(), smallBox);
}

// The inspector shows each tool's panel, and the edit-text tool's panel follows the selection.
TEST_F(Panels, TheInspectorShowsEachToolsPanel)
{
    Inspector inspector(state);
    // Searches the inspector's current face on each call and keeps no pointer, as a panel may be
    // replaced when the tool or selection changes. Class names carry their namespace, so just the
    // end is compared.
    const auto has = [&](const char* type) {
        for (QWidget* w : inspector.face()->findChildren<QWidget*>())
            if (QString::fromLatin1(w->metaObject()->className()).endsWith(type))
                return true;
        return false;
    };
    state.setMark(Mark::redact);
    EXPECT_TRUE(has("RedactPanel"));
    state.setMark(Mark::field);
    EXPECT_TRUE(has("FieldPanel"));
    state.setMark(Mark::crop);
    EXPECT_TRUE(has("CropPanel"));
    state.setMark(Mark::editText);
    EXPECT_FALSE(has("TextStylePanel"));
    state.setSelectedBlocks({block("a", 12)});
    EXPECT_TRUE(has("TextStylePanel"));
    // The text selection is emptied first, so that the picture is the one thing selected.
    state.setSelectedBlocks({});
    PageImage img = pageImage("i");
    img.width = img.height = 10;
    state.setSelectedImage(img);
    EXPECT_TRUE(has("ImagePanel"));
}

// Text boxes offer the standard families always, and installed families only when their name
// says which standard look a reader draws them with.
TEST(TextBoxFonts, StandardFamiliesAndFittingInstalledOnes)
{
    const QStringList& families = Inspector::fontFamilies();
    ASSERT_GE(families.size(), 3);
    // Only the first three are compared, since what follows depends on the fonts installed on the
    // machine.
    EXPECT_EQ(families.mid(0, 3), QStringList({"Helvetica", "Times", "Courier"}));
    // The name and the fixed-width flag both count: "Noto Sans Mono" without the flag fits no
    // standard family, and "C059" says nothing about its look. In both cases the answer is none,
    // not a guess.
    const struct {
        const char* family;
        bool fixed;
        std::optional<QString> standard;
    } cases[] = {{"DejaVu Sans", false, "Helvetica"},   {"Liberation Serif", false, "Times"},
                 {"DejaVu Sans Mono", true, "Courier"}, {"Noto Sans Mono", false, std::nullopt},
                 {"C059", false, std::nullopt},         {"Arial", false, "Helvetica"}};
    for (const auto& c : cases)
        EXPECT_EQ(DocState::standardFamilyFor(QString::fromLatin1(c.family), c.fixed), c.standard)
            << c.family;
}

} // namespace
