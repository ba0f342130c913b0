/*
 * Puts the person's saved signature, and today's date unless told otherwise, on one page of a PDF
 * and makes a flattened copy. runSignDocument opens the file, takes the first saved picture, lets
 * signPlacement work out the position and asks the person before it touches the page. The stamp
 * and the date go into the document in memory; the bytes of the copy then go to confirmOverwrite
 * with the output path. Page numbers are 1-based towards the caller and 0-based towards the PDF
 * code.
 */
#include "mcp/MCPSignTools.h"

#include "mcp/MCPFileAccess.h"
#include "pdf/Annotation.h"
#include "pdf/FlattenedCopy.h"
#include "pdf/Page.h"
#include "pdf/PageOverlay.h"
#include "signatures/SignatureStore.h"

#include <QCoreApplication>
#include <QDate>
#include <QFileInfo>
#include <QImage>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

namespace parvel {

namespace {

// Used both when the store is empty and when its first picture can't be loaded.
const QString noSignature = QStringLiteral(
    "No signature is saved yet: the person can make one in Parvel (Sign › New signature).");

MCPJson schema(const char* type, const char* description)
{
    return MCPJson{{"type", type}, {"description", description}};
}

// Today's date in the long style without the time ("December 16, 2026" in English).
QString longDate()
{
    // The pattern cuts a leading weekday that ends in "day, ": "Wednesday, December 16, 2026"
    // becomes "December 16, 2026". Formats without such a start, as in most other languages, stay
    // whole.
    return QLocale()
        .toString(QDate::currentDate(), QLocale::LongFormat)
        .remove(QRegularExpression(QStringLiteral("^[^,]*day, ")));
}

// index is 0-based, and at is the start of the baseline in PDF user space.
void drawDate(const pdf::Document& doc, int index, const QPointF& at)
{
    pdf::OverlayText text(doc, index);
    const pdf::OverlayText::Shown shown = text.show(QStringLiteral("Helvetica"), longDate(), 9);
    text.finish();
    // The platform's dark grey.
    const QByteArray ops = QByteArrayLiteral("q 0.333 g BT ") + QByteArray::number(at.x(), 'f', 2) +
                           ' ' + QByteArray::number(at.y(), 'f', 2) + QByteArrayLiteral(" Td ") +
                           shown.operators + QByteArrayLiteral(" ET Q");
    // The q and Q around the text keep the grey from leaking into content drawn later. The
    // coordinates use fixed notation with two decimals, since PDF numbers have no exponent form.
    pdf::appendContent(doc, index, ops);
}

QCoro::Task<MCPResult> runSignDocument(MCPArgs args, MCPContext& context)
{
    const QString path = requireToolPath(args, "path");
    const pdf::Document doc = openToolPDF(path);
    const QStringList items = SignatureStore::shared().items();
    if (items.isEmpty())
        throw MCPFailure(noSignature);
    const QImage picture(items.first());
    if (picture.isNull())
        throw MCPFailure(noSignature);

    // Without "page" this is the last page. In a PDF of 5 pages, 3 becomes index 2, while 0 and 6
    // skip the lookup and leave page null.
    const long long n = args.intValue("page").value_or(doc.pageCount());
    pdf::Page page;
    if (n >= 1 && n <= doc.pageCount()) {
        // A page that can't be loaded stays null too, so it ends in the same "No page" message as
        // a number out of range.
        try {
            page = doc.page(int(n - 1));
        } catch (const std::exception&) {
        }
    }
    if (page.isNull())
        throw MCPFailure(QStringLiteral("No page ") + QString::number(n) + u'.');
    const SignPlacement at = signPlacement(page.cropBox(), picture.size(), args.doubleValue("x"),
                                           args.doubleValue("y"), args.doubleValue("width"));

    confirmAIAction(
        QCoreApplication::translate("MCPSignTools", "Sign “%1” with your signature?")
            .arg(QFileInfo(path).fileName()),
        QCoreApplication::translate(
            "MCPSignTools", "Your saved signature will be placed on page %1 of a copy of this PDF.")
            .arg(n),
        QCoreApplication::translate("MCPSignTools", "Sign"), context);

    QByteArray bytes;
    // Any exception while stamping, dating or flattening ends as empty bytes, so these failures
    // and an empty copy share one message and no output path is worked out.
    try {
        // The picture and the date go onto the page, then every page is drawn into the copy,
        // which makes them (and the page's fields) plain page content.
        pdf::addImageStamp(page, at.signature, picture);
        if (args.boolValue("date").value_or(true))
            drawDate(doc, int(n - 1), at.dateBaseline);
        bytes = pdf::flattenedCopy(doc);
    } catch (const std::exception&) {
        bytes.clear();
    }
    if (bytes.isEmpty())
        throw MCPFailure(QStringLiteral("The PDF couldn't be written."));
    const QString out =
        toolOutputURL(args, path, QCoreApplication::translate("MCPSignTools", "signed"));
    confirmOverwrite(bytes, out, context);
    co_return MCPResult::text(QStringLiteral("Signed page ") + QString::number(n) +
                              QStringLiteral(". Saved: ") + out);
}

} // namespace

// The picture keeps its proportions. On a 612 × 792 crop box at the origin, a 300 × 100 picture
// with no arguments gets w 150, h 50, left 402 and top 140: the rectangle runs from y 90 to 140
// and the date starts at (402, 78). A given y counts down from the page's top edge, so y 100 puts
// the picture's top at 692.
SignPlacement signPlacement(const QRectF& crop, QSize picture, std::optional<double> x,
                            std::optional<double> y, std::optional<double> width)
{
    const double w = width.value_or(150);
    // max keeps a picture of zero width from dividing by zero.
    const double h = w * picture.height() / std::max(picture.width(), 1);
    const double left = x ? crop.left() + *x : crop.right() - w - 60;
    const double top = y ? crop.bottom() - *y : crop.top() + h + 90;
    // QRectF's top is PDF's minimum y here: the crop box is in user space, y up.
    return {QRectF(left, top - h, w, h), QPointF(left, top - h - 12)};
}

std::vector<MCPTool> signTools()
{
    std::vector<MCPTool> tools;
    // The names here must match the keys read in runSignDocument; toolOutputURL gets the same
    // arguments.
    tools.push_back(makeMCPTool(
        "sign_document", "Sign",
        "Places the person's saved signature (and today's date) on a page. Asks the person first. "
        "Default: bottom right of the last page. The copy keeps its text; form fields become part "
        "of the page.",
        MCPJson{{"path", pathSchema()},
                {"page", schema("integer", "Page number (default: last page)")},
                {"x", schema("number", "Left edge, points from the left")},
                {"y", schema("number", "Top edge, points from the top")},
                {"width", schema("number", "Signature width in points (default 150)")},
                {"date", schema("boolean", "Write today's date under it (default true)")},
                {"output", outputSchema()}},
        {QStringLiteral("path")}, runSignDocument));
    return tools;
}

} // namespace parvel
