/*
 * Two small operations on an open document, each under its lock: one takes the Info entry out of
 * the trailer, the other turns MuPDF's version number into text.
 */
#include "pdf/DocumentInfo.h"

#include "pdf/Document.h"
#include "pdf/Context.h"
#include "pdf/Internal.h"

namespace parvel::pdf {

void removeDocumentInfo(Document& document)
{
    const auto& d = document.data();
    if (!d || !d->doc)
        return;
    detail::Lock lock(d->mutex);
    fz_context* c = ctx();
    fz_try(c)
    {
        pdf_dict_del(c, pdf_trailer(c, d->doc), PDF_NAME(Info));
    }
    fz_catch(c)
    {
        rethrow(c, "The document information couldn't be changed");
    }
    // Counted only after a successful delete; a failure has left through rethrow.
    ++d->changeCount;
}

QString pdfVersion(const Document& document)
{
    const auto& d = document.data();
    if (!d || !d->doc)
        return {};
    detail::Lock lock(d->mutex);
    const int version = d->doc->version; // the header's "%PDF-1.7" as 17
    return QStringLiteral("%1.%2").arg(version / 10).arg(version % 10);
}

} // namespace parvel::pdf
