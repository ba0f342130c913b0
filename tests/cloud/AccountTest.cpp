#include "cloud/AccountAPI.h"
#include "cloud/APIClient.h"
#include "cloud/card/AccountCard.h"
#include "cloud/CloudTestSupport.h"
#include "cloud/MacKey.h"
#include "cloud/Session.h"
#include "platform/Keychain.h"
#include "support/LayoutProbe.h"
#include "window/DocumentLayout.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QElapsedTimer>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>
#include <QUrlQuery>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <qcoro/qcoronetworkreply.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>

using nlohmann::json;

namespace parvel {
namespace {

// Expected both when a callback's state belongs to another sign-in and when the stored pending
// sign-in can't be read.
const QString kOtherWindow =
    QStringLiteral("That sign-in link was for another window. Click Sign in "
                   "again.");

// Whether the suite runs on the throwaway keyring that tests/cloud/with-keyring.sh sets up. The
// person's own keyring is never used, whatever bus the environment names.
bool throwawayKeyring()
{
    // Only the exact value 1 counts, so with the variable unset the keyring tests are skipped.
    return qEnvironmentVariable("PARVEL_THROWAWAY_KEYRING") == QLatin1String("1");
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: used in
// SetUp it also keeps the test body from running. It holds an if without braces and ends without a
// semicolon, so write it as a statement of its own.
#define REQUIRE_KEYRING()                                                                          \
    if (!throwawayKeyring())                                                                       \
    GTEST_SKIP() << "No throwaway Secret Service: run through ctest (tests/cloud/with-keyring.sh " \
                    "needs dbus-run-session and gnome-keyring-daemon)"

// A secret store that plays one that is broken or missing, and counts what it was asked.
class FakeBackend : public KeychainBackend {
public:
    // The same answer serves for the whole life of the store; to change it, a test installs
    // another fake.
    explicit FakeBackend(Outcome answer) : m_answer(answer) {}
    Read read(const QString&, const QString&) override
    {
        ++reads;
        // No value comes with the answer, so this store can't play one that holds an item.
        return {m_answer, std::nullopt};
    }
    Outcome write(const QString&, const QString&, const QByteArray&) override
    {
        ++writes;
        // "No item" makes sense as an answer to a read but not to a write. With `absent` this
        // store therefore looks empty and yet refuses to save, which is the case of a key that can
        // be made but not kept.
        return m_answer == Outcome::absent ? Outcome::failed : m_answer;
    }
    Outcome remove(const QString&, const QString&) override
    {
        ++removes;
        return m_answer;
    }
    // Counts calls that reach the store. Answers served from memory don't show up here, which lets
    // tests tell the two apart.
    int reads = 0;
    int writes = 0;
    int removes = 0;

private:
    Outcome m_answer;
};

// The Secret Service, answering reads only once the test lets them through: the test decides
// when a keyring that is slow to answer does.
class HeldBackend : public KeychainBackend {
public:
    // Blocks the thread that calls it, so a session has to read on a thread other than the test's
    // while the gate is shut.
    Read read(const QString& service, const QString& account) override
    {
        // Once opened, the shared future stays ready, and later reads pass without waiting.
        m_opened.wait();
        Read answer = m_real->read(service, account);
        // Counted after the real store has answered: a test that sees the number knows that those
        // answers have been fetched.
        ++reads;
        return answer;
    }
    Outcome write(const QString& service, const QString& account, const QByteArray& value) override
    {
        // Writes and removals are not held; only reads wait for the gate.
        return m_real->write(service, account, value);
    }
    Outcome remove(const QString& service, const QString& account) override
    {
        return m_real->remove(service, account);
    }
    void open()
    {
        // Setting a promise a second time throws. Both a test and the fixture's TearDown may open
        // the gate, so the second call has to do nothing.
        std::call_once(m_once, [this] { m_gate.set_value(); });
    }
    // Atomic because the reading thread raises it while the test's thread polls it.
    std::atomic<int> reads = 0;

private:
    std::unique_ptr<KeychainBackend> m_real = makeSecretServiceBackend();
    std::promise<void> m_gate;
    // Must stay below m_gate: members are initialised in the order of declaration, and this one
    // takes its future from the promise.
    std::shared_future<void> m_opened = m_gate.get_future().share();
    std::once_flag m_once;
};

// Installs a fake store for one test and gives the Secret Service back after it.
FakeBackend& installFake(KeychainBackend::Outcome answer)
{
    // The reference is taken before the pointer is moved. The object stays where it is on the
    // heap, so the caller can read the counters as long as this store is installed. Giving the
    // Secret Service back is done by KeyringTest::TearDown, not here.
    auto backend = std::make_unique<FakeBackend>(answer);
    FakeBackend& fake = *backend;
    setKeychainBackend(std::move(backend));
    return fake;
}

void forgetAllItems()
{
    // The real store comes first, as the saves below go to whichever store is installed. Saving no
    // value deletes the item; "other" is the account that the test for separate accounts looks at.
    setKeychainBackend(makeSecretServiceBackend());
    for (const char* account : {"token", "device", "pendingSignIn", "macKey", "other"})
        keychainSave(std::nullopt, QString::fromLatin1(account));
}

// Verifies a raw r||s signature with the public key text, as the service would.
bool verifies(const QString& publicKeyText, const QString& signatureText, const QByteArray& message)
{
    const QByteArray point = QByteArray::fromBase64(publicKeyText.toLatin1());
    const QByteArray raw = QByteArray::fromBase64(signatureText.toLatin1());
    // An uncompressed P-256 point is a marker byte and two coordinates of 32 bytes, 65 in all; r
    // and s take 32 bytes each. The fixed offsets further down rely on these sizes.
    if (point.size() != 65 || raw.size() != 64)
        return false;
    // The parameter builders take pointers that aren't const, hence the casts; here the data is
    // only read. A length of 0 for the group name lets OpenSSL measure the string itself.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME,
                                                            const_cast<char*>("prime256v1"), 0),
                           OSSL_PARAM_construct_octet_string(
                               OSSL_PKEY_PARAM_PUB_KEY, const_cast<char*>(point.constData()), 65),
                           OSSL_PARAM_construct_end()};
    EVP_PKEY_CTX* fromData = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(fromData);
    EVP_PKEY_fromdata(fromData, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(fromData);
    // The results of the two calls above aren't looked at one by one: if they make no key, for
    // example because the point isn't on the curve, the pointer is still null.
    if (!key)
        return false;
    // OpenSSL's verify call expects a DER signature, while the service's format is the bare r||s.
    // The two halves go into an ECDSA_SIG, which is then encoded.
    ECDSA_SIG* sig = ECDSA_SIG_new();
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.constData());
    // set0 hands both numbers over to the signature, so freeing `sig` frees them too.
    ECDSA_SIG_set0(sig, BN_bin2bn(bytes, 32, nullptr), BN_bin2bn(bytes + 32, 32, nullptr));
    // Given a null pointer, the encoder allocates the buffer itself; it has to be released with
    // OPENSSL_free.
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(sig, &der);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // The message goes in unhashed, as SHA-256 is part of the verification. The result is 1 for a
    // valid signature, while both 0 and negative values mean no, so a mere test for nonzero would
    // accept errors.
    const bool ok =
        EVP_DigestVerifyInit_ex(context, nullptr, "SHA256", nullptr, nullptr, key, nullptr) == 1 &&
        EVP_DigestVerify(context, der, size_t(derLength),
                         reinterpret_cast<const unsigned char*>(message.constData()),
                         size_t(message.size())) == 1;
    EVP_MD_CTX_free(context);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    EVP_PKEY_free(key);
    return ok;
}

class KeyringTest : public test::EmulatorTest {
protected:
    void SetUp() override
    {
        REQUIRE_KEYRING();
        test::EmulatorTest::SetUp();
        forgetAllItems();
    }
    void TearDown() override
    {
        // Drops whatever fake or held store the test installed, so that the next test doesn't
        // inherit it.
        setKeychainBackend(makeSecretServiceBackend());
        test::EmulatorTest::TearDown();
    }
};

// --- keyring store ----------------------------------------------------------------------------

TEST_F(KeyringTest, StoresReplacesAndDeletesItemsOfOneAccount)
{
    EXPECT_EQ(keychainRead("token").status, KeychainStatus::absent);
    EXPECT_TRUE(keychainSave(QStringLiteral("first"), "token"));
    // A second save replaces the first value instead of adding an item, and text outside ASCII has
    // to come back unchanged.
    EXPECT_TRUE(keychainSave(QStringLiteral("Zoë — ünïcødé ✓"), "token"));
    const KeychainRead read = keychainRead("token");
    EXPECT_EQ(read.status, KeychainStatus::found);
    EXPECT_EQ(read.value, QStringLiteral("Zoë — ünïcødé ✓"));
    // Items are kept apart by account name: a saved token doesn't show up under another one.
    EXPECT_EQ(keychainRead("other").status, KeychainStatus::absent);

    EXPECT_TRUE(keychainSave(std::nullopt, "token"));
    EXPECT_EQ(keychainRead("token").status, KeychainStatus::absent);
}

TEST_F(KeyringTest, AStoreThatFailsIsUnavailableAndKeepsSavesInMemoryOnly)
{
    // A failing store can't say whether an item exists, so the first read is "unavailable". A save
    // returns false because nothing was stored, yet later reads give the value from memory. A
    // deletion is remembered in the same way: after it the answer is "absent" and no longer
    // "unavailable".
    FakeBackend& broken = installFake(KeychainBackend::Outcome::failed);
    EXPECT_EQ(keychainRead("token").status, KeychainStatus::unavailable);
    EXPECT_FALSE(keychainSave(QStringLiteral("kept"), "token"));
    EXPECT_EQ(keychainRead("token").value, QStringLiteral("kept"));
    EXPECT_FALSE(keychainSave(std::nullopt, "token"));
    EXPECT_EQ(keychainRead("token").status, KeychainStatus::absent);

    // Without any secret store, memory is the whole store for the session.
    installFake(KeychainBackend::Outcome::noService);
    // Unlike a failing store, a missing one can hold nothing, so the answer is a plain "absent"
    // from the start. Callers may then create an item.
    EXPECT_EQ(keychainRead("token").status, KeychainStatus::absent);
    EXPECT_FALSE(keychainSave(QStringLiteral("session only"), "token"));
    EXPECT_EQ(keychainLoad("token"), QStringLiteral("session only"));
    (void)broken;
}

// --- this computer's key -----------------------------------------------------------------------

TEST_F(KeyringTest, TheKeySurvivesAReloadUnchangedAndItsSignaturesVerify)
{
    const MacKey::Key key = loadOrCreateMacKey();
    const std::optional<QString> stored = keychainLoad("macKey");
    ASSERT_TRUE(stored);
    // 32 bytes of key make 44 base64 characters, the last of them "=", after the prefix "sw:".
    EXPECT_TRUE(QRegularExpression("^sw:[A-Za-z0-9+/]{43}=$").match(*stored).hasMatch())
        << stored->toStdString();

    // A new keyring connection reads the same item.
    setKeychainBackend(makeSecretServiceBackend());
    const MacKey::Key again = loadOrCreateMacKey();
    EXPECT_EQ(again.publicKeyText(), key.publicKeyText());
    EXPECT_EQ(keychainLoad("macKey"), stored);
    // The 65 bytes of the public point make 88 base64 characters; its first byte, 4, marks the
    // uncompressed form.
    EXPECT_EQ(key.publicKeyText().size(), 88);
    EXPECT_TRUE(QByteArray::fromBase64(key.publicKeyText().toLatin1()).startsWith('\x04'));

    const QString message = QStringLiteral("dev-1.1700000000123");
    const QString first = signWithMacKey(message);
    // Signed twice, and each signature is verified instead of compared with the other: ECDSA may
    // give different signatures for the same message.
    const QString second = signWithMacKey(message);
    EXPECT_EQ(first.size(), 88);
    EXPECT_TRUE(verifies(key.publicKeyText(), first, message.toUtf8()));
    EXPECT_TRUE(verifies(key.publicKeyText(), second, message.toUtf8()));
    // The message differs in its last digit only, which shows that the helper doesn't accept just
    // anything.
    EXPECT_FALSE(verifies(key.publicKeyText(), first, "dev-1.1700000000124"));
}

TEST_F(KeyringTest, AnUnusableStoredKeyIsReplaced)
{
    const QString zeroScalar = "sw:" + QString::fromLatin1(QByteArray(32, '\0').toBase64());
    // Different kinds of damage: another prefix, text that isn't base64, and "AAAA", which decodes
    // to 3 bytes where a key needs 32.
    for (const QString& damaged : {QStringLiteral("se:AAAA"), QStringLiteral("sw:not base64!"),
                                   QStringLiteral("sw:AAAA"), zeroScalar}) {
        SCOPED_TRACE(damaged.toStdString());
        keychainSave(damaged, "macKey");
        const MacKey::Key key = loadOrCreateMacKey();
        const std::optional<QString> stored = keychainLoad("macKey");
        ASSERT_TRUE(stored);
        EXPECT_NE(*stored, damaged);
        // A second load must find the same key, so the replacement was kept and isn't made anew
        // each time.
        EXPECT_EQ(loadOrCreateMacKey().publicKeyText(), key.publicKeyText());
    }
}

TEST_F(KeyringTest, AKeyringThatDoesNotAnswerNeverLeadsToANewKey)
{
    // A failed read doesn't mean that there is no key. Making a new one here could overwrite the
    // key the service already knows this computer by, so both calls throw and nothing is written.
    FakeBackend& broken = installFake(KeychainBackend::Outcome::failed);
    EXPECT_THROW(loadOrCreateMacKey(), MacKeyError);
    EXPECT_THROW(signWithMacKey("x"), MacKeyError);
    EXPECT_EQ(broken.writes, 0);
}

TEST_F(KeyringTest, AKeyThatCannotBeStoredIsKeptForTheSession)
{
    // The store answers "no item" but refuses to store one.
    FakeBackend& refusing = installFake(KeychainBackend::Outcome::absent);
    // The read says "absent", so a key is made and one write is tried, which this store answers
    // with a failure.
    const QString publicKey = loadOrCreateMacKey().publicKeyText();
    EXPECT_EQ(refusing.writes, 1);
    // The key now comes from memory: the same public key again, and the number of writes stays at
    // 1.
    EXPECT_EQ(loadOrCreateMacKey().publicKeyText(), publicKey);
    EXPECT_EQ(refusing.writes, 1);
}

// --- account endpoints -------------------------------------------------------------------------

TEST(SessionTimestamp, RoundsHalvesAwayFromZeroAndRefusesAbsurdOffsets)
{
    // The offset is added before rounding: 100 - 0.5 = 99.5 gives 100, and 100.5 gives 101. An
    // hour back from 1700000000000 is 1699996400000.
    EXPECT_EQ(sessionTimestamp(100, -0.5), 100);
    EXPECT_EQ(sessionTimestamp(100, 0.5), 101);
    EXPECT_EQ(sessionTimestamp(1700000000000.0, -3600000), 1699996400000);
    // 1e300 is far beyond a 64-bit integer, and converting such a value or a NaN is undefined in
    // C++, so no timestamp is given.
    EXPECT_EQ(sessionTimestamp(0, 1e300), std::nullopt);
    EXPECT_EQ(sessionTimestamp(0, std::nan("")), std::nullopt);
}

// Signs in through the emulator's browser page and gives the session back signed in.
class AccountTest : public KeyringTest {
protected:
    // Records what a session would do to the desktop instead of doing it. The hooks keep a pointer
    // to the fixture, so sessions must not outlive the test. Without background refreshing, the
    // requests in the log come from the calls a test makes.
    Session::Hooks hooks()
    {
        Session::Hooks h;
        h.openURL = [this](const QUrl& url) { opened.push_back(url); };
        h.activate = [this] { ++activations; };
        h.refreshInBackground = false;
        return h;
    }

