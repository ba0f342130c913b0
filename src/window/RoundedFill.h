#pragma once

#include "platform/Palette.h"

#include <QWidget>

namespace parvel {

// A backing that fills its rectangle, rounded by `radius`, with a colour of the palette; what is
// laid out in it sits on the fill.
class RoundedFill : public QWidget {
public:
    RoundedFill(const DynamicColor& colour, qreal radius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DynamicColor m_colour;
    qreal m_radius;
};

} // namespace parvel
