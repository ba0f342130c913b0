/*
 * Draws a page as pixels and measures printed text lines in them. A Bitmap comes from a page or a
 * ready image; measure() takes one line's box and finds its baseline, letter size, stem width and
 * colours from the ink itself; paragraphs() then groups measured lines, and baselineGaps() gives
 * their spacing. Raster rows count down from the top while page points count up, so heights are
 * flipped on the way in and out. Unusable input gives an empty result instead of an error.
 */
#include "textengine/ScanText.h"

#include "pdf/Error.h"
#include "pdf/Page.h"
#include "pdf/PageRaster.h"

#include <algorithm>
#include <cmath>

namespace parvel::ScanText {

namespace {

// The largest raster drawn: about 240 MB of pixels.
constexpr double kMaxPixels = 59'999'999;

// A quarter turn swaps width and height; at 0 or 180 degrees the box keeps its shape.
bool turnedSideways(int rotation)
{
    return rotation == 90 || rotation == 270;
}

} // namespace

// The box as the upright raster shows it: a 612 × 792 box turned by 90 degrees has a 792 × 612
// frame at the same origin.
QRectF Bitmap::frame() const
{
    return turnedSideways(rotation) ? QRectF(box.x(), box.y(), box.height(), box.width()) : box;
}

// Goes from the frame to pixels, then back from pixels to the page through the inverse of the
// drawing transform. QTransform applies the left factor first, so the order matters. In a 792 ×
// 612 frame at the origin with scale 2, the point (0, 612) becomes pixel (0, 0), the top left
// corner.
QTransform Bitmap::frameToPage() const
{
    const QRectF f = frame();
    const QTransform frameToPixels(scale, 0, 0, -scale, -scale * f.x(), scale * (f.y() + f.height()));
    return frameToPixels * pdf::uprightRasterTransform(box, rotation, scale).inverted();
}

// Here `box` is the upright frame, not the unturned page box. It is stored with its sides swapped
// back for a sideways page, so that frame() returns the box given here.
Bitmap Bitmap::fromImage(QImage image, QRectF box, double scale, int rotation)
{
    Bitmap b;
    b.image = image.format() == QImage::Format_RGBX8888 ? std::move(image)
                                                         : image.convertToFormat(QImage::Format_RGBX8888);
    b.width = b.image.width();
    b.height = b.image.height();
    b.rotation = rotation;
    b.box = turnedSideways(rotation) ? QRectF(box.x(), box.y(), box.height(), box.width()) : box;
    b.scale = scale;
    return b;
}

std::optional<Bitmap> bitmap(const pdf::Page& page, double dpi)
{
    if (!page || !std::isfinite(dpi) || dpi <= 0)
        return std::nullopt;
    try {
        const double scale = dpi / 72;
        const QRectF box = page.mediaBox();
        const int rotation = page.rotation();
        const double w = std::round(box.width() * scale); // halves away from zero
        const double h = std::round(box.height() * scale);
        // Tested before the sizes become ints and before anything is drawn. A 612 × 792 point page
        // passes at 800 dpi (6800 × 8800 = 59,840,000 pixels) and gives nothing at 900.
        if (!(w > 0 && h > 0 && w * h <= kMaxPixels))
            return std::nullopt;
        // The media box is unturned but the raster is upright, so a sideways page needs its pixel
        // sides swapped.
        const QSize pixels = turnedSideways(rotation) ? QSize(int(h), int(w)) : QSize(int(w), int(h));
        Bitmap b;
        b.image = pdf::renderUpright(page, scale, pixels);
        b.width = b.image.width();
        b.height = b.image.height();
        b.box = box;
        b.scale = scale;
        b.rotation = rotation;
        return b;
    } catch (const Failure&) {
        return std::nullopt;
    }
}

// Takes its own copy because nth_element reorders it. An even count gives the upper of the two
// middle values, not their mean: {1, 2, 3, 4} gives 3. No values give 0.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(mid), values.end());
    return values[mid];
}

