/*
 * Recognises pictures and PDFs by file name alone, without opening the file.
 */
#include "utilities/PictureFiles.h"

#include <QFileInfo>
#include <QMimeDatabase>

namespace parvel {

const QStringList& pictureTypes()
{
    static const QStringList types{
        QStringLiteral("image/png"),  QStringLiteral("image/jpeg"), QStringLiteral("image/heic"),
        QStringLiteral("image/tiff"), QStringLiteral("image/gif"),  QStringLiteral("image/bmp"),
        QStringLiteral("image/webp"),
    };
    return types;
}

bool isPictureFile(const QString& path)
{
    static const QMimeDatabase database;
    const QList<QMimeType> candidates = database.mimeTypesForFileName(QFileInfo(path).fileName());
    for (const QMimeType& type : candidates) {
        for (const QString& picture : pictureTypes()) {
            // A name can match several types, and one hit is enough. `inherits` is also true for
            // the listed type itself.
            if (type.inherits(picture))
                return true;
        }
    }
    return false;
}

bool isPDFPath(const QString& path)
{
    // Only the part after the last dot counts: "A.PDF" passes, "a.pdf.zip" doesn't.
    return QFileInfo(path).suffix().toLower() == QLatin1String("pdf");
}

} // namespace parvel
