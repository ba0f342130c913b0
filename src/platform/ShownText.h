#pragma once

#include <QString>
#include <QStringList>

namespace parvel {

// Words that came from outside (an AI app, a document) as one plain line for an alert, a row or
// a label, so that they can neither rearrange nor crowd out the program's own words around
// them: bidirectional controls are dropped (a right-to-left override would read the whole line
// backwards), line breaks, tabs and other controls fold into single spaces, and a text longer
// than `maxCharacters` characters is cut to that many, the last being "…". Show it as plain
// text all the same.
QString shownLine(const QString& text, int maxCharacters);

// The first `few` items joined with ", ", then " and N more" for the rest.
QString firstFewAndMore(const QStringList& items, int few);

} // namespace parvel
