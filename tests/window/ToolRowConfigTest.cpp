/*
 * Pins down how the tool row is stored, shown and acted on. The row lives under the "toolRow"
 * settings key as one comma-joined string: load splits it, save writes it and posts a
 * notification, and a ToolRow that already exists then shows the new items. Title and symbol
 * lookups and the quick buttons work from item ids alone, so ids that name nothing must pass
 * through without being lost. The quick button tests run against a DocState and a replaceable
 * opener callback.
 */
#include "window/ToolRowConfig.h"

#include "document/DocState.h"
#include "document/PDFFile.h"
#include "fixtures/PdfBuilder.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "support/TestEnvironment.h"
#include "window/ToolChip.h"
#include "window/ToolRow.h"

#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace parvel;

namespace {

class ToolRowConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a directory named after itself, emptied first, so that no settings file
        // from an earlier run survives. The check that an unset key loads the default row depends
        // on this.
        const QString dir = test::homeDir() + "/toolrowconfig-" +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name();
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        settings = std::make_unique<Settings>(dir + "/settings.json");
    }
    // The opener is set through a static call and outlives the test, while the lambda installed
    // below captures a local list by reference. Clearing it here keeps a later runQuick from
    // writing to a destroyed list.
    void TearDown() override { ToolRowConfig::setToolOpener({}); }

    std::unique_ptr<Settings> settings;
    DocState state{std::make_shared<PDFFile>(
        pdf::Document::openData(fixtures::PdfBuilder().addNumberedPages(1).build()))};
};

TEST_F(ToolRowConfigTest, LoadKeepsWhatIsStoredAndFallsBackOnlyWhenNothingIsLeft)
{
    const QStringList defaults = ToolRowConfig::defaultRow();
    ASSERT_EQ(defaults.size(), 19);
    EXPECT_EQ(defaults.count("|"), 5);
    EXPECT_FALSE(defaults.contains("line"));
    EXPECT_EQ(ToolRowConfig::load(*settings), defaults); // nothing stored

    // 25 ids are more than the 19 of the default row, so a cap at the default's length would show
    // up.
    QStringList many;
    for (int i = 0; i < 25; ++i)
        many << QStringLiteral("tool%1").arg(i);
    const struct {
        QString stored;
        QStringList loaded;
    } cases[] = {
        {"", defaults},
        {",,,", defaults},
        {"select,,hand,", {"select", "hand"}},
        {" select", {" select"}}, // not trimmed: an id that names nothing
        {"ink,|,ink,q:nothing", {"ink", "|", "ink", "q:nothing"}},
        {many.join(","), many}, // no limit on loading
    };
    // Empty pieces are dropped after the split: "select,,hand," gives "select" and "hand", while
    // ",,," leaves nothing and so yields the default row. Duplicates and unknown ids stay, in
    // order.
    for (const auto& c : cases) {
        settings->setValue("toolRow", c.stored);
        EXPECT_EQ(ToolRowConfig::load(*settings), c.loaded) << c.stored.toStdString();
    }
}

TEST_F(ToolRowConfigTest, SavingAnEmptyRowStoresNothingAndEveryRowShowsTheDefault)
{
    settings->setValue("toolRow", QString("select,q:translate"));
    // Built before the saves, so the later checks on its items prove that a live row follows them
    // without being recreated.
    ToolRow row(state, *settings);
    ASSERT_EQ(row.items(), QStringList({"select", "q:translate"}));

    int posts = 0;
    QObject context;
    NotificationCenter::shared().observe("ParvelToolRowChanged", &context,
                                         [&](const QVariantMap& info) {
                                             // The notification carries no data, so an observer
                                             // has to read the new row from the settings.
                                             EXPECT_TRUE(info.isEmpty());
                                             ++posts;
                                         });
    ToolRowConfig::save(*settings, {});
    EXPECT_EQ(posts, 1); // at once, not later
    EXPECT_EQ(settings->value("toolRow"), QVariant(QString("")));
    EXPECT_EQ(row.items(), ToolRowConfig::defaultRow());

    // The space before "select" is part of the id, not of the separator, and must survive the
    // round trip.
    ToolRowConfig::save(*settings, {"q:nothing", "|", " select", "ink"});
    EXPECT_EQ(settings->value("toolRow"), QVariant(QString("q:nothing,|, select,ink")));
    EXPECT_EQ(ToolRowConfig::load(*settings), QStringList({"q:nothing", "|", " select", "ink"}));
    EXPECT_EQ(row.items(), ToolRowConfig::load(*settings));
    // All four items stay in items(), yet only one gets a chip.
    EXPECT_EQ(row.chips().size(), 1); // only the ink tool draws
}

