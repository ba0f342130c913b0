/*
 * Lays out a 612 by 792 point page from the top down, with a y cursor that drops past the rows and
 * the explanation to find where the QR block starts. drawPage feeds a PageWriter, which gathers
 * PDF operators in a buffer and adds them to the page in finish(), so finish() must follow the
 * last drawing call and precede serialising. wrap() and wrappedHeight() settle where text breaks
 * and how far the cursor moves. The PDF is then written to bytes and opened again, and the page
 * returned comes from that second document.
 */
#include "signatures/SigningRecord.h"

#include "cloud/CloudEnvironment.h"
#include "pdf/Annotation.h"
#include "pdf/Base14Metrics.h"
#include "pdf/Document.h"
#include "pdf/PageOverlay.h"
#include "pdf/Writer.h"
#include "platform/QrCode.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QUrl>

#include <unicode/udat.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace parvel {
namespace {

// Positions are in PDF points from the page's lower-left corner, so a larger y is higher up. The
// QR square spans x 56 to 166, which leaves 18 points before the text beside it at 184.
constexpr double kLeft = 56;
constexpr double kValueLeft = 200;
constexpr double kQRLeft = 56;
constexpr double kQRSide = 110;
constexpr double kBlockLeft = 184;
constexpr int kPixelsPerModule = 12;

// The same names go to base14Widths for measuring and to OverlayText for drawing; wrapping fits
// only while both get the same font and size.
const QString regular = QStringLiteral("Helvetica");
const QString bold = QStringLiteral("Helvetica-Bold");

struct Colour {
    double r, g, b;
};
constexpr Colour black{0, 0, 0};
constexpr Colour grey{0.35, 0.37, 0.42};
constexpr Colour linkBlue{0.11, 0.25, 0.75};

// The context string is part of the lookup key: with another one, translations are not found and
// the source text comes back.
QString tr(const char* text)
{
    return QCoreApplication::translate("SigningRecord", text);
}

// Writes a number for a content stream, with a dot as decimal sign whatever the locale. The three
// fixed decimals guarantee a dot that stops the zero trimming, so 720 goes from "720.000" to "720"
// and keeps its own zero, while 0.35 goes from "0.350" to "0.35".
QByteArray number(double v)
{
    QByteArray s = QByteArray::number(v, 'f', 3);
    while (s.endsWith('0'))
        s.chop(1);
    if (s.endsWith('.'))
        s.chop(1);
    return s;
}

// A line's box for Helvetica: as high as the platforms lay out a line of it, with the
// baseline this far above the box's bottom.
double lineHeight(double size)
{
    return size * 1.15;
}
double baselineRise(double size)
{
    return size * 0.25;
}

// The drawing of one page: its text goes through OverlayText, so that letters WinAnsi lacks are
// set in an embedded font that has them.
class PageWriter {
public:
    explicit PageWriter(const pdf::Document& document) : m_document(document), m_text(document, 0)
    {
    }

    // One line whose line box has its lower-left corner at (x, y); never wrapped or cut.
    void lineAt(const QString& font, double size, Colour colour, double x, double y,
                const QString& text)
    {
        const pdf::OverlayText::Shown shown = m_text.show(font, text, size);
        // The colour is set on every line, so lines don't depend on the order they are drawn in.
        // PDF places text by its baseline, hence the rise: size 20 in a box at y 720 gets its
        // baseline at 725.
        m_ops += number(colour.r) + ' ' + number(colour.g) + ' ' + number(colour.b) + " rg BT " +
                 number(x) + ' ' + number(y + baselineRise(size)) + " Td " + shown.operators +
                 " ET\n";
    }

    // The text wrapped to `width` in lines whose boxes stack down from `top`.
    void linesFrom(const QString& font, double size, Colour colour, double x, double top,
                   const QStringList& lines)
    {
        // The factor i + 1 is there because lineAt wants the bottom of a box, not its top: with
        // size 9.5 and top 540, the first box's bottom is at 540 - 10.925 = 529.075.
        for (int i = 0; i < lines.size(); ++i)
            lineAt(font, size, colour, x, top - (i + 1) * lineHeight(size), lines[i]);
    }

    // An image is drawn into the unit square, so the matrix scales it to the rectangle's size and
    // moves it to its corner. The rectangle's y is its bottom edge here, unlike Qt's usual
    // downward axis. The q and Q pair keeps the matrix from affecting what is drawn next.
    void image(const QByteArray& name, const QRectF& rect)
    {
        m_ops += "q " + number(rect.width()) + " 0 0 " + number(rect.height()) + ' ' +
                 number(rect.x()) + ' ' + number(rect.y()) + " cm /" + name + " Do Q\n";
    }

    void finish()
    {
        m_text.finish();
        // The outer q and Q confine the colours set here to this block of content.
        pdf::appendContent(m_document, 0, "q\n" + m_ops + "Q");
    }

private:
    pdf::Document m_document;
    pdf::OverlayText m_text;
    QByteArray m_ops;
};

// Greedy word wrap to `width` points; a word wider than the line keeps a line of its own.
QStringList wrap(const QString& text, const QString& font, double size, double width)
{
    QStringList lines;
    QString current;
    // Runs of spaces collapse to one, and a text without words gives an empty list.
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
        const QString tried = current.isEmpty() ? word : current + u' ' + word;
        // The emptiness test comes first so that an overlong word is accepted as the start of a
        // line instead of pushing out an empty one.
        if (!current.isEmpty() && pdf::base14Widths(font, {tried}, size).front() > width) {
            lines << current;
            current = word;
        } else {
            current = tried;
        }
    }
    if (!current.isEmpty())
        lines << current;
    return lines;
}

