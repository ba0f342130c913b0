/*
 * Checks how the save state of a document is worked out and put into words, and how the model
 * behind the save pill follows real saves. The first tests call plain functions with fixed flags,
 * times and paths. The rest open real files in a folder per test, where an undo step stands for an
 * edit and its change count reaches the document through a signal. The model is brought up to date
 * by calling check(), so a test that changes something calls it before reading the status, except
 * where saveNow() sets the status itself.
 */
#include "document/SaveStatus.h"
#include "document/DocState.h"
#include "document/DocumentController.h"
#include "document/UndoManager.h"
#include "fixtures/PdfBuilder.h"
#include "platform/Settings.h"
#include "support/TestEnvironment.h"

#include "../document/DocStateFixture.h"
#include "support/QtWaits.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace parvel;
using fixtures::PdfBuilder;

TEST(SaveStatus, TheFirstRuleThatHoldsDecides)
{
    // The flags stand in the order deriveSaveStatus takes them; swapping two here would still
    // compile and test the wrong rule.
    struct Case {
        bool file, saving, edited, unautosaved, autosave;
        SaveStatus expected;
    };
    // Rows set more flags than their rule needs to pin down the order: the first has every flag on
    // but no file, and having no file still wins over saving and over edits. An edit and a change
    // not yet autosaved lead to the same pending status while autosave is on.
    const Case cases[] = {
        {false, true, true, true, true, SaveStatus::new_},
        {true, true, false, false, true, SaveStatus::saving}, // saving even when unchanged
        {true, false, false, false, false, SaveStatus::saved},
        {true, false, true, false, true, SaveStatus::pending},
        {true, false, false, true, true, SaveStatus::pending},
        {true, false, true, false, false, SaveStatus::unsaved},
    };
    for (const Case& c : cases)
        EXPECT_EQ(deriveSaveStatus(c.file, c.saving, c.edited, c.unautosaved, c.autosave), c.expected);
}

