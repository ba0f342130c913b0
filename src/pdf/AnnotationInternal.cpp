#include "pdf/AnnotationInternal.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace parvel::pdf::detail {

void adoptDirectAnnotations(pdf_document* doc, pdf_obj* page)
{
    // The format advises, but does not require, annotations to be objects of their own. This
    // layer knows an annotation by its object number, so a direct one becomes an object here.
    // The dictionary itself moves into the new object: whatever already holds it (a loaded
    // page) still holds the same annotation.
    guarded("The page's annotations couldn't be read", [&](fz_context* c) {
        pdf_obj* annots = pdf_dict_get(c, page, PDF_NAME(Annots));
        const int n = pdf_array_len(c, annots);
        for (int i = 0; i < n; ++i) {
            pdf_obj* item = pdf_array_get(c, annots, i);
            if (pdf_is_indirect(c, item) || !pdf_is_dict(c, item))
                continue;
            pdf_obj* ref = pdf_add_object(c, doc, item);
            fz_try(c)
            {
                pdf_array_put(c, annots, i, ref);
            }
            fz_always(c)
            {
                pdf_drop_obj(c, ref);
            }
            fz_catch(c)
            {
                fz_rethrow(c);
            }
        }
    });
}

void throwStale()
{
    throw Error(Error::Kind::Stale,
                QStringLiteral("The annotation is no longer on its page."));
}

FreshPage::FreshPage(const PageRef& ref)
{
    pdf_document* doc = ref.doc->doc;
    // Membership comes from walking the tree down; a page taken out of the tree can still point
    // at its old parent.
    const int index = pageIndexOf(*ref.doc, ref.num);
    if (index < 0)
        throwStale();
    adoptDirectAnnotations(doc, pageObject(ref));
    pdf_page* page = nullptr;
    fz_var(page);
    PV_FZ(page = reinterpret_cast<pdf_page*>(pdf_load_page_imp(pv_c_, &doc->super, 0, index)));
    m_page = page;
}

FreshPage::~FreshPage()
{
    if (m_page)
        fz_drop_page(ctx(), &m_page->super);
}

pdf_annot* FreshPage::find(int num) const
{
    fz_context* c = ctx();
    for (pdf_annot* a = pdf_first_annot(c, m_page); a; a = pdf_next_annot(c, a)) {
        if (pdf_to_num(c, pdf_annot_obj(c, a)) == num)
            return a;
    }
    for (pdf_annot* a = pdf_first_widget(c, m_page); a; a = pdf_next_widget(c, a)) {
        if (pdf_to_num(c, pdf_annot_obj(c, a)) == num)
            return a;
    }
    return nullptr;
}

int indexInArray(pdf_obj* array, int num)
{
    fz_context* c = ctx();
    const int n = pdf_array_len(c, array);
    for (int i = 0; i < n; ++i) {
        pdf_obj* item = pdf_array_get(c, array, i);
        if (pdf_is_indirect(c, item) && pdf_to_num(c, item) == num)
            return i;
    }
    return -1;
}

pdf_obj* annotationObject(const Annotation& annotation)
{
    if (annotation.isNull())
        throwStale();
    const PageRef& ref = *annotation.page().ref();
    if (annotation.page().index() < 0)
        throwStale();
    fz_context* c = ctx();
    pdf_obj* page = pageObject(ref);
    pdf_obj* obj = nullptr;
    bool listed = false;
    fz_var(obj);
    fz_var(listed);
    fz_try(c)
    {
        listed = indexInArray(pdf_dict_get(c, page, PDF_NAME(Annots)), annotation.objectNumber()) >= 0;
        if (listed) {
            obj = pdf_load_object(c, ref.doc->doc, annotation.objectNumber());
            pdf_drop_obj(c, obj); // the xref keeps it; hand back a borrowed pointer
        }
    }
    fz_catch(c)
    {
        listed = false;
    }
    if (!listed || !pdf_is_dict(c, obj))
        throwStale();
    return obj;
}

