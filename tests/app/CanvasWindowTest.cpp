// A drawing gesture in a document window reaches the window's undo manager and marks the
// document edited; undoing it takes the shape away and the document is as opened again.

#include "OpenWindow.h"
#include "ai/AIPanel.h"
#include "document/DocState.h"
#include "document/UndoManager.h"
#include "inspector/Inspector.h"
#include "support/QtWaits.h"
#include "pdf/Annotation.h"
#include "sidebar/DocSidebar.h"
#include "utilities/SideBySide.h"
#include "window/DocToolbar.h"
#include "window/ToolChip.h"
#include "window/ToolRow.h"
#include "window/WindowParts.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

using namespace parvel;
using test::OpenWindow;

namespace {

// The rectangle tool's item in the window's menus, where a person picks it.
QAction* rectangleItem(DocumentWindow& window)
{
    for (QAction* menu : window.menuBar()->actions())
        for (QAction* a : menu->menu()->actions())
            if (a->text().section(QLatin1Char('\t'), 0, 0) == label(Mark::rect))
                return a;
    return nullptr;
}

} // namespace

TEST(CanvasWindow, AGestureIsOneUndoStepOfTheWindowAndEditsTheDocument)
{
    OpenWindow opened("canvas-window", 2);
    DocumentView* view = opened.view;
    ASSERT_TRUE(view && view->canvas());
    CanvasView& canvas = *view->canvas();
    EXPECT_EQ(view->pageView(), &canvas); // the canvas is the window's page view

    // The tool is picked the way a person picks it: from the menu.
    QAction* rectangle = rectangleItem(*opened.window);
    ASSERT_TRUE(rectangle);
    rectangle->trigger();
    ASSERT_EQ(view->state()->mark(), Mark::rect);
    canvas.setScaleFactor(1.0);
    canvas.goToPage(0);
    QApplication::processEvents();

    test::drag(canvas, {100, 600}, {200, 700});

    UndoManager* undo = view->undoManager();
    EXPECT_EQ(undo->undoActionName(), "Add Rectangle");
    EXPECT_TRUE(view->document()->isDocumentEdited());
    EXPECT_EQ(pdf::annotations(view->state()->pdf().page(0)).size(), 1);
    undo->undo();
    EXPECT_FALSE(undo->canUndo());
    EXPECT_FALSE(view->document()->isDocumentEdited());
    EXPECT_TRUE(pdf::annotations(view->state()->pdf().page(0)).isEmpty());
}

namespace {

// The inspector as the program installs it at start-up, for the length of one test.
struct InstalledInspector {
    InstalledInspector() { installInspector(); }
    ~InstalledInspector()
    {
        WindowParts::uninstall(WindowPart::inspector);
        WindowParts::uninstall(WindowPart::replaceBar);
    }
};

// The window's side parts as the program has them: sidebar, inspector, Ask AI and the side view.
struct InstalledPanels : InstalledInspector {
    InstalledPanels()
    {
        DocSidebar::install();
        AIPanel::install({});
        SideBySide::install();
    }
    ~InstalledPanels()
    {
        for (WindowPart part : {WindowPart::sidebar, WindowPart::aiPanel, WindowPart::sideBySide})
            WindowParts::uninstall(part);
    }
};

// Shows the window at the size it has on a person's screen.
[[nodiscard]] bool shownAt(DocumentWindow& window, const QSize& size)
{
    window.resize(size);
    window.show();
    return QTest::qWaitForWindowExposed(&window);
}

// Where each visible chip of the tool row sits in the window.
QList<QPoint> chipPlaces(DocumentView& view)
{
    // Where they are painted: after the layouts told of a change (a window grown to its size,
    // chips shown) have settled.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QList<QPoint> places;
    for (ToolChip* chip : view.toolRow()->findChildren<ToolChip*>())
        if (chip->isVisible())
            places << chip->mapTo(view.window(), QPoint(0, 0));
    return places;
}

} // namespace

