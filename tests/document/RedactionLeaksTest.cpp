// Redaction on pages that used to leak or move text, each written operator by operator: a font
// that reports a sliver of a glyph box, annotations and fields, structure-tree text, patterns,
// glyphs drawn out of reading order, and the same lines placed the ways producers place them.
// Run through the open document (its undo step and message) or by the page-text engine's command
// alone, and judged by independent readers: pdftotext (with -bbox for positions), mutool, and
// qpdf's check and uncompressed rewrite for what the bytes still hold.
#include "DocStateFixture.h"
#include "textengine/AwaitTask.h"

#include "fixtures/PdfTools.h"
#include "fixtures/RawPdf.h"
#include "textengine/PageTextEngine.h"

#include <gtest/gtest.h>

#include <optional>

using namespace parvel;
using namespace parvel::test;
using namespace parvel::fixtures;
using nlohmann::json;

namespace {

// What every fixture file has: the catalog, the page tree and Helvetica, objects 1 to 3.
struct Fixture {
    RawPdf pdf;
    const int catalog = pdf.reserve();
    const int pages = pdf.reserve();
    const int helvetica = pdf.add(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");

    // A Letter page of the tree; `rest` holds its other entries.
    std::string page(const std::string& rest) const
    {
        return "<< /Type /Page /Parent " + RawPdf::ref(pages) + " /MediaBox [0 0 612 792] " + rest +
               " >>";
    }
    // Resources whose font /F1 is Helvetica, with `more` fonts.
    std::string fonts(const std::string& more = {}) const
    {
        return "/Resources << /Font << /F1 " + RawPdf::ref(helvetica) + " " + more + " >> >>";
    }
    QByteArray build(const std::vector<int>& kids, const std::string& catalogKeys = {})
    {
        std::string refs;
        for (int kid : kids)
            refs += RawPdf::ref(kid) + " ";
        pdf.set(catalog,
                "<< /Type /Catalog /Pages " + RawPdf::ref(pages) + " " + catalogKeys + " >>");
        pdf.set(pages, "<< /Type /Pages /Kids [" + refs + "] /Count " +
                           std::to_string(kids.size()) + " >>");
        return pdf.build();
    }
};

// One page of the streams' contents, in order, and /F1.
QByteArray onePage(const std::vector<std::string>& streams)
{
    Fixture f;
    std::string contents;
    for (const std::string& s : streams)
        contents += RawPdf::ref(f.pdf.addStream("", s)) + " ";
    const int page = f.pdf.add(f.page(f.fonts() + " /Contents [" + contents + "]"));
    return f.build({page});
}

// Whether the bytes still hold `text`, as a literal string or in hex.
bool holds(const QByteArray& qdf, const QByteArray& text)
{
    return qdf.contains(text) || qdf.toLower().contains(text.toHex());
}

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
    Fixture f;
    const int sliver = f.pdf.add(sliverFont(f.pdf));
    const int content = f.pdf.addStream("", "BT /F1 12 Tf 72 720 Td (Visible words before) Tj ET\n"
                                            "BT /T3 12 Tf 72 690 Td (HIDDEN) Tj ET\n"
                                            "BT /F1 12 Tf 72 660 Td (Visible words after) Tj ET");
    const int page = f.pdf.add(
        f.page(f.fonts("/T3 " + RawPdf::ref(sliver)) + " /Contents " + RawPdf::ref(content)));
    return f.build({page});
}

// Annotations over "Sensitive paragraph" (72..300 × 600..640) and one note far from it.
QByteArray annotatedPage()
{
    Fixture f;
    RawPdf& pdf = f.pdf;
    const int content = pdf.addStream("", "BT /F1 12 Tf 72 620 Td (Sensitive paragraph) Tj ET\n"
                                          "BT /F1 12 Tf 72 300 Td (Public paragraph) Tj ET");
    const int page = pdf.reserve();
    const std::string font = "/Resources << /Font << /Helv " + RawPdf::ref(f.helvetica) + " >> >>";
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
    pdf.set(page, f.page(f.fonts() + " /Contents " + RawPdf::ref(content) + " /Annots [" +
                         RawPdf::ref(freeText) + " " + RawPdf::ref(note) + " " +
                         RawPdf::ref(popup) + " " + RawPdf::ref(reply) + " " + RawPdf::ref(field) +
                         " " + RawPdf::ref(other) + "]"));
    return f.build({page}, "/AcroForm << /Fields [" + RawPdf::ref(field) +
                               "] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv " +
                               RawPdf::ref(f.helvetica) + " >> >> >>");
}

// A form as form editors write it: a push button captioned "Security Handler" whose appearance
// draws the two words apart, a text field valued "Jane Hiddenvalue", and a field valued "Both
// Sharedsecret" shown by two widgets; beside a line of the page's own text.
QByteArray formPage()
{
    Fixture f;
    RawPdf& pdf = f.pdf;
    const int page = pdf.reserve();
    const int bold = pdf.add(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
    const std::string fonts = "/Resources << /Font << /Helv " + RawPdf::ref(f.helvetica) +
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
    pdf.set(page, f.page(fonts + " /Contents " + RawPdf::ref(content) + " /Annots [" +
                         RawPdf::ref(button) + " " + RawPdf::ref(name) + " " + RawPdf::ref(first) +
                         " " + RawPdf::ref(second) + "]"));
    return f.build({page}, "/AcroForm << /Fields [" + RawPdf::ref(button) + " " +
                               RawPdf::ref(name) + " " + RawPdf::ref(shared) +
                               "] /DA (/Helv 0 Tf 0 g) /DR " + fonts.substr(12) + " >>");
}

// "World" drawn glyph by glyph from its last letter back to its first, and "Confidential"
// split over the page's two content streams.
QByteArray readingOrderPage()
{
    return onePage(
        {"BT /F1 12 Tf 72 720 Td (Hello) Tj ET\n"
         "BT /F1 12 Tf 1 0 0 1 124.664 700 Tm (d) Tj 1 0 0 1 122 700 Tm (l) Tj 1 0 0 1 118 700 Tm "
         "(r) Tj 1 0 0 1 111.328 700 Tm (o) Tj 1 0 0 1 100 700 Tm (W) Tj ET\n"
         "BT /F1 12 Tf 72 680 Td (Confi) Tj ET",
         "BT /F1 12 Tf 100.008 680 Td (dential) Tj ET\n"
         "BT /F1 12 Tf 72 660 Td (Last line) Tj ET"});
}

// Two tagged paragraphs, "Tagged secret" (72, 720) and "Tagged public" (72, 600).
QByteArray taggedParagraphs()
{
    Fixture f;
    RawPdf& pdf = f.pdf;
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
    pdf.set(page, f.page(f.fonts() + " /Contents " + RawPdf::ref(content) + " /StructParents 0"));
    return f.build({page},
                   "/StructTreeRoot " + RawPdf::ref(root) + " /MarkInfo << /Marked true >>");
}

// A tagged page whose marked content repeats its text: "Codeword" (72, 680) has replacement
// text inline in its property list and on its structure element and the element above it;
// "Hushword" (72, 640) has it in a property list named in the resources. Each shares its
// sequence with a word drawn before it further right, which stays. The lines at 720 and 500
// keep theirs. A second page, tagged too, holds "Farpage".
QByteArray taggedPages()
{
    Fixture f;
    RawPdf& pdf = f.pdf;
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
    pdf.set(page, f.page("/Resources << /Font << /F1 " + RawPdf::ref(f.helvetica) +
                         " >> /Properties << /PR1 << /ActualText (NAMEDSECRET) >> >> >> "
                         "/Contents " +
                         RawPdf::ref(content) + " /StructParents 0"));
    pdf.set(far, f.page(f.fonts() + " /Contents " + RawPdf::ref(farContent) + " /StructParents 1"));
    return f.build({page, far},
                   "/StructTreeRoot " + RawPdf::ref(root) + " /MarkInfo << /Marked true >>");
}

// A tagged page whose structure tree has no parent tree: elements name their marked content
// through marked-content references, so only the tree itself tells which element owns which.
QByteArray pageWithoutParentTree()
{
    Fixture f;
    RawPdf& pdf = f.pdf;
    const int content =
        pdf.addStream("", "/Span << /MCID 0 >> BDC BT /F1 12 Tf 72 720 Td (Orphanword) Tj ET EMC\n"
                          "/Span << /MCID 1 >> BDC BT /F1 12 Tf 72 600 Td (Keptword) Tj ET EMC");
    const int page = pdf.reserve();
    const int root = pdf.reserve();
    const int gone = pdf.add("<< /Type /StructElem /S /Span /P " + RawPdf::ref(root) +
                             " /K << /Type /MCR /MCID 0 /Pg " + RawPdf::ref(page) +
                             " >> /ActualText (ORPHANSECRET) /Alt (ORPHANALT) >>");
    const int kept = pdf.add("<< /Type /StructElem /S /Span /P " + RawPdf::ref(root) + " /Pg " +
                             RawPdf::ref(page) + " /K 1 /ActualText (KEPTORPHAN) >>");
    pdf.set(root,
            "<< /Type /StructTreeRoot /K [" + RawPdf::ref(gone) + " " + RawPdf::ref(kept) + "] >>");
    pdf.set(page, f.page(f.fonts() + " /Contents " + RawPdf::ref(content) + " /StructParents 0"));
    return f.build({page},
                   "/StructTreeRoot " + RawPdf::ref(root) + " /MarkInfo << /Marked true >>");
}

// A 200 × 100 box filled with a tiling pattern whose tile writes a word, and a box far from the
// redacted area filled with another pattern that writes a word of its own.
QByteArray patternPage()
{
    Fixture f;
    const auto pattern = [&](const std::string& word) {
        return f.pdf.addStream(
            "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 100 20] "
            "/XStep 100 /YStep 20 /Resources << /Font << /F1 " +
                RawPdf::ref(f.helvetica) + " >> >>",
            "0.9 g 0 0 100 20 re f BT /F1 10 Tf 2 5 Td (" + word + ") Tj ET");
    };
    const int secret = pattern("PATTERNSECRET");
    const int kept = pattern("KEPTPATTERN");
    const int content = f.pdf.addStream("", "BT /F1 12 Tf 72 720 Td (Plain words) Tj ET\n"
                                            "q /Pattern cs /P1 scn 100 500 200 100 re f Q\n"
                                            "q /Pattern cs /P2 scn 100 100 200 20 re f Q");
    const int page =
        f.pdf.add(f.page("/Resources << /Font << /F1 " + RawPdf::ref(f.helvetica) +
                         " >> /Pattern << /P1 " + RawPdf::ref(secret) + " /P2 " +
                         RawPdf::ref(kept) + " >> >> /Contents " + RawPdf::ref(content)));
    return f.build({page});
}

// The page-text engine with one document open.
struct Engine {
    PageTextEngine engine;
    explicit Engine(const QByteArray& pdf)
    {
        engine.run("open", json::array({pdf.toBase64().toStdString()}));
    }
    QByteArray redact(const QList<QRectF>& areas)
    {
        json rects = json::array();
        for (const QRectF& r : areas)
            rects.push_back(
                {{"x", r.x()}, {"y", r.y()}, {"width", r.width()}, {"height", r.height()}});
        const QString answer = engine.run("redact", json::array({0, rects.dump(), "[0,0,0]"}));
        return QByteArray::fromBase64(engine_json::decodePDFOut(answer.toUtf8()).pdf.toLatin1());
    }
    QList<TextLine> lines()
    {
        return engine_json::decodeLines(engine.run("lines", json::array({0})).toUtf8());
    }
};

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

const QString kRedacted = QStringLiteral("Redacted: what was marked is gone from the page.");

// A page redacted one way, and what must have left it and what must stay.
struct Leak {
    const char* name;
    QByteArray (*page)();
    // Through the open document, marked by a search for `query` or else by `areas`; or by the
    // engine's command alone.
    const char* query = nullptr;
    QList<QRectF> areas = {};
    bool engineOnly = false;
    QStringList gone = {}; // neither in the bytes nor read by pdftotext
    QStringList kept = {}; // still in the bytes
    QStringList read = {}; // still read by pdftotext
    // Anything else the case shows, on the redacted file.
    void (*more)(const QByteArray& out) = nullptr;
};

const QStringList kTaggedGone = {"Codeword",  "Hushword",   "INLINESECRET", "NAMEDSECRET",
                                 "ALTSECRET", "ELEMSECRET", "EXPSECRET",    "PARENTSECRET"};

const Leak kLeaks[] = {
    {.name = "a font that reports a sliver of its glyphs",
     .page = sliverPage,
     .query = "hidden",
     .gone = {"HIDDEN"},
     .read = {"Visible words before", "Visible words after"}},
    // What lies elsewhere on the page stays. The field only reaches into the area: it keeps its
    // place, without the value that lay under the area.
    {.name = "annotations and fields over the area",
     .page = annotatedPage,
     .areas = {QRectF(72, 600, 228, 40)},
     .gone = {"Sensitive", "FREETEXTSECRET", "NOTESECRET", "REPLYSECRET", "FIELDSECRET",
              "/Subtype /Popup"},
     .kept = {"KEPTNOTE", "/Subtype /Widget"},
     .read = {"Public paragraph"}},
    {.name = "a page in the structure tree",
     .page = taggedParagraphs,
     .areas = {QRectF(70, 715, 100, 20)},
     .gone = {"secret"},
     .read = {"Tagged public"},
     .more =
         [](const QByteArray& out) {
             const QpdfObjects objects(out);
             ASSERT_EQ(objects.pages().size(), 1);
             EXPECT_EQ(objects.dict(objects.pages().first()).value("/StructParents").toInt(-1), 0);
         }},
    {.name = "replacement text in marked content and the structure tree",
     .page = taggedPages,
     .areas = {QRectF(70, 630, 100, 65)},
     .gone = kTaggedGone,
     .kept = {"KEPTALT", "KEPTINLINE", "KEPTELEM", "FARALT", "FARSECRET", "(Keptword)", "MCID 2"},
     // What shared a sequence with a redacted word reads as its own glyphs now.
     .read = {"Public intro", "KEPTINLINE", "Stays", "Remains"},
     // The page keeps its tagging: its entry in the parent tree, its marked content, and the
     // elements that name it name the page now in the document.
     .more =
         [](const QByteArray& out) {
             const QpdfObjects objects(out);
             ASSERT_EQ(objects.pages().size(), 2);
             EXPECT_EQ(objects.dict(objects.pages().first()).value("/StructParents").toInt(-1), 0);
             const QJsonObject root =
                 objects.resolve(objects.root().value("/StructTreeRoot")).toObject();
             const QJsonObject section =
                 objects.resolve(objects.refsOf(root.value("/K")).value(0)).toObject();
             const QJsonObject intro =
                 objects.resolve(objects.refsOf(section.value("/K")).value(0)).toObject();
             EXPECT_EQ(intro.value("/Pg").toString(), objects.pages().first());
         }},
    {.name = "an element found only through the tree",
     .page = pageWithoutParentTree,
     .areas = {QRectF(70, 715, 120, 20)},
     .engineOnly = true,
     .gone = {"Orphanword", "ORPHANSECRET", "ORPHANALT"},
     .kept = {"KEPTORPHAN"}},
    // The second area lies where the cell's first tile would stand (the pattern starts at the
    // page's corner) but nothing is drawn: what the cell draws besides text is not judged by it.
    {.name = "text inside a tiling pattern",
     .page = patternPage,
     .areas = {QRectF(150, 520, 50, 40), QRectF(80, 0, 20, 20)},
     .engineOnly = true,
     .gone = {"PATTERNSECRET"},
     .kept = {"KEPTPATTERN"},
     .read = {"Plain words"},
     .more =
         [](const QByteArray& out) {
             EXPECT_FALSE(mutoolText(writeScratch(out)).contains("PATTERNSECRET"));
             // The cell keeps what it draws besides text: the box under the area is still grey.
             const QImage page = pdftoppm(out);
             ASSERT_FALSE(page.isNull());
             for (const QPoint& p :
                  {QPoint(120, 792 - 590), QPoint(290, 792 - 505), QPoint(190, 792 - 595)})
                 EXPECT_EQ(qGray(page.pixel(p)), qGray(page.pixel(280, 792 - 510)))
                     << p.x() << "," << p.y();
             EXPECT_LT(qGray(page.pixel(280, 792 - 510)), 250);
         }},
};

} // namespace

TEST_F(RedactionLeaks, WhatLayUnderTheAreaLeavesTheFileAndTheRestStays)
{
    // A lambda, so that a failed assertion ends only its case.
    const auto check = [this](const Leak& c) {
        const QByteArray original = c.page();
        const QByteArray before = qpdfQdf(original);
        ASSERT_FALSE(before.isEmpty());
        const QString textBefore = pdftotext(original);
        // Each text that must go was there to begin with (a dictionary key may not be).
        for (const QString& text : c.gone) {
            if (text.startsWith('/'))
                continue;
            ASSERT_TRUE(holds(before, text.toLatin1()) || textBefore.contains(text))
                << text.toStdString();
        }

        QByteArray out;
        if (c.engineOnly) {
            out = Engine(original).redact(c.areas);
        } else {
            open(original);
            if (c.query) {
                state->setRedactQuery(QString::fromLatin1(c.query));
                state->markRedactionMatches();
                ASSERT_EQ(state->redactions().size(), 1);
            } else {
                QList<DocState::PageArea> marks;
                for (const QRectF& area : c.areas)
                    marks.append({0, area});
                state->setRedactions(marks);
            }
            apply();
            EXPECT_EQ(state->editMessage(), kRedacted);
            EXPECT_TRUE(state->redactions().isEmpty());
            out = saved();
        }

        const QByteArray qdf = qpdfQdf(out);
        ASSERT_FALSE(qdf.isEmpty());
        EXPECT_EQ(qpdfCheckFailure(out), QString());
        const QString text = pdftotext(out);
        for (const QString& gone : c.gone) {
            EXPECT_FALSE(holds(qdf, gone.toLatin1())) << gone.toStdString();
            EXPECT_FALSE(text.contains(gone)) << gone.toStdString();
        }
        for (const QString& kept : c.kept)
            EXPECT_TRUE(holds(qdf, kept.toLatin1())) << kept.toStdString();
        for (const QString& read : c.read)
            EXPECT_TRUE(text.contains(read)) << read.toStdString() << "\n" << text.toStdString();
        if (c.more)
            c.more(out);
    };
    for (const Leak& c : kLeaks) {
        SCOPED_TRACE(c.name);
        check(c);
    }
}

TEST_F(RedactionLeaks, SearchMarksCoverWholeGlyphsEvenWhenTheFontReportsASliver)
{
    open(sliverPage());
    ASSERT_TRUE(pdftotext(sliverPage()).contains("HIDDEN"));
    state->setRedactQuery(QStringLiteral("hidden"));
    state->markRedactionMatches();
    ASSERT_EQ(state->redactions().size(), 1);
    // The glyphs stand on y = 690 and are measured 0.8 em up, 0.2 em down.
    const QRectF mark = state->redactions().first().rect;
    EXPECT_LE(mark.top(), 690 - 2.4);
    EXPECT_GE(mark.bottom(), 690 + 9.6);
    EXPECT_LT(mark.bottom(), 720 - 9); // clear of the line above
}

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
        ASSERT_TRUE(pdftotext(original).contains(c.gone));
        open(original);
        state->setRedactQuery(QString::fromLatin1(c.query));
        state->markRedactionMatches();
        ASSERT_EQ(state->redactions().size(), 1);
        apply();
        EXPECT_EQ(state->editMessage(), kRedacted);

