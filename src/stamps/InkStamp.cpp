/*
 * Paints a stamp design as ink on a transparent canvas and then ages it. renderInkStamp() tilts a
 * y-up drawing space, has either the round seal or the rectangle drawn in it, and passes the
 * pixels through applyInkWear() and drawInkBlots(). Straight lines of text are sized by
 * fitInkLine(), while the seal's two ring texts are set letter by letter along an arc. The tilt,
 * the wear and the blots take their numbers from one InkRandom in that order, so adding, dropping
 * or moving a draw changes all that follows for an existing seed.
 */
#include "stamps/InkStamp.h"

#include "stamps/Stamps.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QRadialGradient>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace parvel {
namespace {

using std::numbers::pi;

// Text is set at 72 dots per inch, so one point of type is one pixel of the canvas.
constexpr int dotsPerMeterAt72 = 2835;

// The stamp's weights, by the names a designer would give them.
constexpr QFont::Weight heavy = QFont::ExtraBold;
constexpr QFont::Weight black = QFont::Black;

double clamp01(double v)
{
    return std::clamp(v, 0.0, 1.0);
}

// Draws `text` with the bottom-left corner of its line box at `origin` of the y-up space the
// painter is in.
void drawUp(QPainter& p, const QString& text, const QFont& font, const QPointF& origin)
{
    // Measured for the painter's own device, so the descent matches the size at which the text is
    // drawn.
    const QFontMetricsF metrics(font, p.device());
    p.save();
    p.translate(origin);
    // The surrounding space has y up, which would mirror the letters; this second flip turns them
    // upright again. Local y now points down, so a baseline at -descent lies above `origin` and
    // the descenders reach down to it.
    p.scale(1, -1);
    p.setFont(font);
    p.drawText(QPointF(0, -metrics.descent()), text);
    p.restore();
}

void drawLine(QPainter& p, const InkLine& line, const QPointF& origin)
{
    drawUp(p, line.text, line.font, origin);
}

// Splits by what a reader sees as one character, so a letter and its combining accent stay
// together when each part is turned on its own along the arc.
QStringList graphemes(const QString& text)
{
    QStringList parts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        if (end > start)
            parts.append(text.mid(start, end - start));
        start = end;
    }
    return parts;
}

// A text along an arc of the circle (c, r): over the top reading left to right with the letters
// standing outward, or along the bottom with the letters upright.
void drawArcText(QPainter& p, const QString& text, bool top, const QPointF& c, double r,
                 double size)
{
    if (text.isEmpty())
        return;
    const QStringList chars = graphemes(text);
    struct Glyph {
        QSizeF box;
        double advance;
    };
    QFont font;
    std::vector<Glyph> glyphs;
    double theta = 0; // the arc's whole angle
    // Shrinks the type by 2 until the text spans at most 0.83 pi (about 149 degrees) or the size
    // is no longer above 12. At a radius of 317.8 that span holds about 829 pixels of text. A
    // start of 70 can go down to 12, and one of 57.4 to 11.4; a text still too long is then drawn
    // at that size.
    for (;;) {
        font = Stamps::stampFont(size, heavy);
        glyphs.clear();
        double total = 0;
        for (const QString& ch : chars) {
            const QSizeF box = Stamps::measure(ch, font);
            glyphs.push_back({box, box.width() + 0.08 * size});
            total += glyphs.back().advance;
        }
        theta = total / r;
        if (theta > 0.83 * pi && size > 12)
            size -= 2;
        else
            break;
    }
    // Both arcs start at their left end. Over the top the angle then falls from there, along the
    // bottom it rises, and so both read left to right.
    double angle = top ? pi / 2 + theta / 2 : -pi / 2 - theta / 2;
    for (qsizetype i = 0; i < chars.size(); ++i) {
        const Glyph& g = glyphs[size_t(i)];
        const double delta = g.advance / r;
        // The letter stands in the middle of its share of the arc, half an advance past the
        // current angle.
        const double phi = top ? angle - delta / 2 : angle + delta / 2;
        p.save();
        p.translate(c.x() + r * std::cos(phi), c.y() + r * std::sin(phi));
        // No turn at the very top or the very bottom. A top letter at 120 degrees leans 30 degrees
        // to the left, square to the circle.
        p.rotate((top ? phi - pi / 2 : phi + pi / 2) * 180 / pi);
        // Top letters stand on the circle and grow outward. Bottom letters have their heads
        // towards the centre, so they are lowered by 0.72 of their height to lie mostly outside
        // the same circle, which keeps both texts in the band between the rings.
        drawUp(p, chars.at(i), font,
               top ? QPointF(-g.box.width() / 2, 0)
                   : QPointF(-g.box.width() / 2, -0.72 * g.box.height()));
        p.restore();
        angle = top ? angle - delta : angle + delta;
    }
}

