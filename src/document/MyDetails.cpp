/*
 * Keeps a person's details as JSON in the settings and picks the one that suits a form field from
 * the field's name. The JSON, the labelled list and the field accessor share one index order, so
 * the three lists behind them must change together. Matching lowers the name, splits it into words
 * and tries keyword groups in a fixed order until one with a value fits. Saving writes the details
 * and the time, then queues a signal for listeners.
 */
#include "document/MyDetails.h"

#include "platform/LocaleDates.h"
#include "platform/OutsideJson.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QStringList>

namespace parvel {
namespace {

// Ties one detail to the words that reveal it in a field's name. Keywords must be in lower case,
// since the name is lowered before the comparison.
struct KeywordGroup {
    QString MyDetails::*detail; // none: today's date
    QStringList keywords;
};

// The order decides when a name fits several groups, so the telling words come before the general
// ones. "Email address" has to reach email before address, "company name" company before name, and
// "date of birth" the birth date before today's date.
const QList<KeywordGroup>& keywordGroups()
{
    static const QList<KeywordGroup> groups = {
        {&MyDetails::email, {"e-mail", "email", "courriel", "mail"}},
        {&MyDetails::phone, {"phone", "tel", "mobile", "téléphone", "telephone", "cell"}},
        {&MyDetails::company,
         {"company", "organization", "organisation", "société", "societe", "employer",
          "entreprise"}},
        {&MyDetails::postalCode, {"postal", "zip", "code postal", "postcode"}},
        {&MyDetails::city, {"city", "ville", "town"}},
        {&MyDetails::country, {"country", "pays"}},
        {&MyDetails::address, {"address", "adresse", "street", "rue"}},
        {&MyDetails::birthDate, {"birth", "naissance", "dob"}},
        {&MyDetails::name, {"full name", "name", "nom", "signer", "applicant", "your name"}},
        {nullptr, {"date", "today"}},
    };
    return groups;
}

// The words of a normalised field name: its runs of letters.
QStringList wordsOf(const QString& name)
{
    QStringList words;
    QString word;
    for (const QChar c : name) {
        if (c.isLetter()) {
            word += c;
        } else if (!word.isEmpty()) {
            words << word;
            word.clear();
        }
    }
    // Adds the last word, which has no separator after it to close it: "tel_2 home" gives "tel"
    // and "home".
    if (!word.isEmpty())
        words << word;
    return words;
}

// A short keyword inside a longer word says nothing ("tel" in "hotel", "name" in "username"),
// so those must stand as a word of their own; longer keywords are telling anywhere.
bool mentions(const QString& normalised, const QStringList& words, const QString& keyword)
{
    if (keyword.size() <= 4)
        return words.contains(keyword);
    return normalised.contains(keyword);
}

} // namespace

// The order must be that of `keys` and of the labels in labelledValues, or values would be stored
// under the wrong names. The index must be below nine; it isn't checked.
QString& MyDetails::field(std::size_t index)
{
    QString* fields[] = {&name,    &email,      &phone,   &company,  &address,
                         &city,    &postalCode, &country, &birthDate};
    return *fields[index];
}

const QString& MyDetails::field(std::size_t index) const
{
    // Borrows the other overload's list instead of repeating it. The cast is harmless because
    // nothing is written and the result is const again.
    return const_cast<MyDetails*>(this)->field(index);
}

// Empty details are written too, because fromJson refuses an object that lacks one of the keys.
QByteArray MyDetails::toJson() const
{
    QJsonObject o;
    for (std::size_t i = 0; i < keys.size(); ++i)
        o.insert(QLatin1String(keys[i]), field(i));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<MyDetails> MyDetails::fromJson(const QByteArray& json)
{
    const QJsonDocument doc = parseOutsideJsonDocument(json);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    MyDetails details;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const QJsonValue v = o.value(QLatin1String(keys[i]));
        // A missing key gives an undefined value, which isn't a text either, so one absent or
        // mistyped entry rejects the whole object. Additional keys are ignored.
        if (!v.isString())
            return std::nullopt;
        details.field(i) = v.toString();
    }
    return details;
}

std::optional<QString> MyDetails::valueForField(const QString& fieldName, const QDate& today) const
{
    if (fieldName.isEmpty())
        return std::nullopt;
    QString normalised = fieldName.toLower();
    // Underscores become spaces so that keywords of two words can match: "Code_Postal" turns into
    // "code postal".
    normalised.replace(u'_', u' ');
    const QStringList words = wordsOf(normalised);
    for (const KeywordGroup& group : keywordGroups()) {
        const QString value = group.detail ? this->*group.detail : shortDateString(today);
        // A detail that wasn't given drops its whole group, and the search goes on with the groups
        // after it.
        if (value.isEmpty())
            continue;
        for (const QString& keyword : group.keywords) {
            if (mentions(normalised, words, keyword))
                return value;
        }
    }
    return std::nullopt;
}

QList<std::pair<QString, QString>> MyDetails::labelledValues() const
{
    static const char* const labels[] = {"name", "email",       "phone",   "company",
                                         "address", "city",     "postal code", "country",
                                         "date of birth"};
    QList<std::pair<QString, QString>> out;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!field(i).isEmpty())
            out.append({QLatin1String(labels[i]), field(i)});
    }
    return out;
}

MyDetails loadMyDetails(const Settings& settings)
{
    // Absent and unreadable data end the same way, as details that are all empty, so callers have
    // no error to handle.
    return MyDetails::fromJson(settingData(settings, SettingKeys::myDetails)).value_or(MyDetails{});
}

MyDetails loadMyDetails()
{
    return loadMyDetails(Settings::shared());
}

void saveMyDetails(const MyDetails& details, Settings& settings)
{
    setSetting(settings, SettingKeys::myDetails, details.toJson());
    // Seconds since 1970 with the milliseconds as a fraction: 1500 ms is stored as 1.5.
    setSetting(settings, SettingKeys::myDetailsAt,
               double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
    // The sync starts its own wait afterwards, on the main thread; the save doesn't wait for it.
    QMetaObject::invokeMethod(&MyDetailsEvents::shared(), &MyDetailsEvents::saved,
                              Qt::QueuedConnection);
}

void saveMyDetails(const MyDetails& details)
{
    saveMyDetails(details, Settings::shared());
}

MyDetailsEvents& MyDetailsEvents::shared()
{
    // Created once and not deleted, so a signal still queued while the program ends finds its
    // object. The object belongs to the thread that calls this first, and queued signals are
    // delivered there.
    static MyDetailsEvents* events = new MyDetailsEvents;
    return *events;
}

} // namespace parvel
