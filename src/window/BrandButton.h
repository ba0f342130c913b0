#pragma once

#include "platform/Palette.h"

#include <QAbstractButton>

class QTimer;

namespace parvel {

// The main action of a screen: white 15.5 px semibold text centred on a rounded rectangle of
// `color` that stretches across the available width at a fixed height; brandPressed while
// pressed. A shadow of `color` at 30 % lies 6 px below it. Disabled, the button is drawn at
// 45 % with no shadow. The widget keeps room around the button for that shadow.
class BrandButton : public QAbstractButton {
    Q_OBJECT
public:
    BrandButton(const QString& text, qreal height, qreal radius, const DynamicColor& color,
                QWidget* parent = nullptr);

    // The margins the shadow needs around the button's own rectangle.
    static QMargins shadowMargins();
    // The button's own rectangle inside the widget.
    QRectF buttonRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // While busy, a small white spinner turns in front of the text in place of the icon (an icon
    // set with setIcon is drawn white, 8 px before the text).
    void setBusy(bool busy);
    bool busy() const { return m_busy; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    qreal m_height;
    qreal m_radius;
    DynamicColor m_color;
    bool m_busy = false;
    int m_spin = 0;
    QTimer* m_spinner = nullptr;
};

} // namespace parvel
