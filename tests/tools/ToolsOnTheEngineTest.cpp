// The tool screens driven through their widgets, with this build's tool engine doing the work.
#include "tools/BatchSheet.h"
#include "tools/ToolsSheet.h"

#include "document/DocState.h"
#include "document/PDFFile.h"
#include "document/UndoManager.h"
#include "engine/Engine.h"
#include "engine/Runner.h"
#include "fixtures/PdfBuilder.h"
#include "pdf/Error.h"
#include "pdf/Writer.h"
#include "platform/AppPaths.h"
#include "platform/Settings.h"
#include "tools/Compressor.h"
#include "tools/OptionsForm.h"
#include "ToolsTestSupport.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::test;

namespace {

// Leaves the default value, limits and required flag untouched; callers set those they need on the
// returned copy.
ToolOption option(const QString& key, const QString& type, const QString& label)
{
    ToolOption o;
    o.key = key;
    o.type = type;
    o.label = label;
    return o;
}

// The key doubles as the label, so a select option made here is shown under its raw key. The
// default should be one of the choices, as in the calls below.
ToolOption choice(const QString& key, const QStringList& choices, const QString& byDefault)
{
    ToolOption o = option(key, QStringLiteral("select"), key);
    o.choices = choices;
    o.defaultValue = JSONValue::string(byDefault);
    return o;
}

// The catalogue's entries for the tools these tests run, as the service describes them.
std::vector<Tool> catalogue()
{
    // The options are the only part that differs in kind between these tools; the rest is shared,
    // including one name for both languages, so the texts expected by the tests don't depend on
    // the language shown.
    const auto tool = [](QString slug, QString name, std::vector<ToolOption> options) {
        Tool t;
        t.slug = slug;
        t.name = t.nameFr = name;
        t.family = QStringLiteral("organize");
        t.mode = QStringLiteral("browser");
        t.accept = {QStringLiteral(".pdf")};
        t.minFiles = 1;
        t.options = std::move(options);
        return t;
    };
    ToolOption every = option("every", "number", "Pages per file");
    // With one page per file, the three-page document of the fixture splits into three files
    // without touching the form.
    every.defaultValue = JSONValue::number(1);
    ToolOption password = option("password", "password", "Password");
    // Required and without a default: this is what makes the sheet refuse to run until the field
    // is filled in.
    password.required = true;
    ToolOption text = option("text", "text", "Watermark text");
    // Required too, so a batch has to ask for it before it can start.
    text.required = true;
    ToolOption size = option("fontSize", "range", "Text size");
    size.defaultValue = JSONValue::number(60);
    size.min = 12;
    size.max = 200;
    size.unit = QStringLiteral("pt");
    // Level text: pdftotext leaves out diagonal text.
    ToolOption angle = option("angle", "range", "Angle");
    angle.defaultValue = JSONValue::number(0);
    return {tool("split-pdf", "Split PDF",
                 {choice("mode", {"every", "ranges"}, "every"), every,
                  option("ranges", "text", "Page ranges")}),
            tool("rotate-pdf", "Rotate PDF",
                 {choice("angle", {"90", "180", "270"}, "90"), option("pages", "text", "Pages")}),
            tool("protect-pdf", "Protect PDF", {password}),
            tool("watermark-pdf", "Watermark", {text, size, angle})};
}

// Connects real sheets to a real engine through a Runner. The engine is started once for the
// suite, while settings, runner, document and undo history are new for each test. The sheets reach
// the runner and the catalogue through SharedTools, which is process-wide, so SetUp fills it and
// TearDown empties it again.
class ToolsOnTheEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_engine = new Engine;
        // The worker is a separate executable whose path is fixed at build time; the argument
        // starts it as an engine worker.
        s_engine->setWorkerCommand(
            {QStringLiteral(PARVEL_ENGINE_EXECUTABLE), {QStringLiteral("--engine-worker")}});
        s_engine->setSlotCount(1);
        s_engine->start();
        // Blocks until the engine is ready, so the time it takes to start is not counted in the
        // waits of the first test.
        QCoro::waitFor(s_engine->waitReady());
    }
    static void TearDownTestSuite()
    {
        delete s_engine;
        // Static members outlive the suite, so the pointer is cleared along with the engine.
        s_engine = nullptr;
    }
    void SetUp() override
    {
        settings = std::make_unique<Settings>(m_dir.filePath("settings.json"));
        Runner::Places places;
        // These lambdas capture nothing: they go through the static engine pointer, which is valid
        // from SetUpTestSuite to TearDownTestSuite and so during every test.
        places.waitReady = [] { return s_engine->waitReady(); };
        places.engineTools = [] { return s_engine->tools(); };
        places.runInEngine = [](Tool tool, QStringList files, OptionValues options, QString id,
                                std::optional<QString> token,
                                std::function<void(double)> progress) {
            return s_engine->run(std::move(tool), std::move(files), std::move(options),
                                 std::move(id), std::move(token), std::move(progress));
        };
        places.cancelInEngine = [](QString id) { s_engine->cancel(id); };
        quietPlaces(places, m_dir.path());
        // The places are complete by now, including what quietPlaces adds for the temporary
        // folder; changes to the local variable after this point are not meant to reach the
        // runner.
        runner = new Runner(*settings, places);
        SharedTools::shared().setRunner(runner);
        // Serves the fixed list above in place of a download, so the tests need no network for the
        // catalogue.
        SharedTools::shared().setFetch(
            []() -> QCoro::Task<std::vector<Tool>> { co_return catalogue(); });
        // The undo history is declared after the document state and is constructed later, so it is
        // attached here and not in the initializer.
        state.setUndo(&undo);
    }
    void TearDown() override
    {
        // The shared object lets go of the runner before it is deleted; otherwise it would keep a
        // dangling pointer into the next test. The runner in turn goes before the settings it was
        // built on, which are destroyed with the fixture.
        SharedTools::shared().setRunner(nullptr);
        SharedTools::shared().setFetch({});
        delete runner;
    }

    // The sheet on a tool's page, as the tools page opens it.
    std::unique_ptr<ToolsSheet> sheetOn(const QString& slug)
    {
        // The slug is set before the sheet is built, because the sheet picks it up from the state.
        // The tool itself is known only after the catalogue has arrived, hence the wait below.
        state.setToolToOpen(slug);
        auto sheet = std::make_unique<ToolsSheet>(state, "Report", *settings);
        // EXPECT and not ASSERT: the fatal macros return without a value, which a function
        // returning a sheet doesn't allow.
        EXPECT_TRUE(waitUntil([&] { return sheet->chosen().has_value(); }));
        return sheet;
    }
    // Runs the chosen tool and waits for its job to end.
    void runToTheEnd(ToolsSheet& sheet)
    {
        sheet.runButton()->click();
        // A click doesn't give a job at once. If none appears, the sheet's notice is printed,
        // since it tells what stopped the run.
        ASSERT_TRUE(waitUntil([&] { return sheet.jobID().has_value(); })) << sheet.notice().toStdString();
        // Real work in the worker gets up to a minute. Finished also covers failure, so the kind
        // is checked separately and the job's message is shown when it isn't done.
        ASSERT_TRUE(waitUntil([&] { return runner->job(*sheet.jobID())->state.finished(); }, 60000));
        ASSERT_EQ(runner->job(*sheet.jobID())->state.kind, Runner::State::Kind::done)
            << runner->job(*sheet.jobID())->state.message.toStdString();
    }
    QString pdf(const QString& name, int pages)
    {
        const QString path = m_dir.filePath(name);
        fixtures::PdfBuilder().addNumberedPages(pages).writeTo(path);
        return path;
    }

    // Inline, so that the static member needs no definition outside the class.
    static inline Engine* s_engine = nullptr;
    QTemporaryDir m_dir;
    std::unique_ptr<Settings> settings;
    Runner* runner = nullptr;
    // Three numbered pages, built in memory: the document has no file on disk, which the tests
    // about where results open depend on.
    DocState state{
        PDFFile::read(fixtures::PdfBuilder().addNumberedPages(3).build(), QStringLiteral("r.pdf"))};
    UndoManager undo;
};

