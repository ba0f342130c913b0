/*
 * Shows and edits what AI apps may do with the program: the main switch, the apps to connect, the
 * reachable folders and the recent activity. The build methods make the fixed parts and the empty
 * row layouts; the refresh methods then empty and refill those layouts whole, so they need the
 * sections built first. Switches write to the settings, and observers bring changes made elsewhere
 * back to the switches. The free functions at the end carry out the connect and copy clicks and
 * report through setNote, which also redraws the app rows.
 */
#include "mcp/MCPSettings.h"

#include "mcp/MCPActivity.h"
#include "mcp/MCPBridge.h"
#include "platform/Failure.h"
#include "platform/HomePath.h"
#include "platform/Palette.h"
#include "platform/Settings.h"
#include "platform/ShownText.h"
#include "platform/SettingsKeys.h"
#include "platform/Symbols.h"
#include "window/GroupedForm.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace parvel {
namespace {

// Tints the symbol of an activity entry whose `ok` is false; the others use the muted text color.
constexpr QColor kOrange{255, 149, 0};

QLabel* secondaryLabel(const QString& text, QWidget* parent)
{
    return GroupedForm::secondaryLabel(text, parent);
}

QLabel* captionLabel(const QString& text, QWidget* parent)
{
    return GroupedForm::captionLabel(text, parent);
}

// Two lines, left-aligned, `spacing` points apart.
QWidget* twoLines(QWidget* first, QWidget* second, int spacing, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    // Adding a widget to the layout makes it a child of `box`, whatever parent the caller gave it,
    // so both lines go away with the box.
    column->addWidget(first);
    column->addWidget(second);
    return box;
}

// Gives rows in all sections the same margins, so their contents line up. The layout belongs to
// `row`.
QHBoxLayout* rowLayout(QWidget* row)
{
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 8, 12, 8);
    return layout;
}

// A path on one line, shortened in the middle when the row is too narrow for it.
class MiddleElidedLabel : public QLabel {
public:
    MiddleElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), m_text(text)
    {
        // Ignoring the width hint keeps a long path from widening the pane: the row decides the
        // width and resizeEvent fits the text to it.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // A folder name can contain characters that look like markup; they are shown as written.
        setTextFormat(Qt::PlainText);
        setToolTip(text);
        setText(text);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        // Shortened from the full m_text, not from the label's current text, which may already
        // have lost its middle and couldn't grow back when the row gets wider.
        setText(fontMetrics().elidedText(m_text, Qt::ElideMiddle, width()));
        QLabel::resizeEvent(event);
    }

private:
    QString m_text;
};

} // namespace

// Passes empty hooks, which the other constructor replaces with the real ones.
MCPSettings::MCPSettings(Settings& settings, MCPActivity& activity, QWidget* parent)
    : MCPSettings(settings, activity, Hooks{}, parent)
{
}

