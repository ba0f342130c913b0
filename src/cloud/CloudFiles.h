#pragma once

#include "cloud/CloudModels.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace parvel {

// The account's files and folders on the cloud service. Folder ids, file ids and spaces are the
// service's own texts, passed through unchanged. Every call takes the bearer token last; all of
// them throw APIError, a CloudDecodingError for a reply that does not decode, and
// APIError::failed with the cause when a local file can't be read or written.

// A folder's listing (the top of the account without a folder), or the search results for
// `search` under it.
QCoro::Task<CloudPage> listCloudFiles(std::optional<QString> folder, std::optional<QString> space,
                                      std::optional<QString> search, std::optional<QString> token);
QCoro::Task<CloudPage> listRecentCloudFiles(std::optional<QString> token);

// Sends a local file's bytes as they are, named after the file, into a folder of the account.
QCoro::Task<void> uploadCloudFile(QString localFile, std::optional<QString> folder,
                                  std::optional<QString> space, std::optional<QString> token);

// Fetches a file into a new folder "am-cloud-<UUID>" of Parvel's private temporary folder and gives
// the local copy's path. The folder and the file belong to the caller.
QCoro::Task<QString> downloadCloudFile(CloudFile file, std::optional<QString> token);

// The id of the folder called `name` under `parent`, made when a listing of the parent shows none.
QCoro::Task<QString> findOrCreateCloudFolder(QString name, std::optional<QString> parent,
                                             std::optional<QString> space,
                                             std::optional<QString> token);

// The path and query a listing requests: "/api/files?view=search&folder=F&q=report".
QString cloudListingPath(const std::optional<QString>& folder, const std::optional<QString>& space,
                         const std::optional<QString>& search);
// "/api/files/" and the id as one path segment, whatever characters it holds. The ids "." and
// ".." can't be one segment of a URL: they are refused with `APIError::server`.
QString cloudFilePath(const QString& id);
// The name a downloaded file gets on disk: "/" becomes "-", control characters go, and a name that
// would be empty, "." or ".." is "download"; at most 255 bytes of UTF-8.
QString cloudDownloadName(const QString& name);
// The "Content-Type" of an upload, from the file name's extension.
QString cloudUploadType(const QString& fileName);

} // namespace parvel
