#pragma once

#include "platform/Failure.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace parvel {

// A reply of the cloud service that does not have the shape the client expects. The whole reply
// is refused: the client never works on half a reply.
class CloudDecodingError : public Failure {
public:
    // `detail` names the field, for example "tools[3].options[0].type is missing".
    explicit CloudDecodingError(const QString& detail);
    const QString& detail() const { return m_detail; }

private:
    QString m_detail;
};

// Reads one JSON object of a reply strictly: a required field must be present, not null and of
// its type; an optional field may be missing or null (both read as absent) but, when present,
// must be of its type; keys nobody asks for are ignored. Every failure names the field's path.
class JsonReader {
public:
    JsonReader(const nlohmann::json& value, std::string path);

    // The reply's bytes, which must hold one JSON object.
    static JsonReader parse(const QByteArray& bytes);

    const nlohmann::json& value() const { return *m_value; }
    const std::string& path() const { return m_path; }

    QString string(const char* key) const;
    std::optional<QString> optString(const char* key) const;
    qint64 integer(const char* key) const;
    std::optional<double> optNumber(const char* key) const;
    std::optional<bool> optBool(const char* key) const;
    QStringList strings(const char* key) const;
    std::optional<QStringList> optStrings(const char* key) const;
    std::optional<QMap<QString, QString>> optStringMap(const char* key) const;

    // A nested object, read by `read` from a reader placed on it.
    template <typename Read> auto object(const char* key, Read read) const
    {
        return read(JsonReader(objectAt(required(key), childPath(key)), childPath(key)));
    }
    template <typename Read>
    auto optObject(const char* key, Read read) const -> std::optional<decltype(read(*this))>
    {
        const nlohmann::json* field = optional(key);
        if (!field)
            return std::nullopt;
        return read(JsonReader(objectAt(*field, childPath(key)), childPath(key)));
    }
    // An array of objects, each read by `read`; one bad element fails the whole array.
    template <typename Read>
    auto objects(const char* key, Read read) const -> std::vector<decltype(read(*this))>
    {
        const nlohmann::json& array = arrayAt(required(key), childPath(key));
        std::vector<decltype(read(*this))> result;
        result.reserve(array.size());
        for (std::size_t i = 0; i < array.size(); ++i) {
            const std::string path = childPath(key) + "[" + std::to_string(i) + "]";
            result.push_back(read(JsonReader(objectAt(array[i], path), path)));
        }
        return result;
    }
    // Every member of an object field, in key order, each value read by `read`.
    template <typename Value, typename Read>
    QMap<QString, Value> members(const char* key, Read read) const
    {
        QMap<QString, Value> result;
        const nlohmann::json& object = objectAt(required(key), childPath(key));
        for (auto it = object.begin(); it != object.end(); ++it)
            result.insert(QString::fromStdString(it.key()),
                          read(it.value(), childPath(key) + "." + it.key()));
        return result;
    }

    [[noreturn]] void fail(const std::string& what) const;
    [[noreturn]] static void failAt(const std::string& path, const std::string& what);

private:
    const nlohmann::json& required(const char* key) const;
    const nlohmann::json* optional(const char* key) const;
    const nlohmann::json& objectAt(const nlohmann::json& value, const std::string& path) const;
    const nlohmann::json& arrayAt(const nlohmann::json& value, const std::string& path) const;
    std::string childPath(const char* key) const;

    std::shared_ptr<const nlohmann::json> m_document; // set on the reader of a parsed reply
    const nlohmann::json* m_value;
    std::string m_path;
};

// The scalar readers the object reader uses, for values that are not fields of an object.
QString jsonString(const nlohmann::json& value, const std::string& path);
double jsonNumber(const nlohmann::json& value, const std::string& path);
qint64 jsonInteger(const nlohmann::json& value, const std::string& path);
bool jsonBool(const nlohmann::json& value, const std::string& path);

} // namespace parvel
