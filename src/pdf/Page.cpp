#include "pdf/Page.h"

#include "pdf/Document.h"
#include "pdf/Internal.h"
#include "pdf/RenderGuard.h"
#include "pdf/SideReading.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <vector>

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

int Page::objectNumber() const
{
    return m_ref ? m_ref->num : 0;
}

quint64 Page::lastChange() const
{
    if (!m_ref)
        return 0;
    Lock lock(m_ref->doc->mutex);
    const auto found = m_ref->doc->pageChanges.find(m_ref->num);
    return found == m_ref->doc->pageChanges.end() ? 0 : found->second;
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
    const detail::PageBoxes* aside = detail::boxesReadAside(*m_ref);
    QRectF media = aside ? toRect(aside->media) : boxOf(*m_ref, PDF_NAME(MediaBox));
    if (media.isEmpty())
        media = QRectF(0, 0, 612, 792); // the default readers assume for a page without one
    return media;
}

QRectF Page::cropBox() const
{
    Lock lock(m_ref->doc->mutex);
    const QRectF media = mediaBox();
    const detail::PageBoxes* aside = detail::boxesReadAside(*m_ref);
    const QRectF crop = aside ? toRect(aside->crop) : boxOf(*m_ref, PDF_NAME(CropBox));
    // A crop box is clipped to the media box; a missing or empty one means the media box.
    const QRectF clipped = crop.intersected(media);
    return clipped.isEmpty() ? media : clipped;
}

int Page::rotation() const
{
    Lock lock(m_ref->doc->mutex);
    int rotate = 0;
    if (const detail::PageBoxes* aside = detail::boxesReadAside(*m_ref)) {
        rotate = aside->rotate;
    } else {
        pdf_obj* page = detail::pageObject(*m_ref);
        PV_FZ(rotate = pdf_to_int(pv_c_, pdf_dict_get_inheritable(pv_c_, page, PDF_NAME(Rotate))));
    }
    rotate %= 360;
    if (rotate < 0)
        rotate += 360;
    return (rotate / 90) * 90;
}

QTransform Page::userToDevice() const
{
    Lock lock(m_ref->doc->mutex);
    if (const detail::PageBoxes* aside = detail::boxesReadAside(*m_ref)) {
        const fz_matrix& m = aside->userToDevice;
        return QTransform(m.a, m.b, m.c, m.d, m.e, m.f);
    }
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
    detail::notePageChange(*m_ref->doc, m_ref->num);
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
    detail::notePageChange(*m_ref->doc, m_ref->num);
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
    detail::notePageChange(*m_ref->doc, m_ref->num);
}

namespace {

// One line of structured text, as characters with their origins along a direction.
struct PlainLine {
    QString text;
    fz_point dir{1, 0};
    fz_point start{0, 0}; // origin of the first character
    fz_point end{0, 0};   // where the last character's advance ends
    float size = 0;
    bool used = false;
};

// The distance from `from` to `to` along the line's direction, and across it.
float along(const PlainLine& l, fz_point from, fz_point to)
{
    return (to.x - from.x) * l.dir.x + (to.y - from.y) * l.dir.y;
}
float across(const PlainLine& l, fz_point from, fz_point to)
{
    return -(to.x - from.x) * l.dir.y + (to.y - from.y) * l.dir.x;
}

// Whether `next` carries on `line` in reading order: same direction, same baseline, and it
// starts about where `line` ends. The structured-text device only joins glyphs drawn one after
// another, so a word whose last letters are drawn later (kerned titles, form headings written
// glyph by glyph) comes out split over two lines unless they are joined again here.
bool continues(const PlainLine& line, const PlainLine& next)
{
    if (line.dir.x * next.dir.x + line.dir.y * next.dir.y < 0.999f)
        return false;
    const float size = std::max({line.size, next.size, 0.01f});
    if (std::abs(line.size - next.size) > 0.2f * size)
        return false;
    if (std::abs(across(line, line.end, next.start)) > 0.25f * size)
        return false;
    const float gap = along(line, line.end, next.start);
    return gap > -0.2f * size && gap < 0.8f * size;
}

std::vector<PlainLine> plainLines(fz_stext_page* page)
{
    std::vector<PlainLine> lines;
    for (fz_stext_block* b = page->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
            if (!l->first_char)
                continue;
            PlainLine line;
            line.dir = l->dir;
            line.start = l->first_char->origin;
            for (fz_stext_char* ch = l->first_char; ch; ch = ch->next) {
                char32_t u = char32_t(ch->c);
                line.text += QString::fromUcs4(&u, 1);
                line.size = std::max(line.size, ch->size);
            }
            // The end of the last character's advance: its quad's lower right corner, put back
            // on the baseline.
            const fz_stext_char* last = l->last_char;
            const float advance = along(line, last->origin, last->quad.lr);
            line.end = fz_make_point(last->origin.x + advance * line.dir.x,
                                     last->origin.y + advance * line.dir.y);
            lines.push_back(std::move(line));
        }
        lines.emplace_back(); // an empty line between blocks
        lines.back().used = true;
    }
    return lines;
}

} // namespace

