/*
 * Checks the tools sheet at two levels: static helpers called directly with plain values, and
 * whole runs in which a sheet, a Runner and a pill act on one DocState. In the runs a coroutine
 * takes the engine's place and holds a job open until the test sets a flag, so the running state
 * can be looked at without racing it. A job goes from the sheet's Run button to the runner, its id
 * is kept in the document state, and a pill or a later sheet finds it there. The runner and the
 * catalogue sit in the process-wide SharedTools, so the fixture sets them before a sheet is made
 * and clears them afterwards.
 */
#include "tools/ToolsSheet.h"

#include "cloud/APIError.h"
#include "document/DocState.h"
#include "document/PDFFile.h"
#include "document/UndoManager.h"
#include "engine/Runner.h"
#include "fixtures/PdfBuilder.h"
#include "platform/Settings.h"
#include "tools/Compressor.h"
#include "tools/ToolJobPill.h"
#include "tools/ToolResults.h"
#include "ToolsTestSupport.h"
#include "cloud/CloudTestSupport.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QTemporaryDir>

#include <coroutine>

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

using namespace parvel;
using namespace parvel::test;

namespace {

// The PDF is built in memory and read back through PDFFile, so a DocState made from it holds a
// parsed document.
std::shared_ptr<PDFFile> pages(int count)
{
    fixtures::PdfBuilder builder;
    builder.addNumberedPages(count);
    return PDFFile::read(builder.build(), QStringLiteral("doc.pdf"));
}

// The French texts repeat the English ones, so a test expects the same words whichever language
// the code picks.
Tool tool(const QString& slug, const QString& name, const QString& desc = {})
{
    Tool t;
    t.slug = slug;
    t.name = name;
    t.nameFr = name;
    t.desc = desc;
    t.descFr = desc;
    t.family = "pdf";
    t.accept = {".pdf"};
    t.minFiles = 1;
    return t;
}

TEST(ToolsSheetLogic, FilterMatchesNameOrDescriptionAndIgnoresSurroundingBlanks)
{
    const std::vector<Tool> tools = {tool("a", "Merge PDF", "Join files"),
                                     tool("b", "Rotate", "Turn pages"),
                                     tool("c", "Split", "Cut into files")};
    // A query of nothing but blanks counts as no query, so the three tools come back.
    EXPECT_EQ(ToolsSheet::filtered(tools, " \t ").size(), 3u);
    // Trimmed and compared without case, "  FILES " matches the descriptions "Join files" and "Cut
    // into files"; the hits keep the order of the list.
    const auto found = ToolsSheet::filtered(tools, "  FILES ");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].slug, "a");
    EXPECT_EQ(found[1].slug, "c");
    EXPECT_TRUE(ToolsSheet::filtered(tools, "zzz").empty());
}

