/*
 * Turns dates and moments into text with ICU's formatter for the given locale. The two day
 * functions share one helper and differ in the ICU style and the Qt format they pass; the
 * date-and-time function opens a formatter of its own. Whenever ICU reports an error or the text
 * doesn't fit the buffer, QLocale writes the text instead, so callers get no error to handle.
 */
#include "platform/LocaleDates.h"

#include <QDateTime>
#include <QTime>

#include <unicode/udat.h>

#include <memory>

namespace parvel {

namespace {

QString dateString(const QDate& date, const QLocale& locale, UDateFormatStyle style,
                   QLocale::FormatType fallback)
{
    const QByteArray name = locale.name().toUtf8();
    UErrorCode error = U_ZERO_ERROR;
    struct Closer {
        void operator()(UDateFormat* f) const { udat_close(f); }
    };
    const std::unique_ptr<UDateFormat, Closer> format(
        udat_open(UDAT_NONE, style, name.constData(), nullptr, -1, nullptr, -1, &error));
    if (U_FAILURE(error) || !format)
        return locale.toString(date, fallback);
    // Noon of that day in the formatter's zone (the local one): no zone change moves it to the
    // day before or after.
    const QDateTime noon(date, QTime(12, 0));
    char16_t buffer[64];
    error = U_ZERO_ERROR;
    const int32_t length = udat_format(format.get(), static_cast<UDate>(noon.toMSecsSinceEpoch()),
                                       buffer, 64, nullptr, &error);
    // ICU returns the full length the text needs, even beyond the buffer. A text of exactly 64
    // units fits without its terminator and is only a warning to ICU, so the length test sends it
    // to the fallback too.
    if (U_FAILURE(error) || length <= 0 || length >= 64)
        return locale.toString(date, fallback);
    return QString::fromUtf16(buffer, length);
}

} // namespace

QString shortDateString(const QDate& date, const QLocale& locale)
{
    return dateString(date, locale, UDAT_SHORT, QLocale::ShortFormat);
}

QString mediumDateString(const QDate& date, const QLocale& locale)
{
    // QLocale has no medium format, so the fallback is the long one.
    return dateString(date, locale, UDAT_MEDIUM, QLocale::LongFormat);
}

QString dateTimeString(const QDateTime& moment, DateStyle style, const QLocale& locale)
{
    const QByteArray name = locale.name().toUtf8();
    UErrorCode error = U_ZERO_ERROR;
    struct Closer {
        void operator()(UDateFormat* f) const { udat_close(f); }
    };
    // The time style comes first, then the date style. No time zone is given, so the moment is
    // shown in ICU's default zone.
    const std::unique_ptr<UDateFormat, Closer> format(
        udat_open(UDAT_SHORT, style == DateStyle::numeric ? UDAT_SHORT : UDAT_MEDIUM,
                  name.constData(), nullptr, -1, nullptr, -1, &error));
    if (U_FAILURE(error) || !format)
        return locale.toString(moment, QLocale::ShortFormat);
    char16_t buffer[128];
    error = U_ZERO_ERROR;
    const int32_t length = udat_format(format.get(), static_cast<UDate>(moment.toMSecsSinceEpoch()),
                                       buffer, 128, nullptr, &error);
    if (U_FAILURE(error) || length <= 0 || length >= 128)
        return locale.toString(moment, QLocale::ShortFormat);
    return QString::fromUtf16(buffer, length);
}

} // namespace parvel
