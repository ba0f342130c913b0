// The built program itself: what it does before and after its window is up.
#include "app/Configuration.h"
#include "fixtures/PdfBuilder.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <csignal>
#include <memory>
#include <vector>
#include <sys/stat.h>

using namespace parvel;

namespace {

// A program environment of its own: no display at all unless `platform` names one.
QProcessEnvironment environmentIn(const QString& home, const QString& platform = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    if (!platform.isEmpty())
        env.insert("QT_QPA_PLATFORM", platform);
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("XDG_CACHE_HOME", home + "/cache");
    env.insert("XDG_RUNTIME_DIR", home + "/run");
    QDir().mkpath(home + "/run");
    ::chmod(QFile::encodeName(home + "/run").constData(), 0700);
    return env;
}

QString freshHome(const char* name)
{
    const QString home = test::homeDir() + "/exe-" + name;
    QDir(home).removeRecursively();
    QDir().mkpath(home);
    return home;
}

// Someone who has run the program before: a first run would open the tour's sample too.
void writeReturningUserSettings(const QString& home)
{
    QDir().mkpath(home + "/config/Parvel");
    QFile earlier(home + "/config/Parvel/Parvel.json");
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write(R"({"tourOffered": true})");
}

} // namespace

TEST(Executable, HelpAndVersionAnswerWithoutADisplay)
{
    const QString home = freshHome("help");
    const struct {
        QStringList arguments;
        QString starts;
    } cases[] = {
        {{"--help"}, "Usage: parvel"},
        {{"-h"}, "Usage: parvel"},
        {{"--version"}, "Parvel " + appVersion() + "\n"},
        {{"--hidden", "--version"}, "Parvel "},
    };
    for (const auto& c : cases) {
        QProcess process;
        process.setProcessEnvironment(environmentIn(home));
        process.start(PARVEL_EXECUTABLE, c.arguments);
        ASSERT_TRUE(process.waitForFinished(20000)) << c.arguments.join(' ').toStdString();
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        EXPECT_TRUE(out.startsWith(c.starts)) << out.toStdString();
    }
    // It answered without becoming the running instance.
    EXPECT_FALSE(
        QFileInfo::exists(home + "/run/parvel-" + QString::number(::getuid()) + "/instance.sock"));
}

// SIGTERM (the desktop ending a session), SIGINT (Ctrl+C) and SIGHUP (a closed terminal) end the
// program as a quit does: the session is recorded and the instance's socket goes.
TEST(Executable, EndingSignalsQuitProperly)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        const QString home = freshHome("signal");
        const QString pdf = home + "/doc.pdf";
        fixtures::PdfBuilder().addNumberedPages(2).writeTo(pdf);
        writeReturningUserSettings(home);
        QProcessEnvironment env = environmentIn(home, "offscreen");
        env.insert("PARVEL_STARTUP_TRACE", "1"); // says when the first page is painted
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(PARVEL_EXECUTABLE, {pdf});
        ASSERT_TRUE(process.waitForStarted(10000));
        QByteArray errors;
        QElapsedTimer clock;
        clock.start();
        while (!errors.contains("first page painted") && clock.elapsed() < 60000 &&
               process.state() == QProcess::Running) {
            process.waitForReadyRead(200);
            errors += process.readAllStandardError();
        }
        ASSERT_TRUE(errors.contains("first page painted")) << errors.toStdString();
        const QString socket =
            home + "/run/parvel-" + QString::number(::getuid()) + "/instance.sock";
        ASSERT_TRUE(QFileInfo::exists(socket));

        ::kill(static_cast<pid_t>(process.processId()), signal);
        ASSERT_TRUE(process.waitForFinished(20000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        EXPECT_FALSE(QFileInfo::exists(socket));
        QFile settings(home + "/config/Parvel/Parvel.json");
        ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
        const QJsonObject stored = QJsonDocument::fromJson(settings.readAll()).object();
        EXPECT_EQ(stored.value("lastSession").toArray(),
                  QJsonArray{QFileInfo(pdf).canonicalFilePath()});
    }
}

