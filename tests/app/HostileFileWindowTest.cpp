// A file whose first page takes as long to decode as its limits allow, opened in a window the
// way a person opens one: the window goes on answering while every reader of the page (the
// canvas, the thumbnails, the suggestions, the hint) works on it, and the page then says why it
// can't be shown.

#include "ai/Suggestions.h"
#include "app/DocumentView.h"
#include "app/DocumentWindow.h"
#include "app/ShellServices.h"
#include "ai/SuggestionsCardInstall.h"
#include "canvas/CanvasView.h"
#include "document/DocState.h"
#include "document/DocumentController.h"
#include "fixtures/DamagedPdfs.h"
#include "pdf/RenderGuard.h"
#include "pdf/RenderLimits.h"
#include "platform/Settings.h"
#include "sidebar/DocSidebar.h"
#include "sidebar/Thumbnails.h"
#include "support/LimitsFor.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace parvel;

namespace {

// The program's shell with a form bomb opened in a window, not shown yet: a billion drawings
// from a few hundred bytes, as a decompression bomb asks for a billion pixels.
struct BombWindow {
    explicit BombWindow(const QString& name)
        : dir(test::homeDir() + "/" + name), settings((QDir().mkpath(dir), dir + "/settings.json")),
          shell(settings)
    {
        shell.controller().setCloseDecider(
            [](OpenDocument&) { return DocumentController::CloseDecision::DontSave; });
        const QString path = dir + "/bomb.pdf";
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(fixtures::damaged::formBomb(9, 10));
        file.close();
        shell.openDocument(path);
        window = shell.windows().windows().value(0);
        view = window ? window->currentView() : nullptr;
    }
    QString dir;
    Settings settings;
    ShellServices shell;
    QPointer<DocumentWindow> window;
    DocumentView* view = nullptr;
};

} // namespace

TEST(HostileFileWindow, TheWindowAnswersWhileAPageTooCostlyToDrawIsDecoded)
{
    const test::LimitsFor limits(std::chrono::milliseconds(1500));
    BombWindow bomb(QStringLiteral("hostile-window"));
    DocumentWindow* window = bomb.window;
    DocumentView* view = bomb.view;
    ASSERT_TRUE(view && view->canvas());
    CanvasView& canvas = *view->canvas();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return canvas.isRecording(0) || !canvas.pageFailure(0).isEmpty(); }, 60000));
    ASSERT_TRUE(canvas.isRecording(0));

    // The event loop goes on: a timer fires and the page's size is read while the page is
    // still being recorded.
    QTimer tick;
    QSignalSpy ticked(&tick, &QTimer::timeout);
    tick.start(0);
    ASSERT_TRUE(ticked.wait(60000));
    EXPECT_EQ(view->state()->pdf().page(0).cropBox().size(), QSizeF(612, 792));
    EXPECT_TRUE(canvas.isRecording(0));
    tick.stop();

    ASSERT_TRUE(QTest::qWaitFor([&] { return !canvas.pageFailure(0).isEmpty(); }, 120000));
    EXPECT_EQ(canvas.pageFailure(0), QStringLiteral("This page takes too long to draw."));
    EXPECT_FALSE(canvas.isRecording(0));
}

// The same once the document has been edited: its pages are then decoded from a copy of the
// document as edited, so the window's thread, which paints, sizes pages and makes edits under the
// document's lock, never waits for the page. Closing the window stops its decoding at once.
TEST(HostileFileWindow, AnEditedDocumentAnswersWhileItsPageDecodesAndClosesAtOnce)
{
    constexpr auto limit = std::chrono::seconds(15);
    const test::LimitsFor limits(limit);
    BombWindow bomb(QStringLiteral("hostile-edited"));
    QPointer<DocumentWindow> window = bomb.window;
    DocumentView* view = bomb.view;
    ASSERT_TRUE(view && view->canvas());
    CanvasView& canvas = *view->canvas();
    DocState& state = *view->state();
    state.insertBlankPage(1);
    ASSERT_EQ(state.pdf().pageCount(), 2);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return canvas.isRecording(0) || !canvas.pageFailure(0).isEmpty(); }, 60000));
    ASSERT_TRUE(canvas.isRecording(0));
    // The page's decoding starts after this; held up by it, the window's thread would wait at
    // least the page's limit on the clock.
    QElapsedTimer clock;
    clock.start();

    QTimer tick;
    QSignalSpy ticked(&tick, &QTimer::timeout);
    tick.start(0);
    ASSERT_TRUE(ticked.wait(60000));
    tick.stop();
    EXPECT_EQ(state.pdf().page(0).cropBox().size(), QSizeF(612, 792));
    state.insertBlankPage(2);
    EXPECT_EQ(state.pdf().pageCount(), 3);
    canvas.repaint();
    EXPECT_LT(clock.elapsed(), std::chrono::milliseconds(limit).count());

    // Closing while the page decodes returns long before the page's limit.
    clock.restart();
    window->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 60000));
    EXPECT_LT(clock.elapsed(), std::chrono::milliseconds(limit).count());
}

// Every reader of the hostile page that a window starts stops when the window closes: the
// suggestions card, the hint shown as the file opens and the thumbnails' "Copy Page Text", as
// well as the canvas and the thumbnails. None of them goes on to the page's limit.
TEST(HostileFileWindow, ClosingTheWindowEndsEveryReadOfItsPages)
{
    constexpr auto limit = std::chrono::seconds(60);
    const test::LimitsFor limits(limit);
    // The window parts the program's start-up installs.
    DocSidebar::install();
    installSuggestionsCard(&DocumentView::pageViewAround);
    {
        BombWindow bomb(QStringLiteral("hostile-closing"));
        QPointer<DocumentWindow> window = bomb.window;
        ASSERT_TRUE(window && bomb.view);
        bomb.view->state()->setShowSidebar(true);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->findChild<SuggestionsCard*>(); }, 30000));
        auto* card = window->findChild<SuggestionsCard*>();
        ASSERT_TRUE(QTest::qWaitFor([&] { return card->loading(); }, 30000));

        // "Copy Page Text" from the first thumbnail's menu.
        auto* list = window->findChild<ThumbnailList*>();
        ASSERT_TRUE(list && list->isVisible());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !list->thumbRect(0).isEmpty(); }, 30000));
        const QPoint at = list->thumbRect(0).center();
        bool copied = false;
        QTimer pick;
        QObject::connect(&pick, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction* action : menu->actions()) {
                if (action->text() == QStringLiteral("Copy Page Text")) {
                    action->trigger();
                    copied = true;
                }
            }
            menu->close();
            pick.stop();
        });
        pick.start(10);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &event);
        ASSERT_TRUE(copied);

        // The canvas, the page's thumbnail, the card, the hint and the copy are all at the page.
        ASSERT_TRUE(QTest::qWaitFor([&] { return pdf::detail::activeGuards() >= 5; }, 30000));
        QElapsedTimer clock;
        clock.start();
        window->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 30000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return pdf::detail::activeGuards() == 0; }, 30000));
        EXPECT_LT(clock.elapsed(), std::chrono::milliseconds(limit).count() / 2);
    }
    DocSidebar::setPagesTop({});
}
