#pragma once

#include "cloud/ToolCatalogue.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <vector>

namespace parvel {

// What the engine and its worker processes say to each other: one JSON object per line.
// From the worker: {"kind": "ready", "version"}, {"kind": "progress", "id", "file", "files",
// "frac"}, {"kind": "tools", "tools": [...]} and, when a job ends, {"kind": "result", "id",
// "outputs": [{"name"}...]} or {"kind": "error", "id", "message"}.
// To the worker: {"call": "tools"} and {"call": "run", "job", "base", "token", "inputs",
// "outDir"}; the worker writes output i into outDir under the decimal name i.
namespace engineProtocol {
inline constexpr char kKind[] = "kind";
inline constexpr char kCall[] = "call";
} // namespace engineProtocol

// The option values as the tools read them: numbers for number and range options that read as
// one, true/false for check boxes, text for everything else. Only keys of `values` are sent.
QJsonObject engineOptionValues(const OptionValues& values, const std::vector<ToolOption>& options);

// The job object: id, slug, the inputs' names and MIME types, and the option values under "o".
QJsonObject engineJobObject(const QString& id, const QString& slug, const QStringList& files,
                            const QJsonObject& options);

// A file name that is safe to create inside the job's folder. Separators and control characters
// become "-", leading dots go, names that would be empty, "." or ".." fall back to `fallback`,
// and the result is at most 255 bytes of UTF-8, keeping a short extension where it can.
QString safeOutputName(const QString& name, const QString& fallback);

// A failure text fit to leave the machine: words that look like paths, and the names of the
// job's input files, are replaced, and the text is kept short.
QString scrubFailureText(const QString& text, const QStringList& inputFiles);

// A job id that can name a folder: letters, digits, "-" and "_" only.
bool isSafeJobId(const QString& id);

} // namespace parvel
