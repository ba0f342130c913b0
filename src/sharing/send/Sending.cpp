/*
 * Turns a chosen kind into a file and hands it to the mail composer or the share menu.
 * sendDocument is the common path: it takes the document's own file, a flattened copy or a
 * compressed one, and stops without sending when there is none. Copies are written by SendCopies,
 * each into a new private folder, and a list of those folders lets discard and removeAll find them
 * again. The coroutines hold the document by QPointer and test it again after waiting, because its
 * window may close meanwhile.
 */
#include "sharing/send/Sending.h"

#include "document/DocState.h"
#include "document/DocumentController.h"
#include "document/PDFFile.h"
#include "platform/AppPaths.h"
#include "platform/Failure.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "stamps/MarksExport.h"
#include "tools/Compressor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <sys/stat.h>

namespace parvel {
namespace {

// These are free functions without a QObject's tr, so the translation context is named here.
QString tr(const char* text)
{
    return QCoreApplication::translate("Sending", text);
}

// One list for the whole process, created on first use. It is the record of which folders were
// made here, and discard deletes nothing that isn't in it.
QStringList& madeFolders()
{
    static QStringList folders;
    return folders;
}

// A file name made of the document's name: no folder separators, never hidden or empty.
QString cleanBaseName(const QString& name)
{
    // "a/b" becomes "a-b", an empty name becomes "Document" and ".notes" becomes "Document.notes".
    QString clean = name;
    clean.replace(QLatin1Char('/'), QLatin1Char('-'));
    if (clean.isEmpty() || clean.startsWith(QLatin1Char('.')))
        clean.prepend(QStringLiteral("Document"));
    return clean;
}

// The extension is always added, so the base name must come without one: "report.pdf" would end up
// as "report.pdf.pdf".
QString pathIn(const QString& folder, const QString& baseName)
{
    return folder + QLatin1Char('/') + cleanBaseName(baseName) + QStringLiteral(".pdf");
}

// Runs after the file is written; until then the folder's mode of 0700 is what keeps other users
// out.
void makePrivate(const QString& file)
{
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void forget(const QString& folder)
{
    QDir(folder).removeRecursively();
    madeFolders().removeAll(folder);
}

// A run's work folder goes once its output is copied, and the export it read goes with it.
void removeRunFolders(const QString& input, const QStringList& outputs)
{
    for (const QString& output : outputs) {
        const QString folder = QFileInfo(output).absolutePath();
        // An output lying beside the input is left to discardExport, which deals with the input's
        // side.
        if (folder != QFileInfo(input).absolutePath())
            QDir(folder).removeRecursively();
    }
    discardExport(input);
}

} // namespace

// readSendWhat compares against these same texts, so a changed spelling here would make a
// remembered choice read back as asIs.
QString sendKindText(SendKind kind)
{
    switch (kind) {
    case SendKind::compressed: return QStringLiteral("compressed");
    case SendKind::flattened: return QStringLiteral("flattened");
    case SendKind::asIs: break;
    }
    return QStringLiteral("asIs");
}

bool readSendAsk(const Settings& settings)
{
    return settingBool(settings, SettingKeys::sendAsk);
}

SendKind readSendWhat(const Settings& settings)
{
    const QString what = settingString(settings, SettingKeys::sendWhat);
    if (what == QLatin1String("compressed"))
        return SendKind::compressed;
    if (what == QLatin1String("flattened"))
        return SendKind::flattened;
    return SendKind::asIs;
}

void rememberSendKind(Settings& settings, SendKind kind)
{
    // Both keys are needed: with the first alone, the buttons would stop asking but send whatever
    // kind was stored earlier.
    setSetting(settings, SettingKeys::sendAsk, false);
    setSetting(settings, SettingKeys::sendWhat, sendKindText(kind));
}

namespace SendCopies {

QString newFolder()
{
    QString parent;
    try {
        parent = AppPaths::privateTempDir();
    } catch (const std::exception&) {
        return {};
    }
    // A name that is taken (an earlier run's leftover, say) is never reused: another is drawn.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // The first group of a UUID is eight hexadecimal digits with no dash, so "3f2a9c1e-…"
        // gives "Parvel-3F2A9C1E".
        const QString name =
            QStringLiteral("Parvel-") +
            QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8);
        const QString folder = parent + QLatin1Char('/') + name;
        // mkdir checks for the name and creates the folder in one step, already with its private
        // mode, so nothing can slip in between a test and the creation.
        if (mkdir(QFile::encodeName(folder).constData(), 0700) == 0) {
            madeFolders().append(folder);
            return folder;
        }
        // Another error, such as a full disk or a missing right, would most likely strike the next
        // name too, so only a taken name is worth another of the eight attempts.
        if (errno != EEXIST)
            return {};
    }
    return {};
}

QString writeDocument(const DocState& state, const QString& baseName)
{
    const QString folder = newFolder();
    if (folder.isEmpty())
        return {};
    const QString path = pathIn(folder, baseName);
    try {
        state.file()->save(path);
    } catch (...) {
        // A failed save may leave part of a file behind, so the folder goes with it and the caller
        // sees just an empty path.
        forget(folder);
        return {};
    }
    makePrivate(path);
    return path;
}

QString writeBytes(const QByteArray& bytes, const QString& baseName)
{
    const QString folder = newFolder();
    if (folder.isEmpty())
        return {};
    const QString path = pathIn(folder, baseName);
    const std::unique_ptr<QFile> file = AppPaths::createExclusive(path);
    // QFile buffers its writes, so a full disk may show only at the flush; without that test a
    // cut-off PDF could be returned as good.
    if (!file || file->write(bytes) != bytes.size() || !file->flush()) {
        forget(folder);
        return {};
    }
    return path;
}

QString copyFile(const QString& source, const QString& baseName)
{
    const QString folder = newFolder();
    if (folder.isEmpty())
        return {};
    const QString path = pathIn(folder, baseName);
    // QFile::copy refuses to overwrite, which is no obstacle here because the folder is new and
    // empty.
    if (!QFile::copy(source, path)) {
        forget(folder);
        return {};
    }
    // The copy takes on the source's permissions, which may be wider than wanted.
    makePrivate(path);
    return path;
}

void discard(const QString& file)
{
    // The folder is compared as text, so the path has to be in the form in which newFolder built
    // it.
    const QString folder = QFileInfo(file).absolutePath();
    if (!madeFolders().contains(folder))
        return;
    forget(folder);
}

QStringList folders()
{
    QStringList present;
    // The list may name folders that were deleted directly, as the send popover does with an
    // unused copy, so each is checked on disk.
    for (const QString& folder : std::as_const(madeFolders()))
        if (QFileInfo(folder).isDir())
            present << folder;
    return present;
}

void removeAll()
{
    const QStringList all = madeFolders();
    for (const QString& folder : all) {
        const QFileInfo info(folder);
        // A symbolic link found under a recorded name is left alone, so the removal can't run
        // through it into some other folder.
        if (info.isDir() && !info.isSymLink())
            QDir(folder).removeRecursively();
    }
    madeFolders().clear();
}

} // namespace SendCopies

