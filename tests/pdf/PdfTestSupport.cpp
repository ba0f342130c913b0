/*
 * Lets tests judge a document by its saved bytes instead of its state in memory. reopen goes
 * through saveToBytes, and the two poppler helpers put such bytes in a scratch file and run a
 * command line tool on it, which must be installed. Each helper numbers its files with its own
 * atomic counter, so calls within one process don't share a name.
 */
#include "PdfTestSupport.h"

#include "fixtures/PdfBuilder.h"
#include "pdf/Internal.h"
#include "pdf/Writer.h"

#include <QFile>
#include <QProcess>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace parvel::pdftest {

QByteArray saveToBytes(const pdf::Document& doc)
{
    return pdf::writeToBytes(doc);
}

pdf::Document reopen(const pdf::Document& doc)
{
    return pdf::Document::openData(saveToBytes(doc));
}

void removePageFromTree(const pdf::Document& doc, int index)
{
    auto& data = *doc.data();
    // One lock covers the deletion and the raised change count, as this goes past the document's
    // own methods.
    pdf::detail::Lock lock(data.mutex);
    PV_FZ(pdf_delete_page(pv_c_, data.doc, index));
    ++data.changeCount;
}

QImage renderWithPoppler(const QByteArray& pdf, int page)
{
    static std::atomic<int> counter{0};
    const QString base = fixtures::PdfBuilder::tempPath(QStringLiteral("render-%1").arg(++counter));
    QFile f(base + ".pdf");
    if (!f.open(QIODevice::WriteOnly) || f.write(pdf) < 0)
        throw std::runtime_error("cannot write the file to render");
    f.close();
    QProcess p;
    // pdftoppm counts pages from 1, so page 0 becomes "-f 1 -l 1". With -singlefile the output is
    // base.png, without a page number.
    p.start("pdftoppm", {"-r", "72", "-f", QString::number(page + 1), "-l", QString::number(page + 1),
                         "-singlefile", "-png", base + ".pdf", base});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        throw std::runtime_error("pdftoppm failed: " + p.readAllStandardError().toStdString());
    return QImage(base + ".png");
}

QColor pixelAt(const QImage& image, double x, double y, double pageHeight)
{
    // Image rows run downwards: with pageHeight 200, y 150 reads row 50.
    return image.pixelColor(int(x), int(pageHeight - y));
}

QString popplerText(const QByteArray& pdf)
{
    static std::atomic<int> counter{0};
    const QString path = fixtures::PdfBuilder::tempPath(QStringLiteral("text-%1.pdf").arg(++counter));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(pdf) < 0)
        throw std::runtime_error("cannot write the file to read");
    f.close();
    QProcess p;
    p.start("pdftotext", {path, "-"});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

bool isNear(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace parvel::pdftest
