#include "engine/FontPacking.h"

#include "engine/Type1ToCff.h"
#include "pdf/Document.h"
#include "pdf/FontGlyphs.h"

#include <QCryptographicHash>

#include <hb-subset.h>
#include <hb.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>

#include <algorithm>
#include <map>
#include <set>

namespace parvel {

namespace {

int integerOf(QPDFObjectHandle value)
{
    return value.isInteger() ? static_cast<int>(value.getIntValue()) : 0;
}

QByteArray streamBytes(QPDFObjectHandle stream)
{
    try {
        const std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_generalized);
        if (data)
            return QByteArray(reinterpret_cast<const char*>(data->getBuffer()),
                              static_cast<qsizetype>(data->getSize()));
    } catch (const std::exception&) {
    }
    return {};
}

// --- Type 1 ---------------------------------------------------------------------------------

// The CFF form of a FontFile stream, or a null handle when it isn't worth having.
QPDFObjectHandle cffStreamOf(QPDF& pdf, QPDFObjectHandle fontFile)
{
    const QByteArray program = streamBytes(fontFile);
    if (program.isEmpty())
        return QPDFObjectHandle::newNull();
    QPDFObjectHandle dict = fontFile.getDict();
    const QByteArray cff = cffFromType1(program, integerOf(dict.getKey("/Length1")),
                                        integerOf(dict.getKey("/Length2")));
    if (cff.isEmpty() || cff.size() >= program.size())
        return QPDFObjectHandle::newNull();
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, cff.toStdString());
    stream.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1C"));
    return stream;
}

void packType1(QPDF& pdf, const std::vector<QPDFObjectHandle>& descriptors)
{
    std::map<QPDFObjGen, QPDFObjectHandle> converted; // a font program shared by descriptors
    for (QPDFObjectHandle descriptor : descriptors) {
        QPDFObjectHandle fontFile = descriptor.getKey("/FontFile");
        if (!fontFile.isStream())
            continue;
        auto found = converted.find(fontFile.getObjGen());
        if (found == converted.end())
            found = converted.emplace(fontFile.getObjGen(), cffStreamOf(pdf, fontFile)).first;
        if (found->second.isNull())
            continue;
        descriptor.replaceKey("/FontFile3", found->second);
        descriptor.removeKey("/FontFile");
    }
}

// --- TrueType -------------------------------------------------------------------------------

// A font name that already names a subset: six capitals and a plus before the name.
bool isSubsetName(const std::string& name)
{
    const std::string bare = name.starts_with('/') ? name.substr(1) : name;
    if (bare.size() < 8 || bare[6] != '+')
        return false;
    return std::all_of(bare.begin(), bare.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Whether a TrueType program has a Windows Unicode cmap, the table through which readers find
// the glyphs of a non-symbolic font, and which the subsetter keeps.
bool hasUnicodeCmap(hb_face_t* face)
{
    hb_blob_t* table = hb_face_reference_table(face, HB_TAG('c', 'm', 'a', 'p'));
    unsigned size = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(hb_blob_get_data(table, &size));
    bool found = false;
    if (size >= 4) {
        const unsigned count = unsigned(data[2]) << 8 | data[3];
        for (unsigned i = 0; i < count && 4 + 8 * (i + 1) <= size; ++i) {
            const uint8_t* record = data + 4 + 8 * i;
            const unsigned platform = unsigned(record[0]) << 8 | record[1];
            const unsigned encoding = unsigned(record[2]) << 8 | record[3];
            found = found || (platform == 3 && encoding == 1);
        }
    }
    hb_blob_destroy(table);
    return found;
}

// The program cut down to `glyphs`, every glyph keeping its id (the encoding tables of the PDF
// and of the font name glyphs by id); empty when that fails or saves nothing.
QByteArray subsetTrueType(const QByteArray& program, const std::set<int>& glyphs)
{
    hb_blob_t* blob = hb_blob_create(program.constData(), unsigned(program.size()),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    hb_blob_destroy(blob);
    QByteArray out;
    hb_subset_input_t* input = hb_subset_input_create_or_fail();
    if (input && hb_face_get_glyph_count(face) > 0 && hasUnicodeCmap(face)) {
        hb_set_t* glyphSet = hb_subset_input_glyph_set(input);
        hb_set_add(glyphSet, 0);
        for (const int glyph : glyphs)
            hb_set_add(glyphSet, hb_codepoint_t(glyph));
        // The characters of the kept glyphs keep their cmap entries.
        hb_set_t* all = hb_set_create();
        hb_face_collect_unicodes(face, all);
        hb_font_t* font = hb_font_create(face);
        hb_set_t* unicodes = hb_subset_input_unicode_set(input);
        for (hb_codepoint_t u = HB_SET_VALUE_INVALID; hb_set_next(all, &u);) {
            hb_codepoint_t glyph = 0;
            if (hb_font_get_nominal_glyph(font, u, &glyph) && glyphs.count(int(glyph)))
                hb_set_add(unicodes, u);
        }
        hb_font_destroy(font);
        hb_set_destroy(all);
        // Shaping tables serve text layout, which a PDF has already done.
        hb_set_t* drop = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
        for (const hb_tag_t tag : {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'),
                                   HB_TAG('G', 'D', 'E', 'F'), HB_TAG('k', 'e', 'r', 'n'),
                                   HB_TAG('B', 'A', 'S', 'E'), HB_TAG('M', 'A', 'T', 'H')})
            hb_set_add(drop, tag);
        hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS);
        hb_face_t* cut = hb_subset_or_fail(face, input);
        if (cut) {
            if (hasUnicodeCmap(cut)) {
                hb_blob_t* bytes = hb_face_reference_blob(cut);
                unsigned size = 0;
                const char* data = hb_blob_get_data(bytes, &size);
                out = QByteArray(data, qsizetype(size));
                hb_blob_destroy(bytes);
            }
            hb_face_destroy(cut);
        }
    }
    if (input)
        hb_subset_input_destroy(input);
    hb_face_destroy(face);
    return out.size() < program.size() ? out : QByteArray();
}

// A subset tag made from the glyphs kept, so that the same subset gets the same name.
std::string subsetTag(const std::set<int>& glyphs)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const int glyph : glyphs)
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(&glyph), sizeof glyph));
    const QByteArray digest = hash.result();
    std::string tag;
    for (int i = 0; i < 6; ++i)
        tag.push_back(char('A' + static_cast<unsigned char>(digest[i]) % 26));
    return tag + "+";
}

