#include "textengine/PageTextLayout.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace parvel {
namespace {

using pdf::EngineFont;
using pdf::EngineGlyph;
using pdf::EnginePageContent;

constexpr double kPi = 3.14159265358979323846;

// Three decimals are far below a visible difference, and keep answers stable between runs.
double tidy(double v)
{
    const double r = std::round(v * 1000.0) / 1000.0;
    return r == 0 ? 0.0 : r;
}

double degrees(double dx, double dy)
{
    return tidy(std::atan2(dy, dx) * 180.0 / kPi);
}

bool isBlank(const QString& text)
{
    for (QChar ch : text) {
        if (!ch.isSpace())
            return false;
    }
    return true;
}

QString idPrefix(int depth)
{
    return depth > 0 ? QStringLiteral("x") : QString();
}

QList<double> colorOf(const EngineGlyph& g)
{
    return {tidy(g.color[0]), tidy(g.color[1]), tidy(g.color[2])};
}

// Glyphs join a line while they continue its baseline in its direction.
struct LineRun {
    std::vector<int> glyphs;
    int depth = 0;
    bool invisible = false;
    double ox = 0, oy = 0, dx = 1, dy = 0, size = 0;
    double penU = 0; // end of the last glyph, along the baseline from the origin

    bool empty() const { return glyphs.empty(); }

    void start(int index, const EngineGlyph& g)
    {
        glyphs = {index};
        depth = g.depth;
        invisible = g.invisible;
        ox = g.x;
        oy = g.y;
        dx = g.dirX;
        dy = g.dirY;
        size = std::max(g.size, 0.01);
        penU = g.advance;
    }

    bool accepts(const EngineGlyph& g) const
    {
        if (g.depth != depth || g.invisible != invisible)
            return false;
        if (g.dirX * dx + g.dirY * dy < 0.995)
            return false;
        const double rx = g.x - ox, ry = g.y - oy;
        const double u = rx * dx + ry * dy;
        const double v = -rx * dy + ry * dx;
        const double em = std::max(size, g.size);
        if (std::abs(v) > 0.4 * em)
            return false;
        const double gap = u - penU;
        return gap > -0.6 * em && gap < 3.0 * em;
    }

