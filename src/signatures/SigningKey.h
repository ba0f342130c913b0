#pragma once

#include "signatures/DigitalSignature.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace parvel::DigitalSignature {

struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct KeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};

// The certificate and private key behind an Identity. The key lives in this process's memory
// only; it reaches storage solely through the keychain layer.
class SigningKey {
public:
    SigningKey(std::unique_ptr<X509, X509Free> certificate, std::unique_ptr<EVP_PKEY, KeyFree> key)
        : m_certificate(std::move(certificate)), m_key(std::move(key))
    {
    }
    X509* certificate() const { return m_certificate.get(); }
    EVP_PKEY* key() const { return m_key.get(); }

private:
    std::unique_ptr<X509, X509Free> m_certificate;
    std::unique_ptr<EVP_PKEY, KeyFree> m_key;
};

// Describes a certificate and key as an Identity; none without a certificate.
std::optional<Identity> makeIdentity(std::unique_ptr<X509, X509Free> certificate,
                                     std::unique_ptr<EVP_PKEY, KeyFree> key);

} // namespace parvel::DigitalSignature
