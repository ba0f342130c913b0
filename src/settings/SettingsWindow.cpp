/*
 * Builds a tabbed window whose controls write straight to the settings store and listen to it for
 * changes made elsewhere. The constructor fills the missing hooks, adds the tabs, connects the tab
 * signal and then calls tabShown once by hand. tabShown remakes the fresh panes and sizes the
 * window from m_sizes, which grows in step with the tabs, so one index serves both. Controls block
 * their signals while they take over a stored value, so showing a value doesn't store it again.
 * Effects outside the window go through m_hooks, called after the setting they depend on has been
 * written.
 */
#include "settings/SettingsWindow.h"

#include "settings/SettingsAccountPane.h"
#include "cloud/CloudEnvironment.h"
#include "cloud/PDFAccount.h"
#include "mcp/MCPActivity.h"
#include "mcp/MCPSettings.h"
#include "platform/HomePath.h"
#include "platform/NotificationCenter.h"
#include "platform/Palette.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "platform/Symbols.h"
#include "settings/MyDetailsForm.h"
#include "system/DefaultPDFApp.h"
#include "system/FinderActions.h"
#include "window/GroupedForm.h"
#include "window/MiddleElidedLabel.h"
#include "window/WindowParts.h"
#include "platform/PlainToolTip.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace parvel {
namespace {

// A switch bound to a Bool preference: it stores every change, and shows the stored value when
// another part of the program changes it. `inverse` shows and stores the opposite ("Show
// suggestions" over hideSuggestions).
QCheckBox* switchFor(Settings& settings, const SettingKey& key, const QString& label,
                     QWidget* parent, QStringView suffix = {}, bool inverse = false)
{
    // The lambdas below hold `settings` and `key` by reference, so both must outlive the box. The
    // suffix is a view, so it is copied into a string they can keep.
    auto* box = new QCheckBox(label, parent);
    const QString variable = suffix.toString();
    const auto shown = [&settings, &key, variable, inverse] {
        // Comparing with `inverse` flips the value only when `inverse` is true: a stored
        // hideSuggestions of false gives false != true, so "Show suggestions" is ticked.
        return settingBool(settings, key, variable) != inverse;
    };
    // Set before the connection below, so building the switch writes nothing to the store.
    box->setChecked(shown());
    QObject::connect(box, &QCheckBox::toggled, parent, [&settings, &key, variable, inverse](bool on) {
        // The same flip on the way back: unticking "Show suggestions" stores false != true, which
        // is true.
        setSetting(settings, key, on != inverse, variable);
    });
    observeSetting(
        settings, key, box,
        [box, shown] {
            // Without the blocker, setChecked would emit toggled and write the value back to the
            // store that has just announced it. Other slots on toggled, such as the one in
            // addHotKeySwitch, stay silent here too: they run for a change made at the box, not
            // for one made elsewhere.
            const QSignalBlocker block(box);
            box->setChecked(shown());
        },
        variable);
    return box;
}

QLabel* captionLabel(const QString& text, QWidget* parent)
{
    return GroupedForm::captionLabel(text, parent);
}

// The chosen segment of a picker in the accent colour: the style's own pressed look is hard to
// tell from the others in a dark palette.
void markChosen(const QButtonGroup* group)
{
    // Goes over the whole group, because the button that has just lost the choice must give up its
    // colours as well.
    for (QAbstractButton* button : group->buttons()) {
        if (!button->isChecked()) {
            // An empty palette drops the button's own colours, so it inherits those of its parent
            // again.
            button->setPalette(QPalette());
            continue;
        }
        // Starts from the button's present palette, so only the two roles set below differ from
        // its neighbours.
        QPalette chosen = button->palette();
        chosen.setColor(QPalette::Button, Palette::accent.resolve(chosen));
        chosen.setColor(QPalette::ButtonText, Qt::white);
        button->setPalette(chosen);
    }
}

} // namespace

// Empty hooks make setDefaultHooks supply each hook that has a default.
SettingsWindow::SettingsWindow(Settings& settings, QWidget* parent)
    : SettingsWindow(settings, Hooks{}, parent)
{
}