TEST_F(ToolsOnTheEngine, RotateAndSplitRunWithTheOptionsChosenOnTheirPage)
{
    auto sheet = sheetOn("rotate-pdf");
    // The choice is made on the form, as the person makes it.
    RadioRow* half = nullptr;
    // The row is found by its text. If no row says 180, the pointer stays null and the test stops
    // before the click.
    for (RadioRow* row : sheet->findChildren<RadioRow*>())
        if (row->text() == "180")
            half = row;
    ASSERT_TRUE(half);
    QTest::mouseClick(half, Qt::LeftButton);
    // 180 is not the default of 90, so this value can only come from the click.
    EXPECT_EQ(sheet->values().value("angle"), "180");
    runToTheEnd(*sheet);
    EXPECT_EQ(state.mode(), DocMode::document); // no detour to the page organiser
    QPushButton* replace = sheet->resultButton("Replace this document");
    ASSERT_TRUE(replace);
    replace->click();
    // Rotation keeps the page count, so the pages are checked one by one to tell the new document
    // from the old.
    ASSERT_EQ(state.pageCount(), 3);
    for (const pdf::Page& page : state.allPages())
        EXPECT_EQ(page.rotation(), 180);
    // Replacing the document is one undoable step that bears the tool's name.
    EXPECT_EQ(undo.undoActionName(), "Rotate PDF");

    sheet = sheetOn("split-pdf");
    runToTheEnd(*sheet);
    // The job has ended by now, but the sheet learns of it separately, so its text is polled and
    // not read once.
    EXPECT_TRUE(waitUntil([&] { return sheet->jobText() == "Done: 3 files"; }))
        << sheet->jobText().toStdString();
    EXPECT_TRUE(sheet->resultButton("Save to a folder…"));
    // The rotation ran earlier in this test with a single result, so the front of the list is the
    // latest job.
    EXPECT_EQ(runner->jobs().front().state.outputs.size(), 3);
}

