/*
 * Tests updates at two levels. The UpdateRules cases feed hand-built XML and strings to the rule
 * functions: parsing a feed, picking an item, reading build numbers and forming request paths. The
 * UpdaterTest cases run a real Updater against the service emulator: the answer is prepared first,
 * then the updater is built, and its versionChecked and feedChecked signals tell when each request
 * has ended. Addresses it would open in a browser are collected in a list instead. The running
 * build is 417, the number the other builds in these tests are measured against.
 */
#include "cloud/CloudEmulator.h"
#include "cloud/CloudTestSupport.h"
#include "platform/Settings.h"
#include "system/UpdateBanner.h"
#include "system/UpdateRules.h"
#include "system/Updater.h"
#include "system/UpdatesSection.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

using namespace parvel;
using namespace parvel::test;
using json = nlohmann::json;

namespace {

// The items go in unescaped, so they must already be well-formed XML. The namespace declared on
// the root is what makes the app: tags of item() valid.
QByteArray feed(const QStringList& items)
{
    return ("<?xml version=\"1.0\"?><rss version=\"2.0\" "
            "xmlns:app=\"https://ambrel.app/xml/appcast\"><channel><title>Parvel</title>" +
            items.join(QString()) + "</channel></rss>")
        .toUtf8();
}

// A null title leaves the element out, which differs from an empty title. The one arg call fills
// both placeholders, so build 420 gets the version "v420" and a picked item can be told by its
// displayed version.
QString item(const QString& title, int build, const QString& channel = {})
{
    QString text = QStringLiteral("<item>");
    if (!title.isNull())
        text += "<title>" + title + "</title>";
    text += QStringLiteral("<app:version>v%1</app:version><app:build>%1</app:build>").arg(build);
    if (!channel.isEmpty())
        text += "<app:channel>" + channel + "</app:channel>";
    return text + "</item>";
}

} // namespace

// A single foreign title decides for the whole feed: "Parvel 2.0" at build 500 gives noUpdate once
// "Parvel2 1.0" stands beside it, although that item is older. The scheme key counts as well:
// without a text key the same good title is refused, while "Ambrel 9.0" is left to the checker.
TEST(UpdateRules, OneBadOrMissingTitleMakesTheWholeFeedYieldNoUpdate)
{
    using updates::AppcastPick;
    const QVariant parvel = QStringLiteral("parvel");
    const struct {
        const char* name;
        QStringList items;
        QVariant schemeKey;
        // The expected answer for the feed as a whole, not for one item.
        AppcastPick pick;
    } cases[] = {
        {"every title ours", {item("Parvel 2.0", 500), item("Parvel 1.9", 450)}, parvel,
         AppcastPick::leaveToChecker},
        {"one other title, even beside a newer good one",
         {item("Parvel 2.0", 500), item("Parvel2 1.0", 400)}, parvel, AppcastPick::noUpdate},
        {"an item without a title", {item("Parvel 2.0", 500), item(QString(), 400)}, parvel,
         AppcastPick::noUpdate},
        {"no scheme key: the other product's prefix", {item("Parvel 2.0", 500)}, QVariant(),
         AppcastPick::noUpdate},
        {"a scheme key that isn't a text", {item("Parvel 2.0", 500)}, QVariant(7),
         AppcastPick::noUpdate},
        {"the other product's feed without a key", {item("Ambrel 9.0", 900)}, QVariant(),
         AppcastPick::leaveToChecker},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto items = updates::parseAppcast(feed(c.items));
        // Guards the dereference below: a refused feed holds no value.
        ASSERT_TRUE(items);
        EXPECT_EQ(updates::pickAppcastItem(*items, c.schemeKey), c.pick);
    }
}

TEST(UpdateRules, TheFeedReaderRefusesDeclarationsDeepNestingAndNonFeeds)
{
    // Entity b expands to ten copies of a, 100 characters. The document is well-formed XML that a
    // plain reader would accept, so the refusal expected here concerns its declarations.
    const QByteArray entities =
        "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
        "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><rss><channel><item><title>Parvel &b;</title>"
        "</item></channel></rss>";
    EXPECT_FALSE(updates::parseAppcast(entities));
    EXPECT_FALSE(updates::parseAppcast("<rss><channel>" + QByteArray(40, 'x').replace(
                                           "x", "<a>") + "</channel></rss>"));
    EXPECT_FALSE(updates::parseAppcast("<html><body/></html>"));
    EXPECT_FALSE(updates::parseAppcast("<rss><channel><item>"));
    // A feed without items is still a feed: the result holds a value with size 0, unlike the
    // refusals above.
    EXPECT_EQ(updates::parseAppcast(feed({}))->size(), 0);
}

