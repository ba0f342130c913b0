#pragma once

#include "platform/Failure.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace parvel {

// One request to the translation service: one batch of blocks of one page.
struct TranslateBody {
    struct Block {
        QString id;
        QString text; // whole, untrimmed
    };
    QString docKey;
    bool first = false;
    int pages = 0;
    QString target; // the language's English name
    QList<Block> blocks;

    QByteArray toJson() const;
};

// A reply that names an error, or that couldn't be read: the job stops either way.
class TranslateFailure : public Failure {
public:
    TranslateFailure(QString code, QString message)
        : Failure(std::move(message)), m_code(std::move(code))
    {
    }
    const QString& code() const { return m_code; }

private:
    QString m_code;
};

// The translations of a reply, by block id (a later one for the same id wins). Throws
// TranslateFailure for a reply that names an error, for one that isn't the expected JSON and
// for an HTTP status outside 2xx, whatever its body holds.
QHash<QString, QString> readTranslateReply(const QByteArray& body, std::optional<int> status);

// Posts the batch to "api/app/translate" under the service's base URL (with the token when
// there is one) and reads the reply. Throws APIError (offline) when the transfer fails or
// times out (300 s), and TranslateFailure as readTranslateReply.
QCoro::Task<QHash<QString, QString>> postTranslateBatch(TranslateBody body, std::optional<QString> bearer);

} // namespace parvel
