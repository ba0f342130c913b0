#include "tools/BatchSheet.h"

#include "cloud/APIError.h"
#include "engine/Runner.h"
#include "fixtures/PdfBuilder.h"
#include "platform/Settings.h"
#include "tools/Compressor.h"
#include "ToolsTestSupport.h"

#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

using namespace parvel;
using namespace parvel::test;

namespace {

Tool catalogueTool(const QString& slug, const QString& name)
{
    Tool tool;
    tool.slug = slug;
    tool.name = name;
    tool.family = "pdf";
    return tool;
}

// A missing default and a JSON null differ: an option without a default is left out of a run's
// options, one whose default is null is sent as an empty text.
ToolOption option(const QString& key, const QString& type, std::optional<JSONValue> value)
{
    ToolOption o;
    o.key = key;
    o.type = type;
    o.defaultValue = std::move(value);
    return o;
}

class BatchSheetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings = std::make_unique<Settings>(m_dir.filePath("settings.json"));
        Runner::Places places;
        places.waitReady = []() -> QCoro::Task<void> { co_return; };
        places.engineTools = [] { return QSet<QString>{"pdf-to-pdfa", "protect-pdf"}; };
        // The arguments are taken by value so that they live in the coroutine itself and are still
        // valid after the wait below.
        places.runInEngine = [this](Tool tool, QStringList files, OptionValues options, QString,
                                    std::optional<QString>,
                                    std::function<void(double)>) -> QCoro::Task<QStringList> {
            // Noted before anything can fail, so runs also counts the file whose run throws.
            runs.push_back({QFileInfo(files.first()).fileName(), options});
            // Every other run is still going when the next file would start, if the sheet
            // didn't wait: the next run must not begin before this one is over.
            EXPECT_EQ(running++, 0);
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
            // Counted down before the throw, or the failing file would leave the counter at 1 and
            // the next run would look like an overlap.
            --running;
            if (files.first().endsWith("bad.pdf"))
                throw APIError::tool("wrongPassword", "No.");
            // Results of the same tool share one file name, so each run gets a folder by its
            // number, work1, work2 and so on, and can't overwrite the one before.
            const QString folder = m_dir.filePath(QStringLiteral("work%1").arg(runs.size()));
            QDir().mkpath(folder);
            const QString out = folder + "/" + tool.slug + ".pdf";
            fixtures::PdfBuilder().addNumberedPages(1).writeTo(out);
            co_return QStringList{out};
        };
        test::quietPlaces(places, m_dir.path());
        runner = new Runner(*settings, places);
        SharedTools::shared().setRunner(runner);
        Tool protect = catalogueTool("protect-pdf", "Protect PDF");
        protect.options = {option("password", "password", std::nullopt),
                           option("allowPrint", "checkbox", JSONValue::boolean(true))};
        Tool compress = catalogueTool("compress-pdf", "Compress PDF");
        Tool pdfa = catalogueTool("pdf-to-pdfa", "PDF to PDF/A");
        // The defaults cover the ways a value turns into text: 2.0 becomes "2", 0.25 stays "0.25",
        // null becomes empty, and "free" has none at all.
        pdfa.options = {option("dpi", "number", JSONValue::number(2.0)),
                        option("ratio", "range", JSONValue::number(0.25)),
                        option("note", "text", JSONValue::null()),
                        option("free", "text", std::nullopt)};
        // Deliberately not in the picker's order, and with one tool that the picker must leave
        // out.
        const std::vector<Tool> catalogue{pdfa, protect,
                                          catalogueTool("unlisted", "Not a candidate"), compress};
        SharedTools::shared().setFetch(
            [catalogue]() -> QCoro::Task<std::vector<Tool>> { co_return catalogue; });
    }
    void TearDown() override
    {
        // SharedTools outlives the test, so it must let go of the runner before the runner is
        // deleted.
        SharedTools::shared().setRunner(nullptr);
        SharedTools::shared().setFetch({});
        delete runner;
    }

    // Writes a one-page PDF and gives its path. The same name gives the same path again, so tests
    // call it both to make a file and to refer to it later.
    QString pdf(const QString& name)
    {
        const QString path = m_inputs.filePath(name);
        fixtures::PdfBuilder().addNumberedPages(1).writeTo(path);
        return path;
    }

    // The catalogue arrives asynchronously, so the sheet is handed out once its picker has
    // entries; choosing a tool before that would find none.
    std::unique_ptr<BatchSheet> sheet(BatchSheet::Prompts prompts = {})
    {
        auto made = std::make_unique<BatchSheet>(*settings, nullptr, std::move(prompts));
        made->setPollInterval(5);
        EXPECT_TRUE(waitUntil([&] { return made->picker()->count() > 0; }));
        return made;
    }

    std::unique_ptr<Settings> settings;
    Runner* runner = nullptr;
    struct Run {
        QString file;
        OptionValues options;
    };
    std::vector<Run> runs;
    int running = 0;
    QTemporaryDir m_dir, m_inputs;
};

