#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace parvel {

// Gives the keyboard back to the page after a click on the window's chrome (the toolbar, the
// tool row, the status bar): a tool letter or a shortcut typed next reaches the page, not the
// button that was clicked. A field clicked keeps the keyboard it takes, and a menu or dialog that
// the click opened keeps it while it is open.
class ChromeFocus : public QObject {
    Q_OBJECT
public:
    ChromeFocus(QWidget* page, QList<QWidget*> chrome, QObject* parent = nullptr);

    // Whether typing in `widget` writes text (a field, an editable list), so it keeps the keys.
    static bool takesTyping(const QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool inChrome(const QWidget* widget) const;
    void returnKeys();

    QPointer<QWidget> m_page;
    QList<QPointer<QWidget>> m_chrome;
    bool m_queued = false;
    QList<QPointer<QWidget>> m_dialogs; // opened while this window was the active one
    int m_windowsShown = 0;             // other windows shown, counted
};

} // namespace parvel
