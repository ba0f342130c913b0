/*
 * Checks text search and text selection against PDFs built in memory, comparing the text, pages
 * and rectangles that come back with what was drawn. Two builders feed the tests: one lays out
 * plain lines of text through PdfBuilder, the other writes raw objects so that content streams,
 * forms and annotations can be spelled out exactly. The bytes go through Document::openData, then
 * a search or a Selection factory yields selections whose string, pages and lineRects are
 * compared. Each test builds its own document, so they share no state, but their word indexes,
 * offsets and coordinates depend on the exact fixture text. The last test also asks pdftotext, and
 * its answer must agree before search is judged.
 */
#include "fixtures/PdfBuilder.h"
#include "pdf/Search.h"
#include "pdf/Selection.h"

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::fixtures;

namespace {

// Three pages; page 2 is rotated and offset, so rectangles must come back in its user space.
pdf::Document threePages()
{
    PageSpec one;
    one.texts.push_back({72, 700, "Le Café de Flore", 12, Font::DejaVuSans});
    one.texts.push_back({72, 680, "CAFE NOIR and cafe au lait", 12, Font::DejaVuSans});
    PageSpec two;
    // Two corners, not a corner and a size: the page is 612 by 792 with its lower left at (100,
    // 200). Before rotation, text at (172, 900) is 72 points in from the left edge and 92 below
    // the top, so a result that forgot the offset would be out by 100 or 200 points.
    two.mediaBox = {100, 200, 712, 992};
    two.rotate = 90;
    two.texts.push_back({172, 900, "the quick brown", 12});
    two.texts.push_back({172, 880, "fox jumps over", 12});
    PageSpec three;
    three.texts.push_back({72, 700, "Straße und STRASSE", 12, Font::DejaVuSans});
    return pdf::Document::openData(PdfBuilder().addPage(one).addPage(two).addPage(three).build());
}

// Keeps the order of the matches and gives the text as the page has it, not as it was typed in the
// query, so a search for "cafe" can be seen to have hit "Café".
QStringList strings(const QList<pdf::Selection>& found)
{
    QStringList out;
    for (const pdf::Selection& s : found)
        out.append(s.string());
    return out;
}

} // namespace

// Runs one table of queries over the same document. Expected matches are listed in document order,
// so a right set in the wrong order fails too.
TEST(Search, FoldsCaseAndDiacriticsOrCaseOnly)
{
    const pdf::Document doc = threePages();
    struct Case {
        QString query;
        // The first flag ignores case and the second ignores diacritics; {} takes the defaults,
        // which ignore both. With {true, false}, "cafe" finds "CAFE" and "cafe" but not "Café".
        pdf::SearchOptions options;
        QStringList expected;
    };
    // Spaces around a query don't count, so "  cafe " matches the bare words and a query of spaces
    // alone matches nothing. Folding can change length: the seven letters of "strasse" match the
    // six of "Straße", and the match must still cover just the original word. A space in the query
    // also matches a line break, which then shows up in the match as "\n".
    const Case cases[] = {
        {"  cafe ", {}, {QStringLiteral("Café"), "CAFE", "cafe"}},
        {QStringLiteral("CAFÉ"), {}, {QStringLiteral("Café"), "CAFE", "cafe"}},
        {"cafe", {true, false}, {"CAFE", "cafe"}},
        {QStringLiteral("café"), {true, false}, {QStringLiteral("Café")}},
        {"cafe", {false, false}, {"cafe"}},
        {QStringLiteral("strasse"), {}, {QStringLiteral("Straße"), "STRASSE"}},
        {"brown fox", {}, {"brown\nfox"}}, // across a line break
        {"zebra", {}, {}},
        {"   ", {}, {}},
    };
    for (const Case& c : cases) {
        const pdf::SearchResult result = pdf::findInDocument(doc, c.query, c.options);
        EXPECT_EQ(strings(result.matches), c.expected) << c.query.toStdString();
        EXPECT_FALSE(result.cancelled);
    }
    // The same query limited to one page: all three matches are on the first page, and the second
    // has none.
    EXPECT_EQ(strings(pdf::findInPage(doc.page(0), "cafe")).size(), 3);
    EXPECT_TRUE(pdf::findInPage(doc.page(1), "cafe").isEmpty());
}

