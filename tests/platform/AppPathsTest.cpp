/*
 * Checks where the program keeps its own files and how it creates, sweeps and releases them, using
 * real files, links and permission bits. The private temporary folder runs through most of it: it
 * must be open to its owner alone, be repaired when its mode was widened, and be refused when a
 * link stands in its place. The last test follows temporary files handed over to a window, whose
 * removal on release depends on whether they were written in the meantime.
 */
#include "platform/AppPaths.h"
#include "platform/TemporaryFiles.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <sys/stat.h>

using namespace parvel;

namespace {

mode_t modeOf(const QString& path)
{
    // The structure starts zeroed, so if lstat fails the mode reads as 0 and matches none of the
    // expected values. lstat also reports on a link itself and not on its target.
    struct stat st {};
    lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

} // namespace

TEST(AppPaths, PrivateTempFolderAndFilesAreOwnerOnly)
{
    const QString dir = AppPaths::privateTempDir();
    EXPECT_EQ(modeOf(dir), 0700u);

    auto file = AppPaths::createTempFile("export.pdf");
    ASSERT_NE(file, nullptr);
    // The added slash keeps a neighbouring folder whose name merely starts the same from matching.
    EXPECT_TRUE(file->fileName().startsWith(dir + "/"));
    EXPECT_EQ(modeOf(file->fileName()), 0600u);
}

TEST(AppPaths, PrivateTempFolderIsMadePrivateAgain)
{
    const QString dir = AppPaths::privateTempDir();
    chmod(QFile::encodeName(dir).constData(), 0777);
    // This call does the repair: it has to return the same path and also bring the mode back, so
    // the mode is read only afterwards.
    EXPECT_EQ(AppPaths::privateTempDir(), dir);
    EXPECT_EQ(modeOf(dir), 0700u);
}

TEST(AppPaths, ATempFolderThatIsALinkIsRefused)
{
    const QString dir = AppPaths::privateTempDir();
    // The real folder has to go first, because a link cannot be made under a name that is taken.
    QDir(dir).removeRecursively();
    const QString elsewhere = test::homeDir() + "/elsewhere";
    // The link leads to a folder that does exist, so a check that followed links would find a
    // directory and accept it.
    QDir().mkpath(elsewhere);
    ASSERT_TRUE(QFile::link(elsewhere, dir));
    EXPECT_THROW(AppPaths::privateTempDir(), std::runtime_error);
    // Removes the link and not the folder behind it. Left in place, it would make later calls for
    // this same path fail as well.
    QFile::remove(dir);
}

TEST(AppPaths, ExclusiveCreationNeverReplacesOrFollows)
{
    const QString path = test::homeDir() + "/Combined.pdf";
    auto first = AppPaths::createExclusive(path);
    ASSERT_NE(first, nullptr);
    first->write("first");
    first->close();
    // A null result means the name is taken. The content is read at the end to show that the first
    // file was not emptied either.
    EXPECT_EQ(AppPaths::createExclusive(path), nullptr);

    const QString link = test::homeDir() + "/link.pdf";
    // A link to a missing target looks absent to QFile::exists, which follows links. Creating
    // through it would make the target, so the link itself must count as a taken name.
    ASSERT_TRUE(QFile::link(test::homeDir() + "/target-that-does-not-exist", link));
    EXPECT_EQ(AppPaths::createExclusive(link), nullptr);
    EXPECT_FALSE(QFile::exists(test::homeDir() + "/target-that-does-not-exist"));

    QFile check(path);
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), QByteArray("first"));
}

TEST(AppPaths, AppSupportIsTheDataLocation)
{
    const QString dir = AppPaths::appSupportDir();
    EXPECT_TRUE(dir.endsWith("/Parvel"));
    EXPECT_TRUE(QDir(dir).exists());
}

