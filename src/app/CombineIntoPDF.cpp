/*
 * Feeds PDFs and pictures to a CombineBuilder in list order, then saves the bytes it returns as a
 * new file beside the first path. A password-protected PDF is left out and the run goes on, while
 * a builder Failure or a failed save ends it; these cases come back as sentences in the outcome's
 * problems. The file name is settled only at the end, by trying to create candidates one after
 * another.
 */
#include "app/CombineIntoPDF.h"

#include "platform/FileNames.h"

#include "utilities/PictureFiles.h"
#include "pdf/Error.h"
#include "platform/AppPaths.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <memory>

namespace parvel {
namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("CombineIntoPDF", text);
}

// The first name carries no number, so the second file in a folder is "Combined 2.pdf".
QString combinedName(int number)
{
    if (number == 1)
        return tr("Combined.pdf");
    return tr("Combined %1.pdf").arg(number);
}

// Writes `bytes` under the first free combined name. A failure other than "taken" is reported
// instead of moving on, so that a read-only folder does not walk through thousands of names.
QString writeExclusively(const QString& folder, const QByteArray& bytes, QStringList& problems)
{
    for (int number = 1; number < 10000; ++number) {
        const QString path = folder + QLatin1Char('/') + combinedName(number);
        std::unique_ptr<QFile> file = AppPaths::createExclusive(path);
        if (!file) {
            // exists() follows links and is false for a broken one, so isSymLink() is asked too:
            // such a name is also taken. With "Combined.pdf" present, the loop goes on to number
            // 2.
            if (QFileInfo(path).exists() || QFileInfo(path).isSymLink())
                continue;
            problems << tr("The combined PDF couldn't be saved in “%1”. Check that you can write "
                           "to that folder.")
                            .arg(folder);
            return {};
        }
        // The flush pushes out buffered bytes, so a full disk can show up here while the failure
        // can still be reported.
        const bool written = file->write(bytes) == bytes.size() && file->flush();
        file->close();
        if (!written) {
            // A partial file would be a damaged PDF and would keep its name occupied.
            file->remove();
            problems << tr("The combined PDF couldn't be written to “%1”. Check the free space "
                           "and try again.")
                            .arg(path);
            return {};
        }
        // createExclusive makes a private file; this one is an ordinary document.
        takeDocumentMode(path);
        return path;
    }
    problems << tr("The combined PDF couldn't be saved: too many combined files in “%1”.").arg(folder);
    return {};
}

} // namespace

CombineOutcome combineIntoPDF(const QStringList& paths, CombineBuilder& builder)
{
    CombineOutcome outcome;
    if (paths.isEmpty())
        return outcome;
    for (const QString& path : paths) {
        const QString name = QFileInfo(path).fileName();
        if (isPDFPath(path)) {
            try {
                builder.appendPDF(path);
            } catch (const pdf::Error& error) {
                if (error.kind() == pdf::Error::Kind::NeedsPassword ||
                    error.kind() == pdf::Error::Kind::WrongPassword)
                    outcome.problems << tr("“%1” is protected with a password, so it was left "
                                           "out.")
                                            .arg(name);
                // Other PDFs that do not open are skipped as before.
            }
        } else if (isPictureFile(path)) {
            builder.appendPicture(path);
        }
    }
    // With no pages no file is created, but the problems gathered so far are still returned.
    if (builder.pageCount() == 0)
        return outcome;

    QByteArray bytes;
    try {
        bytes = builder.bytes();
    } catch (const Failure& failure) {
        outcome.problems << failure.message();
        return outcome;
    }
    // The first path decides the folder even when that source itself was left out.
    outcome.writtenPath = writeExclusively(QFileInfo(paths.first()).absolutePath(), bytes,
                                           outcome.problems);
    return outcome;
}

} // namespace parvel
