#include "engine/FontPacking.h"

#include "engine/Type1ToCff.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>

#include <map>

namespace parvel {

namespace {

int integerOf(QPDFObjectHandle value)
{
    return value.isInteger() ? static_cast<int>(value.getIntValue()) : 0;
}

// The CFF form of a FontFile stream, or a null handle when it isn't worth having.
QPDFObjectHandle cffStreamOf(QPDF& pdf, QPDFObjectHandle fontFile)
{
    std::shared_ptr<Buffer> program;
    try {
        program = fontFile.getStreamData(qpdf_dl_generalized);
    } catch (const std::exception&) {
        return QPDFObjectHandle::newNull();
    }
    if (!program || program->getSize() == 0)
        return QPDFObjectHandle::newNull();
    const QByteArray bytes(reinterpret_cast<const char*>(program->getBuffer()),
                           static_cast<qsizetype>(program->getSize()));
    QPDFObjectHandle dict = fontFile.getDict();
    const QByteArray cff =
        cffFromType1(bytes, integerOf(dict.getKey("/Length1")), integerOf(dict.getKey("/Length2")));
    if (cff.isEmpty() || cff.size() >= bytes.size())
        return QPDFObjectHandle::newNull();
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, cff.toStdString());
    stream.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1C"));
    return stream;
}

} // namespace

void packFonts(QPDF& pdf)
{
    std::map<QPDFObjGen, QPDFObjectHandle> converted; // a font program shared by descriptors
    for (QPDFObjectHandle object : pdf.getAllObjects()) {
        if (!object.isDictionary() || !object.getKey("/Type").isNameAndEquals("/FontDescriptor"))
            continue;
        QPDFObjectHandle fontFile = object.getKey("/FontFile");
        if (!fontFile.isStream())
            continue;
        auto found = converted.find(fontFile.getObjGen());
        if (found == converted.end())
            found = converted.emplace(fontFile.getObjGen(), cffStreamOf(pdf, fontFile)).first;
        if (found->second.isNull())
            continue;
        object.replaceKey("/FontFile3", found->second);
        object.removeKey("/FontFile");
    }
}

} // namespace parvel