TEST(AppPaths, FilePanelsOpenInTheNearestFolderThatExists)
{
    const QString home = test::homeDir() + "/panels";
    QDir().mkpath(home + "/Papers");
    QFile file(home + "/Papers/notes.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The empty path falls back to the home folder, and a path with ".." must come back in its
    // cleaned form.
    const struct {
        QString asked, opens;
    } cases[] = {
        {home + "/Papers", home + "/Papers"},
        {home + "/Documents", home},                  // never made
        {home + "/Documents/2024/March", home},       // several levels missing
        {home + "/Papers/notes.txt/inside", home + "/Papers"}, // a file is no folder
        {home + "/Papers/../Papers/", home + "/Papers"},
        {"", QDir::homePath()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppPaths::nearestExistingFolder(c.asked), c.opens) << c.asked.toStdString();
    EXPECT_TRUE(QFileInfo(AppPaths::documentsFolder()).isDir());
}

TEST(AppPaths, TheStartUpSweepLeavesOnlyTheInstancesOwnFiles)
{
    const QString dir = AppPaths::privateTempDir();
    const QString outside = test::homeDir() + "/sweep-outside";
    QDir().mkpath(outside);
    QFile kept(outside + "/kept.pdf");
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();
    // What an earlier run left: an export with a tool's results beside it, a download, a hidden
    // file and a link to a folder outside.
    QDir().mkpath(dir + "/Parvel-AbCd1234/results");
    for (const QString& file : {dir + "/Parvel-AbCd1234/Doc.pdf", dir + "/Parvel-AbCd1234/results/1.jpg",
                                dir + "/am-download-1.pdf", dir + "/.scan-x.png", dir + "/instance.lock"}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile::link(outside, dir + "/link"));

    // instance.sock is on the list although no such file was made, so a name to keep may be
    // absent.
    AppPaths::sweepPrivateTempDir({"instance.lock", "instance.sock"});
    // Hidden and System are needed for the listing to show .scan-x.png and broken links; without
    // them such leftovers would go unnoticed.
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{"instance.lock"});
    // The sweep must remove the link without going through it, or this file outside the folder
    // would be deleted.
    EXPECT_TRUE(QFileInfo::exists(outside + "/kept.pdf"));
}

namespace {

QString writeFile(const QString& path, const QByteArray& bytes = "%PDF-1.7\n")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

} // namespace

// A file made for a window in the private temporary folder goes when the window lets it go,
// unless someone wrote it meanwhile; a file outside that folder is never taken for one.
TEST(TemporaryFiles, AHandedOverFileGoesWithItsWindowUnlessItWasWritten)
{
    const QString dir = AppPaths::privateTempDir();
    // Each file has a folder of its own because releasing a file can take its folder away too.
    const QString untouched = writeFile(dir + "/Parvel-Hand0001/result.pdf");
    const QString kept = writeFile(dir + "/Parvel-Hand0002/result.pdf");
    const QString saved = writeFile(dir + "/Parvel-Hand0003/result.pdf");
    const QString chosen = writeFile(test::homeDir() + "/chosen/result.pdf");
    for (const QString& path : {untouched, kept, saved, chosen})
        TemporaryFiles::handOver(path);
    EXPECT_TRUE(TemporaryFiles::handedOver(untouched));
    // Handing over a file outside the private folder is accepted without an error but leaves no
    // record.
    EXPECT_FALSE(TemporaryFiles::handedOver(chosen));

    // Saved in place, as a save does it: a new file renamed over the old one.
    QSaveFile save(saved);
    ASSERT_TRUE(save.open(QIODevice::WriteOnly));
    save.write("%PDF-1.7\n%edited\n");
    ASSERT_TRUE(save.commit());

    EXPECT_TRUE(TemporaryFiles::release(untouched));
    EXPECT_FALSE(QFileInfo::exists(dir + "/Parvel-Hand0001"));
    // The folder goes only once nothing else is in it.
    writeFile(dir + "/Parvel-Hand0002/other.pdf");
    // True even though the folder stays behind for the sake of other.pdf.
    EXPECT_TRUE(TemporaryFiles::release(kept));
    EXPECT_TRUE(QFileInfo::exists(dir + "/Parvel-Hand0002/other.pdf"));
    // False because the file was replaced after it was handed over, so it now holds someone's work
    // and must stay.
    EXPECT_FALSE(TemporaryFiles::release(saved));
    EXPECT_TRUE(QFileInfo::exists(saved));
    EXPECT_FALSE(TemporaryFiles::release(chosen));
    EXPECT_TRUE(QFileInfo::exists(chosen));
    // Releasing also drops the record, so the path no longer counts as handed over.
    EXPECT_FALSE(TemporaryFiles::handedOver(untouched));
}
