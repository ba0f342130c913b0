#pragma once

#include "cloud/ToolCatalogue.h"
#include "engine/Runner.h"
#include "platform/MailComposer.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QWidget;

namespace parvel {

class DocState;
class OpenDocument;
class Settings;

// What the e-mail and share buttons send: the document as it is, a compressed copy, or a copy
// with its marks drawn into the pages.
enum class SendKind { asIs, compressed, flattened };

// The text stored for a kind under "sendWhat".
QString sendKindText(SendKind kind);

// Whether the buttons ask what to send first (true unless a Boolean false is stored).
bool readSendAsk(const Settings& settings);
// The remembered kind; anything but "compressed" or "flattened" reads as asIs.
SendKind readSendWhat(const Settings& settings);
// "Don't ask again": from now on the buttons send `kind` at once.
void rememberSendKind(Settings& settings, SendKind kind);

// The copies made for sending live in folders of their own, "Parvel-" and 8 upper-case
// hexadecimal digits, inside Parvel's private temporary folder (mode 0700), each holding one
// file named after the document (mode 0600). A mail app or another program may still read a
// copy after the send, so they stay until Parvel quits; then they all go.
namespace SendCopies {

// A new empty folder; empty when none could be made.
QString newFolder();
// "<baseName>.pdf" in a new folder: the document's current bytes, the given bytes, or a copy of
// a file. Empty when it couldn't be written.
QString writeDocument(const DocState& state, const QString& baseName);
QString writeBytes(const QByteArray& bytes, const QString& baseName);
QString copyFile(const QString& source, const QString& baseName);
// Removes the folder of a copy made here, with the copy; any other file is left alone.
void discard(const QString& file);
// The folders made by this run of the program that are still there.
QStringList folders();
// Removes them all, with what is in them.
void removeAll();

} // namespace SendCopies

// What the compress run made on this computer while the choice was open.
struct LocalSqueeze {
    enum class Result {
        compressed, // `file` is the compressed copy
        notSmaller, // the run worked but gained nothing worth sending
        failed,     // the run or the export failed, or it was called off
        cloudOnly,  // this computer has no compress tool: only the service can compress
    };
    Result result = Result::failed;
    std::optional<QString> file;
};

// What sending reaches outside itself. By default: the program's settings, the shared tool
// engine, the desktop's mail composer and the share menu; tests put their own in.
struct SendServices {
    Settings* settings = nullptr;
    // The platform document of a window's state (null when there is none).
    std::function<OpenDocument*(const DocState&)> document;
    // The engine on this computer. Only waitReady, engineTools, runInEngine and cancelInEngine
    // are used: the choice's estimate never goes to the service.
    Runner::Places here;
    // Opens a new message of the mail app with the file attached.
    std::function<void(const QString& file, const QString& subject)> composeMail;
    // The share menu, next to the document's page view.
    std::function<void(const QString& file, DocState& state)> showSharePicker;
    // The share menu's "Open With…" and "Show in Folder".
    std::function<void(const QString& file, QWidget* window)> openWith;
    std::function<void(const QString& file)> reveal;

    static SendServices defaults();
    static SendServices& shared();
};

// The document's name for file names and mail subjects: its file's name without the extension,
// or "Document".
QString sendBaseName(const DocState& state);

// The file of "This PDF as it is": the document's own file while it is saved and unedited, else
// its current bytes written to a new folder as "<base name>.pdf". None when that fails.
std::optional<QString> fileURLToSend(const DocState& state);
// A copy whose pages are drawn with their annotations, as "<base name>.pdf"; none when it can't
// be made or written.
std::optional<QString> flattenedCopyURL(const DocState& state);

// Runs the compress tool at `level` on this computer only, with the engine of `places`; nothing
// is uploaded. The copy goes to a new folder as "<base name>.pdf". `jobId` names the run so that
// it can be called off with places.cancelInEngine.
QCoro::Task<LocalSqueeze> compressHere(QPointer<DocState> state, Tool tool, QString level,
                                       Runner::Places places, QString jobId);

// The file of "A compressed copy": the prepared copy when there is one, else the compress tool's
// run now (here or on the service, as tool runs go), copied to a new folder as "<base name>.pdf".
// When no copy can be made, or it would be no smaller, the message line says so and there is
// none: the original is never sent in its place.
QCoro::Task<std::optional<QString>> compressedCopyURL(QPointer<DocState> state,
                                                      std::optional<QString> squeezed);

// Makes the file for the kind and hands it to the mail app (`email`) or the share menu.
QCoro::Task<void> sendDocument(SendKind kind, QPointer<DocState> state, bool email,
                               std::optional<QString> squeezed);

// A press of the e-mail or share button when the person asked not to be asked: sends the
// remembered kind at once.
void sendRemembered(DocState& state, bool email);

// The arguments of xdg-email for a new message with `subject` and the file attached, as one
// argument each (no shell reads them).
QStringList xdgEmailArguments(const QString& subject, const QString& attachment);
// Starts xdg-email from the PATH with those arguments; false when it isn't there or wouldn't
// start. Mail apps that take attachments this way get the file; some ignore it.
bool composeMailWithAttachment(const QString& file, const QString& subject);

} // namespace parvel
