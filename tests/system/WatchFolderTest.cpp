/*
 * Tests a watcher that opens or compresses PDFs newly placed in a folder. The tests call its scan
 * themselves, so they decide what changes between two scans, and hooks record the paths it passes
 * on. Settings hold the folder, the action and the list of handled paths, which is how the tests
 * read what the watcher remembers. Files present when startWatchFolder runs are recorded as seen
 * without being opened, so a file meant to count as new has to be added after it.
 */
#include "system/WatchFolder.h"

#include "platform/Settings.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace parvel {
namespace {

// Each test works in a directory named after itself. The settings are declared before the watcher,
// which refers to them and so must be destroyed first.
class WatchFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        m_root = test::homeDir() + "/watch-" + name;
        // Clears what an earlier run left, including its stored seen list.
        QDir(m_root).removeRecursively();
        m_folder = m_root + "/in";
        QDir().mkpath(m_folder + "/sub");
        m_settings = std::make_unique<Settings>(m_root + "/settings.json");
        m_settings->setValue("watchFolder", m_folder);
        WatchFolder::Hooks hooks;
        hooks.open = [this](const QString& path) { m_opened << path; };
        // Stands in for the compressor: it notes the path and answers with m_output, where an
        // empty optional means no compressed file was made.
        hooks.compress = [this](QString path) -> QCoro::Task<std::optional<QString>> {
            m_compressed << path;
            co_return m_output;
        };
        m_watch = std::make_unique<WatchFolder>(*m_settings, hooks);
    }

    // Appends, so a second put under the same name makes the file grow instead of replacing it.
    QString put(const QString& name, const QByteArray& bytes = "%PDF-1.4\n")
    {
        QFile file(m_folder + "/" + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
        file.write(bytes);
        return file.fileName();
    }
    // A new file is handled at the scan that finds it unchanged since the one before.
    void scanTwice()
    {
        m_watch->scanWatchFolder(m_folder);
        m_watch->scanWatchFolder(m_folder);
    }
    QStringList seen() const { return m_settings->stringList("watchSeen"); }

    QString m_root, m_folder;
    std::unique_ptr<Settings> m_settings;
    std::unique_ptr<WatchFolder> m_watch;
    QStringList m_opened, m_compressed;
    std::optional<QString> m_output;
};

TEST_F(WatchFolderTest, OpensOnlyNewTopLevelPDFsOnce)
{
    const QString before = put("before.pdf");
    m_watch->startWatchFolder();
    EXPECT_TRUE(m_watch->isWatching());
    EXPECT_EQ(seen(), QStringList{before});

    // The extension matches in any case. The other three are passed over: a name marked as
    // compressed, a different type and a file in a subfolder.
    const QString upper = put("Scan.PDF");
    put("Invoice (compressed).pdf");
    put("notes.txt");
    QFile sub(m_folder + "/sub/deep.pdf");
    ASSERT_TRUE(sub.open(QIODevice::WriteOnly));
    m_settings->setValue("watchAction", "compres"); // misspelt: opens
    m_watch->scanWatchFolder(m_folder);
    EXPECT_TRUE(m_opened.isEmpty()); // not yet seen holding still
    m_watch->scanWatchFolder(m_folder);
    EXPECT_EQ(m_opened, QStringList{upper});
    EXPECT_EQ(seen(), (QStringList{before, upper}));

    // Deleted and copied back under the same name: already handled.
    QFile::remove(upper);
    put("Scan.PDF");
    scanTwice();
    EXPECT_EQ(m_opened, QStringList{upper});
    EXPECT_TRUE(m_compressed.isEmpty());

    // Starting again with no folder set is what ends the watch.
    m_settings->remove("watchFolder");
    m_watch->startWatchFolder();
    EXPECT_FALSE(m_watch->isWatching());
}

TEST_F(WatchFolderTest, AGrowingFileWaitsUntilItHoldsStill)
{
    m_watch->startWatchFolder();
    // The first scan sees 9 bytes. The file then grows to 4105, so the second scan finds it
    // changed and waits; the third finds the same size and opens it.
    const QString path = put("big.pdf", "%PDF-1.4\n");
    m_watch->scanWatchFolder(m_folder);
    put("big.pdf", QByteArray(4096, 'x'));
    m_watch->scanWatchFolder(m_folder);
    EXPECT_TRUE(m_opened.isEmpty());
    EXPECT_FALSE(seen().contains(path));
    m_watch->scanWatchFolder(m_folder);
    EXPECT_EQ(m_opened, QStringList{path});
}

TEST_F(WatchFolderTest, CompressingWritesTheCopyBesideAndReplacesAnOlderOne)
{
    m_settings->setValue("watchAction", "compress");
    m_watch->startWatchFolder();
    put("A (compressed).pdf", "old");
    m_output = m_root + "/out.pdf";
    QFile out(*m_output);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("%PDF-1.4 small");
    out.close();
    const QString a = put("A.pdf");
    QSignalSpy done(m_watch.get(), &WatchFolder::compressed);
    scanTwice();
    // The signal may already have come during scanTwice, and wait() only notices later ones, so
    // the count is looked at first.
    ASSERT_TRUE(done.count() > 0 || done.wait(5000));
    EXPECT_EQ(m_compressed, QStringList{a});
    QFile copy(m_folder + "/A (compressed).pdf");
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("%PDF-1.4 small"));
    EXPECT_EQ(WatchFolder::compressedName("/x/Scan 12.pdf"), QString("/x/Scan 12 (compressed).pdf"));
    // No stray part files, and the outputs themselves are never taken as new.
    EXPECT_EQ(QDir(m_folder).entryList(QDir::Files | QDir::Hidden).size(), 2);
    scanTwice();
    EXPECT_EQ(m_compressed, QStringList{a});
}

TEST_F(WatchFolderTest, WithoutALocalCompressorNothingIsWrittenAndTheFileCounts)
{
    m_settings->setValue("watchAction", "compress");
    m_watch->startWatchFolder();
    const QString a = put("A.pdf");
    scanTwice();
    // Gives queued work a chance to run before checking that no copy appeared.
    QCoreApplication::processEvents();
    EXPECT_EQ(m_compressed, QStringList{a});
    EXPECT_FALSE(QFile::exists(m_folder + "/A (compressed).pdf"));
    EXPECT_TRUE(seen().contains(a));
}

TEST_F(WatchFolderTest, AFullSeenListDropsPathsOfGoneFilesFirst)
{
    // Placed first in a list already one over the limit, so dropping simply from the front would
    // lose it. It must stay because its file exists, while paths of missing files make room for it
    // and for the fresh one.
    const QString present = put("present.pdf");
    QStringList many{present};
    for (int i = 0; i < WatchFolder::kSeenLimit; ++i)
        many << m_folder + QStringLiteral("/gone-%1.pdf").arg(i);
    m_settings->setValue("watchSeen", many);
    const QString fresh = put("fresh.pdf");
    m_watch->startWatchFolder();
    scanTwice();
    const QStringList kept = seen();
    EXPECT_EQ(kept.size(), WatchFolder::kSeenLimit);
    EXPECT_TRUE(kept.contains(present));
    EXPECT_TRUE(kept.contains(fresh));
}

} // namespace
} // namespace parvel
