#include "textengine/FontEmbedding.h"

namespace parvel {
namespace {

quint32 be32(const QByteArray& b, qsizetype at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

quint16 be16(const QByteArray& b, qsizetype at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
    return quint16((p[0] << 8) | p[1]);
}

constexpr quint16 kUsageMask = 0x000F;
constexpr quint16 kRestricted = 0x0002;
constexpr quint16 kBitmapOnly = 0x0200;

void put32(QByteArray& out, quint32 v)
{
    out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}

constexpr quint32 kCollectionTag = 0x74746366; // "ttcf"

// Where the table directory of the file's first font starts: 0 for a single font, the first
// entry of a collection's offset list for a collection; -1 when the file isn't either.
qsizetype firstDirectory(const QByteArray& file)
{
    if (file.size() < 12)
        return -1;
    qsizetype at = 0;
    if (be32(file, 0) == kCollectionTag) {
        if (file.size() < 16 || be32(file, 8) < 1)
            return -1;
        at = be32(file, 12);
        if (at + 12 > file.size())
            return -1;
    }
    const quint32 version = be32(file, at);
    if (version != 0x00010000 && version != 0x4F54544F /* OTTO */ &&
        version != 0x74727565 /* true */)
        return -1;
    if (at + 12 + qsizetype(be16(file, at + 4)) * 16 > file.size())
        return -1;
    return at;
}

} // namespace

std::optional<QByteArray> singleFont(const QByteArray& file)
{
    const qsizetype at = firstDirectory(file);
    if (at < 0)
        return std::nullopt;
    if (at == 0)
        return file;
    // The collection's tables are shared by offset from the file's start; the single font
    // gets its own copy of each, laid out after its directory.
    const int tables = be16(file, at + 4);
    QByteArray out = file.mid(at, 12);
    quint32 offset = 12 + quint32(tables) * 16;
    QByteArray data;
    for (int i = 0; i < tables; ++i) {
        const qsizetype record = at + 12 + qsizetype(i) * 16;
        const qsizetype from = be32(file, record + 8);
        const qsizetype length = be32(file, record + 12);
        if (from + length > file.size())
            return std::nullopt;
        out += file.mid(record, 8); // tag and checksum
        put32(out, offset + quint32(data.size()));
        put32(out, quint32(length));
        data += file.mid(from, length);
        while (data.size() % 4)
            data.append('\0');
    }
    return out + data;
}

bool fontAllowsEmbedding(const QByteArray& file)
{
    const qsizetype at = firstDirectory(file);
    if (at < 0)
        return false;
    const int tables = be16(file, at + 4);
    for (int i = 0; i < tables; ++i) {
        const qsizetype record = at + 12 + qsizetype(i) * 16;
        if (file.mid(record, 4) != "OS/2")
            continue;
        const qsizetype offset = be32(file, record + 8);
        const qsizetype length = be32(file, record + 12);
        if (length < 10 || offset + 10 > file.size())
            return false;
        const quint16 fsType = be16(file, offset + 8);
        // The usage bits are exclusive; where several are set, the least restrictive counts, so
        // only "restricted" alone forbids embedding.
        if ((fsType & kUsageMask) == kRestricted)
            return false;
        return (fsType & kBitmapOnly) == 0;
    }
    return true;
}

} // namespace parvel
