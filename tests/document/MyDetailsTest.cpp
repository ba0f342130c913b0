/*
 * Checks how a person's stored details are matched to form field names, kept in the settings and
 * written into the widgets of a PDF form. The matching tests call valueForField directly with a
 * fixed date, and the storage tests use a settings file in a temporary folder. The form tests go
 * through DocState, which takes the details from the shared settings, so their fixture keeps the
 * stored value aside and puts it back afterwards. There, edits are judged by the widget values and
 * by what the undo manager holds.
 */
#include "DocStateFixture.h"

#include "document/MyDetails.h"
#include "pdf/FormField.h"
#include "platform/LocaleDates.h"
#include "platform/Settings.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace parvel;
using namespace parvel::test;

namespace {

// The values all differ, so an expected string tells which detail a field was matched to. The
// birth date is plain text, not a parsed date, which is why "1815" alone works further down.
MyDetails everyDetail()
{
    MyDetails d;
    d.name = "Ada Lovelace";
    d.email = "ada@example.org";
    d.phone = "+44 20 7946 0000";
    d.company = "Analytical Engines";
    d.address = "12 St James's Square";
    d.city = "London";
    d.postalCode = "SW1Y 4JH";
    d.country = "United Kingdom";
    d.birthDate = "10/12/1815";
    return d;
}

} // namespace

TEST(MyDetailsMatching, AFieldNameGetsTheDetailItAsksFor)
{
    // A fixed day keeps the result independent of the clock. The expected text comes from
    // shortDateString too, so the test doesn't depend on how one locale writes dates.
    const QDate today(2026, 3, 4);
    const QString date = shortDateString(today);
    MyDetails noBirth = everyDetail();
    noBirth.birthDate.clear();
    const struct {
        const char* field;
        // Binding a temporary to this reference in a braced initialiser keeps it alive as long as
        // the array, so the everyDetail() results are still there in the loop.
        const MyDetails& details;
        std::optional<QString> value;
    } cases[] = {
        // Groups are tried in order: the company's before the address, the postal code's too.
        {"company_address", everyDetail(), "Analytical Engines"},
        {"postal_address", everyDetail(), "SW1Y 4JH"},
        {"E_Mail", everyDetail(), "ada@example.org"},
        {"date_of_birth", everyDetail(), "10/12/1815"},
        {"date_of_birth", noBirth, date}, // no birth date: the "date" still asks for today
        {"Nom", everyDetail(), "Ada Lovelace"},
        {"Your Name", everyDetail(), "Ada Lovelace"},
        {"Téléphone portable", everyDetail(), "+44 20 7946 0000"},
        {"Code postal", everyDetail(), "SW1Y 4JH"},
        // Short keywords count only as whole words.
        {"hotel", everyDetail(), std::nullopt},
        {"Mailing address", everyDetail(), "12 St James's Square"},
        {"Prénom", everyDetail(), std::nullopt},
        {"username", everyDetail(), std::nullopt},
        {"Tel.", everyDetail(), "+44 20 7946 0000"},
        {"zip-code", everyDetail(), "SW1Y 4JH"},
        {"Town/City", everyDetail(), "London"},
        {"Today", everyDetail(), date},
        {"remarks", everyDetail(), std::nullopt},
        {"", everyDetail(), std::nullopt},
        // A detail that isn't given passes to the next group that matches.
        {"email", MyDetails{}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.details.valueForField(QString::fromUtf8(c.field), today), c.value) << c.field;
}

TEST(MyDetailsStorage, AllNineKeysOrNothing)
{
    QTemporaryDir dir;
    Settings settings(dir.filePath("settings.json"));
    EXPECT_TRUE(loadMyDetails(settings).isEmpty());

    saveMyDetails(everyDetail(), settings);
    EXPECT_EQ(loadMyDetails(settings), everyDetail());
    // Saving also writes this second key. Read as seconds since 1970 the bound lies in late 2023,
    // so a value of zero fails.
    EXPECT_GT(settings.doubleValue("myDetailsAt"), 1.7e9);

    // One key missing, or one of another type, and nothing of it is taken.
    settings.setValue("myDetails", QByteArray(R"({"name":"Ada","email":"","phone":"","company":"",
        "address":"","city":"","postalCode":"","country":""})"));
    // The name "Ada" would make a partly loaded result non-empty, so this passes only if the eight
    // keys that are present are dropped as well.
    EXPECT_TRUE(loadMyDetails(settings).isEmpty());
    settings.setValue("myDetails", QByteArray(R"({"name":"Ada","email":"","phone":"","company":"",
        "address":"","city":"","postalCode":"","country":"","birthDate":null})"));
    // All nine keys are there now, but null is not a string, and that is enough to refuse the
    // rest.
    EXPECT_TRUE(loadMyDetails(settings).isEmpty());
    settings.setValue("myDetails", QByteArray("not json"));
    EXPECT_TRUE(loadMyDetails(settings).isEmpty());
}

TEST(MyDetailsStorage, LabelledValuesLeaveOutWhatIsEmpty)
{
    MyDetails d;
    d.name = "Ada";
    d.postalCode = "75001";
    d.birthDate = "1815";
    // The labels are words for a reader, not the stored keys: postalCode becomes "postal code" and
    // birthDate "date of birth". Comparing lists also fixes their order.
    const QList<std::pair<QString, QString>> expected{
        {"name", "Ada"}, {"postal code", "75001"}, {"date of birth", "1815"}};
    EXPECT_EQ(d.labelledValues(), expected);
    EXPECT_TRUE(MyDetails{}.labelledValues().isEmpty());
}

namespace {

// view and undo belong to the fixture because a test's DocState is given their addresses. The
// state is a local of the test, so it is gone before they are.
class FillForm : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must be read before the next line overwrites it. An invalid value means the key was
        // absent, and TearDown then removes the key instead of storing an empty one.
        saved = Settings::shared().value("myDetails");
        saveMyDetails(everyDetail());
    }
    void TearDown() override
    {
        if (saved.isValid())
            Settings::shared().setValue("myDetails", saved);
        else
            Settings::shared().remove("myDetails");
    }

    static std::unique_ptr<DocState> open(const fixtures::PageSpec& spec)
    {
        fixtures::PdfBuilder builder;
        builder.addPage(spec);
        return std::make_unique<DocState>(PDFFile::read(builder.build(), "form.pdf"));
    }
    // The widgets come in the order of the page's annotations, so expected lists are compared by
    // position. A check box gives the name of its state, such as "Off".
    static QStringList values(const DocState& state)
    {
        QStringList out;
        for (const pdf::FormField& f : state.formWidgets(0, state.pageCount()))
            out << f.value();
        return out;
    }

    QVariant saved;
    FakeView view;
    UndoManager undo;
};

} // namespace

