/*
 * Checks the menu table and the rules that decide when its commands can be used. The table tests
 * walk PDFCommands::menus() directly; the others run commands on a three-page document whose view
 * is a fake that records what it is asked to do. A command passes through separate questions:
 * ruleAllows looks at the document's state, isAvailable at whether the program can carry it out,
 * and isEnabled gives the answer a menu would use. Calling perform then changes the state or asks
 * the view to move.
 */
#include "app/PDFCommands.h"
#include "document/DocState.h"

#include "../document/DocStateFixture.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QUrl>

using namespace parvel;

namespace {

// Returns the first entry with this command, or nothing when no menu holds it.
std::optional<MenuEntry> entryFor(Command command)
{
    for (const MenuSpec& menu : PDFCommands::menus())
        for (const MenuEntry& entry : menu.entries)
            if (entry.command == command)
                return entry;
    return std::nullopt;
}

QKeySequence shortcutOf(Command command)
{
    // value() throws when the command is in no menu, so a missing item fails the test instead of
    // passing for one without a key.
    return entryFor(command).value().shortcut;
}

class PDFCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        state = std::make_unique<DocState>(test::numberedFile(3));
        state->setView(&view);
    }
    // Declared before the state, which is given a pointer to it, so the view outlives the state on
    // destruction.
    test::FakeView view;
    std::unique_ptr<DocState> state;
};

} // namespace

TEST(PDFCommandsMenus, EveryKeyIsBoundOnceAndTheEarlierItemKeepsASharedOne)
{
    QHash<QKeySequence, QString> seen;
    for (const MenuSpec& menu : PDFCommands::menus()) {
        for (const MenuEntry& entry : menu.entries) {
            for (const QKeySequence& key : {entry.shortcut, entry.alternate}) {
                // Items without a key would otherwise all clash with one another on the empty
                // sequence.
                if (key.isEmpty())
                    continue;
                EXPECT_FALSE(seen.contains(key))
                    << key.toString().toStdString() << " on " << entry.title.toStdString()
                    << " and " << seen.value(key).toStdString();
                seen.insert(key, entry.title);
            }
        }
    }
    // Two pairs ask for the same key, and the loser is left with none: Reopen Closed Tab keeps
    // Ctrl+Shift+T and All PDF Tools goes without, as Arrow does beside Line.
    EXPECT_EQ(shortcutOf(Command::reopenClosedTab), QKeySequence("Ctrl+Shift+T"));
    EXPECT_TRUE(shortcutOf(Command::allPDFTools).isEmpty());
    EXPECT_EQ(shortcutOf(Command::toolLine), QKeySequence("Meta+Ctrl+0"));
    EXPECT_TRUE(shortcutOf(Command::toolArrow).isEmpty());
    // The size is asserted first because the lines below index into the list.
    ASSERT_EQ(PDFCommands::shortcutClashes().size(), 2);
    EXPECT_EQ(PDFCommands::shortcutClashes()[0].keptBy, "Line");
    EXPECT_EQ(PDFCommands::shortcutClashes()[0].droppedFrom, "Arrow");
    EXPECT_EQ(PDFCommands::shortcutClashes()[1].keptBy, "Reopen Closed Tab");
    EXPECT_EQ(PDFCommands::shortcutClashes()[1].droppedFrom, "All PDF Tools…");
}

