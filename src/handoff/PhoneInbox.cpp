/*
 * Keeps a list of the PDFs in one cloud folder, announces those not seen before and opens one on
 * request. The timer, the program becoming active and a sign-in all lead to refresh(), which lets
 * one pass run at a time; refreshOnce() then goes from the bearer to the top listing, the phone
 * folder and the new list. Seen ids and the primed flag are kept in the settings, local copies
 * only in memory. The inbox may be destroyed during a wait, so its coroutines hold a QPointer and
 * test it after each one.
 */
#include "handoff/PhoneInbox.h"

#include "cloud/CloudFiles.h"
#include "cloud/PDFAccount.h"
#include "cloud/Session.h"
#include "handoff/HandoffReceiver.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "platform/UserNotifications.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <limits>
#include <memory>

namespace parvel {
namespace {

QCoro::Task<std::optional<QString>> sessionBearer()
{
    Session& session = PDFAccount::shared().session();
    if (session.state() != Session::State::signedIn)
        co_return std::nullopt;
    co_return co_await session.currentBearer();
}

// Milliseconds since the epoch; a file without a readable date counts as the oldest.
qint64 createdAt(const CloudFile& file)
{
    const std::optional<QDateTime> date =
        file.createdAt ? parseCloudDate(*file.createdAt) : std::nullopt;
    return date ? date->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

// The task's value, or nothing when it failed: the inbox works in the background and drops its
// failures. (The task is awaited from a variable: GCC 12 destroys temporaries of an awaited
// expression twice when the awaited task throws.)
template <typename T> QCoro::Task<std::optional<T>> withoutFailure(QCoro::Task<T> task)
{
    try {
        co_return co_await std::move(task);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// For tasks whose value is already optional: a failure and an empty value both come out as
// nullopt, so callers test one level instead of two.
template <typename T>
QCoro::Task<std::optional<T>> withoutFailure(QCoro::Task<std::optional<T>> task)
{
    try {
        co_return co_await std::move(task);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<CloudPage>> listing(std::optional<QString> folder,
                                              std::optional<QString> bearer)
{
    return withoutFailure(
        listCloudFiles(std::move(folder), std::nullopt, std::nullopt, std::move(bearer)));
}

bool isPDFName(const QString& name)
{
    return name.toLower().endsWith(QLatin1String(".pdf"));
}

bool sameFileContents(const QString& a, const QString& b)
{
    QFile x(a), y(b);
    // Equal sizes let the loop below end on x alone, since y runs out at the same point; two empty
    // files count as equal.
    if (!x.open(QIODevice::ReadOnly) || !y.open(QIODevice::ReadOnly) || x.size() != y.size())
        return false;
    while (!x.atEnd()) {
        if (x.read(1 << 16) != y.read(1 << 16))
            return false;
    }
    return true;
}

bool copyContents(const QString& from, QFile& to)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    while (!source.atEnd()) {
        // An empty chunk before the end is a read error; without the test the loop could go on
        // forever. A short write, as on a full disk, fails too.
        const QByteArray chunk = source.read(1 << 16);
        if (chunk.isEmpty() || to.write(chunk) != chunk.size())
            return false;
    }
    return true;
}

} // namespace

PhoneInbox& PhoneInbox::shared()
{
    static PhoneInbox* inbox = [] {
        Hooks hooks;
        hooks.bearer = sessionBearer;
        hooks.folder = phoneFilesFolder;
        auto* made = new PhoneInbox(Settings::shared(), UserNotificationCenter::current(), hooks);
        made->follow(PDFAccount::shared().session());
        return made;
    }();
    return *inbox;
}

void PhoneInbox::install(Hooks hooks)
{
    // Replaces every hook. The bearer and the folder are called untested, so empty ones get the
    // defaults; the others may stay empty and are tested before use.
    PhoneInbox& inbox = shared();
    if (!hooks.bearer)
        hooks.bearer = sessionBearer;
    if (!hooks.folder)
        hooks.folder = phoneFilesFolder;
    inbox.m_hooks = std::move(hooks);
}

PhoneInbox::PhoneInbox(Settings& settings, UserNotificationCenter& notifications, Hooks hooks,
                       QObject* parent)
    : QObject(parent), m_settings(settings), m_notifications(notifications),
      m_hooks(std::move(hooks))
{
    connect(&m_notifications, &UserNotificationCenter::didReceiveResponse, this,
            [this](const QVariantMap& info) {
                const QVariant id = info.value(QStringLiteral("cloudFile"));
                if (id.typeId() == QMetaType::QString)
                    open(id.toString());
            });
}

void PhoneInbox::start()
{
    if (m_timer)
        return;
    refreshThenSync(false);
    m_timer = new QTimer(this);
    m_timer->setInterval(refreshInterval);
    connect(m_timer, &QTimer::timeout, this, [this] { refresh(); });
    m_timer->start();
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive)
                    refreshThenSync(true);
            });
}

void PhoneInbox::follow(Session& session)
{
    // The handler remembers the last state because only the step to signed in counts: false, true,
    // true starts one refresh. A sign-in before start() is noted but left to the start's own
    // refresh.
    auto signedIn = std::make_shared<bool>(session.state() == Session::State::signedIn);
    connect(&session, &Session::changed, this, [this, &session, signedIn] {
        const bool now = session.state() == Session::State::signedIn;
        const bool arrived = now && !*signedIn;
        *signedIn = now;
        if (arrived && isStarted())
            refreshThenSync(false);
    });
}

// When a refresh is already running, refresh() returns at once, so the later steps don't wait for
// that one.
QCoro::Task<void> PhoneInbox::refreshThenSync(bool activation)
{
    QPointer<PhoneInbox> self(this);
    co_await refresh();
    if (!self)
        co_return;
    if (activation && m_hooks.pullMyDetails) {
        // A copy, so the function object lives through the wait even if install() replaces the
        // hooks meanwhile.
        const auto pull = m_hooks.pullMyDetails;
        co_await pull();
        if (!self)
            co_return;
    }
    if (m_hooks.syncSignatures)
        m_hooks.syncSignatures();
}

QCoro::Task<void> PhoneInbox::refresh()
{
    // A call during a run only leaves a mark: three calls during the first pass, and none later,
    // make two passes in all.
    if (m_refreshing) {
        m_refreshAgain = true;
        co_return;
    }
    QPointer<PhoneInbox> self(this);
    m_refreshing = true;
    do {
        // Cleared before the pass, so that a request made during it isn't lost.
        m_refreshAgain = false;
        co_await refreshOnce();
        if (!self)
            co_return;
    } while (m_refreshAgain);
    m_refreshing = false;
    emit refreshed();
}

QCoro::Task<void> PhoneInbox::refreshOnce()
{
    QPointer<PhoneInbox> self(this);
    const std::optional<QString> bearer = co_await withoutFailure(m_hooks.bearer());
    if (!self)
        co_return;
    // This and the early returns below leave the seen ids and the primed flag untouched, so a
    // failed refresh doesn't make old files look new.
    if (!bearer) {
        setFiles({});
        co_return;
    }
    const std::optional<CloudPage> top = co_await listing(std::nullopt, bearer);
    if (!self)
        co_return;
    const auto folder =
        top ? std::find_if(top->folders.cbegin(), top->folders.cend(),
                           [](const CloudFolder& f) { return f.name == folderName; })
            : std::vector<CloudFolder>::const_iterator();
    // The test of top must come first: without a listing the iterator is a default one that can't
    // be compared.
    if (!top || folder == top->folders.cend()) {
        setFiles({});
        co_return;
    }
    const std::optional<CloudPage> phoneFolder = co_await listing(folder->id, bearer);
    if (!self)
        co_return;
    if (!phoneFolder) {
        setFiles({});
        co_return;
    }

    std::vector<CloudFile> pdfs;
    std::copy_if(phoneFolder->files.cbegin(), phoneFolder->files.cend(), std::back_inserter(pdfs),
                 [](const CloudFile& file) { return isPDFName(file.name); });
    std::stable_sort(pdfs.begin(), pdfs.end(), [](const CloudFile& a, const CloudFile& b) {
        return createdAt(a) > createdAt(b);
    });

    const QStringList stored = settingStrings(m_settings, SettingKeys::phoneInboxSeen);
    const QSet<QString> seen(stored.cbegin(), stored.cend());
    // The first listing that is read only records its files; otherwise uploads already there would
    // count as arrivals.
    if (settingBool(m_settings, SettingKeys::phoneInboxPrimed)) {
        // Only the newest few arrivals are announced; the others count as seen from now on.
        int notified = 0;
        // Newest first d, c, b, a, e, f with a and c seen: d, b and e are announced, f is not, and
        // all six are stored below.
        for (const CloudFile& file : pdfs) {
            if (notified == notifiedAtOnce)
                break;
            if (!seen.contains(file.id)) {
                notifyPhoneFile(file);
                ++notified;
            }
        }
    }
    setSetting(m_settings, SettingKeys::phoneInboxPrimed, true);

    // The ids in the folder now come first, so that the cut to the list's limit drops only ids
    // of files gone from it, which can't be announced again.
    QStringList ids;
    QSet<QString> listed;
    for (const CloudFile& file : pdfs) {
        if (!listed.contains(file.id)) {
            ids << file.id;
            listed.insert(file.id);
        }
    }
    // Folder d, b and stored b, a give d, b, a. A file that leaves the folder and comes back isn't
    // announced again while its id is kept.
    for (const QString& id : stored) {
        if (!listed.contains(id))
            ids << id;
    }
    setSetting(m_settings, SettingKeys::phoneInboxSeen, ids);

    // Cut only after the ids are stored: a ninth file missing from them could be announced at the
    // next refresh.
    if (pdfs.size() > std::size_t(keptFiles))
        pdfs.resize(keptFiles);
    setFiles(std::move(pdfs));
}

void PhoneInbox::setFiles(std::vector<CloudFile> files)
{
    if (files == m_files)
        return;
    m_files = std::move(files);
    emit filesChanged();
}

void PhoneInbox::notifyPhoneFile(const CloudFile& file)
{
    UserNotification notification;
    notification.identifier = QStringLiteral("phone-") + file.id;
    notification.title = tr("From your iPhone");
    notification.body = tr("%1 is ready. Click to open it.").arg(file.name);
    notification.userInfo = {{QStringLiteral("cloudFile"), file.id}};
    m_notifications.add(std::move(notification));
}

void PhoneInbox::open(const QString& id)
{
    const auto found = std::find_if(m_files.cbegin(), m_files.cend(),
                                    [&id](const CloudFile& file) { return file.id == id; });
    if (found != m_files.cend())
        openPhoneFile(*found);
}

// Takes the file by value: a refresh may replace m_files during the waits, and a reference into it
// would dangle.
QCoro::Task<void> PhoneInbox::openPhoneFile(CloudFile file)
{
    QPointer<PhoneInbox> self(this);
    const QString folder = m_hooks.folder();
    QDir().mkpath(folder);
    const auto known = m_localCopies.find(file.id);
    // The copy may have been moved or deleted since; then the file is downloaded again and its
    // entry replaced.
    if (known != m_localCopies.end() && QFileInfo(known->second).isFile()) {
        if (m_hooks.open)
            m_hooks.open(known->second);
        co_return;
    }

    const std::optional<QString> bearer = co_await withoutFailure(m_hooks.bearer());
    QString downloaded;
    if (self && bearer)
        downloaded = (co_await withoutFailure(downloadCloudFile(file, bearer))).value_or(QString());
    if (!self)
        co_return;
    if (downloaded.isEmpty()) {
        if (m_hooks.beep)
            m_hooks.beep();
        co_return;
    }
    // The download's folder in the private temporary folder is ours to remove.
    const std::optional<QString> kept = keepUnderFreeName(
        folder, cloudDownloadName(file.name),
        [&downloaded](const QString& existing) { return sameFileContents(existing, downloaded); },
        [&downloaded](QFile& target) { return copyContents(downloaded, target); });
    // Must follow the copy, since both callbacks read the download; it's removed whether or not a
    // copy was kept.
    QDir(QFileInfo(downloaded).absolutePath()).removeRecursively();
    if (!kept) {
        if (m_hooks.beep)
            m_hooks.beep();
        co_return;
    }
    m_localCopies[file.id] = *kept;
    if (m_hooks.open)
        m_hooks.open(*kept);
}

} // namespace parvel
