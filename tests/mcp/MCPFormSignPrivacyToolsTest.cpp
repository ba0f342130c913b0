// The form, signing and privacy tools, judged with independent readers where they prove more:
// pdftotext and qpdf for what a copy holds, qpdf for its encryption.
//
// Fixtures: US Letter pages from PdfBuilder. The form has a text field "Name", two widgets of
// one field "City", a check box "Agree", a radio group "Size" (on-states Choice1, Choice2), a
// drop-down "Country" and a signature field added through the PDF layer.

#include "MCPTestSupport.h"

#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "mcp/MCPFormTools.h"
#include "mcp/MCPSignTools.h"
#include "pdf/Annotation.h"
#include "pdf/Document.h"
#include "pdf/FormField.h"
#include "pdf/Page.h"
#include "pdf/Writer.h"
#include "signatures/SignatureStore.h"

#include <QFileInfo>
#include <QImage>

namespace parvel {
namespace {

using fixtures::Annotation;
using fixtures::Box;
using fixtures::PageSpec;
using fixtures::PdfBuilder;
using fixtures::TextRun;

// Gives the tests in this file a fixture built on the whole tool list. form() writes the sample
// form, the tools are run on its path, and fieldsOf() reopens what they saved, so an answer is
// judged from the written file and not only from the tool's reply.
class FormSignPrivacyTest : public test::MCPToolsTest {
protected:
    FormSignPrivacyTest() : MCPToolsTest("forms", makeMCPToolList()) {}

    // Returns the path of a one-page form holding eight widgets in a fixed order: Name 0, City 1
    // and 2, Agree 3, Size 4 and 5, Country 6, Signed 7. ListsEveryWidgetWithItsKind indexes by
    // these positions, so an annotation added or moved here shifts its numbers.
    QString form()
    {
        PageSpec page;
        page.annotations = {
            Annotation::textField({72, 700, 272, 720}, "Name"),
            Annotation::textField({72, 660, 272, 680}, "City"),
            Annotation::textField({300, 660, 500, 680}, "City"),
            Annotation::checkBox({72, 620, 88, 636}, "Agree"),
            Annotation::radioGroup("Size", {{72, 580, 88, 596}, {100, 580, 116, 596}}),
            Annotation::dropDown({72, 540, 272, 560}, "Country", {"France", "Peru"}, "France")};
        const QString path = write(QStringLiteral("form.pdf"), PdfBuilder().addPage(page));
        pdf::Document doc = pdf::Document::open(path);
        // The signature field goes through a second open and save because the builder's page above
        // holds only the other seven widgets. Page numbers are zero-based in this layer, while the
        // tools count from 1.
        pdf::addFormField(doc.page(0), pdf::FieldType::Signature, {72, 480, 272, 520},
                          QStringLiteral("Signed"));
        // Saves over the builder's file. The tools receive only the path, so a field left in
        // memory would never reach them.
        pdf::writeToFile(doc, path);
        return path;
    }

