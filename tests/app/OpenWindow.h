#pragma once

// A document window opened the way the program opens one, for tests that work in it: the shell,
// a PDF of numbered pages in a folder of its own under the test home, and edits dropped when it
// closes. With the mouse helpers that act on its canvas as a person would.

#include "app/DocumentView.h"
#include "app/DocumentWindow.h"
#include "app/ShellServices.h"
#include "canvas/CanvasView.h"
#include "document/DocumentController.h"
#include "fixtures/PdfBuilder.h"
#include "platform/Settings.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>

namespace parvel::test {

class OpenWindow {
public:
    OpenWindow(const QString& folderName, int pages)
        : dir(madeFolder(homeDir() + QLatin1Char('/') + folderName)),
          settings(dir + QStringLiteral("/settings.json")), shell(settings)
    {
        shell.controller().setCloseDecider(
            [](OpenDocument&) { return DocumentController::CloseDecision::DontSave; });
        path = dir + QStringLiteral("/doc.pdf");
        fixtures::PdfBuilder().addNumberedPages(pages).writeTo(path);
        shell.openDocument(path);
        window = shell.windows().windows().value(0);
        view = window ? window->currentView() : nullptr;
    }

    const QString dir;
    Settings settings;
    ShellServices shell;
    QString path;
    DocumentWindow* window = nullptr;
    DocumentView* view = nullptr;

private:
    static QString madeFolder(const QString& folder)
    {
        QDir().mkpath(folder);
        return folder;
    }
};

// A mouse event on the canvas at a point of its first page.
inline void sendMouse(CanvasView& view, QEvent::Type type, QPointF pagePoint,
                      Qt::MouseButtons buttons)
{
    const QPointF pos = view.convertPointFromPage(pagePoint, 0);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, pos, view.viewport()->mapToGlobal(pos), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &event);
}

// A press at `from`, two moves and the release at `to`.
inline void drag(CanvasView& view, QPointF from, QPointF to)
{
    sendMouse(view, QEvent::MouseButtonPress, from, Qt::LeftButton);
    sendMouse(view, QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
    sendMouse(view, QEvent::MouseMove, to, Qt::LeftButton);
    sendMouse(view, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

} // namespace parvel::test
