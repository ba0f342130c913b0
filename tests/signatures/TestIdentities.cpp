/*
 * Makes throwaway signing identities with the openssl command and puts signed PDFs before two
 * outside tools. testIdentities() builds the keys, certificates and containers at its first call
 * and hands out the same paths afterwards. opensslVerifyFailure() cuts the signature and the
 * signed bytes out of a PDF, writes both to temporary files and has openssl check one against the
 * other, while pdfsigReport() passes on pdfsig's text. A failed step in making the identities, or
 * a temporary file that can't be written, ends in std::runtime_error.
 */
#include "TestIdentities.h"

#include "fixtures/PdfBuilder.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <stdexcept>

namespace parvel::test {
namespace {

// Runs one openssl command and throws if it fails. An argument starting with '@' names a file in
// folder: "@ca.key" becomes folder/ca.key, and the rest go through as they are.
void openssl(const QString& folder, const QStringList& args)
{
    QByteArray output;
    QStringList all = args;
    // runTool has no working folder: every path is made absolute here.
    for (QString& a : all)
        if (a.startsWith(QLatin1Char('@')))
            a = QDir(folder).filePath(a.mid(1));
    if (runTool(QStringLiteral("openssl"), all, &output) != 0)
        throw std::runtime_error("openssl " + args.join(' ').toStdString() + ": " +
                                 output.toStdString());
}

// The order of the steps matters, as each reads files that earlier ones wrote: the authority
// first, then Ada's request, her certificate, and the DER and PKCS#12 files made from it.
TestIdentities make()
{
    TestIdentities ids;
    ids.folder = QDir(homeDir()).filePath(QStringLiteral("identities"));
    QDir().mkpath(ids.folder);
    const QString days = QStringLiteral("2");
    // The authority's key is an elliptic one: quicker to make, and it issues RSA keys alike.
    openssl(ids.folder, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                         "-nodes", "-keyout", "@ca.key", "-out", "@ca.pem", "-days", days, "-subj",
                         "/O=Parvel/CN=Parvel Test CA"});
    // Without -x509 this writes a certificate request, which the next step turns into a
    // certificate with the authority's key.
    openssl(ids.folder, {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "@ada.key", "-out",
                         "@ada.csr", "-subj", "/CN=Ada Signer/O=Parvel Tests"});
    openssl(ids.folder, {"x509", "-req", "-in", "@ada.csr", "-CA", "@ca.pem", "-CAkey", "@ca.key",
                         "-set_serial", "4660", "-days", days, "-out", "@ada.pem"});
    openssl(ids.folder, {"x509", "-in", "@ada.pem", "-outform", "DER", "-out", "@ada.der"});
    // Just Ada's key and certificate go in: neither -chain nor -certfile is given, so the
    // authority's certificate stays out of the container.
    openssl(ids.folder, {"pkcs12", "-export", "-inkey", "@ada.key", "-in", "@ada.pem", "-out",
                         "@ada.p12", "-passout", "pass:secret"});
    // -legacy needs an openssl that knows the option and can load its legacy provider; elsewhere
    // this step fails and no identities are returned.
    openssl(ids.folder, {"pkcs12", "-export", "-legacy", "-inkey", "@ada.key", "-in", "@ada.pem",
                         "-out", "@ada-legacy.pfx", "-passout", "pass:secret"});
    openssl(ids.folder,
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", "@eve.key", "-out", "@eve.pem", "-days", days, "-subj", "/CN=Eve Signer"});
    openssl(ids.folder, {"pkcs12", "-export", "-inkey", "@eve.key", "-in", "@eve.pem", "-out",
                         "@eve.p12", "-passout", "pass:secret"});
    const QDir dir(ids.folder);
    ids.rsaP12 = dir.filePath(QStringLiteral("ada.p12"));
    ids.legacyP12 = dir.filePath(QStringLiteral("ada-legacy.pfx"));
    ids.ecP12 = dir.filePath(QStringLiteral("eve.p12"));
    ids.rsaCertificateDer = dir.filePath(QStringLiteral("ada.der"));
    return ids;
}

// Writes bytes to a temporary file and returns its path. A short write counts as a failure.
QString scratch(const QString& name, const QByteArray& bytes)
{
    const QString path = fixtures::PdfBuilder::tempPath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("can't write " + path.toStdString());
    // The file is closed, and so flushed, as it goes out of scope here, before a tool opens the
    // path.
    return path;
}

} // namespace

const TestIdentities& testIdentities()
{
    // Initialised once, also when threads race for it. If make() throws, the next call tries
    // again.
    static const TestIdentities ids = make();
    return ids;
}

QString opensslVerifyFailure(const QByteArray& signedPdf)
{
    static const QRegularExpression rangePattern(
        QStringLiteral(R"(/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\])"));
    // Each further signature appends its own /ByteRange, so the last match belongs to the newest
    // one. Latin-1 maps each byte to one character.
    QRegularExpressionMatch last;
    for (auto it = rangePattern.globalMatch(QString::fromLatin1(signedPdf)); it.hasNext();)
        last = it.next();
    if (!last.hasMatch())
        return QStringLiteral("no filled /ByteRange");
    // With [0 100 200 50] the first range ends at 100, where '<' stands, and the second starts at
    // 200, just after '>'. The hex digits are the 98 bytes from 101 on.
    const qsizetype a = last.captured(2).toLongLong();
    const qsizetype b = last.captured(3).toLongLong();
    const QByteArray hex = signedPdf.mid(a + 1, b - a - 2);
    QByteArray der = QByteArray::fromHex(hex);
    // The hex string is padded with zeros: the DER's own length says where it ends.
    if (der.size() < 4 || quint8(der[0]) != 0x30 || quint8(der[1]) != 0x82)
        return QStringLiteral("no DER SEQUENCE in /Contents");
    // Four header bytes plus the two-byte length: 30 82 05 10 gives 4 + 1296 = 1300 bytes.
    der.truncate(4 + (quint8(der[2]) << 8 | quint8(der[3])));
    const QString sig = scratch(QStringLiteral("extracted.der"), der);
    const QString content =
        scratch(QStringLiteral("extracted.bin"), signedPdf.left(a) + signedPdf.mid(b));
    QByteArray output;
    // -noverify leaves the certificate chain unchecked, as the test authority is unknown to the
    // system; the signature and the content's digest still count. -binary keeps line endings from
    // being translated.
    const int code = runTool(QStringLiteral("openssl"),
                             {"cms", "-verify", "-binary", "-inform", "DER", "-in", sig, "-content",
                              content, "-noverify", "-out", "/dev/null"},
                             &output);
    return code == 0 ? QString() : QString::fromUtf8(output);
}

// The exit code is ignored: callers judge by the text, whatever the tool made of the file.
QString pdfsigReport(const QByteArray& signedPdf)
{
    QByteArray output;
    runTool(QStringLiteral("pdfsig"), {scratch(QStringLiteral("pdfsig.pdf"), signedPdf)}, &output);
    return QString::fromUtf8(output);
}

} // namespace parvel::test