SendServices& SendServices::shared()
{
    // Callers get a reference to the one object, so a service replaced in it takes effect for
    // later sends.
    static SendServices services = defaults();
    return services;
}

QString sendBaseName(const DocState& state)
{
    return Compressor::baseName(state);
}

std::optional<QString> fileURLToSend(const DocState& state)
{
    const SendServices& services = SendServices::shared();
    const OpenDocument* document = services.document ? services.document(state) : nullptr;
    // With unsaved edits the file on disk lags behind the window, so only an unedited document is
    // sent as its own file; otherwise a copy is written from the current state.
    if (document && document->hasFile() && !document->isDocumentEdited())
        return document->filePath();
    const QString copy = SendCopies::writeDocument(state, sendBaseName(state));
    if (copy.isEmpty())
        return std::nullopt;
    return copy;
}

std::optional<QString> flattenedCopyURL(const DocState& state)
{
    std::optional<QByteArray> data;
    try {
        // The pages are drawn in memory first, so a folder is made only once there is something to
        // put in it.
        data = flattenedPDFData(state.pdf());
    } catch (const Failure&) {
        return std::nullopt;
    }
    if (!data)
        return std::nullopt;
    const QString copy = SendCopies::writeBytes(*data, sendBaseName(state));
    if (copy.isEmpty())
        return std::nullopt;
    return copy;
}

// Exports the document, runs the tool on the export and keeps the output only if it is smaller.
// The parameters are taken by value because the coroutine still needs them after its waits, when
// the caller's objects may be gone.
QCoro::Task<LocalSqueeze> compressHere(QPointer<DocState> state, Tool tool, QString level,
                                       Runner::Places places, QString jobId)
{
    using Result = LocalSqueeze::Result;
    // The engine must be ready before it is asked for its tools, or a tool it has could seem to be
    // absent.
    if (places.waitReady) {
        auto ready = places.waitReady();
        co_await std::move(ready);
    }
    if (!places.engineTools || !places.runInEngine || !places.engineTools().contains(tool.slug))
        co_return LocalSqueeze{Result::cloudOnly, std::nullopt};
    // A default LocalSqueeze means failed with no file, which is the answer of the early returns
    // from here on.
    if (!state)
        co_return LocalSqueeze{};
    const QString name = sendBaseName(*state);
    const std::optional<QString> input = exportDocument(*state, name);
    if (!input)
        co_return LocalSqueeze{};
    QStringList outputs;
    try {
        const QStringList files{*input};
        // Progress reports are ignored, as the choice shows only that work is going on.
        auto run = places.runInEngine(tool, files, Compressor::optionValues(tool, level), jobId,
                                      std::nullopt, [](double) {});
        outputs = co_await std::move(run);
    } catch (...) {
        // Failed here, or called off: nothing goes elsewhere in its place.
        discardExport(*input);
        co_return LocalSqueeze{};
    }
    // One input goes in, so a single dropped output already means that nothing was gained.
    const auto [kept, dropped] = keepSmallerOutputs(tool, {*input}, outputs);
    LocalSqueeze squeeze{dropped > 0 || kept.isEmpty() ? Result::notSmaller : Result::compressed,
                         std::nullopt};
    if (squeeze.result == Result::compressed) {
        // The copy must be made before removeRunFolders below, which deletes the folder the output
        // lies in. If the document closed during the run, the empty path turns the result into
        // failed.
        const QString copy =
            state ? SendCopies::copyFile(kept.first(), sendBaseName(*state)) : QString();
        if (copy.isEmpty())
            squeeze.result = Result::failed;
        else
            squeeze.file = copy;
    }
    removeRunFolders(*input, outputs);
    co_return squeeze;
}

