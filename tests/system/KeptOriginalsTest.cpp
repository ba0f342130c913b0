/*
 * Checks how a PDF's first opened state is kept as a private copy, found again, purged with age
 * and brought back by Revert to Original. The copy is tied to the document only by its path, whose
 * hash goes into the copy's name. The tests overwrite the same path to play later edits, then look
 * at the copy or revert an open document from it. SetUp deletes the folder of copies, since a copy
 * left by an earlier test would count as the first opening.
 */
#include "system/KeptOriginals.h"

#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "document/DocState.h"
#include "document/PDFFile.h"
#include "document/UndoManager.h"
#include "pdf/FormField.h"
#include "pdf/Outline.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <filesystem>

namespace parvel {
namespace {

using namespace KeptOriginals;
using fixtures::PdfBuilder;

class KeptOriginalsTest : public ::testing::Test {
protected:
    // The purge test writes into originalsFolder() without creating it, so that call has to make
    // the folder again after this removal.
    void SetUp() override { QDir(originalsFolder()).removeRecursively(); }

    // The same name gives the same path, so a second call replaces the document as a save would.
    static QString write(const QString& name, const PdfBuilder& builder)
    {
        const QString path = PdfBuilder::tempPath(name);
        QFile::remove(path);
        builder.writeTo(path);
        return path;
    }