// A run's results are made in the private temporary folder and stay there only while the sheet
// that shows them is open; a window that opened one from there holds its own copy.
TEST_F(ToolsOnTheEngine, ResultsStayInThePrivateFolderOnlyWhileTheirSheetIsOpen)
{
    const QString folder = AppPaths::privateTempDir();
    const auto ours = [&] {
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    };
    // The folder may already hold other entries, so the later checks compare with this list and
    // don't expect it to be empty.
    const QStringList before = ours();
    // The hooks are shared by the whole process. The guard holds a copy of them and puts it back
    // even when an assertion leaves the test early.
    const auto restore =
        qScopeGuard([saved = ToolsSheet::hooks()] { ToolsSheet::hooks() = saved; });
    QStringList opened;
    // Records the path in place of opening a window, so the test can see exactly which file was
    // handed over.
    ToolsSheet::hooks().openFile = [&](const QString& file) { opened << file; };
    // The document has no file of its own and its Downloads folder can't take a copy: a result
    // opens from where the run left it.
    ToolsSheet::hooks().downloadsFolder = [this] { return m_dir.filePath("no/such/folder"); };

    auto sheet = sheetOn("rotate-pdf");
    runToTheEnd(*sheet);
    const QString jobId = sheet->jobID()->toString(QUuid::WithoutBraces);
    // value(0) gives an empty string when there are no outputs, so the next assertion fails
    // cleanly where an index would be out of range.
    const QString result = runner->jobs().front().state.outputs.value(0);
    ASSERT_TRUE(result.startsWith(folder + "/")) << result.toStdString();
    EXPECT_TRUE(QFileInfo::exists(result));
    // The engine worked there too, and nothing of the job is in the shared folder.
    EXPECT_FALSE(QFileInfo::exists(QDir::temp().filePath("am-out-" + jobId)));
    EXPECT_FALSE(QFileInfo::exists(folder + "/am-out-" + jobId));
    EXPECT_EQ(QDir(QFileInfo(result).absolutePath()).entryList(QDir::Files),
              QStringList{QFileInfo(result).fileName()}); // the document's copy went

    QPushButton* open = sheet->resultButton("Open in a new window");
    ASSERT_TRUE(open);
    open->click();
    // The path is the result's own and not that of a copy, because the copy into Downloads
    // couldn't be made.
    ASSERT_EQ(opened, QStringList{result});
    EXPECT_TRUE(QFileInfo::exists(result));
    // Destroying the sheet is what removes its results, so the listing is taken only afterwards.
    sheet.reset();
    EXPECT_EQ(ours(), before);

    // A result nothing opened goes when the sheet closes; a copy the person has stays.
    ToolsSheet::hooks().downloadsFolder = [this] { return m_dir.path(); };
    sheet = sheetOn("rotate-pdf");
    runToTheEnd(*sheet);
    const QString second = runner->jobs().front().state.outputs.value(0);
    sheet->resultButton("Open in a new window")->click();
    ASSERT_EQ(opened.size(), 2);
    // This time the folder exists: the file opened is a copy there, and it has to outlive the
    // sheet while the original goes.
    EXPECT_TRUE(opened.last().startsWith(m_dir.path() + "/")) << opened.last().toStdString();
    sheet.reset();
    EXPECT_FALSE(QFileInfo::exists(second));
    EXPECT_TRUE(QFileInfo::exists(opened.last()));
    EXPECT_EQ(ours(), before);
}

