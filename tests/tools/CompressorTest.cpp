/*
 * Checks compression from the choice of a level to its result: levels and option values are worked
 * out from a tool, a run passes them to the engine, and a smaller output replaces the document's
 * pages or is saved as a copy. The Compressing fixture wires a Runner to an engine function that
 * writes a short PDF itself, records the options it got and can make its output too large. Its
 * compress method holds the test until the coroutine ends. The last test covers how the document's
 * size is measured, apart from any run.
 */
#include "tools/Compressor.h"
#include "tools/CompressPanel.h"
#include "window/SoftButton.h"

#include "document/DocState.h"
#include "document/PDFFile.h"
#include "document/UndoManager.h"
#include "engine/Runner.h"
#include "fixtures/PdfBuilder.h"
#include "platform/Settings.h"
#include "tools/FileSize.h"
#include "ToolsTestSupport.h"

#include <QDir>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::test;

namespace {

std::shared_ptr<PDFFile> numbered(int pages)
{
    fixtures::PdfBuilder builder;
    builder.addNumberedPages(pages);
    return PDFFile::read(builder.build(), QStringLiteral("numbered.pdf"));
}

// Without byDefault the option has no default, and Compressor::levels then falls back to the first
// choice.
ToolOption levelOption(QStringList choices, std::optional<JSONValue> byDefault)
{
    ToolOption option;
    option.key = "level";
    option.type = "select";
    option.choices = std::move(choices);
    option.defaultValue = std::move(byDefault);
    return option;
}

TEST(CompressorLevels, ComeFromPresetsOrTheLevelOption)
{
    const Tool presets = pagesCompressTool();
    const Compressor::Levels fromPresets = Compressor::levels(presets);
    ASSERT_EQ(fromPresets.levels.size(), 2);
    EXPECT_EQ(fromPresets.levels[0].id, "small");
    EXPECT_EQ(fromPresets.defaultID, "medium");

    Tool plain;
    plain.slug = "compress-pdf";
    ToolOption grey;
    grey.key = "grey";
    grey.defaultValue = JSONValue::boolean(false);
    // The level option is found by its key, not its place: grey comes first and yields no level.
    // Labels capitalise each word while ids stay as written, so "extra high" is shown as "Extra
    // High".
    plain.options = {grey, levelOption({"low", "extra high"}, JSONValue::string("extra high"))};
    const Compressor::Levels fromChoices = Compressor::levels(plain);
    ASSERT_EQ(fromChoices.levels.size(), 2);
    EXPECT_EQ(fromChoices.levels[0].label, "Low");
    EXPECT_EQ(fromChoices.levels[1].label, "Extra High");
    EXPECT_EQ(fromChoices.defaultID, "extra high");
    // Options other than the level keep their default, written as text, so the boolean false
    // becomes "false". The level passed in wins over the default "extra high".
    EXPECT_EQ(Compressor::optionValues(plain, QStringLiteral("low")),
              (OptionValues{{"grey", "false"}, {"level", "low"}}));

    // The fallback follows the order given, not the alphabet: "b" is listed first and is chosen.
    plain.options = {levelOption({"b", "a"}, std::nullopt)};
    EXPECT_EQ(Compressor::levels(plain).defaultID, "b");
    plain.options = {};
    EXPECT_TRUE(Compressor::levels(plain).levels.isEmpty());
    EXPECT_EQ(Compressor::levels(plain).defaultID, "");
    EXPECT_EQ(Compressor::optionValues(plain, QString()), (OptionValues{{"level", ""}}));

    // With presets the chosen item's own settings are written in.
    EXPECT_EQ(Compressor::optionValues(presets, QStringLiteral("small")),
              (OptionValues{{"kbPerPage", "1"}, {"level", "small"}}));
}

// Tests set outputPages or padOutput before they start a run, and read sent and the state
// afterwards.
class Compressing : public ::testing::Test {
protected:
    void SetUp() override
    {
        state.setUndo(&undo);
        settings = std::make_unique<Settings>(m_dir.filePath("settings.json"));
        Runner::Places places;
        places.waitReady = []() -> QCoro::Task<void> { co_return; };
        places.engineTools = [] { return QSet<QString>{"compress-pdf"}; };
        // The coroutine takes its arguments by value, so they live in its own frame and not with
        // the caller.
        places.runInEngine = [this](Tool, QStringList files, OptionValues options, QString,
                                    std::optional<QString>,
                                    std::function<void(double)>) -> QCoro::Task<QStringList> {
            sent = options;
            // The runner clears the engine's work folder afterwards: one folder per run.
            const QString folder = m_dir.filePath(QStringLiteral("work%1").arg(++runs));
            QDir().mkpath(folder);
            const QString out = folder + QStringLiteral("/engine-out.pdf");
            fixtures::PdfBuilder().addNumberedPages(outputPages).writeTo(out);
            if (padOutput) { // make the "compressed" file as large as its input
                QFile file(out);
                // The padding alone is as large as the input, so with the PDF in front of it the
                // output is larger than any input.
                file.open(QIODevice::Append);
                file.write(QByteArray(fileSize(files.first()), ' '));
            }
            co_return QStringList{out};
        };
        test::quietPlaces(places, m_dir.path());
        runner = new Runner(*settings, places);
        SharedTools::shared().setRunner(runner);
        SharedTools::shared().setFetch([]() -> QCoro::Task<std::vector<Tool>> {
            co_return std::vector<Tool>{pagesCompressTool()};
        });
    }
    void TearDown() override
    {
        // The shared tools drop their pointer before the runner is deleted, or they would be left
        // with one to freed memory. The runner is deleted here, while the settings it was built on
        // still exist: the fixture's members are destroyed after TearDown.
        SharedTools::shared().setRunner(nullptr);
        SharedTools::shared().setFetch({});
        delete runner;
    }

