/*
 * Turns a list of picture files into one saved PDF, with the questions, messages and opening left
 * to the caller's callbacks. The steps run in a fixed order: filter, confirm, read, build, choose
 * a path, write, open. Each can end the run, and nothing is written before the path is chosen.
 */
#include "utilities/PicturesToPDF.h"

#include "utilities/PictureFiles.h"
#include "document/PicturePages.h"
#include "platform/LocaleDates.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>

namespace parvel {
namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("PicturesToPDF", text);
}

} // namespace

void makePDFFromPictures(const QStringList& paths, const PicturesToPDFSteps& steps)
{
    QStringList pictures;
    for (const QString& path : paths)
        if (isPictureFile(path))
            pictures << path;
    if (pictures.isEmpty())
        return;
    const QString question = pictures.size() == 1
                                 ? tr("Make a PDF from this picture?")
                                 : tr("Make a PDF from these %1 pictures?").arg(pictures.size());
    // A missing callback counts as a refusal.
    if (!steps.confirm || !steps.confirm(question, tr("One page per picture, in this order.")))
        return;
    QList<QImage> images;
    for (const QString& picture : pictures)
        if (QImage image = readPicture(picture); !image.isNull())
            images << image;
    // No readable picture and a failed build both end as empty bytes, so one check handles them.
    const QByteArray bytes = images.isEmpty() ? QByteArray() : makePDFFromImages(images);
    if (bytes.isEmpty()) {
        // An empty PDF would only hide that nothing could be read.
        if (steps.message)
            steps.message(tr("The PDF wasn't made"),
                          pictures.size() == 1 ? tr("The picture couldn't be read.")
                                               : tr("None of these pictures could be read."));
        return;
    }
    const QFileInfo first(pictures.first());
    // Only the last extension is replaced: "scan.v2.png" suggests "scan.v2.pdf". The count is of
    // the pictures chosen, including unreadable ones.
    const QString name = pictures.size() == 1 ? first.completeBaseName() + QStringLiteral(".pdf")
                                              : tr("Pictures.pdf");
    const QString target = steps.savePath ? steps.savePath(first.absolutePath() + u'/' + name)
                                          : QString();
    if (target.isEmpty())
        return;
    // QSaveFile writes to a temporary file and replaces the target on commit. A short write stops
    // before the commit, so an existing file keeps its content.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (steps.message)
            steps.message(tr("The PDF wasn't made"),
                          tr("The pictures couldn't be saved as “%1”.").arg(target));
        return;
    }
    if (steps.open)
        steps.open(target);
}

QString clipboardPDFName(const QDateTime& moment)
{
    QString when = dateTimeString(moment, DateStyle::numeric);
    // A slash would be read as a folder separator: "3/14/25 9:05" becomes "3-14-25 9.05".
    when.replace(u'/', u'-');
    when.replace(u':', u'.');
    return tr("Clipboard") + u' ' + when;
}

} // namespace parvel
