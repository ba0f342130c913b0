#pragma once

#include "platform/Palette.h"

#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace parvel {

// A line of the utilities' sheets: plain text (never read as markup) in the interface font at
// `size` pixels, in `color` resolved for the widget's appearance, wrapping when too long.
QLabel* sheetLabel(const QString& text, qreal size, const DynamicColor& color, QWidget* parent,
                   QFont::Weight weight = QFont::Normal);

} // namespace parvel
