/*
 * Drives the compress button and the compress panel over a three-page document held in memory. The
 * panel tests first give the shared tool list a function that returns chosen tools, then build a
 * panel, call load and run the event loop until rows or estimates arrive. Loading is asynchronous,
 * so the checks on its results come after a wait. The shared list outlives a test, which is why
 * the fixture clears its fetch function at the end.
 */
#include "tools/CompressPanel.h"

#include "document/DocState.h"
#include "document/PDFFile.h"
#include "fixtures/PdfBuilder.h"
#include "platform/AppPaths.h"
#include "tools/SizeEstimator.h"
#include "ToolsTestSupport.h"
#include "window/SoftButton.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::test;

namespace {

class CompressPanels : public ::testing::Test {
protected:
    void TearDown() override { SharedTools::shared().setFetch({}); }
    void serve(std::vector<Tool> tools)
    {
        // The list is captured by value, so the function still has it after serve has returned.
        SharedTools::shared().setFetch(
            [tools]() -> QCoro::Task<std::vector<Tool>> { co_return tools; });
    }
    // A saved file of exactly `bytes` bytes: a PDF padded at its end.
    QString savedFile(qint64 bytes)
    {
        const QString path = m_dir.filePath(QStringLiteral("f%1.pdf").arg(bytes));
        fixtures::PdfBuilder().addNumberedPages(1).writeTo(path);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::Append));
        // The padding is the difference between the wanted size and the PDF just written, so bytes
        // must be at least the size of that one-page PDF.
        file.write(QByteArray(bytes - file.size(), ' '));
        return path;
    }
    QTemporaryDir m_dir;
    DocState state{PDFFile::read(fixtures::PdfBuilder().addNumberedPages(3).build(), "doc.pdf")};
};

TEST_F(CompressPanels, TheButtonShowsFromHalfAMegabyte)
{
    for (const auto& [bytes, shown] :
         std::vector<std::pair<qint64, bool>>{{499999, false}, {500000, true}}) {
        state.setFileURL(QUrl::fromLocalFile(savedFile(bytes)));
        QWidget window;
        auto* button = new CompressButton(state, nullptr, &window);
        window.show();
        // There is no wait here: the size of a saved file has to be known as soon as the button
        // exists.
        EXPECT_EQ(button->size().bytes(), bytes);
        EXPECT_EQ(button->isVisible(), shown) << bytes;
    }
}

TEST_F(CompressPanels, LevelsWithEstimatesAndTheDefaultChosen)
{
    serve({pagesCompressTool()});
    CompressPanel panel(state, nullptr, nullptr, {});
    EXPECT_FALSE(panel.compressButton()->isEnabled()); // still loading
    panel.load();
    ASSERT_TRUE(waitUntil([&] { return panel.rows().size() == 2; }));
    EXPECT_EQ(panel.level(), "medium");
    EXPECT_TRUE(panel.compressButton()->isEnabled());
    EXPECT_TRUE(panel.copyButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !panel.rows()[0]->estimate().isEmpty(); }));
    EXPECT_EQ(panel.rows()[0]->estimate(), panel.estimator()->figures().value("small").label());

    panel.rows()[0]->click();
    EXPECT_EQ(panel.level(), "small");
}

// The copy exported for the estimates lives in the private temporary folder as long as the panel.
TEST_F(CompressPanels, TheEstimatesExportGoesWithThePanel)
{
    const auto exports = [] {
        return QDir(AppPaths::privateTempDir())
            .entryList({QStringLiteral("Parvel-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    };
    // Folders with the same prefix may already be there, so the test compares with this list
    // instead of expecting none.
    const QStringList before = exports();
    serve({pagesCompressTool()});
    {
        CompressPanel panel(state, nullptr, nullptr, {});
        panel.load();
        ASSERT_TRUE(waitUntil([&] { return exports().size() == before.size() + 1; }));
        ASSERT_TRUE(waitUntil([&] { return !panel.estimator()->figures().isEmpty(); }));
    }
    EXPECT_EQ(exports(), before);
}

TEST_F(CompressPanels, WithoutTheToolTheButtonsStayOffAndWithoutPresetsThereAreNoEstimates)
{
    serve({});
    {
        CompressPanel panel(state, nullptr, nullptr, {});
        panel.load();
        // An empty list looks the same before and after loading, so there is no change to wait
        // for, just time to let the load finish.
        QTest::qWait(100);
        EXPECT_TRUE(panel.rows().isEmpty());
        EXPECT_FALSE(panel.compressButton()->isEnabled());
        EXPECT_FALSE(panel.copyButton()->isEnabled());
    }
    // This tool has level choices but no presets: it yields rows and a default level, yet nothing
    // to make estimates from.
    Tool plain;
    plain.slug = "compress-pdf";
    ToolOption level;
    level.key = "level";
    level.choices = QStringList{"low", "high"};
    level.defaultValue = JSONValue::string("high");
    plain.options = {level};
    serve({plain});
    CompressPanel panel(state, nullptr, nullptr, {});
    panel.load();
    ASSERT_TRUE(waitUntil([&] { return panel.rows().size() == 2; }));
    EXPECT_EQ(panel.level(), "high");
    QTest::qWait(300);
    EXPECT_TRUE(panel.estimator()->figures().isEmpty());
    EXPECT_TRUE(panel.rows()[1]->estimate().isEmpty());
}

} // namespace
