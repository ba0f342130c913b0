/*
 * Converts a Type 1 font program into a bare CFF font, and gives up with an empty array on input
 * it can't carry over. readType1 separates the clear and encrypted parts and collects names,
 * encoding, subroutines and charstrings. Type1Outliner then executes each glyph into absolute
 * points, which dissolves subroutines, flex and accent composition, and CharStringWriter encodes
 * those points again as relative Type 2 operators. cffFromType1 drives the chain: it settles the
 * glyph order first, because charset, encoding and charstrings all count by it, and works out the
 * table offsets last.
 */
#include "engine/Type1ToCff.h"

#include <QHash>
#include <QList>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

namespace parvel {

namespace {

// The strings every CFF reader knows by number (SID 0 to 390), in their fixed order. Glyph
// names found here cost two bytes in the charset instead of a string of their own.
const char kStandardStrings[] =
    ".notdef space exclam quotedbl numbersign dollar percent ampersand quoteright parenleft "
    "parenright asterisk plus comma hyphen period slash zero one two three four five six seven "
    "eight nine colon semicolon less equal greater question at A B C D E F G H I J K L M N O P Q "
    "R S T U V W X Y Z bracketleft backslash bracketright asciicircum underscore quoteleft a b c "
    "d e f g h i j k l m n o p q r s t u v w x y z braceleft bar braceright asciitilde "
    "exclamdown cent sterling fraction yen florin section currency quotesingle quotedblleft "
    "guillemotleft guilsinglleft guilsinglright fi fl endash dagger daggerdbl periodcentered "
    "paragraph bullet quotesinglbase quotedblbase quotedblright guillemotright ellipsis "
    "perthousand questiondown grave acute circumflex tilde macron breve dotaccent dieresis ring "
    "cedilla hungarumlaut ogonek caron emdash AE ordfeminine Lslash Oslash OE ordmasculine ae "
    "dotlessi lslash oslash oe germandbls onesuperior logicalnot mu trademark Eth onehalf "
    "plusminus Thorn onequarter divide brokenbar degree thorn threequarters twosuperior "
    "registered minus eth multiply threesuperior copyright Aacute Acircumflex Adieresis Agrave "
    "Aring Atilde Ccedilla Eacute Ecircumflex Edieresis Egrave Iacute Icircumflex Idieresis "
    "Igrave Ntilde Oacute Ocircumflex Odieresis Ograve Otilde Scaron Uacute Ucircumflex "
    "Udieresis Ugrave Yacute Ydieresis Zcaron aacute acircumflex adieresis agrave aring atilde "
    "ccedilla eacute ecircumflex edieresis egrave iacute icircumflex idieresis igrave ntilde "
    "oacute ocircumflex odieresis ograve otilde scaron uacute ucircumflex udieresis ugrave "
    "yacute ydieresis zcaron exclamsmall Hungarumlautsmall dollaroldstyle dollarsuperior "
    "ampersandsmall Acutesmall parenleftsuperior parenrightsuperior twodotenleader "
    "onedotenleader zerooldstyle oneoldstyle twooldstyle threeoldstyle fouroldstyle "
    "fiveoldstyle sixoldstyle sevenoldstyle eightoldstyle nineoldstyle commasuperior "
    "threequartersemdash periodsuperior questionsmall asuperior bsuperior centsuperior "
    "dsuperior esuperior isuperior lsuperior msuperior nsuperior osuperior rsuperior ssuperior "
    "tsuperior ff ffi ffl parenleftinferior parenrightinferior Circumflexsmall hyphensuperior "
    "Gravesmall Asmall Bsmall Csmall Dsmall Esmall Fsmall Gsmall Hsmall Ismall Jsmall Ksmall "
    "Lsmall Msmall Nsmall Osmall Psmall Qsmall Rsmall Ssmall Tsmall Usmall Vsmall Wsmall Xsmall "
    "Ysmall Zsmall colonmonetary onefitted rupiah Tildesmall exclamdownsmall centoldstyle "
    "Lslashsmall Scaronsmall Zcaronsmall Dieresissmall Brevesmall Caronsmall Dotaccentsmall "
    "Macronsmall figuredash hypheninferior Ogoneksmall Ringsmall Cedillasmall "
    "questiondownsmall oneeighth threeeighths fiveeighths seveneighths onethird twothirds "
    "zerosuperior foursuperior fivesuperior sixsuperior sevensuperior eightsuperior "
    "ninesuperior zeroinferior oneinferior twoinferior threeinferior fourinferior fiveinferior "
    "sixinferior seveninferior eightinferior nineinferior centinferior dollarinferior "
    "periodinferior commainferior Agravesmall Aacutesmall Acircumflexsmall Atildesmall "
    "Adieresissmall Aringsmall AEsmall Ccedillasmall Egravesmall Eacutesmall Ecircumflexsmall "
    "Edieresissmall Igravesmall Iacutesmall Icircumflexsmall Idieresissmall Ethsmall "
    "Ntildesmall Ogravesmall Oacutesmall Ocircumflexsmall Otildesmall Odieresissmall OEsmall "
    "Oslashsmall Ugravesmall Uacutesmall Ucircumflexsmall Udieresissmall Yacutesmall "
    "Thornsmall Ydieresissmall 001.000 001.001 001.002 001.003 Black Bold Book Light Medium "
    "Regular Roman Semibold";
// The font's own strings are numbered from here, so this must equal the number of words above;
// cffFromType1 checks that before it does anything else.
constexpr int kStandardCount = 391;

const QList<QByteArray>& standardStrings()
{
    // The position in this list is the SID. Words must be parted by exactly one blank, because
    // split keeps empty parts and a doubled blank would shift the number of each word after it.
    static const QList<QByteArray> strings = QByteArray(kStandardStrings).split(' ');
    return strings;
}

const QHash<QByteArray, int>& standardIds()
{
    // The reverse of standardStrings, built once on the first call so that looking up a glyph name
    // doesn't scan the list.
    static const QHash<QByteArray, int> ids = [] {
        QHash<QByteArray, int> map;
        const auto& strings = standardStrings();
        for (int i = 0; i < strings.size(); ++i)
            map.insert(strings[i], i);
        return map;
    }();
    return ids;
}

// The name that StandardEncoding gives a code, which seac uses to name its two parts. Codes 32
// to 126 are the standard strings 1 to 95; the upper half's named codes are 96 to 149, in order.
QByteArray standardEncodingName(int code)
{
    static const int upper[] = {161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173,
                                174, 175, 177, 178, 179, 180, 182, 183, 184, 185, 186, 187, 188,
                                189, 191, 193, 194, 195, 196, 197, 198, 199, 200, 202, 203, 205,
                                206, 207, 208, 225, 227, 232, 233, 234, 235, 241, 245, 248, 249,
                                250, 251};
    // Code 65 gives entry 34, "A"; code 161 is the first of the upper table and gives entry 96,
    // "exclamdown".
    if (code >= 32 && code <= 126)
        return standardStrings().value(code - 31);
    for (size_t i = 0; i < std::size(upper); ++i)
        if (upper[i] == code)
            return standardStrings().value(96 + int(i));
    // Codes without a name give an empty array, which makes seac refuse the glyph.
    return {};
}

// --- Reading the Type 1 program -------------------------------------------------------------

bool isSpace(char c)
{
    // PostScript counts the NUL byte as white space too.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}

bool isDelimiter(char c)
{
    return isSpace(c) || c == '/' || c == '[' || c == ']' || c == '{' || c == '}' || c == '(' ||
           c == ')' || c == '<' || c == '>' || c == '%';
}

// PostScript tokens of the font's dictionaries: names keep their slash, brackets stand alone.
class Tokens {
public:
    // The text is held by reference, so it must outlive the reader; a temporary passed here would
    // dangle.
    Tokens(const QByteArray& text, qsizetype at = 0) : m_text(text), m_at(at) {}

    // Skips blanks and comments, then returns the next token. An empty result means the end of the
    // text, as a real token has at least one character. Binary charstring bytes must be jumped
    // over with seek, since a '%' or bracket among them would be read as syntax.
    QByteArray next()
    {
        while (m_at < m_text.size()) {
            if (isSpace(m_text[m_at])) {
                ++m_at;
            } else if (m_text[m_at] == '%') {
                while (m_at < m_text.size() && m_text[m_at] != '\n' && m_text[m_at] != '\r')
                    ++m_at;
            } else {
                break;
            }
        }
        if (m_at >= m_text.size())
            return {};
        const qsizetype start = m_at;
        const char c = m_text[m_at];
        if (c == '[' || c == ']' || c == '{' || c == '}') {
            ++m_at;
            return m_text.mid(start, 1);
        }
        // The first character is taken whatever it is, which keeps the slash on a name and
        // guarantees progress on a stray delimiter. "/A/B" comes out as "/A" and then "/B".
        ++m_at;
        while (m_at < m_text.size() && !isDelimiter(m_text[m_at]))
            ++m_at;
        return m_text.mid(start, m_at - start);
    }
    qsizetype position() const { return m_at; }
    void seek(qsizetype at) { m_at = at; }

private:
    const QByteArray& m_text;
    qsizetype m_at;
};

// Where "/key" stands as a whole name, from `from` on; -1 when nowhere.
qsizetype findKey(const QByteArray& text, const char* key, qsizetype from = 0)
{
    const QByteArray needle = QByteArray("/") + key;
    for (qsizetype at = text.indexOf(needle, from); at >= 0;
         at = text.indexOf(needle, at + 1)) {
        // The character after the match has to end the name, or a longer key that merely starts
        // with the same letters would be taken for this one.
        const qsizetype end = at + needle.size();
        if (end >= text.size() || isDelimiter(text[end]))
            return at;
    }
    return -1;
}

std::optional<double> number(const QByteArray& token)
{
    bool ok = false;
    const double value = token.toDouble(&ok);
    if (ok && std::isfinite(value))
        return value;
    // Booleans become 1 and 0 so that an entry such as ForceBold can go through the same path as
    // the numeric ones.
    if (token == "true")
        return 1.0;
    if (token == "false")
        return 0.0;
    return std::nullopt;
}

// The number or array of numbers that follows "/key"; nothing when the key is absent. A use of
// the key that isn't followed by numbers (fonts often test their own entries in a preamble,
// "/FontType get 1 eq") is passed over.
std::optional<std::vector<double>> valuesOf(const QByteArray& text, const char* key,
                                            qsizetype from = 0)
{
    // Tries each occurrence of the key in turn until one is followed by usable values. An empty
    // array counts as found, so callers have to check for an empty vector as well as for no
    // result.
    for (qsizetype at = findKey(text, key, from); at >= 0; at = findKey(text, key, at + 1)) {
        Tokens tokens(text, at + qsizetype(std::strlen(key)) + 1);
        QByteArray token = tokens.next();
        std::vector<double> values;
        // Both bracket styles are accepted, because fonts write FontBBox as {...} as well as
        // [...].
        if (token == "[" || token == "{") {
            bool numbers = true;
            for (token = tokens.next(); !token.isEmpty() && token != "]" && token != "}";
                 token = tokens.next()) {
                const auto value = number(token);
                if (!value) {
                    numbers = false;
                    break;
                }
                values.push_back(*value);
            }
            if (numbers)
                return values;
            continue;
        }
        if (const auto value = number(token))
            return std::vector<double>{*value};
    }
    return std::nullopt;
}

// Undoes the Type 1 cipher, which serves both the eexec part and the single charstrings, with a
// different starting key `r` for each. The first `skip` bytes of the plain text are filler and are
// dropped after decryption, since they still have to pass through the key.
QByteArray decrypt(const QByteArray& data, uint16_t r, int skip)
{
    QByteArray plain;
    plain.reserve(data.size());
    for (const char byte : data) {
        const auto c = static_cast<uint8_t>(byte);
        plain.append(char(c ^ (r >> 8)));
        // The key advances on the cipher byte, not the plain one, and wraps at 16 bits. Each step
        // depends on the bytes before it, so decryption has to start at the first byte.
        r = uint16_t((c + r) * 52845u + 22719u);
    }
    return skip >= 0 ? plain.mid(skip) : plain;
}

// What readType1 gathers from the program. Subroutines sit at their own number, with an empty
// entry where the font defined none, while charStrings keeps the order of the file. A matrix or
// box the font lacks stays empty.
struct Type1Font {
    QByteArray name;
    std::vector<double> matrix;
    std::vector<double> bbox;
    bool standardEncoding = true;
    std::map<int, QByteArray> encoding; // code → glyph name, for a built-in encoding
    QByteArray privateText;             // the decrypted part, where the private values live
    std::vector<QByteArray> subrs;
    std::vector<std::pair<QByteArray, QByteArray>> charStrings; // name, decrypted charstring
};

// Reads "dup <n> <len> RD <bytes> NP" or "/name <len> RD <bytes> ND" entries: the binary bytes
// start one space after the RD token.
bool readBinary(const QByteArray& text, Tokens& tokens, QByteArray& bytes)
{
    const auto length = number(tokens.next());
    tokens.next(); // RD or -|
    // Exactly one separator is skipped, because the next byte may itself look like a blank and
    // still belong to the data.
    const qsizetype start = tokens.position() + 1;
    if (!length || *length < 0 || start + qsizetype(*length) > text.size())
        return false;
    bytes = text.mid(start, qsizetype(*length));
    // Continues after the binary data, so its bytes are not read as tokens.
    tokens.seek(start + qsizetype(*length));
    return true;
}

// Skips what closes an entry (NP, ND, |, |-, noaccess put/def) and stops before anything else.
void skipEntryEnd(Tokens& tokens)
{
    for (;;) {
        // Remembers the place before each token, so that the first one that doesn't belong to the
        // ending can be put back for the caller.
        const qsizetype at = tokens.position();
        const QByteArray token = tokens.next();
        if (token == "NP" || token == "ND" || token == "|" || token == "|-" ||
            token == "noaccess" || token == "put" || token == "def" || token == "readonly")
            continue;
        tokens.seek(at);
        return;
    }
}

// Parses the whole program, or returns nothing if it isn't a plain filled Type 1 font or its
// structure breaks off. The lengths are hints: one that doesn't fit the data is replaced by
// searching for "eexec" or by taking everything to the end.
std::optional<Type1Font> readType1(const QByteArray& program, int length1, int length2)
{
    qsizetype clearEnd = length1;
    if (clearEnd <= 0 || clearEnd >= program.size()) {
        const qsizetype eexec = program.indexOf("eexec");
        if (eexec < 0)
            return std::nullopt;
        clearEnd = eexec + 5;
        // Skips the line end after "eexec". A NUL is left in place, because it can be the first
        // byte of the encrypted data.
        while (clearEnd < program.size() && isSpace(program[clearEnd]) && program[clearEnd] != 0)
            ++clearEnd;
    }
    const QByteArray clear = program.left(clearEnd);
    QByteArray cipher = length2 > 0 && clearEnd + length2 <= program.size()
                            ? program.mid(clearEnd, length2)
                            : program.mid(clearEnd);
    // Some writers keep the encrypted part in hexadecimal.
    if (cipher.size() >= 4 && std::all_of(cipher.begin(), cipher.begin() + 4, [](char c) {
            // Four hex digits at the start decide it: the Type 1 format requires binary data to
            // have a different character among its first four bytes.
            return std::isxdigit(static_cast<unsigned char>(c));
        })) {
        // Line breaks and blanks between the digits are dropped before the pairs are joined.
        QByteArray digits;
        for (const char c : cipher)
            if (std::isxdigit(static_cast<unsigned char>(c)))
                digits.append(c);
        cipher = QByteArray::fromHex(digits);
    }

    // A missing PaintType is accepted as filled, but FontType has to be present and equal to 1.
    const auto fontType = valuesOf(clear, "FontType");
    const auto paintType = valuesOf(clear, "PaintType");
    if (!fontType || fontType->empty() || (*fontType)[0] != 1 ||
        (paintType && !paintType->empty() && (*paintType)[0] != 0))
        return std::nullopt;
    // Multiple-master fonts blend their outlines through othersubrs a CFF font can't express.
    if (findKey(clear, "WeightVector") >= 0 || findKey(clear, "BlendDesignPositions") >= 0)
        return std::nullopt;

    Type1Font font;
    const qsizetype nameAt = findKey(clear, "FontName");
    if (nameAt < 0)
        return std::nullopt;
    // The 9 is the length of "/FontName"; the name that follows loses its slash.
    Tokens nameTokens(clear, nameAt + 9);
    font.name = nameTokens.next().mid(1);
    if (font.name.isEmpty())
        return std::nullopt;
    font.matrix = valuesOf(clear, "FontMatrix").value_or(std::vector<double>{});
    font.bbox = valuesOf(clear, "FontBBox").value_or(std::vector<double>{});

    const qsizetype encodingAt = findKey(clear, "Encoding");
    if (encodingAt >= 0) {
        Tokens tokens(clear, encodingAt + 9);
        // The token after the key is either StandardEncoding or the start of an array definition,
        // usually its size.
        const QByteArray first = tokens.next();
        if (first != "StandardEncoding") {
            font.standardEncoding = false;
            for (QByteArray token = tokens.next(); !token.isEmpty() && token != "def";
                 token = tokens.next()) {
                // Entries read "dup 65 /A put". The loop that fills the array with .notdef has no
                // "dup" and is passed over, and a later entry for the same code replaces the
                // earlier one.
                if (token != "dup")
                    continue;
                const auto code = number(tokens.next());
                const QByteArray glyph = tokens.next();
                if (code && *code >= 0 && *code < 256 && glyph.startsWith('/'))
                    font.encoding[int(*code)] = glyph.mid(1);
            }
        }
    }

    // The eexec part has four filler bytes at its front.
    const QByteArray plain = decrypt(cipher, 55665, 4);
    const qsizetype privateAt = findKey(plain, "Private");
    if (privateAt < 0)
        return std::nullopt;
    // Cutting at /Private keeps the searches below from matching anything that stands before it.
    font.privateText = plain.mid(privateAt);
    const QByteArray& text = font.privateText;
    const auto lenIVValue = valuesOf(text, "lenIV");
    // lenIV is the number of filler bytes in each charstring, 4 when the font doesn't say. A
    // negative value means the charstrings aren't encrypted at all.
    const int lenIV = lenIVValue && !lenIVValue->empty() ? int((*lenIVValue)[0]) : 4;

    // The search for CharStrings starts after the subroutines, so that their binary bytes can't be
    // mistaken for the key.
    qsizetype charStringsFrom = 0;
    const qsizetype subrsAt = findKey(text, "Subrs");
    if (subrsAt >= 0) {
        Tokens tokens(text, subrsAt + 6);
        const auto count = number(tokens.next());
        // The bound comes before the resize, so a damaged count can't request a huge allocation.
        if (!count || *count < 0 || *count > 65535)
            return std::nullopt;
        font.subrs.resize(size_t(*count));
        tokens.next(); // array
        for (;;) {
            const qsizetype at = tokens.position();
            // The first token that isn't "dup" ends the array and is put back. Numbers without an
            // entry keep their empty charstring.
            if (tokens.next() != "dup") {
                tokens.seek(at);
                break;
            }
            const auto index = number(tokens.next());
            QByteArray bytes;
            // An index outside the declared size is refused, as it would write beyond the vector.
            if (!index || *index < 0 || *index >= *count || !readBinary(text, tokens, bytes))
                return std::nullopt;
            font.subrs[size_t(*index)] = lenIV >= 0 ? decrypt(bytes, 4330, lenIV) : bytes;
            skipEntryEnd(tokens);
        }
        charStringsFrom = tokens.position();
    }

    const qsizetype charStringsAt = findKey(text, "CharStrings", charStringsFrom);
    if (charStringsAt < 0)
        return std::nullopt;
    Tokens tokens(text, charStringsAt + 12);
    // Skips the dictionary's size and set-up words; an empty token here means that the text ended
    // before "begin".
    for (QByteArray token = tokens.next(); token != "begin"; token = tokens.next())
        if (token.isEmpty())
            return std::nullopt;
    // Entries last as long as names follow. The closing "end", or the end of the text, has no
    // slash and stops the loop.
    for (QByteArray token = tokens.next(); token.startsWith('/'); token = tokens.next()) {
        QByteArray bytes;
        if (!readBinary(text, tokens, bytes))
            return std::nullopt;
        font.charStrings.emplace_back(token.mid(1),
                                      lenIV >= 0 ? decrypt(bytes, 4330, lenIV) : bytes);
        skipEntryEnd(tokens);
    }
    if (font.charStrings.empty())
        return std::nullopt;
    return font;
}

// --- Type 1 charstrings to outlines ---------------------------------------------------------

struct Point {
    double x = 0, y = 0;
};

// One drawing step in absolute coordinates. Move and Line use p[0] alone; Curve uses p[0] and p[1]
// as control points and p[2] as its end.
struct Segment {
    enum Kind { Move, Line, Curve } kind;
    Point p[3];
};

// A hint band: its first edge in glyph coordinates and the signed distance to the second edge.
struct Stem {
    double position, width;
};

// A glyph after execution. With hintsReplaced set, charStringOf writes no stems, because the
// collected ones don't all apply to the whole glyph.
struct Outline {
    double width = 0;
    std::vector<Segment> path;
    std::vector<Stem> hstems, vstems;
    bool hintsReplaced = false;
};

// Runs a glyph's Type 1 charstring (with its subroutines, flex and hint replacement, and seac
// parts drawn out) into an outline in absolute glyph coordinates.
class Type1Outliner {
public:
    Type1Outliner(const Type1Font& font, const QHash<QByteArray, int>& glyphByName)
        : m_font(font), m_glyphByName(glyphByName)
    {
    }

    // Runs one glyph from a clean state, so the same object can be used for glyph after glyph.
    // Returns nothing if an operator is unknown, operands are missing or the charstring never
    // reaches its end.
    std::optional<Outline> outline(const QByteArray& charString)
    {
        m_outline = {};
        m_failed = false;
        m_part = 0;
        m_offset = {};
        if (!runGlyph(charString))
            return std::nullopt;
        return m_outline;
    }

private:
    // Resets what belongs to a single charstring but keeps the outline, the part number and the
    // offset, so seac can run its two parts into the same outline. Reaching endchar, or a
    // completed seac, is required for success.
    bool runGlyph(const QByteArray& charString)
    {
        m_stack.clear();
        m_ps.clear();
        m_flex = false;
        m_ended = false;
        return run(charString, 0) && m_ended;
    }

    double pop()
    {
        // An empty stack sets m_failed and yields 0, which spares each operator its own check; run
        // tests the flag after the operator returns.
        if (m_stack.empty()) {
            m_failed = true;
            return 0;
        }
        const double v = m_stack.back();
        m_stack.pop_back();
        return v;
    }

    // The n operands of an operator, in their order, taken from the bottom of the stack as
    // Type 1 operators clear it.
    std::vector<double> args(size_t n)
    {
        if (m_stack.size() < n) {
            m_failed = true;
            return std::vector<double>(n, 0.0);
        }
        // Takes the n values on top and discards anything below them: with 9 1 2 on the stack and
        // n = 2, the result is 1 2 and the stack ends up empty.
        std::vector<double> out(m_stack.end() - qsizetype(n), m_stack.end());
        m_stack.clear();
        return out;
    }

    void moveBy(double dx, double dy)
    {
        m_point.x += dx;
        m_point.y += dy;
        // During flex a move marks a point of the curve. It is stored for the closing othersubr
        // and adds nothing to the path.
        if (m_flex) {
            m_flexPoints.push_back(m_point);
            return;
        }
        m_outline.path.push_back({Segment::Move, {m_point, {}, {}}});
    }
    void lineBy(double dx, double dy)
    {
        m_point.x += dx;
        m_point.y += dy;
        m_outline.path.push_back({Segment::Line, {m_point, {}, {}}});
    }
    void curveBy(double dx1, double dy1, double dx2, double dy2, double dx3, double dy3)
    {
        // Each pair counts from the point before it, and not from the start of the curve.
        const Point a{m_point.x + dx1, m_point.y + dy1};
        const Point b{a.x + dx2, a.y + dy2};
        const Point c{b.x + dx3, b.y + dy3};
        m_outline.path.push_back({Segment::Curve, {a, b, c}});
        m_point = c;
    }

    // Draws an accented glyph by running its base and then its accent into the current outline.
    // The parts are looked up by their StandardEncoding names, whatever encoding the font itself
    // uses, and a part the font lacks fails the glyph.
    bool seac(double asb, double adx, double ady, int base, int accent)
    {
        if (m_part != 0)
            return false; // parts are never accented glyphs themselves
        const QByteArray baseName = standardEncodingName(base);
        const QByteArray accentName = standardEncodingName(accent);
        const auto baseGlyph = m_glyphByName.find(baseName);
        const auto accentGlyph = m_glyphByName.find(accentName);
        if (baseName.isEmpty() || accentName.isEmpty() || baseGlyph == m_glyphByName.end() ||
            accentGlyph == m_glyphByName.end())
            return false;
        // The accent's origin sits at adx - asb from the base's, counted from the accented
        // glyph's own side bearing (as every Type 1 rasteriser reads it).
        const double sideBearing = m_sideBearing.x;
        m_outline.hintsReplaced = true; // two sets of hints can't be joined without masks
        m_part = 1;
        m_offset = {};
        if (!runGlyph(m_font.charStrings[size_t(*baseGlyph)].second))
            return false;
        m_part = 2;
        // With a side bearing of 40, adx 150 and asb 30, the offset is 160. An accent whose own
        // side bearing is 30 then starts at 190, which is 40 + 150.
        m_offset = {adx + sideBearing - asb, ady};
        if (!runGlyph(m_font.charStrings[size_t(*accentGlyph)].second))
            return false;
        m_part = 0;
        // Ends the accented glyph too, since seac takes the place of endchar.
        m_ended = true;
        return true;
    }

    void setSideBearing(double sbx, double sby, double width)
    {
        // The accented glyph's own width and side bearing stand; those of its parts must not
        // replace them.
        if (m_part == 0) {
            m_sideBearing = {sbx, sby};
            m_outline.width = width;
        }
        // The current point starts at the side bearing, shifted by the offset of the part being
        // drawn, or by zero for an ordinary glyph.
        m_point = {m_offset.x + sbx, m_offset.y + sby};
        m_partSideBearing = {sbx, sby};
    }

    void stems(std::vector<Stem>& list, double base, const std::vector<double>& values)
    {
        // Values come in pairs of position and width, so one stem adds one entry and the
        // three-stem operators add three. Positions count from the side bearing, which `base`
        // carries.
        for (size_t i = 0; i + 1 < values.size(); i += 2)
            list.push_back({base + values[i], values[i + 1]});
    }

    // Stands in for the PostScript procedures a Type 1 font calls. The stack holds the operands,
    // their count and the procedure's number on top; results go to m_ps, from where the "pop"
    // operator fetches them.
    bool callOtherSubr()
    {
        const int which = int(pop());
        const int count = int(pop());
        if (count < 0 || size_t(count) > m_stack.size())
            return false;
        std::vector<double> operands(m_stack.end() - count, m_stack.end());
        m_stack.resize(m_stack.size() - size_t(count));
        switch (which) {
        case 0: { // end of flex: two curves through the seven points moved to
            if (!m_flex || m_flexPoints.size() != 7)
                return false;
            m_flex = false;
            // The first of the seven points is a reference point that isn't drawn, so the curves
            // use points 1 to 3 and 4 to 6.
            const auto& p = m_flexPoints;
            m_outline.path.push_back({Segment::Curve, {p[1], p[2], p[3]}});
            m_outline.path.push_back({Segment::Curve, {p[4], p[5], p[6]}});
            m_point = p[6];
            // Stored in reverse, because "pop" takes from the back: x comes first, then y, in the
            // order the setcurrentpoint that follows expects.
            m_ps = {m_point.y, m_point.x};
            return true;
        }
        case 1: // start of flex
            m_flex = true;
            m_flexPoints.clear();
            return true;
        case 2: // a flex point: the move before it recorded it
            return m_flex;
        case 3: // hint replacement: the "pop callsubr" that follows runs the new hints
            m_outline.hintsReplaced = true;
            // Hands back the subroutine number it was given, so the following callsubr runs the
            // new hints. Without an operand it falls back to subroutine 3.
            m_ps = {operands.empty() ? 3.0 : operands[0]};
            return true;
        default:
            if (which >= 14 && which <= 18)
                return false; // multiple-master blending
            // Counter control and the like change hinting only; their operands go back as a
            // PostScript procedure that doesn't know them would leave them.
            m_ps.assign(operands.rbegin(), operands.rend());
            return true;
        }
    }

    // Interprets one charstring or subroutine: numbers go on the stack and operators go to
    // operate. False abandons the glyph. The depth limit stops subroutines that call themselves,
    // and m_ended makes the enclosing levels stop as well once the glyph is finished.
    bool run(const QByteArray& code, int depth)
    {
        if (depth > 10)
            return false;
        const auto* bytes = reinterpret_cast<const uint8_t*>(code.constData());
        const qsizetype size = code.size();
        for (qsizetype i = 0; i < size && !m_ended;) {
            const int v = bytes[i++];
            if (v >= 32) {
                // One byte covers -107 to 107: byte 139 is 0 and byte 239 is 100.
                if (v <= 246) {
                    m_stack.push_back(v - 139);
                } else if (v <= 250) {
                    if (i >= size)
                        return false;
                    // Two bytes cover 108 to 1131: 248 followed by 10 gives 256 + 10 + 108 = 374.
                    // The next form mirrors this for negative values.
                    m_stack.push_back((v - 247) * 256 + bytes[i++] + 108);
                } else if (v <= 254) {
                    if (i >= size)
                        return false;
                    m_stack.push_back(-(v - 251) * 256 - bytes[i++] - 108);
                } else {
                    if (i + 4 > size)
                        return false;
                    // A plain 32-bit integer in Type 1, whereas CharStringWriter uses the same
                    // lead byte for 16.16 fixed-point, as Type 2 does. The bytes are joined
                    // unsigned so that no shift touches a sign bit.
                    const auto n = int32_t(uint32_t(bytes[i]) << 24 | uint32_t(bytes[i + 1]) << 16 |
                                           uint32_t(bytes[i + 2]) << 8 | uint32_t(bytes[i + 3]));
                    i += 4;
                    m_stack.push_back(n);
                }
                if (m_stack.size() > 64)
                    return false;
                continue;
            }
            int op = v;
            if (op == 12) {
                if (i >= size)
                    return false;
                // Escaped operators are numbered from 1200, so 12 followed by 7 is 1207. The
                // writing code uses the same numbering.
                op = 1200 + bytes[i++];
            }
            if (!operate(op, depth))
                return false;
            // Catches missing operands. The operator has already run with zeros in their place,
            // but the outline is discarded.
            if (m_failed)
                return false;
            // A return leaves this level; the caller goes on after its callsubr with the stack as
            // the subroutine left it.
            if (op == 11)
                return true;
        }
        return true;
    }

    // Carries out one operator. Drawing, hint and metric operators clear the stack, while
    // callsubr, div, pop and callothersubr touch just what they need, because the values below
    // belong to an operator still to come.
    bool operate(int op, int depth)
    {
        switch (op) {
        case 1: // hstem
            stems(m_outline.hstems, m_offset.y + m_partSideBearing.y, args(2));
            return true;
        case 3: // vstem
            stems(m_outline.vstems, m_offset.x + m_partSideBearing.x, args(2));
            return true;
        case 1202: // hstem3
            stems(m_outline.hstems, m_offset.y + m_partSideBearing.y, args(6));
            return true;
        case 1201: // vstem3
            stems(m_outline.vstems, m_offset.x + m_partSideBearing.x, args(6));
            return true;
        case 4: { // vmoveto
            const auto a = args(1);
            moveBy(0, a[0]);
            return true;
        }
        case 21: { // rmoveto
            const auto a = args(2);
            moveBy(a[0], a[1]);
            return true;
        }
        case 22: { // hmoveto
            const auto a = args(1);
            moveBy(a[0], 0);
            return true;
        }
        case 5: { // rlineto
            const auto a = args(2);
            lineBy(a[0], a[1]);
            return true;
        }
        case 6: { // hlineto
            const auto a = args(1);
            lineBy(a[0], 0);
            return true;
        }
        case 7: { // vlineto
            const auto a = args(1);
            lineBy(0, a[0]);
            return true;
        }
        case 8: { // rrcurveto
            const auto a = args(6);
            curveBy(a[0], a[1], a[2], a[3], a[4], a[5]);
            return true;
        }
        case 30: { // vhcurveto
            const auto a = args(4);
            curveBy(0, a[0], a[1], a[2], a[3], 0);
            return true;
        }
        case 31: { // hvcurveto
            const auto a = args(4);
            curveBy(a[0], 0, a[1], a[2], 0, a[3]);
            return true;
        }
        case 9: // closepath: Type 1 leaves the current point where it is, as CFF does
            m_stack.clear();
            return true;
        case 10: { // callsubr
            // Takes the number from the top alone; anything below is left as operands for the
            // subroutine.
            const int n = int(pop());
            if (n < 0 || size_t(n) >= m_font.subrs.size())
                return false;
            return run(m_font.subrs[size_t(n)], depth + 1);
        }
        case 11: // return
            return true;
        case 13: { // hsbw
            const auto a = args(2);
            setSideBearing(a[0], 0, a[1]);
            return true;
        }
        case 1207: { // sbw
            const auto a = args(4);
            // The fourth operand, the vertical advance, isn't kept, since the outline has one
            // width.
            setSideBearing(a[0], a[1], a[2]);
            return true;
        }
        case 14: // endchar
            m_stack.clear();
            m_ended = true;
            return true;
        case 1200: // dotsection
            m_stack.clear();
            return true;
        case 1206: { // seac
            const auto a = args(5);
            return seac(a[0], a[1], a[2], int(a[3]), int(a[4]));
        }
        case 1212: { // div
            // The divisor is on top. Fonts use this for fractions, as their numbers are integers:
            // 1001 2 div leaves 500.5.
            const double b = pop();
            const double a = pop();
            if (b == 0)
                return false;
            m_stack.push_back(a / b);
            return true;
        }
        case 1216: // callothersubr
            return callOtherSubr();
        case 1217: // pop: a value the last othersubr left
            if (m_ps.empty())
                return false;
            m_stack.push_back(m_ps.back());
            m_ps.pop_back();
            return true;
        case 1233: { // setcurrentpoint
            // Sets an absolute point. After flex the values come from m_ps and already include the
            // offset of a seac part, so nothing is added here.
            const auto a = args(2);
            m_point = {a[0], a[1]};
            return true;
        }
        default:
            return false;
        }
    }

    const Type1Font& m_font;
    const QHash<QByteArray, int>& m_glyphByName;
    Outline m_outline;
    // m_stack holds the operands of the charstring; m_ps holds what an othersubr left for "pop",
    // its next value at the back.
    std::vector<double> m_stack, m_ps;
    // m_offset shifts a seac part, m_sideBearing belongs to the glyph as a whole, and
    // m_partSideBearing to the charstring now running, whose stems count from it.
    Point m_point, m_offset, m_sideBearing, m_partSideBearing;
    std::vector<Point> m_flexPoints;
    bool m_flex = false;
    bool m_ended = false;
    bool m_failed = false;
    int m_part = 0; // 0 the glyph itself, 1 and 2 the base and accent of a seac
};

// --- Writing CFF ----------------------------------------------------------------------------

// The integer forms that charstrings and DICTs share: one byte near zero, two up to 1131 either
// way, three for the rest of 16 bits. False, with nothing written, for a larger value.
bool appendShortInteger(QByteArray& out, int64_t v)
{
    if (v >= -107 && v <= 107) {
        out.append(char(v + 139));
    } else if (v >= 108 && v <= 1131) {
        // 1000 becomes 250, 124: 1000 - 108 is 892, which is 3 * 256 + 124. The negative form uses
        // the same arithmetic with 251 as its base.
        out.append(char(((v - 108) >> 8) + 247));
        out.append(char((v - 108) & 0xff));
    } else if (v >= -1131 && v <= -108) {
        out.append(char(((-v - 108) >> 8) + 251));
        out.append(char((-v - 108) & 0xff));
    } else if (v >= -32768 && v <= 32767) {
        out.append(char(28));
        out.append(char((v >> 8) & 0xff));
        out.append(char(v & 0xff));
    } else {
        // The caller decides what to do here: a DICT has a five-byte form for larger integers,
        // while a charstring has to give up.
        return false;
    }
    return true;
}

// Coordinates travel as 16.16 fixed-point so that the relative moves of a charstring add up to
// exactly the absolute points they came from.
int64_t fixed(double v)
{
    // Rounding each absolute point first keeps the error from growing: 0.1, 0.2 and 0.3 become
    // 6554, 13107 and 19661, and their differences 6554, 6553 and 6554 add up to the last again.
    return std::llround(v * 65536.0);
}

// A Type 2 charstring, with runs of the same line or curve operator joined under one operator.
class CharStringWriter {
public:
    // The width is the glyph's difference from the nominal width in 16.16, or nothing when the
    // glyph has the default width and needs no entry.
    explicit CharStringWriter(std::optional<int64_t> width) : m_width(width) {}

    bool ok() const { return m_ok; }

    void stems(int op, std::vector<int64_t> values)
    {
        single(op, std::move(values));
    }

    void moveTo(int64_t x, int64_t y)
    {
        // The distance counts from the last point written, so moves that the caller leaves out
        // need no correction. The shorter one-operand forms are used when an axis doesn't change.
        const int64_t dx = x - m_x, dy = y - m_y;
        m_x = x;
        m_y = y;
        if (dx == 0)
            single(4, {dy});
        else if (dy == 0)
            single(22, {dx});
        else
            single(21, {dx, dy});
    }

    void lineTo(int64_t x, int64_t y)
    {
        const int64_t dx = x - m_x, dy = y - m_y;
        m_x = x;
        m_y = y;
        // A horizontal or vertical line is written at once with one operand; slanted lines are
        // gathered under a shared operator.
        if (dx == 0)
            single(7, {dy});
        else if (dy == 0)
            single(6, {dx});
        else
            join(5, {dx, dy});
    }

    void curveTo(const int64_t (&p)[6])
    {
        // Turns three absolute points into steps, each from the point before it: the first from
        // the current point, the others from the preceding control point.
        const int64_t d[6] = {p[0] - m_x, p[1] - m_y, p[2] - p[0],
                              p[3] - p[1], p[4] - p[2], p[5] - p[3]};
        m_x = p[4];
        m_y = p[5];
        // A curve that leaves vertically and arrives horizontally, or the other way round, drops
        // its two zeros and takes four operands in place of six.
        if (d[0] == 0 && d[5] == 0)
            single(30, {d[1], d[2], d[3], d[4]});
        else if (d[1] == 0 && d[4] == 0)
            single(31, {d[0], d[2], d[3], d[5]});
        else
            join(8, {d[0], d[1], d[2], d[3], d[4], d[5]});
    }

    QByteArray finish()
    {
        // An empty glyph gets here with its width still unwritten, and endchar then carries it.
        single(14, {});
        return m_out;
    }

private:
    void join(int op, const std::vector<int64_t>& values)
    {
        // Starts a new run when the operator changes or the run would exceed 48 values, which is
        // 24 slanted lines or eight curves.
        if (m_pendingOp != op || m_pending.size() + values.size() > 48)
            flush();
        m_pendingOp = op;
        m_pending.insert(m_pending.end(), values.begin(), values.end());
    }

    void single(int op, std::vector<int64_t> values)
    {
        // Writes out the waiting run first so that the operators keep their order, then writes
        // this one without letting later values join it.
        flush();
        m_pendingOp = op;
        m_pending = std::move(values);
        flush();
    }

    void flush()
    {
        // Nothing is waiting; without this check the width could be written with no operator to
        // belong to.
        if (m_pendingOp < 0)
            return;
        // The width rides on the first operator that clears the stack.
        if (m_width) {
            number(*m_width);
            m_width.reset();
        }
        for (const int64_t v : m_pending)
            number(v);
        if (m_pendingOp >= 1200) {
            m_out.append(char(12));
            m_out.append(char(m_pendingOp - 1200));
        } else {
            m_out.append(char(m_pendingOp));
        }
        m_pendingOp = -1;
        m_pending.clear();
    }

    void number(int64_t value)
    {
        // A value with a fraction takes the five-byte fixed-point form: 500.5 is 32800768 and is
        // written as 255, 1, 244, 128, 0. Whole numbers go through the shorter integer forms.
        if (value % 65536 != 0) {
            if (value < INT32_MIN || value > INT32_MAX) {
                m_ok = false;
                return;
            }
            const auto v = uint32_t(int32_t(value));
            m_out.append(char(255));
            m_out.append(char(v >> 24));
            m_out.append(char(v >> 16));
            m_out.append(char(v >> 8));
            m_out.append(char(v));
            return;
        }
        // A whole number beyond 16 bits has no form in a charstring. The failure is remembered,
        // and cffFromType1 then drops the font.
        if (!appendShortInteger(m_out, value / 65536))
            m_ok = false;
    }

    std::optional<int64_t> m_width;
    QByteArray m_out;
    std::vector<int64_t> m_pending;
    int m_pendingOp = -1;
    int64_t m_x = 0, m_y = 0;
    bool m_ok = true;
};

// The hints of one direction as Type 2 operands (each edge relative to the last), or nothing
// when they overlap, which Type 2 can only say with hint masks.
std::optional<std::vector<int64_t>> stemOperands(std::vector<Stem> stems)
{
    // Sorted by position, as Type 2 requires its stems in ascending order.
    std::sort(stems.begin(), stems.end(), [](const Stem& a, const Stem& b) {
        return a.position != b.position ? a.position < b.position : a.width < b.width;
    });
    // Fonts may declare the same stem more than once. A repeat would count as an overlap below, so
    // it is removed first.
    stems.erase(std::unique(stems.begin(), stems.end(),
                            [](const Stem& a, const Stem& b) {
                                return a.position == b.position && a.width == b.width;
                            }),
                stems.end());
    if (stems.size() > 24)
        return std::nullopt;
    std::vector<int64_t> values;
    double end = 0;
    double highest = -1e9;
    for (const Stem& stem : stems) {
        // A width can be negative, so the edges are ordered before the comparison; bands that
        // merely touch are refused as well.
        const double low = std::min(stem.position, stem.position + stem.width);
        const double high = std::max(stem.position, stem.position + stem.width);
        if (low <= highest)
            return std::nullopt;
        highest = high;
        // Each position counts from the far edge of the stem before it. Stems at 0 and 200 with
        // widths 50 and 30 give 0, 50, 150, 30, before scaling to fixed-point.
        values.push_back(fixed(stem.position) - fixed(end));
        values.push_back(fixed(stem.width));
        end = stem.position + stem.width;
    }
    return values;
}

// Writes one outline as a Type 2 charstring. `ok` is cleared on failure and never set, so one
// variable can gather the result of all glyphs.
QByteArray charStringOf(const Outline& outline, std::optional<int64_t> width, bool& ok)
{
    CharStringWriter writer(width);
    if (!outline.hintsReplaced) {
        const auto h = stemOperands(outline.hstems);
        const auto v = stemOperands(outline.vstems);
        // Both directions have to be expressible, or the glyph goes out unhinted. Horizontal stems
        // come before vertical ones, and both before the first move.
        if (h && v) {
            if (!h->empty())
                writer.stems(1, *h);
            if (!v->empty())
                writer.stems(3, *v);
        }
    }
    const auto& path = outline.path;
    for (size_t i = 0; i < path.size(); ++i) {
        const Segment& s = path[i];
        switch (s.kind) {
        case Segment::Move:
            // Only the last of several moves in a row, and none at the very end, draws anything.
            if (i + 1 < path.size() && path[i + 1].kind != Segment::Move)
                writer.moveTo(fixed(s.p[0].x), fixed(s.p[0].y));
            break;
        case Segment::Line:
            writer.lineTo(fixed(s.p[0].x), fixed(s.p[0].y));
            break;
        case Segment::Curve: {
            const int64_t p[6] = {fixed(s.p[0].x), fixed(s.p[0].y), fixed(s.p[1].x),
                                  fixed(s.p[1].y), fixed(s.p[2].x), fixed(s.p[2].y)};
            writer.curveTo(p);
            break;
        }
        }
    }
    QByteArray out = writer.finish();
    ok = ok && writer.ok();
    return out;
}

// Builds a CFF INDEX: a two-byte count, the size of an offset, one more offset than there are
// items, then the data. An empty INDEX is the count alone.
QByteArray indexOf(const std::vector<QByteArray>& items)
{
    QByteArray out;
    out.append(char(items.size() >> 8));
    out.append(char(items.size() & 0xff));
    if (items.empty())
        return out;
    // Offsets count from 1, so this total equals the last offset and decides how many bytes each
    // needs. Items of 100 and 200 bytes give offsets 1, 101 and 301, which take two bytes each.
    uint32_t total = 1;
    for (const QByteArray& item : items)
        total += uint32_t(item.size());
    const int offSize = total < 0x100 ? 1 : total < 0x10000 ? 2 : total < 0x1000000 ? 3 : 4;
    out.append(char(offSize));
    uint32_t offset = 1;
    const auto put = [&](uint32_t v) {
        for (int b = offSize - 1; b >= 0; --b)
            out.append(char((v >> (8 * b)) & 0xff));
    };
    put(offset);
    for (const QByteArray& item : items) {
        offset += uint32_t(item.size());
        put(offset);
    }
    for (const QByteArray& item : items)
        out.append(item);
    return out;
}

// DICT operands: integers in their shortest form, other numbers as packed decimal.
void dictNumber(QByteArray& out, double value)
{
    // The bound keeps the conversion inside 32 bits. Whole numbers beyond the short forms, such as
    // 40000, use the five-byte form.
    if (value == std::floor(value) && std::abs(value) < 2147483647.0) {
        const auto v = int64_t(value);
        if (!appendShortInteger(out, v)) {
            out.append(char(29));
            for (int b = 3; b >= 0; --b)
                out.append(char((v >> (8 * b)) & 0xff));
        }
        return;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", value);
    // Packed decimal puts two symbols in a byte. 0.039625 becomes 0a 03 96 25 ff, where a is the
    // point and f ends the number.
    std::vector<int> nibbles;
    for (const char* c = text; *c; ++c) {
        if (*c >= '0' && *c <= '9')
            nibbles.push_back(*c - '0');
        else if (*c == '.')
            nibbles.push_back(0xa);
        else if (*c == '-')
            nibbles.push_back(0xe);
        else if (*c == 'e' || *c == 'E') {
            // A negative exponent has a symbol of its own that includes the minus sign, so the
            // sign is skipped; a plus sign is dropped.
            if (c[1] == '-') {
                nibbles.push_back(0xc);
                ++c;
            } else {
                nibbles.push_back(0xb);
                if (c[1] == '+')
                    ++c;
            }
        }
    }
    nibbles.push_back(0xf);
    // A second end mark fills the last byte when the count is odd.
    if (nibbles.size() % 2)
        nibbles.push_back(0xf);
    out.append(char(30));
    for (size_t i = 0; i < nibbles.size(); i += 2)
        out.append(char(nibbles[i] << 4 | nibbles[i + 1]));
}

// An offset in the five-byte form, so that a DICT keeps its size when its offsets change.
void dictOffset(QByteArray& out, uint32_t value)
{
    out.append(char(29));
    for (int b = 3; b >= 0; --b)
        out.append(char((value >> (8 * b)) & 0xff));
}

// Operators from 1200 up are written as the escape byte 12 and the remainder, as in the
// charstrings.
void dictOperator(QByteArray& out, int op)
{
    if (op >= 1200) {
        out.append(char(12));
        out.append(char(op - 1200));
    } else {
        out.append(char(op));
    }
}

// Copies the hinting values that the Type 1 private dictionary and the CFF one have in common,
// then adds the two widths the charstrings rely on. Entries the font doesn't have are left out, so
// a reader applies its defaults.
QByteArray privateDict(const QByteArray& text, double defaultWidth, double nominalWidth)
{
    QByteArray out;
    struct Entry {
        const char* key;
        int op;
        bool delta; // arrays store each value relative to the one before
        bool single;
    };
    static const Entry entries[] = {
        {"BlueValues", 6, true, false},       {"OtherBlues", 7, true, false},
        {"FamilyBlues", 8, true, false},      {"FamilyOtherBlues", 9, true, false},
        {"StdHW", 10, false, true},           {"StdVW", 11, false, true},
        {"BlueScale", 1209, false, true},     {"BlueShift", 1210, false, true},
        {"BlueFuzz", 1211, false, true},      {"StemSnapH", 1212, true, false},
        {"StemSnapV", 1213, true, false},     {"ForceBold", 1214, false, true},
        {"LanguageGroup", 1217, false, true}, {"ExpansionFactor", 1218, false, true},
    };
    for (const Entry& entry : entries) {
        const auto values = valuesOf(text, entry.key);
        if (!values || values->empty())
            continue;
        if (entry.single) {
            dictNumber(out, values->front());
        } else {
            double previous = 0;
            for (const double v : *values) {
                // BlueValues of -15 0 500 515 are stored as -15, 15, 500, 15.
                dictNumber(out, entry.delta ? v - previous : v);
                previous = v;
            }
        }
        dictOperator(out, entry.op);
    }
    // Zero is the CFF default for both widths, so it needs no entry.
    if (defaultWidth != 0) {
        dictNumber(out, defaultWidth);
        dictOperator(out, 20);
    }
    if (nominalWidth != 0) {
        dictNumber(out, nominalWidth);
        dictOperator(out, 21);
    }
    return out;
}

} // namespace

// Returns the finished CFF, or an empty array when the font can't be read or a single glyph can't
// be converted; a partial font is never returned. The lengths are those of the clear and encrypted
// parts, and values that don't fit are tolerated.
QByteArray cffFromType1(const QByteArray& program, int length1, int length2)
{
    if (standardStrings().size() != kStandardCount)
        return {};
    const auto read = readType1(program, length1, length2);
    if (!read)
        return {};
    const Type1Font& font = *read;

    // Glyph order: .notdef first, then the encoded glyphs by code (a format 0 encoding names
    // glyphs 1 to n), then the rest as the font lists them.
    QHash<QByteArray, int> byName; // name → index in font.charStrings
    // If a name occurs twice, the later charstring wins and the glyph is placed once.
    for (size_t i = 0; i < font.charStrings.size(); ++i)
        byName.insert(font.charStrings[i].first, int(i));
    std::vector<int> order;
    std::vector<bool> placed(font.charStrings.size(), false);
    const auto place = [&](const QByteArray& name) {
        const auto found = byName.find(name);
        // Names the font doesn't define and glyphs already placed are passed over, so an encoding
        // may repeat names or mention missing ones.
        if (found != byName.end() && !placed[size_t(*found)]) {
            placed[size_t(*found)] = true;
            order.push_back(*found);
        }
    };
    const bool hasNotdef = byName.contains(".notdef");
    place(".notdef");
    for (const auto& [code, name] : font.encoding)
        place(name);
    // Glyphs in `order` before this point have a code or are .notdef; those after it are
    // unencoded.
    const size_t encodedEnd = order.size();
    for (const auto& [name, charString] : font.charStrings)
        place(name);

    // The outliner keeps references to the font and the name map, both of which outlive it here.
    Type1Outliner outliner(font, byName);
    std::vector<Outline> outlines;
    outlines.reserve(order.size() + 1);
    if (!hasNotdef)
        outlines.push_back(Outline{}); // an empty .notdef, which CFF requires as glyph 0
    for (const int glyph : order) {
        auto outline = outliner.outline(font.charStrings[size_t(glyph)].second);
        if (!outline)
            return {};
        outlines.push_back(std::move(*outline));
    }
    // Built in the same order as the outlines, including the added .notdef, so an index means the
    // same glyph in both lists and in the charstrings.
    std::vector<QByteArray> names;
    if (!hasNotdef)
        names.push_back(".notdef");
    for (const int glyph : order)
        names.push_back(font.charStrings[size_t(glyph)].first);

    // The most common width costs nothing; the others are stored near the middle one.
    std::map<double, int> widthCounts;
    std::vector<double> widths;
    for (const Outline& outline : outlines) {
        ++widthCounts[outline.width];
        widths.push_back(outline.width);
    }
    // Counting a map runs from narrow to wide, so a tie goes to the narrowest width. Rounding
    // keeps both reference widths whole, and glyphs with fractional widths store the difference.
    const double defaultWidth = std::round(
        std::max_element(widthCounts.begin(), widthCounts.end(), [](const auto& a, const auto& b) {
            return a.second < b.second;
        })->first);
    std::nth_element(widths.begin(), widths.begin() + qsizetype(widths.size() / 2), widths.end());
    const double nominalWidth = std::round(widths[widths.size() / 2]);

    bool ok = true;
    std::vector<QByteArray> charStrings;
    for (const Outline& outline : outlines) {
        // Widths of 500, 500, 600 and 700 give a default of 500 and a nominal of 600: the first
        // two store nothing, the others 0 and 100. The comparison is made in fixed-point, the
        // precision that is written.
        const std::optional<int64_t> width =
            fixed(outline.width) == fixed(defaultWidth)
                ? std::nullopt
                : std::optional<int64_t>(fixed(outline.width) - fixed(nominalWidth));
        charStrings.push_back(charStringOf(outline, width, ok));
    }
    if (!ok)
        return {};

    // Strings: glyph names outside the standard set, numbered after it.
    std::vector<QByteArray> strings;
    QHash<QByteArray, int> customIds;
    // Gives a name its SID: the standard number if there is one, otherwise the next number from
    // 391 on, with repeats sharing one string.
    const auto sidOf = [&](const QByteArray& name) {
        const auto standard = standardIds().find(name);
        if (standard != standardIds().end())
            return *standard;
        const auto custom = customIds.find(name);
        if (custom != customIds.end())
            return *custom;
        const int sid = kStandardCount + int(strings.size());
        customIds.insert(name, sid);
        strings.push_back(name);
        return sid;
    };
    QByteArray charset(1, '\0'); // format 0
    // Glyph 0 is .notdef by definition and isn't listed. SIDs take two bytes, so the first custom
    // one, 391, is written as 1, 135.
    for (size_t gid = 1; gid < names.size(); ++gid) {
        const int sid = sidOf(names[gid]);
        charset.append(char(sid >> 8));
        charset.append(char(sid & 0xff));
    }

    QByteArray encoding;
    if (!font.standardEncoding) {
        // Glyphs 1 to n carry their first code; further codes of a glyph are supplements.
        const size_t first = hasNotdef ? 1 : 0; // where the encoded glyphs start in `order`
        std::vector<int> codes;
        QHash<QByteArray, bool> coded;
        std::vector<std::pair<int, QByteArray>> supplements;
        // The map runs by ascending code, so the lowest code of a glyph is its main one. With
        // space at 32 and 160 and A at 65, the main codes are 32 and 65, and 160 becomes a
        // supplement.
        for (const auto& [code, name] : font.encoding) {
            if (!byName.contains(name))
                continue;
            if (coded.contains(name))
                supplements.emplace_back(code, name);
            else
                coded.insert(name, true);
        }
        // The position in `codes` implies the glyph number, so the codes have to follow `order`
        // without gaps. The inner loop finds the same lowest code that the loop above set apart.
        for (size_t i = first; i < encodedEnd; ++i) {
            const QByteArray& name = font.charStrings[size_t(order[i])].first;
            for (const auto& [code, codeName] : font.encoding)
                if (codeName == name) {
                    codes.push_back(code);
                    break;
                }
        }
        // Both counts are stored in a single byte.
        if (codes.size() > 255 || supplements.size() > 255)
            return {};
        // The high bit of the format byte announces that supplements follow the codes.
        encoding.append(char(supplements.empty() ? 0 : 0x80));
        encoding.append(char(codes.size()));
        for (const int code : codes)
            encoding.append(char(code));
        if (!supplements.empty()) {
            encoding.append(char(supplements.size()));
            for (const auto& [code, name] : supplements) {
                // Supplements name their glyph by SID; the name was numbered when the charset was
                // written, so this adds no string.
                const int sid = sidOf(name);
                encoding.append(char(code));
                encoding.append(char(sid >> 8));
                encoding.append(char(sid & 0xff));
            }
        }
    }

    const QByteArray privateData = privateDict(font.privateText, defaultWidth, nominalWidth);
    const QByteArray charStringIndex = indexOf(charStrings);

    // Writes the top dictionary for a given set of offsets. It is called twice, first with zeros
    // to learn its size and then with the real values, so its length must not depend on them.
    const auto topDict = [&](uint32_t charsetAt, uint32_t encodingAt, uint32_t charStringsAt,
                             uint32_t privateAt) {
        QByteArray dict;
        if (font.bbox.size() == 4) {
            for (const double v : font.bbox)
                dictNumber(dict, std::round(v));
            dictOperator(dict, 5);
        }
        static const double standardMatrix[] = {0.001, 0, 0, 0.001, 0, 0};
        // The usual thousandth scale is the CFF default and is left out, as is a matrix that
        // doesn't have six values.
        if (font.matrix.size() == 6 &&
            !std::equal(font.matrix.begin(), font.matrix.end(), std::begin(standardMatrix))) {
            for (const double v : font.matrix)
                dictNumber(dict, v);
            dictOperator(dict, 1207);
        }
        dictOffset(dict, charsetAt);
        dictOperator(dict, 15);
        // Without an Encoding entry a reader assumes StandardEncoding, which is what an empty
        // table stands for here.
        if (!encoding.isEmpty()) {
            dictOffset(dict, encodingAt);
            dictOperator(dict, 16);
        }
        dictOffset(dict, charStringsAt);
        dictOperator(dict, 17);
        // The Private operator takes two operands, the size first and then the offset.
        dictOffset(dict, uint32_t(privateData.size()));
        dictOffset(dict, privateAt);
        dictOperator(dict, 18);
        return dict;
    };

    // The length is given explicitly, because the header contains a zero byte that would end a C
    // string.
    const QByteArray header("\x01\x00\x04\x04", 4);
    const QByteArray nameIndex = indexOf({font.name});
    const QByteArray stringIndex = indexOf(strings);
    const QByteArray globalSubrs = indexOf({});
    // Measured as an INDEX, since its count and offsets take up room too.
    const qsizetype topSize = indexOf({topDict(0, 0, 0, 0)}).size();
    // Offsets count from the start of the font, and each adds the size of the table before it.
    // This sum and the ones below must follow the order in which the tables are joined at the end.
    const auto charsetAt = uint32_t(header.size() + nameIndex.size() + topSize +
                                    stringIndex.size() + globalSubrs.size());
    const auto encodingAt = uint32_t(charsetAt + charset.size());
    const auto charStringsAt = uint32_t(encodingAt + encoding.size());
    const auto privateAt = uint32_t(charStringsAt + charStringIndex.size());

    // The first five parts must stand in this order, as a reader finds them one after another
    // without offsets; the later ones are reached through the top dictionary.
    QByteArray cff = header + nameIndex +
                     indexOf({topDict(charsetAt, encodingAt, charStringsAt, privateAt)}) +
                     stringIndex + globalSubrs + charset + encoding + charStringIndex +
                     privateData;
    return cff;
}

} // namespace parvel
