/*
 * Guesses where a page without form fields wants to be filled in, from its text and its drawn
 * lines. The text lines become rows, and four passes over the rows and the drawing propose boxes,
 * ruled lines, leader runs and blanks after labels. guessFields then drops proposals that land on
 * an existing field or on an earlier proposal, so the order of the passes sets their priority.
 * Coordinates grow upwards: y() of a rectangle is its lower edge here, and y() + height() its
 * upper one. Most tolerances scale with the text size; the others are in page units.
 */
#include "textengine/FieldGuesses.h"

#include "pdf/PageForms.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <optional>

namespace parvel {
namespace {

using pdf::EngineGlyph;
using pdf::PageDrawing;

// A horizontal line of text, with its glyphs in reading order.
struct Row {
    // The glyph pointers lead into the page's content, which must outlive the row. Top and bottom
    // are estimated from the size: baseline 100 at size 10 gives 108 and 97.5.
    double x0 = 0, x1 = 0, baseline = 0, size = 0;
    std::vector<const EngineGlyph*> glyphs;
    QString text;
    double top() const { return baseline + 0.8 * size; }
    double bottom() const { return baseline - 0.25 * size; }
};

struct Rule {
    double x0 = 0, x1 = 0, y = 0;
};

enum class Source { Box, Rule, Leader, Label };

struct Guess {
    QRectF rect;
    bool checkbox = false;
    QString label;
    Source source = Source::Box;
};

// A rule must be long enough to write a word on.
constexpr double kMinRule = 30;

double tidy(double v)
{
    // Rounds to two decimals. A tiny negative value such as -0.001 rounds to minus zero, which the
    // next line turns into plain 0.
    const double r = std::round(v * 100.0) / 100.0;
    return r == 0 ? 0.0 : r;
}

bool horizontal(const LaidOutLine& l)
{
    // Lets through a tilt of under two degrees. Vertical text fails, and so does upside-down text,
    // whose dirX is negative.
    return l.dirX > 0.999 && std::abs(l.dirY) < 0.03;
}

double glyphEnd(const EngineGlyph& g)
{
    return g.x + g.advance;
}

// The text of glyphs [from, to) of a row, with a space wherever the gap between two glyphs is
// a word space.
QString textOf(const Row& row, size_t from, size_t to)
{
    QString out;
    for (size_t i = from; i < to && i < row.glyphs.size(); ++i) {
        const EngineGlyph& g = *row.glyphs[i];
        // At size 10 a gap of more than 2 becomes a space. No second one is added where the text
        // already ends in a space glyph.
        if (i > from && g.x - glyphEnd(*row.glyphs[i - 1]) > 0.2 * row.size &&
            !out.endsWith(QLatin1Char(' ')))
            out += QLatin1Char(' ');
        out += g.text;
    }
    return out;
}

std::vector<Row> rowsOf(const FieldPage& page)
{
    std::vector<Row> rows;
    for (const LaidOutLine& l : *page.lines) {
        if (!horizontal(l) || l.glyphs.empty())
            continue;
        Row row;
        row.baseline = l.line.y;
        // Gaps, heights and reaches below are multiples of the size, so a line without one is
        // treated as size 10 rather than 0.
        row.size = l.line.size > 0 ? l.line.size : 10;
        for (int index : l.glyphs)
            row.glyphs.push_back(&page.content->glyphs[size_t(index)]);
        // The cuts at an x position and the gap tests further down walk the glyphs from left to
        // right and rely on this order.
        std::sort(row.glyphs.begin(), row.glyphs.end(),
                  [](const EngineGlyph* a, const EngineGlyph* b) { return a->x < b->x; });
        row.x0 = row.glyphs.front()->x;
        row.x1 = row.x0;
        // The glyph that starts last need not reach furthest, so the row's end is the largest end
        // of all its glyphs.
        for (const EngineGlyph* g : row.glyphs)
            row.x1 = std::max(row.x1, glyphEnd(*g));
        row.text = textOf(row, 0, row.glyphs.size());
        if (!row.text.trimmed().isEmpty())
            rows.push_back(std::move(row));
    }
    return rows;
}

// A label as a field name: single spaces, no leader characters, no trailing colon or asterisk.
QString cleanLabel(QString label)
{
    // Two or more in a row are needed, so the single dot in "No. 5" stays. "Name: ____ *" becomes
    // "Name: *" after both replacements, and the loop below then chops it down to "Name".
    static const QRegularExpression leaders(QStringLiteral("[_.\\x{2026}\\x{00B7}]{2,}"));
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    label.replace(leaders, QStringLiteral(" "));
    label = label.replace(spaces, QStringLiteral(" ")).trimmed();
    while (!label.isEmpty() &&
           (label.endsWith(QLatin1Char(':')) || label.endsWith(QLatin1Char('*')) ||
            label.endsWith(QLatin1Char(' '))))
        label.chop(1);
    if (label.size() > 40) {
        label.truncate(40);
        // Goes back to the last whole word, unless that would leave ten characters or fewer; then
        // the word is cut at 40.
        const qsizetype space = label.lastIndexOf(QLatin1Char(' '));
        if (space > 10)
            label.truncate(space);
    }
    return label.trimmed();
}

double overlap(double a0, double a1, double b0, double b1)
{
    // The length two intervals share; 0 when they are apart or only touch.
    return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
}

bool mostlyInside(const QRectF& a, const QRectF& b)
{
    const QRectF i = a.intersected(b);
    // Measured against the smaller of the two, so a small box lying in a large field counts
    // however large the field is: a 10 by 10 box needs more than 30 of its 100 units of area
    // covered.
    const double smaller = std::min(a.width() * a.height(), b.width() * b.height());
    return !i.isEmpty() && smaller > 0 && i.width() * i.height() > 0.3 * smaller;
}

// The text written on the same row, ending left of x (within `reach`): the nearest such text,
// cut at x when its row runs on past it.
QString labelLeftOf(const std::vector<Row>& rows, double x, double y0, double y1,
                    double reach = 220)
{
    const Row* best = nullptr;
    size_t end = 0;
    double bestEnd = -1e9;
    for (const Row& r : rows) {
        // About the middle of the small letters, which must lie within the field's height. This
        // ties a row to a field better than its baseline, which may sit just under the field's
        // edge.
        const double mid = r.baseline + 0.3 * r.size;
        if (mid < y0 || mid > y1 || r.x0 >= x - 1)
            continue;
        // Counts the glyphs that end before the field, with 1 unit of slack. On a row reading
        // "Name", box, "Date", the box gets "Name" and the rest of the row is left out.
        size_t n = 0;
        while (n < r.glyphs.size() && glyphEnd(*r.glyphs[n]) <= x + 1)
            ++n;
        if (n == 0)
            continue;
        const double e = glyphEnd(*r.glyphs[n - 1]);
        if (x - e <= reach && e > bestEnd) {
            best = &r;
            end = n;
            bestEnd = e;
        }
    }
    return best ? cleanLabel(textOf(*best, 0, end)) : QString();
}

// The text starting right of x on the same row (within `reach`), up to the next big gap.
QString labelRightOf(const std::vector<Row>& rows, double x, double y0, double y1,
                     double reach = 40)
{
    const Row* best = nullptr;
    for (const Row& r : rows) {
        const double mid = r.baseline + 0.3 * r.size;
        if (mid < y0 || mid > y1 || r.x0 < x - 1 || r.x0 - x > reach)
            continue;
        if (!best || r.x0 < best->x0)
            best = &r;
    }
    if (!best)
        return {};
    // The first glyph always belongs; a gap of twice the text size ends the label. At size 10,
    // "Yes" followed 20 units later by "No" gives "Yes".
    size_t n = 1;
    while (n < best->glyphs.size() &&
           best->glyphs[n]->x - glyphEnd(*best->glyphs[n - 1]) < 2 * best->size)
        ++n;
    return cleanLabel(textOf(*best, 0, n));
}

// Text just above (a caption over a box) or just below (a caption under a line).
QString labelAbove(const std::vector<Row>& rows, double x0, double x1, double y, double reach = 16)
{
    for (const Row& r : rows) {
        // The caption may dip 1 unit below the edge and float up to `reach` above it, and must
        // share some width with the field. The first row that fits, in the layout's order, is
        // taken.
        if (r.bottom() >= y - 1 && r.bottom() - y <= reach && overlap(r.x0, r.x1, x0, x1) > 0)
            return cleanLabel(r.text);
    }
    return {};
}

QString labelBelow(const std::vector<Row>& rows, double x0, double x1, double y, double reach = 16)
{
    for (const Row& r : rows) {
        if (r.top() <= y + 1 && y - r.top() <= reach && overlap(r.x0, r.x1, x0, x1) > 0)
            return cleanLabel(r.text);
    }
    return {};
}

bool textInside(const std::vector<Row>& rows, const QRectF& box)
{
    // Shrunk by 1 and tested against each glyph's middle, so that neighbouring text which only
    // brushes the border does not make the box look filled.
    const QRectF inner = box.adjusted(1, 1, -1, -1);
    for (const Row& r : rows) {
        for (const EngineGlyph* g : r.glyphs) {
            if (!g->text.trimmed().isEmpty() &&
                inner.contains(QPointF(g->x + g->advance / 2, g->y + 0.3 * g->size)))
                return true;
        }
    }
    return false;
}

bool isLeader(const QString& t)
{
    return t == QLatin1String("_") || t == QLatin1String(".") || t == QStringLiteral("\u2026") ||
           t == QStringLiteral("\u00B7");
}

// ---- boxes

void guessBoxes(const FieldPage& page, const std::vector<Row>& rows, std::vector<Guess>& out)
{
    std::vector<PageDrawing::Box> boxes;
    for (const PageDrawing::Box& b : page.drawing->boxes) {
        // Boxes this flat are lines drawn as rectangles and are left to rulesOf. Areas that are
        // only filled are backgrounds, not outlines to write in.
        if (!b.stroked || b.rect.height() <= 3)
            continue;
        // The same outline drawn twice must count once: a copy a fraction smaller would lie inside
        // the first and make it look like a frame below.
        const bool seen = std::any_of(boxes.begin(), boxes.end(), [&](const PageDrawing::Box& o) {
            return std::abs(o.rect.x() - b.rect.x()) < 0.5 &&
                   std::abs(o.rect.y() - b.rect.y()) < 0.5 &&
                   std::abs(o.rect.width() - b.rect.width()) < 0.5 &&
                   std::abs(o.rect.height() - b.rect.height()) < 0.5;
        });
        if (!seen)
            boxes.push_back(b);
    }
    for (const PageDrawing::Box& b : boxes) {
        const QRectF r = b.rect;
        // Very wide boxes are page borders or panels, and a box with text in it is already in use.
        if (r.width() > 0.8 * page.box.width() || textInside(rows, r))
            continue;
        // A box around another box is a frame; the boxes inside it are judged on their own.
        const bool frame = std::any_of(boxes.begin(), boxes.end(), [&](const PageDrawing::Box& o) {
            return &o != &b && r.contains(o.rect) && o.rect != r;
        });
        if (frame)
            continue;
        const double w = r.width(), h = r.height();
        const double y0 = r.y() - 3, y1 = r.y() + h + 3;
        Guess g;
        g.source = Source::Box;
        // Sides of 5 to 24 that differ by at most a fifth of the longer one: 12 by 10 is a
        // checkbox, 12 by 9 is not, and being too narrow for a text field it is dropped.
        if (w >= 5 && h >= 5 && w <= 24 && h <= 24 && std::abs(w - h) <= 0.2 * std::max(w, h)) {
            g.checkbox = true;
            g.rect = r;
            g.label = labelRightOf(rows, r.x() + w, y0, y1);
            // The left side is only a fallback and its reach is 40 instead of 220, so a checkbox
            // does not take the name of some distant text.
            if (g.label.isEmpty())
                g.label = labelLeftOf(rows, r.x(), y0, y1, 40);
        } else if (w >= kMinRule && h >= 10 && h <= 120) {
            const double inset = 1 + b.lineWidth / 2;
            g.rect = r.adjusted(inset, inset, -inset, -inset);
            g.label = labelLeftOf(rows, r.x(), y0, y1);
            if (g.label.isEmpty())
                g.label = labelAbove(rows, r.x(), r.x() + w, r.y() + h);
        } else {
            continue;
        }
        out.push_back(g);
    }
}

// ---- rules

std::vector<Rule> rulesOf(const FieldPage& page)
{
    std::vector<Rule> rules;
    auto add = [&](double x0, double x1, double y) {
        // Each piece is measured before it is merged, so short dashes never add up to a rule.
        // Longer pieces at nearly the same height are joined where they overlap, which also folds
        // a line drawn twice into one.
        if (x1 - x0 < kMinRule || x1 - x0 > 0.8 * page.box.width())
            return;
        for (Rule& r : rules) {
            if (std::abs(r.y - y) < 1.5 && overlap(r.x0, r.x1, x0, x1) > 0) {
                r.x0 = std::min(r.x0, x0);
                r.x1 = std::max(r.x1, x1);
                return;
            }
        }
        rules.push_back({x0, x1, y});
    };
    for (const PageDrawing::Segment& s : page.drawing->segments) {
        if (std::abs(s.line.y1() - s.line.y2()) <= 0.5)
            add(std::min(s.line.x1(), s.line.x2()), std::max(s.line.x1(), s.line.x2()),
                s.line.y1());
    }
    for (const PageDrawing::Box& b : page.drawing->boxes) {
        const QRectF& r = b.rect;
        // The mean of the fill's three colour values must be below 0.9; paler bars would hardly
        // show on white paper. Such a thin bar counts as a rule along its middle.
        const bool visible = b.stroked || (b.fill[0] + b.fill[1] + b.fill[2]) / 3 < 0.9;
        if (visible && r.height() <= 3 && r.width() >= 8 * std::max(r.height(), 0.1))
            add(r.x(), r.x() + r.width(), r.y() + r.height() / 2);
    }
    return rules;
}

// A vertical stroke or a box edge meeting the rule makes it part of a table, not a line to
// write on.
bool inTable(const FieldPage& page, const Rule& rule)
{
    for (const PageDrawing::Segment& s : page.drawing->segments) {
        if (std::abs(s.line.x1() - s.line.x2()) > 0.5)
            continue;
        const double x = s.line.x1();
        const double lo = std::min(s.line.y1(), s.line.y2()),
                     hi = std::max(s.line.y1(), s.line.y2());
        // The stroke may miss the rule by 1 unit and still meet it. Ticks up to 3 long are
        // ignored.
        if (x >= rule.x0 - 1 && x <= rule.x1 + 1 && lo <= rule.y + 1 && hi >= rule.y - 1 &&
            hi - lo > 3)
            return true;
    }
    for (const PageDrawing::Box& b : page.drawing->boxes) {
        const QRectF& r = b.rect;
        if (r.height() <= 3)
            continue;
        const bool onEdge =
            std::abs(r.y() - rule.y) < 1.5 || std::abs(r.y() + r.height() - rule.y) < 1.5;
        // The edge must run along more than half of the rule. A checkbox 12 wide sitting on a rule
        // 100 long does not turn it into a table line.
        if (onEdge &&
            overlap(r.x(), r.x() + r.width(), rule.x0, rule.x1) > 0.5 * (rule.x1 - rule.x0))
            return true;
    }
    return false;
}

void guessRules(const FieldPage& page, const std::vector<Row>& rows, std::vector<Guess>& out)
{
    const std::vector<Rule> rules = rulesOf(page);
    for (const Rule& rule : rules) {
        const double length = rule.x1 - rule.x0;
        if (inTable(page, rule))
            continue;
        // Text standing on the rule: an underline, not a blank.
        const bool underline = std::any_of(rows.begin(), rows.end(), [&](const Row& r) {
            // The text must cover more than 30% of the rule: 60 units of a rule 200 long. A short
            // label standing at the start of a long line therefore leaves it a blank.
            return r.baseline >= rule.y - 1 && r.baseline <= rule.y + 0.6 * r.size &&
                   overlap(r.x0, r.x1, rule.x0, rule.x1) > 0.3 * length;
        });
        if (underline)
            continue;
        // Room above, up to the next text or rule over it.
        double room = 18;
        // Text whose bottom is 13 above the rule leaves 12 units of room. Below 8 the rule is
        // given up, as too little height is left to write in.
        for (const Row& r : rows) {
            if (r.bottom() > rule.y && overlap(r.x0, r.x1, rule.x0, rule.x1) > 0)
                room = std::min(room, r.bottom() - rule.y - 1);
        }
        // Stacked writing lines limit each other too: 12 apart leaves a height of 10, while 9
        // apart leaves 7 and the lower rule is dropped.
        for (const Rule& o : rules) {
            if (&o != &rule && o.y > rule.y && overlap(o.x0, o.x1, rule.x0, rule.x1) > 0)
                room = std::min(room, o.y - rule.y - 2);
        }
        if (room < 8)
            continue;
        Guess g;
        g.source = Source::Rule;
        g.rect = QRectF(rule.x0, rule.y + 1, length, room);
        g.label = labelLeftOf(rows, rule.x0, rule.y - 3, rule.y + 14);
        if (g.label.isEmpty())
            g.label = labelBelow(rows, rule.x0, rule.x1, rule.y);
        out.push_back(g);
    }
}

// ---- leaders

void guessLeaders(const std::vector<Row>& rows, std::vector<Guess>& out)
{
    for (const Row& row : rows) {
        // Where the text not yet used as a label begins. It moves past each accepted blank, so
        // "Name ____ Date ____" yields "Name" and then "Date".
        size_t labelFrom = 0;
        size_t i = 0;
        while (i < row.glyphs.size()) {
            if (!isLeader(row.glyphs[i]->text)) {
                ++i;
                continue;
            }
            // A run of leader characters, spaces between them allowed.
            size_t j = i, last = i;
            int count = 0;
            bool underscores = false;
            while (j < row.glyphs.size()) {
                const EngineGlyph& g = *row.glyphs[j];
                if (isLeader(g.text)) {
                    // A gap of more than one and a half text sizes separates two blanks on the
                    // same row. The outer loop then takes up the second one from `last` + 1.
                    if (j > last && g.x - glyphEnd(*row.glyphs[last]) > 1.5 * row.size)
                        break;
                    // One ellipsis glyph stands for three dots, so two of them reach the five
                    // needed below and one does not.
                    count += g.text == QStringLiteral("\u2026") ? 3 : 1;
                    underscores = underscores || g.text == QLatin1String("_");
                    last = j;
                } else if (!g.text.trimmed().isEmpty()) {
                    break;
                }
                ++j;
            }
            const double x0 = row.glyphs[i]->x, x1 = glyphEnd(*row.glyphs[last]);
            // Three underscores are enough, but dots need five, so that the "..." at the end of a
            // sentence is not a blank. Either way the run must be at least 24 wide.
            if (count >= (underscores ? 3 : 5) && x1 - x0 >= 24) {
                Guess g;
                g.source = Source::Leader;
                // Size 10 gives a height of 13; small print is raised to 10 and large print held
                // to 22.
                const double height = std::clamp(1.3 * row.size, 10.0, 22.0);
                g.rect = QRectF(x0, row.baseline - 0.2 * row.size, x1 - x0, height);
                g.label = cleanLabel(textOf(row, labelFrom, i));
                // With no text before the run, a caption under it is tried, then whatever follows
                // it on the row.
                if (g.label.isEmpty())
                    g.label = labelBelow(rows, x0, x1, row.bottom());
                if (g.label.isEmpty())
                    g.label = cleanLabel(textOf(row, last + 1, row.glyphs.size()));
                out.push_back(g);
                labelFrom = last + 1;
            }
            // `last` is never before `i`, so the loop always moves on. A rejected run leaves
            // labelFrom alone: the dot in "No. 5 ____" stays part of the label.
            i = last + 1;
        }
    }
}

// ---- labels followed by blank space

bool blankRightOf(const FieldPage& page, const std::vector<Row>& rows, const QRectF& area)
{
    for (const Row& r : rows) {
        if (r.x1 > area.x() && r.x0 < area.x() + area.width() &&
            overlap(r.bottom(), r.top(), area.y(), area.y() + area.height()) > 0)
            return false;
    }
    // Filled areas count as well as outlines, so a label printed on a coloured panel that reaches
    // under the blank gets no guess.
    for (const PageDrawing::Box& b : page.drawing->boxes) {
        if (b.rect.intersects(area))
            return false;
    }
    for (const PageDrawing::Segment& s : page.drawing->segments) {
        // A level or upright stroke makes a rectangle without height or width, which QRectF never
        // reports as intersecting; half a unit on each side gives it an area.
        if (area.intersects(
                QRectF(s.line.p1(), s.line.p2()).normalized().adjusted(-0.5, -0.5, 0.5, 0.5)))
            return false;
    }
    return true;
}

void guessLabels(const FieldPage& page, const std::vector<Row>& rows, std::vector<Guess>& out)
{
    const double margin = page.box.x() + page.box.width() - 36;
    for (const Row& row : rows) {
        const QString text = row.text.trimmed();
        if (!text.endsWith(QLatin1Char(':')) || text.size() > 40)
            continue;
        // A heading over a paragraph ("Instructions:") is followed by running text.
        const bool heading = std::any_of(rows.begin(), rows.end(), [&](const Row& r) {
            // Running text means a row of more than 40 characters, under the label and less than
            // 1.8 text sizes below it.
            return r.baseline < row.baseline && row.baseline - r.baseline < 1.8 * row.size &&
                   overlap(r.x0, r.x1, row.x0, row.x1) > 0 && r.text.size() > 40;
        });
        if (heading)
            continue;
        const double height = std::clamp(1.3 * row.size, 10.0, 22.0);
        const double x0 = row.x1 + 6;
        // On a page 612 wide the margin is at 576. A label ending at 400 gets a field 170 wide
        // from 406; one ending at 500 would get 70, which is under the minimum of 72.
        const double width = std::min(220.0, margin - x0);
        if (width < 72)
            continue;
        const QRectF area(x0, row.baseline - 0.2 * row.size, width, height);
        if (!blankRightOf(page, rows, area))
            continue;
        Guess g;
        g.source = Source::Label;
        g.rect = area;
        g.label = cleanLabel(text);
        out.push_back(g);
    }
}

} // namespace

QList<FieldGuess> guessFields(const FieldPage& page)
{
    const std::vector<Row> rows = rowsOf(page);
    // Most telling first: a later guess that lands on an earlier one is dropped.
    std::vector<Guess> found;
    guessBoxes(page, rows, found);
    guessRules(page, rows, found);
    guessLeaders(rows, found);
    guessLabels(page, rows, found);

    std::vector<Guess> kept;
    for (const Guess& g : found) {
        if (g.rect.width() <= 0 || g.rect.height() <= 0)
            continue;
        // Fields the page already has win over every guess, whichever pass it came from.
        const bool onField = std::any_of(page.widgets.begin(), page.widgets.end(),
                                         [&](const QRectF& w) { return mostlyInside(g.rect, w); });
        const bool onGuess = std::any_of(
            kept.begin(), kept.end(), [&](const Guess& k) { return mostlyInside(g.rect, k.rect); });
        if (!onField && !onGuess)
            kept.push_back(g);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Guess& a, const Guess& b) {
        const double ta = a.rect.y() + a.rect.height(), tb = b.rect.y() + b.rect.height();
        if (std::abs(ta - tb) > 4)
            return ta > tb;
        return a.rect.x() < b.rect.x();
    });

