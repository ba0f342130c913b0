#pragma once

#include "cloud/APIClient.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace parvel {

class Settings;

// Keeps the person's details (MyDetails) in step with their account: the account's preferences
// store holds a copy under "tool:parvel-details" with the time it was made. A pull takes the
// account's copy when it is newer by more than a second (or when the details here belong to
// another account), and pushes the copy here when that one is newer; a save pushes once the
// person pauses. Silent: a failure changes nothing and the next activation or save tries again.
// The details are never logged. Main thread only.
class MyDetailsSync : public QObject {
    Q_OBJECT
public:
    struct Account {
        // The bearer token while signed in, else nothing.
        std::function<QCoro::Task<std::optional<QString>>()> bearer;
        // The signed-in account's user id, else nothing.
        std::function<std::optional<QString>()> userId;
    };

    // The shared account session's sync over the program's settings, listening for saves.
    static MyDetailsSync& shared();

    MyDetailsSync(Settings& settings, Account account, QObject* parent = nullptr);

    // The preferences key of the details on the service.
    static constexpr const char* prefsKey = "tool:parvel-details";
    // How long after the last save the push waits.
    static constexpr std::chrono::milliseconds pushDelay{1500};

    QCoro::Task<void> pullMyDetails();
    QCoro::Task<void> pushMyDetails();
    // Pushes pushDelay after the last of a burst of saves.
    void restartMyDetailsSync();

    // A GET or PUT of "/api/app/prefs" with the bearer token; nothing while signed out.
    QCoro::Task<std::optional<APIRequest>> makePrefsRequest(QByteArray method);

private:
    Settings& m_settings;
    Account m_account;
    QTimer m_pushTimer;
};

} // namespace parvel
