#include "signatures/DigitalSignature.h"

#include "signatures/SigningKey.h"

#include <QCoreApplication>
#include <QCryptographicHash>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>

namespace parvel::DigitalSignature {
namespace {

QString text(const char* english)
{
    return QCoreApplication::translate("DigitalSignature", english);
}

// The oldest error OpenSSL queued on this thread, emptying the queue; empty when none.
QString takeOpenSSLError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return {};
    char buffer[256] = {};
    ERR_error_string_n(code, buffer, sizeof buffer);
    return QString::fromUtf8(buffer);
}

struct CMSFree {
    void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
};

} // namespace

Failure Failure::placeholder()
{
    return Failure(Kind::placeholder, text("The signature field couldn't be prepared."));
}

Failure Failure::key()
{
    return Failure(Kind::key,
                   text("This certificate's private key can't sign (or access was refused)."));
}

Failure Failure::size()
{
    return Failure(Kind::size, text("The signature is bigger than the room left for it."));
}

Failure Failure::sign(const QString& message)
{
    return Failure(Kind::sign, message);
}

qsizetype findBytes(const QByteArray& pattern, const QByteArray& bytes)
{
    if (pattern.size() > bytes.size())
        return -1;
    return bytes.lastIndexOf(pattern);
}

QByteArray hexString(const QByteArray& data)
{
    return data.toHex().toUpper();
}

QString digestHex(const QByteArray& digest)
{
    return QString::fromLatin1(digest.toHex());
}

QByteArray fillSignature(const QByteArray& prepared, const Identity& identity)
{
    QByteArray pdf = prepared;
    const qsizetype n = pdf.size();

    // Both placeholders are checked before anything is hashed: a malformed file never leads to
    // a half-filled one.
    const qsizetype a = findBytes('<' + QByteArray(64, '0'), pdf);
    if (a < 0)
        throw Failure::placeholder();
    qsizetype close = a + 1;
    while (close < n && pdf[close] == '0')
        ++close;
    if (close >= n || pdf[close] != '>')
        throw Failure::placeholder();
    const qsizetype zeros = close - (a + 1);
    const qsizetype b = close + 1;
    const qsizetype room = zeros / 2;

    const qsizetype key = findBytes("/ByteRange", pdf);
    if (key < 0)
        throw Failure::placeholder();
    const qsizetype open = pdf.indexOf('[', key);
    const qsizetype end = open < 0 ? -1 : pdf.indexOf(']', open);
    if (open < 0 || end < 0)
        throw Failure::placeholder();
    const qsizetype width = end - open - 1;
    const QByteArray range = "0 " + QByteArray::number(a) + ' ' + QByteArray::number(b) + ' ' +
                             QByteArray::number(n - b);
    if (range.size() > width)
        throw Failure::placeholder();
    // The nines say the range is still unfilled: a signed file is never signed over again.
    if (!pdf.mid(open, width + 2).contains('9'))
        throw Failure::placeholder();
    pdf.replace(open + 1, width, range.leftJustified(width, ' '));

    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView(pdf.constData(), a));
    hash.addData(QByteArrayView(pdf.constData() + b, n - b));
    const QByteArray cms = buildCMS(hash.result(), identity);
    if (cms.size() > room)
        throw Failure::size();
    const QByteArray hex = hexString(cms).leftJustified(2 * room, '0');
    pdf.replace(a + 1, hex.size(), hex);
    return pdf;
}

QByteArray buildCMS(const QByteArray& digest, const Identity& identity)
{
    const SigningKey* signer = identity.identity.get();
    if (!signer || !signer->certificate() || !signer->key())
        throw Failure::key();
    ERR_clear_error();
    const auto failed = [] {
        const QString why = takeOpenSSLError();
        return Failure::sign(why.isEmpty() ? text("Signing failed.") : why);
    };

    // A detached SignedData with one signer, its certificate and no chain. The signed
    // attributes are the content type, the signing time and the digest of the byte ranges,
    // which is given rather than computed here: the content is not part of the message.
    constexpr unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
    std::unique_ptr<CMS_ContentInfo, CMSFree> cms(
        CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    if (!cms)
        throw failed();
    CMS_SignerInfo* info =
        CMS_add1_signer(cms.get(), signer->certificate(), signer->key(), EVP_sha256(), flags);
    if (!info)
        throw failed();
    if (CMS_signed_add1_attr_by_NID(info, NID_pkcs9_contentType, V_ASN1_OBJECT,
                                    OBJ_nid2obj(NID_pkcs7_data), -1) <= 0 ||
        CMS_signed_add1_attr_by_NID(info, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING,
                                    digest.constData(), int(digest.size())) <= 0)
        throw failed();
    // Adds the signing time (now) and signs the DER of the attributes.
    if (CMS_SignerInfo_sign(info) <= 0)
        throw failed();

    unsigned char* der = nullptr;
    const int length = i2d_CMS_ContentInfo(cms.get(), &der);
    if (length <= 0)
        throw failed();
    QByteArray out(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    return out;
}

} // namespace parvel::DigitalSignature
