#include "cloud/CloudFiles.h"

#include "cloud/APIClient.h"
#include "cloud/CloudTransfer.h"
#include "cloud/JsonReader.h"
#include "platform/FileNames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QNetworkReply>
#include <QUrl>

#include <qcoro/qcoronetworkreply.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace parvel {
namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("CloudFiles", text);
}

QString queryValue(const QString& value)
{
    // Everything but the unreserved characters is encoded: "&", "=", "+" and "#" inside a value
    // must not read as syntax.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace

QString cloudListingPath(const std::optional<QString>& folder, const std::optional<QString>& space,
                         const std::optional<QString>& search)
{
    QString path = QStringLiteral("/api/files?view=");
    path += search ? QStringLiteral("search") : QStringLiteral("folder");
    if (folder)
        path += QStringLiteral("&folder=") + queryValue(*folder);
    if (space)
        path += QStringLiteral("&space=") + queryValue(*space);
    if (search)
        path += QStringLiteral("&q=") + queryValue(*search);
    return path;
}

QString cloudFilePath(const QString& id)
{
    // "/" and "?" are encoded like everything outside the unreserved set. A segment of "." or
    // ".." can't be sent at all: URLs read it as a step in the path even when its dots are
    // encoded, so the request would reach another endpoint.
    if (id == QLatin1String(".") || id == QLatin1String(".."))
        throw APIError::server(tr("This file can't be fetched from the service."));
    return QStringLiteral("/api/files/") + QString::fromLatin1(QUrl::toPercentEncoding(id));
}

QString cloudDownloadName(const QString& name)
{
    QString clean;
    clean.reserve(name.size());
    for (const QChar c : name) {
        if (c == u'/')
            clean += u'-';
        else if (c.category() != QChar::Other_Control)
            clean += c;
    }
    if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String(".."))
        return QStringLiteral("download");
    return fitFileNameLength(clean);
}

QString cloudUploadType(const QString& fileName)
{
    static const QMimeDatabase types;
    if (QFileInfo(fileName).suffix().isEmpty())
        return QStringLiteral("application/octet-stream");
    const QMimeType type = types.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return QStringLiteral("application/octet-stream");
    return type.name();
}

QCoro::Task<CloudPage> listCloudFiles(std::optional<QString> folder, std::optional<QString> space,
                                      std::optional<QString> search, std::optional<QString> token)
{
    const QByteArray body = co_await sendAPIRequest(
        makeAPIRequest(cloudListingPath(folder, space, search), "GET", token));
    co_return CloudPage::decode(body);
}

QCoro::Task<CloudPage> listRecentCloudFiles(std::optional<QString> token)
{
    const QByteArray body = co_await sendAPIRequest(
        makeAPIRequest(QStringLiteral("/api/files?view=recent"), "GET", token));
    co_return CloudPage::decode(body);
}

QCoro::Task<void> uploadCloudFile(QString localFile, std::optional<QString> folder,
                                  std::optional<QString> space, std::optional<QString> token)
{
    const QString name = QFileInfo(localFile).fileName();
    QString path = QStringLiteral("/api/files?name=") + queryValue(name);
    if (folder)
        path += QStringLiteral("&folder=") + queryValue(*folder);
    if (space)
        path += QStringLiteral("&space=") + queryValue(*space);
    APIRequest request = makeAPIRequest(path, "POST", token);
    request.setHeader("Content-Type", cloudUploadType(name).toLatin1());

    // The file streams from disk; the reply owns it, so it stays open as long as Qt reads it.
    auto file = std::make_unique<QFile>(localFile);
    if (!file->open(QIODevice::ReadOnly))
        throw localFileFailure(tr("“%1” couldn't be read").arg(name), file->errorString());
    CloudReply reply(startAPITransfer(request, file.get()));
    file.release()->setParent(reply.get());
    co_await reply.get();
    if (isAPITransferFailure(*reply))
        throw APIError::offline();
    checkAPIResponse(reply->readAll(), apiReplyStatus(*reply));
}

QCoro::Task<QString> downloadCloudFile(CloudFile file, std::optional<QString> token)
{
    CloudDownload download =
        co_await downloadToTempFile(makeAPIRequest(cloudFilePath(file.id), "GET", token),
                                    QStringLiteral("am-download-") + newCloudUUID());
    // The service's error body is not read: 401 is signed out, anything else the plain text.
    checkAPIResponse(QByteArray(), download.status);

    const QString folder = cloudTempDir() + QStringLiteral("/am-cloud-") + newCloudUUID();
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
        throw localFileFailure(tr("The folder for the download couldn't be made"),
                               QString::fromLocal8Bit(std::strerror(errno)));
    const QString target = folder + u'/' + cloudDownloadName(file.name);
    try {
        download.file->moveTo(target);
    } catch (...) {
        QDir().rmdir(folder);
        throw;
    }
    co_return download.file->keep();
}

QCoro::Task<QString> findOrCreateCloudFolder(QString name, std::optional<QString> parent,
                                             std::optional<QString> space,
                                             std::optional<QString> token)
{
    // Only a listing that worked can say the folder is missing; after a failed one a new folder
    // would just be a duplicate of one that is there.
    const CloudPage page = co_await listCloudFiles(parent, space, std::nullopt, token);
    const QString wanted = name.normalized(QString::NormalizationForm_C);
    for (const CloudFolder& folder : page.folders) {
        if (folder.name.normalized(QString::NormalizationForm_C) == wanted)
            co_return folder.id;
    }

    APIRequest request = makeAPIRequest(QStringLiteral("/api/folders"), "POST", token);
    request.setHeader("Content-Type", "application/json");
    nlohmann::json body = {{"name", name.toStdString()}};
    if (parent)
        body["parentId"] = parent->toStdString();
    if (space)
        body["space"] = space->toStdString();
    request.body = QByteArray::fromStdString(body.dump());
    const QByteArray reply = co_await sendAPIRequest(std::move(request));
    co_return JsonReader::parse(reply).string("id");
}

} // namespace parvel
