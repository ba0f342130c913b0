#include "document/PDFFile.h"

#include "document/DocumentError.h"
#include "pdf/ScratchFiles.h"

#include <QFile>
#include <QFileInfo>

namespace parvel {

namespace {

QString corruptMessage(const QString& fileName)
{
    return QStringLiteral("The file “%1” couldn’t be opened because it isn’t in the correct format.").arg(fileName);
}

// What a failure to open a PDF means to the person opening it.
DocumentError openFailure(const pdf::Error& e, const QString& fileName)
{
    switch (e.kind()) {
    case pdf::Error::Kind::NeedsPassword:
    case pdf::Error::Kind::WrongPassword:
        return DocumentError(DocumentError::Code::ReadPasswordNeeded,
                             QStringLiteral("“%1” is protected by a password.").arg(fileName));
    default:
        return DocumentError(DocumentError::Code::ReadCorruptFile, corruptMessage(fileName));
    }
}

} // namespace

PDFFile::PDFFile(pdf::Document pdf) : m_pdf(std::move(pdf)) {}

PDFFile::~PDFFile()
{
    m_stopHashing->store(true, std::memory_order_relaxed);
}

std::shared_ptr<PDFFile> PDFFile::read(const QByteArray& contents, const QString& fileName,
                                       const QString& password)
{
    std::shared_ptr<PDFFile> file;
    try {
        file = std::make_shared<PDFFile>(pdf::Document::openData(contents, password));
    } catch (const pdf::Error& e) {
        throw openFailure(e, fileName);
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
    // The document reads the file as it needs it instead of holding a copy of it; the hash is
    // taken later (hashInBackground), of the very bytes the document opened. The file is opened
    // once: a file we may not read is told apart only when that fails.
    std::shared_ptr<PDFFile> file;
    try {
        file = std::make_shared<PDFFile>(pdf::Document::open(path, password));
    } catch (const pdf::Error& e) {
        if (e.kind() == pdf::Error::Kind::Io && !QFileInfo(path).isReadable())
            throw DocumentError(DocumentError::Code::ReadNoPermission,
                                QStringLiteral("The file “%1” couldn’t be opened because you don’t have permission to view it.").arg(name));
        throw openFailure(e, name);
    }
    // A save of this document that was killed midway left its scratch copy beside it; the
    // document is whole again, so the copy goes now rather than waiting for its folder to be
    // among the recent files at some later start.
    pdf::sweepScratchFiles(info.absolutePath());
    return file;
}

void PDFFile::hashInBackground() const
{
    // Started once; a document that wasn't opened from a file has nothing to hash (its hash,
    // if any, was taken from its bytes).
    static std::mutex starting;
    const std::lock_guard lock(starting);
    if (m_pendingSha256.valid())
        return;
    try {
        m_pendingSha256 = m_pdf.hashSource(m_stopHashing);
    } catch (const Failure&) {
        // The file can't be read again: its hash is unknown.
    }
}

const std::optional<QString>& PDFFile::originalSha256() const
{
    hashInBackground();
    std::call_once(m_sha256Once, [this] {
        if (!m_pendingSha256.valid())
            return;
        try {
            m_originalSha256 = sha256Hex(m_pendingSha256.get());
        } catch (const Failure&) {
            // The file failed to read to its end: its hash is unknown.
        }
    });
    return m_originalSha256;
}

std::shared_ptr<PDFFile> PDFFile::makeUntitled()
{
    pdf::Document doc = pdf::Document::create();
    doc.insertBlankPage(0, QSizeF(595, 842));
    return std::make_shared<PDFFile>(std::move(doc));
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
    return pdf::sha256(bytes);
}

} // namespace parvel
