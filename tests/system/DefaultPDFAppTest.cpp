/*
 * Checks the prompt that offers to make the program the default for PDFs, and the desktop entry
 * that choice depends on. The fixture points the XDG variables at a temporary folder, so the real
 * xdg-mime works on files the tests can read, and restores them afterwards. Prompts are answered
 * from a timer while the offering call blocks. The last test needs no fixture, since it only
 * compares generated entry text.
 */
#include "system/DefaultPDFApp.h"
#include "system/DesktopEntry.h"

#include "platform/Settings.h"
#include "support/TestEnvironment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace parvel {
namespace {

// Returns void because ASSERT_TRUE can only be used in a function without a result.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A desktop of its own for xdg-mime: another viewer opens PDFs until Parvel is made the default.
class DefaultPDFAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString root = m_root.path();
        const QByteArray entry = "[Desktop Entry]\nType=Application\nName=%1\nExec=cat %f\n"
                                 "MimeType=application/pdf;\n";
        writeFile(root + "/data/applications/parvel.desktop", QByteArray(entry).replace("%1", "Parvel"));
        writeFile(root + "/system/applications/viewer.desktop", QByteArray(entry).replace("%1", "Viewer"));
        // This system-wide list makes the other viewer the default. A choice made later is written
        // under the config folder, which takes precedence over it.
        writeFile(root + "/system/applications/mimeapps.list",
                  "[Default Applications]\napplication/pdf=viewer.desktop\n");
        for (const auto& [name, folder] : {std::pair{"XDG_CONFIG_HOME", "/config"}, {"XDG_CONFIG_DIRS", "/etc"},
                                           {"XDG_DATA_HOME", "/data"}, {"XDG_DATA_DIRS", "/system"}}) {
            // The old value is read before it is overwritten, so TearDown can put it back.
            m_saved.emplace_back(name, qgetenv(name));
            qputenv(name, QFile::encodeName(root + folder));
        }
        // With these set, xdg-mime could take the route of the desktop the tests happen to run on
        // instead of its generic one, which works on the files above.
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID"}) {
            m_saved.emplace_back(name, qgetenv(name));
            qunsetenv(name);
        }
        // This file lives outside m_root and outlasts the fixture, so a tick stored by an earlier
        // test in the same process would silence the prompt here.
        QFile::remove(test::homeDir() + "/default-app-settings.json");
        m_settings = std::make_unique<Settings>(test::homeDir() + "/default-app-settings.json");
    }
    void TearDown() override
    {
        for (const auto& [name, value] : m_saved) {
            // A null value means the variable was not set before, which differs from one set to
            // empty text.
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }

    // Offers, answering the prompt (when it comes) with `button`, ticking the box or not;
    // gives whether the prompt came.
    bool offer(const QString& button, bool tick)
    {
        bool shown = false;
        // The prompt is modal and runs its own event loop inside offerDefaultPDFApp, so only
        // something driven by that loop can answer it. The timer looks every 20 ms until a message
        // box is active.
        QTimer answer;
        answer.setInterval(20);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            // Stopped before the answer, so that a later tick can't answer a second time.
            answer.stop();
            shown = true;
            EXPECT_EQ(box->text(), "Open PDFs with Parvel?");
            EXPECT_TRUE(box->informativeText().startsWith("Double-clicking a PDF in your file manager, mail app or downloads"));
            EXPECT_EQ(box->defaultButton()->text(), "Make Parvel the Default");
            EXPECT_EQ(box->checkBox()->text(), "Don't ask again");
            // The box is set first, since the key press or click below closes the prompt.
            box->checkBox()->setChecked(tick);
            if (button == "Esc") {
                QTest::keyClick(box, Qt::Key_Escape);
                return;
            }
            for (QAbstractButton* b : box->buttons()) {
                if (b->text() == button)
                    b->click();
            }
        });
        // Has to run before the offer, which doesn't return while the prompt is open.
        answer.start();
        DefaultPDFApp::offerDefaultPDFApp(*m_settings);
        return shown;
    }

    QTemporaryDir m_root;
    std::vector<std::pair<const char*, QByteArray>> m_saved;
    std::unique_ptr<Settings> m_settings;
};

TEST_F(DefaultPDFAppTest, NotNowAsksAgainUntilTheBoxIsTicked)
{
    EXPECT_FALSE(DefaultPDFApp::isDefaultPDFApp());
    // Without the tick nothing is stored, so the next offer shows the prompt again.
    EXPECT_TRUE(offer("Not Now", false));
    EXPECT_FALSE(m_settings->contains("defaultAppNoAsk"));
    EXPECT_TRUE(offer("Esc", false)); // closing it is "Not Now"
    EXPECT_TRUE(offer("Not Now", true));
    EXPECT_EQ(m_settings->value("defaultAppNoAsk"), QVariant(true));
    EXPECT_FALSE(offer("Not Now", false)); // never again
    EXPECT_FALSE(DefaultPDFApp::isDefaultPDFApp());
}

TEST_F(DefaultPDFAppTest, MakingItTheDefaultStoresTheTickAndEndsTheQuestion)
{
    EXPECT_TRUE(offer("Make Parvel the Default", true));
    EXPECT_EQ(m_settings->value("defaultAppNoAsk"), QVariant(true));
    // Polled rather than checked once, as the change may take effect only after the prompt has
    // closed.
    EXPECT_TRUE(QTest::qWaitFor([] { return DefaultPDFApp::isDefaultPDFApp(); }, 20000));
    QFile list(m_root.path() + "/config/mimeapps.list");
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_TRUE(list.readAll().contains("application/pdf=parvel.desktop"));

    // Without the tick: made the default all the same, and then not asked again.
    m_settings->remove("defaultAppNoAsk");
    // With the stored tick removed, only being the default already can keep the prompt away.
    EXPECT_FALSE(offer("Not Now", false));
}

