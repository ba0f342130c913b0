/*
 * Swaps a whole document by changing two references in its trailer, Root and Info, and leaves the
 * objects behind them alone. adoptRoot first grafts another document's catalogue and information
 * into this one, while setDocumentRoot takes numbers that are already in it. Both end in putRoot,
 * which answers the pair it replaced, so handing that answer to setDocumentRoot goes back.
 */
#include "pdf/DocumentRoot.h"

#include "pdf/Internal.h"

namespace parvel::pdf {

using namespace detail;

namespace {

// An information dictionary written straight into the trailer has no number to swap back to:
// it becomes an object of its own first. Call locked, inside an fz_try.
int infoNumber(fz_context* c, pdf_document* doc)
{
    pdf_obj* trailer = pdf_trailer(c, doc);
    pdf_obj* info = pdf_dict_get(c, trailer, PDF_NAME(Info));
    if (!pdf_is_dict(c, info))
        return 0;
    if (!pdf_is_indirect(c, info)) {
        pdf_obj* ref = pdf_add_object(c, doc, info);
        // The trailer takes over the reference held here and keeps `ref` alive for pdf_to_num
        // below.
        pdf_dict_put_drop(c, trailer, PDF_NAME(Info), ref);
        info = ref;
    }
    return pdf_to_num(c, info);
}

// 0 when the trailer's Root is missing or is no reference. Call locked, inside an fz_try, like
// infoNumber.
int catalogNumber(fz_context* c, pdf_document* doc)
{
    return pdf_to_num(c, pdf_dict_get(c, pdf_trailer(c, doc), PDF_NAME(Root)));
}

// The trailer names `root`; the page list is walked again from the new catalogue.
DocumentRoot putRoot(DocumentData& data, const DocumentRoot& root)
{
    DocumentRoot previous;
    guarded("The document couldn't be replaced", [&](fz_context* c) {
        pdf_document* doc = data.doc;
        // Both numbers are read before the trailer changes, since infoNumber may still have to
        // turn the old Info entry into an object. The caller holds data.mutex.
        previous.catalog = catalogNumber(c, doc);
        previous.info = infoNumber(c, doc);
        pdf_obj* trailer = pdf_trailer(c, doc);
        pdf_dict_put_drop(c, trailer, PDF_NAME(Root), pdf_new_indirect(c, doc, root.catalog, 0));
        if (root.info > 0)
            pdf_dict_put_drop(c, trailer, PDF_NAME(Info), pdf_new_indirect(c, doc, root.info, 0));
        else
            pdf_dict_del(c, trailer, PDF_NAME(Info));
    });
    data.pageListStale = true;
    data.modifiedSinceOpen = true;
    ++data.changeCount;
    return previous;
}

} // namespace

DocumentRoot documentRoot(const Document& document)
{
    if (!document)
        throw Error(QStringLiteral("There is no document."));
    DocumentData& data = *document.data();
    Lock lock(data.mutex);
    DocumentRoot root;
    guarded("The document couldn't be read", [&](fz_context* c) {
        root.catalog = catalogNumber(c, data.doc);
        pdf_obj* info = pdf_dict_get(c, pdf_trailer(c, data.doc), PDF_NAME(Info));
        root.info = pdf_is_indirect(c, info) ? pdf_to_num(c, info) : 0;
    });
    return root;
}

DocumentRoot adoptRoot(Document& document, const Document& source)
{
    if (!document || !source)
        throw Error(QStringLiteral("There is no document."));
    // Nothing to copy: the answer is the present root and the trailer stays as it is. Returning
    // here also means that the two locks below are on different documents.
    if (document.data() == source.data())
        return documentRoot(document);
    DocumentData& data = *document.data();
    DocumentData& from = *source.data();
    // Two documents' locks, always taken target first; `source` is one nobody else holds.
    Lock lock(data.mutex);
    Lock sourceLock(from.mutex);
    DocumentRoot copied;
    pdf_graft_map* map = nullptr;
    // Assigned inside fz_try and read in fz_always: without fz_var the value could be lost when an
    // error jumps out.
    fz_var(map);
    fz_context* c = ctx();
    fz_try(c)
    {
        // One graft map: objects that both the catalogue and the information lead to are
        // copied once.
        map = pdf_new_graft_map(c, data.doc);
        pdf_obj* sourceTrailer = pdf_trailer(c, from.doc);
        pdf_obj* catalog = pdf_graft_mapped_object(c, map, pdf_dict_get(c, sourceTrailer, PDF_NAME(Root)));
        copied.catalog = pdf_to_num(c, catalog);
        pdf_drop_obj(c, catalog);
        pdf_obj* info = pdf_dict_get(c, sourceTrailer, PDF_NAME(Info));
        if (pdf_is_dict(c, info)) {
            pdf_obj* copy = pdf_graft_mapped_object(c, map, info);
            if (pdf_is_indirect(c, copy)) {
                copied.info = pdf_to_num(c, copy);
                pdf_drop_obj(c, copy);
            } else {
                // A dictionary that sat directly in the source's trailer is copied without a
                // number, so it is added as an object here. `ref` can be dropped once its number
                // is read, as the object table keeps the object.
                pdf_obj* ref = pdf_add_object_drop(c, data.doc, copy);
                copied.info = pdf_to_num(c, ref);
                pdf_drop_obj(c, ref);
            }
        }
    }
    fz_always(c)
    {
        pdf_drop_graft_map(c, map);
    }
    fz_catch(c)
    {
        rethrow(c, "The document couldn't be copied");
    }
    // Checked before putRoot, so the trailer still names the old catalogue when this throws.
    if (copied.catalog <= 0)
        throw Error(QStringLiteral("The document has no catalogue."));
    return putRoot(data, copied);
}

// The numbers in `root` have a meaning only in the document they came from. For example, if
// adoptRoot replaced {1, 2} with {40, 41}, passing {1, 2} here puts the first pair back and
// answers {40, 41}.
DocumentRoot setDocumentRoot(Document& document, const DocumentRoot& root)
{
    if (!document)
        throw Error(QStringLiteral("There is no document."));
    DocumentData& data = *document.data();
    Lock lock(data.mutex);
    return putRoot(data, root);
}

} // namespace parvel::pdf
