#pragma once

#include <QProxyStyle>

namespace parvel {

// Fusion, as every window of the program is drawn, with the edges it leaves out in the dark
// palette put back. Fusion draws the edge of a check box, a radio button and a text field in a
// darker shade of the window colour; on the dark palette's near-black window that shade is
// all but black, so an unticked box or an empty field would show no edge at all. In the dark
// appearance those edges, and those of spin boxes and combo boxes, are drawn from the palette's
// faint grey instead.
class ParvelStyle : public QProxyStyle {
public:
    ParvelStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;
};

} // namespace parvel
