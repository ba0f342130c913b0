// Saving files that other programs wrote oddly: unreadable objects, odd syntax, protection kept,
// deep nesting, and files that must not grow. Every saved file is judged by qpdf, pdftotext or
// both, never by our own reader alone.

#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "pdf/Document.h"
#include "pdf/PageOverlay.h"
#include "pdf/Writer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <map>
#include <string>

using namespace parvel;
using namespace parvel::fixtures;

namespace {

// A PDF written object by object, for syntax no well-behaved writer produces. Objects are
// numbered from 1; object 1 is the catalog and must name the page tree.
class RawPdf {
public:
    // A second call with the same number replaces the body. Tests use this to give onePage's file
    // another catalog under number 1.
    RawPdf& object(int num, std::string body)
    {
        m_objects[num] = std::move(body);
        return *this;
    }
    RawPdf& trailerExtra(std::string extra)
    {
        m_trailerExtra = std::move(extra);
        return *this;
    }
    // Notes where each object starts while writing it, so the cross-reference table is right even
    // when a body can't be parsed. Oddities stay inside the bodies, and a reader finds every
    // object without having to rebuild the table.
    QByteArray build() const
    {
        std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
        // The table also has an entry 0, so its size is the highest number plus one: objects 1 to
        // 7 give 8. Numbers left out keep the offset 0.
        const int size = m_objects.empty() ? 1 : m_objects.rbegin()->first + 1;
        std::vector<size_t> offsets(static_cast<size_t>(size), 0);
        for (const auto& [num, body] : m_objects) {
            offsets[static_cast<size_t>(num)] = out.size();
            out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
        }
        const size_t xref = out.size();
        out += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
        char line[32];
        for (int num = 1; num < size; ++num) {
            const size_t at = offsets[static_cast<size_t>(num)];
            // An entry must be exactly 20 bytes, so the space before the newline counts. Offset 0
            // can stand for "no such object" because the header comes first, and no object starts
            // there; such a number is listed as free.
            std::snprintf(line, sizeof line, at ? "%010zu 00000 n \n" : "%010zu 00000 f \n", at);
            out += line;
        }
        out += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R " + m_trailerExtra +
               " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        return QByteArray::fromStdString(out);
    }

private:
    // Sorted by number, which build needs: it takes the last key as the highest number.
    std::map<int, std::string> m_objects;
    std::string m_trailerExtra;
};

// /Length counts the data alone, not the newline before "endstream": the data "q Q" gets /Length
// 3. Being written last in the dictionary, it can't be forgotten by a caller, who passes only the
// other keys.
std::string stream(const std::string& dict, const std::string& data)
{
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

// One page showing `text`, with `resources` merged into its resource dictionary.
RawPdf onePage(const std::string& text, const std::string& resources = {}, const std::string& pageExtra = {})
{
    // Objects 1 to 5 are taken here, so tests number their own from 6. The text goes into a PDF
    // string as it is, so a backslash or an unbalanced parenthesis would have to be escaped by the
    // caller.
    RawPdf pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R "
                   "/Resources << /Font << /F1 5 0 R >> " +
                       resources + " >> " + pageExtra + " >>")
        .object(4, stream("", "BT /F1 14 Tf 20 100 Td (" + text + ") Tj ET"))
        .object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    return pdf;
}

// Joins both output channels, so a warning shows up in the text a test compares. The exit code is
// left to the callers, who judge the text or the file qpdf was to write.
QString runQpdf(const QStringList& args)
{
    QProcess qpdf;
    qpdf.start(QStringLiteral("qpdf"), args);
    qpdf.waitForFinished(60000);
    return QString::fromUtf8(qpdf.readAllStandardOutput() + qpdf.readAllStandardError());
}

// Adds "Added" to page 1, so that the save starts from the live objects.
void edit(pdf::Document& doc)
{
    // The font comes first because the content has to call it by the resource name returned here.
    const QByteArray font = pdf::addStandardFont(doc, 0, QStringLiteral("Helvetica"));
    pdf::appendContent(doc, 0, "BT /" + font + " 12 Tf 20 50 Td (Added) Tj ET");
}

// Saves the file as it is and after an edit; calls `check` with each saved file.
template <typename Check>
void saveBothWays(const QByteArray& original, Check&& check)
{
    // Each pass opens the original bytes anew, so the edit can't reach the unedited pass. The
    // check runs straight after its file is written, inside the trace, so a failure says which of
    // the two saves it belongs to.
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "edited" : "unedited");
        pdf::Document doc = pdf::Document::openData(original);
        if (edited)
            edit(doc);
        const QString path = PdfBuilder::tempPath(edited ? "saved-edited.pdf" : "saved.pdf");
        pdf::writeToFile(doc, path);
        check(path, edited);
    }
}

