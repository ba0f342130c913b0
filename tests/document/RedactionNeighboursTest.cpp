// Redacting one word takes that word and nothing else: every other word of the page is still
// read by pdftotext, with the same text at the same place. Each case is a page laid out so that
// a neighbour comes close to the marked word in one way.
#include "DocStateFixture.h"
#include "textengine/AwaitTask.h"

#include "fixtures/PdfTools.h"
#include "fixtures/RawPdf.h"
#include "pdf/Redaction.h"
#include "pdf/TextPage.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

using namespace parvel;
using namespace parvel::test;
using fixtures::PageSpec;
using fixtures::PdfWord;
using fixtures::TextRun;

namespace {

PageSpec pageOf(std::vector<TextRun> texts, std::string content = {})
{
    PageSpec page = pageWith(std::move(texts));
    page.content = std::move(content);
    return page;
}

QString describe(const QList<PdfWord>& words)
{
    QStringList out;
    for (const PdfWord& w : words)
        out << QStringLiteral("%1@(%2,%3)").arg(w.text).arg(w.x0, 0, 'f', 1).arg(w.y0, 0, 'f', 1);
    return out.join(QLatin1Char(' '));
}

// pdftotext's reading in content order, which keeps a slanted line's words whole.
QString rawText(const QByteArray& pdf)
{
    const QString path = fixtures::writeScratch(pdf, QStringLiteral("raw.pdf"));
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), path, QStringLiteral("-")});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

bool samePlace(const PdfWord& a, const PdfWord& b)
{
    return a.text == b.text && std::fabs(a.x0 - b.x0) < 0.5 && std::fabs(a.y0 - b.y0) < 0.5 &&
           std::fabs(a.x1 - b.x1) < 0.5 && std::fabs(a.y1 - b.y1) < 0.5;
}

// Whether `word` (a piece of a word, on a slanted line) starts where it did: where a piece now
// starts, or inside a piece it was joined into.
bool startsInPlace(const PdfWord& word, const QList<PdfWord>& now)
{
    return std::any_of(now.begin(), now.end(), [&](const PdfWord& a) {
        const QRectF box = QRectF(QPointF(a.x0, a.y0), QPointF(a.x1, a.y1)).normalized();
        return samePlace(a, word) || box.adjusted(-0.5, -0.5, 0.5, 0.5).contains(QPointF(word.x0, word.y0));
    });
}

} // namespace

