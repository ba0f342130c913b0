#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

namespace parvel {

// A PDF with one A4 page per picture (landscape for a picture wider than tall), the picture
// fitted on white inside a 24-point margin. Pictures that cannot be drawn are left out; empty
// when none could.
QByteArray makePDFFromImages(const QList<QImage>& images);

// The picture in a file (PNG, JPEG, TIFF, GIF, BMP, WebP through Qt's image plugins, HEIC and
// HEIF through libheif), turned upright; null when the file holds no readable picture.
QImage readPicture(const QString& path);

} // namespace parvel
