#pragma once

#include "platform/Palette.h"
#include "signrequests/SignRequestCardRules.h"

#include <QAbstractButton>
#include <QWidget>

class QVariantAnimation;

namespace parvel {

// The palette colour of a card tone.
QColor cardToneColor(CardTone tone, const QPalette& palette);

// The capsule naming a request's status at the right of a card's header.
class StatusPill : public QWidget {
    Q_OBJECT
public:
    StatusPill(const QString& status, bool compact, QWidget* parent = nullptr);

    QString label() const { return m_label; }
    CardTone tone() const { return m_tone; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QFont font() const;

    QString m_label;
    CardTone m_tone;
    bool m_compact;
};

// The capsule button of a card's actions: its label (and an optional icon or spinner) on a
// filled capsule, 32 high (24 compact). Pressed, the fill goes to 75 % and the control shrinks
// to 96 % over 0.12 s; disabled, the whole control draws at 45 %.
class Pill : public QAbstractButton {
    Q_OBJECT
public:
    Pill(const QString& text, const DynamicColor& fill, const DynamicColor& fg, bool compact,
         QWidget* parent = nullptr);

    // Shows a small spinner in place of the icon (or of the label when there is no icon).
    void setSpinning(bool spinning);
    bool spinning() const { return m_spinning; }
    // How far the press has gone, 0 … 1 (animated).
    qreal pressAmount() const { return m_press; }
    qreal drawnOpacity() const { return isEnabled() ? 1.0 : 0.45; }
    qreal drawnScale() const { return 1.0 - 0.04 * m_press; }
    qreal fillOpacity() const { return 1.0 - 0.25 * m_press; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;
    void changeEvent(QEvent* event) override;

private:
    void animatePress(bool down);
    QFont labelFont() const;

    DynamicColor m_fill;
    DynamicColor m_fg;
    bool m_compact;
    bool m_spinning = false;
    qreal m_press = 0;
    int m_spinAngle = 0;
    QVariantAnimation* m_animation;
    QTimer* m_spinTimer;
};

} // namespace parvel
