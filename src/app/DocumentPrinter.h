#pragma once

#include "pdf/Document.h"

#include <QRectF>
#include <QSizeF>
#include <QString>

class QPrinter;
class QWidget;

namespace parvel {

// Where a page lands on the paper: scaled to fit and centred, turned a quarter when its
// orientation differs from the paper's. `target` is the page's box on the paper as drawn
// (already turned).
struct PrintPlacement {
    QRectF target;
    bool rotated = false;
};
PrintPlacement placePageOnPaper(const QSizeF& pageSize, const QRectF& paper);

// The size of the page as it shows: the crop box, width and height swapped for a page turned a
// quarter.
QSizeF uprightPageSize(const pdf::Page& page);

// Prints the document's pages, each drawn by the PDF layer and fitted to the paper.
class DocumentPrinter {
public:
    // The print dialog, then the pages; false when cancelled or the printer failed.
    static bool print(const pdf::Document& document, const QString& title, QWidget* parent);
    // Pages `from` to `to` (0-based, inclusive) onto a printer that is set up already.
    static bool printPages(const pdf::Document& document, int from, int to, QPrinter& printer);
};

} // namespace parvel
