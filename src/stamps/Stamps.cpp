/*
 * Stores the person's text stamps as JSON in the settings and draws them and the built-in stamps
 * as images. A text stamp goes through two steps: a layout function measures the text and fixes
 * sizes and positions in points, then draw() paints that layout on a transparent canvas. Both
 * steps use the same fonts at 72 dots per inch, and the positions hold only while they agree.
 * Listings aren't cached: they read the settings and paint anew.
 */
#include "stamps/Stamps.h"

#include "cloud/PDFAccount.h"
#include "platform/OutsideJson.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>

#include <unicode/udat.h>

#include <algorithm>
#include <cmath>

namespace parvel::Stamps {
namespace {

const QString storageKey = SettingKeys::customStamps.name();
const QString backupKey = QStringLiteral("customStampsBackup");
const QString family = QStringLiteral("Inter");

QString tr(const char* text)
{
    return QCoreApplication::translate("Stamps", text);
}

// Text is measured and drawn at 72 dots per inch, so one point of type is one unit of the
// stamp's drawing, whatever the screen's resolution.
constexpr int dotsPerMeterAt72 = 2835;

// Gives text measuring its resolution in place of a screen: 72 / 0.0254 = 2834.6 dots a metre,
// rounded to 2835. Built on the first call and then kept.
const QImage& measuringDevice()
{
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.setDotsPerMeterX(dotsPerMeterAt72);
        image.setDotsPerMeterY(dotsPerMeterAt72);
        return image;
    }();
    return device;
}

// All four members must be there with the right type, or the element is refused. Names aren't
// checked: an unknown colour is drawn green later, an unknown style as a frame.
std::optional<Custom> customFrom(const nlohmann::json& value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto text = value.find("text");
    const auto color = value.find("color");
    const auto style = value.find("style");
    const auto date = value.find("date");
    if (text == value.end() || color == value.end() || style == value.end() ||
        date == value.end() || !text->is_string() || !color->is_string() || !style->is_string() ||
        !date->is_boolean())
        return std::nullopt;
    return Custom{QString::fromStdString(text->get<std::string>()),
                  QString::fromStdString(color->get<std::string>()),
                  QString::fromStdString(style->get<std::string>()), date->get<bool>()};
}

QByteArray storedData()
{
    return settingData(Settings::shared(), SettingKeys::customStamps);
}

// Rounds up to whole pixels, at least 1, so that no part of a point is lost: 30.1 points give
// ceil(120.4) = 121 pixels. Callers must check for a null image before painting.
QImage transparentCanvas(const QSizeF& points)
{
    QImage image(std::max(1, int(std::ceil(points.width() * pixelsPerPoint))),
                 std::max(1, int(std::ceil(points.height() * pixelsPerPoint))),
                 QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image;
    image.fill(Qt::transparent);
    image.setDotsPerMeterX(dotsPerMeterAt72);
    image.setDotsPerMeterY(dotsPerMeterAt72);
    image.setDevicePixelRatio(pixelsPerPoint);
    return image;
}

void drawLine(QPainter& p, const QString& text, const QFont& font, const QPointF& at)
{
    const QSizeF size = measure(text, font);
    p.setFont(font);
    // drawText() clips text that outgrows its rectangle; the extra unit of width leaves room for
    // rounding in the measured advance.
    p.drawText(QRectF(at, QSizeF(size.width() + 1, size.height())),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
}

} // namespace

QString Entry::key() const
{
    // The prefix keeps stamps of one name apart, as in "custom:0:Paid" and "builtin:Paid". The
    // name is filled in last, so a "%1" typed in it stays as it is.
    return customIndex ? QStringLiteral("custom:%1:%2").arg(*customIndex).arg(name)
                       : QStringLiteral("builtin:") + name;
}

// ---- storage

QByteArray customStampsJson(const QList<Custom>& stamps)
{
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const Custom& s : stamps) {
        nlohmann::ordered_json o;
        o["text"] = s.text.toStdString();
        o["color"] = s.color.toStdString();
        o["style"] = s.style.toStdString();
        o["date"] = s.date;
        array.push_back(std::move(o));
    }
    return QByteArray::fromStdString(array.dump());
}

QList<Custom> parseCustomStamps(const QByteArray& data, bool* damaged)
{
    QList<Custom> stamps;
    const nlohmann::json root = parseOutsideJson(data);
    // Anything but an array counts as damaged; an empty array doesn't. A bad element sets the flag
    // without ending the loop, so the good ones after it are still read.
    bool bad = !root.is_array();
    if (root.is_array()) {
        for (const nlohmann::json& element : root) {
            if (const std::optional<Custom> stamp = customFrom(element))
                stamps.append(*stamp);
            else
                bad = true;
        }
    }
    if (damaged)
        *damaged = bad;
    return stamps;
}

QList<Custom> loadCustomStamps()
{
    if (!Settings::shared().contains(storageKey))
        return {};
    return parseCustomStamps(storedData());
}

void saveCustomStamps(const QList<Custom>& stamps)
{
    Settings& settings = Settings::shared();
    // Must run before the new list is written, as the old bytes are gone after that. An old value
    // that parses in full leaves an earlier backup untouched; a damaged one replaces it.
    if (settings.contains(storageKey)) {
        bool damaged = false;
        const QByteArray old = storedData();
        parseCustomStamps(old, &damaged);
        if (damaged)
            settings.setValue(backupKey, old);
    }
    setSetting(settings, SettingKeys::customStamps, customStampsJson(stamps));
}

bool removeCustomStamp(const Custom& stamp, int index)
{
    QList<Custom> stamps = loadCustomStamps();
    // The position is tried first because two stamps may be equal. If the list has shifted, say
    // the stamp moved from 1 to 2, the test fails at 1 and the first equal stamp goes instead.
    // With no match nothing is saved.
    if (index >= 0 && index < stamps.size() && stamps.at(index) == stamp) {
        stamps.removeAt(index);
    } else {
        const qsizetype at = stamps.indexOf(stamp);
        if (at < 0)
            return false;
        stamps.removeAt(at);
    }
    saveCustomStamps(stamps);
    return true;
}

// ---- colours, dates, type

QColor stampColor(const QString& name)
{
    if (name == u"red")
        return QColor::fromRgbF(0.8f, 0.12f, 0.1f);
    if (name == u"blue")
        return QColor::fromRgbF(0.1f, 0.3f, 0.85f);
    if (name == u"orange")
        return QColor::fromRgbF(0.9f, 0.45f, 0.05f);
    if (name == u"purple")
        return QColor::fromRgbF(0.45f, 0.2f, 0.8f);
    if (name == u"black")
        return QColor(Qt::black);
    // "green" and any unknown name end here, so a stored colour this code doesn't know still
    // draws.
    return QColor::fromRgbF(0.1f, 0.55f, 0.25f);
}

// Formats through ICU and falls back on Qt's short format if ICU can't open the formatter or
// format the day. A text longer than the buffer counts as a failure too.
QString dateText(const QDate& day)
{
    UErrorCode error = U_ZERO_ERROR;
    const QByteArray locale = QLocale().name().toUtf8();
    UDateFormat* format =
        udat_open(UDAT_NONE, UDAT_MEDIUM, locale.constData(), nullptr, -1, nullptr, -1, &error);
    const QString fallback = QLocale().toString(day, QLocale::ShortFormat);
    if (U_FAILURE(error) || !format)
        return fallback;
    // Noon keeps the day the same in every time zone the formatter might apply.
    const QDateTime noon(day, QTime(12, 0));
    char16_t buffer[128];
    error = U_ZERO_ERROR;
    const int32_t length = udat_format(format, static_cast<UDate>(noon.toMSecsSinceEpoch()), buffer,
                                       128, nullptr, &error);
    udat_close(format);
    if (U_FAILURE(error) || length <= 0)
        return fallback;
    return QString::fromUtf16(buffer, std::min<int32_t>(length, 127));
}

QFont stampFont(double size, QFont::Weight weight, double letterSpacing)
{
    QFont font(family);
    font.setPointSizeF(size);
    font.setWeight(weight);
    // Unhinted outlines scale linearly, so what is measured is what is drawn at four pixels a
    // point.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferOutline);
    if (letterSpacing != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return font;
}

QSizeF measure(const QString& text, const QFont& font)
{
    const QFontMetricsF metrics(font, &measuringDevice());
    return {metrics.horizontalAdvance(text), metrics.height()};
}

// ---- layouts

Layout textLayout(const QString& text, const QColor& color, double fontSize)
{
    Layout l;
    l.color = color;
    l.words = text;
    l.wordsFont = stampFont(fontSize, QFont::Medium);
    const QSizeF t = measure(text, l.wordsFont);
    l.size = {t.width() + 4, t.height() + 2};
    // Placed 2 from the left and 1 from the bottom.
    l.wordsAt = {2, l.size.height() - 1 - t.height()};
    return l;
}

Layout framedLayout(const QString& text, const QColor& color)
{
    Layout l;
    l.color = color;
    // Upper-cased before measuring, since capitals are wider and some letters grow in number: ß
    // becomes SS.
    l.words = text.toUpper();
    l.wordsFont = stampFont(30, QFont::ExtraBold, 2);
    const QSizeF t = measure(l.words, l.wordsFont);
    l.size = {t.width() + 36, t.height() + 18};
    l.radius = 8;
    l.wordsAt = {18, l.size.height() - 9 - t.height()};
    return l;
}

// The plain style joins the date to the words on one line. The framed styles give it its own line
// below, and the wider line sets the width.
Layout customStampLayout(const Custom& stamp, const QString& date)
{
    const QColor color = stampColor(stamp.color);
    if (stamp.style == u"plain") {
        QString text = stamp.text;
        if (stamp.date)
            text += QStringLiteral(" \u00B7 ") + date;
        return textLayout(text, color, 24);
    }
    Layout l;
    l.color = color;
    l.words = stamp.text.toUpper();
    l.wordsFont = stampFont(30, QFont::ExtraBold, 2);
    l.dateFont = stampFont(14, QFont::DemiBold);
    const QSizeF t = measure(l.words, l.wordsFont);
    QSizeF d;
    if (stamp.date) {
        l.date = date;
        d = measure(date, l.dateFont);
    }
    const double w = std::max(t.width(), d.width()) + 36;
    // With words 36 high and a date 17 high, h = 36 + 18 + 17 + 2 = 73. The words start at 73 - 28
    // - 36 = 9 and end at 45; the date starts at 73 - 8 - 17 = 48, which leaves 8 below it.
    const double h = t.height() + 18 + (stamp.date ? d.height() + 2 : 0);
    l.size = {w, h};
    // Half the height makes the ends half circles. draw() lowers it to fit the inset frame: for h
    // = 73, from 36.5 to (73 - 5) / 2 = 34.
    l.radius = stamp.style == u"round" ? h / 2 : 8;
    const double wordsY = stamp.date ? d.height() + 11 : 9; // from the bottom
    l.wordsAt = {(w - t.width()) / 2, h - wordsY - t.height()};
    if (stamp.date)
        l.dateAt = {(w - d.width()) / 2, h - 8 - d.height()};
    return l;
}

QImage draw(const Layout& l)
{
    QImage image = transparentCanvas(l.size);
    if (image.isNull())
        return image;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (l.radius > 0) {
        // The 4-wide pen straddles the frame's line, so an inset of 2.5 puts its ink from 0.5 to
        // 4.5 inside the edge and nothing is cut off.
        const QRectF frame = QRectF(QPointF(), l.size).adjusted(2.5, 2.5, -2.5, -2.5);
        // The radius is the stamp's own; the inset frame keeps it, capped where it can't fit.
        const double r = std::min(l.radius, std::min(frame.width(), frame.height()) / 2);
        p.setPen(QPen(l.color, 4));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(frame, r, r);
    }
    p.setPen(l.color);
    drawLine(p, l.words, l.wordsFont, l.wordsAt);
    if (!l.date.isEmpty())
        drawLine(p, l.date, l.dateFont, l.dateAt);
    p.end();
    return image;
}

// ---- images

QImage stampTextImage(const QString& text, const QColor& color, double fontSize)
{
    return draw(textLayout(text, color, fontSize));
}

QImage framedStampImage(const QString& text, const QColor& color)
{
    return draw(framedLayout(text, color));
}

QImage symbolStampImage(const QString& name, const QColor& color)
{
    const bool check = name == u"checkmark";
    if (!check && name != u"xmark")
        return {};
    // A bold symbol at 40 points: strokes with round ends, as the symbol font draws them.
    const QSizeF size = check ? QSizeF(44, 40) : QSizeF(40, 40);
    QImage image = transparentCanvas(size);
    if (image.isNull())
        return image;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The 6-wide pen with round ends reaches 3 past the points. The check's ink spans x 3 to 41 of
    // 44 and y 4 to 36 of 40, the cross 5 to 35 of 40, so both fit.
    p.setPen(QPen(color, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath path;
    if (check) {
        path.moveTo(6, 22);
        path.lineTo(17, 33);
        path.lineTo(38, 7);
    } else {
        path.moveTo(8, 8);
        path.lineTo(32, 32);
        path.moveTo(32, 8);
        path.lineTo(8, 32);
    }
    p.drawPath(path);
    p.end();
    return image;
}

QImage customStampImage(const Custom& stamp)
{
    // The date is today's at the moment of drawing, since a stamp stores only whether it has one.
    return draw(customStampLayout(stamp, stamp.date ? dateText() : QString()));
}

// ---- lists

QString initials(const QString& name)
{
    QString result;
    // Runs of spaces give no empty pieces, so at(0) has something to take. "one two three four"
    // gives "ott": the case is kept and the fourth word is left out.
    for (const QString& piece : name.split(u' ', Qt::SkipEmptyParts)) {
        if (result.size() >= 3)
            break;
        result += piece.at(0);
    }
    return result;
}

QString accountName()
{
    // Empty both when nobody is signed in and when the account has no name; builtInStamps() then
    // leaves out the initials.
    const std::optional<Me>& me = PDFAccount::shared().session().me();
    return me && me->user.name ? *me->user.name : QString();
}

QList<std::pair<QString, QImage>> builtInStamps()
{
    return builtInStamps(accountName());
}

QList<std::pair<QString, QImage>> builtInStamps(const QString& name)
{
    const QColor green = stampColor(QStringLiteral("green"));
    const QColor red = stampColor(QStringLiteral("red"));
    const QColor blue = stampColor(QStringLiteral("blue"));
    const QColor black(Qt::black);
    QList<std::pair<QString, QImage>> stamps;
    const auto framed = [&stamps](const QString& label, const QColor& color) {
        stamps.append({label, framedStampImage(label, color)});
    };
    framed(tr("Approved"), green);
    framed(tr("Paid"), green);
    framed(tr("Draft"), blue);
    framed(tr("Confidential"), red);
    framed(tr("Rejected"), red);
    stamps.append({tr("Today's date"), stampTextImage(dateText(), black, 20)});
    stamps.append({tr("Check mark"), symbolStampImage(QStringLiteral("checkmark"), black)});
    stamps.append({tr("Cross"), symbolStampImage(QStringLiteral("xmark"), black)});
    const QString letters = initials(name);
    if (!letters.isEmpty())
        stamps.append({tr("Initials"), stampTextImage(letters, black, 26)});
    return stamps;
}

QList<Entry> stampEntries(bool includeCustom)
{
    QList<Entry> entries;
    if (includeCustom) {
        const QList<Custom> custom = loadCustomStamps();
        // The index counts the stamps that could be read, the same count removeCustomStamp() works
        // on.
        for (int i = 0; i < custom.size(); ++i)
            entries.append({custom.at(i).text, customStampImage(custom.at(i)), i});
    }
    for (auto& [name, image] : builtInStamps())
        entries.append({name, image, std::nullopt});
    return entries;
}

QList<std::pair<QString, QImage>> allStampImages()
{
    QList<std::pair<QString, QImage>> all;
    for (const Entry& e : stampEntries(true))
        all.append({e.name, e.image});
    return all;
}

} // namespace parvel::Stamps