TEST(SaveStatus, RelativeTimesRoundMinutesAndSwitchToTheTimeAfterAnHour)
{
    const QDateTime now(QDate(2025, 3, 5), QTime(14, 0, 0));
    // The edges of the rounding. A time in the future (-30) reads as just now, and minutes begin
    // at 45 seconds. A half rounds down: 90 s is 1.5 minutes and gives 1, while 91 s gives 2. The
    // last second before the hour, 3599 s, still counts in minutes and rounds to 60.
    const struct {
        qint64 secondsAgo;
        const char* expected;
    } cases[] = {{-30, "just now"}, {0, "just now"},      {44, "just now"},    {45, "1 min ago"},
                 {90, "1 min ago"}, {91, "2 min ago"},    {3599, "60 min ago"}};
    for (const auto& c : cases)
        EXPECT_EQ(relativeSaveTime(now.addSecs(-c.secondsAgo), now), QString::fromUtf8(c.expected))
            << c.secondsAgo;
    // Exactly an hour back from 14:00 is 13:00, shown as a clock time. Its format depends on the
    // locale, so only the parts common to both forms are checked.
    const QString hourAgo = relativeSaveTime(now.addSecs(-3600), now);
    EXPECT_TRUE(hourAgo.startsWith("at ")) << hourAgo.toStdString();
    EXPECT_TRUE(hourAgo.contains("1")) << hourAgo.toStdString(); // 1 PM or 13:00
    // A fraction of a second over 45 already counts as a minute.
    EXPECT_EQ(relativeSaveTime(now.addMSecs(-45'001), now), "1 min ago");
}

TEST(SaveStatus, TextsByStatus)
{
    const QDateTime now = QDateTime::currentDateTime();
    // Without a known save time the label is the bare word; with one, the relative time is added.
    // The other statuses leave the time out even when it is given.
    EXPECT_EQ(saveStatusLabel(SaveStatus::saved, std::nullopt, now), "Saved");
    EXPECT_EQ(saveStatusLabel(SaveStatus::saved, now.addSecs(-120), now), "Saved 2 min ago");
    EXPECT_EQ(saveStatusLabel(SaveStatus::pending, now, now), "Saving soon");
    EXPECT_EQ(saveStatusLabel(SaveStatus::saving, now, now), "Saving…");
    EXPECT_EQ(saveStatusLabel(SaveStatus::unsaved, now, now), "Unsaved changes");
    EXPECT_EQ(saveStatusLabel(SaveStatus::new_, std::nullopt, now), "Not saved yet");
    EXPECT_EQ(saveStatusHeadline(SaveStatus::new_), "This PDF isn't saved yet");
    EXPECT_EQ(saveStatusHeadline(SaveStatus::pending), "Saving your changes");
    EXPECT_EQ(saveStatusHeadline(SaveStatus::unsaved), "Changes not saved");
    EXPECT_EQ(saveStatusColor(SaveStatus::saved), QColor(18, 161, 80));
    EXPECT_EQ(autosaveCaption(false), "Press Ctrl+S to save; closing asks first.");
    EXPECT_TRUE(lastSavedLine(now).startsWith("Last saved "));
}

TEST(SaveStatus, TheSuggestionIsOfferedOnlyWhenItDiffersExactly)
{
    // The suggestion is compared with the file name without its extension, and case counts:
    // "Report" equals Report.pdf and is not offered, "report" is. No suggestion, a false flag or
    // an empty path each rule the offer out.
    EXPECT_FALSE(offersSuggestedName(QString("Report"), true, "/tmp/a/Report.pdf"));
    EXPECT_TRUE(offersSuggestedName(QString("report"), true, "/tmp/a/Report.pdf"));
    EXPECT_TRUE(offersSuggestedName(QString("Invoice – 2024-03-05"), true, "/tmp/a/scan.pdf"));
    EXPECT_FALSE(offersSuggestedName(std::nullopt, true, "/tmp/a/scan.pdf"));
    EXPECT_FALSE(offersSuggestedName(QString("Invoice"), false, "/tmp/a/scan.pdf"));
    EXPECT_FALSE(offersSuggestedName(QString("Invoice"), true, QString()));

    // The new name stays in the file's folder and gets the .pdf ending. A name that would lead out
    // of that folder, such as "../Invoice" or "..", gives no target at all.
    EXPECT_EQ(suggestedNameTarget("/tmp/a/scan.pdf", "Invoice"), QString("/tmp/a/Invoice.pdf"));
    EXPECT_FALSE(suggestedNameTarget("/tmp/a/scan.pdf", "../Invoice"));
    EXPECT_FALSE(suggestedNameTarget("/tmp/a/scan.pdf", ".."));
}

namespace {

// Sets up settings, a controller and, through attach(), a document state with its pill model. The
// members are destroyed in reverse order, so the model goes before the state, the undo manager,
// the view and the controller it works with.
class SavePillModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Named after the test, so that settings and files of one test don't turn up in another.
        dir = test::homeDir() + "/pill-" + name;
        QDir().mkpath(dir);
        settings = std::make_unique<Settings>(dir + "/settings.json");
        controller = std::make_unique<DocumentController>(settings.get());
        controller->setAutosaveDelay(60'000); // no save in place during a test
    }

    // A document with a first page that reads "Quarterly Report".
    OpenDocument* openFile(const QString& name)
    {
        const QString path = dir + "/" + name;
        fixtures::PageSpec page;
        // The large first line is what the model later suggests as a file name.
        page.texts.push_back(fixtures::TextRun{72, 700, "Quarterly Report", 24});
        PdfBuilder().addPage(page).writeTo(path);
        return attach(controller->open(path));
    }
    OpenDocument* attach(OpenDocument* doc)
    {
        state = std::make_unique<DocState>(doc->file());
        state->setView(&view);
        state->setUndo(&undo);
        // This link makes an undo step count as an edit of the document. With the document as
        // receiver, Qt drops the connection when the document is destroyed.
        QObject::connect(&undo, &UndoManager::changeCountChanged, doc, &OpenDocument::setChangeCount);
        model = std::make_unique<SavePillModel>(*state, *controller, *settings);
        return doc;
    }
    // The step undoes nothing; registering it is enough to raise the change count.
    void edit() { undo.registerUndo([] {}); }

    QString dir;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<DocumentController> controller;
    test::FakeView view;
    UndoManager undo;
    std::unique_ptr<DocState> state;
    std::unique_ptr<SavePillModel> model;
};

} // namespace

TEST_F(SavePillModelTest, ANewDocumentIsNotSavedYetAndAnEditFollowsTheAutosaveSwitch)
{
    attach(controller->newDocument());
    model->check();
    EXPECT_EQ(model->status(), SaveStatus::new_);
    EXPECT_FALSE(model->savedAt());
    EXPECT_FALSE(model->offeredName());

    // A file only opened has no save time of its own: its age is not a save.
    openFile("switch.pdf");
    model->check();
    EXPECT_EQ(model->status(), SaveStatus::saved);
    EXPECT_FALSE(model->savedAt());
    EXPECT_EQ(model->label(), "Saved");
    // Nothing has been written to the settings yet, so this edit also shows that autosave is on by
    // default.
    edit();
    model->check();
    EXPECT_EQ(model->status(), SaveStatus::pending);
    model->setAutosave(false);
    model->check();
    EXPECT_EQ(model->status(), SaveStatus::unsaved);
    EXPECT_FALSE(model->autosave());
    settings->setValue("autosave", QStringLiteral("yes")); // not a Boolean: on
    EXPECT_TRUE(model->autosave());
}

TEST_F(SavePillModelTest, WithoutAPageViewTheStatusAndTimeStay)
{
    openFile("gone.pdf");
    edit();
    model->check();
    ASSERT_EQ(model->status(), SaveStatus::pending);
    state->setView(nullptr);
    // Undoing the one edit would make the document unchanged again, but without a view check()
    // keeps the last status.
    undo.undo();
    model->check();
    EXPECT_EQ(model->status(), SaveStatus::pending);
}

TEST_F(SavePillModelTest, SaveNowShowsSavingForAMomentAndSaves)
{
    OpenDocument* doc = openFile("now.pdf");
    {
        // A file written a moment ago can keep its time through a save in the same clock tick.
        QFile file(doc->filePath());
        // Opened for writing because the file time is set through the open handle; ReadWrite
        // leaves the content as it is. A minute back is enough for the save to give a visibly
        // newer time.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-60),
                                     QFileDevice::FileModificationTime));
    }
    model->check();
    EXPECT_EQ(model->label(), "Saved"); // opened, not saved yet
    edit();
    EXPECT_TRUE(model->saveNow());
    EXPECT_TRUE(state->saving());
    EXPECT_FALSE(doc->isDocumentEdited());
    EXPECT_EQ(model->status(), SaveStatus::saving); // even though nothing is left to save
    QTRY_VERIFY_WITH_TIMEOUT(!state->saving(), 3000);
    // The flag's moment doesn't wait for the write: the pill learns the time once it is done.
    QTRY_VERIFY_WITH_TIMEOUT((model->check(), model->savedAt().has_value()), 20000);
    EXPECT_EQ(model->status(), SaveStatus::saved);
    // The time shown is the file's own modification time after the write, not the moment saveNow()
    // was called.
    EXPECT_EQ(*model->savedAt(), QFileInfo(doc->filePath()).lastModified());
    EXPECT_EQ(model->label(), "Saved just now");
}

