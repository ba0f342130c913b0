#pragma once

#include <QList>
#include <QString>

namespace parvel {

// A category of personal data that can be found in a document's text and marked for redaction.
struct SensitiveKind {
    QString id;
    QString title;   // shown to people
    QString pattern; // case-insensitive regular expression
};

// Emails, phone numbers, card and bank numbers, ID and tax numbers, in this order.
const QList<SensitiveKind>& sensitiveKinds();

// The ranges (start, length in UTF-16 units) where the kind matches the text, in text order,
// case ignored. Phone, card and ID matches also pass the kind's own checks (enough digits, a
// card number's check digit), which a pattern alone can't express. An unknown kind gives none.
QList<std::pair<qsizetype, qsizetype>> sensitiveMatches(const QString& kindId, const QString& text);

} // namespace parvel
