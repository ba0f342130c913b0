#pragma once

#include "cloud/Session.h"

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

private:
    PDFAccount();

    Session m_session;
};

} // namespace parvel