    static QByteArray copyBytes(const QString& path)
    {
        // Without a copy the result is empty, which can't equal the bytes of a real PDF.
        QFile copy(originalCopyURL(QUrl::fromLocalFile(path)).toLocalFile());
        return copy.open(QIODevice::ReadOnly) ? copy.readAll() : QByteArray();
    }
};

TEST_F(KeptOriginalsTest, NamesFollowTheHashOfThePath)
{
    // Fixed values, because a copy is found only by computing its name again: with a different
    // hash, copies already on disk would be lost to their documents. Base 36 writes the 64-bit
    // hash in at most 13 digits and lower-case letters.
    EXPECT_EQ(pathHash("abc"), QString::number(0xE16801510DB89EFDULL, 36));
    EXPECT_EQ(pathHash("abc"), QStringLiteral("3fefj93c8lq0t"));
    EXPECT_EQ(originalCopyName(QStringLiteral("/Users/me/Documents/Report.pdf")),
              QStringLiteral("38zkgdxgjj29p-Report.pdf"));
    // The same name in two folders gives two copies.
    EXPECT_NE(originalCopyName(QStringLiteral("/a/Report.pdf")),
              originalCopyName(QStringLiteral("/b/Report.pdf")));
}

TEST_F(KeptOriginalsTest, KeepsTheFirstOpeningPrivatelyAndDatedNow)
{
    const QString path = write(QStringLiteral("kept.pdf"), PdfBuilder().addNumberedPages(1));
    const QByteArray first = [&] { QFile f(path); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    // An old file: its copy must not look old, or the next launch would purge it.
    QFile file(path);
    // Setting the time needs an open file, and ReadWrite opens it without emptying it as WriteOnly
    // would.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.setFileTime(QDateTime::currentDateTimeUtc().addYears(-2), QFileDevice::FileModificationTime);
    file.close();

    EXPECT_FALSE(hasOriginal(QUrl::fromLocalFile(path)));
    keepOriginal(QUrl::fromLocalFile(path));
    ASSERT_TRUE(hasOriginal(QUrl::fromLocalFile(path)));
    const QFileInfo copy(originalCopyURL(QUrl::fromLocalFile(path)).toLocalFile());
    namespace fs = std::filesystem;
    // Only the owner may read or write the copy, and only the owner may enter the folder, whatever
    // rights the document itself has.
    EXPECT_EQ(fs::status(copy.filePath().toStdString()).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(originalsFolder().toStdString()).permissions(), fs::perms::owner_all);
    EXPECT_GT(copy.lastModified(), QDateTime::currentDateTime().addSecs(-600));
    EXPECT_EQ(copyBytes(path), first);

    // A second opening after the file changed keeps the first copy.
    write(QStringLiteral("kept.pdf"), PdfBuilder().addNumberedPages(3));
    keepOriginal(QUrl::fromLocalFile(path));
    EXPECT_EQ(copyBytes(path), first);

    // Nothing to keep without a file; a removed copy means nothing to revert to.
    keepOriginal(std::nullopt);
    keepOriginal(QUrl(QStringLiteral("https://example.com/a.pdf")));
    EXPECT_FALSE(hasOriginal(std::nullopt));
    dropOriginal(QUrl::fromLocalFile(path));
    EXPECT_FALSE(hasOriginal(QUrl::fromLocalFile(path)));
}

TEST_F(KeptOriginalsTest, PurgeKeepsTheCutoffAndDeletesASecondOlder)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // 5,184,000 seconds are 60 days. The same `now` goes to the purge, so the limit is exact
    // however long the test takes.
    const QDateTime cutoff = now.addSecs(-5'184'000);
    struct Case {
        const char* name;
        QDateTime modified;
        // The limit itself still counts as recent and one second more doesn't. The name with a
        // leading dot shows that hidden files have to be listed too.
        bool kept;
    } cases[] = {
        {"at-cutoff.pdf", cutoff, true},
        {"second-older.pdf", cutoff.addSecs(-1), false},
        {".hidden-old.pdf", cutoff.addDays(-3), false},
        {"recent.pdf", now.addDays(-1), true},
    };
    for (const Case& c : cases) {
        QFile file(originalsFolder() + QLatin1Char('/') + QLatin1String(c.name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\n");
        // Without the flush, the buffered bytes would be written on closing and set the
        // modification time back to the present.
        file.flush();
        ASSERT_TRUE(file.setFileTime(c.modified, QFileDevice::FileModificationTime));
    }
    purgeOldOriginals(now);
    for (const Case& c : cases)
        EXPECT_EQ(QFileInfo::exists(originalsFolder() + QLatin1Char('/') + QLatin1String(c.name)), c.kept)
            << c.name;
}

TEST_F(KeptOriginalsTest, RevertPutsTheWholeDocumentBackAsOneUndoStep)
{
    // The kept file has text, a form field, a title and an outline, so a revert that brought back
    // only the pages would show. It has two pages against three in the edited one, which tells
    // them apart by count.
    fixtures::PageSpec page;
    page.texts.push_back({.x = 72, .y = 700, .text = "Original words"});
    page.annotations.push_back(fixtures::Annotation::textField({72, 600, 272, 620}, "name", "Ada"));
    const QString path = write(QStringLiteral("revert.pdf"),
                               PdfBuilder().addPage(page).addNumberedPages(1).setTitle("First").setOutline({{.title = "Intro", .page = 0, .children = {}}}));
    keepOriginal(QUrl::fromLocalFile(path));
    // Edits since then were saved over the file.
    write(QStringLiteral("revert.pdf"), PdfBuilder().addNumberedPages(3).setTitle("Second"));

    DocState state(PDFFile::readFile(path));
    state.setFileURL(QUrl::fromLocalFile(path));
    UndoManager undo;
    state.setUndo(&undo);

    // Declining changes nothing and leaves no undo step behind.
    revertToOriginal(state, [] { return false; });
    EXPECT_EQ(state.pdf().pageCount(), 3);
    EXPECT_FALSE(undo.canUndo());

    revertToOriginal(state, [] { return true; });
    // Used after the revert and again after redo, which must give the same document. The ASSERTs
    // inside leave only this lambda, not the test.
    auto expectOriginal = [&] {
        EXPECT_EQ(state.pageCount(), 2);
        EXPECT_EQ(state.pdf().info(QStringLiteral("Title")), QStringLiteral("First"));
        const pdf::OutlineItem root = state.pdf().outlineRoot();
        ASSERT_FALSE(root.isNull());
        ASSERT_EQ(root.children().size(), 1);
        EXPECT_EQ(root.children().front().label(), QStringLiteral("Intro"));
        const QList<pdf::FormField> fields = pdf::formFields(state.pdf());
        ASSERT_EQ(fields.size(), 1);
        EXPECT_EQ(fields.front().name(), QStringLiteral("name"));
    };
    expectOriginal();
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Revert to Original"));

    // A single undo has to bring back the pages, title and outline of the edited document
    // together.
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(state.pageCount(), 3);
    EXPECT_EQ(state.pdf().info(QStringLiteral("Title")), QStringLiteral("Second"));
    // The edited file was built without an outline, so either no root or a root without children
    // is right.
    EXPECT_TRUE(state.pdf().outlineRoot().isNull() || state.pdf().outlineRoot().children().isEmpty());
    ASSERT_TRUE(undo.redo());
    expectOriginal();

    // The reverted document writes a sound file with the original's text.
    const QByteArray bytes = state.file()->snapshot();
    EXPECT_EQ(fixtures::qpdfCheckFailure(bytes), QString());
    EXPECT_TRUE(fixtures::pdftotext(bytes).contains(QStringLiteral("Original words")));
    EXPECT_FALSE(fixtures::pdftotext(bytes).contains(QStringLiteral("Page 3")));
}

TEST_F(KeptOriginalsTest, RevertWithoutAReadableCopyDoesNothing)
{
    const QString path = write(QStringLiteral("nocopy.pdf"), PdfBuilder().addNumberedPages(2));
    DocState state(PDFFile::readFile(path));
    bool asked = false;
    // The callback notes that it was asked and also agrees, so a revert that went ahead wrongly
    // would show in the flag and could change the page count.
    revertToOriginal(state, [&] { return asked = true; }); // no file URL
    state.setFileURL(QUrl::fromLocalFile(path));
    revertToOriginal(state, [&] { return asked = true; }); // no copy
    // Puts the junk at the very path where the copy is looked up, so a copy exists but can't be
    // read as a PDF; that has to be found out before the question is asked.
    QFile junk(originalCopyURL(QUrl::fromLocalFile(path)).toLocalFile());
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a pdf");
    junk.close();
    revertToOriginal(state, [&] { return asked = true; }); // a copy that isn't a PDF
    EXPECT_FALSE(asked);
    EXPECT_EQ(state.pageCount(), 2);
}

} // namespace
} // namespace parvel