    // Keys widgets by field name. The first widget of a name keeps it and the next one gets "#2",
    // so the two City boxes become "City" and "City#2". A third widget of the same name would
    // replace the "#2" entry, since insert() overwrites.
    static QMap<QString, pdf::FormField> fieldsOf(const pdf::Document& doc)
    {
        QMap<QString, pdf::FormField> fields;
        for (const auto& [page, widget] : toolFormWidgets(doc))
            fields.insert(widget.name() +
                              (fields.contains(widget.name()) ? QStringLiteral("#2") : QString()),
                          widget);
        return fields;
    }
};

TEST_F(FormSignPrivacyTest, ListsEveryWidgetWithItsKind)
{
    const QString path = form();
    const MCPJson fields = MCPJson::parse(
        text("list_form_fields", {{"path", path.toStdString()}}).toStdString())["fields"];
    // Stops the test here on a wrong count, because the lines below index as far as 7.
    ASSERT_EQ(fields.size(), 8u);
    // Compares the whole object, so an extra or missing key fails too: an empty text field still
    // reports a value, and the page is counted from 1. The outer parentheses keep the macro from
    // splitting the braces at their commas.
    EXPECT_EQ(fields[0], (MCPJson{{"name", "Name"}, {"page", 1}, {"type", "text"}, {"value", ""}}));
    EXPECT_EQ(fields[3]["type"], "checkbox");
    EXPECT_EQ(fields[3]["checked"], false);
    // A check box reports its state under "checked" alone, so a caller cannot mistake an on-state
    // name for text.
    EXPECT_FALSE(fields[3].contains("value"));
    EXPECT_EQ(fields[4]["type"], "radio");
    EXPECT_EQ(fields[6]["choices"], (MCPJson{"France", "Peru"}));
    EXPECT_EQ(fields[7]["type"], "signature");

    const QString blank = write(QStringLiteral("blank.pdf"), PdfBuilder().addNumberedPages(1));
    EXPECT_TRUE(text("list_form_fields", {{"path", blank.toStdString()}})
                    .startsWith(QStringLiteral(
                        "This PDF has no fillable fields: use add_text to write on it.\n")));
}

TEST_F(FormSignPrivacyTest, FillsByNameAndSaysWhatWasNotFoundSorted)
{
    const QString path = form();
    // Mixes real names with four unknown ones, given out of order and partly differing only in
    // case, so "A" and "a" must both be reported.
    MCPJson arguments = test::json(R"({"values": {"Name": "Ann", "City": "Lima",
        "b": "x", "A": "x", "a": "x", "Nmae": "y", "Agree": true, "Size": "Choice2",
        "Signed": "forged", "Country": null}})");
    arguments["path"] = path.toStdString();
    const QString reply = text("fill_form", arguments);
    const QString out = QFileInfo(path).absolutePath() + QStringLiteral("/form (filled).pdf");
    // The unknown names come in code order, capitals before small letters: A, Nmae, a, b. A sort
    // that ignored case would put Nmae last. Signed and Country are not listed, as both fields
    // exist even though neither takes a new value.
    EXPECT_EQ(reply, QStringLiteral("Filled 5 field(s); not found: A, Nmae, a, b. Saved: ") + out);
    const pdf::Document filled = pdf::Document::open(out);
    // Being const, the map's [] returns a default field for an absent key instead of inserting
    // one.
    const auto fields = fieldsOf(filled);
    EXPECT_EQ(fields["Name"].value(), QStringLiteral("Ann"));
    EXPECT_EQ(fields["City"].value(), QStringLiteral("Lima"));
    EXPECT_EQ(fields["City#2"].value(), QStringLiteral("Lima"));
    EXPECT_TRUE(fields["Agree"].isChecked());
    // The radio widget whose on-state is the answer is the one chosen.
    EXPECT_FALSE(fields["Size"].isChecked());
    // "Size" is the Choice1 widget and "Size#2" the Choice2 one, following the order in which
    // form() lists their boxes.
    EXPECT_TRUE(fields["Size#2"].isChecked());
    // A signature field is never given typed text; null leaves a field as it was.
    EXPECT_EQ(fields["Signed"].value(), QString());
    EXPECT_EQ(fields["Country"].value(), QStringLiteral("France"));
    EXPECT_EQ(fixtures::qpdfCheckFailure(out), QString());
}

TEST_F(FormSignPrivacyTest, CheckBoxAnswers)
{
    const QString path = form();
    struct Case {
        MCPJson answer;
        bool on;
    };
    int n = 0;
    // Covers booleans, words in either case, a French yes and numbers. A word that is not a known
    // yes, such as "checked", counts as no. The box in form() starts unticked, so a false row
    // passes when the answer leaves it that way.
    for (const Case& c : {Case{true, true}, Case{"YES", true}, Case{"oui", true}, Case{1, true},
                          Case{"No", false}, Case{0, false}, Case{"checked", false}}) {
        // Numbers the output so that each case is read from its own file, and each starts again
        // from the same untouched form.
        const QString out = doc(QStringLiteral("agree-%1.pdf").arg(++n));
        call("fill_form", {{"path", path.toStdString()},
                           {"values", {{"Agree", c.answer}}},
                           {"output", out.toStdString()}});
        EXPECT_EQ(fieldsOf(pdf::Document::open(out))["Agree"].isChecked(), c.on) << c.answer.dump();
    }
}

