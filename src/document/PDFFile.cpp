#include "document/PDFFile.h"

#include "document/DocumentError.h"
#include "pdf/Writer.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <openssl/evp.h>

namespace parvel {

namespace {

QString corruptMessage(const QString& fileName)
{
    return QStringLiteral("The file “%1” couldn’t be opened because it isn’t in the correct format.").arg(fileName);
}

} // namespace

PDFFile::PDFFile(pdf::Document pdf) : m_pdf(std::move(pdf)) {}

std::shared_ptr<PDFFile> PDFFile::read(const QByteArray& contents, const QString& fileName,
                                       const QString& password)
{
    std::shared_ptr<PDFFile> file;
    try {
        file = std::make_shared<PDFFile>(pdf::Document::openData(contents, password));
    } catch (const pdf::Error& e) {
        switch (e.kind()) {
        case pdf::Error::Kind::NeedsPassword:
        case pdf::Error::Kind::WrongPassword:
            throw DocumentError(DocumentError::Code::ReadPasswordNeeded,
                                QStringLiteral("“%1” is protected by a password.").arg(fileName));
        default:
            throw DocumentError(DocumentError::Code::ReadCorruptFile, corruptMessage(fileName));
        }
    }
    file->m_originalSha256 = sha256Hex(sha256(contents));
    return file;
}

std::shared_ptr<PDFFile> PDFFile::readFile(const QString& path, const QString& password)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (!info.exists())
        throw DocumentError(DocumentError::Code::ReadNoSuchFile,
                            QStringLiteral("The file “%1” couldn’t be opened because there is no such file.").arg(name));
    if (!info.isFile())
        throw DocumentError(DocumentError::Code::ReadCorruptFile, corruptMessage(name));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw DocumentError(DocumentError::Code::ReadNoPermission,
                            QStringLiteral("The file “%1” couldn’t be opened because you don’t have permission to view it.").arg(name));
    return read(f.readAll(), name, password);
}

std::shared_ptr<PDFFile> PDFFile::makeUntitled()
{
    pdf::Document doc = pdf::Document::create();
    doc.insertBlankPage(0, QSizeF(595, 842));
    return std::make_shared<PDFFile>(std::move(doc));
}

QByteArray PDFFile::snapshot(const QString& fileName) const
{
    const QString name = fileName.isEmpty() ? QStringLiteral("Untitled") : fileName;
    QByteArray bytes;
    try {
        bytes = pdf::writeToBytes(m_pdf);
    } catch (const Failure&) {
        bytes.clear();
    }
    if (bytes.isEmpty())
        throw DocumentError(DocumentError::Code::WriteUnknown,
                            QStringLiteral("The document “%1” could not be saved.").arg(name));
    return bytes;
}

void PDFFile::writeSnapshot(const QByteArray& snapshot, const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        const bool denied = file.error() == QFileDevice::PermissionsError ||
                            (QFileInfo(QFileInfo(path).path()).exists() && !QFileInfo(QFileInfo(path).path()).isWritable());
        throw DocumentError(denied ? DocumentError::Code::WriteNoPermission : DocumentError::Code::WriteUnknown,
                            denied ? QStringLiteral("You don’t have permission to save the file “%1”.").arg(name)
                                   : QStringLiteral("The document “%1” could not be saved.").arg(name));
    }
    if (file.write(snapshot) != snapshot.size() || !file.commit())
        throw DocumentError(DocumentError::Code::WriteUnknown,
                            QStringLiteral("The document “%1” could not be saved.").arg(name));
}

QString PDFFile::sha256Hex(const QByteArray& digest)
{
    QString out;
    out.reserve(digest.size() * 2);
    for (const char byte : digest)
        out += QString::asprintf("%02x", static_cast<unsigned char>(byte));
    return out;
}

QByteArray PDFFile::sha256(const QByteArray& bytes)
{
    QByteArray digest(EVP_MAX_MD_SIZE, '\0');
    unsigned int length = 0;
    if (EVP_Digest(bytes.constData(), static_cast<size_t>(bytes.size()),
                   reinterpret_cast<unsigned char*>(digest.data()), &length, EVP_sha256(), nullptr) != 1)
        throw Failure(QStringLiteral("The file's checksum couldn't be computed."));
    digest.resize(static_cast<qsizetype>(length));
    return digest;
}

} // namespace parvel
