/*
 * Checks the steps from recognized lines to a written plan, using hand-made values and small
 * painted rasters instead of a real recognizer. Measured lines are grouped into paragraphs, each
 * paragraph is reduced to one size, family, weight and colour, and the plan holding covers and
 * paragraphs becomes JSON. For the recognition step a scripted recognizer fails on demand and
 * records its calls, so the order of retries and the threads used can be checked.
 */
#include "textengine/ScanText.h"

#include "AwaitTask.h"
#include "QtPrinters.h"
#include "SyntheticScan.h"

#include <QElapsedTimer>
#include <QThread>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <mutex>

using namespace parvel;
using namespace parvel::testscan;
using ScanText::Line;

namespace {

Line line(const char* text, double x, double baseline, double size = 12, double right = -1)
{
    Line l;
    l.text = QString::fromUtf8(text);
    l.x = x;
    l.right = right < 0 ? x + 200 : right;
    l.baseline = baseline;
    l.top = baseline + 0.72 * size;
    l.size = size;
    l.stem = 0.09;
    return l;
}

// Flattens each paragraph to one string, so two lines grouped together read "a+b" and a split
// shows as two entries.
QStringList texts(const std::vector<std::vector<Line>>& paras)
{
    QStringList out;
    for (const auto& p : paras) {
        QStringList lines;
        for (const Line& l : p)
            lines << l.text;
        out << lines.join(QLatin1Char('+'));
    }
    return out;
}

// At 12 points, a line joins the one above when the gap is over 6 and under 22.8 points, the left
// edges are less than 7.2 apart and the sizes are close. Later gaps must also match the
// paragraph's first one: 19 after 14 is off by 5, more than 0.35 x 12 = 4.2, while 18 is off by
// only 4. Input order does not matter, since lines are taken from the top down and then by x.
TEST(ScanTextParagraphs, GroupsLinesByPitchSizeAndLeftEdge)
{
    struct Case {
        const char* name;
        std::vector<Line> lines;
        QStringList expected;
    };
    const Case cases[] = {
        {"one line", {line("a", 72, 700)}, {"a"}},
        {"14 points apart", {line("b", 72, 686), line("a", 72, 700)}, {"a+b"}},
        {"24 points apart is not below 1.9 x 12", {line("a", 72, 700), line("b", 72, 676)}, {"a", "b"}},
        {"gap of half the size or less", {line("a", 72, 700), line("b", 72, 694)}, {"a", "b"}},
        {"left edge 0.6 x size away", {line("a", 72, 700), line("b", 79.2, 686)}, {"a", "b"}},
        {"left edge just within", {line("a", 72, 700), line("b", 79.1, 686)}, {"a+b"}},
        {"size differs too much", {line("a", 72, 700), line("b", 72, 686, 14.2)}, {"a", "b"}},
        {"third gap off the first by 0.35 x size", {line("a", 72, 700), line("b", 72, 686), line("c", 72, 667)},
         {"a+b", "c"}},
        {"third gap within", {line("a", 72, 700), line("b", 72, 686), line("c", 72, 668)}, {"a+b+c"}},
        // A right-column line between the baselines does not block a left-column line beside it...
        {"two columns side by side",
         {line("L1", 72, 700, 12, 250), line("R", 300, 693, 12, 500), line("L2", 72, 686, 12, 250)},
         {"L1+L2", "R"}},
        // ...but one that overlaps it horizontally does.
        {"overlapping line in between",
         {line("L1", 72, 700, 12, 250), line("R", 200, 693, 12, 500), line("L2", 72, 686, 12, 250)},
         {"L1", "R", "L2"}},
        {"equal baselines ordered by x", {line("right", 300, 700), line("left", 72, 700)}, {"left", "right"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(texts(ScanText::paragraphs(c.lines)), c.expected);
    }
}

TEST(ScanTextMakePara, OneLine)
{
    Line l = line("Hi", 72, 700, 12, 300);
    // Channels come out rounded to three decimals: 0.1234 becomes 0.123 and 0.0005 becomes 0.001.
    l.ink = {0.1234, 0.5, 0.0005};
    const ScanText::Para p = ScanText::makePara({l});
    EXPECT_EQ(p.size, 12);
    // A single line has no pitch to measure, so the line height falls back to 1.2.
    EXPECT_EQ(p.lineHeight, 1.2);
    EXPECT_DOUBLE_EQ(p.top, 700 + 0.8 * 12);
    EXPECT_EQ(p.x, 72);
    EXPECT_EQ(p.width, 228);
    EXPECT_EQ(p.text, QStringLiteral("Hi"));
    EXPECT_EQ(p.family, QStringLiteral("sans"));
    EXPECT_FALSE(p.bold);
    EXPECT_EQ(p.color, (ScanText::RGB{0.123, 0.5, 0.001}));
}

TEST(ScanTextMakePara, FamilyWeightAndLineHeight)
{
    // A right edge of 400 leaves 328 points of ink for one letter, so shrinking to the ink width
    // cannot disturb the expected sizes.
    auto serifLine = [](const char* t, double baseline, bool serif, double stem) {
        Line l = line(t, 72, baseline, 12, 400);
        l.serif = serif;
        l.stem = stem;
        return l;
    };
    struct Case {
        const char* name;
        std::vector<Line> lines;
        const char* family;
        bool bold;
        double size;
    };
    // Serif needs more than half of the lines: two of three are enough, one of two is not.
    const Case cases[] = {
        {"two serif lines of three", {serifLine("a", 700, true, 0.1), serifLine("b", 686, true, 0.1), serifLine("c", 672, false, 0.1)},
         "serif", false, 13.0}, // 12 x 0.72 / 0.662 = 13.05, to the quarter point
        {"half serif is sans", {serifLine("a", 700, true, 0.1), serifLine("b", 686, false, 0.1)}, "sans", false, 12},
        {"heavy stems", {serifLine("a", 700, false, 0.13), serifLine("b", 686, false, 0.2)}, "sans", true, 12},
        {"stem at the limit is not bold", {serifLine("a", 700, false, 0.128)}, "sans", false, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScanText::Para p = ScanText::makePara(c.lines);
        EXPECT_EQ(p.family, QString::fromLatin1(c.family));
        EXPECT_EQ(p.bold, c.bold);
        EXPECT_EQ(p.size, c.size);
        // Line height is a multiple of the final size, not of the measured 12: the serif case
        // gives 14 / 13 = 1.077.
        if (c.lines.size() > 1) {
            EXPECT_DOUBLE_EQ(p.lineHeight, 14 / p.size);
        }
        EXPECT_EQ(p.text.count(QLatin1Char('\n')), qsizetype(c.lines.size() - 1));
    }
}

TEST(ScanTextMakePara, SizeShrinksToTheInkWidthButNotBelowFourFifths)
{
    // "Hello" in Helvetica at 12 points sets 27.336 points wide.
    struct Case {
        double ink;
        double size;
    };
    // The factor is ink x 1.02 / 27.336, held between 0.8 and 1: 40 points of ink would give 1.49
    // and 20 would give 0.746.
    const Case cases[] = {
        {40, 12},    // wider ink keeps the base size
        {25, 11.25}, // 12 x 25 x 1.02 / 27.336 = 11.19
        {20, 9.5},   // the factor stops at 0.8: 9.6, to the quarter point
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ink);
        EXPECT_EQ(ScanText::makePara({line("Hello", 72, 700, 12, 72 + c.ink)}).size, c.size);
    }
}

TEST(ScanTextMakePara, ShortWordGetsTwiceTheSizeAsWidth)
{
    const ScanText::Para p = ScanText::makePara({line("I", 72, 700, 12, 75)});
    EXPECT_EQ(p.width, 2 * p.size);
}

// Gaps are positive when the lines run from the top down, and there is one fewer than there are
// lines.
TEST(ScanTextBaselineGaps, EachBaselineMinusTheNext)
{
    EXPECT_EQ(ScanText::baselineGaps({line("a", 0, 700), line("b", 0, 686), line("c", 0, 670)}),
              (std::vector<double>{14, 16}));
    EXPECT_TRUE(ScanText::baselineGaps({line("a", 0, 700)}).empty());
}

// Two lines of box letters: the upper one at rows 100-140, the lower one at rows 220-260.
struct TwoLineScan {
    ScanText::Bitmap bitmap;
    Letters upper, lower;
    TwoLineScan()
    {
        QImage image = paper(600, 400);
        lower.top = 220;
        paint(image, upper);
        paint(image, lower);
        bitmap = raster(image);
    }
};

TEST(ScanTextPlan, CoversKeepTheRecognizerOrderAndBadLinesAreLeftOut)
{
    const TwoLineScan scan;
    const QRectF blank = lineBox(scan.bitmap, 100, 300, 400, 340); // paper only
    // The lower line comes first and an unmeasurable one sits in between, so the two orders can be
    // told apart: covers keep this order, paragraphs are sorted by position.
    const QList<ScanText::RecognizedLine> recognized = {
        {QStringLiteral("lower"), boxAround(scan.bitmap, scan.lower)},
        {QStringLiteral("nothing"), blank},
        {QStringLiteral("upper"), boxAround(scan.bitmap, scan.upper)},
    };
    const auto plan = ScanText::planFromLines(scan.bitmap, recognized);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->covers.size(), 2u);
    // A cover's y counts up from the page bottom: about 32.8 for the lower line and 61.6 for the
    // upper.
    EXPECT_LT(plan->covers[0].y, plan->covers[1].y); // the lower line's cover first
    // 120 rows apart is over 1.9 x the size (40 / 0.72 rows): two paragraphs, the top one first.
    ASSERT_EQ(plan->texts.size(), 2u);
    EXPECT_EQ(plan->texts[0].text, QStringLiteral("upper"));
    EXPECT_EQ(plan->texts[1].text, QStringLiteral("lower"));
    EXPECT_EQ(plan->covers[0].fill, (ScanText::RGB{1, 1, 1}));

    // Without a single measurable line there is no plan at all, rather than an empty one, which
    // planJSON would refuse.
    EXPECT_FALSE(ScanText::planFromLines(scan.bitmap, {{QStringLiteral("nothing"), blank}}));
    EXPECT_FALSE(ScanText::planFromLines(scan.bitmap, {}));
}

TEST(ScanTextPlanJSON, CompactObjectWithEveryKey)
{
    ScanText::Plan plan;
    plan.covers.push_back({1.5, 2, 3, 4, {1, 0.5, 0}});
    ScanText::Para p;
    p.x = 72;
    p.top = 700.25;
    p.width = 200;
    p.text = QStringLiteral("Line \"one\"\nline two");
    p.size = 11.75;
    p.color = {0.1, 0.2, 0.3};
    p.family = QStringLiteral("serif");
    p.bold = true;
    p.lineHeight = 1.25;
    plan.texts.push_back(p);

    const QString text = ScanText::planJSON(plan);
    EXPECT_FALSE(text.contains(QLatin1Char(' ')) && !text.contains(QStringLiteral("Line \\\"one\\\"")));
    // Comparing parsed values ignores key order and treats 2 and 2.0 as equal. As the whole object
    // is compared, it also shows that no rotation key is written while rotation keeps its default.
    const auto json = nlohmann::json::parse(text.toStdString());
    EXPECT_EQ(json, nlohmann::json::parse(R"({"covers":[{"x":1.5,"y":2,"width":3,"height":4,"fill":[1,0.5,0]}],
        "texts":[{"x":72,"top":700.25,"width":200,"text":"Line \"one\"\nline two","size":11.75,
        "color":[0.1,0.2,0.3],"family":"serif","bold":true,"lineHeight":1.25}]})"));
    EXPECT_FALSE(text.contains(QLatin1Char('\n')));

    plan.rotation = 90;
    EXPECT_EQ(nlohmann::json::parse(ScanText::planJSON(plan).toStdString())["rotation"], 90);
}

TEST(ScanTextPlanJSON, AnEmptyOrUnwritablePlanIsAFailure)
{
    EXPECT_THROW(ScanText::planJSON(ScanText::Plan{}), ScanText::PlanFailure);
    ScanText::Plan plan;
    plan.texts.push_back({});
    // JSON has no number for NaN, so the plan must fail instead of passing on a broken size.
    plan.texts[0].size = std::nan("");
    EXPECT_THROW(ScanText::planJSON(plan), ScanText::PlanFailure);
}

// A stand-in recognizer that fails a given number of times, recording each call.
struct FlakyRecognizer {
    int failures = 0;
    std::vector<bool> cpuOnly;
    std::vector<QThread*> threads;
    std::mutex mutex;

    // The returned function holds this, so the recognizer must outlive the task that calls it.
    // Calls arrive on other threads, hence the lock.
    ScanText::RecognizeOnce fn()
    {
        return [this](const QImage&, bool cpu) {
            std::lock_guard lock(mutex);
            // Recorded before the throw, so failed attempts count too and the vector's size is the
            // current attempt's number: with failures at 2, attempts 1 and 2 throw and attempt 3
            // returns.
            cpuOnly.push_back(cpu);
            threads.push_back(QThread::currentThread());
            if (int(cpuOnly.size()) <= failures)
                throw ScanText::RecognitionFailure(QStringLiteral("attempt %1 failed").arg(cpuOnly.size()));
            return QList<ScanText::RecognizedLine>{{QStringLiteral(" \t\u00a0"), QRectF(0, 0, 1, 1)},
                                                   {QStringLiteral("  kept  "), QRectF(0, 0.5, 1, 0.1)},
                                                   {QStringLiteral("\n"), QRectF(0, 0.2, 1, 0.1)}};
        };
    }
};

TEST(ScanTextRecognize, RetriesOnTheProcessorThenAfterAPause)
{
    const QImage image = paper(10, 10);
    struct Case {
        int failures;
        std::vector<bool> calls;
        bool fails;
    };
    // The flag is true only for the second attempt. A third, normal attempt follows if that fails
    // too, and its error is final, so there are never more than three calls.
    const Case cases[] = {
        {0, {false}, false},
        {1, {false, true}, false},
        {2, {false, true, false}, false},
        {3, {false, true, false}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failures);
        FlakyRecognizer r;
        r.failures = c.failures;
        QElapsedTimer timer;
        timer.start();
        if (c.fails) {
            try {
                waitOrThrow(ScanText::recognize(image, r.fn()));
                ADD_FAILURE() << "no error";
            } catch (const ScanText::RecognitionFailure& e) {
                EXPECT_EQ(e.message(), QStringLiteral("attempt 3 failed"));
            }
        } else {
            const auto lines = waitOrThrow(ScanText::recognize(image, r.fn()));
            // Blank lines go; spaces around text and a bare line break stay.
            ASSERT_EQ(lines.size(), 2);
            EXPECT_EQ(lines[0].text, QStringLiteral("  kept  "));
            EXPECT_EQ(lines[1].text, QStringLiteral("\n"));
        }
        EXPECT_EQ(r.cpuOnly, c.calls);
        // Two failures lead to the pause before the third attempt, so at least half a second must
        // have passed.
        if (c.failures >= 2) {
            EXPECT_GE(timer.elapsed(), 500);
        }
        for (QThread* t : r.threads)
            EXPECT_NE(t, QThread::currentThread());
    }
}

// Three failures use up the attempts, so plan must end with the recognizer's exception instead of
// an empty result.
TEST(ScanTextPlan, PassesTheRecognizerErrorOn)
{
    const TwoLineScan scan;
    FlakyRecognizer r;
    r.failures = 3;
    EXPECT_THROW(waitOrThrow(ScanText::plan(scan.bitmap, r.fn())), ScanText::RecognitionFailure);
}

} // namespace
