#include "inspector/NumberField.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace parvel;

namespace {

// Runs a test in a German locale, where the comma is the decimal separator.
class NumberFieldGerman : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    void TearDown() override { QLocale::setDefault(m_before); }

    // Types `text` over the field's contents, then presses Enter.
    static void typeAndEnter(NumberField& field, const QString& text)
    {
        field.field()->selectAll();
        QTest::keyClicks(field.field(), text);
        QTest::keyClick(field.field(), Qt::Key_Return);
    }

private:
    QLocale m_before;
};

} // namespace

TEST(NumberField, ShowsTheNearestWholeNumberHalvesAwayFromZero)
{
    struct Case {
        double value;
        const char* text;
    };
    for (const Case& c : {Case{12.4, "12"}, Case{12.5, "13"}, Case{-2.5, "-3"}, Case{-0.4, "0"},
                          Case{7, "7"}, Case{1e18, "1000000000000000000"}}) {
        EXPECT_EQ(NumberField::displayText(c.value), c.text) << c.value;
        NumberField field(QStringLiteral("W"), c.value);
        EXPECT_EQ(field.field()->text(), c.text);
    }
}

// Commas count as points; the whole text must be one plain decimal number; and nothing that
// could not be shown as a whole number gets in.
TEST_F(NumberFieldGerman, ParsesAPointOrACommaAndRefusesTheRest)
{
    struct Case {
        const char* text;
        std::optional<double> number;
    };
    const QList<Case> cases = {
        {"12,5", 12.5},    {"12.5", 12.5},
        {"-3", -3},        {"+4", 4},
        {",5", 0.5},       {"7.", 7},
        {"1e2", 100},      {"2,5E-1", 0.25},
        {"1e18", 1e18},    {"abc", {}},
        {"", {}},          {" 12", {}},
        {"12 pt", {}},     {"1.234,5", {}},
        {"0x10", {}},      {"inf", {}},
        {"-infinity", {}}, {"nan", {}},
        {"1e300", {}},     {"-1e19", {}},
        {"1e400", {}},     {"9223372036854775808", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NumberField::parse(QString::fromUtf8(c.text)), c.number) << c.text;
}

TEST_F(NumberFieldGerman, EnterCommitsAndTheFieldShowsTheRoundedValue)
{
    NumberField field(QStringLiteral("W"), 100);
    QSignalSpy committed(&field, &NumberField::valueChanged);
    typeAndEnter(field, QStringLiteral("12,5"));
    ASSERT_EQ(committed.size(), 1);
    EXPECT_DOUBLE_EQ(field.value(), 12.5);
    EXPECT_EQ(field.field()->text(), "13");
}

// Letters, numbers too large to show, and leaving the field change nothing; the typed text
// stays until the value changes.
TEST_F(NumberFieldGerman, LettersHugeNumbersAndLosingFocusChangeNothing)
{
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* field = new NumberField(QStringLiteral("H"), 40, &window);
    auto* elsewhere = new QPushButton(QStringLiteral("Elsewhere"), &window);
    column->addWidget(field);
    column->addWidget(elsewhere);
    window.show();
    QSignalSpy committed(field, &NumberField::valueChanged);

    for (const QString& typed : {QStringLiteral("abc"), QStringLiteral("inf"),
                                 QStringLiteral("nan"), QStringLiteral("1e300")}) {
        typeAndEnter(*field, typed);
        EXPECT_DOUBLE_EQ(field->value(), 40) << typed.toStdString();
        EXPECT_EQ(field->field()->text(), typed);
    }

    field->field()->setFocus();
    field->field()->selectAll();
    QTest::keyClicks(field->field(), QStringLiteral("20"));
    elsewhere->setFocus();
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(field->value(), 40);
    EXPECT_EQ(field->field()->text(), "20");
    EXPECT_EQ(committed.size(), 0);

    field->setValue(41.6); // the parent's change rewrites the field
    EXPECT_EQ(field->field()->text(), "42");
}
