#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace parvel {

// What one start of the executable asks of the application: the desktop's file actions and the
// command line both end up here, and a second start hands it to the running instance.
//
//   parvel [--hidden] [FILE|URL]...                 open (several PDFs: the choice panel)
//   parvel --compress FILE...                       open each PDF with the compress tool
//   parvel --run[=ACTION] FILE...                   open each PDF and carry out ACTION
//   parvel --combine FILE...                        combine PDFs and pictures into one PDF
//   parvel --new-from-selection                     a new PDF from the clipboard
//   parvel --new-tab                                a new tab with the start page
struct LaunchRequest {
    enum class Verb { Open, Compress, Run, Combine, NewFromSelection, NewTab };

    Verb verb = Verb::Open;
    QStringList files;               // absolute paths, resolved where the command was typed
    QStringList urls;                // every argument that is a URL but not a file URL
    std::optional<QString> userData; // the run verb's action; none when "--run" had no value
    bool hidden = false;             // started by the MCP bridge: bring up no window

    // Nothing to open or do: a plain start (or a second plain start, which shows the program).
    bool isEmpty() const;

    QByteArray toJson() const;
    static std::optional<LaunchRequest> fromJson(const QByteArray& json);

    bool operator==(const LaunchRequest&) const = default;
};

// The text that "--help" (or "-h") and "--version" ask for, to be printed before anything
// starts; none when the arguments ask to start the program. Options end at "--".
std::optional<QString> informationAsked(const QStringList& arguments, const QString& version);

// Reads the arguments after the program path. Relative paths are resolved against
// `workingDirectory`; "file:" URLs become paths. Unknown options are left out with a warning in
// `warnings`.
LaunchRequest parseLaunchArguments(const QStringList& arguments, const QString& workingDirectory,
                                   QStringList* warnings = nullptr);

} // namespace parvel
