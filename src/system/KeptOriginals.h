#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace parvel {

class DocState;

// The copy of each PDF as it was when it was first opened, kept so that the person can go back
// to it. One flat folder; a copy is named after the path it keeps, and its age is its
// modification time.
namespace KeptOriginals {

// Application Support/Parvel/Originals, private to the user; made when it is asked for.
QString originalsFolder();
// 64-bit FNV-1a over the bytes (from the start value these copies have always used), written
// in base 36.
QString pathHash(const QByteArray& bytes);
// "<hash of the path>-<file name>".
QString originalCopyName(const QString& path);
QUrl originalCopyURL(const QUrl& url);

// Copies the file once: a copy made at an earlier opening is never replaced.
void keepOriginal(const std::optional<QUrl>& url);
bool hasOriginal(const std::optional<QUrl>& url);
// Removes the kept copy, so that what a redaction took out of the file doesn't stay on disk.
void dropOriginal(const QUrl& url);

// Deletes the copies whose modification time is more than 60 days before `now`.
void purgeOldOriginals(const QDateTime& now = QDateTime::currentDateTimeUtc());

// Puts the whole document back as its kept copy was, as one undo step "Revert to Original",
// once `confirm` agrees. Without a file, a copy or a readable copy it does nothing.
void revertToOriginal(DocState& state, const std::function<bool()>& confirm);

} // namespace KeptOriginals
} // namespace parvel
