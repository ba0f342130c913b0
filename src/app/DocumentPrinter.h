#pragma once

#include "pdf/Document.h"

#include <QByteArray>
#include <QList>
#include <QPair>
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

// The job options that carry the print dialog's choices to the print system along with a PDF:
// copies, collation, two-sided printing and the paper, with pages fitted to the paper.
QList<QPair<QByteArray, QByteArray>> printJobOptions(const QPrinter& printer);

// Prints the document's pages as they are: as PDF pages (vector drawing and real text) to a
// printer that takes PDF and to a file, and drawn as pictures only for a printer that doesn't.
class DocumentPrinter {
public:
    // The print dialog, then the pages; false when cancelled or the printer failed.
    static bool print(const pdf::Document& document, const QString& title, QWidget* parent);
    // Pages `from` to `to` (0-based, inclusive) onto a printer that is set up already. On
    // failure answers false and, where known, the reason in `error`.
    static bool printPages(const pdf::Document& document, int from, int to, QPrinter& printer,
                           QString* error = nullptr);
    // Pages `from` to `to` as a PDF file of their own, with their annotations and fields.
    // Throws pdf::Error.
    static void writePages(const pdf::Document& document, int from, int to, const QString& path);
    // The pages as a PDF, in one print job to the named printer when it takes PDF. False when
    // it doesn't (or isn't known); `error` is set when it does but the job failed.
    static bool sendPdf(const pdf::Document& document, int from, int to, const QPrinter& printer,
                        QString* error);
    // Pages drawn as pictures onto the printer, for printers that take nothing else.
    static bool drawPages(const pdf::Document& document, int from, int to, QPrinter& printer);
};

} // namespace parvel
