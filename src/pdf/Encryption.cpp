#include "pdf/Encryption.h"

#include "pdf/Document.h"
#include "pdf/Internal.h"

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
    return static_cast<unsigned>(bits) & PermitAll;
}

void setProtection(Document& document, const std::optional<Encryption>& protection)
{
    const auto& d = document.data();
    if (!d)
        return;
    detail::Lock lock(d->mutex);
    d->protection = protection;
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
