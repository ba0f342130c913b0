/*
 * Runs the phone inbox against the cloud emulator and a notification service in a child process. A
 * test uploads files as the phone would and refreshes the inbox, then looks at the list, the
 * notifications, the files opened and the requests made. The first refresh that lists files only
 * primes the inbox, so tests of notifications refresh once before uploading what should be
 * announced. The fixture's hooks supply the token and the folder and record openings and beeps.
 * Without a session bus the tests are skipped.
 */
#include "cloud/CloudTestSupport.h"
#include "cloud/TestAccount.h"

#include "cloud/Session.h"
#include "handoff/PhoneInbox.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "platform/UserNotifications.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>

using namespace parvel;
using namespace parvel::test;

namespace {

// The stand-in notification service as a child process: what it was asked to show, and the
// person's clicks.
class FakeNotificationService {
public:
    // Ready only if the child starts and its first line, within ten seconds, is "ready". That line
    // is used up here, so shown() later finds only what follows it.
    explicit FakeNotificationService(const QStringList& arguments = {})
    {
        m_process.setProgram(QStringLiteral(PARVEL_FAKE_NOTIFICATIONS));
        m_process.setArguments(arguments);
        m_process.start();
        m_ready = m_process.waitForStarted() &&
                  QTest::qWaitFor([this] { return m_process.canReadLine(); }, 10000) &&
                  m_process.readLine().trimmed() == "ready";
    }
    // Closing its input asks the child to end, and after five seconds it is killed. The last wait
    // makes sure it is gone, so a test that starts services one after another never has two
    // running.
    ~FakeNotificationService()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished();
    }
    bool ready() const { return m_ready; }

    // Every Notify so far, oldest first.
    const QList<QJsonObject>& shown()
    {
        // Only whole lines are taken; a half-received one stays for the next call. Lines that
        // aren't a Notify call, such as the answers to clicks, are read and dropped.
        while (m_process.canReadLine()) {
            const QJsonObject line = QJsonDocument::fromJson(m_process.readLine()).object();
            if (line.value("call") == "Notify")
                m_shown << line;
        }
        return m_shown;
    }
    // Counts every notification since the service started, not just new ones. Waiting runs the
    // event loop, which the inbox in this process also needs to get its work done.
    bool waitForShown(int count)
    {
        return QTest::qWaitFor([&] { return shown().size() >= count; }, 10000);
    }
    void click(qint64 id)
    {
        m_process.write("invoke " + QByteArray::number(id) + " default\n");
        // The service answers each line once its signal is out.
        EXPECT_TRUE(QTest::qWaitFor([&] { return m_process.canReadLine(); }, 5000));
        // Takes the answer out of the pipe, or the next click would find it there and return
        // before its own signal is out.
        shown();
    }

private:
    QProcess m_process;
    bool m_ready = false;
    QList<QJsonObject> m_shown;
};

class PhoneInboxTest : public EmulatorTest {
protected:
    void SetUp() override
    {
        EmulatorTest::SetUp();
        // Skipping returns from SetUp, so the members below stay unset, and the test body doesn't
        // run.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs a session bus of its own (dbus-run-session)";
        token = emulatorAccessToken();
        ASSERT_TRUE(token);
        // Removes the phone's files from the emulator, as the tests compare complete lists.
        emulator().control("POST", "phone/clear", "{}");
        settings = std::make_unique<Settings>(dir.filePath("settings.json"));
        center = std::make_unique<UserNotificationCenter>(QDBusConnection::sessionBus());
        // Records what the center shows without a service, so a test can tell the two ways apart.
        center->setFallback([this](const UserNotification& n) {
            fallbackShown << n.body;
            return true;
        });
        PhoneInbox::Hooks hooks;
        hooks.bearer = [this]() -> QCoro::Task<std::optional<QString>> {
            // Read on each call, so a test signs out for the next refresh just by changing
            // signedIn.
            co_return signedIn ? token : std::nullopt;
        };
        hooks.open = [this](const QString& path) { opened << path; };
        hooks.beep = [this] { ++beeps; };
        hooks.folder = [this] { return folder(); };
        inbox = std::make_unique<PhoneInbox>(*settings, *center, hooks);
    }

    QString folder() const { return dir.filePath("Downloads/Parvel from iPhone"); }

