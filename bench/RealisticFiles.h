#pragma once

// Inputs that look like the files people open, made at bench time: a long real text document
// (a pdfTeX manual joined from separate copies) whose streams are compressed and whose objects
// sit in object streams, and a large scanned document made of full-page JPEG pictures (as
// scanners write them). Plain uncompressed fixtures, or text made of one templated line, flatter
// a reader that parses quickly but decompresses slowly.

#include "fixtures/PdfBuilder.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>

#include <cstdio>
#include <string>

namespace parvel::bench {

// Made files are kept for the next run under their final name, which they take only once
// whole: another benchmark running at the same time must not read half a file. Each process
// makes its own under this name first.
inline QString partOf(const QString& out)
{
    return out + QStringLiteral(".part-%1").arg(QCoreApplication::applicationPid());
}

inline void publish(const QString& out)
{
    std::rename(QFile::encodeName(partOf(out)).constData(), QFile::encodeName(out).constData());
}

// The manual Debian ships with libtasn1 (scripts/setup-deps installs it): a real pdfTeX
// document of 36 pages, with its embedded Type 1 fonts, links and outline.
inline const char* const kRealManual = "/usr/share/doc/libtasn1-doc/libtasn1.pdf";

// A long real text document: `copies` separate copies of that manual (36 pages each, 28 making
// 1,008 pages) joined by qpdf, which copies each input's objects anew, so no two copies share
// fonts or streams, and rewritten with compressed streams in object streams, as pdfTeX and office
// programs write long files. Empty when the manual isn't there.
inline QString realTextDocument(int copies = 28)
{
    const QString out = fixtures::PdfBuilder::tempPath(QStringLiteral("bench-manual-%1.pdf").arg(copies));
    if (QFile::exists(out))
        return out;
    if (!QFile::exists(QString::fromLatin1(kRealManual))) {
        std::fprintf(stderr, "bench: %s is missing (Debian's libtasn1-doc)\n", kRealManual);
        return {};
    }
    QStringList arguments{QStringLiteral("--empty"), QStringLiteral("--object-streams=generate"),
                          QStringLiteral("--compress-streams=y"), QStringLiteral("--pages")};
    QStringList inputs;
    for (int i = 0; i < copies; ++i) {
        const QString copy = partOf(out) + QStringLiteral("-copy%1.pdf").arg(i);
        QFile::remove(copy);
        QFile::copy(QString::fromLatin1(kRealManual), copy);
        inputs << copy;
    }
    arguments << inputs << QStringLiteral("--") << partOf(out);
    QProcess::execute(QStringLiteral("qpdf"), arguments);
    for (const QString& copy : std::as_const(inputs))
        QFile::remove(copy);
    publish(out);
    return out;
}

// A scanned document: `pages` letter pages, each one 300 dpi greyish JPEG picture with a little
// sensor noise, the way a scanner's PDF is built (about 1.8 MB a page).
inline QString scannedDocument(int pages)
{
    const QString out = fixtures::PdfBuilder::tempPath(QStringLiteral("bench-scan-%1.pdf").arg(pages));
    if (QFile::exists(out))
        return out;
    QImage sheet(2550, 3300, QImage::Format_RGB32);
    QRandomGenerator rng(7);
    QByteArray pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    QList<qint64> offsets;
    const auto object = [&](const QByteArray& body) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    // 1: catalog, 2: pages; then per page: page, content, picture.
    const int first = 3;
    QByteArray kids;
    for (int i = 0; i < pages; ++i)
        kids += QByteArray::number(first + 3 * i) + " 0 R ";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Count " + QByteArray::number(pages) + " /Kids [" + kids + "] >>");
    for (int i = 0; i < pages; ++i) {
        for (int y = 0; y < sheet.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(sheet.scanLine(y));
            for (int x = 0; x < sheet.width(); ++x) {
                const int v = 236 + int(rng.bounded(20));
                line[x] = qRgb(v, v, v - 4);
            }
        }
        QPainter painter(&sheet);
        painter.setFont(QFont(QStringLiteral("DejaVu Serif"), 30));
        for (int line = 0; line < 40; ++line)
            painter.drawText(300, 400 + line * 70,
                             QStringLiteral("Scanned page %1, line %2 of a long report.").arg(i + 1).arg(line + 1));
        painter.end();
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(85);
        writer.write(sheet);
        const QByteArray n = QByteArray::number(first + 3 * i);
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
               QByteArray::number(first + 3 * i + 1) + " 0 R /Resources << /XObject << /Im0 " +
               QByteArray::number(first + 3 * i + 2) + " 0 R >> >> >>");
        const QByteArray content = "q 612 0 0 792 0 0 cm /Im0 Do Q";
        object("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
               "\nendstream");
        object("<< /Type /XObject /Subtype /Image /Width 2550 /Height 3300 /ColorSpace /DeviceRGB "
               "/BitsPerComponent 8 /Filter /DCTDecode /Length " +
               QByteArray::number(jpeg.size()) + " >>\nstream\n" + jpeg + "\nendstream");
    }
    const qint64 xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (const qint64 offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    QFile file(partOf(out));
    if (file.open(QIODevice::WriteOnly))
        file.write(pdf);
    file.close();
    publish(out);
    return out;
}

} // namespace parvel::bench
