// The bridge: when a document crosses to the engine, what a failure says, and that commands
// asked for by several windows at once each run on their own document.
#include "fixtures/PdfBuilder.h"
#include "textengine/EngineWorker.h"
#include "textengine/TextEngine.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>
#include <QCoro/QCoroTimer>

using namespace parvel;
using namespace parvel::fixtures;
using nlohmann::json;

namespace {

// Waits for a task on a nested event loop. (QCoro::waitFor never returns when the task fails.)
template <typename T>
T await(QCoro::Task<T>&& task)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                result = true;
            } else {
                result = co_await std::move(task);
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

TextEngine::Source sourceOf(const QString& docID, quint64 changeCount, const QString& firstLine, int pages = 1)
{
    PageSpec page;
    page.texts.push_back({72, 700, firstLine.toStdString(), 12, Font::DejaVuSans});
    PdfBuilder builder;
    builder.addPage(page);
    if (pages > 1)
        builder.addNumberedPages(pages - 1);
    const QByteArray pdf = builder.build();
    return {{docID, changeCount}, [pdf] { return std::optional<QByteArray>(pdf); }};
}

QString firstLine(TextEngine& engine, const TextEngine::Source& source, int page = 0)
{
    return await(engine.lines(source, page)).value(0).text;
}

template <typename T>
QString failureOf(QCoro::Task<T>&& task)
{
    try {
        await(std::move(task));
    } catch (const TextEngine::Failure& e) {
        return e.message();
    }
    return QStringLiteral("(no failure)");
}

} // namespace

TEST(TextEngineBridge, SendsADocumentOnlyWhenTheEngineLacksIt)
{
    TextEngine engine;
    const auto a = sourceOf("A", 1, "Window A", 2);
    EXPECT_EQ(firstLine(engine, a), "Window A");
    EXPECT_EQ(firstLine(engine, a, 1), "Page 2");
    await(engine.blocks(a, 0));
    await(engine.images(a, 0));
    EXPECT_EQ(engine.documentsSent(), 1);
    EXPECT_EQ(engine.openedRevision(), (TextEngine::Revision{"A", 1}));

    // A change to the PDF, and another window with the same count, both send again.
    EXPECT_EQ(firstLine(engine, sourceOf("A", 2, "A changed")), "A changed");
    EXPECT_EQ(firstLine(engine, sourceOf("B", 2, "Window B")), "Window B");
    EXPECT_EQ(engine.documentsSent(), 3);

    // Other PDF data sent by a tool: the next read on a window sends its document again.
    engine.invoke("open", json::array({sourceOf("X", 0, "Tool data").pdfData()->toBase64().toStdString()}));
    EXPECT_FALSE(engine.openedRevision());
    EXPECT_EQ(engine.openedBlocks(0).value(0).text, "Tool data");
    EXPECT_EQ(firstLine(engine, sourceOf("B", 2, "Window B")), "Window B");
    EXPECT_EQ(engine.documentsSent(), 5);

    // After an edit the document model claims the engine's document for its new revision.
    engine.setOpenedRevision(TextEngine::Revision{"B", 3});
    EXPECT_EQ(firstLine(engine, sourceOf("B", 3, "not sent")), "Window B");
    EXPECT_EQ(engine.documentsSent(), 5);
    engine.setOpenedRevision(std::nullopt);
    EXPECT_EQ(firstLine(engine, sourceOf("B", 3, "sent")), "sent");
    EXPECT_EQ(engine.documentsSent(), 6);
}

TEST(TextEngineBridge, CommandsOfSeveralWindowsRunOnTheirOwnDocuments)
{
    TextEngine engine;
    const auto a = sourceOf("A", 1, "Alpha");
    const auto b = sourceOf("B", 1, "Beta");
    // Started together, as independent tasks on the main thread would be: each window's
    // command must read its own document, whatever the engine held when it was asked.
    auto t1 = engine.lines(a, 0);
    auto t2 = engine.lines(b, 0);
    auto t3 = engine.lines(a, 0);
    auto t4 = engine.blocks(b, 0);
    EXPECT_EQ(await(std::move(t1)).value(0).text, "Alpha");
    EXPECT_EQ(await(std::move(t2)).value(0).text, "Beta");
    EXPECT_EQ(await(std::move(t3)).value(0).text, "Alpha");
    EXPECT_EQ(await(std::move(t4)).value(0).text, "Beta");

}

