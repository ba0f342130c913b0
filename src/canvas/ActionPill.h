#pragma once

#include <QColor>
#include <QList>
#include <QPoint>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QHBoxLayout;

namespace parvel {

// One button of a floating action bar.
struct PillAction {
    QUuid id = QUuid::createUuid(); // fresh for every action made; what the check mark follows
    QString title;
    QString symbol;
    std::optional<QString> help; // the tooltip; the title when absent
    // true: the bar stays open after the action and the button shows a check mark; false: the
    // bar closes first, then the action runs.
    bool stays = false;
    std::function<void()> run;
    // A button whose work belongs to a part of the program that is not there is shown greyed.
    bool enabled = true;
};

// Where a floating bar of size `size` goes for a target rectangle `target` (view space, y
// down) in a view of `area`: centred under the target, 6 points below it, at least 6 from
// either side. Where it doesn't fit below, it goes 6 above the target; where it fits neither
// way, or the target is scrolled away, it is kept inside the view so that it can be reached.
QPoint pillPosition(const QRectF& target, QSize size, QSize area);

// The capsule behind a bar and the shadow and margin around it, shared by both bars.
class PillFrame : public QWidget {
    Q_OBJECT
public:
    explicit PillFrame(QWidget* parent = nullptr);
    static QColor blue();
    static constexpr int margin = 4;

protected:
    void paintEvent(QPaintEvent* event) override;
    QHBoxLayout* row() const { return m_row; }
    // A 1 × 16 line of white at 0.3 between two buttons.
    QWidget* divider();

private:
    QHBoxLayout* m_row = nullptr;
};

// The bar of context actions shown under what was picked on a page. `close` removes it from the
// canvas; it holds the canvas weakly.
class ActionPill : public PillFrame {
    Q_OBJECT
public:
    ActionPill(QList<PillAction> actions, std::function<void()> close, QWidget* parent = nullptr);

    const QList<PillAction>& actions() const { return m_actions; }
    QList<QAbstractButton*> buttons() const { return m_buttons; }
    // The last staying action that ran.
    const std::optional<QUuid>& done() const { return m_done; }
    void press(int index);

private:
    void refreshSymbols();

    QList<PillAction> m_actions;
    std::function<void()> m_close;
    QList<QAbstractButton*> m_buttons;
    std::optional<QUuid> m_done;
};

// The bar over a clicked link: where it goes, a button that goes there and, for a web link, the
// site and a button that copies the address.
class LinkPill : public PillFrame {
    Q_OBJECT
public:
    LinkPill(std::optional<QUrl> url, std::optional<int> page, std::function<void()> open,
             std::function<void()> copy, bool canOpen = true, QWidget* parent = nullptr);

    // The host as shown: as written in the address, every "www." taken out.
    static QString shownHost(const QUrl& url);
    QAbstractButton* openButton() const { return m_open; }
    QAbstractButton* copyButton() const { return m_copy; }
    bool copied() const { return m_copied; }
    static constexpr int hostWidth = 180;

private:
    std::function<void()> m_openAction;
    std::function<void()> m_copyAction;
    QAbstractButton* m_open = nullptr;
    QAbstractButton* m_copy = nullptr;
    bool m_copied = false;
};

} // namespace parvel
