#include "signatures/SignatureStore.h"

#include "cloud/PDFAccount.h"
#include "platform/AppPaths.h"
#include "platform/OutsideJson.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTimer>
#include <QUuid>

#include <algorithm>

namespace parvel {
namespace {

const QString recordName = QStringLiteral("saved.json");

SignatureStore::SyncPass& syncPass()
{
    static SignatureStore::SyncPass pass;
    return pass;
}

void makePrivateFolder(const QString& dir)
{
    QDir().mkpath(dir);
    // Signatures are personal: the folder is the person's alone.
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

SignatureStore& SignatureStore::shared()
{
    static SignatureStore* store = new SignatureStore(folder());
    return *store;
}

SignatureStore::SignatureStore(const QString& dir, QObject* parent) : QObject(parent), m_dir(dir)
{
    makePrivateFolder(m_dir);
    reload();
}

QString SignatureStore::folder()
{
    return AppPaths::appSupportDir() + QStringLiteral("/Signatures");
}

void SignatureStore::setSyncPass(SyncPass pass)
{
    syncPass() = std::move(pass);
}

QHash<QString, qint64> SignatureStore::recorded() const
{
    QHash<QString, qint64> times;
    QFile file(m_dir + u'/' + recordName);
    if (!file.open(QIODevice::ReadOnly))
        return times;
    const QJsonObject object = parseOutsideJsonDocument(file.readAll()).object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it->isDouble())
            times.insert(it.key(), qint64(it->toDouble()));
    }
    return times;
}

void SignatureStore::record(const QString& name, qint64 when)
{
    QHash<QString, qint64> times = recorded();
    times.insert(name, when);
    QJsonObject object;
    for (auto it = times.cbegin(); it != times.cend(); ++it) {
        if (QFileInfo::exists(m_dir + u'/' + it.key()))
            object.insert(it.key(), double(it.value()));
    }
    QSaveFile file(m_dir + u'/' + recordName);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
    file.commit();
}

void SignatureStore::forget(const QString& name)
{
    QHash<QString, qint64> times = recorded();
    if (!times.remove(name))
        return;
    QJsonObject object;
    for (auto it = times.cbegin(); it != times.cend(); ++it)
        object.insert(it.key(), double(it.value()));
    QSaveFile file(m_dir + u'/' + recordName);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
    file.commit();
}

void SignatureStore::reload()
{
    const QHash<QString, qint64> times = recorded();
    struct Entry {
        QString path;
        qint64 when;
    };
    QList<Entry> entries;
    // Hidden files count too; the extension "png" in any letter case is a signature, as the
    // sync takes it (a phone or another computer may name it "D.PNG").
    const QFileInfoList listing =
        QDir(m_dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& info : listing) {
        if (info.suffix().compare(u"png", Qt::CaseInsensitive) != 0)
            continue;
        const auto it = times.constFind(info.fileName());
        const QDateTime modified = info.lastModified();
        const qint64 when = it != times.constEnd() ? *it
                            : modified.isValid()   ? modified.toMSecsSinceEpoch()
                                                   : std::numeric_limits<qint64>::min();
        entries.append({info.absoluteFilePath(), when});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.when > b.when; });
    QStringList items;
    for (const Entry& e : entries)
        items.append(e.path);
    if (items == m_items)
        return;
    m_items = items;
    emit itemsChanged();
}

std::optional<QString> SignatureStore::save(const QImage& image)
{
    if (image.isNull())
        return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || png.isEmpty())
        return std::nullopt;
    makePrivateFolder(m_dir);
    const QString name =
        QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".png");
    const QString path = m_dir + u'/' + name;
    // Made for the person alone (0600), never through a link someone left in the folder.
    if (const std::unique_ptr<QFile> file = AppPaths::createExclusive(path)) {
        file->write(png);
        file->close();
        // Two saves within one millisecond still come out newest first.
        qint64 when = QDateTime::currentMSecsSinceEpoch();
        for (const qint64 t : recorded())
            when = std::max(when, t + 1);
        record(name, when);
    }
    reload();
    startSync();
    return path;
}

void SignatureStore::remove(QString path)
{
    QFile::remove(path);
    forget(QFileInfo(path).fileName());
    reload();
    startSync();
}

QImage SignatureStore::newest() const
{
    for (const QString& path : m_items) {
        const QImage image(path);
        if (!image.isNull())
            return image;
        break; // only the newest counts: an unreadable one means none can be had
    }
    return {};
}

void SignatureStore::startSync()
{
    // The caller never waits for the network: the pass runs as its own task on this thread.
    QTimer::singleShot(0, this, [this] { sync(); });
}

QCoro::Task<void> SignatureStore::sync()
{
    Session& session = PDFAccount::shared().session();
    if (session.state() != Session::State::signedIn || !syncPass())
        co_return;
    const std::optional<QString> bearer = co_await session.currentBearer();
    std::optional<QString> account;
    if (session.me())
        account = session.me()->user.id;
    const SyncPass pass = syncPass();
    if (co_await pass(bearer, account, m_dir))
        reload();
}

} // namespace parvel
