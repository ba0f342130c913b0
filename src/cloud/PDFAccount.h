#pragma once

#include "cloud/Session.h"
#include "platform/WindowFront.h"

#include <QObject>

namespace parvel {

// The process's one holder of the account session. Everything that needs the account reaches it
// here, so every window sees the same sign-in state, account and tokens; nothing else makes a
// Session.
class PDFAccount : public QObject {
    Q_OBJECT

public:
    // Made on first use, on the main thread; lives until the process ends.
    static PDFAccount& shared();

    Session& session() { return m_session; }

    // Raised to ask the person to sign in; whatever shows the sign-in prompt lowers it again.
    bool gate() const { return m_gate; }
    void setGate(bool value);

signals:
    void gateChanged();

private:
    PDFAccount();

    // Before the session, whose hooks point at it.
    WindowToComeBackTo m_comeBackTo;
    bool m_wasSigningIn = false;
    Session m_session;
    bool m_gate = false;
};

} // namespace parvel
