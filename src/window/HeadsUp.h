#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace parvel {

class DocState;

// The short heads-up message over the canvas (DocState::hud). Each text gets its own full time
// on screen from when it was set: a newer text restarts the count, an older count never clears
// a newer text, and setting the same text again while it shows changes nothing.
class HeadsUp : public QWidget {
    Q_OBJECT
public:
    static constexpr int defaultDurationMs = 1100;

    explicit HeadsUp(DocState& state, QWidget* parent = nullptr,
                     int durationMs = defaultDurationMs);

    QString text() const { return m_text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void hudChanged();
    void expire();

    QPointer<DocState> m_state;
    QString m_text;
    QTimer m_timer;
};

} // namespace parvel