TEST_F(DefaultPDFAppTest, MakingItTheDefaultWithoutTheTickStoresNothing)
{
    EXPECT_TRUE(offer("Make Parvel the Default", false));
    EXPECT_TRUE(QTest::qWaitFor([] { return DefaultPDFApp::isDefaultPDFApp(); }, 20000));
    EXPECT_FALSE(m_settings->contains("defaultAppNoAsk"));
}

// A file that can't be opened reads as empty text, so a missing entry fails the contains() checks.
QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Asks xdg-mime itself, so the result is checked independently of what isDefaultPDFApp reports.
QString queryDefault(const QString& type)
{
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), type});
    query.waitForFinished(20000);
    return QString::fromUtf8(query.readAllStandardOutput()).trimmed();
}

// A build run from its own folder, in a home where nothing installed Parvel: its own entry is
// what "Make Default" and the sign-in link need.
TEST_F(DefaultPDFAppTest, TheProgramsOwnEntryMakesItTheDefaultFromWhereverItRuns)
{
    const QString data = m_root.path() + "/data";
    const QString entry = data + "/applications/parvel.desktop";
    // Takes away the entry SetUp wrote, leaving only the other viewer's.
    QFile::remove(entry);
    const QString build = m_root.path() + "/src/build/parvel";
    writeFile(build, "#!/bin/sh\n");
    // The entry's TryExec names this file, and a desktop may ignore an entry whose TryExec isn't
    // executable.
    QFile::setPermissions(build, QFile::permissions(build) | QFile::ExeOwner);

    // True means that something was written; the repeated call further down gives false.
    EXPECT_TRUE(DesktopEntry::install(build, data));
    const QString icon = data + "/icons/hicolor/scalable/apps/parvel.svg";
    EXPECT_TRUE(readText(icon).contains("<svg"));
    const QString text = readText(entry);
    EXPECT_TRUE(text.contains("\nExec=" + build + " %U\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\nExec=" + build + " --compress %F\n"));
    EXPECT_TRUE(text.contains("\nTryExec=" + build + "\n"));
    EXPECT_TRUE(text.contains("\nIcon=" + icon + "\n"));
    const QString validate = QStandardPaths::findExecutable("desktop-file-validate");
    // The validator is an optional tool, so its check is skipped where it isn't installed.
    if (!validate.isEmpty()) {
        QByteArray output;
        EXPECT_EQ(test::runTool(validate, {entry}, &output), 0) << output.toStdString();
    }
    // Nothing changed: nothing written again.
    EXPECT_FALSE(DesktopEntry::install(build, data));

    bool made = false;
    DefaultPDFApp::makeDefaultPDFApp([&] { made = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return made; }, 20000));
    EXPECT_EQ(queryDefault("application/pdf"), "parvel.desktop");
    EXPECT_TRUE(DefaultPDFApp::isDefaultPDFApp());
    // The desktop's cache names the entry for the sign-in link's scheme.
    if (!QStandardPaths::findExecutable("update-desktop-database").isEmpty()) {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return readText(data + "/applications/mimeinfo.cache").contains("x-scheme-handler/parvel=parvel.desktop"); },
            20000));
        EXPECT_EQ(queryDefault("x-scheme-handler/parvel"), "parvel.desktop");
    }

    // The build moved: the entry follows it.
    const QString moved = m_root.path() + "/elsewhere/parvel";
    // No file exists at the new path: the entry is rewritten because its text would differ.
    EXPECT_TRUE(DesktopEntry::install(moved, data));
    EXPECT_TRUE(readText(entry).contains("\nExec=" + moved + " %U\n"));
}

TEST(DesktopEntryText, AnExecutablePathIsQuotedAsDesktopEntriesQuote)
{
    // Two layers of escaping apply. Inside quotes a backslash goes before each quote, dollar,
    // backtick and backslash, then every backslash is doubled for the entry's string value: a\b
    // becomes a\\b, then a\\\\b. A percent sign is doubled so it isn't read as a field code, but
    // doesn't call for quotes by itself, while a space does.
    const struct {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/opt/parvel/parvel", R"(Exec=/opt/parvel/parvel %U)"},
        {"/home/a b/parvel", R"(Exec="/home/a b/parvel" %U)"},
        {R"(/x/"q"/parvel)", R"(Exec="/x/\\"q\\"/parvel" %U)"},
        {"/x/$HOME`/parvel", R"(Exec="/x/\\$HOME\\`/parvel" %U)"},
        {R"(/x/a\b/parvel)", R"(Exec="/x/a\\\\b/parvel" %U)"},
        {"/x/100%/parvel", R"(Exec=/x/100%%/parvel %U)"},
        {"/x/a b%/parvel", R"(Exec="/x/a b%%/parvel" %U)"},
    };
    for (const auto& c : cases) {
        // Split into lines so that the whole Exec line has to match, not just a part of it.
        const QStringList lines = DesktopEntry::entryText(QString::fromUtf8(c.path), "/i.svg").split('\n');
        EXPECT_TRUE(lines.contains(QString::fromUtf8(c.exec))) << c.path;
    }
}

} // namespace
} // namespace parvel
