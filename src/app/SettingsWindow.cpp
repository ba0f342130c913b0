/*
 * Builds a tabbed settings window whose controls write straight to a shared Settings object. The
 * constructor fills the tabs, notes a fixed content size or none for each, and only then connects
 * tabShown, which sizes the window when the current tab changes or the program shows the window.
 * The AI apps tab starts as an empty page, and tabShown puts a newly made pane into it. Switches
 * and the saving footer also observe their settings, so changes made elsewhere reach them.
 * Settings is held by reference and has to outlive the window.
 */
#include "app/SettingsWindow.h"

#include "mcp/MCPActivity.h"
#include "mcp/MCPSettings.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "platform/Symbols.h"
#include "settings/MyDetailsForm.h"
#include "window/GroupedForm.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace parvel {
namespace {

// Ties a check box to a boolean setting in both directions. The lambdas keep references to
// settings and key, so both must outlive the box; pass a lasting key, not a temporary.
QCheckBox* switchFor(Settings& settings, const SettingKey& key, const QString& label,
                     QWidget* parent)
{
    auto* box = new QCheckBox(label, parent);
    box->setChecked(settingBool(settings, key));
    QObject::connect(box, &QCheckBox::toggled, parent,
                     [&settings, &key](bool on) { setSetting(settings, key, on); });
    observeSetting(settings, key, box, [box, &settings, &key] {
        // Without the blocker, setChecked would emit toggled and write the value just read back
        // into the settings.
        const QSignalBlocker block(box);
        box->setChecked(settingBool(settings, key));
    });
    return box;
}

QLabel* captionLabel(const QString& text, QWidget* parent)
{
    return GroupedForm::captionLabel(text, parent);
}

} // namespace

SettingsWindow::SettingsWindow(Settings& settings, QWidget* parent)
    : SettingsWindow(settings, Hooks{}, parent)
{
}