// m_folders is filled from the settings here; after that it is the list that addFolder and
// removeFolder change and saveFolders writes back.
MCPSettings::MCPSettings(Settings& settings, MCPActivity& activity, Hooks hooks, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_activity(activity), m_hooks(std::move(hooks)),
      m_folders(settingStrings(settings, SettingKeys::mcpFolders))
{
    // Each hook is filled in on its own, so a caller can replace just one. This has to come before
    // build(), whose first refresh already calls m_hooks.clients, and calling an empty
    // std::function throws.
    if (!m_hooks.clients)
        m_hooks.clients = [] { return knownMCPClients(); };
    if (!m_hooks.executable)
        m_hooks.executable = [] { return appExecutablePath(); };
    if (!m_hooks.chooseFolder) {
        m_hooks.chooseFolder = [](QWidget* parent) -> std::optional<QString> {
            const QString folder = QFileDialog::getExistingDirectory(
                parent, tr("Add a Folder…"), QDir::homePath(), QFileDialog::ShowDirsOnly);
            // The dialog returns an empty string when it is cancelled; as nullopt it makes
            // chooseAndAddFolder leave the list alone.
            return folder.isEmpty() ? std::nullopt : std::optional(folder);
        };
    }
    // Before the observers, because their callbacks use the two switches that this creates.
    build();

    // Other parts of the program change these too; the switches show what the server will read.
    observeSetting(m_settings, SettingKeys::mcpEnabled, this, [this] {
        // setChecked would emit toggled, which is connected to writing this same setting. The
        // block keeps a change that came from the settings from being written back to them.
        const QSignalBlocker block(m_enabledSwitch);
        m_enabledSwitch->setChecked(enabled());
        refreshClients();
    });
    observeSetting(m_settings, SettingKeys::mcpAskOverwrite, this, [this] {
        const QSignalBlocker block(m_askSwitch);
        m_askSwitch->setChecked(askOverwrite());
    });
    connect(&m_activity, &MCPActivity::entriesChanged, this, &MCPSettings::refreshActivity);
}

bool MCPSettings::enabled() const
{
    return settingBool(m_settings, SettingKeys::mcpEnabled);
}

// Called both by the switch and by connectClient. It touches only the setting; when the call comes
// from connectClient, the switch follows through the observer.
void MCPSettings::setEnabledSetting(bool on)
{
    setSetting(m_settings, SettingKeys::mcpEnabled, on);
}

bool MCPSettings::askOverwrite() const
{
    return settingBool(m_settings, SettingKeys::mcpAskOverwrite);
}

// Replaces any earlier note. The label starts hidden, and from the first note on it stays visible.
void MCPSettings::setNote(const QString& note)
{
    m_note = note;
    m_noteLabel->setText(note);
    m_noteLabel->setVisible(true);
    // A note often follows a click that changed a configuration file, so the rows are read again
    // and the app can show as connected. The clicked button may be in one of the rows replaced
    // here, a case clearLayout is written for.
    refreshClients();
}

QString MCPSettings::executable() const
{
    return m_hooks.executable();
}

void MCPSettings::addFolder(const QString& path)
{
    // Compares the exact text, so choosing a listed folder again changes nothing and writes
    // nothing.
    if (m_folders.contains(path))
        return;
    m_folders.append(path);
    saveFolders();
}

void MCPSettings::removeFolder(const QString& path)
{
    m_folders.removeAll(path);
    saveFolders();
}

void MCPSettings::chooseAndAddFolder()
{
    if (const std::optional<QString> folder = m_hooks.chooseFolder(this))
        addFolder(*folder);
}

void MCPSettings::saveFolders()
{
    // The whole list is written each time, then the rows are rebuilt from the same list.
    setSetting(m_settings, SettingKeys::mcpFolders, m_folders);
    refreshFolders();
}

bool MCPSettings::event(QEvent* event)
{
    // A configuration file may have changed while the pane was out of sight, for example by the
    // AI app itself or by the person's editor.
    if (event->type() == QEvent::Show || event->type() == QEvent::WindowActivate)
        refreshClients();
    // The event is only observed above; QWidget still has to handle it.
    return QWidget::event(event);
}

void MCPSettings::build()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* form = new GroupedForm(this);
    outer->addWidget(form);
    form->addSection({}, false)->addWidget(buildSwitchSection());
    form->addSection(tr("Connect an AI app"), false)->addWidget(buildConnectSection());
    form->addSection(tr("Folders AI apps can reach"), false)->addWidget(buildFoldersSection());
    form->addSection(tr("Activity"), false)->addWidget(buildActivitySection());

    // Last, because the refresh methods fill layouts that the sections above create;
    // refreshFolders and refreshActivity use theirs without a null check.
    refreshClients();
    refreshFolders();
    refreshActivity();
}

QWidget* MCPSettings::buildSwitchSection()
{
    auto* section = new QWidget(this);
    auto* row = rowLayout(section);
    auto* title = new QLabel(tr("Let AI apps use Parvel"), section);
    QLabel* detail = captionLabel(
        tr("Claude, ChatGPT, Cursor and other apps that support MCP can read, edit, fill, sign, "
           "redact and share your PDFs on this computer. Sending, deleting, redacting and saving "
           "over a file always ask you here first."),
        section);
    row->addWidget(twoLines(title, detail, 2, section), 1);
    m_enabledSwitch = new QCheckBox(section);
    m_enabledSwitch->setObjectName(QStringLiteral("enabledSwitch"));
    m_enabledSwitch->setAccessibleName(title->text());
    // Set before the connection below, so showing the stored value doesn't count as a change by
    // the person and isn't written back.
    m_enabledSwitch->setChecked(enabled());
    connect(m_enabledSwitch, &QCheckBox::toggled, this, &MCPSettings::setEnabledSetting);
    row->addWidget(m_enabledSwitch, 0, Qt::AlignTop);
    return section;
}

