/*
 * Writes PDFs to temporary paths, reads them back through PDFFile and compares hashes, pages and
 * error codes, with sha256sum and qpdf as outside witnesses. The later tests look at saves that
 * fail or die midway: a forked child saves under a file size limit and reports through a pipe,
 * while the parent checks that the document is unchanged. Scratch files carry the number of the
 * process that made them, and this is how the tests find a child's leftovers and tell them from
 * those of a running save.
 */
#include "document/DocumentError.h"
#include "document/PDFFile.h"
#include "document/SaveLeftovers.h"
#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "pdf/Writer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace parvel;
using namespace parvel::fixtures;

namespace {

// The tool prints the hash, then a space and the file name, so the part before the first space is
// kept. If the tool can't run, the result is empty and an equality check against a real hash
// fails.
QString sha256sum(const QString& path)
{
    QProcess p;
    p.start("sha256sum", {path});
    p.waitForFinished();
    return QString::fromLatin1(p.readAllStandardOutput()).section(' ', 0, 0);
}

// Turns the expected exception into its code. If the read succeeds, the failure is recorded here,
// and the returned WriteUnknown is a code that none of the callers expects.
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
    // SHA-256 gives 32 bytes, written as two hex digits each.
    EXPECT_EQ(file->originalSha256()->size(), 64);

    // Saving after an edit writes the edited document, whose hash differs.
    file->pdf().page(0).setRotation(90);
    // The snapshot is taken after the rotation and replaces the file that was read. `file` still
    // answers the hash of the bytes it was opened from, so the inequality below compares before
    // with after.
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
        // The lines run from 770 down to 770 - 39 × 16 = 146, so all forty stay on the page.
        for (int line = 0; line < 40; ++line)
            page.texts.push_back({72, 770.0 - line * 16, "Page " + std::to_string(i + 1) + ", line " + std::to_string(line + 1)});
        builder.addPage(page);
    }
    const QString path = PdfBuilder::tempPath("large.pdf");
    builder.writeTo(path);
    ASSERT_GT(QFileInfo(path).size(), 256 * 1024); // several of the pieces it is read in
    const auto file = PDFFile::readFile(path);
    // Taken before the rename, since the path leads to the other file afterwards.
    const QString original = sha256sum(path);
    EXPECT_EQ(file->originalSha256().value_or(QString()).toStdString(), original.toStdString());

    const QString other = PdfBuilder::tempPath("other.pdf");
    PdfBuilder().addNumberedPages(2).writeTo(other);
    // The system's rename replaces an existing target, which QFile::rename refuses to do. A file
    // that is already open stays readable after its name has been given to another one.
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
    EXPECT_EQ(file->pdf().pageCount(), 200);
    // Index 199 is page 200. Its text is first asked for after the rename, so it can't come from
    // the two-page file now at that path.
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
    // Reads once more for the message, since readFailure hands back only the code.
    try {
        PDFFile::readFile(text);
    } catch (const DocumentError& e) {
        EXPECT_EQ(e.message().toStdString(),
                  "The file “letter.pdf” couldn’t be opened because it isn’t in the correct format.");
    }
    // The folder exists, so it counts as corrupt and not as missing; only the absent path below
    // gives ReadNoSuchFile.
    const QString folder = PdfBuilder::tempPath("folder.pdf");
    QDir().mkpath(folder);
    EXPECT_EQ(readFailure(folder), DocumentError::Code::ReadCorruptFile);
    EXPECT_EQ(readFailure(PdfBuilder::tempPath("absent.pdf")), DocumentError::Code::ReadNoSuchFile);

    const QString locked = PdfBuilder::tempPath("locked.pdf");
    PdfBuilder().addNumberedPages(1).writeTo(locked, Encryption{"pw", "owner"});
    // No password and a wrong one give the same code, so the code alone doesn't tell a first
    // attempt from a failed one.
    EXPECT_EQ(readFailure(locked), DocumentError::Code::ReadPasswordNeeded);
    EXPECT_EQ(readFailure(locked, "nope"), DocumentError::Code::ReadPasswordNeeded);
    EXPECT_EQ(PDFFile::readFile(locked, "pw")->pdf().pageCount(), 1);
}

