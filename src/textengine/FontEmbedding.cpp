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

} // namespace

bool fontAllowsEmbedding(const QByteArray& file)
{
    if (file.size() < 12)
        return false;
    const quint32 version = be32(file, 0);
    if (version != 0x00010000 && version != 0x4F54544F /* OTTO */ &&
        version != 0x74727565 /* true */)
        return false;
    const int tables = be16(file, 4);
    if (12 + qsizetype(tables) * 16 > file.size())
        return false;
    for (int i = 0; i < tables; ++i) {
        const qsizetype record = 12 + qsizetype(i) * 16;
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
