#include "app/ParvelStyle.h"

#include "platform/Palette.h"

#include <QStyleOption>

namespace parvel {

ParvelStyle::ParvelStyle() : QProxyStyle(QStringLiteral("Fusion")) {}

namespace {

// Draws `element` from a copy of the option whose window colour is `edgeSource`, keeping the
// option's own type (Fusion reads a check box's state from a button's option, an item view's
// from its item's). False when the option isn't of that type.
QColor edgeSource()
{
    return Palette::faint.resolve(Appearance::dark);
}

template <typename Option>
Option withEdgeSource(const Option& option)
{
    Option copy(option);
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        copy.palette.setColor(group, QPalette::Window, edgeSource());
    return copy;
}

template <typename Option>
bool drawFromCopy(const QProxyStyle& style, QStyle::PrimitiveElement element,
                  const QStyleOption* option, QPainter* painter, const QWidget* widget)
{
    const auto* typed = qstyleoption_cast<const Option*>(option);
    if (!typed)
        return false;
    const Option copy = withEdgeSource(*typed);
    style.QProxyStyle::drawPrimitive(element, &copy, painter, widget);
    return true;
}

} // namespace

void ParvelStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                QPainter* painter, const QWidget* widget) const
{
    const bool edged = element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton ||
                       element == PE_FrameLineEdit;
    if (!edged || !option || DynamicColor::appearanceOf(option->palette) != Appearance::dark) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // These elements take nothing from the window colour but the shade of their edge, so a
    // lighter window colour to darken from changes the edge alone.
    if (drawFromCopy<QStyleOptionButton>(*this, element, option, painter, widget) ||
        drawFromCopy<QStyleOptionViewItem>(*this, element, option, painter, widget) ||
        drawFromCopy<QStyleOptionFrame>(*this, element, option, painter, widget) ||
        drawFromCopy<QStyleOptionMenuItem>(*this, element, option, painter, widget))
        return;
    drawFromCopy<QStyleOption>(*this, element, option, painter, widget);
}

void ParvelStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                     QPainter* painter, const QWidget* widget) const
{
    if (option && DynamicColor::appearanceOf(option->palette) == Appearance::dark) {
        // As with the fields: the window colour gives these controls their edge alone.
        if (const auto* spin = qstyleoption_cast<const QStyleOptionSpinBox*>(option);
            spin && control == CC_SpinBox) {
            const QStyleOptionSpinBox copy = withEdgeSource(*spin);
            QProxyStyle::drawComplexControl(control, &copy, painter, widget);
            return;
        }
        if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
            combo && control == CC_ComboBox) {
            const QStyleOptionComboBox copy = withEdgeSource(*combo);
            QProxyStyle::drawComplexControl(control, &copy, painter, widget);
            return;
        }
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

} // namespace parvel
