/*
 * Turns an annotation into a plain ShapeLook and paints such a look in page space. read() takes
 * what is needed out of the PDF objects first, so draw() touches only the look and the painter and
 * serves a look built by a gesture just as well. The look then picks the branch in draw(), which
 * takes its dashes from dashLengths() and its arrow heads from drawHead(). Lengths stay in page
 * units throughout, and the painter's transform does the scaling.
 */
#include "canvas/SmoothShape.h"

#include "platform/Failure.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace parvel {

const QStringList& SmoothShape::kinds()
{
    static const QStringList list{QStringLiteral("Square"), QStringLiteral("Circle"),
                                  QStringLiteral("Line"), QStringLiteral("Ink")};
    return list;
}

bool SmoothShape::drawsKind(QString subtype)
{
    // remove() edits the string in place, which is why the parameter is a copy. The comparison is
    // case-sensitive.
    return kinds().contains(subtype.remove(QLatin1Char('/')));
}

std::optional<ShapeLook> SmoothShape::read(const pdf::Annotation& annotation)
{
    try {
        // Validity is tested first, so a stale handle is never asked for its subtype.
        if (!annotation.isValid() || !drawsKind(annotation.subtype()))
            return std::nullopt;
        ShapeLook look;
        look.kind = annotation.subtype().remove(QLatin1Char('/'));
        look.bounds = annotation.bounds();
        look.hidden = annotation.isHidden();
        // A missing stroke colour becomes black, while a missing interior stays empty and draw()
        // then fills nothing.
        look.color = annotation.color().value_or(QColor(Qt::black));
        look.interior = annotation.interiorColor();
        look.border = annotation.border();
        if (look.kind == QLatin1String("Line")) {
            std::tie(look.start, look.end) = annotation.linePoints();
            look.startStyle = annotation.startLineStyle();
            look.endStyle = annotation.endLineStyle();
        } else if (look.kind == QLatin1String("Ink")) {
            look.paths = annotation.inkPaths();
        }
        return look;
    } catch (const Failure&) {
        // A damaged annotation is drawn by nobody rather than stopping the page.
        return std::nullopt;
    }
}

double SmoothShape::headLength(double width)
{
    // Width 2 gives 12 and width 1 gives 9; the floor of 8 takes over below a width of two thirds.
    return std::max(8.0, 3 * width + 6);
}

QList<double> SmoothShape::dashLengths(const ShapeLook& look)
{
    if (!look.border || look.border->style != pdf::Border::Style::Dashed)
        return {};
    QList<double> lengths;
    for (double d : look.border->dash)
        if (std::isfinite(d) && d >= 0)
            lengths.append(d);
    const double w = look.lineWidth();
    // A pattern without any length could not advance along the path, so it is replaced by a dash
    // of three widths and a gap of two: 6 and 4 points at width 2.
    if (lengths.isEmpty() ||
        std::all_of(lengths.begin(), lengths.end(), [](double d) { return d == 0; }))
        lengths = {3 * w, 2 * w};
    return lengths;
}

