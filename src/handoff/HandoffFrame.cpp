/*
 * Builds the header that goes ahead of a PDF and takes an incoming frame apart chunk by chunk. The
 * parser keeps its place in a HandoffParseState that the caller passes in again with the next
 * chunk: bytes pile up in headerBytes until name and byte count have been checked, then
 * headerPending drops and the rest goes to bodyBytes. Cleaning stands apart from parsing, so a
 * parsed frameName is still the peer's own text.
 */
#include "handoff/HandoffFrame.h"

#include "handoff/HandoffFailure.h"

#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace parvel {

using namespace HandoffFrame;

namespace {

// Trailing slashes go first, so "/in/Scan.pdf/" gives "Scan.pdf" and not an empty string; "///"
// shrinks to "/" and is returned as that.
QString lastPathComponent(const QString& name)
{
    QString path = name;
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    if (path == QLatin1String("/"))
        return path;
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QString pathExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot in first place doesn't start an extension: ".pdf" has none.
    return dot > 0 ? name.mid(dot + 1) : QString();
}

// The first `count` characters as a person counts them (a letter with its accents, an emoji
// with its modifiers), never part of one.
QString firstCharacters(const QString& text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        end = next;
    }
    return text.left(end);
}

void appendBigEndian(QByteArray& out, std::uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xff));
}

std::uint64_t readBigEndian(const QByteArray& in, qsizetype at, int bytes)
{
    std::uint64_t value = 0;
    // char may be signed: without the cast a byte such as 0xC8 would be sign-extended and spoil
    // the higher bits. The caller must have checked that the bytes are there.
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | std::uint8_t(in[at + i]);
    return value;
}

bool matchesMagic(const QByteArray& bytes)
{
    // Compares as much as has arrived, so "PV" passes and "PX" fails at once; no bytes at all
    // count as a match.
    const qsizetype n = std::min<qsizetype>(bytes.size(), 4);
    return std::equal(bytes.cbegin(), bytes.cbegin() + n, magic);
}

// The PDF bytes of `chunk` up to the announced count; what comes after the PDF is dropped.
bool takeBody(const char* data, qsizetype size, HandoffParseState& state)
{
    const auto missing = qsizetype(state.expectedCount) - state.bodyBytes.size();
    // The buffer grows as bytes arrive: a peer that announces a large PDF and sends little
    // costs only what it sent.
    state.bodyBytes.append(data, std::min(size, missing));
    return state.bodyBytes.size() >= qsizetype(state.expectedCount);
}

} // namespace

QString cleanHandoffName(const QString& name)
{
    QString clean;
    for (const QChar c : lastPathComponent(name)) {
        if (c == u'/' || c == u':')
            clean += u'-';
        else if (c.category() != QChar::Other_Control)
            clean += c;
    }
    clean = clean.trimmed();
    while (clean.startsWith(u'.'))
        clean.remove(0, 1);
    if (clean.isEmpty())
        return QStringLiteral("Document.pdf");
    if (pathExtension(clean).toLower() != QLatin1String("pdf"))
        clean += QStringLiteral(".pdf");
    return clean;
}

QByteArray makeHandoffHeader(const QString& name, std::uint64_t byteCount)
{
    QByteArray nameBytes = name.toUtf8();
    if (nameBytes.size() > maxNameBytes) {
        // The cut can take the extension off and cleaning puts ".pdf" back, so the size is
        // measured after cleaning.
        nameBytes = cleanHandoffName(firstCharacters(name, 200)).toUtf8();
        // Two hundred characters that are each long clusters of code points can still be too
        // long: fewer are taken until the name fits the frame.
        for (int count = 199; nameBytes.size() > maxNameBytes && count > 0; --count)
            nameBytes = cleanHandoffName(firstCharacters(name, count)).toUtf8();
    }
    QByteArray header;
    header.reserve(fixedHeaderBytes + nameBytes.size());
    header.append(magic, 4);
    header.append(char(version));
    appendBigEndian(header, std::uint64_t(nameBytes.size()), 2);
    header.append(nameBytes);
    appendBigEndian(header, byteCount, 8);
    return header;
}

bool parseHandoffFrame(const QByteArray& chunk, HandoffParseState& state)
{
    if (!state.headerPending)
        return takeBody(chunk.constData(), chunk.size(), state);

    state.headerBytes.append(chunk);
    const QByteArray& header = state.headerBytes;
    // Magic, version and name length take 4 + 1 + 2 bytes. Below that, only the magic is judged.
    if (header.size() < 7) {
        if (!matchesMagic(header))
            throw Handoff::Failure::notParvel();
        return false;
    }
    if (!matchesMagic(header) || std::uint8_t(header[4]) != version)
        throw Handoff::Failure::notParvel();
    const auto nameLength = qsizetype(readBigEndian(header, 5, 2));
    if (nameLength < 1 || nameLength > maxNameBytes)
        throw Handoff::Failure::badName();
    if (header.size() < nameLength + fixedHeaderBytes)
        return false;

    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    // The decoder works lazily: the conversion to QString is what runs it, so hasError() has to
    // come after this line.
    const QString name = decoder(header.mid(7, nameLength));
    if (decoder.hasError())
        throw Handoff::Failure::badName();
    const std::uint64_t count = readBigEndian(header, 7 + nameLength, 8);
    if (count < 1 || count > maxByteCount)
        throw Handoff::Failure::tooLarge();

    state.frameName = name;
    state.expectedCount = count;
    state.headerPending = false;
    // `header` refers to state.headerBytes, so body bytes that came with the header must be taken
    // out before clear().
    const QByteArray rest = header.mid(nameLength + fixedHeaderBytes);
    state.headerBytes.clear();
    return takeBody(rest.constData(), rest.size(), state);
}

} // namespace parvel
