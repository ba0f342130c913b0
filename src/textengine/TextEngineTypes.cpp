/*
 * Translates between JSON and the engine's records by means of tables. Each record has one table
 * of keys, and each row made by key() pairs a JSON name with a reader and a writer for one member.
 * The decode functions parse the bytes and hand them to readRecord, which walks the table and lets
 * the Codec of each member's type check and convert the value; toJson walks the same table through
 * writeRecord. One row therefore changes both directions at once. The first value that doesn't fit
 * throws DecodeFailure, so no half-filled record is returned.
 */
#include "textengine/TextEngineTypes.h"
#include "platform/OutsideJson.h"

#include <cmath>
#include <optional>
#include <type_traits>

namespace parvel {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

QColor TextBlock::nsColor() const
{
    if (color.size() < 3)
        return QColor::fromRgbF(0, 0, 0, 1);
    // Components past the third are ignored and alpha is fixed: [1, 0, 0, 0.5] gives opaque red.
    return QColor::fromRgbF(float(color[0]), float(color[1]), float(color[2]), 1);
}

namespace engine_json {
namespace {

// Being noreturn lets a checking function such as integer end in a call to this without returning
// a value.
[[noreturn]] void fail(const char* key, const char* problem)
{
    throw DecodeFailure(QStringLiteral("The text engine's answer couldn't be read: “%1” %2.")
                            .arg(QString::fromUtf8(key), QString::fromUtf8(problem)));
}

// Returns a reference into j, so the result must not outlive it. A key holding null counts as
// present here and is turned down later by the caller's type check.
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
    // get_ref reads the string in place, which saves a copy before the conversion from UTF-8.
    return QString::fromStdString(v.get_ref<const std::string&>());
}

// Integers are accepted too: 12 is read as 12.0.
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
        // The range test has to come before the cast, because casting a double that int can't hold
        // is undefined. 1e10 is whole but fails here and is reported like 3.5.
        if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 2147483647.0)
            return static_cast<int>(d);
    }
    fail(key, "isn't a whole number");
}

// Numbers don't stand in for booleans: 0 and 1 are rejected.
bool flag(const json& j, const char* key)
{
    const json& v = field(j, key);
    if (!v.is_boolean())
        fail(key, "isn't true or false");
    return v.get<bool>();
}

// An empty list is valid, but a single element of another type fails the whole list.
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

json parse(const QByteArray& utf8)
{
    json value = parseOutsideJson(utf8);
    // A discarded value is how the JSON library marks text it couldn't parse without throwing.
    if (value.is_discarded())
        throw DecodeFailure(QStringLiteral("The text engine's answer isn't valid JSON."));
    return value;
}

// An empty array gives an empty list. An exception from read leaves the function, so one bad
// element loses the whole list; the message names the key but not the element's position.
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

// Declared ahead because of a circle: the codecs below call these functions, their bodies need the
// tables, and the tables are built from the codecs.
BlockEdit::Box boxFrom(const json& j);
BlockStyle blockStyleFrom(const json& j);
ojson boxJson(const BlockEdit::Box& v);

// How a value of one type is read from a key of an object, and written as JSON.
template <typename T>
struct Codec;

// The general template has no body, so a table row whose member type has no specialization here
// fails to compile.
template <>
struct Codec<QString> {
    static QString read(const json& j, const char* key) { return str(j, key); }
    static ojson write(const QString& v) { return utf8(v); }
};
template <>
struct Codec<int> {
    static int read(const json& j, const char* key) { return integer(j, key); }
    static ojson write(int v) { return v; }
};
template <>
struct Codec<double> {
    static double read(const json& j, const char* key) { return number(j, key); }
    static ojson write(double v) { return v; }
};
template <>
struct Codec<bool> {
    static bool read(const json& j, const char* key) { return flag(j, key); }
    static ojson write(bool v) { return v; }
};
template <>
struct Codec<QList<double>> {
    static QList<double> read(const json& j, const char* key) { return numbers(j, key); }
    static ojson write(const QList<double>& v)
    {
        // Starting from an explicit array makes an empty list come out as []; a
        // default-constructed value would be null.
        auto out = ojson::array();
        for (double d : v)
            out.push_back(d);
        return out;
    }
};
template <>
struct Codec<QList<QString>> {
    static QList<QString> read(const json& j, const char* key) { return strings(j, key); }
    static ojson write(const QList<QString>& v)
    {
        auto out = ojson::array();
        for (const QString& s : v)
            out.push_back(utf8(s));
        return out;
    }
};
template <>
struct Codec<EngineRect> {
    // The key is looked up here and the nested record then checks its own keys, so a rectangle
    // without a width is reported as "width" missing, not "rect".
    static EngineRect read(const json& j, const char* key) { return rectFrom(field(j, key)); }
    static ojson write(const EngineRect& v) { return toJson(v); }
};
template <>
struct Codec<BlockEdit::Box> {
    static BlockEdit::Box read(const json& j, const char* key) { return boxFrom(field(j, key)); }
    static ojson write(const BlockEdit::Box& v) { return boxJson(v); }
};
template <>
struct Codec<BlockStyle> {
    static BlockStyle read(const json& j, const char* key) { return blockStyleFrom(field(j, key)); }
    static ojson write(const BlockStyle& v) { return toJson(v); }
};

