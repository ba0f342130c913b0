/*
 * Reads and edits PDF annotations directly in their MuPDF dictionaries: an Annotation is a page
 * and an object number, and the dictionary is looked up again under the document's lock when it is
 * needed. Getters go through reading() and setters through editing(), which also renews the
 * appearance where needed and counts the change. The free functions add, remove, reinsert, move,
 * copy and draw annotations, keeping the page's /Annots array and the form's field list in step.
 * MuPDF reports errors by long jumps, so writes are wrapped in fz_try or PV_FZ and leave as C++
 * exceptions.
 */
#include "pdf/Annotation.h"

#include "pdf/AnnotationInternal.h"

#include <QBuffer>
#include <QTimeZone>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

namespace parvel::pdf {

using detail::annotationObject;
using detail::FreshPage;
using detail::Lock;

namespace {

// Keys of our own in annotation dictionaries.
constexpr const char* kMarkerKey = "ParvelKind";
// Keeps the family that was asked for, because setFont can put only a base-14 substitute into /DA.
// fontFamily() reads this key first.
constexpr const char* kFontFamilyKey = "ParvelFontFamily";

// One row ties the program's type to the PDF subtype name and MuPDF's own constant, so naming,
// recognising and creating annotations go by the same table.
struct TypeName {
    AnnotationType type;
    const char* name;
    enum pdf_annot_type mupdf;
};

constexpr TypeName kTypes[] = {
    {AnnotationType::Text, "Text", PDF_ANNOT_TEXT},
    {AnnotationType::Link, "Link", PDF_ANNOT_LINK},
    {AnnotationType::FreeText, "FreeText", PDF_ANNOT_FREE_TEXT},
    {AnnotationType::Line, "Line", PDF_ANNOT_LINE},
    {AnnotationType::Square, "Square", PDF_ANNOT_SQUARE},
    {AnnotationType::Circle, "Circle", PDF_ANNOT_CIRCLE},
    {AnnotationType::Polygon, "Polygon", PDF_ANNOT_POLYGON},
    {AnnotationType::PolyLine, "PolyLine", PDF_ANNOT_POLY_LINE},
    {AnnotationType::Highlight, "Highlight", PDF_ANNOT_HIGHLIGHT},
    {AnnotationType::Underline, "Underline", PDF_ANNOT_UNDERLINE},
    {AnnotationType::Squiggly, "Squiggly", PDF_ANNOT_SQUIGGLY},
    {AnnotationType::StrikeOut, "StrikeOut", PDF_ANNOT_STRIKE_OUT},
    {AnnotationType::Stamp, "Stamp", PDF_ANNOT_STAMP},
    {AnnotationType::Ink, "Ink", PDF_ANNOT_INK},
    {AnnotationType::Popup, "Popup", PDF_ANNOT_POPUP},
    {AnnotationType::Widget, "Widget", PDF_ANNOT_WIDGET},
    {AnnotationType::Redact, "Redact", PDF_ANNOT_REDACT},
};

// Gives null for a type without a row, which is the case for Other: subtypeName turns that into an
// empty string and createOnPage into an error.
const TypeName* typeEntry(AnnotationType type)
{
    for (const TypeName& t : kTypes) {
        if (t.type == type)
            return &t;
    }
    return nullptr;
}

// These types mark their area with /QuadPoints, so addAnnotation has to give a new one a quad as
// well as a rectangle.
bool isMarkup(AnnotationType t)
{
    return t == AnnotationType::Highlight || t == AnnotationType::Underline ||
           t == AnnotationType::Squiggly || t == AnnotationType::StrikeOut;
}

// Runs `read` on the validated annotation dictionary with the document locked.
template <typename F>
auto reading(const Annotation& a, F read)
{
    // Checked before locking, since the lock is reached through the annotation's page.
    if (a.isNull())
        detail::throwStale();
    // Held until `read` has returned. The result must therefore be a plain value: a pdf_obj
    // pointer handed out would be used without the lock.
    Lock lock(a.page().ref()->doc->mutex);
    return read(annotationObject(a));
}

// The open appearance batches of this thread and the annotations they owe an appearance.
thread_local int batchDepth = 0;
thread_local QList<Annotation> owedAppearances;

// Makes the annotation's appearance now, or when this thread's batch finishes. Call with the
// document locked.
void appearanceAfterChange(const Annotation& a)
{
    // Outside a batch the appearance is made at once. Inside one, ten edits of the same annotation
    // leave one entry, and its appearance is made once, from the final state.
    if (batchDepth == 0) {
        detail::regenerateAppearance(a);
    } else if (!owedAppearances.contains(a)) {
        owedAppearances.append(a);
    }
}

// Runs `change` on the validated dictionary, then regenerates the appearance and counts the
// change. `change` does its own MuPDF error handling.
template <typename F>
void editing(const Annotation& a, F change, bool appearance = true)
{
    if (a.isNull())
        detail::throwStale();
    Lock lock(a.page().ref()->doc->mutex);
    // The order matters: the appearance is made from the finished dictionary, and the count goes
    // up last. If `change` throws, neither follows, though entries it already wrote stay. Setters
    // pass false for `appearance` when what they write isn't drawn from the appearance, such as
    // the author, the date or the flags.
    change(annotationObject(a));
    if (appearance)
        appearanceAfterChange(a);
    detail::bumpChange(a.page());
}

// Clamped because the opacity may come from a file, where nothing keeps it between 0 and 1, the
// range Qt expects.
QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(std::clamp(alpha, 0.0, 1.0));
    return c;
}

// A missing name means no ending, just as None does. Names this program doesn't draw itself, such
// as Circle, become Other.
LineEnding endingFromName(pdf_obj* name)
{
    fz_context* c = ctx();
    if (!name || pdf_name_eq(c, name, PDF_NAME(None)))
        return LineEnding::None;
    if (pdf_name_eq(c, name, PDF_NAME(ClosedArrow)))
        return LineEnding::ClosedArrow;
    if (pdf_name_eq(c, name, PDF_NAME(OpenArrow)))
        return LineEnding::OpenArrow;
    return LineEnding::Other;
}

// Other stands for no particular name, so it is written as None. The names returned are MuPDF's
// built-in ones and need no dropping.
pdf_obj* nameForEnding(LineEnding e)
{
    switch (e) {
    case LineEnding::ClosedArrow: return PDF_NAME(ClosedArrow);
    case LineEnding::OpenArrow: return PDF_NAME(OpenArrow);
    default: return PDF_NAME(None);
    }
}

using Appearance = detail::DefaultAppearance;

// A free-text annotation's own /DA; text without one is drawn at 12 points.
Appearance readDA(pdf_obj* obj)
{
    return detail::readDefaultAppearance(pdf_dict_get_text_string(ctx(), obj, PDF_NAME(DA)), 12);
}

// The number of components tells the colour space: 1 is grey, 3 is RGB, 4 is CMYK. With n = 1 and
// a component of 0.5, all three channels become 0.5. Text without a usable colour is black.
QColor colorOf(const Appearance& da)
{
    switch (da.n) {
    case 1: return QColor::fromRgbF(da.color[0], da.color[0], da.color[0]);
    case 3: return QColor::fromRgbF(da.color[0], da.color[1], da.color[2]);
    case 4: return QColor::fromCmykF(da.color[0], da.color[1], da.color[2], da.color[3]).toRgb();
    default: return QColor(Qt::black);
    }
}

// A missing entry or one that isn't an array gives an empty list, because MuPDF reports its length
// as 0, and an element that isn't a number reads as 0. Callers therefore only need to check the
// size.
QList<double> numbers(pdf_obj* array)
{
    fz_context* c = ctx();
    QList<double> out;
    const int n = pdf_array_len(c, array);
    for (int i = 0; i < n; ++i)
        out.append(pdf_array_get_real(c, array, i));
    return out;
}

// Putting the new array replaces the old one under the key, so `values` must be a copy and not a
// view of it. The size passed is only the room reserved. No object with a destructor is created
// inside the try, since an error jump would skip it.
void putNumbers(pdf_obj* dict, pdf_obj* key, const QList<double>& values)
{
    fz_context* c = ctx();
    fz_try(c)
    {
        pdf_obj* arr = pdf_dict_put_array(c, dict, key, int(values.size()));
        for (double v : values)
            pdf_array_push_real(c, arr, v);
    }
    fz_catch(c)
    {
        rethrow(c);
    }
}

// Moves every point kept in the dictionary by (dx, dy).
void translatePoints(pdf_obj* obj, double dx, double dy)
{
    fz_context* c = ctx();
    // Even positions hold x and odd ones y: {10, 20, 30, 40} moved by (5, -5) becomes {15, 15, 35,
    // 35}. A last number without a partner is written back unmoved.
    const auto shiftPairs = [&](pdf_obj* key) {
        pdf_obj* arr = pdf_dict_get(c, obj, key);
        // Without this return, an annotation that lacks the key would be given an empty array.
        if (!pdf_is_array(c, arr))
            return;
        QList<double> v = numbers(arr);
        for (qsizetype i = 0; i + 1 < v.size(); i += 2) {
            v[i] += dx;
            v[i + 1] += dy;
        }
        putNumbers(obj, key, v);
    };
    shiftPairs(PDF_NAME(QuadPoints));
    shiftPairs(PDF_NAME(L));
    shiftPairs(PDF_NAME(Vertices));
    // Ink has one array per stroke inside the list, so the strokes are changed in place. Both
    // coordinates are read before either is written, and the array takes over the new numbers, so
    // nothing is dropped here.
    pdf_obj* ink = pdf_dict_get(c, obj, PDF_NAME(InkList));
    const int strokes = pdf_array_len(c, ink);
    for (int s = 0; s < strokes; ++s) {
        pdf_obj* stroke = pdf_array_get(c, ink, s);
        const int n = pdf_array_len(c, stroke);
        for (int i = 0; i + 1 < n; i += 2) {
            const float x = pdf_array_get_real(c, stroke, i);
            const float y = pdf_array_get_real(c, stroke, i + 1);
            PV_FZ({
                pdf_array_put_drop(pv_c_, stroke, i, pdf_new_real(pv_c_, x + dx));
                pdf_array_put_drop(pv_c_, stroke, i + 1, pdf_new_real(pv_c_, y + dy));
            });
        }
    }
}

void putRect(pdf_obj* obj, const QRectF& r)
{
    const fz_rect fr = detail::toFz(r);
    PV_FZ(pdf_dict_put_rect(pv_c_, obj, PDF_NAME(Rect), fr));
}

// The width in /BS wins over the older /Border array, whose third number is the width: [0 0 2]
// gives 2. With neither present the PDF default of 1 applies, so the result alone can't tell a
// missing border from one of width 1.
double borderWidth(pdf_obj* obj)
{
    fz_context* c = ctx();
    pdf_obj* w = pdf_dict_getp(c, obj, "BS/W");
    if (pdf_is_number(c, w))
        return pdf_to_real(c, w);
    pdf_obj* old = pdf_dict_get(c, obj, PDF_NAME(Border));
    return pdf_array_len(c, old) >= 3 ? pdf_array_get_real(c, old, 2) : 1.0;
}

// A line's rectangle follows its points: it is made again from them whenever the points, the
// ends or the width change, so that it shrinks as well as grows. It reaches four line widths
// beyond both ends on every side (two points' worth for a line without a border), room for the
// arrow heads and the round caps that readers draw from the points, not from the appearance.
void fitLineRect(pdf_obj* obj)
{
    fz_context* c = ctx();
    // setBorder calls this for annotations of any type, so everything but a line has to leave
    // here.
    if (!pdf_name_eq(c, pdf_dict_get(c, obj, PDF_NAME(Subtype)), PDF_NAME(Line)))
        return;
    const QList<double> v = numbers(pdf_dict_get(c, obj, PDF_NAME(L)));
    if (v.size() < 4)
        return;
    // Asked separately because borderWidth() answers 1 for a missing border too. A line from (10,
    // 10) to (110, 10) with width 3 gets a pad of 12 and reaches from (-2, -2) to (122, 22);
    // without a border the pad is 8. At width 0 the minimum of 0.5 still leaves a rectangle with
    // an area.
    const bool bordered = pdf_dict_get(c, obj, PDF_NAME(BS)) || pdf_dict_get(c, obj, PDF_NAME(Border));
    const double pad = std::max(0.5, 4 * (bordered ? borderWidth(obj) : 2.0));
    putRect(obj, rectFromCorners(std::min(v[0], v[2]) - pad, std::min(v[1], v[3]) - pad,
                                 std::max(v[0], v[2]) + pad, std::max(v[1], v[3]) + pad));
}

// The caller owns the returned name and has to drop it once the dictionary has been written.
pdf_obj* keyName(const QByteArray& key)
{
    pdf_obj* name = nullptr;
    fz_var(name);
    PV_FZ(name = pdf_new_name(pv_c_, key.constData()));
    return name;
}

// Keeps a missing entry apart from an empty one: the first gives no value, the second an empty
// string.
std::optional<QString> optionalString(pdf_obj* obj, pdf_obj* key)
{
    pdf_obj* v = pdf_dict_get(ctx(), obj, key);
    if (!v)
        return std::nullopt;
    return detail::toQString(v);
}

void putOptionalString(pdf_obj* obj, pdf_obj* key, const std::optional<QString>& value)
{
    if (!value) {
        PV_FZ(pdf_dict_del(pv_c_, obj, key));
        return;
    }
    // The UTF-8 copy is made outside PV_FZ, because an error jump from inside it would skip the
    // destructor, and it has to live until the call is done.
    const QByteArray utf8 = value->toUtf8();
    PV_FZ(pdf_dict_put_text_string(pv_c_, obj, key, utf8.constData()));
}

// Only an indirect reference carries an object number, so a direct object gives a null annotation,
// as does a number that isValid() rejects. This runs with the document already locked and
// isValid() locks it again, so the mutex has to allow the same thread in twice.
Annotation annotationOnSamePage(const Annotation& a, pdf_obj* ref)
{
    fz_context* c = ctx();
    if (!pdf_is_indirect(c, ref))
        return {};
    const Annotation other(a.page(), pdf_to_num(c, ref));
    return other.isValid() ? other : Annotation();
}

} // namespace