TEST(RedactionNeighbours, OnlyTheMarkedWordGoesAndEveryNeighbourStaysWhereItWas)
{
    const struct Case {
        const char* name;
        PageSpec page;
        QString target;
    } cases[] = {
        {"a word on a slanted line",
         pageOf({{.x = 150, .y = 300, .text = "Alpha Secret beta", .size = 14, .angle = 30}}),
         "Secret"},
        {"a slanted word before a narrow letter",
         pageOf({{.x = 150, .y = 300, .text = "Alpha Secret tilt", .size = 14, .angle = 25}}),
         "Secret"},
        // Condensed type at a slant: a glyph's upright bounds reach past its narrow neighbours.
        {"a condensed word on a slanted line under a scaled matrix",
         pageOf({{.x = 72, .y = 700, .text = "Footer"}},
                "q 2 0 0 2 0 0 cm BT /F1 7 Tf 0.433 0.25 -0.5 0.866 100 150 Tm (Alpha Secret beta) "
                "Tj ET Q"),
         "Secret"},
        {"narrow letters set close at a slant under a scaled matrix",
         pageOf({{.x = 72, .y = 700, .text = "Footer"}},
                "q 1.5 0 0 1.5 0 0 cm BT /F1 10 Tf 60 Tz 0.966 0.259 -0.259 0.966 130 200 Tm "
                "(Alpha Secret illi) Tj ET Q"),
         "Secret"},
        {"an upright line",
         pageOf({{.x = 300, .y = 200, .text = "north Secret top", .size = 12, .angle = 90}}),
         "Secret"},
        {"short words close by",
         pageOf({{.x = 72, .y = 700, .text = "e Secret by s", .size = 8}}), "Secret"},
        {"short words in small type",
         pageOf({{.x = 72, .y = 700, .text = "e Secret by s", .size = 2}}), "Secret"},
        {"lines set solid above and below",
         pageOf({{.x = 72, .y = 610, .text = "IT above", .size = 10},
                 {.x = 72, .y = 600, .text = "Secret IT", .size = 10},
                 {.x = 72, .y = 590, .text = "by below", .size = 10}}),
         "Secret"},
        {"words set apart by kerning alone",
         pageOf({{.x = 72, .y = 100, .text = "Footer"}},
                "BT /F1 10 Tf 72 500 Td [(of) -300 (Secret) -300 (by)] TJ ET"), "Secret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray original = fixtures::PdfBuilder().addPage(c.page).build();
        const QList<PdfWord> before = fixtures::pdftotextWords(original);
        ASSERT_TRUE(rawText(original).contains(c.target)) << describe(before).toStdString();

        DocState state(PDFFile::read(original, QStringLiteral("neighbours.pdf")));
        FakeView view;
        UndoManager undo;
        state.setView(&view);
        state.setUndo(&undo);
        state.setRedactQuery(c.target);
        state.markRedactionMatches();
        const QList<DocState::PageArea> marks = state.redactions();
        ASSERT_FALSE(marks.isEmpty());
        const auto nearAMark = [&marks](const PdfWord& w) {
            const QRectF box(QPointF(w.x0, w.y0), QPointF(w.x1, w.y1));
            return std::any_of(marks.begin(), marks.end(), [&](const DocState::PageArea& m) {
                return m.rect.normalized().intersects(box.normalized());
            });
        };
        const auto centreUnderAMark = [&marks](const PdfWord& w) {
            const QPointF centre((w.x0 + w.x1) / 2, (w.y0 + w.y1) / 2);
            return std::any_of(marks.begin(), marks.end(), [&](const DocState::PageArea& m) {
                return m.rect.normalized().contains(centre);
            });
        };
        waitOrThrow(state.applyRedactions());
        EXPECT_TRUE(state.redactions().isEmpty()) << state.editMessage().value_or("").toStdString();

        // Every letter but the word's is still read, in the same order (where pdftotext sees
        // gaps between condensed words depends on what stands beside them).
        const QByteArray saved = state.file()->snapshot();
        const auto letters = [](QString text) {
            return text.remove(QRegularExpression(QStringLiteral("\\s")));
        };
        const QString beforeText = letters(rawText(original));
        const QString afterText = letters(rawText(saved));
        EXPECT_EQ(afterText, QString(beforeText).replace(c.target, QString()));
        // And in the same place: pdftotext's words start where they did (it cuts a slanted line
        // into other pieces of words once one is gone: then inside a piece they joined). The
        // pieces under the marks are the word's own.
        const QList<PdfWord> after = fixtures::pdftotextWords(saved);
        for (const PdfWord& w : before) {
            const bool kept = startsInPlace(w, after) || (nearAMark(w) && centreUnderAMark(w));
            EXPECT_TRUE(kept) << w.text.toStdString() << " moved or went; before: "
                              << describe(before).toStdString() << "; after: " << describe(after).toStdString();
        }
    }
}

// Whether a redaction worked is judged by what readers extract from the area, and they read
// annotations' appearances too, not only the page's content.
TEST(RedactionNeighbours, TheCheckAfterRedactingReadsAnnotationsToo)
{
    fixtures::RawPdf pdf;
    const int catalog = pdf.reserve();
    const int pages = pdf.reserve();
    const int helvetica = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const int content = pdf.addStream("", "BT /F1 12 Tf 72 700 Td (Content words) Tj ET");
    const int look = pdf.addStream("/Type /XObject /Subtype /Form /BBox [0 0 150 20] /Resources "
                                   "<< /Font << /Helv " + fixtures::RawPdf::ref(helvetica) + " >> >>",
                                   "BT /Helv 10 Tf 2 6 Td (NOTEWORD) Tj ET");
    const int note = pdf.add("<< /Type /Annot /Subtype /FreeText /Rect [80 400 230 420] "
                             "/DA (/Helv 10 Tf 0 g) /AP << /N " + fixtures::RawPdf::ref(look) + " >> >>");
    const int page = pdf.add("<< /Type /Page /Parent " + fixtures::RawPdf::ref(pages) +
                             " /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                             fixtures::RawPdf::ref(helvetica) + " >> >> /Contents " +
                             fixtures::RawPdf::ref(content) + " /Annots [" + fixtures::RawPdf::ref(note) + "] >>");
    pdf.set(catalog, "<< /Type /Catalog /Pages " + fixtures::RawPdf::ref(pages) + " >>");
    pdf.set(pages, "<< /Type /Pages /Kids [" + fixtures::RawPdf::ref(page) + "] /Count 1 >>");
    const pdf::Document doc = pdf::Document::openData(pdf.build());
    const pdf::Page first = doc.page(0);

    EXPECT_EQ(pdf::readableTextIn(first, {QRectF(70, 390, 200, 40)}), "NOTEWORD");
    EXPECT_TRUE(pdf::TextPage::load(first).charsIn(QRectF(70, 390, 200, 40)).isEmpty());
    EXPECT_EQ(pdf::readableTextIn(first, {QRectF(60, 690, 200, 30)}), "Contentwords");
    EXPECT_EQ(pdf::readableTextIn(first, {QRectF(300, 100, 50, 50)}), "");
}