TEST_F(FormSignPrivacyTest, FlattenLeavesNothingEditable)
{
    const QString path = form();
    for (const MCPJson& flatten : {MCPJson(true), MCPJson("yes"), MCPJson(false)}) {
        // Names the copies flat-1 for true, flat-2 for "yes" and flat-0 for false. The string is
        // tested first because get<bool>() would throw on it.
        const QString out =
            doc(QStringLiteral("flat-") +
                QString::number(flatten.is_string() ? 2 : int(flatten.get<bool>())) +
                QStringLiteral(".pdf"));
        call("fill_form", {{"path", path.toStdString()},
                           {"values", {{"Name", "Ann Flat"}}},
                           {"flatten", flatten},
                           {"output", out.toStdString()}});
        const bool flat = flatten != MCPJson(false);
        // The signature field is among the widgets counted here, so flattening has to remove it
        // along with the typed ones.
        EXPECT_EQ(toolFormWidgets(pdf::Document::open(out)).isEmpty(), flat) << flatten.dump();
        // The answer is still there, as page text once flattened.
        if (flat) {
            EXPECT_TRUE(fixtures::pdftotext(out).contains(QStringLiteral("Ann Flat")));
        }
    }
}

TEST_F(FormSignPrivacyTest, NoSavedDetailsIsSaid)
{
    const QString path = form();
    // Uses call() rather than text() because the error flag matters as well as the wording. It
    // relies on the test settings holding no saved details.
    const MCPJson result = call("fill_from_my_details", {{"path", path.toStdString()}});
    EXPECT_TRUE(result["isError"].get<bool>());
    EXPECT_EQ(
        result["content"][0]["text"],
        "No details are saved yet: the person can add them in Parvel › Settings › My details.");
}

// ---- sign_document

TEST_F(FormSignPrivacyTest, SignaturePlacementFollowsTheCropBox)
{
    // Arguments are the crop box, the image size, then optional x, y and width. With none given
    // the width is 150 and the height keeps the image's shape, 150 × 200 / 600 = 50. The left edge
    // is 612 - 60 - 150 = 402, and y = 90 counts up from the bottom of the page.
    const SignPlacement at = signPlacement({0, 0, 612, 792}, {600, 200}, {}, {}, {});
    EXPECT_EQ(at.signature, QRectF(402, 90, 150, 50));
    // The date's baseline is 12 points below the signature's lower edge: 90 - 12 = 78.
    EXPECT_EQ(at.dateBaseline, QPointF(402, 78));
    // A given y is measured down from the top of the page: 792 - 100 = 692 is the signature's
    // upper edge. In these upward coordinates topLeft() is the lower corner, so the height of 50
    // is added to reach it.
    EXPECT_EQ(signPlacement({0, 0, 612, 792}, {600, 200}, 50, 100, {}).signature.topLeft() +
                  QPointF(0, 50),
              QPointF(50, 692));
    EXPECT_EQ(signPlacement({0, 0, 612, 792}, {600, 200}, {}, {}, 300).signature.size(),
              QSizeF(300, 100));
    // The box starts at (30, 40), so its right edge is 30 + 500 = 530 and both margins are taken
    // from the box, not from the page's origin.
    EXPECT_EQ(signPlacement({30, 40, 500, 700}, {600, 200}, {}, {}, {}).signature,
              QRectF(530 - 150 - 60, 40 + 90, 150, 50));
    // An image of zero width must not cause a division by zero. The expected height matches a
    // width of one pixel: 10 × 3 / 1 = 30.
    EXPECT_EQ(signPlacement({0, 0, 612, 792}, {0, 3}, {}, {}, 10).signature.height(), 30);
}

