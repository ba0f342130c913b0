/*
 * Runs MyDetailsSync against the cloud emulator. A pull compares the time and owner of the local
 * copy with the copy in the account's prefs, then takes that copy, pushes its own or leaves both
 * alone; a push sends the local copy, and quick saves are gathered into one. The state lies in
 * three settings, myDetails, myDetailsAt and myDetailsOwner, and in the emulator, which records
 * requests and keeps what was put.
 */
#include "cloud/APIClient.h"
#include "cloud/CloudEmulator.h"
#include "cloud/CloudTestSupport.h"
#include "cloud/TestAccount.h"
#include "document/MyDetails.h"
#include "platform/Settings.h"
#include "settings/MyDetailsSync.h"
#include "support/QtWaits.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace parvel;
using namespace parvel::test;
using json = nlohmann::json;

namespace {

MyDetails named(const QString& name, const QString& city = {})
{
    MyDetails d;
    d.name = name;
    d.city = city;
    return d;
}

// Builds the account's form of the details: one text per key plus "at". The time is taken as json
// so that a test can also pass a text such as "5000", which a pull must not accept as a time.
json entry(const MyDetails& d, const json& at)
{
    json value = json::object();
    for (std::size_t i = 0; i < MyDetails::keys.size(); ++i)
        value[MyDetails::keys[i]] = d.field(i).toStdString();
    value["at"] = at;
    return value;
}

class MyDetailsSyncTest : public EmulatorTest {
protected:
    void SetUp() override
    {
        EmulatorTest::SetUp();
        token = emulatorAccessToken();
        ASSERT_TRUE(token);
        // Comes last so that requests made while fetching the token don't count in a test. The
        // token stays usable after a reset, which the table test relies on for every case.
        emulator().reset();
    }

    // The callbacks read the fixture's members when they are called, so a test can set signedIn to
    // false after the sync object has been made and the next call sees it.
    MyDetailsSync::Account account()
    {
        MyDetailsSync::Account a;
        a.bearer = [this]() -> QCoro::Task<std::optional<QString>> {
            co_return signedIn ? token : std::nullopt;
        };
        a.userId = [this]() -> std::optional<QString> { return uid; };
        return a;
    }
    // The details here, as of `at`, belonging to `owner` (none: not marked yet).
    void keep(const MyDetails& d, double at, std::optional<QString> owner = std::nullopt)
    {
        // A time of 0 and an absent owner write nothing, which leaves those keys as they were. A
        // caller that reuses the store has to remove them first.
        settings.setValue("myDetails", d.toJson());
        if (at > 0)
            settings.setValue("myDetailsAt", at);
        if (owner)
            settings.setValue("myDetailsOwner", *owner);
    }
    // The account's reply to the next GET.
    void accountHolds(const json& prefs)
    {
        // Uses the emulator's fault list to give an ordinary 200 reply. The entry names a path but
        // no method, so the pull's GET has to come first and use it up; a PUT after it then
        // reaches the real service.
        emulator().addFault({{"path", "/api/app/prefs"}, {"status", 200},
                             {"body", json{{"prefs", prefs}}}});
    }
    std::vector<json> puts()
    {
        // Leaves out the GET of a pull, so the size of the result is the number of copies sent.
        std::vector<json> out;
        for (const json& r : emulator().requests())
            if (r["method"] == "PUT" && r["path"] == "/api/app/prefs")
                out.push_back(json::parse(r["body"].get<std::string>()));
        return out;
    }
    json stored() { return emulator().stored()["prefs"]["user-1"][MyDetailsSync::prefsKey]; }

    QTemporaryDir dir;
    Settings settings{dir.filePath("settings.json")};
    std::optional<QString> token;
    bool signedIn = true;
    QString uid = QStringLiteral("user-1");
};

} // namespace

