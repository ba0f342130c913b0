// The signature sync against the local cloud emulator: each test has an emulator of its own (an
// empty account, signed in through its browser page), a scratch signature folder and an account
// key of its own for the stored state.

#include "signatures/SignatureStore.h"
#include "signatures/SignatureSync.h"

#include "cloud/APIClient.h"
#include "cloud/CloudEmulator.h"
#include "cloud/CloudFiles.h"
#include "cloud/CloudTestSupport.h"
#include "cloud/Session.h"
#include "fixtures/MemoryKeychain.h"
#include "fixtures/PdfBuilder.h"
#include "platform/Keychain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QSet>
#include <QUuid>

#include <qcoro/qcoronetworkreply.h>

#include <gtest/gtest.h>

namespace parvel {
namespace {

using test::CloudEmulator;

// Regular files of this one folder, hidden ones included, so a leftover dot file would fail a
// comparison. Subfolders such as "Removed" and what is in them don't appear.
QSet<QString> namesIn(const QString& dir)
{
    const QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden);
    return QSet<QString>(names.begin(), names.end());
}

// SetUp leaves four values that the helpers share: the running emulator, a bearer token for it,
// the local folder and the key of the stored state. The helpers block on each coroutine with
// waitFor, so a test reads as plain steps; only the last test holds a pass open.
class SignatureSyncTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        emulator = std::make_unique<CloudEmulator>();
        // The environment is global and has to point at the emulator before signIn builds its
        // session.
        setCloudEnvironment(test::testEnvironment(emulator->baseURL()));
        token = signIn();
        // A fatal failure here makes gtest skip the test body, so no test runs without a token;
        // TearDown still runs.
        ASSERT_TRUE(token);
        folder = fixtures::PdfBuilder::tempPath(QStringLiteral("sync-") + fresh());
        QDir().mkpath(folder);
        account = QStringLiteral("acct-") + fresh();
    }
    void TearDown() override
    {
        // Reset first, so the global environment doesn't go on naming a server that has just been
        // destroyed.
        setCloudEnvironment(CloudEnvironment());
        emulator.reset();
    }

    // Id128 gives 32 hex digits without braces or hyphens, which fit unchanged into a file name or
    // a key.
    static QString fresh() { return QUuid::createUuid().toString(QUuid::Id128); }

    // A real sign-in through the emulator's browser page.
    std::optional<QString> signIn()
    {
        // A new in-memory keychain for each sign-in: no session carries over from the test before,
        // and the machine's own keychain stays out of it.
        setKeychainBackend(std::make_unique<test::MemoryKeychain>());
        QUrl opened;
        Session::Hooks hooks;
        // Takes the address instead of opening a browser. It is captured by reference and read
        // right after session.signIn(), so the hook has to have run by the time that call returns.
        hooks.openURL = [&opened](const QUrl& url) { opened = url; };
        hooks.refreshInBackground = false;
        Session session(hooks);
        session.signIn();
        QNetworkRequest approve(opened);
        // The redirect must not be followed: its Location header is the callback address that
        // handleCallback needs to finish the sign-in.
        approve.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = sharedNetworkAccess().get(approve);
        QCoro::waitFor(qCoro(reply).waitForFinished());
        const QUrl back = QUrl::fromEncoded(reply->rawHeader("Location"));
        reply->deleteLater();
        QCoro::waitFor(session.handleCallback(back));
        return QCoro::waitFor(session.currentBearer());
    }

    // In these tests the result is true when the pass changed the local folder, by a download or
    // by setting a file aside. It is false when the pass only uploaded or trashed in the cloud,
    // and when it stopped early.
    bool run() { return QCoro::waitFor(SignatureSync::run(token, account, folder)); }

    // Without a parent the folder is at the top level. An existing folder of that name is found
    // again, so repeated calls don't add a second one.
    QString cloudFolder(const QString& name, const std::optional<QString>& parent = {})
    {
        return QCoro::waitFor(findOrCreateCloudFolder(name, parent, std::nullopt, token));
    }
    // A new "Signatures" folder in a new or the first "Parvel".
    QString signaturesFolder() { return cloudFolder(QStringLiteral("Signatures"), cloudFolder(QStringLiteral("Parvel"))); }

    void putRemote(const QString& cloudFolderId, const QString& name, const QByteArray& bytes = "png")
    {
        // The upload takes a path, and the file's name becomes the cloud name. The scratch
        // directory is apart from the synced folder, so the pass can meet this file only in the
        // cloud.
        const QString dir = fixtures::PdfBuilder::tempPath(QStringLiteral("up-") + fresh());
        QDir().mkpath(dir);
        QFile file(dir + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closed before the upload, which opens the file by its path and would otherwise miss
        // bytes still in the buffer.
        file.close();
        QCoro::waitFor(uploadCloudFile(file.fileName(), cloudFolderId, std::nullopt, token));
    }
    void putLocal(const QString& name, const QByteArray& bytes = "png")
    {
        QFile file(folder + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    std::vector<CloudFile> remoteFiles(const QString& cloudFolderId)
    {
        return QCoro::waitFor(listCloudFiles(cloudFolderId, std::nullopt, std::nullopt, token)).files;
    }
    // A set, so two cloud files of one name count as one here; a test about duplicates has to look
    // elsewhere.
    QSet<QString> remoteNames(const QString& cloudFolderId)
    {
        QSet<QString> names;
        for (const CloudFile& file : remoteFiles(cloudFolderId))
            names.insert(file.name);
        return names;
    }
    // No stored state and a state without names both give an empty set. Where the difference
    // matters, the tests call loadState themselves.
    QSet<QString> known()
    {
        const std::optional<SignatureSync::State> state = SignatureSync::loadState(account);
        return state ? QSet<QString>(state->known.begin(), state->known.end()) : QSet<QString>();
    }
    // The requests since the log was last cleared, as "METHOD path".
    QStringList requests()
    {
        QStringList lines;
        for (const auto& r : emulator->requests())
            lines << QString::fromStdString(r["method"].get<std::string>() + ' ' +
                                            r["path"].get<std::string>());
        return lines;
    }
    void trashRemote(const QString& id) { QCoro::waitFor(SignatureSync::trashRemote(token, id)); }

    std::unique_ptr<CloudEmulator> emulator;
    // A plain copy that outlives the Session it came from, which ends with signIn().
    std::optional<QString> token;
    QString folder;
    QString account;
};

TEST_F(SignatureSyncTest, WithoutAnAccountKeyNothingIsAsked)
{
    // There is something to upload, so the empty request log below is due to the absent key and
    // not to an empty folder.
    putLocal(QStringLiteral("A.png"));
    // Clears the log, which already holds the requests of the sign-in in SetUp.
    emulator->control("DELETE", QStringLiteral("requests"));
    EXPECT_FALSE(QCoro::waitFor(SignatureSync::run(token, std::nullopt, folder)));
    EXPECT_TRUE(requests().isEmpty());
}

TEST_F(SignatureSyncTest, NothingOnEitherSideOnlyLooks)
{
    emulator->control("DELETE", QStringLiteral("requests"));
    EXPECT_FALSE(run());
    // The whole log is compared: one lookup and no POST, so an empty signature folder doesn't
    // create folders in the cloud.
    EXPECT_EQ(requests(), QStringList{QStringLiteral("GET /api/files")});
    EXPECT_FALSE(SignatureSync::loadState(account));
}

TEST_F(SignatureSyncTest, FirstPassCopiesBothWaysAndIgnoresWhatIsNoSignature)
{
    const QString remote = signaturesFolder();
    putRemote(remote, QStringLiteral("cloud.png"), "from the cloud");
    putRemote(remote, QStringLiteral("SHOUT.PNG"));
    putRemote(remote, QStringLiteral("notes.txt"));
    cloudFolder(QStringLiteral("sub"), remote);
    putLocal(QStringLiteral("here.png"));
    putLocal(QStringLiteral("LOUD.PNG"));
    putLocal(QStringLiteral("saved.json"));
    QDir(folder).mkpath(QStringLiteral("Removed"));
    // Opening for writing is enough to create an empty file. It must not reach the cloud, although
    // its name ends in .png.
    QFile(folder + QStringLiteral("/Removed/old.png")).open(QIODevice::WriteOnly);

    EXPECT_TRUE(run());
    EXPECT_EQ(namesIn(folder), (QSet<QString>{"cloud.png", "SHOUT.PNG", "here.png", "LOUD.PNG",
                                              "saved.json"}));
    QFile downloaded(folder + QStringLiteral("/cloud.png"));
    ASSERT_TRUE(downloaded.open(QIODevice::ReadOnly));
    EXPECT_EQ(downloaded.readAll(), "from the cloud");
    EXPECT_EQ(remoteNames(remote),
              (QSet<QString>{"cloud.png", "SHOUT.PNG", "notes.txt", "here.png", "LOUD.PNG"}));
    // Known are the signatures now on both sides; notes.txt and saved.json each stay where they
    // were and aren't recorded.
    EXPECT_EQ(known(), (QSet<QString>{"cloud.png", "SHOUT.PNG", "here.png", "LOUD.PNG"}));
    EXPECT_EQ(SignatureSync::loadState(account)->folder, remote);
    // What came down is in the signature list, whatever the letter case of its extension.
    QSet<QString> listed;
    const SignatureStore store(folder); // named: its list must outlive the loop
    for (const QString& path : store.items())
        listed.insert(QFileInfo(path).fileName());
    EXPECT_EQ(listed, (QSet<QString>{"cloud.png", "SHOUT.PNG", "here.png", "LOUD.PNG"}));
    // In step now: a second pass changes nothing.
    EXPECT_FALSE(run());
}

TEST_F(SignatureSyncTest, FirstSignatureMakesTheCloudFolders)
{
    putLocal(QStringLiteral("first.png"));
    // False in spite of the upload, since nothing changed locally.
    EXPECT_FALSE(run());
    const CloudPage top = QCoro::waitFor(listCloudFiles(std::nullopt, std::nullopt, std::nullopt, token));
    // Fatal, because the next lines index into the list.
    ASSERT_EQ(top.folders.size(), 1u);
    EXPECT_EQ(top.folders[0].name, "Parvel");
    const CloudPage parvel = QCoro::waitFor(listCloudFiles(top.folders[0].id, std::nullopt, std::nullopt, token));
    ASSERT_EQ(parvel.folders.size(), 1u);
    EXPECT_EQ(remoteNames(parvel.folders[0].id), QSet<QString>{"first.png"});
}

TEST_F(SignatureSyncTest, DeletionsTravelBothWays)
{
    const QString remote = signaturesFolder();
    putRemote(remote, QStringLiteral("gone-here.png"));
    putRemote(remote, QStringLiteral("gone-there.png"));
    putRemote(remote, QStringLiteral("kept.png"));
    // This pass makes the three names known. Only then can a name absent from one side mean a
    // deletion and not a new file on the other side.
    ASSERT_TRUE(run());

    QFile::remove(folder + QStringLiteral("/gone-here.png"));
    for (const CloudFile& file : remoteFiles(remote))
        if (file.name == u"gone-there.png")
            trashRemote(file.id);
    // Something already set aside under the same name is replaced.
    QDir(folder).mkpath(QStringLiteral("Removed"));
    QFile stale(folder + QStringLiteral("/Removed/gone-there.png"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("stale");
    stale.close();

    // gone-here.png is known and absent locally, so its cloud file is trashed. gone-there.png is
    // known and absent in the cloud, so the local file moves to "Removed". kept.png is on both
    // sides and stays.
    EXPECT_TRUE(run());
    EXPECT_EQ(remoteNames(remote), QSet<QString>{"kept.png"});
    EXPECT_EQ(namesIn(folder), QSet<QString>{"kept.png"});
    QFile aside(folder + QStringLiteral("/Removed/gone-there.png"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    // "png" is what putRemote writes by default; "stale" here would mean the older file had been
    // left in place.
    EXPECT_EQ(aside.readAll(), "png");
    EXPECT_EQ(known(), QSet<QString>{"kept.png"});
}

TEST_F(SignatureSyncTest, AFailedTrashStaysKnownAndIsTriedAgain)
{
    const QString remote = signaturesFolder();
    putRemote(remote, QStringLiteral("doomed.png"));
    ASSERT_TRUE(run());
    QFile::remove(folder + QStringLiteral("/doomed.png"));
    const QString id = remoteFiles(remote).front().id;
    // The fault answers one request on this file's path: the first pass gets the 500, and the
    // second gets through without the fault being cleared.
    emulator->addFault({{"path", ("/api/files/" + id).toStdString()}, {"status", 500}});

    EXPECT_FALSE(run());
    EXPECT_EQ(remoteNames(remote), QSet<QString>{"doomed.png"});
    // The name has to stay known. If it were dropped, the next pass would take doomed.png for a
    // new cloud file and download it.
    EXPECT_EQ(known(), QSet<QString>{"doomed.png"});
    // Not downloaded again meanwhile: it is still known as deleted here.
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/doomed.png")));

    EXPECT_FALSE(run());
    EXPECT_TRUE(remoteNames(remote).isEmpty());
    EXPECT_TRUE(known().isEmpty());
}

TEST_F(SignatureSyncTest, ANewCloudFolderDeletesNothing)
{
    const QString remote = signaturesFolder();
    putRemote(remote, QStringLiteral("known-remote.png"));
    putLocal(QStringLiteral("known-local.png"));
    // Known in a folder that is no longer there: the names say nothing about this one.
    SignatureSync::saveState({QStringLiteral("d-vanished"),
                              {QStringLiteral("known-remote.png"), QStringLiteral("known-local.png")}},
                             account);
    // With a matching folder id these names would read as two deletions: known-remote.png trashed
    // in the cloud, known-local.png set aside here. With another id both count as new and are
    // copied across.
    EXPECT_TRUE(run());
    EXPECT_EQ(namesIn(folder), (QSet<QString>{"known-remote.png", "known-local.png"}));
    EXPECT_EQ(remoteNames(remote), (QSet<QString>{"known-remote.png", "known-local.png"}));
    EXPECT_EQ(SignatureSync::loadState(account)->folder, remote);
}

TEST_F(SignatureSyncTest, AFolderThatCantBeListedStopsThePass)
{
    const QString remote = signaturesFolder();
    putRemote(remote, QStringLiteral("precious.png"));
    ASSERT_TRUE(run());
    // The dereference relies on the pass above having stored a state.
    const SignatureSync::State before = *SignatureSync::loadState(account);
    // A folder gone (or unreadable) must not read as "every signature was deleted here".
    QDir(folder).removeRecursively();
    emulator->control("DELETE", QStringLiteral("requests"));
    EXPECT_FALSE(run());
    // The local folder is checked before the cloud is asked, so not even a lookup goes out.
    EXPECT_TRUE(requests().isEmpty());
    EXPECT_EQ(remoteNames(remote), QSet<QString>{"precious.png"});
    EXPECT_EQ(*SignatureSync::loadState(account), before);
}

TEST_F(SignatureSyncTest, TwoCloudFilesOfOneNameGiveOneDownload)
{
    const QString remote = signaturesFolder();
    putRemote(remote, QStringLiteral("twin.png"), "first");
    putRemote(remote, QStringLiteral("twin.png"), "second");
    EXPECT_TRUE(run());
    EXPECT_EQ(namesIn(folder), QSet<QString>{"twin.png"});
    // Compared as a list, not through known(), whose set would hide a name recorded twice. Which
    // of the two contents came down is left open.
    EXPECT_EQ(SignatureSync::loadState(account)->known, QStringList{"twin.png"});
}

TEST_F(SignatureSyncTest, TheFolderIsChosenAmongSeveral)
{
    const QString parvel = cloudFolder(QStringLiteral("Parvel"));
    const QString first = cloudFolder(QStringLiteral("Signatures"), parvel);
    // A second "Parvel" folder with its own "Signatures" (folders of one name can't be made
    // through findOrCreate, so the service is asked directly).
    const auto makeFolder = [this](const QString& name, const std::optional<QString>& parent) {
        // Posts directly and returns the new folder's id; without a parent, parentId is left out
        // and the folder goes to the top level.
        APIRequest request = makeAPIRequest(QStringLiteral("/api/folders"), "POST", token);
        request.setHeader("Content-Type", "application/json");
        nlohmann::json body = {{"name", name.toStdString()}};
        if (parent)
            body["parentId"] = parent->toStdString();
        request.body = QByteArray::fromStdString(body.dump());
        return QString::fromStdString(
            nlohmann::json::parse(QCoro::waitFor(sendAPIRequest(request)).toStdString())["id"]);
    };
    const QString second = makeFolder(QStringLiteral("Signatures"), makeFolder(QStringLiteral("Parvel"), std::nullopt));
    const auto find = [this](std::optional<QString> preferred) {
        return QCoro::waitFor(SignatureSync::findFolder(token, preferred));
    };

    // Equal counts: the one listed first (the emulator lists folders of one name in the order
    // they were made).
    const std::optional<QString> tie = find(std::nullopt);
    ASSERT_TRUE(tie);
    EXPECT_TRUE(*tie == first || *tie == second);
    // The folder the tie did not choose, so that the next check can pass only if the preferred id
    // has an effect.
    const QString later = *tie == first ? second : first;
    EXPECT_EQ(find(later), later) << "the stored folder wins while it is one of them";
    // One file against none. A .txt is enough: the count is of files, not of signatures.
    putRemote(later, QStringLiteral("a.txt"));
    EXPECT_EQ(find(std::nullopt), later) << "else the one with more files";
    // A preferred id that is not among the candidates is ignored, and the file count decides
    // again.
    EXPECT_EQ(find(QStringLiteral("d-elsewhere")), later);
}

TEST_F(SignatureSyncTest, ACallDuringAPassRunsItOnceMore)
{
    const QString remote = signaturesFolder();
    putLocal(QStringLiteral("early.png"));
    emulator->control("DELETE", QStringLiteral("requests"));
    // The first pass's lookup waits, so the second call comes while it runs.
    emulator->addFault({{"path", "/api/files"}, {"delay", 0.5}});
    // The task starts at once and runs up to its first wait, so early.png is already listed when
    // this line returns.
    QCoro::Task<bool> first = SignatureSync::run(token, account, folder);
    EXPECT_TRUE(SignatureSync::running());
    // Saved after the running pass listed the folder.
    putLocal(QStringLiteral("late.png"));
    // The second call returns false without waiting for the running pass; it only leaves word that
    // another round is needed.
    EXPECT_FALSE(QCoro::waitFor(SignatureSync::run(token, account, folder)));
    EXPECT_FALSE(first.isReady()) << "the running pass was not disturbed";
    // The first task ends after the repeated round, so late.png is uploaded by the time this
    // returns.
    EXPECT_FALSE(QCoro::waitFor(std::move(first)));
    EXPECT_FALSE(SignatureSync::running());
    // One POST for early.png in the first round and one for late.png in the second. A third would
    // mean a file was sent twice, which the set of names below can't show.
    EXPECT_EQ(requests().count(QStringLiteral("POST /api/files")), 2) << "each uploaded once";
    EXPECT_EQ(remoteNames(remote), (QSet<QString>{"early.png", "late.png"}));
}

} // namespace
} // namespace parvel
