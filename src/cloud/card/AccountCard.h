#pragma once

#include "cloud/CloudModels.h"

#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QMenu;
class QStackedLayout;

namespace parvel {

class Session;
class AccountMenuButton;

// The texts the card derives from the account: the label leads with the name, the menu header
// with the e-mail. A name that is there but empty is still the name.
QString accountDisplayName(const Me& me);
QString accountAvatarLetter(const Me& me);
QString accountMenuHeader(const Me& me);

// The small panel at the foot of the document sidebar (and on the welcome window) through which
// the person sees and manages the cloud account: the account's menu, a waiting row while the
// browser sign-in runs, or a sign-in prompt. It keeps nothing of its own; it mirrors the session.
class AccountCard : public QWidget {
    Q_OBJECT

public:
    enum class Row { signedIn, waiting, signedOut };

    explicit AccountCard(QWidget* parent = nullptr);
    AccountCard(Session& session, QWidget* parent = nullptr);

    // Opens the settings window; the window that holds the card supplies it.
    void setOpenSettings(std::function<void()> openSettings);
    // How pages are opened; the default browser unless a test says otherwise.
    void setOpenURL(std::function<void(const QUrl&)> openURL);

    Row row() const;
    QMenu* accountMenu() const { return m_menu; }
    const AccountMenuButton* menuButton() const { return m_menuButton; }

private:
    void build();
    void refresh();
    QWidget* buildSignedInRow();
    QWidget* buildWaitingRow();
    QWidget* buildSignedOutRow();
    void buildMenu();

    Session& m_session;
    std::function<void()> m_openSettings;
    std::function<void(const QUrl&)> m_openURL;
    QStackedLayout* m_rows = nullptr;
    AccountMenuButton* m_menuButton = nullptr;
    QMenu* m_menu = nullptr;
    QLabel* m_waitingMessage = nullptr;
    QWidget* m_addressRow = nullptr;
    QLineEdit* m_address = nullptr;
    QLabel* m_signInError = nullptr;
};

// The menu's label: the avatar disc with its letter, the display name on one line, and the
// up-down chevron. Its whole rectangle opens the menu.
class AccountMenuButton : public QWidget {
    Q_OBJECT

public:
    explicit AccountMenuButton(QWidget* parent = nullptr);
    void setTexts(const QString& letter, const QString& name);
    QString letter() const { return m_letter; }
    QString name() const { return m_name; }
    QSize sizeHint() const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_letter;
    QString m_name;
};

} // namespace parvel
