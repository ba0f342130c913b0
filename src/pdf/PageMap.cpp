/*
 * Turns a page into a flat snapshot of its characters, links and form fields, and writes new
 * values into those fields. Reading loads the page under the document's lock, then hands it and
 * the inverse of MuPDF's page transform to three readers, which fill one PageMap with boxes in
 * user space. The edits share one wrapper that locks, loads the page afresh, finds the widget,
 * runs the change and refreshes appearances. No MuPDF pointer is kept between calls, so the object
 * number in a snapshot is what ties a later edit to its field.
 */
#include "pdf/PageMap.h"

#include "pdf/Document.h"
#include "pdf/Internal.h"

namespace parvel::pdf {

using detail::Lock;

namespace {

// MuPDF's device space has y pointing down. On an unrotated page 792 points high with its origin
// at 0, device y 92 becomes user y 700, so top and bottom swap roles; a rotated page turns the box
// as well.
QRectF toUser(fz_rect device, fz_matrix deviceToUser)
{
    const fz_rect r = fz_transform_rect(device, deviceToUser);
    return rectFromCorners(r.x0, r.y0, r.x1, r.y1);
}

// Loads the page; the caller holds the document's lock and drops the page.
pdf_page* loadPage(const Page& page, fz_matrix* deviceToUser)
{
    // A Page handle can outlive its place in the document. A negative index shows that, and has to
    // be caught before MuPDF is asked for a page by number.
    const int index = page.index();
    if (index < 0)
        throw Error(QStringLiteral("The page is no longer part of its document."));
    pdf_page* p = nullptr;
    fz_matrix ctm = fz_identity;
    PV_FZ({
        p = pdf_load_page(pv_c_, page.ref()->doc->doc, index);
        pdf_page_transform(pv_c_, p, nullptr, &ctm);
    });
    // pdf_page_transform leads from user space to device space, and the readers need the way back.
    // Edits handle no coordinates and pass null.
    if (deviceToUser)
        *deviceToUser = fz_invert_matrix(ctm);
    return p;
}

// Drops the page on every way out of the scope, a thrown Error included. Declare it after the
// Lock: locals are destroyed in reverse order, so the page is then dropped while the document is
// still locked. Widgets found on the page are borrowed from it and must not be used after this.
struct PageHolder {
    pdf_page* page = nullptr;
    ~PageHolder() { fz_drop_page(ctx(), reinterpret_cast<fz_page*>(page)); }
};

void readText(pdf_page* page, fz_matrix toUser_, PageMap& out)
{
    fz_stext_page* text = nullptr;
    fz_stext_options options{};
    // MuPDF reports errors by a long jump; fz_var keeps a local that changes inside the guarded
    // part reliable after such a jump.
    fz_var(text);
    PV_FZ(text = fz_new_stext_page_from_page(pv_c_, reinterpret_cast<fz_page*>(page), &options));
    // Plain traversal of MuPDF's structure: nothing in it can throw.
    try {
        for (fz_stext_block* b = text->first_block; b; b = b->next) {
            if (b->type != FZ_STEXT_BLOCK_TEXT)
                continue;
            for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
                PageMap::Line line;
                // A line's characters lie side by side in `chars`. With the lines "Hi" and "you",
                // the first has first 0 and count 2, the second first 2 and count 3.
                line.first = static_cast<int>(out.chars.size());
                for (fz_stext_char* ch = l->first_char; ch; ch = ch->next) {
                    PageMap::Char c;
                    c.code = static_cast<char32_t>(ch->c);
                    c.box = toUser(fz_rect_from_quad(ch->quad), toUser_);
                    // The line isn't appended yet, so the present length of `lines` is the index
                    // it will get. This holds because a line without characters adds no Char and
                    // is left out below.
                    c.line = static_cast<int>(out.lines.size());
                    line.box = line.count ? line.box.united(c.box) : c.box;
                    ++line.count;
                    out.chars.append(c);
                }
                if (line.count)
                    out.lines.append(line);
            }
        }
    } catch (...) {
        // Growing the Qt lists can still run out of memory, and the text page has no destructor to
        // release it.
        fz_drop_stext_page(ctx(), text);
        throw;
    }
    fz_drop_stext_page(ctx(), text);
}

// The page index a link URI inside the document leads to, or -1; the point in device space.
int resolveLink(pdf_document* doc, const char* uri, float* x, float* y)
{
    fz_context* c = ctx();
    int target = -1;
    fz_var(target);
    fz_try(c)
    {
        const fz_location loc = fz_resolve_link(c, &doc->super, uri, x, y);
        target = fz_page_number_from_location(c, &doc->super, loc);
    }
    fz_catch(c)
    {
        // A link that can't be resolved doesn't fail the whole page: the error ends here as -1 and
        // the remaining links are still read.
        target = -1;
    }
    return target;
}

QString optionAt(pdf_obj* field, int i)
{
    const char* option = nullptr;
    fz_var(option);
    // The 0 asks for the text a reader displays, not for the option's export value.
    PV_FZ(option = pdf_choice_field_option(pv_c_, field, 0, i));
    return QString::fromUtf8(option ? option : "");
}

void readLinks(const Page& page, pdf_page* p, fz_matrix toUser_, PageMap& out)
{
    fz_link* links = nullptr;
    fz_var(links);
    PV_FZ(links = fz_load_links(pv_c_, reinterpret_cast<fz_page*>(p)));
    fz_context* c = ctx();
    const Document doc = page.document();
    for (fz_link* l = links; l; l = l->next) {
        PageMap::Link link;
        link.rect = toUser(l->rect, toUser_);
        if (l->uri && fz_is_external_link(c, l->uri)) {
            link.uri = QString::fromUtf8(l->uri);
        } else if (l->uri) {
            float x = 0, y = 0;
            const int target = resolveLink(page.ref()->doc->doc, l->uri, &x, &y);
            link.pageIndex = target;
            // A destination may leave a coordinate open, which arrives as NaN. One such coordinate
            // is enough to leave hasPoint false, while pageIndex still names the target.
            if (target >= 0 && target < doc.pageCount() && !std::isnan(x) && !std::isnan(y)) {
                // The target point is in the target page's device space.
                link.point = doc.page(target).userToDevice().inverted().map(QPointF(x, y));
                link.hasPoint = true;
            }
        }
        out.links.append(link);
    }
    // Dropping the head releases the whole chain, so this has to wait until the loop is through.
    fz_drop_link(c, links);
}

PageMap::FieldKind kindOf(int type)
{
    // Combo boxes and list boxes both become Choice, so the snapshot doesn't tell them apart.
    switch (type) {
    case PDF_WIDGET_TYPE_TEXT:
        return PageMap::FieldKind::Text;
    case PDF_WIDGET_TYPE_CHECKBOX:
        return PageMap::FieldKind::CheckBox;
    case PDF_WIDGET_TYPE_RADIOBUTTON:
        return PageMap::FieldKind::RadioButton;
    case PDF_WIDGET_TYPE_COMBOBOX:
    case PDF_WIDGET_TYPE_LISTBOX:
        return PageMap::FieldKind::Choice;
    case PDF_WIDGET_TYPE_BUTTON:
        return PageMap::FieldKind::PushButton;
    case PDF_WIDGET_TYPE_SIGNATURE:
        return PageMap::FieldKind::Signature;
    default:
        return PageMap::FieldKind::Other;
    }
}

void readFields(pdf_page* p, fz_matrix toUser_, PageMap& out)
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
        PageMap::Field f;
        f.object = object;
        f.kind = kindOf(type);
        f.rect = toUser(rect, toUser_);
        // The name was allocated for the caller and is freed once copied. The value is only lent
        // by the document, so it is copied but not freed.
        f.name = QString::fromUtf8(name);
        fz_free(ctx(), name);
        f.value = QString::fromUtf8(value ? value : "");
        // The multiline bit has its meaning for text fields alone, hence the check of the type
        // first.
        f.multiline = type == PDF_WIDGET_TYPE_TEXT && (flags & PDF_TX_FIELD_IS_MULTILINE);
        f.readOnly = readOnly != 0;
        if (f.kind == PageMap::FieldKind::CheckBox || f.kind == PageMap::FieldKind::RadioButton) {
            // A button is on when its appearance state names its own on state.
            const char* state = nullptr;
            fz_var(state);
            PV_FZ(state = pdf_to_name(pv_c_, pdf_dict_get(pv_c_, obj, PDF_NAME(AS))));
            // An appearance state of /Yes counts as on; /Off, a missing entry or one that isn't a
            // name counts as off. The on state's name differs between forms, so only "Off" can be
            // compared against.
            f.checked = state && *state && strcmp(state, "Off") != 0;
        }
        for (int i = 0; i < optionCount; ++i)
            f.options.append(optionAt(obj, i));
        out.fields.append(f);
    }
}

