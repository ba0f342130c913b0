/*
 * Connects the command palette's rows, known by string ids, to the menu commands. The palette
 * calls two hooks, one asking whether a row is available and one carrying it out; both translate
 * the id with paletteCommand and pass the command to the shell's functions. The "headings" row has
 * no menu command, so both hooks handle it themselves before the lookup.
 */
#include "app/PaletteCommands.h"

#include "document/DocState.h"
#include "sidebar/CommandPalette.h"
#include "utilities/Headings.h"

#include <QHash>

namespace parvel {

std::optional<Command> paletteCommand(const QString& id)
{
    // Built on the first call and kept. Ids must match exactly, case included; two of them, "ai"
    // and "askai", lead to the same command.
    static const QHash<QString, Command> commands = {
        {QStringLiteral("tool:select"), Command::toolSelect},
        {QStringLiteral("tool:hand"), Command::toolHand},
        {QStringLiteral("tool:editText"), Command::toolEditText},
        {QStringLiteral("tool:highlight"), Command::toolHighlight},
        {QStringLiteral("tool:underline"), Command::toolUnderline},
        {QStringLiteral("tool:strike"), Command::toolStrike},
        {QStringLiteral("tool:note"), Command::toolNote},
        {QStringLiteral("tool:text"), Command::toolText},
        {QStringLiteral("tool:ink"), Command::toolInk},
        {QStringLiteral("tool:rect"), Command::toolRect},
        {QStringLiteral("tool:oval"), Command::toolOval},
        {QStringLiteral("tool:line"), Command::toolLine},
        {QStringLiteral("tool:arrow"), Command::toolArrow},
        {QStringLiteral("q:scan"), Command::looksScanned},
        {QStringLiteral("q:tools"), Command::modeTools},
        {QStringLiteral("signall"), Command::signAndDate},
        {QStringLiteral("initials"), Command::initialEveryPage},
        {QStringLiteral("del"), Command::deletePages},
        {QStringLiteral("pages"), Command::modePages},
        {QStringLiteral("hf"), Command::headerFooter},
        {QStringLiteral("size"), Command::pageSize},
        {QStringLiteral("compare"), Command::compareText},
        {QStringLiteral("template"), Command::saveAsTemplate},
        {QStringLiteral("revert"), Command::revertToOriginal},
        {QStringLiteral("shot"), Command::addScreenshotAsPage},
        {QStringLiteral("ai"), Command::askAI},
        {QStringLiteral("askai"), Command::askAI},
        {QStringLiteral("toolbar"), Command::customizeToolbar},
        {QStringLiteral("reopen"), Command::reopenClosedTab},
        {QStringLiteral("settings"), Command::settings},
    };
    const auto it = commands.constFind(id);
    return it == commands.constEnd() ? std::nullopt : std::optional(*it);
}

// Both functions of `shell` must be set, as the hooks call them without a check, and an empty
// std::function throws when called. They are moved into the hooks, which keep them after this
// returns.
void installPaletteHooks(PaletteShell shell)
{
    CommandPalette::Hooks hooks;
    // Three answers are possible: "headings" is always true, "hf" gets whatever the shell says
    // about Command::headerFooter at that moment, and an id with no command gets nullopt, which is
    // distinct from false.
    hooks.available = [isAvailable = std::move(shell.isAvailable)](const QString& id) -> std::optional<bool> {
        if (id == QLatin1String("headings"))
            return true;
        if (const std::optional<Command> command = paletteCommand(id))
            return isAvailable(*command);
        return std::nullopt;
    };
    hooks.perform = [perform = std::move(shell.perform)](const QString& id, DocState& state) {
        if (id == QLatin1String("headings")) {
            bookmarksFromHeadings(&state); // not awaited: it reports its own outcome
            return;
        }
        // Availability isn't asked again here, and an id without a command does nothing.
        if (const std::optional<Command> command = paletteCommand(id))
            perform(*command, state);
    };
    CommandPalette::setHooks(std::move(hooks));
}

} // namespace parvel
