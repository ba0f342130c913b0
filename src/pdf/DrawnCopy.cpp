/*
 * Runs each page of a document through MuPDF's PDF writer into a memory buffer and answers the
 * buffer's bytes. The document stays locked from the check of its page tree until the last page is
 * drawn, so the page count can't change during the loop.
 */
#include "pdf/DrawnCopy.h"

#include "pdf/Context.h"
#include "pdf/Error.h"
#include "pdf/Internal.h"

namespace parvel::pdf {

QByteArray drawnCopy(const Document& document)
{
    if (document.isNull())
        throw Error(QStringLiteral("The PDF couldn't be written."));
    detail::DocumentData& data = *document.data();
    detail::Lock lock(data.mutex);
    detail::checkPageTree(data);
    fz_context* c = ctx();
    fz_buffer* buffer = nullptr;
    fz_output* out = nullptr;
    fz_document_writer* writer = nullptr;
    fz_page* page = nullptr;
    QByteArray bytes;
    fz_var(buffer);
    fz_var(out);
    fz_var(writer);
    fz_var(page);
    fz_try(c)
    {
        buffer = fz_new_buffer(c, 64 * 1024);
        out = fz_new_output_with_buffer(c, buffer);
        writer = fz_new_pdf_writer_with_output(c, out, "compress");
        out = nullptr; // the writer owns it now
        const int count = pdf_count_pages(c, data.doc);
        for (int i = 0; i < count; ++i) {
            page = fz_load_page(c, &data.doc->super, i);
            const fz_rect box = fz_bound_page(c, page);
            fz_device* device = fz_begin_page(c, writer, box);
            // Contents, then annotations and widgets with their appearances, as a reader
            // shows the page.
            fz_run_page(c, page, device, fz_identity, nullptr);
            fz_end_page(c, writer);
            fz_drop_page(c, page);
            // Cleared so that fz_always doesn't drop the same page again when a later step fails.
            page = nullptr;
        }
        // Closing writes the end of the PDF into the buffer, so the bytes are taken only
        // afterwards.
        fz_close_document_writer(c, writer);
        bytes = detail::toByteArray(buffer);
    }
    fz_always(c)
    {
        // After an error some of these are still null, which the drop functions accept.
        fz_drop_page(c, page);
        fz_drop_document_writer(c, writer);
        fz_drop_output(c, out);
        fz_drop_buffer(c, buffer);
    }
    fz_catch(c)
    {
        rethrow(c, "The pages couldn't be drawn into a copy");
    }
    return bytes;
}

} // namespace parvel::pdf
