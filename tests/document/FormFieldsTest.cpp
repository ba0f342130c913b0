/*
 * Drives form fields through a DocState: drawing them by hand, detecting them with a scripted
 * detector, and filling them in. The detector fakes give canned JSON per page or throw on open, so
 * the tests choose which pages yield guesses and which fail. Results are read back from the
 * state's current PDF rather than from the calls that made the edits. Both fixtures connect a fake
 * view and an undo manager in SetUp before any edit, since the tests also check undo steps and,
 * when filling in, redraw notices.
 */
#include "DocStateFixture.h"
#include "textengine/AwaitTask.h"

#include "document/FieldDetector.h"
#include "pdf/FormField.h"
#include "pdf/PageForms.h"

#include <gtest/gtest.h>

#include <QCoroCore>

#include <stdexcept>

using namespace parvel;
using namespace parvel::test;

namespace {

// Answers a fixed text per page; pages listed in `failing` cannot be opened.
class FakeDetector : public FieldDetector {
public:
    QHash<int, QByteArray> answers;
    QSet<int> failing;
    int opens = 0;
    int nextPage = 0;

    QCoro::Task<> open(DocState&) override
    {
        // Counted before the throw, so a page that fails to open still moves PagedDetector on to
        // the next entry of its order.
        ++opens;
        if (failing.contains(nextPage))
            throw std::runtime_error("engine down");
        // Makes this function a coroutine, so the throw above is held in the task and reaches
        // whoever awaits it instead of escaping from the call itself.
        co_return;
    }
    std::optional<QByteArray> fields(int pageIndex) override
    {
        // A page without an entry gives nullopt, which differs from a page whose answer is present
        // but can't be decoded.
        if (!answers.contains(pageIndex))
            return std::nullopt;
        return answers.value(pageIndex);
    }
};

// Tells the fake which page the next open is for.
class PagedDetector : public FakeDetector {
public:
    QList<int> order;
    QCoro::Task<> open(DocState& state) override
    {
        // Read before the base class increments opens: the first open sees 0 and takes order[0].
        // Past the end of the list, value() gives page 0. This relies on one open per requested
        // page, in the same order.
        nextPage = order.value(opens);
        co_await FakeDetector::open(state);
    }
};

class FormFields : public ::testing::Test {
protected:
    void SetUp() override
    {
        state.setView(&view);
        state.setUndo(&undo);
    }
    pdf::Page page(int i = 0) const { return state.pdf().page(i); }
    // The index runs over the whole document, not one page. Out of range it gives a default field
    // instead of crashing.
    pdf::FormField field(int i) const { return pdf::formFields(state.pdf()).value(i); }
    int run(const QList<int>& pages, FieldDetector& detector)
    {
        return waitOrThrow(state.detectFields(pages, detector));
    }

    DocState state{numberedFile(3)};
    FakeView view;
    UndoManager undo;
};

} // namespace

// The number in a name counts fields of every kind together, and a label replaces only the word
// before it, hence "Pick 3". The font size depends on height and kind: 30 high gives 14 for text
// but 13 for a choice, and 10 high gives 8 for text.
TEST_F(FormFields, FieldsAreNumberedAndStyledByKind)
{
    state.addFormField(page(), std::nullopt, QRectF(72, 600, 200, 30));
    state.setFieldKind(FieldKind::checkbox);
    state.addFormField(page(), std::nullopt, QRectF(72, 500, 14, 14));
    state.setFieldKind(FieldKind::choice);
    state.addFormField(page(), QStringLiteral("Pick"), QRectF(72, 400, 120, 30));
    state.setFieldKind(FieldKind::signature);
    state.addFormField(page(), std::nullopt, QRectF(72, 300, 200, 12));

    ASSERT_EQ(pdf::formFields(state.pdf()).size(), 4);
    EXPECT_EQ(field(0).name(), "Text 1");
    EXPECT_EQ(field(0).type(), pdf::FieldType::Text);
    EXPECT_EQ(field(0).fontSize(), 14);
    EXPECT_EQ(field(1).name(), "Check 2");
    EXPECT_EQ(field(1).type(), pdf::FieldType::CheckBox);
    EXPECT_EQ(field(2).name(), "Pick 3");
    EXPECT_TRUE(field(2).isComboBox());
    EXPECT_EQ(field(2).options(), (QStringList{"Option 1", "Option 2"}));
    EXPECT_EQ(field(2).fontSize(), 13);
    EXPECT_EQ(field(3).name(), "Signature 4");
    EXPECT_EQ(field(3).type(), pdf::FieldType::Signature);
    EXPECT_EQ(state.fieldCount(), 4);
    EXPECT_EQ(state.selected(), field(3).widget());
    EXPECT_EQ(field(0).widget().bounds(), QRectF(72, 600, 200, 30));
    ASSERT_TRUE(field(0).backgroundColor());
    EXPECT_NEAR(field(0).backgroundColor()->blueF(), 1.0, 0.01);

    // Takes away "Signature 4" and leaves three fields, yet the count stays at 4, so the next
    // field is number 5.
    undo.undo();
    EXPECT_EQ(pdf::formFields(page()).size(), 3);
    state.setFieldKind(FieldKind::text);
    state.addFormField(page(), std::nullopt, QRectF(72, 200, 100, 10));
    EXPECT_EQ(pdf::formFields(page()).last().name(), "Text 5"); // numbers are not reused
    EXPECT_EQ(pdf::formFields(page()).last().fontSize(), 8);
}