    QList<FieldGuess> out;
    for (const Guess& g : kept) {
        FieldGuess f;
        f.rect = {tidy(g.rect.x()), tidy(g.rect.y()), tidy(g.rect.width()), tidy(g.rect.height())};
        f.kind = g.checkbox ? QStringLiteral("checkbox") : QStringLiteral("text");
        // Names are not made unique here: two unlabelled checkboxes are both called "Check".
        f.name = !g.label.isEmpty() ? g.label
                 : g.checkbox       ? QStringLiteral("Check")
                                    : QStringLiteral("Text");
        out << f;
    }
    return out;
}

} // namespace parvel

namespace parvel {

QList<FieldGuess> guessFields(const pdf::TextEngineDocument& document, int page)
{
    const pdf::EnginePageContent content = document.readPage(page);
    const PageTextLayout layout(page, content);
    const pdf::PageDrawing drawing = pdf::readPageDrawing(document.document(), page);
    const pdf::Page p = document.document().page(page);
    FieldPage fp;
    fp.page = page;
    fp.box = p.mediaBox();
    // FieldPage only points at the content, the lines and the drawing. These locals must stay
    // alive until the call below returns; the result holds its own values and no pointers to them.
    fp.content = &content;
    fp.lines = &layout.lines();
    fp.drawing = &drawing;
    for (const pdf::PageForms::Field& f : pdf::PageForms::read(p).fields)
        fp.widgets << f.rect;
    return guessFields(fp);
}

} // namespace parvel
