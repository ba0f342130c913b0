#pragma once

#include <QByteArray>
#include <QSizeF>

#include <memory>

namespace parvel::pdf {

// A new PDF whose pages each show one JPEG picture edge to edge. The JPEG bytes are stored as
// they are (a DCTDecode image), never decoded and encoded again, so what was encoded is what a
// reader shows. Pages are added one at a time, so that a long export can report progress.
class JpegPages {
public:
    JpegPages();
    ~JpegPages();
    JpegPages(const JpegPages&) = delete;
    JpegPages& operator=(const JpegPages&) = delete;

    // Appends a page of `size` points showing the picture; false (and no page) when the bytes
    // are not a JPEG picture MuPDF can read or the size has no area.
    bool addPage(const QByteArray& jpeg, QSizeF size);
    int pageCount() const;
    // The finished file. Throws Error when it can't be written.
    QByteArray finish();

private:
    struct Data;
    std::unique_ptr<Data> d;
};

} // namespace parvel::pdf
