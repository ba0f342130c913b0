/*
 * Reads the user's saved personal details from the settings and matches them to form fields by
 * words in the field's name. The canvas gets this as a set of callbacks that hold no data: the
 * ones needing the details load them again at each call, so a change in the settings counts from
 * the next call on. Filling a whole form walks the pages, picks the empty text fields and writes
 * the matches through the document state as one undo group.
 */
#include "mcp/MyDetails.h"

#include "document/DocState.h"
#include "document/UndoManager.h"
#include "pdf/Document.h"
#include "pdf/PageForms.h"
#include "platform/Failure.h"
#include "platform/Settings.h"
#include "platform/OutsideJson.h"

#include <QDate>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QStringList>

namespace parvel {

// Accepts the setting either as JSON text or as a variant map, which is turned into JSON first so
// that both take the same path. Anything that doesn't parse to an object gives empty details, not
// an error.
MyDetails loadMyDetails()
{
    MyDetails details;
    const QVariant stored = Settings::shared().value(QStringLiteral("myDetails"));
    QByteArray bytes = stored.toByteArray();
    if (stored.typeId() == QMetaType::QVariantMap)
        bytes = QJsonDocument(QJsonObject::fromVariantMap(stored.toMap())).toJson();
    const QJsonDocument json = parseOutsideJsonDocument(bytes);
    if (!json.isObject())
        return details;
    const QJsonObject o = json.object();
    // A key that is absent or not a string reads as an empty string, which the matching treats as
    // not saved.
    const auto text = [&o](const char* key) { return o.value(QLatin1String(key)).toString(); };
    details.name = text("name");
    details.email = text("email");
    details.phone = text("phone");
    details.company = text("company");
    details.address = text("address");
    details.city = text("city");
    details.postalCode = text("postalCode");
    details.country = text("country");
    details.birthDate = text("birthDate");
    return details;
}

// Looks for keywords anywhere in the lower-cased name and returns the first group that matches and
// has a value. The result is therefore never an empty string; no match gives nullopt.
std::optional<QString> MyDetails::valueForField(const QString& field, const MyDetails& d)
{
    QString name = field.toLower();
    name.replace(u'_', u' ');
    const QString today = QLocale().toString(QDate::currentDate(), QLocale::ShortFormat);
    // The order matters, with specific words before general ones. "Email address" must reach the
    // email before "address", "Company name" the company before "name", and "Date_of_Birth" the
    // birth date before "date", which would give today's date.
    const QList<std::pair<QStringList, QString>> groups = {
        {{QStringLiteral("email"), QStringLiteral("e-mail"), QStringLiteral("mail")}, d.email},
        {{QStringLiteral("phone"), QStringLiteral("tel"), QStringLiteral("mobile")}, d.phone},
        {{QStringLiteral("company"), QStringLiteral("organisation"), QStringLiteral("organization"),
          QStringLiteral("employer")},
         d.company},
        {{QStringLiteral("postal"), QStringLiteral("zip"), QStringLiteral("postcode")},
         d.postalCode},
        {{QStringLiteral("city"), QStringLiteral("town")}, d.city},
        {{QStringLiteral("country")}, d.country},
        {{QStringLiteral("address"), QStringLiteral("street")}, d.address},
        {{QStringLiteral("birth"), QStringLiteral("dob")}, d.birthDate},
        {{QStringLiteral("name")}, d.name},
        {{QStringLiteral("date"), QStringLiteral("today")}, today},
    };
    for (const auto& [keywords, value] : groups) {
        if (value.isEmpty())
            continue;
        for (const QString& keyword : keywords) {
            if (name.contains(keyword))
                return value;
        }
    }
    return std::nullopt;
}

CanvasServices::Details myDetailsForCanvas()
{
    CanvasServices::Details details;
    details.any = [] { return loadMyDetails() != MyDetails{}; };
    details.valueForField = [](const QString& nameOrLabel) {
        return MyDetails::valueForField(nameOrLabel, loadMyDetails());
    };
    details.setWidgetValue = [](DocState& state, const pdf::Page& page, int widget,
                                const QString& value) { state.fillInField(page, widget, value); };
    // Returns the number of fields filled. With nothing saved it returns 0 before an undo group is
    // opened.
    details.fillFromMyDetails = [](DocState& state) {
        const MyDetails saved = loadMyDetails();
        if (saved == MyDetails{})
            return 0;
        int filled = 0;
        UndoManager::Group group = UndoManager::group(state.undo(), QObject::tr("Fill Form"));
        const pdf::Document document = state.pdf();
        for (int i = 0; i < document.pageCount(); ++i) {
            // Caught page by page, so a failure on one page doesn't stop the pages after it.
            try {
                const pdf::Page page = document.page(i);
                for (const pdf::PageForms::Field& field : pdf::PageForms::read(page).fields) {
                    // An answered field is never overwritten.
                    if (field.kind != pdf::PageForms::FieldKind::Text || field.readOnly ||
                        !field.value.isEmpty())
                        continue;
                    if (const std::optional<QString> value =
                            MyDetails::valueForField(field.name, saved)) {
                        state.fillInField(page, field.object, *value);
                        // Counted only after the write returned, so a field whose write throws is
                        // not included.
                        ++filled;
                    }
                }
            } catch (const Failure&) {
                // A page whose fields can't be read or written keeps them as they are.
            }
        }
        group.end();
        return filled;
    };
    return details;
}

} // namespace parvel
