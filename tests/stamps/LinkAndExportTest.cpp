// The link sheet, the flattened copy and the marks summary.
//
// Fixtures: PdfBuilder documents. The two-page one has US Letter pages; page 2 has a crop box
// from (36, 36) to (576, 756), so its top-left corner in user space is (0, 756). The summary's
// page carries the line "Quarterly results" at (72, 720) and "   " (spaces only) at (72, 600),
// in Helvetica 12.

#include "document/DocState.h"
#include "document/PDFFile.h"
#include "document/UndoManager.h"
#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "fixtures/RawPdf.h"
#include "inspector/Segments.h"
#include "pdf/Annotation.h"
#include "pdf/Document.h"
#include "stamps/LinkSheet.h"
#include "stamps/MarksExport.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QtEndian>

#include <gtest/gtest.h>

namespace parvel {
namespace {

// The state gets a pointer to the caller's undo manager. The tests declare the manager before the
// state, so it is destroyed after it and the pointer stays valid throughout.
std::unique_ptr<DocState> documentOf(const fixtures::PdfBuilder& builder, UndoManager& undo)
{
    auto state =
        std::make_unique<DocState>(PDFFile::read(builder.build(), QStringLiteral("t.pdf")));
    state->setUndo(&undo);
    return state;
}

fixtures::PdfBuilder twoPages()
{
    fixtures::PdfBuilder builder;
    builder.addPage(fixtures::PageSpec{});
    fixtures::PageSpec second;
    second.cropBox = fixtures::Box{36, 36, 576, 756};
    builder.addPage(second);
    return builder;
}

TEST(LinkSheet, AddressesEnableAddLinkOnlyWithAHostOrAMailbox)
{
    const struct {
        const char* text;
        bool enables;
    } cases[] = {
        {"https://", false},
        {"example.com", false}, // no scheme is ever added
        {"https://example.com", true},
        {"http://example.com/a?b=c#d", true},
        {"mailto:ann@example.com", true},
        {"mailto:", false},
        {"ftp://example.com", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"https://exa mple.com", false},
        {" https://example.com", false}, // the untrimmed text is what enables
    };
    UndoManager undo;
    auto state = documentOf(twoPages(), undo);
    parvel::LinkSheet sheet(*state);
    // The parser and the button are checked against the same text, so the sheet can't enable what
    // linkAddress() refuses, or the other way round. setText() signals the change at once, so no
    // event loop has to run before the button is read.
    for (const auto& c : cases) {
        EXPECT_EQ(linkAddress(QString::fromUtf8(c.text)).has_value(), c.enables) << c.text;
        sheet.addressField()->setText(QString::fromUtf8(c.text));
        EXPECT_EQ(sheet.addButton()->isEnabled(), c.enables) << c.text;
    }
    // The page choice is always enabled; switching back keeps what was typed.
    sheet.addressField()->setText(QStringLiteral("https://"));
    sheet.kinds()->button(1)->click();
    EXPECT_TRUE(sheet.addButton()->isEnabled());
    sheet.kinds()->button(0)->click();
    EXPECT_EQ(sheet.addressField()->text(), QStringLiteral("https://"));
    // Page numbers in the sheet count from 1, so the highest one is the page count.
    EXPECT_EQ(sheet.pageField()->maximum(), 2);
}

// Each successful addPendingLink() uses up the pending link, which is why it is set again before
// the next one. The braces hold the kind (0 for a web address, 1 for a page), the address text and
// the page number counted from 1.
TEST(LinkSheet, AddsAWebOrPageLinkAsOneUndoStep)
{
    UndoManager undo;
    auto state = documentOf(twoPages(), undo);
    const pdf::Page first = state->pdf().page(0);
    const QRectF area(100, 500, 120, 20);

    // A web address, trimmed when the link is made.
    state->setPendingLink(DocState::PendingLink{first, area});
    EXPECT_TRUE(addPendingLink(*state, {0, QStringLiteral("  https://example.com/x \t"), 1}));
    EXPECT_FALSE(state->pendingLink());
    QList<pdf::Annotation> links = pdf::annotations(first);
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links.first().type(), pdf::AnnotationType::Link);
    EXPECT_EQ(links.first().linkTarget().url, QUrl(QStringLiteral("https://example.com/x")));
    // The rectangle comes from the pending link, not from the sheet: the sheet supplies the target
    // alone.
    EXPECT_EQ(links.first().bounds(), area);
    ASSERT_TRUE(links.first().border());
    // A PDF link that names no border is drawn with one 1 unit wide, so the zero has to be written
    // out for the link to stay invisible.
    EXPECT_EQ(links.first().border()->width, 0);
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Add annotation"));

