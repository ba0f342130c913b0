/*
 * Finds the folders the program uses and makes files that only this user can open. The lookups for
 * file panels end in a climb to a folder that exists. Temporary files go through one folder per
 * user, whose type, owner and mode are checked again on each call. Trouble with that folder is
 * thrown as an exception, while a file that can't be created comes back as a null pointer, so a
 * caller of createTempFile() has to expect both.
 */
#include "platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvel::AppPaths {

QString appSupportDir()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dir);
    return dir;
}

QString nearestExistingFolder(const QString& folder)
{
    if (folder.isEmpty())
        return QDir::homePath();
    // The path is made absolute and cleaned so that each step below goes up one real level. If
    // only "/home/ann" exists, "/home/ann/Docs/new" is tried, then "/home/ann/Docs", then
    // "/home/ann" is returned.
    QString path = QDir::cleanPath(QDir(folder).absolutePath());
    while (true) {
        const QFileInfo info(path);
        if (info.isDir())
            return path;
        const QString parent = info.path();
        // The root is its own parent, so this test is what ends the climb when nothing on the way
        // was a folder.
        if (parent == path)
            return QDir::homePath();
        path = parent;
    }
}

QString documentsFolder()
{
    return nearestExistingFolder(
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

QString folderForPanel(const QString& documentPath)
{
    if (documentPath.isEmpty())
        return documentsFolder();
    return nearestExistingFolder(QFileInfo(documentPath).absolutePath());
}

QString privateTempDir()
{
    // $XDG_RUNTIME_DIR is already private to the user; /tmp is shared, so a folder there must be
    // checked: someone else could have made it first to read or plant our files.
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QFileInfo(base).isDir())
        base = QDir::tempPath();
    const QString dir = base + QStringLiteral("/parvel-") + QString::number(getuid());
    const QByteArray native = QFile::encodeName(dir);

    // The folder outlives a run, so EEXIST is normal here; whatever already bears the name is
    // examined below.
    if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("Could not create the temporary folder " + native.toStdString() +
                                 ": " + std::strerror(errno));
    struct stat st {};
    // Unlike stat, lstat reports a symbolic link as a link, which then fails S_ISDIR even when it
    // leads to a folder of this user.
    if (lstat(native.constData(), &st) != 0)
        throw std::runtime_error("Could not inspect the temporary folder " + native.toStdString());
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid())
        throw std::runtime_error("The temporary folder " + native.toStdString() +
                                 " is not a folder owned by this user.");
    // Any right for the group or for others counts: 0755 & 077 leaves 055, so the mode is set back
    // to 0700.
    if ((st.st_mode & 077) != 0 && chmod(native.constData(), 0700) != 0)
        throw std::runtime_error("The temporary folder " + native.toStdString() +
                                 " could not be made private.");
    return dir;
}

std::unique_ptr<QTemporaryFile> createTempFile(const QString& nameTemplate)
{
    QString name = nameTemplate;
    // "export.pdf" becomes "export.pdf-XXXXXX"; a caller that needs the extension last has to
    // place the X's itself.
    if (!name.contains(QStringLiteral("XXXXXX")))
        name += QStringLiteral("-XXXXXX");
    auto file = std::make_unique<QTemporaryFile>(privateTempDir() + QLatin1Char('/') + name);
    // QTemporaryFile opens with O_CREAT | O_EXCL and mode 0600.
    if (!file->open())
        return nullptr;
    return file;
}

void sweepPrivateTempDir(const QStringList& keep)
{
    QString folder;
    try {
        folder = privateTempDir();
    } catch (const std::exception&) {
        return; // nothing of ours can be there
    }
    const QDir dir(folder);
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // Names are compared at the top level only, so a kept folder stays with all it holds.
        if (keep.contains(entry.fileName()))
            continue;
        // A link is removed itself; what it names is never followed.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(entry.absoluteFilePath());
    }
}

std::unique_ptr<QFile> createExclusive(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return nullptr;
    auto file = std::make_unique<QFile>(path);
    // Once this succeeds the QFile owns the descriptor and closes it; until then it is ours to
    // close.
    if (!file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    return file;
}

} // namespace parvel::AppPaths
