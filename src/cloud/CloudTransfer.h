#pragma once

#include "cloud/APIClient.h"

#include <QFile>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QNetworkReply;

namespace parvel {

// The streamed transfers of the cloud client (file uploads and downloads, job uploads and
// results) share these pieces. Every file they make lives in Parvel's private temporary folder.

// A new UUID in upper-case hexadecimal with hyphens, 36 characters.
QString newCloudUUID();

// `privateTempDir()`, or an `APIError::failed` that says why it can't be used.
QString cloudTempDir();

// A file of the private temporary folder that is removed from disk when this object goes, unless
// it was kept. That also covers a transfer abandoned half-way.
class CloudTempFile {
public:
    // Creates `name` in the private temporary folder exclusively, mode 0600, open for writing.
    // Throws `APIError::failed` with the cause.
    explicit CloudTempFile(const QString& name);
    ~CloudTempFile();
    CloudTempFile(const CloudTempFile&) = delete;
    CloudTempFile& operator=(const CloudTempFile&) = delete;

    QFile& file() { return *m_file; }
    const QString& path() const { return m_path; }
    // Moves the file to `target` (which must not exist yet); throws `APIError::failed` with the
    // cause. The file stays under watch at its new place.
    void moveTo(const QString& target);
    // Leaves the file on disk and gives its path.
    QString keep();

private:
    std::unique_ptr<QFile> m_file;
    QString m_path;
    bool m_kept = false;
};

// Owns a running reply: when it goes, the reply is cut off and deleted, and nobody waiting on it
// is woken any more.
struct CloudReplyDeleter {
    void operator()(QNetworkReply* reply) const;
};
using CloudReply = std::unique_ptr<QNetworkReply, CloudReplyDeleter>;

// A body fetched into a temporary file, with the status it came with.
struct CloudDownload {
    std::optional<int> status;
    std::unique_ptr<CloudTempFile> file;
};

// Sends `request` and streams the reply's body into a new temporary file named `name`. A transfer
// that fails is `offline` and leaves no file; a file that can't be written is `APIError::failed`
// with the cause. The status is not checked.
QCoro::Task<CloudDownload> downloadToTempFile(APIRequest request, QString name);

// "<what>: <cause>" for a failure of a local file.
APIError localFileFailure(const QString& what, const QString& cause);

} // namespace parvel
