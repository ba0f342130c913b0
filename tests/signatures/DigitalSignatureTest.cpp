/*
 * Follows a signature from the .p12 file to the finished PDF. importP12 yields an identity,
 * preparePDF writes a document with placeholders for the byte range and the signature, and
 * fillSignature overwrites those placeholders without changing the file's length. The results are
 * judged by pdfsig and OpenSSL, and by comparing bytes where the exact layout matters. Other tests
 * feed in broken placeholders and unusable identities, and store an identity in the in-memory
 * keychain that is installed anew for each test.
 */
#include "TestIdentities.h"

#include "document/DocState.h"
#include "fixtures/MemoryKeychain.h"
#include "fixtures/PdfBuilder.h"
#include "platform/Keychain.h"
#include "signatures/CertificateSignSheet.h"
#include "signatures/DigitalSignature.h"
#include "textengine/AwaitTask.h"
#include "textengine/TextEngine.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>

#include <map>

using namespace parvel;
using namespace parvel::test;
namespace ds = parvel::DigitalSignature;

namespace {

std::shared_ptr<PDFFile> twoPages()
{
    fixtures::PdfBuilder builder;
    builder.addNumberedPages(2);
    return PDFFile::read(builder.build(), QStringLiteral("Contract.pdf"));
}

// Throws instead of asserting, because a gtest ASSERT can't be used in a function that returns a
// value; gtest reports the exception as a failure of the running test. The password is the one the
// test files share.
ds::Identity identityFrom(const QString& path)
{
    const std::optional<ds::Identity> identity = ds::importP12(path, QStringLiteral("secret"));
    if (!identity)
        throw std::runtime_error("no identity in " + path.toStdString());
    return *identity;
}

// Leaving spec.rect unset is what makes the signature invisible. The wait is part of the return
// statement, so the local spec and the caller's state are still there until the asynchronous work
// has ended.
QByteArray prepared(DocState& state, bool visible)
{
    CertificateSignSheet::Spec spec;
    spec.name = QStringLiteral("Ada Signer");
    spec.reason = QStringLiteral("I approve this document");
    if (visible)
        spec.rect = CertificateSignSheet::Spec::R{40, 40, 220, 56};
    return waitOrThrow(CertificateSignSheet::preparePDF(&state, spec, TextEngine::shared()));
}

class DigitalSignatureTest : public ::testing::Test {
protected:
    // Replaces the backend before each test, which keeps the user's real keychain out of it and
    // leaves nothing over from the test before.
    void SetUp() override { setKeychainBackend(std::make_unique<MemoryKeychain>()); }

