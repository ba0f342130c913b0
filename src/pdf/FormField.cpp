/*
 * Reads and edits form fields through their widget annotations, working directly on the MuPDF
 * dictionaries. The members go through reading() or editing(), which refuse a null field, lock the
 * document and look the widget's object up anew; editing() also rebuilds the appearance
 * afterwards. Field values, options and /DA may be inherited from a parent, while a new name,
 * value or option list goes to the dictionary that fieldOf() picks. addFormField() fills in a new
 * widget completely before its appearance is made, under one lock.
 */
#include "pdf/FormField.h"

#include "pdf/AnnotationInternal.h"

namespace parvel::pdf {

using detail::annotationObject;
using detail::Lock;

namespace {

// The field dictionary that carries the widget's name: the widget itself when it is a terminal
// field of its own, else its parent.
pdf_obj* fieldOf(pdf_obj* widget)
{
    fz_context* c = ctx();
    pdf_obj* parent = pdf_dict_get(c, widget, PDF_NAME(Parent));
    // A widget with a /T of its own is taken even when it has a parent. One radio button of a
    // group typically has /Parent but no /T, so the group's dictionary is returned. The search
    // goes up one level only.
    if (pdf_dict_get(c, widget, PDF_NAME(T)) || !parent)
        return widget;
    return parent;
}

// Runs `read` on the widget's object with the document locked and returns its result. The object
// is borrowed from the document, so `read` should return plain values, not MuPDF objects that
// would be used after the lock is gone.
template <typename F>
auto reading(const FormField& f, F read)
{
    if (f.isNull())
        detail::throwStale();
    Lock lock(f.widget().page().ref()->doc->mutex);
    return read(annotationObject(f.widget()));
}

// Runs `change` on the widget's object with the document locked. The appearance is made from the
// dictionary's entries, so it has to be rebuilt after `change`, not before. If `change` throws,
// neither of the later steps runs.
template <typename F>
void editing(const FormField& f, F change)
{
    if (f.isNull())
        detail::throwStale();
    Lock lock(f.widget().page().ref()->doc->mutex);
    change(annotationObject(f.widget()));
    detail::regenerateAppearance(f.widget());
    detail::bumpChange(f.widget().page());
}

using DA = detail::DefaultAppearance;

// A field's /DA, which it may inherit from its parents.
DA readDA(pdf_obj* widget)
{
    fz_context* c = ctx();
    // pdf_to_text_string() gives an empty string for a missing object, so a field without /DA is
    // parsed like one whose /DA is empty.
    return detail::readDefaultAppearance(
        pdf_to_text_string(c, pdf_dict_get_inheritable(c, widget, PDF_NAME(DA))), 0);
}

// The widget's /MK dictionary, which holds its colours and caption. Without `create` the result
// may be null; pdf_dict_get() finds nothing in null, so the colour getters need no check. With
// `create`, an entry that isn't a dictionary is replaced by a new one.
pdf_obj* mk(pdf_obj* widget, bool create)
{
    pdf_obj* dict = nullptr;
    // MuPDF reports errors by longjmp. fz_var() keeps a local that is assigned inside the
    // protected block from having an undefined value afterwards.
    fz_var(dict);
    PV_FZ({
        dict = pdf_dict_get(pv_c_, widget, PDF_NAME(MK));
        if (!pdf_is_dict(pv_c_, dict) && create)
            dict = pdf_dict_put_dict(pv_c_, widget, PDF_NAME(MK), 2);
    });
    return dict;
}

// The name of the check box's "on" state: the appearance's other state, or "Yes".
QByteArray onState(pdf_obj* widget)
{
    fz_context* c = ctx();
    // For a check box this holds one appearance per state. With the keys /Off and /Choice1 the
    // loop skips the first and returns "Choice1"; without an /AP the length is 0 and the loop
    // doesn't run.
    pdf_obj* states = pdf_dict_getp(c, widget, "AP/N");
    const int n = pdf_dict_len(c, states);
    for (int i = 0; i < n; ++i) {
        pdf_obj* key = pdf_dict_get_key(c, states, i);
        if (!pdf_name_eq(c, key, PDF_NAME(Off)))
            return QByteArray(pdf_to_name(c, key));
    }
    return QByteArrayLiteral("Yes");
}

void putName(pdf_obj* dict, pdf_obj* key, const QByteArray& name)
{
    PV_FZ(pdf_dict_put_name(pv_c_, dict, key, name.constData()));
}

} // namespace

QString cleanFieldName(const QString& name)
{
    QString clean = name;
    clean.replace(QLatin1Char('.'), QLatin1Char(' '));
    return clean;
}

FormField FormField::fromWidget(const Annotation& widget)
{
    // The handle is checked before its type is asked for, so a null or invalid one gives a null
    // field.
    if (widget.isNull() || !widget.isValid() || widget.type() != AnnotationType::Widget)
        return {};
    return FormField(widget);
}

FieldType FormField::type() const
{
    return reading(*this, [](pdf_obj* obj) {
        int t = PDF_WIDGET_TYPE_UNKNOWN;
        fz_var(t);
        // The type comes from /FT together with the field flags: /Ch is a combo box with the combo
        // flag set and a list box without it.
        PV_FZ(t = pdf_field_type(pv_c_, obj));
        switch (t) {
        case PDF_WIDGET_TYPE_TEXT: return FieldType::Text;
        case PDF_WIDGET_TYPE_CHECKBOX: return FieldType::CheckBox;
        case PDF_WIDGET_TYPE_RADIOBUTTON: return FieldType::RadioButton;
        case PDF_WIDGET_TYPE_BUTTON: return FieldType::PushButton;
        case PDF_WIDGET_TYPE_COMBOBOX: return FieldType::ComboBox;
        case PDF_WIDGET_TYPE_LISTBOX: return FieldType::ListBox;
        case PDF_WIDGET_TYPE_SIGNATURE: return FieldType::Signature;
        default: return FieldType::Unknown;
        }
    });
}

bool FormField::isReadOnly() const
{
    return reading(*this, [](pdf_obj* obj) {
        int flags = 0;
        fz_var(flags);
        PV_FZ(flags = pdf_field_flags(pv_c_, obj));
        return (flags & PDF_FIELD_IS_READ_ONLY) != 0;
    });
}

QString FormField::name() const
{
    return reading(*this, [](pdf_obj* obj) {
        fz_context* c = ctx();
        char* name = nullptr;
        fz_var(name);
        PV_FZ(name = pdf_field_name(pv_c_, obj));
        const QString out = QString::fromUtf8(name ? name : "");
        // The string from pdf_field_name() belongs to the caller, so it is freed once converted.
        // fz_free() accepts null.
        fz_free(c, name);
        return out;
    });
}

// Writes one level of the name only; name() still puts the parents' names in front. Renaming the
// last part of "a.b" to "c" gives "a.c". When the name sits on a parent, its other widgets are
// renamed too.
void FormField::setName(const QString& name)
{
    const QByteArray utf8 = cleanFieldName(name).toUtf8();
    editing(*this, [&](pdf_obj* obj) {
        pdf_obj* field = fieldOf(obj);
        PV_FZ(pdf_dict_put_text_string(pv_c_, field, PDF_NAME(T), utf8.constData()));
    });
}

QString FormField::value() const
{
    return reading(*this, [](pdf_obj* obj) {
        fz_context* c = ctx();
        pdf_obj* v = pdf_dict_get_inheritable(c, obj, PDF_NAME(V));
        if (pdf_is_array(c, v)) // a list box with several choices: the first
            v = pdf_array_get(c, v, 0);
        return detail::toQString(v);
    });
}

void FormField::setValue(const QString& value)
{
    // A check box stores state names, not free text. An empty value or "Off" unchecks it; anything
    // else, such as "1", checks it, and the widget's own on state is stored instead of the text
    // given.
    if (type() == FieldType::CheckBox) {
        setChecked(!value.isEmpty() && value != QLatin1String("Off"));
        return;
    }
    const QByteArray utf8 = value.toUtf8();
    editing(*this, [&](pdf_obj* obj) {
        pdf_document* doc = widget().page().ref()->doc->doc;
        pdf_obj* field = fieldOf(obj);
        PV_FZ(pdf_dict_put_text_string(pv_c_, field, PDF_NAME(V), utf8.constData()));
        (void)doc;
    });
}

QString FormField::onStateName() const
{
    return reading(*this, [](pdf_obj* obj) { return QString::fromUtf8(onState(obj)); });
}

bool FormField::isChecked() const
{
    return reading(*this, [](pdf_obj* obj) {
        fz_context* c = ctx();
        pdf_obj* as = pdf_dict_get(c, obj, PDF_NAME(AS));
        // /AS is the state this very widget shows, so it goes before /V, which belongs to the
        // whole field and may name another widget's state. With neither present the answer is
        // false, as null isn't a name.
        pdf_obj* v = as ? as : pdf_dict_get_inheritable(c, obj, PDF_NAME(V));
        return pdf_is_name(c, v) && !pdf_name_eq(c, v, PDF_NAME(Off));
    });
}

void FormField::setChecked(bool checked)
{
    editing(*this, [&](pdf_obj* obj) {
        // The name must match a state in the widget's appearance for the mark to show, so it is
        // looked up rather than fixed. /V then goes to the field and /AS to this widget, and the
        // two must agree.
        const QByteArray state = checked ? onState(obj) : QByteArrayLiteral("Off");
        putName(fieldOf(obj), PDF_NAME(V), state);
        putName(obj, PDF_NAME(AS), state);
    });
}

QStringList FormField::options() const
{
    return reading(*this, [](pdf_obj* obj) {
        fz_context* c = ctx();
        QStringList out;
        pdf_obj* opt = pdf_dict_get_inheritable(c, obj, PDF_NAME(Opt));
        // Without /Opt the length is 0 and the list stays empty. For the pair [(DE) (Germany)] the
        // list gets "Germany".
        for (int i = 0; i < pdf_array_len(c, opt); ++i) {
            pdf_obj* item = pdf_array_get(c, opt, i);
            // An entry is a text or a pair [export value, text shown].
            out.append(detail::toQString(pdf_is_array(c, item) ? pdf_array_get(c, item, 1) : item));
        }
        return out;
    });
}

// Replaces the whole /Opt array with plain texts, so pairs of export value and shown text don't
// survive a round trip through options().
void FormField::setOptions(const QStringList& options)
{
    QList<QByteArray> utf8;
    for (const QString& o : options)
        utf8.append(o.toUtf8());
    editing(*this, [&](pdf_obj* obj) {
        pdf_obj* field = fieldOf(obj);
        pdf_obj* arr = nullptr;
        fz_var(arr);
        // The size only reserves room; the array starts empty and is filled by the pushes below.
        // It belongs to the field's dictionary, so it isn't dropped here.
        PV_FZ(arr = pdf_dict_put_array(pv_c_, field, PDF_NAME(Opt), int(utf8.size())));
        for (const QByteArray& o : utf8)
            PV_FZ(pdf_array_push_text_string(pv_c_, arr, o.constData()));
    });
}

bool FormField::isComboBox() const
{
    return type() == FieldType::ComboBox;
}

std::optional<QColor> FormField::backgroundColor() const
{
    return reading(*this, [](pdf_obj* obj) {
        return detail::readColor(pdf_dict_get(ctx(), mk(obj, false), PDF_NAME(BG)));
    });
}

void FormField::setBackgroundColor(const std::optional<QColor>& color)
{
    editing(*this, [&](pdf_obj* obj) { detail::putColor(mk(obj, true), PDF_NAME(BG), color); });
}

std::optional<QColor> FormField::borderColor() const
{
    return reading(*this, [](pdf_obj* obj) {
        return detail::readColor(pdf_dict_get(ctx(), mk(obj, false), PDF_NAME(BC)));
    });
}

void FormField::setBorderColor(const std::optional<QColor>& color)
{
    editing(*this, [&](pdf_obj* obj) { detail::putColor(mk(obj, true), PDF_NAME(BC), color); });
}

QString FormField::fontFamily() const
{
    return reading(*this, [](pdf_obj* obj) { return detail::familyForBase14(readDA(obj).font); });
}

double FormField::fontSize() const
{
    return reading(*this, [](pdf_obj* obj) { return double(readDA(obj).size); });
}

void FormField::setFont(const QString& family, double size)
{
    editing(*this, [&](pdf_obj* obj) {
        // Starting from the current /DA keeps whatever `da` holds besides font and size. It may
        // have been read from a parent, but the result is put on this widget.
        DA da = readDA(obj);
        da.font = detail::base14For(family);
        da.size = float(size);
        detail::putDefaultAppearance(obj, da);
    });
}

FormField addFormField(const Page& page, FieldType type, const QRectF& bounds, const QString& name,
                       const FieldStyle& style, const QStringList& options)
{
    if (page.isNull())
        throw Error(QStringLiteral("There is no page to add the field to."));
    const char* fieldType = nullptr;
    int flags = 0;
    // Unknown, RadioButton, PushButton and ListBox end in the throw, before anything has been
    // added to the page.
    switch (type) {
    case FieldType::Text: fieldType = "Tx"; break;
    case FieldType::CheckBox: fieldType = "Btn"; break;
    case FieldType::ComboBox:
        fieldType = "Ch";
        // List boxes are /Ch too; this flag is what makes type() report a combo box.
        flags = PDF_CH_FIELD_IS_COMBO;
        break;
    case FieldType::Signature: fieldType = "Sig"; break;
    default: throw Error(QStringLiteral("This kind of form field can't be added."));
    }
    Lock lock(page.ref()->doc->mutex);
    pdf_document* doc = page.ref()->doc->doc;
    const int num =
        detail::createAnnotation(page, PDF_ANNOT_WIDGET, true, "The form field couldn't be added");
    const Annotation widget(page, num);
    pdf_obj* obj = annotationObject(widget);
    const fz_rect rect = detail::toFz(bounds);
    const QByteArray nameUtf8 = cleanFieldName(name).toUtf8();
    // Field type, flags, options, /DA and /MK all go in before the appearance is made: MuPDF
    // draws nothing for a widget that lacks them.
    PV_FZ({
        pdf_dict_put_rect(pv_c_, obj, PDF_NAME(Rect), rect);
        pdf_dict_put_int(pv_c_, obj, PDF_NAME(F), PDF_ANNOT_IS_PRINT);
        pdf_dict_put_name(pv_c_, obj, PDF_NAME(FT), fieldType);
        pdf_dict_put_text_string(pv_c_, obj, PDF_NAME(T), nameUtf8.constData());
        pdf_dict_put_int(pv_c_, obj, PDF_NAME(Ff), flags);
        pdf_obj* bs = pdf_dict_put_dict(pv_c_, obj, PDF_NAME(BS), 2);
        pdf_dict_put_real(pv_c_, bs, PDF_NAME(W), style.borderWidth);
        pdf_dict_put(pv_c_, bs, PDF_NAME(S), PDF_NAME(S));
    });
    pdf_obj* mkDict = mk(obj, true);
    detail::putColor(mkDict, PDF_NAME(BG), style.background);
    detail::putColor(mkDict, PDF_NAME(BC), style.border);
    if (type == FieldType::CheckBox) {
        // ZapfDingbats' check mark, the look readers give a check box.
        PV_FZ({
            pdf_dict_put_text_string(pv_c_, mkDict, PDF_NAME(CA), "4");
            pdf_dict_put_text_string(pv_c_, obj, PDF_NAME(DA), "/ZaDb 0 Tf 0 g");
        });
        // The box starts unchecked, with the same two entries that setChecked(false) writes.
        putName(obj, PDF_NAME(V), "Off");
        putName(obj, PDF_NAME(AS), "Off");
    } else if (type != FieldType::Signature) {
        // Text fields and combo boxes get here; a signature field is left without /DA, and the
        // style's font is not used for it.
        DA da;
        da.font = detail::base14For(style.fontFamily);
        da.size = float(style.fontSize);
        detail::putDefaultAppearance(obj, da);
    }
    // For other types `options` is ignored. No /V is written, so nothing is chosen at first.
    if (type == FieldType::ComboBox) {
        pdf_obj* arr = nullptr;
        fz_var(arr);
        PV_FZ(arr = pdf_dict_put_array(pv_c_, obj, PDF_NAME(Opt), int(options.size())));
        for (const QString& o : options) {
            const QByteArray utf8 = o.toUtf8();
            PV_FZ(pdf_array_push_text_string(pv_c_, arr, utf8.constData()));
        }
    }
    // Readers find fields through /AcroForm; a widget that is only on the page may not be treated
    // as one.
    detail::registerField(doc, num);
    detail::regenerateAppearance(widget);
    detail::bumpChange(page);
    return FormField(widget);
}

QList<FormField> formFields(const Page& page)
{
    QList<FormField> out;
    for (const Annotation& a : annotations(page)) {
        if (a.type() == AnnotationType::Widget)
            out.append(FormField(a));
    }
    return out;
}

QList<FormField> formFields(const Document& document)
{
    QList<FormField> out;
    // Nothing is grouped by parent: a field with widgets on two pages appears twice, once in each
    // page's part of the list.
    for (const Page& page : document.pages())
        out.append(formFields(page));
    return out;
}

} // namespace parvel::pdf
