#include "document/UndoManager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QCoroTimer>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <stdexcept>

using namespace parvel;
using namespace std::chrono_literals;

namespace {

// A value with an undoable setter written the way every document operation is: change, then
// register the inverse through the same setter.
struct Counter {
    UndoManager& undo;
    int value = 0;
    void set(int v, const QString& name = {})
    {
        const int old = value;
        value = v;
        undo.registerUndo([this, old] { set(old, QStringLiteral("ignored while reverting")); });
        if (!name.isEmpty())
            undo.setActionName(name);
    }
};

} // namespace

TEST(UndoManager, UndoAndRedoGoThroughTheSameOperation)
{
    UndoManager undo;
    Counter c{undo};
    c.set(1, QStringLiteral("Set One"));
    c.set(2, QStringLiteral("Set Two"));
    EXPECT_EQ(undo.undoMenuTitle(), "Undo Set Two");
    EXPECT_EQ(undo.redoMenuTitle(), "Redo");

    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(c.value, 1);
    // The redo keeps the name of the step it reverses, whatever the inverse tried to name.
    EXPECT_EQ(undo.redoMenuTitle(), "Redo Set Two");
    EXPECT_EQ(undo.undoMenuTitle(), "Undo Set One");

    ASSERT_TRUE(undo.redo());
    EXPECT_EQ(c.value, 2);
    EXPECT_EQ(undo.undoMenuTitle(), "Undo Set Two");
    EXPECT_FALSE(undo.canRedo());

    // Undo, undo, redo, redo comes back to the same value with the same history.
    ASSERT_TRUE(undo.undo());
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(c.value, 0);
    EXPECT_FALSE(undo.canUndo());
    EXPECT_FALSE(undo.undo());
    ASSERT_TRUE(undo.redo());
    ASSERT_TRUE(undo.redo());
    EXPECT_EQ(c.value, 2);
}

TEST(UndoManager, NewChangeDropsTheRedoSteps)
{
    UndoManager undo;
    Counter c{undo};
    c.set(1);
    c.set(2);
    undo.undo();
    EXPECT_TRUE(undo.canRedo());
    c.set(5);
    EXPECT_FALSE(undo.canRedo());
    undo.undo();
    EXPECT_EQ(c.value, 1);
}

TEST(UndoManager, StepWithoutNameHasPlainTitles)
{
    UndoManager undo;
    Counter c{undo};
    c.set(1);
    EXPECT_EQ(undo.undoActionName(), QString());
    EXPECT_EQ(undo.undoMenuTitle(), "Undo");
    undo.undo();
    EXPECT_EQ(undo.redoMenuTitle(), "Redo");
}

TEST(UndoManager, GroupRevertsAllItsChangesInReverseOrderAsOneStep)
{
    UndoManager undo;
    QStringList log;
    {
        auto group = UndoManager::group(&undo, QStringLiteral("Delete Pages"));
        undo.registerUndo([&] { log << "a"; });
        undo.setActionName(QStringLiteral("Delete")); // an inner operation names it first
        undo.registerUndo([&] { log << "b"; });
        EXPECT_FALSE(undo.canUndo()); // nothing can be undone while a group is open
    }
    EXPECT_EQ(undo.undoMenuTitle(), "Undo Delete Pages");
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(log, (QStringList{"b", "a"}));
    EXPECT_FALSE(undo.canUndo());
}

TEST(UndoManager, EmptyGroupLeavesNoStepAndNestedGroupsFormOne)
{
    UndoManager undo;
    {
        auto empty = UndoManager::group(&undo, QStringLiteral("Nothing"));
    }
    EXPECT_FALSE(undo.canUndo());

    Counter c{undo};
    undo.beginGroup();
    c.set(1);
    undo.beginGroup();
    c.set(2);
    undo.endGroup();
    c.set(3);
    undo.endGroup();
    undo.undo();
    EXPECT_EQ(c.value, 0);
    EXPECT_FALSE(undo.canUndo());
    undo.redo();
    EXPECT_EQ(c.value, 3);
}

TEST(UndoManager, GroupWithoutManagerDoesNothing)
{
    auto group = UndoManager::group(nullptr, QStringLiteral("AI Edit"));
    group.end();
}

TEST(UndoManager, ClosureWithGoneTargetIsSkipped)
{
    UndoManager undo;
    bool ran = false;
    auto* target = new QObject;
    undo.registerUndo(target, [&] { ran = true; });
    delete target;
    EXPECT_TRUE(undo.undo());
    EXPECT_FALSE(ran);
}

