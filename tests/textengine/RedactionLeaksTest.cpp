// Redaction cases that used to leak or move text, each on a page written operator by operator,
// judged by independent readers: pdftotext (with -bbox for positions) and qpdf's uncompressed
// rewrite for what the bytes still hold.
#include "fixtures/PdfTools.h"
#include "fixtures/RawPdf.h"
#include "textengine/PageTextEngine.h"

#include <gtest/gtest.h>

#include <optional>

using namespace parvel;
using namespace parvel::fixtures;
using nlohmann::json;

namespace {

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
    QString error(const QList<QRectF>& areas)
    {
        try {
            redact(areas);
        } catch (const EngineError& e) {
            return e.message();
        }
        return QStringLiteral("(no error)");
    }
    QList<TextLine> lines()
    {
        return engine_json::decodeLines(engine.run("lines", json::array({0})).toUtf8());
    }
};

// What a one-page document may carry besides its content streams.
struct PageParts {
    std::vector<std::string> streams; // the page's /Contents, in order
    std::string resources;            // extra entries of the page's /Resources
    std::string pageKeys;             // extra entries of the page dictionary
    std::string catalogKeys;          // extra entries of the catalog
    // Objects that need the page's number: called with it, answers their bodies; their numbers
    // follow the page's, in order.
    std::function<std::vector<std::string>(int page)> more;
};

