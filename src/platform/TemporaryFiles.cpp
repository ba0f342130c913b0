#include "platform/TemporaryFiles.h"

#include "platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <optional>

#include <sys/stat.h>

namespace parvel::TemporaryFiles {

namespace {

// What a file was when it was handed over: a save puts a new file in its place (another inode)
// or writes it anew (another size or time).
struct Signature {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    bool operator==(const Signature& other) const
    {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

// The file's signature when it is a plain file (a link is never ours to judge or remove).
std::optional<Signature> signatureOf(const QString& path)
{
    struct stat st {};
    if (lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return Signature{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

QHash<QString, Signature>& handed()
{
    static QHash<QString, Signature> files;
    return files;
}

QString keyOf(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// The private temporary folder as a canonical path; empty when there is none.
QString privateFolder()
{
    try {
        return QFileInfo(AppPaths::privateTempDir()).canonicalFilePath();
    } catch (const std::exception&) {
        return {};
    }
}

bool strictlyInside(const QString& key, const QString& folder)
{
    return !folder.isEmpty() && key.startsWith(folder + QLatin1Char('/'));
}

} // namespace

void handOver(const QString& path)
{
    const QString key = keyOf(path);
    if (!strictlyInside(key, privateFolder()))
        return;
    if (const std::optional<Signature> signature = signatureOf(key))
        handed().insert(key, *signature);
}

bool handedOver(const QString& path)
{
    return !path.isEmpty() && handed().contains(keyOf(path));
}

bool release(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QString key = keyOf(path);
    const auto it = handed().constFind(key);
    if (it == handed().constEnd())
        return false;
    const Signature given = *it;
    handed().erase(it);
    if (signatureOf(key) != given || !QFile::remove(key))
        return false;
    const QString folder = QFileInfo(key).absolutePath();
    if (strictlyInside(folder, privateFolder()))
        QDir().rmdir(folder); // only when nothing else is in it
    return true;
}

bool inClearedFolder(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QString key = keyOf(path);
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return strictlyInside(key, privateFolder()) ||
           (!runtime.isEmpty() && strictlyInside(key, QFileInfo(runtime).canonicalFilePath()));
}

} // namespace parvel::TemporaryFiles
