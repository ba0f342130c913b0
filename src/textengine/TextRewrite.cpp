#include "textengine/TextRewrite.h"

#include "pdf/ContentRewrite.h"
#include "textengine/FontEmbedding.h"
#include "textengine/PageTextLayout.h"
#include "textengine/PageTextEngine.h"

#include <QStringList>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>

namespace parvel {

using json = nlohmann::json;
using pdf::PageRewrite;

namespace {

const QString kReplace = QStringLiteral("replace");
const QString kReplaceBlocks = QStringLiteral("replaceBlocks");
const QString kAddText = QStringLiteral("addText");
const QString kOwn = QStringLiteral("own");
const QString kSupplied = QStringLiteral("supplied");
const QString kRemoved = QStringLiteral("removed");

// Rounding of measured widths must not push text that fitted before onto a new line.
constexpr double kFitSlack = 0.5;

QString textArgument(const json& args, size_t index, const char* what)
{
    if (args.size() <= index || !args[index].is_string())
        throw EngineError(QStringLiteral("The engine needs %1.").arg(QString::fromUtf8(what)));
    return QString::fromStdString(args[index].get<std::string>());
}

json jsonArgument(const json& args, size_t index, const char* what)
{
    const QString text = textArgument(args, index, what);
    try {
        return json::parse(text.toStdString());
    } catch (const json::exception&) {
        throw EngineError(
            QStringLiteral("The engine needs %1 as JSON.").arg(QString::fromUtf8(what)));
    }
}

// The font file sent along, when there is one that may be embedded, as a single font (the
// first of a collection). A font whose licence forbids embedding is treated as if none had
// been sent.
std::optional<QByteArray> fontArgument(const json& args, size_t index)
{
    if (args.size() <= index || !args[index].is_string())
        return std::nullopt;
    const auto decoded =
        QByteArray::fromBase64Encoding(QByteArray::fromStdString(args[index].get<std::string>()),
                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty() || !fontAllowsEmbedding(decoded.decoded))
        return std::nullopt;
    return singleFont(decoded.decoded);
}

void setColor(float out[3], const QList<double>& color)
{
    for (int i = 0; i < 3; ++i)
        out[i] = color.size() >= 3 ? float(std::clamp(color[i], 0.0, 1.0)) : 0.0f;
}

QString familyOf(bool serif, bool mono)
{
    return mono ? QStringLiteral("mono") : serif ? QStringLiteral("serif") : QStringLiteral("sans");
}

bool isBlankText(const QString& text)
{
    return text.trimmed().isEmpty();
}

std::vector<pdf::GlyphSpot> spotsOf(const LaidOutLine& line, const pdf::EnginePageContent& content)
{
    std::vector<pdf::GlyphSpot> spots;
    spots.reserve(line.glyphs.size());
    for (int gi : line.glyphs) {
        const pdf::EngineGlyph& g = content.glyphs[size_t(gi)];
        pdf::GlyphSpot s;
        s.x = g.x;
        s.y = g.y;
        s.text = g.text;
        std::copy(std::begin(g.color), std::end(g.color), s.color);
        s.invisible = g.invisible;
        spots.push_back(std::move(s));
    }
    return spots;
}

// One laid-out line of new text: its words and whether it ends a paragraph (justified text
// leaves the last line of a paragraph as it is).
struct SetLine {
    QString text;
    bool lastOfParagraph = true;
};

// The fonts new text is set in. Most text is set in one font; a paragraph drawn in several
// (a list item's bullet from a symbol font, its words from a text font) keeps them: each
// character takes the first of `fonts` that has it, and only a character none of them has takes
// `fallback`.
struct FontChoice {
    std::vector<int> fonts;
    int fallback = -1;