// On the 1000 pixel canvas the rings have radii 460, 410 and 276. The outer pen is 24 wide and
// centred on its radius, so it reaches 472 and stays inside the canvas at whatever tilt.
void drawRoundSeal(QPainter& p, const InkStampSpec& spec, const QString& date, int w)
{
    const QPointF c(w / 2.0, w / 2.0);
    const double outer = 0.46 * w;
    const double second = outer - 0.05 * w;
    const double inner = 0.6 * outer;
    p.setBrush(Qt::NoBrush);
    const QColor ink = p.pen().color();
    for (const auto& [radius, width] : {std::pair{outer, 0.024 * w}, std::pair{second, 0.008 * w},
                                        std::pair{inner, 0.008 * w}}) {
        p.setPen(QPen(ink, width));
        p.drawEllipse(c, radius, radius);
    }
    // Text is drawn with the pen, so the ring's wide pen gives way to a plain one in the same ink.
    p.setPen(ink);

    const double rt = (second + inner) / 2;
    const double f = 0.07 * w;
    drawArcText(p, spec.company.toUpper(), true, c, rt - 0.36 * f, f);
    drawArcText(p, spec.line2.toUpper(), false, c, rt - 0.36 * f, 0.82 * f);

    // The stars sit at the left and right of the ring band, level with the centre. Two texts at
    // the full 0.83 pi still leave about 30 degrees free on each side for them.
    const QString star = QStringLiteral("\u2605");
    const QFont starFont = Stamps::stampFont(0.7 * f, heavy);
    const QSizeF starBox = Stamps::measure(star, starFont);
    for (const double x : {c.x() - rt, c.x() + rt})
        drawUp(p, star, starFont,
               QPointF(x - starBox.width() / 2, c.y() - starBox.height() / 2));

    // The width limit is 455 pixels inside a ring 552 across. A line that wide clears the ring as
    // long as it stays within about 156 pixels above or below the centre.
    const InkLine middle = fitInkLine(spec.center.toUpper(), black, 0.11 * w, 2, 1.65 * inner);
    InkLine day;
    if (!date.isEmpty())
        day = fitInkLine(date, QFont::Bold, 0.045 * w, 1, 0.9 * 1.65 * inner);
    // Centres the middle line and the date as one block, 6 pixels apart. With heights 130 and 54
    // the gap is 60 and half is 95: the middle line's bottom lies 35 below the centre, the date's
    // top 41 below and its bottom 95 below. Without a date the middle line is centred alone.
    const double gap = date.isEmpty() ? 0 : day.height + 6;
    const double half = (middle.height + gap) / 2;
    drawLine(p, middle, {c.x() - middle.width / 2, c.y() + half - middle.height});
    if (!date.isEmpty())
        drawLine(p, day, {c.x() - day.width / 2, c.y() - half});
}

void drawRectStamp(QPainter& p, const InkStampSpec& spec, const QString& date, int w, int h)
{
    const QRectF frame(0.04 * w, 0.07 * h, 0.92 * w, 0.86 * h);
    const QColor ink = p.pen().color();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(ink, 0.017 * w));
    p.drawRoundedRect(frame, 28, 28);
    const double inset = 0.022 * w;
    p.setPen(QPen(ink, 0.005 * w));
    p.drawRoundedRect(frame.adjusted(inset, inset, -inset, -inset), 18, 18);
    p.setPen(ink);

    // On the 1400 pixel canvas this is about 1108 pixels, less than the 1226 between the sides of
    // the inner frame.
    const double maxWidth = 0.86 * frame.width();
    struct Wanted {
        QString text;
        QFont::Weight weight;
        double size;
        double spacing;
    };
    // Listed from top to bottom. The second line keeps the case it was typed in, unlike on the
    // round seal.
    const Wanted wanted[] = {{spec.company.toUpper(), black, 0.13 * h, 2},
                             {spec.line2, QFont::DemiBold, 0.065 * h, 1},
                             {spec.center.toUpper(), black, 0.16 * h, 3},
                             {date, QFont::Bold, 0.06 * h, 1}};
    std::vector<InkLine> lines;
    for (const Wanted& line : wanted) {
        // An empty text is left out altogether, so it adds neither height nor a gap and the rest
        // stays centred.
        if (!line.text.isEmpty())
            lines.push_back(fitInkLine(line.text, line.weight, line.size, line.spacing, maxWidth));
    }
    const double gap = 0.03 * h;
    double total = 0;
    for (const InkLine& line : lines)
        total += line.height;
    if (lines.size() > 1)
        total += gap * double(lines.size() - 1);
    // Starts at the top of the block, since y points up, and steps down. Lines of 100 and 60 with
    // a gap of 21.6 make 181.6: from a centre at 360 the top is 450.8, and the bottoms fall at
    // 350.8 and 269.2.
    double y = frame.center().y() + total / 2;
    for (const InkLine& line : lines) {
        y -= line.height;
        drawLine(p, line, {frame.center().x() - line.width / 2, y});
        y -= gap;
    }
}

} // namespace