TEST(PDFCommandsMenus, ToolsTakeDigitsByPositionAndKeysUseLinuxModifiers)
{
    EXPECT_EQ(shortcutOf(Command::toolEditText), QKeySequence("Meta+Ctrl+1"));
    // Digits follow the tools' places in the menu: Edit Text has 1 and Oval 9, while Line has 0.
    EXPECT_EQ(shortcutOf(Command::toolOval), QKeySequence("Meta+Ctrl+9"));
    EXPECT_EQ(shortcutOf(Command::toolSelect), QKeySequence(Qt::Key_V));
    EXPECT_EQ(entryFor(Command::toolStrike)->title, "Strike through");
    EXPECT_EQ(shortcutOf(Command::newFromScreenshot), QKeySequence("Ctrl+Alt+Shift+5"));
    EXPECT_EQ(shortcutOf(Command::deletePages), QKeySequence("Ctrl+Backspace"));
    EXPECT_EQ(shortcutOf(Command::showSideBySide), QKeySequence("Meta+Ctrl+S"));
    EXPECT_EQ(shortcutOf(Command::previousPage), QKeySequence("Ctrl+Alt+Up"));
    // Desktops take Ctrl+Alt+arrows for workspaces; these keys they leave alone.
    EXPECT_EQ(entryFor(Command::previousPage)->alternate, QKeySequence("Ctrl+PgUp"));
    EXPECT_EQ(entryFor(Command::nextPage)->alternate, QKeySequence("Ctrl+PgDown"));
    // The menu-bar order: the application menu first, Tools after View.
    QStringList titles;
    for (const MenuSpec& menu : PDFCommands::menus())
        titles << menu.title;
    EXPECT_EQ(titles, QStringList({"Parvel", "File", "Edit", "View", "Tools", "Window", "Help"}));
}

TEST_F(PDFCommandsTest, WithoutADocumentOnlyTheItemsThatNeedNoneAreAllowed)
{
    // Asks the rule alone, with no hooks set, so whether the program can carry out an item plays
    // no part in these two lists.
    const PDFCommands commands;
    for (Command always : {Command::newFromClipboard, Command::newFromScreenshot,
                           Command::reopenClosedTab, Command::newFromPictures,
                           Command::openInSeparateWindow, Command::showSideBySide,
                           Command::keyboardShortcuts, Command::showTour, Command::about,
                           Command::checkForUpdates, Command::zoomIn, Command::toolHighlight})
        EXPECT_TRUE(commands.ruleAllows(always, nullptr)) << int(always);
    for (Command needs : {Command::print, Command::addScreenshotAsPage, Command::batch,
                          Command::documentInfo, Command::exportNotes, Command::findInPDF,
                          Command::deleteSelection, Command::deletePages, Command::findNext,
                          Command::revertToOriginal, Command::modePages, Command::deleteSelected,
                          Command::startPresentation, Command::save})
        EXPECT_FALSE(commands.ruleAllows(needs, nullptr)) << int(needs);
    // Nothing happens without a document, for the items carried out on the state.
    EXPECT_TRUE(PDFCommands::perform(Command::findInPDF, nullptr));
    EXPECT_FALSE(PDFCommands::perform(Command::print, nullptr));
}

TEST_F(PDFCommandsTest, RulesFollowTheDocumentState)
{
    PDFCommands commands;
    EXPECT_TRUE(commands.isEnabled(Command::print, state.get()));
    // A selected page isn't enough by itself; deleting pages is allowed only once the mode changes
    // too.
    state->setSelectedPages({1});
    EXPECT_FALSE(commands.ruleAllows(Command::deletePages, state.get())); // document mode
    state->setMode(DocState::Mode::pages);
    EXPECT_TRUE(commands.ruleAllows(Command::deletePages, state.get()));
    EXPECT_TRUE(commands.isEnabled(Command::deleteSelection, state.get()));

    EXPECT_FALSE(commands.ruleAllows(Command::findNext, state.get()));
    // One result is enough to turn the search steps on, even a default-made selection, because
    // what it holds doesn't matter to the rule.
    state->setResults({pdf::Selection()});
    EXPECT_TRUE(commands.isEnabled(Command::findPrevious, state.get()));

    // Undo goes by the flags passed in and not by the document: the same state gives both answers,
    // and the third argument decides.
    EXPECT_FALSE(commands.isEnabled(Command::undo, state.get(), false, false));
    EXPECT_TRUE(commands.isEnabled(Command::undo, state.get(), true, false));

    // Revert asks whether an original is kept for the file; no file, no revert.
    EXPECT_FALSE(commands.isAvailable(Command::revertToOriginal));
    PDFCommands::Hooks hooks;
    hooks.hasOriginal = [](const QUrl& url) { return url.fileName() == "kept.pdf"; };
    commands = PDFCommands(hooks);
    // The hook is in place now, but the document has no file to ask about, so the item stays off
    // until a URL is set. The hook compares only the file name, so /tmp/kept.pdf needn't exist.
    EXPECT_FALSE(commands.isEnabled(Command::revertToOriginal, state.get()));
    state->setFileURL(QUrl::fromLocalFile("/tmp/kept.pdf"));
    EXPECT_TRUE(commands.isEnabled(Command::revertToOriginal, state.get()));

    // Items whose screens are not part of the program stay disabled whatever the rule says.
    EXPECT_FALSE(commands.isEnabled(Command::batch, state.get()));
    EXPECT_FALSE(commands.isEnabled(Command::exportFlattenedCopy, state.get()));
}

