#pragma once

#include "engine/Runner.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace parvel {

class DocState;

// What a finished tool run offers, and the actions on its outputs. Outputs are read or copied,
// never moved or deleted.
namespace ToolResults {

enum class Offer { replace, saveAs, saveToFolder };

// One PDF output can replace the document; one other file is saved as; else a folder.
Offer offerFor(const QStringList& outputs);
// "Done", or "Done: N files".
QString doneText(int outputs);
// The job pill's text: name and cut-down percentage while running, then how it ended.
QString pillText(const Runner::Job& job);
// A job's name for the person: its title, else its tool's name.
QString jobName(const Runner::Job& job);

// Whether the output can only be opened with its password.
bool needsPassword(const QString& output);
// Puts the output's pages in place of the document's as one undoable step named `action`. A
// protected output is opened with `password`, and the document then keeps its protection
// when it is saved. An output without a readable page is refused: the message says why and
// nothing changes. Gives whether the pages were replaced.
bool replaceDocument(DocState& state, const QString& output, const QString& action,
                     const QString& password = {});
// A copy of the output beside the document (the Downloads folder without one), numbered
// " 2", " 3"… when the name is taken. None when the copy failed.
std::optional<QString> placeOutput(const QString& output, const std::optional<QString>& document,
                                   const QString& downloadsFolder);
// Writes the output at `destination` through a temporary file renamed into place, so that a
// failed copy leaves any file already there untouched. Gives the failure's text, or none.
std::optional<QString> saveAs(const QString& output, const QString& destination);
// Copies each output into the folder under its own name, never replacing a file. Gives the
// copies made.
QStringList saveToFolder(const QStringList& outputs, const QString& folder);

} // namespace ToolResults

} // namespace parvel
