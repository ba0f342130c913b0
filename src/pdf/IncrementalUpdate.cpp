#include "pdf/IncrementalUpdate.h"

#include "pdf/Internal.h"
#include "pdf/SideReading.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace parvel::pdf {
namespace {

using detail::Lock;

// An output into a buffer that can seek back and be read back, as MuPDF's incremental writer
// wants (its own buffer output can do neither).
//
// The buffer may hold only what comes after `origin` bytes kept elsewhere (`before`: the file the
// update is appended to, joined to it later). Positions stay those of the whole file; the bytes
// before `origin` are read back (MuPDF checks that the output starts with the file it read) but
// can't be sought to.
struct SeekableBuffer {
    fz_buffer* buf;
    int64_t pos;
    int64_t origin;
    const unsigned char* before;
};

void seekableWrite(fz_context* c, void* state, const void* data, size_t n)
{
    auto* s = static_cast<SeekableBuffer*>(state);
    const size_t at = size_t(s->pos - s->origin);
    const size_t end = at + n;
    if (end > s->buf->cap)
        fz_resize_buffer(c, s->buf, std::max(end, 2 * s->buf->cap));
    memcpy(s->buf->data + at, data, n);
    s->buf->len = std::max(s->buf->len, end);
    s->pos += int64_t(n);
}

void seekableSeek(fz_context* c, void* state, int64_t offset, int whence)
{
    auto* s = static_cast<SeekableBuffer*>(state);
    const int64_t end = s->origin + int64_t(s->buf->len);
    const int64_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? end : 0;
    const int64_t to = base + offset;
    if (to < s->origin || to > end)
        fz_throw(c, FZ_ERROR_GENERIC, "cannot seek outside the written file");
    s->pos = to;
}

int64_t seekableTell(fz_context*, void* state)
{
    return static_cast<SeekableBuffer*>(state)->pos;
}

fz_stream* seekableReadBack(fz_context* c, void* state)
{
    auto* s = static_cast<SeekableBuffer*>(state);
    if (s->origin == 0)
        return fz_open_buffer(c, s->buf);
    fz_stream* whole = fz_open_concat(c, 2, 0);
    fz_try(c)
    {
        fz_concat_push_drop(c, whole, fz_open_memory(c, s->before, size_t(s->origin)));
        fz_concat_push_drop(c, whole, fz_open_buffer(c, s->buf));
    }
    fz_catch(c)
    {
        fz_drop_stream(c, whole);
        fz_rethrow(c);
    }
    return whole;
}

void seekableTruncate(fz_context*, void* state)
{
    auto* s = static_cast<SeekableBuffer*>(state);
    s->buf->len = size_t(s->pos - s->origin);
}

void seekableDrop(fz_context* c, void* state)
{
    auto* s = static_cast<SeekableBuffer*>(state);
    fz_drop_buffer(c, s->buf);
    fz_free(c, s);
}

// A new output over `buf` (kept), which follows the `size` bytes at `before` (none by default;
// they must outlive the output), positioned at its end.
fz_output* newSeekableOutput(fz_context* c, fz_buffer* buf, const unsigned char* before = nullptr,
                             size_t size = 0)
{
    auto* s = static_cast<SeekableBuffer*>(fz_calloc(c, 1, sizeof(SeekableBuffer)));
    s->buf = fz_keep_buffer(c, buf);
    s->origin = int64_t(size);
    s->before = before;
    s->pos = s->origin + int64_t(buf->len);
    fz_output* out = nullptr;
    fz_var(out);
    fz_try(c)
    {
        out = fz_new_output(c, 0, s, seekableWrite, nullptr, seekableDrop);
    }
    fz_catch(c)
    {
        seekableDrop(c, s);
        fz_rethrow(c);
    }
    out->seek = seekableSeek;
    out->tell = seekableTell;
    out->as_stream = seekableReadBack;
    out->truncate = seekableTruncate;
    return out;
}

// Whether a field of the form's tree, or one below it, is a signature field with a value.
// Deeply nested trees are cut off: a form is never that deep, a hostile file may be.
bool signedFieldIn(fz_context* c, pdf_obj* field, int depth)
{
    if (!pdf_is_dict(c, field) || depth > 32)
        return false;
    if (pdf_name_eq(c, pdf_dict_get_inheritable(c, field, PDF_NAME(FT)), PDF_NAME(Sig)) &&
        pdf_is_dict(c, pdf_dict_get_inheritable(c, field, PDF_NAME(V))))
        return true;
    pdf_obj* kids = pdf_dict_get(c, field, PDF_NAME(Kids));
    const int n = pdf_array_len(c, kids);
    for (int i = 0; i < n; ++i)
        if (signedFieldIn(c, pdf_array_get(c, kids, i), depth + 1))
            return true;
    return false;
}

// The bytes a document was opened from: its own bytes, or its file read again through the
// descriptor the document holds, which reaches the file opened even after another one was
// renamed over its name.
QByteArray sourceBytes(const detail::DocumentData& data)
{
    if (!data.source.isEmpty())
        return data.source;
    if (!data.file)
        throw Error(QStringLiteral("The document wasn't read from a file."));
    return detail::readWhole(fileno(data.file));
}

} // namespace

namespace detail {

QByteArray readWhole(int fd)
{
    QByteArray bytes;
    char chunk[1 << 16];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Error(Error::Kind::Io, QStringLiteral("The file the document was read from "
                                                        "can't be read again."));
        if (n == 0)
            return bytes;
        bytes.append(chunk, qsizetype(n));
        at += n;
    }
}

} // namespace detail

namespace {

bool changedSinceOpen(detail::DocumentData& data)
{
    int dirty = 0;
    fz_var(dirty);
    PV_FZ(dirty = pdf_has_unsaved_changes(pv_c_, data.doc));
    return dirty || data.changeCount > 0 || data.modifiedSinceOpen;
}

} // namespace

