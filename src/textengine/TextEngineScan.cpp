/*
 * Has the engine apply a scan plan, sent as JSON text, to one page and returns the new PDF's
 * bytes.
 */
#include "textengine/TextEngine.h"

#include "textengine/EngineWorker.h"

namespace parvel {

QCoro::Task<QByteArray> TextEngine::scanText(Source source, int page, ScanText::Plan plan)
{
    const QString planJson = ScanText::planJSON(plan);
    EngineCall call{QStringLiteral("scanText"), nlohmann::json::array()};
    call.args.push_back(page);
    call.args.push_back(planJson.toStdString());
    const QString fallback = QStringLiteral("engine");
    const QString answer = co_await onDocument(std::move(source), std::move(call), fallback);
    std::optional<QByteArray> pdf;
    // Only decoding is guarded, so a Failure thrown while awaiting onDocument passes through
    // unchanged. An unreadable answer, bad base64 and an empty PDF each leave pdf unset and share
    // the one throw below.
    try {
        const EnginePDFOut out = engine_json::decodePDFOut(answer.toUtf8());
        const auto decoded = QByteArray::fromBase64Encoding(
            out.pdf.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (decoded && !decoded.decoded.isEmpty())
            pdf = decoded.decoded;
    } catch (const parvel::Failure&) {
    }
    if (!pdf)
        throw Failure(failureText(fallback));
    // The engine now holds the rewritten document, which is no window's revision yet.
    m_held.reset();
    co_return *pdf;
}

} // namespace parvel