    // What the service's page answers for the sign-in URL: the browser's return address.
    QUrl approve(const QUrl& authorizeURL)
    {
        QNetworkRequest request(authorizeURL);
        // The redirect is the result wanted here: it leads to the program's own return address,
        // which is no page to fetch.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = sharedNetworkAccess().get(request);
        // Waits with the event loop running, without which the reply could not finish.
        QCoro::waitFor(qCoro(reply).waitForFinished());
        // The header holds a URL in encoded form; parsing it as such keeps escaped characters in
        // code and state intact.
        const QUrl location = QUrl::fromEncoded(reply->rawHeader("Location"));
        reply->deleteLater();
        return location;
    }

    // Returns nothing because gtest's ASSERT macros need a void function. A failed one leaves only
    // this helper, and the calling test goes on.
    void signInFully(Session& session)
    {
        session.signIn();
        ASSERT_FALSE(opened.empty());
        // The last page opened is the one of this sign-in; earlier ones in the same test stay in
        // the list.
        QCoro::waitFor(session.handleCallback(approve(opened.back())));
        ASSERT_EQ(session.state(), Session::State::signedIn)
            << session.lastError().value_or("").toStdString();
    }

    // Picks the logged requests with exactly this path and keeps their order, so index 0 is the
    // first one sent.
    std::vector<json> requestsTo(const std::string& path)
    {
        std::vector<json> found;
        for (const json& request : emulator().requests())
            if (request["path"] == path)
                found.push_back(request);
        return found;
    }

