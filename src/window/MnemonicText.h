#pragma once

#include <QString>

namespace parvel {

// A text as tabs, menu items and buttons must be given it to show it as it is: they take "&" to
// mark the next letter as the item's shortcut key and hide it, so a document named "Q&A.pdf"
// would read "QA.pdf". Each "&" is doubled.
inline QString literalMnemonicText(QString text)
{
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace parvel
