#include "app/DocumentPrinter.h"

#include "pdf/Error.h"
#include "pdf/Render.h"

#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

#include <algorithm>

namespace parvel {
namespace {

// Enough for print without making a page image of hundreds of megabytes.
constexpr double kMaxDotsPerInch = 300;

} // namespace

PrintPlacement placePageOnPaper(const QSizeF& pageSize, const QRectF& paper)
{
    PrintPlacement placement;
    if (pageSize.isEmpty() || paper.isEmpty())
        return placement;
    const bool pageLandscape = pageSize.width() > pageSize.height();
    const bool paperLandscape = paper.width() > paper.height();
    placement.rotated = pageLandscape != paperLandscape;
    const QSizeF drawn = placement.rotated ? pageSize.transposed() : pageSize;
    const double scale = std::min(paper.width() / drawn.width(), paper.height() / drawn.height());
    const QSizeF fitted = drawn * scale;
    placement.target = QRectF(paper.left() + (paper.width() - fitted.width()) / 2,
                              paper.top() + (paper.height() - fitted.height()) / 2, fitted.width(),
                              fitted.height());
    return placement;
}

QSizeF uprightPageSize(const pdf::Page& page)
{
    const QSizeF size = page.cropBox().size();
    return page.rotation() % 180 == 0 ? size : size.transposed();
}

bool DocumentPrinter::printPages(const pdf::Document& document, int from, int to, QPrinter& printer)
{
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    const QRectF paper = printer.pageLayout().paintRectPixels(printer.resolution());
    const QRectF area(0, 0, paper.width(), paper.height());
    const double dpi = std::min<double>(printer.resolution(), kMaxDotsPerInch);
    for (int index = from; index <= to; ++index) {
        if (index > from && !printer.newPage())
            return false;
        pdf::Page page;
        try {
            page = document.page(index);
        } catch (const pdf::Error&) {
            continue; // a page the document cannot give prints blank
        }
        const QSizeF size = uprightPageSize(page);
        const PrintPlacement placement = placePageOnPaper(size, area);
        if (placement.target.isEmpty())
            continue;
        // Rendered at the printer's resolution for the fitted size, at most kMaxDotsPerInch.
        const double fit = (placement.rotated ? placement.target.height() : placement.target.width()) /
                           size.width() / (printer.resolution() / 72.0);
        pdf::RenderOptions options;
        options.scale = std::max(0.1, fit * dpi / 72.0);
        const QImage image = pdf::render(page, options);
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.translate(placement.target.center());
        if (placement.rotated)
            painter.rotate(90);
        const QSizeF drawn = placement.rotated ? placement.target.size().transposed()
                                               : placement.target.size();
        painter.drawImage(QRectF(QPointF(-drawn.width() / 2, -drawn.height() / 2), drawn), image);
        painter.restore();
    }
    return painter.end();
}

bool DocumentPrinter::print(const pdf::Document& document, const QString& title, QWidget* parent)
{
    const int count = document.pageCount();
    if (count <= 0)
        return false;
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(title);
    printer.setFullPage(false);
    QPrintDialog dialog(&printer, parent);
    dialog.setMinMax(1, count);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange);
    dialog.setOption(QAbstractPrintDialog::PrintToFile);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    int from = 0;
    int to = count - 1;
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        from = std::clamp(printer.fromPage() - 1, 0, count - 1);
        to = std::clamp(printer.toPage() - 1, from, count - 1);
    }
    return printPages(document, from, to, printer);
}

} // namespace parvel