bool hasSignatures(const Document& document)
{
    if (document.isNull())
        return false;
    const auto& data = document.data();
    Lock lock(data->mutex);
    bool found = false;
    fz_var(found);
    fz_context* c = ctx();
    fz_try(c)
    {
        pdf_obj* fields = pdf_dict_getp(c, pdf_trailer(c, data->doc), "Root/AcroForm/Fields");
        const int n = pdf_array_len(c, fields);
        for (int i = 0; i < n && !found; ++i)
            found = signedFieldIn(c, pdf_array_get(c, fields, i), 0);
    }
    fz_catch(c)
    {
        // A form that can't be read is taken as signed: better an update than a broken file.
        found = true;
    }
    return found;
}

bool canAppendUpdate(const Document& document)
{
    if (document.isNull())
        return false;
    const auto& data = document.data();
    Lock lock(data->mutex);
    if ((data->source.isEmpty() && !data->file) || data->rewrittenOnOpen)
        return false; // made in this program, or read from a mended copy: no bytes to append to
    int can = 0;
    fz_var(can);
    fz_context* c = ctx();
    fz_try(c)
    {
        can = !pdf_was_repaired(c, data->doc) && pdf_can_be_saved_incrementally(c, data->doc);
    }
    fz_catch(c)
    {
        can = 0;
    }
    return can != 0;
}

namespace {

// `doc` written as an incremental update after `base`: the whole file (base and update), or with
// `updateAlone` the update alone, to be joined to `base` by the caller (which it can do without
// the document's lock). Call locked.
std::optional<QByteArray> writeUpdate(detail::DocumentData& data, const QByteArray& base,
                                      bool updateAlone)
{
    bool newline = base.endsWith('\n') || base.endsWith('\r');
    // MuPDF takes the update it writes for the document's new end of file: the next update's
    // /Prev would lead into bytes that only this call's output holds. Every update here is
    // written onto `base` and holds every change since the document was opened, so the
    // document keeps pointing at the end of `base`'s own cross-reference chain.
    const int64_t startxref = data.doc->startxref;
    const int64_t fileSize = data.doc->file_size;
    fz_context* c = ctx();
    fz_buffer* buf = nullptr;
    fz_output* out = nullptr;
    fz_var(buf);
    fz_var(out);
    bool failed = false;
    fz_var(newline);
    fz_try(c)
    {
        if (updateAlone) {
            buf = fz_new_buffer(c, 64 * 1024);
        } else {
            buf = fz_new_buffer_from_copied_data(
                c, reinterpret_cast<const unsigned char*>(base.constData()), size_t(base.size()));
        }
        if (!newline)
            fz_append_byte(c, buf, '\n');
        if (updateAlone)
            out =
                newSeekableOutput(c, buf, reinterpret_cast<const unsigned char*>(base.constData()),
                                  size_t(base.size()));
        else
            out = newSeekableOutput(c, buf);
        pdf_write_options opts = pdf_default_write_options;
        opts.do_incremental = 1;
        pdf_write_document(c, data.doc, out, &opts);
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
    data.doc->startxref = startxref;
    data.doc->file_size = fileSize;
    if (failed) {
        fz_drop_buffer(c, buf);
        return std::nullopt;
    }
    QByteArray bytes = detail::toByteArray(buf);
    fz_drop_buffer(c, buf);
    return bytes;
}

} // namespace

std::optional<QByteArray> appendUpdate(const Document& doc, const QByteArray& base)
{
    const auto& data = doc.data();
    Lock lock(data->mutex);
    return writeUpdate(*data, base, false);
}

namespace detail {

std::optional<UpdatedSource> updatedSource(const std::shared_ptr<DocumentData>& data,
                                           std::optional<QByteArray> base)
{
    const Document document(data);
    if (!canAppendUpdate(document))
        return std::nullopt;
    try {
        if (!base)
            base = sourceBytes(*data);
        // Signatures being completed are written into bytes read back from the whole file.
        int signing = 1;
        fz_var(signing);
        PV_FZ(signing = pdf_has_unsaved_sigs(pv_c_, data->doc));
        std::optional<QByteArray> update = writeUpdate(*data, *base, !signing);
        if (!update)
            return std::nullopt;
        if (signing)
            return UpdatedSource{{}, std::move(*update)};
        return UpdatedSource{std::move(*base), std::move(*update)};
    } catch (const Error&) {
        return std::nullopt;
    }
}

} // namespace detail

QByteArray writeUpdateToBytes(const Document& document)
{
    if (!canAppendUpdate(document))
        throw Error(QStringLiteral("The document's changes can't be added to its file as an "
                                   "update."));
    const auto& data = document.data();
    Lock lock(data->mutex);
    // Appended to, the bytes would still hold what was redacted, in the revision before.
    if (data->redacted)
        throw Error(QStringLiteral("A redacted document can't be saved as an update to its "
                                   "file."));
    const QByteArray base = sourceBytes(*data);
    if (!changedSinceOpen(*data))
        return base;
    // Once written as an update, always: writing may clear MuPDF's own changed flag.
    data->modifiedSinceOpen = true;
    std::optional<QByteArray> bytes = appendUpdate(document, base);
    if (!bytes)
        throw Error(QStringLiteral("The document's changes couldn't be written as an update."));
    return *bytes;
}

void writeUpdateToFile(const Document& document, const QString& path)
{
    const QByteArray bytes = writeUpdateToBytes(document);
    const QString name = QFileInfo(path).fileName();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw Error(Error::Kind::Io,
                    QStringLiteral("“%1” couldn't be saved: %2").arg(name, file.errorString()));
}

} // namespace parvel::pdf
