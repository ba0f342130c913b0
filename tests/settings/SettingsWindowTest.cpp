/*
 * Drives the settings window through its widgets and checks both directions: a click must end up
 * as a stored key, and a key written from outside must move the widgets. The store is built over a
 * path whose old file has just been removed, and the actions that would reach the desktop are
 * hooks that record their calls in plain counters, flags and lists. Most widgets are found by the
 * exact text they show, so their wording is part of what is tested. Hooks are handed over when the
 * window is built, so a test that needs a different one changes it before calling make().
 */
#include "settings/SettingsAccountPane.h"
#include "settings/SettingsWindow.h"
#include "cloud/Session.h"
#include "mcp/MCPActivity.h"
#include "mcp/MCPSettings.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "support/TestEnvironment.h"
#include "window/WindowParts.h"
#include "support/QtWaits.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

using namespace parvel;

namespace {

std::unique_ptr<Settings> freshSettings()
{
    const QString path = test::homeDir() + QStringLiteral("/settings-window.json");
    // Callers share one fixed path, so a file left by an earlier test would still be there for the
    // next store, and the checks for default values would be at the mercy of the order in which
    // tests run.
    QFile::remove(path);
    return std::make_unique<Settings>(path);
}

// A window that reaches nothing outside the test: the desktop's default app, its folder dialog,
// its browser and the shared account are all stand-ins.
struct WindowFixture {
    // The window gets a reference to this store and hooks that point back into the fixture, so the
    // fixture has to outlive the window. The tests declare the fixture first, which makes the
    // window go first.
    std::unique_ptr<Settings> settings = freshSettings();
    // The lambda is called on the spot, so the hooks are already filled in when the session's
    // constructor runs.
    Session session{[] {
        Session::Hooks hooks;
        hooks.refreshInBackground = false;
        hooks.readKeyringLater = true;
        hooks.openURL = [](const QUrl&) {};
        return hooks;
    }()};
    bool isDefault = false;
    QStringList applied;
    int hotKeyRegistrations = 0;
    int watchStarts = 0;
    // Empty stands for a folder dialog that was cancelled; a path stands for the folder that was
    // picked.
    std::optional<QString> chosenFolder;
    SettingsWindow::Hooks hooks;

    // The hooks capture this, so a copied or moved fixture would leave them pointing at the old
    // object. The tests create it as a local and keep it in place.
    WindowFixture()
    {
        hooks.applyAppearance = [this](const QString& value) { applied << value; };
        hooks.isDefaultPDFApp = [this] { return isDefault; };
        // The flag changes before done() is called, and both happen within the click. When the
        // window asks isDefaultPDFApp again it gets the new answer, and the test needs no waiting.
        hooks.makeDefaultPDFApp = [this](std::function<void()> done) {
            isDefault = true;
            done();
        };
        hooks.registerGlobalHotKey = [this] { ++hotKeyRegistrations; };
        hooks.startWatchFolder = [this] { ++watchStarts; };
        hooks.chooseFolder = [this](QWidget*) { return chosenFolder; };
        hooks.openURL = [](const QUrl&) {};
        hooks.session = &session;
    }
    std::unique_ptr<SettingsWindow> make() { return std::make_unique<SettingsWindow>(*settings, hooks); }
};

// Returns the first descendant of type T whose text matches exactly, hidden ones included, because
// findChildren() does not look at visibility. No match gives a null pointer, and many callers
// dereference the result directly, so a changed label shows up as a crash there and not as a
// failed expectation.
template <typename T> T* byText(QWidget& window, const QString& text)
{
    for (T* widget : window.findChildren<T*>()) {
        if (widget->text() == text)
            return widget;
    }
    return nullptr;
}

QCheckBox* switchNamed(QWidget& window, const QString& text)
{
    return byText<QCheckBox>(window, text);
}

} // namespace

