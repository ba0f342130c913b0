/*
 * Collects the upright rectangles and straight strokes a page paints by running its contents
 * through a MuPDF device with a fill and a stroke hook. Each painted path goes to record, which
 * walks it into subpaths already mapped to user space and sorts them: rectangles become boxes,
 * other stroked straight subpaths become segments, the rest yields nothing. The device writes into
 * a local of readPageDrawing, which must outlive it. Exceptions are caught before they can cross
 * MuPDF's C frames, and a path that fails is left out while the page goes on.
 */
#include "pdf/PageDrawing.h"

#include "pdf/Internal.h"

#include <cmath>

namespace parvel::pdf {
namespace {

using detail::Lock;

// One subpath in user space.
struct Subpath {
    std::vector<QPointF> points;
    bool closed = false;
    bool curved = false;
    bool isRect = false; // made by the re operator
};

// Handed to the walker callbacks as their void argument. They append to subpaths and report
// trouble through failed, because they can't throw through MuPDF.
struct PathWalk {
    fz_matrix ctm;
    std::vector<Subpath> subpaths;
    bool failed = false; // out of memory: the path is left out

    QPointF map(float x, float y) const
    {
        const fz_point p = fz_transform_point_xy(x, y, ctm);
        return QPointF(p.x, p.y);
    }
    // A line or curve that arrives before any move starts a fresh subpath, so back() is never
    // called on an empty vector.
    Subpath& current()
    {
        if (subpaths.empty())
            subpaths.emplace_back();
        return subpaths.back();
    }
};

void walkMove(fz_context*, void* arg, float x, float y)
{
    auto* w = static_cast<PathWalk*>(arg);
    try {
        w->subpaths.emplace_back();
        w->subpaths.back().points.push_back(w->map(x, y));
    } catch (...) {
        w->failed = true;
    }
}

void walkLine(fz_context*, void* arg, float x, float y)
{
    auto* w = static_cast<PathWalk*>(arg);
    try {
        w->current().points.push_back(w->map(x, y));
    } catch (...) {
        w->failed = true;
    }
}

// One curve marks the whole subpath, straight pieces included. The control points can be ignored
// because record drops curved subpaths.
void walkCurve(fz_context*, void* arg, float, float, float, float, float x3, float y3)
{
    auto* w = static_cast<PathWalk*>(arg);
    try {
        w->current().curved = true;
        w->current().points.push_back(w->map(x3, y3));
    } catch (...) {
        w->failed = true;
    }
}

void walkQuad(fz_context*, void* arg, float, float, float x2, float y2)
{
    auto* w = static_cast<PathWalk*>(arg);
    try {
        w->current().curved = true;
        w->current().points.push_back(w->map(x2, y2));
    } catch (...) {
        w->failed = true;
    }
}

// Fills two slots of kWalker. Both short curve forms end with their end point, and the zeros go to
// parameters walkQuad ignores.
void walkCurveV(fz_context* c, void* arg, float, float, float x3, float y3)
{
    walkQuad(c, arg, 0, 0, x3, y3);
}

void walkClose(fz_context*, void* arg)
{
    auto* w = static_cast<PathWalk*>(arg);
    try {
        w->current().closed = true;
    } catch (...) {
        w->failed = true;
    }
}

// Lists the corners round the perimeter so that neighbours share an edge, as axisRect expects.
// Mapping all four, not just two opposite ones, keeps the shape right under a rotating matrix.
void walkRect(fz_context*, void* arg, float x0, float y0, float x1, float y1)
{
    auto* w = static_cast<PathWalk*>(arg);
    try {
        Subpath s;
        s.points = {w->map(x0, y0), w->map(x1, y0), w->map(x1, y1), w->map(x0, y1)};
        s.closed = true;
        s.isRect = true;
        w->subpaths.push_back(std::move(s));
    } catch (...) {
        w->failed = true;
    }
}

// The order must match the members of fz_path_walker, since the slots are filled by position.
const fz_path_walker kWalker = {walkMove, walkLine,   walkCurve,  walkClose,
                                walkQuad, walkCurveV, walkCurveV, walkRect};

bool same(double a, double b)
{
    return std::abs(a - b) < 0.01;
}

// The rectangle a closed four-cornered subpath outlines, when its edges run along the axes.
std::optional<QRectF> axisRect(const Subpath& s)
{
    // A path drawn back to its start has five points, the last repeating the first. The copy loses
    // the repeat, while s keeps its count for the next test.
    std::vector<QPointF> pts = s.points;
    if (pts.size() == 5 && same(pts.front().x(), pts.back().x()) &&
        same(pts.front().y(), pts.back().y()))
        pts.pop_back();
    if (s.curved || pts.size() != 4 || !(s.closed || s.isRect || s.points.size() == 5))
        return std::nullopt;
    // Each edge, the one from last corner to first included, must keep x or y constant. Corners
    // (0,0), (10,0), (10,5), (0,5) pass and give a 10 by 5 rectangle at the origin; a rectangle
    // turned by 45 degrees fails and, if stroked, ends up as four segments.
    for (size_t i = 0; i < 4; ++i) {
        const QPointF& a = pts[i];
        const QPointF& b = pts[(i + 1) % 4];
        if (!same(a.x(), b.x()) && !same(a.y(), b.y()))
            return std::nullopt;
    }
    double x0 = pts[0].x(), x1 = x0, y0 = pts[0].y(), y1 = y0;
    for (const QPointF& p : pts) {
        x0 = std::min(x0, p.x());
        x1 = std::max(x1, p.x());
        y0 = std::min(y0, p.y());
        y1 = std::max(y1, p.y());
    }
    return QRectF(x0, y0, x1 - x0, y1 - y0);
}

// super must stay the first member: MuPDF hands the hooks an fz_device pointer, which record casts
// back to this type.
struct DrawingDevice {
    fz_device super;
    PageDrawing* out;
};

void record(fz_context* c, fz_device* dev, const fz_path* path, fz_matrix ctm, bool stroked,
            double lineWidth, fz_colorspace* cs, const float* color, fz_color_params cp)
{
    PageDrawing& out = *reinterpret_cast<DrawingDevice*>(dev)->out;
    std::array<float, 3> rgb{0, 0, 0};
    // Lives outside fz_try because a MuPDF error jumps out of the block without running
    // destructors of objects made inside it.
    PathWalk walk;
    walk.ctm = ctm;
    fz_try(c)
    {
        // Strokes skip the conversion, so a stroked box keeps black in fill.
        if (!stroked && cs && color)
            fz_convert_color(c, cs, color, fz_device_rgb(c), rgb.data(), nullptr, cp);
        fz_walk_path(c, path, &kWalker, &walk);
    }
    fz_catch(c)
    {
        walk.failed = true;
    }
    if (walk.failed)
        return;
    // The square root of the determinant is the matrix's mean scale: a width of 1.5 under a scale
    // of 2 both ways gives sqrt(4) * 1.5 = 3.
    const double width = lineWidth * std::sqrt(std::abs(ctm.a * ctm.d - ctm.b * ctm.c));
    for (const Subpath& s : walk.subpaths) {
        if (const auto rect = axisRect(s)) {
            PageDrawing::Box box;
            box.rect = *rect;
            box.stroked = stroked;
            box.filled = !stroked;
            box.lineWidth = stroked ? width : 0;
            box.fill = rgb;
            out.boxes.push_back(box);
            continue;
        }
        if (!stroked || s.curved)
            continue;
        for (size_t i = 1; i < s.points.size(); ++i)
            out.segments.push_back({QLineF(s.points[i - 1], s.points[i]), width});
        // The close operator adds no point, so its edge is added here: a closed triangle gives two
        // segments from the loop and this third. With two points it would only retrace the same
        // line.
        if (s.closed && s.points.size() > 2)
            out.segments.push_back({QLineF(s.points.back(), s.points.front()), width});
    }
}

// MuPDF calls these from inside its own fz_try: nothing may throw out of them.
void devFillPath(fz_context* c, fz_device* dev, const fz_path* path, int, fz_matrix ctm,
                 fz_colorspace* cs, const float* color, float alpha, fz_color_params cp)
{
    if (alpha <= 0)
        return;
    try {
        record(c, dev, path, ctm, false, 0, cs, color, cp);
    } catch (...) {
    }
}

void devStrokePath(fz_context* c, fz_device* dev, const fz_path* path,
                   const fz_stroke_state* stroke, fz_matrix ctm, fz_colorspace* cs,
                   const float* color, float alpha, fz_color_params cp)
{
    if (alpha <= 0)
        return;
    const double lineWidth = stroke ? stroke->linewidth : 1;
    try {
        record(c, dev, path, ctm, true, lineWidth, cs, color, cp);
    } catch (...) {
    }
}

} // namespace

PageDrawing readPageDrawing(const Document& document, int index)
{
    if (document.isNull())
        throw Error(QStringLiteral("There is no document."));
    const auto& data = document.data();
    // Taken before the page count is read, so code using the same lock can't change the pages
    // between the check and the load.
    Lock lock(data->mutex);
    if (index < 0 || index >= document.pageCount())
        throw Error(QStringLiteral("Page %1 doesn't exist.").arg(index + 1));

    PageDrawing out;
    fz_context* c = ctx();
    pdf_page* page = nullptr;
    fz_device* dev = nullptr;
    // Both pointers are set inside fz_try and read in fz_always; fz_var keeps their values intact
    // across MuPDF's jump.
    fz_var(page);
    fz_var(dev);
    bool failed = false;
    fz_try(c)
    {
        page = pdf_load_page(c, data->doc, index);
        auto* dd =
            reinterpret_cast<DrawingDevice*>(fz_new_device_of_size(c, sizeof(DrawingDevice)));
        dev = &dd->super;
        dd->out = &out;
        dev->fill_path = devFillPath;
        dev->stroke_path = devStrokePath;
        // Running the page applies its user-to-device transform; undo it to stay in user space.
        fz_rect bounds;
        fz_matrix pageCtm;
        pdf_page_transform(c, page, &bounds, &pageCtm);
        // The inverse cancels the transform MuPDF applies itself: on an unrotated page 792 points
        // high, y = 700 would reach the hooks as 92 but arrives as 700.
        pdf_run_page_contents(c, page, dev, fz_invert_matrix(pageCtm), nullptr);
        fz_close_device(c, dev);
    }
    fz_always(c)
    {
        fz_drop_device(c, dev);
        fz_drop_page(c, reinterpret_cast<fz_page*>(page));
    }
    fz_catch(c)
    {
        failed = true;
    }
    if (failed)
        rethrow(c, "The page's drawing couldn't be read");
    return out;
}

} // namespace parvel::pdf
