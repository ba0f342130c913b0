#include "system/DesktopEntry.h"

#include "system/DefaultPDFApp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>

static void initDesktopEntryResource()
{
    // The resource lives in a static library; naming it keeps the linker from dropping it.
    Q_INIT_RESOURCE(desktopentry);
}

namespace parvel::DesktopEntry {
namespace {

QByteArray readResource(const QString& path)
{
    initDesktopEntryResource();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A string value as desktop entries write it: a backslash doubled.
QString escapedValue(QString text)
{
    return text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
}

// The executable as an Exec line's first argument, a percent sign doubled so it isn't a field
// code. A path with a character the format reserves goes in double quotes, with the characters
// special inside them escaped; any other stays bare, as readers that take the first word of the
// line (xdg-mime among them) expect.
QString execArgument(const QString& executable)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    const bool plain = std::none_of(executable.begin(), executable.end(),
                                    [](QChar ch) { return reserved.contains(ch); });
    if (plain)
        return escapedValue(QString(executable).replace(QLatin1Char('%'), QStringLiteral("%%")));
    QString quoted;
    for (const QChar ch : executable) {
        if (ch == u'"' || ch == u'`' || ch == u'$' || ch == u'\\')
            quoted += QLatin1Char('\\');
        quoted += ch;
    }
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return escapedValue(QLatin1Char('"') + quoted + QLatin1Char('"'));
}

bool writeIfChanged(const QString& path, const QByteArray& content)
{
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == content)
        return false;
    existing.close();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(content);
    return file.commit();
}

} // namespace

QString entryText(const QString& executable, const QString& iconPath)
{
    const QString command = QStringLiteral("parvel");
    QStringList lines = QString::fromUtf8(readResource(QStringLiteral(":/desktop/parvel.desktop")))
                            .split(QLatin1Char('\n'));
    for (QString& line : lines) {
        if (line.startsWith(QLatin1String("Exec=") + command + QLatin1Char(' ')) ||
            line == QLatin1String("Exec=") + command)
            line = QLatin1String("Exec=") + execArgument(executable) + line.mid(5 + command.size());
        else if (line == QLatin1String("TryExec=") + command)
            line = QLatin1String("TryExec=") + escapedValue(executable);
        else if (line.startsWith(QLatin1String("Icon=")))
            line = QLatin1String("Icon=") + escapedValue(iconPath);
    }
    return lines.join(QLatin1Char('\n'));
}

bool install(const QString& executable, const QString& dataHome)
{
    if (executable.isEmpty() || dataHome.isEmpty())
        return false;
    const QDir data(dataHome);
    const QString icon = data.filePath(QStringLiteral("icons/hicolor/scalable/apps/parvel.svg"));
    writeIfChanged(icon, readResource(QStringLiteral(":/desktop/icons/app/parvel.svg")));
    const QString applications = data.filePath(QStringLiteral("applications"));
    const QString entry = QDir(applications).filePath(QString::fromLatin1(DefaultPDFApp::desktopFile));
    if (!writeIfChanged(entry, entryText(executable, icon).toUtf8()))
        return false;
    // The folder's cache tells desktops which entry takes which file types and links.
    const QString update = QStandardPaths::findExecutable(QStringLiteral("update-desktop-database"));
    if (!update.isEmpty())
        QProcess::startDetached(update, {applications});
    return true;
}

void installForThisProgram()
{
    install(QCoreApplication::applicationFilePath(),
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

} // namespace parvel::DesktopEntry