pdf_annot* findWidget(pdf_page* p, int object)
{
    // The search goes by object number because the page was loaded anew and earlier widget
    // pointers mean nothing on it. The result belongs to the page, so the caller must hold the
    // page while using it.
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
    // An edit that throws skips the refresh and the change count below; the holder and the lock
    // still clean up.
    edit(w);
    pdf_page* p = holder.page;
    PV_FZ(pdf_update_page(pv_c_, p));
    ++page.ref()->doc->changeCount;
}

QString fieldValue(pdf_annot* w)
{
    // The pointer is into the field's present value, which a setter is about to replace, so a copy
    // is returned.
    const char* value = nullptr;
    fz_var(value);
    PV_FZ(value = pdf_field_value(pv_c_, pdf_annot_obj(pv_c_, w)));
    return QString::fromUtf8(value ? value : "");
}

} // namespace

PageMap PageMap::read(const Page& page)
{
    if (page.isNull())
        return {};
    Lock lock(page.ref()->doc->mutex);
    fz_matrix toUser_;
    PageHolder holder{loadPage(page, &toUser_)};
    PageMap out;
    readText(holder.page, toUser_, out);
    readLinks(page, holder.page, toUser_, out);
    readFields(holder.page, toUser_, out);
    return out;
}

QString setFieldText(const Page& page, int fieldObject, const QString& value)
{
    QString old;
    // Kept in a named local because `text` points into it and is used later, inside the lambda.
    const QByteArray utf8 = value.toUtf8();
    const char* text = utf8.constData();
    editField(page, fieldObject, [&](pdf_annot* w) {
        // Read before the new value is set; afterwards the old one is gone.
        old = fieldValue(w);
        int ok = 0;
        PV_FZ(ok = pdf_set_text_field_value(pv_c_, w, text));
        if (!ok)
            throw Error(QStringLiteral("The form field didn't accept that text."));
    });
    return old;
}