TEST_F(MyDetailsSyncTest, APullTakesANewerCopyPushesAnOlderOneAndLeavesEqualTimes)
{
    const MyDetails here = named("Here", "Lyon");
    const MyDetails there = named("There");
    // Times up to one second apart count as equal: 1000.5 and 1001.0 against 1000 move nothing,
    // while 3000 against 1000 pushes and 1000 against 2000.25 takes. An "at" that is a text or
    // absent counts as no usable copy, so the local one is pushed. Details marked for user-x are
    // not compared by time: the account's copy from 10 replaces them despite their 9000, and with
    // no copy there they stay and are not sent.
    const struct {
        const char* name;
        double localAt;
        std::optional<QString> owner;
        json prefs;
        bool taken;
        bool pushed;
    } cases[] = {
        {"within a second", 1000.5, std::nullopt, {{MyDetailsSync::prefsKey, entry(there, 1000)}},
         false, false},
        {"a second apart", 1001.0, "user-1", {{MyDetailsSync::prefsKey, entry(there, 1000)}},
         false, false},
        {"newer on the account", 1000, "user-1", {{MyDetailsSync::prefsKey, entry(there, 2000.25)}},
         true, false},
        {"newer here", 3000, std::nullopt, {{MyDetailsSync::prefsKey, entry(there, 1000)}}, false,
         true},
        {"no copy on the account", 3000, std::nullopt, json::object(), false, true},
        {"never saved here", 0, std::nullopt, json::object(), false, false},
        {"\"at\" as a text", 3000, "user-1", {{MyDetailsSync::prefsKey, entry(there, "5000")}},
         false, true},
        {"no \"at\"", 3000, "user-1",
         {{MyDetailsSync::prefsKey, {{"name", "There"}}}}, false, true},
        {"another account's details, older copy", 9000, "user-x",
         {{MyDetailsSync::prefsKey, entry(there, 10)}}, true, false},
        {"another account's details, no copy", 9000, "user-x", json::object(), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emulator().reset();
        // keep() skips a time of 0 and an absent owner, so values from the previous case would
        // otherwise leak into this one.
        for (const char* key : {"myDetails", "myDetailsAt", "myDetailsOwner"})
            settings.remove(key);
        keep(here, c.localAt, c.owner);
        accountHolds(c.prefs);
        MyDetailsSync sync(settings, account());
        // The pull finishes only after any push it starts, which is why the requests can be
        // counted below without waiting.
        QCoro::waitFor(sync.pullMyDetails());

        EXPECT_EQ(loadMyDetails(settings), c.taken ? there : here);
        if (c.taken) {
            // A taken copy keeps the account's time, fraction included. Stamped with the time of
            // the pull, it would look newer than its source and be pushed back next time.
            EXPECT_EQ(settings.value("myDetailsAt").toDouble(), c.prefs[MyDetailsSync::prefsKey]["at"].get<double>());
            EXPECT_EQ(settings.value("myDetailsOwner").toString(), "user-1");
        } else {
            EXPECT_EQ(settings.doubleValue("myDetailsAt"), c.localAt);
        }
        const std::vector<json> sent = puts();
        // Stops the test on a wrong count, because the checks below index the first request.
        ASSERT_EQ(sent.size(), c.pushed ? 1u : 0u);
        if (c.pushed) {
            EXPECT_EQ(sent[0]["key"], MyDetailsSync::prefsKey);
            EXPECT_EQ(sent[0]["value"], entry(here, c.localAt));
            EXPECT_EQ(stored(), entry(here, c.localAt)); // the service took it as it came
        }
        // Details that belong to someone else keep their owner mark, so later pushes for this
        // account go on skipping them.
        if (!c.taken && c.owner == QStringLiteral("user-x")) {
            EXPECT_EQ(settings.value("myDetailsOwner").toString(), "user-x");
        }
    }
}

TEST_F(MyDetailsSyncTest, APulledCopyMissingSomeMembersGivesEmptyTexts)
{
    keep(named("Here"), 1000);
    // The copy is newer, 5000 against 1000, so it replaces the local one whole: the name becomes
    // empty rather than staying "Here", and the phone, a number instead of a text, reads as empty
    // too.
    accountHolds({{MyDetailsSync::prefsKey, {{"at", 5000}, {"city", "Paris"}, {"phone", 12}}}});
    MyDetailsSync sync(settings, account());
    QCoro::waitFor(sync.pullMyDetails());
    EXPECT_EQ(loadMyDetails(settings), named({}, "Paris"));
    // The gaps filled in here are not sent back to the account.
    EXPECT_TRUE(puts().empty());
}

TEST_F(MyDetailsSyncTest, NothingGoesOutForAnotherAccountOrWhileSignedOut)
{
    keep(named("Someone else"), 1000, QStringLiteral("user-x"));
    MyDetailsSync sync(settings, account());
    QCoro::waitFor(sync.pushMyDetails());
    // With the foreign owner gone, being signed out is the only thing left to stop the next push
    // and pull.
    settings.remove("myDetailsOwner");
    signedIn = false;
    QCoro::waitFor(sync.pushMyDetails());
    QCoro::waitFor(sync.pullMyDetails());
    // Covers the pull's GET as well as any PUT: without a token no request may leave at all. The
    // unmarked details must also stay unmarked, since no account has received them.
    EXPECT_TRUE(emulator().requests().empty());
    EXPECT_FALSE(settings.contains("myDetailsOwner"));
}

TEST_F(MyDetailsSyncTest, QuickSavesSendOnePutAfterThePause)
{
    MyDetailsSync sync(settings, account());
    // The test makes this connection itself. With sync as the receiver, Qt drops it when sync is
    // destroyed, so the shared events object doesn't call into a dead one in later tests.
    QObject::connect(&MyDetailsEvents::shared(), &MyDetailsEvents::saved, &sync,
                     &MyDetailsSync::restartMyDetailsSync);
    QString typed;
    // Each save restarts the pause. The texts grow from "a" to "abcdefghij", so a PUT sent too
    // early would carry a shorter name and fail the check below.
    for (int i = 0; i < 10; ++i) {
        typed += QChar(u'a' + i);
        saveMyDetails(named(typed), settings);
        QCoreApplication::processEvents();
    }
    QTRY_COMPARE_WITH_TIMEOUT(puts().size(), 1u, 10000);
    EXPECT_EQ(puts()[0]["value"]["name"], "abcdefghij");
    EXPECT_EQ(puts()[0]["value"]["at"].get<double>(), settings.doubleValue("myDetailsAt"));
    EXPECT_EQ(settings.value("myDetailsOwner").toString(), "user-1");
    // A save on another computer of the same account reaches this one on its next pull.
    Settings elsewhere(dir.filePath("elsewhere.json"));
    // An early time and no details at all: the account's copy, stamped by the save above, is later
    // by far and is taken.
    elsewhere.setValue("myDetailsAt", 1.0);
    MyDetailsSync other(elsewhere, account());
    QCoro::waitFor(other.pullMyDetails());
    EXPECT_EQ(loadMyDetails(elsewhere), named("abcdefghij"));
}

TEST_F(MyDetailsSyncTest, TheServiceWantsATokenAndAWellFormedCopy)
{
    // Returns the bare status so that refusals can be compared as numbers; 0 means no status came
    // back. A null body sends none, which is what the GET calls pass as nullptr.
    const auto send = [](QByteArray method, std::optional<QString> bearer, const json& body) {
        APIRequest request = makeAPIRequest("/api/app/prefs", method, bearer);
        request.setHeader("Content-Type", "application/json");
        if (!body.is_null())
            request.body = QByteArray::fromStdString(body.dump());
        return QCoro::waitFor(sendUncheckedAPIRequest(request)).status.value_or(0);
    };
    EXPECT_EQ(send("GET", std::nullopt, nullptr), 401);
    EXPECT_EQ(send("GET", QStringLiteral("made-up"), nullptr), 401);
    EXPECT_EQ(send("PUT", std::nullopt, {{"key", "x"}, {"value", 1}}), 401);
    const json good = entry(named("Ada"), 12.5);
    json textAt = good;
    textAt["at"] = "12.5";
    json lacking = good;
    // The service insists on the full set of members, although a pull accepts a copy with some of
    // them absent.
    lacking.erase("country");
    EXPECT_EQ(send("PUT", token, {{"key", MyDetailsSync::prefsKey}, {"value", textAt}}), 422);
    EXPECT_EQ(send("PUT", token, {{"key", MyDetailsSync::prefsKey}, {"value", lacking}}), 422);
    // Sent under another key, so the refusal comes from the size and not from the form of the
    // details.
    EXPECT_EQ(send("PUT", token, {{"key", "big"}, {"value", std::string(20000, 'x')}}), 413);
    // The two copies refused with 422 differ from this one in a single member each, so its
    // acceptance shows that this member was the cause.
    EXPECT_EQ(send("PUT", token, {{"key", MyDetailsSync::prefsKey}, {"value", good}}), 204);
    EXPECT_EQ(stored(), good);
}