namespace {

bool derivesRect(pdf_obj* subtype)
{
    fz_context* c = ctx();
    return pdf_name_eq(c, subtype, PDF_NAME(Line)) || pdf_name_eq(c, subtype, PDF_NAME(Ink)) ||
           pdf_name_eq(c, subtype, PDF_NAME(Polygon)) ||
           pdf_name_eq(c, subtype, PDF_NAME(PolyLine)) ||
           pdf_name_eq(c, subtype, PDF_NAME(Highlight)) ||
           pdf_name_eq(c, subtype, PDF_NAME(Underline)) ||
           pdf_name_eq(c, subtype, PDF_NAME(Squiggly)) ||
           pdf_name_eq(c, subtype, PDF_NAME(StrikeOut));
}

bool plausible(fz_rect r)
{
    constexpr float limit = 1e7f;
    return !fz_is_empty_rect(r) && std::abs(r.x0) < limit && std::abs(r.x1) < limit &&
           std::abs(r.y0) < limit && std::abs(r.y1) < limit;
}

// Makes the fill of a freshly made appearance translucent (the /ca of an extended graphics
// state set first in the stream), leaving strokes opaque. Only for annotations without an
// opacity of their own, whose appearance would set its own state over ours. Throws MuPDF errors.
void fadeInterior(pdf_document* doc, pdf_obj* obj)
{
    fz_context* c = ctx();
    pdf_obj* alphaObj = pdf_dict_gets(c, obj, kInteriorAlphaKey);
    pdf_obj* ap = pdf_dict_getp(c, obj, "AP/N");
    if (!pdf_is_number(c, alphaObj) || !pdf_is_stream(c, ap) || pdf_dict_get(c, obj, PDF_NAME(CA)))
        return;
    const float alpha = pdf_to_real(c, alphaObj);
    fz_buffer* old = nullptr;
    fz_buffer* fresh = nullptr;
    fz_var(old);
    fz_var(fresh);
    fz_try(c)
    {
        old = pdf_load_stream(c, ap);
        fresh = fz_new_buffer(c, fz_buffer_storage(c, old, nullptr) + 32);
        fz_append_string(c, fresh, "/ParvelFill gs\n");
        fz_append_buffer(c, fresh, old);
        pdf_update_stream(c, doc, ap, fresh, 0);
        pdf_obj* res = pdf_dict_get(c, ap, PDF_NAME(Resources));
        if (!pdf_is_dict(c, res))
            res = pdf_dict_put_dict(c, ap, PDF_NAME(Resources), 1);
        pdf_obj* states = pdf_dict_get(c, res, PDF_NAME(ExtGState));
        if (!pdf_is_dict(c, states))
            states = pdf_dict_put_dict(c, res, PDF_NAME(ExtGState), 1);
        pdf_obj* gs = pdf_new_dict(c, doc, 2);
        pdf_dict_puts_drop(c, states, "ParvelFill", gs);
        pdf_dict_put(c, gs, PDF_NAME(Type), PDF_NAME(ExtGState));
        pdf_dict_put_real(c, gs, PDF_NAME(ca), alpha);
    }
    fz_always(c)
    {
        fz_drop_buffer(c, fresh);
        fz_drop_buffer(c, old);
    }
    fz_catch(c)
    {
        fz_rethrow(c);
    }
}

// The content of an appearance stream with its Dingbats text object turned into a stroked
// check mark in the text's colour, centred in `box`; empty when there is no such text.
QByteArray checkMarkContent(const QByteArray& content, fz_rect box, float border)
{
    static const QRegularExpression textObject(QStringLiteral(R"((^|\s)BT\s(.*?)\sET(\s|$))"),
                                               QRegularExpression::DotMatchesEverythingOption);
    const QString text = QString::fromLatin1(content);
    const QRegularExpressionMatch m = textObject.match(text);
    if (!m.hasMatch() || !m.captured(2).contains(QLatin1String("/ZaDb")))
        return {};
    static const QRegularExpression fill(
        QStringLiteral(R"(((?:[-+]?[\d.]+\s+){1,4})(g|rg|k)(?=\s|$))"));
    const QRegularExpressionMatch colour = fill.match(m.captured(2));
    QByteArray stroke = "0 G";
    if (colour.hasMatch())
        stroke = colour.captured(1).toLatin1() + colour.captured(2).toUpper().toLatin1();

    const float side = std::max(0.0f, std::min(box.x1 - box.x0, box.y1 - box.y0) - 2 * border);
    const float x = (box.x0 + box.x1 - side) / 2;
    const float y = (box.y0 + box.y1 - side) / 2;
    const auto at = [&](float u, float v) {
        return QByteArray::number(x + u * side, 'f', 3) + ' ' +
               QByteArray::number(y + v * side, 'f', 3);
    };
    const QByteArray mark = "q " + stroke + ' ' + QByteArray::number(0.12 * side, 'f', 3) +
                            " w 1 J 1 j " + at(0.2f, 0.52f) + " m " + at(0.42f, 0.27f) + " l " +
                            at(0.8f, 0.76f) + " l S Q";
    QString out = text;
    out.replace(m.capturedStart(0), m.capturedLength(0),
                m.captured(1) + QString::fromLatin1(mark) + m.captured(3));
    return out.toLatin1();
}

} // namespace