    // Page 2: the top-left corner of what it shows.
    state->setPendingLink(DocState::PendingLink{first, area.translated(0, -100)});
    // The half-typed address is ignored for a page link, and page number 2 becomes page index 1.
    EXPECT_TRUE(addPendingLink(*state, {1, QStringLiteral("https://"), 2}));
    links = pdf::annotations(first);
    ASSERT_EQ(links.size(), 2);
    const pdf::LinkTarget target = links.last().linkTarget();
    EXPECT_EQ(target.pageIndex, 1);
    ASSERT_TRUE(target.point);
    EXPECT_EQ(*target.point, QPointF(0, 756));

    // Undo takes the page link away, then the web link.
    ASSERT_TRUE(undo.undo());
    // Steps come back last in, first out. One undo takes away one whole link, so the count goes 2,
    // 1, 0, and the rest of the test starts from an empty page.
    EXPECT_EQ(pdf::annotations(first).size(), 1);
    ASSERT_TRUE(undo.undo());
    EXPECT_TRUE(pdf::annotations(first).isEmpty());

    // A page that is gone gives a link without an action; no pending link adds nothing.
    state->setPendingLink(DocState::PendingLink{first, area});
    // Page 5 of a two-page document still counts as success and still leaves a link on the page,
    // with index -1 and an empty address for "no target".
    EXPECT_TRUE(addPendingLink(*state, {1, {}, 5}));
    links = pdf::annotations(first);
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links.first().linkTarget().pageIndex, -1);
    EXPECT_TRUE(links.first().linkTarget().url.isEmpty());
    // The call above has used up the pending link. Returning true here means that nothing is left
    // to do, so a sheet may close; the count stays at the one link added before.
    EXPECT_TRUE(addPendingLink(*state, {0, QStringLiteral("https://example.com"), 1}));
    EXPECT_EQ(pdf::annotations(first).size(), 1);
}

TEST(LinkSheet, AnAddressThatFailsOnceTrimmedKeepsTheSheetOpen)
{
    UndoManager undo;
    auto state = documentOf(twoPages(), undo);
    const pdf::Page first = state->pdf().page(0);
    state->setPendingLink(DocState::PendingLink{first, QRectF(100, 500, 120, 20)});
    state->setShowLinkSheet(true);
    parvel::LinkSheet sheet(*state);
    // Enabled untrimmed (the space is inside the path), but "https://" alone once trimmed…
    EXPECT_FALSE(addPendingLink(*state, {0, QStringLiteral("  https:// "), 1}));
    // A refused address leaves everything as it was: the pending link waits for a corrected
    // address, the page has no new link and there is no step to undo.
    EXPECT_TRUE(state->pendingLink());
    EXPECT_TRUE(pdf::annotations(first).isEmpty());
    EXPECT_FALSE(undo.canUndo());

    sheet.addressField()->setText(QStringLiteral("https://example.com"));
    // click() runs the connected code before it returns, so the result and the new link can be
    // checked straight away. The link made here is the one still counted after the cancelled sheet
    // below.
    sheet.addButton()->click();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_EQ(pdf::annotations(first).size(), 1);

    // Cancel clears the pending link.
    state->setPendingLink(DocState::PendingLink{first, QRectF(10, 10, 50, 20)});
    // The first sheet has already finished as accepted, so cancelling needs a new one. reject() is
    // also what QDialog calls for the Escape key.
    parvel::LinkSheet cancelled(*state);
    cancelled.reject();
    EXPECT_FALSE(state->pendingLink());
    EXPECT_EQ(pdf::annotations(first).size(), 1);
}

