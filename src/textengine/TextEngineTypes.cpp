#include "textengine/TextEngineTypes.h"
#include "platform/OutsideJson.h"

#include <cmath>

namespace parvel {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

QColor TextBlock::nsColor() const
{
    if (color.size() < 3)
        return QColor::fromRgbF(0, 0, 0, 1);
    return QColor::fromRgbF(float(color[0]), float(color[1]), float(color[2]), 1);
}

namespace engine_json {
namespace {

[[noreturn]] void fail(const char* key, const char* problem)
{
    throw DecodeFailure(QStringLiteral("The text engine's answer couldn't be read: “%1” %2.")
                            .arg(QString::fromUtf8(key), QString::fromUtf8(problem)));
}

const json& field(const json& j, const char* key)
{
    if (!j.is_object())
        fail(key, "belongs to something that isn't an object");
    const auto it = j.find(key);
    if (it == j.end())
        fail(key, "is missing");
    return *it;
}

QString str(const json& j, const char* key)
{
    const json& v = field(j, key);
    if (!v.is_string())
        fail(key, "isn't text");
    return QString::fromStdString(v.get_ref<const std::string&>());
}

double number(const json& j, const char* key)
{
    const json& v = field(j, key);
    if (!v.is_number())
        fail(key, "isn't a number");
    return v.get<double>();
}

int integer(const json& j, const char* key)
{
    const json& v = field(j, key);
    if (v.is_number_integer())
        return v.get<int>();
    // 3.0 is an integer written as a float; 3.5 isn't.
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 2147483647.0)
            return static_cast<int>(d);
    }
    fail(key, "isn't a whole number");
}

bool flag(const json& j, const char* key)
{
    const json& v = field(j, key);
    if (!v.is_boolean())
        fail(key, "isn't true or false");
    return v.get<bool>();
}

QList<double> numbers(const json& j, const char* key)
{
    const json& v = field(j, key);
    if (!v.is_array())
        fail(key, "isn't a list of numbers");
    QList<double> out;
    for (const json& e : v) {
        if (!e.is_number())
            fail(key, "isn't a list of numbers");
        out.append(e.get<double>());
    }
    return out;
}

QList<QString> strings(const json& j, const char* key)
{
    const json& v = field(j, key);
    if (!v.is_array())
        fail(key, "isn't a list of texts");
    QList<QString> out;
    for (const json& e : v) {
        if (!e.is_string())
            fail(key, "isn't a list of texts");
        out.append(QString::fromStdString(e.get_ref<const std::string&>()));
    }
    return out;
}

template <typename T>
std::optional<T> optional(const json& j, const char* key, T (*read)(const json&, const char*))
{
    if (!j.contains(key))
        return std::nullopt;
    return read(j, key);
}

json parse(const QByteArray& utf8)
{
    json value = parseOutsideJson(utf8);
    if (value.is_discarded())
        throw DecodeFailure(QStringLiteral("The text engine's answer isn't valid JSON."));
    return value;
}

template <typename T>
QList<T> decodeList(const QByteArray& utf8, T (*read)(const json&))
{
    const json j = parse(utf8);
    if (!j.is_array())
        throw DecodeFailure(QStringLiteral("The text engine's answer isn't a list."));
    QList<T> out;
    out.reserve(static_cast<qsizetype>(j.size()));
    for (const json& e : j)
        out.append(read(e));
    return out;
}

std::string utf8(const QString& s)
{
    return s.toStdString();
}

ojson colorJson(const QList<double>& color)
{
    auto out = ojson::array();
    for (double c : color)
        out.push_back(c);
    return out;
}

} // namespace

EngineRect rectFrom(const json& j)
{
    return {number(j, "x"), number(j, "y"), number(j, "width"), number(j, "height")};
}

TextLine textLineFrom(const json& j)
{
    TextLine l;
    l.id = str(j, "id");
    l.page = integer(j, "page");
    l.text = str(j, "text");
    l.x = number(j, "x");
    l.y = number(j, "y");
    l.w = number(j, "w");
    l.h = number(j, "h");
    l.angle = number(j, "angle");
    l.base = str(j, "base");
    l.size = number(j, "size");
    l.color = numbers(j, "color");
    l.bold = flag(j, "bold");
    l.italic = flag(j, "italic");
    l.serif = flag(j, "serif");
    l.mono = flag(j, "mono");
    l.editable = flag(j, "editable");
    l.ownLetters = str(j, "ownLetters");
    return l;
}

