/*
 * Checks form fields that are made, ticked, removed and copied, and looks at the results from
 * several sides. A document is built in memory and changed through field and widget handles, then
 * saved to bytes. Those bytes are opened again with the library, inspected as raw objects through
 * QpdfObjects, or rendered with Poppler and sampled by pixel. The outside tools matter because a
 * mistake shared by the library's writing and reading could cancel out in a plain round trip.
 * Rectangles are in PDF user space, where y grows upwards.
 */
#include "PdfTestSupport.h"

#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "pdf/FormField.h"
#include "pdf/PageForms.h"

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::pdftest;
using pdf::FieldType;
using pdf::FormField;

namespace {

pdf::Document blankDocument()
{
    return pdf::Document::openData(fixtures::PdfBuilder().addNumberedPages(1).build());
}

const pdf::FieldStyle kStyle{QColor::fromRgbF(0.88, 0.92, 1.0), QColor::fromRgbF(0.1, 0.36, 1.0), 1,
                             QStringLiteral("Helvetica"), 12};

// Samples one point per unit of user space and counts those with a lightness below 100. The
// rectangle is shrunk by 3 per side to keep borders out: {72, 500, 20, 20} samples x 75 to 88 and
// y 503 to 516, 196 points. Pure yellow and pure red have a lightness of about 127, so neither
// counts, while black does. A rectangle 6 units across or less gives 0, as the loops never run.
int darkPixels(const QImage& img, const QRectF& userRect, double pageHeight)
{
    int count = 0;
    for (int x = int(userRect.left()) + 3; x < int(userRect.right()) - 3; ++x) {
        for (int y = int(pdf::minY(userRect)) + 3; y < int(pdf::maxY(userRect)) - 3; ++y) {
            if (pixelAt(img, x, y, pageHeight).lightness() < 100)
                ++count;
        }
    }
    return count;
}

} // namespace

TEST(FormFields, EachKindIsMadeRegisteredAndKeptThroughASave)
{
    pdf::Document doc = blankDocument();
    const pdf::Page page = doc.page(0);
    // In PDF a dot separates the levels of a full field name, so the dot given here must not be
    // stored as it is. It reads back as a space.
    FormField text = pdf::addFormField(page, FieldType::Text, {72, 600, 180, 22}, "Invoice.Total 1", kStyle);
    // The euro sign lies outside Latin-1, so reading the value back also exercises the text
    // encoding.
    text.setValue(QStringLiteral("42 €"));
    FormField check = pdf::addFormField(page, FieldType::CheckBox, {72, 500, 14, 14}, "Check 2", kStyle);
    check.setChecked(true);
    FormField choice = pdf::addFormField(page, FieldType::ComboBox, {72, 400, 180, 22}, "Choice 3", kStyle,
                                         {QStringLiteral("Option 1"), QStringLiteral("Option 2")});
    choice.setValue(QStringLiteral("Option 2"));
    pdf::FieldStyle small = kStyle;
    small.fontSize = 8;
    FormField sig = pdf::addFormField(page, FieldType::Signature, {72, 300, 180, 40}, "Signature 4", small);

    const QByteArray bytes = saveToBytes(doc);
    const QList<FormField> fields = pdf::formFields(pdf::Document::openData(bytes));
    // The checks below index the list by the order in which the fields were added, so a wrong size
    // has to stop the test here.
    ASSERT_EQ(fields.size(), 4);

    EXPECT_EQ(fields[0].type(), FieldType::Text);
    EXPECT_EQ(fields[0].name(), "Invoice Total 1") << "a given name never splits at a dot";
    EXPECT_EQ(fields[0].value(), QStringLiteral("42 €"));
    EXPECT_EQ(fields[0].fontFamily(), "Helvetica");
    EXPECT_DOUBLE_EQ(fields[0].fontSize(), 12);
    // The margin of 2 leaves room for rounding, since a PDF stores colour components as decimal
    // numbers and not as bytes.
    EXPECT_TRUE(isNear(*fields[0].backgroundColor(), QColor::fromRgbF(0.88, 0.92, 1.0), 2));
    EXPECT_TRUE(isNear(*fields[0].borderColor(), QColor::fromRgbF(0.1, 0.36, 1.0), 2));

    EXPECT_EQ(fields[1].type(), FieldType::CheckBox);
    EXPECT_TRUE(fields[1].isChecked());
    EXPECT_EQ(fields[1].name(), "Check 2");

    EXPECT_EQ(fields[2].type(), FieldType::ComboBox);
    EXPECT_TRUE(fields[2].isComboBox());
    EXPECT_EQ(fields[2].options(), (QStringList{"Option 1", "Option 2"}));
    EXPECT_EQ(fields[2].value(), "Option 2");

    EXPECT_EQ(fields[3].type(), FieldType::Signature);
    EXPECT_EQ(fields[3].name(), "Signature 4");

    // Every field is listed in the form, as readers find fields there.
    const fixtures::QpdfObjects objects(bytes);
    const QJsonObject form = objects.resolve(objects.root().value("/AcroForm")).toObject();
    EXPECT_EQ(objects.refsOf(form.value("/Fields")).size(), 4);
}

