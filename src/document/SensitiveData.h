#pragma once

#include "document/RegularExpression.h"

#include <QList>
#include <QString>

#include <optional>

namespace parvel {

// A kind of personal data that can be found in a page's text and marked for redaction.
struct SensitiveKind {
    QString id;      // "email", "phone", "card" or "id"
    QString label;   // shown to people
    QString pattern; // ICU regular expression, searched with case ignored
};

// Emails, phone numbers, card and bank numbers, ID and tax numbers, in this order: the order
// the redaction panel and the MCP tools list them in.
const QList<SensitiveKind>& sensitiveKinds();

// The pattern of the kind with this id; none for an id that isn't in the table.
std::optional<QString> sensitivePattern(const QString& id);

// Where the kind's pattern matches the text, case ignored, in text order (UTF-16 units). Phone
// candidates also pass isLikelyPhoneNumber against the card and id matches of the same text. An
// unknown kind gives none.
QList<TextRange> sensitiveMatches(const QString& kind, const QString& text);

// The phone filter for one candidate: 9 to 13 numbers (any script's), no date or amount inside
// (when `dateOrAmount` is given), and no unit shared with an excluded range.
bool isLikelyPhoneNumber(const TextRange& range, const QString& text,
                         const RegularExpression* dateOrAmount, const QList<TextRange>& excluded);

// What rules a phone candidate out as a date or an amount.
extern const QString dateOrAmountPattern;

} // namespace parvel
