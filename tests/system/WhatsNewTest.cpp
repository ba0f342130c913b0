#include "system/WhatsNew.h"

#include "platform/Settings.h"
#include "support/TestEnvironment.h"

#include <QFile>

#include <gtest/gtest.h>

namespace parvel {
namespace {

TEST(WhatsNewTest, ShowsOnceAfterEachVersionChange)
{
    const QString file = test::homeDir() + "/whatsnew-settings.json";
    QFile::remove(file);
    Settings settings(file);
    struct Launch {
        const char* version;
        bool shown;
    } launches[] = {
        {"2.3", false}, // first run: only recorded
        {"2.3", false}, // the same version again
        {"2.4", true},  // an update
        {"2.4", false}, // and never twice
        {"2.3", true},  // going back differs too
        {"", true},     // a build without a version string, after a present one
        {"", false},
    };
    for (const Launch& launch : launches) {
        QStringList shown;
        WhatsNew::showWhatsNewIfUpdated(settings, launch.version,
                                        [&](const QString& title, const QString& text) {
                                            shown << title << text;
                                        });
        EXPECT_EQ(settings.stringValue("seenVersion"), QString(launch.version));
        ASSERT_EQ(shown.size(), launch.shown ? 2 : 0) << launch.version;
        if (!launch.shown)
            continue;
        EXPECT_EQ(shown[0], QStringLiteral("What's new in Parvel %1").arg(launch.version));
        const QStringList lines = shown[1].split('\n');
        ASSERT_EQ(lines.size(), 7);
        for (const QString& line : lines)
            EXPECT_TRUE(line.startsWith(QStringLiteral("• "))) << line.toStdString();
        // Linux key names, and nothing this build doesn't have.
        EXPECT_TRUE(shown[1].contains("Ctrl+K: type what you want to do. Ctrl+Shift+T reopens a closed tab."));
        EXPECT_TRUE(shown[1].contains("• A panel icon, file-manager actions and Ctrl+Alt+P from anywhere."));
        EXPECT_FALSE(shown[1].contains("menu bar"));
        EXPECT_FALSE(shown[1].contains("⌘"));
        EXPECT_FALSE(shown[1].contains("Print dialog"));
        EXPECT_FALSE(shown[1].contains("Finder"));
    }
}

} // namespace
} // namespace parvel
