/*
 * Checks the PDF writer by writing documents to bytes or to disk and reading the result back with
 * qpdf, pdftotext and the document class itself. Most tests build a small source PDF, open it,
 * sometimes edit it, write it with chosen options and then look for text, objects, encryption or
 * file permissions in the output. Packed output keeps its objects inside compressed streams, so
 * searches for what those objects hold go through qpdf's rewritten form, while uncompressed output
 * can be searched directly. The qpdf program has to be installed where the tests run.
 */
#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "fixtures/RawPdf.h"
#include "pdf/Document.h"
#include "pdf/Writer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

using namespace parvel;
using namespace parvel::fixtures;

namespace {

// The file as qpdf --qdf rewrites it, less what tells two writes of the same objects apart (the
// numbers qpdf read them under, the file's identifier).
QByteArray qdfObjects(const QByteArray& bytes)
{
    QByteArray out;
    // Input that ends in a newline gives an empty last piece, so the result ends with one newline
    // more than the input. Both sides of a comparison pass through here, which cancels it out.
    for (const QByteArray& line : qpdfQdf(bytes).split('\n')) {
        // Only the identifier test trims the line, because /ID may be indented inside the trailer
        // dictionary, while the qpdf remark has to start in the first column.
        if (!line.startsWith("%% Original object ID") && !line.trimmed().startsWith("/ID ["))
            out += line + '\n';
    }
    return out;
}

QByteArray uncompressed(const pdf::Document& doc)
{
    // With compression off, page text and field names can be found by a plain byte search. The
    // other options keep their defaults.
    pdf::WriteOptions plain;
    plain.compress = false;
    return pdf::writeToBytes(doc, plain);
}

} // namespace

TEST(Writer, ADeletedPageLeavesNothingBehindEvenWhenABookmarkOrLinkNamesIt)
{
    // Page numbers count from 0 here. The link on the first page names page 1, and the two
    // bookmarks name pages 1 and 2, so once both pages are removed each of these references points
    // at a page that is gone.
    PageSpec first;
    first.texts.push_back({72, 720, "Keep one"});
    first.annotations = {Annotation::link({72, 600, 200, 620}, 1)};
    PageSpec doomed;
    doomed.texts.push_back({72, 720, "Secret two"});
    doomed.annotations = {Annotation::textField({72, 500, 300, 520}, "doomedField")};
    PageSpec replaced;
    replaced.texts.push_back({72, 720, "Old three"});
    PdfBuilder builder;
    builder.addPage(first).addPage(doomed).addPage(replaced);
    builder.setOutline({OutlineItem{"To two", 1, 792, {}}, OutlineItem{"To three", 2, 792, {}}});
    pdf::Document doc = pdf::Document::openData(builder.build());

    // Taking out page 1 moves "Old three" from index 2 to index 1, which is why the next line
    // removes index 1 again. The returned page is held so that it can be put back at the end.
    const pdf::Page heldForUndo = doc.removePage(1);
    doc.removePage(1);
    doc.insertBlankPage(1, {300, 300}); // the replacement
    // Packed, the objects are read through qpdf's plain rewrite of the file.
    pdf::WriteOptions packed;
    packed.objectStreams = true;
    const QByteArray packedBytes = pdf::writeToBytes(doc, packed);
    // Without this, the packed half of the test could pass on a file that was never packed.
    ASSERT_TRUE(packedBytes.contains("/ObjStm"));
    EXPECT_EQ(qpdfCheckFailure(packedBytes), "");
    const QByteArray unpacked = qpdfQdf(packedBytes);
    const QByteArray bytes = uncompressed(doc);

    EXPECT_EQ(qpdfCheckFailure(bytes), "");
    for (const QByteArray& written : {bytes, unpacked}) {
        EXPECT_FALSE(written.contains("Secret two"));
        EXPECT_FALSE(written.contains("Old three"));
        EXPECT_FALSE(written.contains("doomedField"));
        // Guards the three checks above: if the content were still compressed, they would pass
        // merely because no text can be found, and this one would fail.
        EXPECT_TRUE(written.contains("Keep one"));
    }
    const QpdfObjects o(bytes);
    // One page is the kept one, the other the blank page inserted at index 1.
    ASSERT_EQ(o.pages().size(), 2);
    // The bookmarks stay (without a destination); the link loses its destination.
    const QJsonObject outlines = o.resolve(o.root().value("/Outlines")).toObject();
    // /First is "To two", the bookmark that named the removed page 1.
    const QJsonObject bookmark = o.resolve(outlines.value("/First")).toObject();
    EXPECT_FALSE(bookmark.contains("/Dest"));
    const QStringList links = o.refsOf(o.dict(o.pages()[0]).value("/Annots"));
    ASSERT_EQ(links.size(), 1);
    EXPECT_FALSE(o.dict(links[0]).contains("/Dest"));

    // The live document was not renumbered: the held page is still the page it was.
    doc.insertPage(0, heldForUndo);
    EXPECT_EQ(heldForUndo.text(), "Secret two");
    // The restored page comes first because it went in at index 0, and the blank page adds no
    // text. simplified() folds page breaks and line ends into single spaces, so the expected text
    // fits on one line.
    EXPECT_EQ(pdftotext(pdf::writeToBytes(doc)).simplified(), "Secret two Keep one");
}

