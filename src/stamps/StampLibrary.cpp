/*
 * Keeps stamp images as PNG files in one folder and reads them back. Saving runs from an
 * annotation or image through PNG encoding and a cleaned name with the time added to writeNew(),
 * and StampsChanged is posted only once the file exists. Listing reads the folder on each call.
 * Images are written at a device pixel ratio of 1, and loadImageAtPixelSize() puts
 * Stamps::pixelsPerPoint back on them.
 */
#include "stamps/StampLibrary.h"

#include "document/SearchText.h"
#include "platform/AppPaths.h"
#include "pdf/Error.h"
#include "platform/NotificationCenter.h"
#include "stamps/Stamps.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <unistd.h>

namespace parvel {
namespace {

// Writes `data` under a name that nobody has: the bytes go to a temporary file first, which is
// then linked to the first free name (linking fails rather than replace), so a reader never sees
// half a stamp and an existing stamp is never overwritten.
std::optional<QString> writeNew(const QString& folder, const QString& base, const QByteArray& data)
{
    // In the same folder, since a hard link cannot cross file systems, and without a .png suffix,
    // so listStampImages() passes over it even though it lists hidden files.
    const QString scratch = folder + QStringLiteral("/.saving-%1-%2")
                                         .arg(QCoreApplication::applicationPid())
                                         .arg(QDateTime::currentMSecsSinceEpoch());
    {
        const std::unique_ptr<QFile> file = AppPaths::createExclusive(scratch);
        if (!file)
            return std::nullopt;
        // flush() empties Qt's buffer and fsync pushes the bytes to disk, both before a final name
        // points at them.
        const bool written =
            file->write(data) == data.size() && file->flush() && ::fsync(file->handle()) == 0;
        file->close();
        if (!written) {
            QFile::remove(scratch);
            return std::nullopt;
        }
    }
    std::optional<QString> result;
    // Tries "base.png", "base 2.png" and so on up to 9999. Only EEXIST moves on to the next
    // number; another error ends the search with no result.
    for (int n = 1; n < 10000 && !result; ++n) {
        const QString path = folder + u'/' + base +
                             (n == 1 ? QString() : QStringLiteral(" %1").arg(n)) +
                             QStringLiteral(".png");
        if (::link(QFile::encodeName(scratch).constData(), QFile::encodeName(path).constData()) ==
            0)
            result = path;
        else if (errno != EEXIST)
            break;
    }
    // After a successful link the bytes have two names, so removing this one leaves the stamp in
    // place.
    QFile::remove(scratch);
    return result;
}

} // namespace

QString stampsFolder()
{
    const QString dir = AppPaths::appSupportDir() + QStringLiteral("/Stamps");
    QDir().mkpath(dir);
    // A person's stamps (a company seal among them) are theirs alone.
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return dir;
}

QStringList listStampImages()
{
    const QDir dir(stampsFolder());
    if (!dir.exists())
        return {};
    struct Item {
        QString path;
        QDateTime modified;
    };
    QList<Item> items;
    for (const QFileInfo& info :
         dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort)) {
        if (info.suffix() != u"png")
            continue;
        items.append({info.absoluteFilePath(), info.lastModified()});
    }
    // Dated items come before undated ones, and newer before older. Two undated items compare as
    // equal, so the stable sort keeps them in listing order.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (!b.modified.isValid())
            return a.modified.isValid();
        return a.modified.isValid() && a.modified > b.modified;
    });
    QStringList paths;
    for (const Item& item : items)
        paths.append(item.path);
    return paths;
}

QString cleanStampName(const QString& name)
{
    QString cleaned = name;
    // A slash would split the file name into folders: " A/B " becomes "A-B", and a lone "/"
    // becomes "-", not "Stamp".
    cleaned.replace(u'/', u'-');
    cleaned = trimSpacesAndTabs(cleaned);
    return cleaned.isEmpty() ? QStringLiteral("Stamp") : cleaned;
}

std::optional<QString> saveStampImage(const QImage& image, const QString& name)
{
    if (image.isNull())
        return std::nullopt;
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // A copy, so the caller's image keeps its own ratio.
        QImage pixels = image;
        pixels.setDevicePixelRatio(1);
        if (!pixels.save(&buffer, "PNG") || png.isEmpty())
            return std::nullopt;
    }
    const QString base =
        cleanStampName(name) + u' ' + QString::number(QDateTime::currentSecsSinceEpoch());
    const std::optional<QString> path = writeNew(stampsFolder(), base, png);
    if (path)
        NotificationCenter::shared().post(Notification::StampsChanged);
    return path;
}

bool saveAnnotationAsStamp(const pdf::Annotation& annotation)
{
    // A picture's sides stay within what images and PNG files take, and its pixels within a
    // few hundred megabytes: a mark over a poster-sized page is refused, not half drawn.
    constexpr double maxSide = 32767;
    // At 4 bytes a pixel this is 256 MB; a square of 8000 by 8000 pixels just passes.
    constexpr double maxPixels = 64e6;
    QImage picture;
    try {
        const QRectF bounds = annotation.bounds();
        const double width = bounds.width() * Stamps::pixelsPerPoint;
        const double height = bounds.height() * Stamps::pixelsPerPoint;
        // Checked before drawing, so an oversized picture is never rendered. The isfinite tests
        // are needed because NaN makes each of the other comparisons false.
        if (!std::isfinite(width) || !std::isfinite(height) || width < 0.5 || height < 0.5 ||
            width > maxSide || height > maxSide || width * height > maxPixels)
            return false;
        picture = pdf::renderAnnotation(annotation, Stamps::pixelsPerPoint);
    } catch (const pdf::Error&) {
        return false;
    }
    if (picture.isNull())
        return false;
    picture.setDevicePixelRatio(Stamps::pixelsPerPoint);
    return bool(saveStampImage(picture, QCoreApplication::translate("Stamps", "Snippet")));
}

QImage loadImageAtPixelSize(const QString& path)
{
    QImageReader reader(path);
    reader.setAutoTransform(false);
    QImage image = reader.read();
    if (image.isNull())
        return image;
    // At four pixels a point, 400 by 200 pixels become 100 by 50 points.
    image.setDevicePixelRatio(Stamps::pixelsPerPoint);
    return image;
}

} // namespace parvel