    // The credentials of a full sign-in stored, then a keyring that answers reads only once the
    // test lets them through. Let through at the latest when the test ends, so that the reading
    // thread never holds the store the fixture replaces.
    HeldBackend& storedThenHeld()
    {
        {
            // The session ends with this block, before the store is replaced, and leaves its
            // token, device id and key behind for the next one.
            Session session(hooks());
            signInFully(session);
        }
        auto backend = std::make_unique<HeldBackend>();
        // The store belongs to the keychain from here on; this pointer is kept so that TearDown
        // can open the gate.
        m_held = backend.get();
        setKeychainBackend(std::move(backend));
        return *m_held;
    }

    Session::Hooks readingLater()
    {
        Session::Hooks h = hooks();
        // With this flag the constructor doesn't wait for the store: the session starts as signed
        // out and takes the credentials in later.
        h.readKeyringLater = true;
        return h;
    }

    void TearDown() override
    {
        // Tests may have opened the gate already; opening it again does nothing.
        if (m_held)
            m_held->open();
        KeyringTest::TearDown();
    }

    // Sign-in pages in the order they were opened, the newest last.
    std::vector<QUrl> opened;
    int activations = 0;

private:
    // Null in tests that never asked for a held store.
    HeldBackend* m_held = nullptr;
};

TEST_F(AccountTest, SessionRequestStatusesMapToOutcomes)
{
    // A device the service knows, so that only the injected answers decide.
    Session session(hooks());
    signInFully(session);
    const QString device = *session.device();
    const QString token = *session.token();
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string contentType;
        std::optional<APIError> error; // nothing: a clock answer
    };
    // A clock answer in the body is looked for before the status, so even a 401 with one doesn't
    // sign out; without serverTime it doesn't count. A 400 signs out only if its body is the
    // service's own error. The HTML page of a proxy with the same status is a server error, which
    // leaves the credentials alone. A 200 that lacks the access token is an error as well.
    const Case cases[] = {
        {"401 with a clock answer is a clock answer", 401,
         R"({"error":"clock","serverTime":1700000000000})", "application/json", std::nullopt},
        {"clock without serverTime falls to the status", 403, R"({"error":"clock"})",
         "application/json",
         APIError::server("Something went wrong on our side (403). Try again in a minute.")},
        {"200 without access", 200, "{}", "application/json",
         APIError::server("Something went wrong on our side (200). Try again in a minute.")},
        {"401 signs out", 401, "", "text/plain", APIError::signedOut()},
        {"the service's own 400 signs out", 400, R"({"error":"badDevice"})", "application/json",
         APIError::signedOut()},
        {"a proxy's 400 does not", 400, "<html><h1>400 Bad Request</h1></html>", "text/html",
         APIError::server("Something went wrong on our side (400). Try again in a minute.")},
        {"426 means update required", 426, "", "text/plain", APIError::updateRequired()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emulator().addFault({{"path", "/api/app/session"},
                             {"status", c.status},
                             {"body", c.body},
                             {"contentType", c.contentType}});
        // Calls the endpoint directly, past the session and its retry, with a clock offset of 0.
        const auto outcome = test::wait(refreshAccessSession(device, token, 0));
        if (c.error) {
            const auto error = test::errorOf<APIError>(outcome);
            ASSERT_TRUE(error);
            EXPECT_EQ(*error, *c.error);
        } else {
            ASSERT_TRUE(outcome.value);
            EXPECT_EQ(outcome.value->kind, SessionReply::Kind::clockSkew);
            // Kept as a double, which holds whole milliseconds of this size exactly.
            EXPECT_EQ(outcome.value->serverTimeMs, 1700000000000.0);
        }
    }
}

// --- session -----------------------------------------------------------------------------------

TEST_F(AccountTest, TheSignInPageCarriesChallengeStateAndAppInOrder)
{
    Session session(hooks());
    session.signIn();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(session.state(), Session::State::signingIn);
    const QUrl url = opened.front();
    EXPECT_EQ(url.path(), "/app/authorize");
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    // Asserted before indexing. The checks below also fix the order of the three items.
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].first, "challenge");
    EXPECT_EQ(items[1].first, "state");
    EXPECT_EQ(items[2], qMakePair(QStringLiteral("app"), QStringLiteral("pdf")));

    ASSERT_TRUE(session.pending());
    const QRegularExpression base64url("^[A-Za-z0-9_-]+$");
    // 32 bytes make 43 characters of base64url without padding, and 16 bytes make 22.
    EXPECT_EQ(session.pending()->verifier.size(), 43);
    EXPECT_EQ(session.pending()->state.size(), 22);
    EXPECT_TRUE(base64url.match(session.pending()->verifier).hasMatch());
    EXPECT_TRUE(base64url.match(session.pending()->state).hasMatch());
    EXPECT_EQ(items[1].second, session.pending()->state);
    // The page gets the challenge made from the verifier, never the verifier itself; that follows
    // later with the code, and proves that both requests come from the same program.
    EXPECT_EQ(items[0].second, pkceChallenge(session.pending()->verifier));
    EXPECT_EQ(items[0].second.size(), 43);
    // Stored as "verifier state" so that the sign-in can be finished after a restart. The alphabet
    // checked above has no space, so the one between them is a clear dividing point.
    EXPECT_EQ(keychainLoad("pendingSignIn"),
              session.pending()->verifier + " " + session.pending()->state);
}