TEST_F(ToolRowConfigTest, QuickButtonsAndTheTitlesAndSymbolsOfRowItems)
{
    const QList<ToolRowConfig::Quick>& quick = ToolRowConfig::quickButtons();
    QStringList ids;
    for (const ToolRowConfig::Quick& q : quick)
        ids << q.id;
    EXPECT_EQ(ids, QStringList({"q:compress-pdf", "q:ocr-pdf", "q:translate", "q:protect-pdf",
                                "q:pdf-to-word", "q:pdf-to-excel", "q:watermark-pdf",
                                "q:add-page-numbers", "q:scan", "q:requestSign", "q:tools"}));
    // Index 9 is "q:requestSign" in the order checked above; adding a button before it shifts this
    // index.
    EXPECT_EQ(quick[9].help, "Send it to others to sign");

    const struct {
        QString id, title, symbol;
    } cases[] = {
        {"|", "Separator", "minus"},
        {"highlight", label(Mark::highlight), icon(Mark::highlight)},
        {"q:compress-pdf", "Compress", "arrow.down.right.and.arrow.up.left"},
        {"q:requestSign", "Ask to sign", "person.2.badge.plus"},
        {"q:nothing", "q:nothing", "questionmark"},
        {"Highlight", "Highlight", "questionmark"}, // ids compare exactly
        {"", "", "questionmark"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToolRowConfig::title(c.id), c.title) << c.id.toStdString();
        EXPECT_EQ(ToolRowConfig::symbol(c.id), c.symbol) << c.id.toStdString();
    }
}

TEST_F(ToolRowConfigTest, QuickButtonsOpenSheetsSwitchModeOrHandTheSlugOn)
{
    QStringList opened;
    ToolRowConfig::setToolOpener([&](const QString& slug, DocState&) { opened << slug; });

    ToolRowConfig::runQuick("q:translate", state);
    EXPECT_TRUE(state.showTranslate());
    // The spy starts after the first call, so it counts only what the repeated call emits.
    QSignalSpy translate(&state, &DocState::showTranslateChanged);
    ToolRowConfig::runQuick("q:translate", state); // already open: stays open, no new notice
    EXPECT_TRUE(state.showTranslate());
    EXPECT_EQ(translate.count(), 0);

    ToolRowConfig::runQuick("q:scan", state);
    ToolRowConfig::runQuick("q:requestSign", state);
    EXPECT_TRUE(state.showScan());
    EXPECT_TRUE(state.showRequestSign());

    ToolRowConfig::runQuick("q:tools", state);
    EXPECT_EQ(state.mode(), DocState::Mode::tools);
    QSignalSpy mode(&state, &DocState::modeChanged);
    ToolRowConfig::runQuick("q:tools", state);
    EXPECT_EQ(mode.count(), 0);

    // Every other id is a slug, whether or not the catalogue of buttons has it.
    ToolRowConfig::runQuick("q:compress-pdf", state);
    ToolRowConfig::runQuick("q:nothing", state);
    // The "q:" prefix is stripped before the opener is called. Exactly two entries also show that
    // translate, scan, requestSign and tools never reached it.
    EXPECT_EQ(opened, QStringList({"compress-pdf", "nothing"}));
}

} // namespace
