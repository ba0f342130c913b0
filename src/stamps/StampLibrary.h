#pragma once

#include "pdf/Annotation.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>

namespace parvel {

// The person's stamp images: PNG files in one private folder of the data directory, four pixels
// to the point. The folder's contents are the library; nothing is kept in memory.

// The folder, made (private to the person) when it is missing.
QString stampsFolder();
// The stamp images' paths, newest modification first; entries without a date last, in listing
// order. Only names ending in ".png" (exactly) count.
QStringList listStampImages();
// Writes the image as "<name> <seconds since 1970>.png" (" 2", " 3"… before ".png" when that
// name is taken: a stamp never replaces another) and posts ParvelStampsChanged. Nothing when the
// image can't be encoded or the file can't be written.
std::optional<QString> saveStampImage(const QImage& image, const QString& name);
// The name a stamp is saved under: "/" made "-", spaces and tabs trimmed, "Stamp" when empty.
QString cleanStampName(const QString& name);
// One annotation drawn alone, four pixels a point, saved among the stamp images as "Snippet".
// False, with nothing saved, when its bounds are empty or too large for a picture, or when it
// can't be drawn or written.
bool saveAnnotationAsStamp(const pdf::Annotation& annotation);
// A stamp file as an image a quarter of its pixel size in points; null when it can't be read.
QImage loadImageAtPixelSize(const QString& path);

} // namespace parvel
