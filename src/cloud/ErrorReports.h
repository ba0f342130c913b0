#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace parvel {

class Settings;

// Whether anonymous error reports may go out: yes unless "AMSendErrors" holds false (or the text
// "false" or "0", as a hand-edited settings file has it).
bool errorReportsEnabled(const Settings& settings);
bool errorReportsEnabled();

// The report's JSON body. The message is cleaned of the person's names, the home folder, the
// input files' names and any path before its first 500 characters are kept.
QByteArray errorReportBody(const std::optional<QString>& slug, const std::optional<QString>& code,
                           const QString& message, const QString& step, const QList<QUrl>& files);

// Free text without the person's names, the home folder, the files' names or paths.
QString scrubReportText(const QString& text, const QList<QUrl>& files);

// Sends one anonymous report of a failed tool run and returns at once; whatever becomes of it is
// ignored. Main thread.
void reportError(const std::optional<QString>& slug, const std::optional<QString>& code,
                 const QString& message, const QString& step, const QList<QUrl>& files);

} // namespace parvel