TEST_F(FillForm, EmptyTextFieldsFillInOneUndoableStep)
{
    using fixtures::Annotation;
    fixtures::PageSpec spec;
    // Only the first and third fields qualify, hence the count of 2. The second already has a
    // value, "phone" matches a detail but is a check box, and "remarks" asks for no detail.
    spec.annotations = {Annotation::textField({72, 700, 272, 720}, "full_name"),
                        Annotation::textField({72, 670, 272, 690}, "email", "kept@example.org"),
                        Annotation::textField({72, 640, 272, 660}, "city"),
                        Annotation::checkBox({72, 610, 86, 624}, "phone"),
                        Annotation::textField({72, 580, 272, 600}, "remarks")};
    auto state = open(spec);
    state->setView(&view);
    state->setUndo(&undo);

    EXPECT_EQ(state->fillFromMyDetails(), 2);
    const QStringList filled{"Ada Lovelace", "kept@example.org", "London", "Off", ""};
    EXPECT_EQ(values(*state), filled);
    ASSERT_TRUE(undo.canUndo());
    EXPECT_EQ(undo.undoActionName(), "Fill Form");
    undo.undo();
    EXPECT_EQ(values(*state), QStringList({"", "kept@example.org", "", "Off", ""}));
    EXPECT_FALSE(undo.canUndo());
    undo.redo();
    EXPECT_EQ(values(*state), filled);

    // Nothing left to fill: no step at all.
    undo.removeAllActions();
    // The stack was emptied first, because the step of the earlier fill would otherwise keep
    // canUndo true whether or not this call added one.
    EXPECT_EQ(state->fillFromMyDetails(), 0);
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(FillForm, NothingHappensWithoutDetailsOrWhileEditsAreHeld)
{
    fixtures::PageSpec spec;
    spec.annotations = {fixtures::Annotation::textField({72, 700, 272, 720}, "name")};
    auto state = open(spec);
    state->setUndo(&undo);
    // The hold is tried while full details are stored, and the empty details once the hold is off,
    // so each zero has a single cause.
    state->setEditsHeld(true);
    EXPECT_EQ(state->fillFromMyDetails(), 0);
    state->setEditsHeld(false);
    saveMyDetails(MyDetails{});
    EXPECT_EQ(state->fillFromMyDetails(), 0);
    EXPECT_EQ(values(*state), QStringList({""}));
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(FillForm, ACheckBoxTakesItsOwnOnStateForAnyOnWord)
{
    fixtures::PageSpec spec;
    // The box's on state is named "Oui", so a written "Yes" has to be translated to that name
    // before the box counts as checked.
    spec.annotations = {fixtures::Annotation::checkBox({72, 700, 86, 714}, "agree", false, "Oui")};
    auto state = open(spec);
    state->setUndo(&undo);
    const pdf::FormField box = state->formWidgets(0, 1).value(0);
    const struct {
        const char* value;
        bool on;
    } cases[] = {{"Yes", true}, {"", false}, {"ON", true}, {"no", false}, {"X", true},
                 {"off", false}, {"oui", true}, {"1", false}, {"True", true}};
    // The cases alternate between on and off, so each call changes the box and makes a step.
    // Letter case doesn't matter: "oui" finds "Oui". "1" is not an on word. The last case, "True",
    // follows "1", so a single undo afterwards leaves the box unchecked.
    for (const auto& c : cases) {
        state->setWidgetValue(box, QString::fromUtf8(c.value));
        EXPECT_EQ(box.isChecked(), c.on) << c.value;
        EXPECT_EQ(box.value(), c.on ? "Oui" : "Off") << c.value;
    }
    // Each change is its own step, undone back to the state before it.
    undo.undo();
    EXPECT_FALSE(box.isChecked());
}
