#include "pdf/SignaturePlaceholder.h"

#include "pdf/AnnotationInternal.h"
#include "pdf/Base14Metrics.h"
#include "pdf/FormField.h"
#include "pdf/IncrementalUpdate.h"
#include "pdf/PageOverlay.h"
#include "pdf/Writer.h"

#include <QStringList>

#include <algorithm>
#include <cstring>

namespace parvel::pdf {
namespace {

using detail::Lock;

// Ten digits hold any offset of a file under 10 GB; the signer writes the real numbers over the
// nines and pads with spaces. MuPDF writes integers as 32-bit numbers, so the array is written
// with ten-digit numbers that fit and their digits are turned into nines in the written file.
constexpr int kRangeWritten = 1999999999;
const QByteArray kRangeWrittenText = "0 1999999999 1999999999 1999999999";
const QByteArray kRangeText = "0 9999999999 9999999999 9999999999";

// The file the update starts from: the bytes the engine opened when it hasn't changed them
// since, so that earlier signatures stay valid; else its current state written out.
QByteArray baseBytes(const TextEngineDocument& document)
{
    const auto& data = document.document().data();
    Lock lock(data->mutex);
    int changed = 1;
    fz_var(changed);
    PV_FZ(changed = pdf_has_unsaved_changes(pv_c_, data->doc));
    // A copy for decoding pages clears MuPDF's flag: our own marks say it changed all the same.
    if (!changed && !data->modifiedSinceOpen && data->changeCount == 0 && !data->source.isEmpty())
        return data->source;
    return document.save();
}

QString freeFieldName(const Document& doc)
{
    QStringList taken;
    for (const FormField& f : formFields(doc))
        taken << f.name();
    for (int n = 1;; ++n) {
        const QString name = QStringLiteral("Signature%1").arg(n);
        if (!taken.contains(name))
            return name;
    }
}

QByteArray num(double v)
{
    QByteArray s = QByteArray::number(v, 'f', 3);
    while (s.endsWith('0'))
        s.chop(1);
    if (s.endsWith('.'))
        s.chop(1);
    return s;
}

// The visible signature: who signed, why, where and when, in Helvetica sized to fit the box.
QByteArray appearanceContent(const SignatureRequest& request, QSizeF box)
{
    QStringList lines{QStringLiteral("Digitally signed by %1").arg(request.name)};
    if (request.reason)
        lines << QStringLiteral("Reason: %1").arg(*request.reason);
    if (request.location)
        lines << QStringLiteral("Location: %1").arg(*request.location);
    lines << QStringLiteral("Date: %1")
                 .arg(request.signingTime.toUTC().toString(
                     QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'")));
    const double pad = std::min(3.0, box.width() / 10);
    double size = std::min(12.0, (box.height() - 2 * pad) / (double(lines.size()) * 1.2));
    const std::vector<double> widths = base14Widths(QStringLiteral("Helvetica"), lines, size);
    const double widest = widths.empty() ? 0 : *std::max_element(widths.begin(), widths.end());
    if (widest > box.width() - 2 * pad && widest > 0)
        size *= (box.width() - 2 * pad) / widest;
    size = std::max(size, 1.0);
    QByteArray ops = "BT /Helv " + num(size) + " Tf 0 g\n";
    double y = box.height() - pad - size;
    for (const QString& line : lines) {
        ops += "1 0 0 1 " + num(pad) + ' ' + num(y) + " Tm " + literalString(toWinAnsi(line)) +
               " Tj\n";
        y -= 1.2 * size;
    }
    return ops + "ET";
}

void putAppearance(pdf_obj* widget, pdf_document* doc, const QByteArray& content, QSizeF box)
{
    const fz_rect bbox = fz_make_rect(0, 0, float(box.width()), float(box.height()));
    fz_context* c = ctx();
    fz_buffer* buf = nullptr;
    pdf_obj* res = nullptr;
    pdf_obj* font = nullptr;
    pdf_obj* form = nullptr;
    fz_var(buf);
    fz_var(res);
    fz_var(font);
    fz_var(form);
    fz_try(c)
    {
        buf = fz_new_buffer_from_copied_data(
            c, reinterpret_cast<const unsigned char*>(content.constData()), size_t(content.size()));
        font = pdf_add_new_dict(c, doc, 4);
        pdf_dict_put(c, font, PDF_NAME(Type), PDF_NAME(Font));
        pdf_dict_put(c, font, PDF_NAME(Subtype), PDF_NAME(Type1));
        pdf_dict_put_name(c, font, PDF_NAME(BaseFont), "Helvetica");
        pdf_dict_put(c, font, PDF_NAME(Encoding), PDF_NAME(WinAnsiEncoding));
        res = pdf_new_dict(c, doc, 1);
        pdf_obj* fonts = pdf_dict_put_dict(c, res, PDF_NAME(Font), 1);
        pdf_dict_puts(c, fonts, "Helv", font);
        form = pdf_new_xobject(c, doc, bbox, fz_identity, res, buf);
        pdf_obj* ap = pdf_dict_put_dict(c, widget, PDF_NAME(AP), 1);
        pdf_dict_put(c, ap, PDF_NAME(N), form);
    }
    fz_always(c)
    {
        pdf_drop_obj(c, form);
        pdf_drop_obj(c, res);
        pdf_drop_obj(c, font);
        fz_drop_buffer(c, buf);
    }
    fz_catch(c)
    {
        rethrow(c, "The signature's look couldn't be made");
    }
}

// The signature dictionary with both placeholders, as the field's value.
void putSignatureValue(pdf_obj* widget, pdf_document* doc, const QByteArray& name,
                       const QByteArray& reason, const QByteArray& location, const QByteArray& date,
                       const QByteArray& zeros)
{
    fz_context* c = ctx();
    pdf_obj* sig = nullptr;
    fz_var(sig);
    fz_try(c)
    {
        sig = pdf_add_new_dict(c, doc, 9);
        pdf_dict_put(c, sig, PDF_NAME(Type), PDF_NAME(Sig));
        pdf_dict_put(c, sig, PDF_NAME(Filter), PDF_NAME(Adobe_PPKLite));
        pdf_dict_put(c, sig, PDF_NAME(SubFilter), PDF_NAME(adbe_pkcs7_detached));
        pdf_dict_put_text_string(c, sig, PDF_NAME(Name), name.constData());
        if (!reason.isNull())
            pdf_dict_put_text_string(c, sig, PDF_NAME(Reason), reason.constData());
        if (!location.isNull())
            pdf_dict_put_text_string(c, sig, PDF_NAME(Location), location.constData());
        pdf_dict_put_string(c, sig, PDF_NAME(M), date.constData(), size_t(date.size()));
        pdf_obj* range = pdf_dict_put_array(c, sig, PDF_NAME(ByteRange), 4);
        pdf_array_push_int(c, range, 0);
        for (int i = 0; i < 3; ++i)
            pdf_array_push_int(c, range, kRangeWritten);
        // Zero bytes are written as a hex string of "0" digits, two per byte.
        pdf_dict_put_string(c, sig, PDF_NAME(Contents), zeros.constData(), size_t(zeros.size()));
        pdf_dict_put(c, widget, PDF_NAME(V), sig);
    }
    fz_always(c)
    {
        pdf_drop_obj(c, sig);
    }
    fz_catch(c)
    {
        rethrow(c, "The signature field couldn't be prepared");
    }
}

bool isEncrypted(pdf_document* doc)
{
    bool encrypted = false;
    fz_var(encrypted);
    PV_FZ(encrypted = pdf_dict_get(pv_c_, pdf_trailer(pv_c_, doc), PDF_NAME(Encrypt)) != nullptr);
    return encrypted;
}

// Printed and locked, so that the signed look can't be moved; an invisible signature has no
// area and no look. The form says that it holds signatures and may only be appended to.
void finishWidget(pdf_obj* widget, pdf_document* doc, bool visible)
{
    PV_FZ({
        pdf_dict_put_int(pv_c_, widget, PDF_NAME(F), PDF_ANNOT_IS_PRINT | PDF_ANNOT_IS_LOCKED);
        if (!visible) {
            pdf_dict_put_rect(pv_c_, widget, PDF_NAME(Rect), fz_make_rect(0, 0, 0, 0));
            pdf_dict_del(pv_c_, widget, PDF_NAME(AP));
        }
        pdf_obj* form =
            pdf_dict_get(pv_c_, pdf_dict_get(pv_c_, pdf_trailer(pv_c_, doc), PDF_NAME(Root)),
                         PDF_NAME(AcroForm));
        if (form)
            pdf_dict_put_int(pv_c_, form, PDF_NAME(SigFlags), 3);
    });
}

// Turns the written byte range into nines, in place.
bool patchRange(QByteArray& pdf)
{
    const qsizetype key = pdf.lastIndexOf("/ByteRange");
    const qsizetype open = key < 0 ? -1 : pdf.indexOf('[', key);
    const qsizetype close = open < 0 ? -1 : pdf.indexOf(']', open);
    if (close < 0)
        return false;
    QByteArray inner = pdf.mid(open + 1, close - open - 1);
    if (inner.trimmed() != kRangeWrittenText)
        return false;
    inner.replace('1', '9');
    pdf.replace(open + 1, inner.size(), inner);
    return true;
}

// Whether the signer will find both placeholders, as it looks for them: the last "<" followed
// by 64 zeros must open exactly our /Contents, and the last /ByteRange must be ours, with room
// for the real numbers of this file.
bool meetsSignerContract(const QByteArray& pdf)
{
    const qsizetype a = pdf.lastIndexOf("<" + QByteArray(64, '0'));
    if (a < 0)
        return false;
    qsizetype p = a + 1;
    while (p < pdf.size() && pdf.at(p) == '0')
        ++p;
    if (p >= pdf.size() || pdf.at(p) != '>' || p - a - 1 != 2 * kSignatureRoom)
        return false;
    const qsizetype b = p + 1;
    const qsizetype key = pdf.lastIndexOf("/ByteRange");
    const qsizetype open = key < 0 ? -1 : pdf.indexOf('[', key);
    const qsizetype close = open < 0 ? -1 : pdf.indexOf(']', open);
    if (close < 0)
        return false;
    const QByteArray inner = pdf.mid(open + 1, close - open - 1);
    const QByteArray real = "0 " + QByteArray::number(a) + ' ' + QByteArray::number(b) + ' ' +
                            QByteArray::number(pdf.size() - b);
    return inner.trimmed() == kRangeText && real.size() <= inner.size();
}

} // namespace

QByteArray prepareSignature(const TextEngineDocument& document, const SignatureRequest& request)
{
    if (document.isNull())
        throw Error(QStringLiteral("No document is open."));
    const QByteArray base = baseBytes(document);
    const Document doc = Document::openData(base);
    const auto& data = doc.data();
    Lock lock(data->mutex);
    if (isEncrypted(data->doc))
        throw Error(
            QStringLiteral("This PDF is password-protected, so it can't be prepared for signing. "
                           "Remove its password first."));
    const Page page = doc.page(request.page); // throws for a page out of range
    const bool visible = request.rect && request.rect->width() > 0 && request.rect->height() > 0;

    FieldStyle style;
    style.borderWidth = 0;
    const QRectF bounds = visible ? request.rect->normalized() : QRectF(0, 0, 1, 1);
    const FormField field =
        addFormField(page, FieldType::Signature, bounds, freeFieldName(doc), style);
    pdf_obj* widget = detail::annotationObject(field.widget());

    const QByteArray name = request.name.toUtf8();
    const QByteArray reason = request.reason ? request.reason->toUtf8() : QByteArray();
    const QByteArray location = request.location ? request.location->toUtf8() : QByteArray();
    const QByteArray date =
        "D:" + request.signingTime.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() +
        "Z";
    const QByteArray zeros(kSignatureRoom, '\0');
    putSignatureValue(widget, data->doc, name, reason, location, date, zeros);
    if (visible)
        putAppearance(widget, data->doc, appearanceContent(request, bounds.size()), bounds.size());
    finishWidget(widget, data->doc, visible);
    ++data->changeCount;

    if (auto appended = appendUpdate(doc, base);
        appended && patchRange(*appended) && meetsSignerContract(*appended))
        return *appended;
    WriteOptions options;
    options.garbage = WriteOptions::Garbage::Collect;
    QByteArray whole = writeToBytes(doc, options);
    if (!patchRange(whole) || !meetsSignerContract(whole))
        throw Error(QStringLiteral("The signature field couldn't be prepared."));
    return whole;
}

} // namespace parvel::pdf
