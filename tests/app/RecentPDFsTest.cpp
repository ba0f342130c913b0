/*
 * Exercises the recent-PDF and closed-tab lists against real files in a folder per test.
 * noteRecentPDF and noteClosedTab write paths into Settings, while loadRecentPDFs merges the
 * stored paths with the desktop's list and returns only what can be shown. The tests therefore
 * look at two views of the same data: the raw stored list, which may name missing files, and the
 * loaded one, which is filtered, free of duplicates and shorter. Some tests write the setting or
 * the desktop list directly to set up states that noting a file would not give.
 */
#include "app/RecentPDFs.h"
#include "platform/NotificationCenter.h"
#include "platform/RecentDocuments.h"
#include "platform/Settings.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>

using namespace parvel;

namespace {

// Every test starts from empty lists and an empty folder of its own.
QString freshFolder()
{
    const QString dir = test::homeDir() + "/recent-" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Files left by an earlier run would otherwise be read back as stored entries.
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

class RecentPDFsTest : public ::testing::Test {
protected:
    // Must stay the first member: the two below build their paths from it, and members are
    // initialized in declaration order.
    QString m_dir = freshFolder();
    Settings m_settings{m_dir + "/settings.json"};
    RecentDocuments m_desktop{m_dir + "/recent.xbel"};

    QUrl makeFile(const QString& name)
    {
        QFile f(m_dir + "/" + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.7\n");
        // The file is flushed and closed when f goes out of scope, so callers get a finished file.
        return QUrl::fromLocalFile(f.fileName());
    }
    QStringList stored() const { return m_settings.stringList("recentPDFs"); }
};

} // namespace

TEST_F(RecentPDFsTest, IgnoresWhatIsNotAPdfFileAndSaysNothing)
{
    // The notification center is shared by the whole process, so the spy counts only what is
    // posted from here on.
    QSignalSpy spy(&NotificationCenter::shared(), &NotificationCenter::posted);
    noteRecentPDF(QUrl(), m_settings, m_desktop);
    noteRecentPDF(QUrl("https://example.com/a.pdf"), m_settings, m_desktop);
    noteRecentPDF(makeFile("notes.txt"), m_settings, m_desktop);
    noteRecentPDF(makeFile("noextension"), m_settings, m_desktop);
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(RecentPDFsTest, MovesARepeatToTheFrontAndKeepsTwenty)
{
    QSignalSpy spy(&NotificationCenter::shared(), &NotificationCenter::posted);
    for (int i = 0; i < 20; ++i)
        noteRecentPDF(makeFile(QString("f%1.pdf").arg(i)), m_settings, m_desktop);
    // f5 is already among the twenty, so it moves from the middle to the front and nothing drops
    // out.
    noteRecentPDF(makeFile("f5.pdf"), m_settings, m_desktop);
    ASSERT_EQ(stored().size(), 20);
    EXPECT_TRUE(stored().first().endsWith("/f5.pdf"));
    EXPECT_EQ(stored().filter("/f5.pdf").size(), 1);

    // A 21st distinct file pushes out the oldest, f0. The upper-case extension counts as a PDF
    // too.
    noteRecentPDF(makeFile("NEW.PDF"), m_settings, m_desktop);
    ASSERT_EQ(stored().size(), 20);
    EXPECT_TRUE(stored().first().endsWith("/NEW.PDF"));
    EXPECT_TRUE(stored().filter("/f0.pdf").isEmpty());
    // 20 first notes, the repeat of f5 and NEW.PDF make 22: a mere reordering is announced as
    // well.
    EXPECT_EQ(spy.count(), 22);
    EXPECT_EQ(spy.first().at(0).toString(), "ParvelRecentChanged");
}

TEST_F(RecentPDFsTest, ListsTwelveExistingFilesEachOnce)
{
    for (int i = 0; i < 15; ++i)
        noteRecentPDF(makeFile(QString("f%1.pdf").arg(i)), m_settings, m_desktop);
    const QList<QUrl> listed = loadRecentPDFs(m_settings, m_desktop);
    ASSERT_EQ(listed.size(), 12);
    EXPECT_TRUE(listed.first().toLocalFile().endsWith("/f14.pdf"));
    // Newest first, twelve entries run from f14 down to f3; f2, f1 and f0 are stored but not
    // listed.
    EXPECT_TRUE(listed.last().toLocalFile().endsWith("/f3.pdf"));
}

TEST_F(RecentPDFsTest, ADeletedFileStaysStoredButIsNotListed)
{
    const QUrl kept = makeFile("kept.pdf");
    const QUrl gone = makeFile("gone.pdf");
    noteRecentPDF(kept, m_settings, m_desktop);
    noteRecentPDF(gone, m_settings, m_desktop);
    QFile::remove(gone.toLocalFile());
    EXPECT_EQ(loadRecentPDFs(m_settings, m_desktop), QList<QUrl>{kept});
    EXPECT_EQ(stored().size(), 2);
}

TEST_F(RecentPDFsTest, DesktopEntriesFollowAndDuplicatesCollapseToTheFirstForm)
{
    const QUrl a = makeFile("a.pdf");
    const QUrl b = makeFile("b.pdf");
    const QUrl c = makeFile("c.pdf");
    // Only the desktop list knows b and c; a appears in both lists.
    m_desktop.note(c);
    m_desktop.note(b);
    m_desktop.note(a);
    m_desktop.note(QUrl("https://example.com/remote.pdf"));
    // The folder has to exist, or the file system could not resolve "sub/.." and b's stored path
    // would count as missing.
    QDir().mkpath(m_dir + "/sub");
    // Written directly so that the odd spelling of b is stored as it stands. Stored entries come
    // before desktop ones, so this form wins over the plain path noted above.
    m_settings.setValue("recentPDFs", QStringList{a.toLocalFile(), m_dir + "/sub/../b.pdf"});

    const QList<QUrl> listed = loadRecentPDFs(m_settings, m_desktop);
    ASSERT_EQ(listed.size(), 3);
    EXPECT_EQ(listed[0], a);
    EXPECT_EQ(listed[1].toLocalFile(), m_dir + "/sub/../b.pdf"); // kept unstandardized
    EXPECT_EQ(listed[2], c);
}

TEST_F(RecentPDFsTest, ALaterDuplicateOfAMissingFileIsStillSkipped)
{
    const QUrl gone = makeFile("gone.pdf");
    QFile::remove(gone.toLocalFile());
    m_settings.setValue("recentPDFs", QStringList{gone.toLocalFile()});
    // A second spelling of the same missing file, this time from the desktop list; neither form
    // may be listed.
    m_desktop.note(QUrl::fromLocalFile(m_dir + "/./gone.pdf"));
    EXPECT_TRUE(loadRecentPDFs(m_settings, m_desktop).isEmpty());
}

TEST_F(RecentPDFsTest, ClosedTabsKeepTheLastTwentyNewestFirstEachOnce)
{
    m_settings.remove("closedTabs");
    QStringList closed;
    for (int i = 0; i < 25; ++i) {
        const QString path = m_dir + QStringLiteral("/closed-%1.pdf").arg(i);
        noteClosedTab(QUrl::fromLocalFile(path), m_settings);
        // Builds the expected order alongside: after the loop closed[0] is closed-24, and the
        // first twenty end at closed-5. None of these files exist, so noting a closed tab doesn't
        // depend on that.
        closed.prepend(path);
    }
    EXPECT_EQ(m_settings.stringList("closedTabs"), closed.mid(0, 20));
    // Closing one again moves it to the front instead of listing it twice.
    noteClosedTab(QUrl::fromLocalFile(closed[5]), m_settings);
    const QStringList after = m_settings.stringList("closedTabs");
    // closed[5] is closed-19, still among the twenty, so the move leaves the size alone.
    EXPECT_EQ(after.front(), closed[5]);
    EXPECT_EQ(after.count(closed[5]), 1);
    EXPECT_EQ(after.size(), 20);
}