QString subtypeName(AnnotationType type)
{
    const TypeName* t = typeEntry(type);
    return t ? QString::fromLatin1(t->name) : QString();
}

// Turns the error for a vanished annotation into false. The lock ends with the call, so the answer
// holds afterwards only while the caller has the document locked itself.
bool Annotation::isValid() const
{
    if (isNull())
        return false;
    Lock lock(m_page.ref()->doc->mutex);
    try {
        annotationObject(*this);
        return true;
    } catch (const Error&) {
        return false;
    }
}

QString Annotation::subtype() const
{
    return reading(*this, [](pdf_obj* obj) {
        return QString::fromLatin1(pdf_to_name(ctx(), pdf_dict_get(ctx(), obj, PDF_NAME(Subtype))));
    });
}

// Compares the stored name with the table, so a subtype without a row gives Other while subtype()
// still returns its actual name.
AnnotationType Annotation::type() const
{
    const QString name = subtype();
    for (const TypeName& t : kTypes) {
        if (name == QLatin1String(t.name))
            return t.type;
    }
    return AnnotationType::Other;
}

QRectF Annotation::bounds() const
{
    return reading(*this, [](pdf_obj* obj) {
        fz_rect r = fz_empty_rect;
        PV_FZ(r = pdf_dict_get_rect(pv_c_, obj, PDF_NAME(Rect)));
        return detail::fromFz(r);
    });
}

void Annotation::setBounds(const QRectF& bounds)
{
    // Read before the new rectangle is written, since the move is the difference between the two.
    const QRectF old = this->bounds();
    editing(*this, [&](pdf_obj* obj) {
        // The points are moved, not scaled: going from x 10 and width 100 to x 20 and width 200
        // shifts them by 10 and leaves their spacing as it was. The lower edges are compared for
        // y, so a change in height alone doesn't move them.
        translatePoints(obj, bounds.x() - old.x(), minY(bounds) - minY(old));
        putRect(obj, bounds);
    });
}

std::optional<QColor> Annotation::color() const
{
    return reading(*this, [](pdf_obj* obj) -> std::optional<QColor> {
        fz_context* c = ctx();
        const std::optional<QColor> col = detail::readColor(pdf_dict_get(c, obj, PDF_NAME(C)));
        if (!col)
            return std::nullopt;
        // Opacity is stored apart from the colour, and a missing /CA means opaque. Without a
        // colour there is no value to attach it to, so /CA is then ignored.
        pdf_obj* ca = pdf_dict_get(c, obj, PDF_NAME(CA));
        return withAlpha(*col, pdf_is_number(c, ca) ? pdf_to_real(c, ca) : 1.0);
    });
}

void Annotation::setColor(const std::optional<QColor>& color)
{
    editing(*this, [&](pdf_obj* obj) {
        detail::putColor(obj, PDF_NAME(C), color);
        // Full opacity is the default, so it is stored by removing /CA. Taking the colour away
        // does the same, or an old opacity would come back with the next reading of a colour.
        const double alpha = color ? color->alphaF() : 1.0;
        if (alpha < 1.0)
            PV_FZ(pdf_dict_put_real(pv_c_, obj, PDF_NAME(CA), detail::shortComponent(alpha)));
        else
            PV_FZ(pdf_dict_del(pv_c_, obj, PDF_NAME(CA)));
    });
}

std::optional<QColor> Annotation::interiorColor() const
{
    return reading(*this, [](pdf_obj* obj) -> std::optional<QColor> {
        fz_context* c = ctx();
        const std::optional<QColor> col = detail::readColor(pdf_dict_get(c, obj, PDF_NAME(IC)));
        // The fill has an opacity key apart from /CA, which color() uses, so that outline and fill
        // can differ. A colour without that key is returned as it was read.
        pdf_obj* alpha = pdf_dict_gets(c, obj, detail::kInteriorAlphaKey);
        if (!col || !pdf_is_number(c, alpha))
            return col;
        return withAlpha(*col, pdf_to_real(c, alpha));
    });
}

