#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QLabel;
class QShortcut;

namespace parvel {

class DocState;
class Settings;
class TourCard;
class TourRing;

// The tour over one document window: a dimmed backdrop with a hole where the current step's
// control is, a ring around the hole and the step's card. The step is the window's
// DocState::tourStep; without one, nothing shows. Clicks inside the hole reach the control; on a
// step that waits for the person to try something, every click reaches the window, and the step
// moves on by itself 0.45 s after its test holds.
class TourOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int pollMs = 200;
    static constexpr int advanceMs = 450;

    // Covers `host` and follows its size.
    TourOverlay(DocState& state, Settings& settings, QWidget* host);
    ~TourOverlay() override;

    // The step shown: DocState::tourStep when it names one of the steps.
    std::optional<int> shownStep() const;
    // The lit control's rectangle in the host, grown by its margin; none without one.
    std::optional<QRect> hole() const { return m_hole; }
    QWidget* card() const;
    // The current step's test held: it moves on once the pause is over.
    bool advancing() const { return m_advance.isActive(); }

    void next();
    void back();
    void skip();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void stepChanged();
    void place();
    void tick();
    void raiseAll();
    void finish();

    QPointer<DocState> m_state;
    Settings& m_settings;
    QPointer<QWidget> m_host;
    QPointer<TourRing> m_ring;
    QPointer<TourCard> m_card;
    QShortcut* m_returnKey = nullptr;
    QShortcut* m_enterKey = nullptr;
    std::optional<QRect> m_hole;
    QTimer m_poll;    // placing, and the try-it test, while a step shows
    QTimer m_advance; // the pause between the test holding and the next step
    int m_watched = -1;
    bool m_holding = false;
};

} // namespace parvel