TEST(SettingsWindow, TabsInOrderWithTheAIAppsPaneMadeEachTimeItShows)
{
    // The store, the activity and the counters are captured by reference in the factories below,
    // so they are declared before the window and destroyed after it.
    auto settings = freshSettings();
    MCPActivity activity(*settings);
    int made = 0;
    SettingsWindow::Hooks hooks;
    hooks.isDefaultPDFApp = [] { return false; };
    hooks.makeMCPSettings = [&](QWidget* parent) {
        ++made;
        MCPSettings::Hooks paneHooks;
        paneHooks.clients = [] { return std::vector<MCPClients>{}; };
        return new MCPSettings(*settings, activity, paneHooks, parent);
    };
    int updatesMade = 0;
    hooks.makeUpdatesPane = [&](QWidget* parent) {
        ++updatesMade;
        return new QLabel("Updates pane", parent);
    };
    SettingsWindow window(*settings, hooks);
    QTabWidget* tabs = window.tabs();
    // A fatal check, because the lines below index the tabs by number.
    ASSERT_EQ(tabs->count(), 6);
    EXPECT_EQ(tabs->tabText(0), "General");
    EXPECT_EQ(tabs->tabText(1), "Automations");
    EXPECT_EQ(tabs->tabText(2), "My details");
    EXPECT_EQ(tabs->tabText(3), "AI apps");
    EXPECT_EQ(tabs->tabText(4), "Account");
    EXPECT_EQ(tabs->tabText(5), "Updates");
    for (int i = 0; i < tabs->count(); ++i)
        EXPECT_FALSE(tabs->tabIcon(i).isNull()) << i;
    EXPECT_EQ(window.windowTitle(), "Settings");

    window.show();
    // Showing the window does not make the pane; only showing its tab does, so the pointer is
    // still null here and the count goes to 1 after the next call.
    EXPECT_EQ(window.mcpSettings(), nullptr);
    window.showTab("AI apps");
    ASSERT_TRUE(window.mcpSettings());
    EXPECT_TRUE(window.mcpSettings()->isVisible());
    EXPECT_EQ(made, 1);
    // The window takes the pane's own size, and is wide enough for every tab's title.
    const int wide = std::max(560, tabs->tabBar()->sizeHint().width());
    EXPECT_EQ(window.width(), wide);

    // The folder list is read when the pane is made: a change made elsewhere shows next time.
    settings->setValue("mcpFolders", QStringList{"/srv/pdfs"});
    // Leaving the tab and coming back is what replaces the pane. The width has to stay put on the
    // way, so that the window does not jump between tabs.
    window.showTab("General");
    EXPECT_EQ(window.width(), wide);
    window.showTab("AI apps");
    EXPECT_EQ(made, 2);
    EXPECT_EQ(window.mcpSettings()->folders(), QStringList{"/srv/pdfs"});
    // The replaced pane is expected to go through deleteLater(), which waits for an event loop
    // that is not running here. Without delivering those events by hand, the old pane could still
    // be counted next to the new one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window.findChildren<MCPSettings*>().size(), 1);

    // The Updates pane too reads its switches afresh each time its tab shows.
    window.showTab("Updates");
    // Asking for the tab that is already showing makes nothing new. The four calls Updates,
    // Updates, Account, Updates therefore make two panes: one for the first, one for the return
    // from Account.
    window.showTab("Updates");
    window.showTab("Account");
    window.showTab("Updates");
    EXPECT_EQ(updatesMade, 2);
    ASSERT_TRUE(window.updatesPane());
    EXPECT_TRUE(window.updatesPane()->isVisible());
    // The menu bar and tab bar heights vary with style and font, so they are taken from their size
    // hints and added to the fixed 260.
    EXPECT_EQ(window.height(), 260 + window.menuBar()->sizeHint().height() +
                                   window.tabs()->tabBar()->sizeHint().height());
}