namespace {

// No group stays open across the await: the steps on either side are joined at the end.
QCoro::Task<> editAcrossAwait(UndoManager& undo, Counter& c, bool fail)
{
    auto join = UndoManager::join(&undo, QStringLiteral("AI Edit"));
    c.set(1);
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(5ms);
    co_await timer;
    c.set(2);
    if (fail)
        throw std::runtime_error("engine failed");
}

// Runs the edit to its end on this thread's event loop; true when it threw.
bool runEdit(UndoManager& undo, Counter& c, bool fail)
{
    bool done = false, threw = false;
    auto drive = [&]() -> QCoro::Task<> {
        try {
            co_await editAcrossAwait(undo, c, fail);
        } catch (const std::runtime_error&) {
            threw = true;
        }
        done = true;
    };
    auto task = drive();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return threw;
}

} // namespace

TEST(UndoManager, StepsAcrossAnAwaitJoinIntoOneAlsoWhenTheCoroutineFails)
{
    UndoManager undo;
    Counter c{undo};
    EXPECT_FALSE(runEdit(undo, c, false));
    EXPECT_EQ(undo.groupingLevel(), 0);
    EXPECT_EQ(undo.undoMenuTitle(), "Undo AI Edit");
    // The joined step stands for both changes: undone, the document is as it was saved.
    EXPECT_TRUE(undo.isEdited());
    undo.undo();
    EXPECT_EQ(c.value, 0);
    EXPECT_FALSE(undo.isEdited());
    EXPECT_FALSE(undo.canUndo());
    undo.redo();
    EXPECT_EQ(c.value, 2);
    EXPECT_EQ(undo.changeCount(), 2);
    undo.undo();

    EXPECT_TRUE(runEdit(undo, c, true));
    EXPECT_EQ(undo.groupingLevel(), 0);
    ASSERT_TRUE(undo.canUndo());
    undo.undo();
    EXPECT_EQ(c.value, 0);
}

TEST(UndoManager, StepIdentityFollowsTheNewestStep)
{
    UndoManager undo;
    Counter c{undo};
    EXPECT_EQ(undo.undoStepId(), 0u);
    c.set(1);
    const quint64 first = undo.undoStepId();
    undo.beginGroup();
    const quint64 open = undo.undoStepId();
    EXPECT_NE(open, first);
    c.set(2);
    undo.endGroup();
    EXPECT_EQ(undo.undoStepId(), open);
    undo.undo();
    EXPECT_EQ(undo.undoStepId(), first);
    undo.redo();
    EXPECT_NE(undo.undoStepId(), open); // a redone step is a new step
}

TEST(UndoManager, EditedStateFollowsTheChangeCount)
{
    UndoManager undo;
    QSignalSpy edited(&undo, &UndoManager::editedChanged);
    Counter c{undo};
    EXPECT_FALSE(undo.isEdited());
    c.set(1);
    EXPECT_TRUE(undo.isEdited());
    EXPECT_EQ(undo.changeCount(), 1);
    undo.markSaved();
    EXPECT_FALSE(undo.isEdited());
    c.set(2);
    EXPECT_TRUE(undo.isEdited());
    undo.undo();
    EXPECT_FALSE(undo.isEdited()); // back at the saved state
    undo.undo();
    EXPECT_TRUE(undo.isEdited());
    EXPECT_EQ(undo.changeCount(), 0);
    // A new change after undoing past the save makes the saved state unreachable for good.
    c.set(7);
    undo.undo();
    EXPECT_TRUE(undo.isEdited());
    EXPECT_EQ(edited.count(), 5);
}

TEST(UndoManager, ThrowingClosureLeavesTheManagerUsable)
{
    UndoManager undo;
    Counter c{undo};
    c.set(1);
    undo.registerUndo([] { throw std::runtime_error("broken"); });
    EXPECT_THROW(undo.undo(), std::runtime_error);
    EXPECT_FALSE(undo.isUndoing());
    EXPECT_TRUE(undo.undo());
    EXPECT_EQ(c.value, 0);
}

TEST(UndoManager, RefusesToUndoOffItsThread)
{
    UndoManager undo;
    Counter c{undo};
    c.set(1);
    bool result = true;
    QThread* worker = QThread::create([&] { result = undo.undo(); });
    worker->start();
    worker->wait();
    delete worker;
    EXPECT_FALSE(result);
    EXPECT_EQ(c.value, 1);
}

TEST(UndoManager, AGuardRefusesUndoAndRedoAndSaysWhyWhileUndoStaysOffered)
{
    UndoManager undo;
    Counter c{undo};
    c.set(1);
    c.set(2);
    undo.undo();
    std::optional<QString> reason = QStringLiteral("busy");
    undo.setGuard([&] { return reason; });
    QSignalSpy refused(&undo, &UndoManager::refused);
    EXPECT_TRUE(undo.offersUndo());
    EXPECT_FALSE(undo.canUndo());
    EXPECT_FALSE(undo.undo());
    EXPECT_FALSE(undo.redo());
    EXPECT_EQ(c.value, 1);
    ASSERT_EQ(refused.size(), 2);
    EXPECT_EQ(refused.first().first().toString(), "busy");

    reason.reset();
    EXPECT_TRUE(undo.redo());
    EXPECT_EQ(c.value, 2);
}
