// A drawing gesture in a document window reaches the window's undo manager and marks the
// document edited; undoing it takes the shape away and the document is as opened again.

#include "app/DocumentView.h"
#include "app/DocumentWindow.h"
#include "app/ShellServices.h"
#include "canvas/CanvasView.h"
#include "document/DocState.h"
#include "document/DocumentController.h"
#include "document/UndoManager.h"
#include "fixtures/PdfBuilder.h"
#include "platform/Settings.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTest>

using namespace parvel;
using fixtures::PdfBuilder;

namespace {

void sendMouse(CanvasView& view, QEvent::Type type, QPointF pagePoint, Qt::MouseButtons buttons)
{
    const QPointF pos = view.convertPointFromPage(pagePoint, 0);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, pos, view.viewport()->mapToGlobal(pos), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &event);
}

} // namespace

TEST(CanvasWindow, AGestureIsOneUndoStepOfTheWindowAndEditsTheDocument)
{
    const QString dir = test::homeDir() + "/canvas-window";
    QDir().mkpath(dir);
    Settings settings(dir + "/settings.json");
    ShellServices shell(settings);
    shell.controller().setCloseDecider(
        [](OpenDocument&) { return DocumentController::CloseDecision::DontSave; });
    const QString path = dir + "/doc.pdf";
    PdfBuilder().addNumberedPages(2).writeTo(path);
    shell.openDocument(path);
    DocumentWindow* window = shell.windows().windows().first();
    DocumentView* view = window->currentView();
    ASSERT_TRUE(view && view->canvas());
    CanvasView& canvas = *view->canvas();
    EXPECT_EQ(view->pageView(), &canvas); // the canvas is the window's page view

    // The tool is picked the way a person picks it: from the menu.
    QAction* rectangle = nullptr;
    for (QAction* menu : window->menuBar()->actions())
        for (QAction* a : menu->menu()->actions())
            if (a->text().section(QLatin1Char('\t'), 0, 0) == label(Mark::rect))
                rectangle = a;
    ASSERT_TRUE(rectangle);
    rectangle->trigger();
    ASSERT_EQ(view->state()->mark(), Mark::rect);
    canvas.setScaleFactor(1.0);
    canvas.goToPage(0);
    QApplication::processEvents();

    sendMouse(canvas, QEvent::MouseButtonPress, {100, 600}, Qt::LeftButton);
    sendMouse(canvas, QEvent::MouseMove, {150, 650}, Qt::LeftButton);
    sendMouse(canvas, QEvent::MouseMove, {200, 700}, Qt::LeftButton);
    sendMouse(canvas, QEvent::MouseButtonRelease, {200, 700}, Qt::NoButton);

    UndoManager* undo = view->undoManager();
    EXPECT_EQ(undo->undoActionName(), "Add Rectangle");
    EXPECT_TRUE(view->document()->isDocumentEdited());
    EXPECT_EQ(pdf::annotations(view->state()->pdf().page(0)).size(), 1);
    undo->undo();
    EXPECT_FALSE(undo->canUndo());
    EXPECT_FALSE(view->document()->isDocumentEdited());
    EXPECT_TRUE(pdf::annotations(view->state()->pdf().page(0)).isEmpty());
}
