#pragma once

#include <QColor>
#include <QDate>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <utility>

namespace parvel::Stamps {

// Stamp images carry four pixels for every point (their device pixel ratio), so they stay sharp
// wherever they are shown or placed; their size in points is deviceIndependentSize().
inline constexpr double pixelsPerPoint = 4;

// One of the person's own text stamps, as stored under "customStamps".
struct Custom {
    QString text;
    QString color = QStringLiteral("green");
    QString style = QStringLiteral("frame"); // "frame", "round" or "plain"; others draw as "frame"
    bool date = false;
    bool operator==(const Custom&) const = default;
};

// A stamp as the picker and the canvas list it. `key` stays the same for the same stamp across
// redraws (the images are drawn anew on every call), so a chosen stamp can be recognised again.
struct Entry {
    QString name;
    QImage image;
    std::optional<int> customIndex;
    QString key() const;
};

// Where each part of a text stamp goes, in points, y growing downward from the image's top.
struct Layout {
    QSizeF size;
    double radius = 0; // corner radius of the frame; 0 without a frame
    QString words;     // the text as drawn (upper-cased in a frame)
    QFont wordsFont;
    QPointF wordsAt; // top-left of the words' line box
    QString date;    // empty without a date line
    QFont dateFont;
    QPointF dateAt;
    QColor color;
};

// The stored custom stamps, newest first. An element that can't be read is skipped; the others
// are kept.
QList<Custom> loadCustomStamps();
// Replaces the stored list. When the stored value held something that couldn't be read, it is
// first kept under "customStampsBackup", so nothing the person had is lost without a trace.
void saveCustomStamps(const QList<Custom>& stamps);
// Removes the custom stamp shown at `index` in a list drawn earlier. The stored list may have
// changed since (another window); the stamp is found by its value, never by position alone.
// False when it is no longer there.
bool removeCustomStamp(const Custom& stamp, int index);

QByteArray customStampsJson(const QList<Custom>& stamps);
// `damaged` (when given) tells whether anything of `data` was left out.
QList<Custom> parseCustomStamps(const QByteArray& data, bool* damaged = nullptr);

QColor stampColor(const QString& name);
// Today's date in the locale's medium date style, without a time.
QString dateText(const QDate& day = QDate::currentDate());
// The stamps' typeface at `size` points.
QFont stampFont(double size, QFont::Weight weight, double letterSpacing = 0);
// The width and height of `text` in `font`, in points.
QSizeF measure(const QString& text, const QFont& font);

QImage stampTextImage(const QString& text, const QColor& color, double fontSize);
QImage framedStampImage(const QString& text, const QColor& color);
// "checkmark" and "xmark"; a null image for any other name.
QImage symbolStampImage(const QString& name, const QColor& color);
QImage customStampImage(const Custom& stamp);
Layout customStampLayout(const Custom& stamp, const QString& date);
Layout textLayout(const QString& text, const QColor& color, double fontSize);
Layout framedLayout(const QString& text, const QColor& color);
QImage draw(const Layout& layout);

// Up to three first letters of the name's words, split at spaces only.
QString initials(const QString& name);
// The signed-in account's name, empty without one.
QString accountName();

QList<std::pair<QString, QImage>> builtInStamps();
QList<std::pair<QString, QImage>> builtInStamps(const QString& accountName);
QList<Entry> stampEntries(bool includeCustom = true);
QList<std::pair<QString, QImage>> allStampImages();

} // namespace parvel::Stamps
