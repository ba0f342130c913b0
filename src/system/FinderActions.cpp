/*
 * Puts Parvel's actions into the menus of Linux file managers by writing one small file per action
 * and manager. apply() goes through items(): one that is switched on gets its file, one that is
 * off loses it. filePath() gives the place and name, and dolphinEntry(), nemoAction() or script()
 * the content, with one quoting function for Exec lines and another for the shell. The content
 * carries the program's path, so apply() has to run again when the program moves as well as when a
 * setting changes.
 */
#include "system/FinderActions.h"

#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace parvel::FinderActions {
namespace {

// Written into every file made here: only files that carry it are replaced or removed, so a
// script of the person's own that happens to share a title is never touched.
const QByteArray kMarker = QByteArrayLiteral("X-Parvel-Action");

const QStringList kPDF{QStringLiteral("application/pdf")};

QStringList runArguments(const QString& action)
{
    return {QStringLiteral("--run=") + action};
}

// A desktop entry's Exec argument (also read by Nemo), quoted where it must be, then escaped as
// a key file string.
QString execArgument(const QString& argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // An empty argument is quoted too, or it would vanish from the line.
    bool plain = !argument.isEmpty();
    for (const QChar c : argument)
        plain = plain && !reserved.contains(c);
    QString quoted = argument;
    if (!plain) {
        quoted.clear();
        for (const QChar c : argument) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                quoted += u'\\';
            quoted += c;
        }
        quoted = u'"' + quoted + u'"';
    }
    // A literal percent sign is doubled in Exec; the field codes we add are written raw.
    quoted.replace(u'%', QStringLiteral("%%"));
    // Comes last, so that it also doubles the backslashes the quoting added: /opt/my $app/parvel
    // becomes "/opt/my \$app/parvel" above and "/opt/my \\$app/parvel" here. A reader undoes the
    // two in reverse order.
    return quoted.replace(u'\\', QStringLiteral("\\\\"));
}

// For the compress item this gives, say, /usr/bin/parvel --compress -- %F. By convention -- ends
// the options, so a file name starting with a dash isn't taken for one. `filesCode` skips
// execArgument(), which would turn %F into a literal %%F.
QString execLine(const QString& program, const Item& item, const QString& filesCode)
{
    QStringList parts{execArgument(program)};
    for (const QString& argument : item.arguments)
        parts << execArgument(argument);
    if (item.takesFiles)
        parts << QStringLiteral("--") << filesCode;
    return parts.join(u' ');
}

// Single quotes keep everything literal except a single quote itself, so each one closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
QString shellQuoted(const QString& argument)
{
    QString quoted = argument;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

// A key file value holds one line: a title never has a line break, but be sure.
QString oneLine(QString text)
{
    return text.replace(u'\n', u' ').replace(u'\r', u' ');
}

QByteArray dolphinEntry(const QString& program, const Item& item)
{
    const QString mime = item.takesFiles ? item.mimeTypes.join(u';') + u';' : QStringLiteral("all/all;");
    // The five values go in through one arg() call, so a %1 inside a path or title isn't taken for
    // a placeholder.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Service\n"
                          "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
                          "MimeType=%1\n"
                          "Actions=parvel;\n"
                          "%2=%3\n"
                          "\n"
                          "[Desktop Action parvel]\n"
                          "Name=%4\n"
                          "Icon=parvel\n"
                          "Exec=%5\n")
        .arg(mime, QString::fromLatin1(kMarker), item.id, oneLine(item.title),
             execLine(program, item, QStringLiteral("%F")))
        .toUtf8();
}

QByteArray nemoAction(const QString& program, const Item& item)
{
    // With notnone Nemo asks for at least one selected file; any shows the action with or without
    // a selection.
    const QString selection = item.takesFiles ? QStringLiteral("notnone") : QStringLiteral("any");
    const QString filter = item.takesFiles ? QStringLiteral("Mimetypes=") + item.mimeTypes.join(u';') + u';'
                                           : QStringLiteral("Extensions=any;");
    return QStringLiteral("[Nemo Action]\n"
                          "Name=%1\n"
                          "Icon-Name=parvel\n"
                          "Exec=%2\n"
                          "Selection=%3\n"
                          "%4\n"
                          "%5=%6\n")
        .arg(oneLine(item.title), execLine(program, item, QStringLiteral("%F")), selection, filter,
             QString::fromLatin1(kMarker), item.id)
        .toUtf8();
}

// The file manager runs the script in the folder shown, with the selected files as its
// arguments; they go on to Parvel untouched.
QByteArray script(const QString& program, const Item& item)
{
    QStringList parts{shellQuoted(program)};
    for (const QString& argument : item.arguments)
        parts << shellQuoted(argument);
    // Doesn't go through shellQuoted(), because the shell has to expand it; the double quotes keep
    // a file name with spaces as one argument. The last line then reads, say, exec
    // '/usr/bin/parvel' '--compress' -- "$@".
    if (item.takesFiles)
        parts << QStringLiteral("--") << QStringLiteral("\"$@\"");
    return QStringLiteral("#!/bin/sh\n# %1=%2\nexec %3\n")
        .arg(QString::fromLatin1(kMarker), item.id, parts.join(u' '))
        .toUtf8();
}

bool executable(FileManager manager)
{
    // Nautilus and Caja run their files as scripts, and Dolphin wants the executable bit on
    // service menus in a person's own folder; Nemo just reads its file.
    return manager != FileManager::Nemo;
}