namespace {

// A stream's decoded bytes. Throws MuPDF errors.
QByteArray streamContent(pdf_obj* stream)
{
    fz_context* c = ctx();
    fz_buffer* buf = pdf_load_stream(c, stream);
    unsigned char* data = nullptr;
    const size_t len = fz_buffer_storage(c, buf, &data);
    QByteArray content(reinterpret_cast<const char*>(data), qsizetype(len));
    fz_drop_buffer(c, buf);
    return content;
}

// Replaces a stream's bytes. Throws MuPDF errors.
void setStreamContent(pdf_document* doc, pdf_obj* stream, const QByteArray& content)
{
    fz_context* c = ctx();
    fz_buffer* buf = fz_new_buffer_from_copied_data(
        c, reinterpret_cast<const unsigned char*>(content.constData()), size_t(content.size()));
    fz_try(c)
    {
        pdf_update_stream(c, doc, stream, buf, 0);
    }
    fz_always(c)
    {
        fz_drop_buffer(c, buf);
    }
    fz_catch(c)
    {
        fz_rethrow(c);
    }
}

// One appearance stream of a check box: its Dingbats text made a path. Throws MuPDF errors.
void redrawCheckMark(pdf_document* doc, pdf_obj* stream, float border)
{
    fz_context* c = ctx();
    pdf_obj* fonts = pdf_dict_getp(c, stream, "Resources/Font");
    if (!pdf_is_stream(c, stream) || !pdf_dict_gets(c, fonts, "ZaDb"))
        return;
    const QByteArray mark = checkMarkContent(streamContent(stream),
                                             pdf_dict_get_rect(c, stream, PDF_NAME(BBox)), border);
    if (mark.isEmpty())
        return;
    setStreamContent(doc, stream, mark);
    pdf_dict_dels(c, fonts, "ZaDb");
    if (pdf_dict_len(c, fonts) == 0)
        pdf_dict_del(c, pdf_dict_get(c, stream, PDF_NAME(Resources)), PDF_NAME(Font));
}

void tidyStream(pdf_document* doc, pdf_obj* stream)
{
    if (!pdf_is_stream(ctx(), stream))
        return;
    const QByteArray content = streamContent(stream);
    const QByteArray tidy = tidyNumbers(content);
    if (tidy != content)
        setStreamContent(doc, stream, tidy);
}

} // namespace

void tidyAppearanceNumbers(pdf_document* doc, pdf_obj* annotation)
{
    fz_context* c = ctx();
    pdf_obj* ap = pdf_dict_get(c, annotation, PDF_NAME(AP));
    for (pdf_obj* kind : {PDF_NAME(N), PDF_NAME(D), PDF_NAME(R)}) {
        pdf_obj* entry = pdf_dict_get(c, ap, kind);
        if (pdf_is_stream(c, entry)) {
            tidyStream(doc, entry);
            continue;
        }
        const int n = pdf_dict_len(c, entry);
        for (int i = 0; i < n; ++i)
            tidyStream(doc, pdf_dict_get_val(c, entry, i));
    }
}