// An existing file of the same name is overwritten. The QFile closes as the function returns, so
// the bytes are on disk before a tool opens the path. If the file can't be opened the path is
// returned all the same, and the caller learns of it from the tool that reads it.
QString writeTemp(const QByteArray& bytes, const QString& name)
{
    const QString path = QDir(test::homeDir()).filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

TEST(FlattenedCopy, ZeroPagesStillMakeAPdf)
{
    const pdf::Document empty = pdf::Document::create();
    ASSERT_EQ(empty.pageCount(), 0);
    // An empty document gives a valid PDF with an empty page tree, not nullopt. An empty string
    // from qpdfCheckFailure() means that qpdf had no complaint.
    const std::optional<QByteArray> bytes = flattenedPDFData(empty);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->startsWith("%PDF-"));
    EXPECT_EQ(fixtures::qpdfCheckFailure(*bytes), QString());
    EXPECT_TRUE(fixtures::QpdfObjects(*bytes).pages().isEmpty());
}

TEST(FlattenedCopy, PagesTakeTheirCropBoxUprightAndLoseEveryAnnotation)
{
    fixtures::PdfBuilder builder;
    // One page per rotation, each with a drawn shape, a link and a filled form field, so that a
    // single export covers every turn and three kinds of annotation.
    for (const int rotate : {0, 90, 180, 270}) {
        fixtures::PageSpec page;
        page.cropBox = fixtures::Box{36, 36, 576, 756};
        page.rotate = rotate;
        page.texts.push_back({100, 700, "Rotated page"});
        page.annotations.push_back(fixtures::Annotation::square({100, 100, 200, 150}, "box"));
        page.annotations.push_back(
            fixtures::Annotation::webLink({100, 200, 200, 220}, "https://example.com"));
        page.annotations.push_back(
            fixtures::Annotation::textField({100, 300, 300, 330}, "name", "Filled in"));
        builder.addPage(page);
    }
    const pdf::Document source = pdf::Document::openData(builder.build());
    const std::optional<QByteArray> bytes = flattenedPDFData(source);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(fixtures::qpdfCheckFailure(*bytes), QString());

    const fixtures::QpdfObjects objects(*bytes);
    const QStringList pages = objects.pages();
    ASSERT_EQ(pages.size(), 4);
    // The crop box measures 576 - 36 = 540 by 756 - 36 = 720. Pages turned by 90 or 270 degrees
    // swap the two, because the turn is built into the new page's size instead of its /Rotate
    // entry.
    const QSizeF upright[] = {{540, 720}, {720, 540}, {540, 720}, {720, 540}};
    for (int i = 0; i < 4; ++i) {
        const QJsonObject page = objects.dict(pages.at(i));
        const QJsonArray box = objects.resolve(page.value(QStringLiteral("/MediaBox"))).toArray();
        ASSERT_EQ(box.size(), 4);
        // The new page starts at the origin, so the crop box's offset of 36 must be gone as well.
        EXPECT_EQ(box.at(0).toDouble(), 0) << i;
        EXPECT_EQ(box.at(1).toDouble(), 0) << i;
        EXPECT_NEAR(box.at(2).toDouble(), upright[i].width(), 0.01) << i;
        EXPECT_NEAR(box.at(3).toDouble(), upright[i].height(), 0.01) << i;
        // toInt(0) gives 0 for a missing entry too, so a page may leave out /Rotate or set it to
        // 0.
        EXPECT_EQ(objects.resolve(page.value(QStringLiteral("/Rotate"))).toInt(0), 0) << i;
    }

    // What is drawn stays: the field's value and the page's text.
    const QString text = fixtures::pdftotext(*bytes);
    EXPECT_TRUE(text.contains(QStringLiteral("Filled in")));
    EXPECT_TRUE(text.contains(QStringLiteral("Rotated page")));
    // Nothing interactive is left, as MuPDF's own tool reads the file.
    QByteArray shown;
    // The tool reads a path, not bytes in memory, hence the temporary file.
    const QString path = writeTemp(*bytes, QStringLiteral("flat.pdf"));
    ASSERT_EQ(test::runTool(QStringLiteral("mutool"),
                            {QStringLiteral("show"), path, QStringLiteral("grep")}, &shown),
              0);
    // The grep form of "mutool show" prints objects compactly, without a space between a key and a
    // name, so the searches are spelled "/Subtype/Link". With a space they would find nothing and
    // pass whatever the file held.
    EXPECT_FALSE(shown.contains("/Annots"));
    EXPECT_FALSE(shown.contains("/AcroForm"));
    EXPECT_FALSE(shown.contains("/Subtype/Link"));
    EXPECT_FALSE(shown.contains("/Subtype/Widget"));
}

