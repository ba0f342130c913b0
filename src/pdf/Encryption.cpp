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

} // namespace parvel::pdf