QWidget* MCPSettings::buildConnectSection()
{
    auto* section = new QWidget(this);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 4);
    column->setSpacing(0);
    auto* clients = new QWidget(section);
    // The app rows have a layout of their own, so refreshClients can empty it without touching the
    // "Other apps" row and the note underneath.
    m_clientRows = new QVBoxLayout(clients);
    m_clientRows->setContentsMargins(0, 0, 0, 0);
    m_clientRows->setSpacing(0);
    column->addWidget(clients);

    auto* other = new QWidget(section);
    other->setObjectName(QStringLiteral("otherApps"));
    auto* row = rowLayout(other);
    row->addWidget(secondaryLabel(tr("Other apps"), other), 1);
    auto* copy = new QPushButton(tr("Copy Command"), other);
    // The command is put together at the click, with the executable's path as it is then.
    connect(copy, &QPushButton::clicked, this, [this] { copyBridgeCommand(*this); });
    row->addWidget(copy);
    column->addWidget(other);

    m_noteLabel = captionLabel({}, section);
    m_noteLabel->setObjectName(QStringLiteral("note"));
    m_noteLabel->setContentsMargins(12, 0, 12, 6);
    // Lets the person select and copy a note, which may be an error text.
    m_noteLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Notes can hold error texts and app names, so markup characters in them must show as plain
    // characters.
    m_noteLabel->setTextFormat(Qt::PlainText);
    m_noteLabel->setVisible(false);
    column->addWidget(m_noteLabel);
    return section;
}

QWidget* MCPSettings::buildFoldersSection()
{
    auto* section = new QWidget(this);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    QLabel* places =
        captionLabel(tr("The PDFs open in Parvel, Desktop, Documents and Downloads."), section);
    places->setContentsMargins(12, 8, 12, 4);
    column->addWidget(places);

    auto* rows = new QWidget(section);
    // Kept apart from the fixed sentence above and the buttons below, so refreshFolders replaces
    // the folder rows alone.
    m_folderRows = new QVBoxLayout(rows);
    m_folderRows->setContentsMargins(0, 0, 0, 0);
    m_folderRows->setSpacing(0);
    column->addWidget(rows);

    auto* addRow = new QWidget(section);
    auto* addLayout = rowLayout(addRow);
    auto* add = new QPushButton(tr("Add a Folder…"), addRow);
    add->setObjectName(QStringLiteral("addFolder"));
    connect(add, &QPushButton::clicked, this, &MCPSettings::chooseAndAddFolder);
    addLayout->addWidget(add);
    addLayout->addStretch(1);
    column->addWidget(addRow);

    auto* askRow = new QWidget(section);
    auto* askLayout = rowLayout(askRow);
    auto* askLabel = new QLabel(tr("Ask before saving over a file"), askRow);
    askLayout->addWidget(askLabel, 1);
    m_askSwitch = new QCheckBox(askRow);
    m_askSwitch->setObjectName(QStringLiteral("askSwitch"));
    m_askSwitch->setAccessibleName(askLabel->text());
    // As with the main switch, the stored value is set before connecting so that it isn't saved
    // again.
    m_askSwitch->setChecked(askOverwrite());
    connect(m_askSwitch, &QCheckBox::toggled, this,
            [this](bool on) { setSetting(m_settings, SettingKeys::mcpAskOverwrite, on); });
    askLayout->addWidget(m_askSwitch);
    column->addWidget(askRow);
    return section;
}

QWidget* MCPSettings::buildActivitySection()
{
    auto* section = new QWidget(this);
    // Here the whole section is refilled, the Clear button included, because that button should
    // show only when there are entries.
    m_activityRows = new QVBoxLayout(section);
    m_activityRows->setContentsMargins(0, 4, 0, 4);
    m_activityRows->setSpacing(0);
    return section;
}

namespace {

// The rows go while one of their own buttons may still be delivering its click, so they are
// taken out of the pane at once and deleted once control is back in the event loop.
void clearLayout(QVBoxLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Detaching the widget also hides it, so an old row isn't seen beside the new ones
            // while it waits to be deleted.
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt hands the item over to the caller, and deleting a layout item doesn't delete its
        // widget, hence the two separate steps.
        delete item;
    }
}

} // namespace

