#pragma once

#include <QString>
#include <QStringList>

namespace parvel {

// The picture types the program turns into PDF pages: PNG, JPEG, HEIC, TIFF, GIF, BMP, WebP.
const QStringList& pictureTypes();

// By the file name's extension only; false for an unknown extension.
bool isPictureFile(const QString& path);

// By the extension, lower-cased: "pdf".
bool isPDFPath(const QString& path);

} // namespace parvel