void Annotation::setInteriorColor(const std::optional<QColor>& color)
{
    editing(*this, [&](pdf_obj* obj) {
        // As the two keys are read together, the opacity is rewritten or removed with every change
        // of the fill: otherwise an opaque colour would take on the transparency of the one
        // before.
        detail::putColor(obj, PDF_NAME(IC), color);
        if (color && color->alphaF() < 1.0)
            PV_FZ(pdf_dict_puts_drop(pv_c_, obj, detail::kInteriorAlphaKey,
                                     pdf_new_real(pv_c_, detail::shortComponent(color->alphaF()))));
        else
            PV_FZ(pdf_dict_dels(pv_c_, obj, detail::kInteriorAlphaKey));
    });
}

std::optional<QString> Annotation::contents() const
{
    return reading(*this, [](pdf_obj* obj) { return optionalString(obj, PDF_NAME(Contents)); });
}

void Annotation::setContents(const std::optional<QString>& text)
{
    editing(*this, [&](pdf_obj* obj) { putOptionalString(obj, PDF_NAME(Contents), text); });
}

std::optional<Border> Annotation::border() const
{
    return reading(*this, [](pdf_obj* obj) -> std::optional<Border> {
        fz_context* c = ctx();
        Border b;
        pdf_obj* bs = pdf_dict_get(c, obj, PDF_NAME(BS));
        // /BS is looked at first and, when present, /Border isn't consulted at all, not even for a
        // width that /BS leaves out; that width is 1.
        if (pdf_is_dict(c, bs)) {
            pdf_obj* w = pdf_dict_get(c, bs, PDF_NAME(W));
            b.width = pdf_is_number(c, w) ? pdf_to_real(c, w) : 1.0;
            pdf_obj* s = pdf_dict_get(c, bs, PDF_NAME(S));
            // D has two meanings in this dictionary: as the value of /S it names the dashed style,
            // and as a key it holds the dash lengths read below.
            if (pdf_name_eq(c, s, PDF_NAME(D)))
                b.style = Border::Style::Dashed;
            else if (pdf_name_eq(c, s, PDF_NAME(B)))
                b.style = Border::Style::Beveled;
            else if (pdf_name_eq(c, s, PDF_NAME(I)))
                b.style = Border::Style::Inset;
            else if (pdf_name_eq(c, s, PDF_NAME(U)))
                b.style = Border::Style::Underline;
            b.dash = numbers(pdf_dict_get(c, bs, PDF_NAME(D)));
            return b;
        }
        pdf_obj* old = pdf_dict_get(c, obj, PDF_NAME(Border));
        // The old array names no style, so a dash list as fourth entry is what marks it as dashed.
        // With only three entries the fourth reads as null and the list stays empty.
        if (pdf_array_len(c, old) >= 3) {
            b.width = pdf_array_get_real(c, old, 2);
            b.dash = numbers(pdf_array_get(c, old, 3));
            if (!b.dash.isEmpty())
                b.style = Border::Style::Dashed;
            return b;
        }
        return std::nullopt;
    });
}

void Annotation::setBorder(const std::optional<Border>& border)
{
    editing(*this, [&](pdf_obj* obj) {
        fz_context* c = ctx();
        // No border means neither form is stored. fitLineRect then sees a line without a border
        // and uses its fixed pad.
        if (!border) {
            PV_FZ({
                pdf_dict_del(pv_c_, obj, PDF_NAME(BS));
                pdf_dict_del(pv_c_, obj, PDF_NAME(Border));
            });
            fitLineRect(obj);
            return;
        }
        pdf_obj* bs = nullptr;
        fz_var(bs);
        fz_try(c)
        {
            // The older form is removed so that two descriptions of the border can't disagree. The
            // /BS dictionary is made new as well, which drops a dash list left from an earlier
            // style.
            pdf_dict_del(c, obj, PDF_NAME(Border));
            bs = pdf_dict_put_dict(c, obj, PDF_NAME(BS), 3);
            pdf_dict_put(c, bs, PDF_NAME(Type), PDF_NAME(Border));
            pdf_dict_put_real(c, bs, PDF_NAME(W), border->width);
            pdf_obj* style = PDF_NAME(S);
            // PDF_NAME(S) is both the key for the style and the name for solid, so the starting
            // value already covers Solid.
            switch (border->style) {
            case Border::Style::Dashed: style = PDF_NAME(D); break;
            case Border::Style::Beveled: style = PDF_NAME(B); break;
            case Border::Style::Inset: style = PDF_NAME(I); break;
            case Border::Style::Underline: style = PDF_NAME(U); break;
            case Border::Style::Solid: break;
            }
            pdf_dict_put(c, bs, PDF_NAME(S), style);
        }
        fz_catch(c)
        {
            rethrow(c);
        }
        if (border->style == Border::Style::Dashed && !border->dash.isEmpty())
            putNumbers(bs, PDF_NAME(D), border->dash);
        // Has to come after /BS is written, because the pad is worked out from the width stored
        // there.
        fitLineRect(obj);
    });
}

std::optional<QString> Annotation::author() const
{
    return reading(*this, [](pdf_obj* obj) { return optionalString(obj, PDF_NAME(T)); });
}

void Annotation::setAuthor(const std::optional<QString>& author)
{
    editing(*this, [&](pdf_obj* obj) { putOptionalString(obj, PDF_NAME(T), author); }, false);
}

std::optional<QDateTime> Annotation::modificationDate() const
{
    return reading(*this, [](pdf_obj* obj) -> std::optional<QDateTime> {
        fz_context* c = ctx();
        pdf_obj* m = pdf_dict_get(c, obj, PDF_NAME(M));
        if (!m)
            return std::nullopt;
        int64_t secs = 0;
        fz_var(secs);
        PV_FZ(secs = pdf_to_date(pv_c_, m));
        // Dates at or before the start of 1970 fall under this as well.
        if (secs <= 0)
            return std::nullopt; // unparseable dates read as none
        return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
    });
}

void Annotation::setModificationDate(const std::optional<QDateTime>& date)
{
    editing(*this, [&](pdf_obj* obj) {
        if (date && date->isValid()) {
            // The date is stored in whole seconds, so 12:00:00.750 reads back as 12:00:00. An
            // invalid date is treated like none and removes the entry.
            const int64_t secs = date->toSecsSinceEpoch();
            PV_FZ(pdf_dict_put_date(pv_c_, obj, PDF_NAME(M), secs));
        } else {
            PV_FZ(pdf_dict_del(pv_c_, obj, PDF_NAME(M)));
        }
    }, false);
}

bool Annotation::isHidden() const
{
    return reading(*this, [](pdf_obj* obj) {
        return (pdf_dict_get_int(ctx(), obj, PDF_NAME(F)) & PDF_ANNOT_IS_HIDDEN) != 0;
    });
}

void Annotation::setHidden(bool hidden)
{
    editing(*this, [&](pdf_obj* obj) {
        // The flags share one number, so it is read, changed in one bit and written back. With
        // only the print flag set it is 4, and hiding makes it 6; showing again gives 4.
        int flags = pdf_dict_get_int(ctx(), obj, PDF_NAME(F));
        flags = hidden ? (flags | PDF_ANNOT_IS_HIDDEN) : (flags & ~PDF_ANNOT_IS_HIDDEN);
        PV_FZ(pdf_dict_put_int(pv_c_, obj, PDF_NAME(F), flags));
    }, false);
}

bool Annotation::hasKey(const QByteArray& key) const
{
    return reading(*this, [&](pdf_obj* obj) { return pdf_dict_gets(ctx(), obj, key.constData()) != nullptr; });
}

std::optional<QString> Annotation::stringValue(const QByteArray& key) const
{
    return reading(*this, [&](pdf_obj* obj) -> std::optional<QString> {
        fz_context* c = ctx();
        pdf_obj* v = pdf_dict_gets(c, obj, key.constData());
        // Names and strings both read as text, so this serves values written by setName and by
        // setString. A number, an array or another kind of object counts as no value, although
        // hasKey() is true for it.
        if (!pdf_is_name(c, v) && !pdf_is_string(c, v))
            return std::nullopt;
        return detail::toQString(v);
    });
}

void Annotation::setName(const QByteArray& key, const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    editing(*this, [&](pdf_obj* obj) {
        pdf_obj* k = keyName(key);
        fz_context* c = ctx();
        fz_try(c) pdf_dict_put_name(c, obj, k, utf8.constData());
        // The dictionary keeps its own reference to the key, so ours is dropped whether or not the
        // write succeeded.
        fz_always(c) pdf_drop_obj(c, k);
        fz_catch(c) rethrow(c);
    }, false);
}

void Annotation::setString(const QByteArray& key, const QString& value)
{
    editing(*this, [&](pdf_obj* obj) {
        pdf_obj* k = keyName(key);
        putOptionalString(obj, k, value);
        pdf_drop_obj(ctx(), k);
    }, false);
}

void Annotation::removeKey(const QByteArray& key)
{
    editing(*this, [&](pdf_obj* obj) { PV_FZ(pdf_dict_dels(pv_c_, obj, key.constData())); }, false);
}

