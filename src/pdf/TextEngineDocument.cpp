/*
 * Wraps a Document together with a font cache for reading pages, and writes its current state to
 * bytes. openData creates the shared state; a default-constructed object has none, which the
 * simple getters answer with empty results and readPage and save with an Error. Both of those hold
 * the document's lock while they use MuPDF.
 */
#include "pdf/TextEngineDocument.h"

#include "pdf/ContentWalker.h"
#include "pdf/Internal.h"

namespace parvel::pdf {

using detail::Lock;

QString withoutSubsetPrefix(const QString& name)
{
    // "ABCDEF+Arial" becomes "Arial". The size check leaves a bare "ABCDEF+" alone, so the result
    // is not emptied.
    if (name.size() > 7 && name.at(6) == QLatin1Char('+')) {
        bool prefix = true;
        for (int i = 0; i < 6 && prefix; ++i)
            prefix = name.at(i) >= QLatin1Char('A') && name.at(i) <= QLatin1Char('Z');
        if (prefix)
            return name.mid(7);
    }
    return name;
}

struct TextEngineDocument::Impl {
    Document doc;
    FontCache fonts;

    // Cached fonts are released while the document is still open: this body runs before any member
    // is destroyed.
    ~Impl() { fonts.clear(); }
};

TextEngineDocument::TextEngineDocument() = default;
TextEngineDocument::~TextEngineDocument() = default;
TextEngineDocument::TextEngineDocument(TextEngineDocument&&) noexcept = default;
TextEngineDocument& TextEngineDocument::operator=(TextEngineDocument&&) noexcept = default;

TextEngineDocument TextEngineDocument::openData(const QByteArray& bytes)
{
    TextEngineDocument out;
    out.d = std::make_unique<Impl>();
    out.d->doc = Document::openData(bytes);
    return out;
}

bool TextEngineDocument::isNull() const
{
    return !d || d->doc.isNull();
}

int TextEngineDocument::pageCount() const
{
    return d ? d->doc.pageCount() : 0;
}

const Document& TextEngineDocument::document() const
{
    // A reference is returned, so the empty document has to outlive the call.
    static const Document none;
    return d ? d->doc : none;
}

EnginePageContent TextEngineDocument::readPage(int index) const
{
    if (isNull())
        throw Error(QStringLiteral("No document is open."));
    const auto& data = d->doc.data();
    Lock lock(data->mutex);
    // Indexes start at 0 but the message counts from 1: index 4 is reported as page 5.
    if (index < 0 || index >= pageCount())
        throw Error(QStringLiteral("Page %1 doesn't exist.").arg(index + 1));
    return walkPage(data->doc, index, d->fonts);
}

QByteArray TextEngineDocument::save() const
{
    if (isNull())
        throw Error(QStringLiteral("No document is open."));
    const auto& data = d->doc.data();
    Lock lock(data->mutex);
    fz_context* c = ctx();
    fz_buffer* buf = nullptr;
    fz_output* out = nullptr;
    // Without fz_var, values assigned inside fz_try could be lost when an error jumps out, and the
    // cleanup would miss them.
    fz_var(buf);
    fz_var(out);
    QByteArray bytes;
    bool failed = false;
    fz_try(c)
    {
        buf = fz_new_buffer(c, 64 * 1024);
        out = fz_new_output_with_buffer(c, buf);
        pdf_write_options opts = pdf_default_write_options;
        opts.do_compress = 1;
        opts.do_compress_images = 1;
        opts.do_compress_fonts = 1;
        // Edits leave replaced streams and pictures behind; what no page uses any more (text
        // taken out by a redaction, above all) must not be written.
        opts.do_garbage = 1;
        pdf_write_document(c, data->doc, out, &opts);
        // Closing flushes what is still pending into the buffer; dropping the output alone doesn't
        // finish it.
        fz_close_output(c, out);
    }
    fz_always(c)
    {
        fz_drop_output(c, out);
    }
    fz_catch(c)
    {
        failed = true;
    }
    // rethrow leaves this function, so the buffer is dropped first.
    if (failed) {
        fz_drop_buffer(c, buf);
        rethrow(c, "The PDF couldn't be written");
    }
    unsigned char* raw = nullptr;
    const size_t len = fz_buffer_storage(c, buf, &raw);
    // A deep copy, since the buffer that owns `raw` is dropped next.
    bytes = QByteArray(reinterpret_cast<const char*>(raw), static_cast<qsizetype>(len));
    fz_drop_buffer(c, buf);
    return bytes;
}

} // namespace parvel::pdf