    // A file the phone app uploads, with the time it was made.
    QString upload(const QString& name, const QString& createdAt, const QString& text = "%PDF-1.4",
                   const QString& folderName = "From iPhone")
    {
        const nlohmann::json body = {{"name", name.toStdString()},
                                     {"createdAt", createdAt.toStdString()},
                                     {"text", text.toStdString()},
                                     {"folder", folderName.toStdString()}};
        const QByteArray reply =
            emulator().control("POST", "phone/upload", QByteArray::fromStdString(body.dump()));
        return QString::fromStdString(
            nlohmann::json::parse(reply.toStdString())["id"].get<std::string>());
    }
    // Upload times differ only in the minute, which is padded to two digits: minute(5) is 10:05.
    // Higher minutes are newer, and m must stay below 60.
    static QString minute(int m)
    {
        return QStringLiteral("2026-03-01T10:%1:00Z").arg(m, 2, 10, QLatin1Char('0'));
    }
    void refresh() { QCoro::waitFor(inbox->refresh()); }
    QStringList names() const
    {
        QStringList list;
        for (const CloudFile& file : inbox->files())
            list << file.name;
        return list;
    }
    QStringList shownBodies(FakeNotificationService& service)
    {
        QStringList list;
        for (const QJsonObject& shown : service.shown())
            list << shown.value("body").toString();
        return list;
    }
    // Compares the whole path, so listing "/api/files" and downloading "/api/files/" plus an id
    // are counted apart.
    int requestsTo(const QString& path)
    {
        int count = 0;
        for (const auto& request : emulator().requests()) {
            if (QString::fromStdString(request["path"].get<std::string>()) == path)
                ++count;
        }
        return count;
    }

    // Members are destroyed in reverse order: the inbox goes before the center and the settings it
    // was given, and the folder holding the settings file goes last.
    QTemporaryDir dir;
    std::optional<QString> token;
    bool signedIn = true;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<UserNotificationCenter> center;
    std::unique_ptr<PhoneInbox> inbox;
    QStringList opened;
    QStringList fallbackShown;
    int beeps = 0;
};

} // namespace

TEST_F(PhoneInboxTest, TheFirstRefreshPrimesThenNewArrivalsAreNotifiedNewestFirst)
{
    FakeNotificationService service;
    ASSERT_TRUE(service.ready());
    for (int m = 1; m <= 5; ++m)
        upload(QStringLiteral("Old %1.pdf").arg(m), minute(m));
    // The first refresh records all five files as seen and announces none, as the count of three
    // further down confirms.
    refresh();
    EXPECT_EQ(names(),
              (QStringList{"Old 5.pdf", "Old 4.pdf", "Old 3.pdf", "Old 2.pdf", "Old 1.pdf"}));
    EXPECT_TRUE(settingBool(*settings, SettingKeys::phoneInboxPrimed));
    EXPECT_EQ(settingStrings(*settings, SettingKeys::phoneInboxSeen).size(), 5);

    // Five at once: the three newest are announced, the other two never.
    for (int m = 11; m <= 15; ++m)
        upload(QStringLiteral("New %1.pdf").arg(m), minute(m));
    refresh();
    ASSERT_TRUE(service.waitForShown(3));
    // One more refresh would announce the two older files if they were merely put off; the list
    // must still hold three.
    refresh();
    EXPECT_EQ(shownBodies(service), (QStringList{"New 15.pdf is ready. Click to open it.",
                                                 "New 14.pdf is ready. Click to open it.",
                                                 "New 13.pdf is ready. Click to open it."}));
    const QJsonObject first = service.shown().first();
    EXPECT_EQ(first.value("summary"), "From your iPhone");
    EXPECT_EQ(first.value("app"), "Parvel");
    EXPECT_EQ(first.value("hints").toObject().value("desktop-entry"), "parvel");
    EXPECT_EQ(first.value("actions").toArray().first(), "default");
    // With a service answering, nothing goes to the fallback.
    EXPECT_TRUE(fallbackShown.isEmpty());
}