Annotation Annotation::inReplyTo() const
{
    return reading(*this, [&](pdf_obj* obj) {
        return annotationOnSamePage(*this, pdf_dict_get(ctx(), obj, PDF_NAME(IRT)));
    });
}

void Annotation::setInReplyTo(const Annotation& parent)
{
    editing(*this, [&](pdf_obj* obj) {
        if (parent.isNull()) {
            PV_FZ(pdf_dict_del(pv_c_, obj, PDF_NAME(IRT)));
            return;
        }
        // Throws for a stale parent before anything is written. The reference below is built from
        // the parent's number within this annotation's document, so the parent must belong to that
        // document; inReplyTo() finds it again only on the same page.
        annotationObject(parent);
        pdf_document* doc = m_page.ref()->doc->doc;
        const int num = parent.objectNumber();
        PV_FZ(pdf_dict_put_drop(pv_c_, obj, PDF_NAME(IRT), pdf_new_indirect(pv_c_, doc, num, 0)));
    }, false);
}

QString Annotation::marker() const
{
    return stringValue(kMarkerKey).value_or(QString());
}

void Annotation::setMarker(const QString& marker)
{
    // An empty marker is stored as no key at all, which matches marker(), where both read as an
    // empty string.
    if (marker.isEmpty())
        removeKey(kMarkerKey);
    else
        setString(kMarkerKey, marker);
}

QList<QRectF> Annotation::quadRects() const
{
    return reading(*this, [](pdf_obj* obj) {
        const QList<double> v = numbers(pdf_dict_get(ctx(), obj, PDF_NAME(QuadPoints)));
        QList<QRectF> out;
        // A quad is eight numbers, four x and y pairs. Taking the smallest and largest of each
        // makes the corner order irrelevant, and a slanted quad gives the upright rectangle around
        // it. An incomplete group at the end is left out.
        for (qsizetype i = 0; i + 7 < v.size(); i += 8) {
            const double xs[4] = {v[i], v[i + 2], v[i + 4], v[i + 6]};
            const double ys[4] = {v[i + 1], v[i + 3], v[i + 5], v[i + 7]};
            out.append(rectFromCorners(*std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4),
                                       *std::max_element(xs, xs + 4), *std::max_element(ys, ys + 4)));
        }
        return out;
    });
}

void Annotation::setQuadRects(const QList<QRectF>& rects)
{
    QList<double> v;
    for (const QRectF& r : rects) {
        // Upper left, upper right, lower left, lower right: the order readers expect.
        const double x0 = r.x(), x1 = r.x() + r.width(), y0 = minY(r), y1 = maxY(r);
        // A rectangle at (10, 20), 50 wide and 10 high, gives 10 30 60 30 10 20 60 20.
        v << x0 << y1 << x1 << y1 << x0 << y0 << x1 << y0;
    }
    editing(*this, [&](pdf_obj* obj) { putNumbers(obj, PDF_NAME(QuadPoints), v); });
}

QList<QList<QPointF>> Annotation::inkPaths() const
{
    return reading(*this, [](pdf_obj* obj) {
        fz_context* c = ctx();
        QList<QList<QPointF>> out;
        pdf_obj* ink = pdf_dict_get(c, obj, PDF_NAME(InkList));
        for (int s = 0; s < pdf_array_len(c, ink); ++s) {
            const QList<double> v = numbers(pdf_array_get(c, ink, s));
            QList<QPointF> stroke;
            // A last number without a partner is dropped. A stroke without points stays as an
            // empty list, so positions in the result match those in /InkList.
            for (qsizetype i = 0; i + 1 < v.size(); i += 2)
                stroke.append(QPointF(v[i], v[i + 1]));
            out.append(stroke);
        }
        return out;
    });
}

void Annotation::setInkPaths(const QList<QList<QPointF>>& paths)
{
    editing(*this, [&](pdf_obj* obj) {
        fz_context* c = ctx();
        pdf_obj* ink = nullptr;
        fz_var(ink);
        // Replaces the former list. Both this array and those pushed into it belong to the
        // dictionary and are only borrowed here, so none is dropped.
        PV_FZ(ink = pdf_dict_put_array(pv_c_, obj, PDF_NAME(InkList), int(paths.size())));
        for (const QList<QPointF>& stroke : paths) {
            pdf_obj* arr = nullptr;
            fz_var(arr);
            PV_FZ(arr = pdf_array_push_array(pv_c_, ink, int(stroke.size() * 2)));
            for (const QPointF& p : stroke) {
                const double x = p.x(), y = p.y();
                PV_FZ({
                    pdf_array_push_real(pv_c_, arr, x);
                    pdf_array_push_real(pv_c_, arr, y);
                });
            }
        }
        (void)c;
    });
}

std::pair<QPointF, QPointF> Annotation::linePoints() const
{
    return reading(*this, [](pdf_obj* obj) {
        const QList<double> v = numbers(pdf_dict_get(ctx(), obj, PDF_NAME(L)));
        // Too few numbers give two points at (0, 0), which a caller can't tell from a line that
        // really has both ends there.
        if (v.size() < 4)
            return std::pair<QPointF, QPointF>();
        return std::pair(QPointF(v[0], v[1]), QPointF(v[2], v[3]));
    });
}

void Annotation::setLinePoints(const QPointF& start, const QPointF& end)
{
    editing(*this, [&](pdf_obj* obj) {
        putNumbers(obj, PDF_NAME(L), {start.x(), start.y(), end.x(), end.y()});
        fitLineRect(obj);
    });
}

LineEnding Annotation::startLineStyle() const
{
    // /LE holds the start at position 0 and the end at position 1. Without the array the lookup
    // yields null, which reads as no ending.
    return reading(*this, [](pdf_obj* obj) {
        return endingFromName(pdf_array_get(ctx(), pdf_dict_get(ctx(), obj, PDF_NAME(LE)), 0));
    });
}

LineEnding Annotation::endLineStyle() const
{
    return reading(*this, [](pdf_obj* obj) {
        return endingFromName(pdf_array_get(ctx(), pdf_dict_get(ctx(), obj, PDF_NAME(LE)), 1));
    });
}

void Annotation::setLineStyles(LineEnding start, LineEnding end)
{
    editing(*this, [&](pdf_obj* obj) {
        PV_FZ({
            pdf_obj* le = pdf_dict_put_array(pv_c_, obj, PDF_NAME(LE), 2);
            pdf_array_push(pv_c_, le, nameForEnding(start));
            pdf_array_push(pv_c_, le, nameForEnding(end));
        });
        fitLineRect(obj);
    });
}

QString Annotation::fontFamily() const
{
    return reading(*this, [](pdf_obj* obj) {
        const QString kept = detail::toQString(pdf_dict_gets(ctx(), obj, kFontFamilyKey));
        // Annotations whose font was not set through setFont have no kept family, so theirs is
        // derived from the font named in /DA.
        return kept.isEmpty() ? detail::familyForBase14(readDA(obj).font) : kept;
    });
}

double Annotation::fontSize() const
{
    return reading(*this, [](pdf_obj* obj) { return double(readDA(obj).size); });
}

QColor Annotation::fontColor() const
{
    return reading(*this, [](pdf_obj* obj) { return colorOf(readDA(obj)); });
}

void Annotation::setFont(const QString& family, double size)
{
    const QByteArray familyUtf8 = family.toUtf8();
    editing(*this, [&](pdf_obj* obj) {
        // Starts from the stored /DA so that the text colour survives. The font written there is
        // the base-14 substitute, while the family itself goes into the private key below; the two
        // must be written together, or fontFamily() would report an old family.
        Appearance da = readDA(obj);
        da.font = detail::base14For(family);
        da.size = float(size);
        detail::putDefaultAppearance(obj, da);
        PV_FZ(pdf_dict_puts_drop(pv_c_, obj, kFontFamilyKey,
                                 pdf_new_text_string(pv_c_, familyUtf8.constData())));
    });
}

void Annotation::setFontColor(const QColor& color)
{
    editing(*this, [&](pdf_obj* obj) {
        Appearance da = readDA(obj);
        const QColor rgb = color.toRgb();
        // The component count must change with the values: grey text had n = 1, and leaving it so
        // would make colorOf() read only the red part as grey. Any opacity of the given colour is
        // lost, as /DA has no place for it.
        da.n = 3;
        da.color[0] = detail::shortComponent(rgb.redF());
        da.color[1] = detail::shortComponent(rgb.greenF());
        da.color[2] = detail::shortComponent(rgb.blueF());
        detail::putDefaultAppearance(obj, da);
    });
}

TextAlignment Annotation::alignment() const
{
    return reading(*this, [](pdf_obj* obj) {
        // A missing entry reads as 0, the PDF value for left alignment, and so does a number
        // outside 1 and 2.
        switch (pdf_dict_get_int(ctx(), obj, PDF_NAME(Q))) {
        case 1: return TextAlignment::Center;
        case 2: return TextAlignment::Right;
        default: return TextAlignment::Left;
        }
    });
}

void Annotation::setAlignment(TextAlignment alignment)
{
    editing(*this, [&](pdf_obj* obj) {
        const int q = alignment == TextAlignment::Center ? 1 : alignment == TextAlignment::Right ? 2 : 0;
        PV_FZ(pdf_dict_put_int(pv_c_, obj, PDF_NAME(Q), q));
    });
}