TEST(SettingsWindow, AFreshInstallShowsEveryDefault)
{
    WindowFixture f;
    auto window = f.make();
    // Nothing has been stored at this point, so a checked box can only come from the default. The
    // suggestions switch is on because its key, hideSuggestions, has the opposite sense and is
    // absent.
    for (const char* on :
         {"Panel icon: drop zone and recent PDFs", "Autosave", "Ask before deleting pages",
          "Open PDFs in tabs", "Share and Email: ask what to send",
          "Show suggestions in the sidebar", "Reopen my tabs when Parvel starts",
          "Ctrl+Alt+P from any app: Parvel with a new tab", "Open in Parvel",
          "New PDF from Selection with Parvel"}) {
        QCheckBox* box = switchNamed(*window, on);
        ASSERT_TRUE(box) << on;
        EXPECT_TRUE(box->isChecked()) << on;
    }
    EXPECT_TRUE(byText<QPushButton>(*window, "Automatic")->isChecked());
    EXPECT_FALSE(byText<QPushButton>(*window, "Dark")->isChecked());
    EXPECT_TRUE(window->findChild<QLabel*>("savingFooter")
                    ->text()
                    .startsWith("Changes are saved as you go."));
    EXPECT_TRUE(byText<QLabel>(*window, "Another app opens your PDFs"));
    // The window has not been shown, so isVisible() would be false for every widget in it.
    // isHidden() still tells which ones were hidden on purpose.
    EXPECT_FALSE(byText<QPushButton>(*window, "Make Default")->isHidden());

    // No watched folder: the invitation, no Stop, no choice of what to do.
    EXPECT_TRUE(window->findChild<QLabel*>("noWatchedFolder")->text().startsWith("None:"));
    EXPECT_FALSE(window->findChild<QLabel*>("noWatchedFolder")->isHidden());
    EXPECT_TRUE(window->findChild<QLabel*>("watchedFolder")->isHidden());
    EXPECT_TRUE(byText<QPushButton>(*window, "Stop")->isHidden());
    // The combo box's parent is hidden as a whole. The combo's own isHidden() would not reveal
    // that, since it reports only the widget's own state.
    EXPECT_TRUE(window->findChild<QComboBox*>("watchAction")->parentWidget()->isHidden());
    // No Print-dialog switch: the desktop's print dialogs have no per-user PDF menu.
    for (QCheckBox* box : window->findChildren<QCheckBox*>())
        EXPECT_FALSE(box->text().contains("Print")) << box->text().toStdString();
    EXPECT_TRUE(byText<QLabel>(*window, "Right-click PDFs in your file manager › Actions (or "
                                        "Scripts)."));

    auto* account = window->findChild<SettingsAccountPane*>();
    ASSERT_TRUE(account);
    EXPECT_FALSE(account->showsSignedIn());
    // Without the updates part the tab still tells which version runs.
    window->showTab("Updates");
    EXPECT_TRUE(byText<QLabel>(*window, "Version"));
}

TEST(SettingsWindow, TheSavingFooterFollowsAutosaveWhereverItChanges)
{
    WindowFixture f;
    auto window = f.make();
    QLabel* footer = window->findChild<QLabel*>("savingFooter");
    QCheckBox* autosave = switchNamed(*window, "Autosave");
    autosave->click();
    // The fallback passed is true, so a false result proves that the click stored the key; a
    // missing key would read as true.
    EXPECT_FALSE(f.settings->boolValue("autosave", true));
    EXPECT_EQ(footer->text(), "Press Ctrl+S to save; closing asks first. Drag a tab out of the tab "
                              "bar to give it its own window.");
    // The save-status pill's switch writes the same key.
    f.settings->setValue("autosave", true);
    EXPECT_TRUE(autosave->isChecked());
    EXPECT_EQ(footer->text(), "Changes are saved as you go. Drag a tab out of the tab bar to give "
                              "it its own window.");
}

TEST(SettingsWindow, AppearanceIsAppliedOnlyWhenThePersonChoosesOne)
{
    WindowFixture f;
    // Stored before the window is made, so the Dark button shows that the window reads the key at
    // the start, while the empty list shows that reading it is not choosing it.
    f.settings->setValue("appearance", "dark");
    auto window = f.make();
    window->show();
    EXPECT_TRUE(f.applied.isEmpty()); // showing the window applies nothing
    EXPECT_TRUE(byText<QPushButton>(*window, "Dark")->isChecked());

    byText<QPushButton>(*window, "Light")->click();
    EXPECT_EQ(f.applied, QStringList{"light"});
    EXPECT_EQ(f.settings->stringValue("appearance"), "light");

    // Set elsewhere (the panel icon's menu applies it itself): shown, not applied again.
    f.settings->setValue("appearance", "system");
    EXPECT_TRUE(byText<QPushButton>(*window, "Automatic")->isChecked());
    // The list still has its single entry from the click on Light. A second entry would mean that
    // the window treats a followed key as a choice.
    EXPECT_EQ(f.applied, QStringList{"light"});
}

