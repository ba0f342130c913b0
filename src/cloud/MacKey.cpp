/*
 * Keeps a P-256 private key in the keyring and signs text with it. signWithMacKey gets the key
 * from loadOrCreateMacKey, which reads the stored text or makes and saves a new key, and Key::sign
 * returns the signature as Base64. The stored form is a prefix plus the Base64 of the private
 * scalar; the public point is computed again on loading. Buffers that hold the scalar or its text
 * are overwritten at several steps, so new code that copies them should do the same.
 */
#include "cloud/MacKey.h"

#include "platform/Keychain.h"

#include <QCoreApplication>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <mutex>

namespace parvel {
namespace {

// The keyring entry's name. Under another name the saved key would not be found and a new one
// would be made.
const QString kAccount = QStringLiteral("macKey");
const QString kSoftwarePrefix = QStringLiteral("sw:");
constexpr int kScalarBytes = 32;
// An uncompressed point: one format byte, then x and y with 32 bytes each.
constexpr int kPublicKeyBytes = 65;

QString tr(const char* text)
{
    return QCoreApplication::translate("MacKey", text);
}

// Wipes a buffer when it goes out of scope, whichever way the scope is left.
struct Wiped {
    // Must be the only holder of its buffer: data() detaches a shared QByteArray, and the wipe
    // would then hit a fresh copy. That is why callers move a value in or pass a temporary.
    QByteArray bytes;
    ~Wiped()
    {
        if (!bytes.isEmpty())
            OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    }
};

// The free function is a template argument, so one struct serves all the OpenSSL types below and
// the pointers need no stored deleter.
template <typename T, void (*F)(T*)> struct Deleter {
    void operator()(T* p) const { F(p); }
};
using BigNum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;
using Group = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using Point = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;
using Context = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Signature = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;

// Strict standard Base64 with its "=" fill: anything else is a damaged text.
std::optional<QByteArray> decodeBase64(const QString& text)
{
    const auto result = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // Encoding the result again must give the same text. "QQ" does not pass, because its single
    // byte encodes as "QQ==".
    if (!result || result.decoded.toBase64() != text.toLatin1())
        return std::nullopt;
    return result.decoded;
}

// A P-256 key from its scalar, with the public point computed from it.
EVP_PKEY* keyFromScalar(const QByteArray& scalar)
{
    // Returns nullptr for a scalar that makes no valid key; otherwise the caller owns the result.
    if (scalar.size() != kScalarBytes)
        return nullptr;
    Group group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    // A secure number: the parameter list built from it is then wiped when freed, too.
    BigNum d(BN_bin2bn(reinterpret_cast<const unsigned char*>(scalar.constData()), kScalarBytes,
                       BN_secure_new()));
    // A private scalar must lie between 1 and the group order minus 1.
    if (!group || !d || BN_is_zero(d.get()) ||
        BN_cmp(d.get(), EC_GROUP_get0_order(group.get())) >= 0)
        return nullptr;
    Point point(EC_POINT_new(group.get()));
    unsigned char publicKey[kPublicKeyBytes];
    // Multiplies the curve's generator by the scalar, which gives the public point. A written
    // length other than 65 means it has no uncompressed form.
    if (!point || !EC_POINT_mul(group.get(), point.get(), d.get(), nullptr, nullptr, nullptr) ||
        EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, publicKey,
                           sizeof publicKey, nullptr) != sizeof publicKey)
        return nullptr;
    // The builder keeps pointers to d and publicKey until OSSL_PARAM_BLD_to_param copies them, so
    // both must live until then.
    ParamBuilder builder(OSSL_PARAM_BLD_new());
    if (!builder ||
        !OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1",
                                         0) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) ||
        !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, publicKey,
                                          sizeof publicKey))
        return nullptr;
    Params params(OSSL_PARAM_BLD_to_param(builder.get()));
    Context context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) <= 0 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_KEYPAIR, params.get()) <= 0)
        return nullptr;
    return key;
}

// Writes leading zeros where needed: a number that fits in 31 bytes still takes 32, so the parts
// of a signature stay at fixed places.
void appendPadded(QByteArray& out, const BIGNUM* number)
{
    unsigned char bytes[kScalarBytes];
    BN_bn2binpad(number, bytes, kScalarBytes);
    out.append(reinterpret_cast<const char*>(bytes), kScalarBytes);
}

} // namespace

void cleanseText(QString& text)
{
    // The size counts QChars of two bytes each. If another QString shares the buffer, data()
    // detaches first and the other one keeps its text. OPENSSL_cleanse is used because a plain
    // memset before a release may be optimised away.
    if (!text.isEmpty())
        OPENSSL_cleanse(text.data(), size_t(text.size()) * sizeof(QChar));
    text.clear();
}

