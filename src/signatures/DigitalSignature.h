#pragma once

#include "platform/Failure.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace parvel {

// Certificate signatures of whole PDF files: a detached CMS SignedData over the bytes of a
// prepared file, everything but its /Contents hex string.
namespace DigitalSignature {

// The errors of certificate signing, worded for the person.
class Failure : public parvel::Failure {
public:
    enum class Kind { placeholder, key, size, sign };

    static Failure placeholder();
    static Failure key();
    static Failure size();
    static Failure sign(const QString& message);

    Kind kind() const { return m_kind; }

private:
    Failure(Kind kind, QString message) : parvel::Failure(std::move(message)), m_kind(kind) {}
    Kind m_kind;
};

// A certificate with its private key, held in memory only. Opaque outside this library.
class SigningKey;

// A signing identity as the sheet lists it. Two are the same identity when their certificates
// are: `id` is the SHA-256 of the certificate's DER in lowercase hex.
struct Identity {
    QString id;
    QString name;   // the certificate subject's common name, else its summary, else "Certificate"
    QString issuer; // the issuer's first common name; empty when there is none
    std::shared_ptr<const SigningKey> identity;

    bool operator==(const Identity& other) const { return id == other.id; }
};

// The identities this user chose to remember for signing: those of .p12 / .pfx files, kept in
// the keychain layer (never in a file). Never fails; an unreadable item is left out.
QList<Identity> keychainIdentities();
// Keeps the identity, private key included, in the keychain layer so that the next sheet lists
// it. Only on the person's word: the key leaves the protected file for good. Answers whether
// the keychain took it.
bool keepInKeychain(const Identity& identity);
// Removes a remembered identity and its key from the keychain layer. Answers whether the
// keychain let it go.
bool forgetIdentity(const QString& id);

// The first identity of a PKCS #12 file (.p12 / .pfx), older encryptions included; none for an
// unreadable file, a wrong password or a file without a key and certificate.
std::optional<Identity> importP12(const QString& path, const QString& password);
std::optional<Identity> importP12Data(const QByteArray& data, const QString& password);

// The signed file: the prepared file with its /ByteRange filled and the CMS of `identity` in
// its /Contents placeholder. The length does not change. Throws Failure.
QByteArray fillSignature(const QByteArray& prepared, const Identity& identity);

// The DER of a ContentInfo holding a detached SignedData whose signed attributes carry
// `digest` (the SHA-256 of the signed bytes) as the message digest. Throws Failure.
QByteArray buildCMS(const QByteArray& digest, const Identity& identity);

// The index of the last occurrence of `pattern` in `bytes`, or -1.
qsizetype findBytes(const QByteArray& pattern, const QByteArray& bytes);

// Uppercase hexadecimal, two digits a byte, no separators.
QByteArray hexString(const QByteArray& data);
// Lowercase hexadecimal of a digest, for identity ids.
QString digestHex(const QByteArray& digest);

} // namespace DigitalSignature
} // namespace parvel
