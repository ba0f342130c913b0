// Redaction through the document model, one page laid out per way a real file can trip it: the
// marked word must be gone from what pdftotext reads and from the file's bytes, and every other
// word, on every page, must be read by pdftotext where it was. Each page is written operator by
// operator so that the case it stands for is plain to see.
#include "DocStateFixture.h"
#include "textengine/AwaitTask.h"

#include "fixtures/PdfTools.h"
#include "fixtures/RawPdf.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPointF>

#include <cmath>
#include <functional>
#include <optional>

using namespace parvel;
using namespace parvel::test;
using fixtures::PdfWord;
using fixtures::RawPdf;

namespace {

// Helvetica is one of the standard 14 fonts that PDF readers supply themselves, so neither widths
// nor a font program has to be written into the file.
const std::string kHelvetica =
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

// A Type 3 font with a box glyph for each of `letters`, 600 units wide, in a font whose box is
// `fontBox` and whose matrix is `matrix` (glyph space to text space).
std::string type3Font(RawPdf& pdf, const std::string& letters, const std::string& fontBox,
                      const std::string& matrix = "0.001 0 0 0.001 0 0", double unit = 1)
{
    // `unit` scales the numbers of the glyph program and /Widths together, but not `fontBox`,
    // which the caller gives in the same units. Both ways end at one size: 600 × 0.001 × 10 pt
    // and, with `unit` 0.001 and an identity matrix, 0.6 × 1 × 10 pt are each 6 points.
    const auto n = [unit](double v) { return std::to_string(v * unit); };
    // Every letter shares this one box, 480 wide and 700 tall, so the outline says nothing about
    // which letter is shown; a reader gets that from the encoding alone. d0 states the advance and
    // no bounding box, which leaves /FontBBox as the font's only stated height.
    const int glyph = pdf.addStream("", n(600) + " 0 d0 " + n(60) + " 0 " + n(480) + " " + n(700) +
                                            " re f");
    std::string procs, differences;
    // The range starts inverted so that the first letter sets both ends. A space in `letters`
    // widens it down to 32 and gets the empty name "/", the same in /CharProcs and /Differences,
    // so code 32 still finds its glyph.
    int first = 255, last = 0;
    for (char c : letters) {
        procs += std::string("/") + c + " " + RawPdf::ref(glyph) + " ";
        differences += std::to_string(int(c)) + " /" + c + " ";
        first = std::min(first, int(c));
        last = std::max(last, int(c));
    }
    // /Widths needs an entry for every code from first to last, including those without a glyph:
    // from the space (32) to Y (89) that makes 58 entries, though only 14 letters are given.
    std::string widths;
    for (int c = first; c <= last; ++c)
        widths += n(600) + " ";
    return "<< /Type /Font /Subtype /Type3 /FontBBox [" + fontBox + "] /FontMatrix [" + matrix +
           "] /CharProcs << " + procs + ">> /Encoding << /Type /Encoding /Differences [" +
           differences + "] >> /FirstChar " + std::to_string(first) + " /LastChar " +
           std::to_string(last) + " /Widths [" + widths + "] /Resources << >> >>";
}

// Letter pages, one per content stream, drawn with /F1 Helvetica and the fonts `fonts` adds
// (entries of /Font); `pageKeys` go into every page dictionary. With `shared`, every page draws
// the first stream, the very same object.
QByteArray build(const std::vector<std::string>& contents,
                 const std::function<std::string(RawPdf&)>& fonts = {},
                 const std::string& pageKeys = {}, bool shared = false)
{
    RawPdf pdf;
    // Pages name the tree as their /Parent, while the tree's /Kids is complete only after the last
    // page is added. Reserving the numbers first breaks that circle; the bodies are set at the
    // end.
    const int catalog = pdf.reserve();
    const int pages = pdf.reserve();
    const int helvetica = pdf.add(kHelvetica);
    // The callback adds its objects to this same file and returns an entry for the /Font
    // dictionary, such as "/T3 4 0 R", not a font object. An empty function adds nothing.
    const std::string more = fonts ? fonts(pdf) : std::string();
    std::string kids;
    int first = -1;
    for (const std::string& content : contents) {
        // With `shared`, `first` is -1 for the first page only, so one stream is written and later
        // pages take its number. The later strings then merely count pages: "(unused)" gives a
        // second page and is itself never written. Otherwise each page writes its own stream.
        int stream = shared ? first : -1;
        if (stream < 0)
            stream = first = pdf.addStream("", content);
        kids += RawPdf::ref(pdf.add("<< /Type /Page /Parent " + RawPdf::ref(pages) +
                                    " /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                                    RawPdf::ref(helvetica) + " " + more + " >> >> /Contents " +
                                    RawPdf::ref(stream) + " " + pageKeys + " >>")) +
                " ";
    }
    pdf.set(catalog, "<< /Type /Catalog /Pages " + RawPdf::ref(pages) + " >>");
    pdf.set(pages, "<< /Type /Pages /Kids [" + kids + "] /Count " +
                       std::to_string(contents.size()) + " >>");
    return pdf.build();
}

// An embedded TrueType font whose /Widths are narrower than its own advances, as subset
// fonts from some producers have: readers place glyphs by /Widths.
std::string narrowedFont(RawPdf& pdf)
{
    // The case depends on this system font. If it can't be opened, no /TT entry reaches the page's
    // resources, though its content selects that font.
    QFile file(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // /Length1 is the length of the font program before any compression, which PDF requires for an
    // embedded TrueType font.
    const int program = pdf.addStream("/Length1 " + std::to_string(bytes.size()),
                                      bytes.toStdString());
    const int descriptor = pdf.add(
        "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 "
        "1232] /ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 " +
        RawPdf::ref(program) + " >>");
    // All 95 codes advance 420 units, whatever the outlines need: at 10 points that is 4.2 points
    // a letter. In "e Secret by s" from x = 72, the word therefore runs from 80.4 to 105.6, and an
    // outline wider than its advance reaches into its neighbour's space.
    std::string widths;
    for (int c = 32; c <= 126; ++c)
        widths += "420 ";
    return "/TT " + RawPdf::ref(pdf.add("<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans "
                                        "/FirstChar 32 /LastChar 126 /Widths [" +
                                        widths + "] /Encoding /WinAnsiEncoding /FontDescriptor " +
                                        RawPdf::ref(descriptor) + " >>"));
}

// A form whose three text fields show one appearance stream (the value "field"), one of them
// turned a quarter counter-clockwise, on two pages that draw the same content stream. With
// `needAppearances` the form asks readers to make appearances anew.
QByteArray sharedFormFile(bool needAppearances)
{
    RawPdf pdf;
    const int catalog = pdf.reserve();
    const int pages = pdf.reserve();
    const int helvetica = pdf.add(kHelvetica);
    const std::string font = "/Resources << /Font << /Helv " + RawPdf::ref(helvetica) + " >> >>";
    // Three widgets point at this single stream, so a change made to it in place would show in all
    // of them, on both pages. /Tx BMC … EMC encloses the part that a reader replaces when it makes
    // the appearance anew.
    const int look = pdf.addStream("/Type /XObject /Subtype /Form /BBox [0 0 100 20] " + font,
                                   "/Tx BMC BT /Helv 10 Tf 2 6 Td (field) Tj ET EMC");
    // The matrix takes (x, y) to (-y, x), so the 100 × 20 box becomes -20..0 by 0..100. Fitting
    // that to the /Rect 450..470 by 400..500 is a plain shift by (470, 400), which puts the text's
    // start, (2, 6), at (464, 402), reading upwards.
    const int turnedLook =
        pdf.addStream("/Type /XObject /Subtype /Form /BBox [0 0 100 20] /Matrix [0 1 -1 0 0 0] " +
                          font,
                      "/Tx BMC BT /Helv 10 Tf 2 6 Td (Rotccw) Tj ET EMC");
    const int content = pdf.addStream(
        "", "BT /F1 12 Tf 72 720 Td (Name Secret here) Tj ET BT /F1 12 Tf 72 300 Td (Footer "
            "line) Tj ET");
    // Widgets name their page and parent field, and those list the widgets in turn, so these three
    // numbers must exist before any widget is written.
    const int page1 = pdf.reserve();
    const int page2 = pdf.reserve();
    const int parent = pdf.reserve();
    const auto widget = [&](int page, const std::string& rect, int ap, const std::string& more) {
        return pdf.add("<< /Type /Annot /Subtype /Widget /Rect [" + rect + "] /P " +
                       RawPdf::ref(page) + " /Parent " + RawPdf::ref(parent) +
                       " /AP << /N " + RawPdf::ref(ap) + " >> " + more + " >>");
    };
    // Each rectangle is as large as the appearance's box, so the text is shown unscaled. The third
    // widget sits on page 2 exactly where the first sits on page 1: an area applied to the wrong
    // page would hit it.
    const int w1 = widget(page1, "300 600 400 620", look, "");
    const int w2 = widget(page1, "300 500 400 520", look, "");
    const int w3 = widget(page2, "300 600 400 620", look, "");
    // This one is field and widget in a single object, so it has its own /T and /V, stands in
    // /Fields itself and needs no parent. /MK /R 90 states the same turn as its appearance's
    // matrix, for readers that build the appearance anew.
    const int turned = pdf.add("<< /Type /Annot /Subtype /Widget /FT /Tx /T (turned) /V (Rotccw) "
                               "/Rect [450 400 470 500] /P " +
                               RawPdf::ref(page1) + " /MK << /R 90 >> /AP << /N " +
                               RawPdf::ref(turnedLook) + " >> >>");
    pdf.set(parent, "<< /FT /Tx /T (shared) /V (field) /DA (/Helv 10 Tf 0 g) /Kids [" +
                        RawPdf::ref(w1) + " " + RawPdf::ref(w2) + " " + RawPdf::ref(w3) + "] >>");
    const std::string resources =
        "/Resources << /Font << /F1 " + RawPdf::ref(helvetica) + " >> >>";
    pdf.set(page1, "<< /Type /Page /Parent " + RawPdf::ref(pages) + " /MediaBox [0 0 612 792] " +
                       resources + " /Contents " + RawPdf::ref(content) + " /Annots [" +
                       RawPdf::ref(w1) + " " + RawPdf::ref(w2) + " " + RawPdf::ref(turned) + "] >>");
    pdf.set(page2, "<< /Type /Page /Parent " + RawPdf::ref(pages) + " /MediaBox [0 0 612 792] " +
                       resources + " /Contents " + RawPdf::ref(content) + " /Annots [" +
                       RawPdf::ref(w3) + "] >>");
    pdf.set(catalog, "<< /Type /Catalog /Pages " + RawPdf::ref(pages) + " /AcroForm << /Fields [" +
                         RawPdf::ref(parent) + " " + RawPdf::ref(turned) +
                         "] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv " + RawPdf::ref(helvetica) +
                         " >> >> " + (needAppearances ? "/NeedAppearances true " : "") + ">> >>");
    pdf.set(pages, "<< /Type /Pages /Kids [" + RawPdf::ref(page1) + " " + RawPdf::ref(page2) +
                       "] /Count 2 >>");
    return pdf.build();
}

// A page that draws one form twice: its text must stay at the place the area doesn't cover.
QByteArray formDrawnTwice()
{
    RawPdf pdf;
    const int catalog = pdf.reserve();
    const int pages = pdf.reserve();
    const int helvetica = pdf.add(kHelvetica);
    const int form = pdf.addStream("/Type /XObject /Subtype /Form /BBox [0 0 200 30] /Resources "
                                   "<< /Font << /F1 " +
                                       RawPdf::ref(helvetica) + " >> >>",
                                   "BT /F1 12 Tf 5 10 Td (Stamp Secret mark) Tj ET");
    // The form's text starts at (5, 10), so it lands at (77, 710) and (77, 410). Each drawing
    // needs its own q … Q: without them the second cm would add to the first and move the lower
    // copy to y = 1110, off the page.
    const int content = pdf.addStream("", "q 1 0 0 1 72 700 cm /Fm Do Q q 1 0 0 1 72 400 cm /Fm "
                                          "Do Q BT /F1 12 Tf 72 200 Td (Footer) Tj ET");
    const int page = pdf.add("<< /Type /Page /Parent " + RawPdf::ref(pages) +
                             " /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                             RawPdf::ref(helvetica) + " >> /XObject << /Fm " + RawPdf::ref(form) +
                             " >> >> /Contents " + RawPdf::ref(content) + " >>");
    pdf.set(catalog, "<< /Type /Catalog /Pages " + RawPdf::ref(pages) + " >>");
    pdf.set(pages, "<< /Type /Pages /Kids [" + RawPdf::ref(page) + "] /Count 1 >>");
    return pdf.build();
}

// A page laid over with another page's content, the way page overlays are made: a form with
// a matrix of its own (turned, or scaled), drawn after a cm of the page's.
QByteArray overlaidPage(const std::string& matrix, const std::string& placement)
{
    RawPdf pdf;
    const int catalog = pdf.reserve();
    const int pages = pdf.reserve();
    const int helvetica = pdf.add(kHelvetica);
    // The form's matrix applies first, then the page's cm. At half size, (72, 700) becomes (46,
    // 370) and then (76, 670). Turned and placed at 0.7, it becomes (92, 72) and then (84.4,
    // 80.4). An area must be carried back through both to meet the right glyphs. The inner q … cm
    // adds a third step for "lower field" alone.
    const int form = pdf.addStream(
        "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Matrix [" + matrix +
            "] /Resources << /Font << /F1 " + RawPdf::ref(helvetica) + " >> >>",
        "BT /F1 12 Tf 1 0 0 1 72 700 Tm (Rot ccw Secret field) Tj 0 -20 Td [(by) -250 (IT)] TJ "
        "ET q 1 0 0 1 0 -100 cm BT /F1 10 Tf 72 700 Td (lower field) Tj ET Q");
    // The footer is drawn by the page itself, outside the form and before its cm, so it shows
    // whether the page's own text stays put when the form's text is edited.
    const int content = pdf.addStream("", "BT /F1 12 Tf 72 60 Td (Page footer) Tj ET q " +
                                              placement + " cm /Fx Do Q");
    const int page = pdf.add("<< /Type /Page /Parent " + RawPdf::ref(pages) +
                             " /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                             RawPdf::ref(helvetica) + " >> /XObject << /Fx " + RawPdf::ref(form) +
                             " >> >> /Contents " + RawPdf::ref(content) + " >>");
    pdf.set(catalog, "<< /Type /Catalog /Pages " + RawPdf::ref(pages) + " >>");
    pdf.set(pages, "<< /Type /Pages /Kids [" + RawPdf::ref(page) + "] /Count 1 >>");
    return pdf.build();
}

// Text drawn inside a tiling pattern that fills a box under the area.
QByteArray patternPage()
{
    RawPdf pdf;
    const int catalog = pdf.reserve();
    const int pages = pdf.reserve();
    const int helvetica = pdf.add(kHelvetica);
    // The cell is as large as its steps and the pattern has no matrix, so tiles are counted from
    // the page's corner. The filled box at (100, 500) is one step across and 25 up: it shows
    // exactly one whole tile, with the word starting at (102, 505).
    const int pattern = pdf.addStream(
        "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 100 20] /XStep 100 "
        "/YStep 20 /Resources << /Font << /F1 " +
            RawPdf::ref(helvetica) + " >> >>",
        "BT /F1 10 Tf 2 5 Td (Secret) Tj ET");
    const int content =
        pdf.addStream("", "BT /F1 12 Tf 72 720 Td (Plain words) Tj ET\n"
                          "q /Pattern cs /P1 scn 100 500 100 20 re f Q\n"
                          "BT /F1 12 Tf 72 300 Td (Footer line) Tj ET");
    const int page = pdf.add("<< /Type /Page /Parent " + RawPdf::ref(pages) +
                             " /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                             RawPdf::ref(helvetica) + " >> /Pattern << /P1 " +
                             RawPdf::ref(pattern) + " >> >> /Contents " + RawPdf::ref(content) +
                             " >>");
    pdf.set(catalog, "<< /Type /Catalog /Pages " + RawPdf::ref(pages) + " >>");
    pdf.set(pages, "<< /Type /Pages /Kids [" + RawPdf::ref(page) + "] /Count 1 >>");
    return pdf.build();
}

// An annotation whose appearance draws the word through a form of its own, the same form the
// page draws elsewhere.
QByteArray annotationFormPage()
{
    RawPdf pdf;
    const int catalog = pdf.reserve();
    const int pages = pdf.reserve();
    const int helvetica = pdf.add(kHelvetica);
    const int label = pdf.addStream("/Type /XObject /Subtype /Form /BBox [0 0 100 20] /Resources "
                                    "<< /Font << /F1 " +
                                        RawPdf::ref(helvetica) + " >> >>",
                                    "BT /F1 10 Tf 2 6 Td (Secret) Tj ET");
    // The appearance holds no text of its own, only a call to the label form, so the word is found
    // only by following forms inside forms.
    const int look = pdf.addStream("/Type /XObject /Subtype /Form /BBox [0 0 100 20] /Resources "
                                   "<< /XObject << /L " +
                                       RawPdf::ref(label) + " >> >>",
                                   "/L Do");
    // The same label is drawn here at (302, 306), far from the annotation's copy at (102, 506).
    // Changing the label in place would take this one too, which the case's `kept` of 1 forbids.
    const int content = pdf.addStream("", "BT /F1 12 Tf 72 720 Td (Top line) Tj ET q 1 0 0 1 300 "
                                          "300 cm /L Do Q");
    const int annot = pdf.add("<< /Type /Annot /Subtype /PolyLine /Rect [100 500 200 520] "
                              "/Vertices [100 500 200 520] /AP << /N " +
                              RawPdf::ref(look) + " >> >>");
    const int page = pdf.add("<< /Type /Page /Parent " + RawPdf::ref(pages) +
                             " /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                             RawPdf::ref(helvetica) + " >> /XObject << /L " + RawPdf::ref(label) +
                             " >> >> /Contents " + RawPdf::ref(content) + " /Annots [" +
                             RawPdf::ref(annot) + "] >>");
    pdf.set(catalog, "<< /Type /Catalog /Pages " + RawPdf::ref(pages) + " >>");
    pdf.set(pages, "<< /Type /Pages /Kids [" + RawPdf::ref(page) + "] /Count 1 >>");
    return pdf.build();
}

// A polyline whose appearance writes its label below its own box: drawing clips the label away,
// but readers still extract it there.
QByteArray labelOutsideAppearance()
{
    RawPdf pdf;
    const int catalog = pdf.reserve();
    const int pages = pdf.reserve();
    const int helvetica = pdf.add(kHelvetica);
    // The text starts at (10, -95) in a box that spans 0 to 20 in height. Moved by the /Rect's
    // corner (100, 500) it is read at (110, 405), well below the annotation, so comparing the area
    // with /Rect alone would miss it.
    const int look = pdf.addStream("/Type /XObject /Subtype /Form /BBox [0 0 100 20] /Resources "
                                   "<< /Font << /F1 " +
                                       RawPdf::ref(helvetica) + " >> >>",
                                   "0 0 m 100 20 l S BT /F1 10 Tf 10 -95 Td (Polyline) Tj ET");
    const int content = pdf.addStream("", "BT /F1 12 Tf 72 720 Td (Top line) Tj ET BT /F1 12 Tf "
                                          "72 300 Td (Footer line) Tj ET");
    const int annot = pdf.add("<< /Type /Annot /Subtype /PolyLine /Rect [100 500 200 520] "
                              "/Vertices [100 500 200 520] /AP << /N " +
                              RawPdf::ref(look) + " >> >>");
    const int page = pdf.add("<< /Type /Page /Parent " + RawPdf::ref(pages) +
                             " /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                             RawPdf::ref(helvetica) + " >> >> /Contents " + RawPdf::ref(content) +
                             " /Annots [" + RawPdf::ref(annot) + "] >>");
    pdf.set(catalog, "<< /Type /Catalog /Pages " + RawPdf::ref(pages) + " >>");
    pdf.set(pages, "<< /Type /Pages /Kids [" + RawPdf::ref(page) + "] /Count 1 >>");
    return pdf.build();
}

// A file from the public test corpora kept under tests/fixtures/corpus.
QByteArray corpusFile(const char* name)
{
    // A file that can't be opened gives empty bytes. Its case then fails, having no word to read,
    // and isn't skipped.
    QFile file(QDir(QStringLiteral(PARVEL_CORPUS_DIR)).filePath(QString::fromLatin1(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Where the word is marked: by searching for it, or by a box drawn on page 0, given or around
// the first place pdftotext reads it (grown by a point).
struct MarkBy {
    // Search goes through the document's own query and may mark any page. The other two set an
    // area on page 0 directly; for WordBox the box stays empty here and is worked out in `check`.
    enum Kind { Search, WordBox, Box };
    MarkBy(Kind kind = Search, QRectF box = {}) : kind(kind), box(box) {}
    Kind kind;
    QRectF box; // Box only, page space
};

struct Case {
    Case(const char* name, QByteArray pdf, QString target, MarkBy mark = {}, int kept = 0,
         bool read = true, QStringList drawn = {})
        : name(name), pdf(std::move(pdf)), target(std::move(target)), mark(mark), kept(kept),
          read(read), drawn(drawn.isEmpty() ? QStringList{this->target} : std::move(drawn))
    {
    }
    const char* name;
    QByteArray pdf;
    // Must stay declared before `drawn`. The constructor moves its `target` parameter into this
    // member and then reads `this->target` for the default of `drawn`; members are initialized in
    // the order they are declared, so the other order would read a string not yet made.
    QString target;
    MarkBy mark;
    // A case with a count above 0 skips the search of the bytes, since the copy that stays needs
    // its string. Its count and the places of the copies are still checked.
    int kept; // how often pdftotext still reads the word afterwards (drawn outside the area)
    // Whether pdftotext reads the word at all before (it doesn't read tiling patterns); the
    // file's bytes are searched either way.
    bool read;
    QStringList drawn; // the strings the page draws the word with (the word itself, unless told)
};

QString describe(const QList<PdfWord>& words)
{
    QStringList out;
    for (const PdfWord& w : words)
        out << QStringLiteral("%1@(%2,%3)").arg(w.text).arg(w.x0, 0, 'f', 1).arg(w.y0, 0, 'f', 1);
    return out.join(QLatin1Char(' '));
}

// Looks for the text as a literal or as hex digits: "Secret" is also 536563726574. Only the hex
// comparison ignores case. It expects uncompressed input and a text written in one piece with
// one-byte codes, so a word that the page draws in parts must be looked for part by part, which is
// what `Case::drawn` is for.
bool holds(const QByteArray& qdf, const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    return qdf.contains(bytes) || qdf.toLower().contains(bytes.toHex());
}

// Comparing all four edges catches a word that was stretched or resized as well as one that moved.
// The tolerance is under half a point on each edge.
bool samePlace(const PdfWord& a, const PdfWord& b)
{
    return a.text == b.text && std::fabs(a.x0 - b.x0) < 0.5 && std::fabs(a.y0 - b.y0) < 0.5 &&
           std::fabs(a.x1 - b.x1) < 0.5 && std::fabs(a.y1 - b.y1) < 0.5;
}

int pageCount(const QByteArray& pdf)
{
    return pdf::Document::openData(pdf).pageCount();
}

// Proves the word is there, marks it, redacts through DocState, then judges the saved bytes by
// outside tools. It is a void function of its own because a failed ASSERT returns from the
// function it stands in: here that ends one case, not the whole run.
void check(const Case& c)
{
    const QString before = fixtures::pdftotext(c.pdf);
    if (c.read) {
        ASSERT_TRUE(before.contains(c.target)) << before.toStdString();
    }
    // Each piece must be found before the redaction. Otherwise its absence afterwards would prove
    // nothing, for instance if the file wrote it in a form that `holds` can't see.
    for (const QString& piece : c.drawn)
        ASSERT_TRUE(holds(fixtures::qpdfQdf(c.pdf), piece)) << piece.toStdString();
    const int pages = pageCount(c.pdf);
    QList<QList<PdfWord>> wordsBefore;
    for (int p = 0; p < pages; ++p)
        wordsBefore << fixtures::pdftotextWords(c.pdf, p);
    QRectF box = c.mark.box;
    // Takes the first word on page 0 whose text equals the target exactly. The corners are
    // normalized before growing, because adjusting a rectangle of negative height would shrink it
    // instead.
    if (c.mark.kind == MarkBy::WordBox) {
        const auto w = std::find_if(wordsBefore[0].begin(), wordsBefore[0].end(),
                                    [&](const PdfWord& w) { return w.text == c.target; });
        ASSERT_NE(w, wordsBefore[0].end());
        box = QRectF(QPointF(w->x0, w->y0), QPointF(w->x1, w->y1)).normalized().adjusted(-1, -1, 1, 1);
    }

    DocState state(PDFFile::read(c.pdf, QStringLiteral("cases.pdf")));
    FakeView view;
    UndoManager undo;
    state.setView(&view);
    state.setUndo(&undo);
    if (c.mark.kind != MarkBy::Search) {
        state.setRedactions({DocState::PageArea{0, box}});
    } else {
        // Here the document's own search has to find the word too, even when a line break splits
        // it. Without a mark there would be nothing to apply, so an empty result ends the case at
        // once.
        state.setRedactQuery(c.target);
        state.markRedactionMatches();
        ASSERT_FALSE(state.redactions().isEmpty()) << "search finds no " << c.target.toStdString();
    }
    // The marks are cleared when the redaction goes through. A refused page keeps its mark and
    // leaves a message, which is printed here as the reason.
    waitOrThrow(state.applyRedactions());
    ASSERT_TRUE(state.redactions().isEmpty()) << state.editMessage().value_or("").toStdString();

    const QByteArray saved = state.file()->snapshot();
    EXPECT_EQ(fixtures::qpdfCheckFailure(saved), QString());
    const QString after = fixtures::pdftotext(saved);
    // Counts over all pages and inside longer words. For a word that pdftotext couldn't read to
    // begin with, this holds trivially, and the search of the bytes below is what decides.
    EXPECT_EQ(after.count(c.target), c.kept) << after.toStdString();
    if (c.kept == 0) {
        for (const QString& piece : c.drawn)
            EXPECT_FALSE(holds(fixtures::qpdfQdf(saved), piece)) << piece.toStdString();
    }
    for (int p = 0; p < pages; ++p) {
        const QList<PdfWord> now = fixtures::pdftotextWords(saved, p);
        for (const PdfWord& w : wordsBefore[p]) {
            // When copies are to stay, only one on page 0 whose centre lies in the marked box is
            // excused. The others go on to the comparison below, so a kept copy must also be where
            // it was.
            const QPointF centre((w.x0 + w.x1) / 2, (w.y0 + w.y1) / 2);
            if (w.text == c.target && (!c.kept || (p == 0 && box.contains(centre))))
                continue;
            // Excuses the halves of a broken word: "confi-" loses its hyphen, and "confi" and
            // "dential" are both part of "confidential". One-letter words are left out of this on
            // purpose: the "e" beside "Secret" is part of it too, yet must be checked. A new case
            // should avoid longer neighbours that are part of its target, as they would go
            // unchecked.
            QString piece = w.text;
            if (piece.endsWith(QLatin1Char('-')))
                piece.chop(1);
            if (piece.size() > 1 && c.target.contains(piece))
                continue; // the word's part on a line of its own

            // Looks on the same page for each earlier word. Words that are new after the redaction
            // aren't noticed here.
            const bool kept =
                std::any_of(now.begin(), now.end(), [&](const PdfWord& a) { return samePlace(a, w); });
            EXPECT_TRUE(kept) << "page " << p + 1 << ": " << w.text.toStdString()
                              << " moved or went; before: " << describe(wordsBefore[p]).toStdString()
                              << "; after: " << describe(now).toStdString();
        }
    }
}

// The leading equals the font size, so at 10 points the baselines are 600, 590 and 580, with no
// room between lines. The middle line `b` carries the target, and `a` and `cc` are the neighbours
// that a mark taller than the glyphs would reach.
std::string lines3(const std::string& font, double size, const std::string& a,
                   const std::string& b, const std::string& cc)
{
    const std::string s = std::to_string(size);
    return "BT " + font + " " + s + " Tf " + s + " TL 72 600 Td (" + a + ") Tj T* (" + b +
           ") Tj T* (" + cc + ") Tj ET BT /F1 12 Tf 72 200 Td (Footer line) Tj ET";
}

} // namespace

TEST(RedactionCases, TheMarkedWordGoesAndEveryOtherWordStaysWhereItWas)
{
    // A case that gives only a name, a file and a target is marked by search and expects no copy
    // to stay. Where a count of 1 follows the mark, the page or file draws the word twice and only
    // one copy lies under the area.
    const Case cases[] = {
        {"small type with one-letter neighbours",
         build({"BT /F1 3 Tf 72 700 Td (e Secret by s) Tj ET BT /F1 12 Tf 72 200 Td (Footer) "
                 "Tj ET"}),
         "Secret"},
        {"tight kerning in TJ, no spaces",
         build({"BT /F1 10 Tf 72 700 Td [(IT) -250 (Secret) -250 (by)] TJ ET"}), "Secret"},
        {"a one-point font scaled by the text matrix",
         build({"BT /F1 1 Tf 9 0 0 9 72 700 Tm (by Secret IT) Tj 0 -1.1 Td (e above s) Tj ET"}),
         "Secret"},
        {"lines set solid in a Type 3 font with a tall box",
         build({lines3("/T3", 10, "IT ABOVE", "SECRET IT", "BY BELOW")},
               [](RawPdf& pdf) {
                   // At 10 points this box reaches 7 points below the baseline and 14 above. For
                   // the middle line at 590 that is 583 to 604, past the baseline at 600, while
                   // the drawn glyphs end at 597.
                   return "/T3 " + RawPdf::ref(pdf.add(
                                       type3Font(pdf, "ABEILOTVWRCSY ", "0 -700 600 1400")));
               }),
         "SECRET"},
        {"lines set solid in a Type 3 font with an absurd box",
         build({lines3("/T3", 10, "IT ABOVE", "SECRET IT", "BY BELOW")},
               [](RawPdf& pdf) {
                   // Here the box of the middle line spans 550 to 680 and swallows both neighbours
                   // whole, so the font's box can't serve as the height of its glyphs.
                   return "/T3 " + RawPdf::ref(pdf.add(
                                       type3Font(pdf, "ABEILOTVWRCSY ", "0 -4000 600 9000")));
               }),
         "SECRET"},
        {"a Type 3 font drawn in text space units",
         build({"BT /T3 10 Tf 72 700 Td (IT SECRET BY) Tj ET"},
               [](RawPdf& pdf) {
                   // Glyph space equals text space here, so the widths are 0.6, not 600. Code that
                   // takes a thousandth of an em for granted would measure these glyphs a thousand
                   // times too small.
                   return "/T3 " + RawPdf::ref(pdf.add(type3Font(pdf, "ABEILOTVWRCSY ",
                                                                 "0 -0.2 0.6 0.8",
                                                                 "1 0 0 1 0 0", 0.001)));
               }),
         "SECRET"},
        {"an embedded font whose widths are narrower than its glyphs",
         build({"BT /TT 10 Tf 72 700 Td (e Secret by s) Tj 0 -10 Td (IT below) Tj ET"},
               narrowedFont),
         "Secret"},
        {"a word broken by a hyphen at a line end",
         build({"BT /F1 12 Tf 72 700 Td (the confi-) Tj 0 -14 Td (dential part) Tj ET"}),
         "confidential", {}, 0, true, {"confi", "dential"}},
        {"glyphs read through replacement text",
         build({"BT /F1 12 Tf 72 700 Td (Name ) Tj /Span << /ActualText (Secret) >> BDC (XXXXXX) "
                "Tj EMC ( here) Tj ET"}),
         "Secret", {}, 0, true, {"Secret", "XXXXXX"}},
        {"a page turned a quarter",
         build({"BT /F1 12 Tf 72 700 Td (Alpha Secret top) Tj ET"}, {}, "/Rotate 90"),
         "Secret"},
        {"a word turned a quarter under a box",
         build({"BT /F1 12 Tf 0 1 -1 0 300 200 Tm (north Secret top) Tj ET"}), "Secret",
         {MarkBy::WordBox}},
        {"two pages drawing one content stream",
         build({"BT /F1 12 Tf 72 700 Td (Alpha Secret beta) Tj ET", "(unused)"}, {}, {}, true),
         "Secret", {MarkBy::WordBox}, 1},
        {"a form drawn twice", formDrawnTwice(), "Secret", {MarkBy::WordBox}, 1},
        {"fields sharing one appearance on pages sharing one content stream",
         sharedFormFile(false), "Secret", {MarkBy::WordBox}, 1},
        {"the same form asking for new appearances", sharedFormFile(true), "Secret",
         {MarkBy::WordBox}, 1},
        {"a page overlaid turned a quarter",
         overlaidPage("0 1 -1 0 792 0", "0.7 0 0 0.7 20 30"), "Secret"},
        {"a page overlaid at half size", overlaidPage("0.5 0 0 0.5 10 20", "1 0 0 1 30 300"),
         "Secret"},
        {"a page overlaid turned a quarter, under a box",
         overlaidPage("0 1 -1 0 792 0", "1 0 0 1 0 0"), "Secret", {MarkBy::WordBox}},
        {"text in a tiling pattern", patternPage(), "Secret", {MarkBy::Box, QRectF(90, 490, 120, 40)},
         0, false},
        {"an annotation drawing the word through a form", annotationFormPage(), "Secret",
         {MarkBy::Box, QRectF(95, 495, 110, 30)}, 1},
        {"an annotation's label drawn outside its box", labelOutsideAppearance(), "Polyline",
         {MarkBy::WordBox}},
        // Text fields, one shown turned a quarter by its appearance's matrix, beside page text
        // that repeats their values.
        {"a form file's page text beside its fields", corpusFile("form-fields-and-annotations.pdf"),
         "Thick"},
        {"a form file's page text, under a box", corpusFile("form-fields-and-annotations.pdf"),
         "green", {MarkBy::WordBox}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        check(c);
    }
}