QString Annotation::iconName() const
{
    return reading(*this, [](pdf_obj* obj) { return detail::toQString(pdf_dict_get(ctx(), obj, PDF_NAME(Name))); });
}

void Annotation::setIconName(const QString& name)
{
    const QByteArray latin = name.toLatin1();
    editing(*this, [&](pdf_obj* obj) {
        PV_FZ(pdf_dict_put_name(pv_c_, obj, PDF_NAME(Name), latin.constData()));
    });
}

LinkTarget Annotation::linkTarget() const
{
    return reading(*this, [&](pdf_obj* obj) {
        fz_context* c = ctx();
        pdf_document* doc = m_page.ref()->doc->doc;
        LinkTarget target;
        pdf_obj* dest = pdf_dict_get(c, obj, PDF_NAME(Dest));
        pdf_obj* action = pdf_dict_get(c, obj, PDF_NAME(A));
        // An action goes before a plain destination. A URI ends the search with only the address
        // set, a GoTo supplies the destination in place of /Dest, and other kinds of action leave
        // /Dest in force.
        if (action) {
            pdf_obj* kind = pdf_dict_get(c, action, PDF_NAME(S));
            if (pdf_name_eq(c, kind, PDF_NAME(URI))) {
                target.url = QUrl(QString::fromUtf8(pdf_dict_get_string(c, action, PDF_NAME(URI), nullptr)));
                return target;
            }
            if (pdf_name_eq(c, kind, PDF_NAME(GoTo)))
                dest = pdf_dict_get(c, action, PDF_NAME(D));
        }
        if (!dest)
            return target;
        pdf_obj* array = dest;
        fz_var(array);
        // A destination that isn't an array is a name to be looked up in the document. The lookup
        // may give the array itself or a dictionary with the array under /D. An error counts as
        // not found, so a broken link can still be read.
        if (!pdf_is_array(c, dest)) {
            fz_try(c) array = pdf_lookup_dest(c, doc, dest);
            fz_catch(c) array = nullptr;
            if (pdf_is_dict(c, array))
                array = pdf_dict_get(c, array, PDF_NAME(D));
        }
        pdf_obj* pageRef = pdf_array_get(c, array, 0);
        int index = -1;
        fz_var(index);
        // A destination normally starts with a reference to its page. Anything else there, or a
        // page that can't be found in the document, leaves the index at -1.
        if (pdf_is_indirect(c, pageRef)) {
            fz_try(c) index = pdf_lookup_page_number(c, doc, pageRef);
            fz_catch(c) index = -1;
        }
        target.pageIndex = index;
        // In [page /XYZ 72 700 null] the point is (72, 700). Either coordinate may be null and
        // then reads as 0; with both null no point is set. Other kinds of view, such as Fit, give
        // only the page.
        if (pdf_name_eq(c, pdf_array_get(c, array, 1), PDF_NAME(XYZ))) {
            pdf_obj* x = pdf_array_get(c, array, 2);
            pdf_obj* y = pdf_array_get(c, array, 3);
            if (pdf_is_number(c, x) || pdf_is_number(c, y))
                target.point = QPointF(pdf_to_real(c, x), pdf_to_real(c, y));
        }
        return target;
    });
}

Annotation Annotation::popupParent() const
{
    return reading(*this, [&](pdf_obj* obj) {
        return annotationOnSamePage(*this, pdf_dict_get(ctx(), obj, PDF_NAME(Parent)));
    });
}

size_t qHash(const Annotation& a, size_t seed)
{
    // Pages compare by document and object number, so the document's address is hashed.
    const Page page = a.page();
    const void* doc = page.isNull() ? nullptr : static_cast<const void*>(page.ref()->doc.get());
    return ::qHash(a.objectNumber(), seed) ^ ::qHash(doc, seed);
}

QList<Annotation> annotations(const Page& page)
{
    QList<Annotation> out;
    if (page.isNull())
        return out;
    Lock lock(page.ref()->doc->mutex);
    // A page that is no longer in the document has no annotations to offer, which here is an empty
    // list and not an error.
    if (page.index() < 0)
        return out;
    fz_context* c = ctx();
    pdf_obj* pageObj = detail::pageObject(*page.ref());
    // Has to come before the array is read: the loop keeps only indirect entries, as an Annotation
    // is known by its object number.
    detail::adoptDirectAnnotations(page.ref()->doc->doc, pageObj);
    pdf_obj* annots = pdf_dict_get(c, pageObj, PDF_NAME(Annots));
    const int n = pdf_array_len(c, annots);
    for (int i = 0; i < n; ++i) {
        pdf_obj* item = pdf_array_get(c, annots, i);
        // (resolving a broken reference yields null here rather than an error)
        if (pdf_is_indirect(c, item) && pdf_is_dict(c, item))
            out.append(Annotation(page, pdf_to_num(c, item)));
    }
    return out;
}

namespace {

// The array is borrowed from the page. Without `create`, a page that lacks the entry gives null
// and stays unchanged.
pdf_obj* annotsOf(const Page& page, bool create)
{
    pdf_obj* pageObj = detail::pageObject(*page.ref());
    pdf_obj* annots = nullptr;
    fz_var(annots);
    PV_FZ({
        annots = pdf_dict_get(pv_c_, pageObj, PDF_NAME(Annots));
        if (!pdf_is_array(pv_c_, annots) && create)
            annots = pdf_dict_put_array(pv_c_, pageObj, PDF_NAME(Annots), 1);
    });
    return annots;
}

pdf_obj* acroFormFields(pdf_document* doc, bool create)
{
    pdf_obj* fields = nullptr;
    fz_var(fields);
    // MuPDF answers a lookup in null with null, so the chain needs no check at each step. Without
    // `create`, a document that has no form gives null and isn't given one.
    PV_FZ({
        pdf_obj* root = pdf_dict_get(pv_c_, pdf_trailer(pv_c_, doc), PDF_NAME(Root));
        pdf_obj* form = pdf_dict_get(pv_c_, root, PDF_NAME(AcroForm));
        if (!form && create)
            form = pdf_dict_put_dict(pv_c_, root, PDF_NAME(AcroForm), 2);
        fields = pdf_dict_get(pv_c_, form, PDF_NAME(Fields));
        if (!pdf_is_array(pv_c_, fields) && form && create)
            fields = pdf_dict_put_array(pv_c_, form, PDF_NAME(Fields), 1);
    });
    return fields;
}

// A widget without a parent is a field and its appearance in one object, and is listed in the
// form's /Fields itself. One with a parent is reached through that parent and must not be added to
// or taken from the top list.
bool isTerminalWidgetField(pdf_obj* obj)
{
    fz_context* c = ctx();
    return pdf_name_eq(c, pdf_dict_get(c, obj, PDF_NAME(Subtype)), PDF_NAME(Widget)) &&
           !pdf_dict_get(c, obj, PDF_NAME(Parent));
}

// Takes out the reference only and leaves the object in the document; a number that isn't listed
// changes nothing.
void removeRef(pdf_obj* array, int num)
{
    const int i = detail::indexInArray(array, num);
    if (i >= 0)
        PV_FZ(pdf_array_delete(pv_c_, array, i));
}

void insertRef(pdf_document* doc, pdf_obj* array, int num, int index)
{
    fz_context* c = ctx();
    pdf_obj* ind = nullptr;
    fz_var(ind);
    fz_try(c)
    {
        ind = pdf_new_indirect(c, doc, num, 0);
        // Any position outside the array appends, so callers pass -1 for the end. In an array of
        // three, index 1 pushes the second and third back, while 3 and -1 both add a fourth. The
        // array keeps its own reference, which is why ours is dropped afterwards.
        if (index < 0 || index >= pdf_array_len(c, array))
            pdf_array_push(c, array, ind);
        else
            pdf_array_insert(c, array, ind, index);
    }
    fz_always(c)
    {
        pdf_drop_obj(c, ind);
    }
    fz_catch(c)
    {
        rethrow(c);
    }
}

int createOnPage(const Page& page, AnnotationType type)
{
    const TypeName* entry = typeEntry(type);
    // Popups and widgets are refused although the table has rows for them, so a caller gets an
    // error before the page is touched.
    if (!entry || type == AnnotationType::Popup || type == AnnotationType::Widget)
        throw Error(QStringLiteral("This kind of annotation can't be added here."));
    // MuPDF refuses links through its general creator; they need no defaults anyway.
    return detail::createAnnotation(page, entry->mupdf, type == AnnotationType::Link,
                                    "The annotation couldn't be added");
}

} // namespace