// Uses a match that spans two lines of the rotated page, then a search whose callback stops it
// early.
TEST(Search, MatchesKnowTheirPagesAndLinesAndTheSearchCanBeStopped)
{
    const pdf::Document doc = threePages();
    const QList<pdf::Selection> fox = pdf::findInDocument(doc, "brown fox").matches;
    ASSERT_EQ(fox.size(), 1);
    const pdf::Page page = doc.page(1);
    EXPECT_EQ(fox[0].pages(), QList<pdf::Page>{page});
    const QList<QRectF> rects = fox[0].lineRects(page);
    ASSERT_EQ(rects.size(), 2);
    // The line starts at x 172. In Helvetica 12 "the quick " is about 51 points wide, so "brown"
    // starts near 223; a rectangle for the whole line would start at 172 and fail the bound of
    // 212.
    EXPECT_GT(rects[0].x(), 172 + 40) << "\"brown\" is at the end of the first line";
    EXPECT_NEAR(rects[1].x(), 172, 0.5);
    // User space has y growing upwards, so the first line, drawn at 900, has the larger minY. The
    // bounds enclose both rectangles, which makes their lowest edge that of the second line, drawn
    // at 880.
    EXPECT_GT(pdf::minY(rects[0]), pdf::minY(rects[1]));
    EXPECT_NEAR(pdf::minY(fox[0].bounds(page)), pdf::minY(rects[1]), 0.01);
    EXPECT_TRUE(fox[0].lineRects(doc.page(0)).isEmpty());

    // Returning false from the callback stops the search. One call in all means the first report
    // already has done at 1 or more: a report with done at 0 would return true and lead to a
    // second call.
    int calls = 0;
    const pdf::SearchResult stopped = pdf::findInDocument(doc, "e", {}, [&](int done, int total) {
        ++calls;
        EXPECT_EQ(total, 3);
        return done < 1;
    });
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_EQ(calls, 1);
    // A stopped search may keep what it found so far, but only from the page it had finished.
    // value(0) gives a default page instead of reading out of range if a selection had no pages.
    for (const pdf::Selection& s : stopped.matches)
        EXPECT_EQ(s.pages().value(0), doc.page(0));
}

// Goes through the ways to make a selection from geometry, all with points in the page's user
// space, and then joins two of them.
TEST(Selection, MadeFromPointsWordsLinesAndRectangles)
{
    const pdf::Document doc = threePages();
    const pdf::Page p1 = doc.page(0), p2 = doc.page(1), p3 = doc.page(2);
    const pdf::TextPage t1 = pdf::TextPage::load(p1);
    const pdf::TextPage t2 = pdf::TextPage::load(p2);

    // The centre of a word's own rectangle is sure to hit that word, so the test needs no font
    // widths. The point (500, 100) is far from any text, and there the word selection is empty
    // rather than the nearest word.
    const QPointF inCafe = t1.words()[1].rect.center();
    EXPECT_EQ(pdf::Selection::word(p1, inCafe).string(), QStringLiteral("Café"));
    EXPECT_EQ(pdf::Selection::line(p1, inCafe).string(), QStringLiteral("Le Café de Flore"));
    EXPECT_TRUE(pdf::Selection::word(p1, {500, 100}).isEmpty());

    // From the middle of page 2 back to page 1: ordered by document, whatever the drag order.
    const QRectF jumps = t2.words()[4].rect; // "jumps"
    const QRectF flore = t1.words()[3].rect; // "Flore"
    // Half a point inside a letter's left edge puts the caret before that letter. So "Flore" is
    // taken from its F, while on page 2 the selection ends before the j of "jumps" and keeps the
    // space after "fox".
    const pdf::Selection drag = pdf::Selection::between(
        p2, QPointF(jumps.left() + 0.5, jumps.center().y()), p1, QPointF(flore.left() + 0.5, flore.center().y()));
    EXPECT_EQ(drag.pages(), (QList<pdf::Page>{p1, p2}));
    EXPECT_EQ(drag.string(), QStringLiteral("Flore\nCAFE NOIR and cafe au lait\nthe quick brown\nfox "));
    // Two lines are touched on each page, the first and last of them only in part, which makes
    // four pieces by line. A page break joins the text with "\n" just as a line break does.
    EXPECT_EQ(drag.lineRects(p1).size(), 2);
    EXPECT_EQ(drag.lineRects(p2).size(), 2);
    EXPECT_EQ(drag.byLine().size(), 4);
    EXPECT_EQ(drag.byLine()[1].string(), "CAFE NOIR and cafe au lait");

    // Across three pages the middle page is selected whole.
    const pdf::Selection across = pdf::Selection::between(p1, t1.lines()[1].rect.center(), p3, {72, 700});
    // The end point (72, 700) is where page 3's first letter starts, so nothing on that page is
    // selected and it is left out of the pages. The next selection ends below and to the right of
    // its text, which takes the page in.
    EXPECT_EQ(across.pages(), (QList<pdf::Page>{p1, p2}));
    const pdf::Selection all = pdf::Selection::between(p1, {0, 792}, p3, {700, 0});
    EXPECT_EQ(all.pages(), (QList<pdf::Page>{p1, p2, p3}));

    // A rectangle over the first words of both lines of page 2.
    QRectF box = t2.words()[0].rect.united(t2.words()[3].rect);
    // The box spans both lines but is only as wide as "the" and "fox", so it picks a column. A
    // selection between two points would have run on through "quick brown" to the end of the first
    // line.
    const pdf::Selection column = pdf::Selection::inRect(p2, box);
    EXPECT_EQ(column.string(), "the\nfox");
    EXPECT_EQ(column.lineRects(p2).size(), 2);

    pdf::Selection sum = column;
    // Added last, yet "Café" comes first in the string: the parts are ordered by their place in
    // the document, not by when they were added.
    sum.add(pdf::Selection::word(p1, inCafe));
    EXPECT_EQ(sum.string(), QStringLiteral("Café\nthe\nfox"));
}