// With build 417 running, 410 is too old and 430 is on the beta channel, so 420 is picked.
// Allowing beta raises the pick to 430. With 420 running nothing is left, since the item has to be
// strictly newer.
TEST(UpdateRules, TheNewestItemOnAnAllowedChannelAboveTheRunningBuild)
{
    const auto items = *updates::parseAppcast(
        feed({item("Parvel a", 410), item("Parvel b", 420), item("Parvel c", 430, "beta")}));
    EXPECT_EQ(updates::bestAppcastItem(items, {}, 417)->displayVersion, QStringLiteral("v420"));
    EXPECT_EQ(updates::bestAppcastItem(items, {QStringLiteral("beta")}, 417)->displayVersion,
              QStringLiteral("v430"));
    EXPECT_FALSE(updates::bestAppcastItem(items, {}, 420));
}

TEST(UpdateRules, BuildNumbersAndAddresses)
{
    // A sign is accepted, but text that isn't a number from end to end gives 0: "4a" is 0, not 4.
    const struct {
        const char* text;
        qint64 build;
    } builds[] = {{"417", 417}, {"+5", 5}, {"-3", -3}, {"", 0}, {"4a", 0}, {"abc", 0}};
    for (const auto& b : builds)
        EXPECT_EQ(updates::buildNumber(QString::fromLatin1(b.text)), b.build) << b.text;
    // Only the language part of "fr-CA" is sent, an empty list falls back to "en", and the app
    // parameter appears for the "parvel" scheme but not for "other".
    EXPECT_EQ(updates::feedPath({QStringLiteral("fr-CA")}, QStringLiteral("parvel")),
              QStringLiteral("/api/app/appcast?lang=fr&app=pdf"));
    EXPECT_EQ(updates::feedPath({}, QStringLiteral("other")),
              QStringLiteral("/api/app/appcast?lang=en"));
    EXPECT_EQ(updates::versionPath(true, QStringLiteral("parvel")),
              QStringLiteral("/api/app/version?channel=beta&app=pdf"));
}

namespace {

// Gives each test fresh settings in a temporary directory and a recorder for opened addresses. The
// settings file lies in dir, so dir must stay declared before settings.
class UpdaterTest : public EmulatorTest {
protected:
    void SetUp() override
    {
        EmulatorTest::SetUp();
        // The handler is set on the class, not on one updater, and captures this fixture. TearDown
        // must therefore replace it before the fixture goes away.
        Updater::setOpenURL([this](const QUrl& url) { opened << url; });
        // What the service offers lasts between tests: each starts from nothing newer.
        for (const char* channel : {"stable", "beta"})
            emulator().control("POST", "releases",
                               QByteArray(R"({"version": "1.0", "build": 1, "channel": ")") +
                                   channel + "\"}");
    }
    void TearDown() override
    {
        Updater::setOpenURL({});
        EmulatorTest::TearDown();
    }
    // The version endpoint's next answer.
    void versionReplies(const json& body)
    {
        // Must be called before the query it is meant for, so before checked(), whose new updater
        // sends one by itself.
        emulator().addFault({{"path", "/api/app/version"}, {"status", 200}, {"body", body}});
    }
    // A new updater, once its first version query has ended.
    std::unique_ptr<Updater> checked()
    {
        auto updater = std::make_unique<Updater>(settings);
        // The spy can be attached after construction because the reply arrives through the event
        // loop, which only runs inside wait().
        QSignalSpy done(updater.get(), &Updater::versionChecked);
        EXPECT_TRUE(done.wait(10000));
        return updater;
    }

    QTemporaryDir dir;
    Settings settings{dir.filePath("settings.json")};
    QList<QUrl> opened;
};

} // namespace

