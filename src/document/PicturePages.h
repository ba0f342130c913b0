#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

namespace parvel {

// A picture's size in points: its pixels × 72 ÷ its resolution (72 pixels per inch when it
// declares none).
QSizeF pictureSizeInPoints(const QImage& image);
// Where a picture of `picture` points goes on a page of `page` points: fitted inside a 24-point
// margin, enlarged at most 1.5 times, centred.
QRectF picturePlacement(QSizeF picture, QSizeF page);

// A PDF with one A4 page per picture (595 × 842, or 842 × 595 for a picture wider than tall), the
// picture placed on white by picturePlacement. Pictures that cannot be drawn are left out; empty
// when none could.
QByteArray makePDFFromImages(const QList<QImage>& images);

// The picture in a file (PNG, JPEG, TIFF, GIF, BMP, WebP through Qt's image plugins, HEIC and
// HEIF through libheif), turned upright; null when the file holds no readable picture.
QImage readPicture(const QString& path);

} // namespace parvel
