/*
 * Builds the wording shown for share links and checks the typed recipients. Dates go through ICU:
 * each call opens a formatter for the requested locale, and icuText runs it twice, to size and
 * then to fill a string. A formatter that can't be opened leads to a simpler form, from relative
 * phrase to plain date to Qt's short date. The summary and the meta line collect translated parts
 * in a fixed order and join them.
 */
#include "sharing/ShareLinkTexts.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>

#include <unicode/udat.h>
#include <unicode/udisplaycontext.h>
#include <unicode/ureldatefmt.h>

#include <cmath>
#include <memory>
#include <string>

namespace parvel {
namespace {

const QString separator = QStringLiteral(" \u00B7 ");

QString tr(const char* text)
{
    return QCoreApplication::translate("ShareLinks", text);
}

QByteArray localeName(const ShareLinkFormatting& formatting)
{
    return (formatting.locale.isEmpty() ? QLocale().name() : formatting.locale).toUtf8();
}

// ICU writes into a buffer it sizes on a first call.
template <typename Write> QString icuText(Write write)
{
    UErrorCode error = U_ZERO_ERROR;
    const int32_t length = write(nullptr, 0, &error);
    // With no room given, the sizing call is expected to end in an overflow error while still
    // returning the length. Another error, or an empty result, gives an empty string.
    if (length <= 0 || (U_FAILURE(error) && error != U_BUFFER_OVERFLOW_ERROR))
        return {};
    // One extra unit for the closing NUL: "Mar 4, 2025" has 11 units, gets 12 and is cut back to
    // 11.
    std::u16string buffer(std::size_t(length) + 1, u'\0');
    // ICU does nothing when handed a status that already holds a failure, so the overflow from the
    // sizing call has to be cleared.
    error = U_ZERO_ERROR;
    write(reinterpret_cast<UChar*>(buffer.data()), int32_t(buffer.size()), &error);
    if (U_FAILURE(error))
        return {};
    buffer.resize(std::size_t(length));
    return QString::fromStdU16String(buffer);
}

// The largest unit of which at least one whole has passed, as the platform's relative
// formatter chooses it; under a minute counts in seconds.
std::pair<double, URelativeDateTimeUnit> relativeAmount(qint64 seconds)
{
    struct Unit {
        qint64 length;
        URelativeDateTimeUnit unit;
    };
    // Longest first, because the loop takes the first unit that fits. Months count as 30 days and
    // years as 365, so 364 days come out as 12 months.
    static constexpr Unit units[] = {
        {365 * 86400, UDAT_REL_UNIT_YEAR}, {30 * 86400, UDAT_REL_UNIT_MONTH},
        {7 * 86400, UDAT_REL_UNIT_WEEK},   {86400, UDAT_REL_UNIT_DAY},
        {3600, UDAT_REL_UNIT_HOUR},        {60, UDAT_REL_UNIT_MINUTE},
    };
    const qint64 size = seconds < 0 ? -seconds : seconds;
    // The division rounds towards zero and keeps the sign, negative meaning past: -10800 s becomes
    // -3 hours and -5400 s becomes -1 hour.
    for (const Unit& unit : units)
        if (size >= unit.length)
            return {double(seconds / unit.length), unit.unit};
    return {double(seconds), UDAT_REL_UNIT_SECOND};
}

} // namespace

QString shareLinkDate(const QDateTime& when, const ShareLinkFormatting& formatting)
{
    const QByteArray locale = localeName(formatting);
    const std::u16string zone = formatting.timeZone.toStdU16String();
    UErrorCode error = U_ZERO_ERROR;
    const std::unique_ptr<UDateFormat, void (*)(UDateFormat*)> format(
        udat_open(UDAT_NONE, UDAT_MEDIUM, locale.constData(),
                  zone.empty() ? nullptr : reinterpret_cast<const UChar*>(zone.data()),
                  zone.empty() ? 0 : int32_t(zone.size()), nullptr, -1, &error),
        udat_close);
    // This fallback uses Qt's default locale and the local zone, whatever the formatting asks for.
    if (U_FAILURE(error) || !format)
        return QLocale().toString(when.toLocalTime().date(), QLocale::ShortFormat);
    // An absolute instant, so the zone `when` is expressed in doesn't affect the date; the
    // formatter's zone does.
    const UDate moment = static_cast<UDate>(when.toMSecsSinceEpoch());
    return icuText([&](UChar* buffer, int32_t capacity, UErrorCode* status) {
        return udat_format(format.get(), moment, buffer, capacity, nullptr, status);
    });
}

QString shareLinkRelativeDate(const QDateTime& when, const QDateTime& now,
                              const ShareLinkFormatting& formatting)
{
    const QByteArray locale = localeName(formatting);
    UErrorCode error = U_ZERO_ERROR;
    const std::unique_ptr<URelativeDateTimeFormatter, void (*)(URelativeDateTimeFormatter*)>
        format(ureldatefmt_open(locale.constData(), nullptr, UDAT_STYLE_LONG,
                                UDISPCTX_CAPITALIZATION_NONE, &error),
               ureldatefmt_close);
    if (U_FAILURE(error) || !format)
        return shareLinkDate(when, formatting);
    const auto [offset, unit] = relativeAmount(now.secsTo(when));
    // Named: "yesterday" rather than "1 day ago", "now" rather than "in 0 seconds".
    return icuText([&](UChar* buffer, int32_t capacity, UErrorCode* status) {
        return ureldatefmt_format(format.get(), offset, unit, buffer, capacity, status);
    });
}

QString shareLinkDaysText(int days)
{
    if (days == 1)
        return tr("1 day");
    return tr("%1 days").arg(days);
}

QString shareLinkSummary(bool listed, bool hasPassword, bool allowDownload,
                         const std::optional<QDateTime>& until, int days, bool hideDays,
                         const ShareLinkFormatting& formatting)
{
    QStringList parts;
    parts << (listed && !hasPassword ? tr("Public") : tr("Private"));
    // A given end date wins over the lifetime, whatever hideDays says. A listed link with a
    // password, no end date, 7 days and no download reads "Private · 7 days · view only ·
    // password".
    if (until)
        parts << tr("until %1").arg(shareLinkDate(*until, formatting));
    else if (!hideDays)
        parts << shareLinkDaysText(days);
    parts << (allowDownload ? tr("download allowed") : tr("view only"));
    if (hasPassword)
        parts << tr("password");
    return parts.join(separator);
}

QString shareLinkMetaLine(const ShareLinkItem& item, const QDateTime& now,
                          const ShareLinkFormatting& formatting)
{
    QStringList parts;
    parts << (item.views == 1 ? tr("1 view") : tr("%1 views").arg(item.views));
    parts << (item.downloads == 1 ? tr("1 download") : tr("%1 downloads").arg(item.downloads));
    // isActive also looks at the state, so a link the service has ended reads "Expired" even with
    // its date still ahead.
    parts << (item.isActive(now) ? tr("until %1").arg(shareLinkDate(item.expiresAt, formatting))
                                 : tr("Expired"));
    if (item.lastViewedAt)
        parts << tr("last opened %1")
                     .arg(shareLinkRelativeDate(*item.lastViewedAt, now, formatting));
    return parts.join(separator);
}

QStringList splitEmailList(const QString& text)
{
    // In "a, b" the comma and the space leave an empty piece between them; skipping it gives just
    // "a" and "b".
    static const QRegularExpression separators(QStringLiteral("[, ;\\n]"));
    return text.split(separators, Qt::SkipEmptyParts);
}

bool shareLinkAddressesValid(const QString& to)
{
    // Spaces, tabs and line ends only: nothing will be sent, which is fine.
    qsizetype begin = 0;
    // Trimming takes tabs and CRs off the ends, where splitEmailList would leave them in a piece.
    // A tab between two addresses stays inside one piece, which then fails the pattern.
    qsizetype end = to.size();
    const auto blank = [](QChar c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c.isSpace();
    };
    while (begin < end && blank(to.at(begin)))
        ++begin;
    while (end > begin && blank(to.at(end - 1)))
        --end;
    if (begin == end)
        return true;
    // \s is Unicode white space here, as in the pattern's home dialect.
    static const QRegularExpression address(
        QStringLiteral("^[^\\s@,;]+@[^\\s@,;]+\\.[a-zA-Z]{2,}$"),
        QRegularExpression::UseUnicodePropertiesOption);
    for (const QString& piece : splitEmailList(to.mid(begin, end - begin)))
        if (!address.match(piece).hasMatch())
            return false;
    return true;
}

} // namespace parvel
