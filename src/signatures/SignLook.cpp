/*
 * Turns a signature picture into what is placed on the page, according to the stored look: the
 * picture itself, or a stamp painted with text and either the picture or the signer's name. The
 * stamp is measured first, from the widest text line and the part to its right, and only then is
 * an image of that size made and painted. Lengths are in points throughout, and the image's device
 * pixel ratio turns them into pixels. The name comes from the account or the computer, and the
 * date from ICU, with Qt's format as the fallback.
 */
#include "signatures/SignLook.h"

#include "cloud/PDFAccount.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "platform/SystemUser.h"
#include "window/Looks.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QTimeZone>

#include <unicode/udat.h>

#include <algorithm>

namespace parvel {
namespace {

// Apart from the first, these are points, and vertical positions count up from the lower edge. The
// drawing is centred: 56 - 2.24 - 51.52 leaves 2.24 above it, as much as below.
constexpr double pixelsPerPoint = 4;
constexpr double imageHeight = 56;
constexpr double drawingY = 2.24;
constexpr double drawingHeight = 51.52;
constexpr double rightMargin = 4;
constexpr double textLeft = 6;
constexpr double firstLineTop = 40;
constexpr double lineGap = 1;

const QColor inkColour = QColor::fromRgbF(0.08f, 0.15f, 0.42f, 1);

QString localeDate(const QDateTime& when)
{
    UErrorCode error = U_ZERO_ERROR;
    const QByteArray locale = QLocale().name().toUtf8();
    // ICU takes the time style before the date style. The null zone means the default time zone,
    // and the two -1 lengths mark null-terminated or absent strings.
    UDateFormat* format =
        udat_open(UDAT_SHORT, UDAT_MEDIUM, locale.constData(), nullptr, -1, nullptr, -1, &error);
    if (U_FAILURE(error) || !format)
        return QLocale().toString(when, QLocale::ShortFormat);
    char16_t buffer[128];
    error = U_ZERO_ERROR;
    const int32_t length = udat_format(format, static_cast<UDate>(when.toMSecsSinceEpoch()), buffer,
                                       128, nullptr, &error);
    udat_close(format);
    // Text too long for the buffer is reported as an error, so it takes the Qt format instead of
    // being cut.
    if (U_FAILURE(error) || length <= 0)
        return QLocale().toString(when, QLocale::ShortFormat);
    return QString::fromUtf16(buffer, std::min<int32_t>(length, 127));
}

struct Line {
    QString text;
    QFont font;
    QColor colour;
    double width() const { return QFontMetricsF(font).horizontalAdvance(text); }
    double height() const { return QFontMetricsF(font).height(); }
};

} // namespace

QString signLookDate(const QDateTime& when)
{
    // Zones with no abbreviation of their own give an offset such as "UTC+03:00"; the line then
    // ends in the space alone.
    QString zone = when.timeZone().abbreviation(when);
    // The sign is part of each prefix, so a plain "UTC" or "GMT" is kept while "UTC+03:00" is
    // cleared.
    if (zone.startsWith(u"UTC+") || zone.startsWith(u"UTC-") || zone.startsWith(u"GMT+") ||
        zone.startsWith(u"GMT-") || zone.startsWith(u'+') || zone.startsWith(u'-'))
        zone.clear();
    return localeDate(when) + u' ' + zone;
}

QString signLookName()
{
    const std::optional<Me>& me = PDFAccount::shared().session().me();
    // An account can be signed in with no name set, so both are tested before falling back to the
    // computer's user.
    if (me && me->user.name)
        return *me->user.name;
    return SystemUser::fullName();
}

double signLookDrawingWidth(const QSizeF& size)
{
    // A drawing of 200 by 100 points becomes 200 * 51.52 / 100 = 103.04 wide. The lower bound of 1
    // keeps a size without height from dividing by zero.
    return size.width() * drawingHeight / std::max(1.0, size.height());
}

QImage applySignLook(const QImage& image)
{
    const QString look = settingString(Settings::shared(), SettingKeys::signLook);
    if (look == u"hand")
        return image;
    // It is the empty optional, not a null image, that makes the stamp show the name in large
    // type.
    std::optional<QImage> drawing;
    if (look == u"both")
        drawing = image;
    return drawSignLookStamp(drawing, signLookName());
}

QImage drawSignLookStamp(const std::optional<QImage>& drawing, const QString& name)
{
    const QColor grey = QColor::fromRgbF(0.35f, 0.35f, 0.35f, 1);
    const Line lines[3] = {
        {QCoreApplication::translate("SignLook", "Signed electronically by"), systemFont(7.5),
         grey},
        {name, systemFont(9, QFont::DemiBold), inkColour},
        {signLookDate(QDateTime::currentDateTime()), systemFont(7.5), grey},
    };
    double widest = 0;
    for (const Line& line : lines)
        widest = std::max(widest, line.width());
    // The text starts at 6, so adding 20 to the widest line leaves 14 points between the text and
    // the part on the right.
    const double column = widest + 10 + 10;
    const QFont large = systemFont(22, QFont::Medium);
    // A drawing's size in points: its pixels over its device pixel ratio.
    const QSizeF drawingSize = drawing && !drawing->isNull()
                                   ? QSizeF(drawing->size()) / drawing->devicePixelRatio()
                                   : QSizeF();
    const double right =
        drawing ? signLookDrawingWidth(drawingSize) : QFontMetricsF(large).horizontalAdvance(name);
    const double width = column + right + rightMargin;

    // A widest line of 90 and a right part of 103.04 give 110 + 103.04 + 4 = 217.04 points, cut to
    // 868 pixels by 224.
    QImage stamp(int(width * pixelsPerPoint), int(imageHeight * pixelsPerPoint),
                 QImage::Format_ARGB32_Premultiplied);
    if (stamp.isNull())
        return drawing ? *drawing : QImage();
    // A new QImage holds undefined pixels, so it is cleared before painting. The ratio is set
    // before the painter opens, which makes the painter's coordinates points.
    stamp.fill(Qt::transparent);
    stamp.setDevicePixelRatio(pixelsPerPoint);
    QPainter p(&stamp);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The drawing constants have y growing upwards from the lower left; the painter's grows down.
    const auto flip = [](double y, double h) { return imageHeight - y - h; };
    QColor bar = inkColour;
    bar.setAlphaF(0.55f);
    p.fillRect(QRectF(0, flip(8, 40), 1.2, 40), bar);
    double y = firstLineTop;
    for (int i = 0; i < 3; ++i) {
        const Line& line = lines[i];
        // Steps down by each line's own height, plus one point between lines. The first line's top
        // is 56 - 40 = 16 points from the upper edge whatever its font; if it is 9 high, the
        // second starts at 26.
        y = (i == 0 ? y : y - lineGap) - line.height();
        p.setFont(line.font);
        p.setPen(line.colour);
        const QRectF box(textLeft, flip(y, line.height()), line.width() + 1, line.height());
        p.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, line.text);
    }
    if (drawing) {
        if (!drawing->isNull())
            p.drawImage(QRectF(column, flip(drawingY, drawingHeight), right, drawingHeight),
                        *drawing);
    } else {
        p.setFont(large);
        p.setPen(inkColour);
        const double h = QFontMetricsF(large).height();
        p.drawText(QRectF(column, (imageHeight - h) * 0.5, right + 1, h),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, name);
    }
    p.end();
    return stamp;
}

} // namespace parvel
