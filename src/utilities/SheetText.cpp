/*
 * Builds a word-wrapping, plain-text label whose font and colour are set once, as it is made.
 */
#include "utilities/SheetText.h"

#include "window/Looks.h"

#include <QLabel>

namespace parvel {

QLabel* sheetLabel(const QString& text, qreal size, const DynamicColor& color, QWidget* parent,
                   QFont::Weight weight)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(systemFont(size, weight));
    QPalette palette = label->palette();
    // Resolved against the label's initial palette; nothing here resolves it again if the
    // appearance changes.
    palette.setColor(QPalette::WindowText, color.resolve(palette));
    label->setPalette(palette);
    return label;
}

} // namespace parvel