// The update check loads the TLS library and connects: with a file given at launch, its first
// request goes out only once that file's first page is on screen.
TEST(Executable, TheUpdateCheckWaitsForTheFirstPage)
{
    const QString home = freshHome("update");
    const QString pdf = home + "/doc.pdf";
    fixtures::PdfBuilder().addNumberedPages(2).writeTo(pdf);
    writeReturningUserSettings(home);
    QTcpServer service;
    ASSERT_TRUE(service.listen(QHostAddress::LocalHost));
    QProcessEnvironment env = environmentIn(home, "offscreen");
    env.insert("PARVEL_STARTUP_TRACE", "1"); // says when the first page is painted
    env.insert("PARVEL_BASE_URL", QString("http://127.0.0.1:%1").arg(service.serverPort()));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setReadChannel(QProcess::StandardError);
    process.start(PARVEL_EXECUTABLE, {pdf});
    ASSERT_TRUE(process.waitForStarted(10000));

    QByteArray errors;
    // The program writes its line before it connects, so whatever it wrote is in the pipe by
    // the time the connection is taken.
    const auto readErrors = [&] {
        for (int i = 0; i < 100 && process.waitForReadyRead(0); ++i)
            errors += process.readAllStandardError();
        errors += process.readAllStandardError();
    };
    std::vector<std::unique_ptr<QTcpSocket>> connections;
    bool asked = false;
    bool paintedBeforeAsking = false;
    QElapsedTimer clock;
    clock.start();
    while (!asked && clock.elapsed() < 60000 && process.state() == QProcess::Running) {
        process.waitForReadyRead(20);
        readErrors();
        if (!service.waitForNewConnection(20))
            continue;
        while (QTcpSocket* socket = service.nextPendingConnection()) {
            connections.emplace_back(socket);
            readErrors();
            const bool painted = errors.contains("first page painted");
            QByteArray request;
            while (!request.contains("\r\n") && socket->waitForReadyRead(5000))
                request += socket->readAll();
            if (request.contains("/api/app/version")) {
                asked = true;
                paintedBeforeAsking = painted;
            }
        }
    }
    EXPECT_TRUE(asked) << errors.toStdString();
    EXPECT_TRUE(paintedBeforeAsking) << errors.toStdString();
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    EXPECT_TRUE(process.waitForFinished(20000));
}

namespace {

// One JSON-RPC request over the MCP socket and its reply line.
QJsonObject askMCP(QLocalSocket& socket, int id, const QString& method, const QJsonObject& params)
{
    const QJsonObject request{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
    socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + "\n");
    socket.flush();
    while (!socket.canReadLine() && socket.waitForReadyRead(20000)) {
    }
    return QJsonDocument::fromJson(socket.readLine()).object();
}

} // namespace

// An AI app's bridge starts the program hidden. The person's last session, the prompts and the
// first-run tour stay shut: the AI app finds no document open, and once it leaves the program
// ends, leaving the person's recorded session as it was.
TEST(Executable, AHiddenLaunchOpensNothingAndEndsWithTheLastAIApp)
{
    const QString home = freshHome("hidden");
    const QString pdf = home + "/tax.pdf";
    fixtures::PdfBuilder().addNumberedPages(1).writeTo(pdf);
    QDir().mkpath(home + "/config/Parvel");
    QFile stored(home + "/config/Parvel/Parvel.json");
    ASSERT_TRUE(stored.open(QIODevice::WriteOnly));
    const QJsonObject settings{{"lastSession", QJsonArray{pdf}}, {"mcpEnabled", true}};
    stored.write(QJsonDocument(settings).toJson());
    stored.close();

    QProcess process;
    process.setProcessEnvironment(environmentIn(home, "offscreen"));
    process.start(PARVEL_EXECUTABLE, {"--hidden"});
    ASSERT_TRUE(process.waitForStarted(10000));
    QLocalSocket socket;
    QElapsedTimer clock;
    clock.start();
    do {
        socket.connectToServer(home + "/data/Parvel/mcp.sock");
    } while (!socket.waitForConnected(200) && clock.elapsed() < 60000 &&
             process.state() == QProcess::Running);
    ASSERT_EQ(socket.state(), QLocalSocket::ConnectedState);
    ASSERT_TRUE(askMCP(socket, 1, "initialize", {{"clientInfo", QJsonObject{{"name", "Probe"}}}})
                    .contains("result"));

    // Past every delay of the launch (the session at 0.5 s, the default-app prompt at 2.5 s).
    EXPECT_FALSE(process.waitForFinished(5000));
    const QJsonObject listed = askMCP(socket, 2, "tools/call", {{"name", "list_open_documents"}});
    const QString text =
        listed["result"].toObject()["content"].toArray().first().toObject()["text"].toString();
    EXPECT_FALSE(listed["result"].toObject()["isError"].toBool()) << text.toStdString();
    EXPECT_FALSE(text.contains("tax.pdf")) << text.toStdString();

    socket.disconnectFromServer();
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QJsonObject after = QJsonDocument::fromJson(stored.readAll()).object();
    EXPECT_EQ(after.value("lastSession").toArray(), QJsonArray{pdf});
    EXPECT_FALSE(after.value("tourOffered").toBool());
}