    std::optional<QString> compress(bool quiet)
    {
        std::optional<QString> result;
        bool finished = false;
        // The lambda stays in a named variable because the coroutine reaches its captures through
        // it; a temporary would be destroyed at the end of the statement, while the coroutine may
        // still be suspended. It also writes to this function's locals, so it has to finish before
        // they go out of scope.
        auto task = [&]() -> QCoro::Task<> {
            auto compressing = Compressor::compress(&state, QStringLiteral("small"), quiet);
            result = co_await std::move(compressing);
            finished = true;
        };
        task();
        EXPECT_TRUE(waitUntil([&] { return finished; }));
        return result;
    }

    QTemporaryDir m_dir;
    // Six pages against the two of outputPages make an unpadded output the smaller file.
    DocState state{numbered(6)};
    UndoManager undo;
    std::unique_ptr<Settings> settings;
    Runner* runner = nullptr;
    OptionValues sent;
    int outputPages = 2;
    int runs = 0;
    bool padOutput = false;
};

TEST_F(Compressing, ASmallerOutputReplacesThePagesAsOneUndoableStep)
{
    const auto url = compress(false);
    ASSERT_TRUE(url);
    EXPECT_EQ(sent.value("level"), "small");
    EXPECT_EQ(sent.value("kbPerPage"), "1");
    EXPECT_FALSE(state.toolJob().has_value());

    const QList<pdf::Page> before = state.allPages();
    // The size passed in is used for the message: 123456 bytes appear as 123 KB, counted in
    // thousands and not in units of 1024.
    ASSERT_TRUE(Compressor::replacePages(state, *url, 123456));
    EXPECT_EQ(state.pageCount(), 2);
    EXPECT_EQ(undo.undoActionName(), "Compress");
    EXPECT_TRUE(state.editMessage()->startsWith(QStringLiteral("Compressed: 123 KB → ")));
    EXPECT_TRUE(undo.undo());
    // One undo brings back all six pages and leaves nothing more to undo, so taking out the old
    // pages and putting in the new ones is a single step.
    EXPECT_EQ(state.allPages(), before);
    EXPECT_FALSE(undo.canUndo());

    // A file that is no PDF changes nothing.
    const QString junk = m_dir.filePath("junk.pdf");
    QFile file(junk);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("junk");
    file.close();
    EXPECT_FALSE(Compressor::replacePages(state, junk, 1));
    EXPECT_EQ(state.pageCount(), 6);
}

TEST_F(Compressing, AnOutputNotSmallerIsReportedUnlessQuiet)
{
    // The quiet run goes first, while no message has been set; after the other run, a leftover
    // message would spoil the check.
    padOutput = true;
    EXPECT_EQ(compress(true), std::nullopt);
    EXPECT_FALSE(state.editMessage().has_value());
    EXPECT_EQ(compress(false), std::nullopt);
    EXPECT_EQ(state.editMessage(), QStringLiteral("This PDF is already as small as it gets."))
        << state.editMessage().value_or("").toStdString();
}

TEST_F(Compressing, CopiesAreNumberedBesideTheDocument)
{
    const QString compressed = m_dir.filePath("c.pdf");
    fixtures::PdfBuilder().addNumberedPages(1).writeTo(compressed);
    QDir(m_dir.path()).mkdir("docs");
    const QString report = m_dir.filePath("docs/Report.pdf");
    QFile::copy(compressed, report);
    // With no file URL the name is "Document", not the "numbered.pdf" given when the PDF was read,
    // and the copy goes to the folder passed as the last argument.
    EXPECT_EQ(Compressor::baseName(state), "Document");
    EXPECT_EQ(Compressor::saveCopy(state, compressed, m_dir.path()),
              m_dir.filePath("Document (compressed).pdf"));
    // Once the document has a file, copies go into that file's folder instead of the one passed
    // in. The second copy finds its name taken and gets a 2, so the first is not overwritten.
    state.setFileURL(QUrl::fromLocalFile(report));
    EXPECT_EQ(Compressor::baseName(state), "Report");
    EXPECT_EQ(Compressor::saveCopy(state, compressed, m_dir.path()),
              m_dir.filePath("docs/Report (compressed).pdf"));
    EXPECT_EQ(Compressor::saveCopy(state, compressed, m_dir.path()),
              m_dir.filePath("docs/Report (compressed) 2.pdf"));
    EXPECT_EQ(Compressor::saveCopy(state, m_dir.filePath("gone.pdf"), m_dir.path()), std::nullopt);
}

// Returns null until a visible box has exactly this text, so it can be polled. It searches the
// application's top-level widgets because the test is given no pointer to the alert.
QMessageBox* shownAlert(const QString& text)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible() &&
                                                           box->text() == text)
            return box;
    return nullptr;
}