TEST(Writer, EncryptsWithAes256PasswordsAndPermissions)
{
    const pdf::Document doc = pdf::Document::openData(PdfBuilder().addNumberedPages(2).build());
    for (const bool objectStreams : {false, true}) {
        pdf::WriteOptions options;
        options.objectStreams = objectStreams;
        // Only printing and accessibility are permitted, so qpdf must report general extraction as
        // refused and low resolution printing as allowed.
        options.encryption = pdf::Encryption{"user pw", "owner pw", pdf::PermitPrint | pdf::PermitAccessibility};
        const QByteArray bytes = pdf::writeToBytes(doc, options);
        const QString path = writeScratch(bytes, "locked.pdf");
        EXPECT_EQ(qpdfCheckFailure(path, "user pw"), "") << objectStreams;

        QByteArray report;
        QProcess qpdf;
        qpdf.start("qpdf", {"--show-encryption", "--password=user pw", path});
        qpdf.waitForFinished();
        report = qpdf.readAllStandardOutput();
        // Revision 6 of the standard security handler is the one that goes with AES-256 in PDF
        // 2.0.
        EXPECT_TRUE(report.contains("R = 6")) << report.toStdString();
        EXPECT_TRUE(report.contains("extract for any purpose: not allowed")) << report.toStdString();
        EXPECT_TRUE(report.contains("print low resolution: allowed")) << report.toStdString();

        try {
            pdf::Document::openData(bytes);
            // The try block is written out because the kind of the error matters as well as its
            // type. Reaching this line means nothing was thrown, so the failure is recorded by
            // hand.
            ADD_FAILURE() << "opened without a password";
        } catch (const pdf::Error& e) {
            EXPECT_EQ(e.kind(), pdf::Error::Kind::NeedsPassword);
        }
        const pdf::Document back = pdf::Document::openData(bytes, "owner pw");
        EXPECT_EQ(back.pageCount(), 2);
        // A protected document stays protected when written again.
        const QByteArray again = pdf::writeToBytes(back);
        // The document was opened with the owner password, yet the user password must still open
        // the new copy. Both the encryption and its user password therefore have to survive a
        // round trip with default options.
        EXPECT_EQ(qpdfCheckFailure(again, "user pw"), "");
        EXPECT_THROW(pdf::Document::openData(again), pdf::Error);
        EXPECT_EQ(pdftotext(again, "user pw").simplified(), "Page 1 Page 2");
    }
}

TEST(Writer, ObjectStreamsAndGarbageLevelsGiveValidFiles)
{
    const pdf::Document doc = pdf::Document::openData(PdfBuilder().addNumberedPages(3).build());
    using G = pdf::WriteOptions::Garbage;
    // Three levels with object streams off and on make six files, since a fault might show only in
    // one combination.
    for (const G level : {G::Collect, G::Compact, G::Deduplicate}) {
        for (const bool objectStreams : {false, true}) {
            pdf::WriteOptions options;
            options.garbage = level;
            options.objectStreams = objectStreams;
            const QByteArray bytes = pdf::writeToBytes(doc, options);
            EXPECT_EQ(qpdfCheckFailure(bytes), "");
            // Compares in both directions: object streams must appear when asked for and must be
            // absent when not.
            EXPECT_EQ(bytes.contains("/ObjStm"), objectStreams);
            EXPECT_EQ(pdftotext(bytes).simplified(), "Page 1 Page 2 Page 3");
        }
    }
}

