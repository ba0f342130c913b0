/*
 * Declares the menus with their shortcuts and answers four questions about a command: whether it
 * exists, whether it is enabled, what it is called and what it does to a DocState. The menus are
 * built once; in that pass a shortcut already taken by an earlier group is removed and noted as a
 * clash, and menus, shortcutClashes and title all read the result. Existence depends on installed
 * sheets, window parts and hooks, enabling on the document's state. perform handles sheets, modes,
 * tools and some document commands and answers false for the rest.
 */
#include "app/PDFCommands.h"

#include "document/DocState.h"
#include "document/Mark.h"
#include "window/DocumentSheets.h"
#include "window/WindowParts.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>

namespace parvel {
namespace {

QString tr(const char* text)
{
    // The context has to match the one in the translation files; when nothing is found, Qt gives
    // back the source text itself.
    return QCoreApplication::translate("PDFCommands", text);
}

// The alternate is a second key for the same command. Both keys take part in the search for
// clashes, each on its own.
MenuEntry item(Command command, const QString& title, QKeySequence shortcut = {},
               QKeySequence alternate = {})
{
    return MenuEntry{command, title, shortcut, alternate};
}

MenuEntry divider()
{
    // An entry with nothing filled in stands for the dividing line. It carries no keys, so the
    // search for clashes passes over it.
    return MenuEntry{};
}

constexpr auto Ctrl = Qt::ControlModifier;
constexpr auto Shift = Qt::ShiftModifier;
constexpr auto Alt = Qt::AltModifier;
constexpr auto Meta = Qt::MetaModifier;

QKeySequence keys(Qt::KeyboardModifiers modifiers, Qt::Key key)
{
    return QKeySequence(QKeyCombination(modifiers, key));
}

// The tool items, in their order; positions 1 to 9 take the digits, 10 and 11 both take 0.
const QList<std::pair<Command, Mark>>& toolList()
{
    // The position decides the digit in the Tools menu, so a tool inserted in the middle moves the
    // digits of those after it. markFor searches the same list: a tool left out here would have no
    // menu item and would not be handled as a mark by perform.
    static const QList<std::pair<Command, Mark>> list = {
        {Command::toolEditText, Mark::editText}, {Command::toolHighlight, Mark::highlight},
        {Command::toolUnderline, Mark::underline}, {Command::toolStrike, Mark::strike},
        {Command::toolNote, Mark::note},           {Command::toolText, Mark::text},
        {Command::toolInk, Mark::ink},             {Command::toolRect, Mark::rect},
        {Command::toolOval, Mark::oval},           {Command::toolLine, Mark::line},
        {Command::toolArrow, Mark::arrow},
    };
    return list;
}

std::optional<Mark> markFor(Command command)
{
    // Select and hand have no digit and stand outside toolList, so they are matched here by name.
    if (command == Command::toolSelect)
        return Mark::select;
    if (command == Command::toolHand)
        return Mark::hand;
    for (const auto& [c, mark] : toolList())
        if (c == command)
            return mark;
    // No mark tells perform that the command is not a tool, and it goes on to its other cases.
    return std::nullopt;
}

QList<MenuSpec> declaredMenus()
{
    // The order of this list is the order in which callers get the menus. It does not decide who
    // keeps a shared key; that is up to declarationOrder.
    QList<MenuSpec> menus;
    menus << MenuSpec{MenuKind::app, QStringLiteral("Parvel"),
                      {item(Command::about, tr("About Parvel")),
                       item(Command::checkForUpdates, tr("Check for Updates…")), divider(),
                       item(Command::settings, tr("Settings…"), keys(Ctrl, Qt::Key_Comma)),
                       divider(), item(Command::quit, tr("Quit Parvel"), keys(Ctrl, Qt::Key_Q))}};

    // Ctrl+Shift+T is declared here for Reopen Closed Tab and again for All PDF Tools. File comes
    // before Tools in declarationOrder, so the key stays here and the other entry loses it.
    menus << MenuSpec{
        MenuKind::file,
        tr("File"),
        {item(Command::newDocument, tr("New"), keys(Ctrl, Qt::Key_N)),
         item(Command::open, tr("Open…"), keys(Ctrl, Qt::Key_O)), divider(),
         item(Command::close, tr("Close"), keys(Ctrl, Qt::Key_W)),
         item(Command::save, tr("Save"), keys(Ctrl, Qt::Key_S)),
         item(Command::saveAs, tr("Save As…"), keys(Ctrl | Shift, Qt::Key_S)), divider(),
         item(Command::newFromClipboard, tr("New PDF from Clipboard"), keys(Ctrl | Shift, Qt::Key_N)),
         item(Command::newFromScreenshot, tr("New PDF from Screenshot"),
              keys(Ctrl | Alt | Shift, Qt::Key_5)),
         item(Command::addScreenshotAsPage, tr("Add Screenshot as Page")),
         item(Command::reopenClosedTab, tr("Reopen Closed Tab"), keys(Ctrl | Shift, Qt::Key_T)),
         divider(), item(Command::saveAsTemplate, tr("Save as Template")),
         item(Command::revertToOriginal, tr("Revert to Original…")), divider(),
         item(Command::batch, tr("Batch…"), keys(Ctrl | Shift, Qt::Key_B)),
         item(Command::newFromPictures, tr("New PDF from Pictures…")), divider(),
         item(Command::share, tr("Share…")),
         item(Command::shareLink, tr("Share Link…"), keys(Ctrl | Shift, Qt::Key_L)),
         item(Command::myFiles, tr("My Files…"), keys(Ctrl | Shift, Qt::Key_O)),
         item(Command::documentInfo, tr("Document Info…"), keys(Ctrl, Qt::Key_I)),
         item(Command::headerFooter, tr("Header & Footer…")),
         item(Command::pageSize, tr("Page Size…")), item(Command::compareText, tr("Compare Text…")),
         item(Command::password, tr("Password…")),
         item(Command::signWithCertificate, tr("Sign with a certificate…")), divider(),
         item(Command::exportFlattenedCopy, tr("Export Flattened Copy…")),
         item(Command::exportNotes, tr("Export Notes…")), divider(),
         item(Command::print, tr("Print…"), keys(Ctrl, Qt::Key_P))}};

    menus << MenuSpec{MenuKind::edit,
                      tr("Edit"),
                      {item(Command::undo, tr("Undo"), keys(Ctrl, Qt::Key_Z)),
                       item(Command::redo, tr("Redo"), keys(Ctrl | Shift, Qt::Key_Z)), divider(),
                       item(Command::copy, tr("Copy"), keys(Ctrl, Qt::Key_C)),
                       item(Command::selectAll, tr("Select All"), keys(Ctrl, Qt::Key_A)), divider(),
                       item(Command::deleteSelection, tr("Delete Selection")),
                       item(Command::deletePages, tr("Delete Pages"), keys(Ctrl, Qt::Key_Backspace)),
                       divider(), item(Command::findInPDF, tr("Find in PDF"), keys(Ctrl, Qt::Key_F)),
                       item(Command::findNext, tr("Find Next"), keys(Ctrl, Qt::Key_G)),
                       item(Command::findPrevious, tr("Find Previous"), keys(Ctrl | Shift, Qt::Key_G))}};

    // The digits with Ctrl alone belong to this menu. The tools use Ctrl and Meta together, so
    // Ctrl+1 for Document and Ctrl+Meta+1 for the first tool are different keys.
    menus << MenuSpec{
        MenuKind::view,
        tr("View"),
        {item(Command::customizeToolbar, tr("Customize Toolbar…")), divider(),
         item(Command::modeDocument, tr("Document"), keys(Ctrl, Qt::Key_1)),
         item(Command::modePages, tr("Pages"), keys(Ctrl, Qt::Key_2)),
         item(Command::modeTools, tr("Tools"), keys(Ctrl, Qt::Key_3)),
         item(Command::askAI, tr("Ask AI"), keys(Ctrl, Qt::Key_J)),
         item(Command::commandPalette, tr("Command Palette…"), keys(Ctrl, Qt::Key_K)),
         item(Command::signAndDate, tr("Sign & Date the Signature Lines")),
         item(Command::addSigningRecord, tr("Add Signing Record Page")),
         item(Command::zoomIn, tr("Zoom In"), keys(Ctrl, Qt::Key_Plus)),
         item(Command::zoomOut, tr("Zoom Out"), keys(Ctrl, Qt::Key_Minus)),
         item(Command::fitToWindow, tr("Fit to Window"), keys(Ctrl, Qt::Key_0)),
         item(Command::actualSize, tr("Actual Size"), keys(Ctrl | Alt, Qt::Key_0)), divider(),
         // Many desktops switch workspaces on Ctrl+Alt+arrows before we see them.
         item(Command::previousPage, tr("Previous Page"), keys(Ctrl | Alt, Qt::Key_Up),
              keys(Ctrl, Qt::Key_PageUp)),
         item(Command::nextPage, tr("Next Page"), keys(Ctrl | Alt, Qt::Key_Down),
              keys(Ctrl, Qt::Key_PageDown)),
         divider(),
         item(Command::startPresentation, tr("Start Presentation"), keys(Ctrl | Alt, Qt::Key_P)),
         item(Command::readAloud, tr("Read Aloud"), keys(Ctrl | Alt, Qt::Key_R)),
         item(Command::openSideBySide, tr("Open Side by Side…")), divider(),
         item(Command::showSidebar, tr("Show Sidebar"), keys(Ctrl | Meta, Qt::Key_L))}};

    // The tool titles come from label, so the menu shows the same names as the marks themselves.
    // The entries with digits are added from toolList in the loop below.
    MenuSpec tools{MenuKind::tools,
                   tr("Tools"),
                   {item(Command::toolSelect, label(Mark::select), QKeySequence(Qt::Key_V)),
                    item(Command::toolHand, label(Mark::hand), keys(Ctrl | Alt, Qt::Key_H)),
                    divider()}};
    int position = 1;
    for (const auto& [command, mark] : toolList()) {
        // Qt numbers the digit keys in sequence, so position 3 gives Key_3. Line is tenth and
        // arrow eleventh, and both ask for 0; the search for clashes then leaves the key with line
        // and clears it for arrow.
        const Qt::Key digit = position <= 9 ? Qt::Key(Qt::Key_0 + position) : Qt::Key_0;
        tools.entries << item(command, label(mark), keys(Ctrl | Meta, digit));
        ++position;
    }
    tools.entries << divider() << item(Command::deleteSelected, tr("Delete Selected"))
                  << item(Command::duplicate, tr("Duplicate"), keys(Ctrl, Qt::Key_D)) << divider()
                  << item(Command::allPDFTools, tr("All PDF Tools…"), keys(Ctrl | Shift, Qt::Key_T))
                  << item(Command::looksScanned, tr("Looks Scanned…"), keys(Ctrl | Shift, Qt::Key_K));
    menus << tools;

    menus << MenuSpec{
        MenuKind::window,
        tr("Window"),
        {item(Command::openInSeparateWindow, tr("Open in Separate Window"), keys(Ctrl | Alt, Qt::Key_N)),
         item(Command::bringAllIntoOneWindow, tr("Bring All Into One Window")),
         item(Command::showSideBySide, tr("Show Side by Side"), keys(Ctrl | Meta, Qt::Key_S)),
         divider(), item(Command::welcome, tr("Welcome to Parvel"))}};

    menus << MenuSpec{MenuKind::help,
                      tr("Help"),
                      {item(Command::keyboardShortcuts, tr("Keyboard Shortcuts"), keys(Ctrl, Qt::Key_Slash)),
                       item(Command::showTour, tr("Show the Tour"))}};
    return menus;
}

// The order in which the groups are declared decides who keeps a shared key: File (with its
// print item), Edit, Tools, View, Window, Help, then the application menu.
const QList<MenuKind>& declarationOrder()
{
    // Each kind of menu has to stand here once. A kind left out would never be looked at in built,
    // so its entries would keep keys that another menu already owns.
    static const QList<MenuKind> order = {MenuKind::file, MenuKind::edit,   MenuKind::tools,
                                          MenuKind::view, MenuKind::window, MenuKind::help,
                                          MenuKind::app};
    return order;
}

// Both lists come from one pass, so the clashes explain exactly the keys that are missing from the
// menus beside them.
struct Built {
    QList<MenuSpec> menus;
    QList<ShortcutClash> clashes;
};

const Built& built()
{
    // Built on the first call and kept until the program ends. The titles are translated at that
    // moment, so a translator has to be installed before anything asks for the menus.
    static const Built result = [] {
        Built b;
        b.menus = declaredMenus();
        QHash<QKeySequence, QString> owners;
        // Going through the kinds outside and the menus inside hands out the keys in declaration
        // order, while b.menus keeps the order in which the menus are shown.
        for (MenuKind kind : declarationOrder()) {
            for (MenuSpec& menu : b.menus) {
                if (menu.kind != kind)
                    continue;
                for (MenuEntry& entry : menu.entries) {
                    // Pointers, so that clearing a key changes the entry itself. An entry's main
                    // key is claimed before its alternate, and losing one leaves the other in
                    // place.
                    for (QKeySequence* key : {&entry.shortcut, &entry.alternate}) {
                        if (key->isEmpty())
                            continue;
                        if (owners.contains(*key)) {
                            // Noted before the key is cleared, because the clash needs it. The
                            // owner comes first, then the loser: for Ctrl+Shift+T that is Reopen
                            // Closed Tab, then All PDF Tools. The loser stays in its menu without
                            // that key.
                            b.clashes << ShortcutClash{*key, owners.value(*key), entry.title};
                            *key = QKeySequence();
                            continue;
                        }
                        owners.insert(*key, entry.title);
                    }
                }
            }
        }
        return b;
    }();
    return result;
}

} // namespace

QList<MenuSpec> PDFCommands::menus()
{
    // Returned by value, so a caller may change its list without touching the one that title
    // searches.
    return built().menus;
}

const QList<ShortcutClash>& PDFCommands::shortcutClashes()
{
    // The reference stays valid for the rest of the run, as it points into the static result.
    return built().clashes;
}

bool PDFCommands::isAvailable(Command command) const
{
    // A command that opens a sheet or a view of the window exists once that part installed it.
    if (const QString flag = sheetFlag(command); !flag.isEmpty())
        return DocumentSheets::has(flag);
    // The commands left here depend on a part of the window or on a hook. Any command not named
    // counts as available, so a new one with such a need has to get its own case.
    switch (command) {
    case Command::modePages: return WindowParts::has(WindowPart::pagesView);
    case Command::modeTools: return WindowParts::has(WindowPart::toolsPage);
    case Command::askAI: return WindowParts::has(WindowPart::aiPanel);
    case Command::commandPalette: return WindowParts::has(WindowPart::commandPalette);
    case Command::showSidebar: return WindowParts::has(WindowPart::sidebar);
    // Find goes to the sidebar's search tab.
    case Command::findInPDF: return WindowParts::has(WindowPart::sidebar);
    case Command::showTour: return WindowParts::has(WindowPart::tour);
    case Command::openSideBySide: return WindowParts::has(WindowPart::sideBySide);
    // For the hooks only their presence is tested; none is called here. What a hook answers
    // matters later, in ruleAllows and title.
    case Command::checkForUpdates: return bool(m_hooks.checkForUpdates);
    case Command::readAloud: return bool(m_hooks.readerSpeaking);
    case Command::revertToOriginal: return bool(m_hooks.hasOriginal);
    case Command::exportFlattenedCopy: return bool(m_hooks.flattenedPDFData);
    case Command::exportNotes: return bool(m_hooks.marksSummaryText);
    case Command::addSigningRecord: return bool(m_hooks.addSigningRecord);
    case Command::signAndDate: return bool(m_hooks.signAndDate);
    case Command::initialEveryPage: return bool(m_hooks.initialEveryPage);
    case Command::share: return bool(m_hooks.share);
    default: return true;
    }
}

QString PDFCommands::sheetFlag(Command command)
{
    // Sheet flags: the window shows the matching sheet while its flag is set.
    static const QHash<Command, QString> flags = {
        {Command::batch, QStringLiteral("showBatch")},
        {Command::shareLink, QStringLiteral("showShareLink")},
        {Command::myFiles, QStringLiteral("showMyFiles")},
        {Command::documentInfo, QStringLiteral("showInfo")},
        {Command::headerFooter, QStringLiteral("showHeaderFooter")},
        {Command::pageSize, QStringLiteral("showPageSize")},
        {Command::compareText, QStringLiteral("showCompare")},
        {Command::password, QStringLiteral("showProtect")},
        {Command::signWithCertificate, QStringLiteral("showCertSign")},
        {Command::customizeToolbar, QStringLiteral("showCustomizeTools")},
        {Command::allPDFTools, QStringLiteral("showTools")},
        {Command::looksScanned, QStringLiteral("showScan")},
        {Command::keyboardShortcuts, QStringLiteral("showShortcuts")},
    };
    // A command without a sheet gets an empty string, which isAvailable and perform take as "not a
    // sheet". The names are also the keys by which DocumentSheets is asked, so a name changed here
    // has to change where the sheet is registered.
    return flags.value(command);
}

bool PDFCommands::ruleAllows(Command command, const DocState* state, bool canUndo,
                             bool canRedo) const
{
    // Judges only the state of the document; whether the command's part is installed is the
    // business of isAvailable, so a menu item needs both answers. A null state means that there is
    // no document, and each case that uses the state tests it first.
    switch (command) {
    // Always enabled: they need no document, or do nothing without one.
    case Command::about:
    case Command::checkForUpdates:
    case Command::settings:
    case Command::quit:
    case Command::newDocument:
    case Command::open:
    case Command::newFromClipboard:
    case Command::newFromScreenshot:
    case Command::reopenClosedTab:
    case Command::newFromPictures:
    case Command::zoomIn:
    case Command::zoomOut:
    case Command::fitToWindow:
    case Command::actualSize:
    case Command::previousPage:
    case Command::nextPage:
    case Command::showSidebar:
    case Command::toolSelect:
    case Command::toolHand:
    case Command::toolEditText:
    case Command::toolHighlight:
    case Command::toolUnderline:
    case Command::toolStrike:
    case Command::toolNote:
    case Command::toolText:
    case Command::toolInk:
    case Command::toolRect:
    case Command::toolOval:
    case Command::toolLine:
    case Command::toolArrow:
    case Command::openInSeparateWindow:
    case Command::bringAllIntoOneWindow:
    case Command::showSideBySide:
    case Command::welcome:
    case Command::keyboardShortcuts:
    case Command::showTour: return true;

    // The order of the tests matters: the URL is dereferenced only when there is one, and the hook
    // is called only when it is set, since calling an empty std::function throws.
    case Command::revertToOriginal:
        return state && state->fileURL() && m_hooks.hasOriginal &&
               m_hooks.hasOriginal(*state->fileURL());
    // canUndo and canRedo come from the caller; here they count only with a document whose edits
    // are not being held.
    case Command::undo: return state && canUndo && !state->editsHeld();
    case Command::redo: return state && canRedo && !state->editsHeld();
    case Command::deleteSelection: return state && state->canDeleteSelection();
    // Pages can be deleted only in the pages mode and with at least one selected, so a selection
    // left over while another mode is showing does not enable the command.
    case Command::deletePages:
        return state && !state->editsHeld() && state->mode() == DocState::Mode::pages &&
               !state->selectedPages().isEmpty();
    // Without search results there is nothing to step through, in either direction.
    case Command::findNext:
    case Command::findPrevious: return state && !state->results().isEmpty();
    case Command::deleteSelected:
    case Command::duplicate: return state && !state->editsHeld() && state->selected().has_value();
    case Command::signAndDate:
    case Command::initialEveryPage: return state && !state->editsHeld();

    // A command added without a case of its own ends here and is disabled while no document is
    // open.
    default: return state != nullptr; // needs a document
    }
}

QString PDFCommands::title(Command command) const
{
    // While the reader is speaking the same command stops it, so the title is asked for anew each
    // time instead of coming from the stored menu.
    if (command == Command::readAloud && m_hooks.readerSpeaking && m_hooks.readerSpeaking())
        return tr("Stop Reading Aloud");
    for (const MenuSpec& menu : built().menus)
        for (const MenuEntry& entry : menu.entries)
            if (entry.command == command)
                return entry.title;
    // A command that is in no menu has no title: initialEveryPage has rules above but no entry, so
    // it gets an empty string.
    return {};
}

// The answer says whether the command is handled here, not whether anything changed: with a null
// state a handled command does nothing and still answers true. The groups are tried in turn,
// sheets, modes, tools and then the single commands.
bool PDFCommands::perform(Command command, DocState* state)
{
    static const QHash<Command, DocState::Mode> modes = {
        {Command::modeDocument, DocState::Mode::document},
        {Command::modePages, DocState::Mode::pages},
        {Command::modeTools, DocState::Mode::tools},
    };

    if (const QString flag = sheetFlag(command); !flag.isEmpty()) {
        if (state) {
            // A sheet that is not registered gives a null pointer, and nothing is shown. Otherwise
            // sheet->set, a pointer to a member of DocState, is read first and then called on the
            // state.
            if (const SheetFlag* sheet = DocumentSheets::flag(flag))
                (state->*sheet->set)(true);
        }
        return true;
    }
    if (const auto mode = modes.find(command); mode != modes.end()) {
        if (state)
            state->setMode(mode.value());
        return true;
    }
    if (const std::optional<Mark> mark = markFor(command)) {
        if (state)
            state->setMark(*mark);
        return true;
    }
    // While an assistant answer is being applied, the document takes no edit from the menus.
    const bool edits = command == Command::deleteSelection || command == Command::deletePages ||
                       command == Command::deleteSelected || command == Command::duplicate;
    // Answering true counts the held command as dealt with, so the caller does not try it by
    // another way. ruleAllows disables menu items, but a command can also arrive here without that
    // check.
    if (edits && state && state->editsHeld())
        return true;
    switch (command) {
    case Command::commandPalette:
        if (state)
            state->setShowPalette(true);
        return true;
    case Command::deleteSelection:
        if (state)
            state->deleteSelection();
        return true;
    case Command::deletePages:
        if (state)
            state->confirmDeletePages(state->selectedPages());
        return true;
    case Command::findInPDF:
        if (state) {
            // The tab is chosen before the sidebar is shown, so the sidebar opens on the search.
            // Unlike showSidebar below this never hides it: asking for find twice leaves it open.
            if (state->sidebar() != SidebarTab::search)
                state->setSidebar(SidebarTab::search);
            state->setShowSidebar(true);
        }
        return true;
    case Command::findNext:
    case Command::findPrevious:
        // The number is the direction: 1 for the next result, -1 for the previous one.
        if (state)
            state->findNext(command == Command::findNext ? 1 : -1);
        return true;
    case Command::askAI:
        if (state) {
            // The document mode is set first, and only then the panel is switched. It is a toggle,
            // so asking a second time hides the panel again.
            if (state->mode() != DocState::Mode::document)
                state->setMode(DocState::Mode::document);
            state->setShowAI(!state->showAI());
        }
        return true;
    case Command::deleteSelected:
        if (state && state->selected()) {
            // A copy, so the annotation is still at hand if removing it clears the selection it
            // was read from.
            const pdf::Annotation annotation = *state->selected();
            const pdf::Page page = annotation.page();
            // An annotation that belongs to no page is left alone, as removing it needs the page.
            if (page)
                state->removeAnnotation(annotation, page);
        }
        return true;
    case Command::duplicate:
        if (state && state->selected())
            state->duplicateAnnotation(*state->selected());
        return true;
    case Command::previousPage:
    case Command::nextPage:
        // From index 4 this asks for 5 or 3. The sum is passed on as it is, without a look at the
        // number of pages.
        if (state)
            state->goToPage(state->pageIndex() + (command == Command::nextPage ? 1 : -1));
        return true;
    case Command::showSidebar:
        if (state)
            state->setShowSidebar(!state->showSidebar());
        return true;
    // False leaves the command to the caller; save, print and quit, for example, end here.
    default: return false;
    }
}

QString PDFCommands::baseName(const DocState& state)
{
    // Only the last suffix goes: "report.v2.pdf" gives "report.v2". A document without a URL, or
    // whose URL has no local path, takes the fixed name below, so the suggested names never start
    // empty.
    if (state.fileURL() && !state.fileURL()->toLocalFile().isEmpty())
        return QFileInfo(state.fileURL()->toLocalFile()).completeBaseName();
    return QStringLiteral("Document");
}

QString PDFCommands::flattenedCopyName(const DocState& state)
{
    // "report.pdf" is suggested as "report (flattened).pdf", so the copy's name differs from that
    // of the document it comes from.
    return baseName(state) + QStringLiteral(" (flattened).pdf");
}

QString PDFCommands::notesName(const DocState& state)
{
    // The escape is an en dash, so "report.pdf" gives "report – notes.txt".
    return baseName(state) + QStringLiteral(" \u2013 notes.txt");
}

} // namespace parvel