namespace {

// The page's content read as plain text by MuPDF. Throws Error, the guard's when a limit was
// reached.
fz_stext_page* plainTextOf(fz_page* page)
{
    fz_context* c = ctx();
    fz_stext_page* text = nullptr;
    fz_device* dev = nullptr;
    fz_var(text);
    fz_var(dev);
    // A hostile page (a picture that decodes for ever) is cut short as drawing is.
    detail::RenderGuard guard(detail::RenderGuard::Work::Read);
    fz_cookie* cookie = guard.cookie();
    fz_try(c)
    {
        // Letters wholly outside the page are not part of what it shows; ligatures read as
        // their letters, white space as spaces.
        fz_stext_options options{};
        options.flags = FZ_STEXT_MEDIABOX_CLIP;
        text = fz_new_stext_page(c, fz_bound_page(c, page));
        dev = fz_new_stext_device(c, text, &options);
        fz_run_page_contents(c, page, dev, fz_identity, cookie);
        fz_close_device(c, dev);
    }
    fz_always(c)
    {
        fz_drop_device(c, dev);
    }
    fz_catch(c)
    {
        fz_drop_stext_page(c, text);
        guard.check();
        rethrow(c, "The page's text couldn't be read");
    }
    if (guard.limitReached()) {
        fz_drop_stext_page(c, text);
        guard.check();
    }
    return text;
}

} // namespace

double Page::pictureCoverage() const
{
    Lock lock(m_ref->doc->mutex);
    const int index = this->index();
    if (index < 0)
        throw Error(Error::Kind::Stale, QStringLiteral("The page is no longer in its document."));
    fz_context* c = ctx();
    fz_page* page = nullptr;
    fz_stext_page* text = nullptr;
    fz_device* dev = nullptr;
    fz_var(page);
    fz_var(text);
    fz_var(dev);
    double largest = 0;
    fz_var(largest);
    detail::RenderGuard guard(detail::RenderGuard::Work::Read);
    fz_try(c)
    {
        page = fz_load_page(c, &m_ref->doc->doc->super, index);
        const fz_rect bounds = fz_bound_page(c, page);
        const double area = double(bounds.x1 - bounds.x0) * double(bounds.y1 - bounds.y0);
        // The text device keeps each picture as a block with its place on the page.
        fz_stext_options options{};
        options.flags = FZ_STEXT_PRESERVE_IMAGES;
        text = fz_new_stext_page(c, bounds);
        dev = fz_new_stext_device(c, text, &options);
        fz_run_page_contents(c, page, dev, fz_identity, guard.cookie());
        fz_close_device(c, dev);
        for (fz_stext_block* block = text->first_block; block && area > 0; block = block->next) {
            if (block->type != FZ_STEXT_BLOCK_IMAGE)
                continue;
            const fz_rect shown = fz_intersect_rect(block->bbox, bounds);
            if (fz_is_empty_rect(shown))
                continue;
            largest = std::max(largest, double(shown.x1 - shown.x0) * double(shown.y1 - shown.y0) / area);
        }
    }
    fz_always(c)
    {
        fz_drop_device(c, dev);
        fz_drop_stext_page(c, text);
        fz_drop_page(c, page);
    }
    fz_catch(c)
    {
        guard.check();
        rethrow(c, "The page's pictures couldn't be read");
    }
    guard.check();
    return std::min(largest, 1.0);
}