TEST_F(AccountTest, SignInExchangesTheCodeAndOpensASignedSession)
{
    Session session(hooks());
    signInFully(session);
    // The program comes to the front once for a sign-in, not once per request.
    EXPECT_EQ(activations, 1);
    ASSERT_TRUE(session.me());
    EXPECT_EQ(session.me()->user.id, "user-1");
    EXPECT_EQ(keychainLoad("token"), session.token());
    EXPECT_EQ(keychainLoad("device"), session.device());
    EXPECT_EQ(keychainRead("pendingSignIn").status, KeychainStatus::absent);
    EXPECT_FALSE(session.pending());

    // The token request: exactly its seven keys, no Authorization, this computer's public key.
    const auto tokenRequests = requestsTo("/api/app/token");
    ASSERT_EQ(tokenRequests.size(), 1u);
    // The log keeps the body as text, so it is parsed here a second time.
    const json body = json::parse(tokenRequests[0]["body"].get<std::string>());
    std::set<std::string> keys;
    for (auto it = body.begin(); it != body.end(); ++it) {
        keys.insert(it.key());
        EXPECT_TRUE(it.value().is_string()) << it.key();
    }
    // Comparing whole sets catches an extra key as well as a missing one.
    EXPECT_EQ(keys, (std::set<std::string>{"code", "verifier", "name", "version", "os", "macKey",
                                           "platform"}));
    EXPECT_EQ(body["platform"], "mac");
    EXPECT_EQ(body["version"], "3.2.1");
    EXPECT_EQ(body["macKey"], loadOrCreateMacKey().publicKeyText().toStdString());
    EXPECT_FALSE(tokenRequests[0]["headers"].contains("authorization"));

    // The session request was signed over "<device>.<ts>" and the service accepted it.
    const auto sessionRequests = requestsTo("/api/app/session");
    ASSERT_EQ(sessionRequests.size(), 1u);
    const json signedBody = json::parse(sessionRequests[0]["body"].get<std::string>());
    // The signature covers the digits of the timestamp. A floating-point number could be written
    // in another form, and the signed text could then not be rebuilt from the body.
    ASSERT_TRUE(signedBody["ts"].is_number_integer());
    // Rebuilt from what was really sent: the device id, a dot and the timestamp, as UTF-8.
    const QByteArray signedText =
        (*session.device() + "." + QString::number(signedBody["ts"].get<qint64>())).toUtf8();
    EXPECT_TRUE(verifies(QString::fromStdString(signedBody["macKey"]),
                         QString::fromStdString(signedBody["sig"]), signedText));
    ASSERT_TRUE(session.access());

    // The device token goes to the session request only; the account is read with the access
    // token.
    const std::string deviceBearer = "Bearer " + session.token()->toStdString();
    // Two tokens with separate jobs: the lasting device token buys an access token, and the access
    // token is used for the account.
    EXPECT_EQ(sessionRequests[0]["headers"]["authorization"], deviceBearer);
    for (const json& request : requestsTo("/api/app/me"))
        EXPECT_EQ(request["headers"]["authorization"], "Bearer " + session.access()->toStdString());
    // Callers that ask for a bearer get the access token, not the device token.
    EXPECT_EQ(QCoro::waitFor(session.currentBearer()), session.access());
}

