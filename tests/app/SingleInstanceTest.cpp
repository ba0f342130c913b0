#include "app/SingleInstance.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <thread>
#include <cstring>
#include <grp.h>
#include <sys/stat.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace parvel;

namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = test::homeDir() + "/instance-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name();
        QDir().mkpath(m_folder);
        QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner);
    }
    QString m_folder;
};

} // namespace

TEST_F(SingleInstanceTest, ALaterStartHandsItsMessageToTheFirst)
{
    SingleInstance first(m_folder);
    ASSERT_EQ(first.start("first"), SingleInstance::Role::Primary);
    ASSERT_TRUE(first.listen());
    QSignalSpy received(&first, &SingleInstance::messageReceived);

    // The later start blocks while it waits for the answer, as a second process would; the first
    // one answers from its event loop, so the sender runs on a thread here.
    QByteArray message = R"({"verb":"open","files":["/tmp/a.pdf"]})";
    std::atomic<bool> sent = false;
    std::thread later([&] { sent = SingleInstance::send(first.socketPath(), message); });
    ASSERT_TRUE(received.wait(5000));
    while (!sent && received.wait(50)) {
    }
    later.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(received.first().first().toByteArray(), message);
}

TEST_F(SingleInstanceTest, AStaleSocketFromADeadInstanceIsReplaced)
{
    QFile stale(m_folder + "/instance.sock");
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    SingleInstance instance(m_folder);
    EXPECT_EQ(instance.start("x"), SingleInstance::Role::Primary);
    EXPECT_TRUE(instance.listen());
}

TEST_F(SingleInstanceTest, WhileOneHoldsTheLockASecondDoesNotBecomePrimary)
{
    SingleInstance first(m_folder);
    ASSERT_EQ(first.start("a"), SingleInstance::Role::Primary);
    ASSERT_TRUE(first.listen());
    // The second start cannot be answered here (the first one's loop is not running while we
    // block), so it must give up rather than listen beside the first.
    SingleInstance second(m_folder);
    EXPECT_NE(second.start("b"), SingleInstance::Role::Primary);
}

// A later start that cannot get an answer from a running but busy instance gives up without
// touching that instance's socket, and its request is not carried out behind its back.
TEST_F(SingleInstanceTest, ALaterStartThatGivesUpLeavesTheBusyInstanceAlone)
{
    SingleInstance first(m_folder);
    ASSERT_EQ(first.start("first"), SingleInstance::Role::Primary);
    ASSERT_TRUE(first.listen());
    QSignalSpy received(&first, &SingleInstance::messageReceived);

    // The first one's loop does not run while the second one tries: it is busy.
    SingleInstance second(m_folder);
    EXPECT_EQ(second.start("combine", 1500), SingleInstance::Role::Failed);
    EXPECT_FALSE(second.listen());
    EXPECT_TRUE(QFile::exists(first.socketPath()));

    // Awake again, the first one drops what the second left behind and still takes requests.
    QTest::qWait(300);
    EXPECT_EQ(received.count(), 0);
    std::atomic<bool> sent = false;
    std::thread later([&] { sent = SingleInstance::send(first.socketPath(), "third"); });
    EXPECT_TRUE(received.wait(5000));
    later.join();
    EXPECT_TRUE(sent);
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received.first().first().toByteArray(), "third");
}

// A request that waits while the instance is busy arrives once when it wakes up.
TEST_F(SingleInstanceTest, ARequestWaitingForABusyInstanceIsCarriedOutOnce)
{
    SingleInstance first(m_folder);
    ASSERT_EQ(first.start("first"), SingleInstance::Role::Primary);
    ASSERT_TRUE(first.listen());
    QSignalSpy received(&first, &SingleInstance::messageReceived);

    std::atomic<int> role = -1;
    std::thread later([&] {
        SingleInstance second(m_folder);
        role = static_cast<int>(second.start("combine", 6000));
    });
    ::usleep(2500 * 1000); // busy for longer than one attempt used to wait
    while (role < 0)
        QTest::qWait(20);
    later.join();
    QTest::qWait(200);
    EXPECT_EQ(role, static_cast<int>(SingleInstance::Role::Forwarded));
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received.first().first().toByteArray(), "combine");
}

TEST(PeerCredentials, TellTheUidOfTheOtherEnd)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(peerUid(pair[0]), static_cast<long>(::getuid()));
    ::close(pair[0]);
    ::close(pair[1]);
    EXPECT_EQ(peerUid(-1), -1);
}

// Another user who can reach the socket (here: a folder opened up on purpose) is refused.
TEST_F(SingleInstanceTest, RefusesAnotherUser)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    // The test home is closed to others; this case needs a folder they can pass through.
    QTemporaryDir open(QDir::tempPath() + "/parvel-peer-XXXXXX");
    QFile::setPermissions(open.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner | QFileDevice::ExeOther);
    SingleInstance first(open.path());
    ASSERT_EQ(first.start("a"), SingleInstance::Role::Primary);
    ASSERT_TRUE(first.listen());
    ASSERT_EQ(::chmod(QFile::encodeName(first.socketPath()).constData(), 0666), 0);
    QSignalSpy received(&first, &SingleInstance::messageReceived);

    const QByteArray path = QFile::encodeName(first.socketPath());
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ::_exit(3);
        const char message[] = "{\"verb\":\"open\",\"files\":[\"/etc/shadow.pdf\"]}\n";
        if (::write(fd, message, sizeof message - 1) < 0)
            ::_exit(0);
        char reply[4] = {};
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 15000);
        ::_exit(::read(fd, reply, 3) == 3 ? 1 : 0);
    }
    int status = -1;
    pid_t done = 0;
    for (int i = 0; i < 400 && (done = ::waitpid(child, &status, WNOHANG)) == 0; ++i)
        QTest::qWait(50);
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ASSERT_EQ(done, child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's connection was not refused";
    QTest::qWait(100);
    EXPECT_EQ(received.count(), 0);
}
