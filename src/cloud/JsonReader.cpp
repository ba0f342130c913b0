/*
 * Turns the bytes of a reply into typed values or throws a CloudDecodingError that names the
 * offending field. parse checks that the reply is one JSON object; the field methods then look a
 * key up with required or optional and pass the value to a scalar reader such as jsonInteger. The
 * path grows along with each step down, so an error deep inside a list can still be located.
 */
#include "cloud/JsonReader.h"
#include "platform/OutsideJson.h"

#include <QCoreApplication>

#include <cmath>
#include <limits>

namespace parvel {

using nlohmann::json;

// The text handed to Failure is general and translated; the field's path stays apart in m_detail.
CloudDecodingError::CloudDecodingError(const QString& detail)
    : Failure(QCoreApplication::translate("CloudDecodingError",
                                          "The cloud service sent a reply Parvel can't read.")),
      m_detail(detail)
{
}

// Only a pointer to the value is kept, so the value must outlive the reader.
JsonReader::JsonReader(const json& value, std::string path)
    : m_value(&value), m_path(std::move(path))
{
}

JsonReader JsonReader::parse(const QByteArray& bytes)
{
    // On the heap, so that m_value keeps pointing at the same object when the reader is moved or
    // copied. Readers placed on nested values do not share this ownership and must not outlive the
    // parsed one.
    auto document = std::make_shared<json>();
    *document = parseOutsideJson(bytes);
    if (document->is_discarded())
        failAt("reply", "is not JSON");
    if (!document->is_object())
        failAt("reply", "is not a JSON object");
    JsonReader reader(*document, std::string());
    reader.m_document = std::move(document);
    return reader;
}

void JsonReader::fail(const std::string& what) const
{
    failAt(m_path.empty() ? std::string("reply") : m_path, what);
}

void JsonReader::failAt(const std::string& path, const std::string& what)
{
    throw CloudDecodingError(QString::fromStdString(path + " " + what));
}

std::string JsonReader::childPath(const char* key) const
{
    // At the top "id" stays "id"; below "files[2]" the key "size" gives "files[2].size".
    return m_path.empty() ? std::string(key) : m_path + "." + key;
}

const json& JsonReader::required(const char* key) const
{
    const auto it = m_value->find(key);
    if (it == m_value->end())
        failAt(childPath(key), "is missing");
    if (it->is_null())
        failAt(childPath(key), "is null");
    return *it;
}

const json* JsonReader::optional(const char* key) const
{
    const auto it = m_value->find(key);
    // Missing and null both end as nullptr, which the opt methods turn into nullopt. A present
    // value of the wrong type still throws there.
    if (it == m_value->end() || it->is_null())
        return nullptr;
    return &*it;
}

const json& JsonReader::objectAt(const json& value, const std::string& path) const
{
    if (!value.is_object())
        failAt(path, "is not an object");
    return value;
}

const json& JsonReader::arrayAt(const json& value, const std::string& path) const
{
    if (!value.is_array())
        failAt(path, "is not an array");
    return value;
}

QString jsonString(const json& value, const std::string& path)
{
    if (!value.is_string())
        JsonReader::failAt(path, "is not a string");
    return QString::fromStdString(value.get_ref<const std::string&>());
}

double jsonNumber(const json& value, const std::string& path)
{
    // Integers pass as well: 3 reads as 3.0.
    if (!value.is_number())
        JsonReader::failAt(path, "is not a number");
    return value.get<double>();
}

qint64 jsonInteger(const json& value, const std::string& path)
{
    // Asked first because is_number_integer is also true for unsigned values. 9223372036854775807
    // passes, while one more is refused here instead of wrapping to a negative number.
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
            JsonReader::failAt(path, "does not fit a 64-bit integer");
        return qint64(value.get<std::uint64_t>());
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    // A number written with a fraction is still an integer when it holds a whole value (1.0).
    if (value.is_number_float()) {
        const double x = value.get<double>();
        // The range is tested before the cast, which is undefined for a double that does not fit.
        // The upper bound is exclusive because 2^63 itself is one too many. So 1.0 gives 1, while
        // 1.5 and 1e19 are refused.
        if (std::trunc(x) == x && x >= -9223372036854775808.0 && x < 9223372036854775808.0)
            return qint64(x);
        JsonReader::failAt(path, "is not an integer");
    }
    JsonReader::failAt(path, "is not a number");
}

bool jsonBool(const json& value, const std::string& path)
{
    // No conversion: 0, 1 and "true" are refused.
    if (!value.is_boolean())
        JsonReader::failAt(path, "is not true or false");
    return value.get<bool>();
}

QString JsonReader::string(const char* key) const
{
    return jsonString(required(key), childPath(key));
}

std::optional<QString> JsonReader::optString(const char* key) const
{
    const json* field = optional(key);
    if (!field)
        return std::nullopt;
    return jsonString(*field, childPath(key));
}

qint64 JsonReader::integer(const char* key) const
{
    return jsonInteger(required(key), childPath(key));
}

std::optional<double> JsonReader::optNumber(const char* key) const
{
    const json* field = optional(key);
    if (!field)
        return std::nullopt;
    return jsonNumber(*field, childPath(key));
}

std::optional<bool> JsonReader::optBool(const char* key) const
{
    const json* field = optional(key);
    if (!field)
        return std::nullopt;
    return jsonBool(*field, childPath(key));
}

QStringList JsonReader::strings(const char* key) const
{
    const json& array = arrayAt(required(key), childPath(key));
    QStringList result;
    result.reserve(qsizetype(array.size()));
    // The index goes into the path, so a bad second element of "tags" is reported as "tags[1] is
    // not a string".
    for (std::size_t i = 0; i < array.size(); ++i)
        result.append(jsonString(array[i], childPath(key) + "[" + std::to_string(i) + "]"));
    return result;
}

std::optional<QStringList> JsonReader::optStrings(const char* key) const
{
    if (!optional(key))
        return std::nullopt;
    // The field is known to be present here, so strings can fail only on its type or its elements.
    return strings(key);
}

std::optional<QMap<QString, QString>> JsonReader::optStringMap(const char* key) const
{
    if (!optional(key))
        return std::nullopt;
    // jsonString serves as the reader of each member, so one value that is not a string refuses
    // the whole map.
    return members<QString>(key, jsonString);
}

} // namespace parvel