// The settings are kept by reference and must outlive the window.
SettingsWindow::SettingsWindow(Settings& settings, Hooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Window), m_settings(settings), m_hooks(std::move(hooks))
{
    // Comes before any tab is built: the General tab asks isDefaultPDFApp while it is being made,
    // and the Account tab dereferences m_hooks.session.
    setDefaultHooks();
    setWindowTitle(tr("Settings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_menuBar = new QMenuBar(this);
    // The layout keeps the menu bar above its contents. Its height is therefore not part of a
    // tab's size, and tabShown adds it.
    layout->setMenuBar(m_menuBar);
    m_tabs = new QTabWidget(this);
    m_tabs->setDocumentMode(true);
    layout->addWidget(m_tabs);

    // The sizes given here are for the tab's content alone, without the menu bar and the tab bar.
    addTab(buildGeneralTab(), tr("General"), QStringLiteral("gearshape"), QSize(560, 640));
    addTab(buildAutomationsTab(), tr("Automations"), QStringLiteral("bolt.badge.clock"),
           QSize(560, 580));
    addTab(new MyDetailsForm(m_settings, this), tr("My details"),
           QStringLiteral("person.text.rectangle"), QSize(560, 520));
    // The pane made here is the one mcpSettings casts back to MCPSettings, so this must go on
    // returning that type.
    m_mcp.make = [this](QWidget* parent) { return m_hooks.makeMCPSettings(parent); };
    // No fixed size: tabShown asks the pane for its size hint instead.
    addFreshPane(m_mcp, tr("AI apps"), QStringLiteral("sparkles"), std::nullopt);
    addTab(new SettingsAccountPane(*m_hooks.session, m_hooks.openURL, this), tr("Account"),
           QStringLiteral("person.crop.circle"), QSize(560, 300));
    // Without the hook m_updates.tab stays -1, which no shown tab's index equals. tabShown then
    // leaves the tab as built here, and updatesPane stays null.
    if (m_hooks.makeUpdatesPane) {
        m_updates.make = m_hooks.makeUpdatesPane;
        addFreshPane(m_updates, tr("Updates"), QStringLiteral("arrow.triangle.2.circlepath"),
                     QSize(560, 260));
    } else {
        addTab(buildFallbackUpdatesTab(), tr("Updates"),
               QStringLiteral("arrow.triangle.2.circlepath"), QSize(560, 260));
    }

    // Connected only after the tabs are in. Adding the first tab makes it current and emits this
    // signal before addTab has stored its size, so tabShown would read past the end of m_sizes.
    connect(m_tabs, &QTabWidget::currentChanged, this, &SettingsWindow::tabShown);
    // The first tab became current before the connection existed, so its turn is taken by hand.
    tabShown(m_tabs->currentIndex());
}

// Fills only the hooks left empty, so what the caller passed stays. applyAppearance,
// makeUpdatesPane, registerGlobalHotKey, globalHotKeyAvailable and startWatchFolder get no
// default, and the code that uses them tests them first.
void SettingsWindow::setDefaultHooks()
{
    if (!m_hooks.makeMCPSettings) {
        m_hooks.makeMCPSettings = [this](QWidget* parent) {
            return new MCPSettings(m_settings, MCPActivity::shared(), parent);
        };
    }
    if (!m_hooks.isDefaultPDFApp)
        m_hooks.isDefaultPDFApp = [] { return DefaultPDFApp::isDefaultPDFApp(); };
    if (!m_hooks.makeDefaultPDFApp) {
        m_hooks.makeDefaultPDFApp = [](std::function<void()> done) {
            DefaultPDFApp::makeDefaultPDFApp(std::move(done));
        };
    }
    if (!m_hooks.chooseFolder) {
        m_hooks.chooseFolder = [](QWidget* parent) -> std::optional<QString> {
            const QString folder = QFileDialog::getExistingDirectory(parent, tr("Choose…"),
                                                                    QDir::homePath());
            // The dialog returns an empty string when cancelled. It becomes an empty optional
            // here, so chooseWatchedFolder has one test for any picker.
            return folder.isEmpty() ? std::nullopt : std::optional(folder);
        };
    }
    if (!m_hooks.openURL)
        m_hooks.openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    // The window doesn't own the session. The Account tab takes it by reference, so it must
    // outlive the window.
    if (!m_hooks.session)
        m_hooks.session = &PDFAccount::shared().session();
}

// The only place that adds to m_tabs, and it adds to m_sizes in the same step. A tab inserted any
// other way would shift the sizes of those after it.
void SettingsWindow::addTab(QWidget* content, const QString& title, const QString& symbol,
                            std::optional<QSize> size)
{
    m_tabs->addTab(content, Symbols::icon(symbol), title);
    m_sizes.push_back(size);
}

// The tab holds an empty page that lives as long as the window; tabShown puts a new pane into it
// each time. Nothing is made here, so an unvisited tab costs no pane.
void SettingsWindow::addFreshPane(FreshPane& pane, const QString& title, const QString& symbol,
                                  std::optional<QSize> size)
{
    auto* holder = new QWidget(m_tabs);
    pane.holder = new QVBoxLayout(holder);
    pane.holder->setContentsMargins(0, 0, 0, 0);
    // The count before the tab is added is the index it will get, so this has to be read ahead of
    // addTab.
    pane.tab = m_tabs->count();
    addTab(holder, title, symbol, size);
}

// Null until the tab has been shown once. After that it points to the pane made last, also while
// another tab is in front.
MCPSettings* SettingsWindow::mcpSettings() const
{
    return static_cast<MCPSettings*>(m_mcp.pane);
}

// Null until the tab has been shown, and for good when the fallback tab is used.
QWidget* SettingsWindow::updatesPane() const
{
    return m_updates.pane;
}

// Compares with the text on the tab, so the caller passes the title as translated. An unknown
// title changes nothing. Asking for the tab already in front emits no signal, so its pane isn't
// remade.
void SettingsWindow::showTab(const QString& title)
{
    for (int i = 0; i < m_tabs->count(); ++i) {
        if (m_tabs->tabText(i) == title)
            m_tabs->setCurrentIndex(i);
    }
}

// A spontaneous event comes from the window system, for instance when a minimized window is
// restored. The panes then stay as they are, with whatever the person was doing in them.
void SettingsWindow::showEvent(QShowEvent* event)
{
    // Showing the window again shows the panes made afresh, and the default PDF app, as they
    // are now, not as they were left.
    if (!event->spontaneous()) {
        // Another program can have taken over PDFs since the window was last shown.
        refreshDefaultApp();
        m_showTour->setEnabled(WindowParts::has(WindowPart::tour));
        // The current tab hasn't changed, so QTabWidget emits nothing and tabShown must be called
        // directly.
        tabShown(m_tabs->currentIndex());
    }
    QWidget::showEvent(event);
}

void SettingsWindow::tabShown(int index)
{
    // QTabWidget reports -1 when it has no current tab, and that can't index m_sizes.
    if (index < 0)
        return;
    for (FreshPane* fresh : {&m_mcp, &m_updates}) {
        if (index != fresh->tab)
            continue;
        // The old pane leaves the layout at once but is deleted only when control is back in the
        // event loop, in case one of its own handlers led here.
        if (fresh->pane) {
            fresh->holder->removeWidget(fresh->pane);
            fresh->pane->deleteLater();
        }
        // Made before the size is worked out below, because the AI apps tab takes its size from
        // m_mcp.pane. The parent is the page addFreshPane added, so the pane goes with the window.
        fresh->pane = fresh->make(m_tabs->widget(index));
        fresh->holder->addWidget(fresh->pane);
        fresh->pane->show();
    }
    // The window takes the size of the tab it shows (the AI apps pane sizes itself), but never
    // hides a tab's title behind the tab bar's scroll buttons.
    const QSize content = m_sizes[static_cast<std::size_t>(index)].value_or(
        index == m_mcp.tab ? m_mcp.pane->sizeHint() : m_tabs->widget(index)->sizeHint());
    const QSize tabBar = m_tabs->tabBar()->sizeHint();
    // The height kept for both bars is added to the content's. With hints of 24 for the menu bar
    // and 36 for the tab bar, the General tab's 560 × 640 gives a window of 560 × 700, or wider if
    // the tab bar needs more than 560.
    const int chrome = m_menuBar->sizeHint().height() + tabBar.height();
    resize(std::max(content.width(), tabBar.width()), content.height() + chrome);
}

// General

QWidget* SettingsWindow::buildGeneralTab()
{
    auto* form = new GroupedForm(this);
    addAppearanceSection(form);
    addComputerSection(form);
    addSavingSection(form);
    addHelpSection(form);
    return form;
}

// Three checkable buttons in one group act as a segmented picker. The stored value decides which
// is pressed, and a press stores and applies its value.
void SettingsWindow::addAppearanceSection(GroupedForm* form)
{
    QVBoxLayout* section = form->addSection(tr("Appearance"));
    auto* pickerRow = new QHBoxLayout;
    pickerRow->addWidget(new QLabel(tr("Appearance"), form), 1);
    // A QButtonGroup is exclusive unless told otherwise, so checking one button unchecks the one
    // before it.
    auto* choices = new QButtonGroup(form);
    const std::pair<QString, QString> options[] = {{tr("Automatic"), QStringLiteral("system")},
                                                   {tr("Light"), QStringLiteral("light")},
                                                   {tr("Dark"), QStringLiteral("dark")}};
    for (const auto& [label, value] : options) {
        auto* button = new QPushButton(label, form);
        button->setCheckable(true);
        // The value to store travels with the button, apart from its label, which changes with the
        // language.
        button->setProperty("appearance", value);
        choices->addButton(button);
        pickerRow->addWidget(button);
    }
    // Shows the stored value without applying it: only the person's choice here applies one.
    const auto showStored = [this, choices] {
        // Blocks the group rather than the buttons: buttonToggled is the signal that stores and
        // applies. The group still keeps the choice exclusive.
        const QSignalBlocker block(choices);
        const QString current = settingString(m_settings, SettingKeys::appearance);
        for (QAbstractButton* button : choices->buttons()) {
            // A stored value that matches none of the three leaves the buttons as they were.
            if (button->property("appearance").toString() == current)
                button->setChecked(true);
        }
        // The blocked signal would have recoloured the buttons, so it is done here.
        markChosen(choices);
    };
    showStored();
    observeSetting(m_settings, SettingKeys::appearance, choices, showStored);
    connect(choices, &QButtonGroup::buttonToggled, this, [this, choices](QAbstractButton* button,
                                                                        bool on) {
        // One choice arrives twice, for the button going off and for the one going on. Going from
        // Light to Dark recolours both times, but only the call with `on` true stores "dark".
        markChosen(choices);
        if (!on)
            return;
        const QString value = button->property("appearance").toString();
        // Stored first, so that whatever the hook runs already reads the new value.
        setSetting(m_settings, SettingKeys::appearance, value);
        if (m_hooks.applyAppearance)
            m_hooks.applyAppearance(value);
    });
    section->addLayout(pickerRow);
    section->addWidget(captionLabel(tr("Pages stay white, like paper. For dark pages too, pick "
                                       "Look › Night in the layout menu of the toolbar."),
                                    form));
}

// Builds the row that tells whether Parvel is the default PDF app. Its icon, text and button are
// drawn together by showDefaultApp.
void SettingsWindow::addComputerSection(GroupedForm* form)
{
    QVBoxLayout* section = form->addSection(tr("On this computer"));
    auto* row = new QHBoxLayout;
    m_defaultAppIcon = new QLabel(form);
    m_defaultAppText = new QLabel(form);
    m_makeDefault = new QPushButton(tr("Make Default"), form);
    connect(m_makeDefault, &QPushButton::clicked, this, [this] {
        // The desktop's answer is read again once xdg-mime has written the choice.
        QPointer<SettingsWindow> window(this);
        // The answer can come after the window has been closed and deleted. The guarded pointer is
        // null by then, and nothing is refreshed.
        m_hooks.makeDefaultPDFApp([window] {
            if (window)
                window->refreshDefaultApp();
        });
    });
    row->addWidget(m_defaultAppIcon);
    row->addWidget(m_defaultAppText);
    row->addStretch(1);
    row->addWidget(m_makeDefault);
    section->addLayout(row);
    // Must follow the creation of the icon, the text and the button, since showDefaultApp writes
    // to all three without a test.
    refreshDefaultApp();
    section->addWidget(switchFor(m_settings, SettingKeys::menuBarIcon,
                                 tr("Panel icon: drop zone and recent PDFs"), form));
}

// A palette change can arrive before the General tab has made its row, hence the null test. The
// row is only redrawn from m_isDefault; the desktop isn't asked again.
void SettingsWindow::changeEvent(QEvent* event)
{
    // The row coloured here rather than by the palette takes the new appearance's colours.
    if (event->type() == QEvent::PaletteChange && m_defaultAppIcon) {
        showDefaultApp();
    }
    QWidget::changeEvent(event);
}

// Asks the desktop and keeps the answer, so that a redraw for new colours costs no second
// question.
void SettingsWindow::refreshDefaultApp()
{
    m_isDefault = m_hooks.isDefaultPDFApp();
    showDefaultApp();
}

void SettingsWindow::showDefaultApp()
{
    const bool isDefault = m_isDefault;
    // The colour ends up inside the pixmap and as a fixed name in the style sheet. Neither follows
    // the palette by itself, which is why changeEvent calls this again.
    const QColor color = isDefault ? Palette::green.resolve(palette())
                                   : palette().color(QPalette::WindowText);
    m_defaultAppIcon->setPixmap(QPixmap::fromImage(Symbols::image(
        isDefault ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("doc"), 16, color)));
    m_defaultAppText->setText(isDefault ? tr("Parvel opens your PDFs")
                                        : tr("Another app opens your PDFs"));
    // The empty style sheet takes the green away again when another app has become the default.
    m_defaultAppText->setStyleSheet(isDefault ? QStringLiteral("color: %1;").arg(color.name())
                                              : QString());
    m_makeDefault->setVisible(!isDefault);
}

void SettingsWindow::addSavingSection(GroupedForm* form)
{
    QVBoxLayout* section = form->addSection(tr("Saving"));
    section->addWidget(switchFor(m_settings, SettingKeys::autosave, tr("Autosave"), form));
    section->addWidget(switchFor(m_settings, SettingKeys::confirmPageDelete,
                                 tr("Ask before deleting pages"), form));
    section->addWidget(
        switchFor(m_settings, SettingKeys::openInTabs, tr("Open PDFs in tabs"), form));
    section->addWidget(switchFor(m_settings, SettingKeys::sendAsk,
                                 tr("Share and Email: ask what to send"), form));
    // Starts empty; updateFooter writes the text at once and again on each change of the
    // preference.
    QLabel* footer = captionLabel({}, form);
    footer->setObjectName(QStringLiteral("savingFooter"));
    // Only the first sentence depends on autosave. It reads the store and not the switch, so a
    // change made elsewhere counts as well.
    const auto updateFooter = [this, footer] {
        footer->setText((settingBool(m_settings, SettingKeys::autosave)
                             ? tr("Changes are saved as you go.")
                             : tr("Press Ctrl+S to save; closing asks first.")) +
                        QLatin1Char(' ') +
                        tr("Drag a tab out of the tab bar to give it its own window."));
    };
    updateFooter();
    observeSetting(m_settings, SettingKeys::autosave, footer, updateFooter);
    form->addFooter(footer);
}

void SettingsWindow::addHelpSection(GroupedForm* form)
{
    QVBoxLayout* section = form->addSection(tr("Help"));
    // The last argument turns the switch round: ticked means that hideSuggestions is false.
    section->addWidget(switchFor(m_settings, SettingKeys::hideSuggestions,
                                 tr("Show suggestions in the sidebar"), form, {}, true));
    m_showTour = new QPushButton(tr("Show the tour again"), form);
    // The tour is shown over a document window by a part of its own; without it the button has
    // nothing to show.
    m_showTour->setEnabled(WindowParts::has(WindowPart::tour));
    connect(m_showTour, &QPushButton::clicked, this, [this] {
        // The flag is cleared before the notification goes out, so a receiver that reads it finds
        // the tour not yet done.
        setSetting(m_settings, SettingKeys::tourDone, false);
        NotificationCenter::shared().post(Notification::Tour);
    });
    section->addWidget(m_showTour, 0, Qt::AlignLeft);
}

// Automations

QWidget* SettingsWindow::buildAutomationsTab()
{
    auto* form = new GroupedForm(this);
    QVBoxLayout* automations = form->addSection(tr("Automations"));
    automations->addWidget(switchFor(m_settings, SettingKeys::restoreTabs,
                                     tr("Reopen my tabs when Parvel starts"), form));
    addHotKeySwitch(automations, form);
    addWatchedFolderSection(form);
    addFinderActionsSection(form);
    return form;
}

// Adds the switch, and where the desktop refuses global shortcuts also a note with the command to
// bind by hand.
void SettingsWindow::addHotKeySwitch(QVBoxLayout* section, QWidget* parent)
{
    QCheckBox* hotKey = switchFor(m_settings, SettingKeys::globalHotKey,
                                  tr("Ctrl+Alt+P from any app: Parvel with a new tab"), parent);
    hotKey->setObjectName(QStringLiteral("globalHotKey"));
    // switchFor connected its own slot first, and Qt calls slots in the order they were connected.
    // The preference is therefore stored by the time the hook reads it.
    connect(hotKey, &QCheckBox::toggled, this, [this] {
        if (m_hooks.registerGlobalHotKey)
            m_hooks.registerGlobalHotKey();
    });
    section->addWidget(hotKey);
    // An unset hook counts as available, so the note appears only after a definite no.
    if (!m_hooks.globalHotKeyAvailable || m_hooks.globalHotKeyAvailable())
        return;
    // Some desktops (Wayland sessions) give no program a shortcut of its own; their own
    // keyboard settings can run the command instead.
    hotKey->setEnabled(false);
    auto* note = captionLabel(tr("This desktop doesn't let apps take a shortcut of their own. "
                                 "For one, add a shortcut in the desktop's keyboard settings "
                                 "that runs this command:"),
                              parent);
    note->setObjectName(QStringLiteral("globalHotKeyUnavailable"));
    auto* command = new QLabel(QStringLiteral("parvel --new-tab"), parent);
    command->setObjectName(QStringLiteral("newTabCommand"));
    command->setTextFormat(Qt::PlainText);
    // Selectable, so the command can be copied into the desktop's settings.
    command->setTextInteractionFlags(Qt::TextSelectableByMouse);
    command->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    command->setContentsMargins(24, 0, 0, 0);
    note->setContentsMargins(24, 0, 0, 0);
    section->addWidget(note);
    section->addWidget(command);
}

// The caption for "none" and the path share one row; refreshWatchedFolder shows one of them and
// hides the other.
void SettingsWindow::addWatchedFolderSection(GroupedForm* form)
{
    QVBoxLayout* section = form->addSection(tr("Watched folder"));
    auto* row = new QHBoxLayout;
    m_noFolder = captionLabel(tr("None: new PDFs in a folder of your choice can open or be "
                                 "compressed by themselves."),
                              form);
    m_noFolder->setObjectName(QStringLiteral("noWatchedFolder"));
    // Room for two lines and 2 pixels more: with a line spacing of 15 the caption is at most 32
    // high.
    m_noFolder->setMaximumHeight(2 * m_noFolder->fontMetrics().lineSpacing() + 2);
    m_folderPath = new MiddleElidedLabel({}, form);
    m_folderPath->setObjectName(QStringLiteral("watchedFolder"));
    m_stopWatching = new QPushButton(tr("Stop"), form);
    auto* choose = new QPushButton(tr("Choose…"), form);
    connect(m_stopWatching, &QPushButton::clicked, this, &SettingsWindow::stopWatchedFolder);
    connect(choose, &QPushButton::clicked, this, &SettingsWindow::chooseWatchedFolder);
    row->addWidget(m_noFolder, 1);
    row->addWidget(m_folderPath, 1);
    row->addWidget(m_stopWatching);
    row->addWidget(choose);
    section->addLayout(row);

    // A widget of its own around the layout, because a layout can't be hidden and this row goes
    // away while no folder is watched.
    m_watchActionRow = new QWidget(form);
    auto* actionRow = new QHBoxLayout(m_watchActionRow);
    actionRow->setContentsMargins(0, 0, 0, 0);
    auto* action = new QComboBox(m_watchActionRow);
    action->setObjectName(QStringLiteral("watchAction"));
    action->addItem(tr("Open in Parvel"), QStringLiteral("open"));
    action->addItem(tr("Get a compressed copy"), QStringLiteral("compress"));
    // findData gives -1 for a stored value not in the list, and the box then shows no choice. The
    // blocker keeps that from being stored.
    const auto showAction = [this, action] {
        const QSignalBlocker block(action);
        action->setCurrentIndex(
            action->findData(settingString(m_settings, SettingKeys::watchAction)));
    };
    showAction();
    observeSetting(m_settings, SettingKeys::watchAction, action, showAction);
    connect(action, &QComboBox::currentIndexChanged, this, [this, action] {
        setSetting(m_settings, SettingKeys::watchAction, action->currentData().toString());
    });
    actionRow->addWidget(new QLabel(tr("New PDFs there"), m_watchActionRow), 1);
    actionRow->addWidget(action);
    section->addWidget(m_watchActionRow);

    refreshWatchedFolder();
    // Choosing and stopping only write the setting. The row changes through this observer, as it
    // does for a change made elsewhere.
    observeSetting(m_settings, SettingKeys::watchFolder, m_folderPath,
                   [this] { refreshWatchedFolder(); });
}

void SettingsWindow::refreshWatchedFolder()
{
    const QString folder = settingString(m_settings, SettingKeys::watchFolder);
    const bool watching = !folder.isEmpty();
    // The label shortens the path for reading, while the tool tip below gets the folder as stored.
    m_folderPath->setFullText(watching ? homeRelativePath(folder) : QString());
    m_folderPath->setToolTip(plainToolTip(folder));
    m_folderPath->setVisible(watching);
    m_noFolder->setVisible(!watching);
    m_stopWatching->setVisible(watching);
    m_watchActionRow->setVisible(watching);
}

void SettingsWindow::chooseWatchedFolder()
{
    const std::optional<QString> folder = m_hooks.chooseFolder(this);
    // Cancelling the picker leaves the present folder and its record of handled files as they are.
    if (!folder)
        return;
    // A new folder starts with nothing handled: what is already there counts as new.
    removeSetting(m_settings, SettingKeys::watchSeen);
    // Written after the old record is gone, so whoever reacts to the new folder doesn't meet the
    // previous folder's list.
    setSetting(m_settings, SettingKeys::watchFolder, *folder);
    if (m_hooks.startWatchFolder)
        m_hooks.startWatchFolder();
}

// Clears the record along with the folder, then runs the same hook as choosing does, so that the
// scan of the old folder ends.
void SettingsWindow::stopWatchedFolder()
{
    removeSetting(m_settings, SettingKeys::watchFolder);
    removeSetting(m_settings, SettingKeys::watchSeen);
    if (m_hooks.startWatchFolder)
        m_hooks.startWatchFolder();
}

void SettingsWindow::addFinderActionsSection(GroupedForm* form)
{
    QVBoxLayout* section = form->addSection(tr("File manager actions"));
    // The application rewrites the file managers' actions whenever one of these keys changes.
    for (const FinderActions::Item& item : FinderActions::items()) {
        // The item's id is the suffix of the key, so one key holds a separate value for each
        // action. The title is translated here, at run time.
        QCheckBox* box = switchFor(m_settings, SettingKeys::finderAction, tr(qPrintable(item.title)),
                                   form, item.id);
        box->setIcon(Symbols::icon(item.symbol));
        section->addWidget(box);
    }
    form->addFooter(
        captionLabel(tr("Right-click PDFs in your file manager › Actions (or Scripts)."), form));
}

// Updates

QWidget* SettingsWindow::buildFallbackUpdatesTab()
{
    // Built once and not remade when shown, since the running version can't change. Version 1.2
    // with build 34 reads "1.2 (34)".
    auto* form = new GroupedForm(this);
    QVBoxLayout* section = form->addSection(tr("Updates"));
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(tr("Version"), form), 1);
    auto* version = GroupedForm::secondaryLabel(
        cloudEnvironment().appVersion + QStringLiteral(" (") + cloudEnvironment().appBuild
            + QLatin1Char(')'),
        form);
    version->setTextFormat(Qt::PlainText);
    row->addWidget(version);
    section->addLayout(row);
    return form;
}

} // namespace parvel
