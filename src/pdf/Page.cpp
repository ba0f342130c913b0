#include "pdf/Page.h"

#include "pdf/Document.h"
#include "pdf/Internal.h"

#include <QRegularExpression>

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

bool isPageInTree(pdf_document* doc, int num)
{
    int index = -1;
    fz_var(index);
    fz_context* c = ctx();
    pdf_obj* ind = nullptr;
    fz_var(ind);
    fz_try(c)
    {
        ind = pdf_new_indirect(c, doc, num, 0);
        index = pdf_lookup_page_number(c, doc, ind);
    }
    fz_always(c)
    {
        pdf_drop_obj(c, ind);
    }
    fz_catch(c)
    {
        index = -1;
    }
    return index >= 0;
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
    // Found by walking the tree down, never up through the page's /Parent: a page listed in the
    // tree belongs to it whatever its /Parent says, and a removed page keeps a stale one.
    return detail::pageIndexOf(*m_ref->doc, m_ref->num);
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

namespace parvel::pdf {

namespace {

void putBox(const detail::PageRef& ref, pdf_obj* name, const QRectF& box)
{
    const fz_rect r{static_cast<float>(box.left()), static_cast<float>(minY(box)),
                    static_cast<float>(box.right()), static_cast<float>(maxY(box))};
    pdf_obj* page = detail::pageObject(ref);
    PV_FZ(pdf_dict_put_rect(pv_c_, page, name, r));
}

} // namespace

void Page::setMediaBox(const QRectF& box)
{
    Lock lock(m_ref->doc->mutex);
    if (box.isEmpty())
        throw Error(QStringLiteral("A page needs a media box with an area."));
    // The crop box may have been inherited: pin it before the media box it was clipped to moves.
    const bool hadCrop = !boxOf(*m_ref, PDF_NAME(CropBox)).isEmpty();
    const QRectF crop = cropBox();
    putBox(*m_ref, PDF_NAME(MediaBox), box);
    if (hadCrop)
        setCropBox(crop);
    ++m_ref->doc->changeCount;
}

void Page::setCropBox(const QRectF& box)
{
    Lock lock(m_ref->doc->mutex);
    const QRectF clipped = box.intersected(mediaBox());
    pdf_obj* page = detail::pageObject(*m_ref);
    if (box.isEmpty()) {
        // An inherited crop box would come back if the page only dropped its own.
        const bool inherited = !boxOf(*m_ref, PDF_NAME(CropBox)).isEmpty();
        PV_FZ(pdf_dict_del(pv_c_, page, PDF_NAME(CropBox)));
        if (inherited && !boxOf(*m_ref, PDF_NAME(CropBox)).isEmpty())
            putBox(*m_ref, PDF_NAME(CropBox), mediaBox());
    } else {
        if (clipped.isEmpty())
            throw Error(QStringLiteral("The crop box lies outside the page."));
        // The media box may be inherited too; the crop box is only meaningful against it.
        putBox(*m_ref, PDF_NAME(MediaBox), mediaBox());
        putBox(*m_ref, PDF_NAME(CropBox), clipped);
    }
    ++m_ref->doc->changeCount;
}

void Page::setRotation(int degrees)
{
    if (degrees % 90 != 0)
        throw Error(QStringLiteral("Pages turn in steps of 90°."));
    Lock lock(m_ref->doc->mutex);
    int rotate = degrees % 360;
    if (rotate < 0)
        rotate += 360;
    pdf_obj* page = detail::pageObject(*m_ref);
    PV_FZ(pdf_dict_put_int(pv_c_, page, PDF_NAME(Rotate), rotate));
    ++m_ref->doc->changeCount;
}

QString Page::text() const
{
    Lock lock(m_ref->doc->mutex);
    const int index = this->index();
    if (index < 0)
        throw Error(Error::Kind::Stale, QStringLiteral("The page is no longer in its document."));
    fz_context* c = ctx();
    fz_page* page = nullptr;
    fz_stext_page* text = nullptr;
    fz_buffer* buf = nullptr;
    fz_var(page);
    fz_var(text);
    fz_var(buf);
    fz_try(c)
    {
        page = fz_load_page(c, &m_ref->doc->doc->super, index);
        text = fz_new_stext_page_from_page(c, page, nullptr);
        buf = fz_new_buffer_from_stext_page(c, text);
    }
    fz_always(c)
    {
        fz_drop_stext_page(c, text);
        fz_drop_page(c, page);
    }
    fz_catch(c)
    {
        fz_drop_buffer(c, buf);
        rethrow(c, "The page's text couldn't be read");
    }
    QString out = QString::fromUtf8(detail::toByteArray(buf));
    fz_drop_buffer(c, buf);
    // Blocks come separated by an empty line; the page's text reads one line after another.
    static const QRegularExpression blankLines(QStringLiteral("\n{2,}"));
    out.replace(blankLines, QStringLiteral("\n"));
    while (out.endsWith(u'\n'))
        out.chop(1);
    return out;
}

} // namespace parvel::pdf
