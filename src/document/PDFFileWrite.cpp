#include "document/PDFFile.h"
#include "document/SignedSaves.h"

#include "document/DocumentError.h"
#include "pdf/IncrementalUpdate.h"
#include "pdf/Writer.h"

#include <QFileInfo>
#include <QSaveFile>

// Writing lives apart from reading, so that a program that only reads documents does not
// link, and load, the writer's libraries.

namespace parvel {

QByteArray PDFFile::snapshot(const QString& fileName) const
{
    const QString name = fileName.isEmpty() ? QStringLiteral("Untitled") : fileName;
    QByteArray bytes;
    try {
        bytes = pdf::writeToBytes(m_pdf);
    } catch (const pdf::Error& e) {
        // A damaged part of the file is named: the person can do something about it.
        if (e.kind() == pdf::Error::Kind::Damaged)
            throw DocumentError(DocumentError::Code::WriteUnknown,
                                QStringLiteral("The document “%1” could not be saved. %2").arg(name, e.message()));
        bytes.clear();
    } catch (const Failure&) {
        bytes.clear();
    }
    if (bytes.isEmpty())
        throw DocumentError(DocumentError::Code::WriteUnknown,
                            QStringLiteral("The document “%1” could not be saved.").arg(name));
    return bytes;
}

void PDFFile::save(const QString& path) const
{
    const QString name = QFileInfo(path).fileName();
    const QString dir = QFileInfo(path).absolutePath();
    const bool denied = (QFileInfo::exists(path) && !QFileInfo(path).isWritable()) ||
                        (QFileInfo(dir).exists() && !QFileInfo(dir).isWritable());
    if (denied)
        throw DocumentError(DocumentError::Code::WriteNoPermission,
                            QStringLiteral("You don’t have permission to save the file “%1”.").arg(name));
    try {
        if (pdf::hasSignatures(m_pdf) && pdf::canAppendUpdate(m_pdf))
            pdf::writeUpdateToFile(m_pdf, path);
        else
            pdf::writeToFile(m_pdf, path);
    } catch (const pdf::Error& e) {
        QString message = QStringLiteral("The document “%1” could not be saved.").arg(name);
        if (e.kind() == pdf::Error::Kind::Damaged)
            message += QLatin1Char(' ') + e.message();
        throw DocumentError(DocumentError::Code::WriteUnknown, message);
    } catch (const Failure&) {
        throw DocumentError(DocumentError::Code::WriteUnknown,
                            QStringLiteral("The document “%1” could not be saved.").arg(name));
    }
}

bool canSaveInPlace(const PDFFile& file)
{
    return !pdf::hasSignatures(file.pdf()) || pdf::canAppendUpdate(file.pdf());
}

QByteArray bytesToSign(const PDFFile& file)
{
    if (!pdf::canAppendUpdate(file.pdf()))
        return file.snapshot();
    try {
        return pdf::writeUpdateToBytes(file.pdf());
    } catch (const Failure&) {
        throw DocumentError(DocumentError::Code::WriteUnknown,
                            QStringLiteral("The document couldn’t be prepared for signing."));
    }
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

} // namespace parvel
