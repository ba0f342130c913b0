#pragma once

#include <QList>
#include <QString>

namespace parvel {

// Kinds of personal details found in page text: "email", "phone", "card" (card and bank
// numbers), "id" (ID and tax numbers), in that order.
struct SensitiveKind {
    QString id;
    QString label;
};
const QList<SensitiveKind>& sensitiveKinds();

// Where the kind matches the text (UTF-16 offsets and lengths), ignoring case, in text order;
// empty for an unknown kind.
QList<std::pair<int, int>> sensitiveMatches(const QString& kind, const QString& text);

} // namespace parvel
