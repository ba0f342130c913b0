#pragma once

#include <QString>
#include <QTextDocument>

namespace parvel {

// A tooltip that shows its text as it is. Qt reads a tooltip as rich text when it looks like
// markup, so a file or folder name such as "<b>draft</b>.pdf" would otherwise be drawn as HTML.
inline QString plainToolTip(const QString& text)
{
    return text.isEmpty() ? text : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

} // namespace parvel
