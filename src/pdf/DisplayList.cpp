#include "pdf/DisplayList.h"

#include "pdf/Internal.h"
#include "pdf/RenderGuard.h"
#include "pdf/SideReading.h"
#include "pdf/WindowedFile.h"

#include <future>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace parvel::pdf {

using detail::DocumentData;
using detail::Lock;

struct DisplayList::Data {
    fz_display_list* list = nullptr;
    Layer layer = Layer::Contents;
    bool empty = true;

    ~Data()
    {
        if (list)
            fz_drop_display_list(ctx(), list);
    }
};

namespace {

// What recording a page ahead gives: the recording (null when it failed) and the reading of the
// file it was made from, which the page's next recordings can use.
struct Ahead {
    std::shared_ptr<DisplayList::Data> list;
    std::unique_ptr<detail::OpenedReading> reading;
};

// Runs the annotations and widgets of `page` into `dev`, leaving out the skipped subtypes.
// Returns how many were run. C calls only: called inside fz_try.
int runAnnotations(fz_context* c, pdf_page* page, fz_device* dev, const char* const* skip,
                   int skipCount, const int* skipObjects, int skipObjectCount, fz_cookie* cookie)
{
    int ran = 0;
    for (pdf_annot* a = pdf_first_annot(c, page); a; a = pdf_next_annot(c, a)) {
        const char* type = pdf_string_from_annot_type(c, pdf_annot_type(c, a));
        bool skipped = false;
        for (int i = 0; i < skipCount && !skipped; ++i)
            skipped = strcmp(type, skip[i]) == 0;
        const int num = pdf_to_num(c, pdf_annot_obj(c, a));
        for (int i = 0; i < skipObjectCount && !skipped; ++i)
            skipped = num == skipObjects[i];
        if (skipped)
            continue;
        pdf_run_annot(c, a, dev, fz_identity, cookie);
        ++ran;
    }
    for (pdf_annot* w = pdf_first_widget(c, page); w; w = pdf_next_widget(c, w)) {
        pdf_run_annot(c, w, dev, fz_identity, cookie);
        ++ran;
    }
    return ran;
}

// Records the contents of page `index` of `doc` (the document's file opened again) when that page
// is object `num`, as it is in the document it stands in for. Null when it can't (or it was cut
// short): the page is then recorded from that document as usual.
fz_display_list* recordFromOwnReading(pdf_document* doc, int index, int num)
{
    fz_context* c = ctx();
    pdf_page* p = nullptr;
    fz_device* dev = nullptr;
    fz_display_list* list = nullptr;
    fz_var(p);
    fz_var(dev);
    fz_var(list);
    detail::RenderGuard guard;
    fz_cookie* cookie = guard.cookie();
    fz_try(c)
    {
        p = pdf_load_page(c, doc, index);
        // A page tree read another way than the document's own (one it had to mend) could give
        // another page here.
        if (pdf_to_num(c, p->obj) != num)
            fz_throw(c, FZ_ERROR_GENERIC, "another page");
        list = fz_new_display_list(c, pdf_bound_page(c, p));
        dev = fz_new_list_device(c, list);
        pdf_run_page_contents(c, p, dev, fz_identity, cookie);
        fz_close_device(c, dev);
    }
    fz_always(c)
    {
        fz_drop_device(c, dev);
        fz_drop_page(c, reinterpret_cast<fz_page*>(p));
    }
    fz_catch(c)
    {
        fz_drop_display_list(c, list);
        list = nullptr;
    }
    if (list && guard.limitReached()) {
        fz_drop_display_list(c, list);
        return nullptr;
    }
    return list;
}

struct Skips {
    const char* const* subtypes;
    int subtypeCount;
    const int* objects;
    int objectCount;
};

// Records one layer of a loaded page. Throws Error, the guard's when a limit was reached.
std::shared_ptr<DisplayList::Data> recordPage(pdf_page* p, DisplayList::Layer layer,
                                              const Skips& skips)
{
    fz_context* c = ctx();
    fz_device* dev = nullptr;
    fz_display_list* list = nullptr;
    int ran = 1;
    fz_var(dev);
    fz_var(list);
    fz_var(ran);
    detail::RenderGuard guard;
    fz_cookie* cookie = guard.cookie();
    fz_try(c)
    {
        list = fz_new_display_list(c, pdf_bound_page(c, p));
        dev = fz_new_list_device(c, list);
        if (layer == DisplayList::Layer::Contents)
            pdf_run_page_contents(c, p, dev, fz_identity, cookie);
        else
            ran = runAnnotations(c, p, dev, skips.subtypes, skips.subtypeCount, skips.objects,
                                 skips.objectCount, cookie);
        fz_close_device(c, dev);
    }
    fz_always(c)
    {
        fz_drop_device(c, dev);
    }
    fz_catch(c)
    {
        fz_drop_display_list(c, list);
        guard.check();
        rethrow(c, "The page couldn't be drawn");
    }
    // A recording cut short would draw part of the page as if it were all of it.
    if (guard.limitReached()) {
        fz_drop_display_list(c, list);
        guard.check();
    }
    auto data = std::make_shared<DisplayList::Data>();
    data->layer = layer;
    data->list = list;
    data->empty = ran == 0 || fz_display_list_is_empty(c, list);
    return data;
}

// The document's page `index`, loaded. Throws Error.
pdf_page* loadPage(pdf_document* doc, int index)
{
    fz_context* c = ctx();
    pdf_page* p = nullptr;
    fz_var(p);
    fz_try(c)
    {
        p = pdf_load_page(c, doc, index);
    }
    fz_catch(c)
    {
        rethrow(c, "The page couldn't be drawn");
    }
    return p;
}

} // namespace

