/*
 * Sends one batch of text blocks to the translation service and turns the answer into a map from
 * block id to translated text. The batch is serialised to JSON and posted, and once the transfer
 * ends the body and the HTTP status go together to the reader. The reader hands back a whole map
 * or throws, so a caller gets no partial result from a broken reply.
 */
#include "translate/TranslateClient.h"

#include "cloud/AppJSONPost.h"
#include "platform/OutsideJson.h"

#include <nlohmann/json.hpp>

namespace parvel {

namespace {

constexpr int kTimeoutMs = 300 * 1000;

using json = nlohmann::json;

std::string utf8(const QString& text)
{
    return text.toStdString();
}

[[noreturn]] void unreadable(const char* why)
{
    throw TranslateFailure(QString(), QString::fromLatin1(why));
}

} // namespace

QByteArray TranslateBody::toJson() const
{
    json list = json::array();
    for (const Block& block : blocks)
        list.push_back({{"id", utf8(block.id)}, {"text", utf8(block.text)}});
    const json body = {{"docKey", utf8(docKey)},
                       {"first", first},
                       {"pages", pages},
                       {"target", utf8(target)},
                       {"blocks", std::move(list)}};
    // Text that isn't valid Unicode is replaced rather than failing the whole batch.
    return QByteArray::fromStdString(body.dump(-1, ' ', false, json::error_handler_t::replace));
}

// The checks run in an order that keeps the most telling failure. An error named in the body is
// thrown before the status is looked at, so a 402 with {"error": "quota"} gives the code "quota",
// while a 500 with an empty object gives "status".
QHash<QString, QString> readTranslateReply(const QByteArray& body, std::optional<int> status)
{
    const json value = parseOutsideJson(body);
    if (value.is_discarded() || !value.is_object())
        unreadable("The reply is not a JSON object.");
    // An error of null counts as no error, and one that isn't a string gets the plain code
    // "error".
    if (const auto error = value.find("error"); error != value.end() && !error->is_null()) {
        const QString code = error->is_string() ? QString::fromStdString(error->get<std::string>())
                                                : QStringLiteral("error");
        throw TranslateFailure(code, QStringLiteral("The service answered with an error."));
    }
    QHash<QString, QString> translations;
    // A missing or null list leaves the map empty and is no failure, so a caller can't count on
    // finding each id it sent.
    if (const auto list = value.find("translations"); list != value.end() && !list->is_null()) {
        if (!list->is_array())
            unreadable("The reply's translations are not a list.");
        for (const json& item : *list) {
            if (!item.is_object())
                unreadable("A translation is not an object.");
            const auto id = item.find("id");
            const auto text = item.find("text");
            if (id == item.end() || text == item.end() || !id->is_string() || !text->is_string())
                unreadable("A translation lacks its id or text.");
            translations.insert(QString::fromStdString(id->get<std::string>()),
                                QString::fromStdString(text->get<std::string>()));
        }
    }
    // A failed request is no answer, even when its body reads like one.
    if (!status || *status < 200 || *status > 299)
        throw TranslateFailure(QStringLiteral("status"), QStringLiteral("The service failed."));
    return translations;
}

// The parameters are taken by value because a coroutine can outlive the caller's variables while
// it is suspended.
QCoro::Task<QHash<QString, QString>> postTranslateBatch(TranslateBody body, std::optional<QString> bearer)
{
    auto posting = postAppJSON(QStringLiteral("api/app/translate"), body.toJson(), std::move(bearer), kTimeoutMs);
    const APIReply reply = co_await posting;
    co_return readTranslateReply(reply.body, reply.status);
}

} // namespace parvel
