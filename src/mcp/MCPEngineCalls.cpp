#include "mcp/MCPEngineCalls.h"
#include "platform/OutsideJson.h"

#include <QFile>

namespace parvel {

QCoro::Task<TextEngine::Hold> openFileInEngine(QString path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw MCPFailure(file.errorString());
    const QByteArray bytes = file.readAll();
    file.close();

    TextEngine& engine = TextEngine::shared();
    TextEngine::Hold hold = co_await engine.hold();
    // Built before the suspension point: GCC can't keep a literal's array in a coroutine frame.
    const QString method = QStringLiteral("open");
    nlohmann::json openArgs = nlohmann::json::array({bytes.toBase64().toStdString()});
    co_await engine.call(method, std::move(openArgs));
    // The engine now holds this file, no window's document: a window's next request sends its
    // own document again.
    engine.setOpenedRevision(std::nullopt);
    co_return hold;
}

QCoro::Task<QByteArray> callEnginePDF(QString method, nlohmann::json arguments)
{
    TextEngine& engine = TextEngine::shared();
    const QString answer = co_await engine.call(std::move(method), std::move(arguments));
    std::optional<QByteArray> pdf;
    try {
        const nlohmann::json reply = parseOutsideJson(answer.toUtf8());
        if (reply.is_object() && reply.contains("pdf") && reply["pdf"].is_string()) {
            const QByteArray text = QByteArray::fromStdString(reply["pdf"].get<std::string>());
            auto decoded =
                QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
            // No bytes is no PDF: writing an empty file would pass for a result.
            if (decoded && !decoded.decoded.isEmpty())
                pdf = std::move(decoded.decoded);
        }
    } catch (const std::exception&) {
    }
    if (!pdf) {
        const std::optional<QString>& last = engine.lastError();
        throw MCPFailure(
            last && !last->isEmpty() ? *last : QStringLiteral("The text engine couldn't do it."));
    }
    co_return *pdf;
}

QCoro::Task<QByteArray> addTextInEngine(int index, NewText text)
{
    std::string json;
    try {
        json = engine_json::toJson(text).dump();
    } catch (const std::exception&) {
        // Text that isn't valid Unicode can't be encoded: the engine gets an empty paragraph.
        json = "{}";
    }
    // Built before the suspension point: GCC can't keep a literal's array in a coroutine frame.
    const QString method = QStringLiteral("addText");
    nlohmann::json arguments = nlohmann::json::array({index, json, nullptr});
    co_return co_await callEnginePDF(method, std::move(arguments));
}

} // namespace parvel