TEST_F(Compressing, TheSavedCopysAlertOutlivesThePopoverThatClosedForIt)
{
    QDir(m_dir.path()).mkdir("docs");
    const QString report = m_dir.filePath("docs/Report.pdf");
    fixtures::PdfBuilder().addNumberedPages(6).writeTo(report);
    state.setFileURL(QUrl::fromLocalFile(report));
    QWidget window;
    auto* button = new CompressButton(state, nullptr, &window);
    window.show();
    button->openPanel();
    // The QPointer turns null when the popup is destroyed, which a plain pointer would not show.
    QPointer<QWidget> popup = button->popup();
    CompressPanel* panel = button->panel();
    ASSERT_TRUE(popup && panel);
    ASSERT_TRUE(waitUntil([&] { return panel->copyButton()->isEnabled(); }));
    QTest::mouseClick(panel->copyButton(), Qt::LeftButton);

    QMessageBox* alert = nullptr;
    // The alert is looked for once the popup is gone, so finding it shows that it was not
    // destroyed along with the popup.
    ASSERT_TRUE(waitUntil([&] { return !popup && (alert = shownAlert("Compressed copy saved")); }));
    const QString copy = m_dir.filePath("docs/Report (compressed).pdf");
    EXPECT_TRUE(QFile::exists(copy));
    EXPECT_TRUE(alert->informativeText().startsWith(QStringLiteral("“Report (compressed).pdf”, ")));
    EXPECT_TRUE(alert->informativeText().endsWith(QStringLiteral(", next to the original. Open it?")));
    QStringList buttons;
    QAbstractButton* close = nullptr;
    for (QAbstractButton* b : alert->buttons()) {
        buttons << b->text();
        if (b->text() == "Close")
            close = b;
    }
    // The order of a message box's buttons depends on the platform, so the names are sorted before
    // they are compared.
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"Close", "Open", "Show in Folder"}));
    ASSERT_TRUE(close);
    QPointer<QMessageBox> guard(alert);
    close->click();
    EXPECT_TRUE(waitUntil([&] { return !guard; }));
}

TEST_F(Compressing, TheWindowsSizeIsMeasuredOffTheMainThreadOncePerRevision)
{
    DocumentSize size(state, nullptr);
    // The measurement ends after check has returned, so the first figure is awaited as a value
    // above zero.
    size.check();
    ASSERT_TRUE(waitUntil([&] { return size.bytes() > 0; }));
    const qint64 six = size.bytes();
    EXPECT_EQ(size.serialisations(), 1);
    for (int i = 0; i < 5; ++i)
        size.check();
    // This gives a mistaken extra run time to show up in the count.
    QTest::qWait(50);
    EXPECT_EQ(size.serialisations(), 1); // nothing changed: nothing serialised again

    // Four of the six pages go. The wait is for a different figure, since bytes is already above
    // zero.
    state.deletePages({1, 2, 3, 4});
    size.check();
    ASSERT_TRUE(waitUntil([&] { return size.bytes() != six; }));
    EXPECT_LT(size.bytes(), six);
    EXPECT_EQ(size.serialisations(), 2);

    // A saved file that is current is read by its size on disk, without serialising.
    const QString saved = m_dir.filePath("saved.pdf");
    // The file has three pages while the document has two left, so a match with fileSize shows
    // that the figure came from disk. It is there without a wait.
    fixtures::PdfBuilder().addNumberedPages(3).writeTo(saved);
    state.setFileURL(QUrl::fromLocalFile(saved));
    size.check();
    EXPECT_EQ(size.bytes(), fileSize(saved));
    EXPECT_EQ(size.serialisations(), 2);
}

} // namespace
