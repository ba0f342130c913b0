/*
 * Checks how the service's base address, the site's address and the program's version values are
 * chosen. Each row of the address table gets a settings file of its own and an info map: a stored
 * value that is refused gives way to the info default, and a refused or absent default to the
 * built-in address. That built-in address comes from the same function, called with nothing set,
 * so the table proves the order of the sources and not the address's text. The remaining tests
 * cover repeated reads, the environment override, the language part of site addresses and the
 * fallbacks for missing info values.
 */
#include "app/Configuration.h"
#include "platform/Settings.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace parvel;

namespace {

// Initialised before main() runs the tests, so homeDir() has to work that early.
const QString kBuiltIn = serviceBaseURL(Settings(parvel::test::homeDir() + "/empty.json"), {})
                             .toString();

struct BaseURLCase {
    // Also the suffix of the settings file and of the test's name, so it must be unique and hold
    // only characters gtest allows there.
    const char* name;
    QVariant stored;      // "AMBaseURL"; invalid = absent
    QVariant infoDefault; // "AMDefaultBaseURL"; invalid = absent
    QString expected;     // empty = the built-in address
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BaseURLCase.
void PrintTo(const BaseURLCase& c, std::ostream* os)
{
    *os << c.name;
}

class ServiceBaseURL : public ::testing::TestWithParam<BaseURLCase> {};

} // namespace

TEST_P(ServiceBaseURL, FallsThroughToTheNextSource)
{
    const BaseURLCase& c = GetParam();
    Settings settings(test::homeDir() + "/base-" + c.name + ".json");
    // An absent value is not written at all, so the key is truly missing.
    if (c.stored.isValid())
        settings.setValue("AMBaseURL", c.stored);
    QVariantMap info;
    if (c.infoDefault.isValid())
        info.insert("AMDefaultBaseURL", c.infoDefault);

    const QString expected = c.expected.isEmpty() ? kBuiltIn : c.expected;
    EXPECT_EQ(serviceBaseURL(settings, info).toString(), expected);
}

// badInfoToo falls the whole way: ftp is refused, then mailto, which leaves kBuiltIn. remoteHttp
// stops one step earlier, at its https info default.
INSTANTIATE_TEST_SUITE_P(
    Configuration, ServiceBaseURL,
    ::testing::Values(
        BaseURLCase{"stored", "https://stage.example.com/", "https://info.example.com",
                    "https://stage.example.com/"},
        BaseURLCase{"loopbackHttp", "http://127.0.0.1:8787", {}, "http://127.0.0.1:8787"},
        BaseURLCase{"localhostHttp", "http://localhost:5000", {}, "http://localhost:5000"},
        BaseURLCase{"ipv6Loopback", "http://[::1]:5000", {}, "http://[::1]:5000"},
        BaseURLCase{"remoteHttp", "http://example.com", "https://info.example.com",
                    "https://info.example.com"},
        BaseURLCase{"httpxScheme", "httpx://example.com", {}, ""},
        BaseURLCase{"upperCaseScheme", "HTTPS://example.com", {}, ""},
        BaseURLCase{"ftp", "ftp://example.com", "https://info.example.com",
                    "https://info.example.com"},
        BaseURLCase{"notAURL", "not a url at all", {}, ""},
        BaseURLCase{"notAString", 42, "https://info.example.com", "https://info.example.com"},
        BaseURLCase{"badInfoToo", "ftp://x", "mailto:a@b.c", ""},
        BaseURLCase{"nothing", {}, {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Configuration, BaseURLIsReadAfreshOnEveryCall)
{
    Settings settings(test::homeDir() + "/afresh.json");
    settings.setValue("AMBaseURL", "https://one.example.com");
    EXPECT_EQ(serviceBaseURL(settings, {}).host(), "one.example.com");
    // The same Settings object is changed, so an address kept from the first call would still name
    // one.example.com.
    settings.setValue("AMBaseURL", "https://two.example.com");
    EXPECT_EQ(serviceBaseURL(settings, {}).host(), "two.example.com");
}

// The session override (scripts/run pointing the app at the local emulator) passes the same test
// as the setting: plain http only to a loopback address.
TEST(Configuration, SessionOverrideOfTheBaseURLMustBeSafe)
{
    const struct {
        const char* value;
        bool taken;
    } cases[] = {
        {"http://127.0.0.1:8765", true},
        {"https://cloud.example.org", true},
        {"http://cloud.example.org", false},
        {"file:///etc/passwd", false},
    };
    for (const auto& c : cases) {
        qputenv("PARVEL_BASE_URL", c.value);
        EXPECT_EQ(serviceBaseURL().toString() == QString::fromLatin1(c.value), c.taken) << c.value;
    }
    // The environment belongs to the whole process; left set, the last row's value would reach
    // later tests.
    qunsetenv("PARVEL_BASE_URL");
}

TEST(Configuration, BuiltInBaseURLIsHttps)
{
    EXPECT_EQ(QUrl(kBuiltIn).scheme(), "https");
}

TEST(Configuration, SiteURLUsesTheFirstPreferredLanguage)
{
    const QUrl base("https://service.example.com/api/v2/");
    // Only the language of "fr-CA" is used, and /fr/account replaces the base's own /api/v2/ path.
    EXPECT_EQ(siteURL("/account", base, {"fr-CA", "en-US"}).toString(),
              "https://service.example.com/fr/account");
    // The language decides, not the region: "en-FR" is English, which gets no prefix, although
    // French comes second.
    EXPECT_EQ(siteURL("/account", base, {"en-FR", "fr-FR"}).toString(),
              "https://service.example.com/account");
    EXPECT_EQ(siteURL("/account", base, {}).toString(), "https://service.example.com/account");
}

TEST(Configuration, InfoValuesAndTheirFallbacks)
{
    EXPECT_EQ(appBuild({}), "0");
    EXPECT_EQ(appVersion({}), "0");
    EXPECT_EQ(urlScheme({}), "ambrel");
    EXPECT_EQ(appBuild({{"CFBundleVersion", 12}}), "0"); // not a string
    // Without an argument the program's own info is read, unlike the empty map above.
    EXPECT_EQ(urlScheme(), "parvel");
    EXPECT_FALSE(appVersion().isEmpty());
    EXPECT_NE(appVersion(), "0");
}