// 1e300 is finite but far beyond any page, while NaN makes every ordered comparison false and so
// needs its own case. A refused rectangle must use up neither a field number nor an undo step.
TEST_F(FormFields, AbsurdRectanglesAreRefused)
{
    state.addFormField(page(), std::nullopt, QRectF(0, 0, 1e300, 20));
    state.addFormField(page(), std::nullopt, QRectF(std::nan(""), 0, 10, 20));
    EXPECT_TRUE(pdf::formFields(state.pdf()).isEmpty());
    EXPECT_EQ(state.fieldCount(), 0);
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(FormFields, DetectionSkipsFailingPagesAndUndoesAtOnce)
{
    PagedDetector detector;
    detector.order = {0, 1, 2};
    detector.failing = {1};
    detector.answers[0] = R"([{"rect":{"x":72,"y":600,"width":150,"height":20},"kind":"text","name":"Name"},
                             {"rect":{"x":72,"y":560,"width":12,"height":12},"kind":"checkbox","name":"Agree"}])";
    // A valid answer on purpose: if "Never" is missing from the result, the failed open skipped
    // the page, not a lack of guesses.
    detector.answers[1] = R"([{"rect":{"x":1,"y":1,"width":9,"height":9},"kind":"text","name":"Never"}])";
    detector.answers[2] = R"([{"rect":{"x":72,"y":600,"width":150,"height":20},"kind":"signature","name":"Sign"}])";
    // Set to a kind that no guess uses, to show that detection neither takes its kind from the
    // current tool nor leaves that tool changed.
    state.setFieldKind(FieldKind::choice);

    // Page 0 adds two fields, page 1 fails to open, page 2 adds one, and page 9 is outside the
    // three-page document: 2 + 0 + 1 = 3.
    EXPECT_EQ(run({0, 1, 2, 9}, detector), 3);
    const auto fields = pdf::formFields(state.pdf());
    ASSERT_EQ(fields.size(), 3);
    EXPECT_EQ(fields[0].name(), "Name 1");
    EXPECT_EQ(fields[1].name(), "Agree 2");
    EXPECT_EQ(fields[1].type(), pdf::FieldType::CheckBox);
    EXPECT_EQ(fields[2].name(), "Sign 3");
    // A guessed signature becomes a text field, unlike one drawn by hand with the signature kind.
    EXPECT_EQ(fields[2].type(), pdf::FieldType::Text);
    EXPECT_EQ(state.fieldKind(), FieldKind::choice);
    EXPECT_FALSE(state.selected());
    EXPECT_EQ(undo.undoMenuTitle(), "Undo Detect Fields");

    undo.undo();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(pdf::formFields(page(i)).isEmpty());
}

// Three ways to get nothing: page 0 isn't JSON, page 1 is JSON but an object instead of a list,
// and page 2 has no answer. An empty page list also counts 0.
TEST_F(FormFields, UndecodableAnswersAddNothing)
{
    FakeDetector detector;
    detector.answers[0] = "not json";
    detector.answers[1] = R"({"rect":1})";
    EXPECT_EQ(run({0, 1, 2}, detector), 0);
    EXPECT_EQ(run({}, detector), 0);
    EXPECT_TRUE(pdf::formFields(state.pdf()).isEmpty());
}

