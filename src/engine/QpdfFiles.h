#pragma once

#include <QString>

#include <memory>

class QPDF;

namespace parvel {

// Opens a PDF with qpdf. A file that needs a password gives ToolFailure "encrypted" (none
// given) or "wrongPassword"; one that can't be read gives "corrupt".
std::unique_ptr<QPDF> openQpdf(const QString& path, const QString& password = {});

// A new document with no pages.
std::unique_ptr<QPDF> emptyQpdf();

struct QpdfWrite {
    // Keep the input's encryption (a file that only its owner may change stays that way).
    bool preserveEncryption = true;
    // Pack objects into compressed object streams and deflate every stream that can be.
    bool compact = true;
};

// Writes the document to `path`; qpdf only writes the objects that the document still reaches.
void writeQpdf(QPDF& pdf, const QString& path, const QpdfWrite& how = {});

} // namespace parvel
