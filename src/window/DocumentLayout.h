#pragma once

#include "document/ViewState.h"

namespace parvel {

class DocState;

// Which columns a document window shows and how wide they are, worked out from the window's
// mode, the width its content has and the state's panel flags. Free of widgets so that the
// rules can be checked at any width.
struct DocumentLayout {
    // Below this content width the window is narrow; exactly this width is not.
    static constexpr int narrowBelow = 1140;
    static constexpr int sidebarWidth = 220;
    static constexpr int documentMinWidth = 420;
    static constexpr int aiPanelWidth = 320;
    static constexpr int inspectorWidth = 260;

    enum class Main { document, pages, tools };
    enum class RightPanel { none, inspector, ai };

    Main main = Main::document;
    bool sidebar = false;
    RightPanel right = RightPanel::none;

    bool operator==(const DocumentLayout&) const = default;

    static bool isNarrow(int width) { return width < narrowBelow; }
    // The inspector shows while it is wanted and has something to show: with a drawing tool
    // that is always, with Select and Hand only while something is selected.
    static bool inspectorVisible(const DocState& state);
    static DocumentLayout compute(DocMode mode, int width, bool showSidebar, bool inspectorVisible,
                                  bool showAI);
    static DocumentLayout compute(const DocState& state, int width);

    // The fixed widths of the shown side columns, dividers not counted.
    int sideColumnsWidth() const;
};

} // namespace parvel
