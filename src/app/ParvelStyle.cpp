#include "app/ParvelStyle.h"

#include "platform/Palette.h"

#include <QStyleOption>

namespace parvel {

ParvelStyle::ParvelStyle() : QProxyStyle(QStringLiteral("Fusion")) {}

namespace {

// Draws `element` from a copy of the option whose window colour is `edgeSource`, keeping the
// option's own type (Fusion reads a check box's state from a button's option, an item view's
// from its item's). False when the option isn't of that type.
template <typename Option>
bool drawFromCopy(const QProxyStyle& style, QStyle::PrimitiveElement element,
                  const QStyleOption* option, QPainter* painter, const QWidget* widget,
                  const QColor& edgeSource)
{
    const auto* typed = qstyleoption_cast<const Option*>(option);
    if (!typed)
        return false;
    Option copy(*typed);
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        copy.palette.setColor(group, QPalette::Window, edgeSource);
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
    const QColor edgeSource = Palette::faint.resolve(Appearance::dark);
    if (drawFromCopy<QStyleOptionButton>(*this, element, option, painter, widget, edgeSource) ||
        drawFromCopy<QStyleOptionViewItem>(*this, element, option, painter, widget, edgeSource) ||
        drawFromCopy<QStyleOptionFrame>(*this, element, option, painter, widget, edgeSource) ||
        drawFromCopy<QStyleOptionMenuItem>(*this, element, option, painter, widget, edgeSource))
        return;
    drawFromCopy<QStyleOption>(*this, element, option, painter, widget, edgeSource);
}

} // namespace parvel