TEST_F(UpdaterTest, TheVersionQueryAsksTheConfiguredServiceWithTheBuildAndNoToken)
{
    auto updater = checked();
    const json request = emulator().lastRequest();
    EXPECT_EQ(request["path"], "/api/app/version");
    EXPECT_EQ(request["query"], "channel=stable&app=pdf");
    EXPECT_EQ(request["headers"]["x-app-build"], "417");
    EXPECT_FALSE(request["headers"].contains("authorization"));
    EXPECT_FALSE(updater->started()); // not the production service: no feed checks of its own
    EXPECT_FALSE(updater->available());
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(UpdaterTest, TheBuildComparisonSetsButNeverClearsTheVersion)
{
    // Each row gets its own updater, so a version found in one can't carry over to the next.
    const struct {
        const char* name;
        int build;
        std::optional<QString> available;
    } cases[] = {
        {"newer", 418, QStringLiteral("3.3")},
        {"the running build", 417, std::nullopt},
        {"older", 12, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        versionReplies({{"required", false}, {"latest", {{"version", "3.3"}, {"build", c.build}}},
                        {"app", "pdf"}});
        auto updater = checked();
        EXPECT_EQ(updater->available(), c.available);
        // A later answer with the running build leaves the version found.
        versionReplies({{"required", false}, {"latest", {{"version", "3.2.1"}, {"build", 417}}},
                        {"app", "pdf"}});
        // The second query goes to the same updater. In the "newer" row 3.3 must survive an answer
        // that now names build 417; in the other rows there is still nothing to keep.
        auto later = updater->checkVersion();
        QSignalSpy done(updater.get(), &Updater::versionChecked);
        ASSERT_TRUE(done.wait(10000));
        EXPECT_EQ(updater->available(), c.available);
    }
}

TEST_F(UpdaterTest, AReplyForAnotherAppOrThatDoesNotDecodeChangesNothing)
{
    // In turn: an answer for another app, one naming no app, one without "required", and one whose
    // latest has no build. Each offers version 9.0, so anything taken from it would show below.
    const json replies[] = {
        {{"required", true}, {"latest", {{"version", "9.0"}, {"build", 900}}},
         {"download", "https://example.com/get"}, {"app", "mac"}},
        {{"required", true}, {"latest", {{"version", "9.0"}, {"build", 900}}}},
        {{"latest", {{"version", "9.0"}, {"build", 900}}}, {"app", "pdf"}},
        {{"required", true}, {"latest", {{"version", "9.0"}}}, {"app", "pdf"}},
    };
    for (const json& reply : replies) {
        SCOPED_TRACE(reply.dump());
        versionReplies(reply);
        auto updater = checked();
        EXPECT_FALSE(updater->required());
        EXPECT_FALSE(updater->available());
        // The standard page stays in place, so the address in the first reply was ignored too.
        EXPECT_EQ(updater->downloadURL(), emulator().url("/app/mac"));
        EXPECT_TRUE(opened.isEmpty());
    }
}

TEST_F(UpdaterTest, TheDownloadPageFromTheServiceOpensOnlyOverHttpsOrOnThisMachine)
{
    // Plain http is taken for the loopback address only. A refused address doesn't fail the reply;
    // the standard download page is simply kept.
    const struct {
        const char* download;
        bool taken;
    } cases[] = {
        {"https://example.com/get", true},
        {"http://example.com/get", false},
        {"http://127.0.0.1:9/get", true},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.download);
        versionReplies({{"required", false}, {"download", c.download}, {"app", "pdf"}});
        auto updater = checked();
        EXPECT_EQ(updater->downloadURL(),
                  c.taken ? QUrl(QString::fromLatin1(c.download)) : emulator().url("/app/mac"));
    }
}

TEST_F(UpdaterTest, ARequiredUpdateOpensTheDownloadPageOnce)
{
    // Build 417 is below the minimum of 450, so the update is required, and 500 is newer, so it is
    // also available. A stored release is used rather than versionReplies because the second query
    // below must get the same answer again.
    emulator().control("POST", "releases",
                       R"({"channel": "stable", "version": "4.0", "build": 500, "minBuild": 450})");
    auto updater = checked();
    EXPECT_TRUE(updater->required());
    EXPECT_EQ(updater->available(), QStringLiteral("4.0"));
    EXPECT_EQ(opened, QList<QUrl>{emulator().url("/app/mac")});
    // The feed is read too (the person's check); a later answer asks nothing more of the browser.
    QSignalSpy feed(updater.get(), &Updater::feedChecked);
    ASSERT_TRUE(feed.wait(10000));
    auto again = updater->checkVersion();
    QSignalSpy done(updater.get(), &Updater::versionChecked);
    ASSERT_TRUE(done.wait(10000));
    EXPECT_EQ(opened.size(), 1);
}

TEST_F(UpdaterTest, TheBannersThreeStatesAndTheUpdatesSection)
{
    QWidget sidebar;
    const struct {
        const char* name;
        json reply;
        bool shown;
        QString title;
        QString symbol;
    } cases[] = {
        {"nothing new", {{"required", false}, {"app", "pdf"}}, false, QString(), QString()},
        {"ready",
         {{"required", false}, {"latest", {{"version", "3.4"}, {"build", 430}}}, {"app", "pdf"}},
         true, QStringLiteral("Parvel 3.4 is ready"), QStringLiteral("arrow.down.circle.fill")},
        {"required",
         {{"required", true}, {"latest", {{"version", "3.4"}, {"build", 430}}}, {"app", "pdf"}},
         true, QStringLiteral("Update required"),
         QStringLiteral("exclamationmark.arrow.circlepath")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        versionReplies(c.reply);
        auto updater = checked();
        // Declared after the updater and the sidebar, so it is destroyed before both: it refers to
        // the first and is a child of the second.
        UpdateBanner banner(*updater, &sidebar);
        // The sidebar is never shown, so isVisible() would be false in every row; isHidden()
        // reports the banner's own state.
        EXPECT_EQ(!banner.isHidden(), c.shown);
        if (c.shown) {
            EXPECT_EQ(banner.title(), c.title);
            EXPECT_EQ(banner.subtitle(), QStringLiteral("Click to get it"));
            EXPECT_EQ(banner.symbol(), c.symbol);
        }
        UpdatesSection section(*updater, settings);
        EXPECT_EQ(section.versionValue()->text(), QStringLiteral("3.2.1 (417)"));
        EXPECT_EQ(section.availableLabel()->isHidden(), !c.shown);
        if (c.shown) {
            EXPECT_EQ(section.availableLabel()->text(), QStringLiteral("Version 3.4 is available"));
        }
        // In the required row the updater has already opened the page by itself, so the list is
        // emptied to see the click alone.
        opened.clear();
        banner.button()->click();
        EXPECT_EQ(opened, QList<QUrl>{updater->downloadURL()});
        // Lets the feed reading finish before this row's updater is destroyed.
        QSignalSpy feed(updater.get(), &Updater::feedChecked);
        ASSERT_TRUE(feed.wait(10000));
    }
}

TEST_F(UpdaterTest, BetaIsStoredAndReadsTheFeedOnItsChannel)
{
    // Build 440 is offered on beta only; SetUp left the stable channel at build 1, so the first
    // version query finds nothing.
    emulator().control("POST", "releases",
                       R"({"channel": "beta", "version": "3.5 beta", "build": 440})");
    auto updater = checked();
    UpdatesSection section(*updater, settings);
    EXPECT_FALSE(section.betaSwitch()->isChecked());
    QSignalSpy feed(updater.get(), &Updater::feedChecked);
    section.betaSwitch()->setChecked(true);
    EXPECT_TRUE(settings.boolValue("AMBetaChannel"));
    // No event loop has run since the switch was set, so the reading must have begun within that
    // call.
    EXPECT_TRUE(updater->sessionInProgress());
    updater->setBeta(true); // while a reading runs: stored, no second one
    ASSERT_TRUE(feed.wait(10000));
    EXPECT_EQ(updater->available(), QStringLiteral("3.5 beta"));
    int feeds = 0;
    // Counts the feed requests the emulator received; the comparison adds 0 or 1. A second reading
    // from setBeta would make it 2.
    for (const json& r : emulator().requests())
        feeds += r["path"] == "/api/app/appcast";
    EXPECT_EQ(feeds, 1);
}