// The mode line names the service the tool goes to, with its port, not the built-in host.
TEST(ToolsSheetLogic, TheModeLineNamesTheServiceInUse)
{
    setCloudEnvironment(test::testEnvironment(QUrl("http://127.0.0.1:41069")));
    Tool ai = tool("summarize-pdf", "Summarize");
    ai.mode = "ai";
    // The engine's ability to run the tool gives the first text; when it can't, the mode decides
    // between plain "Runs on" and "Uses AI on".
    const struct {
        Tool tool;
        bool engineCanRun;
        QString text;
    } cases[] = {
        {tool("ocr-pdf", "OCR PDF"), true, "Runs on your computer"},
        {tool("pdf-to-word", "PDF to Word"), false, "Runs on 127.0.0.1:41069"},
        {ai, false, "Uses AI on 127.0.0.1:41069"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToolsSheet::modeLabel(c.tool, c.engineCanRun).first, c.text);
    // An address without a port shows the bare host.
    setCloudEnvironment(test::testEnvironment(QUrl("https://cloud.example.com")));
    EXPECT_EQ(ToolsSheet::modeLabel(tool("pdf-to-word", "PDF to Word"), false).first,
              "Runs on cloud.example.com");
    // The environment belongs to the process, so the default goes back for the tests that follow.
    setCloudEnvironment(CloudEnvironment());
}

TEST(ToolsSheetLogic, StartValuesAreDefaultsAsTextsAndTheDefaultPreset)
{
    Tool t = tool("x", "X");
    const auto option = [](QString key, std::optional<JSONValue> value) {
        ToolOption o;
        o.key = key;
        o.defaultValue = value;
        return o;
    };
    // Whole numbers lose their decimals (3.0 gives "3", 2.5 stays "2.5"), a null default gives an
    // empty text, and an option without a default, "e", gets no entry at all.
    t.options = {option("a", JSONValue::number(3.0)),
                 option("b", JSONValue::number(2.5)),
                 option("c", JSONValue::boolean(true)),
                 option("d", JSONValue::null()),
                 option("e", std::nullopt),
                 option("level", JSONValue::string("old"))};
    // The preset's key is also an option's key here: the preset's "medium" must win over the
    // option's own "old".
    ToolPresets presets;
    presets.key = "level";
    presets.defaultID = "medium";
    t.presets = presets;
    EXPECT_EQ(
        ToolsSheet::startValues(t),
        (OptionValues{{"a", "3"}, {"b", "2.5"}, {"c", "true"}, {"d", ""}, {"level", "medium"}}));
}

TEST(ToolResultsTest, OffersAndTexts)
{
    using ToolResults::Offer;
    // One PDF can replace the document, whatever the case of its extension; one file of another
    // type gets Save As; none or several go to a folder.
    EXPECT_EQ(ToolResults::offerFor({"/x/scan.PDF"}), Offer::replace);
    EXPECT_EQ(ToolResults::offerFor({"/x/page.jpg"}), Offer::saveAs);
    EXPECT_EQ(ToolResults::offerFor({}), Offer::saveToFolder);
    EXPECT_EQ(ToolResults::offerFor({"/x/a.pdf", "/x/b.pdf"}), Offer::saveToFolder);
    EXPECT_EQ(ToolResults::doneText(1), "Done");
    EXPECT_EQ(ToolResults::doneText(0), "Done: 0 files");
    EXPECT_EQ(ToolResults::doneText(2), "Done: 2 files");

    Runner::Job job;
    job.tool = tool("ocr-pdf", "OCR PDF");
    job.state = Runner::State::working(0.0);
    EXPECT_EQ(ToolResults::pillText(job), "OCR PDF… 0 %");
    // The percentage is cut, not rounded: 0.999 shows 99 %, so a job still under way doesn't claim
    // 100 %.
    job.state = Runner::State::uploading(0.999);
    EXPECT_EQ(ToolResults::pillText(job), "OCR PDF… 99 %");
    // A job's title, once set, takes the place of the tool's name.
    job.title = "Scan text";
    job.state = Runner::State::done({});
    EXPECT_EQ(ToolResults::pillText(job), "Scan text: done, see the result");
    job.state = Runner::State::failed("No.");
    EXPECT_EQ(ToolResults::pillText(job), "Scan text stopped");
}

TEST(ToolResultsTest, CopiesAreNumberedAndSavingNeverBreaksTheOldFile)
{
    QTemporaryDir dir;
    const QString output = dir.filePath("out/a.pdf");
    QDir().mkpath(dir.filePath("out"));
    fixtures::PdfBuilder().addNumberedPages(1).writeTo(output);
    const QString document = dir.filePath("docs/report.pdf");
    QDir().mkpath(dir.filePath("docs"));
    // An empty file takes the name a.pdf beside the document, which forces the first copy to be
    // numbered 2. The next copy gets 3, which shows that the first one was really written.
    QFile(dir.filePath("docs/a.pdf")).open(QIODevice::WriteOnly);
    EXPECT_EQ(ToolResults::placeOutput(output, document, dir.path()), dir.filePath("docs/a 2.pdf"));
    EXPECT_EQ(ToolResults::placeOutput(output, document, dir.path()), dir.filePath("docs/a 3.pdf"));
    // With no document the fallback folder is used. It is the output's own folder, so a.pdf is
    // already taken by the output itself.
    EXPECT_EQ(ToolResults::placeOutput(output, std::nullopt, dir.filePath("out")),
              dir.filePath("out/a 2.pdf"));

    // Save As over an existing file replaces it whole; a failed save leaves it as it was.
    const QString target = dir.filePath("docs/kept.pdf");
    QFile old(target);
    old.open(QIODevice::WriteOnly);
    old.write("old contents");
    old.close();
    // A returned value means failure: saveAs hands back something only when it could not save.
    EXPECT_TRUE(ToolResults::saveAs(dir.filePath("missing.pdf"), target).has_value());
    QFile check(target);
    check.open(QIODevice::ReadOnly);
    EXPECT_EQ(check.readAll(), "old contents");
    check.close();
    EXPECT_FALSE(ToolResults::saveAs(output, target).has_value());
    EXPECT_EQ(QFileInfo(target).size(), QFileInfo(output).size());

    // Saving to a folder never replaces a file there.
    EXPECT_EQ(
        ToolResults::saveToFolder({output, dir.filePath("docs/a 2.pdf")}, dir.filePath("docs")),
        QStringList());
    // The top folder has no a.pdf yet, so this one is written. The returned path keeps the folder
    // as it was given, with "out/.." not resolved.
    EXPECT_EQ(ToolResults::saveToFolder({output}, dir.filePath("out/..")),
              QStringList{dir.filePath("out/../a.pdf")});
}

TEST(ToolResultsTest, ReplaceIsOneUndoableStepAndRefusesAnUnreadableOutput)
{
    QTemporaryDir dir;
    DocState state{pages(2)};
    UndoManager undo;
    state.setUndo(&undo);
    const QString output = dir.filePath("five.pdf");
    fixtures::PdfBuilder().addNumberedPages(5).writeTo(output);
    // The last argument becomes the name of the undo step; a single undo then takes the document
    // from 5 pages back to 2.
    ASSERT_TRUE(ToolResults::replaceDocument(state, output, "OCR PDF"));
    EXPECT_EQ(state.pageCount(), 5);
    EXPECT_EQ(undo.undoActionName(), "OCR PDF");
    EXPECT_TRUE(undo.undo());
    EXPECT_EQ(state.pageCount(), 2);

    const QString broken = dir.filePath("broken.pdf");
    QFile file(broken);
    file.open(QIODevice::WriteOnly);
    // The header looks right but no page follows, so the refusal has to come from reading the
    // file, not from its name or first bytes.
    file.write("%PDF-1.7\nnot really\n");
    file.close();
    EXPECT_FALSE(ToolResults::replaceDocument(state, broken, "OCR PDF"));
    EXPECT_EQ(state.pageCount(), 2);
    ASSERT_TRUE(state.editMessage());
    EXPECT_TRUE(state.editMessage()->contains("no page that can be read"));
}

// Gives each test a two-page document, a catalogue with one tool and a runner whose engine is the
// coroutine below. Anything that waits on a job needs waitUntil, because the coroutines go on only
// while events are processed.
class ToolsSheetRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings = std::make_unique<Settings>(m_dir.filePath("settings.json"));
        Runner::Places places;
        places.waitReady = []() -> QCoro::Task<void> { co_return; };
        // Naming ocr-pdf here makes it an engine tool, so its jobs come to runInEngine below.
        places.engineTools = [] { return QSet<QString>{"ocr-pdf"}; };
        // The parameters are taken by value because the coroutine goes on after its first sleep,
        // when references to the caller's arguments could dangle. The captured pointer lives in
        // the lambda itself, so the lambda and the fixture must outlast the run.
        places.runInEngine = [this](Tool, QStringList files, OptionValues options, QString,
                                    std::optional<QString>,
                                    std::function<void(double)>) -> QCoro::Task<QStringList> {
            ++runsGoing;
            inputs = files;
            sent = options;
            // Looked at before the first sleep, while the job is certainly running; the exported
            // copy is deleted when the job ends.
            exportedWhileRunning = QFile::exists(files.first());
            // Nothing but this flag ends the wait, so the run of a cancelled job also goes on
            // until it is set.
            while (!released)
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            const QString folder = m_dir.filePath("work");
            QDir().mkpath(folder);
            const QString out = folder + "/result.pdf";
            // Three pages, so that a replaced document can be told from the two-page one it
            // started as.
            fixtures::PdfBuilder().addNumberedPages(3).writeTo(out);
            --runsGoing;
            co_return QStringList{out};
        };
        // Fills in the remaining places: no pauses, and downloads into the test's own folder.
        test::quietPlaces(places, m_dir.path());
        runner = new Runner(*settings, places);
        SharedTools::shared().setRunner(runner);
        Tool ocr = tool("ocr-pdf", "OCR PDF");
        ToolOption lang;
        lang.key = "lang";
        lang.type = "select";
        lang.choices = QStringList{"eng", "fra"};
        lang.defaultValue = JSONValue::string("eng");
        ocr.options = {lang};
        const std::vector<Tool> catalogue{ocr};
        SharedTools::shared().setFetch(
            [catalogue]() -> QCoro::Task<std::vector<Tool>> { co_return catalogue; });
        state.setUndo(&undo);
    }
    void TearDown() override
    {
        // The engine's stand-in reads this fixture: its runs end before the fixture does.
        released = true;
        // The flag must be set first, or a held run would keep the count above 0 until the wait
        // times out. Waiting also processes the events that wake the sleeping runs.
        EXPECT_TRUE(waitUntil([&] { return runsGoing == 0; }));
        // SharedTools lets go of the runner before it is deleted, so it never holds a dangling
        // pointer.
        SharedTools::shared().setRunner(nullptr);
        SharedTools::shared().setFetch({});
        delete runner;
    }

    std::unique_ptr<Settings> settings;
    // Owned by the fixture: made in SetUp and deleted in TearDown, while the settings it was given
    // still exist.
    Runner* runner = nullptr;
    DocState state{pages(2)};
    UndoManager undo;
    QStringList inputs;
    OptionValues sent;
    bool exportedWhileRunning = false;
    // Once true it stays true for the rest of the test, so later runs finish without being held.
    bool released = false;
    // Raised when an engine run begins and lowered after its result is written; TearDown waits for
    // 0.
    int runsGoing = 0;
    QTemporaryDir m_dir;
};

