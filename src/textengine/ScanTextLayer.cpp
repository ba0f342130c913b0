/*
 * Reads a JSON plan into covers and paragraphs, then writes them as one run of content stream
 * operators appended to the page. The reading helpers accept a value only if it is present and has
 * the right JSON type; otherwise they throw through badPlan(), so nothing is drawn from a
 * half-read plan. Drawing then works in the plan's upright frame under a single transform: covers
 * first, text over them. Text operators and widths come from one OverlayText, which is finished
 * before the content is appended.
 */
#include "textengine/ScanTextLayer.h"

#include "pdf/Page.h"
#include "pdf/PageOverlay.h"
#include "textengine/PageTextEngine.h"
#include "textengine/ScanText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace parvel {
namespace {

using nlohmann::json;

[[noreturn]] void badPlan()
{
    throw EngineError(QStringLiteral("The text plan for this page can't be read."));
}

// Beyond a missing key or wrong type, a magnitude above 1e6 is refused, so later coordinate
// arithmetic stays within a modest range.
double number(const json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        badPlan();
    const double v = it->get<double>();
    if (!std::isfinite(v) || std::abs(v) > 1e6)
        badPlan();
    return v;
}

ScanText::RGB colour(const json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array() || it->size() != 3)
        badPlan();
    ScanText::RGB rgb{};
    for (size_t i = 0; i < 3; ++i) {
        if (!(*it)[i].is_number())
            badPlan();
        // Out-of-range components are pulled in rather than refused, so 1.2 becomes 1. A NaN would
        // pass through std::clamp unchanged, which is why finiteness is tested afterwards.
        rgb[i] = std::clamp((*it)[i].get<double>(), 0.0, 1.0);
        if (!std::isfinite(rgb[i]))
            badPlan();
    }
    return rgb;
}

QString text(const json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        badPlan();
    return QString::fromStdString(it->get<std::string>());
}

bool flag(const json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_boolean())
        badPlan();
    return it->get<bool>();
}

ScanText::Plan readPlan(const QByteArray& planJson)
{
    // With exceptions turned off, malformed JSON yields a discarded value that is not an object,
    // so syntax errors end in badPlan() like every other defect.
    const json root = json::parse(planJson.toStdString(), nullptr, false);
    if (!root.is_object() || !root.contains("covers") || !root["covers"].is_array() ||
        !root.contains("texts") || !root["texts"].is_array())
        badPlan();
    ScanText::Plan plan;
    for (const json& c : root["covers"]) {
        if (!c.is_object())
            badPlan();
        plan.covers.push_back({number(c, "x"), number(c, "y"), number(c, "width"),
                               number(c, "height"), colour(c, "fill")});
    }
    for (const json& t : root["texts"]) {
        if (!t.is_object())
            badPlan();
        ScanText::Para p;
        p.x = number(t, "x");
        p.top = number(t, "top");
        p.width = number(t, "width");
        p.text = text(t, "text");
        p.size = number(t, "size");
        p.color = colour(t, "color");
        p.family = text(t, "family");
        p.bold = flag(t, "bold");
        p.lineHeight = number(t, "lineHeight");
        // Zero and negative sizes pass number(), so the font size needs its own test.
        if (!(p.size > 0))
            badPlan();
        plan.texts.push_back(std::move(p));
    }
    // planJSON() omits the key for an unturned page, so its absence leaves the default of 0.
    if (const auto it = root.find("rotation"); it != root.end()) {
        if (!it->is_number_integer())
            badPlan();
        const int r = it->get<int>();
        if (r != 0 && r != 90 && r != 180 && r != 270)
            badPlan();
        plan.rotation = r;
    }
    return plan;
}

// Plain decimal (content streams have no exponent notation), at most four decimals.
QByteArray num(double v)
{
    // Four decimals are always written first, so stripping zeros stops at the point at the latest:
    // 12.5 gives "12.5000" then "12.5", and 100 gives "100." then "100". A tiny negative such as
    // -0.00001 ends as "-0" and is returned as "0".
    QByteArray s = QByteArray::number(v, 'f', 4);
    while (s.endsWith('0'))
        s.chop(1);
    if (s.endsWith('.'))
        s.chop(1);
    return s == "-0" ? QByteArray("0") : s;
}

