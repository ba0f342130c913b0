#pragma once

#include <QByteArray>
#include <QList>

namespace parvel::fuzz {

// The document every engine input runs on: text in several fonts, a rotated line, a picture,
// a form XObject, vector shapes and form fields.
QByteArray engineDocument();

// Small, varied PDFs for the open/draw/save target's seed corpus.
QList<QByteArray> seedDocuments();

} // namespace parvel::fuzz