// Each control shows its key's new value when another part of the program writes it.
TEST(SettingsWindow, ControlsFollowTheirKeysChangedElsewhere)
{
    WindowFixture f;
    auto window = f.make();
    // The stored value and the expected box state are separate fields because hideSuggestions is
    // inverted: storing true must leave "Show suggestions in the sidebar" unchecked.
    struct Case {
        const char* key;
        QString label;
        bool stored;
        bool shown;
    };
    const Case cases[] = {
        {"menuBarIcon", "Panel icon: drop zone and recent PDFs", false, false},
        {"confirmPageDelete", "Ask before deleting pages", false, false},
        {"hideSuggestions", "Show suggestions in the sidebar", true, false},
        {"globalHotKey", "Ctrl+Alt+P from any app: Parvel with a new tab", false, false},
        {"finder.compress", "Compress with Parvel", false, false},
    };
    for (const Case& c : cases) {
        f.settings->setValue(c.key, c.stored);
        EXPECT_EQ(switchNamed(*window, c.label)->isChecked(), c.shown) << c.key;
    }
    // Following a key is not a change of the person's: the hot key is left alone.
    EXPECT_EQ(f.hotKeyRegistrations, 0);

    // Writing the key alone has to bring out the Stop button, with no click on Choose.
    f.settings->setValue("watchFolder", test::homeDir() + "/Scans");
    EXPECT_FALSE(byText<QPushButton>(*window, "Stop")->isHidden());
    f.settings->setValue("watchAction", "compress");
    EXPECT_EQ(window->findChild<QComboBox*>("watchAction")->currentText(), "Get a compressed copy");
}

TEST(SettingsWindow, SwitchesStoreTheirKeysAndTheHotKeyIsRegisteredAgain)
{
    WindowFixture f;
    auto window = f.make();
    // The switch starts on, so the click turns it off, and "do not show" is stored as
    // hideSuggestions = true.
    switchNamed(*window, "Show suggestions in the sidebar")->click();
    EXPECT_EQ(f.settings->value("hideSuggestions"), QVariant(true));
    switchNamed(*window, "Protect with a Password with Parvel")->click();
    EXPECT_EQ(f.settings->value("finder.protect"), QVariant(false));
    switchNamed(*window, "Ctrl+Alt+P from any app: Parvel with a new tab")->click();
    EXPECT_EQ(f.settings->value("globalHotKey"), QVariant(false));
    // The registration hook runs when the switch is turned off as well, so it has to read the key
    // to know whether a hot key is wanted.
    EXPECT_EQ(f.hotKeyRegistrations, 1);
    EXPECT_FALSE(window->findChild<QLabel*>("globalHotKeyUnavailable"));
}

TEST(SettingsWindow, WithoutAGlobalShortcutTheSwitchOffersTheCommand)
{
    WindowFixture f;
    // The fixture leaves this hook unset, and the previous test expects no "unavailable" label in
    // that case. Only an explicit false disables the switch and brings out the command.
    f.hooks.globalHotKeyAvailable = [] { return false; };
    auto window = f.make();
    EXPECT_FALSE(window->findChild<QCheckBox*>("globalHotKey")->isEnabled());
    ASSERT_TRUE(window->findChild<QLabel*>("globalHotKeyUnavailable"));
    EXPECT_EQ(window->findChild<QLabel*>("newTabCommand")->text(), "parvel --new-tab");
}

TEST(SettingsWindow, ShowTheTourAgainPostsTheTourNotification)
{
    // The button is enabled only while a tour part is installed. The factory may return no widget,
    // since the test looks only at the notification. The registration is shared by the process, so
    // it is taken out again below.
    WindowParts::install(WindowPart::tour, [](DocState&, const QString&, QWidget*) {
        return static_cast<QWidget*>(nullptr);
    });
    WindowFixture f;
    auto window = f.make();
    window->show();
    int posted = 0;
    QObject context;
    NotificationCenter::shared().observe("ParvelTour", &context,
                                         [&](const QVariantMap&) { ++posted; });
    // Starts as true so that the reset to false by the click can be seen.
    f.settings->setValue("tourDone", true);
    QPushButton* tour = byText<QPushButton>(*window, "Show the tour again");
    ASSERT_TRUE(tour->isEnabled());
    tour->click();
    QTRY_COMPARE(posted, 1);
    EXPECT_EQ(f.settings->value("tourDone"), QVariant(false));
    // Already false: posted all the same; the window stays open.
    tour->click();
    QTRY_COMPARE(posted, 2);
    EXPECT_TRUE(window->isVisible());
    WindowParts::uninstall(WindowPart::tour);

    // Without the tour's part the button has nothing to show.
    window->hide();
    // The button's state is worked out again when the window shows, which is why the window is
    // hidden first after the part was removed.
    window->show();
    EXPECT_FALSE(tour->isEnabled());
}

