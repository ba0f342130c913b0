#include "tools/SizeEstimator.h"

#include "fixtures/PdfBuilder.h"
#include "tools/FileSize.h"
#include "ToolsTestSupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::test;

namespace {

TEST(SizeEstimatorRules, NineOrMoreImagesAreSampledAtSixSpreadPositions)
{
    EXPECT_EQ(SizeEstimator::chosenFiles("image", 9), (QList<int>{0, 1, 3, 4, 6, 8}));
    EXPECT_EQ(SizeEstimator::chosenFiles("image", 8), (QList<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(SizeEstimator::chosenFiles("image", 100), (QList<int>{0, 19, 39, 59, 79, 99}));
    EXPECT_EQ(SizeEstimator::chosenFiles("pages", 10).size(), 10);
}

TEST(SizeEstimatorRules, FilesNotMeasuredYetFollowTheMeasuredRatio)
{
    EXPECT_EQ(SizeEstimator::extrapolate(500, 1000, 4000), 2000);
    EXPECT_EQ(SizeEstimator::extrapolate(0, 0, 3000), 3000); // nothing measured weighs: ratio 1
    EXPECT_EQ(SizeEstimator::extrapolate(4000, 4000, 4000), 4000);
    EXPECT_EQ(SizeEstimator::extrapolate(std::numeric_limits<qint64>::max(), 1, 1000),
              std::nullopt);
}

TEST(SizeEstimatorRules, Labels)
{
    struct Case {
        SizeFigure figure;
        QString label;
    };
    const std::vector<Case> cases = {
        {{1000000, 960000, std::nullopt, false}, QStringLiteral("≈ 960 KB")},
        {{1000000, 975000, std::nullopt, false}, QStringLiteral("Already small")},
        {{1000000, 970000, std::nullopt, false}, QStringLiteral("Already small")},
        {{1000000, 1500000, std::nullopt, true}, QStringLiteral("≈ 1.5 MB")},
        {{10, 10, QStringLiteral("1600 × 1200"), false}, QStringLiteral("1600 × 1200")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.figure.label(), c.label);
}

class Estimator : public ::testing::Test {
protected:
    QString pdf(const QString& name, int pages)
    {
        const QString file = m_dir.filePath(name);
        fixtures::PdfBuilder().addNumberedPages(pages).writeTo(file);
        return file;
    }
    bool settled(SizeEstimator& estimator, int count)
    {
        return waitUntil([&] { return estimator.figures().size() == count; });
    }
    QTemporaryDir m_dir;
};

TEST_F(Estimator, SignatureNamesFilesAndEveryTarget)
{
    Tool tool = pagesCompressTool();
    ToolPresets::Item custom;
    custom.id = "custom";
    tool.presets->custom = custom;
    const QString file = pdf("a.pdf", 1);
    SizeEstimator estimator;
    estimator.setTrialCompression(false); // the arithmetic, on sizes per page
    estimator.refresh(tool, {file}, {{"level", "medium"}});
    const QString size = QString::number(fileSize(file));
    EXPECT_EQ(estimator.signature(), file + "#" + size +
                                         "@small:kbPerPage=1,level=small;medium:kbPerPage=2,"
                                         "level=medium;custom:level=custom");
    // Without an estimate kind, or without files, everything is cleared.
    estimator.refresh(tool, {}, {});
    EXPECT_TRUE(estimator.signature().isEmpty());
    EXPECT_TRUE(estimator.figures().isEmpty());
}

TEST_F(Estimator, FiguresExtrapolateAndTheCompressKeepRuleCountsNearMissesAsUnchanged)
{
    const QString file = pdf("ten.pdf", 10);
    const qint64 size = fileSize(file);
    Tool tool = pagesCompressTool();
    // "medium" comes out at 98.5 % of the input: not worth it, so it counts as unchanged.
    tool.presets->items[0].values["kbPerPage"] = JSONValue::number(double(size) * 0.5 / 10240);
    tool.presets->items[1].values["kbPerPage"] = JSONValue::number(double(size) * 0.985 / 10240);
    SizeEstimator estimator;
    estimator.setTrialCompression(false); // the arithmetic, on sizes per page
    QSignalSpy changes(&estimator, &SizeEstimator::figuresChanged);
    estimator.refresh(tool, {file}, {{"level", "small"}});
    ASSERT_TRUE(settled(estimator, 2));
    const SizeFigure small = estimator.figures().value("small");
    EXPECT_EQ(small.before, size);
    EXPECT_NEAR(double(small.after), double(size) * 0.5, 2);
    EXPECT_FALSE(small.canGrow);
    EXPECT_EQ(estimator.figures().value("medium").after, size);
    EXPECT_EQ(estimator.figures().value("medium").label(), QStringLiteral("Already small"));

    // The same request again starts nothing and publishes nothing.
    const int published = int(changes.size());
    estimator.refresh(tool, {file}, {{"level", "small"}});
    QTest::qWait(300);
    EXPECT_EQ(changes.size(), published);

    // A tool that is not a compress tool may grow and keeps its measured figure.
    Tool grow = tool;
    grow.slug = "pdf-to-pdfa";
    SizeEstimator other;
    other.setTrialCompression(false);
    other.refresh(grow, {file}, {});
    ASSERT_TRUE(settled(other, 2));
    EXPECT_TRUE(other.figures().value("medium").canGrow);
    EXPECT_NEAR(double(other.figures().value("medium").after), double(size) * 0.985, 2);
}

TEST_F(Estimator, AnotherFileEmptiesFiguresAtOnceWhileOtherValuesKeepThemUntilReplaced)
{
    const QString one = pdf("one.pdf", 2);
    const QString two = pdf("two.pdf", 3);
    const Tool tool = pagesCompressTool(QStringLiteral("pdf-to-pdfa")); // may grow: no keep rule
    SizeEstimator estimator;
    estimator.setTrialCompression(false); // the arithmetic, on sizes per page
    estimator.refresh(tool, {one}, {});
    ASSERT_TRUE(settled(estimator, 2));
    estimator.refresh(tool, {one}, {{"other", "1"}});
    EXPECT_EQ(estimator.figures().size(), 2);
    estimator.refresh(tool, {one, two}, {});
    EXPECT_TRUE(estimator.figures().isEmpty());
    // Figures improve file by file; once both are measured, two files of 2 and 3 pages at 1 KB a
    // page weigh 5 KB.
    EXPECT_TRUE(waitUntil([&] { return estimator.figures().value("small").after == 5 * 1024; }));
    EXPECT_EQ(estimator.figures().value("medium").after, 10 * 1024);
}

TEST_F(Estimator, ALevelWithoutAnEstimateShowsNoFigureAndCancellingPublishesNothing)
{
    Tool tool = pagesCompressTool();
    tool.presets->items[1].values.remove("kbPerPage");
    const QString file = pdf("a.pdf", 1);
    {
        SizeEstimator estimator;
        estimator.setTrialCompression(false); // the arithmetic, on sizes per page
        estimator.refresh(tool, {file}, {});
        ASSERT_TRUE(settled(estimator, 1));
        EXPECT_TRUE(estimator.figures().contains("small"));
        EXPECT_FALSE(estimator.figures().contains("medium"));

        estimator.refresh(tool, {pdf("b.pdf", 4)}, {});
        estimator.refresh(Tool{}, {file}, {}); // cancels during the wait
        QTest::qWait(400);
        EXPECT_TRUE(estimator.figures().isEmpty());
    }
    // An estimator destroyed while its run waits: the run drops its results quietly.
    auto* gone = new SizeEstimator;
    gone->refresh(tool, {file}, {});
    delete gone;
    QTest::qWait(300);
}

} // namespace