TEST(Selection, FromAnOffsetInThePageText)
{
    const pdf::Document doc = threePages();
    const pdf::TextPage t2 = pdf::TextPage::load(doc.page(1));
    const int at = int(t2.text().indexOf("brown\nfox"));
    // The page text is "the quick brown\nfox jumps over", so the offset is 10, and the length 9
    // counts the line break: 5 + 1 + 3. An offset of 500 is past the 30 characters and gives an
    // empty selection.
    const pdf::Selection s = pdf::Selection::fromTextRange(doc.page(1), at, 9);
    EXPECT_EQ(s.string(), "brown\nfox");
    EXPECT_EQ(s.lineRects(doc.page(1)).size(), 2);
    EXPECT_TRUE(pdf::Selection::fromTextRange(doc.page(1), 500, 3).isEmpty());
}

// The pages are joined for matching, so "amount" at the end of one and "due" at the start of the
// next form a phrase. Words that lie within a page must still be found once each, as the two hits
// for "total" check, and a search of a single page must not see over the break.
TEST(Search, APhraseRunsOverAPageBreak)
{
    PageSpec one, two;
    one.texts.push_back({72, 700, "the total amount", 12});
    two.texts.push_back({72, 700, "due today total", 12});
    const pdf::Document doc = pdf::Document::openData(PdfBuilder().addPage(one).addPage(two).build());
    const QList<pdf::Selection> found = pdf::findInDocument(doc, "amount due").matches;
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].pages(), (QList<pdf::Page>{doc.page(0), doc.page(1)}));
    EXPECT_EQ(found[0].string(), "amount\ndue");
    EXPECT_EQ(found[0].lineRects(doc.page(0)).size(), 1);
    EXPECT_EQ(found[0].lineRects(doc.page(1)).size(), 1);
    EXPECT_EQ(strings(pdf::findInDocument(doc, "total").matches), (QStringList{"total", "total"}));
    EXPECT_TRUE(pdf::findInPage(doc.page(0), "amount due").isEmpty());
}

#include "fixtures/PdfTools.h"
#include "fixtures/RawPdf.h"