TEST(SettingsWindow, TheWatchedFolderIsChosenAndStopped)
{
    WindowFixture f;
    // Leftover from an earlier folder. It has to survive a cancelled dialog and go as soon as a
    // new folder is chosen.
    f.settings->setValue("watchSeen", QStringList{"/old/a.pdf"});
    auto window = f.make();
    QPushButton* choose = byText<QPushButton>(*window, "Choose…");

    choose->click(); // cancelled
    EXPECT_FALSE(f.settings->contains("watchFolder"));
    EXPECT_TRUE(f.settings->contains("watchSeen"));
    EXPECT_EQ(f.watchStarts, 0);

    f.chosenFolder = QDir::homePath() + "/Scans";
    choose->click();
    EXPECT_EQ(f.settings->stringValue("watchFolder"), *f.chosenFolder);
    EXPECT_FALSE(f.settings->contains("watchSeen"));
    EXPECT_EQ(f.watchStarts, 1);
    // The chosen folder lies under the home directory, so the label shortens that part to "~",
    // while the stored value keeps the full path.
    EXPECT_EQ(window->findChild<QLabel*>("watchedFolder")->text(), "~/Scans");
    EXPECT_TRUE(window->findChild<QLabel*>("noWatchedFolder")->isHidden());
    QComboBox* action = window->findChild<QComboBox*>("watchAction");
    EXPECT_FALSE(action->parentWidget()->isHidden());
    action->setCurrentIndex(1);
    EXPECT_EQ(f.settings->stringValue("watchAction"), "compress");

    f.settings->setValue("watchSeen", QStringList{"/new/b.pdf"});
    byText<QPushButton>(*window, "Stop")->click();
    EXPECT_FALSE(f.settings->contains("watchFolder"));
    EXPECT_FALSE(f.settings->contains("watchSeen"));
    // Stopping calls the same hook as starting, after one call for the choice, hence 2. The hook
    // therefore has to cope with the folder key being absent.
    EXPECT_EQ(f.watchStarts, 2);
    EXPECT_FALSE(window->findChild<QLabel*>("noWatchedFolder")->isHidden());
}

TEST(SettingsWindow, MakeDefaultShowsTheDesktopsNewAnswer)
{
    WindowFixture f;
    auto window = f.make();
    QPushButton* make = byText<QPushButton>(*window, "Make Default");
    make->click();
    EXPECT_TRUE(byText<QLabel>(*window, "Parvel opens your PDFs"));
    EXPECT_TRUE(make->isHidden());
}

TEST(SettingsWindow, TheAccountTabShowsTheSignedInAccount)
{
    WindowFixture f;
    // The pane is built directly, so that showAccount() can be given accounts made by hand without
    // any sign-in.
    SettingsAccountPane pane(f.session, [](const QUrl&) {});
    Me emailOnly;
    emailOnly.user.email = "zoe@example.com";
    pane.showAccount(emailOnly);
    EXPECT_TRUE(pane.showsSignedIn());
    EXPECT_EQ(pane.title(), "zoe@example.com");
    EXPECT_EQ(pane.avatarLetter(), "Z");
    EXPECT_EQ(pane.subtitle(), "");

    Me named = emailOnly;
    named.user.name = "Émile";
    pane.showAccount(named);
    EXPECT_EQ(pane.title(), "Émile");
    // A letter outside ASCII has to come through whole, not as its first byte.
    EXPECT_EQ(pane.avatarLetter(), "É");
    EXPECT_EQ(pane.subtitle(), "zoe@example.com");

    pane.showAccount(std::nullopt);
    EXPECT_FALSE(pane.showsSignedIn());
}

// "Don't ask again" in the send choice is undone here.
TEST(SettingsWindow, TheAskWhatToSendSwitchTurnsTheQuestionBackOn)
{
    WindowFixture f;
    // Both keys are written before the window is made, so the unchecked box comes from the first
    // reading and not from following a change.
    f.settings->setValue("sendAsk", false);
    f.settings->setValue("sendWhat", "flattened");
    auto window = f.make();
    QCheckBox* ask = switchNamed(*window, "Share and Email: ask what to send");
    ASSERT_TRUE(ask);
    EXPECT_FALSE(ask->isChecked());
    ask->click();
    EXPECT_EQ(f.settings->value("sendAsk"), QVariant(true));
}