        const QByteArray out = saved();
        EXPECT_EQ(qpdfCheckFailure(out), QString());
        const QString path = writeScratch(out, QStringLiteral("field-redacted.pdf"));
        for (const QString& text : {pdftotext(out), mutoolText(path)}) {
            EXPECT_TRUE(text.contains(c.kept)) << text.toStdString();
            EXPECT_TRUE(text.contains("Page words stay")) << text.toStdString();
            EXPECT_FALSE(text.contains(c.gone)) << text.toStdString();
        }
        const QByteArray qdf = qpdfQdf(out);
        EXPECT_FALSE(holds(qdf, c.gone));
        EXPECT_TRUE(qdf.contains(c.source));
        EXPECT_EQ(qdf.count("/Subtype /Widget"), 4);
    }
}

// A word in the value of a field that another widget shows too can't go from one widget alone:
// the page is refused with a message, and nothing of it changes.
TEST_F(RedactionLeaks, AValueShownByAnotherWidgetTooIsRefusedNotReportedAsRedacted)
{
    open(formPage());
    state->setRedactions({{0, QRectF(100, 500, 172, 20)}});
    apply();
    const QString message = state->editMessage().value_or(QString());
    EXPECT_TRUE(message.startsWith("Page 1 couldn't be redacted: The marked text is part of a form "
                                   "field or comment"))
        << message.toStdString();
    EXPECT_EQ(state->redactions().size(), 1);
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(pdftotext(saved()).count("Sharedsecret"), 2);
}