namespace {

// A form XObject the page's resources name, or an annotation whose normal appearance is a form:
// its dictionary's own entries (besides /Type, /Subtype /Form, /BBox and /Resources) and what
// it draws, with the page's fonts.
struct Drawn {
    std::string dict;
    std::string content;
};

// One page drawing `content` with /F1 Helvetica (WinAnsi) and /F2 Helvetica whose codes map to
// Unicode only through a ToUnicode map of two glyphs: "A" reads as U+FB01 (the "fi" ligature),
// "B" as U+FB02 ("fl"). `forms` are named /Fm0, /Fm1 ...; `annots` are the page's annotations
// (their /Rect, /Subtype and the like in `dict`).
QByteArray pageDrawing(const std::string& content, const std::vector<Drawn>& forms = {},
                       const std::vector<Drawn>& annots = {})
{
    RawPdf pdf;
    // These three numbers are taken before their bodies exist because the objects refer to each
    // other: an annotation names its page, the page names its parent. Each must be filled with
    // set() before build().
    const int catalog = pdf.reserve();
    const int pages = pdf.reserve();
    const int page = pdf.reserve();
    const int font = pdf.add(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const int cmap = pdf.addStream(
        "", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /L def "
            "1 begincodespacerange <00> <FF> endcodespacerange 2 beginbfchar <41> <FB01> <42> "
            "<FB02> endbfchar endcmap CMapName currentdict /CMap defineresource pop end end");
    // The map covers only codes 41 and 42. The other letters drawn with this font, such as those
    // of "con", have no entry there and are left to /WinAnsiEncoding.
    const int ligatures = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                                  "/Encoding /WinAnsiEncoding /ToUnicode " +
                                  RawPdf::ref(cmap) + " >>");
    const std::string fonts =
        "/Font << /F1 " + RawPdf::ref(font) + " /F2 " + RawPdf::ref(ligatures) + " >>";
    // Each form carries its own font resources, so its content can use /F1 and /F2 wherever it is
    // drawn. Anything it draws outside the 300 by 50 box is clipped; an annotation whose /Rect has
    // that same size shows its appearance unscaled.
    const auto form = [&](const Drawn& d) {
        return pdf.addStream("/Type /XObject /Subtype /Form /BBox [0 0 300 50] /Resources << " +
                                 fonts + " >> " + d.dict,
                             d.content);
    };
    std::string xobjects;
    for (size_t i = 0; i < forms.size(); ++i)
        xobjects += "/Fm" + std::to_string(i) + " " + RawPdf::ref(form(forms[i])) + " ";
    std::string annotRefs, fields;
    for (const Drawn& a : annots) {
        // The dictionary entries of an annotation belong to the annotation object, so its
        // appearance form is made with none of its own.
        const int appearance = form({"", a.content});
        const int annot = pdf.add("<< /Type /Annot /P " + RawPdf::ref(page) + " " + a.dict +
                                  " /AP << /N " + RawPdf::ref(appearance) + " >> >>");
        annotRefs += RawPdf::ref(annot) + " ";
        // A widget is listed twice, in the page's /Annots and in the form's /Fields, since a field
        // is reached through the catalog's /AcroForm. Without widgets the catalog gets no
        // /AcroForm at all.
        if (a.dict.find("/Widget") != std::string::npos)
            fields += RawPdf::ref(annot) + " ";
    }
    const int stream = pdf.addStream("", content);
    pdf.set(page, "<< /Type /Page /Parent " + RawPdf::ref(pages) +
                      " /MediaBox [0 0 612 792] /Resources << " + fonts + " /XObject << " +
                      xobjects + ">> >> /Annots [" + annotRefs + "] /Contents " +
                      RawPdf::ref(stream) + " >>");
    pdf.set(catalog, "<< /Type /Catalog /Pages " + RawPdf::ref(pages) +
                         (fields.empty() ? std::string()
                                         : " /AcroForm << /Fields [" + fields + "] >>") +
                         " >>");
    pdf.set(pages, "<< /Type /Pages /Kids [" + RawPdf::ref(page) + "] /Count 1 >>");
    return pdf.build();
}

} // namespace