// Asks the hook for the apps again and checks each one's state anew, so rows never show a
// remembered state.
void MCPSettings::refreshClients()
{
    // The layout exists only once buildConnectSection has run; until then there is nothing to
    // fill.
    if (!m_clientRows)
        return;
    clearLayout(m_clientRows);
    for (const MCPClients& client : m_hooks.clients()) {
        const bool found = isClientFound(client);
        const bool connected = isClientConnected(client);
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("clientRow"));
        row->setProperty("client", client.name);
        auto* layout = rowLayout(row);

        auto* name = new QLabel(client.name, row);
        // "Connected" here needs both facts, while the button below looks at `connected` alone. An
        // app that isn't found but is connected reads "Not found" beside a disabled "Connected"
        // button.
        QLabel* status = captionLabel(found && connected ? tr("Connected")
                                      : found            ? tr("Found on this computer")
                                                         : tr("Not found"),
                                      row);
        status->setObjectName(QStringLiteral("status"));
        layout->addWidget(twoLines(name, status, 2, row), 1);

        auto* button = new QPushButton(row);
        button->setObjectName(QStringLiteral("action"));
        // An app with a configuration path can be connected with one click. For the others the
        // person gets a command to run, and that button stays enabled, connected or not.
        if (client.configPath) {
            button->setText(connected ? tr("Connected") : tr("Connect"));
            button->setEnabled(!connected);
            // The lambda keeps its own copy of the client, since the click comes long after this
            // loop has ended.
            connect(button, &QPushButton::clicked, this,
                    [this, client] { connectClient(client, *this); });
        } else {
            button->setText(tr("Copy Command"));
            connect(button, &QPushButton::clicked, this,
                    [this, client] { copyClientCommand(client, *this); });
        }
        layout->addWidget(button);
        m_clientRows->addWidget(row);
    }
}

void MCPSettings::refreshFolders()
{
    clearLayout(m_folderRows);
    const QString home = QDir::homePath();
    for (const QString& folder : m_folders) {
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("folderRow"));
        auto* layout = rowLayout(row);
        auto* symbol = new QLabel(row);
        symbol->setPixmap(Symbols::icon(QStringLiteral("folder")).pixmap(16, 16));
        layout->addWidget(symbol);
        // The home-relative form is for display only; removal works with the full path.
        auto* path = new MiddleElidedLabel(homeRelativePath(folder, home), row);
        path->setObjectName(QStringLiteral("path"));
        layout->addWidget(path, 1);
        auto* remove = new QPushButton(tr("Remove"), row);
        remove->setFlat(true);
        // `folder` is copied because removeFolder compares against m_folders while changing it: a
        // reference into that list would be left dangling. The copy survives the rebuild that
        // follows, as the old button is deleted only later.
        connect(remove, &QPushButton::clicked, this, [this, folder] { removeFolder(folder); });
        layout->addWidget(remove);
        m_folderRows->addWidget(row);
    }
}

