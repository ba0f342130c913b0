#include "mcp/MCPPdfFacts.h"

#include <QFile>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace parvel {

PDFFileFacts readPDFFileFacts(const QString& path)
{
    // A context of its own: the PDF layer refuses locked files, and these facts are wanted
    // exactly for them.
    PDFFileFacts facts;
    fz_context* c = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!c)
        return facts;
    const QByteArray name = QFile::encodeName(path);
    pdf_document* doc = nullptr;
    fz_var(doc);
    fz_try(c)
    {
        doc = pdf_open_document(c, name.constData());
        facts.isPDF = true;
        facts.encrypted = pdf_dict_get(c, pdf_trailer(c, doc), PDF_NAME(Encrypt)) != nullptr;
        facts.locked = pdf_needs_password(c, doc) != 0;
    }
    fz_catch(c)
    {
        facts.isPDF = false;
    }
    if (doc) {
        // The page tree of a locked file can still be readable: its dictionaries aren't
        // encrypted unless they sit in an object stream.
        fz_try(c)
        {
            facts.pages = pdf_count_pages(c, doc);
        }
        fz_catch(c)
        {
            facts.pages = 0;
        }
        pdf_drop_document(c, doc);
    }
    fz_drop_context(c);
    return facts;
}

} // namespace parvel