TEST_F(RedactionLeaks, SearchAndMarksReadGlyphsInReadingOrder)
{
    const QByteArray original = readingOrderPage();
    // Other readers find both words.
    const QString text = pdftotext(original);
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
    const QString after = pdftotext(saved());
    EXPECT_FALSE(after.contains("World")) << after.toStdString();
    EXPECT_FALSE(after.contains("Confi")) << after.toStdString();
    EXPECT_FALSE(after.contains("dential")) << after.toStdString();
    EXPECT_TRUE(after.contains("Hello")) << after.toStdString();
    EXPECT_TRUE(after.contains("Last line")) << after.toStdString();
}

// One undo puts the page and its structure texts back; redo takes them away again.
TEST_F(RedactionLeaks, UndoBringsRedactedStructureTextBackAndRedoTakesItAgain)
{
    open(taggedPages());
    state->setRedactions({{0, QRectF(70, 630, 100, 65)}});
    apply();
    ASSERT_EQ(state->editMessage(), kRedacted);

    undo.undo();
    QByteArray qdf = qpdfQdf(saved());
    for (const char* text : {"Codeword", "ALTSECRET", "ELEMSECRET", "EXPSECRET", "PARENTSECRET"})
        EXPECT_TRUE(holds(qdf, text)) << text;
    undo.redo();
    const QByteArray out = saved();
    qdf = qpdfQdf(out);
    EXPECT_EQ(qpdfCheckFailure(out), QString());
    for (const QString& text : kTaggedGone)
        EXPECT_FALSE(holds(qdf, text.toLatin1())) << text.toStdString();
    EXPECT_TRUE(holds(qdf, "KEPTELEM"));
}

