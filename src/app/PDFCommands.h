#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QKeySequence>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace parvel {

class DocState;

// Every item of the menu bar.
enum class Command {
    // the application menu
    about, checkForUpdates, settings, quit,
    // File
    newDocument, open, close, save, saveAs,
    newFromClipboard, newFromScreenshot, addScreenshotAsPage, reopenClosedTab,
    saveAsTemplate, revertToOriginal,
    batch, newFromPictures,
    share, shareLink, myFiles, documentInfo, headerFooter, pageSize, compareText, password,
    signWithCertificate,
    exportFlattenedCopy, exportNotes,
    print,
    // Edit
    undo, redo, copy, selectAll,
    deleteSelection, deletePages, findInPDF, findNext, findPrevious,
    // View (initialEveryPage is the command palette's, in no menu)
    customizeToolbar, modeDocument, modePages, modeTools, askAI, commandPalette, signAndDate,
    initialEveryPage, addSigningRecord, zoomIn, zoomOut, fitToWindow, actualSize, previousPage, nextPage,
    startPresentation, readAloud, openSideBySide, showSidebar,
    // Tools
    toolSelect, toolHand, toolEditText, toolHighlight, toolUnderline, toolStrike, toolNote,
    toolText, toolInk, toolRect, toolOval, toolLine, toolArrow,
    deleteSelected, duplicate, allPDFTools, looksScanned,
    // Window
    openInSeparateWindow, bringAllIntoOneWindow, showSideBySide, welcome,
    // Help
    keyboardShortcuts, showTour,
};

inline size_t qHash(Command command, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(command), seed);
}

enum class MenuKind { app, file, edit, view, tools, window, help };

// One line of a menu: an item, or a divider when `command` is none.
struct MenuEntry {
    std::optional<Command> command;
    QString title;
    QKeySequence shortcut;
    // A second key for the same item, where the first one is often taken by the desktop.
    QKeySequence alternate;
};

struct MenuSpec {
    MenuKind kind;
    QString title;
    QList<MenuEntry> entries;
};

// A shortcut that two items were given; the first keeps it.
struct ShortcutClash {
    QKeySequence shortcut;
    QString keptBy;
    QString droppedFrom;
};

// The menu bar's content and rules, free of widgets: the items in their menus with titles and
// shortcuts, when each is enabled for the focused window's document state (none when no
// document window is focused), and the items that only change that state. The window layer
// builds the menus from it and carries out the rest (panels, page view, windows).
class PDFCommands {
public:
    // What the rules ask of other parts of the program. An absent hook means its feature is
    // not available, and the items that need it stay disabled.
    struct Hooks {
        std::function<bool(const QUrl& file)> hasOriginal;
        std::function<bool()> readerSpeaking;
        std::function<std::optional<QByteArray>(const DocState& state)> flattenedPDFData;
        std::function<QString(const DocState& state, const QString& baseName)> marksSummaryText;
        std::function<void(DocState& state)> addSigningRecord;
        std::function<void(DocState& state)> signAndDate;
        std::function<void(DocState& state)> initialEveryPage;
        // Hands the document as it is to the share menu.
        std::function<void(DocState& state)> share;
        // Asks for a newer version (the updater's "Check for Updates…").
        std::function<void()> checkForUpdates;
    };

    PDFCommands() = default;
    explicit PDFCommands(Hooks hooks) : m_hooks(std::move(hooks)) {}
    const Hooks& hooks() const { return m_hooks; }

    // The menus in menu-bar order. Each key sequence is bound once: where two items were given
    // the same key, the earlier one (in the order the groups are declared) keeps it.
    static QList<MenuSpec> menus();
    static const QList<ShortcutClash>& shortcutClashes();

    // Whether the item's feature exists in this build; items without one stay disabled.
    bool isAvailable(Command command) const;
    // The item's own rule, as if its feature existed.
    bool ruleAllows(Command command, const DocState* state, bool canUndo = false,
                    bool canRedo = false) const;
    bool isEnabled(Command command, const DocState* state, bool canUndo = false,
                   bool canRedo = false) const
    {
        return isAvailable(command) && ruleAllows(command, state, canUndo, canRedo);
    }
    // The title, which changes for "Read Aloud" while the reader speaks.
    QString title(Command command) const;

    // Carries out an item that only works on the document state. Answers false for the items
    // the window layer carries out (and does nothing then). Without a state nothing happens.
    static bool perform(Command command, DocState* state);

    // The DocState flag whose sheet the command opens; empty for other commands.
    static QString sheetFlag(Command command);

    // The export's base name: the file's name without its extension, else "Document".
    static QString baseName(const DocState& state);
    static QString flattenedCopyName(const DocState& state);
    static QString notesName(const DocState& state);

private:
    Hooks m_hooks;
};

} // namespace parvel
