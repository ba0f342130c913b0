/*
 * Supplies a document's signature from a callback shared by all documents. takeSavedSignature
 * keeps a signature already set; otherwise it asks the callback, and having no callback or getting
 * a null image raises the wants-signature flag instead.
 */
#include "document/DocState.h"

namespace parvel {
namespace {

std::function<QImage()>& newestSource()
{
    static std::function<QImage()> source;
    return source;
}

} // namespace

DocState::SignatureRedraw& signatureRedraw()
{
    static DocState::SignatureRedraw redraw;
    return redraw;
}

void DocState::setSignatureRedraw(SignatureRedraw redraw)
{
    signatureRedraw() = std::move(redraw);
}

void DocState::setNewestSavedSignature(std::function<QImage()> source)
{
    newestSource() = std::move(source);
}

void DocState::takeSavedSignature()
{
    if (!m_signature.isNull())
        return;
    const QImage newest = newestSource() ? newestSource()() : QImage();
    if (newest.isNull())
        setWantsSignature(true);
    else
        setSignature(newest);
}

} // namespace parvel