namespace MacKey {

void Key::Free::operator()(EVP_PKEY* key) const
{
    EVP_PKEY_free(key);
}

Key::~Key() = default;

Key Key::generate()
{
    // The key's scalar comes from OpenSSL's secure random source; a failure makes no key.
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (!key)
        throw MacKeyError(tr("This computer's sign-in key could not be made."));
    return Key(key);
}

// Anything unusable gives nullopt and no exception, which lets loadOrCreateMacKey go on to make a
// new key.
std::optional<Key> Key::fromStoredText(const QString& text)
{
    if (!text.startsWith(kSoftwarePrefix))
        return std::nullopt;
    std::optional<QByteArray> scalar = decodeBase64(text.mid(kSoftwarePrefix.size()));
    if (!scalar)
        return std::nullopt;
    Wiped wiped{std::move(*scalar)};
    if (EVP_PKEY* key = keyFromScalar(wiped.bytes))
        return Key(key);
    return std::nullopt;
}

// The reverse of fromStoredText: 32 bytes become 44 Base64 characters, 47 with the prefix. The
// result contains the private key, so the caller should pass it to cleanseText after use.
QString Key::storedText() const
{
    // Starting from null makes OpenSSL allocate the number; d takes it over and clears it when
    // freed.
    BIGNUM* raw = nullptr;
    if (!EVP_PKEY_get_bn_param(m_key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw))
        throw MacKeyError(tr("This computer's sign-in key could not be made."));
    BigNum d(raw);
    Wiped scalar;
    appendPadded(scalar.bytes, d.get());
    Wiped base64{scalar.bytes.toBase64()};
    return kSoftwarePrefix + QString::fromLatin1(base64.bytes);
}

QString Key::publicKeyText() const
{
    unsigned char point[kPublicKeyBytes];
    size_t length = 0;
    if (!EVP_PKEY_get_octet_string_param(m_key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point,
                                         sizeof point, &length) ||
        length != sizeof point)
        throw MacKeyError(tr("This computer's sign-in key could not be read."));
    // The 65 bytes become 88 Base64 characters.
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(point), kPublicKeyBytes).toBase64());
}

QString Key::sign(const QByteArray& message) const
{
    const auto fail = [] { return MacKeyError(tr("The sign-in request could not be signed.")); };
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestSignInit_ex(context.get(), nullptr, "SHA256", nullptr, nullptr,
                                          m_key.get(), nullptr) <= 0)
        throw fail();
    // Signing takes two calls: the first, without a buffer, gives the largest possible length; the
    // second writes the signature and sets length to the bytes really used. The DER form varies in
    // size, so the parser below gets length and not der.size().
    size_t length = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(message.constData());
    if (EVP_DigestSign(context.get(), nullptr, &length, data, size_t(message.size())) <= 0)
        throw fail();
    QByteArray der(qsizetype(length), Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    if (EVP_DigestSign(context.get(), out, &length, data, size_t(message.size())) <= 0)
        throw fail();
    // The service reads the raw form: r then s, 32 bytes each.
    const unsigned char* cursor = out;
    Signature signature(d2i_ECDSA_SIG(nullptr, &cursor, long(length)));
    if (!signature)
        throw fail();
    // r and s still belong to signature and are only read here. The 64 raw bytes become 88 Base64
    // characters.
    QByteArray raw;
    appendPadded(raw, ECDSA_SIG_get0_r(signature.get()));
    appendPadded(raw, ECDSA_SIG_get0_s(signature.get()));
    return QString::fromLatin1(raw.toBase64());
}

} // namespace MacKey

MacKey::Key loadOrCreateMacKey()
{
    // Two first callers at once would each make a key, and the second would replace the first.
    static std::mutex creating;
    // Held through reading, making and saving, so a second thread finds the key that the first one
    // stored.
    std::lock_guard lock(creating);
    KeychainRead stored = keychainRead(kAccount);
    // Silence from the keyring does not mean that no key exists. Going on would save a new key
    // over one that may still be there.
    if (stored.status == KeychainStatus::unavailable)
        throw MacKeyError(tr("The keyring did not answer, so this computer's sign-in key could "
                             "not be read. Try again."));
    if (stored.value) {
        std::optional<MacKey::Key> key = MacKey::Key::fromStoredText(*stored.value);
        // The key has been read out of the text by now, so the text is wiped whether or not it was
        // usable.
        cleanseText(*stored.value);
        if (key)
            return std::move(*key);
    }
    // Nothing usable is stored: a new key. If the keyring does not take it, it stays in memory
    // for this session (keychainSave keeps it there).
    MacKey::Key key = MacKey::Key::generate();
    QString text = key.storedText();
    keychainSave(text, kAccount);
    cleanseText(text);
    return key;
}

QString signWithMacKey(const QString& message)
{
    // The signature covers the UTF-8 bytes, so whoever verifies it must encode the message the
    // same way. The key is loaded for each call and released right after signing.
    QByteArray bytes = message.toUtf8();
    return loadOrCreateMacKey().sign(bytes);
}

} // namespace parvel
