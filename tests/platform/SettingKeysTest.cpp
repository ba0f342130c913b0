/*
 * Checks how settings read and write through the SettingKey table: the default for a key not
 * stored, the reading of a stored value that has the wrong type or lies outside a fixed set, and
 * the cutting of long lists. Tests plant odd values with settings.setValue, which works on the
 * plain name, while setSetting goes through the key and applies its limit. Each test has its own
 * store in a temporary directory.
 */
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QTemporaryDir>

using namespace parvel;

namespace {

class SettingKeysTest : public ::testing::Test {
protected:
    // Must stay above settings, whose file path is built from it. Members are destroyed in reverse
    // order, so the store is gone before its directory is removed.
    QTemporaryDir dir;
    Settings settings{dir.filePath("settings.json")};
};

} // namespace

TEST_F(SettingKeysTest, AFreshInstallationReadsTheDefaults)
{
    namespace K = SettingKeys;
    for (const SettingKey* key : {&K::autosave, &K::confirmPageDelete, &K::openInTabs, &K::sendAsk,
                                  &K::menuBarIcon, &K::restoreTabs, &K::globalHotKey,
                                  &K::aiUsesDetails, &K::mcpAskOverwrite, &K::sendErrors})
        EXPECT_TRUE(settingBool(settings, *key)) << key->key;
    // The second argument picks one member of a family of keys; this one reads the value named
    // finder.compress, which is on until something is stored.
    EXPECT_TRUE(settingBool(settings, K::finderAction, u"compress"));
    for (const SettingKey* key : {&K::hideSuggestions, &K::tourDone, &K::aiOtherTabs,
                                  &K::mcpEnabled, &K::betaChannel, &K::tourOffered})
        EXPECT_FALSE(settingBool(settings, *key)) << key->key;
    EXPECT_EQ(settingString(settings, K::appearance), "system");
    EXPECT_EQ(settingString(settings, K::watchAction), "open");
    EXPECT_EQ(settingString(settings, K::sendWhat), "asIs");
    EXPECT_EQ(settingString(settings, K::signLook), "hand");
    // Null, not just empty: a null QString compares equal to "", so only isNull() shows that the
    // key has no default text.
    EXPECT_TRUE(settingString(settings, K::watchFolder).isNull());
    EXPECT_TRUE(settingString(settings, K::sidebarTab).isNull());
    EXPECT_FALSE(settingBoolIfSet(settings, K::sidebarShown));
    EXPECT_EQ(settingDouble(settings, K::thumbSize), 150.0);
    EXPECT_EQ(settingDouble(settings, K::myDetailsAt), 0.0);
    EXPECT_EQ(settingDouble(settings, K::toolTipDelay), 250.0);
    EXPECT_TRUE(settingStrings(settings, K::recentTools).isEmpty());
    EXPECT_TRUE(settingData(settings, K::myDetails).isEmpty());
}

TEST_F(SettingKeysTest, OnlyAStoredFalseTurnsADefaultOnSwitchOff)
{
    // Only a real boolean false counts as off. QVariant::toBool() turns 0, the text "false" and an
    // empty text into false as well, so a plain conversion would fail three of these rows.
    const struct {
        QVariant stored;
        bool on;
    } cases[] = {{QVariant(false), false}, {QVariant(true), true},
                 {QVariant(QStringLiteral("false")), true}, {QVariant(0), true},
                 {QVariant(QStringLiteral("")), true}};
    for (const auto& c : cases) {
        settings.setValue("autosave", c.stored);
        EXPECT_EQ(settingBool(settings, SettingKeys::autosave), c.on) << c.stored.toString().toStdString();
    }
    // Off by default: the plain read, so a stored text that reads true switches it on.
    settings.setValue("mcpEnabled", QStringLiteral("yes"));
    EXPECT_TRUE(settingBool(settings, SettingKeys::mcpEnabled));
}

