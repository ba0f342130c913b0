#include "system/WatchFolder.h"

#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QTemporaryFile>

#include <cstdio>
#include <memory>

namespace parvel {
namespace {


QPointer<WatchFolder>& installedInstance()
{
    static QPointer<WatchFolder> instance;
    return instance;
}

} // namespace

WatchFolder::WatchFolder(Settings& settings, Hooks hooks, QObject* parent)
    : QObject(parent), m_settings(settings), m_hooks(std::move(hooks))
{
    m_timer.setInterval(kScanMilliseconds);
    connect(&m_timer, &QTimer::timeout, this, [this] { scanWatchFolder(m_folder); });
}

WatchFolder* WatchFolder::installed()
{
    return installedInstance().data();
}

void WatchFolder::install(Settings& settings, Hooks hooks, QObject* owner)
{
    delete installedInstance().data();
    installedInstance() = new WatchFolder(settings, std::move(hooks), owner);
}

std::optional<QString> WatchFolder::watchFolder() const
{
    const QString folder = settingString(m_settings, SettingKeys::watchFolder);
    return folder.isEmpty() ? std::nullopt : std::optional(folder);
}

void WatchFolder::startWatchFolder()
{
    m_timer.stop();
    m_pending.clear();
    const std::optional<QString> folder = watchFolder();
    if (!folder)
        return;
    m_folder = *folder;
    // What is there when watching begins is the person's already: it is left alone.
    if (settingStrings(m_settings, SettingKeys::watchSeen).isEmpty())
        storeSeen(listPDFs(m_folder));
    m_timer.start();
}

QStringList WatchFolder::listPDFs(const QString& folder)
{
    QStringList pdfs;
    QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        const QString path = entries.next();
        if (QFileInfo(path).suffix().toLower() == QLatin1String("pdf"))
            pdfs << path;
    }
    return pdfs;
}

QString WatchFolder::compressedName(const QString& path)
{
    const QFileInfo info(path);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(" (compressed).pdf"));
}

void WatchFolder::scanWatchFolder(const QString& folder)
{
    const QStringList stored = settingStrings(m_settings, SettingKeys::watchSeen);
    QSet<QString> seen(stored.begin(), stored.end());
    QStringList seenList = stored;
    QStringList arrived;
    for (const QString& path : listPDFs(folder)) {
        if (seen.contains(path))
            continue;
        // The compress action's own outputs are never processed again.
        if (QFileInfo(path).fileName().contains(QStringLiteral("(compressed)")))
            continue;
        // A file is taken once its size and time held still from one scan to the next: one
        // still being copied in would be opened or compressed half-written.
        const QFileInfo info(path);
        const Sighting now{info.size(), info.lastModified().toMSecsSinceEpoch()};
        const auto earlier = m_pending.constFind(path);
        if (earlier == m_pending.constEnd() || earlier->size != now.size ||
            earlier->modified != now.modified) {
            m_pending.insert(path, now);
            continue;
        }
        m_pending.remove(path);
        seen.insert(path);
        seenList << path;
        arrived << path;
    }
    // Files that went before they held still are forgotten.
    for (auto it = m_pending.begin(); it != m_pending.end();)
        it = QFileInfo::exists(it.key()) ? std::next(it) : m_pending.erase(it);
    if (!arrived.isEmpty())
        storeSeen(seenList);

    const bool compress =
        settingString(m_settings, SettingKeys::watchAction) == QLatin1String("compress");
    for (const QString& path : arrived) {
        if (compress)
            compressWatchedFile(path); // runs on; the scans go on meanwhile
        else if (m_hooks.open)
            m_hooks.open(path);
    }
}

void WatchFolder::storeSeen(QStringList seen)
{
    if (seen.size() > kSeenLimit) {
        // Paths whose files are gone can never come back as new: they go first, then the
        // oldest.
        QSet<QString> present;
        for (const QString& path : seen)
            if (QFileInfo::exists(path))
                present.insert(path);
        const qsizetype goneRoom = kSeenLimit - std::min<qsizetype>(qsizetype(present.size()), kSeenLimit);
        QStringList kept;
        qsizetype goneKept = 0;
        for (qsizetype i = seen.size() - 1; i >= 0; --i) {
            const bool gone = !present.contains(seen[i]);
            if (gone && goneKept >= goneRoom)
                continue;
            goneKept += gone;
            kept.prepend(seen[i]);
        }
        seen = kept.mid(std::max<qsizetype>(0, kept.size() - kSeenLimit));
    }
    setSetting(m_settings, SettingKeys::watchSeen, seen);
}

QCoro::Task<> WatchFolder::compressWatchedFile(QString path)
{
    if (!m_hooks.compress)
        co_return;
    const std::optional<QString> output = co_await m_hooks.compress(path);
    if (!output)
        co_return;
    const bool moved = moveOver(*output, compressedName(path));
    if (m_hooks.discard)
        m_hooks.discard(*output);
    if (moved)
        emit compressed(compressedName(path));
}

bool WatchFolder::moveOver(const QString& output, const QString& destination)
{
    // The output lives in the engine's temporary folder, perhaps on another file system: it is
    // copied beside the destination first, and only a whole copy replaces an older one.
    QTemporaryFile part(QFileInfo(destination).dir().filePath(QStringLiteral(".parvel-XXXXXX.part")));
    QFile source(output);
    if (!part.open() || !source.open(QIODevice::ReadOnly))
        return false;
    QByteArray chunk;
    while (!(chunk = source.read(1 << 20)).isEmpty())
        if (part.write(chunk) != chunk.size())
            return false;
    if (source.error() != QFileDevice::NoError || !part.flush())
        return false;
    part.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther);
    if (::rename(QFile::encodeName(part.fileName()).constData(),
                 QFile::encodeName(destination).constData()) != 0)
        return false;
    part.setAutoRemove(false);
    return true;
}

} // namespace parvel