Annotation addAnnotation(const Page& page, AnnotationType type, const QRectF& bounds)
{
    if (page.isNull())
        throw Error(QStringLiteral("There is no page to add the annotation to."));
    Lock lock(page.ref()->doc->mutex);
    const Annotation a(page, createOnPage(page, type));
    pdf_obj* obj = annotationObject(a);
    putRect(obj, bounds);
    // MuPDF stamps new annotations with the time; the caller decides the date. It also gives
    // notes a popup, which this program never shows.
    fz_context* c = ctx();
    pdf_obj* popup = pdf_dict_get(c, obj, PDF_NAME(Popup));
    // The popup is taken off the page first and the key deleted second: `popup` is borrowed from
    // that key and its number couldn't be read afterwards.
    if (pdf_is_indirect(c, popup)) {
        removeRef(annotsOf(page, false), pdf_to_num(c, popup));
        PV_FZ(pdf_dict_del(pv_c_, obj, PDF_NAME(Popup)));
    }
    PV_FZ(pdf_dict_del(pv_c_, obj, PDF_NAME(M)));
    // Gives the types that are drawn from points a first geometry within the bounds: one quad for
    // text markup, a diagonal for a line, an empty list for ink. It must be there before the
    // appearance is made.
    if (isMarkup(type)) {
        const double x0 = bounds.x(), x1 = bounds.x() + bounds.width();
        putNumbers(obj, PDF_NAME(QuadPoints),
                   {x0, maxY(bounds), x1, maxY(bounds), x0, minY(bounds), x1, minY(bounds)});
    } else if (type == AnnotationType::Line) {
        // Runs from the lower left to the upper right: bounds at (10, 20), 100 wide and 50 high,
        // give 10 20 110 70. The rectangle is not fitted to the points here, unlike in
        // setLinePoints.
        putNumbers(obj, PDF_NAME(L), {bounds.x(), minY(bounds), bounds.x() + bounds.width(), maxY(bounds)});
    } else if (type == AnnotationType::Ink) {
        PV_FZ(pdf_dict_put_array(pv_c_, obj, PDF_NAME(InkList), 0));
    }
    if (type != AnnotationType::Link)
        appearanceAfterChange(a);
    detail::bumpChange(page);
    return a;
}

AppearanceBatch::AppearanceBatch()
{
    // Batches can be nested, and only the outermost one does the work. Depth and list belong to
    // the thread, so a batch must be finished on the thread that began it and doesn't delay edits
    // made on others.
    ++batchDepth;
}

AppearanceBatch::~AppearanceBatch()
{
    // A failure must not leave a destructor, so it is swallowed here. A caller that needs to know
    // calls finish() itself, after which this call does nothing.
    try {
        finish();
    } catch (const Failure&) {
        // The annotation went meanwhile: it has no appearance to make.
    }
}

void AppearanceBatch::finish()
{
    if (m_finished)
        return;
    // Set before any work, so that a finish() that throws isn't followed by a second decrement
    // from the destructor.
    m_finished = true;
    if (--batchDepth > 0)
        return;
    // The list is emptied before the loop, so an error can't leave old entries behind for the next
    // batch.
    const QList<Annotation> owed = std::exchange(owedAppearances, {});
    for (const Annotation& a : owed) {
        // Locked one by one because the annotations may come from different documents. The change
        // is counted again, as the appearance is renewed only now, after the edit that was counted
        // earlier.
        Lock lock(a.page().ref()->doc->mutex);
        detail::regenerateAppearance(a);
        detail::bumpChange(a.page());
    }
}

Annotation addImageStamp(const Page& page, const QRectF& bounds, const QImage& image)
{
    if (image.isNull())
        throw Error(QStringLiteral("The picture for the stamp is empty."));
    // The picture is encoded before the lock is taken, so other threads don't wait for the
    // compression.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");

    Lock lock(page.ref()->doc->mutex);
    const Annotation a(page, createOnPage(page, AnnotationType::Stamp));
    putRect(annotationObject(a), bounds);
    // Setting the picture needs MuPDF's own annotation object and not just the dictionary, so it
    // is looked up through a loaded page by object number.
    FreshPage fresh(*page.ref());
    pdf_annot* annot = fresh.find(a.objectNumber());
    fz_context* c = ctx();
    fz_buffer* buf = nullptr;
    fz_image* img = nullptr;
    fz_var(buf);
    fz_var(img);
    fz_try(c)
    {
        // MuPDF gets a copy of the bytes, because `png` ends with this function while the image
        // may be kept longer.
        buf = fz_new_buffer_from_copied_data(c, reinterpret_cast<const unsigned char*>(png.constData()),
                                             size_t(png.size()));
        img = fz_new_image_from_buffer(c, buf);
        pdf_set_annot_stamp_image(c, annot, img);
        // The dictionary is asked for again through the annotation. The date goes for the same
        // reason as in addAnnotation.
        pdf_obj* updated = pdf_annot_obj(c, annot);
        pdf_dict_put_name(c, updated, PDF_NAME(Name), "Image");
        pdf_dict_del(c, updated, PDF_NAME(M));
    }
    fz_always(c)
    {
        fz_drop_image(c, img);
        fz_drop_buffer(c, buf);
    }
    fz_catch(c)
    {
        rethrow(c, "The stamp's picture couldn't be used");
    }
    // MuPDF shrinks the rectangle to the picture's own size; the stamp keeps the one asked for,
    // and readers scale the appearance into it.
    putRect(annotationObject(a), bounds);
    detail::bumpChange(page);
    return a;
}

namespace {

Annotation addLinkWith(const Page& page, const QRectF& bounds, const std::function<void(pdf_obj*)>& target)
{
    if (page.isNull())
        throw Error(QStringLiteral("There is no page to add the link to."));
    // Held across creation and target, so no other thread can see a link that leads nowhere.
    // addAnnotation locks again within it.
    Lock lock(page.ref()->doc->mutex);
    const Annotation a = addAnnotation(page, AnnotationType::Link, bounds);
    pdf_obj* obj = annotationObject(a);
    // Readers draw a frame one point wide around a link without a border entry, so a width of 0 is
    // written out.
    PV_FZ({
        pdf_obj* border = pdf_dict_put_array(pv_c_, obj, PDF_NAME(Border), 3);
        pdf_array_push_int(pv_c_, border, 0);
        pdf_array_push_int(pv_c_, border, 0);
        pdf_array_push_int(pv_c_, border, 0);
    });
    target(obj);
    return a;
}

} // namespace

Annotation addLink(const Page& page, const QRectF& bounds, const QUrl& url)
{
    // Encoding turns characters outside ASCII into percent sequences, which is the form a URI
    // action needs. It is done before the link exists, and the bytes outlive the callback that
    // stores them.
    const QByteArray uri = url.toEncoded();
    return addLinkWith(page, bounds, [&](pdf_obj* obj) {
        PV_FZ({
            pdf_obj* action = pdf_dict_put_dict(pv_c_, obj, PDF_NAME(A), 3);
            pdf_dict_put(pv_c_, action, PDF_NAME(Type), PDF_NAME(Action));
            pdf_dict_put(pv_c_, action, PDF_NAME(S), PDF_NAME(URI));
            pdf_dict_put_string(pv_c_, action, PDF_NAME(URI), uri.constData(), size_t(uri.size()));
        });
    });
}

Annotation addLink(const Page& page, const QRectF& bounds, const Page& target,
                   std::optional<QPointF> point)
{
    // The destination is stored as an object number, which means something only within one
    // document.
    if (target.isNull() || target.ref()->doc != page.ref()->doc)
        throw Error(QStringLiteral("A link can only lead to a page of the same document."));
    pdf_document* doc = target.ref()->doc->doc;
    const int targetNum = target.ref()->num;
    return addLinkWith(page, bounds, [&](pdf_obj* obj) {
        const bool hasPoint = point.has_value();
        const double x = hasPoint ? point->x() : 0, y = hasPoint ? point->y() : 0;
        PV_FZ({
            pdf_obj* dest = pdf_dict_put_array(pv_c_, obj, PDF_NAME(Dest), 5);
            pdf_array_push_drop(pv_c_, dest, pdf_new_indirect(pv_c_, doc, targetNum, 0));
            if (hasPoint) {
                // Gives [page /XYZ x y null]; the null in place of the zoom tells readers to keep
                // the current one.
                pdf_array_push(pv_c_, dest, PDF_NAME(XYZ));
                pdf_array_push_real(pv_c_, dest, x);
                pdf_array_push_real(pv_c_, dest, y);
                pdf_array_push(pv_c_, dest, PDF_NULL);
            } else {
                // Without a point the reader is asked to show the whole page.
                pdf_array_push(pv_c_, dest, PDF_NAME(Fit));
            }
        });
    });
}

namespace detail {

void registerField(pdf_document* doc, int num)
{
    pdf_obj* fields = acroFormFields(doc, true);
    // Registering a field twice leaves one entry. The form and its list are created when the
    // document has none.
    if (indexInArray(fields, num) < 0)
        insertRef(doc, fields, num, -1);
}

} // namespace detail