void tagName(QPDFObjectHandle dict, const char* key, const std::string& tag)
{
    QPDFObjectHandle name = dict.getKey(key);
    if (name.isName() && !isSubsetName(name.getName()))
        dict.replaceKey(key, QPDFObjectHandle::newName("/" + tag + name.getName().substr(1)));
}

struct TrueTypeUse {
    QPDFObjectHandle descriptor;
    std::vector<QPDFObjectHandle> fonts; // the simple TrueType font dictionaries using it
    bool unsafe = false;                 // also used where its glyph ids can't be known
};

// Notes every font dictionary that names a descriptor: an indirect simple TrueType font counts
// as a user; anything else (a direct font dictionary, a CID font) makes the descriptor unsafe
// to cut, since its character codes or glyph ids can't be listed here.
void noteFontUsers(QPDFObjectHandle object, bool indirect, std::map<QPDFObjGen, TrueTypeUse>& uses,
                   int depth)
{
    if (depth > 8)
        return;
    QPDFObjectHandle dict = object.isStream() ? object.getDict() : object;
    if (dict.isDictionary()) {
        QPDFObjectHandle descriptor = dict.getKey("/FontDescriptor");
        if (descriptor.isIndirect() && descriptor.isDictionary()) {
            TrueTypeUse& use = uses[descriptor.getObjGen()];
            use.descriptor = descriptor;
            if (indirect && dict.getKey("/Subtype").isNameAndEquals("/TrueType"))
                use.fonts.push_back(object);
            else
                use.unsafe = true;
        }
        for (const std::string& key : dict.getKeys()) {
            QPDFObjectHandle child = dict.getKey(key);
            if (!child.isIndirect() && (child.isDictionary() || child.isArray()))
                noteFontUsers(child, false, uses, depth + 1);
        }
    } else if (dict.isArray()) {
        for (QPDFObjectHandle child : dict.getArrayAsVector())
            if (!child.isIndirect() && (child.isDictionary() || child.isArray()))
                noteFontUsers(child, false, uses, depth + 1);
    }
}

void subsetTrueTypes(std::map<QPDFObjGen, TrueTypeUse>& uses, const QString& path,
                     const QString& password)
{
    pdf::Document document;
    for (auto& [objGen, use] : uses) {
        QPDFObjectHandle fontFile = use.descriptor.getKey("/FontFile2");
        QPDFObjectHandle flags = use.descriptor.getKey("/Flags");
        QPDFObjectHandle name = use.descriptor.getKey("/FontName");
        // A symbolic font is reached through its own (3,0) or (1,0) table, which the subsetter
        // doesn't keep; a tagged one is a subset already.
        if (use.unsafe || use.fonts.empty() || !fontFile.isStream() || !flags.isInteger() ||
            (flags.getIntValue() & 4) || !name.isName() || isSubsetName(name.getName()))
            continue;
        if (!document) {
            try {
                document = pdf::Document::open(path, password);
            } catch (const std::exception&) {
                return;
            }
        }
        std::set<int> glyphs;
        bool known = true;
        for (QPDFObjectHandle font : use.fonts) {
            const std::set<int> reached = pdf::simpleFontGlyphs(document, font.getObjectID());
            known = known && !reached.empty() && font.getGeneration() == 0;
            glyphs.insert(reached.begin(), reached.end());
        }
        if (!known)
            continue;
        const QByteArray program = subsetTrueType(streamBytes(fontFile), glyphs);
        if (program.isEmpty())
            continue;
        fontFile.replaceStreamData(program.toStdString(), QPDFObjectHandle::newNull(),
                                   QPDFObjectHandle::newNull());
        fontFile.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(program.size()));
        const std::string tag = subsetTag(glyphs);
        tagName(use.descriptor, "/FontName", tag);
        for (QPDFObjectHandle font : use.fonts)
            tagName(font, "/BaseFont", tag);
    }
}

} // namespace

void packFonts(QPDF& pdf, const QString& path, const QString& password)
{
    std::vector<QPDFObjectHandle> descriptors;
    std::map<QPDFObjGen, TrueTypeUse> trueTypes;
    bool type3 = false;
    for (QPDFObjectHandle object : pdf.getAllObjects()) {
        if (object.isDictionary() && object.getKey("/Type").isNameAndEquals("/FontDescriptor"))
            descriptors.push_back(object);
        if (object.isDictionary() && object.getKey("/Subtype").isNameAndEquals("/Type3"))
            type3 = true;
        noteFontUsers(object, true, trueTypes, 0);
    }
    packType1(pdf, descriptors);
    // A Type 3 glyph may draw with any font, through codes nobody lists.
    if (!type3)
        subsetTrueTypes(trueTypes, path, password);
}

} // namespace parvel
