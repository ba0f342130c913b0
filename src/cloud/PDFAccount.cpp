#include "cloud/PDFAccount.h"

#include "platform/WindowFront.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>
#include <QWindow>

namespace parvel {
namespace {

Session::Hooks applicationHooks(WindowToComeBackTo* comeBackTo)
{
    Session::Hooks hooks;
    hooks.readKeyringLater = true;
    // Brings the window the sign-in started from forward once the browser has handed it back.
    hooks.activate = [comeBackTo] { comeBackTo->comeBack(); };
    return hooks;
}

} // namespace

PDFAccount::PDFAccount()
    : QObject(QCoreApplication::instance()), m_session(applicationHooks(&m_comeBackTo))
{
    connect(&m_session, &Session::changed, this, [this] {
        const bool signingIn = m_session.state() == Session::State::signingIn;
        if (signingIn && !m_wasSigningIn)
            m_comeBackTo.note();
        m_wasSigningIn = signingIn;
    });
}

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