    bool single() const { return fonts.size() == 1 && fallback < 0; }
};

// A stretch of text set in one font.
struct Run {
    int font = -1;
    QString text;
};

std::vector<Run> runsOf(const PageRewrite& rw, const FontChoice& choice, const QString& text)
{
    if (choice.single())
        return {{choice.fonts.front(), text}};
    std::vector<Run> runs;
    for (const uint u : text.toUcs4()) {
        const QString ch = QString::fromUcs4(reinterpret_cast<const char32_t*>(&u), 1);
        int font = -1;
        // Spaces go with the text before them.
        if (ch.trimmed().isEmpty() && !runs.empty()) {
            font = runs.back().font;
        } else {
            for (const int f : choice.fonts) {
                if (rw.canDraw(f, ch)) {
                    font = f;
                    break;
                }
            }
            if (font < 0)
                font = choice.fallback >= 0 ? choice.fallback : choice.fonts.front();
        }
        if (runs.empty() || runs.back().font != font)
            runs.push_back({font, QString()});
        runs.back().text += ch;
    }
    return runs;
}

double widthOf(const PageRewrite& rw, const FontChoice& choice, const QString& text, double size)
{
    double w = 0;
    for (const Run& run : runsOf(rw, choice, text))
        w += rw.width(run.font, run.text, size);
    return w;
}

// Breaks text into lines no wider than `width` (the first line) and `restWidth` (the lines after
// it, which a hanging indent makes narrower); line feeds always break. A word wider than the
// whole width is broken between characters.
std::vector<SetLine> wrap(const PageRewrite& rw, const FontChoice& fonts, const QString& text,
                          double size, double width, std::optional<double> restWidth = {})
{
    std::vector<SetLine> out;
    const auto fits = [&](const QString& s) {
        const double room = out.empty() ? width : restWidth.value_or(width);
        return room <= 0 || widthOf(rw, fonts, s, size) <= room + kFitSlack;
    };
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QString current;
        for (const QString& word : paragraph.split(QLatin1Char(' '))) {
            const QString candidate = current.isEmpty() ? word : current + QLatin1Char(' ') + word;
            if (fits(candidate)) {
                current = candidate;
                continue;
            }
            if (!current.isEmpty())
                out.push_back({current, false});
            current.clear();
            for (QChar ch : word) {
                if (!current.isEmpty() && !fits(current + ch)) {
                    out.push_back({current, false});
                    current.clear();
                }
                current += ch;
            }
        }
        out.push_back({current, true});
    }
    return out;
}

struct Placement {
    double x = 0, y = 0;       // first baseline's origin
    double dirX = 1, dirY = 0; // along the baseline
    double width = 0;          // 0: no wrapping, no alignment room
    double indent = 0;         // how much further along the lines after the first start
    double lineHeight = 0;     // baseline to baseline
    QString align;
    double size = 12;
    float color[3] = {0, 0, 0};
    bool invisible = false; // new text replacing an unpainted text layer stays unpainted
};

void setText(PageRewrite& rw, const FontChoice& fonts, const std::vector<SetLine>& lines,
             const Placement& at)
{
    const double nx = -at.dirY, ny = at.dirX;
    for (size_t i = 0; i < lines.size(); ++i) {
        const SetLine& l = lines[i];
        const double indent = i > 0 ? at.indent : 0.0;
        pdf::TextDraw d;
        d.size = at.size;
        d.dirX = at.dirX;
        d.dirY = at.dirY;
        d.invisible = at.invisible;
        std::copy(std::begin(at.color), std::end(at.color), d.color);
        double offset = indent;
        if (at.width > 0) {
            const double w = widthOf(rw, fonts, l.text, at.size);
            const double room = at.width - indent - w;
            if (at.align == QLatin1String("center"))
                offset += room / 2;
            else if (at.align == QLatin1String("right"))
                offset += room;
            else if (at.align == QLatin1String("justify") && !l.lastOfParagraph && room > 0) {
                const auto spaces = l.text.count(QLatin1Char(' '));
                if (spaces > 0)
                    d.wordSpacing = room / double(spaces);
            }
        }
        const double down = double(i) * at.lineHeight;
        for (const Run& run : runsOf(rw, fonts, l.text)) {
            d.text = run.text;
            d.x = at.x + at.dirX * offset - nx * down;
            d.y = at.y + at.dirY * offset - ny * down;
            if (!run.text.isEmpty())
                rw.draw(run.font, d);
            offset += rw.width(run.font, run.text, at.size) +
                      d.wordSpacing * double(run.text.count(QLatin1Char(' ')));
        }
    }
}

// The font that sets new text: the text's own font when it has every letter, else the font
// file sent along, else the closest standard font. Answers the font and its plan.
std::pair<int, QString> chooseFont(PageRewrite& rw, std::optional<int> group, const QString& text,
                                   const std::optional<QByteArray>& supplied, const QString& family,
                                   bool bold, bool italic)
{
    if (group) {
        const int own = rw.ownFont(*group);
        if (own >= 0 && rw.canDraw(own, text))
            return {own, kOwn};
    }
    if (supplied) {
        const int font = rw.suppliedFont(*supplied);
        if (font >= 0 && rw.canDraw(font, text))
            return {font, kSupplied};
    }
    const QString name = standardFontName(family, bold, italic);
    const int font = rw.standardFont(name);
    if (font < 0)
        throw EngineError(QStringLiteral("The standard font %1 isn't available.").arg(name));
    return {font, name};
}

// The fonts that set a paragraph's new text. A paragraph drawn in several fonts of its own keeps
// them, each character in the first that has it; only letters none of them has take the font
// `chooseFont` falls back to, and only then does the plan name that font. A paragraph in one
// font is set as `chooseFont` says.
std::pair<FontChoice, QString> chooseFonts(PageRewrite& rw, std::optional<int> group,
                                           const QString& text,
                                           const std::optional<QByteArray>& supplied,
                                           const QString& family, bool bold, bool italic)
{
    if (group) {
        const int own = rw.ownFont(*group);
        const std::vector<int> fonts = rw.ownFonts(*group);
        if (fonts.size() > 1 && !(own >= 0 && rw.canDraw(own, text))) {
            QString missing;
            for (const uint u : text.toUcs4()) {
                const QString ch = QString::fromUcs4(reinterpret_cast<const char32_t*>(&u), 1);
                if (std::none_of(fonts.begin(), fonts.end(),
                                 [&](int f) { return rw.canDraw(f, ch); }))
                    missing += ch;
            }
            if (missing.isEmpty())
                return {FontChoice{fonts}, kOwn};
            const auto [fallback, plan] =
                chooseFont(rw, std::nullopt, missing, supplied, family, bold, italic);
            return {FontChoice{fonts, fallback}, plan};
        }
    }
    const auto [font, plan] = chooseFont(rw, group, text, supplied, family, bold, italic);
    return {FontChoice{{font}}, plan};
}

// What several edits' plans say together: a standard font when one was needed, else the font
// sent along when it was used, else the own font; "removed" only when every edit removed text.
QString combinedPlan(const std::vector<QString>& plans)
{
    for (const QString& p : plans) {
        if (p != kOwn && p != kSupplied && p != kRemoved)
            return p;
    }
    if (std::find(plans.begin(), plans.end(), kSupplied) != plans.end())
        return kSupplied;
    if (std::find(plans.begin(), plans.end(), kOwn) != plans.end())
        return kOwn;
    return kRemoved;
}

QString answer(const pdf::TextEngineDocument& doc, const std::optional<QString>& plan)
{
    json out = json::object();
    out["pdf"] = doc.save().toBase64().toStdString();
    if (plan)
        out["plan"] = plan->toStdString();
    return QString::fromStdString(out.dump());
}

QString replaceLine(pdf::TextEngineDocument& doc, int page, const json& args)
{
    const QString id = textArgument(args, 1, "the line's id");
    const QString text = textArgument(args, 2, "the new text");
    const std::optional<QByteArray> supplied = fontArgument(args, 3);

    const pdf::EnginePageContent content = doc.readPage(page);
    const PageTextLayout layout(page, content);
    const auto& lines = layout.lines();
    const auto it = std::find_if(lines.begin(), lines.end(),
                                 [&](const LaidOutLine& l) { return l.line.id == id; });
    if (it == lines.end())
        throw EngineError(
            QStringLiteral("There is no line “%1” on page %2.").arg(id).arg(page + 1));
    const LaidOutLine& line = *it;
    if (!line.line.editable)
        throw EngineError(QStringLiteral("This line can't be changed."));

    PageRewrite rw(doc, page);
    rw.remove({spotsOf(line, content)});
    if (rw.removedCount(0) == 0)
        throw EngineError(
            QStringLiteral("The line's text couldn't be found in the page's content."));

    QString plan = kRemoved;
    if (!isBlankText(text)) {
        const TextLine& l = line.line;
        const auto [font, chosen] =
            chooseFont(rw, 0, text, supplied, familyOf(l.serif, l.mono), l.bold, l.italic);
        plan = chosen;
        Placement at;
        at.x = l.x;
        at.y = l.y;
        at.dirX = line.dirX;
        at.dirY = line.dirY;
        at.size = l.size;
        at.lineHeight = l.size * 1.2;
        at.invisible = content.glyphs[size_t(line.glyphs.front())].invisible;
        setColor(at.color, l.color);
        std::vector<SetLine> set;
        for (const QString& part : text.split(QLatin1Char('\n')))
            set.push_back({part, true});
        setText(rw, FontChoice{{font}}, set, at);
    }
    rw.commit();
    return answer(doc, plan);
}

// One paragraph's edit, with every style value settled.
struct BlockPlan {
    const LaidOutBlock* block = nullptr;
    BlockEdit edit;
    double size = 12, lineHeight = 14.4;
    QList<double> color;
    bool bold = false, italic = false;
    QString family, align;
    double dx = 0, dy = 0, width = 0;
    bool fontChanged = false, looksSame = false;
    // When only some lines of a paragraph change and each still fits where it was, only those
    // lines are taken off and set again, each on its own baseline; the others stay untouched.
    std::vector<size_t> changedLines; // indexes into block->lines
    QString lineAlign; // how the changed lines sit: "left", "right" or "center"
};

BlockPlan settle(const LaidOutBlock& laid, const BlockEdit& edit)
{
    const TextBlock& b = laid.block;
    BlockPlan p;
    p.block = &laid;
    p.edit = edit;
    const BlockStyle st = edit.style.value_or(BlockStyle{});
    p.size = st.size.value_or(b.size);
    if (!(p.size > 0))
        throw EngineError(QStringLiteral("The text size must be above 0."));
    const double scale = b.size > 0 ? p.size / b.size : 1.0;
    p.lineHeight = st.lineHeight ? *st.lineHeight * p.size : b.lineHeight * scale;
    p.color = st.color.value_or(b.color);
    p.bold = st.bold.value_or(b.bold);
    p.italic = st.italic.value_or(b.italic);
    p.family = st.family.value_or(familyOf(b.serif, b.mono));
    p.align = st.align.value_or(QStringLiteral("left"));
    const BlockEdit::Box box = edit.box.value_or(BlockEdit::Box{});
    p.dx = box.x ? *box.x - b.x : 0.0;
    p.dy = box.top ? *box.top - b.top : 0.0;
    p.width = box.width.value_or(b.width);
    p.fontChanged =
        p.bold != b.bold || p.italic != b.italic || p.family != familyOf(b.serif, b.mono);
    p.looksSame = !p.fontChanged && p.size == b.size && p.color == b.color && !st.lineHeight &&
                  !st.align && (!box.width || *box.width == b.width);
    return p;
}


// A line's extent along the paragraph's first baseline, from that line's start.
std::pair<double, double> extentOf(const LaidOutLine& line, const LaidOutLine& first)
{
    const double u0 =
        (line.line.x - first.line.x) * first.dirX + (line.line.y - first.line.y) * first.dirY;
    return {u0, u0 + line.line.w};
}

// About how wide `text` is in the font that drew `line`: each letter as wide as the same letter
// drawn in that font on the page, a letter the page doesn't show as wide as the line's average.
double estimatedWidth(const LaidOutLine& line, const pdf::EnginePageContent& content,
                      const QString& text, double size)
{
    std::map<QString, double> perSize;
    for (const pdf::EngineGlyph& g : content.glyphs)
        if (g.font == line.font && g.size > 0 && !perSize.count(g.text))
            perSize[g.text] = g.advance / g.size;
    double sum = 0;
    int count = 0;
    for (int gi : line.glyphs) {
        const pdf::EngineGlyph& g = content.glyphs[size_t(gi)];
        if (g.size > 0) {
            sum += g.advance / g.size;
            ++count;
        }
    }
    const double average = count > 0 ? sum / count : 0.5;
    double width = 0;
    for (const uint u : text.toUcs4()) {
        const QString ch = QString::fromUcs4(reinterpret_cast<const char32_t*>(&u), 1);
        const auto it = perSize.find(ch);
        width += (it != perSize.end() ? it->second : average) * size;
    }
    return width;
}

// Settles which lines of a paragraph an edit changes when it keeps the paragraph's lines: the
// same number of lines, the same look and place, and every changed line of several words
// fitting the paragraph's width where it stands. Leaves `changedLines` empty when the paragraph
// is set anew.
void planChangedLines(BlockPlan& p, const PageTextLayout& layout,
                      const pdf::EnginePageContent& content)
{
    const LaidOutBlock& laid = *p.block;
    if (p.edit.keepLines || !p.looksSame || p.dx != 0 || p.dy != 0 || p.edit.box ||
        laid.lines.size() < 2 || isBlankText(p.edit.text))
        return;
    const QStringList parts = p.edit.text.split(QLatin1Char('\n'));
    if (size_t(parts.size()) != laid.lines.size())
        return;
    const LaidOutLine& first = layout.lines()[size_t(laid.lines.front())];
    double minU = 1e300, maxU = -1e300;
    bool sameLeft = true, sameRight = true, sameMiddle = true;
    const auto [left0, right0] = extentOf(first, first);
    for (int li : laid.lines) {
        const auto [u0, u1] = extentOf(layout.lines()[size_t(li)], first);
        minU = std::min(minU, u0);
        maxU = std::max(maxU, u1);
        sameLeft = sameLeft && std::abs(u0 - left0) <= 0.5;
        sameRight = sameRight && std::abs(u1 - right0) <= 0.5;
        sameMiddle = sameMiddle && std::abs((u0 + u1) - (left0 + right0)) <= 1.0;
    }
    const QString align = sameLeft || !(sameRight || sameMiddle)
                              ? QStringLiteral("left")
                              : sameRight ? QStringLiteral("right") : QStringLiteral("center");
    std::vector<size_t> changed;
    for (size_t k = 0; k < laid.lines.size(); ++k) {
        const LaidOutLine& line = layout.lines()[size_t(laid.lines[k])];
        if (parts[qsizetype(k)] == line.line.text)
            continue;
        const auto [u0, u1] = extentOf(line, first);
        const double room = align == QLatin1String("left")    ? maxU - u0
                            : align == QLatin1String("right") ? u1 - minU
                                                              : maxU - minU;
        // A line that no longer fits sets the paragraph anew, wrapped at its spaces; a single
        // word (a cell of a column) stays on its line rather than being broken.
        const QString& text = parts[qsizetype(k)];
        if (text.trimmed().contains(QLatin1Char(' ')) &&
            estimatedWidth(line, content, text, p.size) > room + kFitSlack)
            return;
        changed.push_back(k);
    }
    p.changedLines = std::move(changed);
    p.lineAlign = align;
}

QString replaceBlocks(pdf::TextEngineDocument& doc, int page, const json& args)
{
    const json list = jsonArgument(args, 1, "the list of paragraph edits");
    if (!list.is_array())
        throw EngineError(QStringLiteral("The paragraph edits must be a list."));
    std::vector<BlockEdit> edits;
    try {
        for (const json& item : list)
            edits.push_back(engine_json::blockEditFrom(item));
    } catch (const DecodeFailure&) {
        throw EngineError(QStringLiteral("A paragraph edit isn't valid."));
    }
    const std::optional<QByteArray> supplied = fontArgument(args, 2);

    const pdf::EnginePageContent content = doc.readPage(page);
    const PageTextLayout layout(page, content);
    std::vector<BlockPlan> plans;
    std::set<QString> seen;
    for (const BlockEdit& e : edits) {
        const auto& blocks = layout.blocks();
        const auto it = std::find_if(blocks.begin(), blocks.end(),
                                     [&](const LaidOutBlock& b) { return b.block.id == e.id; });
        if (it == blocks.end())
            throw EngineError(
                QStringLiteral("There is no paragraph “%1” on page %2.").arg(e.id).arg(page + 1));
        if (!it->block.editable)
            throw EngineError(QStringLiteral("This paragraph can't be changed."));
        if (!seen.insert(e.id).second)
            throw EngineError(
                QStringLiteral("The paragraph “%1” is changed twice in one edit.").arg(e.id));
        plans.push_back(settle(*it, e));
        planChangedLines(plans.back(), layout, content);
    }

    PageRewrite rw(doc, page);
    std::vector<std::vector<pdf::GlyphSpot>> groups;
    for (const BlockPlan& p : plans) {
        std::vector<pdf::GlyphSpot> spots;
        const auto take = [&](int li) {
            auto more = spotsOf(layout.lines()[size_t(li)], content);
            spots.insert(spots.end(), more.begin(), more.end());
        };
        if (p.changedLines.empty()) {
            for (int li : p.block->lines)
                take(li);
        } else {
            for (size_t k : p.changedLines)
                take(p.block->lines[k]);
        }
        groups.push_back(std::move(spots));
    }
    rw.remove(groups);

    std::vector<QString> answers;
    for (size_t i = 0; i < plans.size(); ++i) {
        const BlockPlan& p = plans[i];
        const int group = int(i);
        const TextBlock& b = p.block->block;
        if (rw.removedCount(group) == 0)
            throw EngineError(
                QStringLiteral("The paragraph's text couldn't be found in the page's content."));
        if (isBlankText(p.edit.text)) {
            answers.push_back(kRemoved);
            continue;
        }
        // Moving a paragraph without changing it draws the very same glyphs again.
        if (p.edit.keepLines && p.edit.text == b.text && p.looksSame) {
            try {
                rw.redraw(group, p.dx, p.dy);
                answers.push_back(kOwn);
                continue;
            } catch (const Failure&) {
                // Codes that couldn't be told: set the text anew below.
            }
        }
        const auto [fonts, chosen] =
            chooseFonts(rw, p.fontChanged ? std::nullopt : std::optional<int>(group), p.edit.text,
                        p.fontChanged ? std::nullopt : supplied, p.family, p.bold, p.italic);
        answers.push_back(chosen);

        const LaidOutLine& first = layout.lines()[size_t(p.block->lines.front())];
        Placement at;
        at.size = p.size;
        at.lineHeight = p.lineHeight;
        at.align = p.align;
        at.dirX = first.dirX;
        at.dirY = first.dirY;
        at.invisible = content.glyphs[size_t(first.glyphs.front())].invisible;
        setColor(at.color, p.color);
        if (!p.changedLines.empty()) {
            // Each changed line sits where it was, as the paragraph's lines sit: from its start,
            // towards its end, or about its middle.
            const QStringList parts = p.edit.text.split(QLatin1Char('\n'));
            for (size_t k : p.changedLines) {
                const LaidOutLine& old = layout.lines()[size_t(p.block->lines[k])];
                Placement one = at;
                one.x = old.line.x;
                one.y = old.line.y;
                one.dirX = old.dirX;
                one.dirY = old.dirY;
                one.align = p.lineAlign;
                one.width = p.lineAlign == QLatin1String("left") ? 0.0 : old.line.w;
                one.invisible = content.glyphs[size_t(old.glyphs.front())].invisible;
                setText(rw, fonts, {{parts[qsizetype(k)], true}}, one);
            }
            continue;
        }
        if (p.edit.keepLines) {
            // Every line stays on its own baseline; lines beyond the old ones continue below.
            const QStringList parts = p.edit.text.split(QLatin1Char('\n'));
            double x = 0, y = 0;
            for (qsizetype k = 0; k < parts.size(); ++k) {
                if (size_t(k) < p.block->lines.size()) {
                    const TextLine& old = layout.lines()[size_t(p.block->lines[size_t(k)])].line;
                    x = old.x + p.dx;
                    y = old.y + p.dy;
                } else {
                    x -= -at.dirY * p.lineHeight;
                    y -= at.dirX * p.lineHeight;
                }
                Placement one = at;
                one.x = x;
                one.y = y;
                one.width = 0;
                setText(rw, fonts, {{parts[k], true}}, one);
            }
            continue;
        }
        const double scale = b.size > 0 ? p.size / b.size : 1.0;
        if (std::abs(at.dirY) < 1e-6 && at.dirX > 0) {
            at.x = b.x + p.dx;
            at.y = (b.top + p.dy) - (b.top - b.firstBaseline) * scale;
        } else {
            at.x = first.line.x + p.dx;
            at.y = first.line.y + p.dy;
        }
        at.width = p.width;
        // A hanging indent (a list item whose lines start after its bullet) stays: the lines
        // after the first start where the paragraph's second line started.
        if (p.block->lines.size() > 1 && std::abs(at.dirY) < 1e-6 && at.dirX > 0) {
            const TextLine& second = layout.lines()[size_t(p.block->lines[1])].line;
            const double indent = (second.x - first.line.x) * scale;
            if (indent > 0.5 && indent < p.width / 2)
                at.indent = indent;
        }
        // A one-line paragraph (a heading, a label) keeps to one line unless given a width.
        const bool oneLine = p.block->lines.size() == 1 && !(p.edit.box && p.edit.box->width);
        setText(rw, fonts,
                wrap(rw, fonts, p.edit.text, p.size, oneLine ? 0.0 : p.width,
                     oneLine ? 0.0 : p.width - at.indent),
                at);
    }
    rw.commit();
    return answer(doc, combinedPlan(answers));
}

QString addText(pdf::TextEngineDocument& doc, int page, const json& args)
{
    NewText t;
    try {
        t = engine_json::newTextFrom(jsonArgument(args, 1, "the new text"));
    } catch (const DecodeFailure&) {
        throw EngineError(QStringLiteral("The new text isn't valid."));
    }
    if (!(t.size > 0))
        throw EngineError(QStringLiteral("The text size must be above 0."));
    const std::optional<QByteArray> supplied = fontArgument(args, 2);

    PageRewrite rw(doc, page);
    rw.remove({});
    if (!isBlankText(t.text)) {
        const auto [font, chosen] =
            chooseFont(rw, std::nullopt, t.text, supplied, t.family, t.bold, t.italic);
        (void)chosen;
        Placement at;
        at.size = t.size;
        at.lineHeight = t.size * 1.2;
        at.align = t.align;
        at.width = t.width;
        // The first baseline lies one ascent below the box's top edge, "below" meaning against
        // the direction that is up for the text (the baseline turned a quarter to the left).
        const double radians = qDegreesToRadians(std::isfinite(t.angle) ? t.angle : 0.0);
        // Quarter turns come out exact, so that text on a turned page keeps a clean matrix.
        const auto exact = [](double v) { return std::abs(v) < 1e-12 ? 0.0 : v; };
        at.dirX = exact(std::cos(radians));
        at.dirY = exact(std::sin(radians));
        const double ascent = rw.ascender(font) * t.size;
        at.x = t.x + at.dirY * ascent;
        at.y = t.top - at.dirX * ascent;
        setColor(at.color, t.color);
        const FontChoice fonts{{font}};
        setText(rw, fonts, wrap(rw, fonts, t.text, t.size, t.width), at);
    }
    rw.commit();
    return answer(doc, std::nullopt);
}

} // namespace

