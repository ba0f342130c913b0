/*
 * Checks the store beneath the keys: values keep their types through the JSON file, registered
 * defaults answer only where nothing is stored, signals follow real changes only, and writes reach
 * the file in the background unless the file can't be read as settings. Tests that need to see
 * what outlives a store close it, or the file, in an inner scope before opening it again.
 */
#include "platform/Settings.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QThread>

using parvel::Settings;

namespace {

// Each test passes a name of its own, so no test reads values another one stored.
QString storePath(const char* name)
{
    return parvel::test::homeDir() + "/settings-" + name + ".json";
}

} // namespace

TEST(Settings, ValuesKeepTheirTypesAcrossReopen)
{
    const QString path = storePath("types");
    {
        // The scope destroys this store before the next one opens, so what is read below has
        // outlived the object that wrote it.
        Settings s(path);
        s.setValue("flag", false);
        s.setValue("count", 42);
        s.setValue("ratio", 0.25);
        s.setValue("name", QStringLiteral("Zoë"));
        s.setValue("list", QStringList{"a", "b"});
        // The length is spelled out because the first byte is zero and would otherwise end the
        // data at once. The byte 0xff isn't valid UTF-8, so bytes saved as ordinary text would not
        // come back the same.
        s.setValue("data", QByteArray("\x00\x01\xff", 3));
    }
    Settings s(path);
    const QVariant flag = s.value("flag");
    EXPECT_EQ(flag.typeId(), QMetaType::Bool);
    EXPECT_FALSE(flag.toBool());
    EXPECT_FALSE(s.boolValue("flag", true));
    EXPECT_EQ(s.intValue("count"), 42);
    EXPECT_DOUBLE_EQ(s.doubleValue("ratio"), 0.25);
    EXPECT_EQ(s.stringValue("name"), QStringLiteral("Zoë"));
    EXPECT_EQ(s.stringList("list"), (QStringList{"a", "b"}));
    EXPECT_EQ(s.value("data").toByteArray(), QByteArray("\x00\x01\xff", 3));
}

TEST(Settings, DefaultsAnswerOnlyForKeysNeverStored)
{
    Settings s(storePath("defaults"));
    s.setValue("autosave", false);
    // Registered after the write on purpose: the stored false must win over both this default and
    // the fallback passed to boolValue. Removing the stored value lets the default show again.
    s.registerDefaults({{"autosave", true}, {"menuBarIcon", true}});
    EXPECT_FALSE(s.boolValue("autosave", true));
    EXPECT_TRUE(s.boolValue("menuBarIcon"));
    // contains() speaks of stored values only, so a default that answers a read doesn't count as
    // present.
    EXPECT_FALSE(s.contains("menuBarIcon"));
    s.remove("autosave");
    EXPECT_TRUE(s.boolValue("autosave"));
}

TEST(Settings, AnnouncesOnlyRealChangesOfTheKey)
{
    Settings s(storePath("signals"));
    int autosaveChanges = 0;
    QObject context;
    s.observe("autosave", &context, [&] { ++autosaveChanges; });
    QSignalSpy spy(&s, &Settings::changed);

    s.setValue("autosave", true);
    s.setValue("autosave", true); // same value: no announcement
    s.setValue("other", 1);
    s.remove("autosave");
    s.remove("autosave"); // nothing stored: no announcement

    // The first write of true and the first removal make 2 for this key; the write to "other"
    // brings the general signal to 3.
    EXPECT_EQ(autosaveChanges, 2);
    EXPECT_EQ(spy.count(), 3);
}

TEST(Settings, AWriteThatOnlyChangesTheTypeIsStored)
{
    Settings s(storePath("retype"));
    s.setValue("flag", false);
    // Both values convert to false, so a comparison by truth value would take this for no change
    // and leave the boolean stored.
    s.setValue("flag", QStringLiteral("false"));
    EXPECT_EQ(s.value("flag").typeId(), QMetaType::QString);
}

TEST(Settings, TypedReadersRejectValuesOfAnotherType)
{
    Settings s(storePath("mistyped"));
    s.setValue("name", 12);
    s.setValue("list", QVariantList{QStringLiteral("a"), 3, QStringLiteral("b")});
    // The number 12 is not turned into the text "12"; the caller's fallback is returned. A list is
    // treated entry by entry instead, so only its 3 is dropped.
    EXPECT_EQ(s.stringValue("name", "fallback"), QStringLiteral("fallback"));
    EXPECT_EQ(s.stringList("list"), (QStringList{"a", "b"}));
    EXPECT_EQ(s.intValue("missing", 7), 7);
}

// A change reaches the file by itself, soon after, without anyone asking for a write; a second
// store over the same file sees it at once.
TEST(Settings, ChangesReachTheFileOnTheirOwn)
{
    const QString path = storePath("background");
    // A file left by an earlier run could already hold 42 and would end the wait below without a
    // write having happened.
    QFile::remove(path);
    Settings s(path);
    s.setValue("page", 41);
    s.setValue("page", 42);
    EXPECT_EQ(Settings(path).intValue("page"), 42);
    QElapsedTimer clock;
    clock.start();
    QByteArray onDisk;
    // Reads the file afresh on each round, for up to 20 seconds. While it is absent or not yet
    // parseable the page reads as 0, so the loop just goes on.
    while (clock.elapsed() < 20000) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            onDisk = file.readAll();
        if (QJsonDocument::fromJson(onDisk).object().value("page").toInt() == 42)
            break;
        QThread::msleep(10);
    }
    // Checked again because the loop also ends when time runs out; the message then shows what the
    // file held.
    EXPECT_EQ(QJsonDocument::fromJson(onDisk).object().value("page").toInt(), 42) << onDisk.data();
}

// A file that isn't a settings file is kept as it is: the values live in memory only.
TEST(Settings, ADamagedFileIsNotWrittenOver)
{
    const QString path = storePath("damaged");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{ not json");
    }
    {
        Settings s(path);
        s.setValue("flag", true);
        EXPECT_TRUE(s.boolValue("flag"));
        // Asks for the write outright, so the unchanged file below can't be explained by a
        // background write that had not run yet.
        s.sync();
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("{ not json"));
}