// A Letter page; font /F1 is Helvetica.
QByteArray onePage(const PageParts& parts)
{
    RawPdf pdf;
    const int catalog = pdf.reserve();
    const int pages = pdf.reserve();
    const int font = pdf.add(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    std::string contents;
    for (const std::string& s : parts.streams)
        contents += RawPdf::ref(pdf.addStream("", s)) + " ";
    const int page = pdf.reserve();
    pdf.set(page, "<< /Type /Page /Parent " + RawPdf::ref(pages) +
                      " /MediaBox [0 0 612 792] /Resources << /Font << /F1 " + RawPdf::ref(font) +
                      " >> " + parts.resources + " >> /Contents [" + contents + "] " +
                      parts.pageKeys + " >>");
    if (parts.more) {
        for (std::string& body : parts.more(page))
            pdf.add(std::move(body));
    }
    pdf.set(catalog,
            "<< /Type /Catalog /Pages " + RawPdf::ref(pages) + " " + parts.catalogKeys + " >>");
    pdf.set(pages, "<< /Type /Pages /Kids [" + RawPdf::ref(page) + "] /Count 1 >>");
    return pdf.build();
}

QByteArray onePage(const std::string& content)
{
    return onePage(PageParts{{content}, {}, {}, {}, {}});
}

// Whether the bytes still hold `text`, as a literal string or in hex.
bool holds(const QByteArray& qdf, const QByteArray& text)
{
    return qdf.contains(text) || qdf.toLower().contains(text.toHex());
}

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

struct Layout {
    const char* name;
    std::string content;
};

// The same three lines placed the ways producers place them.
const Layout kLayouts[] = {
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
void checkNeighbours(const Layout& layout, const Removal& removal)
{
    const QByteArray original = onePage(layout.content);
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
    for (const Layout& layout : kLayouts) {
        for (const Removal& removal : kRemovals) {
            SCOPED_TRACE(std::string(layout.name) + ", removing " + removal.name);
            checkNeighbours(layout, removal);
        }
    }
}

TEST(RedactionPatterns, TextInsideATilingPatternUnderTheAreaIsRemoved)
{
    PageParts parts;
    // A 200 × 100 box filled with a tiling pattern whose tile writes a word, and a box far from
    // the area filled with another pattern that writes a word of its own.
    parts.streams = {"BT /F1 12 Tf 72 720 Td (Plain words) Tj ET\n"
                     "q /Pattern cs /P1 scn 100 500 200 100 re f Q\n"
                     "q /Pattern cs /P2 scn 100 100 200 20 re f Q"};
    const auto pattern = [](const std::string& word) {
        const std::string content = "0.9 g 0 0 100 20 re f BT /F1 10 Tf 2 5 Td (" + word + ") Tj ET";
        return "<< /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 100 20] "
               "/XStep 100 /YStep 20 /Resources << /Font << /F1 3 0 R >> >> /Length " +
               std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
    };
    parts.more = [&](int) {
        return std::vector<std::string>{pattern("PATTERNSECRET"), pattern("KEPTPATTERN")};
    };
    // The patterns follow the page: catalog 1, pages 2, font 3, stream 4, page 5.
    parts.resources = "/Pattern << /P1 6 0 R /P2 7 0 R >>";
    const QByteArray pdf = onePage(parts);
    ASSERT_TRUE(holds(qpdfQdf(pdf), "PATTERNSECRET"));

    Engine e(pdf);
    // The second area lies where the cell's first tile would stand (the pattern starts at the
    // page's corner) but nothing is drawn: what the cell draws besides text is not judged by it.
    const QByteArray out = e.redact({QRectF(150, 520, 50, 40), QRectF(80, 0, 20, 20)});
    EXPECT_EQ(qpdfCheckFailure(out), QString());
    const QByteArray qdf = qpdfQdf(out);
    EXPECT_FALSE(holds(qdf, "PATTERNSECRET"));
    EXPECT_TRUE(holds(qdf, "KEPTPATTERN"));
    EXPECT_FALSE(mutoolText(writeScratch(out)).contains("PATTERNSECRET"));
    EXPECT_TRUE(pdftotext(out).contains("Plain words"));
    // The cell keeps what it draws besides text: the box under the area is still grey.
    const QImage page = pdftoppm(out);
    ASSERT_FALSE(page.isNull());
    for (const QPoint& p : {QPoint(120, 792 - 590), QPoint(290, 792 - 505), QPoint(190, 792 - 595)})
        EXPECT_EQ(qGray(page.pixel(p)), qGray(page.pixel(280, 792 - 510))) << p.x() << "," << p.y();
    EXPECT_LT(qGray(page.pixel(280, 792 - 510)), 250);
}

namespace {

// A tagged page whose structure tree has no parent tree: elements name their marked content
// through marked-content references, so only the tree itself tells which element owns which.
QByteArray pageWithoutParentTree()
{
    RawPdf pdf;
    const int catalog = pdf.reserve();
    const int pages = pdf.reserve();
    const int font = pdf.add(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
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
    pdf.set(page, "<< /Type /Page /Parent " + RawPdf::ref(pages) +
                      " /MediaBox [0 0 612 792] /Resources << /Font << /F1 " + RawPdf::ref(font) +
                      " >> >> /Contents " + RawPdf::ref(content) + " /StructParents 0 >>");
    pdf.set(catalog, "<< /Type /Catalog /Pages " + RawPdf::ref(pages) + " /StructTreeRoot " +
                         RawPdf::ref(root) + " /MarkInfo << /Marked true >> >>");
    pdf.set(pages, "<< /Type /Pages /Kids [" + RawPdf::ref(page) + "] /Count 1 >>");
    return pdf.build();
}

} // namespace

TEST(RedactionStructure, AnElementFoundOnlyThroughTheTreeLosesItsReplacementText)
{
    const QByteArray original = pageWithoutParentTree();
    ASSERT_TRUE(holds(qpdfQdf(original), "ORPHANSECRET"));
    Engine e(original);
    const QByteArray out = e.redact({QRectF(70, 715, 120, 20)});
    const QByteArray qdf = qpdfQdf(out);
    ASSERT_FALSE(qdf.isEmpty());
    EXPECT_EQ(qpdfCheckFailure(out), QString());
    for (const char* text : {"Orphanword", "ORPHANSECRET", "ORPHANALT"})
        EXPECT_FALSE(holds(qdf, text)) << text;
    EXPECT_TRUE(holds(qdf, "KEPTORPHAN"));
}