// A save that failed leaves its changes "Unsaved changes", not "Saving soon", until a save works;
// the failure names the document it was for.
TEST_F(SavePillModelTest, AFailedSaveShowsAsUnsavedUntilASaveWorks)
{
    const QString folder = dir + "/vanishing";
    // A folder left over from an earlier run would stand in the way of the rename below.
    QDir(folder + "-away").removeRecursively();
    QDir().mkpath(folder);
    PdfBuilder().addNumberedPages(1).writeTo(folder + "/failing.pdf");
    OpenDocument* doc = attach(controller->open(folder + "/failing.pdf"));
    QSignalSpy failed(controller.get(), &DocumentController::failed);
    edit();
    model->check();
    ASSERT_EQ(model->status(), SaveStatus::pending);

    ASSERT_TRUE(QDir().rename(folder, folder + "-away")); // nowhere to write to for a moment
    EXPECT_FALSE(controller->save(doc));
    ASSERT_EQ(failed.size(), 1);
    // The signal's second argument carries the document whose save failed.
    EXPECT_EQ(failed.at(0).at(1).value<OpenDocument*>(), doc);
    model->check();
    EXPECT_EQ(model->status(), SaveStatus::unsaved);
    EXPECT_EQ(model->label(), "Unsaved changes");

    ASSERT_TRUE(QDir().rename(folder + "-away", folder));
    // The undo history hasn't changed since the failure, so the successful save alone moves the
    // status from unsaved to saved.
    EXPECT_TRUE(controller->save(doc));
    model->check();
    EXPECT_EQ(model->status(), SaveStatus::saved);
}

TEST_F(SavePillModelTest, TheSuggestedNameRenamesTheFileButNeverOverAnother)
{
    OpenDocument* doc = openFile("scan.pdf");
    // The first page is read on a worker; the name is offered once it is read.
    QTRY_VERIFY_WITH_TIMEOUT(model->offeredName().has_value(), 10000);
    const std::optional<QString> name = model->offeredName();
    ASSERT_EQ(name, QString("Quarterly Report"));

    // A file of that name already: refused, the popover stays open, nothing moves.
    QFile other(dir + "/Quarterly Report.pdf");
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("someone else's");
    other.close();
    // The path is passed along with the document and the name. Refusing must leave both files
    // alone, so the checks below look at the old file and at the content of the other one.
    EXPECT_FALSE(model->applySuggestedName(doc, doc->filePath(), *name));
    EXPECT_TRUE(QFile::exists(dir + "/scan.pdf"));
    QFile kept(other.fileName());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "someone else's");

    QFile::remove(other.fileName());
    EXPECT_TRUE(model->applySuggestedName(doc, doc->filePath(), *name));
    EXPECT_FALSE(QFile::exists(dir + "/scan.pdf"));
    // The open document follows the rename: its path now gives the new name, which is also why the
    // offer ends.
    EXPECT_EQ(QFileInfo(doc->filePath()).fileName(), "Quarterly Report.pdf");
    EXPECT_FALSE(model->offeredName()); // the name now matches
}
