/*
 * Turns recognised lines into an editing plan and writes that plan as JSON. Each line is measured
 * on the raster; those that can be measured give one cover each and are then grouped into
 * paragraphs, whose font, size, spacing and colour are settled by majority or median so that one
 * badly measured line has little effect. plan() runs this whole chain, recognition included, on a
 * worker, while planFromLines() does the same from lines already recognised. planJSON() is the
 * last gate, refusing plans that are empty or hold non-finite numbers.
 */
#include "textengine/ScanText.h"

#include "pdf/Base14Metrics.h"
#include "textengine/OffThread.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace parvel::ScanText {

namespace {

// Rounds to the nearest 1/steps: with steps 4, 10.2 becomes 41 / 4 = 10.25.
double roundTo(double value, double steps)
{
    return std::round(value * steps) / steps; // std::round rounds halves away from zero
}

// The measured size takes the tallest letters as 0.72 em; the capitals of the serif measuring
// face are only 0.662 em tall, so serif text is set that much larger.
constexpr double kSerifSizeFactor = 0.72 / 0.662;

} // namespace

Para makePara(const std::vector<Line>& lines)
{
    const size_t n = lines.size();
    const size_t serifLines = size_t(std::count_if(lines.begin(), lines.end(), [](const Line& l) { return l.serif; }));
    // Serif needs a strict majority: 3 lines of 4 make the paragraph serif, 2 of 4 leave it sans.
    const bool serif = n < 2 * serifLines;

    std::vector<double> sizes, stems, gaps = baselineGaps(lines);
    std::vector<double> channel[3];
    for (const Line& l : lines) {
        sizes.push_back(l.size);
        stems.push_back(l.stem);
        for (int k = 0; k < 3; ++k)
            channel[k].push_back(l.ink[size_t(k)]);
    }
    double base = median(sizes);
    if (serif)
        base *= kSerifSizeFactor;
    const bool bold = median(stems) > 0.128;

    const QString font = serif ? (bold ? QStringLiteral("Times-Bold") : QStringLiteral("Times-Roman"))
                               : (bold ? QStringLiteral("Helvetica-Bold") : QStringLiteral("Helvetica"));
    QStringList texts;
    for (const Line& l : lines)
        texts << l.text;
    // The widths are taken at the unreduced size, in the same font that applyScanPlan() will
    // choose, and are matched to the lines by index.
    const std::vector<double> setWidths = pdf::base14Widths(font, texts, base);
    double factor = 1;
    for (size_t i = 0; i < n; ++i) {
        const double ink = lines[i].right - lines[i].x;
        // The tightest line decides. Each may come out 2 percent wider than its ink: ink of 100
        // against a set width of 120 gives 102 / 120 = 0.85. Starting from 1 means text is never
        // enlarged, and lines without a usable width are passed over.
        if (setWidths[i] > 0 && ink > 0)
            factor = std::min(factor, ink * 1.02 / setWidths[i]);
    }
    // At most a fifth is taken off the size; what still doesn't fit is left to the horizontal
    // squeeze in applyScanPlan().
    factor = std::max(factor, 0.8);

    Para p;
    p.size = roundTo(base * factor, 4);
    // Divides by the size after fitting and rounding, so that lineHeight times size gives back the
    // measured gap: 12.3 / 10.25 = 1.2. A single line has no gap and takes 1.2.
    p.lineHeight = gaps.empty() ? 1.2 : median(gaps) / p.size;
    for (int k = 0; k < 3; ++k)
        p.color[size_t(k)] = roundTo(median(channel[k]), 1000);
    double minX = 0, maxRight = 0;
    if (n > 0) {
        minX = std::min_element(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.x < b.x; })->x;
        maxRight = std::max_element(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
                       return a.right < b.right;
                   })->right;
        // Derived from the final size, because applyScanPlan() subtracts the same 0.8 em to land
        // on the scanned baseline.
        p.top = lines.front().baseline + 0.8 * p.size;
    }
    p.x = minX;
    // At least two ems, so a very short line, such as a lone digit, has room and isn't squeezed to
    // its narrow ink.
    p.width = std::max(maxRight - minX, 2 * p.size);
    p.text = texts.join(QLatin1Char('\n'));
    p.family = serif ? QStringLiteral("serif") : QStringLiteral("sans");
    p.bold = bold;
    return p;
}