QString setFieldChoice(const Page& page, int fieldObject, const QString& value)
{
    QString old;
    const QByteArray utf8 = value.toUtf8();
    const char* text = utf8.constData();
    editField(page, fieldObject, [&](pdf_annot* w) {
        old = fieldValue(w);
        int ok = 0;
        PV_FZ(ok = pdf_set_choice_field_value(pv_c_, w, text));
        // A zero result is a refusal without a MuPDF error, so it is turned into one here and
        // editField stops before counting a change.
        if (!ok)
            throw Error(QStringLiteral("The form field didn't accept that choice."));
    });
    return old;
}

bool setFieldChecked(const Page& page, int fieldObject, bool on)
{
    bool was = false;
    editField(page, fieldObject, [&](pdf_annot* w) {
        const char* state = nullptr;
        fz_var(state);
        PV_FZ(state =
                  pdf_to_name(pv_c_, pdf_dict_get(pv_c_, pdf_annot_obj(pv_c_, w), PDF_NAME(AS))));
        was = state && *state && strcmp(state, "Off") != 0;
        // The call flips the present state and can't be told which one is wanted. Without the
        // comparison, asking for "on" twice would switch the box off again.
        if (was != on)
            PV_FZ(pdf_toggle_widget(pv_c_, w));
    });
    return was;
}

} // namespace parvel::pdf