TEST_F(BatchSheetTest, PickerOffersTheCataloguesCandidatesInOrder)
{
    auto batch = sheet();
    QStringList shown;
    for (int i = 0; i < batch->picker()->count(); ++i)
        shown << batch->picker()->itemData(i).toString();
    EXPECT_EQ(shown, QStringList({"compress-pdf", "protect-pdf", "pdf-to-pdfa"}));
    EXPECT_EQ(batch->picker()->currentText(), "Compress PDF");
    // The catalogue stays held after the load handed it out.
    EXPECT_EQ(SharedTools::shared().tools().size(), 4u);
}

TEST_F(BatchSheetTest, FilesAreAddedOnceAndDropsTakeOnlyPDFs)
{
    BatchSheet::Prompts prompts;
    // The dialog gives a.pdf twice, and the sheet already has it by then, so b.pdf is the only new
    // file.
    prompts.choosePDFs = [&](QWidget*) {
        return QStringList{pdf("a.pdf"), pdf("b.pdf"), pdf("a.pdf")};
    };
    auto batch = sheet(prompts);
    EXPECT_FALSE(batch->runButton()->isEnabled());
    batch->addFiles({pdf("a.pdf")});
    // The ending is matched in any case, and c.PDF is taken although no such file was written. The
    // text file and the web address are dropped.
    batch->addURLs({QUrl::fromLocalFile(m_inputs.filePath("c.PDF")),
                    QUrl::fromLocalFile(m_inputs.filePath("notes.txt")),
                    QUrl("https://example.com/x.pdf")});
    EXPECT_EQ(batch->files(), QStringList({pdf("a.pdf"), m_inputs.filePath("c.PDF")}));
    // "Add PDFs…" appends the new ones in the dialog's order.
    batch->findChildren<QPushButton*>().at(0)->click();
    EXPECT_EQ(batch->files(),
              QStringList({pdf("a.pdf"), m_inputs.filePath("c.PDF"), pdf("b.pdf")}));
    EXPECT_EQ(batch->runButton()->text(), "Run on 3 PDFs");
    EXPECT_TRUE(batch->runButton()->isEnabled());
}