// Required keys are always read and written. The program's own edit records leave a key out
// when it has nothing to say: an optional member that is empty, or (`Sent::WhenSet`) a flag
// that is false or an angle that is 0.
enum class Sent { Always, WhenSet };

// One row of a table. R is part of the type, so a table can't mix members of different records.
// The functions receive the name as an argument because plain function pointers can't carry
// captured values.
template <typename R>
struct Key {
    const char* name;
    void (*read)(R&, const json&, const char*);
    void (*write)(const R&, ojson&, const char*);
};

template <typename M>
struct MemberOf;
// Splits a member pointer into its two types: &TextLine::page has type int TextLine::*, which
// gives Record TextLine and Value int.
template <typename R, typename T>
struct MemberOf<T R::*> {
    using Record = R;
    using Value = T;
};

// Lets key() tell optional members from plain ones at compile time.
template <typename T>
struct Optional : std::false_type {};
template <typename T>
struct Optional<std::optional<T>> : std::true_type {};

// Builds a row from a member pointer given as a template argument, which the lambdas can use
// without capturing it. Being an optional member is tested first, so Sent makes no difference for
// those.
template <auto member, Sent sent = Sent::Always>
constexpr Key<typename MemberOf<decltype(member)>::Record> key(const char* name)
{
    using R = typename MemberOf<decltype(member)>::Record;
    using T = typename MemberOf<decltype(member)>::Value;
    const auto read = [](R& r, const json& j, const char* k) {
        // A missing key leaves the member as it was. A key that is there must have the right type,
        // so null is an error and doesn't mean unset.
        if constexpr (Optional<T>::value) {
            if (j.contains(k))
                r.*member = Codec<typename T::value_type>::read(j, k);
        } else if constexpr (sent == Sent::WhenSet) {
            if (j.contains(k))
                r.*member = Codec<T>::read(j, k);
        } else {
            r.*member = Codec<T>::read(j, k);
        }
    };
    const auto write = [](const R& r, ojson& out, const char* k) {
        const T& v = r.*member;
        // What counts for an optional member is whether it is set, not its value: an optional bool
        // holding false is still written.
        if constexpr (Optional<T>::value) {
            if (v)
                out[k] = Codec<typename T::value_type>::write(*v);
        } else if constexpr (sent == Sent::WhenSet) {
            // Compares with the type's default value. Leaving the key out loses nothing as long as
            // the record's own initializer is that same default, since reading then restores it.
            if (v != T{})
                out[k] = Codec<T>::write(v);
        } else {
            out[k] = Codec<T>::write(v);
        }
    };
    // The lambdas capture nothing, so they convert to function pointers and the tables can be
    // compile-time constants.
    return {name, read, write};
}

// Keys are read in the order listed, so the first bad one is the one reported, and written in
// the same order.
template <typename R, std::size_t N>
R readRecord(const json& j, const Key<R> (&keys)[N])
{
    // Starts from the record's initializers, which remain for keys that may be absent and are.
    R r;
    for (const Key<R>& k : keys)
        k.read(r, j, k.name);
    return r;
}

template <typename R, std::size_t N>
ojson writeRecord(const R& r, const Key<R> (&keys)[N])
{
    // An explicit object makes a record with nothing to write come out as {} instead of null. The
    // ordered JSON type keeps the table's order, where the plain one would sort the keys.
    ojson out = ojson::object();
    for (const Key<R>& k : keys)
        k.write(r, out, k.name);
    return out;
}