void MCPSettings::refreshActivity()
{
    clearLayout(m_activityRows);
    const std::vector<MCPActivity::Entry>& entries = m_activity.entries();
    if (entries.empty()) {
        auto* empty =
            secondaryLabel(tr("Nothing yet. What AI apps do with Parvel shows here."), this);
        empty->setObjectName(QStringLiteral("activityEmpty"));
        empty->setWordWrap(true);
        empty->setContentsMargins(12, 6, 12, 6);
        m_activityRows->addWidget(empty);
        // Leaves before the Clear button is added, as there is nothing to clear.
        return;
    }
    // Resolved at each rebuild, so new rows take the palette in force at that time.
    const QColor secondary = Palette::muted.resolve(palette());
    // Takes entries from the front of the log, at most kShownActivity of them; a shorter log is
    // shown whole, and the limit keeps the loop within its bounds.
    const std::size_t shown = std::min(entries.size(), static_cast<std::size_t>(kShownActivity));
    for (std::size_t i = 0; i < shown; ++i) {
        const MCPActivity::Entry& entry = entries[i];
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("activityRow"));
        auto* layout = rowLayout(row);
        layout->setContentsMargins(12, 6, 12, 6);

        const QString symbolName = entry.ok ? QStringLiteral("checkmark.circle")
                                            : QStringLiteral("exclamationmark.triangle");
        auto* symbol = new QLabel(row);
        symbol->setObjectName(QStringLiteral("symbol"));
        // A pixmap can't tell which symbol it shows, so the name is kept on the label as a
        // property.
        symbol->setProperty("symbol", symbolName);
        symbol->setPixmap(Symbols::icon(symbolName, entry.ok ? secondary : kOrange).pixmap(16, 16));
        layout->addWidget(symbol, 0, Qt::AlignTop);

        // The client's name, the tool's and the summary are the AI app's words: never markup,
        // one short line each that can't turn the row around, and never wider than the pane
        // (which would push its switch and buttons out of view).
        auto* title = new QLabel(shownLine(entry.client, 60) + QStringLiteral(" · ") +
                                     shownLine(entry.tool, 60),
                                 row);
        title->setObjectName(QStringLiteral("title"));
        title->setTextFormat(Qt::PlainText);
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        QFont callout = font();
        // Slightly smaller than the pane's own font: 13 points become 12.35.
        callout.setPointSizeF(callout.pointSizeF() * 0.95);
        callout.setWeight(QFont::Medium);
        title->setFont(callout);
        QLabel* summary = captionLabel(shownLine(entry.summary, 200), row);
        summary->setObjectName(QStringLiteral("summary"));
        summary->setTextFormat(Qt::PlainText);
        summary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // Even a 200-character summary takes up at most two lines of height: with a line spacing
        // of 15 pixels, the limit is 30.
        summary->setMaximumHeight(2 * summary->fontMetrics().lineSpacing());
        layout->addWidget(twoLines(title, summary, 1, row), 1, Qt::AlignTop);

        // Shown in the computer's time zone and the person's locale, as a time without its date.
        QLabel* time = captionLabel(
            QLocale().toString(entry.at.toLocalTime().time(), QLocale::ShortFormat), row);
        time->setObjectName(QStringLiteral("time"));
        time->setWordWrap(false);
        layout->addWidget(time, 0, Qt::AlignTop);
        m_activityRows->addWidget(row);
    }
    auto* clearRow = new QWidget(this);
    // From here to the end of the method this name means the row's layout and hides the
    // clearLayout function called at the top.
    auto* clearLayout = rowLayout(clearRow);
    auto* clear = new QPushButton(tr("Clear"), clearRow);
    clear->setObjectName(QStringLiteral("clear"));
    // The click only clears the log; the rows change when entriesChanged brings refreshActivity
    // back.
    connect(clear, &QPushButton::clicked, this, [this] { m_activity.clear(); });
    clearLayout->addWidget(clear);
    clearLayout->addStretch(1);
    m_activityRows->addWidget(clearRow);
}

// Writes the app's configuration first and turns the main switch on only if that worked. On
// failure the person sees the error in the note, and the setting stays as it was.
void connectClient(const MCPClients& client, MCPSettings& pane)
{
    try {
        installInClientConfig(client, pane.executable());
    } catch (const std::exception& error) {
        pane.setNote(describe(error));
        return;
    }
    // Done for the person, so a newly connected app doesn't meet a switch that is still off. The
    // setting's observer updates the checkbox.
    pane.setEnabledSetting(true);
    pane.setNote(
        client.name +
        MCPSettings::tr(" is connected. Quit and reopen it, then ask: “Summarize the PDF I "
                        "have open in Parvel.”"));
}

// For an app without a configuration path: nothing is written for it and the main switch stays as
// it is. The command is the app's own, taken from its entry.
void copyClientCommand(const MCPClients& client, MCPSettings& pane)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(client.command);
    pane.setNote(MCPSettings::tr("Copied. Paste it in Terminal to add Parvel to ") + client.name +
                 QLatin1Char('.'));
}

// The counterpart for apps not in the list: the command is built from this program's executable
// path instead of coming from a known app's entry, and the note names no app.
void copyBridgeCommand(MCPSettings& pane)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(bridgeCommand(pane.executable()));
    pane.setNote(
        MCPSettings::tr("Copied: give this command to your AI app as a local (stdio) MCP server."));
}

} // namespace parvel
