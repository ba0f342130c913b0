/*
 * Keeps templates as PDF files in one folder, with the file name as the sole record of a
 * template's name. saveAsTemplate() writes into the folder and listTemplates() reads it afresh on
 * each call. openTemplateCopy() doesn't open anything itself: it hands path and name to the
 * callback stored by setCopyOpener(), which has to be set first.
 */
#include "utilities/Templates.h"

#include "document/DocState.h"
#include "document/PDFFile.h"
#include "platform/AppPaths.h"
#include "platform/Failure.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace parvel::Templates {
namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("Templates", text);
}

// A function-local static is constructed on first use, so the opener can be set or read at any
// point of start-up.
CopyOpener& copyOpener()
{
    static CopyOpener opener;
    return opener;
}

} // namespace

QString templatesFolder()
{
    const QString folder = AppPaths::appSupportDir() + QStringLiteral("/Templates");
    QDir().mkpath(folder);
    return folder;
}

bool saveAsTemplate(DocState& state, const ConfirmReplace& confirmReplace)
{
    const std::optional<QUrl>& file = state.fileURL();
    // Only the last suffix is dropped: "report.v2.pdf" gives "report.v2". A document without a
    // file falls back to the translated word.
    const QString name = file ? QFileInfo(file->toLocalFile()).completeBaseName() : tr("Template");
    QByteArray bytes;
    try {
        // Taken before the question about replacing, so nobody is asked when there is no data to
        // save.
        bytes = state.file()->snapshot(name);
    } catch (const Failure&) {
        return false; // no PDF data: nothing is written
    }
    const QString target = templatesFolder() + u'/' + name + QStringLiteral(".pdf");
    // An empty confirmReplace counts as a refusal, and the existing template stays.
    if (QFileInfo::exists(target) && !(confirmReplace && confirmReplace(name)))
        return false;
    // A template half written over the old one would be neither.
    QSaveFile out(target);
    // QSaveFile writes to a temporary file that takes the target's place in commit(); returning
    // earlier discards it and leaves an old template as it was.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        return false;
    state.setEditMessage(tr("Saved as a template: start a new document from it with the + tab."));
    return true;
}

QList<QUrl> listTemplates()
{
    QDir folder(templatesFolder());
    QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    // The comparison is case-sensitive, so "form.PDF" is left out.
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const QString& n) { return QFileInfo(n).suffix() != u"pdf"; }),
                names.end());
    // By code point, neither localised nor folding case.
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
    QList<QUrl> urls;
    for (const QString& n : std::as_const(names))
        urls << QUrl::fromLocalFile(folder.filePath(n));
    return urls;
}

QString templateName(const QUrl& url)
{
    return QFileInfo(url.toLocalFile()).completeBaseName();
}

void setCopyOpener(CopyOpener opener)
{
    copyOpener() = std::move(opener);
}

// Does nothing while no opener is set.
void openTemplateCopy(const QUrl& url)
{
    if (copyOpener())
        copyOpener()(url.toLocalFile(), templateName(url));
}

} // namespace parvel::Templates
