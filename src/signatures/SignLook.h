#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>

#include <optional>

namespace parvel {

// What a placed signature looks like, chosen by the setting "signLook": "hand" (or nothing) is
// the drawing unchanged, "both" the signed-electronically stamp with the drawing beside it, any
// other value the stamp with the signer's name in large type.
QImage applySignLook(const QImage& image);

// The stamp: a bar, "Signed electronically by", the name, the date and time, then the drawing
// (or the name in large type without one). 56 points high at four pixels per point; the image's
// device pixel ratio is 4, so its size in points is its pixel size / 4.
QImage drawSignLookStamp(const std::optional<QImage>& drawing, const QString& name);

// The name a stamp shows: the signed-in account's user name, else this computer's user's.
QString signLookName();

// The stamp's date line: the medium date and short time of the current locale, a space, then
// the time zone's abbreviation (nothing when the zone has none).
QString signLookDate(const QDateTime& when);

// The width of the drawing part for a drawing of `size` in points: it is 51.52 points high.
double signLookDrawingWidth(const QSizeF& size);

} // namespace parvel