TEST_F(BatchSheetTest, ThreeFilesOneFailingShowEachResultInOrder)
{
    auto batch = sheet();
    batch->setSlug("pdf-to-pdfa");
    const QString locked = m_inputs.filePath("locked.pdf");
    fixtures::PdfBuilder().addNumberedPages(1).writeTo(locked, fixtures::Encryption{"pw", "owner"});
    batch->addFiles({pdf("one.pdf"), pdf("bad.pdf"), pdf("three.pdf"), locked});
    batch->runButton()->click();
    // No event has been handled since the click, so the button must change within the click
    // itself, which keeps a second click from starting another batch.
    EXPECT_EQ(batch->runButton()->text(), "Working…");
    EXPECT_FALSE(batch->runButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !batch->running(); }));

    EXPECT_EQ(batch->mark(pdf("one.pdf")), "✓");
    EXPECT_EQ(batch->mark(pdf("bad.pdf")), "✗");
    EXPECT_EQ(batch->mark(pdf("three.pdf")), "✓");
    // A failed file says why; one that needs its password isn't run, and says what to do.
    EXPECT_TRUE(batch->reason(pdf("one.pdf")).isEmpty());
    EXPECT_TRUE(batch->reason(pdf("bad.pdf")).contains("No.")) << batch->reason(pdf("bad.pdf")).toStdString();
    EXPECT_EQ(batch->mark(locked), "✗");
    EXPECT_TRUE(batch->reason(locked).startsWith("This PDF needs its password to open"));
    // Four files but three runs: bad.pdf reaches the engine and fails there, while the locked one
    // is stopped before it.
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].file, "one.pdf");
    EXPECT_EQ(runs[1].file, "bad.pdf");
    EXPECT_EQ(runs[2].file, "three.pdf");
    // Defaults as texts: whole numbers without a point, null as empty, no default left out.
    EXPECT_EQ(runs[0].options, (OptionValues{{"dpi", "2"}, {"ratio", "0.25"}, {"note", ""}}));
    // Each result sits next to its own file.
    EXPECT_TRUE(QFile::exists(m_inputs.filePath("pdf-to-pdfa.pdf")));
    // The result of three.pdf finds the name taken by that of one.pdf and gets a number. bad.pdf
    // leaves no file and uses up no number.
    EXPECT_TRUE(QFile::exists(m_inputs.filePath("pdf-to-pdfa 2.pdf")));
    // One entry for the whole batch, not one for each file.
    EXPECT_EQ(settings->stringList("recentTools"), QStringList{"pdf-to-pdfa"});
    EXPECT_TRUE(batch->runButton()->isEnabled());
    EXPECT_EQ(batch->runButton()->text(), "Run on 4 PDFs");
}

TEST_F(BatchSheetTest, ProtectingAsksForThePasswordFirstAndNeverRunsWithoutOne)
{
    // The prompt reads this variable at each call, so the test changes it between clicks: no value
    // for a cancelled prompt, then an empty password, then a real one.
    std::optional<QString> answer;
    int asked = 0;
    BatchSheet::Prompts prompts;
    prompts.askPassword = [&](QWidget*, const QString&) {
        ++asked;
        return answer;
    };
    auto batch = sheet(prompts);
    batch->setSlug("protect-pdf");
    batch->addFiles({pdf("one.pdf"), pdf("two.pdf")});

    batch->runButton()->click(); // cancelled
    answer = QString();
    batch->runButton()->click(); // empty
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(batch->running());
    EXPECT_TRUE(runs.empty());
    EXPECT_TRUE(batch->mark(pdf("one.pdf")).isEmpty());

    answer = QStringLiteral("s3cret pass");
    batch->runButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !batch->running() && runs.size() == 2; }));
    // The third click asked once for both files, and the loop below finds the same password in
    // each run.
    EXPECT_EQ(asked, 3);
    for (const Run& run : runs)
        EXPECT_EQ(run.options.value("password"), "s3cret pass");
    EXPECT_EQ(batch->mark(pdf("two.pdf")), "✓");
}

TEST(RecentTools, NewestFirstWithoutRepeatsAtMostEight)
{
    QTemporaryDir dir;
    Settings settings(dir.filePath("settings.json"));
    // After ten tools the list runs from tool-9 down to tool-2. Noting tool-5 again moves it to
    // the front and adds nothing, giving 5, 9, 8, 7, 6, 4, 3, 2.
    for (int i = 0; i < 10; ++i)
        noteRecentTool(settings, QStringLiteral("tool-%1").arg(i));
    noteRecentTool(settings, "tool-5");
    const QStringList recent = settings.stringList("recentTools");
    EXPECT_EQ(recent.size(), 8);
    EXPECT_EQ(recent.first(), "tool-5");
    EXPECT_EQ(recent.count("tool-5"), 1);
    EXPECT_EQ(recent.at(1), "tool-9");
}

} // namespace