void drawCheckMarkAsPath(pdf_document* doc, pdf_obj* widget)
{
    fz_context* c = ctx();
    if (!pdf_name_eq(c, pdf_dict_get_inheritable(c, widget, PDF_NAME(FT)), PDF_NAME(Btn)))
        return;
    const int flags = pdf_to_int(c, pdf_dict_get_inheritable(c, widget, PDF_NAME(Ff)));
    if (flags & (PDF_BTN_FIELD_IS_RADIO | PDF_BTN_FIELD_IS_PUSHBUTTON))
        return;
    float border = 1;
    if (pdf_obj* w = pdf_dict_getp(c, widget, "BS/W"); pdf_is_number(c, w))
        border = pdf_to_real(c, w);
    for (pdf_obj* kind : {PDF_NAME(N), PDF_NAME(D)}) {
        pdf_obj* states = pdf_dict_get(c, pdf_dict_get(c, widget, PDF_NAME(AP)), kind);
        const int n = pdf_dict_len(c, states);
        for (int i = 0; i < n; ++i)
            redrawCheckMark(doc, pdf_dict_get_val(c, states, i), border);
    }
}

void regenerateAppearance(const Annotation& annotation)
{
    pdf_obj* obj = annotationObject(annotation);
    fz_var(obj);
    fz_context* c = ctx();
    pdf_obj* subtype = pdf_keep_obj(c, pdf_dict_get(c, obj, PDF_NAME(Subtype)));
    struct DropSubtype {
        pdf_obj* o;
        ~DropSubtype() { pdf_drop_obj(ctx(), o); }
    } dropSubtype{subtype};
    // Links and popups draw nothing of their own; a stamp keeps the picture it was made with
    // (its appearance is scaled into a changed rectangle by every reader).
    if (pdf_name_eq(c, subtype, PDF_NAME(Link)) || pdf_name_eq(c, subtype, PDF_NAME(Popup)))
        return;
    if (pdf_name_eq(c, subtype, PDF_NAME(Stamp)) && pdf_dict_getp(c, obj, "AP/N"))
        return;

    const fz_rect wanted = pdf_dict_get_rect(c, obj, PDF_NAME(Rect));
    pdf_obj* date = pdf_keep_obj(c, pdf_dict_get(c, obj, PDF_NAME(M)));
    FreshPage page(*annotation.page().ref());
    pdf_annot* annot = page.find(annotation.objectNumber());
    fz_try(c)
    {
        if (annot) {
            pdf_dirty_annot(c, annot);
            pdf_update_annot(c, annot);
        }
        // Updating can put a new object in the xref entry: fetch the dictionary again.
        obj = pdf_load_object(c, annotation.page().ref()->doc->doc, annotation.objectNumber());
        pdf_drop_obj(c, obj);
        // MuPDF stamps the time of every change; the date is the caller's to set.
        if (date)
            pdf_dict_put(c, obj, PDF_NAME(M), date);
        else
            pdf_dict_del(c, obj, PDF_NAME(M));

        // For lines, ink and markup MuPDF fits /Rect tightly around the drawing. Keep the
        // rectangle the caller set when it holds the drawing, and widen the appearance's
        // box to match so that the appearance is not scaled into it.
        // A note's icon keeps the size MuPDF gives it; its rectangle stays the caller's (the
        // icon is drawn unscaled, as notes do not zoom).
        if (pdf_name_eq(c, subtype, PDF_NAME(Text)) && !fz_is_empty_rect(wanted))
            pdf_dict_put_rect(c, obj, PDF_NAME(Rect), wanted);
        if (derivesRect(subtype) && !fz_is_empty_rect(wanted)) {
            // (Around a drawing with no points MuPDF writes its "empty" rectangle, made of
            // huge numbers that read back as a huge rectangle.)
            const fz_rect drawn = pdf_dict_get_rect(c, obj, PDF_NAME(Rect));
            const bool nothingDrawn = !plausible(drawn);
            const fz_rect both = nothingDrawn ? wanted : fz_union_rect(drawn, wanted);
            if (nothingDrawn)
                pdf_dict_put_rect(c, obj, PDF_NAME(Rect), wanted);
            pdf_obj* ap = pdf_dict_getp(c, obj, "AP/N");
            pdf_obj* matrix = pdf_dict_get(c, ap, PDF_NAME(Matrix));
            const fz_matrix m = pdf_to_matrix(c, matrix);
            const bool identity = m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && m.e == 0 && m.f == 0;
            if (pdf_is_stream(c, ap) && identity) {
                const fz_rect box = pdf_dict_get_rect(c, ap, PDF_NAME(BBox));
                if (!plausible(box) || fz_contains_rect(both, box)) {
                    pdf_dict_put_rect(c, ap, PDF_NAME(BBox), both);
                    pdf_dict_put_rect(c, obj, PDF_NAME(Rect), both);
                }
            }
        }
        if (pdf_name_eq(c, subtype, PDF_NAME(Square)) || pdf_name_eq(c, subtype, PDF_NAME(Circle)) ||
            pdf_name_eq(c, subtype, PDF_NAME(Polygon)))
            fadeInterior(annotation.page().ref()->doc->doc, obj);
        if (pdf_name_eq(c, subtype, PDF_NAME(Widget)))
            drawCheckMarkAsPath(annotation.page().ref()->doc->doc, obj);
        tidyAppearanceNumbers(annotation.page().ref()->doc->doc, obj);
    }
    fz_always(c)
    {
        pdf_drop_obj(c, date);
    }
    fz_catch(c)
    {
        rethrow(c, "The annotation's appearance couldn't be made");
    }
}

