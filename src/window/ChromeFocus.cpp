#include "window/ChromeFocus.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>

namespace parvel {

ChromeFocus::ChromeFocus(QWidget* page, QList<QWidget*> chrome, QObject* parent)
    : QObject(parent), m_page(page)
{
    for (QWidget* w : chrome)
        m_chrome.append(w);
    // The clicked button is any descendant of the chrome, some made long after this.
    qApp->installEventFilter(this);
}

bool ChromeFocus::takesTyping(const QWidget* widget)
{
    if (!widget)
        return false;
    if (const auto* combo = qobject_cast<const QComboBox*>(widget))
        return combo->isEditable();
    if (const auto* text = qobject_cast<const QTextEdit*>(widget))
        return !text->isReadOnly();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget))
        return !plain->isReadOnly();
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget);
}

bool ChromeFocus::inChrome(const QWidget* widget) const
{
    for (const QPointer<QWidget>& c : m_chrome)
        if (c && (c == widget || c->isAncestorOf(widget)))
            return true;
    return false;
}

bool ChromeFocus::eventFilter(QObject* watched, QEvent* event)
{
    // A sheet or dialog opened over this window closes: the window takes the keyboard back.
    // Where no window manager hands it back, the keys would still reach the page but the window
    // would not be the active one, and its menu shortcuts (Ctrl+K, Ctrl+O, Ctrl+,) do nothing.
    // A window shown meanwhile (a document the dialog opened) keeps the keyboard it is given.
    if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) &&
        watched->isWidgetType() && m_page && m_page->isVisible()) {
        auto* shown = static_cast<QWidget*>(watched);
        const Qt::WindowType type = shown->windowType();
        QWidget* window = m_page->window();
        if (event->type() == QEvent::Show && shown->isWindow() && shown != window &&
            type != Qt::Popup && type != Qt::ToolTip)
            ++m_windowsShown;
        if (type == Qt::Dialog || type == Qt::Sheet) {
            if (event->type() == QEvent::Show && shown != window &&
                QApplication::activeWindow() == window) {
                m_dialogs.append(shown);
            } else if (event->type() == QEvent::Hide && m_dialogs.removeAll(shown) > 0) {
                QTimer::singleShot(0, this, [this, shownBefore = m_windowsShown] {
                    QWidget* own = m_page ? m_page->window() : nullptr;
                    const QWidget* active = QApplication::activeWindow();
                    if (own && own->isVisible() && m_windowsShown == shownBefore &&
                        !QApplication::activeModalWidget() && !QApplication::activePopupWidget() &&
                        (!active || !active->isVisible()))
                        own->activateWindow();
                });
            }
            m_dialogs.removeAll(nullptr);
        }
    }
    if (event->type() == QEvent::MouseButtonRelease && watched->isWidgetType() && !m_queued &&
        m_page && m_page->isVisible()) {
        const auto* clicked = static_cast<QWidget*>(watched);
        if (clicked->window() == m_page->window() && !takesTyping(clicked) && inChrome(clicked)) {
            // After the click has done its work, which may open a field, a menu or a sheet.
            m_queued = true;
            QTimer::singleShot(0, this, &ChromeFocus::returnKeys);
        }
    }
    return QObject::eventFilter(watched, event);
}

void ChromeFocus::returnKeys()
{
    m_queued = false;
    if (!m_page || !m_page->isVisible() || QApplication::activePopupWidget() ||
        QApplication::activeModalWidget())
        return;
    // Only the keyboard the chrome itself holds moves: a sheet or panel that the click opened
    // keeps what it took.
    QWidget* focus = QApplication::focusWidget();
    if (focus && !(focus == m_page->window() || (inChrome(focus) && !takesTyping(focus))))
        return;
    m_page->setFocus(Qt::OtherFocusReason);
}

} // namespace parvel