void removeAnnotation(const Annotation& annotation)
{
    if (annotation.isNull())
        detail::throwStale();
    Lock lock(annotation.page().ref()->doc->mutex);
    pdf_obj* obj = annotationObject(annotation);
    fz_context* c = ctx();
    pdf_obj* annots = annotsOf(annotation.page(), false);
    // Only the references are removed. The object stays in the document, so `obj` can still be
    // read below and insertAnnotation can bring the annotation back under the same number.
    removeRef(annots, annotation.objectNumber());
    // The popup leaves with its annotation but stays named under /Popup, which is where
    // insertAnnotation finds it again.
    pdf_obj* popup = pdf_dict_get(c, obj, PDF_NAME(Popup));
    if (pdf_is_indirect(c, popup))
        removeRef(annots, pdf_to_num(c, popup));
    // Otherwise the form would go on listing a field that no longer has a place on the page.
    if (isTerminalWidgetField(obj))
        removeRef(acroFormFields(annotation.page().ref()->doc->doc, false), annotation.objectNumber());
    detail::bumpChange(annotation.page());
}

void insertAnnotation(const Annotation& annotation, int index)
{
    if (annotation.isNull())
        detail::throwStale();
    const Page page = annotation.page();
    Lock lock(page.ref()->doc->mutex);
    if (page.index() < 0)
        detail::throwStale();
    pdf_document* doc = page.ref()->doc->doc;
    fz_context* c = ctx();
    pdf_obj* obj = nullptr;
    fz_var(obj);
    // Loaded by number, since the annotation isn't expected on the page at this point. Our
    // reference is dropped at once: the document's object table still holds the object, so `obj`
    // stays usable as a borrowed pointer.
    PV_FZ({
        obj = pdf_load_object(pv_c_, doc, annotation.objectNumber());
        pdf_drop_obj(pv_c_, obj);
    });
    // The number may be empty or hold something else by now, so only a dictionary with a subtype
    // is accepted as an annotation.
    if (!pdf_is_dict(c, obj) || !pdf_dict_get(c, obj, PDF_NAME(Subtype)))
        throw Error(Error::Kind::Stale, QStringLiteral("The annotation no longer exists."));
    pdf_obj* annots = annotsOf(page, true);
    if (detail::indexInArray(annots, annotation.objectNumber()) >= 0)
        return; // already there
    insertRef(doc, annots, annotation.objectNumber(), index);
    pdf_obj* popup = pdf_dict_get(c, obj, PDF_NAME(Popup));
    // The popup is appended at the end whatever `index` is, and only if it isn't listed already.
    if (pdf_is_indirect(c, popup) && detail::indexInArray(annots, pdf_to_num(c, popup)) < 0)
        insertRef(doc, annots, pdf_to_num(c, popup), -1);
    const int pageNum = page.ref()->num;
    PV_FZ(pdf_dict_put_drop(pv_c_, obj, PDF_NAME(P), pdf_new_indirect(pv_c_, doc, pageNum, 0)));
    // Puts back what removeAnnotation took from the form. The field type is required here, since a
    // widget with neither parent nor type isn't a field.
    if (isTerminalWidgetField(obj) && pdf_dict_get(c, obj, PDF_NAME(FT)))
        detail::registerField(doc, annotation.objectNumber());
    detail::bumpChange(page);
}

void moveAnnotation(const Annotation& annotation, int index)
{
    if (annotation.isNull())
        detail::throwStale();
    Lock lock(annotation.page().ref()->doc->mutex);
    // Called only for its check: it throws for a stale annotation before the array is touched.
    annotationObject(annotation);
    pdf_obj* annots = annotsOf(annotation.page(), false);
    removeRef(annots, annotation.objectNumber());
    // `index` counts in the array without the annotation. With A B C D, moving A to 2 first leaves
    // B C D and then gives B C A D.
    insertRef(annotation.page().ref()->doc->doc, annots, annotation.objectNumber(), index);
    detail::bumpChange(annotation.page());
}

namespace {

// Keys that point at other objects of the source document (its page, the reply parent, the
// popup, the field parent, destinations): they are never grafted, or a copy would drag the
// whole page tree along.
constexpr const char* kReferenceKeys[] = {"P", "Popup", "Parent", "IRT", "Dest", "A"};

// A widget copied without its parent field becomes a field of its own: it takes over what it
// inherited and the parent's full name (renamed later when taken). Throws MuPDF errors.
void makeStandAloneField(fz_context* c, pdf_obj* copy, pdf_obj* widget)
{
    if (!pdf_name_eq(c, pdf_dict_get(c, widget, PDF_NAME(Subtype)), PDF_NAME(Widget)) ||
        !pdf_dict_get(c, widget, PDF_NAME(Parent)))
        return;
    // Read from the original widget, because the copy has already lost /Parent and with it the way
    // to inherited values. An own value is found first and simply written again.
    for (pdf_obj* key : detail::kInheritableFieldKeys) {
        if (pdf_obj* v = pdf_dict_get_inheritable(c, widget, key))
            pdf_dict_put(c, copy, key, v);
    }
    char* name = pdf_field_name(c, widget);
    fz_try(c)
    {
        pdf_dict_put_text_string(c, copy, PDF_NAME(T), name);
    }
    fz_always(c)
    {
        fz_free(c, name);
    }
    fz_catch(c)
    {
        // MuPDF's own rethrow, because the caller is inside an fz_try: a C++ exception here would
        // leave that block without unwinding MuPDF's error stack.
        fz_rethrow(c);
    }
}

} // namespace

namespace {

// Points the pictures of a copy's appearance back at the source's own (a picture is never
// changed where it is stored, only replaced): a stamp repeated on every page stores its picture
// once. `copy` mirrors `source`, entry for entry, as grafting made it. Throws MuPDF errors.
void sharePictures(fz_context* c, pdf_document* doc, pdf_obj* copy, pdf_obj* source,
                   std::vector<int>& seen, int depth)
{
    // Bounds the recursion for deeply nested objects; pictures below this level keep their own
    // copies.
    if (depth > 32)
        return;
    const bool dict = pdf_is_dict(c, source);
    if (!dict && !pdf_is_array(c, source))
        return;
    const int n = dict ? pdf_dict_len(c, source) : pdf_array_len(c, source);
    for (int i = 0; i < n; ++i) {
        pdf_obj* key = dict ? pdf_dict_get_key(c, source, i) : nullptr;
        pdf_obj* from = dict ? pdf_dict_get_val(c, source, i) : pdf_array_get(c, source, i);
        pdf_obj* to = dict ? pdf_dict_get(c, copy, key) : pdf_array_get(c, copy, i);
        if (!to)
            continue;
        if (pdf_is_indirect(c, from) && pdf_is_indirect(c, to)) {
            const int num = pdf_to_num(c, from);
            if (pdf_is_stream(c, from) &&
                pdf_name_eq(c, pdf_dict_get(c, from, PDF_NAME(Subtype)), PDF_NAME(Image))) {
                // The number is read before the entry is replaced, since `to` is borrowed from
                // that entry.
                const int copied = pdf_to_num(c, to);
                if (copied != num) {
                    if (dict)
                        pdf_dict_put(c, copy, key, from);
                    else
                        pdf_array_put(c, copy, i, from);
                    // Once the entry points at the source's picture, the grafted one is no longer
                    // needed and its object is freed.
                    pdf_delete_object(c, doc, copied);
                }
                continue;
            }
            // Objects can refer to each other in circles, so each is entered once. Pictures are
            // handled before this check, so a picture used twice is redirected in both places.
            if (std::find(seen.begin(), seen.end(), num) != seen.end())
                continue;
            seen.push_back(num);
        }
        sharePictures(c, doc, to, from, seen, depth + 1);
    }
}

} // namespace