// Blends the four grid values around the point by its distance to each. The point must be at least
// 0 and below the last column and row, because the lookups aren't checked. For 1000 pixels and a
// cell of 90 there are 13 columns; pixel 999 gives 11.1 and reads columns 11 and 12, the last.
double NoiseGrid::at(double gx, double gy) const
{
    const int i = int(std::floor(gx));
    const int j = int(std::floor(gy));
    const double fx = gx - i;
    const double fy = gy - j;
    const auto v = [this](int col, int row) { return values[size_t(row) * size_t(cols) + col]; };
    return (1 - fy) * ((1 - fx) * v(i, j) + fx * v(i + 1, j)) +
           fy * ((1 - fx) * v(i, j + 1) + fx * v(i + 1, j + 1));
}

// Takes one draw for each grid value, so the canvas size and the cell size also decide where the
// sequence stands afterwards.
NoiseGrid noiseGrid(int width, int height, int cell, InkRandom& random)
{
    NoiseGrid grid;
    grid.cols = width / cell + 2;
    grid.rows = height / cell + 2;
    grid.values.resize(size_t(grid.cols) * size_t(grid.rows));
    for (double& value : grid.values)
        value = random.next();
    return grid;
}

void applyInkWear(QImage& canvas, InkRandom& random, double wear)
{
    // The pass reads alpha from the fourth byte and scales colour along with it, which holds for
    // this format; another one is left as it is.
    if (canvas.isNull() || canvas.format() != QImage::Format_RGBA8888_Premultiplied)
        return;
    const int w = canvas.width();
    const int h = canvas.height();
    uchar* bits = canvas.bits(); // detaches: the pass writes in place
    if (!bits)
        return;
    // The coarse grid must be drawn before the fine one to keep a seed's look.
    const NoiseGrid coarse = noiseGrid(w, h, 90, random);
    const NoiseGrid fine = noiseGrid(w, h, 9, random);
    const double gapCut = 0.42 * wear;
    const qsizetype stride = canvas.bytesPerLine();
    for (int y = 0; y < h; ++y) {
        uchar* row = bits + stride * y;
        for (int x = 0; x < w; ++x) {
            uchar* px = row + 4 * x;
            if (px[3] == 0)
                continue;
            const double n = fine.at(x / 9.0, y / 9.0);
            const double m = coarse.at(x / 90.0, y / 90.0);
            // Where the fine noise is below the cut, the ink thins in proportion, down to a tenth.
            // At wear 0.5 the cut is 0.21, so a noise of 0.105 leaves half. At wear 0 there are no
            // gaps.
            const double gap = gapCut > n ? std::max(n / std::max(gapCut, 0.01), 0.1) : 1.0;
            const double u = random.next();
            // At wear 0.5 about 8 pixels in 100 become pale specks, keeping 0.15 to 0.23 of their
            // ink; the others keep 0.86 to 1. The second draw happens just for those others, so
            // changing this test shifts the rest of the sequence.
            const double speck = 0.16 * wear > u ? u + 0.15 : 0.86 + 0.14 * random.next();
            const double keep = clamp01((1 - 0.75 * wear * (1 - m)) * gap * speck);
            // Colour and alpha shrink by the same factor, as premultiplied pixels require.
            for (int k = 0; k < 4; ++k)
                px[k] = uchar(double(px[k]) * keep);
        }
    }
}

void drawInkBlots(QImage& canvas, const QTransform& space, const QColor& ink, InkRandom& random,
                  double wear)
{
    QColor color = ink.toRgb();
    if (!color.isValid())
        color = ink;
    const double w = canvas.width();
    const double h = canvas.height();
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing);
    p.setTransform(space);
    p.setPen(Qt::NoPen);

    // Two to four pools. Each value is drawn in a statement of its own, which fixes the order of
    // the draws.
    const int pools = int(std::floor(3 * random.next())) + 2;
    for (int i = 0; i < pools; ++i) {
        const double r = 34 * random.next() + 10;
        const double x = random.next() * w;
        const double y = random.next() * h;
        const double alpha = 0.05 + 0.12 * (wear + 0.6) * random.next();
        const QPointF end(x + 0.2 * r, y - 0.1 * r);
        // From the start circle (x, y; radius 0) out to the end circle, which holds it whole.
        QRadialGradient gradient(end, r, QPointF(x, y), 0);
        QColor from = color;
        from.setAlphaF(float(alpha));
        // The rim keeps the ink's colour and loses just its alpha.
        QColor to = color;
        to.setAlphaF(0);
        gradient.setColorAt(0, from);
        gradient.setColorAt(1, to);
        p.setBrush(gradient);
        p.drawEllipse(end, r, r);
    }

    // Between 8 and 21 specks, each 1 to 4.5 wide and 0.7 to 1.3 times as high, so they aren't all
    // round.
    const int specks = int(std::floor(14 * random.next())) + 8;
    for (int i = 0; i < specks; ++i) {
        const double s = 3.5 * random.next() + 1;
        const double x = random.next() * w;
        const double y = random.next() * h;
        const double alpha = 0.25 + 0.45 * random.next();
        const double height = (0.7 + 0.6 * random.next()) * s;
        QColor fill = color;
        fill.setAlphaF(float(alpha));
        p.setBrush(fill);
        p.drawEllipse(QRectF(x, y, s, height));
    }
}