// Rounded up to whole points: four lines at 9.5 take 43.7, so the cursor moves 44.
double wrappedHeight(const QStringList& lines, double size)
{
    return std::ceil(lines.size() * lineHeight(size));
}

// Now, in the locale's long date and long time styles (the time with its zone).
QString longDateTime()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QByteArray locale = QLocale().name().toUtf8();
    UErrorCode error = U_ZERO_ERROR;
    // The null zone means the default time zone, and the null pattern leaves the layout to the two
    // styles. If ICU can't open or use the format, Qt's own long format of the same moment is
    // used.
    UDateFormat* format =
        udat_open(UDAT_LONG, UDAT_LONG, locale.constData(), nullptr, -1, nullptr, -1, &error);
    if (U_FAILURE(error) || !format)
        return QLocale().toString(now, QLocale::LongFormat);
    char16_t buffer[256];
    error = U_ZERO_ERROR;
    const int32_t length =
        udat_format(format, UDate(now.toMSecsSinceEpoch()), buffer, 256, nullptr, &error);
    udat_close(format);
    // ICU returns the length the text needs, which can exceed the buffer, so 256 or more is
    // treated as a failure and not as a length to read.
    if (U_FAILURE(error) || length <= 0 || length >= 256)
        return QLocale().toString(now, QLocale::LongFormat);
    return QString::fromUtf16(buffer, length);
}

// Where the QR code may lead: a web page. Anything else the service named is left unlinked.
std::optional<QUrl> linkTarget(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    // An address refused here still gets its QR code and its printed line; only the clickable area
    // is missing.
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != u"https" && url.scheme() != u"http"))
        return std::nullopt;
    return url;
}

} // namespace

QString SigningRecord::siteHost()
{
    return cloudSiteURL(QStringLiteral("/")).host();
}

QImage SigningRecord::qrImage(const QString& text)
{
    // The border counts towards the image size: a code of 21 modules gives (21 + 2) * 12 = 276
    // pixels a side.
    return qrCodeImage(text, kPixelsPerModule, 1); // a white module all round
}

std::optional<pdf::Page> SigningRecord::drawPage(const QString& documentName, int pageCount,
                                                 const QString& signer, int marks,
                                                 const QString& fingerprint,
                                                 const std::optional<QString>& address)
{
    try {
        pdf::Document document = pdf::Document::create();
        pdf::Page page = document.insertBlankPage(0, QSizeF(612, 792));
        PageWriter writer(document);
        writer.lineAt(bold, 20, black, kLeft, 720, tr("Signing record"));

        // A SHA-256 in hex has 64 digits, too long for the value column at this size, so it is
        // split into two rows of 32. The empty label marks the second as a continuation, and the
        // loop then draws its value alone.
        const QString rows[7][2] = {
            {tr("Document"), documentName},
            {tr("Pages"), QString::number(pageCount)},
            {tr("Signed by"), signer.isEmpty() ? QStringLiteral("-") : signer},
            {tr("Signed on"), longDateTime()},
            {tr("Marks placed"), QString::number(marks)},
            {tr("Original SHA-256"), fingerprint.left(32)},
            {QString(), fingerprint.mid(32)},
        };
        double y = 684;
        for (const auto& row : rows) {
            if (!row[0].isEmpty())
                writer.lineAt(bold, 11, grey, kLeft, y, row[0]);
            writer.lineAt(regular, 11, black, kValueLeft, y, row[1]);
            y -= 20;
        }

        y -= 4; // the explanation's top edge: 540
        // The width of 500 equals 612 less a margin of 56 on both sides.
        const QStringList explanation = wrap(
            tr("This page was added by Ambrel when the document was signed electronically on the "
               "signer's own device. The SHA-256 fingerprint identifies the file as it was before "
               "signing: anyone holding the original can recompute it to check it is the same "
               "document."),
            regular, 9.5, 500);
        writer.linesFrom(regular, 9.5, grey, kLeft, y, explanation);
        y -= wrappedHeight(explanation, 9.5);

        // Having no address and failing to encode one both end in a null image, so either way the
        // page is finished without the block.
        const QImage qr = address ? qrImage(*address) : QImage();
        if (!qr.isNull()) {
            // If the explanation takes four lines, y is 540 - 44 = 496, top is 472 and the square
            // reaches from 362 up to 472.
            const double top = y - 24;
            const QRectF square(kQRLeft, top - kQRSide, kQRSide, kQRSide);
            writer.image(pdf::addImage(document, 0, qr, false), square);
            writer.lineAt(bold, 12, black, kBlockLeft, top - 30, tr("Scan to check this signature"));
            const QStringList note =
                wrap(tr("The code opens this signature's record on %1. Anyone can drop their copy "
                        "there to see if it is the signed file, unchanged.")
                         .arg(siteHost()),
                     regular, 9.5, 360);
            writer.linesFrom(regular, 9.5, grey, kBlockLeft, top - 38, note);
            // Placed from the note's measured height, since a translation or a longer host name
            // can add lines: a two-line note takes 22, which puts this box at top - 78.
            writer.lineAt(regular, 10, linkBlue, kBlockLeft,
                          top - 38 - wrappedHeight(note, 9.5) - 18, *address);
            writer.finish();
            // The link covers the QR square, not the printed address.
            if (const std::optional<QUrl> target = linkTarget(*address))
                pdf::addLink(page, square, *target);
        } else {
            writer.finish();
        }
        // Read back as the document it will be copied from.
        const pdf::Document written = pdf::Document::openData(pdf::writeToBytes(document));
        if (written.pageCount() != 1)
            return std::nullopt;
        return written.page(0);
    } catch (const std::exception&) {
        // Library errors thrown as std::exception end here, so the caller sees one kind of
        // failure: no page.
        return std::nullopt;
    }
}

} // namespace parvel
