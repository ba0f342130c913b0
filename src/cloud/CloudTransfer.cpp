/*
 * Streams a reply's body into a temporary file and ties both to the lifetime of objects.
 * downloadToTempFile makes the CloudTempFile first and then starts the request; if it throws or is
 * abandoned, the reply is cut off and the file removed. On success the file passes to the caller,
 * who may move it with moveTo and must call keep() at the end, or the file goes with its object.
 */
#include "cloud/CloudTransfer.h"

#include "platform/AppPaths.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QUuid>

#include <qcoro/qcoronetworkreply.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace parvel {
namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("CloudTransfer", text);
}

} // namespace

QString newCloudUUID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

APIError localFileFailure(const QString& what, const QString& cause)
{
    return APIError::failed(cause.isEmpty() ? what : what + QStringLiteral(": ") + cause);
}

QString cloudTempDir()
{
    try {
        return AppPaths::privateTempDir();
    } catch (const std::runtime_error& error) {
        throw localFileFailure(tr("Parvel's temporary folder can't be used"),
                               QString::fromUtf8(error.what()));
    }
}

CloudTempFile::CloudTempFile(const QString& name) : m_path(cloudTempDir() + u'/' + name)
{
    // When this fails the constructor throws and the destructor does not run, so a file that
    // already had this name is not removed.
    m_file = AppPaths::createExclusive(m_path);
    if (!m_file)
        throw localFileFailure(tr("A temporary file couldn't be made"),
                               QString::fromLocal8Bit(std::strerror(errno)));
}

CloudTempFile::~CloudTempFile()
{
    if (m_file)
        m_file->close();
    if (!m_kept)
        QFile::remove(m_path);
}

void CloudTempFile::moveTo(const QString& target)
{
    m_file->close();
    // rename(2) would replace a file already there; link + unlink never does.
    const QByteArray from = QFile::encodeName(m_path);
    const QByteArray to = QFile::encodeName(target);
    // On failure m_path still names the old place, so the destructor removes the right file.
    if (::link(from.constData(), to.constData()) != 0)
        throw localFileFailure(tr("The downloaded file couldn't be put in place"),
                               QString::fromLocal8Bit(std::strerror(errno)));
    ::unlink(from.constData());
    m_path = target;
    m_file->setFileName(target);
}

QString CloudTempFile::keep()
{
    m_file->close();
    m_kept = true;
    return m_path;
}

void CloudReplyDeleter::operator()(QNetworkReply* reply) const
{
    // Whoever waited on the reply is gone by now; a late "finished" must not wake it.
    reply->disconnect();
    // abort() makes the reply emit finished, which is why the disconnect comes first.
    if (reply->isRunning())
        reply->abort();
    reply->deleteLater();
}

QCoro::Task<CloudDownload> downloadToTempFile(APIRequest request, QString name)
{
    // Declared before the reply and so destroyed after it: the handler below can't write to a file
    // that is gone.
    auto target = std::make_unique<CloudTempFile>(name);
    CloudReply reply(startAPITransfer(request));
    QString writeError;
    QFile& file = target->file();
    QNetworkReply* raw = reply.get();
    // The body goes to disk as it arrives, so a large file never sits in memory whole.
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, &file, &writeError] {
        const QByteArray chunk = raw->readAll();
        if (writeError.isEmpty() && file.write(chunk) != chunk.size()) {
            writeError = file.errorString();
            raw->abort();
        }
    });
    co_await raw;
    // Tested before the transfer failure: a full disk aborts the reply, which would otherwise be
    // reported as offline.
    if (!writeError.isEmpty())
        throw localFileFailure(tr("The download couldn't be written"), writeError);
    if (isAPITransferFailure(*raw))
        throw APIError::offline();
    // Takes what no readyRead handler has read yet. The flush brings out write errors that QFile's
    // buffer would still hide.
    const QByteArray rest = raw->readAll();
    if (file.write(rest) != rest.size() || !file.flush())
        throw localFileFailure(tr("The download couldn't be written"), file.errorString());
    file.close();
    co_return CloudDownload{apiReplyStatus(*raw), std::move(target)};
}

} // namespace parvel
