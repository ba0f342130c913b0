#pragma once

#include <QByteArray>
#include <QString>

namespace parvel::test {

// Signing identities made with the openssl command when a test first asks for them, in the
// test's private home: no private key is stored with the sources.
struct TestIdentities {
    QString folder;
    QString rsaP12;    // "Ada Signer", issued by "Parvel Test CA", password "secret"
    QString legacyP12; // the same identity, RC2/3DES as older tools wrote it
    QString ecP12;     // a P-256 key, self-issued "Eve Signer", password "secret"
    QString rsaCertificateDer;
};

const TestIdentities& testIdentities();

// What `openssl cms -verify` says of a signed PDF's signature over its byte ranges: empty
// when it verifies, else the tool's output.
QString opensslVerifyFailure(const QByteArray& signedPdf);
// pdfsig's report of the file.
QString pdfsigReport(const QByteArray& signedPdf);

} // namespace parvel::test