DisplayList DisplayList::record(const Page& page, Layer layer, const QStringList& skipSubtypes,
                                const QList<int>& skipObjects)
{
    if (page.isNull())
        throw Error(QStringLiteral("There is no page to draw."));
    const auto& ref = *page.ref();
    if (layer == Layer::Contents) {
        std::shared_future<std::shared_ptr<void>> ahead;
        bool stale = false;
        {
            Lock lock(ref.doc->mutex);
            if (ref.doc->aheadList.valid() && ref.doc->aheadPage == ref.num) {
                ahead = std::exchange(ref.doc->aheadList, {});
                stale = ref.doc->aheadChange != ref.doc->changeCount;
            }
        }
        // A recording of the page as it was is let go here, without the lock: letting it go
        // waits for its thread, which the window's thread mustn't wait behind.
        if (stale)
            ahead = {};
        // Waited for without the lock: the recording doesn't need it, and the window's thread
        // may.
        if (ahead.valid()) {
            if (const auto got = std::static_pointer_cast<Ahead>(ahead.get())) {
                // The reading goes on as the document's first side reading: the page's other
                // layers and its text are read from it without opening the file once more.
                detail::adoptReading(ref.doc, std::move(got->reading));
                if (got->list) {
                    DisplayList out;
                    out.d = got->list;
                    return out;
                }
            }
        }
    }
    // Copies that outlive the C calls below; no C++ object may live inside fz_try.
    QList<QByteArray> skipNames;
    for (const QString& s : skipSubtypes)
        skipNames.append(s.toUtf8());
    std::vector<const char*> skip;
    for (const QByteArray& s : skipNames)
        skip.push_back(s.constData());
    const Skips skips{skip.data(), static_cast<int>(skip.size()), skipObjects.constData(),
                      static_cast<int>(skipObjects.size())};

    DisplayList out;
    detail::SideStamp stamp;
    {
        // Recorded from the side reading: the document's lock stays free for the window's
        // thread however long the page takes.
        detail::SidePage side(ref);
        if (side) {
            out.d = recordPage(side.get(), layer, skips);
            stamp = side.stamp();
        }
    }
    Lock lock(ref.doc->mutex);
    // A change made meanwhile is recorded again, from the document itself.
    if (out.d && detail::stillShown(*ref.doc, stamp))
        return out;
    const int index = page.index();
    if (index < 0)
        throw Error(QStringLiteral("The page is no longer part of its document."));
    fz_context* c = ctx();
    pdf_page* p = loadPage(ref.doc->doc, index);
    try {
        out.d = recordPage(p, layer, skips);
    } catch (...) {
        fz_drop_page(c, reinterpret_cast<fz_page*>(p));
        throw;
    }
    fz_drop_page(c, reinterpret_cast<fz_page*>(p));
    return out;
}