float shortComponent(double value)
{
    if (!std::isfinite(value))
        return 0;
    value = std::clamp(value, 0.0, 1.0);
    // Any decimal within half a 16-bit step of the value stands for it; the fewest decimals
    // win. The float that carries it is printed back as it (MuPDF writes the shortest form).
    // (QColor answers in float precision, hence the allowance beyond the half step.)
    constexpr double halfStep = 0.5 / 65535.0 + 1e-7;
    for (int decimals = 0; decimals <= 5; ++decimals) {
        const double scale = std::pow(10.0, decimals);
        const double candidate = std::round(value * scale) / scale;
        if (std::abs(candidate - value) <= halfStep)
            return float(candidate);
    }
    return float(value);
}

QByteArray tidyNumbers(const QByteArray& content)
{
    static const QRegularExpression noisy(QStringLiteral(R"(^[-+]?\d*\.\d{6,}$)"));
    const auto isSpace = [](char ch) {
        return ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t' || ch == '\f' || ch == '\0';
    };
    const auto isDelimiter = [](char ch) { return std::strchr("()<>[]{}/%", ch) != nullptr; };
    QByteArray out;
    out.reserve(content.size());
    const qsizetype n = content.size();
    qsizetype i = 0;
    while (i < n) {
        const char ch = content[i];
        if (ch == '%') { // a comment, to the end of its line
            while (i < n && content[i] != '\n' && content[i] != '\r')
                out += content[i++];
        } else if (ch == '(') { // a string: nested brackets and escapes
            int depth = 0;
            while (i < n) {
                const char s = content[i];
                out += s;
                ++i;
                if (s == '\\' && i < n) {
                    out += content[i++];
                } else if (s == '(') {
                    ++depth;
                } else if (s == ')' && --depth == 0) {
                    break;
                }
            }
        } else if (ch == '<' && i + 1 < n && content[i + 1] != '<') { // a hex string
            while (i < n && content[i] != '>')
                out += content[i++];
        } else if (isSpace(ch) || isDelimiter(ch)) {
            out += ch;
            ++i;
        } else {
            qsizetype end = i;
            while (end < n && !isSpace(content[end]) && !isDelimiter(content[end]))
                ++end;
            const QByteArray token = content.mid(i, end - i);
            if (noisy.match(QString::fromLatin1(token)).hasMatch()) {
                QByteArray tidy = QByteArray::number(token.toDouble(), 'f', 5);
                while (tidy.endsWith('0'))
                    tidy.chop(1);
                if (tidy.endsWith('.'))
                    tidy.chop(1);
                out += (tidy == "-0") ? QByteArray("0") : tidy;
            } else {
                out += token;
            }
            i = end;
        }
    }
    return out;
}

void putColor(pdf_obj* dict, pdf_obj* key, const std::optional<QColor>& color)
{
    fz_context* c = ctx();
    if (!color || !color->isValid()) {
        PV_FZ(pdf_dict_del(pv_c_, dict, key));
        return;
    }
    const QColor rgb = color->toRgb();
    const float comps[3] = {shortComponent(rgb.redF()), shortComponent(rgb.greenF()),
                            shortComponent(rgb.blueF())};
    fz_try(c)
    {
        pdf_obj* arr = pdf_dict_put_array(c, dict, key, 3);
        for (float v : comps)
            pdf_array_push_real(c, arr, v);
    }
    fz_catch(c)
    {
        rethrow(c);
    }
}