TEST(PDFFile, AnUntitledDocumentIsOneBlankA4Page)
{
    const auto file = PDFFile::makeUntitled();
    // Nothing was read from disk, so there is no original hash until the document has been written
    // and opened again.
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
    // The leading 00 shows that a small byte keeps both of its digits.
    EXPECT_EQ(PDFFile::sha256Hex(QByteArray::fromHex("00ff10ab")), "00ff10ab");
    EXPECT_EQ(PDFFile::sha256Hex(PDFFile::sha256("abc")).toStdString(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(PDFFile::readableContentTypes(), QStringList{"application/pdf"});
}

namespace {

// The scratch files in `folder` that process `pid` made while saving.
QStringList scratchOf(const QString& folder, pid_t pid)
{
    // The dashes on both sides close the number: for process 12, "-12-" matches neither 123 nor
    // 412. Both kinds of name begin with a dot, so entryList would leave them out without
    // QDir::Hidden.
    const QString id = QString::number(pid) + QLatin1Char('-');
    QStringList mine;
    for (const QString& name : QDir(folder).entryList({QStringLiteral(".parvel-write-*"), QStringLiteral(".*.parvel-save-*")},
                                                      QDir::Files | QDir::Hidden))
        if (name.contains(QStringLiteral("-") + id))
            mine << name;
    return mine;
}

// status is what waitpid reports and has to be read with WIFEXITED or WIFSIGNALED. A child killed
// during the save leaves `said` empty; one that saves without an error says "saved".
struct ChildSave {
    pid_t pid = 0;
    int status = 0;
    QByteArray said; // the failure's message
};

// Saves the edited document at `path` in a child process whose files can't grow beyond a few
// kilobytes, as a disk that fills up during the save. With `killed`, the signal that a file past
// the limit raises ends the child midway, as a save killed from outside would end.
ChildSave saveWithFileLimit(const QString& path, bool killed)
{
    // The pipe has to exist before the fork for both processes to share it. Each then closes the
    // end it doesn't use: if the parent kept the writing end open, its read loop would never see
    // the end of the data.
    int pipe[2];
    if (::pipe(pipe) != 0)
        return {};
    ChildSave result;
    result.pid = ::fork();
    if (result.pid == 0) {
        ::close(pipe[0]);
        ::signal(SIGXFSZ, killed ? SIG_DFL : SIG_IGN);
        const auto file = PDFFile::readFile(path);
        pdf::Document doc = file->pdf();
        doc.setInfo(QStringLiteral("Keywords"), QStringLiteral("edited"));
        // No file the child writes may pass 4096 bytes; the pipe is not bound by this. With
        // SIGXFSZ ignored, the write past the limit fails and save throws. With the default
        // action, the signal ends the child at that point.
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        QByteArray said = "saved";
        try {
            file->save(path);
        } catch (const DocumentError& e) {
            said = e.message().toUtf8();
        }
        // The child has its own copy of memory, so the message must travel through the pipe. _exit
        // then ends it at once: returning would carry on the test run in a second process, and a
        // normal exit would run handlers inherited from the parent.
        [[maybe_unused]] const ssize_t n = ::write(pipe[1], said.constData(), size_t(said.size()));
        ::_exit(0);
    }
    ::close(pipe[1]);
    char buf[1024];
    ssize_t n = 0;
    // read answers 0 once the child's end is closed, which also happens when it is killed. Reading
    // before waitpid matters, as a child blocked on a full pipe would never end.
    while ((n = ::read(pipe[0], buf, sizeof buf)) > 0)
        result.said.append(buf, n);
    ::close(pipe[0]);
    ::waitpid(result.pid, &result.status, 0);
    return result;
}

// A file that can't be opened gives an empty array, which differs from the non-empty contents kept
// before the save.
QByteArray contentsOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A document of sixty pages, "doc.pdf" in a folder of its own; answers its path.
QString documentIn(const QString& folderName)
{
    const QString folder = PdfBuilder::tempPath(folderName);
    QDir().mkpath(folder);
    const QString path = folder + "/doc.pdf";
    PdfBuilder().addNumberedPages(60).writeTo(path);
    return path;
}

} // namespace

TEST(PDFFile, AFullDiskIsNamedAndLeavesTheFileAndNoScratchBehind)
{
    const QString path = documentIn("full-disk");
    const QString folder = QFileInfo(path).path();
    const QByteArray before = contentsOf(path);
    // Twice the child's limit, so the save can't fit under it and succeed.
    ASSERT_GT(before.size(), 8192);

    const ChildSave child = saveWithFileLimit(path, false);
    ASSERT_TRUE(WIFEXITED(child.status));
    EXPECT_EQ(QString::fromUtf8(child.said),
              "The document “doc.pdf” could not be saved: the file is too large for the disk.");
    EXPECT_EQ(contentsOf(path), before);
    EXPECT_EQ(scratchOf(folder, child.pid), QStringList());
    // A save may put scratch files in the system's temporary folder as well as beside the
    // document, so both are searched.
    EXPECT_EQ(scratchOf(QDir::tempPath(), child.pid), QStringList());
}

TEST(PDFFile, WhatASaveKilledMidwayLeftIsSweptAndARunningSavesIsKept)
{
    const QString path = documentIn("killed-save");
    const QString folder = QFileInfo(path).path();
    const QByteArray before = contentsOf(path);

    const ChildSave child = saveWithFileLimit(path, true);
    ASSERT_TRUE(WIFSIGNALED(child.status));
    EXPECT_EQ(contentsOf(path), before);
    // Which scratch files exist depends on how far the save got, so both places are counted
    // together. At least one is needed for the empty lists after the sweep to mean anything.
    const int left = int(scratchOf(folder, child.pid).size() + scratchOf(QDir::tempPath(), child.pid).size());
    EXPECT_GE(left, 1);

    // This process is still running: its save's files are not touched.
    const QString running = folder + "/.doc.pdf.parvel-save-" + QString::number(::getpid()) + "-abcdef";
    // Opening for writing creates the empty file, and the temporary QFile closes it at once.
    QFile(running).open(QIODevice::WriteOnly);

    // The sweep may also find leftovers of other ended processes, hence "at least". Only the
    // document's folder is passed in, yet the temporary folder is swept too.
    EXPECT_GE(sweepSaveLeftovers({folder}), left);
    EXPECT_EQ(scratchOf(folder, child.pid), QStringList());
    EXPECT_EQ(scratchOf(QDir::tempPath(), child.pid), QStringList());
    EXPECT_TRUE(QFileInfo::exists(running));
    EXPECT_EQ(contentsOf(path), before);
    EXPECT_EQ(qpdfCheckFailure(path), "");
}

TEST(PDFFile, OpeningADocumentSweepsWhatAKilledSaveOfItLeftBesideIt)
{
    const QString path = documentIn("killed-save-reopened");
    const QString folder = QFileInfo(path).path();
    const ChildSave child = saveWithFileLimit(path, true);
    ASSERT_TRUE(WIFSIGNALED(child.status));
    // The copy a save killed while writing the new file beside the document leaves there.
    QFile left(folder + "/.doc.pdf.parvel-save-" + QString::number(child.pid) + "-Xy12Ab");
    // This file is made by hand because the place where the killed child leaves its own isn't
    // certain. The child has already been waited for, so its number marks an ended process.
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.close();
    ASSERT_FALSE(scratchOf(folder, child.pid).isEmpty());

    // Reading the document is enough to sweep its folder; nothing here calls sweepSaveLeftovers.
    const auto reopened = PDFFile::readFile(path);
    EXPECT_EQ(scratchOf(folder, child.pid), QStringList());
    EXPECT_EQ(reopened->pdf().pageCount(), 60);
}