Annotation copyAnnotation(const Annotation& source, const Page& target)
{
    if (source.isNull() || target.isNull())
        throw Error(QStringLiteral("There is no annotation to copy."));
    auto& srcData = *source.page().ref()->doc;
    auto& dstData = *target.ref()->doc;
    // Between documents both locks are taken by std::lock, so two threads copying in opposite
    // directions can't block each other. Within one document a single lock covers source and
    // target.
    std::unique_lock<detail::DocumentMutex> srcLock(srcData.mutex, std::defer_lock);
    std::unique_lock<detail::DocumentMutex> dstLock(dstData.mutex, std::defer_lock);
    if (&srcData == &dstData)
        srcLock.lock();
    else
        std::lock(srcLock, dstLock);
    if (target.index() < 0)
        detail::throwStale();

    pdf_obj* srcObj = annotationObject(source);
    const bool sameDoc = &srcData == &dstData;
    fz_context* c = ctx();
    pdf_document* dst = dstData.doc;
    pdf_obj* shallow = nullptr;
    pdf_obj* copy = nullptr;
    pdf_obj* ref = nullptr;
    pdf_document* scratch = nullptr;
    int num = 0;
    fz_var(shallow);
    fz_var(copy);
    fz_var(ref);
    fz_var(scratch);
    fz_var(num);
    fz_try(c)
    {
        // A copy of the top level, so that removing the reference keys leaves the source as it is.
        // They must go before grafting, which follows every reference it finds.
        shallow = pdf_copy_dict(c, srcObj);
        for (const char* key : kReferenceKeys)
            pdf_dict_dels(c, shallow, key);
        makeStandAloneField(c, shallow, srcObj);
        if (sameDoc) {
            // Grafting within one document would share the appearance streams; passing
            // through a scratch document gives the copy streams of its own.
            scratch = pdf_create_document(c);
            pdf_obj* inScratch = pdf_graft_object(c, scratch, shallow);
            fz_try(c) copy = pdf_graft_object(c, dst, inScratch);
            fz_always(c) pdf_drop_obj(c, inScratch);
            fz_catch(c) fz_rethrow(c);
            std::vector<int> seen;
            // `copy` and `shallow` still have the same structure here, which the parallel walk
            // relies on, so this comes before /P and the other keys are added.
            sharePictures(c, dst, copy, shallow, seen, 0);
        } else {
            copy = pdf_graft_object(c, dst, shallow);
        }
        ref = pdf_add_object(c, dst, copy);
        num = pdf_to_num(c, ref);
        pdf_obj* copied = pdf_resolve_indirect(c, ref);
        pdf_dict_put_drop(c, copied, PDF_NAME(P), pdf_new_indirect(c, dst, target.ref()->num, 0));
        if (sameDoc) {
            // Within the document, the reply parent and the destination stay meaningful.
            for (pdf_obj* key : {PDF_NAME(IRT), PDF_NAME(Dest), PDF_NAME(A)}) {
                pdf_obj* v = pdf_dict_get(c, srcObj, key);
                // References inside the value still lead to the same objects; only the direct
                // parts are duplicated, so later edits of one annotation's action don't alter the
                // other's.
                if (v)
                    pdf_dict_put_drop(c, copied, key, pdf_deep_copy_obj(c, v));
            }
        } else {
            // Only a web address means the same in another document. A link to a page is left
            // without a target, since its page belongs to the source.
            pdf_obj* action = pdf_dict_get(c, srcObj, PDF_NAME(A));
            if (pdf_name_eq(c, pdf_dict_get(c, action, PDF_NAME(S)), PDF_NAME(URI)))
                pdf_dict_put_drop(c, copied, PDF_NAME(A), pdf_graft_object(c, dst, action));
        }
    }
    fz_always(c)
    {
        // Dropping null does nothing, so this also serves when an error came early. The grafted
        // copy no longer depends on the scratch document.
        pdf_drop_obj(c, ref);
        pdf_drop_obj(c, copy);
        pdf_drop_obj(c, shallow);
        pdf_drop_document(c, scratch);
    }
    fz_catch(c)
    {
        rethrow(c, "The annotation couldn't be copied");
    }
    pdf_obj* annots = annotsOf(target, true);
    // Goes to the end of the array, which is drawn last and so lies on top.
    insertRef(dst, annots, num, -1);
    const Annotation result(target, num);
    // The copy of a field is a field of its own, with a name of its own: two fields of one
    // name would share one value.
    if (isTerminalWidgetField(annotationObject(result)) &&
        pdf_dict_get(c, annotationObject(result), PDF_NAME(FT)))
        detail::registerNewFields(dst, {num});
    detail::notePageChange(dstData, target.objectNumber());
    return result;
}

QImage renderAnnotation(const Annotation& annotation, double scale)
{
    if (annotation.isNull())
        detail::throwStale();
    Lock lock(annotation.page().ref()->doc->mutex);
    pdf_obj* obj = annotationObject(annotation);
    fz_context* c = ctx();
    const int flags = pdf_dict_get_int(c, obj, PDF_NAME(F));
    // Drawing a hidden annotation means lifting the flag for the moment; it is put back below
    // and the document does not count it as a change.
    if (flags & PDF_ANNOT_IS_HIDDEN)
        PV_FZ(pdf_dict_put_int(pv_c_, obj, PDF_NAME(F), flags & ~PDF_ANNOT_IS_HIDDEN));
    QImage image;
    fz_pixmap* pix = nullptr;
    fz_var(pix);
    bool failed = false;
    fz_var(failed);
    {
        // The loaded page lives only in this block, so it is gone before the flag is put back.
        FreshPage fresh(*annotation.page().ref());
        pdf_annot* annot = fresh.find(annotation.objectNumber());
        fz_try(c)
        {
            if (annot)
                pix = pdf_new_pixmap_from_annot(c, annot, fz_scale(float(scale), float(scale)),
                                                fz_device_rgb(c), nullptr, 1);
        }
        fz_catch(c)
        {
            // Only noted here: throwing at this point would skip the restoring of the hidden flag
            // below.
            failed = true;
        }
    }
    if (flags & PDF_ANNOT_IS_HIDDEN) {
        obj = annotationObject(annotation);
        PV_FZ(pdf_dict_put_int(pv_c_, obj, PDF_NAME(F), flags));
    }
    if (failed)
        throw Error(QStringLiteral("The annotation couldn't be drawn."));
    // Without an annotation object to draw, the caller gets a null image and no error.
    if (!pix)
        return image;
    const int w = fz_pixmap_width(c, pix), h = fz_pixmap_height(c, pix);
    // This image only borrows the pixmap's memory, so it is copied before the pixmap is dropped.
    // The final 1 in the drawing call asks for an alpha channel, which gives the four
    // premultiplied bytes per pixel this format expects.
    const QImage view(fz_pixmap_samples(c, pix), w, h, int(fz_pixmap_stride(c, pix)),
                      QImage::Format_RGBA8888_Premultiplied);
    image = view.copy();
    fz_drop_pixmap(c, pix);
    return image;
}


QImage stampPicture(const Annotation& annotation)
{
    if (annotation.isNull())
        detail::throwStale();
    Lock lock(annotation.page().ref()->doc->mutex);
    pdf_document* doc = annotation.page().ref()->doc->doc;
    pdf_obj* obj = annotationObject(annotation);
    fz_context* c = ctx();
    QImage picture;
    fz_image* image = nullptr;
    fz_pixmap* decoded = nullptr;
    fz_pixmap* rgb = nullptr;
    fz_pixmap* mask = nullptr;
    fz_var(image);
    fz_var(decoded);
    fz_var(rgb);
    fz_var(mask);
    bool failed = false;
    fz_var(failed);
    fz_try(c)
    {
        // Looks in the resources of the normal appearance and takes the first picture there. If
        // any step of the path is missing, the dictionary counts as empty and the result is a null
        // image, not an error.
        pdf_obj* xobjects = pdf_dict_getp(c, obj, "AP/N/Resources/XObject");
        pdf_obj* found = nullptr;
        for (int i = 0, n = pdf_dict_len(c, xobjects); i < n && !found; ++i) {
            pdf_obj* x = pdf_dict_get_val(c, xobjects, i);
            if (pdf_name_eq(c, pdf_dict_get(c, x, PDF_NAME(Subtype)), PDF_NAME(Image)))
                found = x;
        }
        if (found) {
            image = pdf_load_image(c, doc, found);
            decoded = fz_get_pixmap_from_image(c, image, nullptr, nullptr, nullptr, nullptr);
            // Pictures may be stored in grey or CMYK; after the conversion the first three
            // components are red, green and blue, as the loop below expects.
            rgb = fz_convert_pixmap(c, decoded, fz_device_rgb(c), nullptr, nullptr,
                                    fz_default_color_params, 0);
            // Transparency is stored as a picture of its own. It belongs to `image`, so it is
            // decoded before that is dropped.
            if (image->mask)
                mask = fz_get_pixmap_from_image(c, image->mask, nullptr, nullptr, nullptr, nullptr);
        }
    }
    fz_always(c)
    {
        fz_drop_pixmap(c, decoded);
        fz_drop_image(c, image);
    }
    fz_catch(c)
    {
        failed = true;
    }
    if (!failed && rgb) {
        const int w = fz_pixmap_width(c, rgb), h = fz_pixmap_height(c, rgb);
        const int n = fz_pixmap_components(c, rgb);
        // The mask is read at the same pixel positions as the picture, so one of another size
        // can't be used and the picture comes out opaque.
        const bool masked = mask && fz_pixmap_width(c, mask) == w &&
                            fz_pixmap_height(c, mask) == h && fz_pixmap_components(c, mask) >= 1;
        picture = QImage(w, h, QImage::Format_ARGB32);
        // The null check covers a picture too large for Qt to allocate, where there are no lines
        // to write to.
        for (int y = 0; y < h && !picture.isNull(); ++y) {
            // Rows are found by the stride, not by width times components, since they may be
            // padded.
            const unsigned char* in = fz_pixmap_samples(c, rgb) + size_t(y) * fz_pixmap_stride(c, rgb);
            const unsigned char* alpha =
                masked ? fz_pixmap_samples(c, mask) + size_t(y) * fz_pixmap_stride(c, mask)
                       : nullptr;
            auto* out = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < w; ++x) {
                const unsigned char* p = in + size_t(x) * size_t(n);
                // The colours go in as they are beside the alpha, which fits ARGB32, a format that
                // isn't premultiplied.
                out[x] = qRgba(p[0], p[1], p[2],
                               alpha ? alpha[size_t(x) * size_t(fz_pixmap_components(c, mask))]
                                     : 255);
            }
        }
    }
    // Both pixmaps were needed after the try block, so they are dropped here, on success and
    // failure alike, before the error is thrown.
    fz_drop_pixmap(c, rgb);
    fz_drop_pixmap(c, mask);
    if (failed)
        throw Error(QStringLiteral("The stamp's picture couldn't be read."));
    return picture;
}

} // namespace parvel::pdf