TEST(FormFields, OtherReadersDrawBackgroundsValuesAndChecks)
{
    pdf::Document doc = blankDocument();
    const pdf::Page page = doc.page(0);
    pdf::FieldStyle yellow = kStyle;
    yellow.background = QColor(255, 255, 0);
    yellow.border = QColor(255, 0, 0);
    FormField text = pdf::addFormField(page, FieldType::Text, {72, 600, 180, 22}, "Text 1", yellow);
    text.setValue(QStringLiteral("WWWWWWWW"));
    FormField on = pdf::addFormField(page, FieldType::CheckBox, {72, 500, 20, 20}, "Check 2", yellow);
    on.setChecked(true);
    // Left unticked as the control: it shows that the dark pixels counted in the ticked boxes come
    // from the mark and not from the border or background.
    pdf::addFormField(page, FieldType::CheckBox, {172, 500, 20, 20}, "Check 3", yellow);
    // Ticked the way the page view ticks a box.
    const FormField ticked =
        pdf::addFormField(page, FieldType::CheckBox, {272, 500, 20, 20}, "Check 4", yellow);
    // Goes through the page and the widget's object number instead of the field handle, so this
    // path has to update the drawing as setChecked does.
    pdf::setFieldChecked(page, ticked.widget().objectNumber(), true);

    const QByteArray saved = saveToBytes(doc);
    // The mark is a drawing, so it shows whatever fonts the reader has.
    EXPECT_FALSE(QString::fromLatin1(fixtures::qpdfQdf(saved))
                     .contains(QLatin1String("/BaseFont /ZapfDingbats")));
    const QImage img = renderWithPoppler(saved);
    // The field spans x 72 to 252. Eight Ws in 12 point Helvetica take about 91 points, so x 250
    // is well clear of the text and shows bare background.
    EXPECT_TRUE(isNear(pixelAt(img, 250, 605, 792), QColor(255, 255, 0))) << "text field background";
    // Half a unit inside the left edge at 72. Smoothing can blend the thin border with what lies
    // beside it, hence the wide margin.
    EXPECT_TRUE(isNear(pixelAt(img, 72.5, 610, 792), QColor(255, 0, 0), 80)) << "border";
    EXPECT_GT(darkPixels(img, {74, 602, 100, 18}, 792), 20) << "the value is drawn";
    EXPECT_GT(darkPixels(img, {72, 500, 20, 20}, 792), 5) << "the check mark is drawn";
    EXPECT_EQ(darkPixels(img, {172, 500, 20, 20}, 792), 0) << "an unchecked box shows no mark";
    EXPECT_GT(darkPixels(img, {272, 500, 20, 20}, 792), 5) << "a box ticked on the page";

    // Changing a value draws the new one.
    text.setValue(QString());
    // Zero is reached only if the old text is gone from the drawing as well as from the value. The
    // handle is still usable after the earlier save.
    EXPECT_EQ(darkPixels(renderWithPoppler(saveToBytes(doc)), {74, 602, 100, 18}, 792), 0);
}