TEST_F(PDFCommandsTest, FindInPDFShowsTheSearchTabOnceAndAskAIToggles)
{
    QSignalSpy sidebar(state.get(), &DocState::sidebarChanged);
    QSignalSpy shown(state.get(), &DocState::showSidebarChanged);
    state->setShowSidebar(false);
    PDFCommands::perform(Command::findInPDF, state.get());
    EXPECT_EQ(state->sidebar(), SidebarTab::search);
    EXPECT_TRUE(state->showSidebar());
    // The spies also caught the changes made on the way here, so the counts are noted now and
    // compared after the second call. Finding again must leave an open search tab alone and send
    // no further signal.
    const qsizetype sidebarCount = sidebar.size();
    const qsizetype shownCount = shown.size();
    PDFCommands::perform(Command::findInPDF, state.get());
    EXPECT_EQ(sidebar.size(), sidebarCount);
    EXPECT_EQ(shown.size(), shownCount);

    // The assistant belongs to document mode, so asking for it from the pages switches back.
    // Asking again hides it and leaves the mode alone.
    state->setMode(DocState::Mode::pages);
    PDFCommands::perform(Command::askAI, state.get());
    EXPECT_EQ(state->mode(), DocState::Mode::document);
    EXPECT_TRUE(state->showAI());
    PDFCommands::perform(Command::askAI, state.get());
    EXPECT_FALSE(state->showAI());
    EXPECT_EQ(state->mode(), DocState::Mode::document);

    PDFCommands::perform(Command::documentInfo, state.get());
    EXPECT_TRUE(state->showInfo());
    PDFCommands::perform(Command::toolArrow, state.get());
    EXPECT_EQ(state->mark(), Mark::arrow);
}

TEST_F(PDFCommandsTest, PageCommandsStayWithinTheDocument)
{
    // Page indexes start at zero, so this document runs from 0 to 2. At either end the view is
    // still asked to go to a page, but to the one already shown: 0 stays 0 and 2 stays 2, while 1
    // moves on to 2.
    state->setPageIndex(0);
    PDFCommands::perform(Command::previousPage, state.get());
    EXPECT_EQ(view.calls.last(), "goToPage:0");
    state->setPageIndex(2);
    PDFCommands::perform(Command::nextPage, state.get());
    EXPECT_EQ(view.calls.last(), "goToPage:2");
    state->setPageIndex(1);
    PDFCommands::perform(Command::nextPage, state.get());
    EXPECT_EQ(view.calls.last(), "goToPage:2");
}

TEST_F(PDFCommandsTest, ExportNamesComeFromTheFileOrDocument)
{
    // With no file behind it, the document goes by the name Document.
    EXPECT_EQ(PDFCommands::flattenedCopyName(*state), "Document (flattened).pdf");
    EXPECT_EQ(PDFCommands::notesName(*state), "Document \u2013 notes.txt");
    state->setFileURL(QUrl::fromLocalFile("/tmp/Report.pdf"));
    EXPECT_EQ(PDFCommands::flattenedCopyName(*state), "Report (flattened).pdf");
    EXPECT_EQ(PDFCommands::notesName(*state), "Report \u2013 notes.txt");
    // Only the last ending is removed, so a dot inside the name survives.
    state->setFileURL(QUrl::fromLocalFile("/tmp/Q1.Report.pdf"));
    EXPECT_EQ(PDFCommands::baseName(*state), "Q1.Report");
}
