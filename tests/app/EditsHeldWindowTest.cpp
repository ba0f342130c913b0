// While an assistant answer is applied, the window's pages take none of the person's edits.

#include "app/DocumentView.h"
#include "app/DocumentWindow.h"
#include "app/PDFCommands.h"
#include "app/ShellServices.h"
#include "canvas/CanvasView.h"
#include "document/DocState.h"
#include "document/DocumentController.h"
#include "document/PDFFile.h"
#include "document/UndoManager.h"
#include "fixtures/PdfBuilder.h"
#include "platform/Settings.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMouseEvent>

using namespace parvel;

namespace {

void drag(CanvasView& view, QPointF from, QPointF to)
{
    const auto send = [&](QEvent::Type type, QPointF page, Qt::MouseButtons buttons) {
        const QPointF pos = view.convertPointFromPage(page, 0);
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, pos, view.viewport()->mapToGlobal(pos), button, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
}

} // namespace

TEST(EditsHeldWindow, ThePagesTakeNoGestureWhileEditsAreHeld)
{
    const QString dir = test::homeDir() + "/edits-held";
    QDir().mkpath(dir);
    Settings settings(dir + "/settings.json");
    ShellServices shell(settings);
    shell.controller().setCloseDecider(
        [](OpenDocument&) { return DocumentController::CloseDecision::DontSave; });
    const QString path = dir + "/doc.pdf";
    fixtures::PdfBuilder().addNumberedPages(1).writeTo(path);
    shell.openDocument(path);
    DocumentView* view = shell.windows().windows().first()->currentView();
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