// Also used for rectangles nested in other records, through Codec<EngineRect>.
constexpr Key<EngineRect> kRect[] = {
    key<&EngineRect::x>("x"),
    key<&EngineRect::y>("y"),
    key<&EngineRect::width>("width"),
    key<&EngineRect::height>("height"),
};

// Each row here is a required key. Adding one makes decodeLines reject answers that lack it, so
// the engine has to send the key first.
constexpr Key<TextLine> kTextLine[] = {
    key<&TextLine::id>("id"),
    key<&TextLine::page>("page"),
    key<&TextLine::text>("text"),
    key<&TextLine::x>("x"),
    key<&TextLine::y>("y"),
    key<&TextLine::w>("w"),
    key<&TextLine::h>("h"),
    key<&TextLine::angle>("angle"),
    key<&TextLine::base>("base"),
    key<&TextLine::size>("size"),
    key<&TextLine::color>("color"),
    key<&TextLine::bold>("bold"),
    key<&TextLine::italic>("italic"),
    key<&TextLine::serif>("serif"),
    key<&TextLine::mono>("mono"),
    key<&TextLine::editable>("editable"),
    key<&TextLine::ownLetters>("ownLetters"),
};

constexpr Key<TextBlock> kTextBlock[] = {
    key<&TextBlock::id>("id"),
    key<&TextBlock::page>("page"),
    key<&TextBlock::text>("text"),
    key<&TextBlock::x>("x"),
    key<&TextBlock::top>("top"),
    key<&TextBlock::width>("width"),
    key<&TextBlock::height>("height"),
    key<&TextBlock::firstBaseline>("firstBaseline"),
    key<&TextBlock::lineHeight>("lineHeight"),
    key<&TextBlock::size>("size"),
    key<&TextBlock::base>("base"),
    key<&TextBlock::color>("color"),
    key<&TextBlock::bold>("bold"),
    key<&TextBlock::italic>("italic"),
    key<&TextBlock::serif>("serif"),
    key<&TextBlock::mono>("mono"),
    key<&TextBlock::editable>("editable"),
    key<&TextBlock::lines>("lines"),
    key<&TextBlock::ownLetters>("ownLetters"),
};

// The pixel counts are read as whole numbers, so 640.0 passes and 640.5 fails, while the page
// measurements accept fractions.
constexpr Key<PageImage> kPageImage[] = {
    key<&PageImage::id>("id"),
    key<&PageImage::page>("page"),
    key<&PageImage::kind>("kind"),
    key<&PageImage::x>("x"),
    key<&PageImage::y>("y"),
    key<&PageImage::width>("width"),
    key<&PageImage::height>("height"),
    key<&PageImage::angle>("angle"),
    key<&PageImage::pixelWidth>("pixelWidth"),
    key<&PageImage::pixelHeight>("pixelHeight"),
    key<&PageImage::editable>("editable"),
};

constexpr Key<FieldGuess> kFieldGuess[] = {
    key<&FieldGuess::rect>("rect"),
    key<&FieldGuess::kind>("kind"),
    key<&FieldGuess::name>("name"),
};

// Each member is optional, so an edit can change one measurement alone: with only width set to 200
// the box is written as {"width":200.0}.
constexpr Key<BlockEdit::Box> kBox[] = {
    key<&BlockEdit::Box::x>("x"),
    key<&BlockEdit::Box::top>("top"),
    key<&BlockEdit::Box::width>("width"),
};

// Setting bold to false writes "bold":false, whereas leaving it unset writes no key. The two must
// be kept apart when a style is built.
constexpr Key<BlockStyle> kBlockStyle[] = {
    key<&BlockStyle::size>("size"),
    key<&BlockStyle::color>("color"),
    key<&BlockStyle::bold>("bold"),
    key<&BlockStyle::italic>("italic"),
    key<&BlockStyle::family>("family"),
    key<&BlockStyle::align>("align"),
    key<&BlockStyle::lineHeight>("lineHeight"),
};

// The id and text are written even when empty. With id "a", text "b" and nothing else set, the
// result is {"id":"a","text":"b"}.
constexpr Key<BlockEdit> kBlockEdit[] = {
    key<&BlockEdit::id>("id"),
    key<&BlockEdit::text>("text"),
    key<&BlockEdit::box>("box"),
    key<&BlockEdit::style>("style"),
    key<&BlockEdit::keepLines, Sent::WhenSet>("keepLines"),
};

