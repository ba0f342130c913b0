#include "document/DocumentError.h"
#include "document/PDFFile.h"
#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "pdf/Writer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>

using namespace parvel;
using namespace parvel::fixtures;

namespace {

QString sha256sum(const QString& path)
{
    QProcess p;
    p.start("sha256sum", {path});
    p.waitForFinished();
    return QString::fromLatin1(p.readAllStandardOutput()).section(' ', 0, 0);
}

DocumentError::Code readFailure(const QString& path, const QString& password = {})
{
    try {
        PDFFile::readFile(path, password);
    } catch (const DocumentError& e) {
        return e.code();
    }
    ADD_FAILURE() << "read " << path.toStdString();
    return DocumentError::Code::WriteUnknown;
}

} // namespace

TEST(PDFFile, ReadsAPdfAndHashesTheBytesOnDisk)
{
    const QString path = PdfBuilder::tempPath("hash.pdf");
    PdfBuilder().addNumberedPages(2).writeTo(path);
    const auto file = PDFFile::readFile(path);
    EXPECT_EQ(file->pdf().pageCount(), 2);
    ASSERT_TRUE(file->originalSha256().has_value());
    EXPECT_EQ(file->originalSha256()->toStdString(), sha256sum(path).toStdString());
    EXPECT_EQ(file->originalSha256()->size(), 64);

    // Saving after an edit writes the edited document, whose hash differs.
    file->pdf().page(0).setRotation(90);
    PDFFile::writeSnapshot(file->snapshot(), path);
    const auto again = PDFFile::readFile(path);
    EXPECT_EQ(again->pdf().page(0).rotation(), 90);
    EXPECT_NE(again->originalSha256(), file->originalSha256());
    EXPECT_EQ(*again->originalSha256(), sha256sum(path));
    EXPECT_EQ(qpdfCheckFailure(path), "");
}

// The file is read a piece at a time and hashed on the way; a file of many pieces hashes as
// sha256sum sees it. The document keeps reading the file it opened when another one is renamed
// over its name (as every save does), and its hash stays the opened file's.
TEST(PDFFile, HashesALargeFileAsItStreamsAndKeepsReadingTheFileItOpened)
{
    PdfBuilder builder;
    for (int i = 0; i < 200; ++i) {
        PageSpec page;
        page.mediaBox = {0, 0, 595, 842};
        for (int line = 0; line < 40; ++line)
            page.texts.push_back({72, 770.0 - line * 16, "Page " + std::to_string(i + 1) + ", line " + std::to_string(line + 1)});
        builder.addPage(page);
    }
    const QString path = PdfBuilder::tempPath("large.pdf");
    builder.writeTo(path);
    ASSERT_GT(QFileInfo(path).size(), 256 * 1024); // several of the pieces it is read in
    const auto file = PDFFile::readFile(path);
    const QString original = sha256sum(path);
    EXPECT_EQ(file->originalSha256().value_or(QString()).toStdString(), original.toStdString());

    const QString other = PdfBuilder::tempPath("other.pdf");
    PdfBuilder().addNumberedPages(2).writeTo(other);
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
    EXPECT_EQ(file->pdf().pageCount(), 200);
    EXPECT_TRUE(file->pdf().page(199).text().contains("Page 200, line 40"));
    EXPECT_EQ(*file->originalSha256(), original);
    EXPECT_NE(*PDFFile::readFile(path)->originalSha256(), original);
}

TEST(PDFFile, RefusesWhatIsNotAPdf)
{
    const QString text = PdfBuilder::tempPath("letter.pdf");
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("Dear reader,\n");
    f.close();
    EXPECT_EQ(readFailure(text), DocumentError::Code::ReadCorruptFile);
    try {
        PDFFile::readFile(text);
    } catch (const DocumentError& e) {
        EXPECT_EQ(e.message().toStdString(),
                  "The file “letter.pdf” couldn’t be opened because it isn’t in the correct format.");
    }
    const QString folder = PdfBuilder::tempPath("folder.pdf");
    QDir().mkpath(folder);
    EXPECT_EQ(readFailure(folder), DocumentError::Code::ReadCorruptFile);
    EXPECT_EQ(readFailure(PdfBuilder::tempPath("absent.pdf")), DocumentError::Code::ReadNoSuchFile);

    const QString locked = PdfBuilder::tempPath("locked.pdf");
    PdfBuilder().addNumberedPages(1).writeTo(locked, Encryption{"pw", "owner"});
    EXPECT_EQ(readFailure(locked), DocumentError::Code::ReadPasswordNeeded);
    EXPECT_EQ(readFailure(locked, "nope"), DocumentError::Code::ReadPasswordNeeded);
    EXPECT_EQ(PDFFile::readFile(locked, "pw")->pdf().pageCount(), 1);
}

TEST(PDFFile, AnUntitledDocumentIsOneBlankA4Page)
{
    const auto file = PDFFile::makeUntitled();
    EXPECT_FALSE(file->originalSha256().has_value());
    const QString path = PdfBuilder::tempPath("untitled.pdf");
    PDFFile::writeSnapshot(file->snapshot(), path);
    EXPECT_EQ(qpdfCheckFailure(path), "");
    const auto back = PDFFile::readFile(path);
    ASSERT_EQ(back->pdf().pageCount(), 1);
    EXPECT_EQ(back->pdf().page(0).mediaBox(), QRectF(0, 0, 595, 842));
}

TEST(PDFFile, Sha256HexIsLowerCaseWithoutSeparators)
{
    EXPECT_EQ(PDFFile::sha256Hex(QByteArray::fromHex("00ff10ab")), "00ff10ab");
    EXPECT_EQ(PDFFile::sha256Hex(PDFFile::sha256("abc")).toStdString(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(PDFFile::readableContentTypes(), QStringList{"application/pdf"});
}
