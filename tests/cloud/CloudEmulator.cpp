/*
 * Runs the cloud emulator as a Python child process and talks to it over HTTP on behalf of the
 * tests. The constructor starts the process and blocks until it has printed its address and its
 * control secret, so the URL and control calls can rely on both. Resetting, faults, the least
 * version and the request log go through control(), which sends the secret and turns a status
 * outside 2xx into an exception, while stored() reads the state file straight from disk. shared()
 * hands out one instance, made on first use and destroyed by the test environment.
 */
#include "cloud/CloudEmulator.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <stdexcept>

namespace parvel::test {
namespace {

// Stops the shared emulator before the application object goes away.
class EmulatorEnvironment : public ::testing::Environment {
public:
    void TearDown() override { instance.reset(); }
    // Empty until shared() is first called, so a run that doesn't ask for it starts no process and
    // TearDown resets a null pointer, which does nothing.
    static inline std::unique_ptr<CloudEmulator> instance;
};

// GoogleTest takes ownership of the environment, so nothing here deletes it. Registration has to
// happen before RUN_ALL_TESTS, which static initialisation ensures.
const auto* const registered = ::testing::AddGlobalTestEnvironment(new EmulatorEnvironment);

} // namespace

CloudEmulator& CloudEmulator::shared()
{
    // If the constructor throws, the pointer stays empty and the next caller tries to start the
    // emulator again.
    if (!EmulatorEnvironment::instance)
        EmulatorEnvironment::instance = std::make_unique<CloudEmulator>();
    return *EmulatorEnvironment::instance;
}

CloudEmulator::CloudEmulator(const QStringList& extraArguments)
{
    m_process.setProgram(QStringLiteral(PARVEL_PYTHON3));
    // Port 0 leaves the choice of a free port to the system, so the real one is known only from
    // the URL the process prints.
    m_process.setArguments(QStringList{QStringLiteral(PARVEL_CLOUD_EMULATOR),
                                       QStringLiteral("--state"), m_state.path(),
                                       QStringLiteral("--port"), QStringLiteral("0"),
                                       QStringLiteral("--exit-with-parent")} +
                           extraArguments);
    // Standard error goes to the test's own output, while standard output stays readable here,
    // because the address and the secret arrive on it.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Server jobs run in this build's tool engine.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PARVEL_ENGINE"), QStringLiteral(PARVEL_ENGINE_EXECUTABLE));
    m_process.setProcessEnvironment(environment);
    m_process.start();
    // The first line it prints is the base URL it serves, the second its control secret.
    const auto readLine = [this] {
        // Output can arrive in mid-line, hence the loop. The 15 seconds limit each wait for more
        // output, not the whole start. A process that exits or can't be started also ends the
        // wait, with the same exception.
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(15000))
                throw std::runtime_error("the cloud emulator did not start");
        }
        return m_process.readLine().trimmed();
    };
    m_baseURL = QUrl(QString::fromUtf8(readLine()) + QLatin1Char('/'));
    const QByteArray secret = readLine();
    if (!secret.startsWith("secret "))
        throw std::runtime_error("the cloud emulator gave no control secret");
    m_secret = secret.mid(7);
}

CloudEmulator::~CloudEmulator()
{
    // The child has to be gone before the members are destroyed, because m_state then removes the
    // folder the child writes to.
    m_process.kill();
    m_process.waitForFinished(5000);
}

QUrl CloudEmulator::otherOriginURL(const QString& path) const
{
    // The local variable hides the method of the same name, so the call needs this->.
    QUrl url = this->url(path);
    url.setHost(QStringLiteral("localhost"));
    return url;
}

QByteArray CloudEmulator::control(const QByteArray& method, const QString& name,
                                  const QByteArray& body)
{
    // A private network access and a local event loop: the control calls must not go through the
    // client under test.
    QNetworkAccessManager access;
    QNetworkRequest request(url(QStringLiteral("/__emulator/") + name));
    request.setRawHeader("X-Emulator-Secret", m_secret);
    if (m_baseURL.scheme() == QLatin1String("https")) {
        // Only the control channel trusts the emulator's own certificate; the client under test
        // must refuse it.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // This replaces the default authorities instead of adding to them, for this one request.
        tls.setCaCertificates(QSslCertificate::fromPath(m_state.path() + "/tls-cert.pem"));
        request.setSslConfiguration(tls);
    }
    QNetworkReply* reply = access.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A quit() that comes before exec() is lost, so waiting for a reply that has already finished
    // would never end.
    if (!reply->isFinished())
        loop.exec();
    const QByteArray answer = reply->readAll();
    // A request that got no HTTP response has no status, which reads as 0 and so fails the range
    // check below like a 404 does.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    if (status < 200 || status > 299)
        throw std::runtime_error("cloud emulator control " + name.toStdString() +
                                 " failed: " + answer.toStdString());
    return answer;
}

void CloudEmulator::reset()
{
    control("POST", QStringLiteral("reset"));
}

void CloudEmulator::addFault(const nlohmann::json& fault)
{
    control("POST", QStringLiteral("faults"), QByteArray::fromStdString(fault.dump()));
}

void CloudEmulator::setMinVersion(const QString& version)
{
    // The doubled braces build an object with one pair: version "2.1" is sent as
    // {"version":"2.1"}.
    control("POST", QStringLiteral("min-version"),
            QByteArray::fromStdString(nlohmann::json{{"version", version.toStdString()}}.dump()));
}

nlohmann::json CloudEmulator::requests()
{
    const QByteArray answer = control("GET", QStringLiteral("requests"));
    return nlohmann::json::parse(answer.begin(), answer.end()).at("requests");
}

nlohmann::json CloudEmulator::lastRequest()
{
    const nlohmann::json all = requests();
    if (all.empty())
        throw std::runtime_error("the cloud emulator has had no request");
    return all.back();
}

} // namespace parvel::test

namespace parvel::test {

nlohmann::json CloudEmulator::stored() const
{
    QFile file(m_state.filePath(QStringLiteral("state.json")));
    // No state file yet counts as nothing stored, so callers can go on to ask the empty object for
    // a key with a default.
    if (!file.open(QIODevice::ReadOnly))
        return nlohmann::json::object();
    // With exceptions turned off, text that isn't JSON gives a discarded value. That is not an
    // object, so value() on it throws at the caller.
    return nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
}

} // namespace parvel::test
