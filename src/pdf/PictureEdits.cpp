/*
 * Edits a page's pictures by replaying its content and changing what is sent on where an edited
 * picture is drawn. editPictures() checks the request, takes the document's lock, loads the new
 * picture files and hands a PictureEditor to rewriteContent(). During the replay the editor
 * numbers the pictures in drawing order and compares their matrices with the list read earlier,
 * since only the ordinal ties an edit to its picture. The editor's flags and count then decide
 * whether the page takes the new content and which error is thrown.
 */
#include "pdf/PictureEdits.h"

#include "pdf/ContentPass.h"
#include "pdf/Internal.h"
#include "pdf/RenderGuard.h"

#include <cmath>
#include <new>

namespace parvel::pdf {

using detail::ContentPass;
using detail::ContentRewrite;
using detail::Lock;

namespace {

// The flip turns {a, b, c, d, e, f} into {a, b, -c, -d, e + c, f + d}: {200, 0, 0, 100, 50, 300}
// becomes {200, 0, 0, -100, 50, 400}.
bool sameMatrix(fz_matrix ctm, const EngineImage& img)
{
    // Readers draw a picture's rows top down, so they place it flipped within its square.
    const fz_matrix m = fz_pre_scale(fz_pre_translate(ctm, 0, 1), 1, -1);
    const double got[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
    const double want[6] = {img.a, img.b, img.c, img.d, img.e, img.f};
    for (int i = 0; i < 6; ++i) {
        // The slack grows with the value, as a float's rounding does: 0.01 around 0, 0.06 around
        // 500.
        if (std::fabs(got[i] - want[i]) > 0.01 + 1e-4 * std::fabs(want[i]))
            return false;
    }
    return true;
}

// `edits` and `drawn` are borrowed and must outlive the run; the images in `replacements` are
// owned and have to be released with dropAll().
struct PictureEditor final : ContentRewrite {
    const std::vector<PictureEdit>* edits = nullptr;
    std::vector<fz_image*> replacements; // per edit; null when the edit keeps its picture
    const std::vector<EngineImage>* drawn = nullptr;
    int seen = 0;
    bool mismatch = false;   // the content draws pictures other than the ones read before
    bool flatPicture = false; // a picture without area can't be given a new frame

    void drawImage(fz_context* c, ContentPass& pass, const char* name, fz_image* image,
                   const char* colorspace) override;

    // The first of several edits with the same ordinal wins. `replacement` is written only on a
    // match, so the caller sets it to null beforehand.
    const PictureEdit* editFor(int ordinal, fz_image** replacement) const
    {
        for (size_t i = 0; i < edits->size(); ++i) {
            if ((*edits)[i].ordinal == ordinal) {
                *replacement = replacements[i];
                return &(*edits)[i];
            }
        }
        return nullptr;
    }
};

void PictureEditor::drawImage(fz_context* c, ContentPass& pass, const char* name, fz_image* image,
                              const char* colorspace)
{
    // Counted before any return, so that removed and unchanged pictures count too and `seen` can
    // be held against the expected number.
    const int ordinal = seen++;
    const fz_matrix ctm = pass.pageCtm();
    if (size_t(ordinal) >= drawn->size() || !sameMatrix(ctm, (*drawn)[size_t(ordinal)]))
        mismatch = true;
    fz_image* replacement = nullptr;
    const PictureEdit* edit = editFor(ordinal, &replacement);
    // A mismatch sticks: later ordinals can't be relied on, so the remaining pictures go through
    // unedited.
    if (!edit || mismatch) {
        ContentRewrite::drawImage(c, pass, name, image, colorspace);
        return;
    }
    // Removal outranks a frame or replacement in the same edit.
    if (edit->remove)
        return;

    bool framed = false;
    if (edit->frame) {
        // These are upright bounds, so a rotated picture is scaled along the page's axes, not
        // along its own sides.
        const fz_rect old = fz_transform_rect(fz_unit_rect, ctm);
        const float ow = old.x1 - old.x0, oh = old.y1 - old.y0;
        // Both extents are divisors below.
        if (ow < 1e-4f || oh < 1e-4f) {
            flatPicture = true;
            ContentRewrite::drawImage(c, pass, name, image, colorspace);
            return;
        }
        const QRectF& f = *edit->frame;
        // The page-space move that takes the old bounds onto the new frame, expressed in the
        // current user space: C × T × C⁻¹, so that the picture's own matrix then yields C × T.
        fz_matrix t = fz_translate(-old.x0, -old.y0);
        // With old bounds (50, 300) to (250, 400) and a new frame at (100, 200) sized 100 × 50,
        // the scale is 0.5 each way and the corner (250, 400) lands on (200, 250).
        t = fz_concat(t, fz_scale(float(f.width()) / ow, float(f.height()) / oh));
        t = fz_concat(t, fz_translate(float(f.x()), float(f.y())));
        const fz_matrix inUser = fz_concat(fz_concat(ctm, t), fz_invert_matrix(ctm));
        // Confines the matrix change to this picture; `framed` makes sure the matching Q follows.
        pass.orig.op_q(c, pass.proc);
        pass.orig.op_cm(c, pass.proc, inUser.a, inUser.b, inUser.c, inUser.d, inUser.e, inUser.f);
        framed = true;
    }
    if (replacement) {
        pdf_obj* obj = nullptr;
        fz_var(obj);
        fz_try(c)
        {
            obj = pdf_add_image(c, doc, replacement);
            char fresh[32];
            pass.addXObject(c, obj, fresh, sizeof fresh);
            pass.sendDo(c, fresh, replacement);
        }
        fz_always(c)
        {
            pdf_drop_obj(c, obj);
        }
        fz_catch(c)
        {
            fz_rethrow(c);
        }
    } else {
        ContentRewrite::drawImage(c, pass, name, image, colorspace);
    }
    if (framed)
        pass.orig.op_Q(c, pass.proc);
}

// The picture in a JPEG or PNG file; null when MuPDF can't read it.
fz_image* loadPicture(fz_context* c, const QByteArray& bytes)
{
    fz_buffer* buf = nullptr;
    fz_image* image = nullptr;
    fz_var(buf);
    fz_var(image);
    fz_try(c)
    {
        // The copy lets the image outlive `bytes`; the image holds its own reference to the
        // buffer, so ours is dropped either way.
        buf = fz_new_buffer_from_copied_data(c, reinterpret_cast<const unsigned char*>(bytes.constData()),
                                             size_t(bytes.size()));
        image = fz_new_image_from_buffer(c, buf);
    }
    fz_always(c)
    {
        fz_drop_buffer(c, buf);
    }
    fz_catch(c)
    {
        image = nullptr;
    }
    return image;
}

// Runs the page's content through `e`; the page takes the result only when the content drew
// the pictures expected. False when MuPDF failed (its error is still current).
bool rewriteContent(fz_context* c, PictureEditor& e, ContentPass& top, int index, size_t expected)
{
    pdf_page* page = nullptr;
    fz_buffer* buffer = nullptr;
    pdf_obj* resources = nullptr;
    pdf_obj* contents = nullptr;
    int failed = 0;
    fz_var(page);
    fz_var(buffer);
    fz_var(resources);
    fz_var(contents);
    fz_var(failed);
    fz_try(c)
    {
        page = pdf_load_page(c, e.doc, index);
        detail::runPagePass(c, top, page, &buffer, &resources);
        // The count catches what `mismatch` can't: content that draws fewer pictures than
        // expected, say 2 of 3. The function still returns true then, so the caller must look at
        // the flags itself.
        if (!e.mismatch && !e.flatPicture && size_t(e.seen) == expected) {
            // The old stream isn't overwritten, as another page may share it.
            contents = pdf_add_stream(c, e.doc, buffer, nullptr, 0);
            pdf_dict_put(c, page->obj, PDF_NAME(Contents), contents);
            pdf_dict_put(c, page->obj, PDF_NAME(Resources), resources);
        }
    }
    fz_always(c)
    {
        pdf_drop_obj(c, contents);
        pdf_drop_obj(c, resources);
        fz_drop_buffer(c, buffer);
        fz_drop_page(c, reinterpret_cast<fz_page*>(page));
    }
    fz_catch(c)
    {
        failed = 1;
    }
    return failed == 0;
}

void dropAll(std::vector<fz_image*>& images)
{
    for (fz_image*& image : images) {
        fz_drop_image(ctx(), image);
        image = nullptr;
    }
}

} // namespace

void editPictures(const Document& doc, int index, const std::vector<PictureEdit>& edits,
                  const std::vector<EngineImage>& drawn)
{
    if (doc.isNull())
        throw Error(QStringLiteral("No document is open."));
    for (const PictureEdit& e : edits) {
        if (e.ordinal < 0 || size_t(e.ordinal) >= drawn.size())
            throw Error(QStringLiteral("The page has no such picture."));
        // NaN fails the comparisons with 0; infinite sizes and positions need the isfinite()
        // tests.
        if (e.frame && !(e.frame->width() > 0 && e.frame->height() > 0 && std::isfinite(e.frame->x()) &&
                         std::isfinite(e.frame->y()) && std::isfinite(e.frame->width()) &&
                         std::isfinite(e.frame->height())))
            throw Error(QStringLiteral("A picture's new frame must have a width and a height."));
    }
    const auto& data = doc.data();
    Lock lock(data->mutex);
    if (index < 0 || index >= doc.pageCount())
        throw Error(QStringLiteral("Page %1 doesn't exist.").arg(index + 1));
    const int pageNum = doc.page(index).objectNumber();

    PictureEditor e;
    e.doc = data->doc;
    e.edits = &edits;
    e.drawn = &drawn;
    e.options.sanitize = 1;
    // One slot per edit, because editFor() uses the same index for both lists.
    e.replacements.assign(edits.size(), nullptr);
    ContentPass* top = e.newPass();
    if (!top)
        throw std::bad_alloc();

    fz_context* c = ctx();
    bool unreadable = false;
    for (size_t i = 0; i < edits.size() && !unreadable; ++i) {
        if (!edits[i].replacement.isEmpty()) {
            e.replacements[i] = loadPicture(c, edits[i].replacement);
            unreadable = e.replacements[i] == nullptr;
        }
    }
    // Pictures loaded before the unreadable one are released here, as the throw skips the later
    // dropAll().
    if (unreadable) {
        dropAll(e.replacements);
        throw Error(QStringLiteral("The new picture couldn't be read."));
    }

    detail::RenderGuard guard(detail::RenderGuard::Work::Read);
    e.cookie = guard.cookie();
    const bool failed = !rewriteContent(c, e, *top, index, drawn.size());
    // Comes before the throws below, so that no outcome leaks the images.
    dropAll(e.replacements);
    if (failed) {
        guard.check();
        rethrow(c, "The pictures couldn't be changed");
    }
    // The page is still unchanged in this case and the next; only the message differs.
    if (e.flatPicture)
        throw Error(QStringLiteral("A picture without width or height can't be moved or resized."));
    if (e.mismatch || size_t(e.seen) != drawn.size())
        throw Error(QStringLiteral("The page's pictures couldn't be matched with its content, so nothing was changed."));
    // Reached only once the page has its new content, so a refused edit doesn't mark the document
    // as modified.
    detail::notePageChange(*data, pageNum);
    data->modifiedSinceOpen = true;
}

} // namespace parvel::pdf
