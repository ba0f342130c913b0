#include "cloud/PDFAccount.h"

#include "platform/WindowFront.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>
#include <QWindow>

namespace parvel {
namespace {

Session::Hooks applicationHooks()
{
    Session::Hooks hooks;
    hooks.readKeyringLater = true;
    // Brings the application's window forward once the browser has handed the sign-in back.
    hooks.activate = [] {
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (window->isVisible() && window->type() == Qt::Window) {
                raiseWithSheets(window);
                return;
            }
        }
    };
    return hooks;
}

} // namespace

PDFAccount::PDFAccount() : QObject(QCoreApplication::instance()), m_session(applicationHooks()) {}

PDFAccount& PDFAccount::shared()
{
    Q_ASSERT(!QCoreApplication::instance() ||
             QThread::currentThread() == QCoreApplication::instance()->thread());
    // Owned by the application object, so it goes with it rather than after it.
    static PDFAccount* holder = new PDFAccount;
    return *holder;
}

void PDFAccount::setGate(bool value)
{
    if (m_gate == value)
        return;
    m_gate = value;
    emit gateChanged();
}

} // namespace parvel
