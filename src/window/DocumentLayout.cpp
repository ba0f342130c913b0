#include "window/DocumentLayout.h"

#include "document/DocState.h"

namespace parvel {

bool DocumentLayout::inspectorVisible(const DocState& state)
{
    return state.showInspector() && state.hasSelection();
}

DocumentLayout DocumentLayout::compute(DocMode mode, int width, bool showSidebar,
                                       bool inspectorVisible, bool showAI)
{
    DocumentLayout layout;
    switch (mode) {
    case DocMode::pages:
        layout.main = Main::pages;
        return layout;
    case DocMode::tools:
        layout.main = Main::tools;
        return layout;
    case DocMode::document:
        break;
    }
    // A narrow window gives the inspector the sidebar's room; showSidebar itself stays set, so
    // the sidebar comes back as soon as there is room or the inspector goes.
    layout.sidebar = showSidebar && !(isNarrow(width) && inspectorVisible);
    if (showAI)
        layout.right = RightPanel::ai;
    else if (inspectorVisible)
        layout.right = RightPanel::inspector;
    return layout;
}

DocumentLayout DocumentLayout::compute(const DocState& state, int width)
{
    return compute(state.mode(), width, state.showSidebar(), inspectorVisible(state),
                   state.showAI());
}

int DocumentLayout::sideColumnsWidth() const
{
    int width = sidebar ? sidebarWidth : 0;
    if (right == RightPanel::ai)
        width += aiPanelWidth;
    else if (right == RightPanel::inspector)
        width += inspectorWidth;
    return width;
}

} // namespace parvel