std::optional<Plan> planFromLines(const Bitmap& bitmap, const QList<RecognizedLine>& recognized)
{
    std::vector<Line> lines;
    for (const RecognizedLine& r : recognized) {
        // A line that can't be measured gets neither cover nor text, so its scanned image stays
        // visible.
        if (auto line = measure(bitmap, r.text, r.box))
            lines.push_back(std::move(*line));
    }
    if (lines.empty())
        return std::nullopt;
    Plan result;
    result.rotation = bitmap.rotation;
    for (const Line& l : lines)
        result.covers.push_back({l.cover.x(), l.cover.y(), l.cover.width(), l.cover.height(), l.paper});
    for (const auto& para : paragraphs(lines))
        result.texts.push_back(makePara(para));
    return result;
}

namespace {

// Recognition, measuring and grouping all run on one worker; the caller's thread only waits. The
// worker is built outside the coroutine so that its captures live in an ordinary frame.
detail::OffThread<std::optional<Plan>> planOnWorker(Bitmap bitmap, RecognizeOnce once)
{
    return detail::OffThread<std::optional<Plan>>([bitmap = std::move(bitmap), once = std::move(once)] {
        // The blocking form fits here because this already runs on the worker; its pause between
        // attempts holds up only that thread.
        return planFromLines(bitmap, recognizeBlocking(bitmap.image, once));
    });
}

} // namespace

QCoro::Task<std::optional<Plan>> plan(Bitmap bitmap, RecognizeOnce once)
{
    co_return co_await planOnWorker(std::move(bitmap), std::move(once));
}

QString planJSON(const Plan& plan)
{
    using nlohmann::json;
    auto fail = [] {
        return PlanFailure(QCoreApplication::translate("ScanText", "No text was found on this page."));
    };
    if (plan.texts.empty())
        throw fail();
    // Numbers are checked as they are written and judged once at the end. The JSON library would
    // write NaN or infinity as null, which readPlan() rejects as not a number.
    bool finite = true;
    auto number = [&finite](double v) {
        finite = finite && std::isfinite(v);
        return v;
    };
    auto colour = [&](const RGB& c) { return json::array({number(c[0]), number(c[1]), number(c[2])}); };

    json covers = json::array();
    for (const Cover& c : plan.covers) {
        covers.push_back({{"x", number(c.x)},
                          {"y", number(c.y)},
                          {"width", number(c.width)},
                          {"height", number(c.height)},
                          {"fill", colour(c.fill)}});
    }
    json texts = json::array();
    for (const Para& p : plan.texts) {
        texts.push_back({{"x", number(p.x)},
                         {"top", number(p.top)},
                         {"width", number(p.width)},
                         {"text", p.text.toStdString()},
                         {"size", number(p.size)},
                         {"color", colour(p.color)},
                         {"family", p.family.toStdString()},
                         {"bold", p.bold},
                         {"lineHeight", number(p.lineHeight)}});
    }
    if (!finite)
        throw PlanFailure(
            QCoreApplication::translate("ScanText", "The text of this page couldn't be measured."));
    json root = {{"covers", std::move(covers)}, {"texts", std::move(texts)}};
    if (plan.rotation != 0)
        root["rotation"] = plan.rotation;
    // Text from the recognizer is valid UTF-16 turned into UTF-8, so dump() cannot meet bad bytes;
    // replace any all the same rather than fail.
    return QString::fromStdString(root.dump(-1, ' ', false, json::error_handler_t::replace));
}

} // namespace parvel::ScanText
