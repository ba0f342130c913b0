#include "document/PageTreeArrival.h"

#include "document/DocState.h"
#include "document/DocStateView.h"

namespace parvel {

void PageTreeArrival::startFor(DocState& state)
{
    new PageTreeArrival(state);
}

PageTreeArrival* PageTreeArrival::of(const DocState& state)
{
    return state.findChild<PageTreeArrival*>(QString(), Qt::FindDirectChildrenOnly);
}

PageTreeArrival::PageTreeArrival(DocState& state) : QObject(&state), m_document(state.pdf())
{
    // Not run when this goes first.
    m_document.whenPageTreeRead(this, [this, &state] {
        // Counted here even when the read found a tree that needs mending: the document's own
        // check runs now then.
        state.setPageCount(state.pdf().pageCount());
        if (DocStateView* view = state.view())
            view->layoutDocumentView();
        setParent(nullptr); // no longer found by of()
        emit arrived();
        deleteLater();
    });
}

PageTreeArrival::~PageTreeArrival()
{
    m_document.stopReadingPageTreeAside();
}

} // namespace parvel
