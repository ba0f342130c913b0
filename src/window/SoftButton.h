#pragma once

#include "platform/Palette.h"

#include <QAbstractButton>

class QPainter;

namespace parvel {

// A button drawn as its label on a soft filled rounded rectangle: 13 px semibold text in `fg`,
// 12 px of space left and right and 7 above and below, radius 9; the fill shows at 70 % while
// pressed, the text keeps its colour. The whole rectangle takes the click.
class SoftButton : public QAbstractButton {
    Q_OBJECT
public:
    SoftButton(const QString& text, const DynamicColor& fill, const DynamicColor& fg,
               QWidget* parent = nullptr);

    void setColors(const DynamicColor& fill, const DynamicColor& fg);
    DynamicColor fill() const { return m_fill; }
    DynamicColor fg() const { return m_fg; }

    QSize sizeHint() const override;

    // A label longer than the button wraps onto more lines, the button growing to hold them,
    // instead of ending in an ellipsis.
    void setWordWrap(bool on);
    bool hasHeightForWidth() const override { return m_wrap; }
    int heightForWidth(int width) const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintWrapped(QPainter& painter, const QRect& content);

private:
    DynamicColor m_fill;
    DynamicColor m_fg;
    bool m_wrap = false;
};

} // namespace parvel