TEST(FormFields, RemovedFieldsLeaveTheFormAndComeBackWithUndo)
{
    pdf::Document doc = blankDocument();
    FormField text = pdf::addFormField(doc.page(0), FieldType::Text, {72, 600, 180, 22}, "Text 1", kStyle);
    // The handle outlives the removal: it turns invalid and reading its value throws, but it still
    // gives out the widget, which is what allows the insertion further down.
    pdf::removeAnnotation(text.widget());
    EXPECT_FALSE(text.isValid());
    EXPECT_THROW(text.value(), pdf::Error);
    fixtures::QpdfObjects removed(saveToBytes(doc));
    EXPECT_TRUE(removed.refsOf(removed.resolve(removed.root().value("/AcroForm")).toObject().value("/Fields")).isEmpty());

    // The same handle works again once its widget is back, without being fetched anew.
    pdf::insertAnnotation(text.widget());
    EXPECT_EQ(text.name(), "Text 1");
    EXPECT_EQ(pdf::formFields(reopen(doc)).size(), 1);
}

TEST(FormFields, CopiedWidgetsBecomeFieldsOfTheirOwnName)
{
    // A terminal field and a radio group (whose widgets take the name of their parent field).
    fixtures::PageSpec spec;
    // Fixture rectangles name two corners, while addFormField takes a position and a size: {72,
    // 700, 252, 722} is 180 wide and 22 high.
    spec.annotations = {fixtures::Annotation::textField({72, 700, 252, 722}, "Name", "Ann"),
                        fixtures::Annotation::radioGroup("Pick", {{72, 600, 86, 614}, {100, 600, 114, 614}})};
    pdf::Document doc = pdf::Document::openData(fixtures::PdfBuilder().addPage(spec).addPage({}).build());
    const QList<FormField> original = pdf::formFields(doc.page(0));
    // One text widget plus two radio buttons: formFields lists a radio group once per widget.
    ASSERT_EQ(original.size(), 3);

    // The copy goes to another page and is still renamed, because field names have to be distinct
    // across the whole document.
    FormField copy = FormField::fromWidget(pdf::copyAnnotation(original[0].widget(), doc.page(1)));
    EXPECT_EQ(copy.name(), "Name_2");
    EXPECT_EQ(copy.value(), "Ann");
    copy.setValue(QStringLiteral("Bob"));
    EXPECT_EQ(original[0].value(), "Ann") << "the copy's value is its own";
    // "Name" and "Name_2" are both taken by now, so the suffix moves on to 3.
    EXPECT_EQ(FormField::fromWidget(pdf::copyAnnotation(original[0].widget(), doc.page(0))).name(), "Name_3");
    const FormField radio = FormField::fromWidget(pdf::copyAnnotation(original[1].widget(), doc.page(1)));
    EXPECT_EQ(radio.name(), "Pick_2");
    EXPECT_EQ(radio.type(), FieldType::RadioButton) << "what the widget inherited comes along";

    // In a document where the name is free, the copy keeps it.
    pdf::Document other = blankDocument();
    EXPECT_EQ(FormField::fromWidget(pdf::copyAnnotation(original[0].widget(), other.page(0))).name(), "Name");

    const QByteArray bytes = saveToBytes(doc);
    const fixtures::QpdfObjects objects(bytes);
    const QJsonObject form = objects.resolve(objects.root().value("/AcroForm")).toObject();
    // The group counts once here although it has two widgets, so five fields stand against the six
    // entries listed below.
    EXPECT_EQ(objects.refsOf(form.value("/Fields")).size(), 5) << "Name, Pick and the three copies";
    QStringList names;
    for (const FormField& f : pdf::formFields(pdf::Document::openData(bytes)))
        names << f.name() + "=" + f.value();
    // The list runs page by page, not in order of creation: Name_3 was made after Name_2 but sits
    // on the first page, so it comes earlier. A radio button with nothing chosen reads as "Off".
    EXPECT_EQ(names, (QStringList{"Name=Ann", "Pick=Off", "Pick=Off", "Name_3=Ann", "Name_2=Bob", "Pick_2=Off"}));
}