// An angle of 90 is written, while 0 is left out and comes back as 0 through the member's
// initializer.
constexpr Key<NewText> kNewText[] = {
    key<&NewText::x>("x"),
    key<&NewText::top>("top"),
    key<&NewText::width>("width"),
    key<&NewText::text>("text"),
    key<&NewText::size>("size"),
    key<&NewText::color>("color"),
    key<&NewText::family>("family"),
    key<&NewText::bold>("bold"),
    key<&NewText::italic>("italic"),
    key<&NewText::align>("align"),
    key<&NewText::angle, Sent::WhenSet>("angle"),
};

// The member can't share its key's name because delete is a C++ keyword. With id "i1" and remove
// true the result is {"id":"i1","delete":true}.
constexpr Key<ImageEdit> kImageEdit[] = {
    key<&ImageEdit::id>("id"),
    key<&ImageEdit::rect>("rect"),
    key<&ImageEdit::remove, Sent::WhenSet>("delete"),
    key<&ImageEdit::replace>("replace"),
    key<&ImageEdit::replaceType>("replaceType"),
};

// Differs from kPDFOut in requiring "plan", so an answer with just a PDF fails here, while an
// answer with both keys can be read through either table.
constexpr Key<EngineOut> kOut[] = {
    key<&EngineOut::pdf>("pdf"),
    key<&EngineOut::plan>("plan"),
};

constexpr Key<EnginePDFOut> kPDFOut[] = {
    key<&EnginePDFOut::pdf>("pdf"),
};

// This and the two functions after it are defined below the tables because readRecord and
// writeRecord deduce the row count from the complete array.
BlockEdit::Box boxFrom(const json& j)
{
    return readRecord(j, kBox);
}

BlockStyle blockStyleFrom(const json& j)
{
    return readRecord(j, kBlockStyle);
}

ojson boxJson(const BlockEdit::Box& v)
{
    return writeRecord(v, kBox);
}

} // namespace

EngineRect rectFrom(const json& j)
{
    return readRecord(j, kRect);
}

TextLine textLineFrom(const json& j)
{
    return readRecord(j, kTextLine);
}

TextBlock textBlockFrom(const json& j)
{
    return readRecord(j, kTextBlock);
}

PageImage pageImageFrom(const json& j)
{
    return readRecord(j, kPageImage);
}

FieldGuess fieldGuessFrom(const json& j)
{
    return readRecord(j, kFieldGuess);
}

// The program's own records are read back by the engine, which takes what is there.
BlockEdit blockEditFrom(const json& j)
{
    return readRecord(j, kBlockEdit);
}

NewText newTextFrom(const json& j)
{
    return readRecord(j, kNewText);
}

ImageEdit imageEditFrom(const json& j)
{
    return readRecord(j, kImageEdit);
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

// The parsed JSON is a temporary that lives until readRecord returns. The record holds its own
// copies, so nothing in it points back into the JSON.
EngineOut decodeOut(const QByteArray& utf8)
{
    return readRecord(parse(utf8), kOut);
}

EnginePDFOut decodePDFOut(const QByteArray& utf8)
{
    return readRecord(parse(utf8), kPDFOut);
}

// The toJson overloads differ only in the table they choose. toJsonArray and encode pick one by
// the record's type, so a new record needs an overload before it can be used with them.
ojson toJson(const TextLine& v)
{
    return writeRecord(v, kTextLine);
}

ojson toJson(const TextBlock& v)
{
    return writeRecord(v, kTextBlock);
}

ojson toJson(const PageImage& v)
{
    return writeRecord(v, kPageImage);
}

ojson toJson(const EngineRect& v)
{
    return writeRecord(v, kRect);
}

ojson toJson(const FieldGuess& v)
{
    return writeRecord(v, kFieldGuess);
}

ojson toJson(const BlockStyle& v)
{
    return writeRecord(v, kBlockStyle);
}

ojson toJson(const BlockEdit& v)
{
    return writeRecord(v, kBlockEdit);
}

ojson toJson(const NewText& v)
{
    return writeRecord(v, kNewText);
}

ojson toJson(const ImageEdit& v)
{
    return writeRecord(v, kImageEdit);
}

} // namespace engine_json
} // namespace parvel
