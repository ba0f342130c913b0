#pragma once

#include <QHashFunctions>
#include <QMap>
#include <QStringList>

#include <optional>
#include <vector>

namespace parvel::cloudhash {

// Member-by-member hashing of the cloud value types, in field order. An absent optional hashes
// apart from every present value; maps hash in key order, so equal maps hash alike.
// Declared first so that each overload sees the others, whatever order they are defined in.
template <typename T> size_t one(size_t seed, const T& value);
template <typename T> size_t one(size_t seed, const std::optional<T>& value);
template <typename T> size_t one(size_t seed, const std::vector<T>& values);
inline size_t one(size_t seed, const QStringList& values);
template <typename V> size_t one(size_t seed, const QMap<QString, V>& map);

template <typename T> size_t one(size_t seed, const T& value)
{
    using ::qHash;
    using parvel::qHash;
    return qHash(value, seed);
}

template <typename T> size_t one(size_t seed, const std::optional<T>& value)
{
    seed = QtPrivate::QHashCombine()(seed, value.has_value());
    return value ? one(seed, *value) : seed;
}

template <typename T> size_t one(size_t seed, const std::vector<T>& values)
{
    seed = QtPrivate::QHashCombine()(seed, values.size());
    for (const T& value : values)
        seed = one(seed, value);
    return seed;
}

inline size_t one(size_t seed, const QStringList& values)
{
    seed = QtPrivate::QHashCombine()(seed, size_t(values.size()));
    for (const QString& value : values)
        seed = QtPrivate::QHashCombine()(seed, value);
    return seed;
}

template <typename V> size_t one(size_t seed, const QMap<QString, V>& map)
{
    seed = QtPrivate::QHashCombine()(seed, size_t(map.size()));
    for (auto it = map.begin(); it != map.end(); ++it)
        seed = one(one(seed, it.key()), it.value());
    return seed;
}

template <typename... T> size_t fields(size_t seed, const T&... values)
{
    ((seed = one(seed, values)), ...);
    return seed;
}

} // namespace parvel::cloudhash