TextBlock textBlockFrom(const json& j)
{
    TextBlock b;
    b.id = str(j, "id");
    b.page = integer(j, "page");
    b.text = str(j, "text");
    b.x = number(j, "x");
    b.top = number(j, "top");
    b.width = number(j, "width");
    b.height = number(j, "height");
    b.firstBaseline = number(j, "firstBaseline");
    b.lineHeight = number(j, "lineHeight");
    b.size = number(j, "size");
    b.base = str(j, "base");
    b.color = numbers(j, "color");
    b.bold = flag(j, "bold");
    b.italic = flag(j, "italic");
    b.serif = flag(j, "serif");
    b.mono = flag(j, "mono");
    b.editable = flag(j, "editable");
    b.lines = strings(j, "lines");
    b.ownLetters = str(j, "ownLetters");
    return b;
}

PageImage pageImageFrom(const json& j)
{
    PageImage p;
    p.id = str(j, "id");
    p.page = integer(j, "page");
    p.kind = str(j, "kind");
    p.x = number(j, "x");
    p.y = number(j, "y");
    p.width = number(j, "width");
    p.height = number(j, "height");
    p.angle = number(j, "angle");
    p.pixelWidth = integer(j, "pixelWidth");
    p.pixelHeight = integer(j, "pixelHeight");
    p.editable = flag(j, "editable");
    return p;
}

FieldGuess fieldGuessFrom(const json& j)
{
    FieldGuess f;
    f.rect = rectFrom(field(j, "rect"));
    f.kind = str(j, "kind");
    f.name = str(j, "name");
    return f;
}

// The program's own records are read back by the engine, which takes what is there.
BlockEdit blockEditFrom(const json& j)
{
    BlockEdit e;
    e.id = str(j, "id");
    e.text = str(j, "text");
    if (j.contains("box")) {
        const json& b = j.at("box");
        BlockEdit::Box box;
        box.x = optional<double>(b, "x", number);
        box.top = optional<double>(b, "top", number);
        box.width = optional<double>(b, "width", number);
        e.box = box;
    }
    if (j.contains("style")) {
        const json& s = j.at("style");
        BlockStyle st;
        st.size = optional<double>(s, "size", number);
        st.color = optional<QList<double>>(s, "color", numbers);
        st.bold = optional<bool>(s, "bold", flag);
        st.italic = optional<bool>(s, "italic", flag);
        st.family = optional<QString>(s, "family", str);
        st.align = optional<QString>(s, "align", str);
        st.lineHeight = optional<double>(s, "lineHeight", number);
        e.style = st;
    }
    e.keepLines = j.contains("keepLines") && flag(j, "keepLines");
    return e;
}

NewText newTextFrom(const json& j)
{
    NewText t;
    t.x = number(j, "x");
    t.top = number(j, "top");
    t.width = number(j, "width");
    t.text = str(j, "text");
    t.size = number(j, "size");
    t.color = numbers(j, "color");
    t.family = str(j, "family");
    t.bold = flag(j, "bold");
    t.italic = flag(j, "italic");
    t.align = str(j, "align");
    if (j.contains("angle"))
        t.angle = number(j, "angle");
    return t;
}

ImageEdit imageEditFrom(const json& j)
{
    ImageEdit e;
    e.id = str(j, "id");
    if (j.contains("rect"))
        e.rect = rectFrom(j.at("rect"));
    e.remove = j.contains("delete") && flag(j, "delete");
    e.replace = optional<QString>(j, "replace", str);
    e.replaceType = optional<QString>(j, "replaceType", str);
    return e;
}

QList<TextLine> decodeLines(const QByteArray& utf8)
{
    return decodeList<TextLine>(utf8, textLineFrom);
}

QList<TextBlock> decodeBlocks(const QByteArray& utf8)
{
    return decodeList<TextBlock>(utf8, textBlockFrom);
}

QList<PageImage> decodeImages(const QByteArray& utf8)
{
    return decodeList<PageImage>(utf8, pageImageFrom);
}

QList<FieldGuess> decodeFields(const QByteArray& utf8)
{
    return decodeList<FieldGuess>(utf8, fieldGuessFrom);
}

EngineOut decodeOut(const QByteArray& utf8)
{
    const json j = parse(utf8);
    return {str(j, "pdf"), str(j, "plan")};
}