// An absurd rectangle costs only its own guess, so "b" survives beside it. A rectangle with
// missing keys rejects the whole answer.
TEST(FieldGuesses, DecodeDropsAbsurdRectangles)
{
    const auto guesses = decodeFieldGuesses(
        R"([{"rect":{"x":1e300,"y":0,"width":10,"height":10},"kind":"text","name":"a"},
            {"rect":{"x":5,"y":6,"width":7,"height":8},"kind":"text","name":"b"}])");
    ASSERT_TRUE(guesses);
    ASSERT_EQ(guesses->size(), 1);
    EXPECT_EQ(guesses->first().name, "b");
    EXPECT_EQ(guesses->first().rect, (EngineRect{5, 6, 7, 8}));
    EXPECT_FALSE(decodeFieldGuesses(R"([{"rect":{"x":1},"kind":"text","name":"b"}])"));
}

namespace {

// A page with a text field, a check box and a drop-down, as a person finds them to fill in.
class FillingIn : public ::testing::Test {
protected:
    // Static because it runs in the initializer of state, before the members declared after it
    // exist.
    static std::shared_ptr<PDFFile> formFile()
    {
        fixtures::PdfBuilder builder;
        fixtures::PageSpec page;
        page.annotations = {
            fixtures::Annotation::textField({100, 600, 300, 624}, "name", "old"),
            fixtures::Annotation::checkBox({100, 550, 120, 570}, "agree"),
            fixtures::Annotation::dropDown({100, 500, 250, 520}, "size",
                                           {"Small", "Medium", "Large"}, "Small")};
        builder.addPage(page);
        return PDFFile::read(builder.build(), QStringLiteral("form.pdf"));
    }
    void SetUp() override
    {
        state.setView(&view);
        state.setUndo(&undo);
        // Object numbers are looked up once and reused after edits, undo and redo, so filling in
        // must keep each field's number.
        for (const auto& f : pdf::PageForms::read(page()).fields)
            objects.insert(f.name, f.object);
    }
    pdf::Page page() const { return state.pdf().page(0); }
    // Parses the page again on each call, so it sees the latest edit. An unknown name gives a
    // default field.
    pdf::PageForms::Field read(const QString& name) const
    {
        for (const auto& f : pdf::PageForms::read(page()).fields)
            if (f.name == name)
                return f;
        return {};
    }

    DocState state{formFile()};
    FakeView view;
    UndoManager undo;
    QHash<QString, int> objects;
};

} // namespace

// Each kind of entry is one step that undoes and redoes, redraws its page and moves the revision.
TEST_F(FillingIn, EachEntryIsOneUndoableStepThatMarksTheDocumentChanged)
{
    struct Case {
        const char* what;
        std::function<void()> enter;
        std::function<bool()> entered;
    };
    const QList<Case> cases = {
        {"text", [&] { state.fillInField(page(), objects["name"], "Ada"); },
         [&] { return read("name").value == "Ada"; }},
        {"check", [&] { state.checkField(page(), objects["agree"], true); },
         [&] { return read("agree").checked; }},
        {"choice", [&] { state.chooseFieldOption(page(), objects["size"], "Large"); },
         [&] { return read("size").value == "Large"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one document and their steps pile up, so each is measured against the
        // values just before it.
        const int revision = state.revision();
        const int changes = undo.changeCount();
        // Drops earlier notices, so the redraw found below must come from this entry.
        view.calls.clear();
        c.enter();
        EXPECT_TRUE(c.entered());
        EXPECT_EQ(undo.undoMenuTitle(), "Undo Fill In Form");
        EXPECT_EQ(undo.changeCount(), changes + 1);
        EXPECT_GT(state.revision(), revision);
        EXPECT_TRUE(view.calls.contains("annotationsChanged:0"));
        ASSERT_TRUE(undo.undo());
        EXPECT_FALSE(c.entered());
        EXPECT_EQ(undo.changeCount(), changes);
        // Redo leaves the entry in place for the next case, which lets the checks after the loop
        // show that later entries kept earlier ones.
        ASSERT_TRUE(undo.redo());
        EXPECT_TRUE(c.entered());
        EXPECT_EQ(undo.undoMenuTitle(), "Undo Fill In Form");
    }
    EXPECT_EQ(read("name").value, "Ada");
    EXPECT_EQ(read("size").value, "Large");
}

// "old" and unchecked are the values formFile() starts with, so neither call is a change.
TEST_F(FillingIn, TheValueAFieldAlreadyHoldsRegistersNothing)
{
    state.fillInField(page(), objects["name"], "old");
    state.checkField(page(), objects["agree"], false);
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(undo.changeCount(), 0);
}