TEST(Writer, PackingKeepsEveryObjectTheTrailerAndEmptyNames)
{
    // Enough objects for several object streams, the document's info, and empty names ("/"),
    // which only survive when tokens are written apart.
    PdfBuilder titled;
    titled.addNumberedPages(120).setTitle("Packed title");
    RawPdf names;
    // The empty name stands as a key, as a value and next to numbers, keywords and closing
    // brackets, which are the places where a missing space would change the meaning.
    names.object(1, "<< /Type /Catalog /Pages 2 0 R /Extra << / 1 /A / /B [/ 2 / true / null /] >> >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R "
                   "/Resources << /Font << /F1 5 0 R >> >> >>")
        .stream(4, "", "BT /F1 14 Tf 20 100 Td (Hello) Tj ET")
        .object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (const QByteArray& original : {titled.build(), names.build()}) {
        const pdf::Document doc = pdf::Document::openData(original);
        pdf::WriteOptions packed;
        packed.objectStreams = true;
        const QByteArray bytes = pdf::writeToBytes(doc, packed);
        const QByteArray plain = uncompressed(doc);
        ASSERT_EQ(qpdfCheckFailure(bytes), "");
        EXPECT_TRUE(bytes.contains("/ObjStm"));
        // Object streams came in with PDF 1.5, so a packed file has to declare a version that
        // knows them.
        EXPECT_TRUE(bytes.startsWith("%PDF-1.7"));
        EXPECT_EQ(pdftotext(bytes), pdftotext(plain));
        // Object for object, the packed file reads as the plain one.
        EXPECT_EQ(qdfObjects(bytes).toStdString(), qdfObjects(plain).toStdString());
        const QpdfObjects o(bytes);
        // /Extra is in the hand-written catalog, so it tells which of the two sources this pass is
        // working on.
        if (original.contains("/Extra")) {
            const QJsonObject extra = o.resolve(o.root().value("/Extra")).toObject();
            // Names keep their slash in the JSON read here, so the empty name shows up as the key
            // "/".
            EXPECT_EQ(extra.value("/").toInt(), 1);
            EXPECT_EQ(extra.value("/A").toString(), "/");
            // The seven entries are /, 2, /, true, /, null and /. If "/ 2" were written as "/2",
            // the two would merge into one name and the count would drop to 6.
            EXPECT_EQ(o.resolve(extra.value("/B")).toArray().size(), 7);
        } else {
            EXPECT_EQ(o.pages().size(), 120);
            // A packed file needs a cross-reference stream, whose dictionary takes the place of
            // the trailer. /Info and /ID must therefore be carried over into it.
            EXPECT_TRUE(o.resolve(o.trailer().value("/Info")).toObject().contains("/Title"));
            EXPECT_EQ(o.trailer().value("/ID").toArray().size(), 2);
        }
    }
}

TEST(Writer, AnUntouchedFileIsPackedWithoutWhatItNoLongerShows)
{
    // Page 6 is out of the page tree; object 10 nothing reaches. In the first file a bookmark
    // still names page 6, which a copy must cut; the second has nothing to mend.
    for (const char* catalog : {"<< /Type /Catalog /Pages 2 0 R /Outlines 7 0 R >>",
                                "<< /Type /Catalog /Pages 2 0 R >>"}) {
        SCOPED_TRACE(catalog);
        RawPdf raw;
        // With the second catalog, objects 7 and 9 are unreached too, because nothing but
        // /Outlines leads to them.
        raw.object(1, catalog)
            .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
            .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R "
                       "/Resources << /Font << /F1 5 0 R >> >> >>")
            .stream(4, "", "BT /F1 14 Tf 20 100 Td (Shown) Tj ET")
            .object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
            .object(6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 8 0 R "
                       "/Resources << /Font << /F1 5 0 R >> >> >>")
            .object(7, "<< /Type /Outlines /First 9 0 R /Last 9 0 R /Count 1 >>")
            .stream(8, "", "BT /F1 14 Tf 20 100 Td (Orphaned) Tj ET")
            .object(9, "<< /Title (To the orphan) /Parent 7 0 R /Dest [6 0 R /Fit] >>")
            .object(10, "<< /Unreached (Forgotten) >>");
        const pdf::Document doc = pdf::Document::openData(raw.build());
        pdf::WriteOptions packed;
        packed.objectStreams = true;
        const QByteArray bytes = pdf::writeToBytes(doc, packed);
        ASSERT_EQ(qpdfCheckFailure(bytes), "");
        EXPECT_TRUE(bytes.contains("/ObjStm"));
        const QByteArray objects = qpdfQdf(bytes);
        // This text is in stream 8, which only page 6 uses. In the first pass the catalog still
        // leads to it through 7, 9 and 6, so it goes only if the bookmark's /Dest is cut before
        // the unreached objects are dropped.
        EXPECT_FALSE(objects.contains("Orphaned"));
        EXPECT_FALSE(objects.contains("Forgotten"));
        EXPECT_TRUE(objects.contains("(Shown)"));
        EXPECT_EQ(pdftotext(bytes).simplified(), "Shown");
        // The document itself is left as it was: it writes the same again.
        EXPECT_EQ(doc.pageCount(), 1);
        // Compared through qdfObjects because two writes of the same document may differ in their
        // identifier and object numbers.
        EXPECT_EQ(qdfObjects(pdf::writeToBytes(doc, packed)), qdfObjects(bytes));
    }
}

