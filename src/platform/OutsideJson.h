#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <nlohmann/json.hpp>

#include <string_view>

namespace parvel {

// JSON that comes from outside the process (AI apps, the cloud service, the text engine's and the
// tool engine's lines, settings files, another instance) is parsed only through these functions.
// Building the tree, writing it out again and tearing it down all recurse once per level, so a
// text of a few hundred kilobytes of "[" would otherwise take the whole stack: the depth is
// checked first, on the bytes, before any parser builds anything. Real replies and messages nest
// a dozen levels at most; the limit leaves ample room above that.
inline constexpr int kOutsideJsonDepth = 128;

// True when no array or object in `text` nests deeper than `limit` levels. Brackets inside
// strings don't count. Text that isn't JSON may pass: the parser refuses it afterwards.
bool jsonNestingWithin(std::string_view text, int limit = kOutsideJsonDepth);

// The parsed value, or a discarded value (is_discarded()) when the text is not JSON or nests too
// deep. Never throws on bad input.
template <class Json = nlohmann::json>
Json parseOutsideJson(std::string_view text)
{
    if (!jsonNestingWithin(text))
        return Json(Json::value_t::discarded);
    return Json::parse(text.begin(), text.end(), nullptr, false);
}

template <class Json = nlohmann::json>
Json parseOutsideJson(const QByteArray& bytes)
{
    return parseOutsideJson<Json>(std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

// The same for Qt's reader: a text that nests too deep gives an empty document and the error
// DeepNesting, as any other unreadable text gives its own error.
QJsonDocument parseOutsideJsonDocument(const QByteArray& bytes, QJsonParseError* error = nullptr);

} // namespace parvel
