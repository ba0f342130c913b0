/*
 * Checks how the stored list of closed tabs is used up and how an on/off setting is read.
 * Reopening gets the open paths and two callbacks, so the tests record paths and count beeps
 * without a window. Each test starts with an emptied folder and its own settings file.
 */
#include "system/ClosedTabs.h"

#include "platform/Settings.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace parvel {
namespace {

class ClosedTabsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = test::homeDir() + "/closed-tabs";
        QDir(m_dir).removeRecursively();
        QDir().mkpath(m_dir);
        m_settings = std::make_unique<Settings>(m_dir + "/settings.json");
    }
    // Creates an empty file, so that the path exists on disk.
    QString file(const QString& name) const
    {
        QFile f(m_dir + "/" + name);
        f.open(QIODevice::WriteOnly);
        return f.fileName();
    }
    QString m_dir;
    std::unique_ptr<Settings> m_settings;
};

TEST_F(ClosedTabsTest, ReopensPastOpenAndDeletedPathsAndBeepsWhenNoneIsLeft)
{
    const QString open = file("open.pdf"), gone = m_dir + "/gone.pdf", third = file("third.pdf");
    m_settings->setValue("closedTabs", QStringList{open, gone, third});
    QStringList opened;
    int beeps = 0;
    auto reopen = [&] {
        reopenClosedTab(*m_settings, {open}, [&](const QString& path) { opened << path; },
                        [&] { ++beeps; });
    };
    // Skips the open path and the missing one, opens the third, and drops all three from the list.
    reopen();
    EXPECT_EQ(opened, QStringList{third});
    EXPECT_EQ(m_settings->stringList("closedTabs"), QStringList());
    EXPECT_EQ(beeps, 0);
    // The list is now empty but its key is still stored, so this call only beeps.
    reopen();
    EXPECT_EQ(opened, QStringList{third});
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(m_settings->contains("closedTabs"));

    // The rest of the list stays for the next time.
    m_settings->setValue("closedTabs", QStringList{third, open});
    reopen();
    EXPECT_EQ(m_settings->stringList("closedTabs"), QStringList{open});
}

TEST_F(ClosedTabsTest, AFlagIsOnUnlessABoolFalseIsStored)
{
    // The stored type decides: the text "false" and the number 0 both read as on.
    struct Case {
        QVariant stored;
        bool on;
    } cases[] = {{QVariant(), true}, {true, true}, {false, false}, {"false", true}, {0, true}};
    for (const Case& c : cases) {
        if (c.stored.isValid())
            m_settings->setValue("restoreTabs", c.stored);
        else
            m_settings->remove("restoreTabs");
        EXPECT_EQ(defaultsFlag(*m_settings, "restoreTabs"), c.on) << c.stored.toString().toStdString();
    }
}

} // namespace
} // namespace parvel
