#include "canvas/MarkGestures.h"

#include "document/DocState.h"
#include "document/UndoManager.h"
#include "pdf/Annotation.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <utility>
#include <numbers>

namespace parvel {

namespace {

QRectF spanned(const QPointF& a, const QPointF& b)
{
    return QRectF(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                  QPointF(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

QRectF grown(const QRectF& r, const QPointF& p)
{
    return QRectF(QPointF(std::min(r.left(), p.x()), std::min(r.top(), p.y())),
                  QPointF(std::max(r.right(), p.x()), std::max(r.bottom(), p.y())));
}

// A shape between the press and the pointer: Rectangle, Ellipse, Line and Arrow. Shift keeps
// squares, circles and lines at multiples of 45°.
class TwoCornerEngine : public GestureEngine {
public:
    TwoCornerEngine(Mark mark, MarkSettings settings) : m_mark(mark), m_settings(settings) {}

    void press(const QPointF& p, Qt::KeyboardModifiers) override { m_start = p; }
    QRectF move(const QPointF& p, Qt::KeyboardModifiers modifiers) override
    {
        const QRectF before = previewBounds();
        const QPointF end = modifiers & Qt::ShiftModifier ? constrainedEnd(m_mark, m_start, p) : p;
        m_live = shapeBetween(m_mark, m_settings, m_start, end);
        return before.united(previewBounds());
    }
    std::optional<MarkResult> release() override
    {
        // A click, or a drag too small to see, makes nothing.
        if (!m_live || (m_live->bounds.width() <= 3 && m_live->bounds.height() <= 3))
            return std::nullopt;
        MarkResult result;
        result.mark = m_mark;
        result.subtype = m_live->kind;
        result.shape = *m_live;
        result.bounds = m_live->bounds;
        result.color = m_settings.color;
        return result;
    }
    void paintPreview(QPainter& painter) const override
    {
        if (m_live)
            SmoothShape::draw(painter, *m_live);
    }
    QRectF previewBounds() const override { return m_live ? m_live->bounds : QRectF(); }

private:
    Mark m_mark;
    MarkSettings m_settings;
    QPointF m_start;
    std::optional<ShapeLook> m_live;
};

// A freehand ink stroke: straight segments through the pointer's positions.
class FreehandEngine : public GestureEngine {
public:
    explicit FreehandEngine(MarkSettings settings) : m_settings(settings)
    {
        m_live.kind = QStringLiteral("Ink");
        m_live.color = settings.color;
        m_live.border = pdf::Border{settings.lineWidth, pdf::Border::Style::Solid, {}};
        m_live.paths = {{}};
    }

    void press(const QPointF& p, Qt::KeyboardModifiers) override
    {
        m_live.paths = {{p}};
        m_extent = spanned(p, p);
        m_drawnPoints = 0;
    }
    QRectF move(const QPointF& p, Qt::KeyboardModifiers) override
    {
        const QPointF last = m_live.paths.first().last();
        m_live.paths.first().append(p);
        m_extent = grown(m_extent, p);
        const double w = m_settings.lineWidth;
        return spanned(last, p).adjusted(-w, -w, w, w);
    }
    std::optional<MarkResult> release() override
    {
        const QList<QPointF>& points = m_live.paths.first();
        if (points.size() < 2)
            return std::nullopt;
        const double w = m_settings.lineWidth;
        MarkResult result;
        result.mark = Mark::ink;
        result.subtype = m_live.kind;
        result.shape = m_live;
        result.shape.bounds = spannedAll(points).adjusted(-2 * w, -2 * w, 2 * w, 2 * w);
        result.bounds = result.shape.bounds;
        result.color = m_settings.color;
        // Only a picture of the whole stroke stands for it.
        if (m_drawnPoints == points.size() && !m_drawn.image.isNull())
            result.drawn = m_drawn;
        return result;
    }
    void paintPreview(QPainter& painter) const override
    {
        // Each move draws only its newest piece into a picture of the viewport, so that a stroke
        // of thousands of points is as quick to extend, and to put down at its end, as a short
        // one. Drawn opaque and put down at the colour's opacity, the pieces' overlaps at the
        // joins don't show darker, just as with one path.
        const QList<QPointF>& points = m_live.paths.first();
        const QPaintDevice* device = painter.device();
        const double ratio = device->devicePixelRatioF();
        const QSize pixels(int(std::ceil(device->width() * ratio)),
                           int(std::ceil(device->height() * ratio)));
        if (m_drawn.image.size() != pixels || m_drawn.pageToView != painter.transform()) {
            // The view moved or zoomed: drawn again whole.
            m_drawn.image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            m_drawn.image.setDevicePixelRatio(ratio);
            m_drawn.image.fill(Qt::transparent);
            m_drawn.pageToView = painter.transform();
            m_drawnPoints = 0;
        }
        if (m_drawnPoints < points.size()) {
            QPainter into(&m_drawn.image);
            into.setRenderHint(QPainter::Antialiasing);
            into.setTransform(m_drawn.pageToView);
            QColor opaque = m_live.color;
            opaque.setAlphaF(1);
            into.setPen(QPen(opaque, m_live.lineWidth(), Qt::SolidLine, Qt::RoundCap,
                             Qt::RoundJoin));
            if (points.size() == 1)
                into.drawLine(points.first(), points.first()); // a dot
            for (qsizetype i = std::max<qsizetype>(1, m_drawnPoints); i < points.size(); ++i)
                into.drawLine(points[i - 1], points[i]);
            m_drawnPoints = points.size();
        }
        m_drawn.opacity = m_live.color.alphaF();
        painter.save();
        painter.resetTransform();
        painter.setOpacity(m_drawn.opacity);
        painter.drawImage(QPointF(0, 0), m_drawn.image);
        painter.restore();
    }
    QRectF previewBounds() const override
    {
        const double w = m_settings.lineWidth;
        return m_extent.adjusted(-2 * w, -2 * w, 2 * w, 2 * w);
    }

private:
    static QRectF spannedAll(const QList<QPointF>& points)
    {
        // By coordinates: QRectF::united() skips empty rectangles, and a point is one.
        QRectF r = spanned(points.first(), points.first());
        for (const QPointF& p : points)
            r = grown(r, p);
        return r;
    }

    MarkSettings m_settings;
    ShapeLook m_live;
    mutable DrawnShape m_drawn;
    mutable qsizetype m_drawnPoints = 0;
    QRectF m_extent; // grown point by point: a long stroke is never walked again while drawn
};

// A note placed where the press lands.
class PointEngine : public GestureEngine {
public:
    PointEngine(Mark mark, MarkSettings settings) : m_mark(mark), m_settings(settings) {}

    void press(const QPointF& p, Qt::KeyboardModifiers) override { m_at = p; }
    QRectF move(const QPointF&, Qt::KeyboardModifiers) override { return {}; }
    std::optional<MarkResult> release() override
    {
        if (!m_at)
            return std::nullopt;
        MarkResult result;
        result.mark = m_mark;
        result.subtype = QStringLiteral("Text");
        result.bounds = QRectF(m_at->x() - 10, m_at->y() - 10, 20, 20);
        result.color = m_settings.color;
        return result;
    }
    void paintPreview(QPainter&) const override {}
    QRectF previewBounds() const override { return {}; }

private:
    Mark m_mark;
    MarkSettings m_settings;
    std::optional<QPointF> m_at;
};

// The dashed rectangle of an area being marked out.
ShapeLook areaLook(Mark mark, const QRectF& rect)
{
    ShapeLook look;
    look.kind = QStringLiteral("Square");
    look.bounds = rect;
    look.color = areaColor(mark);
    look.border = pdf::Border{1, pdf::Border::Style::Dashed, {4, 3}};
    return look;
}

// An area marked out by a drag: Link, Form field, Crop, White-out. The release hands back the
// rectangle (empty without a drag) and the press point; what to make of it is the tool's.
class AreaEngine : public GestureEngine {
public:
    AreaEngine(Mark mark, MarkSettings settings) : m_mark(mark), m_settings(std::move(settings)) {}

    void press(const QPointF& p, Qt::KeyboardModifiers) override { m_start = p; }
    QRectF move(const QPointF& p, Qt::KeyboardModifiers) override
    {
        const QRectF before = previewBounds();
        m_live = areaLook(m_mark, spanned(m_start, p));
        return before.united(previewBounds());
    }
    std::optional<MarkResult> release() override
    {
        MarkResult result;
        result.mark = m_mark;
        result.subtype = QStringLiteral("Area");
        result.start = m_start;
        result.bounds = m_live ? m_live->bounds : QRectF();
        return result;
    }
    void paintPreview(QPainter& painter) const override
    {
        if (m_live)
            SmoothShape::draw(painter, *m_live);
    }
    QRectF previewBounds() const override
    {
        return m_live ? m_live->bounds.adjusted(-1, -1, 1, 1) : QRectF();
    }

protected:
    Mark m_mark;
    MarkSettings m_settings;
    QPointF m_start;
    std::optional<ShapeLook> m_live;
};

// A measurement: a length between two points (Shift: at 45° steps), or, while Alt is held, an
// area. Alt is read at every move, so one drag may switch between the two.
class MeasureEngine : public AreaEngine {
public:
    explicit MeasureEngine(MarkSettings settings) : AreaEngine(Mark::measure, std::move(settings)) {}

    QRectF move(const QPointF& p, Qt::KeyboardModifiers modifiers) override
    {
        const QRectF before = previewBounds();
        const auto label = [this](bool area, double v) {
            return m_settings.measureLabel ? m_settings.measureLabel(area, v) : QString();
        };
        // Window managers often keep Alt+drag for themselves; Alt+Shift+drag is the same here.
        m_area = modifiers & Qt::AltModifier;
        if (m_area) {
            m_live = areaLook(Mark::measure, spanned(m_start, p));
            const double w = m_live->bounds.width(), h = m_live->bounds.height();
            m_tip = {p, label(true, w * h) + QStringLiteral("  \u00b7  ") + label(false, w) +
                            QStringLiteral(" \u00d7 ") + label(false, h)};
        } else {
            const QPointF end =
                modifiers & Qt::ShiftModifier ? constrainedEnd(Mark::line, m_start, p) : p;
            m_live = shapeBetween(Mark::line, m_settings, m_start, end);
            m_live->color = measureColor();
            m_live->interior = measureColor();
            m_live->startStyle = pdf::LineEnding::OpenArrow;
            m_live->endStyle = pdf::LineEnding::OpenArrow;
            m_tip = {end, label(false, std::hypot(end.x() - m_start.x(), end.y() - m_start.y()))};
        }
        return before.united(previewBounds());
    }
    std::optional<MarkResult> release() override
    {
        if (!m_live)
            return std::nullopt;
        MarkResult result;
        result.mark = Mark::measure;
        result.start = m_start;
        result.shape = *m_live;
        result.subtype = m_live->kind;
        result.bounds = m_live->bounds;
        result.color = measureColor();
        result.contents = m_tip ? m_tip->second : QString();
        if (m_area) {
            // Too thin to be an area.
            if (m_live->bounds.width() <= 4 || m_live->bounds.height() <= 4)
                return std::nullopt;
            QColor faint = measureColor();
            faint.setAlphaF(0.08f);
            result.shape.interior = faint;
            return result;
        }
        if (std::hypot(m_live->end.x() - m_live->start.x(), m_live->end.y() - m_live->start.y()) <=
            4)
            return std::nullopt;
        return result;
    }
    std::optional<std::pair<QPointF, QString>> tip() const override { return m_tip; }

private:
    bool m_area = false;
    std::optional<std::pair<QPointF, QString>> m_tip;
};

using EngineMaker = std::unique_ptr<GestureEngine> (*)(Mark, const MarkSettings&);

std::unique_ptr<GestureEngine> twoCorners(Mark mark, const MarkSettings& settings)
{
    return std::make_unique<TwoCornerEngine>(mark, settings);
}
std::unique_ptr<GestureEngine> freehand(Mark, const MarkSettings& settings)
{
    return std::make_unique<FreehandEngine>(settings);
}
std::unique_ptr<GestureEngine> point(Mark mark, const MarkSettings& settings)
{
    return std::make_unique<PointEngine>(mark, settings);
}

std::unique_ptr<GestureEngine> area(Mark mark, const MarkSettings& settings)
{
    return std::make_unique<AreaEngine>(mark, settings);
}
std::unique_ptr<GestureEngine> measure(Mark, const MarkSettings& settings)
{
    return std::make_unique<MeasureEngine>(settings);
}

const QHash<Mark, EngineMaker>& engineTable()
{
    static const QHash<Mark, EngineMaker> table{
        {Mark::rect, twoCorners},  {Mark::oval, twoCorners}, {Mark::line, twoCorners},
        {Mark::arrow, twoCorners}, {Mark::ink, freehand},    {Mark::note, point},
        {Mark::link, area},        {Mark::field, area},      {Mark::crop, area},
        {Mark::whiteout, area},    {Mark::measure, measure},
    };
    return table;
}

} // namespace

QColor measureColor()
{
    return QColor(255, 45, 85); // the system's pink
}

QColor areaColor(Mark mark)
{
    switch (mark) {
    case Mark::whiteout:
        return QColor(142, 142, 147); // gray
    case Mark::crop:
        return QColor(255, 149, 0); // orange
    case Mark::measure:
        return measureColor();
    default:
        return QColor(0, 122, 255); // blue
    }
}

std::unique_ptr<GestureEngine> gestureEngineFor(Mark mark, const MarkSettings& settings)
{
    const EngineMaker make = engineTable().value(mark, nullptr);
    return make ? make(mark, settings) : nullptr;
}

QPointF constrainedEnd(Mark mark, const QPointF& start, const QPointF& p)
{
    const QPointF d = p - start;
    if (mark == Mark::rect || mark == Mark::oval) {
        const double m = std::max(std::abs(d.x()), std::abs(d.y()));
        return start + QPointF(d.x() < 0 ? -m : m, d.y() < 0 ? -m : m);
    }
    // Halves round away from zero; the nudge keeps an angle that is a half but for the last
    // bit of its computation (22.5° read back from a point) a half.
    const double step = std::numbers::pi / 4;
    const double q = std::atan2(d.y(), d.x()) / step;
    const double theta = std::round(q + std::copysign(1e-9, q)) * step;
    return start + std::hypot(d.x(), d.y()) * QPointF(std::cos(theta), std::sin(theta));
}

ShapeLook shapeBetween(Mark mark, const MarkSettings& settings, const QPointF& start,
                       const QPointF& end)
{
    ShapeLook look;
    look.border = pdf::Border{settings.lineWidth, pdf::Border::Style::Solid, {}};
    look.color = settings.color;
    const QRectF rect = spanned(start, end);
    if (mark != Mark::line && mark != Mark::arrow) {
        look.kind = mark == Mark::rect ? QStringLiteral("Square") : QStringLiteral("Circle");
        look.bounds = rect;
        if (settings.fillShapes) {
            QColor fill = settings.color;
            fill.setAlphaF(0.35f);
            look.interior = fill;
        }
        return look;
    }
    const double grow = 4 * settings.lineWidth;
    look.kind = QStringLiteral("Line");
    look.bounds = rect.adjusted(-grow, -grow, grow, grow);
    look.start = start;
    look.end = end;
    look.endStyle = mark == Mark::arrow ? pdf::LineEnding::ClosedArrow : pdf::LineEnding::None;
    look.interior = settings.color; // fills the arrow head in other readers
    return look;
}

QString markupSubtype(Mark mark)
{
    switch (mark) {
    case Mark::highlight:
        return QStringLiteral("Highlight");
    case Mark::underline:
        return QStringLiteral("Underline");
    default:
        return QStringLiteral("StrikeOut");
    }
}

std::optional<MarkupResult> markupOf(const PageSelection& selection, Mark mark, const QColor& color)
{
    if (selection.isEmpty() || selection.string().isEmpty())
        return std::nullopt;
    MarkupResult result{mark, color, {}};
    for (const PageSelection::PagePart& part : selection.parts()) {
        QList<QRectF> lines;
        for (const QRectF& r : part.lineRects)
            if (r.width() > 0.5)
                lines.append(r);
        if (!lines.isEmpty())
            result.pages.append({part.page, lines});
    }
    return result;
}

namespace {

pdf::AnnotationType typeOf(const QString& subtype)
{
    static const QHash<QString, pdf::AnnotationType> types{
        {QStringLiteral("Square"), pdf::AnnotationType::Square},
        {QStringLiteral("Circle"), pdf::AnnotationType::Circle},
        {QStringLiteral("Line"), pdf::AnnotationType::Line},
        {QStringLiteral("Ink"), pdf::AnnotationType::Ink},
        {QStringLiteral("Text"), pdf::AnnotationType::Text},
        {QStringLiteral("Highlight"), pdf::AnnotationType::Highlight},
        {QStringLiteral("Underline"), pdf::AnnotationType::Underline},
        {QStringLiteral("StrikeOut"), pdf::AnnotationType::StrikeOut},
    };
    return types.value(subtype, pdf::AnnotationType::Other);
}

// Makes the annotation object a gesture described; it joins the page (and the undo history)
// only through the state's operation right after.
pdf::Annotation build(const pdf::Page& page, const MarkResult& result)
{
    pdf::Annotation a = pdf::addAnnotation(page, typeOf(result.subtype), result.bounds);
    const ShapeLook& s = result.shape;
    if (result.subtype == QLatin1String("Text")) {
        a.setColor(result.color);
        a.setContents(QString());
        a.setIconName(QStringLiteral("Comment"));
        return a;
    }
    a.setBorder(s.border);
    if (result.subtype == QLatin1String("Line")) {
        a.setLinePoints(s.start, s.end);
        a.setLineStyles(s.startStyle, s.endStyle);
    } else if (result.subtype == QLatin1String("Ink")) {
        a.setInkPaths(s.paths);
    }
    a.setInteriorColor(s.interior);
    a.setColor(s.color);
    return a;
}

} // namespace

void commitMark(DocState& state, const pdf::Page& page, const MarkResult& result)
{
    if (!page)
        return;
    // One step even though building the annotation takes several writes, and one appearance
    // made after them all (each would load the page and its annotations again: a stroke over a
    // busy page would hold the window up at its end).
    UndoManager::Group group = UndoManager::group(state.undo());
    pdf::AppearanceBatch batch;
    const pdf::Annotation annotation = build(page, result);
    batch.finish();
    state.addAnnotation(annotation, page, true);
}

void commitMarkup(DocState& state, const QList<pdf::Page>& pages, const MarkupResult& markup)
{
    UndoManager::Group group = UndoManager::group(state.undo(), label(markup.mark));
    for (const auto& [index, lines] : markup.pages) {
        if (index < 0 || index >= pages.size())
            continue;
        const pdf::Page& page = pages[index];
        for (const QRectF& r : lines) {
            pdf::Annotation a = pdf::addAnnotation(page, typeOf(markupSubtype(markup.mark)), r);
            a.setColor(markup.color);
            state.addAnnotation(a, page, false);
        }
    }
}

} // namespace parvel
