#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>

namespace parvel {

// A PDF with one A4 page per picture (landscape for a picture wider than tall), the picture
// fitted on white inside a 24-point margin. Pictures that cannot be drawn are left out; empty
// when none could.
QByteArray makePDFFromImages(const QList<QImage>& images);

} // namespace parvel
