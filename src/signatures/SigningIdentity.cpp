/*
 * Turns a certificate with its private key into an Identity and keeps such identities in the
 * keychain. A PKCS #12 import and a read from the keychain both end in makeIdentity, so one
 * certificate gets the same id by either way. Storage has two layers: an index entry that lists
 * the ids, and one entry per id that holds the key and certificate as PEM text. Listing starts
 * from the index, so an identity is found only while both entries exist. OpenSSL's error queue is
 * emptied after reads that may fail, so that old errors don't show up in later, unrelated calls on
 * the thread.
 */
#include "signatures/DigitalSignature.h"

#include "platform/Keychain.h"
#include "signatures/SigningKey.h"
#include "platform/OutsideJson.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include <mutex>

namespace parvel::DigitalSignature {
namespace {

struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};
struct P12Free {
    void operator()(PKCS12* p) const { PKCS12_free(p); }
};
// Frees the certificates along with the stack; freeing the stack alone would leak them.
struct CertsFree {
    void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};

// Files made by older tools encrypt with RC2 or 3DES, which OpenSSL 3 keeps in its legacy
// provider. Loading it by name stops the default one from loading on its own, so both are
// loaded, once.
void loadProviders()
{
    static std::once_flag once;
    std::call_once(once, [] {
        OSSL_PROVIDER_load(nullptr, "default");
        OSSL_PROVIDER_load(nullptr, "legacy");
        // The legacy provider may not be installed. That is no failure here, as files with current
        // ciphers open without it, so the error it leaves is dropped.
        ERR_clear_error();
    });
}

QByteArray certificateDer(X509* certificate)
{
    // Given a null pointer, i2d_X509 allocates the buffer itself, and it has to be released with
    // OPENSSL_free. An empty result tells makeIdentity that the encoding failed.
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    if (length <= 0)
        return {};
    QByteArray out(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    return out;
}

// The content bytes of the first entry of `nid` in the name, read as UTF-8 whatever string
// type holds them; empty when there is none.
QString firstEntry(const X509_NAME* name, int nid)
{
    if (!name)
        return {};
    // A start of -1 includes the first entry in the search; a negative result means there is none.
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0)
        return {};
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    if (!value)
        return {};
    // The length is passed on because ASN.1 string data need not end in a null byte.
    return QString::fromUtf8(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                             ASN1_STRING_length(value));
}

// A short name for the certificate's subject, the way certificate lists show one.
QString subjectSummary(X509* certificate)
{
    const X509_NAME* subject = X509_get_subject_name(certificate);
    // The first entry that isn't empty wins: a subject with an e-mail address and an organization
    // but no common name shows the e-mail address.
    for (const int nid : {NID_commonName, NID_pkcs9_emailAddress, NID_organizationalUnitName,
                          NID_organizationName}) {
        const QString value = firstEntry(subject, nid);
        if (!value.isEmpty())
            return value;
    }
    return QStringLiteral("Certificate");
}

// The keychain account of the index, a JSON array of identity ids.
const QString& indexAccount()
{
    static const QString account = QStringLiteral("signingIdentities");
    return account;
}

// The keychain account of one identity's PEM text.
QString identityAccount(const QString& id)
{
    return QStringLiteral("signingIdentity.") + id;
}

// An empty list is saved as no value rather than as "[]"; keptIds reads a missing index as no ids.
bool saveIds(const QStringList& ids)
{
    if (ids.isEmpty())
        return keychainSave(std::nullopt, indexAccount());
    const QJsonArray array = QJsonArray::fromStringList(ids);
    return keychainSave(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)),
                        indexAccount());
}

// The ids in the index, in the order they were added. A missing index gives an empty list, and
// elements that aren't strings are passed over.
QStringList keptIds()
{
    const std::optional<QString> index = keychainLoad(indexAccount());
    QStringList ids;
    if (!index)
        return ids;
    for (const QJsonValue& v : parseOutsideJsonDocument(index->toUtf8()).array())
        if (v.isString())
            ids << v.toString();
    return ids;
}

// The PEM text of the key (PKCS #8) followed by the certificate's.
std::optional<QString> pemOf(const SigningKey& signer)
{
    // No cipher is given, so the key is plain text in the result, which must go nowhere but to the
    // keychain.
    std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
    if (!out ||
        PEM_write_bio_PrivateKey(out.get(), signer.key(), nullptr, nullptr, 0, nullptr, nullptr) <=
            0 ||
        PEM_write_bio_X509(out.get(), signer.certificate()) <= 0)
        return std::nullopt;
    char* data = nullptr;
    // This points into the BIO's own buffer and copies nothing. The text is therefore copied first
    // and the buffer wiped after that, while the BIO still owns it.
    const long length = BIO_get_mem_data(out.get(), &data);
    QString pem = QString::fromLatin1(data, length);
    OPENSSL_cleanse(data, size_t(length));
    return pem;
}

