// The bridge's writing operations: rewriting lines and paragraphs and adding text.
#include "textengine/EngineWorker.h"
#include "textengine/PageFonts.h"
#include "textengine/TextEngine.h"

#include <QCoro/QCoroFuture>

namespace parvel {

using json = nlohmann::json;

namespace {

// A font file is raw bytes, which JSON can't hold, so it travels as base64 text. Without a font an
// explicit null is returned, which keeps the argument in its place in the call's array.
json fontArgument(const std::optional<QByteArray>& font)
{
    return font ? json(font->toBase64().toStdString()) : json(nullptr);
}

} // namespace

// Reads the engine's answer and then the base64 inside it. With withPlan the answer must also
// carry a plan; without it only the PDF is read and out.plan stays empty. An unreadable answer,
// bad base64 and an empty PDF all end as a Failure worded by failureText(fallback).
TextEngine::Rewritten TextEngine::rewrittenFrom(const QString& answer, bool withPlan,
                                                const QString& fallback) const
{
    Rewritten out;
    QString pdf;
    try {
        if (withPlan) {
            const EngineOut decoded = engine_json::decodeOut(answer.toUtf8());
            pdf = decoded.pdf;
            out.plan = decoded.plan;
        } else {
            pdf = engine_json::decodePDFOut(answer.toUtf8()).pdf;
        }
    } catch (const DecodeFailure&) {
        throw Failure(failureText(fallback));
    }
    // Without the abort option Qt skips characters that aren't base64 and returns damaged bytes as
    // if they were good.
    const auto bytes =
        QByteArray::fromBase64Encoding(pdf.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // An empty string decodes without error to zero bytes, so emptiness needs its own test.
    if (!bytes || bytes.decoded.isEmpty())
        throw Failure(failureText(fallback));
    out.pdf = bytes.decoded;
    return out;
}

QCoro::Task<TextEngine::Rewritten> TextEngine::replace(Source source, int page, TextLine line,
                                                       QString newText)
{
    const TextLine l = line;
    const QString text = newText;
    std::optional<QByteArray> font;
    // The font file is loaded only when lineNeedsFont asks for it; otherwise the call carries null
    // in its place.
    if (lineNeedsFont(l, text))
        font = loadFontFileData(l);
    const QString command = QStringLiteral("replace");
    EngineCall call{
        command, json::array({page, l.id.toStdString(), text.toStdString(), fontArgument(font)})};
    const QString answer = co_await onDocument(std::move(source), std::move(call), command);
    Rewritten out = rewrittenFrom(answer, true, command);
    // Reached only after rewrittenFrom has produced a PDF, since it throws otherwise.
    m_held.reset();
    co_return out;
}

QCoro::Task<TextEngine::Rewritten>
TextEngine::replaceBlocks(Source source, int page, QList<BlockEdit> edits, TextBlock block)
{
    const QList<BlockEdit> list = edits;
    const TextBlock b = block;
    std::optional<QByteArray> font;
    // loadFontFileData works on a line, so the block is first turned into one by lineForBlock.
    if (blocksNeedFont(b, list))
        font = loadFontFileData(lineForBlock(b));
    // The edits are dumped to a string first, so the engine receives JSON text as one argument
    // inside the JSON array.
    EngineCall call{QStringLiteral("replaceBlocks"),
                    json::array({page, engine_json::toJsonArray(list).dump(), fontArgument(font)})};
    const QString answer =
        co_await onDocument(std::move(source), std::move(call), QStringLiteral("replace"));
    Rewritten out = rewrittenFrom(answer, true, QStringLiteral("replace"));
    m_held.reset();
    co_return out;
}

QCoro::Task<QByteArray> TextEngine::addText(Source source, int page, NewText text)
{
    const NewText t = text;
    EngineCall call{QStringLiteral("addText"),
                    json::array({page, engine_json::toJson(t).dump(), nullptr})};
    const QString answer =
        co_await onDocument(std::move(source), std::move(call), QStringLiteral("engine"));
    Rewritten out = rewrittenFrom(answer, false, QStringLiteral("engine"));
    m_held.reset();
    co_return out.pdf;
}

// Takes no Source and goes through submit instead of onDocument, so it has to check the reply
// itself. The caller also brings the font, which the other replacing methods look up on their own.
QCoro::Task<QByteArray> TextEngine::replaceOpenedBlocks(int page, QList<BlockEdit> edits,
                                                        std::optional<QByteArray> font)
{
    const QList<BlockEdit> list = edits;
    const std::optional<QByteArray> file = font;
    std::vector<EngineCall> calls;
    calls.push_back(
        EngineCall{QStringLiteral("replaceBlocks"),
                   json::array({page, engine_json::toJsonArray(list).dump(), fontArgument(file)})});
    QFuture<EngineReply> future = submit(std::move(calls), std::nullopt);
    const EngineReply reply = co_await future;
    // Comes before the check below so that the reply's errors are noted even when this call ends
    // in a Failure.
    noteErrors(reply);
    const QString fallback = QStringLiteral("replace");
    if (reply.answers.empty() || !reply.answers.front().value)
        throw Failure(failureText(fallback));
    // The plan isn't wanted here: decoding as PDF only ignores a "plan" key in the answer.
    co_return rewrittenFrom(*reply.answers.front().value, false, fallback).pdf;
}

} // namespace parvel
