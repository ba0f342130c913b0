/*
 * Turns the service's JSON replies into value types, reads its timestamps and hashes the listing
 * and job file types. Each decode parses the bytes once and passes a small reader function for
 * every nested object or array, so a nested type's JSON keys are named in one place. Dates stay
 * texts while decoding; parseCloudDate is a separate step that gives nothing for a text it can't
 * accept.
 */
#include "cloud/CloudModels.h"

#include "cloud/CloudHash.h"
#include "cloud/JsonReader.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace parvel {
namespace {

Me::User readUser(const JsonReader& r)
{
    return {r.string("id"), r.optString("email"), r.optString("name"), r.optString("image"),
            r.optString("role")};
}

Me::Links readLinks(const JsonReader& r)
{
    return {r.string("account"), r.string("support")};
}

Me::Device readDevice(const JsonReader& r)
{
    return {r.string("id"), r.optString("name")};
}

CloudFolder readFolder(const JsonReader& r)
{
    return {r.string("id"), r.string("name")};
}

CloudPage::Crumb readCrumb(const JsonReader& r)
{
    return {r.string("id"), r.string("name")};
}

CloudFile readFile(const JsonReader& r)
{
    // Values fill the members by position, so the order here must follow the struct's: two swapped
    // texts would still compile. JobFile takes its type before its size, unlike this one.
    return {r.string("id"),   r.string("name"),         r.integer("size"),
            r.string("type"), r.optString("createdAt"), r.optBool("starred")};
}

JobFile readJobFile(const JsonReader& r)
{
    return {r.string("name"), r.string("type"), r.integer("size"), r.string("path")};
}

} // namespace

Me Me::decode(const QByteArray& bytes)
{
    const JsonReader r = JsonReader::parse(bytes);
    return {r.object("user", readUser), r.object("links", readLinks),
            r.optObject("device", readDevice)};
}

CloudPage CloudPage::decode(const QByteArray& bytes)
{
    const JsonReader r = JsonReader::parse(bytes);
    CloudPage page;
    page.folders = r.objects("folders", readFolder);
    page.files = r.objects("files", readFile);
    // A listing may leave out "path" or send null; page.path then keeps its initial value and the
    // array reader isn't called.
    if (r.value().contains("path") && !r.value()["path"].is_null())
        page.path = r.objects("path", readCrumb);
    page.team = r.optBool("team");
    return page;
}

JobView JobView::decode(const QByteArray& bytes)
{
    const JsonReader r = JsonReader::parse(bytes);
    JobView job;
    job.id = r.string("id");
    job.tool = r.string("tool");
    job.status = r.string("status");
    job.progress = r.optNumber("progress");
    job.error = r.optString("error");
    job.files = r.objects("files", readJobFile);
    return job;
}

// Gives the moment in UTC, or nothing when the form or a range is wrong. A fraction is padded or
// cut to three digits: ".5" is 500 ms and ".12399" is 123 ms, never rounded up.
std::optional<QDateTime> parseCloudDate(const QString& text)
{
    // The internet date-time form: a full date, "T", the time, optional fractional seconds and
    // a zone that is "Z" or a signed hours:minutes offset.
    static const QRegularExpression form(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:(Z)|([+-])(\d{2}):(\d{2}))$)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const auto number = [&m](int group) { return m.captured(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    const int hour = number(4), minute = number(5), second = number(6);
    // The pattern checks only digit counts, so "2023-02-30" gets this far and is refused here, as
    // is a leap second of 60.
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    // Milliseconds from the fraction's first three digits; finer digits cannot be kept.
    const int millis = m.captured(7).leftJustified(3, QLatin1Char('0')).left(3).toInt();
    // Stays 0 for "Z"; otherwise "-05:30" becomes -(5 * 3600 + 30 * 60) = -19800.
    int offsetSeconds = 0;
    if (m.captured(8).isEmpty()) {
        const int offsetHours = number(10), offsetMinutes = number(11);
        if (offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (m.captured(9) == "-" ? -1 : 1);
    }
    const QDateTime local(date, QTime(hour, minute, second, millis), Qt::UTC);
    // The clock time was taken as if it were UTC, so the offset is subtracted: 01:30 at "+02:00"
    // becomes 23:30 the day before.
    return local.addSecs(-offsetSeconds);
}

size_t qHash(const CloudFolder& f, size_t seed) noexcept
{
    return cloudhash::fields(seed, f.id, f.name);
}

size_t qHash(const CloudPage::Crumb& c, size_t seed) noexcept
{
    return cloudhash::fields(seed, c.id, c.name);
}

size_t qHash(const CloudFile& f, size_t seed) noexcept
{
    // Equal files must hash alike, so a field that equality ignores can't be added here.
    return cloudhash::fields(seed, f.id, f.name, f.size, f.type, f.createdAt, f.starred);
}

size_t qHash(const JobFile& f, size_t seed) noexcept
{
    return cloudhash::fields(seed, f.name, f.type, f.size, f.path);
}

} // namespace parvel