TEST_F(FormSignPrivacyTest, SignsTheLastPageOnceAllowed)
{
    const QString path = write(QStringLiteral("three.pdf"), PdfBuilder().addNumberedPages(3));
    // Has to come before the save below, since this answer is given only while no signature is
    // stored.
    EXPECT_EQ(
        text("sign_document", {{"path", path.toStdString()}}),
        "No signature is saved yet: the person can make one in Parvel (Sign › New signature).");

    // The same 600 by 200 shape as in the placement test, so it lands as 150 by 50 points. The
    // solid blue is what the pixel checks look for.
    QImage ink(600, 200, QImage::Format_ARGB32);
    ink.fill(QColor(0, 0, 160));
    SignatureStore::shared().save(ink);
    // Asked before any alert answer is prepared: a bad page number is turned down without a
    // question to the person.
    EXPECT_EQ(text("sign_document", {{"path", path.toStdString()}, {"page", 4}}), "No page 4.");

    test::AlertAnswer refuse;
    // The answer must be set up before the call, because the alert opens while the tool runs. Its
    // text can be read only afterwards.
    refuse.clickNext(QStringLiteral("Don't Allow"));
    EXPECT_TRUE(call("sign_document", {{"path", path.toStdString()}})["isError"].get<bool>());
    EXPECT_EQ(refuse.text, QStringLiteral("Sign “three.pdf” with your signature?"));
    EXPECT_TRUE(refuse.informative.startsWith(
        QStringLiteral("Your saved signature will be placed on page 3 of a copy of this PDF.")));

    test::AlertAnswer allow;
    allow.clickNext(QStringLiteral("Sign"));
    const QString out = QFileInfo(path).absolutePath() + QStringLiteral("/three (signed).pdf");
    EXPECT_EQ(text("sign_document", {{"path", path.toStdString()}}),
              QStringLiteral("Signed page 3. Saved: ") + out);
    const QByteArray bytes = [&out] {
        QFile f(out);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    EXPECT_EQ(fixtures::qpdfCheckFailure(bytes), QString());
    // The page keeps its text, and the date is written under the signature.
    const QString third = fixtures::pdftotext(out);
    EXPECT_TRUE(third.contains(QStringLiteral("Page 3")));
    EXPECT_TRUE(third.contains(QString::number(QDate::currentDate().year())));
    // The signature sits 60 points from the right and 90 above the bottom.
    const QImage shown = fixtures::pdftoppm(bytes, 2);
    ASSERT_FALSE(shown.isNull());
    const int h = shown.height();
    // The middle of the signature: 75 is half its width and 25 half its height. Image rows count
    // downwards, so the distance from the bottom is taken from h. The page is drawn at one pixel
    // per point.
    EXPECT_NEAR(shown.pixelColor(612 - 60 - 75, h - 90 - 25).blue(), 160, 3);
    EXPECT_LT(shown.pixelColor(612 - 60 - 75, h - 90 - 25).red(), 10);
    // Five points past the right edge the paper is still white, which fixes the margin and not
    // just the presence of ink.
    EXPECT_EQ(shown.pixelColor(612 - 60 + 5, h - 90 - 25), QColor(Qt::white));
    // The same spot on page 1 is blank, so only the requested page was signed.
    EXPECT_EQ(fixtures::pdftoppm(bytes, 0).pixelColor(612 - 60 - 75, h - 90 - 25),
              QColor(Qt::white));
}

// ---- redaction

TEST_F(FormSignPrivacyTest, RedactionRemovesTheWordsFromTheFileItself)
{
    PageSpec first;
    // One email and one "Marlowe" here, and one more "Marlowe" on page 2, make the 3 items on 2
    // pages expected below.
    first.texts = {TextRun{72, 700, "Contact Ann Marlowe at ann@example.org today"},
                   TextRun{72, 680, "Nothing secret on this line"}};
    PageSpec second;
    second.texts = {TextRun{72, 700, "Marlowe again on page two"}};
    const QString path =
        write(QStringLiteral("letter.pdf"), PdfBuilder().addPage(first).addPage(second));

    const QString found = text("find_personal_details", {{"path", path.toStdString()}});
    EXPECT_TRUE(found.contains(QStringLiteral("p.1: ann@example.org")));

    // An unknown kind by itself leaves nothing to redact and is refused. In the next call the same
    // kind is passed over because "email" and a word stand beside it.
    EXPECT_EQ(text("redact", {{"path", path.toStdString()}, {"kinds", {"nonsense"}}}),
              "Say what to redact: kinds and/or words.");
    test::AlertAnswer allow;
    allow.clickNext(QStringLiteral("Redact"));
    // The word is given in small letters while the page has "Marlowe", so matching must ignore
    // case.
    const QString reply = text(
        "redact",
        {{"path", path.toStdString()}, {"kinds", {"email", "nonsense"}}, {"words", {"marlowe"}}});
    ASSERT_TRUE(reply.startsWith(QStringLiteral("Redacted 3 item(s) on 2 page(s). Saved: ")))
        << reply.toStdString();
    EXPECT_EQ(allow.text, QStringLiteral("Redact 3 item(s) in “letter.pdf”?"));
    EXPECT_TRUE(allow.informative.startsWith(QStringLiteral(
        "Emails, “marlowe” will be removed for good from a copy of this PDF, on 2 page(s).")));
    // Takes the path from the reply; 7 is the length of "Saved: ".
    const QString out = reply.mid(reply.indexOf(QStringLiteral("Saved: ")) + 7);
    const QString left = fixtures::pdftotext(out);
    EXPECT_FALSE(left.contains(QStringLiteral("Marlowe")));
    EXPECT_FALSE(left.contains(QStringLiteral("example.org")));
    EXPECT_TRUE(left.contains(QStringLiteral("Nothing secret on this line")));
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // QDF form has its streams uncompressed. Searching the file as saved could miss words that are
    // still there inside compressed data.
    const QByteArray plain = fixtures::qpdfQdf(file.readAll());
    // Empty output would make the two searches below pass without proving anything.
    ASSERT_FALSE(plain.isEmpty());
    EXPECT_FALSE(plain.contains("Marlowe"));
    EXPECT_FALSE(plain.contains("example"));
    // The redaction must be the front entry even though find_personal_details ran before it.
    EXPECT_EQ(m_activity.entries().front().summary,
              QStringLiteral("3 item(s) redacted in letter.pdf"));
}

// ---- passwords and metadata

TEST_F(FormSignPrivacyTest, ProtectUnlockAndNoPasswordAnywhere)
{
    const QString path = write(QStringLiteral("plain.pdf"), PdfBuilder().addNumberedPages(1));
    // An empty password is answered as a missing one, so no copy is made that merely looks
    // protected.
    EXPECT_EQ(text("protect_with_password", {{"path", path.toStdString()}, {"password", ""}}),
              "Missing \"password\".");
    const QString secret = QStringLiteral("s3cret-Pass");
    const QString reply = text("protect_with_password",
                               {{"path", path.toStdString()}, {"password", secret.toStdString()}});
    const QString locked =
        QFileInfo(path).absolutePath() + QStringLiteral("/plain (protected).pdf");
    EXPECT_EQ(reply, QStringLiteral("Saved a password-protected copy: ") + locked);
    QByteArray shown;
    test::runTool(
        QStringLiteral("qpdf"),
        {QStringLiteral("--show-encryption"), QStringLiteral("--password=") + secret, locked},
        &shown);
    // AESv3 is the 256-bit AES method of PDF encryption. The next check shows that printing stays
    // allowed for whoever opens the copy.
    EXPECT_TRUE(shown.contains("AESv3")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("print high resolution: allowed"));
    // Without the password the reader gets no text. The line after it shows that the text is there
    // once the password is given.
    EXPECT_EQ(fixtures::pdftotext(locked), QString());
    EXPECT_TRUE(fixtures::pdftotext(locked, secret).contains(QStringLiteral("Page 1")));

    EXPECT_EQ(text("unlock_pdf", {{"path", locked.toStdString()}, {"password", "wrong"}}),
              "That password doesn't open plain (protected).pdf.");
    const QString unlocked =
        text("unlock_pdf", {{"path", locked.toStdString()}, {"password", secret.toStdString()}});
    // Suffixes add up, because the unlocked copy is named after the protected file it was made
    // from.
    const QString open =
        QFileInfo(path).absolutePath() + QStringLiteral("/plain (protected) (unlocked).pdf");
    EXPECT_EQ(unlocked, QStringLiteral("Saved a copy without a password: ") + open);
    EXPECT_TRUE(fixtures::pdftotext(open).contains(QStringLiteral("Page 1")));
    EXPECT_EQ(fixtures::qpdfCheckFailure(open), QString());

    // Runs after the protect call and both unlock calls, the failed one included, so none of them
    // may have put the password in its summary. The settings check that follows covers the stored
    // form of the log.
    for (const MCPActivity::Entry& entry : m_activity.entries())
        EXPECT_FALSE(entry.summary.contains(secret));
    EXPECT_FALSE(
        m_settings->value(QStringLiteral("mcpActivity")).toByteArray().contains(secret.toUtf8()));
}

TEST_F(FormSignPrivacyTest, MetadataGoesFromInfoAndXmp)
{
    const QString path =
        write(QStringLiteral("meta.pdf"), PdfBuilder().addNumberedPages(1).setTitle("Secret plan"));
    {
        // The inner scope ends the document's life before the tool opens the same path.
        pdf::Document doc = pdf::Document::open(path);
        doc.setInfo(QStringLiteral("Author"), QStringLiteral("Ann Marlowe"));
        // Entries of other programs' own.
        doc.setInfo(QStringLiteral("Company"), QStringLiteral("Marlowe Holdings"));
        doc.setInfo(QStringLiteral("SourceModified"), QStringLiteral("D:20240101"));
        doc.setXmpMetadata(
            "<x:xmpmeta xmlns:x='adobe:ns:meta/'><dc:creator>Ann Marlowe</dc:creator></x:xmpmeta>");
        pdf::writeToFile(doc, path);
    }
    const QString reply = text("remove_metadata", {{"path", path.toStdString()}});
    const QString out = QFileInfo(path).absolutePath() + QStringLiteral("/meta (clean).pdf");
    EXPECT_EQ(reply, QStringLiteral("Metadata removed. Saved: ") + out);
    const pdf::Document clean = pdf::Document::open(out);
    // Title and Author are read through the PDF layer first. The raw search further down also
    // catches values left in the file that this layer no longer reaches.
    EXPECT_EQ(clean.info(QStringLiteral("Title")), QString());
    EXPECT_EQ(clean.info(QStringLiteral("Author")), QString());
    EXPECT_TRUE(clean.xmpMetadata().isEmpty());
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray plain = fixtures::qpdfQdf(file.readAll());
    // One search covers three places, as the name was put in Author, in Company and in the XMP
    // creator.
    EXPECT_FALSE(plain.contains("Marlowe"));
    EXPECT_FALSE(plain.contains("Secret plan"));
    // Looks for the key itself, so an entry that was emptied but kept would still fail.
    EXPECT_FALSE(plain.contains("/Company"));
    EXPECT_FALSE(plain.contains("/SourceModified"));
    // The page's own text must survive, since only the metadata was to go.
    EXPECT_TRUE(fixtures::pdftotext(out).contains(QStringLiteral("Page 1")));
}

} // namespace
} // namespace parvel