// The inspector opens with a selection and with a drawing tool. Neither its opening nor its
// closing changes the zoom or moves a chip of the tool row, and a shape pressed and dragged in
// one motion follows the pointer although the press selects it.
TEST(CanvasWindow, TheInspectorComingAndGoingMovesNothingUnderThePointer)
{
    const InstalledInspector inspector;
    OpenWindow opened("canvas-inspector", 1);
    DocumentWindow* window = opened.window;
    DocumentView* view = opened.view;
    ASSERT_TRUE(view && view->canvas());
    ASSERT_TRUE(shownAt(*window, {1400, 900}));
    CanvasView& canvas = *view->canvas();
    canvas.setAutoScales(true);
    DocState& state = *view->state();
    const pdf::Page page = state.pdf().page(0);
    // High on the page, so that the page fitted to the window's width shows it.
    const QRectF shape(200, 600, 120, 80);
    pdf::Annotation rect = pdf::addAnnotation(page, pdf::AnnotationType::Square, shape);
    state.addAnnotation(rect, page, false);
    state.setMark(Mark::select);
    QTRY_VERIFY(!view->rightPanelView());
    const double fitted = canvas.scaleFactor();
    const QList<QPoint> chips = chipPlaces(*view);
    ASSERT_FALSE(chips.isEmpty());

    // A drawing tool opens the inspector: the page keeps its zoom, the chips their places.
    QAction* rectangle = rectangleItem(*window);
    ASSERT_TRUE(rectangle);
    rectangle->trigger();
    QTRY_VERIFY(view->rightPanelView());
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(canvas.scaleFactor(), fitted);
    EXPECT_EQ(chipPlaces(*view), chips);
    state.setMark(Mark::select);
    QTRY_VERIFY(!view->rightPanelView());
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(canvas.scaleFactor(), fitted);
    EXPECT_EQ(chipPlaces(*view), chips);

    // Press on the unselected shape and drag it 60 pixels right and 30 down, through the
    // window's own event path.
    QWidget* viewport = canvas.viewport();
    const QPoint from = canvas.convertPointFromPage(shape.center(), 0).toPoint() +
                        viewport->mapTo(window, QPoint());
    for (const QPoint& at : {from, from + QPoint(60, 30)}) // where the canvas shows the page
        ASSERT_TRUE(viewport->rect().contains(viewport->mapFrom(window, at)))
            << at.x() << ',' << at.y();
    QWindow* handle = window->windowHandle();
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, from);
    for (int step = 1; step <= 6; ++step)
        QTest::mouseMove(handle, from + QPoint(10 * step, 5 * step));
    ASSERT_EQ(state.selected(), std::optional(rect));
    EXPECT_FALSE(view->rightPanelView()); // not while the button is down
    EXPECT_DOUBLE_EQ(canvas.scaleFactor(), fitted);
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, from + QPoint(60, 30));
    QTRY_VERIFY(view->rightPanelView());
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(canvas.scaleFactor(), fitted);
    EXPECT_EQ(chipPlaces(*view), chips);
    const QRectF moved = rect.bounds();
    EXPECT_NEAR(moved.x() - shape.x(), 60 / fitted, 1.0);
    EXPECT_NEAR(moved.y() - shape.y(), -30 / fitted, 1.0); // page space runs upward
    EXPECT_NEAR(moved.width(), shape.width(), 0.01);
    window->close();
}

