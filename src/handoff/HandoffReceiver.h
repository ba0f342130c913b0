#pragma once

#include "handoff/HandoffAdvertiser.h"
#include "handoff/HandoffStream.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QFile;

namespace parvel {

class DocState;

// The name a document window's activity is offered under: its file's name, or "Untitled.pdf".
QString handoffDisplayName(const DocState& state);
// What goes to the phone: the document's current bytes, with edits not yet saved, under its
// file's name ("Document.pdf" without a file). The document itself is not saved. Nothing when
// its bytes can't be produced.
std::optional<HandoffPayload> handoffPayload(const DocState& state);

// Downloads/"Parvel from iPhone": PDFs from the phone, handed off or downloaded, land here.
QString phoneFilesFolder();

// Keeps a file in `folder` under `fileName`, or under "<base> 2.pdf", "<base> 3.pdf" … when the
// name is taken by other contents. A file already there with the same contents (`sameContents`
// says) is the answer, and nothing is written. `writeContents` fills the new file, which appears
// under its name only once complete and never replaces one that appeared meanwhile. Nothing when
// the folder can't be written.
std::optional<QString> keepUnderFreeName(const QString& folder, const QString& fileName,
                                         const std::function<bool(const QString&)>& sameContents,
                                         const std::function<bool(QFile&)>& writeContents);

// Stores a handed-off PDF in `folder` under its cleaned name (numbered when taken); the file's
// path, or nothing when it couldn't be written.
std::optional<QString> saveHandoffPDF(const QByteArray& bytes, const QString& name,
                                      const QString& folder);

// Where a received PDF goes and how the program answers.
struct HandoffReceiving {
    std::function<QString()> folder = phoneFilesFolder;
    // Brings the program forward and opens the saved file as a document.
    std::function<void(const QString& path)> open;
    // The alert "The PDF didn't come over from your iPhone" with the given informative text.
    std::function<void(const QString& text)> showFailure;
};

// Receives the PDF of a continued phone activity, saves it and opens it; a failure is shown, and
// then nothing is saved or opened.
QCoro::Task<void> receiveHandoffPDF(std::shared_ptr<HandoffContinuation> activity,
                                    HandoffReceiving receiving,
                                    const HandoffClock& clock = HandoffClock::system());

} // namespace parvel
