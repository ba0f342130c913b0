/*
 * Prints a document by the first of three routes that applies: a PDF written straight to a file, a
 * PDF handed to CUPS as one job, or page images painted through QPainter. The print dialog's
 * 1-based range becomes a 0-based inclusive one, and printPages() picks the route. The choice
 * between the last two rests on sendPdf()'s result: false means nothing was sent and drawing may
 * take over, true means the job was dealt with, even if it failed. Both PDF routes share
 * writePages(), which builds a new document holding just the chosen pages.
 */
#include "app/DocumentPrinter.h"

#include "pdf/Error.h"
#include "pdf/Render.h"
#include "pdf/Writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>
#include <QPageSize>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QTemporaryFile>

#include "platform/LoadableModule.h"

#include <cups/cups.h>

#include <algorithm>

namespace parvel {
namespace {

// Enough for print without making a page image of hundreds of megabytes.
constexpr double kMaxDotsPerInch = 300;

} // namespace

PrintPlacement placePageOnPaper(const QSizeF& pageSize, const QRectF& paper)
{
    // An empty page or empty paper gives an empty target, which drawPages() takes as nothing to
    // draw; it also keeps the divisions below away from zero.
    PrintPlacement placement;
    if (pageSize.isEmpty() || paper.isEmpty())
        return placement;
    const bool pageLandscape = pageSize.width() > pageSize.height();
    const bool paperLandscape = paper.width() > paper.height();
    // A square counts as portrait, so a landscape page is turned on square paper.
    placement.rotated = pageLandscape != paperLandscape;
    const QSizeF drawn = placement.rotated ? pageSize.transposed() : pageSize;
    // The smaller ratio makes both sides fit, enlarging small pages too. A 400 x 200 page on 300 x
    // 500 paper is turned to 200 x 400; the ratios are 1.5 and 1.25, so it becomes 250 x 500 with
    // 25 left free on either side.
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
    // Rotations of 90 and 270 leave a remainder of 90 and swap the sides; 0 and 180 leave none.
    return page.rotation() % 180 == 0 ? size : size.transposed();
}

QList<QPair<QByteArray, QByteArray>> printJobOptions(const QPrinter& printer)
{
    QList<QPair<QByteArray, QByteArray>> options;
    const auto add = [&options](const QByteArray& key, const QByteArray& value) {
        options.append(qMakePair(key, value));
    };
    const int copies = std::max(1, printer.copyCount());
    add("copies", QByteArray::number(copies));
    // Collation says nothing about a single copy, so the option goes along only from two copies
    // up.
    if (copies > 1)
        add("multiple-document-handling", printer.collateCopies()
                                              ? "separate-documents-collated-copies"
                                              : "separate-documents-uncollated-copies");
    switch (printer.duplex()) {
    case QPrinter::DuplexLongSide:
        add("sides", "two-sided-long-edge");
        break;
    case QPrinter::DuplexShortSide:
        add("sides", "two-sided-short-edge");
        break;
    case QPrinter::DuplexNone:
        add("sides", "one-sided");
        break;
    case QPrinter::DuplexAuto:
        break; // the printer's own default
    }
    const QPageSize paper = printer.pageLayout().pageSize();
    // Without a named standard size no "media" is sent, and the choice of paper is left to the
    // printer.
    if (paper.isValid() && paper.id() != QPageSize::Custom && !paper.key().isEmpty())
        add("media", paper.key().toLatin1());
    // Each page scaled to the paper and turned to it, as the pages drawn here are.
    add("fit-to-page", "true");
    return options;
}

void DocumentPrinter::writePages(const pdf::Document& document, int from, int to,
                                 const QString& path)
{
    const int count = document.pageCount();
    // Out-of-range requests are narrowed, not refused: in a 10-page document 3 to 99 becomes 3 to
    // 9, and 5 to 2 becomes page 5 alone. With no pages both ends are 0, and the loop's test
    // against count keeps page 0 from being asked for.
    from = std::clamp(from, 0, std::max(0, count - 1));
    to = std::clamp(to, from, std::max(0, count - 1));
    QList<pdf::Page> sources;
    for (int index = from; index <= to && index < count; ++index)
        sources.append(document.page(index));
    pdf::Document out = pdf::Document::create();
    const QList<pdf::Page> copies = out.copyPages(sources);
    for (const pdf::Page& page : copies)
        out.insertPage(out.pageCount(), page);
    // The new document starts without the source's information, so the title is carried over by
    // hand.
    const QString title = document.info(QStringLiteral("Title"));
    if (!title.isEmpty())
        out.setInfo(QStringLiteral("Title"), title);
    pdf::WriteOptions options;
    options.objectStreams = true;
    pdf::writeToFile(out, path, options);
}

namespace {

// The print system's library (and the network libraries it pulls in) is opened when a document
// is first printed, not at start.
#define PARVEL_CUPS_FUNCTION(name)                                                                 \
    decltype(&cups##name) name = library.function<decltype(cups##name)>("cups" #name)
struct Cups {
    // Must stay the first member: the pointers below are initialised from it, and members are
    // initialised in the order they are declared.
    SystemLibrary library{"libcups.so.2"};
    PARVEL_CUPS_FUNCTION(GetNamedDest);
    PARVEL_CUPS_FUNCTION(CopyDestInfo);
    PARVEL_CUPS_FUNCTION(CheckDestSupported);
    PARVEL_CUPS_FUNCTION(FreeDestInfo);
    PARVEL_CUPS_FUNCTION(FreeDests);
    PARVEL_CUPS_FUNCTION(AddOption);
    PARVEL_CUPS_FUNCTION(PrintFile);
    PARVEL_CUPS_FUNCTION(FreeOptions);
    PARVEL_CUPS_FUNCTION(LastErrorString);

    // One missing function rules out the whole route, so sendPdf() can call any of them without
    // further tests.
    bool isComplete() const
    {
        return GetNamedDest && CopyDestInfo && CheckDestSupported && FreeDestInfo && FreeDests &&
               AddOption && PrintFile && FreeOptions && LastErrorString;
    }
};
#undef PARVEL_CUPS_FUNCTION

const Cups& cups()
{
    // Loaded on the first call and kept until the process ends, so the function pointers stay
    // valid between jobs.
    static const Cups library;
    return library;
}

} // namespace

bool DocumentPrinter::sendPdf(const pdf::Document& document, int from, int to,
                              const QPrinter& printer, QString* error)
{
    const QByteArray name = printer.printerName().toUtf8();
    const Cups& c = cups();
    if (name.isEmpty() || !c.isComplete())
        return false;
    cups_dest_t* dest = c.GetNamedDest(CUPS_HTTP_DEFAULT, name.constData(), nullptr);
    if (!dest)
        return false;
    cups_dinfo_t* info = c.CopyDestInfo(CUPS_HTTP_DEFAULT, dest);
    const bool takesPdf = info && c.CheckDestSupported(CUPS_HTTP_DEFAULT, dest, info,
                                                       "document-format", CUPS_FORMAT_PDF);
    // Both are released before the answer is looked at, so neither way out leaks them; the job
    // itself needs just the printer's name.
    c.FreeDestInfo(info);
    c.FreeDests(1, dest);
    if (!takesPdf)
        return false;

    // A private file for the job; the print system reads it whole before the call returns.
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/parvel-print-XXXXXX.pdf"));
    if (!file.open()) {
        if (error)
            *error = file.errorString();
        // True although nothing printed: the printer does take PDF, so the caller must report the
        // error and not fall back to drawing.
        return true;
    }
    // Closed so that writePages() can write to it by name; the file itself remains until `file`
    // goes out of scope, after the job is handed over.
    file.close();
    try {
        writePages(document, from, to, file.fileName());
    } catch (const pdf::Error& e) {
        if (error)
            *error = e.message();
        return true;
    }
    const QList<QPair<QByteArray, QByteArray>> jobOptions = printJobOptions(printer);
    cups_option_t* options = nullptr;
    int optionCount = 0;
    // Each call may move the array and returns the new count, so both must be carried into the
    // next call.
    for (const auto& [key, value] : jobOptions)
        optionCount = c.AddOption(key.constData(), value.constData(), optionCount, &options);
    const QByteArray title = printer.docName().toUtf8();
    const QByteArray path = QFile::encodeName(file.fileName());
    const int job =
        c.PrintFile(name.constData(), path.constData(), title.constData(), optionCount, options);
    c.FreeOptions(optionCount, options);
    // CUPS answers 0 for a job it could not create; real job numbers start above it.
    if (job == 0 && error)
        *error = QString::fromUtf8(c.LastErrorString());
    return true;
}

bool DocumentPrinter::printPages(const pdf::Document& document, int from, int to, QPrinter& printer,
                                 QString* error)
{
    if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty()) {
        try {
            writePages(document, from, to, printer.outputFileName());
        } catch (const pdf::Error& e) {
            if (error)
                *error = e.message();
            return false;
        }
        return true;
    }
    QString failure;
    if (sendPdf(document, from, to, printer, &failure)) {
        if (error)
            *error = failure;
        // An empty reason is the sign of success here, since sendPdf() answers true either way.
        return failure.isEmpty();
    }
    return drawPages(document, from, to, printer);
}

bool DocumentPrinter::drawPages(const pdf::Document& document, int from, int to, QPrinter& printer)
{
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    const QRectF paper = printer.pageLayout().paintRectPixels(printer.resolution());
    // With full-page mode off, as print() sets it, the painter's origin is already the corner of
    // the printable area, so the margins must not be added again.
    const QRectF area(0, 0, paper.width(), paper.height());
    const double dpi = std::min<double>(printer.resolution(), kMaxDotsPerInch);
    for (int index = from; index <= to; ++index) {
        // A new sheet is begun only between pages, the first being there from begin(). Pages
        // skipped below thus still keep their sheet.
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
        // Also guards the division by the page's width below.
        if (placement.target.isEmpty())
            continue;
        // Rendered at the printer's resolution for the fitted size, at most kMaxDotsPerInch.
        const double fit =
            (placement.rotated ? placement.target.height() : placement.target.width()) /
            size.width() / (printer.resolution() / 72.0);
        pdf::RenderOptions options;
        // `fit` is the enlargement over true size. A page 612 points wide filling 5100 pixels at
        // 600 dpi gives 1.0; capped at 300 dpi the scale is 4.17, an image about 2550 pixels wide
        // that the painter stretches to the target.
        options.scale = std::max(0.1, fit * dpi / 72.0);
        const QImage image = pdf::render(page, options);
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The origin moves to the target's centre so that the quarter turn spins the page in
        // place.
        painter.translate(placement.target.center());
        if (placement.rotated)
            painter.rotate(90);
        // Measured before the turn: a 250 x 500 target is drawn as 500 x 250, which the rotation
        // stands upright.
        const QSizeF drawn =
            placement.rotated ? placement.target.size().transposed() : placement.target.size();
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
    // The dialog counts from 1, and 0 means no range was set. Pages 3 to 5 become 2 to 4; an end
    // before the start prints the start page alone.
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        from = std::clamp(printer.fromPage() - 1, 0, count - 1);
        to = std::clamp(printer.toPage() - 1, from, count - 1);
    }
    QString error;
    if (printPages(document, from, to, printer, &error))
        return true;
    QMessageBox box(
        QMessageBox::Warning,
        QCoreApplication::translate("DocumentPrinter", "The document couldn't be printed."),
        QCoreApplication::translate("DocumentPrinter", "The document couldn't be printed."),
        QMessageBox::Ok, parent);
    box.setInformativeText(error);
    box.exec();
    return false;
}

} // namespace parvel