TEST_F(PhoneInboxTest, OnlyPDFsOfTheExactFolderCountAndEightAreKept)
{
    upload("Scan.PDF", minute(1));
    upload("scan.pdf.zip", minute(2));
    upload("notes.txt", minute(3));
    upload("Undated.pdf", "not a date");
    upload("Elsewhere.pdf", minute(4), "%PDF", "from iphone");
    refresh();
    // The ending may be in either case, but "from iphone" isn't the folder "From iPhone". A time
    // that can't be read doesn't drop the file; it sorts below the dated one.
    EXPECT_EQ(names(), (QStringList{"Scan.PDF", "Undated.pdf"}));

    // Ten files, minutes 10 to 19. The eight newest are 12 to 19, which pushes out pages 10 and 11
    // and both earlier files.
    for (int m = 10; m < 20; ++m)
        upload(QStringLiteral("Page %1.pdf").arg(m), minute(m));
    refresh();
    ASSERT_EQ(inbox->files().size(), 8u);
    EXPECT_EQ(names().first(), "Page 19.pdf");
    EXPECT_EQ(names().last(), "Page 12.pdf");

    // Without the folder, or signed out, the list is empty and the keys stay as they were.
    const QStringList seen = settingStrings(*settings, SettingKeys::phoneInboxSeen);
    emulator().control("POST", "phone/clear", "{}");
    refresh();
    EXPECT_TRUE(inbox->files().empty());
    upload("Back.pdf", minute(30));
    signedIn = false;
    refresh();
    EXPECT_TRUE(inbox->files().empty());
    // Neither the empty account nor the signed-out refresh touched the keys, so Back.pdf, uploaded
    // in between, isn't among those seen.
    EXPECT_EQ(settingStrings(*settings, SettingKeys::phoneInboxSeen), seen);
}

TEST_F(PhoneInboxTest, AClickOpensAKeptFileAndDoesNothingForADroppedOne)
{
    FakeNotificationService service;
    ASSERT_TRUE(service.ready());
    upload("Already.pdf", minute(0));
    refresh(); // primes: what is there already is not announced
    upload("First.pdf", minute(1), "%PDF first");
    refresh();
    ASSERT_TRUE(service.waitForShown(1));
    const qint64 firstNotification = service.shown().first().value("id").toInteger();

    // Eight newer files, minutes 10 to 17, fill the list and push First.pdf out of it.
    for (int m = 10; m < 18; ++m)
        upload(QStringLiteral("Later %1.pdf").arg(m), minute(m));
    refresh();
    // One notification for First.pdf and three for the newest of the eight.
    ASSERT_TRUE(service.waitForShown(4));
    // First.pdf is no longer among the eight: its click does nothing. The clicks arrive in
    // order, so once the second one has opened its file the first has long been handled.
    service.click(firstNotification);
    // Index 0 is First.pdf. The later batch is announced newest first, so index 1 is "Later
    // 17.pdf".
    const qint64 newest = service.shown().at(1).value("id").toInteger();
    service.click(newest);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.isEmpty(); }, 10000));
    // Gives a wrong opening of First.pdf time to show before the list is compared.
    refresh();
    EXPECT_EQ(opened, QStringList{folder() + "/Later 17.pdf"});
    QFile copy(opened.first());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), "%PDF-1.4");
}

TEST_F(PhoneInboxTest, ACopyOpenedBeforeIsOpenedAgainWithoutADownload)
{
    const QString scan = upload("Scan.pdf", minute(1), "%PDF old");
    refresh();
    QCoro::waitFor(inbox->openPhoneFile(inbox->files().front()));
    EXPECT_EQ(opened, QStringList{folder() + "/Scan.pdf"});
    EXPECT_EQ(requestsTo("/api/files/" + scan), 1);
    QCoro::waitFor(inbox->openPhoneFile(inbox->files().front()));
    // Still one download: the second opening used the copy on disk.
    EXPECT_EQ(requestsTo("/api/files/" + scan), 1);
    EXPECT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[1], opened[0]);

    // A newer upload under the same name is its own file; it never opens the older copy.
    upload("Scan.pdf", minute(2), "%PDF new");
    refresh();
    // open() takes an id and isn't waited for, unlike openPhoneFile, so the test waits for the
    // path to arrive. The name is taken by a copy with other bytes, hence "Scan 2.pdf".
    inbox->open(inbox->files().front().id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.size() == 3; }, 10000));
    EXPECT_EQ(opened[2], folder() + "/Scan 2.pdf");
    QFile newer(opened[2]);
    ASSERT_TRUE(newer.open(QIODevice::ReadOnly));
    EXPECT_EQ(newer.readAll(), "%PDF new");

    // A file that can't be downloaded beeps and opens nothing.
    emulator().addFault(
        {{"path", "/api/files/" + inbox->files().back().id.toStdString()}, {"status", 500}});
    // With the copy in place no download would be needed and the fault would never be met. back()
    // is the older upload, whose copy is opened[0].
    QFile::remove(opened[0]);
    QCoro::waitFor(inbox->openPhoneFile(inbox->files().back()));
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(opened.size(), 3);
}

