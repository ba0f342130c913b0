#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;

namespace parvel {

class SoftButton;

// The window's message line over the top of the canvas: an info symbol, the message, Undo when
// an undo is given, and a close button. It closes itself a fixed time after it came on screen;
// a message that replaces the shown one reuses the toast and does not restart the count.
class Toast : public QWidget {
    Q_OBJECT
public:
    static constexpr int defaultDurationMs = 7000;
    static constexpr int maxWidth = 460;

    explicit Toast(QWidget* parent = nullptr, int durationMs = defaultDurationMs);

    // Shows `text` (verbatim); `undo` absent means no Undo button. `close` removes the message.
    void present(const QString& text, std::function<void()> undo, std::function<void()> close);
    // The message went: the toast leaves the screen and its count ends.
    void dismiss();

    QString text() const;
    bool hasUndo() const;
    SoftButton* undoButton() const { return m_undoButton; }
    QAbstractButton* closeButton() const { return m_closeButton; }
    int remainingMs() const { return m_timer.isActive() ? m_timer.remainingTime() : -1; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void timeUp();

    QLabel* m_icon;
    QLabel* m_text;
    SoftButton* m_undoButton;
    QAbstractButton* m_closeButton;
    std::function<void()> m_undo;
    std::function<void()> m_close;
    QTimer m_timer;
};

} // namespace parvel