// Panels that open and close beside the page leave it where it was: the same zoom and the same
// point of the page at the view's top left, with the page fitted to the window's width and
// with a zoom the person chose. The side view shares the canvas's width half and half, so a
// fitted page is fitted again to it; once it closes the page is back as it was.
TEST(CanvasWindow, PanelsComingAndGoingKeepThePageWhereItWas)
{
    const InstalledPanels panels;
    OpenWindow opened("canvas-panels", 3);
    DocumentWindow* window = opened.window;
    DocumentView* view = opened.view;
    ASSERT_TRUE(view && view->canvas());
    ASSERT_TRUE(shownAt(*window, {1280, 800})); // a laptop's screen
    CanvasView& canvas = *view->canvas();
    DocState& state = *view->state();
    const pdf::Document second = pdf::Document::openData(fixtures::PdfBuilder().addNumberedPages(2).build());

    struct Case {
        const char* name;
        std::function<void()> open;
        std::function<void()> close;
        bool keepsAFittedZoom; // while it is open
    };
    const std::vector<Case> cases{
        {"Ask AI", [&] { state.setShowAI(true); }, [&] { state.setShowAI(false); }, true},
        {"Redact from More",
         [&] { view->toolRow()->chooseTool(Mark::redact); },
         [&] { view->toolRow()->chooseTool(Mark::select); }, true},
        {"the side view", [&] { state.setSideDoc(second); },
         [&] { state.setSideDoc(std::nullopt); }, false},
    };
    const auto settled = [] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    };
    const auto topLeft = [&] { return canvas.convertPointToPage(QPointF(0, 0), 0); };
    for (const bool fitted : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (fitted ? ", fitted" : ", zoomed"));
            if (fitted) {
                canvas.setAutoScales(true);
            } else {
                canvas.setScaleFactor(2.0);
                // Somewhere inside the first page, away from its corner.
                canvas.horizontalScrollBar()->setValue(150);
                canvas.verticalScrollBar()->setValue(400);
            }
            settled();
            const double scale = canvas.scaleFactor();
            const QPointF corner = topLeft();
            c.open();
            settled();
            if (!fitted || c.keepsAFittedZoom) {
                EXPECT_DOUBLE_EQ(canvas.scaleFactor(), scale);
                EXPECT_NEAR(topLeft().x(), corner.x(), 1.0);
                EXPECT_NEAR(topLeft().y(), corner.y(), 1.0);
            }
            if (fitted && c.keepsAFittedZoom) {
                // Fit to Window from another zoom with the panel open: the same fit, the page's
                // left edge in view and its right side under the panel.
                canvas.setScaleFactor(1.0);
                settled();
                canvas.setAutoScales(true);
                settled();
                EXPECT_DOUBLE_EQ(canvas.scaleFactor(), scale);
                EXPECT_GE(canvas.convertPointFromPage({0, 700}, 0).x(), 0.0);
            }
            c.close();
            settled();
            EXPECT_DOUBLE_EQ(canvas.scaleFactor(), scale);
            EXPECT_NEAR(topLeft().x(), corner.x(), 1.0);
            EXPECT_NEAR(topLeft().y(), corner.y(), 1.0);
        }
    }
    window->close();
}

// After a click on a button of the window's chrome, the keys go to the page again: a tool
// letter typed next picks its tool. Typing after a note is placed writes the note.
TEST(CanvasWindow, KeysReachThePageAfterAClickOnTheChromeAndANewNoteTakesTyping)
{
    const InstalledInspector inspector;
    OpenWindow opened("canvas-keys", 1);
    DocumentWindow* window = opened.window;
    DocumentView* view = opened.view;
    ASSERT_TRUE(view && view->canvas());
    window->resize(1400, 900);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    CanvasView& canvas = *view->canvas();
    DocState& state = *view->state();

    QList<QAbstractButton*> chrome;
    for (ToolChip* chip : view->toolRow()->chips())
        if (chip->isVisible() && chrome.isEmpty())
            chrome << chip;
    if (auto* undo = view->toolbar()->findChild<QAbstractButton*>(QStringLiteral("undo")))
        chrome << undo;
    ASSERT_EQ(chrome.size(), 2);
    for (QAbstractButton* button : chrome) {
        SCOPED_TRACE(button->metaObject()->className());
        state.setMark(Mark::select);
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(canvas.hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_R);
        EXPECT_EQ(state.mark(), Mark::rect);
    }

    // A dialog of its own (as the open panel is) closes: the window is the active one again, so
    // that its menu shortcuts work without a click first.
    {
        QDialog dialog;
        dialog.show();
        dialog.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &dialog);
        dialog.close();
        QTRY_COMPARE(QApplication::activeWindow(), window);
    }

    // N, a click on the page through the window, then words: they are the note's.
    canvas.setFocus();
    QTest::keyClick(&canvas, Qt::Key_N);
    ASSERT_EQ(state.mark(), Mark::note);
    QWidget* viewport = canvas.viewport();
    const QPoint at = canvas.convertPointFromPage({150, 700}, 0).toPoint();
    ASSERT_TRUE(viewport->rect().contains(at));
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      viewport->mapTo(window, at));
    ASSERT_TRUE(state.selected().has_value());
    const pdf::Annotation note = *state.selected();
    ASSERT_EQ(note.type(), pdf::AnnotationType::Text);
    QTRY_VERIFY(QApplication::focusWidget() && !canvas.hasFocus());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Call back"));
    EXPECT_EQ(note.contents().value_or(QString()), QStringLiteral("Call back"));
    EXPECT_EQ(state.mark(), Mark::note); // no letter picked a tool
    window->close();
}
