#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace parvel {

class DocState;

// The views of a document window that other parts of the program make: the sidebar, the
// inspector, the assistant's panel, the page grid, the tools page, the second PDF shown beside
// the canvas, the feedback button and the command palette. Each part installs its maker once
// at start-up; a window leaves the place of a part that has none empty.
enum class WindowPart {
    sidebar,        // DocSidebar, 220 wide
    inspector,      // Inspector, 260 wide
    aiPanel,        // AIPanel, 320 wide
    pagesView,      // PagesView: the whole window in Pages mode
    toolsPage,      // ToolsPage: the whole window in Tools mode
    sideBySide,     // SideBySide: shows DocState::sideDoc; its close control clears it
    feedbackButton, // FeedbackButton: sets DocState::showFeedback
    commandPalette, // CommandPalette: its close action clears DocState::showPalette
    replaceBar,     // ReplaceBar: the search tab's find and replace bar
    tour,           // the first-run tour over the window, shown from DocState::tourStep
    sendButtons,    // the toolbar's e-mail and share buttons, side by side
    languagePill,   // LanguagePill: the status bar's language of the PDF; sets showTranslate
};

class WindowParts {
public:
    // `name` is the document's display name ("Document" for a never-saved one).
    using Maker = std::function<QWidget*(DocState& state, const QString& name, QWidget* parent)>;

    static void install(WindowPart part, Maker maker);
    static void uninstall(WindowPart part);
    static bool has(WindowPart part);
    static Maker maker(WindowPart part);
    // A new view of the part, or null when no maker is installed.
    static QWidget* make(WindowPart part, DocState& state, const QString& name, QWidget* parent);
};

} // namespace parvel
