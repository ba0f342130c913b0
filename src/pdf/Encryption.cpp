/*
 * Tells how the file a document was read from is encrypted, and keeps the protection wanted for
 * later writes. The two are separate: setProtection stores a setting in the document's shared data
 * and changes no answer of isEncrypted, permissions or passwordAccess.
 */
#include "pdf/Encryption.h"

#include "pdf/Document.h"
#include "pdf/Internal.h"
#include "pdf/WindowedFile.h"

#include <cstdio>

namespace parvel::pdf {

bool isEncrypted(const Document& document)
{
    const auto& d = document.data();
    if (!d || !d->doc)
        return false;
    detail::Lock lock(d->mutex);
    return d->doc->crypt != nullptr;
}

unsigned permissions(const Document& document)
{
    const auto& d = document.data();
    if (!d || !d->doc)
        return PermitAll;
    detail::Lock lock(d->mutex);
    if (!d->doc->crypt)
        return PermitAll;
    int bits = 0;
    detail::guarded("The permissions couldn't be read.",
                    [&](fz_context* c) { bits = pdf_document_permissions(c, d->doc); });
    // Bits outside PermitAll are masked off, so a caller can compare the result with PermitAll.
    return static_cast<unsigned>(bits) & PermitAll;
}

PasswordAccess passwordAccess(const Document& document, const QString& password)
{
    const auto& d = document.data();
    if (!d || !d->doc)
        return PasswordAccess::none;
    // Filled under the lock and used after it is released, so the document isn't held while the
    // file is read again.
    QByteArray path;
    QByteArray bytes;
    {
        detail::Lock lock(d->mutex);
        if (!d->doc->crypt)
            return PasswordAccess::none;
        // Asking the open document would replace the key it decrypts with: a second reading of
        // the same bytes is asked instead.
        if (!d->source.isEmpty())
            bytes = d->source;
        else if (d->file)
            path = "/proc/self/fd/" + QByteArray::number(fileno(d->file));
        else
            return PasswordAccess::none;
    }
    const QByteArray pw = password.toUtf8();
    fz_context* c = ctx();
    fz_buffer* buf = nullptr;
    fz_stream* stm = nullptr;
    pdf_document* copy = nullptr;
    int granted = 0;
    fz_var(buf);
    fz_var(stm);
    fz_var(copy);
    fz_var(granted);
    fz_try(c)
    {
        if (!bytes.isEmpty()) {
            // The buffer points into `bytes` without copying, so `bytes` must outlive it; it does,
            // as the buffer is dropped in fz_always.
            buf = fz_new_buffer_from_shared_data(
                c, reinterpret_cast<const unsigned char*>(bytes.constData()),
                static_cast<size_t>(bytes.size()));
            stm = fz_open_buffer(c, buf);
        } else {
            // The path goes through this process's own descriptor, so it leads to the file that
            // was opened even when another has since taken its name.
            stm = detail::openWindowedFile(c, path.constData());
        }
        copy = pdf_open_document_with_stream(c, stm);
        granted = pdf_authenticate_password(c, copy, pw.constData());
    }
    fz_always(c)
    {
        pdf_drop_document(c, copy);
        fz_drop_stream(c, stm);
        fz_drop_buffer(c, buf);
    }
    fz_catch(c)
    {
        // A failed second reading is answered like a wrong password, not thrown.
        return PasswordAccess::none;
    }
    // The owner bit is tested first because one password can be both: 6 has bits 4 and 2 set and
    // answers owner.
    if (granted & 4)
        return PasswordAccess::owner;
    if (granted & 2)
        return PasswordAccess::user;
    return PasswordAccess::none;
}

void setProtection(Document& document, const std::optional<Encryption>& protection)
{
    const auto& d = document.data();
    if (!d)
        return;
    detail::Lock lock(d->mutex);
    d->protection = protection;
    // Counts as a change even when the same protection is set again.
    ++d->changeCount;
}

std::optional<Encryption> protection(const Document& document)
{
    const auto& d = document.data();
    if (!d)
        return std::nullopt;
    detail::Lock lock(d->mutex);
    return d->protection;
}

} // namespace parvel::pdf