QString Page::text() const
{
    fz_context* c = ctx();
    fz_stext_page* text = nullptr;
    detail::SideStamp stamp;
    {
        // Read from the side reading, without holding the document's lock.
        detail::SidePage side(*m_ref);
        if (side) {
            text = plainTextOf(&side.get()->super);
            stamp = side.stamp();
        }
    }
    if (text) {
        Lock lock(m_ref->doc->mutex);
        // A change made meanwhile is read again, from the document itself.
        if (!detail::stillShown(*m_ref->doc, stamp)) {
            fz_drop_stext_page(c, text);
            text = nullptr;
        }
    }
    if (!text) {
        Lock lock(m_ref->doc->mutex);
        const int index = this->index();
        if (index < 0)
            throw Error(Error::Kind::Stale,
                        QStringLiteral("The page is no longer in its document."));
        fz_page* page = nullptr;
        fz_var(page);
        fz_try(c)
        {
            page = fz_load_page(c, &m_ref->doc->doc->super, index);
        }
        fz_catch(c)
        {
            rethrow(c, "The page's text couldn't be read");
        }
        try {
            text = plainTextOf(page);
        } catch (...) {
            fz_drop_page(c, page);
            throw;
        }
        fz_drop_page(c, page);
    }
    std::vector<PlainLine> lines;
    // Read outside the try: vectors and strings may allocate and throw, which must not cross it.
    try {
        lines = plainLines(text);
    } catch (...) {
        fz_drop_stext_page(c, text);
        throw;
    }
    fz_drop_stext_page(c, text);

    // Join lines that carry on one another, wherever the content drew them. Pages with very
    // many lines keep the device's lines: the search is quadratic.
    constexpr size_t kMostLinesToJoin = 4000;
    if (lines.size() <= kMostLinesToJoin) {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].used)
                continue;
            bool joined = true;
            while (joined) {
                joined = false;
                for (size_t j = 0; j < lines.size(); ++j) {
                    if (j == i || lines[j].used || !continues(lines[i], lines[j]))
                        continue;
                    PlainLine& line = lines[i];
                    const PlainLine& next = lines[j];
                    const float size = std::max({line.size, next.size, 0.01f});
                    if (along(line, line.end, next.start) > 0.15f * size &&
                        !line.text.endsWith(u' ') && !next.text.startsWith(u' '))
                        line.text += u' ';
                    line.text += next.text;
                    line.end = next.end;
                    line.size = std::max(line.size, next.size);
                    lines[j].used = true;
                    joined = true;
                    break;
                }
            }
        }
    }
    QString out;
    for (const PlainLine& line : lines) {
        if (line.used && !line.text.isEmpty())
            continue;
        out += line.text;
        out += u'\n';
    }
    // Blocks come separated by an empty line; the page's text reads one line after another.
    static const QRegularExpression blankLines(QStringLiteral("\n{2,}"));
    out.replace(blankLines, QStringLiteral("\n"));
    while (out.startsWith(u'\n'))
        out.remove(0, 1);
    while (out.endsWith(u'\n'))
        out.chop(1);
    return out;
}

} // namespace parvel::pdf