std::optional<QColor> readColor(pdf_obj* array)
{
    fz_context* c = ctx();
    const int n = pdf_array_len(c, array);
    const auto at = [&](int i) { return std::clamp(pdf_array_get_real(c, array, i), 0.0f, 1.0f); };
    switch (n) {
    case 1: return QColor::fromRgbF(at(0), at(0), at(0));
    case 3: return QColor::fromRgbF(at(0), at(1), at(2));
    case 4: return QColor::fromCmykF(at(0), at(1), at(2), at(3)).toRgb();
    default: return std::nullopt;
    }
}

pdf_obj* newPdfString(pdf_document* doc, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    pdf_obj* s = nullptr;
    fz_var(s);
    PV_FZ(s = pdf_new_text_string(pv_c_, utf8.constData()));
    (void)doc;
    return s;
}

QString toQString(pdf_obj* obj)
{
    fz_context* c = ctx();
    if (pdf_is_name(c, obj))
        return QString::fromUtf8(pdf_to_name(c, obj));
    if (!pdf_is_string(c, obj))
        return {};
    const char* s = nullptr;
    fz_var(s);
    PV_FZ(s = pdf_to_text_string(pv_c_, obj));
    return QString::fromUtf8(s ? s : "");
}

fz_rect toFz(const QRectF& r)
{
    return fz_rect{float(r.x()), float(minY(r)), float(r.x() + r.width()), float(maxY(r))};
}

QRectF fromFz(fz_rect r)
{
    return rectFromCorners(r.x0, r.y0, r.x1, r.y1);
}

// The standard font MuPDF can draw free text with that is closest to a family.
const char* base14For(const QString& family)
{
    const QString f = family.toLower();
    if (f.contains(QLatin1String("courier")) || f.contains(QLatin1String("mono")))
        return "Cour";
    if (f.contains(QLatin1String("times")) || f.contains(QLatin1String("georgia")) ||
        f.contains(QLatin1String("garamond")) ||
        (f.contains(QLatin1String("serif")) && !f.contains(QLatin1String("sans"))))
        return "TiRo";
    return "Helv";
}

QString familyForBase14(const char* name)
{
    if (!std::strcmp(name, "Cour"))
        return QStringLiteral("Courier");
    if (!std::strcmp(name, "TiRo"))
        return QStringLiteral("Times");
    return QStringLiteral("Helvetica");
}

DefaultAppearance readDefaultAppearance(const char* text, float size)
{
    DefaultAppearance da;
    da.size = size;
    if (text && *text) {
        fz_context* c = ctx();
        fz_try(c) pdf_parse_default_appearance(c, text, &da.font, &da.size, &da.n, da.color);
        fz_catch(c)
        {
            da = DefaultAppearance{};
            da.size = size;
        }
    }
    return da;
}

void putDefaultAppearance(pdf_obj* obj, const DefaultAppearance& da)
{
    char buf[100];
    PV_FZ({
        pdf_print_default_appearance(pv_c_, buf, sizeof buf, da.font, da.size, da.n, da.color);
        pdf_dict_put_text_string(pv_c_, obj, PDF_NAME(DA), buf);
    });
}

int createAnnotation(const Page& page, enum pdf_annot_type type, bool raw, const char* failure)
{
    FreshPage fresh(*page.ref());
    fz_context* c = ctx();
    pdf_annot* annot = nullptr;
    int num = 0;
    fz_var(annot);
    fz_var(num);
    fz_try(c)
    {
        if (raw)
            annot = pdf_create_annot_raw(c, fresh.get(), type);
        else
            annot = pdf_create_annot(c, fresh.get(), type);
        num = pdf_to_num(c, pdf_annot_obj(c, annot));
    }
    fz_always(c)
    {
        pdf_drop_annot(c, annot);
    }
    fz_catch(c)
    {
        rethrow(c, failure);
    }
    return num;
}

void bumpChange(const Page& page)
{
    notePageChange(*page.ref()->doc, page.ref()->num);
}

} // namespace parvel::pdf::detail