TEST(TextEngineBridge, TheWorkerSkipsAUnitWhoseDocumentWasReplaced)
{
    EngineWorker worker;
    const auto open = [](const char* text) {
        return EngineCall{"open", json::array({sourceOf("W", 0, text).pdfData()->toBase64().toStdString()})};
    };
    const EngineCall lines{"lines", json::array({0})};
    worker.submit({open("First")});
    // Asked for while "First" was expected, but "Second" was opened in between.
    worker.submit({open("Second")});
    EngineReply stale = worker.submit({lines}, 1).result();
    EXPECT_TRUE(stale.stale);
    EXPECT_TRUE(stale.answers.empty());
    EngineReply current = worker.submit({lines}, 2).result();
    ASSERT_FALSE(current.stale);
    EXPECT_TRUE(current.answers.at(0).value->contains("Second"));
    EXPECT_EQ(current.generation, 2u);
}

TEST(TextEngineBridge, FailuresCarryTheEnginesWords)
{
    TextEngine engine;
    TextEngine::Source none{{"N", 1}, [] { return std::optional<QByteArray>(); }};
    EXPECT_EQ(failureOf(engine.open(none)), "The PDF couldn't be read.");
    EXPECT_EQ(failureOf(engine.lines(none, 0)), "The PDF couldn't be read.");
    EXPECT_EQ(engine.documentsSent(), 0);

    const auto good = sourceOf("G", 1, "Good");
    await(engine.open(good));
    TextEngine::Source damaged{{"D", 1}, [] { return std::optional<QByteArray>("%PDF-1.4\n" + QByteArray(300, 'z')); }};
    const QString why = failureOf(engine.open(damaged));
    EXPECT_TRUE(why.contains("damaged")) << why.toStdString();
    EXPECT_EQ(engine.lastError(), why);
    // The engine no longer holds the good document either: the next read sends it again.
    EXPECT_FALSE(engine.openedRevision());
    EXPECT_EQ(firstLine(engine, good), "Good");
    EXPECT_EQ(engine.documentsSent(), 3);

    EXPECT_EQ(failureOf(engine.blocks(good, 7)), "Page 8 doesn't exist.");
    EXPECT_EQ(failureOf(engine.call("warp")), "The text engine has no command “warp”.");
    EXPECT_EQ(engine.invoke("warp"), std::nullopt);

    // blocksIfReady answers nothing on any failure; openedBlocks says why.
    EXPECT_FALSE(engine.blocksIfReady(9));
    EXPECT_EQ(engine.blocksIfReady(0).value().value(0).text, "Good");
    try {
        engine.openedBlocks(9);
        ADD_FAILURE() << "no failure";
    } catch (const TextEngine::Failure& e) {
        EXPECT_EQ(e.message(), "Page 10 doesn't exist.");
    }
    // lastError is emptied by the next actual send, not by other calls.
    EXPECT_EQ(engine.lastError(), "Page 10 doesn't exist.");
    await(engine.open(sourceOf("H", 1, "Fresh")));
    EXPECT_FALSE(engine.lastError());
}