// The edit writes at height 50, below "Hello" at height 100, so readers give "Hello" first.
// Callers compare simplified text, in which the line break between the two is a single space.
QString expectedText(bool edited)
{
    return edited ? QStringLiteral("Hello Added") : QStringLiteral("Hello");
}

// Two by two pixels of one byte each: whatever stream uses this must decode to four bytes.
const std::string kImage = "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
                           "/BitsPerComponent 8";

} // namespace

TEST(SaveRobustness, AnUnreadableObjectNoPageUsesNeverBlocksASave)
{
    // Three ways an object can be beyond reading; none is used by the page.
    for (const std::string broken : {"<< /A [ 1 2 >> ) >> (((", "<< /A 1 )]]>>", "[ /A 1 }"}) {
        SCOPED_TRACE(broken);
        // Nothing refers to object 6, so losing it costs the page nothing. If the save threw over
        // it, the exception would fail the test.
        const QByteArray original = onePage("Hello").object(6, broken).object(7, "<< /Kept true >>").build();
        saveBothWays(original, [](const QString& path, bool edited) {
            EXPECT_EQ(qpdfCheckFailure(path), "");
            EXPECT_EQ(pdftotext(path).simplified(), expectedText(edited));
        });
    }
}

TEST(SaveRobustness, AnUnreadableObjectAPageUsesIsNamed)
{
    // The page draws a picture that can't be read: saving would silently lose it.
    const QByteArray original = onePage("Hello", "/XObject << /Im1 6 0 R >>")
                                    .object(6, "<< /Type /XObject /Subtype /Image )) >>")
                                    .build();
    for (const bool edited : {false, true}) {
        pdf::Document doc = pdf::Document::openData(original);
        if (edited)
            edit(doc);
        const QString path = PdfBuilder::tempPath("refused.pdf");
        // ADD_FAILURE records the failure without throwing, so a save that wrongly succeeds still
        // goes on to the check for a leftover file.
        try {
            pdf::writeToFile(doc, path);
            ADD_FAILURE() << "saved a page without its picture";
        } catch (const pdf::Error& e) {
            EXPECT_EQ(e.kind(), pdf::Error::Kind::Damaged);
            // The message counts pages from 1, though the page's index is 0. It is compared whole,
            // so a change to its wording has to be made here too.
            EXPECT_EQ(e.message(), "Page 1 uses object 6, which is damaged and can't be read.");
        }
        // A refused save must leave nothing at the target. Both passes use the same name, so a
        // file left by the first would be seen again in the second.
        EXPECT_FALSE(QFileInfo::exists(path));
    }
}

