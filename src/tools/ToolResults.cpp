/*
 * Puts a job's state into words and brings its output files to where they are wanted: into the
 * open document, next to it, or to a chosen place. offerFor picks the kind of offer from the
 * number and suffix of the outputs. The functions report failure in different ways:
 * replaceDocument returns false and leaves a message on the document state, placeOutput returns
 * nothing when it fails, and saveAs returns nothing when it succeeds.
 */
#include "tools/ToolResults.h"

#include "document/DocState.h"
#include "document/UndoManager.h"
#include "pdf/Document.h"
#include "pdf/Encryption.h"
#include "pdf/Error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cmath>

namespace parvel::ToolResults {

namespace {

// The default of -1 means no count; from zero up, the number replaces %n and selects the plural
// form.
QString tr(const char* text, int n = -1)
{
    return QCoreApplication::translate("parvel::ToolResults", text, nullptr, n);
}

// Finds a free name by counting from 2: with "report.pdf" taken it tries "report 2.pdf", then
// "report 3.pdf". Only the last suffix is split off, so "a.tar.gz" becomes "a.tar 2.gz".
QString numbered(const QString& folder, const QString& name)
{
    const QFileInfo parts(name);
    const QString extension = parts.suffix();
    const QString base = extension.isEmpty() ? name : name.chopped(extension.size() + 1);
    const QDir dir(folder);
    QString candidate = name;
    for (int n = 2; QFileInfo::exists(dir.filePath(candidate)); ++n)
        candidate =
            base + u' ' + QString::number(n) + (extension.isEmpty() ? QString() : u'.' + extension);
    return dir.filePath(candidate);
}

} // namespace

// An empty list gets the folder offer too. The suffix alone decides for a single file; its content
// isn't looked at.
Offer offerFor(const QStringList& outputs)
{
    if (outputs.size() != 1)
        return Offer::saveToFolder;
    return QFileInfo(outputs.first()).suffix().toLower() == u"pdf" ? Offer::replace : Offer::saveAs;
}

QString doneText(int outputs)
{
    return outputs == 1 ? tr("Done") : tr("Done: %n files", outputs);
}

QString jobName(const Runner::Job& job)
{
    return job.title ? *job.title : job.tool.localizedName();
}

QString pillText(const Runner::Job& job)
{
    const QString name = jobName(job);
    switch (job.state.kind) {
    case Runner::State::Kind::uploading:
    case Runner::State::Kind::working:
        // Rounding down keeps 100 % for a job whose fraction has reached 1: 0.996 still reads 99
        // %.
        return name + QStringLiteral("… ") +
               QString::number(static_cast<int>(std::floor(job.state.fraction * 100))) +
               QStringLiteral(" %");
    case Runner::State::Kind::done:
        return tr("%1: done, see the result").arg(name);
    case Runner::State::Kind::failed:
        return tr("%1 stopped").arg(name);
    }
    return name;
}

// Tries to open the file without a password. False doesn't mean that the file can be read, since
// every other error gives false as well.
bool needsPassword(const QString& output)
{
    try {
        pdf::Document::open(output);
        return false;
    } catch (const pdf::Error& e) {
        return e.kind() == pdf::Error::Kind::NeedsPassword;
    } catch (...) {
        return false;
    }
}

namespace {

// Gives the document the protection, as a step that undo takes back.
void protect(DocState& state, const std::optional<pdf::Encryption>& protection)
{
    pdf::Document document = state.pdf();
    // Read before the change, so that the undo step can put it back. That step calls protect
    // again, which registers the opposite step in turn.
    const std::optional<pdf::Encryption> before = pdf::protection(document);
    pdf::setProtection(document, protection);
    if (UndoManager* undo = state.undo())
        undo->registerUndo(&state, [target = &state, before] { protect(*target, before); });
}

} // namespace

// Opens the output and copies its pages first, and calls setPages only once there is at least one
// copy. A wrong password, a damaged file or a result without readable pages therefore ends in a
// message instead of an emptied document.
bool replaceDocument(DocState& state, const QString& output, const QString& action,
                     const QString& password)
{
    QList<pdf::Page> copies;
    std::optional<pdf::Encryption> protection;
    QString failure = tr("The result has no page that can be read, so the document was left as "
                         "it was.");
    try {
        pdf::Document source = pdf::Document::open(output, password);
        // The password is needed to protect the document again, so protection is carried over only
        // when one was given.
        if (pdf::isEncrypted(source) && !password.isEmpty())
            protection = pdf::Encryption{password, QString(), pdf::permissions(source)};
        QList<pdf::Page> pages;
        for (int i = 0; i < source.pageCount(); ++i) {
            // Caught page by page, so that one bad page doesn't cost the others: if one of five
            // fails, four go in.
            try {
                pages << source.page(i);
            } catch (...) {
                // an unreadable page is left out
            }
        }
        if (!pages.isEmpty()) {
            pdf::Document target = state.pdf();
            copies = target.copyPages(pages);
        }
    } catch (const pdf::Error& e) {
        if (e.kind() == pdf::Error::Kind::NeedsPassword ||
            e.kind() == pdf::Error::Kind::WrongPassword)
            failure = tr("That password didn't open the result, so the document was left as it "
                         "was.");
        copies.clear();
    } catch (...) {
        copies.clear();
    }
    // A document of no pages would be no document: the output is refused instead.
    if (copies.isEmpty()) {
        state.setEditMessage(failure);
        return false;
    }
    // Holds the group open until the function returns, so that the new pages and the protection
    // are undone in a single step.
    UndoManager::Group step = UndoManager::group(state.undo(), action);
    state.setPages(copies, action, {});
    // A protected result stays protected when the document is saved.
    if (protection)
        protect(state, protection);
    return true;
}

std::optional<QString> placeOutput(const QString& output, const std::optional<QString>& document,
                                   const QString& downloadsFolder)
{
    const QString folder = document ? QFileInfo(*document).absolutePath() : downloadsFolder;
    const QString target = numbered(folder, QFileInfo(output).fileName());
    // QFile::copy refuses to overwrite, so if a file takes the chosen name in the meantime, the
    // copy fails and that file is kept.
    if (!QFile::copy(output, target))
        return std::nullopt;
    return target;
}

// Returns the error text, or nothing on success. QSaveFile writes to a temporary file and replaces
// the destination only on commit, so a failure halfway leaves an existing file as it was.
std::optional<QString> saveAs(const QString& output, const QString& destination)
{
    QFile in(output);
    if (!in.open(QIODevice::ReadOnly))
        return in.errorString();
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly))
        return out.errorString();
    while (!in.atEnd()) {
        // Reads at most 1 MiB at a time, so a large output is never held in memory whole. An empty
        // chunk alone isn't a failure; the error state tells.
        const QByteArray chunk = in.read(1 << 20);
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError) {
            out.cancelWriting();
            return in.errorString();
        }
        if (out.write(chunk) != chunk.size()) {
            out.cancelWriting();
            return out.errorString();
        }
    }
    // Late write errors can surface here, so success is reported only after the commit.
    if (!out.commit())
        return out.errorString();
    return std::nullopt;
}

// Outputs whose name is already taken in the folder are skipped, not numbered as in placeOutput.
// The result can be shorter than the input: of three outputs with one name taken, two paths come
// back.
QStringList saveToFolder(const QStringList& outputs, const QString& folder)
{
    QStringList copies;
    for (const QString& output : outputs) {
        const QString target = QDir(folder).filePath(QFileInfo(output).fileName());
        // QFile::copy never replaces an existing file.
        if (QFile::copy(output, target))
            copies << target;
    }
    return copies;
}

} // namespace parvel::ToolResults
