#pragma once

// The records in which the page-text engine describes a page and the program describes edits.
// Geometry is page space: PDF points, origin at the lower left, y up. Colours are sRGB
// components from 0 to 1; fewer than three components stand for black.

#include "platform/Failure.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace parvel {

// An engine answer that isn't the record it should be (a key missing, a value of the wrong
// type, or no JSON at all).
class DecodeFailure : public Failure {
public:
    using Failure::Failure;
};

struct TextLine {
    QString id;
    int page = 0;
    QString text;
    double x = 0, y = 0, w = 0, h = 0;
    double angle = 0;
    QString base;
    double size = 0;
    QList<double> color;
    bool bold = false, italic = false, serif = false, mono = false;
    bool editable = false;
    QString ownLetters;

    // The installed font that draws the line on screen, at its size; always a font. (Defined
    // with the other page-text font lookups.)
    QFont font() const;

    bool operator==(const TextLine&) const = default;
};

struct TextBlock {
    QString id;
    int page = 0;
    QString text;
    double x = 0, top = 0, width = 0, height = 0;
    double firstBaseline = 0;
    double lineHeight = 0;
    double size = 0;
    QString base;
    QList<double> color;
    bool bold = false, italic = false, serif = false, mono = false;
    bool editable = false;
    QList<QString> lines;
    QString ownLetters;

    // Black when `color` has fewer than three components, else opaque sRGB.
    QColor nsColor() const;

    bool operator==(const TextBlock&) const = default;
};

struct PageImage {
    QString id;
    int page = 0;
    QString kind;
    double x = 0, y = 0, width = 0, height = 0;
    double angle = 0;
    int pixelWidth = 0, pixelHeight = 0;
    bool editable = false;

    bool operator==(const PageImage&) const = default;
};

// The rectangle shape shared by field guesses, picture edits and redaction areas.
struct EngineRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const EngineRect&) const = default;
};

struct FieldGuess {
    using R = EngineRect;
    R rect;
    QString kind;
    QString name;

    bool operator==(const FieldGuess&) const = default;
};

struct BlockStyle {
    std::optional<double> size;
    std::optional<QList<double>> color;
    std::optional<bool> bold, italic;
    std::optional<QString> family; // "sans", "serif" or "mono"
    std::optional<QString> align;  // "left", "center", "right" or "justify"
    std::optional<double> lineHeight; // a multiple of the font size

    bool operator==(const BlockStyle&) const = default;
};

struct BlockEdit {
    struct Box {
        std::optional<double> x, top, width;
        bool operator==(const Box&) const = default;
    };
    QString id;
    QString text;
    std::optional<Box> box;
    std::optional<BlockStyle> style;
    bool keepLines = false; // sent only when true

    bool operator==(const BlockEdit&) const = default;
};

struct NewText {
    double x = 0, top = 0, width = 0;
    QString text;
    double size = 0;
    QList<double> color;
    QString family;
    bool bold = false, italic = false;
    QString align;
    // Direction of the baseline in degrees, counter-clockwise in page space: text that reads
    // upright on a page shown rotated. (x, top) is then the box's corner where reading starts.
    // Sent only when not 0.
    double angle = 0;

    bool operator==(const NewText&) const = default;
};

struct ImageEdit {
    using Rect = EngineRect;
    QString id;
    std::optional<Rect> rect;
    bool remove = false; // the key "delete", sent only when true
    std::optional<QString> replace; // base64 of the new picture file
    std::optional<QString> replaceType; // "jpg" or "png"

    bool operator==(const ImageEdit&) const = default;
};

// The answers of "replace" and "replaceBlocks" (Out), and of the other edits (PDFOut).
struct EngineOut {
    QString pdf;
    QString plan;
};
struct EnginePDFOut {
    QString pdf;
};

namespace engine_json {

// Decoding is strict: every key must be present with its type, or the whole answer fails
// with DecodeFailure. Keys not listed are ignored.
QList<TextLine> decodeLines(const QByteArray& utf8);
QList<TextBlock> decodeBlocks(const QByteArray& utf8);
QList<PageImage> decodeImages(const QByteArray& utf8);
QList<FieldGuess> decodeFields(const QByteArray& utf8);
EngineOut decodeOut(const QByteArray& utf8);
EnginePDFOut decodePDFOut(const QByteArray& utf8);

TextLine textLineFrom(const nlohmann::json& j);
TextBlock textBlockFrom(const nlohmann::json& j);
PageImage pageImageFrom(const nlohmann::json& j);
FieldGuess fieldGuessFrom(const nlohmann::json& j);
BlockEdit blockEditFrom(const nlohmann::json& j);
NewText newTextFrom(const nlohmann::json& j);
ImageEdit imageEditFrom(const nlohmann::json& j);
EngineRect rectFrom(const nlohmann::json& j);

// Encoding writes every present field, in the order of the record, and leaves absent optional
// fields out (never null).
nlohmann::ordered_json toJson(const TextLine& v);
nlohmann::ordered_json toJson(const TextBlock& v);
nlohmann::ordered_json toJson(const PageImage& v);
nlohmann::ordered_json toJson(const FieldGuess& v);
nlohmann::ordered_json toJson(const EngineRect& v);
nlohmann::ordered_json toJson(const BlockStyle& v);
nlohmann::ordered_json toJson(const BlockEdit& v);
nlohmann::ordered_json toJson(const NewText& v);
nlohmann::ordered_json toJson(const ImageEdit& v);

template <typename T>
nlohmann::ordered_json toJsonArray(const QList<T>& list)
{
    auto out = nlohmann::ordered_json::array();
    for (const T& v : list)
        out.push_back(toJson(v));
    return out;
}

// Compact JSON text as UTF-8.
template <typename T>
QByteArray encode(const T& value)
{
    return QByteArray::fromStdString(toJson(value).dump());
}
template <typename T>
QByteArray encode(const QList<T>& list)
{
    return QByteArray::fromStdString(toJsonArray(list).dump());
}

} // namespace engine_json
} // namespace parvel