    void add(int index, const EngineGlyph& g)
    {
        glyphs.push_back(index);
        const double u = (g.x - ox) * dx + (g.y - oy) * dy;
        penU = std::max(penU, u + g.advance);
    }
};

// Where a table's cells sit close together, a row's cells are drawn near enough to read as one
// line ("Food   85.50"). A wide gap in a line is taken for a gap between columns when a row just
// above or below, drawn across the same place, is also empty there: the words of a paragraph
// cover each other's gaps, the cells of a table leave the same place empty row after row. Such
// a line is split there, so that each cell is a line of its own and an edit of one cell never
// takes its neighbour's text with it.
constexpr double kColumnGap = 1.0; // in ems: far wider than a space, even a justified one

struct InkSpan {
    double u0 = 0, u1 = 0;
};

// The inked glyphs of a run, along the baseline of `frame` from its origin.
std::vector<InkSpan> inkOf(const LineRun& run, const LineRun& frame,
                           const std::vector<EngineGlyph>& glyphs)
{
    std::vector<InkSpan> out;
    for (int gi : run.glyphs) {
        const EngineGlyph& g = glyphs[size_t(gi)];
        if (isBlank(g.text))
            continue;
        const double u = (g.x - frame.ox) * frame.dx + (g.y - frame.oy) * frame.dy;
        out.push_back({u, u + std::max(g.advance, 0.0)});
    }
    return out;
}

// Whether the rows next to `run` (within a usual line spacing above or below) run across the
// band [b0, b1] of its baseline without any ink inside it.
bool neighboursLeaveEmpty(const LineRun& run, const std::vector<LineRun>& runs, double b0, double b1,
                          const std::vector<EngineGlyph>& glyphs)
{
    struct Side {
        bool left = false, right = false, inside = false;
    } above, below;
    const double em = run.size;
    for (const LineRun& other : runs) {
        if (&other == &run || other.depth != run.depth ||
            other.dx * run.dx + other.dy * run.dy < 0.995)
            continue;
        const double v = -(other.ox - run.ox) * run.dy + (other.oy - run.oy) * run.dx;
        if (std::abs(v) < 0.6 * em || std::abs(v) > 2.2 * em)
            continue;
        Side& side = v > 0 ? above : below;
        for (const InkSpan& s : inkOf(other, run, glyphs)) {
            if (s.u1 <= b0)
                side.left = true;
            else if (s.u0 >= b1)
                side.right = true;
            else
                side.inside = true;
        }
    }
    const auto empty = [](const Side& s) { return s.left && s.right && !s.inside; };
    return empty(above) || empty(below);
}

std::vector<LineRun> splitAtColumns(const std::vector<LineRun>& runs,
                                    const std::vector<EngineGlyph>& glyphs)
{
    std::vector<LineRun> out;
    out.reserve(runs.size());
    for (const LineRun& run : runs) {
        // The gaps between inked glyphs (spaces drawn as glyphs count as gap), and the width of
        // the run's letters: letters set wide (horizontal scaling, letter spacing) widen word
        // gaps with them.
        struct Gap {
            size_t at; // the first inked glyph after the gap
            double from, to;
        };
        std::vector<Gap> gaps;
        double inkEnd = 0, advances = 0;
        int inked = 0;
        for (size_t k = 0; k < run.glyphs.size(); ++k) {
            const EngineGlyph& g = glyphs[size_t(run.glyphs[k])];
            if (isBlank(g.text))
                continue;
            const double u = (g.x - run.ox) * run.dx + (g.y - run.oy) * run.dy;
            if (inked > 0 && u - inkEnd > 0.15 * run.size)
                gaps.push_back({k, inkEnd, u});
            inkEnd = inked > 0 ? std::max(inkEnd, u + g.advance) : u + g.advance;
            advances += std::max(g.advance, 0.0);
            ++inked;
        }
        const double wide =
            std::max(kColumnGap * run.size, inked > 0 ? 2.0 * advances / inked : 0.0);
        std::vector<size_t> cuts; // the glyphs after which the line is cut
        for (const Gap& gap : gaps) {
            const double width = gap.to - gap.from;
            if (width <= wide)
                continue;
            // A line whose word gaps are all stretched alike (justified text) has no columns.
            std::vector<double> others;
            for (const Gap& o : gaps)
                if (&o != &gap)
                    others.push_back(o.to - o.from);
            if (!others.empty()) {
                std::nth_element(others.begin(), others.begin() + others.size() / 2, others.end());
                if (width <= 2.0 * others[others.size() / 2])
                    continue;
            }
            if (neighboursLeaveEmpty(run, runs, gap.from + width / 4, gap.to - width / 4, glyphs))
                cuts.push_back(gap.at - 1); // spaces drawn in the gap stay with the cell before it
        }
        if (cuts.empty()) {
            out.push_back(run);
            continue;
        }
        size_t from = 0;
        cuts.push_back(run.glyphs.size() - 1);
        for (size_t cut : cuts) {
            // A piece starts at its first inked glyph.
            while (from <= cut && isBlank(glyphs[size_t(run.glyphs[from])].text))
                ++from;
            if (from > cut)
                continue;
            LineRun piece;
            piece.start(run.glyphs[from], glyphs[size_t(run.glyphs[from])]);
            for (size_t k = from + 1; k <= cut; ++k)
                piece.add(run.glyphs[k], glyphs[size_t(run.glyphs[k])]);
            out.push_back(std::move(piece));
            from = cut + 1;
        }
    }
    return out;
}

} // namespace

PageTextLayout::PageTextLayout(int page, const EnginePageContent& content) : m_page(page)
{
    buildLines(content);
    buildBlocks(content);
    buildImages(content);
}

QList<TextLine> PageTextLayout::textLines() const
{
    QList<TextLine> out;
    out.reserve(static_cast<qsizetype>(m_lines.size()));
    for (const LaidOutLine& l : m_lines)
        out.append(l.line);
    return out;
}

QList<TextBlock> PageTextLayout::textBlocks() const
{
    QList<TextBlock> out;
    out.reserve(static_cast<qsizetype>(m_blocks.size()));
    for (const LaidOutBlock& b : m_blocks)
        out.append(b.block);
    return out;
}