namespace {

// A paper sample: the brightness it is sorted by, with the colour that goes into the average.
struct Pixel {
    double lum;
    uchar r, g, b;
};

// Brightness from 0 (black) to 1 (white); the fourth byte of the pixel is not read.
inline double luminance(const uchar* p)
{
    return (0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]) / 255.0;
}

} // namespace

// `lineBox` is in fractions of the raster, with y counted up from the bottom. Gives nothing when
// the box is too small, the ink is too faint or no letter height can be found. The positions in
// the result are points in the bitmap's upright frame; frameToPage() leads from there to the page.
std::optional<Line> measure(const Bitmap& bm, const QString& text, const QRectF& lineBox)
{
    const int W = bm.width, H = bm.height;
    const double s = bm.scale;
    if (W <= 0 || H <= 0 || bm.image.isNull() || !(s > 0))
        return std::nullopt;
    const uchar* data = bm.data();
    // Rows are indexed as packed, width × 4 bytes each, so the image must have no padding between
    // rows.
    auto at = [&](int x, int y) { return data + (size_t(y) * size_t(W) + size_t(x)) * 4; };

    // 1. The line box in raster rows (row 0 at the top).
    const double px = lineBox.x() * W;
    // The box's upper edge, counted from the top: with H = 1000, y = 0.70 and height 0.02 it is
    // row 280, and h is 20.
    const double py = (1 - (lineBox.y() + lineBox.height())) * H;
    const double pw = lineBox.width() * W;
    const double h = lineBox.height() * H;
    if (!(h >= 4) || !(pw >= 4))
        return std::nullopt;

    // 2. The region: widened, then clipped to the raster.
    const double eMinX = std::max(0.0, px - 0.15 * h);
    const double eMaxX = std::min(double(W), px + pw + 0.15 * h);
    const double eMinY = std::max(0.0, py - 0.12 * h);
    const double eMaxY = std::min(double(H), py + h + 0.12 * h);
    if (!(eMinX < eMaxX && eMinY < eMaxY))
        return std::nullopt;
    const int x0 = int(std::trunc(eMinX));
    // The last column and row are inclusive, hence the - 1. For the box above, the region is 277.6
    // to 302.4, so y0 = 277 and y1 = 301.
    const int x1 = int(std::trunc(eMaxX)) - 1;
    const int y0 = int(std::trunc(eMinY));
    const int y1 = int(std::trunc(eMaxY)) - 1;
    // Leaves at least four columns and four rows, so the later passes never meet an empty region.
    if (!(x0 + 2 < x1 && y0 + 2 < y1))
        return std::nullopt;

    // 3. The paper colour, sampled on a ring outside the region.
    const int M = std::max(3, int(std::trunc(0.12 * h)));
    // One sample per tenth of the line height: h = 20 gives a step of 2, on a ring 3 pixels out.
    const int S = std::max(1, int(std::trunc(h / 10)));
    std::vector<Pixel> samples;
    auto sample = [&](int x, int y) {
        // Near the page's edge part of the ring lies off the raster; those points are skipped and
        // the rest must suffice.
        if (x < 0 || y < 0 || x >= W || y >= H)
            return;
        const uchar* p = at(x, y);
        samples.push_back({luminance(p), p[0], p[1], p[2]});
    };
    for (int x = x0 - M; x <= x1 + M; x += S) {
        sample(x, y0 - M);
        sample(x, y1 + M);
    }
    for (int y = y0 - M; y <= y1 + M; y += S) {
        sample(x0 - M, y);
        sample(x1 + M, y);
    }
    if (samples.size() < 9)
        return std::nullopt;
    std::stable_sort(samples.begin(), samples.end(), [](const Pixel& a, const Pixel& b) { return a.lum < b.lum; });
    // The darkest 30 % are left out, so that ink of neighbouring text on the ring doesn't darken
    // the paper: of 40 samples 12 go and 28 are averaged.
    const size_t dropped = samples.size() * 3 / 10;
    RGB paper{0, 0, 0};
    for (size_t i = dropped; i < samples.size(); ++i) {
        paper[0] += samples[i].r / 255.0;
        paper[1] += samples[i].g / 255.0;
        paper[2] += samples[i].b / 255.0;
    }
    const double kept = double(samples.size() - dropped);
    for (double& v : paper)
        v /= kept;
    const double paperLum = 0.299 * paper[0] + 0.587 * paper[1] + 0.114 * paper[2];

    // 4. The ink level: about the darkest 2 % of the region.
    const int cols = x1 - x0 + 1, rows = y1 - y0 + 1;
    std::vector<double> lum(size_t(cols) * size_t(rows));
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            lum[size_t(y) * cols + x] = luminance(at(x0 + x, y0 + y));
    std::vector<double> sorted = lum;
    // Not the very darkest pixel, so a few specks don't set the level: of 2500 pixels it takes the
    // one at index 50.
    const size_t inkIndex = sorted.size() / 50;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(inkIndex), sorted.end());
    const double inkLum = sorted[inkIndex];
    const double contrast = paperLum - inkLum;
    // Light text on dark paper has a negative contrast and ends here too.
    if (!(contrast > 0.18))
        return std::nullopt;
    // Paper 0.95 and ink 0.15 give contrast 0.8: pixels below 0.55 count as ink, those below 0.39
    // as its core. A pixel of 0.75 is a quarter covered, which lets widths below be finer than
    // whole pixels.
    const double mid = (paperLum + inkLum) / 2;
    const double dark = inkLum + 0.3 * contrast;
    auto L = [&](int row, int col) { return lum[size_t(row) * cols + col]; }; // region-relative
    auto isInk = [&](int row, int col) { return L(row, col) < mid; };
    auto coverage = [&](int row, int col) { return std::clamp((paperLum - L(row, col)) / contrast, 0.0, 1.0); };

    // 5. The ink pass.
    std::vector<int> count(size_t(rows), 0);
    // These bounds are in raster coordinates, while `count` is indexed by region row.
    int minCol = INT_MAX, maxCol = INT_MIN, minRow = INT_MAX, maxRow = INT_MIN;
    double sum[3] = {0, 0, 0};
    long coreCount = 0;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            const double v = L(y, x);
            if (!(v < mid))
                continue;
            ++count[size_t(y)];
            minCol = std::min(minCol, x0 + x);
            maxCol = std::max(maxCol, x0 + x);
            minRow = std::min(minRow, y0 + y);
            maxRow = std::max(maxRow, y0 + y);
            // Only core pixels give the colour; edge pixels are mixed with paper and would make it
            // too light.
            if (v < dark) {
                const uchar* p = at(x0 + x, y0 + y);
                sum[0] += p[0] / 255.0;
                sum[1] += p[1] / 255.0;
                sum[2] += p[2] / 255.0;
                ++coreCount;
            }
        }
    }
    const int maxCount = *std::max_element(count.begin(), count.end());
    if (maxCount < 1 || minCol >= maxCol)
        return std::nullopt;

    // 6. The baseline row (never row 0) and the core band above it.
    const double T = 0.3 * maxCount;
    // Searched from the bottom up for the first row with 30 % of the fullest row's ink. Descenders
    // usually leave sparser rows, which are passed over: with 40 pixels in the fullest row, a row
    // needs 12.
    int b = 0;
    for (int i = rows - 1; i >= 1; --i) {
        if (count[size_t(i)] >= T) {
            b = i;
            break;
        }
    }
    // Stays 0 when the band reaches the region's top without a sparse row.
    int t = 0;
    if (b > 0) {
        for (int j = b - 1; j >= 0; --j) {
            if (count[size_t(j)] < T) {
                t = j + 1;
                break;
            }
        }
    }
    const int c = b - t + 1;

    // 7. The top row of the tallest letters.
    const int a = std::max(0, b - int(std::trunc(1.6 * c)));
    // Tall letters may be few, so 4 % of the fullest row is enough: 4 pixels when that row has
    // 100. Below 25 pixels the threshold falls under one, and a single ink pixel will do.
    const double topThreshold = 0.04 * maxCount;
    int m = b;
    for (int i = a; i < b; ++i) {
        const bool dense = topThreshold >= 1 ? count[size_t(i)] >= topThreshold : count[size_t(i)] > 0;
        if (dense) {
            m = i;
            break;
        }
    }
    // Also catches a missing baseline or top, since m then equals b.
    if (b - m + 1 < 3)
        return std::nullopt;
    // The letters' height is taken as 0.72 of the font size: 18 rows make 25 pixels.
    const double sizePx = (b - m + 1) / 0.72;

    // 8. Stem widths along the rows around the middle of the core band.
    std::vector<double> widths;
    const int r = b - int(std::trunc(0.5 * c));
    // Up to three rows are read, so one ragged row doesn't decide: b = 20 and c = 10 give rows 14
    // to 16.
    for (int y = std::max(0, r - 1); y <= std::min(rows - 1, r + 1); ++y) {
        int x = 0;
        while (x < cols) {
            if (!isInk(y, x)) {
                ++x;
                continue;
            }
            const int start = x;
            // The paler pixels on both sides add their covered part: 0.25 + 1 + 1 + 0.4 makes a
            // stem 2.65 pixels wide.
            double w = start > 0 ? coverage(y, start - 1) : 0;
            while (x < cols && isInk(y, x))
                w += coverage(y, x++);
            if (x < cols) // the run ends before the region's last column
                w += coverage(y, x);
            widths.push_back(w);
        }
    }

    // 9. Horizontal thicknesses down each column, from just above the core band to the baseline.
    std::vector<double> thicknesses;
    // Starts one row above the band, so that a stroke whose upper edge lies just over it is met
    // from there.
    const int scanTop = std::max(0, t - 1);
    for (int x = 0; x < cols; ++x) {
        int y = scanTop;
        while (y <= b) {
            if (!isInk(y, x)) {
                ++y;
                continue;
            }
            const int start = y;
            double th = start > 0 ? coverage(start - 1, x) : 0;
            while (y <= b && isInk(y, x))
                th += coverage(y++, x);
            // y is now the first row below that is not ink, or b + 1 when the run reached row b.
            if (y <= rows - 1)
                th += coverage(y, x);
            thicknesses.push_back(th);
            if (y <= b)
                ++y; // that row is not ink
        }
    }

    // 10. Stem and serif.
    const double limit = 0.45 * c;
    // Long runs are not stroke widths: a row may run along a crossbar, a column down a stem. With
    // c = 10, runs of 4.5 pixels or more are dropped.
    std::erase_if(widths, [&](double v) { return v >= limit; });
    std::erase_if(thicknesses, [&](double v) { return v >= limit; });
    const double stemPx = median(widths);
    // Serif faces draw horizontals thinner than stems: 1.5 against 2.2 is 0.68 and counts as
    // serif, 2.0 against 2.2 is 0.91 and doesn't. A stem of 0, when no width was left, must not
    // reach the division.
    const bool serif = stemPx > 0 && !thicknesses.empty() && median(thicknesses) / stemPx < 0.77;

    // 11. The ink colour.
    RGB ink{0, 0, 0};
    if (coreCount > 0)
        ink = {sum[0] / coreCount, sum[1] / coreCount, sum[2] / coreCount};

    // 12. Back to page points.
    const QRectF mb = bm.frame();
    const double mbMaxY = mb.y() + mb.height();
    Line line;
    line.text = text;
    line.x = mb.x() + minCol / s;
    line.right = mb.x() + (maxCol + 1) / s;
    // The baseline is the lower edge of row b, hence + 1, and the top is the upper edge of row m.
    // With a frame top of 792, scale 2, y0 = 277, b = 20 and m = 3 they are 643 and 652, and the
    // size is 12.5 points.
    line.baseline = mbMaxY - (y0 + b + 1) / s;
    line.top = mbMaxY - (y0 + m) / s;
    line.size = sizePx / s;
    // A share of the font size, so it doesn't depend on the resolution.
    line.stem = stemPx / sizePx;
    line.ink = ink;
    line.paper = paper;
    line.serif = serif;
    // The cover takes in all ink found, descenders too, and a margin of at least 2 pixels for the
    // soft edges that fell short of the ink threshold.
    const double pad = std::max(2.0, 0.06 * sizePx);
    const double left = minCol - pad;
    const double upper = minRow - pad;
    const double width = (maxCol - minCol + 1) + 2 * pad;
    const double height = (maxRow - minRow + 1) + 2 * pad;
    line.cover = QRectF(mb.x() + left / s, mbMaxY - (upper + height) / s, width / s, height / s);
    return line;
}