bool isTextRewriteCommand(const QString& command)
{
    return command == kReplace || command == kReplaceBlocks || command == kAddText;
}

QString runTextRewrite(pdf::TextEngineDocument& doc, int page, const QString& command,
                       const json& args)
{
    try {
        if (command == kReplace)
            return replaceLine(doc, page, args);
        if (command == kReplaceBlocks)
            return replaceBlocks(doc, page, args);
        return addText(doc, page, args);
    } catch (const EngineError&) {
        throw;
    } catch (const Failure& e) {
        throw EngineError(e.message());
    }
}

QString standardFontName(const QString& family, bool bold, bool italic)
{
    if (family == QLatin1String("mono")) {
        static const char* names[] = {"Courier", "Courier-Bold", "Courier-Oblique",
                                      "Courier-BoldOblique"};
        return QString::fromLatin1(names[(bold ? 1 : 0) + (italic ? 2 : 0)]);
    }
    if (family == QLatin1String("serif")) {
        static const char* names[] = {"Times-Roman", "Times-Bold", "Times-Italic",
                                      "Times-BoldItalic"};
        return QString::fromLatin1(names[(bold ? 1 : 0) + (italic ? 2 : 0)]);
    }
    static const char* names[] = {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique",
                                  "Helvetica-BoldOblique"};
    return QString::fromLatin1(names[(bold ? 1 : 0) + (italic ? 2 : 0)]);
}

} // namespace parvel
