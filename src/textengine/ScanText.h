#pragma once

#include "platform/Failure.h"

#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>
#include <QTransform>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace parvel::pdf {
class Page;
}

// Reading the text of a scanned page and planning how to turn it into real page text: the page
// raster, text recognition, the measurement of each recognised line (ink, baseline, size, weight,
// paper colour) and the editing plan that the text engine applies. Everything works on values.
//
// Rectangles in page points follow the PDF layer's convention: x() and y() are the lower-left
// corner, the height extends upward (see pdf/Geometry.h).
namespace parvel::ScanText {

using RGB = std::array<double, 3>;

// A page drawn at a given resolution. The pixels are the page as a reader shows it: for a page
// with /Rotate the raster is turned upright, so that its text runs left to right (a scan stored
// sideways still yields its text). For an unrotated page it covers exactly the media box.
struct Bitmap {
    int width = 0;  // pixel columns
    int height = 0; // pixel rows
    // width x height pixels, Format_RGBX8888: bytes R, G, B and an unused fourth byte per pixel,
    // width x 4 bytes per row, row 0 at the top. This is what the recognizer reads.
    QImage image;
    QRectF box;       // the page's media box, page points
    double scale = 1; // pixels per point (dots per inch / 72)
    int rotation = 0; // the page's /Rotate applied to the pixels: 0, 90, 180 or 270

    // width x height x 4 bytes, row-major.
    const uchar* data() const { return image.constBits(); }

    // The rectangle the raster covers, in the upright page's points: the media box for an
    // unrotated page; for a page turned by 90 or 270 degrees the same corner with width and
    // height swapped. Measured lines and plans are in this frame.
    QRectF frame() const;
    // Maps points of frame() to the page's own PDF coordinates (the identity when unrotated).
    QTransform frameToPage() const;

    // A raster of the given pixels over `box` (upright frame), for tests and callers that already
    // hold an image; the image is converted to Format_RGBX8888 when needed.
    static Bitmap fromImage(QImage image, QRectF box, double scale, int rotation = 0);
};

// Draws the page onto white at dpi / 72 pixels per point. Nothing when the media box is empty, when
// the raster would reach 60,000,000 pixels, or when the page cannot be drawn.
std::optional<Bitmap> bitmap(const pdf::Page& page, double dpi);

// One recognised line: the recognizer's string and its box as fractions of the raster (x, y,
// width, height; origin at the lower-left corner of the raster).
struct RecognizedLine {
    QString text;
    QRectF box;
    bool operator==(const RecognizedLine&) const = default;
};

// The text recognizer could not read the raster.
class RecognitionFailure : public Failure {
public:
    using Failure::Failure;
};

// One recognition run over the image. Throws RecognitionFailure.
using RecognizeOnce = std::function<QList<RecognizedLine>(const QImage& image, bool cpuOnly)>;

// One request to the Tesseract engine (English, neural line recognizer, dictionary correction on,
// automatic page layout). Lines come in reading order; blank lines are left out. Tesseract runs on
// the processor only, so `cpuOnly` changes nothing. Throws RecognitionFailure.
QList<RecognizedLine> recognizeOnce(const QImage& image, bool cpuOnly);

// Recognises the image on a worker thread (never on the calling thread). A failed attempt is
// retried once at once and once more after half a second; only the third failure reaches the
// caller, as RecognitionFailure. Lines whose text is only white space are dropped. `once` replaces
// the engine (for tests).
QCoro::Task<QList<RecognizedLine>> recognize(QImage image, RecognizeOnce once = recognizeOnce);

// The same, on the calling thread (for workers that already run off the main thread).
QList<RecognizedLine> recognizeBlocking(const QImage& image, const RecognizeOnce& once = recognizeOnce);

// A recognised line measured on the raster. All positions are page points of the bitmap's frame().
struct Line {
    QString text;       // the recognised string, untrimmed
    double x = 0;       // left edge of the ink
    double right = 0;   // right edge of the ink
    double baseline = 0;
    double top = 0;     // top of the tallest letters
    double size = 0;    // estimated font size, points
    RGB ink{0, 0, 0};   // text colour, 0 to 1
    RGB paper{1, 1, 1}; // colour around the line, 0 to 1
    double stem = 0;    // vertical stroke width as a fraction of the font size
    bool serif = false; // thin horizontals against the stems
    QRectF cover;       // hides the scanned line (lower-left origin)
};

// The element at index n / 2 of the values sorted ascending; 0 for none.
double median(std::vector<double> values);

// Measures one recognised line (its box as fractions of the raster, origin lower-left). Nothing
// when the line cannot be measured (too small, too little contrast, no ink, letters too short).
std::optional<Line> measure(const Bitmap& bitmap, const QString& text, const QRectF& lineBox);

struct Cover {
    double x = 0, y = 0, width = 0, height = 0;
    RGB fill{1, 1, 1};
};

struct Para {
    double x = 0;
    double top = 0;
    double width = 0;
    QString text;
    double size = 0; // a multiple of 0.25
    RGB color{0, 0, 0};
    QString family; // "serif" or "sans"
    bool bold = false;
    double lineHeight = 1.2; // distance between baselines / size
};

struct Plan {
    std::vector<Cover> covers; // one per measured line, in the recognizer's order
    std::vector<Para> texts;   // one per paragraph
    // The page rotation the plan's frame is turned by (see Bitmap::frame()).
    int rotation = 0;
};

// The page could not be turned into a plan worth applying: nothing to set, or values that cannot
// be written. Thrown instead of handing the text engine an empty plan.
class PlanFailure : public Failure {
public:
    using Failure::Failure;
};

// Recognises the raster (errors pass through as RecognitionFailure), then measures, groups and
// styles the lines on a worker thread. Nothing when no line could be measured.
QCoro::Task<std::optional<Plan>> plan(Bitmap bitmap, RecognizeOnce once = recognizeOnce);

// The measuring, grouping and styling of plan(), for already recognised lines.
std::optional<Plan> planFromLines(const Bitmap& bitmap, const QList<RecognizedLine>& lines);

// Groups measured lines into paragraphs, top of the page first.
std::vector<std::vector<Line>> paragraphs(const std::vector<Line>& lines);
// The text settings of one paragraph (its lines in paragraph order, at least one).
Para makePara(const std::vector<Line>& lines);
// Each line's baseline minus the next line's.
std::vector<double> baselineGaps(const std::vector<Line>& lines);

// The plan as one compact JSON object with the keys "covers" and "texts" ("rotation" is added
// for a turned page only). Throws PlanFailure for a plan without paragraphs or with a number that
// is not finite.
QString planJSON(const Plan& plan);

} // namespace parvel::ScanText
