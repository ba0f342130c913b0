#pragma once

// Rasters painted in code for the scan tests: letters are boxes whose stems and bars have known
// widths, so every measured value can be worked out by hand.

#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "textengine/ScanText.h"

#include <QColor>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

namespace parvel::testscan {

constexpr double kScale = 300.0 / 72;

struct Letters {
    int left = 100, top = 100; // raster pixels of the first letter's top-left corner
    int count = 5;
    int width = 30, height = 40; // one letter
    int gap = 12;                // between letters
    int stem = 6;                // vertical strokes
    int bar = 6;                 // horizontal strokes (top and bottom of each letter)
    QColor ink = Qt::black;
    int right() const { return left + count * width + (count - 1) * gap; } // one past the last column
    int bottom() const { return top + height; }                            // one past the last row
};

inline QImage paper(int w, int h, QColor colour = Qt::white)
{
    QImage image(w, h, QImage::Format_RGBX8888);
    image.fill(colour);
    return image;
}

inline void paint(QImage& image, const Letters& l)
{
    QPainter p(&image);
    for (int i = 0; i < l.count; ++i) {
        const int x = l.left + i * (l.width + l.gap);
        p.fillRect(x, l.top, l.stem, l.height, l.ink);
        p.fillRect(x + l.width - l.stem, l.top, l.stem, l.height, l.ink);
        p.fillRect(x, l.top, l.width, l.bar, l.ink);
        p.fillRect(x, l.bottom() - l.bar, l.width, l.bar, l.ink);
    }
}

inline ScanText::Bitmap raster(QImage image)
{
    const QRectF box(0, 0, image.width() / kScale, image.height() / kScale);
    return ScanText::Bitmap::fromImage(std::move(image), box, kScale);
}

// The recognizer's box for pixels [x0, x1) x [y0, y1) (row 0 at the top), as raster fractions with
// the origin at the lower left.
inline QRectF lineBox(const ScanText::Bitmap& b, double x0, double y0, double x1, double y1)
{
    return QRectF(x0 / b.width, 1 - y1 / b.height, (x1 - x0) / b.width, (y1 - y0) / b.height);
}

inline QRectF boxAround(const ScanText::Bitmap& b, const Letters& l, int margin = 4)
{
    return lineBox(b, l.left - margin, l.top - margin, l.right() + margin, l.bottom() + margin);
}

// ---- scanned pages with real words, for the recognizer

inline QString sansFamily()
{
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(fixtures::dejaVuSansPath());
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QStringLiteral("DejaVu Sans") : families.first();
    }();
    return family;
}

// The lines painted black on white at 300 dpi onto an upright page of `pagePt` points: 14 pt
// text, the first baseline 60 pt below the top, 20 pt apart, starting 54 pt from the left.
inline QImage scannedText(QSizeF pagePt, const QStringList& lines)
{
    const double s = kScale;
    QImage image(qRound(pagePt.width() * s), qRound(pagePt.height() * s), QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont font(sansFamily());
    font.setPixelSize(qRound(14 * s));
    p.setFont(font);
    p.setPen(Qt::black);
    for (int i = 0; i < lines.size(); ++i)
        p.drawText(QPointF(54 * s, (60 + 20 * i) * s), lines[i]);
    return image;
}

// An image-only page: the picture fills the media box.
inline QByteArray scanPdf(const QImage& picture, fixtures::Box mediaBox, int rotate)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    fixtures::Image img;
    img.rect = mediaBox;
    img.pixelWidth = rgb.width();
    img.pixelHeight = rgb.height();
    for (int y = 0; y < rgb.height(); ++y)
        img.rgb.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), size_t(rgb.width()) * 3);
    fixtures::PageSpec page;
    page.mediaBox = mediaBox;
    page.rotate = rotate;
    page.images.push_back(std::move(img));
    return fixtures::PdfBuilder().addPage(std::move(page)).build();
}

// The upright picture stored as a page with /Rotate `rotate` would store it, and that page's
// media box: a reader turning the page shows the picture upright.
inline std::pair<QImage, fixtures::Box> storedForRotation(QImage upright, QSizeF uprightPt, int rotate)
{
    fixtures::Box media{0, 0, uprightPt.width(), uprightPt.height()};
    if (rotate == 90 || rotate == 270) {
        upright = upright.transformed(QTransform().rotate(-rotate));
        media = fixtures::Box{0, 0, uprightPt.height(), uprightPt.width()};
    } else if (rotate == 180) {
        upright = upright.transformed(QTransform().rotate(180));
    }
    return {std::move(upright), media};
}

struct ReadWord {
    QString text;
    QRectF box; // as a reader shows the page: top-left origin, y down, points
};

// The words pdftotext finds, with their boxes on the page as shown (its rotation applied).
inline QList<ReadWord> wordsOf(const QByteArray& pdf)
{
    const QString path = fixtures::writeScratch(pdf, QStringLiteral("scan-words.pdf"));
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), path, QStringLiteral("-")});
    p.waitForFinished(60000);
    const QString html = QString::fromUtf8(p.readAllStandardOutput());
    static const QRegularExpression word(QStringLiteral(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    QList<ReadWord> out;
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        const double x0 = m.captured(1).toDouble(), y0 = m.captured(2).toDouble();
        out.push_back({m.captured(5), QRectF(x0, y0, m.captured(3).toDouble() - x0,
                                             m.captured(4).toDouble() - y0)});
    }
    return out;
}

} // namespace parvel::testscan
