#pragma once

#include "mcp/MCPTool.h"
#include "pdf/Document.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace parvel {

// Which files an AI app may read or write, how its paths are read, where results go and how a
// file is saved over. Every refusal is an MCPFailure worded for the AI app. Main thread only.
// Paths here are absolute local paths.

// The desktop's own folders an AI app may reach: Desktop, Documents and Downloads, as the
// person's XDG user directories name them. A setting that points one of them at the home
// folder itself or at "/" gives no root: that would open every file.
QStringList standardAllowedRoots();
// The files of the documents open in windows (untitled ones left out).
QStringList openDocumentPaths();
// "Documents/Parvel" under the home folder, made when missing.
QString defaultMCPOutputFolder();

// "~" expanded, made absolute against the current folder, "." and ".." steps removed and
// symbolic links resolved (as far as the path exists).
QString standardizeMCPPath(const QString& path);
bool isReachableByAIApp(const QString& path);
// The refusal for a path an AI app may not reach, naming the places it may.
QString reachRefusal(const QString& path);

// The existing, reachable file named by the argument `key`.
QString requireToolPath(const MCPArgs& args, const char* key);
// A private copy of the PDF, not locked by a password.
pdf::Document openToolPDF(const QString& path);

QString toolOutputURL(const MCPArgs& args, const std::optional<QString>& source,
                      const QString& suffix, const std::optional<QString>& name = std::nullopt);
QString uniqueOutputURL(const QString& candidate);

// Writes `bytes` over `path` (or to a new file there) once the person agrees. A window showing
// the file reads it again afterwards; one with unsaved changes is never overwritten.
void confirmOverwrite(const QByteArray& bytes, const QString& path, const MCPContext& context);

// The calling AI app's name as alerts and messages show it: one short plain line.
QString shownClient(const MCPContext& context);

// Asks the person, in an alert on this computer that only they can answer. Returns when they
// allow; otherwise fails, also when the AI app disconnects before the answer (the alert then
// goes). The words from outside are shown as plain lines of bounded length.
void confirmAIAction(const QString& title, const QString& message, const QString& button,
                     const MCPContext& context);

QList<int> parsePageList(const std::optional<QString>& text, int count);
int requirePageNumber(const MCPArgs& args, const pdf::Document& pdf, const char* key);
// Page `index` of the PDF; fails with "No page." when it can't be had.
pdf::Page requireToolPage(const pdf::Document& pdf, int index);

// The file's size for people, "1.2 MB" style.
QString fileSizeText(const QString& path);
QString byteCountText(qint64 bytes);

} // namespace parvel
