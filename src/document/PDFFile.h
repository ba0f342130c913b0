#pragma once

#include "pdf/Document.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <future>
#include <memory>
#include <mutex>
#include <optional>

namespace parvel {

// The document type of the program: the parsed PDF, which every edit changes in place, and
// the SHA-256 of the bytes it was read from. Shared by the window's state and the document
// controller.
class PDFFile {
public:
    // A document that was not read from a file: no original hash.
    explicit PDFFile(pdf::Document pdf);
    // Stops the hashing of the file read, if it is still going: closing never waits for it.
    ~PDFFile();
    PDFFile(const PDFFile&) = delete;
    PDFFile& operator=(const PDFFile&) = delete;

    // Reads a file's contents. Throws DocumentError: ReadCorruptFile for what is not a PDF,
    // ReadPasswordNeeded for a protected file without its password.
    static std::shared_ptr<PDFFile> read(const QByteArray& contents, const QString& fileName,
                                         const QString& password = {});
    // Reads the regular file at `path` (a folder has no contents and fails as corrupt).
    static std::shared_ptr<PDFFile> readFile(const QString& path, const QString& password = {});

    // A new untitled document: one blank A4 portrait page (595 × 842 points).
    static std::shared_ptr<PDFFile> makeUntitled();

    const pdf::Document& pdf() const { return m_pdf; }
    // For a document read from a file, starts taking the file's hash in the background, once:
    // called once its first page is on screen, which the hash must not hold up.
    void hashInBackground() const;
    // The hash of the file read (starting it when it wasn't yet, and waiting for it). None when
    // the document was not read from a file or the file could not be read through.
    const std::optional<QString>& originalSha256() const;

    // The document's current bytes, to be written. Throws DocumentError (WriteUnknown).
    QByteArray snapshot(const QString& fileName = {}) const;

    // Writes a snapshot to `path` atomically (a temporary file, then a rename).
    static void writeSnapshot(const QByteArray& snapshot, const QString& path);
    // Writes the document straight to `path` atomically, without holding its bytes in memory.
    // Throws DocumentError.
    void save(const QString& path) const;

    static QStringList readableContentTypes() { return {QStringLiteral("application/pdf")}; }
    static QStringList writableContentTypes() { return {QStringLiteral("application/pdf")}; }

    // 64 lower-case hexadecimal digits.
    static QString sha256Hex(const QByteArray& digest);
    static QByteArray sha256(const QByteArray& bytes);

private:
    pdf::Document m_pdf;
    mutable std::shared_future<QByteArray> m_pendingSha256; // the digest of the file read, on its way
    std::shared_ptr<std::atomic<bool>> m_stopHashing = std::make_shared<std::atomic<bool>>(false);
    mutable std::once_flag m_sha256Once;
    mutable std::optional<QString> m_originalSha256;
};

} // namespace parvel