QByteArray rgb(const ScanText::RGB& c)
{
    return num(c[0]) + ' ' + num(c[1]) + ' ' + num(c[2]);
}

// These are the names makePara() measures with, so the font set here is the one the size was
// fitted to. Any family other than "serif" gets Helvetica.
QString standardFont(const ScanText::Para& p)
{
    if (p.family == QLatin1String("serif"))
        return p.bold ? QStringLiteral("Times-Bold") : QStringLiteral("Times-Roman");
    return p.bold ? QStringLiteral("Helvetica-Bold") : QStringLiteral("Helvetica");
}

} // namespace

void applyScanPlan(const pdf::TextEngineDocument& document, int page, const QByteArray& planJson)
{
    const ScanText::Plan plan = readPlan(planJson);
    if (plan.texts.empty())
        throw EngineError(QStringLiteral("No text was found on this page."));
    try {
        const pdf::Document& doc = document.document();
        // The plan was measured on the page turned upright; this maps that frame back onto the
        // page's own coordinates.
        ScanText::Bitmap frame;
        frame.box = doc.page(page).mediaBox();
        frame.rotation = plan.rotation;
        frame.scale = 1;
        const QTransform m = frame.frameToPage();

        // The q here and the Q at the end keep the transform, colours and text scaling from
        // leaking into content drawn later.
        QByteArray ops = "q " + num(m.m11()) + ' ' + num(m.m12()) + ' ' + num(m.m21()) + ' ' +
                         num(m.m22()) + ' ' + num(m.dx()) + ' ' + num(m.dy()) + " cm\n";
        for (const ScanText::Cover& c : plan.covers) {
            ops += rgb(c.fill) + " rg " + num(c.x) + ' ' + num(c.y) + ' ' + num(c.width) + ' ' +
                   num(c.height) + " re f\n";
        }
        // Letters outside the standard fonts' encoding (Greek, Cyrillic, ...) come from embedded
        // fonts, so that the page's text reads back as what was recognised.
        pdf::OverlayText overlay(doc, page);
        for (const ScanText::Para& p : plan.texts) {
            const QString fontName = standardFont(p);
            const QStringList lines = p.text.split(QLatin1Char('\n'));
            const double step = p.lineHeight * p.size;
            ops += "BT " + rgb(p.color) + " rg\n";
            for (qsizetype i = 0; i < lines.size(); ++i) {
                // A blank line draws nothing but still counts in i, so the lines below it keep
                // their distance.
                if (lines[i].trimmed().isEmpty())
                    continue;
                const pdf::OverlayText::Shown shown = overlay.show(fontName, lines[i], p.size);
                // The set font is rarely as narrow as the scanned one; squeeze a line that would
                // run past the paragraph's width rather than let it spill over its neighbours.
                const double w = shown.width;
                const double scale =
                    (w > p.width && w > 0) ? std::max(50.0, 100 * p.width / w) : 100;
                // Undoes the 0.8 em that makePara() adds above the first baseline. With top 708,
                // size 10 and line height 1.2 the baselines are 700, 688, 676.
                const double baseline = p.top - 0.8 * p.size - double(i) * step;
                // Tz stays in force until it is set again, even across BT and ET, so it is written
                // for each line, 100 included. Tm is absolute, so no line depends on where the
                // previous one ended.
                ops += num(scale) + " Tz 1 0 0 1 " + num(p.x) + ' ' + num(baseline) + " Tm\n" +
                       shown.operators;
            }
            ops += "ET\n";
        }
        overlay.finish();
        ops += "Q";
        pdf::appendContent(doc, page, ops);
    } catch (const EngineError&) {
        throw;
    } catch (const Failure& e) {
        // Other failures keep their message but change type, so callers need to handle only
        // EngineError.
        throw EngineError(e.message());
    }
}

} // namespace parvel
