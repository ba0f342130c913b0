#pragma once

#include "cloud/CloudModels.h"

#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QStackedLayout;

namespace parvel {

class AvatarDisc;
class Session;

// The settings window's Account tab: a sign-in invitation while signed out; the account's
// avatar, name and e-mail with "Manage account" while signed in. It mirrors the session.
class SettingsAccountPane : public QWidget {
    Q_OBJECT
public:
    SettingsAccountPane(Session& session, std::function<void(const QUrl&)> openURL,
                        QWidget* parent = nullptr);

    // What the tab shows for an account, or for none (signed out).
    void showAccount(const std::optional<Me>& me);

    bool showsSignedIn() const;
    QString avatarLetter() const;
    QString title() const;
    // The e-mail line under the name; empty when hidden.
    QString subtitle() const;

    // The first character of the name, else of the e-mail address, in upper case; empty when the
    // account has neither.
    static QString avatarLetterOf(const Me& me);

private:
    QWidget* buildSignedOut();
    QWidget* buildSignedIn();

    Session& m_session;
    std::function<void(const QUrl&)> m_openURL;
    QStackedLayout* m_states = nullptr;
    QWidget* m_signedOut = nullptr;
    QWidget* m_signedIn = nullptr;
    AvatarDisc* m_avatar = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
};

} // namespace parvel