void PageTextLayout::buildLines(const EnginePageContent& content)
{
    const auto& glyphs = content.glyphs;

    const auto finish = [&](const LineRun& run) {
        if (run.empty())
            return;
        // Trailing spaces stay with the line (an edit removes them with it) but not in its text.
        LaidOutLine out;
        out.depth = run.depth;
        out.glyphs = run.glyphs;
        out.dirX = run.dx;
        out.dirY = run.dy;
        out.firstOrdinal = glyphs[run.glyphs.front()].ordinal;
        out.lastOrdinal = glyphs[run.glyphs.back()].ordinal;

        QString text;
        double prevEnd = 0;
        double endU = 0;
        std::map<int, int> fontCounts;
        std::map<long, int> sizeCounts;
        const EngineGlyph* firstInk = nullptr;
        for (size_t k = 0; k < run.glyphs.size(); ++k) {
            const EngineGlyph& g = glyphs[run.glyphs[k]];
            const double u = (g.x - run.ox) * run.dx + (g.y - run.oy) * run.dy;
            const bool blank = isBlank(g.text);
            // Many producers draw no space glyphs and move the pen instead.
            if (k > 0 && !blank && !text.isEmpty() && !text.back().isSpace() &&
                u - prevEnd > 0.18 * std::max(g.size, 0.01))
                text += QLatin1Char(' ');
            text += blank ? QStringLiteral(" ") : g.text;
            prevEnd = u + g.advance;
            if (!blank) {
                endU = std::max(endU, prevEnd);
                ++fontCounts[g.font];
                ++sizeCounts[std::lround(g.size * 100)];
                if (!firstInk)
                    firstInk = &g;
            }
        }
        while (!text.isEmpty() && text.back().isSpace())
            text.chop(1);

        int font = firstInk ? firstInk->font : 0;
        int best = -1;
        for (const auto& [f, n] : fontCounts) {
            if (n > best) {
                best = n;
                font = f;
            }
        }
        long sizeKey = std::lround(run.size * 100);
        best = -1;
        for (const auto& [s, n] : sizeCounts) {
            if (n > best) {
                best = n;
                sizeKey = s;
            }
        }
        const double size = sizeKey / 100.0;
        out.font = font;
        static const EngineFont fallback;
        const EngineFont& f = font < int(content.fonts.size()) ? content.fonts[size_t(font)] : fallback;
        out.ascent = f.ascender * size;
        out.descent = -f.descender * size;

        TextLine& line = out.line;
        line.id = idPrefix(run.depth) + QStringLiteral("t%1-%2").arg(out.firstOrdinal).arg(out.lastOrdinal);
        line.page = m_page;
        line.text = text;
        line.x = tidy(run.ox);
        line.y = tidy(run.oy);
        line.w = tidy(endU);
        line.h = tidy(out.ascent + out.descent);
        line.angle = degrees(run.dx, run.dy);
        line.base = f.baseName;
        line.size = tidy(size);
        line.color = firstInk ? colorOf(*firstInk) : QList<double>{0, 0, 0};
        line.bold = f.bold;
        line.italic = f.italic;
        line.serif = f.serif;
        line.mono = f.mono;
        line.editable = run.depth == 0 && !f.type3;
        line.ownLetters = f.ownLetters;
        m_lines.push_back(std::move(out));
    };

    std::vector<LineRun> runs;
    LineRun run;
    for (size_t i = 0; i < glyphs.size(); ++i) {
        const EngineGlyph& g = glyphs[i];
        const bool blank = isBlank(g.text);
        if (!run.empty() && run.accepts(g)) {
            run.add(int(i), g);
            continue;
        }
        if (!run.empty())
            runs.push_back(std::move(run));
        run = LineRun();
        if (!blank) // a line starts with ink, never with a space
            run.start(int(i), g);
    }
    if (!run.empty())
        runs.push_back(std::move(run));

    for (const LineRun& r : splitAtColumns(runs, glyphs))
        finish(r);
}