EnginePDFOut decodePDFOut(const QByteArray& utf8)
{
    const json j = parse(utf8);
    return {str(j, "pdf")};
}

ojson toJson(const TextLine& v)
{
    return ojson{{"id", utf8(v.id)},       {"page", v.page},     {"text", utf8(v.text)},
                 {"x", v.x},               {"y", v.y},           {"w", v.w},
                 {"h", v.h},               {"angle", v.angle},   {"base", utf8(v.base)},
                 {"size", v.size},         {"color", colorJson(v.color)},
                 {"bold", v.bold},         {"italic", v.italic}, {"serif", v.serif},
                 {"mono", v.mono},         {"editable", v.editable},
                 {"ownLetters", utf8(v.ownLetters)}};
}

ojson toJson(const TextBlock& v)
{
    auto lines = ojson::array();
    for (const QString& l : v.lines)
        lines.push_back(utf8(l));
    return ojson{{"id", utf8(v.id)},
                 {"page", v.page},
                 {"text", utf8(v.text)},
                 {"x", v.x},
                 {"top", v.top},
                 {"width", v.width},
                 {"height", v.height},
                 {"firstBaseline", v.firstBaseline},
                 {"lineHeight", v.lineHeight},
                 {"size", v.size},
                 {"base", utf8(v.base)},
                 {"color", colorJson(v.color)},
                 {"bold", v.bold},
                 {"italic", v.italic},
                 {"serif", v.serif},
                 {"mono", v.mono},
                 {"editable", v.editable},
                 {"lines", lines},
                 {"ownLetters", utf8(v.ownLetters)}};
}

ojson toJson(const PageImage& v)
{
    return ojson{{"id", utf8(v.id)},     {"page", v.page},
                 {"kind", utf8(v.kind)}, {"x", v.x},
                 {"y", v.y},             {"width", v.width},
                 {"height", v.height},   {"angle", v.angle},
                 {"pixelWidth", v.pixelWidth}, {"pixelHeight", v.pixelHeight},
                 {"editable", v.editable}};
}

ojson toJson(const EngineRect& v)
{
    return ojson{{"x", v.x}, {"y", v.y}, {"width", v.width}, {"height", v.height}};
}

ojson toJson(const FieldGuess& v)
{
    return ojson{{"rect", toJson(v.rect)}, {"kind", utf8(v.kind)}, {"name", utf8(v.name)}};
}

ojson toJson(const BlockStyle& v)
{
    ojson out = ojson::object();
    if (v.size)
        out["size"] = *v.size;
    if (v.color)
        out["color"] = colorJson(*v.color);
    if (v.bold)
        out["bold"] = *v.bold;
    if (v.italic)
        out["italic"] = *v.italic;
    if (v.family)
        out["family"] = utf8(*v.family);
    if (v.align)
        out["align"] = utf8(*v.align);
    if (v.lineHeight)
        out["lineHeight"] = *v.lineHeight;
    return out;
}

ojson toJson(const BlockEdit& v)
{
    ojson out{{"id", utf8(v.id)}, {"text", utf8(v.text)}};
    if (v.box) {
        ojson box = ojson::object();
        if (v.box->x)
            box["x"] = *v.box->x;
        if (v.box->top)
            box["top"] = *v.box->top;
        if (v.box->width)
            box["width"] = *v.box->width;
        out["box"] = box;
    }
    if (v.style)
        out["style"] = toJson(*v.style);
    if (v.keepLines)
        out["keepLines"] = true;
    return out;
}

ojson toJson(const NewText& v)
{
    ojson out{{"x", v.x},         {"top", v.top},
              {"width", v.width}, {"text", utf8(v.text)},
              {"size", v.size},   {"color", colorJson(v.color)},
              {"family", utf8(v.family)}, {"bold", v.bold},
              {"italic", v.italic}, {"align", utf8(v.align)}};
    if (v.angle != 0)
        out["angle"] = v.angle;
    return out;
}

ojson toJson(const ImageEdit& v)
{
    ojson out{{"id", utf8(v.id)}};
    if (v.rect)
        out["rect"] = toJson(*v.rect);
    if (v.remove)
        out["delete"] = true;
    if (v.replace)
        out["replace"] = utf8(*v.replace);
    if (v.replaceType)
        out["replaceType"] = utf8(*v.replaceType);
    return out;
}

} // namespace engine_json
} // namespace parvel
