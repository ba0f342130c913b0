#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace parvel {

// The frame that carries one PDF between this computer and the phone app, in either direction
// (all integers unsigned, big-endian):
//
//   "PVHO"  version 1  name length L (2)  name (L bytes of UTF-8)  byte count N (8)  N PDF bytes
//
// There is no reply and no acknowledgement; bytes after the PDF are ignored.
namespace HandoffFrame {
inline constexpr char magic[4] = {'P', 'V', 'H', 'O'};
inline constexpr std::uint8_t version = 1;
inline constexpr int fixedHeaderBytes = 15; // everything but the name
inline constexpr int maxNameBytes = 1024;
inline constexpr std::uint64_t maxByteCount = 1'000'000'000;
// Reads and writes move at most this many bytes per call.
inline constexpr int chunkBytes = 65536;
} // namespace HandoffFrame

// A received or offered name made safe as a file name: its last path component, separators
// and control characters turned harmless, no leading dots, and a ".pdf" extension unless it
// has one already (in any case). "Document.pdf" when nothing is left.
QString cleanHandoffName(const QString& name);

// The frame header for a PDF of `byteCount` bytes. A name over 1,024 bytes of UTF-8 is cut to
// its first 200 characters and cleaned again.
QByteArray makeHandoffHeader(const QString& name, std::uint64_t byteCount);

// What the receiver has gathered of one frame so far.
struct HandoffParseState {
    QByteArray headerBytes;
    std::optional<QString> frameName;
    std::uint64_t expectedCount = 0;
    bool headerPending = true;
    QByteArray bodyBytes;
};

// Feeds one received chunk into `state`; true once the whole PDF is in. A wrong magic or
// version, a bad name or a bad size throws (Handoff::Failure) as soon as the offending header
// bytes are there, without waiting for the rest.
bool parseHandoffFrame(const QByteArray& chunk, HandoffParseState& state);

} // namespace parvel