// A plain InkStampSpec has an empty centre; the text is translated here, at the time of the call.
InkStampSpec InkStampSpec::defaultSpec()
{
    InkStampSpec spec;
    spec.center = QCoreApplication::translate("CompanyStamp", "Approved");
    return spec;
}

// Names are matched exactly, case included: "Red" gives blue.
QColor inkColor(const QString& name)
{
    if (name == u"red")
        return QColor::fromRgbF(0.78f, 0.11f, 0.13f);
    if (name == u"violet")
        return QColor::fromRgbF(0.36f, 0.19f, 0.62f);
    if (name == u"black")
        return QColor::fromRgbF(0.12f, 0.12f, 0.14f);
    if (name == u"green")
        return QColor::fromRgbF(0.08f, 0.45f, 0.24f);
    return QColor::fromRgbF(0.10f, 0.23f, 0.62f);
}

InkLine fitInkLine(const QString& text, QFont::Weight weight, double startSize,
                   double letterSpacing, double maxWidth)
{
    const auto build = [&](double size) {
        InkLine line;
        line.text = text;
        line.size = size;
        line.font = Stamps::stampFont(size, weight, letterSpacing);
        const QSizeF box = Stamps::measure(text, line.font);
        line.width = box.width();
        line.height = box.height();
        return line;
    };
    double size = startSize;
    // A start of 110 is tried at 110, 108 and so on to 12, then built at 10 without a width check.
    // A start of 45 ends at 9, and a start of 10 or less is used as it is.
    while (size > 10) {
        InkLine line = build(size);
        if (line.width <= maxWidth)
            return line;
        size -= 2;
    }
    return build(size);
}

QImage renderInkStamp(const InkStampSpec& spec)
{
    // The date is put in capitals here; the other overload draws its text as given.
    return renderInkStamp(spec, spec.date ? Stamps::dateText().toUpper() : QString());
}

QImage renderInkStamp(const InkStampSpec& spec, const QString& dateText)
{
    const bool round = spec.shape == u"round";
    const int w = round ? 1000 : 1400;
    const int h = round ? 1000 : 720;
    QImage canvas(w, h, QImage::Format_RGBA8888_Premultiplied);
    if (canvas.isNull())
        return {};
    // A new QImage holds undefined pixels, and the wear pass treats each pixel with alpha as ink.
    canvas.fill(Qt::transparent);
    canvas.setDotsPerMeterX(dotsPerMeterAt72);
    canvas.setDotsPerMeterY(dotsPerMeterAt72);
    const QColor ink = inkColor(spec.color);
    InkRandom random(spec.seed);

    // The drawing space: y up from the bottom-left corner, turned about the centre by the tilt
    // (positive is counter-clockwise).
    const double tilt = 7 * random.next() - 4;
    // Each call applies before the ones above it: a point is moved so that the centre is the
    // origin, turned, moved back and then flipped. The tilt lies between -4 and 3 degrees.
    QTransform space(1, 0, 0, -1, 0, h);
    space.translate(w / 2.0, h / 2.0);
    space.rotate(tilt);
    space.translate(-w / 2.0, -h / 2.0);

    const QString date = spec.date ? dateText : QString();
    {
        // The painter must end with this block, before the pixels are written directly and a
        // second painter opens on the canvas.
        QPainter p(&canvas);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setTransform(space);
        p.setPen(ink);
        p.setBrush(ink);
        if (round)
            drawRoundSeal(p, spec, date, w);
        else
            drawRectStamp(p, spec, date, w, h);
    }
    applyInkWear(canvas, random, spec.wear);
    drawInkBlots(canvas, space, ink, random, spec.wear);
    // Set last, because a painter scales its coordinates by this ratio and the drawing above
    // counts in whole canvas pixels.
    canvas.setDevicePixelRatio(Stamps::pixelsPerPoint);
    return canvas;
}

} // namespace parvel
