#pragma once

#include <QString>

namespace parvel {

// What a PDF tells before any password: whether it opens at all, whether it is encrypted,
// whether it needs a password to be read, and its page count (0 when that can't be read).
struct PDFFileFacts {
    bool isPDF = false;
    bool encrypted = false;
    bool locked = false;
    int pages = 0;
};

PDFFileFacts readPDFFileFacts(const QString& path);

} // namespace parvel
