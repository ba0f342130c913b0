// Redaction through the document model on pages that used to leak: a font that reports a
// sliver of a glyph box, structure-tree text, annotations. Judged on the saved file by
// pdftotext and qpdf's uncompressed rewrite.
#include "DocStateFixture.h"
#include "textengine/AwaitTask.h"

#include "fixtures/PdfTools.h"
#include "fixtures/RawPdf.h"

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::test;
using fixtures::RawPdf;

namespace {

// A Type 3 font whose glyphs are full-height boxes but whose font box claims 10 units of
// height: text readers measure its glyphs as 0.12 points tall at 12 points.
std::string sliverFont(RawPdf& pdf)
{
    const int glyph = pdf.addStream("", "600 0 0 0 600 700 d1 50 0 500 700 re f");
    std::string procs, differences;
    for (char c : std::string("DEHIN")) {
        procs += std::string("/") + c + " " + RawPdf::ref(glyph) + " ";
        differences += std::to_string(int(c)) + " /" + c + " ";
    }
    std::string widths;
    for (int c = 68; c <= 78; ++c)
        widths += "600 ";
    return "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 600 10] /FontMatrix [0.001 0 0 0.001 0 "
           "0] "
           "/CharProcs << " +
           procs + ">> /Encoding << /Type /Encoding /Differences [" + differences +
           "] >> /FirstChar 68 /LastChar 78 /Widths [" + widths + "] /Resources << >> >>";
}

QByteArray sliverPage()
{
    RawPdf pdf;
    const int catalog = pdf.reserve();
    const int pages = pdf.reserve();
    const int helvetica = pdf.add(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const int sliver = pdf.add(sliverFont(pdf));
    const int content = pdf.addStream("", "BT /F1 12 Tf 72 720 Td (Visible words before) Tj ET\n"
                                          "BT /T3 12 Tf 72 690 Td (HIDDEN) Tj ET\n"
                                          "BT /F1 12 Tf 72 660 Td (Visible words after) Tj ET");
    const int page =
        pdf.add("<< /Type /Page /Parent " + RawPdf::ref(pages) +
                " /MediaBox [0 0 612 792] /Resources << /Font << /F1 " + RawPdf::ref(helvetica) +
                " /T3 " + RawPdf::ref(sliver) + " >> >> /Contents " + RawPdf::ref(content) + " >>");
    pdf.set(catalog, "<< /Type /Catalog /Pages " + RawPdf::ref(pages) + " >>");
    pdf.set(pages, "<< /Type /Pages /Kids [" + RawPdf::ref(page) + "] /Count 1 >>");
    return pdf.build();
}

bool holds(const QByteArray& qdf, const QByteArray& text)
{
    return qdf.contains(text) || qdf.toLower().contains(text.toHex());
}

class RedactionLeaks : public ::testing::Test {
protected:
    void open(const QByteArray& pdf)
    {
        state = std::make_unique<DocState>(PDFFile::read(pdf, QStringLiteral("leaks.pdf")));
        state->setView(&view);
        state->setUndo(&undo);
    }
    void apply() { waitOrThrow(state->applyRedactions()); }
    QByteArray saved() { return state->file()->snapshot(); }

    std::unique_ptr<DocState> state;
    FakeView view;
    UndoManager undo;
};

} // namespace

TEST_F(RedactionLeaks, SearchMarksCoverWholeGlyphsEvenWhenTheFontReportsASliver)
{
    open(sliverPage());
    ASSERT_TRUE(fixtures::pdftotext(sliverPage()).contains("HIDDEN"));
    state->setRedactQuery(QStringLiteral("hidden"));
    state->markRedactionMatches();
    ASSERT_EQ(state->redactions().size(), 1);
    // The glyphs stand on y = 690 and are measured 0.8 em up, 0.2 em down.
    const QRectF mark = state->redactions().first().rect;
    EXPECT_LE(mark.top(), 690 - 2.4);
    EXPECT_GE(mark.bottom(), 690 + 9.6);
    EXPECT_LT(mark.bottom(), 720 - 9); // clear of the line above

    apply();
    EXPECT_EQ(state->editMessage(),
              QStringLiteral("Redacted: what was marked is gone from the page."));
    EXPECT_TRUE(state->redactions().isEmpty());
    const QString text = fixtures::pdftotext(saved());
    EXPECT_FALSE(text.contains("HIDDEN")) << text.toStdString();
    EXPECT_TRUE(text.contains("Visible words before")) << text.toStdString();
    EXPECT_TRUE(text.contains("Visible words after")) << text.toStdString();
    EXPECT_FALSE(holds(fixtures::qpdfQdf(saved()), "HIDDEN"));
}

namespace {

// Annotations over "Sensitive paragraph" (72..300 × 600..640) and one note far from it.
QByteArray annotatedPage()
{
    RawPdf pdf;
    const int catalog = pdf.reserve();
    const int pages = pdf.reserve();
    const int helvetica = pdf.add(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const int content = pdf.addStream("", "BT /F1 12 Tf 72 620 Td (Sensitive paragraph) Tj ET\n"
                                          "BT /F1 12 Tf 72 300 Td (Public paragraph) Tj ET");
    const int page = pdf.reserve();
    const std::string font = "/Resources << /Font << /Helv " + RawPdf::ref(helvetica) + " >> >>";
    const int freeTextLook =
        pdf.addStream("/Type /XObject /Subtype /Form /BBox [0 0 150 20] " + font,
                      "BT /Helv 10 Tf 2 6 Td (FREETEXTSECRET) Tj ET");
    const int freeText =
        pdf.add("<< /Type /Annot /Subtype /FreeText /Rect [80 610 230 630] /Contents "
                "(FREETEXTSECRET) /DA (/Helv 10 Tf 0 g) /AP << /N " +
                RawPdf::ref(freeTextLook) + " >> /P " + RawPdf::ref(page) + " >>");
    const int popup = pdf.reserve();
    const int note = pdf.add("<< /Type /Annot /Subtype /Text /Rect [250 615 270 635] /Contents "
                             "(NOTESECRET) /Popup " +
                             RawPdf::ref(popup) + " /P " + RawPdf::ref(page) + " >>");
    pdf.set(popup, "<< /Type /Annot /Subtype /Popup /Rect [400 500 550 600] /Parent " +
                       RawPdf::ref(note) + " >>");
    const int reply = pdf.add("<< /Type /Annot /Subtype /Text /Rect [500 100 520 120] /Contents "
                              "(REPLYSECRET) /IRT " +
                              RawPdf::ref(note) + " >>");
    const int fieldLook = pdf.addStream("/Type /XObject /Subtype /Form /BBox [0 0 120 20] " + font,
                                        "/Tx BMC BT /Helv 10 Tf 2 6 Td (FIELDSECRET) Tj ET EMC");
    const int field =
        pdf.add("<< /Type /Annot /Subtype /Widget /FT /Tx /T (account) /V (FIELDSECRET) "
                "/Rect [150 595 270 615] /DA (/Helv 10 Tf 0 g) /AP << /N " +
                RawPdf::ref(fieldLook) + " >> /P " + RawPdf::ref(page) + " >>");
    const int other =
        pdf.add("<< /Type /Annot /Subtype /Square /Rect [72 100 120 140] /Contents (KEPTNOTE) >>");
    pdf.set(page, "<< /Type /Page /Parent " + RawPdf::ref(pages) +
                      " /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                      RawPdf::ref(helvetica) + " >> >> /Contents " + RawPdf::ref(content) +
                      " /Annots [" + RawPdf::ref(freeText) + " " + RawPdf::ref(note) + " " +
                      RawPdf::ref(popup) + " " + RawPdf::ref(reply) + " " + RawPdf::ref(field) +
                      " " + RawPdf::ref(other) + "] >>");
    pdf.set(catalog, "<< /Type /Catalog /Pages " + RawPdf::ref(pages) + " /AcroForm << /Fields [" +
                         RawPdf::ref(field) + "] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv " +
                         RawPdf::ref(helvetica) + " >> >> >> >>");
    pdf.set(pages, "<< /Type /Pages /Kids [" + RawPdf::ref(page) + "] /Count 1 >>");
    return pdf.build();
}

} // namespace

TEST_F(RedactionLeaks, AnnotationsAndFieldsOverTheAreaLeaveWithTheirText)
{
    const QByteArray original = annotatedPage();
    const QByteArray before = fixtures::qpdfQdf(original);
    ASSERT_FALSE(before.isEmpty());
    for (const char* secret :
         {"FREETEXTSECRET", "NOTESECRET", "REPLYSECRET", "FIELDSECRET", "KEPTNOTE"})
        ASSERT_TRUE(holds(before, secret)) << secret;

    open(original);
    state->setRedactions({{0, QRectF(72, 600, 228, 40)}});
    apply();
    EXPECT_EQ(state->editMessage(),
              QStringLiteral("Redacted: what was marked is gone from the page."));

    const QByteArray out = saved();
    const QByteArray qdf = fixtures::qpdfQdf(out);
    ASSERT_FALSE(qdf.isEmpty());
    EXPECT_EQ(fixtures::qpdfCheckFailure(out), QString());
    for (const char* secret :
         {"Sensitive", "FREETEXTSECRET", "NOTESECRET", "REPLYSECRET", "FIELDSECRET"})
        EXPECT_FALSE(holds(qdf, secret)) << secret;
    // What lies elsewhere on the page stays. The field only reaches into the area: it keeps its
    // place, without the value that lay under the area.
    EXPECT_TRUE(holds(qdf, "KEPTNOTE"));
    EXPECT_TRUE(fixtures::pdftotext(out).contains("Public paragraph"));
    EXPECT_TRUE(qdf.contains("/Subtype /Widget"));
    EXPECT_FALSE(qdf.contains("/Subtype /Popup"));
}

namespace {

// A form as form editors write it: a push button captioned "Security Handler" whose appearance
// draws the two words apart, a text field valued "Jane Hiddenvalue", and a field valued "Both
// Sharedsecret" shown by two widgets; beside a line of the page's own text.
QByteArray formPage()
{
    RawPdf pdf;
    const int catalog = pdf.reserve();
    const int pages = pdf.reserve();
    const int page = pdf.reserve();
    const int helvetica = pdf.add(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const int bold = pdf.add(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
    const std::string fonts = "/Resources << /Font << /Helv " + RawPdf::ref(helvetica) +
                              " /HeBo " + RawPdf::ref(bold) + " >> >>";
    const int buttonLook = pdf.addStream(
        "/Type /XObject /Subtype /Form /BBox [0 0 109 20] " + fonts,
        "q 0.75 g 0 0 109 20 re f Q q 1 1 107 18 re W n BT /HeBo 12 Tf 0 g 6.86 5.857 Td "
        "(Security ) Tj 50.64 0 Td (Handler) Tj ET Q");
    const int button = pdf.add(
        "<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (Button4) /F 4 "
        "/Rect [210 722 319 742] /MK << /BG [0.75] /CA (Security Handler) >> "
        "/DA (/HeBo 12 Tf 0 g) /AP << /N " +
        RawPdf::ref(buttonLook) + " >> /P " + RawPdf::ref(page) + " >>");
    const auto textLook = [&](const std::string& value) {
        return pdf.addStream("/Type /XObject /Subtype /Form /BBox [0 0 200 20] " + fonts,
                             "/Tx BMC BT /Helv 10 Tf 2 6 Td (" + value + ") Tj ET EMC");
    };
    const int name = pdf.add("<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) "
                             "/V (Jane Hiddenvalue) /Rect [72 650 272 670] /DA (/Helv 10 Tf 0 g) "
                             "/AP << /N " +
                             RawPdf::ref(textLook("Jane Hiddenvalue")) + " >> /P " +
                             RawPdf::ref(page) + " >>");
    const int shared = pdf.reserve();
    const int sharedLook = textLook("Both Sharedsecret");
    const auto sharedWidget = [&](const std::string& rect) {
        return pdf.add("<< /Type /Annot /Subtype /Widget /Parent " + RawPdf::ref(shared) +
                       " /Rect [" + rect + "] /AP << /N " + RawPdf::ref(sharedLook) + " >> /P " +
                       RawPdf::ref(page) + " >>");
    };
    const int first = sharedWidget("72 500 272 520");
    const int second = sharedWidget("72 400 272 420");
    pdf.set(shared, "<< /FT /Tx /T (shared) /V (Both Sharedsecret) /DA (/Helv 10 Tf 0 g) /Kids [" +
                        RawPdf::ref(first) + " " + RawPdf::ref(second) + "] >>");
    const int content = pdf.addStream("", "BT /Helv 12 Tf 72 300 Td (Page words stay) Tj ET");
    pdf.set(page, "<< /Type /Page /Parent " + RawPdf::ref(pages) + " /MediaBox [0 0 612 792] " +
                      fonts + " /Contents " + RawPdf::ref(content) + " /Annots [" +
                      RawPdf::ref(button) + " " + RawPdf::ref(name) + " " + RawPdf::ref(first) +
                      " " + RawPdf::ref(second) + "] >>");
    pdf.set(catalog, "<< /Type /Catalog /Pages " + RawPdf::ref(pages) + " /AcroForm << /Fields [" +
                         RawPdf::ref(button) + " " + RawPdf::ref(name) + " " + RawPdf::ref(shared) +
                         "] /DA (/Helv 0 Tf 0 g) /DR " + fonts.substr(12) + " >> >>");
    pdf.set(pages, "<< /Type /Pages /Kids [" + RawPdf::ref(page) + "] /Count 1 >>");
    return pdf.build();
}

} // namespace

// A word marked inside a field's appearance goes, and so does its copy in the field's value or
// caption that a new appearance would be made from; the field and its other words stay.
TEST_F(RedactionLeaks, AFieldLosesOnlyTheMarkedWordOfItsAppearanceAndValue)
{
    const struct {
        const char* query;
        const char* kept;
        const char* gone;
        const char* source; // the string a new appearance would be made from
    } cases[] = {
        {"Handler", "Security", "Handler", "/CA (Security )"},
        {"Hiddenvalue", "Jane", "Hiddenvalue", "/V (Jane )"},
    };
    const QByteArray original = formPage();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        ASSERT_TRUE(fixtures::pdftotext(original).contains(c.gone));
        open(original);
        state->setRedactQuery(QString::fromLatin1(c.query));
        state->markRedactionMatches();
        ASSERT_EQ(state->redactions().size(), 1);
        apply();
        EXPECT_EQ(state->editMessage(),
                  QStringLiteral("Redacted: what was marked is gone from the page."));

        const QByteArray out = saved();
        EXPECT_EQ(fixtures::qpdfCheckFailure(out), QString());
        const QString path = fixtures::writeScratch(out, QStringLiteral("field-redacted.pdf"));
        for (const QString& text : {fixtures::pdftotext(out), fixtures::mutoolText(path)}) {
            EXPECT_TRUE(text.contains(c.kept)) << text.toStdString();
            EXPECT_TRUE(text.contains("Page words stay")) << text.toStdString();
            EXPECT_FALSE(text.contains(c.gone)) << text.toStdString();
        }
        const QByteArray qdf = fixtures::qpdfQdf(out);
        EXPECT_FALSE(holds(qdf, c.gone));
        EXPECT_TRUE(qdf.contains(c.source));
        EXPECT_EQ(qdf.count("/Subtype /Widget"), 4);
    }
}

// A word in the value of a field that another widget shows too can't go from one widget alone:
// the page is refused with a message, and nothing of it changes.
TEST_F(RedactionLeaks, AValueShownByAnotherWidgetTooIsRefusedNotReportedAsRedacted)
{
    const QByteArray original = formPage();
    open(original);
    state->setRedactions({{0, QRectF(100, 500, 172, 20)}});
    apply();
    const QString message = state->editMessage().value_or(QString());
    EXPECT_TRUE(message.startsWith("Page 1 couldn't be redacted: The marked text is part of a form "
                                   "field or comment"))
        << message.toStdString();
    EXPECT_EQ(state->redactions().size(), 1);
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(fixtures::pdftotext(saved()).count("Sharedsecret"), 2);
}

namespace {

// "World" drawn glyph by glyph from its last letter back to its first, and "Confidential"
// split over the page's two content streams.
QByteArray readingOrderPage()
{
    RawPdf pdf;
    const int catalog = pdf.reserve();
    const int pages = pdf.reserve();
    const int font = pdf.add(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const int first = pdf.addStream(
        "",
        "BT /F1 12 Tf 72 720 Td (Hello) Tj ET\n"
        "BT /F1 12 Tf 1 0 0 1 124.664 700 Tm (d) Tj 1 0 0 1 122 700 Tm (l) Tj 1 0 0 1 118 700 Tm "
        "(r) Tj 1 0 0 1 111.328 700 Tm (o) Tj 1 0 0 1 100 700 Tm (W) Tj ET\n"
        "BT /F1 12 Tf 72 680 Td (Confi) Tj ET");
    const int second = pdf.addStream("", "BT /F1 12 Tf 100.008 680 Td (dential) Tj ET\n"
                                         "BT /F1 12 Tf 72 660 Td (Last line) Tj ET");
    const int page =
        pdf.add("<< /Type /Page /Parent " + RawPdf::ref(pages) +
                " /MediaBox [0 0 612 792] /Resources << /Font << /F1 " + RawPdf::ref(font) +
                " >> >> /Contents [" + RawPdf::ref(first) + " " + RawPdf::ref(second) + "] >>");
    pdf.set(catalog, "<< /Type /Catalog /Pages " + RawPdf::ref(pages) + " >>");
    pdf.set(pages, "<< /Type /Pages /Kids [" + RawPdf::ref(page) + "] /Count 1 >>");
    return pdf.build();
}

} // namespace

TEST_F(RedactionLeaks, SearchAndMarksReadGlyphsInReadingOrder)
{
    const QByteArray original = readingOrderPage();
    // Other readers find both words.
    const QString text = fixtures::pdftotext(original);
    ASSERT_TRUE(text.contains("World")) << text.toStdString();
    ASSERT_TRUE(text.contains("Confidential")) << text.toStdString();

    open(original);
    for (const QString& query : {QStringLiteral("world"), QStringLiteral("Confidential")}) {
        state->setQuery(query);
        waitOrThrow(state->search());
        EXPECT_EQ(state->results().size(), 1) << query.toStdString();
        state->setRedactQuery(query);
        state->markRedactionMatches();
    }
    // A mark for each piece of a line the page drew apart.
    const qsizetype marks = state->redactions().size();
    ASSERT_GE(marks, 2);
    apply();
    EXPECT_EQ(state->editMessage(),
              QStringLiteral("Redacted: the %1 marked areas are gone from the page.").arg(marks));
    const QString after = fixtures::pdftotext(saved());
    EXPECT_FALSE(after.contains("World")) << after.toStdString();
    EXPECT_FALSE(after.contains("Confi")) << after.toStdString();
    EXPECT_FALSE(after.contains("dential")) << after.toStdString();
    EXPECT_TRUE(after.contains("Hello")) << after.toStdString();
    EXPECT_TRUE(after.contains("Last line")) << after.toStdString();
}

TEST_F(RedactionLeaks, ARedactedPageKeepsItsPlaceInTheStructureTree)
{
    RawPdf pdf;
    const int catalog = pdf.reserve();
    const int pages = pdf.reserve();
    const int font = pdf.add(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const int content =
        pdf.addStream("", "/P << /MCID 0 >> BDC BT /F1 12 Tf 72 720 Td (Tagged secret) Tj ET EMC\n"
                          "/P << /MCID 1 >> BDC BT /F1 12 Tf 72 600 Td (Tagged public) Tj ET EMC");
    const int page = pdf.reserve();
    const int root = pdf.reserve();
    const int first = pdf.add("<< /Type /StructElem /S /P /P " + RawPdf::ref(root) + " /Pg " +
                              RawPdf::ref(page) + " /K 0 >>");
    const int second = pdf.add("<< /Type /StructElem /S /P /P " + RawPdf::ref(root) + " /Pg " +
                               RawPdf::ref(page) + " /K 1 >>");
    pdf.set(root, "<< /Type /StructTreeRoot /K [" + RawPdf::ref(first) + " " + RawPdf::ref(second) +
                      "] /ParentTree << /Nums [0 [" + RawPdf::ref(first) + " " +
                      RawPdf::ref(second) + "]] >> /ParentTreeNextKey 1 >>");
    pdf.set(page, "<< /Type /Page /Parent " + RawPdf::ref(pages) +
                      " /MediaBox [0 0 612 792] /Resources "
                      "<< /Font << /F1 " +
                      RawPdf::ref(font) + " >> >> /Contents " + RawPdf::ref(content) +
                      " /StructParents 0 >>");
    pdf.set(catalog, "<< /Type /Catalog /Pages " + RawPdf::ref(pages) + " /StructTreeRoot " +
                         RawPdf::ref(root) + " /MarkInfo << /Marked true >> >>");
    pdf.set(pages, "<< /Type /Pages /Kids [" + RawPdf::ref(page) + "] /Count 1 >>");

    open(pdf.build());
    state->setRedactions({{0, QRectF(70, 715, 100, 20)}});
    apply();
    const QByteArray out = saved();
    EXPECT_FALSE(fixtures::pdftotext(out).contains("secret"));
    const fixtures::QpdfObjects objects(out);
    ASSERT_EQ(objects.pages().size(), 1);
    EXPECT_EQ(objects.dict(objects.pages().first()).value("/StructParents").toInt(-1), 0);
}

namespace {

// A tagged page whose marked content repeats its text: "Codeword" (72, 680) has replacement
// text inline in its property list and on its structure element and the element above it;
// "Hushword" (72, 640) has it in a property list named in the resources. Each shares its
// sequence with a word drawn before it further right, which stays. The lines at 720 and 500
// keep theirs. A second page, tagged too, holds "Farpage".
QByteArray taggedPages()
{
    RawPdf pdf;
    const int catalog = pdf.reserve();
    const int pages = pdf.reserve();
    const int font = pdf.add(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const int content = pdf.addStream(
        "", "/P << /MCID 0 >> BDC BT /F1 12 Tf 72 720 Td (Public intro) Tj ET EMC\n"
            "/Span << /MCID 1 /ActualText (INLINESECRET) >> BDC BT /F1 12 Tf 300 680 Td (Stays) Tj "
            "ET BT /F1 12 Tf 72 680 Td (Codeword) Tj ET EMC\n"
            "/Span /PR1 BDC BT /F1 12 Tf 300 640 Td (Remains) Tj ET BT /F1 12 Tf 72 640 Td "
            "(Hushword) Tj ET EMC\n"
            "/Span << /MCID 2 /ActualText (KEPTINLINE) >> BDC BT /F1 12 Tf 72 500 Td (Keptword) "
            "Tj ET EMC");
    const int farContent =
        pdf.addStream("", "/P << /MCID 0 >> BDC BT /F1 12 Tf 72 720 Td (Farpage) Tj ET EMC");
    const int page = pdf.reserve();
    const int far = pdf.reserve();
    const int root = pdf.reserve();
    const int section = pdf.reserve();
    const int intro = pdf.add("<< /Type /StructElem /S /P /P " + RawPdf::ref(section) + " /Pg " +
                              RawPdf::ref(page) + " /K 0 /Alt (KEPTALT) >>");
    const int secret = pdf.reserve();
    const int sentence = pdf.add("<< /Type /StructElem /S /P /P " + RawPdf::ref(section) +
                                 " /ActualText (PARENTSECRET) /K [" + RawPdf::ref(secret) + "] >>");
    pdf.set(secret, "<< /Type /StructElem /S /Span /P " + RawPdf::ref(sentence) + " /Pg " +
                        RawPdf::ref(page) +
                        " /K 1 /Alt (ALTSECRET) /ActualText (ELEMSECRET) /E (EXPSECRET) >>");
    const int kept = pdf.add("<< /Type /StructElem /S /Span /P " + RawPdf::ref(section) + " /Pg " +
                             RawPdf::ref(page) + " /K 2 /ActualText (KEPTELEM) >>");
    const int farElement =
        pdf.add("<< /Type /StructElem /S /P /P " + RawPdf::ref(section) + " /Pg " +
                RawPdf::ref(far) + " /K 0 /Alt (FARALT) /ActualText (FARSECRET) >>");
    pdf.set(section, "<< /Type /StructElem /S /Sect /P " + RawPdf::ref(root) + " /K [" +
                         RawPdf::ref(intro) + " " + RawPdf::ref(sentence) + " " +
                         RawPdf::ref(kept) + " " + RawPdf::ref(farElement) + "] >>");
    pdf.set(root, "<< /Type /StructTreeRoot /K [" + RawPdf::ref(section) +
                      "] /ParentTree << /Nums [0 [" + RawPdf::ref(intro) + " " +
                      RawPdf::ref(secret) + " " + RawPdf::ref(kept) + "] 1 [" +
                      RawPdf::ref(farElement) + "]] >> /ParentTreeNextKey 2 >>");
    pdf.set(page, "<< /Type /Page /Parent " + RawPdf::ref(pages) +
                      " /MediaBox [0 0 612 792] /Resources << /Font << /F1 " + RawPdf::ref(font) +
                      " >> /Properties << /PR1 << /ActualText (NAMEDSECRET) >> >> >> /Contents " +
                      RawPdf::ref(content) + " /StructParents 0 >>");
    pdf.set(far, "<< /Type /Page /Parent " + RawPdf::ref(pages) +
                     " /MediaBox [0 0 612 792] /Resources << /Font << /F1 " + RawPdf::ref(font) +
                     " >> >> /Contents " + RawPdf::ref(farContent) + " /StructParents 1 >>");
    pdf.set(catalog, "<< /Type /Catalog /Pages " + RawPdf::ref(pages) + " /StructTreeRoot " +
                         RawPdf::ref(root) + " /MarkInfo << /Marked true >> >>");
    pdf.set(pages, "<< /Type /Pages /Kids [" + RawPdf::ref(page) + " " + RawPdf::ref(far) +
                       "] /Count 2 >>");
    return pdf.build();
}

const char* const kRedactedTexts[] = {"Codeword",  "Hushword",   "INLINESECRET", "NAMEDSECRET",
                                      "ALTSECRET", "ELEMSECRET", "EXPSECRET",    "PARENTSECRET"};
const char* const kKeptTexts[] = {"KEPTALT", "KEPTINLINE", "KEPTELEM", "FARALT", "FARSECRET"};

} // namespace

TEST_F(RedactionLeaks, RedactedTextLeavesTheStructureTreeAndUndoBringsItBack)
{
    const QByteArray original = taggedPages();
    const QByteArray before = fixtures::qpdfQdf(original);
    ASSERT_FALSE(before.isEmpty());
    for (const char* text : kRedactedTexts)
        ASSERT_TRUE(holds(before, text)) << text;

    open(original);
    state->setRedactions({{0, QRectF(70, 630, 100, 65)}});
    apply();
    ASSERT_EQ(state->editMessage(),
              QStringLiteral("Redacted: what was marked is gone from the page."));

    QByteArray out = saved();
    QByteArray qdf = fixtures::qpdfQdf(out);
    ASSERT_FALSE(qdf.isEmpty());
    EXPECT_EQ(fixtures::qpdfCheckFailure(out), QString());
    for (const char* text : kRedactedTexts)
        EXPECT_FALSE(holds(qdf, text)) << text;
    for (const char* text : kKeptTexts)
        EXPECT_TRUE(holds(qdf, text)) << text;
    EXPECT_TRUE(qdf.contains("(Keptword)"));
    const QString words = fixtures::pdftotext(out);
    EXPECT_TRUE(words.contains("Public intro")) << words.toStdString();
    EXPECT_TRUE(words.contains("KEPTINLINE")) << words.toStdString();
    // What shared a sequence with a redacted word reads as its own glyphs now.
    EXPECT_TRUE(words.contains("Stays")) << words.toStdString();
    EXPECT_TRUE(words.contains("Remains")) << words.toStdString();
    // The page keeps its tagging: its entry in the parent tree, its marked content, and the
    // elements that name it name the page now in the document.
    const fixtures::QpdfObjects objects(out);
    ASSERT_EQ(objects.pages().size(), 2);
    EXPECT_EQ(objects.dict(objects.pages().first()).value("/StructParents").toInt(-1), 0);
    EXPECT_TRUE(qdf.contains("MCID 2"));
    const QJsonObject root = objects.resolve(objects.root().value("/StructTreeRoot")).toObject();
    const QJsonObject section =
        objects.resolve(objects.refsOf(root.value("/K")).value(0)).toObject();
    const QJsonObject intro =
        objects.resolve(objects.refsOf(section.value("/K")).value(0)).toObject();
    EXPECT_EQ(intro.value("/Pg").toString(), objects.pages().first());

    // One undo puts the page and its structure texts back; redo takes them away again.
    undo.undo();
    qdf = fixtures::qpdfQdf(saved());
    for (const char* text : {"Codeword", "ALTSECRET", "ELEMSECRET", "EXPSECRET", "PARENTSECRET"})
        EXPECT_TRUE(holds(qdf, text)) << text;
    undo.redo();
    out = saved();
    qdf = fixtures::qpdfQdf(out);
    EXPECT_EQ(fixtures::qpdfCheckFailure(out), QString());
    for (const char* text : kRedactedTexts)
        EXPECT_FALSE(holds(qdf, text)) << text;
    EXPECT_TRUE(holds(qdf, "KEPTELEM"));
}

TEST_F(RedactionLeaks, ADeletedPageLeavesNoTextInTheStructureTree)
{
    open(taggedPages());
    state->deletePages({1});
    ASSERT_EQ(state->pdf().pageCount(), 1);

    QByteArray out = saved();
    QByteArray qdf = fixtures::qpdfQdf(out);
    ASSERT_FALSE(qdf.isEmpty());
    EXPECT_EQ(fixtures::qpdfCheckFailure(out), QString());
    for (const char* text : {"Farpage", "FARALT", "FARSECRET"})
        EXPECT_FALSE(holds(qdf, text)) << text;
    // The elements of the page that stays keep theirs.
    for (const char* text : {"KEPTALT", "ELEMSECRET", "ALTSECRET", "KEPTELEM", "INLINESECRET"})
        EXPECT_TRUE(holds(qdf, text)) << text;

    // The open document loses nothing: undo brings the page back with its texts.
    undo.undo();
    ASSERT_EQ(state->pdf().pageCount(), 2);
    qdf = fixtures::qpdfQdf(saved());
    for (const char* text : {"Farpage", "FARALT", "FARSECRET"})
        EXPECT_TRUE(holds(qdf, text)) << text;
}
