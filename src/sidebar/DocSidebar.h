#pragma once

#include "document/ViewState.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QVBoxLayout;

class QIcon;

namespace parvel {

class AccountCard;
class DocState;

// The column at the leading edge of a document window: the application's name, four tab
// buttons, the current tab's view and the account card. The current tab is the window's
// DocState::sidebar, so whatever sets that field switches the sidebar too.
class DocSidebar : public QWidget {
    Q_OBJECT
public:
    explicit DocSidebar(DocState& state, QWidget* parent = nullptr);

    // How the account card's "Settings…" opens the settings window; the application installs it.
    static void setOpenSettings(std::function<void()> openSettings);
    // What shows above the page thumbnails (the suggestions); the application installs it.
    using TopMaker = std::function<QWidget*(DocState& state, QWidget* parent)>;
    static void setPagesTop(TopMaker maker);
    // What shows at the foot, above the account card (the update banner); the application
    // installs it.
    using FootMaker = std::function<QWidget*(QWidget* parent)>;
    static void setFootBanner(FootMaker maker);
    // The application's icon beside its name in the header. Finding it in the desktop's icon
    // theme reads the theme's folders (several milliseconds the first time), so the application sets it
    // once its first page is on screen; until then the header keeps the icon's place empty.
    static void setAppIcon(const QIcon& icon);
    // Installs the maker of this view as the window's sidebar.
    static void install();

    QAbstractButton* tabButton(SidebarTab tab) const;
    // The current tab's view; only that one exists.
    QWidget* content() const { return m_content; }
    AccountCard* accountCard() const { return m_card; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void tabChanged();

    QPointer<DocState> m_state;
    QList<QAbstractButton*> m_tabs;
    QVBoxLayout* m_contentHolder = nullptr;
    QWidget* m_content = nullptr;
    QPointer<QWidget> m_pagesTop;
    SidebarTab m_shown{};
    AccountCard* m_card = nullptr;
};

} // namespace parvel
