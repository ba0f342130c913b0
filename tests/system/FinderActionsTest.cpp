/*
 * Writes the file managers' menu actions into a temporary data folder and checks which files
 * appear, what they say and whether they can be executed. The choice of actions comes from a
 * settings file that is deleted before each test, so a test starts with no stored choice. apply()
 * writes the files and written() turns the folder back into a list of "manager:id" entries, which
 * lets a test compare the whole set at once. One test also runs a written script and looks at the
 * arguments that reach the program.
 */
#include "system/FinderActions.h"

#include "platform/Settings.h"
#include "support/RecordingProgram.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvel {
namespace {

using FinderActions::FileManager;

const QList<FileManager> kAll{FileManager::Dolphin, FileManager::Nautilus, FileManager::Caja,
                              FileManager::Nemo};

class FinderActionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The file lies in the shared test home and outlasts a test, so it must go before Settings
        // is built on it; m_data is a new folder each time.
        QFile::remove(settingsFile());
        m_settings = std::make_unique<Settings>(settingsFile());
    }
    static QString settingsFile() { return test::homeDir() + "/finder-settings.json"; }

    // Which items have a file, per file manager.
    QStringList written() const
    {
        // An entry such as "2:word" holds the manager's enum value, not its place in kAll. Only
        // existence is tested, so a file that somebody else put at the same path counts too.
        QStringList ids;
        for (const FileManager manager : kAll) {
            for (const auto& item : FinderActions::items()) {
                if (QFileInfo::exists(FinderActions::filePath(m_data.path(), manager, item)))
                    ids << QString::number(int(manager)) + ":" + item.id;
            }
        }
        return ids;
    }
    void apply() { FinderActions::apply(*m_settings, m_data.path(), "/opt/parvel/bin/parvel", kAll); }

    QTemporaryDir m_data;
    std::unique_ptr<Settings> m_settings;
};

QString read(const QString& path)
{
    // A missing file reads as empty, so the checks on its text fail instead of stopping the run.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST_F(FinderActionsTest, AllNineAreWrittenForEachFileManagerAndRunnableWhereTheyMustBe)
{
    apply();
    // Nine actions for four file managers make 36 files.
    EXPECT_EQ(written().size(), 9 * kAll.size());
    for (const auto& item : FinderActions::items()) {
        for (const FileManager manager : kAll) {
            const QFileInfo file(FinderActions::filePath(m_data.path(), manager, item));
            // Dolphin runs only service menus the user may execute; scripts must be executable.
            EXPECT_EQ(file.isExecutable(), manager != FileManager::Nemo) << file.filePath().toStdString();
        }
    }
    const QString dolphin = read(m_data.path() + "/kio/servicemenus/parvel-translate.desktop");
    EXPECT_TRUE(dolphin.contains("Name=Translate with Parvel\n"));
    // The line break in the expected text pins the end of the line, so nothing may follow %F,
    // which the desktop replaces with the selected files. The "--" before it ends the options.
    EXPECT_TRUE(dolphin.contains("Exec=/opt/parvel/bin/parvel --run=q:translate -- %F\n")) << dolphin.toStdString();
    EXPECT_TRUE(dolphin.contains("MimeType=application/pdf;\n"));
    const QString nemo = read(m_data.path() + "/nemo/actions/parvel-selection.nemo_action");
    EXPECT_TRUE(nemo.contains("Name=New PDF from Selection with Parvel\n"));
    EXPECT_TRUE(nemo.contains("Exec=/opt/parvel/bin/parvel --new-from-selection\n")) << nemo.toStdString();
    EXPECT_TRUE(QFileInfo::exists(m_data.path() + "/nautilus/scripts/Make Searchable with Parvel (OCR)"));
}

// The selected files reach the program one argument each, whatever their names hold, and never
// as options.
TEST_F(FinderActionsTest, AScriptHandsTheSelectedFilesOnAsTheyAre)
{
    // Must exist before the lookup below, which has to find this recording program under the name
    // "parvel".
    test::RecordingProgram parvel("parvel");
    const QString program = QStandardPaths::findExecutable("parvel");
    ASSERT_FALSE(program.isEmpty());
    FinderActions::apply(*m_settings, m_data.path(), program, {FileManager::Nautilus});
    // Each name would break careless quoting in its own way: a space splits it, leading dashes
    // look like an option, $(...) would run a command, and an apostrophe ends a quoted string.
    const QStringList files{"my file.pdf", "--compress", "$(touch x).pdf", "it's.pdf"};
    QProcess script;
    // If the shell did run "touch x", the file would land in this folder, where the last check
    // looks for it.
    script.setWorkingDirectory(m_data.path());
    script.start(m_data.path() + "/nautilus/scripts/Combine into One PDF with Parvel", files);
    ASSERT_TRUE(script.waitForFinished(20000));
    EXPECT_EQ(parvel.arguments(), QStringList({"--combine", "--"}) + files);
    EXPECT_FALSE(QFileInfo::exists(m_data.path() + "/x"));
}

TEST_F(FinderActionsTest, ASwitchedOffActionGoesAndOnlyOurFilesAreTouched)
{
    // Another program's service menu, and a script of the person's own that has our title.
    const QString other = m_data.path() + "/kio/servicemenus/other.desktop";
    // Exactly the path where Caja's "word" action would go, so apply() finds the place taken.
    const QString ownScript = m_data.path() + "/caja/scripts/Convert to Word with Parvel";
    for (const QString& path : {other, ownScript}) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\necho mine\n");
    }
    m_settings->setValue("finder.word", false);
    m_settings->setValue("finder.ocr", QString("no")); // not a Boolean: on
    apply();
    // With "word" off, eight actions for four managers give 32 entries, and this one makes 33.
    QStringList expected{"2:word"}; // the person's own script, left as it was
    for (const FileManager manager : kAll) {
        for (const auto& item : FinderActions::items()) {
            if (item.id != "word")
                expected << QString::number(int(manager)) + ":" + item.id;
        }
    }
    QStringList got = written();
    // written() goes manager by manager while "2:word" was put first here, so both lists are
    // sorted before comparing.
    got.sort();
    expected.sort();
    EXPECT_EQ(got, expected);
    EXPECT_EQ(read(ownScript), "#!/bin/sh\necho mine\n");
    EXPECT_EQ(read(other), "#!/bin/sh\necho mine\n");

    // Back on: ours come back, the person's script still stands.
    m_settings->setValue("finder.word", true);
    apply();
    // All 36 paths exist again, but Caja's "word" is still the person's script, so 35 of them are
    // ours.
    EXPECT_EQ(written().size(), 9 * kAll.size());
    EXPECT_EQ(read(ownScript), "#!/bin/sh\necho mine\n");
}

TEST(FinderActionsRunList, OnlyTheFiveRunActionsAreAccepted)
{
    QStringList runs;
    for (const auto& item : FinderActions::items()) {
        if (item.message == "runInParvel")
            runs << item.arguments.first().mid(6);
    }
    EXPECT_EQ(runs, FinderActions::runActions());
    // The match is exact: a bare prefix, or a single space after a known name, is enough to be
    // refused.
    for (const char* refused : {"", "q:", "q:translate ", "SIGN", "q:delete-pdf"})
        EXPECT_FALSE(FinderActions::isRunAction(refused)) << refused;
}

} // namespace
} // namespace parvel
