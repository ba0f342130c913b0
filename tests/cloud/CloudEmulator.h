#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <memory>

namespace parvel::test {

// The local cloud emulator, run as a child of the test process on a free loopback port. Tests
// read its request log and queue faults through its control endpoints.
class CloudEmulator {
public:
    // The process's plain-http emulator, started on first use and stopped when the tests end.
    static CloudEmulator& shared();

    explicit CloudEmulator(const QStringList& extraArguments = {});
    ~CloudEmulator();

    QUrl baseURL() const { return m_baseURL; }
    QUrl url(const QString& path) const { return m_baseURL.resolved(QUrl(path)); }
    // The same service under another origin: "localhost" in place of "127.0.0.1".
    QUrl otherOriginURL(const QString& path) const;

    // Forgets the request log, queued faults, clock skew and least version.
    void reset();
    // The next request to fault["path"] gets the fault: {"status", "body", "contentType",
    // "headers"}, {"delay": seconds}, {"drop": true}.
    void addFault(const nlohmann::json& fault);
    void setMinVersion(const QString& version);
    // Every request the service has had since the last reset, oldest first.
    nlohmann::json requests();
    // What the service keeps (its state.json): accounts, files, jobs.
    nlohmann::json stored() const;
    nlohmann::json lastRequest();

    // A call to a control endpoint under /__emulator/, with the emulator's secret; its answer.
    // Throws unless the status is 2xx.
    QByteArray control(const QByteArray& method, const QString& name, const QByteArray& body = {});
    // The folder it keeps everything in.
    QString statePath() const { return m_state.path(); }

    QTemporaryDir m_state;
    QProcess m_process;
    QUrl m_baseURL;
    QByteArray m_secret;
};

} // namespace parvel::test