TEST(SaveRobustness, AProtectedFileStaysProtectedWhicheverPasswordOpenedIt)
{
    // An empty user password (opens without asking), and one that only restricts.
    const QString plain = writeScratch(onePage("Hello").build(), "plain.pdf");
    // The arguments stop at the "--" that closes qpdf's encryption options; the input and output
    // names are appended after it in the loop. The permission line is a piece of qpdf's own
    // report, so it must match qpdf's wording exactly.
    struct Case {
        const char* name;
        QStringList qpdfArgs;
        QString permissionLine;
    };
    const Case cases[] = {
        {"empty user password", {"--encrypt", "", "owner", "256", "--"}, "modify anything: allowed"},
        {"owner password only", {"--encrypt", "", "owner", "256", "--print=none", "--modify=none", "--"},
         "print high resolution: not allowed"},
        {"object streams", {"--object-streams=generate", "--encrypt", "", "owner", "256", "--"},
         "modify anything: allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString locked = PdfBuilder::tempPath("locked.pdf");
        runQpdf(QStringList(c.qpdfArgs) << plain << locked);
        QFile f(locked);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        saveBothWays(f.readAll(), [&](const QString& path, bool edited) {
            EXPECT_EQ(qpdfCheckFailure(path), "");
            const QString report = runQpdf({"--show-encryption", path});
            // Revision 6 is what qpdf reports for the 256-bit keys all three cases ask for. A save
            // that dropped the protection, or wrote an older kind, would not show it.
            EXPECT_TRUE(report.contains("R = 6")) << report.toStdString();
            EXPECT_TRUE(report.contains(c.permissionLine)) << report.toStdString();
            // The owner password still lifts the restrictions.
            EXPECT_EQ(qpdfCheckFailure(path, "owner"), "");
            EXPECT_EQ(pdftotext(path).simplified(), expectedText(edited));
        });
    }
}

TEST(SaveRobustness, AProtectionWithoutAKeyLengthIsKeptReadable)
{
    // Writers may leave /Length out of /Encrypt: readers derive it (40 bits for RC4 of the first
    // version, the crypt filter's 128 bits for AES-128). Every reader must still read the save.
    const QString plain = writeScratch(onePage("Hello").build(), "plain.pdf");
    struct Case {
        const char* name;
        QStringList qpdfArgs;
        QString method; // what qpdf reports of the protection
    };
    // qpdf may refuse to write RC4 unless weak encryption is allowed. That case looks for the
    // revision instead of a method line, as revision 2 already means RC4 with 40 bits.
    const Case cases[] = {
        {"AES-128", {"--encrypt", "", "owner", "128", "--use-aes=y", "--"}, "file encryption method: AESv2"},
        {"RC4-40", {"--allow-weak-crypto", "--encrypt", "", "owner", "40", "--"}, "R = 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString locked = PdfBuilder::tempPath("nolength.pdf");
        runQpdf(QStringList(c.qpdfArgs) << plain << locked);
        QFile f(locked);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QByteArray original = f.readAll();
        // Blanked in place, so that the cross-reference offsets stay right.
        const QRegularExpression length(QStringLiteral("/Filter /Standard (/Length \\d+ )"));
        // Latin-1 turns each byte into one character, so the match's positions are byte positions
        // in the file. Decoding as UTF-8 would shift them after the first binary bytes, and the
        // blanks would land in the wrong place.
        const QRegularExpressionMatch m = length.match(QString::fromLatin1(original));
        // Fails the test if qpdf ever orders these keys differently. Without it the length would
        // stay in the file and the case would prove nothing.
        ASSERT_TRUE(m.hasMatch());
        original.replace(m.capturedStart(1), m.capturedLength(1), QByteArray(m.capturedLength(1), ' '));
        // The blanked file must itself be valid, so that a later failure can be put down to the
        // save.
        ASSERT_EQ(qpdfCheckFailure(original), "");
        saveBothWays(original, [&](const QString& path, bool edited) {
            EXPECT_EQ(qpdfCheckFailure(path), "");
            const QString shown = runQpdf({"--show-encryption", path});
            EXPECT_TRUE(shown.contains(c.method)) << shown.toStdString();
            EXPECT_EQ(pdftotext(path).simplified(), expectedText(edited));
            // A key derived with the wrong length gives garbled text, not always an error. That is
            // why the text is read by pdftotext, mutool and our own reader, beside qpdf's check.
            EXPECT_EQ(mutoolText(path).simplified(), expectedText(edited));
            const pdf::Document reopened = pdf::Document::open(path);
            EXPECT_EQ(reopened.page(0).text().simplified(), expectedText(edited));
        });
    }
}

TEST(SaveRobustness, NewDocumentInformationIsSavedWhereTheFileHadNone)
{
    const QString plain = writeScratch(onePage("Hello").build(), "no-info.pdf");
    struct Case {
        const char* name;
        QStringList qpdfArgs; // how the file without /Info was written
    };
    const Case cases[] = {
        {"plain", {}},
        {"object streams", {"--object-streams=generate"}},
        {"protected", {"--encrypt", "", "owner", "256", "--"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString original = PdfBuilder::tempPath("no-info-source.pdf");
        runQpdf(QStringList(c.qpdfArgs) << plain << original);
        // The starting point matters: with an /Info already there, the test could pass by changing
        // that one, and adding a new one to the trailer would go untested.
        ASSERT_FALSE(runQpdf({"--show-object=trailer", original}).contains("/Info"));
        pdf::Document doc = pdf::Document::open(original);
        ASSERT_EQ(doc.info("Keywords"), "");
        doc.setInfo("Keywords", "minutes, budget");
        doc.setInfo("Title", "Plan");
        const QString path = PdfBuilder::tempPath("with-info.pdf");
        pdf::writeToFile(doc, path);
        EXPECT_EQ(qpdfCheckFailure(path), "");
        const QString shown = runQpdf({"--show-object=trailer", path});
        EXPECT_TRUE(shown.contains("/Info")) << shown.toStdString();
        const pdf::Document reopened = pdf::Document::open(path);
        EXPECT_EQ(reopened.info("Keywords"), "minutes, budget");
        EXPECT_EQ(reopened.info("Title"), "Plan");
        QProcess info;
        info.start("pdfinfo", {path});
        info.waitForFinished(60000);
        const QString infoText = QString::fromUtf8(info.readAllStandardOutput());
        // pdfinfo pads its labels with spaces to line the values up, so the pattern takes one or
        // more. The closing newline makes sure nothing follows the value.
        EXPECT_TRUE(infoText.contains(QRegularExpression("Keywords: +minutes, budget\n")))
            << infoText.toStdString();
        EXPECT_EQ(pdftotext(path).simplified(), "Hello");
    }
}

TEST(SaveRobustness, OddButValidSyntaxSurvivesASave)
{
    const std::string pixels = "\x10\x20\x30\x40";
    // Both pictures have the same four pixels, one stored raw and one as hexadecimal digits. This
    // puts the empty array once beside no filter at all and once beside a filter given as a single
    // name.
    const QByteArray emptyParms =
        onePage("Hello", "/XObject << /Im1 6 0 R /Im2 7 0 R >>")
            .object(6, stream(kImage + " /DecodeParms []", pixels))
            .object(7, stream(kImage + " /Filter /ASCIIHexDecode /DecodeParms []", "10203040>"))
            .build();
    saveBothWays(emptyParms, [](const QString& path, bool edited) {
        EXPECT_EQ(qpdfCheckFailure(path), "");
        EXPECT_EQ(pdftotext(path).simplified(), expectedText(edited));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(qpdfQdf(file.readAll()).contains("/DecodeParms [ ]"));
    });

    // Keys and values that are empty names ("/").
    RawPdf names = onePage("Hello");
    // Takes the place of onePage's catalog. Empty names stand as key, as value and between array
    // items; if a save dropped one, the entries after it would pair up wrongly or the array would
    // get shorter.
    names.object(1, "<< /Type /Catalog /Pages 2 0 R /Extra << / 1 /A / /B [/ 2 / true / null /] /C << / 5 0 R >> >> >>");
    saveBothWays(names.build(), [](const QString& path, bool edited) {
        EXPECT_EQ(qpdfCheckFailure(path), "");
        EXPECT_EQ(pdftotext(path).simplified(), expectedText(edited));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QpdfObjects o(file.readAll());
        const QJsonObject extra = o.resolve(o.root().value("/Extra")).toObject();
        // Names keep their slash in these objects, so the empty name is the key "/".
        EXPECT_EQ(extra.value("/").toInt(), 1);
        EXPECT_EQ(extra.value("/A").toString(), "/");
        // Four empty names with 2, true and null between them make seven items; each lost name
        // would lower the count.
        EXPECT_EQ(o.resolve(extra.value("/B")).toArray().size(), 7);
        EXPECT_TRUE(o.resolve(extra.value("/C")).toObject().contains("/"));
    });
}

TEST(SaveRobustness, RadioButtonsKeepEveryAppearanceState)
{
    // Two buttons of one group, each with normal and down appearances for its state and Off.
    RawPdf pdf = onePage("Hello", {}, "/Annots [8 0 R 9 0 R]");
    // The group's value is /b, so button 9 is on and button 8 is off. The state /a is therefore
    // not shown by any button, and a save that kept only the appearances in use would lose it.
    // Objects 6 and 10 are shared by both buttons and by both kinds of appearance.
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R] >> >>")
        .object(6, stream("/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "0 0 20 20 re f"))
        .object(7, "<< /FT /Btn /Ff 49152 /T (choice) /V /b /Kids [8 0 R 9 0 R] >>")
        .object(8, "<< /Type /Annot /Subtype /Widget /Parent 7 0 R /P 3 0 R /Rect [20 20 40 40] /AS /Off "
                   "/AP << /N << /a 6 0 R /Off 10 0 R >> /D << /a 6 0 R /Off 10 0 R >> >> >>")
        .object(9, "<< /Type /Annot /Subtype /Widget /Parent 7 0 R /P 3 0 R /Rect [50 20 70 40] /AS /b "
                   "/AP << /N << /b 6 0 R /Off 10 0 R >> /D << /b 6 0 R /Off 10 0 R >> >> >>")
        .object(10, stream("/Type /XObject /Subtype /Form /BBox [0 0 20 20]", ""));
    const QByteArray original = pdf.build();
    // Gives two entries for each button on the first page, the state names of its normal
    // appearance and then those of its down appearance. It reads through qpdf, so the same measure
    // serves the original and the saved file.
    auto states = [](const QByteArray& bytes) {
        const QpdfObjects o(bytes);
        QStringList all;
        for (const QString& ref : o.refsOf(o.dict(o.pages()[0]).value("/Annots"))) {
            const QJsonObject ap = o.resolve(o.dict(ref).value("/AP")).toObject();
            for (const char* kind : {"/N", "/D"})
                all << QStringList(o.resolve(ap.value(kind)).toObject().keys()).join(',');
        }
        return all;
    };
    const QStringList before = states(original);
    // The keys come sorted, and capitals sort before small letters, hence "/Off" ahead of "/a".
    // Checking the original first keeps the later comparison from passing on two empty lists.
    ASSERT_EQ(before, QStringList({"/Off,/a", "/Off,/a", "/Off,/b", "/Off,/b"}));
    saveBothWays(original, [&](const QString& path, bool) {
        EXPECT_EQ(qpdfCheckFailure(path), "");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(states(file.readAll()), before);
    });
}

TEST(SaveRobustness, ADeeplyNestedFileSavesOnALargeStack)
{
    // A chain of references far deeper than a thread's usual stack lets a collector recurse.
    RawPdf chain = onePage("Hello");
    // The chain hangs from the catalog, so whatever follows references from there has to go down
    // all of it. Unreferenced, it could be skipped.
    chain.object(1, "<< /Type /Catalog /Pages 2 0 R /Extra 6 0 R >>");
    const int depth = 200000;
    for (int i = 0; i < depth; ++i)
        chain.object(6 + i, i + 1 < depth ? "[" + std::to_string(7 + i) + " 0 R]" : "[0]");
    saveBothWays(chain.build(), [](const QString& path, bool edited) {
        EXPECT_EQ(pdftotext(path).simplified(), expectedText(edited));
    });
}

TEST(SaveRobustness, SavingAPackedFileDoesNotMakeItLarger)
{
    const QString plain = writeScratch(PdfBuilder().addNumberedPages(60).build(), "plain.pdf");
    const QString packed = PdfBuilder::tempPath("packed.pdf");
    runQpdf({"--object-streams=generate", "--compress-streams=y", "--recompress-flate", plain, packed});
    QFile f(packed);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray original = f.readAll();
    // Makes sure the source really is packed. Against a loosely written file, the size limits
    // below would be easy to meet.
    ASSERT_TRUE(original.contains("/ObjStm"));
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "edited" : "unedited");
        pdf::Document doc = pdf::Document::openData(original);
        if (edited)
            edit(doc);
        const QByteArray saved = pdf::writeToBytes(doc);
        EXPECT_EQ(qpdfCheckFailure(saved), "");
        EXPECT_TRUE(saved.contains("/ObjStm"));
        // A few hundred bytes for the edit itself; nothing in proportion to the file.
        EXPECT_LE(saved.size(), original.size() * 1.02 + 600) << original.size();
        // Saving again (autosave after another edit or an undo) packs the file the same way.
        if (edited)
            edit(doc);
        // The same document is saved a second time without being opened again, so anything the
        // first save changed in it would show here.
        const QByteArray again = pdf::writeToBytes(doc);
        EXPECT_TRUE(again.contains("/ObjStm"));
        // The fixed allowance is doubled because the edited pass now holds two edits. For an
        // original of 50,000 bytes the limit is 51,000 + 1,200 = 52,200.
        EXPECT_LE(again.size(), original.size() * 1.02 + 1200) << original.size();
    }
}

namespace {

// `side` × `side` grey pixels of noise, as hexadecimal digits closed by '>'.
std::string noiseInHex(int side)
{
    // Filled with '>' to one character more than the digits need; the loop stops before the last
    // one, which stays as the end mark. A side of 2 gives eight digits and the mark.
    std::string hex(size_t(side) * size_t(side) * 2 + 1, '>');
    const char* const digits = "0123456789ABCDEF";
    // A fixed seed gives the same digits on every run, so a failure can be repeated. The
    // multiplication wraps at 32 bits on purpose, and the digits come from bits 16 to 23 because
    // the lowest bits of such a generator repeat after few steps.
    uint32_t seed = 7;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        seed = seed * 1103515245u + 12345u;
        hex[i] = digits[(seed >> 20) & 15];
        hex[i + 1] = digits[(seed >> 16) & 15];
    }
    return hex;
}

// Leaves /Length to stream. The side must be the one given to noiseInHex, or the picture's size
// and its data disagree.
std::string greyImage(int side)
{
    return "/Type /XObject /Subtype /Image /Width " + std::to_string(side) + " /Height " +
           std::to_string(side) +
           " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /ASCIIHexDecode";
}

} // namespace

// A stream larger than the pieces it is copied in keeps every byte, and gets the length its bytes
// really have even when the file's own /Length is wrong, edited or not.
TEST(SaveRobustness, ALargeStreamIsCopiedWholeWithItsTrueLength)
{
    const std::string hex = noiseInHex(256);
    const std::string image = greyImage(256);
    const std::string trueLength = stream(image, hex);
    std::string shortLength = trueLength;
    // The 8 is the length of "/Length " with its space. For side 256 there are 131,073 characters
    // of data, so the 14 characters "/Length 131073" become "/Length 1000". This happens before
    // build, so the offsets are still right; only the length is false.
    shortLength.replace(shortLength.find("/Length " + std::to_string(hex.size())),
                        8 + std::to_string(hex.size()).size(), "/Length 1000");
    for (const std::string& body : {trueLength, shortLength}) {
        const QString source =
            writeScratch(onePage("Hello", "/XObject << /Im1 6 0 R >>", "").object(6, body).build(),
                         "large-stream.pdf");
        for (const bool edited : {false, true}) {
            SCOPED_TRACE(std::string(edited ? "edited" : "unedited") +
                         (body == shortLength ? ", short" : ""));
            pdf::Document doc = pdf::Document::open(source);
            if (edited)
                edit(doc);
            const QString path = PdfBuilder::tempPath("saved-large.pdf");
            pdf::writeToFile(doc, path);
            EXPECT_EQ(qpdfCheckFailure(path), "");
            EXPECT_EQ(pdftotext(path).simplified(), expectedText(edited));
            // Asks for the stream as stored, without undoing the hexadecimal filter, so every
            // character can be compared with what was put in. It also relies on the save keeping
            // the picture's number, 6.
            const QString raw = runQpdf({"--show-object=6", "--raw-stream-data", path});
            EXPECT_EQ(raw.trimmed().toStdString(), hex);
        }
    }
}

// A file of several megabytes is flushed to the disk a few megabytes at a time while it is
// written, and arrives whole.
TEST(SaveRobustness, AFileOfSeveralMegabytesArrivesWhole)
{
    const std::string hex = noiseInHex(1600); // five megabytes of digits
    const QString source = writeScratch(onePage("Hello", "/XObject << /Im1 6 0 R >>")
                                            .object(6, stream(greyImage(1600), hex))
                                            .build(),
                                        "several-megabytes.pdf");
    const QString path = PdfBuilder::tempPath("saved-several-megabytes.pdf");
    pdf::writeToFile(pdf::Document::open(source), path);
    // The stream alone has 1600 × 1600 × 2 + 1 = 5,120,001 bytes, above the 4,194,304 asked for
    // here, as long as the save keeps the digits as they are. A smaller file would no longer reach
    // a second step.
    EXPECT_GT(QFileInfo(path).size(), 4 << 20); // more than one step of flushing
    EXPECT_EQ(qpdfCheckFailure(path), "");
    EXPECT_EQ(runQpdf({"--show-object=6", "--raw-stream-data", path}).trimmed().toStdString(), hex);
}
