#pragma once

#include "platform/Failure.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

typedef struct evp_pkey_st EVP_PKEY;

namespace parvel {

// A failure to load, make or use this computer's signing key.
class MacKeyError : public Failure {
public:
    using Failure::Failure;
};

namespace MacKey {

// This computer's P-256 signing key. Its private part lives in the keyring (item "macKey") as
// "sw:" + Base64 of the 32-byte scalar; the service knows it by its public key.
class Key {
public:
    Key(Key&&) noexcept = default;
    Key& operator=(Key&&) noexcept = default;
    ~Key();

    // A new key from the secure random source; throws MacKeyError when that fails.
    static Key generate();
    // The key a stored text stands for; nothing for another prefix, bad Base64 or a scalar that
    // is not a valid P-256 private key.
    static std::optional<Key> fromStoredText(const QString& text);

    // "sw:" + Base64 of the scalar. The caller cleanses it when done (cleanseText).
    QString storedText() const;
    // The public key, X9.63 uncompressed (65 bytes), standard Base64: 88 characters.
    QString publicKeyText() const;
    // ECDSA over SHA-256 of the bytes, as raw r||s (64 bytes) in standard Base64: 88 characters.
    // Throws MacKeyError when signing fails.
    QString sign(const QByteArray& message) const;

private:
    struct Free {
        void operator()(EVP_PKEY* key) const;
    };
    explicit Key(EVP_PKEY* key) : m_key(key) {}
    std::unique_ptr<EVP_PKEY, Free> m_key;
};

} // namespace MacKey

// The stored key; a new one, stored under "macKey", when none is stored or the stored text cannot
// be used. A key that cannot be stored is kept in memory for this session. When the keyring does
// not answer, no key is made (it would replace the one the service knows): MacKeyError.
MacKey::Key loadOrCreateMacKey();

// The signature of the message's UTF-8 bytes with this computer's key. Throws MacKeyError.
QString signWithMacKey(const QString& message);

// Overwrites the characters of a text that held a secret.
void cleanseText(QString& text);

} // namespace parvel