TEST_F(AccountTest, ACallbackWithAnotherStateIsRefusedAndTheRightOneStillWorks)
{
    Session session(hooks());
    session.signIn();
    const QUrl first = approve(opened.back());
    // There is one pending sign-in at a time, so from here on the state in the first page's
    // callback no longer matches.
    session.signIn(); // a second window's sign-in replaces the first
    const QUrl second = approve(opened.back());

    QCoro::waitFor(session.handleCallback(first));
    EXPECT_EQ(session.lastError(), kOtherWindow);
    EXPECT_EQ(session.state(), Session::State::signedOut);
    // The refusal leaves the pending sign-in in place; without it the right callback below would
    // have nothing to match.
    EXPECT_TRUE(session.pending());
    // The code of a refused callback never reaches the service.
    EXPECT_TRUE(requestsTo("/api/app/token").empty());

    QCoro::waitFor(session.handleCallback(second));
    EXPECT_EQ(session.state(), Session::State::signedIn);

    // Callbacks without a code or a state, or of another kind, change nothing.
    for (const char* ignored :
         {"parvel://auth?state=x", "parvel://auth?code=&state=x", "parvel://other?code=a&state=b",
          "https://example.com/app/authorized?code=a&state=b"}) {
        // These callbacks must be ignored altogether. Treated as a failed sign-in, they would let
        // any stray link end the session.
        QCoro::waitFor(session.handleCallback(QUrl(QString::fromLatin1(ignored))));
        EXPECT_EQ(session.state(), Session::State::signedIn) << ignored;
    }
}

TEST_F(AccountTest, ACallbackAfterARestartCompletesFromTheKeyring)
{
    QUrl callback;
    {
        // This session is destroyed before the callback is handled, so verifier and state are left
        // in the keyring only.
        Session before(hooks());
        before.signIn();
        callback = approve(opened.back());
    }
    Session after(hooks());
    // The web form of the return address on the service's own host.
    QUrl web = emulator().url("/fr/app/authorized");
    // Code and state are taken over from the real callback; only the form of the address differs,
    // here with a language in its path.
    web.setQuery(callback.query());
    QCoro::waitFor(after.handleCallback(web));
    EXPECT_EQ(after.state(), Session::State::signedIn)
        << after.lastError().value_or("").toStdString();

    // Without a space the stored text can't be split into verifier and state. The callback then
    // counts as one that belongs to no known sign-in, with the same message.
    keychainSave(QStringLiteral("no-space-here"), "pendingSignIn");
    Session damaged(hooks());
    QCoro::waitFor(damaged.handleCallback(QUrl("parvel://auth?code=a&state=b")));
    EXPECT_EQ(damaged.lastError(), kOtherWindow);
}

TEST_F(AccountTest, AClockAnswerGivesExactlyOneRetry)
{
    {
        Session session(hooks());
        signInFully(session);
    }
    // An hour between the clocks: the first request gets the service's time, the second passes.
    emulator().reset();
    emulator().control("POST", "clock", R"({"skewMs": 3600000})");

    Session restarted(hooks());
    EXPECT_EQ(restarted.state(), Session::State::signedIn);
    // The first request is answered with the service's time; the session works out its offset,
    // signs again, and the second request passes. That makes two requests.
    QCoro::waitFor(restarted.refreshAccess());
    EXPECT_TRUE(restarted.access());
    EXPECT_EQ(requestsTo("/api/app/session").size(), 2u);

    // Two clock answers in a row end the refresh; a third request is never sent.
    emulator().reset();
    Session again(hooks());
    // One answer more than should be needed, so that a third request would meet the same answer
    // and show up in the count.
    for (int i = 0; i < 3; ++i)
        emulator().addFault({{"path", "/api/app/session"},
                             {"status", 400},
                             {"body", R"({"error":"clock","serverTime":1700000000000})"}});
    QCoro::waitFor(again.refreshAccess());
    EXPECT_FALSE(again.access());
    EXPECT_EQ(requestsTo("/api/app/session").size(), 2u);
    // Clocks that don't agree say nothing against the credentials, so they are kept.
    EXPECT_EQ(again.state(), Session::State::signedIn);
}