void PageTextLayout::buildBlocks(const EnginePageContent& content)
{
    if (m_lines.empty())
        return;

    // The block being built, in the frame of its first line: u along the baseline, v upward.
    std::vector<int> members;
    double gapSum = 0;
    double minU = 0, maxU = 0;

    const auto finish = [&] {
        if (members.empty())
            return;
        const LaidOutLine& first = m_lines[size_t(members.front())];
        const LaidOutLine& last = m_lines[size_t(members.back())];
        double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
        bool editable = true;
        QList<QString> texts;
        for (int li : members) {
            const LaidOutLine& l = m_lines[size_t(li)];
            const double nx = -l.dirY, ny = l.dirX;
            const double ox = l.line.x, oy = l.line.y, w = l.line.w;
            const double corners[4][2] = {
                {ox - nx * l.descent, oy - ny * l.descent},
                {ox + nx * l.ascent, oy + ny * l.ascent},
                {ox + l.dirX * w - nx * l.descent, oy + l.dirY * w - ny * l.descent},
                {ox + l.dirX * w + nx * l.ascent, oy + l.dirY * w + ny * l.ascent}};
            for (const auto& c : corners) {
                minX = std::min(minX, c[0]);
                maxX = std::max(maxX, c[0]);
                minY = std::min(minY, c[1]);
                maxY = std::max(maxY, c[1]);
            }
            editable = editable && l.line.editable;
            texts.append(l.line.text);
        }
        LaidOutBlock out;
        out.lines = members;
        TextBlock& b = out.block;
        const TextLine& fl = first.line;
        b.id = idPrefix(first.depth) +
               QStringLiteral("b%1-%2").arg(first.firstOrdinal).arg(last.lastOrdinal);
        b.page = m_page;
        b.text = texts.join(QLatin1Char('\n'));
        b.x = tidy(minX);
        b.top = tidy(maxY);
        b.width = tidy(maxX - minX);
        b.height = tidy(maxY - minY);
        b.firstBaseline = fl.y;
        // A single line has no second baseline; take the usual 1.2 × size spacing.
        b.lineHeight = members.size() > 1 ? tidy(gapSum / double(members.size() - 1)) : tidy(fl.size * 1.2);
        b.size = fl.size;
        b.base = fl.base;
        b.color = fl.color;
        b.bold = fl.bold;
        b.italic = fl.italic;
        b.serif = fl.serif;
        b.mono = fl.mono;
        b.editable = editable;
        b.lines = texts;
        b.ownLetters = fl.ownLetters;
        m_blocks.push_back(std::move(out));
        members.clear();
        gapSum = 0;
    };

    const auto joins = [&](const LaidOutLine& l) {
        const LaidOutLine& head = m_lines[size_t(members.front())];
        const LaidOutLine& prev = m_lines[size_t(members.back())];
        const TextLine& a = prev.line;
        const TextLine& b = l.line;
        if (l.depth != prev.depth || a.editable != b.editable)
            return false;
        if (l.dirX * head.dirX + l.dirY * head.dirY < 0.9999)
            return false;
        if (std::abs(a.size - b.size) > std::max(0.6, 0.12 * a.size))
            return false;
        if (a.bold != b.bold || a.italic != b.italic)
            return false;
        const double nx = -head.dirY, ny = head.dirX;
        const double step = (a.x - b.x) * nx + (a.y - b.y) * ny; // how far below the previous line
        if (step < 0.6 * a.size || step > 2.2 * a.size)
            return false;
        if (members.size() > 1 && std::abs(step - gapSum / double(members.size() - 1)) > 0.25 * a.size)
            return false;
        const double u0 = (b.x - head.line.x) * head.dirX + (b.y - head.line.y) * head.dirY;
        const double u1 = u0 + b.w;
        return u0 < maxU && u1 > minU; // the lines share some of their width
    };

    for (size_t i = 0; i < m_lines.size(); ++i) {
        const LaidOutLine& l = m_lines[i];
        if (!members.empty() && joins(l)) {
            const LaidOutLine& prev = m_lines[size_t(members.back())];
            const LaidOutLine& head = m_lines[size_t(members.front())];
            gapSum += (prev.line.x - l.line.x) * -head.dirY + (prev.line.y - l.line.y) * head.dirX;
            const double u0 = (l.line.x - head.line.x) * head.dirX + (l.line.y - head.line.y) * head.dirY;
            minU = std::min(minU, u0);
            maxU = std::max(maxU, u0 + l.line.w);
            members.push_back(int(i));
            continue;
        }
        finish();
        members.push_back(int(i));
        minU = 0;
        maxU = l.line.w;
    }
    finish();
    (void)content;
}

void PageTextLayout::buildImages(const EnginePageContent& content)
{
    for (const pdf::EngineImage& img : content.images) {
        const double xs[4] = {img.e, img.e + img.a, img.e + img.c, img.e + img.a + img.c};
        const double ys[4] = {img.f, img.f + img.b, img.f + img.d, img.f + img.b + img.d};
        const auto [minX, maxX] = std::minmax_element(std::begin(xs), std::end(xs));
        const auto [minY, maxY] = std::minmax_element(std::begin(ys), std::end(ys));
        PageImage p;
        p.id = idPrefix(img.depth) + QStringLiteral("i%1").arg(img.ordinal);
        p.page = m_page;
        switch (img.kind) {
        case pdf::EngineImage::Kind::XObject: p.kind = QStringLiteral("image"); break;
        case pdf::EngineImage::Kind::Inline: p.kind = QStringLiteral("inline"); break;
        case pdf::EngineImage::Kind::Mask: p.kind = QStringLiteral("mask"); break;
        }
        p.x = tidy(*minX);
        p.y = tidy(*minY);
        p.width = tidy(*maxX - *minX);
        p.height = tidy(*maxY - *minY);
        p.angle = degrees(img.a, img.b);
        p.pixelWidth = img.pixelWidth;
        p.pixelHeight = img.pixelHeight;
        p.editable = img.depth == 0 && img.kind != pdf::EngineImage::Kind::Mask;
        m_images.append(p);
    }
}

} // namespace parvel