TEST_F(ToolsSheetRun, ASearchThatFindsNothingSaysSo)
{
    ToolsSheet sheet(state, "Report", *settings);
    // The catalogue arrives through a coroutine, so the row may not be there right after the sheet
    // is made.
    ASSERT_TRUE(waitUntil([&] { return sheet.list()->count() == 1; }));
    auto* notice = sheet.findChild<QLabel*>("listNotice");
    ASSERT_NE(notice, nullptr);
    sheet.setQuery("  zzqq ");
    EXPECT_TRUE(sheet.list()->isHidden());
    EXPECT_FALSE(notice->isHidden());
    EXPECT_EQ(notice->text(), QString::fromUtf8("No tool matches “zzqq”. Try another word, or "
                                                "clear the search to see every tool."));
    sheet.setQuery("");
    EXPECT_FALSE(sheet.list()->isHidden());
    EXPECT_TRUE(notice->isHidden());
}

TEST_F(ToolsSheetRun, RunFollowsTheJobHandsItToThePillAndReplacesThePages)
{
    auto sheet = std::make_unique<ToolsSheet>(state, "Report", *settings);
    ASSERT_TRUE(waitUntil([&] { return sheet->list()->count() == 1; }));
    sheet->pick(SharedTools::shared().tools().front());
    EXPECT_EQ(sheet->values(), (OptionValues{{"lang", "eng"}}));
    sheet->runButton()->click();
    // The click only sets the run going; the job's id can appear later.
    ASSERT_TRUE(waitUntil([&] { return sheet->jobID().has_value(); }))
        << state.editMessage().value_or("").toStdString() << runner->jobs().size();
    EXPECT_EQ(state.toolJob(), sheet->jobID());
    EXPECT_FALSE(sheet->allToolsButton()->isEnabled());
    EXPECT_TRUE(sheet->runButton()->isHidden());
    ASSERT_TRUE(waitUntil([&] { return !inputs.isEmpty(); }));
    EXPECT_TRUE(exportedWhileRunning);
    // The exported copy is named after the title given to the sheet, "Report", not after the
    // PDFFile's "doc.pdf".
    EXPECT_EQ(QFileInfo(inputs.first()).fileName(), "Report.pdf");
    EXPECT_EQ(sent.value("lang"), "eng");

    // Closed while running: the pill takes over the job.
    sheet.reset();
    EXPECT_TRUE(state.toolJob().has_value());
    ToolJobPill pill(state);
    EXPECT_EQ(pill.text(), "OCR PDF… 0 %");

    released = true;
    ASSERT_TRUE(waitUntil([&] { return runner->jobs().front().state.finished(); }));
    EXPECT_EQ(pill.text(), "OCR PDF: done, see the result");
    // The copy of the document went with the job's end.
    EXPECT_FALSE(QFile::exists(inputs.first()));

    // Back from the pill: the same job, the tool's starting options.
    state.setShowTools(true);
    EXPECT_TRUE(pill.text().isEmpty());
    sheet = std::make_unique<ToolsSheet>(state, "Report", *settings);
    ASSERT_TRUE(waitUntil([&] { return sheet->jobID().has_value(); }));
    EXPECT_EQ(sheet->values(), (OptionValues{{"lang", "eng"}}));
    EXPECT_EQ(sheet->jobText(), "Done");
    QPushButton* replace = sheet->resultButton("Replace this document");
    ASSERT_TRUE(replace);
    ASSERT_TRUE(sheet->resultButton("Open in a new window"));
    // The path is copied now because it is needed once more after the sheet, and the job's folder
    // with it, are gone.
    const QString result = runner->jobs().front().state.outputs.value(0);
    EXPECT_TRUE(QFileInfo::exists(result)); // kept for the pill and the sheet back from it
    replace->click();
    EXPECT_EQ(state.pageCount(), 3);
    EXPECT_EQ(undo.undoActionName(), "OCR PDF");
    // Closing on a finished job drops it from the document state, unlike the earlier close, which
    // left the running job to the pill.
    sheet.reset();
    EXPECT_FALSE(state.toolJob().has_value());
    // Nothing shows the job any more: its folder goes, result and all.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(result).absolutePath()));
}

