#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

class QAbstractButton;
class QLabel;
class QPropertyAnimation;

namespace parvel {

class DocState;

// The floating bar over the canvas while a search has results: "2 of 17", previous and next
// (which wrap at both ends) and End, which empties the search. It shows itself only while there
// are results.
class SearchBar : public QWidget {
    Q_OBJECT
public:
    explicit SearchBar(DocState& state, QWidget* parent = nullptr);

    QString positionText() const;
    QAbstractButton* previousButton() const { return m_previous; }
    QAbstractButton* nextButton() const { return m_next; }
    QAbstractButton* endButton() const { return m_end; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    QPointer<DocState> m_state;
    QLabel* m_position;
    QAbstractButton* m_previous;
    QAbstractButton* m_next;
    QAbstractButton* m_end;
};

// The dark capsule at the trailing edge of the canvas that shows "3 / 12" while the person
// scrolls, and fades one second after the scrolling stops. A one-page document never shows it.
class PageBadge : public QWidget {
    Q_OBJECT
public:
    static constexpr int holdMs = 1000;

    explicit PageBadge(DocState& state, QWidget* parent = nullptr);

    QString text() const;
    bool shown() const { return m_shown; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void scrolled();
    void fadeTo(qreal opacity, int ms);

    QPointer<DocState> m_state;
    bool m_shown = false;
    QTimer m_hide;
    QPropertyAnimation* m_fade = nullptr;
};

} // namespace parvel