TEST(TextEngineBridge, AFontGoesAlongOnlyForLettersTheOwnFontLacks)
{
    TextLine line;
    line.ownLetters = "Helo wrd";
    struct LineCase {
        const char* text;
        bool needs;
    };
    for (const LineCase& c : {LineCase{"Hello world", false}, LineCase{"Hello World", true}, LineCase{"", false},
                              LineCase{"Hello\nworld", true}}) {
        EXPECT_EQ(TextEngine::lineNeedsFont(line, QString::fromUtf8(c.text)), c.needs) << c.text;
    }
    // A space the font lacks matters for a line, not for a block edit.
    TextLine noSpace;
    noSpace.ownLetters = "ab";
    EXPECT_TRUE(TextEngine::lineNeedsFont(noSpace, "a b"));

    TextBlock block;
    block.ownLetters = "ab";
    const auto edit = [](const char* text) {
        BlockEdit e;
        e.text = QString::fromUtf8(text);
        return e;
    };
    EXPECT_FALSE(TextEngine::blocksNeedFont(block, {edit("a b\nba")}));
    EXPECT_TRUE(TextEngine::blocksNeedFont(block, {edit("ab"), edit("abc")}));
    EXPECT_FALSE(TextEngine::blocksNeedFont(block, {}));
    block.ownLetters = QString::fromUtf8("a𝄞");
    EXPECT_FALSE(TextEngine::blocksNeedFont(block, {edit("𝄞a")}));
}

namespace {

QCoro::Task<TextEngine::Hold> holdOf(TextEngine& engine)
{
    co_return co_await engine.hold();
}

QCoro::Task<> askLines(TextEngine* engine, TextEngine::Source source,
                       std::optional<QString>* answer)
{
    *answer = (co_await engine->lines(source, 0)).value(0).text;
}

const char* const kOpen = "open";

json secondToolFile()
{
    return json::array({sourceOf("T2", 0, "Second tool file").pdfData()->toBase64().toStdString()});
}

// A second tool: once it holds the engine it opens its file, lets other work run, and notes
// what the engine then holds.
QCoro::Task<> holdAndNote(TextEngine* engine, std::optional<QString>* seen)
{
    const TextEngine::Hold hold = co_await engine->hold();
    co_await engine->call(QString::fromLatin1(kOpen), secondToolFile());
    co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    *seen = engine->openedBlocks(0).value(0).text;
}

// Lets queued work (answers from the worker, waiters resumed) run for a while.
void settle(int ms = 100)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

TEST(TextEngineBridge, AHoldKeepsWindowsOutUntilItEnds)
{
    TextEngine engine;
    const auto window = sourceOf("W", 1, "Window page");
    EXPECT_EQ(firstLine(engine, window), "Window page");

    std::optional<TextEngine::Hold> hold = await(holdOf(engine));
    EXPECT_TRUE(engine.isHeld());
    // A window asks while a tool holds the engine for a file of its own, and a second tool
    // waits behind the first.
    std::optional<QString> windowAnswer;
    auto asking = askLines(&engine, window, &windowAnswer);
    std::optional<QString> seenBySecond;
    auto second = holdAndNote(&engine, &seenBySecond);
    bool secondHeld = false;

    const QByteArray toolFile = *sourceOf("T", 0, "Tool file").pdfData();
    await(engine.call("open", json::array({toolFile.toBase64().toStdString()})));
    settle();
    EXPECT_FALSE(windowAnswer);
    secondHeld = seenBySecond.has_value();
    EXPECT_FALSE(secondHeld);
    // What the tool reads between its calls is its own file, window or not.
    EXPECT_EQ(engine.openedBlocks(0).value(0).text, "Tool file");
    // A window's rewrite result can't be claimed while a tool holds the engine.
    EXPECT_FALSE(engine.claimRewritten({"W", 2}));

    hold.reset();
    for (int i = 0; i < 200 && !(windowAnswer && seenBySecond); ++i)
        settle(50);
    EXPECT_EQ(windowAnswer, QStringLiteral("Window page"));
    // The window that waited went first: nothing came between the second tool's calls.
    EXPECT_EQ(seenBySecond, QStringLiteral("Second tool file"));
    EXPECT_FALSE(engine.isHeld());
    EXPECT_EQ(firstLine(engine, window), "Window page");
}

TEST(TextEngineBridge, AWaitingHoldThatIsDroppedLeavesTheQueue)
{
    TextEngine engine;
    std::optional<TextEngine::Hold> first = await(holdOf(engine));
    {
        auto dropped = holdOf(engine); // waits, then goes away unanswered
        settle(20);
    }
    first.reset();
    settle(20);
    EXPECT_FALSE(engine.isHeld());
    // The engine is free for the next one.
    await(holdOf(engine));
    EXPECT_FALSE(engine.isHeld());
}