TEST_F(ToolsSheetRun, ARunningJobIsCancelledFromTheSheetOrThePill)
{
    auto sheet = std::make_unique<ToolsSheet>(state, "Report", *settings);
    ASSERT_TRUE(waitUntil([&] { return sheet->list()->count() == 1; }));
    sheet->pick(SharedTools::shared().tools().front());
    sheet->runButton()->click();
    ASSERT_TRUE(waitUntil([&] { return sheet->resultButton("Cancel") != nullptr; }));
    EXPECT_FALSE(sheet->allToolsButton()->isEnabled());
    sheet->resultButton("Cancel")->click();
    // The runner's state changes within the click, so it is checked at once; the sheet's text may
    // follow later and is waited for.
    EXPECT_EQ(runner->jobs().front().state, Runner::State::failed("Cancelled."));
    ASSERT_TRUE(waitUntil([&] { return sheet->jobText() == "Cancelled."; }, 3000))
        << sheet->jobText().toStdString() << "|"
        << sheet->findChildren<QWidget*>("jobArea").size() << "|"
        << (sheet->findChild<QWidget*>("jobArea") ? sheet->findChild<QWidget*>("jobArea")->findChildren<QLabel*>().size() : -1)
        << "|" << runner->jobs().front().state.message.toStdString() << int(runner->jobs().front().state.kind);
    EXPECT_FALSE(sheet->runButton()->isHidden());
    EXPECT_TRUE(sheet->allToolsButton()->isEnabled());

    // Run again, close the sheet, and call it off from the pill.
    sheet->runButton()->click();
    // The second run is a new job; the cancelled one stays in the runner's list.
    ASSERT_TRUE(waitUntil([&] { return runner->jobs().size() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return !inputs.isEmpty(); }));
    sheet.reset();
    ToolJobPill pill(state);
    pill.show();
    ASSERT_FALSE(pill.cancelButton()->isHidden());
    pill.cancelButton()->click();
    EXPECT_EQ(pill.text(), "OCR PDF stopped");
    EXPECT_TRUE(pill.cancelButton()->isHidden());

    // The engine's late answer is thrown away, not placed beside the exported copy.
    released = true;
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(m_dir.filePath("work")); }));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(inputs.first()).dir().filePath("result.pdf")));
    EXPECT_EQ(runner->jobs().front().state, Runner::State::failed("Cancelled."));
}