// A Type 1 font file (PFB) as a PDF embeds it: the clear part, the encrypted part and the zeros,
// with their lengths. Empty when the file isn't there.
struct Type1Program {
    QByteArray data;
    // The three lengths add up to data.size(). They tell a PDF reader where the encrypted part
    // begins and ends.
    int length1 = 0, length2 = 0, length3 = 0;
};

// A PFB file is a run of segments, each with a 6-byte header: 0x80, a type, and a little-endian
// length of four bytes. The headers are dropped and the contents joined, since a PDF embeds the
// bare program and gives the part lengths separately.
Type1Program type1From(const QString& path)
{
    QFile file(path);
    Type1Program program;
    if (!file.open(QIODevice::ReadOnly))
        return program;
    const QByteArray pfb = file.readAll();
    int lengths[3] = {0, 0, 0};
    int part = 0; // clear text, then the encrypted part, then the zeros
    // The cast matters: where char is signed, the byte 0x80 reads as -128 and would never equal
    // 0x80. The size test comes first, so a whole header is there before its fields are read.
    for (qsizetype at = 0; at + 6 <= pfb.size() && uchar(pfb.at(at)) == 0x80;) {
        const int type = pfb.at(at + 1);
        if (type == 3)
            break;
        const auto length = qFromLittleEndian<quint32>(pfb.constData() + at + 2);
        // Type 2 is binary and type 1 is text, and text after binary can only be the closing
        // zeros. Segments of types 1, 2, 2, 1 therefore add to lengths[0], then twice to
        // lengths[1], then to lengths[2].
        if (type == 2)
            part = 1;
        else if (part == 1)
            part = 2;
        program.data += pfb.mid(at + 6, length);
        lengths[part] += int(length);
        at += 6 + length;
    }
    program.length1 = lengths[0];
    program.length2 = lengths[1];
    program.length3 = lengths[2];
    return program;
}

TEST(FlattenedCopy, EmbeddedType1TextLooksTheSameToAnotherReader)
{
    const Type1Program font =
        type1From(QStringLiteral("/usr/share/fonts/X11/Type1/NimbusSans-Regular.pfb"));
    // The font belongs to the system, not to the fixtures, so a machine without it skips the test
    // instead of failing it.
    if (font.data.isEmpty())
        GTEST_SKIP() << "fonts-urw-base35 is not installed";
    // Objects are numbered from 1 in the order they are added, and the references rely on it: 4 0
    // R is the contents, 5 0 R the font, 6 0 R its descriptor and 7 0 R the font program. Adding
    // one in between would shift those that follow.
    fixtures::RawPdf raw;
    raw.add("<< /Type /Catalog /Pages 2 0 R >>");
    raw.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    raw.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] /Contents 4 0 R "
            "/Resources << /Font << /F1 5 0 R >> >> >>");
    raw.addStream("", "BT /F1 28 Tf 20 40 Td (Flattened text) Tj ET");
    raw.add("<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FontDescriptor 6 0 R "
            "/Encoding /WinAnsiEncoding >>");
    raw.add("<< /Type /FontDescriptor /FontName /NimbusSans-Regular /Flags 32 "
            "/FontBBox [-200 -300 1200 1000] /ItalicAngle 0 /Ascent 900 /Descent -200 "
            "/CapHeight 700 /StemV 80 /FontFile 7 0 R >>");
    raw.addStream("/Length1 " + std::to_string(font.length1) + " /Length2 " +
                      std::to_string(font.length2) + " /Length3 " + std::to_string(font.length3),
                  font.data.toStdString());
    const QByteArray source = raw.build();
    const std::optional<QByteArray> flat = flattenedPDFData(pdf::Document::openData(source));
    ASSERT_TRUE(flat);
    // pdftoppm is Poppler's renderer, so both pictures come from a reader independent of MuPDF.
    const QImage before = fixtures::pdftoppm(source);
    const QImage after = fixtures::pdftoppm(*flat);
    ASSERT_FALSE(before.isNull());
    // The loop reads both pictures at the same coordinates, so unequal sizes have to stop the test
    // here.
    ASSERT_EQ(after.size(), before.size());
    int ink = 0, differ = 0;
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x) {
            const int a = qGray(before.pixel(x, y)), b = qGray(after.pixel(x, y));
            // Ink is counted in the source picture alone. A difference has to exceed 96 of 255
            // grey levels, so slight changes in the smoothing of edges don't count.
            ink += a < 128;
            differ += std::abs(a - b) > 96;
        }
    // Two blank pictures would also agree, so the source must show real text first. The limit is
    // then 5 percent of the ink: with 1000 dark pixels, fewer than 50 may differ.
    EXPECT_GT(ink, 300);
    EXPECT_LT(differ, ink / 20) << "of " << ink;
}

