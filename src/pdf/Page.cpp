#include "pdf/Page.h"

#include "pdf/Document.h"
#include "pdf/Internal.h"

namespace parvel::pdf {

using detail::Lock;

namespace detail {

pdf_obj* pageObject(const PageRef& ref)
{
    pdf_obj* obj = nullptr;
    fz_var(obj);
    PV_FZ(obj = pdf_load_object(pv_c_, ref.doc->doc, ref.num));
    // pdf_load_object returns a new reference; the xref keeps the object alive, so hand back a
    // borrowed pointer like every other getter.
    fz_context* c = ctx();
    pdf_drop_obj(c, obj);
    return obj;
}

} // namespace detail

namespace {

QRectF toRect(fz_rect r)
{
    return rectFromCorners(r.x0, r.y0, r.x1, r.y1);
}

QRectF boxOf(const detail::PageRef& ref, pdf_obj* name)
{
    fz_rect r = fz_empty_rect;
    pdf_obj* page = detail::pageObject(ref);
    PV_FZ({
        pdf_obj* box = pdf_dict_get_inheritable(pv_c_, page, name);
        r = pdf_to_rect(pv_c_, box);
    });
    return toRect(r);
}

} // namespace

bool Page::operator==(const Page& other) const
{
    if (!m_ref || !other.m_ref)
        return m_ref == other.m_ref;
    return m_ref->doc == other.m_ref->doc && m_ref->num == other.m_ref->num;
}

Document Page::document() const
{
    return m_ref ? Document(m_ref->doc) : Document();
}

int Page::index() const
{
    if (!m_ref)
        return -1;
    Lock lock(m_ref->doc->mutex);
    int index = -1;
    fz_context* c = ctx();
    pdf_obj* ind = nullptr;
    fz_var(ind);
    fz_try(c)
    {
        ind = pdf_new_indirect(c, m_ref->doc->doc, m_ref->num, 0);
        index = pdf_lookup_page_number(c, m_ref->doc->doc, ind);
    }
    fz_always(c)
    {
        pdf_drop_obj(c, ind);
    }
    fz_catch(c)
    {
        index = -1;
    }
    return index;
}

QRectF Page::mediaBox() const
{
    Lock lock(m_ref->doc->mutex);
    QRectF media = boxOf(*m_ref, PDF_NAME(MediaBox));
    if (media.isEmpty())
        media = QRectF(0, 0, 612, 792); // the default readers assume for a page without one
    return media;
}

QRectF Page::cropBox() const
{
    Lock lock(m_ref->doc->mutex);
    const QRectF media = mediaBox();
    const QRectF crop = boxOf(*m_ref, PDF_NAME(CropBox));
    // A crop box is clipped to the media box; a missing or empty one means the media box.
    const QRectF clipped = crop.intersected(media);
    return clipped.isEmpty() ? media : clipped;
}

int Page::rotation() const
{
    Lock lock(m_ref->doc->mutex);
    int rotate = 0;
    pdf_obj* page = detail::pageObject(*m_ref);
    PV_FZ(rotate = pdf_to_int(pv_c_, pdf_dict_get_inheritable(pv_c_, page, PDF_NAME(Rotate))));
    rotate %= 360;
    if (rotate < 0)
        rotate += 360;
    return (rotate / 90) * 90;
}

QTransform Page::userToDevice() const
{
    Lock lock(m_ref->doc->mutex);
    fz_rect box;
    fz_matrix m;
    pdf_obj* page = detail::pageObject(*m_ref);
    PV_FZ(pdf_page_obj_transform(pv_c_, page, &box, &m));
    return QTransform(m.a, m.b, m.c, m.d, m.e, m.f);
}

} // namespace parvel::pdf