// What pdftotext reads on a page, search finds, however the page draws the word, and where it
// is drawn: in the page's content, in a form it draws, in a form field's or an annotation's
// appearance. What readers don't read (a hidden annotation's text) it doesn't find.
TEST(Search, FindsTheWordsTextReadersRead)
{
    const QRectF page(0, 0, 612, 792);
    // The offsets in the cases follow Helvetica's widths at 12 points. "C" is 8.67 wide and "o"
    // 6.67, so letters placed one by one touch. Drawn back to front, the pieces start at 96.67,
    // 92.67, 80 and 72, which from left to right spells S, ec, r, et. The -60 in TJ opens gaps of
    // 0.72 points, far less than a space of 3.34.
    const struct Case {
        const char* name;
        std::string content;
        QString word;
        std::vector<Drawn> forms = {};
        std::vector<Drawn> annots = {};
        // In user space, with y as the lower edge. A form moved by (72, 500) that draws at (0, 10)
        // puts its glyphs at (72, 510), inside the 100 by 40 area expected for it. Cases that
        // don't set this accept a match anywhere on the page.
        QRectF at = QRectF(0, 0, 612, 792); // where the match lies
        // Zero means that pdftotext and search must both miss the word. The hidden stamp has /F 6,
        // the hidden flag 2 plus the print flag 4, where the visible one has only 4.
        int hits = 1;
    } cases[] = {
        {"letters placed one by one", "BT /F1 12 Tf 72 700 Td (C) Tj 8.67 0 Td (o) Tj 6.67 0 Td (nf) Tj "
                                      "10 0 Td (idential) Tj ET", "Confidential"},
        {"letters spaced by TJ", "BT /F1 12 Tf 72 700 Td [(C) -60 (o) -60 (n) -60 (f) -60 (i) -60 (d) -60 (e) "
                                 "-60 (n) -60 (t) -60 (i) -60 (a) -60 (l)] TJ ET", "Confidential"},
        {"glyphs drawn back to front",
         "BT /F1 12 Tf 96.67 700 Td (et) Tj -4 0 Td (r) Tj -12.67 0 Td (ec) Tj -8 0 Td (S) Tj ET",
         "Secret"},
        {"a ligature glyph", "BT /F2 12 Tf 72 700 Td (con) Tj (A) Tj (dential) Tj ET", "confidential"},
        {"a word broken by a hyphen at a line end",
         "BT /F1 12 Tf 72 700 Td (the confi-) Tj 0 -14 Td (dential part) Tj ET", "confidential"},
        {"the same with a space after the hyphen",
         "BT /F1 12 Tf 72 700 Td (the confi- ) Tj 0 -14 Td (dential part) Tj ET", "confidential"},
        {"replacement text for its glyphs",
         "BT /F1 12 Tf 72 700 Td /Span << /ActualText (Secret) >> BDC (XXXXXX) Tj EMC ( here) Tj ET",
         "Secret"},
        {"replacement text inside a form the page draws",
         "BT /F1 12 Tf 72 700 Td (Intro) Tj ET q 1 0 0 1 72 500 cm /Fm0 Do Q", "Secret",
         {{"", "BT /F1 12 Tf 0 10 Td /Span << /ActualText (Secret) >> BDC (XXXXXX) Tj EMC ET"}},
         {}, QRectF(72, 500, 100, 40)},
        {"replacement text around a form's glyphs",
         "BT /F1 12 Tf 72 700 Td (Intro) Tj ET /Span << /ActualText (Secret) >> BDC q 1 0 0 1 72 "
         "500 cm /Fm0 Do Q EMC",
         "Secret", {{"", "BT /F1 12 Tf 0 10 Td (XXXXXX) Tj ET"}}, {}, QRectF(72, 500, 100, 40)},
        {"a form field's value in its appearance", "BT /F1 12 Tf 72 700 Td (Name:) Tj ET",
         "Ada Lovelace", {},
         {{"/Subtype /Widget /FT /Tx /T (name) /V (Ada Lovelace) /F 4 /Rect [120 690 420 740]",
           "/Tx BMC BT /F1 12 Tf 2 20 Td (Ada Lovelace) Tj ET EMC"}},
         QRectF(120, 690, 300, 50)},
        {"a stamp's appearance", "BT /F1 12 Tf 72 700 Td (Body) Tj ET", "Approved", {},
         {{"/Subtype /Stamp /F 4 /Rect [300 100 600 150]", "BT /F1 24 Tf 10 15 Td (Approved) Tj ET"}},
         QRectF(300, 100, 300, 50)},
        {"a hidden annotation's appearance", "BT /F1 12 Tf 72 700 Td (Body) Tj ET", "Concealed", {},
         {{"/Subtype /Stamp /F 6 /Rect [300 100 600 150]", "BT /F1 24 Tf 10 15 Td (Concealed) Tj ET"}},
         page, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = pageDrawing(c.content, c.forms, c.annots);
        // A ligature is read as its letters.
        const QString read = pdftotext(bytes).normalized(QString::NormalizationForm_KC);
        // The table is checked against pdftotext first. If they disagree, the case is reported and
        // skipped, and the remaining cases still run.
        if (read.contains(c.word, Qt::CaseInsensitive) != (c.hits > 0)) {
            ADD_FAILURE() << "pdftotext reads otherwise: " << read.toStdString();
            continue;
        }
        const pdf::Document doc = pdf::Document::openData(bytes);
        const QList<pdf::Selection> found = pdf::findInPage(doc.page(0), c.word);
        // A wrong count ends the whole test, because the checks below read found[0]. The page text
        // in the message shows what search had to work with.
        ASSERT_EQ(found.size(), c.hits) << pdf::TextPage::load(doc.page(0)).text().toStdString();
        EXPECT_EQ(strings(pdf::findInDocument(doc, c.word).matches).size(), c.hits);
        if (c.hits == 0)
            continue;
        EXPECT_TRUE(c.at.contains(found[0].bounds(doc.page(0)))) << c.name;
        // What redaction would mark for it covers it, there.
        const QList<QRectF> marks = pdf::redactionRects(found[0], doc.page(0));
        ASSERT_FALSE(marks.isEmpty());
        // Marks may reach up to 5 points past the expected area on each side, so 72 to 172 becomes
        // 67 to 177, but a mark elsewhere on the page fails.
        for (const QRectF& mark : marks)
            EXPECT_TRUE(c.at.adjusted(-5, -5, 5, 5).contains(mark));
    }
}