TEST(MarksSummary, ListsEachMarkWithItsQuoteOrWords)
{
    fixtures::PdfBuilder builder;
    fixtures::PageSpec first;
    first.texts.push_back({72, 720, "Quarterly results"});
    first.texts.push_back({72, 600, "   "});
    builder.addPage(first);
    builder.addPage(fixtures::PageSpec{});
    UndoManager undo;
    auto state = documentOf(builder, undo);
    // Without marks the summary is still the title and an empty line.
    EXPECT_EQ(marksSummaryText(*state, QStringLiteral("Report")), QStringLiteral("Report\n\n"));

    const pdf::Page one = state->pdf().page(0);
    const pdf::Page two = state->pdf().page(1);
    // Leaving out contents skips setContents(), while passing QString() sets empty words.
    const auto add = [&](const pdf::Page& page, pdf::AnnotationType type, QRectF r,
                         std::optional<QString> contents = {}) {
        pdf::Annotation a = pdf::addAnnotation(page, type, r);
        if (contents)
            a.setContents(contents);
        state->addAnnotation(a, page, false);
        return a;
    };
    // Wider than the words and taller than the line: the quote is the words, trimmed.
    add(one, pdf::AnnotationType::Highlight, QRectF(60, 714, 140, 20));
    // This covers the line of spaces: there is text, but nothing remains once it is trimmed, so
    // the quote is empty. The strike-through below touches no text and gets no quote at all.
    add(one, pdf::AnnotationType::Underline, QRectF(60, 594, 60, 20));
    add(one, pdf::AnnotationType::StrikeOut, QRectF(300, 300, 50, 20)); // over no text
    add(one, pdf::AnnotationType::Square, QRectF(300, 400, 50, 20), QStringLiteral("ignored"));
    add(two, pdf::AnnotationType::Text, QRectF(100, 100, 20, 20),
        QStringLiteral("Check totals\nand dates"));
    // Empty words give plain "Note", without a colon.
    add(two, pdf::AnnotationType::Text, QRectF(200, 100, 20, 20), QString());
    pdf::Annotation signature = add(two, pdf::AnnotationType::Stamp, QRectF(100, 300, 100, 40));
    // The marker alone tells a signature from another stamp: the next stamp has none and is listed
    // as "Annotation".
    signature.setMarker(DocState::signatureMarker());
    add(two, pdf::AnnotationType::Stamp, QRectF(300, 300, 100, 40));
    pdf::addLink(two, QRectF(10, 10, 50, 10), QUrl(QStringLiteral("https://example.com")));

    // The link has no line of its own. Marks are grouped by page in the order they were added, and
    // a note's line break is kept as it is.
    EXPECT_EQ(marksSummaryText(*state, QStringLiteral("Report")),
              QStringLiteral("Report\n\n"
                             "Page 1 \u00B7 Highlight: \u201CQuarterly results\u201D\n"
                             "Page 1 \u00B7 Underline: \u201C\u201D\n"
                             "Page 1 \u00B7 Strike through\n"
                             "Page 1 \u00B7 Rectangle\n"
                             "Page 2 \u00B7 Note: Check totals\nand dates\n"
                             "Page 2 \u00B7 Note\n"
                             "Page 2 \u00B7 Signature\n"
                             "Page 2 \u00B7 Annotation\n"));
}

} // namespace
} // namespace parvel