TEST_F(RedactionLeaks, ADeletedPageLeavesNoTextInTheStructureTree)
{
    open(taggedPages());
    state->deletePages({1});
    ASSERT_EQ(state->pdf().pageCount(), 1);

    QByteArray out = saved();
    QByteArray qdf = qpdfQdf(out);
    ASSERT_FALSE(qdf.isEmpty());
    EXPECT_EQ(qpdfCheckFailure(out), QString());
    for (const char* text : {"Farpage", "FARALT", "FARSECRET"})
        EXPECT_FALSE(holds(qdf, text)) << text;
    // The elements of the page that stays keep theirs.
    for (const char* text : {"KEPTALT", "ELEMSECRET", "ALTSECRET", "KEPTELEM", "INLINESECRET"})
        EXPECT_TRUE(holds(qdf, text)) << text;

    // The open document loses nothing: undo brings the page back with its texts.
    undo.undo();
    ASSERT_EQ(state->pdf().pageCount(), 2);
    qdf = qpdfQdf(saved());
    for (const char* text : {"Farpage", "FARALT", "FARSECRET"})
        EXPECT_TRUE(holds(qdf, text)) << text;
}

namespace {

std::optional<PdfWord> word(const QList<PdfWord>& words, const QString& text)
{
    for (const PdfWord& w : words) {
        if (w.text == text)
            return w;
    }
    return std::nullopt;
}

QRectF boxOf(const PdfWord& w)
{
    return QRectF(w.x0, w.y0, w.x1 - w.x0, w.y1 - w.y0);
}

// The three lines every layout draws, 20 points apart from y = 720 down.
const QStringList kFirstLine{"Alpha", "keeps", "place"};
const QStringList kMiddleLine{"Bravo", "Charlie", "Delta"};
const QStringList kLastLine{"Omega", "stays", "put"};

struct LineLayout {
    const char* name;
    std::string content;
};

// The same three lines placed the ways producers place them.
const LineLayout kLayouts[] = {
    {"Td in a text object per line", "BT /F1 12 Tf 72 720 Td (Alpha keeps place) Tj ET\n"
                                     "BT /F1 12 Tf 72 700 Td (Bravo Charlie Delta) Tj ET\n"
                                     "BT /F1 12 Tf 72 680 Td (Omega stays put) Tj ET"},
    {"Td relative to the line before",
     "BT /F1 12 Tf 72 720 Td (Alpha keeps place) Tj 0 -20 Td (Bravo Charlie Delta) Tj "
     "0 -20 Td (Omega stays put) Tj ET"},
    {"TD", "BT /F1 12 Tf 72 720 TD (Alpha keeps place) Tj 0 -20 TD (Bravo Charlie Delta) Tj "
           "T* (Omega stays put) Tj ET"},
    {"T* and the quote operator",
     "BT /F1 12 Tf 20 TL 72 720 Td (Alpha keeps place) Tj T* (Bravo Charlie Delta) Tj "
     "(Omega stays put) ' ET"},
    {"Tm", "BT /F1 12 Tf 1 0 0 1 72 720 Tm (Alpha keeps place) Tj 1 0 0 1 72 700 Tm "
           "(Bravo Charlie Delta) Tj 1 0 0 1 72 680 Tm (Omega stays put) Tj ET"},
    {"TJ with kerning",
     "BT /F1 12 Tf 72 720 Td [(Alpha) -300 ( keeps) 40 ( place)] TJ 0 -20 Td "
     "[(Bravo) -300 ( Charlie) 60 ( Delta)] TJ 0 -20 Td [(Omega) -120 ( stays put)] TJ ET"},
    {"Tz 150 with TJ", "BT /F1 12 Tf 150 Tz 72 720 Td (Alpha keeps place) Tj 0 -20 Td "
                       "[(Bravo) -200 ( Charlie Delta)] TJ 0 -20 Td (Omega stays put) Tj ET"},
    {"Tz 150 and word spacing",
     "BT /F1 12 Tf 150 Tz 3 Tw 1 Tc 72 720 Td (Alpha keeps place) Tj 0 -20 Td "
     "(Bravo Charlie Delta) Tj 0 -20 Td (Omega stays put) Tj ET"},
};

struct Removal {
    const char* name;
    QStringList words; // of the middle line
};

const Removal kRemovals[] = {
    {"the whole line", kMiddleLine},
    {"the first word", {"Bravo"}},
    {"the last word", {"Delta"}},
};

const TextLine* lineWith(const QList<TextLine>& lines, const QString& text)
{
    for (const TextLine& l : lines) {
        if (l.text.contains(text))
            return &l;
    }
    return nullptr;
}

// Removes the removal's words from the layout and checks every other word's place. (A
// function of its own, so that a failed assertion ends only this case.)
void checkNeighbours(const LineLayout& layout, const Removal& removal)
{
    const QByteArray original = onePage({layout.content});
    const QList<PdfWord> before = pdftotextWords(original);
    ASSERT_EQ(before.size(), 9);

    QRectF area;
    for (const QString& w : removal.words) {
        const std::optional<PdfWord> found = word(before, w);
        ASSERT_TRUE(found) << w.toStdString();
        area = area.united(boxOf(*found));
    }
    Engine e(original);
    const QList<TextLine> linesBefore = e.lines();
    const QByteArray out = e.redact({area.adjusted(-0.5, -1, 0.5, 1)});

    // Every word that was not under the area is read at the very place it had.
    const QList<PdfWord> after = pdftotextWords(out);
    EXPECT_EQ(after.size(), 9 - removal.words.size());
    for (const PdfWord& b : before) {
        const std::optional<PdfWord> a = word(after, b.text);
        if (removal.words.contains(b.text)) {
            EXPECT_FALSE(a) << b.text.toStdString() << " is still there";
            EXPECT_FALSE(holds(qpdfQdf(out), b.text.toLatin1())) << b.text.toStdString();
            continue;
        }
        ASSERT_TRUE(a) << b.text.toStdString() << " is gone";
        EXPECT_NEAR(a->x0, b.x0, 0.02) << b.text.toStdString();
        EXPECT_NEAR(a->x1, b.x1, 0.02) << b.text.toStdString();
        EXPECT_NEAR(a->y0, b.y0, 0.02) << b.text.toStdString();
    }

    // The engine reads the other lines exactly where they were, and what is left of
    // the middle line keeps its start or its end.
    const QList<TextLine> linesAfter = e.lines();
    for (const QString& kept : {kFirstLine.join(' '), kLastLine.join(' ')}) {
        const TextLine* b = lineWith(linesBefore, kept);
        const TextLine* a = lineWith(linesAfter, kept);
        ASSERT_TRUE(b && a) << kept.toStdString();
        EXPECT_NEAR(a->x, b->x, 0.01) << kept.toStdString();
        EXPECT_NEAR(a->y, b->y, 0.01) << kept.toStdString();
        EXPECT_NEAR(a->w, b->w, 0.01) << kept.toStdString();
    }
    const TextLine* middle = lineWith(linesBefore, QStringLiteral("Charlie"));
    ASSERT_TRUE(middle);
    if (removal.words.size() == 3) {
        EXPECT_EQ(linesAfter.size(), 2);
    } else if (removal.words.first() == "Bravo") {
        const TextLine* rest = lineWith(linesAfter, QStringLiteral("Delta"));
        ASSERT_TRUE(rest);
        EXPECT_NEAR(rest->x + rest->w, middle->x + middle->w, 0.01);
        EXPECT_NEAR(rest->y, middle->y, 0.01);
    } else {
        const TextLine* rest = lineWith(linesAfter, QStringLiteral("Bravo"));
        ASSERT_TRUE(rest);
        EXPECT_NEAR(rest->x, middle->x, 0.01);
        EXPECT_NEAR(rest->y, middle->y, 0.01);
    }
}

} // namespace

TEST(RedactionNeighbours, EveryOtherWordKeepsItsExactPlace)
{
    for (const LineLayout& layout : kLayouts) {
        for (const Removal& removal : kRemovals) {
            SCOPED_TRACE(std::string(layout.name) + ", removing " + removal.name);
            checkNeighbours(layout, removal);
        }
    }
}
