/*
 * Lists the form fields on a page and changes their values or checked state. Reading and editing
 * both lock the document, load the page through loadPage and let PageHolder drop it. Fields are
 * identified by PDF object number: readFields reports it, and findWidget uses it to find the
 * widget again on a freshly loaded page. The setters share editField, which runs the change,
 * rebuilds appearances and then notes the page as changed; each setter returns what the field held
 * before.
 */
#include "pdf/PageForms.h"

#include "pdf/AnnotationInternal.h"
#include "pdf/Internal.h"

namespace parvel::pdf {

using detail::Lock;

namespace {

QRectF toUser(fz_rect device, fz_matrix deviceToUser)
{
    const fz_rect r = fz_transform_rect(device, deviceToUser);
    return rectFromCorners(r.x0, r.y0, r.x1, r.y1);
}

// Loads the page; the caller holds the document's lock and drops the page.
pdf_page* loadPage(const Page& page, fz_matrix* deviceToUser)
{
    // A negative index means the page has left its document, so there is nothing to load.
    const int index = page.index();
    if (index < 0)
        throw Error(QStringLiteral("The page is no longer part of its document."));
    // Must come before the load, which builds the page's widget list from the page object handled
    // here.
    detail::adoptDirectAnnotations(page.ref()->doc->doc, detail::pageObject(*page.ref()));
    pdf_page* p = nullptr;
    fz_matrix ctm = fz_identity;
    PV_FZ({
        p = pdf_load_page(pv_c_, page.ref()->doc->doc, index);
        pdf_page_transform(pv_c_, p, nullptr, &ctm);
    });
    // Editing passes null here because it needs no coordinates.
    if (deviceToUser)
        *deviceToUser = fz_invert_matrix(ctm);
    return p;
}

// Drops the page on every way out, exceptions included. Declare it after the Lock: locals are
// destroyed in reverse order, so the page is dropped while the document is still locked. A copy
// would drop the page twice.
struct PageHolder {
    pdf_page* page = nullptr;
    ~PageHolder() { fz_drop_page(ctx(), reinterpret_cast<fz_page*>(page)); }
};

QString optionAt(pdf_obj* field, int i)
{
    const char* option = nullptr;
    fz_var(option);
    // The 0 asks for the option's display text instead of its export value.
    PV_FZ(option = pdf_choice_field_option(pv_c_, field, 0, i));
    return QString::fromUtf8(option ? option : "");
}

// Combo and list boxes both become Choice, which is why readFields tests the raw type when it
// counts options.
PageForms::FieldKind kindOf(int type)
{
    switch (type) {
    case PDF_WIDGET_TYPE_TEXT:
        return PageForms::FieldKind::Text;
    case PDF_WIDGET_TYPE_CHECKBOX:
        return PageForms::FieldKind::CheckBox;
    case PDF_WIDGET_TYPE_RADIOBUTTON:
        return PageForms::FieldKind::RadioButton;
    case PDF_WIDGET_TYPE_COMBOBOX:
    case PDF_WIDGET_TYPE_LISTBOX:
        return PageForms::FieldKind::Choice;
    case PDF_WIDGET_TYPE_BUTTON:
        return PageForms::FieldKind::PushButton;
    case PDF_WIDGET_TYPE_SIGNATURE:
        return PageForms::FieldKind::Signature;
    default:
        return PageForms::FieldKind::Other;
    }
}

// Fields come out in the page's widget order. Each pass gathers the raw MuPDF values first and
// then copies them into Qt types, so nothing in out points into the document.
void readFields(pdf_page* p, fz_matrix toUser_, PageForms& out)
{
    pdf_annot* w = nullptr;
    fz_var(w);
    PV_FZ(w = pdf_first_widget(pv_c_, p));
    for (; w; w = pdf_next_widget(ctx(), w)) {
        int type = 0, flags = 0, readOnly = 0, object = 0, optionCount = 0;
        fz_rect rect;
        char* name = nullptr;
        const char* value = nullptr;
        pdf_obj* obj = nullptr;
        fz_var(type);
        fz_var(flags);
        fz_var(readOnly);
        fz_var(object);
        fz_var(optionCount);
        fz_var(name);
        fz_var(value);
        fz_var(obj);
        PV_FZ({
            obj = pdf_annot_obj(pv_c_, w);
            object = pdf_to_num(pv_c_, obj);
            type = pdf_widget_type(pv_c_, w);
            rect = pdf_bound_widget(pv_c_, w);
            flags = pdf_field_flags(pv_c_, obj);
            readOnly = pdf_widget_is_readonly(pv_c_, w);
            value = pdf_field_value(pv_c_, obj);
            name = pdf_field_name(pv_c_, obj);
            if (type == PDF_WIDGET_TYPE_COMBOBOX || type == PDF_WIDGET_TYPE_LISTBOX)
                optionCount = pdf_choice_field_option_count(pv_c_, obj);
        });
        PageForms::Field f;
        // This number is what the setters take as fieldObject.
        f.object = object;
        f.kind = kindOf(type);
        f.rect = toUser(rect, toUser_);
        f.name = QString::fromUtf8(name);
        // pdf_field_name returns a string the caller owns, so it is freed once copied; the value
        // belongs to the document and is not.
        fz_free(ctx(), name);
        f.value = QString::fromUtf8(value ? value : "");
        // Flag bits are shared between field types with different meanings, so the type is tested
        // as well.
        f.multiline = type == PDF_WIDGET_TYPE_TEXT && (flags & PDF_TX_FIELD_IS_MULTILINE);
        f.readOnly = readOnly != 0;
        if (f.kind == PageForms::FieldKind::CheckBox ||
            f.kind == PageForms::FieldKind::RadioButton) {
            // A button is on when its appearance state names its own on state.
            const char* state = nullptr;
            fz_var(state);
            PV_FZ(state = pdf_to_name(pv_c_, pdf_dict_get(pv_c_, obj, PDF_NAME(AS))));
            // A missing AS entry reads as an empty name and counts as off, just like Off; a state
            // such as Yes counts as on.
            f.checked = state && *state && strcmp(state, "Off") != 0;
        }
        for (int i = 0; i < optionCount; ++i)
            f.options.append(optionAt(obj, i));
        out.fields.append(f);
    }
}

// Searches the widgets one by one and throws when none has the number, for instance because the
// field was removed after it was read. The result is valid only while the page p is held.
pdf_annot* findWidget(pdf_page* p, int object)
{
    pdf_annot* w = nullptr;
    int num = 0;
    fz_var(w);
    fz_var(num);
    PV_FZ(w = pdf_first_widget(pv_c_, p));
    for (; w; w = pdf_next_widget(ctx(), w)) {
        PV_FZ(num = pdf_to_num(pv_c_, pdf_annot_obj(pv_c_, w)));
        if (num == object)
            return w;
    }
    throw Error(QStringLiteral("The form field is no longer on the page."));
}

// Runs `edit` on the field and refreshes the page's appearances.
template <class Edit> void editField(const Page& page, int object, Edit&& edit)
{
    Lock lock(page.ref()->doc->mutex);
    PageHolder holder{loadPage(page, nullptr)};
    pdf_annot* w = findWidget(holder.page, object);
    // If the edit throws, the refresh and the change note below are skipped, while the holder and
    // lock still clean up.
    edit(w);
    pdf_page* p = holder.page;
    pdf_document* doc = page.ref()->doc->doc;
    PV_FZ({
        pdf_update_page(pv_c_, p);
        // Appearances made afresh for the edit draw their check marks without a font.
        for (pdf_annot* a = pdf_first_widget(pv_c_, p); a; a = pdf_next_widget(pv_c_, a)) {
            detail::drawCheckMarkAsPath(doc, pdf_annot_obj(pv_c_, a));
            detail::tidyAppearanceNumbers(doc, pdf_annot_obj(pv_c_, a));
        }
    });
    detail::notePageChange(*page.ref()->doc, page.ref()->num);
}

QString fieldValue(pdf_annot* w)
{
    const char* value = nullptr;
    fz_var(value);
    PV_FZ(value = pdf_field_value(pv_c_, pdf_annot_obj(pv_c_, w)));
    return QString::fromUtf8(value ? value : "");
}

} // namespace

PageForms PageForms::read(const Page& page)
{
    if (page.isNull())
        return {};
    Lock lock(page.ref()->doc->mutex);
    fz_matrix toUser_;
    // Loading also fills toUser_, so it must come before readFields uses the matrix.
    PageHolder holder{loadPage(page, &toUser_)};
    PageForms out;
    readFields(holder.page, toUser_, out);
    return out;
}

namespace {

// Sets a text or choice field's value and answers the one it had; `refused` is the message
// when the field won't take it.
QString setFieldString(const Page& page, int fieldObject, const QString& value,
                       int (*set)(fz_context*, pdf_annot*, const char*), const QString& refused)
{
    QString old;
    const QByteArray utf8 = value.toUtf8();
    // Points into utf8, which therefore has to live until editField returns.
    const char* text = utf8.constData();
    editField(page, fieldObject, [&](pdf_annot* w) {
        // Read before the set and under the same lock, so it is exactly the value being replaced.
        old = fieldValue(w);
        int ok = 0;
        PV_FZ(ok = set(pv_c_, w, text));
        if (!ok)
            throw Error(refused);
    });
    return old;
}

} // namespace

QString setFieldText(const Page& page, int fieldObject, const QString& value)
{
    return setFieldString(page, fieldObject, value, pdf_set_text_field_value,
                          QStringLiteral("The form field didn't accept that text."));
}

QString setFieldChoice(const Page& page, int fieldObject, const QString& value)
{
    return setFieldString(page, fieldObject, value, pdf_set_choice_field_value,
                          QStringLiteral("The form field didn't accept that choice."));
}

bool setFieldChecked(const Page& page, int fieldObject, bool on)
{
    bool was = false;
    editField(page, fieldObject, [&](pdf_annot* w) {
        const char* state = nullptr;
        fz_var(state);
        PV_FZ(state =
                  pdf_to_name(pv_c_, pdf_dict_get(pv_c_, pdf_annot_obj(pv_c_, w), PDF_NAME(AS))));
        // Uses the same test as readFields, so both agree on what counts as checked.
        was = state && *state && strcmp(state, "Off") != 0;
        // MuPDF offers a toggle here, not a set, so it runs only on a difference: asking for on
        // when the field is off toggles it, asking for on when it is on leaves it alone. editField
        // refreshes the page and notes a change in both cases.
        if (was != on)
            PV_FZ(pdf_toggle_widget(pv_c_, w));
    });
    return was;
}

} // namespace parvel::pdf
