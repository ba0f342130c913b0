#include "DocStateFixture.h"

#include "fixtures/PdfTools.h"
#include "textengine/AwaitTask.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroTimer>
#include <QElapsedTimer>

#include <chrono>

using namespace parvel;
using namespace parvel::test;
using namespace std::chrono_literals;

namespace {

using fixtures::Font;
using fixtures::TextRun;

// One page per list, each text a paragraph of its own, in a font that has the letters typed.
std::shared_ptr<PDFFile> pagesOf(const QList<QStringList>& pages)
{
    fixtures::PdfBuilder builder;
    for (const QStringList& texts : pages) {
        std::vector<TextRun> runs;
        double y = 720;
        for (const QString& text : texts) {
            runs.push_back({.x = 72, .y = y, .text = text.toStdString(), .font = Font::DejaVuSans});
            y -= 150;
        }
        builder.addPage(pageWith(runs));
    }
    return PDFFile::read(builder.build(), QStringLiteral("replace.pdf"));
}

// What pdftotext reads from the saved file, page by page, with its layout's spacing dropped.
QStringList savedPages(DocState& state)
{
    QStringList pages;
    for (QString page : fixtures::pdftotext(state.file()->snapshot()).split(QChar(u'\f')))
        pages << page.simplified();
    return pages;
}

class FindReplace : public ::testing::Test {
protected:
    void open(const QList<QStringList>& pages)
    {
        undo.removeAllActions();
        state = std::make_unique<DocState>(pagesOf(pages));
        state->setView(&view);
        state->setUndo(&undo);
    }
    int replace(const QString& find, const QString& replacement)
    {
        return waitOrThrow(state->findAndReplace(find, replacement));
    }
    QList<TextBlock> blocksOf(int page)
    {
        EXPECT_TRUE(waitUntil([&] { return state->loadBlocks(page).has_value(); }));
        return state->loadBlocks(page).value_or(QList<TextBlock>{});
    }

