/*
 * Builds a PDF in memory in which each page is one JPEG picture stretched over the whole page. The
 * constructor makes an empty document, addPage appends to it, and finish writes it out and returns
 * the bytes. A picture that can't be used only makes addPage return false, while a failure to make
 * or write the document is raised through rethrow.
 */
#include "pdf/JpegPages.h"

#include "pdf/Context.h"
#include "pdf/Error.h"
#include "pdf/Internal.h"

namespace parvel::pdf {

struct JpegPages::Data {
    pdf_document* doc = nullptr;
    int pages = 0;
};

JpegPages::JpegPages() : d(std::make_unique<Data>())
{
    fz_context* c = ctx();
    fz_try(c)
    {
        d->doc = pdf_create_document(c);
    }
    fz_catch(c)
    {
        rethrow(c, "The PDF couldn't be made");
    }
}

JpegPages::~JpegPages()
{
    pdf_drop_document(ctx(), d->doc);
}

bool JpegPages::addPage(const QByteArray& jpeg, QSizeF size)
{
    // Written as negated comparisons so that a NaN width or height is refused along with zero and
    // negative ones.
    if (!(size.width() > 0) || !(size.height() > 0) || jpeg.isEmpty())
        return false;
    fz_context* c = ctx();
    fz_buffer* data = nullptr;
    fz_image* image = nullptr;
    pdf_obj* imageRef = nullptr;
    pdf_obj* resources = nullptr;
    fz_buffer* content = nullptr;
    pdf_obj* page = nullptr;
    bool added = false;
    // These are assigned inside the fz_try and read after a possible longjmp; without fz_var their
    // values could be lost and the cleanup would leak or drop garbage.
    fz_var(data);
    fz_var(image);
    fz_var(imageRef);
    fz_var(resources);
    fz_var(content);
    fz_var(page);
    fz_try(c)
    {
        data = fz_new_buffer_from_copied_data(c, reinterpret_cast<const unsigned char*>(jpeg.constData()),
                                              size_t(jpeg.size()));
        image = fz_new_image_from_buffer(c, data);
        fz_compressed_buffer* compressed = fz_compressed_image_buffer(c, image);
        // MuPDF also decodes other formats, such as PNG; those are turned away here, before
        // anything is added to the document.
        if (!compressed || compressed->params.type != FZ_IMAGE_JPEG)
            fz_throw(c, FZ_ERROR_GENERIC, "not a JPEG picture");
        imageRef = pdf_add_image(c, d->doc, image);
        resources = pdf_new_dict(c, d->doc, 1);
        // Borrowed from `resources`, so it isn't dropped below.
        pdf_obj* xobjects = pdf_dict_put_dict(c, resources, PDF_NAME(XObject), 1);
        pdf_dict_puts(c, xobjects, "Im0", imageRef);
        content = fz_new_buffer(c, 64);
        // An image fills the unit square, so the matrix scales it to the page: 595 by 842 gives "q
        // 595 0 0 842 0 0 cm /Im0 Do Q".
        fz_append_printf(c, content, "q %g 0 0 %g 0 0 cm /Im0 Do Q\n", size.width(), size.height());
        page = pdf_add_page(c, d->doc, fz_make_rect(0, 0, float(size.width()), float(size.height())),
                            0, resources, content);
        pdf_insert_page(c, d->doc, -1, page);
        // Reached only once the page is inserted, so a failed call leaves the count alone.
        ++d->pages;
        added = true;
    }
    fz_always(c)
    {
        pdf_drop_obj(c, page);
        fz_drop_buffer(c, content);
        pdf_drop_obj(c, resources);
        pdf_drop_obj(c, imageRef);
        fz_drop_image(c, image);
        fz_drop_buffer(c, data);
    }
    fz_catch(c)
    {
        // Not a picture MuPDF can read: the page is left out, as the caller was told.
        added = false;
    }
    return added;
}

int JpegPages::pageCount() const
{
    return d->pages;
}

QByteArray JpegPages::finish()
{
    fz_context* c = ctx();
    fz_buffer* buffer = nullptr;
    fz_output* out = nullptr;
    QByteArray bytes;
    fz_var(buffer);
    fz_var(out);
    fz_try(c)
    {
        buffer = fz_new_buffer(c, 64 * 1024);
        out = fz_new_output_with_buffer(c, buffer);
        pdf_write_options opts = pdf_default_write_options;
        // The pictures stay as the DCT streams they are; the small page streams are deflated.
        opts.do_compress = 1;
        opts.do_compress_images = 1;
        // Leaves out objects nothing refers to, such as a picture whose page failed after
        // pdf_add_image.
        opts.do_garbage = 1;
        pdf_write_document(c, d->doc, out, &opts);
        // Closing flushes the output, so it has to come before the buffer is copied.
        fz_close_output(c, out);
        bytes = detail::toByteArray(buffer);
    }
    fz_always(c)
    {
        fz_drop_output(c, out);
        fz_drop_buffer(c, buffer);
    }
    fz_catch(c)
    {
        rethrow(c, "The PDF couldn't be written");
    }
    return bytes;
}

} // namespace parvel::pdf
