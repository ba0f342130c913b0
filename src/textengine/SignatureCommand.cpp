/*
 * Turns the JSON text of a signing request into a pdf::SignatureRequest and hands the prepared PDF
 * back as base64 text. Checks run from the outside in: an open document, the argument's shape, the
 * page, then the fields, and pdf::prepareSignature is called only after all of them passed. A
 * malformed request gets one general message, a missing page its own.
 */
#include "textengine/SignatureCommand.h"

#include "pdf/SignaturePlaceholder.h"
#include "textengine/PageTextEngine.h"

#include <cmath>

namespace parvel {
namespace {

using nlohmann::json;

[[noreturn]] void badRequest()
{
    throw EngineError(QStringLiteral("The signature request can't be read."));
}

std::optional<QString> optionalText(const json& request, const char* key)
{
    const auto it = request.find(key);
    if (it == request.end() || it->is_null())
        return std::nullopt;
    // Absent and null both count as not given, but a value of another type refuses the whole
    // request.
    if (!it->is_string())
        badRequest();
    return QString::fromStdString(it->get<std::string>());
}

std::optional<QRectF> optionalRect(const json& request)
{
    const auto it = request.find("rect");
    if (it == request.end() || it->is_null())
        return std::nullopt;
    if (!it->is_object())
        badRequest();
    double v[4] = {0, 0, 0, 0};
    const char* keys[4] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
        const auto k = it->find(keys[i]);
        if (k == it->end() || !k->is_number())
            badRequest();
        v[i] = k->get<double>();
        if (!std::isfinite(v[i]) || std::abs(v[i]) > 1e5)
            badRequest();
    }
    return QRectF(v[0], v[1], v[2], v[3]);
}

} // namespace

QString prepareSignatureCommand(const pdf::TextEngineDocument& document, const json& args)
{
    if (document.isNull())
        throw EngineError(QStringLiteral("No PDF is open in the text engine."));
    if (args.empty() || !args[0].is_string())
        badRequest();
    // With exceptions turned off, broken JSON parses to a discarded value, which isn't an object,
    // so the next check catches it too.
    const json request = json::parse(args[0].get<std::string>(), nullptr, false);
    if (!request.is_object())
        badRequest();
    const auto page = request.find("page");
    if (page == request.end() || !page->is_number())
        badRequest();
    const double index = page->get<double>();
    // The index stays a double until here, so 1.5 or a huge number is refused before the cast to
    // int. Indexes count from 0 and the message from 1: in a three-page PDF, index 3 reports page
    // 4.
    if (index != std::floor(index) || index < 0 || index >= document.pageCount())
        throw EngineError(QStringLiteral("Page %1 doesn't exist.").arg(index + 1));

    pdf::SignatureRequest r;
    r.page = int(index);
    r.rect = optionalRect(request);
    const std::optional<QString> name = optionalText(request, "name");
    // The name must be there, though an empty string passes.
    if (!name)
        badRequest();
    r.name = *name;
    r.reason = optionalText(request, "reason");
    r.location = optionalText(request, "location");
    r.signingTime = QDateTime::currentDateTimeUtc();
    try {
        return QString::fromLatin1(pdf::prepareSignature(document, r).toBase64());
    } catch (const Failure& e) {
        throw EngineError(e.message());
    }
}

} // namespace parvel
