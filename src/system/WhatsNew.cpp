/*
 * Decides from the version kept in the settings whether the running one is new to this person, and
 * builds the title and text to show. The display itself is left to the caller's callback, so
 * nothing here touches a window.
 */
#include "system/WhatsNew.h"

#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QCoreApplication>

namespace parvel::WhatsNew {
namespace {

const QString kSeenVersion = SettingKeys::seenVersion.name();

// Free functions have no translation context of their own; "WhatsNew" is the one under which
// translations of these texts are looked up.
QString tr(const char* text)
{
    return QCoreApplication::translate("WhatsNew", text);
}

} // namespace

QStringList whatsNewLines()
{
    // Only what this build has: no Print-dialog entry here.
    return {
        tr("The + tab: a start page to open, create, drop files and see your recent PDFs."),
        tr("Company stamps that look inked, or made from a photo of your real stamp."),
        tr("Sign & Date in one click, and your initials on every page."),
        tr("Ctrl+K: type what you want to do. Ctrl+Shift+T reopens a closed tab."),
        tr("Scan with your iPhone, screenshots as pages, templates and snippets."),
        tr("Header & footer, page size, smart redaction, bookmarks from headings, text comparison."),
        tr("A panel icon, file-manager actions and Ctrl+Alt+P from anywhere."),
    };
}

QString title(const QString& version)
{
    return tr("What's new in Parvel %1").arg(version);
}

QString informativeText()
{
    QStringList bulleted;
    for (const QString& line : whatsNewLines())
        bulleted << QStringLiteral("• ") + line;
    return bulleted.join(QLatin1Char('\n'));
}

void showWhatsNewIfUpdated(Settings& settings, const QString& version,
                           const std::function<void(const QString&, const QString&)>& show)
{
    // Read before the next line overwrites it. The new version is stored before `show` runs, so
    // the notes do not come back at the next launch whatever happens while they are shown.
    const QVariant seen = settings.value(kSeenVersion);
    settings.setValue(kSeenVersion, version);
    // Any difference counts, a step back too: with "2.1" stored, starting "2.0" shows the notes.
    if (!seen.isValid() || seen.toString() == version)
        return;
    show(title(version), informativeText());
}

} // namespace parvel::WhatsNew
