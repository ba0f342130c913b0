#pragma once

#include <QAbstractButton>

class QVariantAnimation;

namespace parvel {

// A chip of the tool row: a symbol and, when shown, a title. When `on` (its tool is the current
// one) it is white on an accent rounded rectangle with an accent shadow; otherwise ink2 on
// nothing, or on hoverFill while the pointer is over it. It shrinks to 94 % while pressed. The
// whole rectangle takes clicks and hover, its transparent parts included.
class ToolChip : public QAbstractButton {
    Q_OBJECT
public:
    ToolChip(const QString& symbol, const QString& title, QWidget* parent = nullptr);

    void setOn(bool on);
    bool isOn() const { return m_on; }
    bool isHovered() const { return m_hover; }

    void setShowsTitle(bool shows);
    bool showsTitle() const { return m_showsTitle; }

    // The scale the chip is drawn at now (1, or on the way to 0.94 while pressed).
    qreal scale() const { return m_scale; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHover(bool hover);
    void animatePress(bool down);

    QString m_symbol;
    bool m_on = false;
    bool m_hover = false;
    bool m_showsTitle = true;
    qreal m_scale = 1;
    qreal m_hoverLevel = 0;
    QVariantAnimation* m_press;
    QVariantAnimation* m_hoverFade;
};

} // namespace parvel