// Each line ends up in exactly one paragraph, alone if nothing fits. Size and left edge are
// compared with the paragraph's first line, so they can't drift from line to line; the gap is
// measured from the line added last.
std::vector<std::vector<Line>> paragraphs(const std::vector<Line>& input)
{
    std::vector<Line> lines = input;
    // From the top down, then left to right, so a paragraph always starts at its highest line.
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
        if (a.baseline != b.baseline)
            return a.baseline > b.baseline;
        return a.x < b.x;
    });
    const size_t n = lines.size();
    std::vector<bool> placed(n, false);
    std::vector<std::vector<Line>> result;

    for (size_t first = 0; first < n; ++first) {
        if (placed[first])
            continue;
        placed[first] = true;
        std::vector<Line> para{lines[first]};
        const double s0 = lines[first].size;
        const double x0 = lines[first].x;
        size_t current = first;
        // 0 means not known yet; the first accepted gap sets it for the whole paragraph.
        double pitch = 0;

        bool added = true;
        // After each addition the search starts over, because gaps are then measured from the new
        // last line.
        while (added) {
            added = false;
            for (size_t i = 0; i < n; ++i) {
                if (placed[i])
                    continue;
                const Line& cand = lines[i];
                const Line& cur = lines[current];
                const double gap = cur.baseline - cand.baseline;
                // For a first line of size 10 the next baseline must lie 5 to 19 points lower, the
                // sizes differ by less than 1.8 and the left edges by less than 6. With a pitch of
                // 12, later gaps must be between 8.5 and 15.5.
                if (!(gap > 0.5 * s0 && gap < 1.9 * s0))
                    continue;
                if (!(std::abs(cand.size - s0) < 0.18 * s0))
                    continue;
                if (!(std::abs(cand.x - x0) < 0.6 * s0))
                    continue;
                if (pitch != 0 && !(std::abs(gap - pitch) < 0.35 * s0))
                    continue;
                bool blocked = false;
                // A line still unplaced that lies between the two and shares some of the
                // candidate's width blocks it: joining would jump over that text. The 0.5 point
                // margin keeps lines on nearly the same baseline from counting as between.
                for (size_t k = 0; k < n && !blocked; ++k) {
                    if (placed[k] || k == i)
                        continue;
                    const Line& other = lines[k];
                    blocked = other.baseline < cur.baseline - 0.5 && other.baseline > cand.baseline + 0.5 &&
                              cand.right > other.x && other.right > cand.x;
                }
                if (blocked)
                    continue;
                placed[i] = true;
                para.push_back(cand);
                current = i;
                if (pitch == 0)
                    pitch = gap;
                added = true;
                break;
            }
        }
        result.push_back(std::move(para));
    }
    return result;
}

// Positive for lines ordered from the top down: baselines 700, 688 and 676 give 12 and 12. Fewer
// than two lines give an empty list; `i + 1 < size()` also avoids the wrap that `size() - 1` would
// have at 0.
std::vector<double> baselineGaps(const std::vector<Line>& lines)
{
    std::vector<double> gaps;
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        gaps.push_back(lines[i].baseline - lines[i + 1].baseline);
    return gaps;
}

} // namespace parvel::ScanText
