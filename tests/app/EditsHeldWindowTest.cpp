// While an assistant answer is applied, the window's pages take none of the person's edits; while
// the text engine rewrites a page, Undo says why it waits.

#include "OpenWindow.h"
#include "app/PDFCommands.h"
#include "document/DocState.h"
#include "document/PDFFile.h"
#include "document/UndoManager.h"
#include "support/QtWaits.h"
#include "textengine/TextEngine.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QTest>
#include <QCoroTask>

using namespace parvel;
using test::drag;

TEST(EditsHeldWindow, ThePagesTakeNoGestureWhileEditsAreHeld)
{
    test::OpenWindow opened("edits-held", 1);
    DocumentView* view = opened.view;
    ASSERT_TRUE(view && view->canvas());
    CanvasView& canvas = *view->canvas();
    DocState& state = *view->state();
    state.setMark(Mark::rect);
    canvas.setScaleFactor(1.0);
    canvas.goToPage(0);
    QApplication::processEvents();

    state.setEditsHeld(true);
    drag(canvas, {100, 600}, {200, 700});
    EXPECT_FALSE(view->undoManager()->canUndo());
    EXPECT_TRUE(pdf::annotations(state.pdf().page(0)).isEmpty());

    state.setEditsHeld(false);
    drag(canvas, {100, 600}, {200, 700});
    EXPECT_EQ(view->undoManager()->undoActionName(), "Add Rectangle");
}

TEST(EditsHeldWindow, MenuEditsAreOffAndDoNothingWhileEditsAreHeld)
{
    fixtures::PageSpec page;
    page.annotations.push_back(fixtures::Annotation::square(fixtures::Box{100, 100, 200, 150}));
    DocState state(PDFFile::read(fixtures::PdfBuilder().addPage(page).build(), "held.pdf"));
    UndoManager undo;
    state.setUndo(&undo);
    const pdf::Annotation square = pdf::annotations(state.pdf().page(0)).front();
    state.setSelected(square);
    PDFCommands commands;

    state.setEditsHeld(true);
    for (Command edit : {Command::undo, Command::redo, Command::deleteSelection,
                         Command::deleteSelected, Command::duplicate})
        EXPECT_FALSE(commands.ruleAllows(edit, &state, true, true)) << int(edit);
    PDFCommands::perform(Command::deleteSelected, &state);
    PDFCommands::perform(Command::duplicate, &state);
    EXPECT_EQ(pdf::annotations(state.pdf().page(0)).size(), 1);

    state.setEditsHeld(false);
    EXPECT_TRUE(commands.ruleAllows(Command::deleteSelected, &state));
    PDFCommands::perform(Command::deleteSelected, &state);
    EXPECT_TRUE(pdf::annotations(state.pdf().page(0)).isEmpty());
}

// Ctrl+Z while the text engine rewrites a paragraph, the document's first edit: the keys reach
// Undo like the menu item, which says why nothing can be undone yet instead of doing nothing.
TEST(EditsHeldWindow, TheUndoKeysDuringAnEngineEditSayWhy)
{
    test::OpenWindow opened("undo-keys-engine", 1);
    DocumentView* view = opened.view;
    ASSERT_TRUE(view && view->canvas());
    DocState& state = *view->state();
    opened.window->show();
    opened.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(opened.window));
    std::optional<QList<TextBlock>> blocks;
    QTRY_VERIFY((blocks = state.loadBlocks(0)).has_value());
    ASSERT_FALSE(blocks->isEmpty());

    std::optional<TextEngine::Hold> hold;
    QCoro::waitFor([&]() -> QCoro::Task<> { hold = co_await TextEngine::shared().hold(); }());
    QCoro::Task<> deleting = state.deleteBlocks(blocks->front(), {blocks->front()});
    ASSERT_TRUE(state.engineEditing());
    state.setEditMessage(std::nullopt);
    // The menus take the engine's start in at their next refresh.
    QAction* undoItem = nullptr;
    for (QAction* a : opened.window->findChildren<QAction*>())
        if (a->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_Z))
            undoItem = a;
    ASSERT_TRUE(undoItem);
    QTRY_VERIFY(undoItem->isEnabled());
    QTest::keyClick(view->canvas(), Qt::Key_Z, Qt::ControlModifier);
    QTRY_VERIFY(state.editMessage().has_value());
    EXPECT_TRUE(state.editMessage()->startsWith("This document's text is still being changed"));
    EXPECT_FALSE(view->undoManager()->canUndo());

    // Once the engine is done, the same keys undo its edit.
    hold.reset();
    QCoro::waitFor(std::move(deleting));
    ASSERT_EQ(view->undoManager()->undoActionName(), "Delete Text");
    const QString before = state.pdf().page(0).text();
    QTest::keyClick(view->canvas(), Qt::Key_Z, Qt::ControlModifier);
    QTRY_VERIFY(state.pdf().page(0).text() != before);
    EXPECT_FALSE(view->undoManager()->offersUndo());
}