namespace {

void applyDash(QPen& pen, const QList<double>& lengths, double width)
{
    // Returning here leaves the pen solid, since setting a pattern is what makes it dashed.
    if (lengths.isEmpty())
        return;
    // Qt counts dashes in pen widths; the file counts them in points.
    const double unit = width > 0 ? width : 1;
    // At width 2, lengths 6 and 4 become 3 and 2. A zero width would divide by zero, so the
    // lengths then pass unchanged.
    QList<qreal> pattern;
    for (double d : lengths)
        pattern.append(d / unit);
    // Qt expects an even number of entries. The lengths 3 1 2 become 3 1 2 3 1 2, so the second
    // round starts with a gap.
    if (pattern.size() % 2)
        pattern += pattern; // an odd pattern repeats with dashes and gaps swapped
    pen.setDashPattern(pattern);
    pen.setDashOffset(0);
}

// Draws one arrow head at `tip` pointing along `angle`; answers how far the shaft stops short.
double drawHead(QPainter& painter, const QPointF& tip, double angle, pdf::LineEnding style,
                double width, const QColor& stroke)
{
    if (style != pdf::LineEnding::OpenArrow && style != pdf::LineEnding::ClosedArrow)
        return 0;
    // The base lies L behind the tip and the corners H to either side of it. With width 2, angle 0
    // and the tip at (100, 0), L is 12 and H is 5.4, which puts the corners at (88, -5.4) and (88,
    // 5.4).
    const double L = SmoothShape::headLength(width);
    const double H = 0.45 * L;
    const double c = std::cos(angle), s = std::sin(angle);
    const QPointF base = tip - L * QPointF(c, s);
    const QPointF c1 = base + H * QPointF(s, -c);
    const QPointF c2 = base + H * QPointF(-s, c);
    painter.save();
    QPen solid = painter.pen();
    solid.setStyle(Qt::SolidLine); // heads are never dashed
    painter.setPen(solid);
    double inset = 0;
    if (style == pdf::LineEnding::ClosedArrow) {
        QPainterPath head;
        head.moveTo(tip);
        head.lineTo(c1);
        head.lineTo(c2);
        head.closeSubpath();
        head.setFillRule(Qt::WindingFill);
        painter.fillPath(head, stroke);
        // The shaft ends inside the filled head, a fifth of its length past the base: no gap
        // shows, and the round cap stays behind the tip. An open head keeps inset 0, so its shaft
        // runs to the tip.
        inset = 0.8 * L;
    } else {
        QPainterPath head;
        head.moveTo(c1);
        head.lineTo(tip);
        head.lineTo(c2);
        painter.strokePath(head, solid);
    }
    painter.restore();
    return inset;
}

} // namespace

void SmoothShape::draw(QPainter& painter, const ShapeLook& look)
{
    // The kind must match exactly here, without a slash; read() has already removed it. This test
    // also lets the last branch below take whatever is left as ink.
    if (look.hidden || !kinds().contains(look.kind))
        return;
    const double w = look.lineWidth();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(look.color, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    applyDash(pen, dashLengths(look), w);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);

    // For bounds of 100 by 50 and width 4 the path is 96 by 46, and half the stroke on each side
    // reaches the bounds again.
    if (look.kind == QLatin1String("Square") || look.kind == QLatin1String("Circle")) {
        // The stroke lies inside the bounds.
        const QRectF r = look.bounds.normalized().adjusted(w / 2, w / 2, -w / 2, -w / 2);
        QPainterPath path;
        if (look.kind == QLatin1String("Square"))
            path.addRect(r);
        else
            path.addEllipse(r);
        // The fill goes first so that it doesn't cover the inner half of the stroke.
        if (look.interior)
            painter.fillPath(path, *look.interior);
        painter.strokePath(path, pen);
    } else if (look.kind == QLatin1String("Line")) {
        const QPointF S = look.start, E = look.end;
        // When both points coincide atan2 gives 0, so the heads still have a direction.
        const double theta = std::atan2(E.y() - S.y(), E.x() - S.x());
        const double endInset = drawHead(painter, E, theta, look.endStyle, w, look.color);
        // The start head points away from the line, hence the half turn.
        const double startInset =
            drawHead(painter, S, theta + std::numbers::pi, look.startStyle, w, look.color);
        const QPointF dir(std::cos(theta), std::sin(theta));
        // From (0, 0) to (100, 0) at width 2, a closed end head has an inset of 9.6 and the shaft
        // stops at x 90.4.
        painter.drawLine(S + startInset * dir, E - endInset * dir);
    } else {
        QPainterPath path;
        for (const QList<QPointF>& stroke : look.paths) {
            if (stroke.isEmpty())
                continue;
            path.moveTo(stroke.first());
            for (qsizetype i = 1; i < stroke.size(); ++i)
                path.lineTo(stroke[i]);
            if (stroke.size() == 1)
                path.lineTo(stroke.first()); // a dot
        }
        painter.strokePath(path, pen);
    }
    painter.restore();
}

} // namespace parvel