TEST_F(AccountTest, A401SignsOutButKeepsTheKeyAndAProxy400DoesNot)
{
    Session session(hooks());
    signInFully(session);
    // Remembered for comparison: this key must outlast the sign-out.
    const std::optional<QString> key = keychainLoad("macKey");
    ASSERT_TRUE(key);

    // A proxy's 400 on the session request: nothing changes.
    Session restarted(hooks());
    emulator().addFault({{"path", "/api/app/session"},
                         {"status", 400},
                         {"body", "<html>Bad Request</html>"},
                         {"contentType", "text/html"}});
    // This session has no access token yet, so it asks for one before it can read the account, and
    // that request meets the proxy's 400.
    QCoro::waitFor(restarted.refreshMe());
    EXPECT_EQ(restarted.state(), Session::State::signedIn);
    EXPECT_TRUE(keychainLoad("token"));

    // The service's 401 on the account: signed out, the key stays.
    QCoro::waitFor(restarted.refreshAccess());
    ASSERT_TRUE(restarted.access());
    emulator().addFault({{"path", "/api/app/me"}, {"status", 401}, {"body", R"({"error":"x"})"}});
    QCoro::waitFor(restarted.refreshMe());
    EXPECT_EQ(restarted.state(), Session::State::signedOut);
    // Everything that belongs to the account goes, in memory and in the store. The key belongs to
    // the computer and stays.
    EXPECT_FALSE(restarted.token());
    EXPECT_FALSE(restarted.device());
    EXPECT_FALSE(restarted.access());
    EXPECT_FALSE(restarted.me());
    EXPECT_EQ(keychainRead("token").status, KeychainStatus::absent);
    EXPECT_EQ(keychainRead("device").status, KeychainStatus::absent);
    EXPECT_EQ(keychainLoad("macKey"), key);

    // Signed out: no bearer and no request.
    emulator().reset();
    // Without credentials the call ends with no bearer before anything is sent.
    EXPECT_EQ(QCoro::waitFor(restarted.currentBearer()), std::nullopt);
    EXPECT_TRUE(emulator().requests().empty());
}

TEST_F(AccountTest, SignOutRevokesTheDeviceWithItsTokenAndWorksOffline)
{
    Session session(hooks());
    signInFully(session);
    // Copied now, because signing out clears the token in the session.
    const std::string deviceBearer = "Bearer " + session.token()->toStdString();
    const std::optional<QString> key = keychainLoad("macKey");
    QCoro::waitFor(session.signOut());
    EXPECT_EQ(session.state(), Session::State::signedOut);
    const auto signOuts = requestsTo("/api/app/signout");
    ASSERT_EQ(signOuts.size(), 1u);
    // The device token names the sign-in to revoke, so it is used here and not the access token.
    EXPECT_EQ(signOuts[0]["headers"]["authorization"], deviceBearer);
    EXPECT_EQ(keychainLoad("macKey"), key);

    Session offline(hooks());
    signInFully(offline);
    // The service can't be told, but the person still ends up signed out and the stored token is
    // gone.
    emulator().addFault({{"path", "/api/app/signout"}, {"drop", true}});
    QCoro::waitFor(offline.signOut());
    EXPECT_EQ(offline.state(), Session::State::signedOut);
    EXPECT_EQ(keychainRead("token").status, KeychainStatus::absent);
}

TEST_F(AccountTest, WithoutADeviceIdTheFirstProfileRequestLearnsItWithTheDeviceToken)
{
    QString device;
    {
        Session session(hooks());
        signInFully(session);
        device = *session.device();
    }
    // Takes away the device id alone; the token stays, so the next session counts as signed in but
    // can't sign a request yet.
    keychainSave(std::nullopt, "device");
    emulator().reset();
    Session session(hooks());
    ASSERT_FALSE(session.device());
    // The signed text starts with the device id, so that has to be known first. The account is
    // read once with the device token, the id in it is stored, and then the session request
    // follows.
    QCoro::waitFor(session.refreshAccess());
    EXPECT_EQ(session.device(), device);
    EXPECT_EQ(keychainLoad("device"), device);
    ASSERT_TRUE(session.access());
    const auto profile = requestsTo("/api/app/me");
    ASSERT_EQ(profile.size(), 1u);
    // The one place where the account is read with the device token: an access token can't be had
    // without the id.
    EXPECT_EQ(profile[0]["headers"]["authorization"], "Bearer " + session.token()->toStdString());
    EXPECT_EQ(requestsTo("/api/app/session").size(), 1u);
}

TEST_F(AccountTest, CredentialsTheKeyringCouldNotGiveAreAskedForAgain)
{
    {
        Session session(hooks());
        signInFully(session);
    }
    // The credentials are still in the real store; this one merely fails to give them.
    installFake(KeychainBackend::Outcome::failed);
    Session session(hooks());
    EXPECT_EQ(session.state(), Session::State::signedOut);
    EXPECT_FALSE(session.token());

    setKeychainBackend(makeSecretServiceBackend());
    // The failed read isn't taken as final. The session asks the store again when a call needs the
    // credentials, and then goes on as after a normal start.
    QCoro::waitFor(session.refreshMe());
    EXPECT_EQ(session.state(), Session::State::signedIn);
    EXPECT_TRUE(session.me());
}

TEST_F(AccountTest, CredentialsReadAheadComeLaterAndTheCallsThatNeedThemWait)
{
    HeldBackend& held = storedThenHeld();
    Session session(readingLater());
    EXPECT_EQ(session.state(), Session::State::signedOut); // the keyring hasn't answered
    EXPECT_FALSE(session.token());
    // Started while the gate is shut, so the call has to wait for the credentials instead of
    // answering "signed out" at once.
    auto bearer = session.currentBearer();
    held.open();
    const std::optional<QString> access = QCoro::waitFor(std::move(bearer));
    EXPECT_TRUE(access);
    EXPECT_EQ(session.token(), keychainLoad("token"));
    EXPECT_EQ(session.state(), Session::State::signedIn);
}

