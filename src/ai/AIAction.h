#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <stdexcept>

namespace parvel {

// One edit action of an assistant reply: a kind and the parameters that kind reads. Every field
// but `kind` is optional; a missing key and a JSON null both leave it absent.
struct AIAction {
    QString kind;
    std::optional<int> page; // counted from 1
    std::optional<QString> id;
    std::optional<QString> text;
    std::optional<QString> find;
    std::optional<QString> field;
    std::optional<QString> value;
    std::optional<double> x;
    std::optional<double> top;
    std::optional<double> width;
    std::optional<double> size;
    std::optional<bool> bold;
    std::optional<double> dx;
    std::optional<double> dy;
    std::optional<int> degrees;
    std::optional<int> to;
    std::optional<QString> style;
    std::optional<QString> color;
    std::optional<QString> shape;
    std::optional<bool> filled;
    std::optional<QString> url;
    std::optional<QString> title;
    std::optional<QString> tool;
    std::optional<int> after;
    std::optional<QString> weight;
    std::optional<QString> slant;
    std::optional<QString> align;
    std::optional<QString> family;
    std::optional<double> height;

    // Whether the action names a text block or a page of the document as it was sent, and so
    // only makes sense on that very document.
    bool refersToDocument() const;

    bool operator==(const AIAction&) const = default;
};

// A reply or an action that does not have the expected shape.
class AIDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decodes one action. Throws AIDecodeError when `kind` is missing or any known key has the wrong
// JSON type; unknown keys are ignored. Numbers must be finite, and the integer keys must hold
// whole numbers within the range of `int`.
AIAction decodeAIAction(const nlohmann::json& object);

// The kinds that rewrite existing text blocks, in the order the dispatcher treats them.
const QList<QString>& blockActionKinds();

} // namespace parvel
