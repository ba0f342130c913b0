#pragma once

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <optional>
#include <utility>

namespace parvel {

class Settings;

// The person's saved details for filling forms. An empty text means "not given"; nothing is
// trimmed, checked or formatted, and the date of birth is free text as typed.
struct MyDetails {
    QString name, email, phone, company, address, city, postalCode, country, birthDate;

    bool operator==(const MyDetails&) const = default;
    bool isEmpty() const { return *this == MyDetails{}; }

    // The nine fields by their JSON names, in field order.
    static constexpr std::array<const char*, 9> keys = {
        "name", "email", "phone", "company", "address", "city", "postalCode", "country",
        "birthDate"};
    QString& field(std::size_t index);
    const QString& field(std::size_t index) const;

    // A JSON object of exactly the nine keys, each a text.
    QByteArray toJson() const;
    // Nothing unless `json` is an object holding all nine keys as texts.
    static std::optional<MyDetails> fromJson(const QByteArray& json);

    // The text that belongs in a form field, judged from the field's name alone, or nothing.
    // Keywords of four letters or fewer must be a whole word of the name ("tel" is not found in
    // "hotel", nor "nom" in "prénom"); longer ones may sit anywhere in it. `today` fills a date
    // field.
    std::optional<QString> valueForField(const QString& fieldName,
                                         const QDate& today = QDate::currentDate()) const;

    // The given details under English labels ("name", …, "postal code", "date of birth"), in
    // field order, for the assistant. Empty values are left out.
    QList<std::pair<QString, QString>> labelledValues() const;
};

// The saved details ("myDetails"); all empty when none are saved or they can't be read. Read
// afresh on every call, so a saved change counts at once everywhere.
MyDetails loadMyDetails(const Settings& settings);
MyDetails loadMyDetails();

// Saves the details and the time of the change ("myDetailsAt"), then tells MyDetailsEvents.
void saveMyDetails(const MyDetails& details, Settings& settings);
void saveMyDetails(const MyDetails& details);

// Told, on the main thread, after each save of the details here (not when a copy from the
// account replaces them). The details' sync with the account listens.
class MyDetailsEvents : public QObject {
    Q_OBJECT
public:
    static MyDetailsEvents& shared();

signals:
    void saved();
};

} // namespace parvel