TEST_F(AccountTest, ASignOutBeforeTheKeyringAnswersIsNotUndoneByItsAnswer)
{
    HeldBackend& held = storedThenHeld();
    // No holding back is needed here, only the count of finished reads.
    held.open();
    Session session(readingLater());
    // Connected before the read starts, so that its signal can't be missed.
    QSignalSpy read(&session, &Session::credentialsRead);
    session.readKeyring();
    // The answer is read but not yet taken in: that waits for this thread's events.
    QElapsedTimer clock;
    clock.start();
    // Sleeps on purpose instead of running the event loop, which would deliver the answer before
    // the sign-out below. Two reads complete the credentials.
    while (held.reads < 2 && clock.elapsed() < 10000)
        QThread::msleep(1);
    ASSERT_EQ(held.reads, 2);
    session.signOutLocally();
    // Now the events run and the old answer arrives. The signal still comes, but the answer must
    // not bring back the token that was just removed.
    ASSERT_TRUE(read.wait(10000));
    EXPECT_EQ(session.state(), Session::State::signedOut);
    EXPECT_FALSE(session.token());
    EXPECT_FALSE(keychainLoad("token"));
}

TEST_F(AccountTest, AKeyringThatDoesNotAnswerNeitherSignsOutNorMakesAKey)
{
    Session session(hooks());
    signInFully(session);
    const std::optional<QString> key = keychainLoad("macKey");
    FakeBackend& broken = installFake(KeychainBackend::Outcome::failed);
    QCoro::waitFor(session.refreshAccess()); // the key cannot be read: the refresh fails
    // A store that fails for a moment is no reason to sign out: the token in memory is still good.
    EXPECT_EQ(session.state(), Session::State::signedIn);
    EXPECT_TRUE(session.token());
    // Neither a new key nor a deletion was even tried, so the items in the real store are as they
    // were.
    EXPECT_EQ(broken.writes, 0);
    EXPECT_EQ(broken.removes, 0);
    setKeychainBackend(makeSecretServiceBackend());
    EXPECT_EQ(keychainLoad("macKey"), key);
    EXPECT_EQ(keychainLoad("token"), session.token());
}

// --- account card ------------------------------------------------------------------------------

TEST(AccountCardTexts, NameLeadsTheLabelAndTheEmailLeadsTheMenu)
{
    struct Case {
        std::optional<QString> name, email;
        QString display, letter, header;
    };
    // The label takes the name, then the email; the menu's header takes the email, then the name.
    // The letter is the first one of the label in upper case, accents included, or "?" if there is
    // neither. An empty name counts as given: label and letter are then empty too.
    const Case cases[] = {
        {"ada lovelace", "ada@example.com", "ada lovelace", "A", "ada@example.com"},
        {std::nullopt, "zoë@example.com", "zoë@example.com", "Z", "zoë@example.com"},
        {std::nullopt, std::nullopt, "", "?", ""},
        {"", "ada@example.com", "", "", "ada@example.com"},
        {"éva", std::nullopt, "éva", "É", "éva"},
    };
    for (const Case& c : cases) {
        Me me;
        me.user.id = "u";
        me.user.name = c.name;
        me.user.email = c.email;
        EXPECT_EQ(accountDisplayName(me), c.display);
        EXPECT_EQ(accountAvatarLetter(me), c.letter);
        EXPECT_EQ(accountMenuHeader(me), c.header);
    }
}

// Lists a menu in order, with "—" for a separator without text, so that one comparison covers
// items, order and grouping.
QStringList menuTexts(const QMenu& menu)
{
    QStringList texts;
    for (const QAction* action : menu.actions())
        texts << (action->isSeparator() && action->text().isEmpty() ? QStringLiteral("—")
                                                                    : action->text());
    return texts;
}