    FakeView view;
    UndoManager undo;
    std::unique_ptr<DocState> state;
};

TEST_F(FindReplace, CountsAndRewritesEachBlock)
{
    struct Case {
        QString text, find, replacement;
        int count;
        QString result;
    };
    const QList<Case> cases = {
        {"Cat and cat", "cat", "dog", 2, "dog and dog"},
        // Every occurrence replaced is counted, whatever its case.
        {"Cat Cat cat", "cat", "dog", 3, "dog dog dog"},
        {"CAT", "cat", "dog", 1, "dog"},
        {"cat cat cat", "cat", "dog", 3, "dog dog dog"},
        // The find text loses its spaces and tabs; the replacement keeps its own.
        {"one cat here", " \tcat ", "big dog", 1, "one big dog here"},
        // Left to right without overlaps: the middle "a" is used once.
        {"baaab", "aa", "x", 1, "bxab"},
        // Case is folded, accents are not.
        {"the cafe", "café", "bar", 0, "the cafe"},
        {"the café", "cafe", "bar", 0, "the café"},
        {"nothing to see", "cat", "dog", 0, "nothing to see"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " / " + c.find.toStdString());
        open({{c.text}});
        EXPECT_EQ(replace(c.find, c.replacement), c.count);
        EXPECT_EQ(savedPages(*state).value(0), c.result);
        EXPECT_EQ(undo.canUndo(), c.count > 0);
        if (c.count > 0) {
            EXPECT_EQ(undo.undoActionName(), "Replace");
        }
        EXPECT_FALSE(state->busy());
    }

    open({{"a cat"}});
    EXPECT_EQ(replace(" \t ", "dog"), 0);
    EXPECT_FALSE(undo.canUndo());

    // The blocks read are cached for the current document, so nothing loads them again.
    open({{"a cat"}, {"a dog"}});
    EXPECT_EQ(replace("bird", "fish"), 0);
    EXPECT_TRUE(state->loadBlocks(0).has_value());
    EXPECT_TRUE(state->loadBlocks(1).has_value());
    EXPECT_TRUE(state->loadingBlocks().isEmpty());
}

TEST_F(FindReplace, EveryChangedPageIsItsOwnStep)
{
    open({{"The cat sat", "A cat slept"}, {"No animals here"}, {"Another cat"}});
    EXPECT_EQ(replace("cat", "dog"), 3);
    EXPECT_EQ(savedPages(*state).mid(0, 3),
              (QStringList{"The dog sat A dog slept", "No animals here", "Another dog"}));

    ASSERT_EQ(undo.undoActionName(), "Replace");
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(savedPages(*state).mid(0, 3),
              (QStringList{"The dog sat A dog slept", "No animals here", "Another cat"}));
    ASSERT_EQ(undo.undoActionName(), "Replace");
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(savedPages(*state).mid(0, 3),
              (QStringList{"The cat sat A cat slept", "No animals here", "Another cat"}));
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(FindReplace, APageWhoseRewriteFailsIsNotCounted)
{
    open({{"cat cat"}, {"Another cat"}});
    // The person turns the first page while the engine rewrites it: that answer is dropped.
    bool turned = false;
    QObject::connect(state.get(), &DocState::busyChanged, state.get(), [&] {
        if (!state->busy() || turned)
            return;
        turned = true;
        state->rotatePages({0}, 90);
    });
    EXPECT_EQ(replace("cat", "dog"), 1);
    ASSERT_TRUE(turned);
    EXPECT_TRUE(state->pdf().page(0).text().contains("cat cat"));
    EXPECT_EQ(savedPages(*state).value(1), "Another dog");
    // The second page's success does not hide why the first one wasn't changed.
    ASSERT_TRUE(state->editMessage().has_value());
    EXPECT_TRUE(state->editMessage()->startsWith("Page 1 wasn't changed. "));
    EXPECT_TRUE(state->editMessage()->endsWith(
        "The page changed while this edit was being made, so the edit wasn't applied. Try it "
        "again."))
        << state->editMessage()->toStdString();
    EXPECT_FALSE(state->busy());
}

// An engine call that holds the document's one engine edit until `release` is set, then fails.
QCoro::Task<QByteArray> heldEdit(const bool* release)
{
    while (!*release)
        co_await QCoro::sleepFor(5ms);
    throw TextEngine::Failure(QStringLiteral("let go"));
}

TEST_F(FindReplace, APageReachedDuringAnotherEditIsNotCounted)
{
    open({{"a cat"}});
    bool release = false;
    QCoro::Task<bool> other =
        state->runPageEdit(0, "Move Picture", [&release] { return heldEdit(&release); });
    ASSERT_TRUE(state->engineEditing());

    EXPECT_EQ(replace("cat", "dog"), 0);
    // The page that was left as it was is named.
    EXPECT_EQ(state->editMessage(), "Page 1 wasn't changed. Another change to this document's "
                                    "text is still being made. Try again when it's done.");
    EXPECT_FALSE(undo.canUndo());

    release = true;
    EXPECT_FALSE(waitOrThrow(std::move(other)));
    EXPECT_EQ(savedPages(*state).value(0), "a cat");
}

TEST_F(FindReplace, DeletingSelectedBlocksIsOneStep)
{
    open({{"First paragraph", "Second paragraph", "Third stays"}, {"Other page"}});
    const QList<TextBlock> blocks = blocksOf(0);
    ASSERT_EQ(blocks.size(), 3);
    state->setSelectedBlocks({blocks[0], blocks[1]});
    state->deleteSelection();
    ASSERT_TRUE(waitUntil([&] { return undo.canUndo() && !state->engineEditing(); }));

    EXPECT_EQ(undo.undoActionName(), "Delete Text");
    EXPECT_EQ(savedPages(*state).value(0), "Third stays");
    EXPECT_TRUE(state->selectedBlocks().isEmpty());
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(savedPages(*state).value(0), "First paragraph Second paragraph Third stays");
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(FindReplace, DeletingSendsEachBlockToItsOwnPage)
{
    open({{"First paragraph", "Second paragraph"}, {"Other paragraph"}});
    const TextBlock second = blocksOf(0).value(1);
    const TextBlock other = blocksOf(1).value(0);
    ASSERT_EQ(other.page, 1);
    // Ids count a page's lines: the other page's block shares its id with a paragraph here.
    ASSERT_EQ(other.id, blocksOf(0).value(0).id);

    waitOrThrow(state->deleteBlocks(second, {second, other}));
    EXPECT_EQ(undo.undoActionName(), "Delete Text");
    // The same id on the anchor's page is not touched; the other page loses its own paragraph.
    EXPECT_EQ(savedPages(*state).mid(0, 2), (QStringList{"First paragraph", ""}));
    ASSERT_TRUE(undo.undo());
    EXPECT_FALSE(undo.canUndo()) << "both pages are one step";
}

} // namespace