TEST_F(PhoneInboxTest, NamesAreEscapedOnlyForAServiceThatReadsMarkup)
{
    for (const bool markup : {true, false}) {
        SCOPED_TRACE(markup ? "markup" : "plain");
        // A new service on each pass; the one before ended when its pass did.
        FakeNotificationService service(markup ? QStringList() : QStringList{"--no-markup"});
        ASSERT_TRUE(service.ready());
        // Hides the fixture's center with a new one, so nothing kept from the previous service can
        // carry over to this pass.
        UserNotificationCenter center(QDBusConnection::sessionBus());
        center.add(
            {"phone-x", "From your iPhone", "<b>Q&A</b>.pdf is ready. Click to open it.", {}});
        ASSERT_TRUE(service.waitForShown(1));
        EXPECT_EQ(service.shown().first().value("body"),
                  markup ? "&lt;b&gt;Q&amp;A&lt;/b&gt;.pdf is ready. Click to open it."
                         : "<b>Q&A</b>.pdf is ready. Click to open it.");
    }
}

TEST_F(PhoneInboxTest, WithoutANotificationServiceThePanelShowsTheMessage)
{
    upload("Already.pdf", minute(0));
    // Primes the inbox, so only Invoice.pdf counts as new below.
    refresh();
    upload("Invoice.pdf", minute(1));
    refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fallbackShown.isEmpty(); }, 10000));
    EXPECT_EQ(fallbackShown, QStringList{"Invoice.pdf is ready. Click to open it."});
    // A click on the panel's message opens the file.
    center->fallbackClicked();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.isEmpty(); }, 10000));
    // The click goes the same way as one on a real notification: the file is downloaded into the
    // folder, then opened.
    EXPECT_EQ(opened, QStringList{folder() + "/Invoice.pdf"});
}

// The program starts already signed in, but the stored credentials come in after the first
// window: the start's refresh runs signed out, and the one that follows them lists the files.
TEST_F(PhoneInboxTest, CredentialsReadAfterTheStartRefreshAtOnce)
{
    upload("While closed.pdf", minute(1));
    Session::Hooks sessionHooks;
    sessionHooks.refreshInBackground = false;
    // Leaves the credentials unread until readKeyring() is called below.
    sessionHooks.readKeyringLater = true;
    Session session(sessionHooks);
    int synced = 0;
    PhoneInbox::Hooks hooks;
    hooks.bearer = [&session]() -> QCoro::Task<std::optional<QString>> {
        // Until the session is signed in there is no token, which the inbox treats as signed out.
        if (session.state() != Session::State::signedIn)
            co_return std::nullopt;
        co_return co_await session.currentBearer();
    };
    hooks.folder = [this] { return folder(); };
    hooks.syncSignatures = [&synced] { ++synced; };
    PhoneInbox started(*settings, *center, hooks);
    // Follows the session before start(), so the later sign-in can't be missed.
    started.follow(session);
    // Must exist before start(), as a signal sent during that call would otherwise go unseen.
    QSignalSpy done(&started, &PhoneInbox::refreshed);

    started.start();
    // Signed out, the start's refresh may end before start() returns.
    ASSERT_TRUE(!done.isEmpty() || done.wait(10000));
    EXPECT_TRUE(started.files().empty());
    // Signatures are synced once for the start even though it ran signed out, and once more after
    // the credentials come in.
    ASSERT_TRUE(QTest::qWaitFor([&] { return synced == 1; }, 10000));

    // Nothing calls refresh here: the change of the session alone must fill the list.
    session.readKeyring();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !started.files().empty(); }, 10000));
    EXPECT_EQ(started.files().front().name, "While closed.pdf");
    EXPECT_TRUE(QTest::qWaitFor([&] { return synced == 2; }, 10000));
}

TEST_F(PhoneInboxTest, RefreshesAskedForWhileOneRunsRunOnceAfterIt)
{
    QSignalSpy done(inbox.get(), &PhoneInbox::refreshed);
    inbox->refresh(); // waits for the service
    // Both calls come before the event loop runs again, while the first refresh is still waiting,
    // so they share a single follow-up run.
    inbox->refresh();
    inbox->refresh();
    ASSERT_TRUE(done.wait(10000));
    // The signal comes once, after the follow-up run, and not once per run.
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(requestsTo("/api/files"), 2); // two runs, each listing the top of the account once
}