    DocState state{twoPages()};
};

// The three cases prepare from the same DocState one after another, so preparing must leave the
// open document fit to be prepared again.
TEST_F(DigitalSignatureTest, SignedFilesVerifyWithOtherTools)
{
    const struct {
        const char* what;
        QString p12;
        bool visible;
    } cases[] = {
        {"RSA, visible", testIdentities().rsaP12, true},
        {"P-256, invisible", testIdentities().ecP12, false},
        {"RSA from a legacy file", testIdentities().legacyP12, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray before = prepared(state, c.visible);
        const QByteArray signedPdf = ds::fillSignature(before, identityFrom(c.p12));
        // The signature is written over its placeholder. A change in length would shift every byte
        // after it, and the offsets stored in the PDF would no longer match.
        EXPECT_EQ(signedPdf.size(), before.size());
        const QString report = pdfsigReport(signedPdf);
        EXPECT_TRUE(report.contains("Signature is Valid.")) << report.toStdString();
        // pdfsig prints this when the byte range takes in the whole file, which a valid signature
        // over only a part would not give.
        EXPECT_TRUE(report.contains("Total document signed")) << report.toStdString();
        EXPECT_TRUE(report.contains("adbe.pkcs7.detached")) << report.toStdString();
        // The helper returns a description of what went wrong, so an empty string means the
        // signature verified.
        EXPECT_EQ(opensslVerifyFailure(signedPdf), QString());
    }
}

TEST_F(DigitalSignatureTest, TamperedFileFailsVerification)
{
    QByteArray signedPdf =
        ds::fillSignature(prepared(state, true), identityFrom(testIdentities().rsaP12));
    // One letter of the signer's name in the signature dictionary, inside the signed range.
    const qsizetype at = signedPdf.lastIndexOf("Ada Signer");
    ASSERT_GE(at, 0);
    signedPdf[at] = 'E';
    EXPECT_FALSE(pdfsigReport(signedPdf).contains("Signature is Valid."));
    EXPECT_NE(opensslVerifyFailure(signedPdf), QString());
}

TEST_F(DigitalSignatureTest, RSASignerNamesRSAEncryptionAndOneCertificate)
{
    // buildCMS is given a finished 32-byte digest and no document, so a made-up, easily found
    // pattern will do.
    const QByteArray cms =
        ds::buildCMS(QByteArray(32, '\x11'), identityFrom(testIdentities().rsaP12));
    QFile der(testIdentities().rsaCertificateDer);
    ASSERT_TRUE(der.open(QIODevice::ReadOnly));
    const QByteArray certificate = der.readAll();
    // Found once, whole, as DER: the certificate is embedded unchanged and not repeated.
    ASSERT_EQ(cms.count(certificate), 1);
    // The signer info follows the one certificate; the certificate's own algorithms don't count.
    const QByteArray signerInfo = cms.mid(cms.indexOf(certificate) + certificate.size());
    // The two identifiers differ in their last byte, 01 against 0B. The first must be present,
    // followed by 05 00, and the second absent.
    EXPECT_TRUE(signerInfo.contains(QByteArray::fromHex("06092A864886F70D0101010500")));
    EXPECT_FALSE(signerInfo.contains(QByteArray::fromHex("06092A864886F70D01010B")));
    // The digest given is the one signed, and no content travels with the signature.
    EXPECT_TRUE(cms.contains(QByteArray::fromHex("0420") + QByteArray(32, '\x11')));
}

// Breaks one thing per case. Five inputs have a missing or unrecognised placeholder; the last has
// well-formed ones but too little room, and so fails with a different kind.
TEST_F(DigitalSignatureTest, MalformedPlaceholdersFailBeforeAnythingIsSigned)
{
    // Sixty-four hex digits hold 32 bytes. That is enough to be taken for a placeholder, as the
    // last case gets as far as the size error, yet too little for a signature.
    const QByteArray zeros64(64, '0');
    const QByteArray range = "/ByteRange [0 9999999999 9999999999 9999999999]";
    const ds::Identity identity = identityFrom(testIdentities().rsaP12);
    const struct {
        const char* what;
        QByteArray pdf;
        ds::Failure::Kind kind;
    } cases[] = {
        {"no /Contents placeholder", "%PDF-1.7\n" + range + " /Contents <00>",
         ds::Failure::Kind::placeholder},
        {"zeros followed by a letter", range + " /Contents <" + zeros64 + "0A>",
         ds::Failure::Kind::placeholder},
        {"no /ByteRange", "/Contents <" + QByteArray(8192, '0') + ">",
         ds::Failure::Kind::placeholder},
        {"range too narrow", "/ByteRange [9 9] /Contents <" + QByteArray(8192, '0') + ">",
         ds::Failure::Kind::placeholder},
        {"range already filled",
         "/ByteRange [0 1111111111 1111111111 1111111111] /Contents <" + QByteArray(8192, '0') +
             ">",
         ds::Failure::Kind::placeholder},
        {"room of 32 bytes", range + " /Contents <" + zeros64 + ">", ds::Failure::Kind::size},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            ds::fillSignature(c.pdf, identity);
            // Reached only if fillSignature returns, which would mean that a broken input had been
            // signed.
            ADD_FAILURE() << "signed";
        } catch (const ds::Failure& failure) {
            EXPECT_EQ(failure.kind(), c.kind);
            EXPECT_EQ(failure.message(), c.kind == ds::Failure::Kind::size
                                             ? "The signature is bigger than the room left for it."
                                             : "The signature field couldn't be prepared.");
        }
    }
}

TEST_F(DigitalSignatureTest, ByteRangeIsPaddedAndHexIsUppercase)
{
    // The smallest input that can be filled: both placeholders and a short tail, with the bracket
    // of /Contents as the first '<' in the data.
    const QByteArray pdf = "/ByteRange [0 9999999999 9999999999 9999999999] /Contents <" +
                           QByteArray(8192, '0') + ">\n%%EOF\n";
    const QByteArray signedPdf = ds::fillSignature(pdf, identityFrom(testIdentities().ecP12));
    ASSERT_EQ(signedPdf.size(), pdf.size());
    const qsizetype a = pdf.indexOf('<');
    // The gap is 8192 hex digits plus the two brackets, 8194 bytes. Here a is 58, so the second
    // part starts at 58 + 8194 = 8252, and 8259 - 8252 = 7 bytes remain, the \"\\n%%EOF\\n\" at
    // the end. The range reads [0 58 8252 7.
    const QByteArray expected = "/ByteRange [0 " + QByteArray::number(a) + ' ' +
                                QByteArray::number(a + 8194) + ' ' +
                                QByteArray::number(pdf.size() - a - 8194);
    // Compared without the closing bracket, because the shorter numbers leave spare room that is
    // padded to keep the length.
    EXPECT_TRUE(signedPdf.startsWith(expected)) << signedPdf.left(60).toStdString();
    const QByteArray hex = signedPdf.mid(a + 1, 8192);
    EXPECT_EQ(hex, hex.toUpper());
    // A DER sequence starts with 30; 82 or 81 then says that its length takes two bytes or one.
    EXPECT_TRUE(hex.startsWith("3082") || hex.startsWith("3081"));
    // The signature is shorter than its room, and the rest keeps the placeholder's zeros.
    EXPECT_TRUE(hex.endsWith("0000"));
}

TEST_F(DigitalSignatureTest, IdentitiesFromFiles)
{
    const ds::Identity ada = identityFrom(testIdentities().rsaP12);
    QFile der(testIdentities().rsaCertificateDer);
    ASSERT_TRUE(der.open(QIODevice::ReadOnly));
    // An identity's id is the SHA-256 of its DER certificate in lowercase hex. It depends on the
    // certificate alone, so the same one from another file gets the same id.
    EXPECT_EQ(ada.id,
              QString::fromLatin1(
                  QCryptographicHash::hash(der.readAll(), QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(ada.name, "Ada Signer");
    EXPECT_EQ(ada.issuer, "Parvel Test CA");
    // The older encryption opens, and it is the same identity.
    EXPECT_EQ(identityFrom(testIdentities().legacyP12), ada);
    const ds::Identity eve = identityFrom(testIdentities().ecP12);
    EXPECT_EQ(eve.name, "Eve Signer");
    // Issuer and name are equal because this certificate is self-signed, whereas Ada's comes from
    // a test CA.
    EXPECT_EQ(eve.issuer, "Eve Signer");

    // Four ways to fail, one answer: a wrong password, none at all, a file that is no .p12 and a
    // missing file each give an empty optional, not an exception.
    EXPECT_FALSE(ds::importP12(testIdentities().rsaP12, QStringLiteral("wrong")));
    EXPECT_FALSE(ds::importP12(testIdentities().rsaP12, QString()));
    EXPECT_FALSE(ds::importP12(testIdentities().rsaCertificateDer, QStringLiteral("secret")));
    EXPECT_FALSE(ds::importP12(testIdentities().folder + "/missing.p12", QStringLiteral("secret")));
}

TEST_F(DigitalSignatureTest, KeptIdentityIsListedAndSigns)
{
    EXPECT_TRUE(ds::keychainIdentities().isEmpty());
    const ds::Identity ada = identityFrom(testIdentities().rsaP12);
    EXPECT_TRUE(ds::keepInKeychain(ada));
    // Keeping an identity again succeeds and adds no second entry.
    EXPECT_TRUE(ds::keepInKeychain(ada)); // once in the list
    const QList<ds::Identity> listed = ds::keychainIdentities();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0], ada);
    EXPECT_EQ(listed[0].issuer, "Parvel Test CA");
    // Signs with the identity as read back from the keychain, which proves that the key came back
    // too and not just the certificate.
    const QByteArray signedPdf = ds::fillSignature(prepared(state, false), listed[0]);
    EXPECT_EQ(opensslVerifyFailure(signedPdf), QString());
}

TEST_F(DigitalSignatureTest, IdentityWithoutKeyCannotSign)
{
    ds::Identity none = identityFrom(testIdentities().rsaP12);
    // Empties the handle and leaves the name, issuer and id in place, so the identity still looks
    // complete until it is asked to sign.
    none.identity.reset();
    try {
        ds::buildCMS(QByteArray(32, '\0'), none);
        ADD_FAILURE() << "signed";
    } catch (const ds::Failure& failure) {
        EXPECT_EQ(failure.message(),
                  "This certificate's private key can't sign (or access was refused).");
    }
}

} // namespace
