#include "DocStateFixture.h"
#include "textengine/AwaitTask.h"

#include "fixtures/DamagedPdfs.h"
#include "pdf/Document.h"
#include "pdf/RenderGuard.h"
#include "support/LimitsFor.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QCoreApplication>
#include <QElapsedTimer>

using namespace parvel;
using namespace parvel::test;

namespace {

class PageTextCache : public ::testing::Test {
protected:
    void SetUp() override { state.setView(&view); }

    DocState state{numberedFile(2)};
    FakeView view;
};

TEST_F(PageTextCache, LinesLoadOnceAndAgainAfterAChange)
{
    // Two calls at once start one load: the document goes to the engine once.
    const int sent = TextEngine::shared().documentsSent();
    EXPECT_EQ(state.loadLines(1), std::nullopt);
    state.loadLines(1);
    ASSERT_TRUE(waitUntil([&] { return state.loading().isEmpty(); }));
    const std::optional<QList<TextLine>> lines = state.loadLines(1);
    ASSERT_TRUE(lines.has_value());
    ASSERT_FALSE(lines->isEmpty());
    EXPECT_EQ(lines->front().text, "Page 2");
    EXPECT_EQ(TextEngine::shared().documentsSent(), sent + 1);
    EXPECT_TRUE(view.calls.contains("setNeedsDisplay"));

    // After a change the entry is dropped and the page loads anew.
    int changes = 0;
    QObject::connect(&state, &DocState::textLinesChanged, [&] { ++changes; });
    state.bumpRevision();
    EXPECT_EQ(state.loadLines(1), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return state.loading().isEmpty(); }));
    EXPECT_TRUE(state.loadLines(1).has_value());
    EXPECT_EQ(changes, 2);
}

TEST_F(PageTextCache, AFailedBlockLoadSaysSoAndAFailedPictureLoadDoesNot)
{
    EXPECT_EQ(state.loadImages(7), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return state.loadingImages().isEmpty(); }));
    EXPECT_EQ(state.editMessage(), std::nullopt);

    EXPECT_EQ(state.loadBlocks(7), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return state.loadingBlocks().isEmpty(); }));
    EXPECT_EQ(state.editMessage(), "The text of this page couldn't be read: Page 8 doesn't exist.");
    EXPECT_FALSE(state.textBlocks().contains(7));
    // The page may be asked for again, and fails again.
    state.setEditMessage(std::nullopt);
    EXPECT_EQ(state.loadBlocks(7), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return state.editMessage().has_value(); }));
    EXPECT_TRUE(state.loadingBlocks().isEmpty());
}

TEST_F(PageTextCache, BlocksOfASwappedInPageComeWithoutSendingTheDocument)
{
    // The engine rewrote the document: it now holds the rewritten copy, no window's document.
    fixtures::PdfBuilder builder;
    fixtures::PageSpec second;
    second.texts = {fixtures::TextRun{72, 700, "Rewritten"}};
    builder.addNumberedPages(1).addPage(second);
    const QByteArray rewritten = builder.build();
    TextEngine& engine = TextEngine::shared();
    waitOrThrow(engine.call(QStringLiteral("open"),
                               nlohmann::json::array({rewritten.toBase64().toStdString()})));
    ASSERT_FALSE(engine.openedRevision().has_value());

    const pdf::Document answer = pdf::Document::openData(rewritten);
    ASSERT_TRUE(state.replacePage(1, answer.page(1), "Edit Text"));
    const int sent = engine.documentsSent();
    state.refreshBlocks(1);
    ASSERT_TRUE(state.textBlocks().contains(1));
    EXPECT_EQ(state.textBlocks().value(1).front().text, "Rewritten");
    EXPECT_TRUE(state.loadingBlocks().isEmpty());

    // The next read of this document is answered by what the engine already holds.
    EXPECT_EQ(state.loadLines(0), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return state.loading().isEmpty(); }));
    ASSERT_TRUE(state.loadLines(0).has_value());
    EXPECT_EQ(engine.documentsSent(), sent);
}

TEST_F(PageTextCache, RefreshClaimsNothingOnceAnotherDocumentWasSent)
{
    DocState other(numberedFile(3));
    EXPECT_EQ(other.loadLines(0), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return other.loading().isEmpty(); }));
    ASSERT_TRUE(TextEngine::shared().openedRevision().has_value());

    state.refreshBlocks(1);
    EXPECT_FALSE(state.textBlocks().contains(1));
    EXPECT_EQ(TextEngine::shared().openedRevision()->docID, other.docID());
}

// One text engine serves every document. A document closed while the engine reads a page of
// it that would take minutes (a form drawing forms a billion times) takes that page with it:
// the engine answers the next document at once, not when the page's time runs out.
TEST_F(PageTextCache, ClosingADocumentEndsItsPageInTheEngineAndOthersAreAnswered)
{
    const LimitsFor minutes(std::chrono::minutes(10));
    auto hostile = std::make_unique<DocState>(
        PDFFile::read(fixtures::damaged::formBomb(9, 10), QStringLiteral("bomb.pdf")));
    EXPECT_EQ(hostile->loadBlocks(0), std::nullopt);
    ASSERT_TRUE(waitUntil([] { return pdf::detail::activeGuards() > 0; }))
        << "the engine never began reading the page";
    hostile.reset();

    EXPECT_EQ(state.loadLines(1), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return state.loading().isEmpty(); }));
    const std::optional<QList<TextLine>> lines = state.loadLines(1);
    ASSERT_TRUE(lines.has_value());
    ASSERT_FALSE(lines->isEmpty());
    EXPECT_EQ(lines->front().text, "Page 2");
    EXPECT_EQ(pdf::detail::activeGuards(), 0);
}

} // namespace