TEST_F(ToolsOnTheEngine, AProtectedResultReplacesTheDocumentAndStaysProtectedWhenSaved)
{
    auto sheet = sheetOn("protect-pdf");
    // A required option left empty: nothing runs, and the sheet says why.
    sheet->runButton()->click();
    EXPECT_EQ(sheet->notice(), "Fill in “Password” first.");
    EXPECT_TRUE(runner->jobs().empty());

    QLineEdit* field = nullptr;
    // The password field is recognised by its hidden echo mode, so the test doesn't depend on
    // names within the form.
    for (QLineEdit* edit : sheet->findChildren<QLineEdit*>())
        if (edit->echoMode() == QLineEdit::Password)
            field = edit;
    ASSERT_TRUE(field && field->echoMode() == QLineEdit::Password);
    // Sent as key presses, so the form reacts as it does to typing; the notice must vanish without
    // another click on Run.
    QTest::keyClicks(field, "open sesame");
    // Filled in: the notice that asked for it goes at once.
    EXPECT_TRUE(sheet->notice().isEmpty());
    runToTheEnd(*sheet);
    EXPECT_TRUE(sheet->notice().isEmpty());
    QPushButton* replace = sheet->resultButton("Replace this document");
    ASSERT_TRUE(replace);
    replace->click();
    EXPECT_EQ(state.pageCount(), 3);
    EXPECT_EQ(undo.undoActionName(), "Protect PDF");

    // Saved, the document asks for the password, and opens with it.
    const QString saved = m_dir.filePath("saved.pdf");
    state.file()->save(saved);
    // Opening must throw. The failure line is reached only if it doesn't, and the kind then tells
    // a missing password from a damaged file.
    try {
        pdf::Document::open(saved);
        ADD_FAILURE() << "opened without its password";
    } catch (const pdf::Error& e) {
        EXPECT_EQ(e.kind(), pdf::Error::Kind::NeedsPassword);
    }
    EXPECT_EQ(pdf::Document::open(saved, "open sesame").pageCount(), 3);
    QProcess qpdf;
    // A second reader confirms the file: qpdf checks its structure with the same password and
    // exits with 0 only when it finds neither errors nor warnings.
    qpdf.start("qpdf", {"--check", "--password=open sesame", saved});
    ASSERT_TRUE(qpdf.waitForFinished(30000));
    EXPECT_EQ(qpdf.exitCode(), 0) << qpdf.readAllStandardOutput().toStdString();

    // Undo takes the protection back with the pages.
    ASSERT_TRUE(undo.undo());
    // Saves over the protected file, so opening it without a password shows that the encryption is
    // gone and not just the page changes.
    state.file()->save(saved);
    EXPECT_EQ(pdf::Document::open(saved).pageCount(), 3);
}

TEST_F(ToolsOnTheEngine, ABatchOfTwoAsksForTheRequiredTextOnceAndMarksEachFile)
{
    int asked = 0;
    BatchSheet::Prompts prompts;
    // Stands in for the dialog and counts its calls. The counter is captured by reference, so it
    // must outlive the batch.
    prompts.askText = [&](QWidget*, const QString& label) -> std::optional<QString> {
        ++asked;
        EXPECT_EQ(label, "Watermark text");
        return QStringLiteral("DRAFT COPY");
    };
    BatchSheet batch(*settings, nullptr, prompts);
    batch.setPollInterval(5);
    // The picker fills once the catalogue has arrived; before that there is no tool for the slug
    // to select.
    ASSERT_TRUE(waitUntil([&] { return batch.picker()->count() > 0; }));
    batch.setSlug("watermark-pdf");
    const QStringList files{pdf("one.pdf", 1), pdf("two.pdf", 2)};
    batch.addFiles(files);
    batch.runButton()->click();
    // Waits for the second file's mark as well as for the batch to stop, so both results exist
    // when they are read below.
    ASSERT_TRUE(waitUntil([&] { return !batch.running() && batch.mark(files[1]) == "✓"; }, 60000))
        << runner->jobs().front().state.message.toStdString();
    // Two files, one question: the answer is kept for the whole batch.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(batch.mark(files[0]), "✓");
    for (const Runner::Job& job : runner->jobs()) {
        ASSERT_EQ(job.state.outputs.size(), 1);
        QProcess text;
        // The dash sends the extracted text to standard output, where it is read without another
        // temporary file.
        text.start("pdftotext", {job.state.outputs.first(), "-"});
        ASSERT_TRUE(text.waitForFinished(30000));
        const QByteArray words = text.readAllStandardOutput();
        EXPECT_TRUE(words.contains("DRAFT")) << words.toStdString();
    }

    // Cancelled, the question stops the batch before any file is touched.
    prompts.askText = [](QWidget*, const QString&) { return std::optional<QString>(); };
    // A new sheet is built with the changed prompts; the first one was constructed with the
    // answering version.
    BatchSheet again(*settings, nullptr, prompts);
    ASSERT_TRUE(waitUntil([&] { return again.picker()->count() > 0; }));
    again.setSlug("watermark-pdf");
    again.addFiles(files);
    again.runButton()->click();
    // Checked without waiting: an empty answer ends the click before the batch starts.
    EXPECT_FALSE(again.running());
    // Both jobs are from the first batch, so the cancelled one added none.
    EXPECT_EQ(runner->jobs().size(), 2u);
}

} // namespace
