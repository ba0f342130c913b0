/*
 * Stores a window's tour controls by id in a child object of its DocState, which a search of the
 * direct children finds again and which is deleted along with the state.
 */
#include "window/TourAnchors.h"

#include "document/DocState.h"

namespace parvel {

TourAnchors& TourAnchors::of(DocState& state)
{
    if (auto* anchors = state.findChild<TourAnchors*>(QString(), Qt::FindDirectChildrenOnly))
        return *anchors;
    return *new TourAnchors(&state);
}

void TourAnchors::mark(const QString& id, QWidget* control)
{
    if (!control)
        return;
    m_controls.insert(id, control);
    emit changed();
}

QWidget* TourAnchors::anchor(const QString& id) const
{
    // An unknown id yields a null QPointer, the same as a deleted control.
    return m_controls.value(id).data();
}

void tourIf(DocState& state, QWidget* control, const std::optional<QString>& id)
{
    if (id)
        TourAnchors::of(state).mark(*id, control);
}

} // namespace parvel