// Ours, or nothing there yet.
bool mayReplace(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return true;
    // A file that can't be read can't be shown to be ours, so it is left alone.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.read(64 * 1024).contains(kMarker);
}

void write(const QString& path, const QByteArray& content, bool asExecutable)
{
    if (!mayReplace(path) || !QDir().mkpath(QFileInfo(path).absolutePath()))
        return;
    // Writes beside the old file and replaces it at commit(), so a return before that leaves the
    // old one whole. Failures aren't reported to the caller.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return;
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (asExecutable)
        permissions |= QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    // Set before commit(), so the file has its permissions, 0644 or 0755 for an executable one,
    // from the moment it appears.
    file.setPermissions(permissions);
    file.commit();
}

void remove(const QString& path)
{
    // mayReplace() also says yes to a path with nothing there, hence the first test.
    if (QFileInfo::exists(path) && mayReplace(path))
        QFile::remove(path);
}

} // namespace

// An item's id is part of the Dolphin and Nemo file names and picks its setting, while its title
// is the Nautilus and Caja file name. Changing either makes filePath() point elsewhere, and a file
// already written under the old name is no longer replaced or removed.
const QList<Item>& items()
{
    static const QStringList pdfsAndPictures{QStringLiteral("application/pdf"), QStringLiteral("image/*")};
    static const QList<Item> list{
        {"open", "Open in Parvel", "openInParvel", "doc", {"--open"}, true, kPDF},
        {"combine", "Combine into One PDF with Parvel", "combineIntoPDF", "doc.on.doc", {"--combine"},
         true, pdfsAndPictures},
        {"compress", "Compress with Parvel", "compressWithParvel", "arrow.down.right.and.arrow.up.left",
         {"--compress"}, true, kPDF},
        {"translate", "Translate with Parvel", "runInParvel", "translate", runArguments("q:translate"),
         true, kPDF},
        {"sign", "Sign with Parvel", "runInParvel", "signature", runArguments("sign"), true, kPDF},
        {"ocr", "Make Searchable with Parvel (OCR)", "runInParvel", "text.viewfinder",
         runArguments("q:ocr-pdf"), true, kPDF},
        {"word", "Convert to Word with Parvel", "runInParvel", "doc.richtext",
         runArguments("q:pdf-to-word"), true, kPDF},
        {"protect", "Protect with a Password with Parvel", "runInParvel", "lock",
         runArguments("q:protect-pdf"), true, kPDF},
        {"selection", "New PDF from Selection with Parvel", "newPDFFromSelection", "text.badge.plus",
         {"--new-from-selection"}, false, {}},
    };
    return list;
}

bool isOn(const Settings& settings, const Item& item)
{
    return settingBool(settings, SettingKeys::finderAction, item.id);
}

// The five actions items() passes to runArguments(); an action added there belongs here too, or
// isRunAction() turns it down. The comparison is exact: "sign" matches, "q:sign" doesn't.
const QStringList& runActions()
{
    static const QStringList actions{QStringLiteral("q:translate"), QStringLiteral("sign"),
                                     QStringLiteral("q:ocr-pdf"), QStringLiteral("q:pdf-to-word"),
                                     QStringLiteral("q:protect-pdf")};
    return actions;
}

bool isRunAction(const QString& action)
{
    return runActions().contains(action);
}

// Looks for each program on the PATH. A manager not found there is left out of apply(settings), so
// its files are neither written nor removed.
QList<FileManager> installedFileManagers()
{
    QList<FileManager> found;
    const std::pair<FileManager, const char*> programs[] = {{FileManager::Dolphin, "dolphin"},
                                                            {FileManager::Nautilus, "nautilus"},
                                                            {FileManager::Caja, "caja"},
                                                            {FileManager::Nemo, "nemo"}};
    for (const auto& [manager, program] : programs) {
        if (!QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            found << manager;
    }
    return found;
}

QString filePath(const QString& dataHome, FileManager manager, const Item& item)
{
    switch (manager) {
    case FileManager::Dolphin:
        return dataHome + QStringLiteral("/kio/servicemenus/parvel-") + item.id + QStringLiteral(".desktop");
    case FileManager::Nautilus:
        // Nautilus and Caja show the file's name in the menu, so the title is used as it stands,
        // with no extension, and can't hold a slash.
        return dataHome + QStringLiteral("/nautilus/scripts/") + item.title;
    case FileManager::Caja:
        return dataHome + QStringLiteral("/caja/scripts/") + item.title;
    case FileManager::Nemo:
        return dataHome + QStringLiteral("/nemo/actions/parvel-") + item.id + QStringLiteral(".nemo_action");
    }
    return {};
}

void apply(const Settings& settings, const QString& dataHome, const QString& program,
           const QList<FileManager>& managers)
{
    // An empty `dataHome` would give paths from the root, such as /kio/servicemenus, and an empty
    // `program` files that start nothing.
    if (dataHome.isEmpty() || program.isEmpty())
        return;
    for (const Item& item : items()) {
        const bool on = isOn(settings, item);
        for (const FileManager manager : managers) {
            const QString path = filePath(dataHome, manager, item);
            if (!on) {
                remove(path);
                continue;
            }
            const QByteArray content = manager == FileManager::Dolphin ? dolphinEntry(program, item)
                                       : manager == FileManager::Nemo  ? nemoAction(program, item)
                                                                       : script(program, item);
            write(path, content, executable(manager));
        }
    }
}

void apply(const Settings& settings)
{
    apply(settings, QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
          QCoreApplication::applicationFilePath(), installedFileManagers());
}

} // namespace parvel::FinderActions