SettingsWindow::SettingsWindow(Settings& settings, Hooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Window), m_settings(settings), m_hooks(std::move(hooks))
{
    // tabShown calls this hook without a check, so an empty one gets a default here.
    // applyAppearance may stay empty, as it is tested before use.
    if (!m_hooks.makeMCPSettings) {
        m_hooks.makeMCPSettings = [this](QWidget* parent) {
            return new MCPSettings(m_settings, MCPActivity::shared(), parent);
        };
    }
    setWindowTitle(tr("Settings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_menuBar = new QMenuBar(this);
    layout->setMenuBar(m_menuBar);
    m_tabs = new QTabWidget(this);
    m_tabs->setDocumentMode(true);
    layout->addWidget(m_tabs);

    addTab(buildGeneralTab(), tr("General"), QStringLiteral("gearshape"), QSize(560, 640));
    addTab(buildAutomationsTab(), tr("Automations"), QStringLiteral("bolt.badge.clock"),
           QSize(560, 580));
    addTab(new MyDetailsForm(m_settings, this), tr("My details"),
           QStringLiteral("person.text.rectangle"), QSize(560, 520));
    // The tab keeps this plain page for good and only the pane inside it is replaced, so the tab's
    // index doesn't change.
    auto* mcp = new QWidget(m_tabs);
    m_mcpHolder = new QVBoxLayout(mcp);
    m_mcpHolder->setContentsMargins(0, 0, 0, 0);
    // Read just before the tab is added, the count is the index it will get: 3, after General,
    // Automations and My details.
    m_mcpTab = m_tabs->count();
    addTab(mcp, tr("AI apps"), QStringLiteral("sparkles"), std::nullopt);

    connect(m_tabs, &QTabWidget::currentChanged, this, &SettingsWindow::tabShown);
    // The first tab became current before the connection existed, so its size has to be applied by
    // hand. Connecting earlier would run tabShown before addTab had stored that tab's size.
    tabShown(m_tabs->currentIndex());
}

// Tabs have to be added through here: tabShown looks up m_sizes by tab index, so both lists must
// grow together.
void SettingsWindow::addTab(QWidget* content, const QString& title, const QString& symbol,
                            std::optional<QSize> size)
{
    m_tabs->addTab(content, Symbols::icon(symbol), title);
    m_sizes.push_back(size);
}

// Matches the translated title as shown on the tab; an unknown title leaves the current tab alone.
void SettingsWindow::showTab(const QString& title)
{
    for (int i = 0; i < m_tabs->count(); ++i) {
        if (m_tabs->tabText(i) == title)
            m_tabs->setCurrentIndex(i);
    }
}

// Spontaneous events come from the window system, for example when a minimised window is restored.
// Skipping them keeps the pane and the size the person gave the window.
void SettingsWindow::showEvent(QShowEvent* event)
{
    // Showing the window again shows the AI apps pane as it is now, not as it was left.
    if (!event->spontaneous())
        tabShown(m_tabs->currentIndex());
    QWidget::showEvent(event);
}

void SettingsWindow::tabShown(int index)
{
    // QTabWidget reports -1 when it has no current tab.
    if (index < 0)
        return;
    if (index == m_mcpTab) {
        // Leaving the tab keeps the pane, so the old one is replaced at the next visit.
        // deleteLater lets events still running in it finish first.
        if (m_mcpSettings) {
            m_mcpHolder->removeWidget(m_mcpSettings);
            m_mcpSettings->deleteLater();
        }
        m_mcpSettings = m_hooks.makeMCPSettings(m_tabs->widget(index));
        m_mcpHolder->addWidget(m_mcpSettings);
        m_mcpSettings->show();
    }
    // The window takes the size of the tab it shows; the AI apps pane sizes itself.
    const QSize content = m_sizes[static_cast<std::size_t>(index)].value_or(
        index == m_mcpTab ? m_mcpSettings->sizeHint() : m_tabs->widget(index)->sizeHint());
    // Stored sizes cover the content only. With hints of, say, 25 for the menu bar and 35 for the
    // tab bar, General's 560 × 640 gives a window of 560 × 700.
    const int chrome = m_menuBar->sizeHint().height() + m_tabs->tabBar()->sizeHint().height();
    resize(content.width(), content.height() + chrome);
}

QWidget* SettingsWindow::buildGeneralTab()
{
    auto* form = new GroupedForm(this);

    QVBoxLayout* appearance = form->addSection(tr("Appearance"));
    auto* pickerRow = new QHBoxLayout;
    pickerRow->addWidget(new QLabel(tr("Appearance"), form), 1);
    auto* choices = new QButtonGroup(form);
    const QString current = settingString(m_settings, SettingKeys::appearance);
    const std::pair<QString, QString> options[] = {{tr("Automatic"), QStringLiteral("system")},
                                                   {tr("Light"), QStringLiteral("light")},
                                                   {tr("Dark"), QStringLiteral("dark")}};
    for (const auto& [label, value] : options) {
        auto* button = new QPushButton(label, form);
        button->setCheckable(true);
        // A stored value other than these three leaves all the buttons unchecked.
        button->setChecked(value == current);
        // The handler below reads the stored value from this property, so it doesn't depend on the
        // translated label.
        button->setProperty("appearance", value);
        choices->addButton(button);
        pickerRow->addWidget(button);
    }
    // Connected after the loop, so checking the initial button writes nothing.
    connect(choices, &QButtonGroup::buttonToggled, this, [this](QAbstractButton* button, bool on) {
        // The group is exclusive, so going from Light to Dark toggles two buttons; only the one
        // switched on counts.
        if (!on)
            return;
        const QString value = button->property("appearance").toString();
        setSetting(m_settings, SettingKeys::appearance, value);
        if (m_hooks.applyAppearance)
            m_hooks.applyAppearance(value);
    });
    appearance->addLayout(pickerRow);
    appearance->addWidget(captionLabel(tr("Pages stay white, like paper. For dark pages too, pick "
                                          "Look › Night in the layout menu of the toolbar."),
                                       form));

    QVBoxLayout* computer = form->addSection(tr("On your computer"));
    computer->addWidget(switchFor(m_settings, SettingKeys::menuBarIcon,
                                  tr("Menu bar icon: drop zone and recent PDFs"), form));

    QVBoxLayout* saving = form->addSection(tr("Saving"));
    saving->addWidget(switchFor(m_settings, SettingKeys::autosave, tr("Autosave"), form));
    saving->addWidget(switchFor(m_settings, SettingKeys::confirmPageDelete,
                                tr("Ask before deleting pages"), form));
    saving->addWidget(
        switchFor(m_settings, SettingKeys::openInTabs, tr("Open PDFs in tabs"), form));
    saving->addWidget(switchFor(m_settings, SettingKeys::sendAsk,
                                tr("Share and Email: ask what to send"), form));
    QLabel* footer = captionLabel({}, form);
    footer->setObjectName(QStringLiteral("savingFooter"));
    // Rebuilds the whole text from the current autosave value; it runs once now to fill the empty
    // label and again when the setting changes.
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
    return form;
}

QWidget* SettingsWindow::buildAutomationsTab()
{
    auto* form = new GroupedForm(this);
    QVBoxLayout* automations = form->addSection(tr("Automations"));
    // Turning this on opens nothing now: ShellServices::restoreLastSession reads the setting when
    // it runs.
    automations->addWidget(switchFor(m_settings, SettingKeys::restoreTabs,
                                     tr("Reopen my tabs when Parvel starts"), form));
    return form;
}

} // namespace parvel