TEST(Writer, WritesAFileAtomically)
{
    const QString path = PdfBuilder::tempPath("atomic.pdf");
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("previous content");
    old.close();
    // Makes the old file private to its owner, so that the checks below can tell whether the file
    // written over it keeps that.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));

    pdf::writeToFile(pdf::Document::openData(PdfBuilder().addNumberedPages(1).build()), path);
    EXPECT_EQ(qpdfCheckFailure(path), "");
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    // The pattern allows text before and after the name and the listing includes hidden files, so
    // a temporary file left beside the result would raise the count to 2.
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList({"*atomic.pdf*"}, QDir::Files | QDir::Hidden).size(), 1);

    // Through qpdf (object streams) the same holds.
    pdf::WriteOptions packed;
    packed.objectStreams = true;
    pdf::writeToFile(pdf::Document::openData(PdfBuilder().addNumberedPages(2).build()), path, packed);
    EXPECT_EQ(qpdfCheckFailure(path), "");
    EXPECT_EQ(pdftotext(path).simplified(), "Page 1 Page 2");
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    // The parent folders do not exist, so the failure has to reach the caller as a pdf::Error.
    EXPECT_THROW(pdf::writeToFile(pdf::Document::create(), PdfBuilder::tempPath("missing/dir/x.pdf")),
                 pdf::Error);
}

TEST(Writer, EveryWriteCarriesTheEditsSinceOpening)
{
    pdf::Document doc = pdf::Document::openData(PdfBuilder().addNumberedPages(2).build());
    EXPECT_EQ(pdftotext(pdf::writeToBytes(doc)).simplified(), "Page 1 Page 2");
    doc.page(0).setRotation(90);
    EXPECT_EQ(pdf::Document::openData(pdf::writeToBytes(doc)).page(0).rotation(), 90);
    // A second write must not fall back to the bytes the document was opened from.
    EXPECT_EQ(pdf::Document::openData(pdf::writeToBytes(doc)).page(0).rotation(), 90);

    const QString path = PdfBuilder::tempPath("from-disk.pdf");
    PdfBuilder().addNumberedPages(3).writeTo(path);
    pdf::Document fromDisk = pdf::Document::open(path);
    fromDisk.removePage(2);
    pdf::writeToFile(fromDisk, path); // over the very file it reads from
    // Page index 1 is read after its source file was replaced, which shows that the open document
    // does not lose its content by being saved over itself.
    EXPECT_EQ(fromDisk.page(1).text(), "Page 2");
    EXPECT_EQ(pdftotext(path).simplified(), "Page 1 Page 2");
}

TEST(Writer, AnUntouchedDocumentIsWrittenFromTheFileItOpened)
{
    // Even after another file took its name.
    const QString path = PdfBuilder::tempPath("opened.pdf");
    const QString other = PdfBuilder::tempPath("newer.pdf");
    PdfBuilder().addNumberedPages(2).writeTo(path);
    const pdf::Document doc = pdf::Document::open(path);
    // The newer file has one page and the opened one two, so the text shows which was used:
    // reading by name again would give only "Page 1".
    PdfBuilder().addNumberedPages(1).writeTo(other);
    // The old file is removed first because QFile::rename does not overwrite an existing file.
    ASSERT_TRUE(QFile::remove(path) && QFile::rename(other, path));
    EXPECT_EQ(pdftotext(pdf::writeToBytes(doc)).simplified(), "Page 1 Page 2");
    pdf::writeToFile(doc, path);
    EXPECT_EQ(qpdfCheckFailure(path), "");
    EXPECT_EQ(pdftotext(path).simplified(), "Page 1 Page 2");

    // A protected file stays protected.
    const QString locked = PdfBuilder::tempPath("opened-locked.pdf");
    PdfBuilder().addNumberedPages(2).writeTo(locked, fixtures::Encryption{"secret", "owner"});
    const QByteArray saved = pdf::writeToBytes(pdf::Document::open(locked, "secret"));
    EXPECT_EQ(qpdfCheckFailure(saved, "secret"), "");
    EXPECT_THROW(pdf::Document::openData(saved), pdf::Error);
    EXPECT_EQ(pdf::Document::openData(saved, "secret").pageCount(), 2);
}