void DisplayList::recordAhead(const Page& page)
{
    if (page.isNull())
        throw Error(QStringLiteral("There is no page to draw."));
    const auto& ref = *page.ref();
    Lock lock(ref.doc->mutex);
    DocumentData& data = *ref.doc;
    const int index = page.index();
    if (index < 0)
        throw Error(QStringLiteral("The page is no longer part of its document."));
    bool changed = data.modifiedSinceOpen;
    detail::guarded("The page couldn't be drawn",
                    [&](fz_context* c) { changed = changed || pdf_has_unsaved_changes(c, data.doc); });
    if (changed || ref.num <= 0)
        return;
    // The same open file (a save renames another one over its name) or the same bytes.
    int fd = -1;
    if (data.file) {
        fd = ::fcntl(fileno(data.file), F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            return;
    }
    data.aheadPage = ref.num;
    data.aheadChange = data.changeCount;
    data.aheadList = std::async(std::launch::async,
                                [fd, bytes = data.source, password = data.password, index,
                                 num = ref.num]() -> std::shared_ptr<void> {
                                    auto out = std::make_shared<Ahead>();
                                    out->reading = std::make_unique<detail::OpenedReading>(
                                        detail::openReading(fd, bytes, password), fd, bytes);
                                    pdf_document* doc = out->reading->get();
                                    fz_display_list* list =
                                        doc ? recordFromOwnReading(doc, index, num) : nullptr;
                                    if (list) {
                                        out->list = std::make_shared<Data>();
                                        out->list->list = list;
                                        out->list->empty = fz_display_list_is_empty(ctx(), list);
                                    }
                                    return out;
                                })
                         .share();
}

bool DisplayList::isEmpty() const
{
    return !d || d->empty;
}

DisplayList::Layer DisplayList::layer() const
{
    return d ? d->layer : Layer::Contents;
}

namespace {

// Past this many device pixels a picture is left to the tiles, which decode only what they show.
constexpr double kWholePictureLimit = 8.0 * 1024 * 1024;

void decodeWhole(fz_context* c, fz_image* image, fz_matrix ctm)
{
    const fz_rect r = fz_transform_rect(fz_unit_rect, ctm);
    if (double(r.x1 - r.x0) * double(r.y1 - r.y0) > kWholePictureLimit)
        return;
    int w = 0;
    int h = 0;
    fz_drop_pixmap(c, fz_get_pixmap_from_image(c, image, nullptr, &ctm, &w, &h));
}

void decodeFilled(fz_context* c, fz_device*, fz_image* image, fz_matrix ctm, float, fz_color_params)
{
    decodeWhole(c, image, ctm);
}

void decodeMask(fz_context* c, fz_device*, fz_image* image, fz_matrix ctm, fz_colorspace*,
                const float*, float, fz_color_params)
{
    decodeWhole(c, image, ctm);
}

void decodeClip(fz_context* c, fz_device*, fz_image* image, fz_matrix ctm, fz_rect)
{
    decodeWhole(c, image, ctm);
}

} // namespace

void DisplayList::decodePictures(double scale) const
{
    if (!d || d->empty || scale <= 0)
        return;
    fz_context* c = ctx();
    fz_device* dev = nullptr;
    fz_var(dev);
    detail::RenderGuard guard;
    fz_cookie* cookie = guard.cookie();
    fz_try(c)
    {
        dev = fz_new_device_of_size(c, sizeof(fz_device));
        dev->fill_image = decodeFilled;
        dev->fill_image_mask = decodeMask;
        dev->clip_image_mask = decodeClip;
        const float s = static_cast<float>(scale);
        fz_run_display_list(c, d->list, dev, fz_scale(s, s), fz_infinite_rect, cookie);
        fz_close_device(c, dev);
    }
    fz_always(c)
    {
        fz_drop_device(c, dev);
    }
    fz_catch(c)
    {
        // The tiles decode what they need themselves, and report what fails.
    }
}

QImage DisplayList::render(double scale, const QRect& pixels, QImage reuse) const
{
    if (!d || pixels.isEmpty())
        return {};
    const bool opaque = d->layer == Layer::Contents;
    // An opaque image is marked so (same bytes, alpha 255), which lets painters copy it
    // instead of blending it.
    const QImage::Format format =
        opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    QImage image = reuse.size() == pixels.size() && reuse.format() == format
                       ? std::move(reuse)
                       : QImage(pixels.size(), format);
    if (image.isNull())
        throw Error(QStringLiteral("There isn't enough memory to draw the page."));
    image.fill(opaque ? Qt::white : Qt::transparent);
    if (d->empty)
        return image;

    // MuPDF draws straight into the image's memory: premultiplied BGRA with alpha is the byte
    // order of ARGB32 on a little-endian machine.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "tiles are drawn as BGRA");
    const fz_irect bbox{pixels.left(), pixels.top(), pixels.left() + pixels.width(),
                        pixels.top() + pixels.height()};
    unsigned char* samples = image.bits();
    const float s = static_cast<float>(scale);
    fz_display_list* list = d->list;
    fz_context* c = ctx();
    fz_pixmap* pix = nullptr;
    fz_device* dev = nullptr;
    fz_var(pix);
    fz_var(dev);
    detail::RenderGuard guard;
    fz_cookie* cookie = guard.cookie();
    fz_try(c)
    {
        pix = fz_new_pixmap_with_bbox_and_data(c, fz_device_bgr(c), bbox, nullptr, 1, samples);
        dev = fz_new_draw_device(c, fz_identity, pix);
        fz_run_display_list(c, list, dev, fz_scale(s, s), fz_rect_from_irect(bbox), cookie);
        fz_close_device(c, dev);
    }
    fz_always(c)
    {
        fz_drop_device(c, dev);
        fz_drop_pixmap(c, pix);
    }
    fz_catch(c)
    {
        guard.check();
        rethrow(c, "The page couldn't be drawn");
    }
    guard.check();
    return image;
}

} // namespace parvel::pdf
