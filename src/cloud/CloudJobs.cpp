#include "cloud/CloudJobs.h"

#include "cloud/APIClient.h"
#include "cloud/CloudEnvironment.h"
#include "cloud/CloudTransfer.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QUrl>

#include <qcoro/qcoronetworkreply.h>

#include <nlohmann/json.hpp>

#include <memory>

namespace parvel {
namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("CloudJobs", text);
}

// Input files are copied in pieces of this size, so a large scan never sits in memory whole.
constexpr qint64 kChunkBytes = 4 * 1024 * 1024;
// A job's upload may take long on a slow line; other requests get the builder's minute.
constexpr int kUploadTimeoutMs = 600 * 1000;

void put(QIODevice& out, const QByteArray& bytes)
{
    if (out.write(bytes) != bytes.size())
        throw localFileFailure(tr("The files for the server couldn't be prepared"),
                               out.errorString());
}

void copyFile(QIODevice& out, const QString& path)
{
    QFile in(path);
    const QString name = QFileInfo(path).fileName();
    if (!in.open(QIODevice::ReadOnly))
        throw localFileFailure(tr("“%1” couldn't be read").arg(name), in.errorString());
    for (;;) {
        const QByteArray chunk = in.read(kChunkBytes);
        if (chunk.isEmpty()) {
            // An empty read is the end of the file, or a failure to tell apart from it.
            if (in.error() != QFileDevice::NoError)
                throw localFileFailure(tr("“%1” couldn't be read").arg(name), in.errorString());
            return;
        }
        put(out, chunk);
    }
}

} // namespace

void UploadProgress::didSendBodyData(qint64 totalBytesSent, qint64 totalBytesExpectedToSend)
{
    if (totalBytesExpectedToSend > 0 && cb)
        cb(double(totalBytesSent) / double(totalBytesExpectedToSend));
}

QString multipartFileName(const QString& name)
{
    QString clean;
    clean.reserve(name.size());
    for (const QChar c : name) {
        if (c == u'"')
            clean += u'\'';
        else if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
                 c == QChar::ParagraphSeparator)
            clean += u'-';
        else
            clean += c;
    }
    return clean;
}

QByteArray cloudJobOptionsJSON(OptionValues options)
{
    if (!options.contains(QStringLiteral("lang")))
        options.insert(QStringLiteral("lang"), appLanguageCode());
    nlohmann::json object = nlohmann::json::object();
    for (auto it = options.cbegin(); it != options.cend(); ++it)
        object[it.key().toStdString()] = it.value().toStdString();
    try {
        return QByteArray::fromStdString(object.dump());
    } catch (const nlohmann::json::type_error&) {
        // Text that isn't valid UTF-8 can't be sent as JSON.
        return QByteArrayLiteral("{}");
    }
}

void writeCloudJobBody(QIODevice& out, const QString& boundary, const QString& tool,
                       const QStringList& files, OptionValues options)
{
    const QByteArray delimiter = "--" + boundary.toUtf8();
    put(out, delimiter + "\r\nContent-Disposition: form-data; name=\"tool\"\r\n\r\n" +
                 tool.toUtf8() + "\r\n");
    put(out, delimiter + "\r\nContent-Disposition: form-data; name=\"options\"\r\n\r\n" +
                 cloudJobOptionsJSON(std::move(options)) + "\r\n");
    for (const QString& file : files) {
        put(out, delimiter + "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" +
                     multipartFileName(QFileInfo(file).fileName()).toUtf8() +
                     "\"\r\nContent-Type: application/octet-stream\r\n\r\n");
        copyFile(out, file);
        put(out, "\r\n");
    }
    put(out, delimiter + "--\r\n");
}

QCoro::Task<ToolList> fetchTools(std::optional<QString> token)
{
    const QByteArray body = co_await sendAPIRequest(
        makeAPIRequest(QStringLiteral("/api/app/tools?lang=") + appLanguageCode(), "GET", token));
    co_return ToolList::decode(body);
}

QCoro::Task<JobView> runCloudJob(QString tool, QStringList files, OptionValues options,
                                 std::function<void(double)> progress, std::optional<QString> token)
{
    const QString boundary = QStringLiteral("am-") + newCloudUUID();
    // Removed from disk when this frame goes: on success, on any failure, and when the caller
    // drops the run half-way.
    CloudTempFile body(QStringLiteral("am-upload-") + newCloudUUID());
    writeCloudJobBody(body.file(), boundary, tool, files, std::move(options));
    if (!body.file().flush())
        throw localFileFailure(tr("The files for the server couldn't be prepared"),
                               body.file().errorString());
    body.file().close();
    if (body.file().error() != QFileDevice::NoError)
        throw localFileFailure(tr("The files for the server couldn't be prepared"),
                               body.file().errorString());

    APIRequest request = makeAPIRequest(QStringLiteral("/api/app/jobs?wait=25"), "POST", token);
    request.setHeader("Content-Type", "multipart/form-data; boundary=" + boundary.toUtf8());
    // The transport sends a request again by itself when the connection goes before an answer;
    // the key makes that second arrival the same job at the service, not another run.
    request.setHeader("Idempotency-Key", newCloudUUID().toUtf8());
    request.request.setTransferTimeout(kUploadTimeoutMs);

    auto upload = std::make_unique<QFile>(body.path());
    if (!upload->open(QIODevice::ReadOnly))
        throw localFileFailure(tr("The files for the server couldn't be prepared"),
                               upload->errorString());
    CloudReply reply(startAPITransfer(request, upload.get()));
    // The reply owns what it reads from and reports to, so both live exactly as long as it does.
    upload.release()->setParent(reply.get());
    auto* reporter = new UploadProgress(std::move(progress), reply.get());
    QObject::connect(reply.get(), &QNetworkReply::uploadProgress, reporter,
                     &UploadProgress::didSendBodyData);
    co_await reply.get();
    if (isAPITransferFailure(*reply))
        throw APIError::offline();
    const QByteArray answer = reply->readAll();
    checkAPIResponse(answer, apiReplyStatus(*reply));
    co_return JobView::decode(answer);
}

QCoro::Task<QString> downloadJobResult(JobFile file, std::optional<QString> token)
{
    APIRequest request = makeAPIRequest(file.path, "GET", token);
    // The path comes from the service's answer; a path that leads to another scheme, host or port
    // would hand the token to whoever the answer names.
    if (!isSameOrigin(request.url(), cloudEnvironment().baseURL()))
        throw APIError::server(tr("The result couldn't be downloaded."));
    CloudDownload download = co_await downloadToTempFile(
        std::move(request), QStringLiteral("am-result-") + newCloudUUID());
    if (download.status && (*download.status < 200 || *download.status > 299))
        throw APIError::server(tr("The result couldn't be downloaded (%1).").arg(*download.status));
    co_return download.file->keep();
}

} // namespace parvel