TEST_F(ToolsSheetRun, ADoneJobWithoutOutputsOffersNothingToSave)
{
    const QString input = m_dir.filePath("in.pdf");
    fixtures::PdfBuilder().addNumberedPages(1).writeTo(input);
    runner->start(tool("ocr-pdf", "OCR PDF"), {input}, {}, std::nullopt);
    const QUuid id = runner->jobs().front().id;
    // The runner must have set the working state itself first, so that this step can't overwrite
    // the states set by hand below.
    ASSERT_TRUE(waitUntil([&] { return runner->jobs().front().state.kind ==
                                       Runner::State::Kind::working; }));
    struct Case {
        int kept;
        const char* text;
    };
    // Neither case has outputs. One file kept as it was gives the "as small as it gets" text,
    // while 0 falls back to the plain count.
    for (const Case& c : {Case{1, "This file is already as small as it gets."},
                          Case{0, "Done: 0 files"}}) {
        runner->update(id, [&](Runner::Job& job) {
            job.kept = c.kept;
            job.state = Runner::State::done({});
        });
        // Set again in each round, because a sheet that closes on a finished job clears it from
        // the state.
        state.setToolJob(id);
        auto sheet = std::make_unique<ToolsSheet>(state, "Report", *settings);
        ASSERT_TRUE(waitUntil([&] { return sheet->jobText() == c.text; })) << sheet->jobText().toStdString();
        EXPECT_FALSE(sheet->resultButton("Save to a folder…"));
    }
    released = true;
    // Makes sure the engine has been called: until then runsGoing is still 0, and TearDown's wait
    // would pass with a run yet to begin.
    ASSERT_TRUE(waitUntil([&] { return !inputs.isEmpty(); }));
}

} // namespace