QCoro::Task<std::optional<QString>> compressedCopyURL(QPointer<DocState> state,
                                                      std::optional<QString> squeezed)
{
    if (!state)
        co_return std::nullopt;
    // A prepared copy skips the run altogether; without one the tool runs now, and fromRun records
    // which clean-up the source needs at the end.
    std::optional<QString> source = squeezed;
    bool fromRun = false;
    if (!source) {
        const std::optional<Tool> tool = co_await loadSharedTools();
        if (!state)
            co_return std::nullopt;
        if (!tool) {
            state->setEditMessage(tr("The compress tool isn't available right now, so nothing "
                                     "was sent."));
            co_return std::nullopt;
        }
        // Shown as a job of the window: a run on the service uploads the PDF and takes a while.
        auto run = Compressor::compressWithOutcome(state, Compressor::levels(*tool).defaultID,
                                                   false);
        const Compressor::Outcome outcome = co_await std::move(run);
        if (!outcome.file) {
            // The run can outlast the window, and then there is no message line left to write to.
            if (state) {
                const QString why = outcome.failure.isEmpty()
                                        ? tr("The compressed copy couldn't be made.")
                                        : outcome.failure;
                state->setEditMessage(why + QLatin1Char(' ') + tr("Nothing was sent."));
            }
            co_return std::nullopt;
        }
        source = outcome.file;
        fromRun = true;
    }
    if (!state)
        co_return std::nullopt;
    // A prepared copy is copied again as well, so that the sent file carries the document's name
    // as it is now.
    const QString copy = SendCopies::copyFile(*source, sendBaseName(*state));
    if (copy.isEmpty())
        co_return source; // the compressed file itself, under the run's name
    // The run's file, or the copy prepared while the choice was open, has done its job.
    if (fromRun)
        discardExport(*source);
    else
        SendCopies::discard(*source);
    co_return copy;
}

QCoro::Task<void> sendDocument(SendKind kind, QPointer<DocState> state, bool email,
                               std::optional<QString> squeezed)
{
    if (!state)
        co_return;
    std::optional<QString> file;
    // The first two kinds are finished without waiting. Only the compressed one can suspend, which
    // is why the document is tested again after the switch.
    switch (kind) {
    case SendKind::asIs: file = fileURLToSend(*state); break;
    case SendKind::flattened: file = flattenedCopyURL(*state); break;
    case SendKind::compressed: {
        auto making = compressedCopyURL(state, squeezed);
        file = co_await std::move(making);
        break;
    }
    }
    if (!file || !state)
        co_return;
    const SendServices& services = SendServices::shared();
    if (email) {
        if (services.composeMail)
            services.composeMail(*file, sendBaseName(*state));
    } else if (services.showSharePicker) {
        services.showSharePicker(*file, *state);
    }
}

// No prepared copy exists on this path, so a remembered "compressed" makes compressedCopyURL run
// the tool after the press.
void sendRemembered(DocState& state, bool email)
{
    const SendServices& services = SendServices::shared();
    const Settings& settings = services.settings ? *services.settings : Settings::shared();
    // Nothing holds the task: it ends once the file is handed on.
    sendDocument(readSendWhat(settings), &state, email, std::nullopt);
}

// Fills only the subject and attachment of a draft and leaves the work to the overload that takes
// a MailDraft.
QStringList xdgEmailArguments(const QString& subject, const QString& attachment)
{
    return xdgEmailArguments(MailDraft{{}, subject, {}, attachment});
}

// Builds the same draft as xdgEmailArguments above, so both describe one and the same message.
bool composeMailWithAttachment(const QString& file, const QString& subject)
{
    return composeMail(MailDraft{{}, subject, {}, file});
}

} // namespace parvel