TEST_F(SettingKeysTest, FixedSetStringsReadTheirRuleOutsideTheSet)
{
    // The value for a text outside the set need not be the default for a key not stored: signLook
    // reads "hand" on a fresh store but "text" for "fancy". Matching is exact, so "Dark" falls
    // back to "system", and a number such as 3 is outside the set too.
    const struct {
        const SettingKey& key;
        QVariant stored;
        QString read;
    } cases[] = {
        {SettingKeys::sendWhat, QStringLiteral("compress"), "asIs"},
        {SettingKeys::sendWhat, QStringLiteral("flattened"), "flattened"},
        {SettingKeys::sendWhat, 3, "asIs"},
        {SettingKeys::appearance, QStringLiteral("Dark"), "system"},
        {SettingKeys::appearance, QStringLiteral("dark"), "dark"},
        {SettingKeys::watchAction, QStringLiteral("delete"), "open"},
        {SettingKeys::signLook, QStringLiteral("fancy"), "text"}, // any other look is the typed one
        {SettingKeys::signLook, QStringLiteral("both"), "both"},
        {SettingKeys::sidebarTab, QStringLiteral("thumbnails"), QString()},
    };
    for (const auto& c : cases) {
        settings.setValue(c.key.name(), c.stored);
        EXPECT_EQ(settingString(settings, c.key), c.read)
            << c.key.key << " = " << c.stored.toString().toStdString();
        // The comparison above can't tell a null text from an empty one, so the sidebarTab row,
        // which must read as absent, needs this second check.
        EXPECT_EQ(settingString(settings, c.key).isNull(), c.read.isNull());
    }
}

TEST_F(SettingKeysTest, ListsAreTrimmedOnEveryWriteAndReadWhole)
{
    QStringList paths;
    for (int i = 0; i < 25; ++i)
        paths << QStringLiteral("/tmp/%1.pdf").arg(i);
    // Of the 25 paths, 0 to 24, the first 20 are kept, so /tmp/0.pdf to /tmp/19.pdf stay and the
    // tail goes. New entries therefore have to be put at the front to survive.
    setSetting(settings, SettingKeys::recentPDFs, paths);
    EXPECT_EQ(settingStrings(settings, SettingKeys::recentPDFs), paths.mid(0, 20));

    // A list with anything but texts in it reads as empty, not as the texts it holds.
    settings.setValue("recentTools", QVariantList{QStringLiteral("a"), 3});
    // This is stricter than Settings::stringList, which drops the entries that aren't texts and
    // returns the rest.
    EXPECT_TRUE(settingStrings(settings, SettingKeys::recentTools).isEmpty());

    // A JSON list kept as data keeps its first entries.
    QByteArray runs = "[";
    // Builds the array [0,1,...,44], with a comma after every number but the last. Of these 45
    // entries 40 are kept, so the stored bytes end in 39 and are still closed by a bracket.
    for (int i = 0; i < 45; ++i)
        runs += QByteArray::number(i) + (i < 44 ? "," : "]");
    setSetting(settings, SettingKeys::recentRuns, runs);
    const QByteArray kept = settingData(settings, SettingKeys::recentRuns);
    EXPECT_TRUE(kept.startsWith("[0,1,"));
    EXPECT_TRUE(kept.endsWith(",39]"));
}

TEST_F(SettingKeysTest, EveryKeyIsInTheTableOnce)
{
    // Collects the stored names, not the addresses of the keys: two entries with one name would
    // share a single value in the file and overwrite each other.
    QSet<QString> names;
    for (const SettingKey* key : SettingKeys::all) {
        EXPECT_FALSE(names.contains(key->name())) << key->key;
        names.insert(key->name());
        // A key with a fixed set reads one of the set (or nothing) for what is outside it.
        if (!key->choices.empty() && !key->otherwiseAbsent) {
            EXPECT_NE(std::find(key->choices.begin(), key->choices.end(), key->otherwise),
                      key->choices.end())
                << key->key;
        }
    }
    // The suffix is part of the stored name, so each action and each document path has a value of
    // its own.
    EXPECT_EQ(SettingKeys::finderAction.name(u"ocr"), "finder.ocr");
    EXPECT_EQ(SettingKeys::position.name(u"/a.pdf"), "pos:/a.pdf");
}