// Finds an item by its exact text, arrow and dots included, and gives null if there is none.
QAction* menuAction(const QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

TEST_F(AccountTest, TheCardMirrorsTheSessionThroughSignInAndSignOut)
{
    Session session(hooks());
    AccountCard card(session);
    std::vector<QUrl> pages;
    // The card's pages go into a list of their own, apart from the sign-in pages that the fixture
    // collects.
    card.setOpenURL([&](const QUrl& url) { pages.push_back(url); });
    EXPECT_EQ(card.row(), AccountCard::Row::signedOut);

    session.signIn();
    EXPECT_EQ(card.row(), AccountCard::Row::waiting);
    {
        // At the sidebar's width the waiting row shows all of its message and its button.
        card.setFixedWidth(220);
        card.show();
        // The layout is worked out when events run; before that, the sizes measured below would
        // not be the final ones.
        QApplication::processEvents();
        QLabel* message = nullptr;
        for (QLabel* label : card.findChildren<QLabel*>())
            if (label->text() == "Finish signing in in your browser")
                message = label;
        QAbstractButton* cancel = nullptr;
        for (QAbstractButton* button : card.findChildren<QAbstractButton*>())
            if (button->text() == "Cancel")
                cancel = button;
        ASSERT_TRUE(message && cancel);
        // Measures the text wrapped at the label's real width. The height of 100000 is just room
        // enough not to limit the result.
        const QRect needed = message->fontMetrics().boundingRect(
            QRect(0, 0, message->contentsRect().width(), 100000), Qt::TextWordWrap,
            message->text());
        EXPECT_GE(message->contentsRect().height(), needed.height());
        // The button's right edge and the message's lower edge, both in the card's coordinates,
        // have to lie within the card.
        EXPECT_LE(cancel->mapTo(&card, QPoint(cancel->width(), 0)).x(), card.width());
        EXPECT_LE(message->mapTo(&card, QPoint(0, message->height())).y(), card.height());
        card.hide();
    }
    session.cancelSignIn();
    EXPECT_EQ(card.row(), AccountCard::Row::signedOut);

    signInFully(session);
    ASSERT_EQ(card.row(), AccountCard::Row::signedIn);
    EXPECT_EQ(card.menuButton()->name(), "Ada Example");
    EXPECT_EQ(card.menuButton()->letter(), "A");
    EXPECT_EQ(card.menuButton()->toolTip(), "Account, settings and the tour");
    // The files are on the service in use, not on the built-in one.
    const QUrl service = emulator().url("/files");
    const QString myFiles =
        QStringLiteral("My files on %1:%2 ↗").arg(service.host()).arg(service.port());
    EXPECT_EQ(menuTexts(*card.accountMenu()),
              (QStringList{"ada@example.com", "Manage account ↗", myFiles,
                           "—", "Settings…", "Show the Tour", "—", "Sign Out"}));
    // Nothing shows the tour yet: its item waits for it.
    EXPECT_FALSE(menuAction(*card.accountMenu(), "Show the Tour")->isEnabled());

    // A new sign-in while the account is known keeps the menu.
    session.signIn();
    // The waiting row is for people who aren't signed in; with an account loaded, the row stays as
    // it is.
    EXPECT_EQ(card.row(), AccountCard::Row::signedIn);
    session.cancelSignIn();

    // French speakers get the French pages.
    CloudEnvironment french = test::testEnvironment(emulator().baseURL());
    french.preferredLanguages = [] { return QStringList{"fr-FR"}; };
    setCloudEnvironment(french);
    // The menu was built before the language changed. The addresses are French all the same, so
    // they are made when an item is chosen.
    menuAction(*card.accountMenu(), "Manage account ↗")->trigger();
    menuAction(*card.accountMenu(), myFiles)->trigger();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0], emulator().url("/fr/account"));
    EXPECT_EQ(pages[1], emulator().url("/fr/files"));

    menuAction(*card.accountMenu(), "Sign Out")->trigger();
    QElapsedTimer timer;
    timer.start();
    // The item starts a sign-out that ends later, so events are run until the state changes or 5
    // seconds have passed.
    while (session.state() != Session::State::signedOut && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(card.row(), AccountCard::Row::signedOut);

    // A stored token with no account loaded yet still asks the person to sign in.
    keychainSave(QStringLiteral("stale"), "token");
    Session restarted(hooks());
    AccountCard restartedCard(restarted);
    EXPECT_EQ(restarted.state(), Session::State::signedIn);
    // The session counts as signed in by its token alone, but the card needs an account to show,
    // so the two differ here.
    EXPECT_EQ(restartedCard.row(), AccountCard::Row::signedOut);
}


TEST_F(AccountTest, WithoutABrowserTheCardShowsTheAddressToCopyAndSignInFailuresAreShown)
{
    // A desktop whose "xdg-open" finds no program for web pages answers 3.
    const QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    QFile tool(bin.filePath("xdg-open"));
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    // Plays the desktop's opener: it complains on the error output and ends with code 3.
    tool.write("#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
    // Closed before it is run: Linux refuses to start a file that is still open for writing.
    tool.close();
    tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    // Put in front, so that this script is found before a real opener.
    qputenv("PATH", QFile::encodeName(bin.path()) + ":" + path);
    Session::Hooks h = hooks();
    h.openURL = nullptr; // the desktop's own way
    Session session(h);
    AccountCard card(session);
    card.show();
    session.signIn();
    EXPECT_EQ(card.row(), AccountCard::Row::waiting);
    // The opener is a separate program, so its failure is known only some time after signIn() has
    // returned.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.unopenedSignInURL().has_value(); }, 10000));
    // Put back only now, when the opener has already been found and run.
    qputenv("PATH", path);

    auto* address = card.findChild<QLineEdit*>();
    ASSERT_NE(address, nullptr);
    EXPECT_TRUE(address->isVisible());
    const QUrl page(address->text());
    EXPECT_EQ(page.path(), "/app/authorize");
    // The address shown must be that of the pending sign-in, or its callback would be refused.
    EXPECT_EQ(QUrlQuery(page).queryItemValue("state"), session.pending()->state);
    QPushButton* copy = nullptr;
    for (QPushButton* button : card.findChildren<QPushButton*>())
        if (button->text() == "Copy")
            copy = button;
    ASSERT_NE(copy, nullptr);
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), address->text());
    // Visible labels only: one that is hidden would have the text but not tell the person
    // anything.
    bool said = false;
    for (QLabel* label : card.findChildren<QLabel*>())
        said = said || (label->isVisible() && label->text().startsWith("No browser could be opened"));
    EXPECT_TRUE(said);
    // At the sidebar's width, as tall as its lines ask, every line of it shows.
    card.setFixedWidth(DocumentLayout::sidebarWidth);
    card.adjustSize();
    EXPECT_EQ(test::clippedTexts(&card), QStringList());

    // The person opened the address elsewhere, but the code the browser returns is refused: the
    // card says why, under its Sign in button.
    QUrl back = approve(page);
    QUrlQuery query(back);
    // The code alone is replaced. The state still matches, so the refusal comes from the service
    // and not from the check for another window.
    query.removeAllQueryItems("code");
    query.addQueryItem("code", "not-a-code");
    back.setQuery(query);
    QCoro::waitFor(session.handleCallback(back));
    ASSERT_EQ(card.row(), AccountCard::Row::signedOut);
    ASSERT_TRUE(session.lastError().has_value());
    // The service's own words are not shown: what happened and what to do are.
    EXPECT_EQ(*session.lastError(), "The sign-in couldn't be finished: the service didn't accept "
                                    "it. Click Sign in to try again.");
    auto* error = card.findChild<QLabel*>(QStringLiteral("signInError"));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), *session.lastError());
    // The address belonged to a sign-in that is over, so it goes as the error appears.
    EXPECT_FALSE(address->isVisible());

    // A new sign-in starts with neither the old failure nor the old address.
    session.signIn();
    // The same label as before: starting again has to hide it, not just empty the session's error.
    EXPECT_FALSE(error->isVisible());
    EXPECT_FALSE(session.unopenedSignInURL().has_value());
    session.cancelSignIn();
}

} // namespace
} // namespace parvel