// The reverse of pemOf, and tied to its order. The PEM readers skip blocks of other kinds on their
// way, so with the certificate first, reading the key would run past it and the certificate would
// not be found.
std::optional<Identity> fromPem(const QString& pem)
{
    const QByteArray bytes = pem.toLatin1();
    // The BIO reads from `bytes` without copying, so `bytes` has to outlive it.
    std::unique_ptr<BIO, BioFree> in(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
    if (!in)
        return std::nullopt;
    std::unique_ptr<EVP_PKEY, KeyFree> key(
        PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
    std::unique_ptr<X509, X509Free> certificate(
        PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    if (!key || !certificate)
        return std::nullopt;
    return makeIdentity(std::move(certificate), std::move(key));
}

} // namespace

// The key isn't examined here; the callers in this file test for it first.
std::optional<Identity> makeIdentity(std::unique_ptr<X509, X509Free> certificate,
                                     std::unique_ptr<EVP_PKEY, KeyFree> key)
{
    if (!certificate)
        return std::nullopt;
    const QByteArray der = certificateDer(certificate.get());
    if (der.isEmpty())
        return std::nullopt;
    Identity identity;
    // The id is the SHA-256 of the encoded certificate, so importing the same certificate again
    // gives the same id and keepInKeychain replaces its entry instead of adding a second one.
    identity.id = digestHex(QCryptographicHash::hash(der, QCryptographicHash::Sha256));
    identity.name = subjectSummary(certificate.get());
    identity.issuer = firstEntry(X509_get_issuer_name(certificate.get()), NID_commonName);
    // This comes last because it gives the certificate away: the id, name and issuer above are
    // read from it while this function still holds it.
    identity.identity = std::make_shared<SigningKey>(std::move(certificate), std::move(key));
    return identity;
}

std::optional<Identity> importP12Data(const QByteArray& data, const QString& password)
{
    // Must come before the parsing, which needs the legacy ciphers for older files.
    loadProviders();
    std::unique_ptr<BIO, BioFree> in(BIO_new_mem_buf(data.constData(), int(data.size())));
    std::unique_ptr<PKCS12, P12Free> p12(in ? d2i_PKCS12_bio(in.get(), nullptr) : nullptr);
    if (!p12) {
        ERR_clear_error();
        return std::nullopt;
    }
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* chain = nullptr;
    QByteArray pass = password.toUtf8();
    const int parsed = PKCS12_parse(p12.get(), pass.constData(), &key, &certificate, &chain);
    // The UTF-8 copy of the password is wiped as soon as the parser is done with it, whatever the
    // outcome.
    OPENSSL_cleanse(pass.data(), size_t(pass.size()));
    // The raw results get their owners before any return, so each path out frees what the parser
    // handed over. The further certificates of the file are freed too and don't become part of the
    // Identity.
    std::unique_ptr<EVP_PKEY, KeyFree> ownedKey(key);
    std::unique_ptr<X509, X509Free> ownedCertificate(certificate);
    std::unique_ptr<STACK_OF(X509), CertsFree> ownedChain(chain);
    ERR_clear_error();
    // An identity is a certificate with its key: a file of certificates alone has none.
    if (parsed != 1 || !ownedKey || !ownedCertificate)
        return std::nullopt;
    return makeIdentity(std::move(ownedCertificate), std::move(ownedKey));
}

// A file that can't be opened, one that isn't PKCS #12 and a wrong password all give the same
// empty result.
std::optional<Identity> importP12(const QString& path, const QString& password)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return importP12Data(file.readAll(), password);
}

// An id whose entry is missing or can't be parsed is left out, so one damaged entry doesn't hide
// the others.
QList<Identity> keychainIdentities()
{
    QList<Identity> identities;
    for (const QString& id : keptIds()) {
        const std::optional<QString> pem = keychainLoad(identityAccount(id));
        if (!pem)
            continue;
        if (std::optional<Identity> identity = fromPem(*pem))
            identities << std::move(*identity);
    }
    return identities;
}

bool keepInKeychain(const Identity& identity)
{
    if (!identity.identity)
        return false;
    const std::optional<QString> pem = pemOf(*identity.identity);
    if (!pem)
        return false;
    // The PEM entry is written on each call, the index only when the id is new to it. The result
    // is true only if every write that was made succeeded.
    bool kept = keychainSave(pem, identityAccount(identity.id));
    QStringList ids = keptIds();
    if (!ids.contains(identity.id)) {
        ids << identity.id;
        kept = saveIds(ids) && kept;
    }
    return kept;
}

bool forgetIdentity(const QString& id)
{
    // The key goes first: an index entry without its key is skipped, a key without an entry
    // would stay behind unseen.
    const bool removed = keychainSave(std::nullopt, identityAccount(id));
    QStringList ids = keptIds();
    // An id the index doesn't hold needs no rewrite of it, and the result is then that of removing
    // the key alone.
    if (ids.removeAll(id) == 0)
        return removed;
    return saveIds(ids) && removed;
}

} // namespace parvel::DigitalSignature
