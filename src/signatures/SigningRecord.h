#pragma once

#include "pdf/Page.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace parvel {

class DocState;

// The signing record: registers a signing done here with the cloud service, appends a last page
// that says what was signed, by whom and when, with the document's SHA-256 before signing and a
// QR code that opens the record on the service, saves the document, then tells the service the
// SHA-256 of the file saved. Without the service the page still comes, without its QR code, and
// nothing more is sent. Nothing of a record is kept by the program but its page.
class SigningRecord {
public:
    SigningRecord() = delete;

    // What the service answers a registration with; every member is required.
    struct Out {
        QString id;
        QString token; // the record's own credential for the update
        QString url;   // the record's public page, which the QR code opens
        bool operator==(const Out&) const = default;
    };

    // What the flow needs of the window around the document. The shell installs them.
    struct Hooks {
        // Saves the document as the person's Save does (an untitled one asks where) and answers
        // whether it was written; false when the save was cancelled or failed.
        std::function<bool(DocState&)> save;
        // The name the document's window shows ("Untitled 2"), for a document without a file;
        // none when no window shows it.
        std::function<std::optional<QString>(const DocState&)> windowDocumentName;
    };
    static void setHooks(Hooks hooks);

    // The record of the document, started now: the inputs are taken at once, the document is
    // busy until the page is in, and the rest goes on without the caller. Nothing happens when
    // the PDF yields no bytes, or while a record of the same document is still on its way.
    static void add(DocState& doc);
    // Whether a record of `doc` is on its way (from add() to the end of the update).
    static bool isRunning(const DocState& doc);

    // The registration's answer, or none when the request failed, the status was not 2xx or the
    // reply lacks a member. Never throws.
    static QCoro::Task<std::optional<Out>> registerRecord(std::optional<QString> bearer,
                                                          QString signer, int pages, int marks,
                                                          QString originalSha256, QString look);
    // Tells the service the SHA-256 of the signed file; the answer is not looked at.
    static QCoro::Task<void> update(Out record, QByteArray signedBytes);

    // The annotations placed as signatures (and stamps, and pasted pictures), on every page.
    static int countMarks(const DocState& doc);
    // The signed-in account's name when the account is known and has one (an empty one too),
    // else the user's full name.
    static QString signerName();

    // The record page (US Letter), the one page of a PDF of its own; none when it can't be made.
    // `address` is the record's page on the service; without one there is no QR block.
    static std::optional<pdf::Page> drawPage(const QString& documentName, int pageCount,
                                             const QString& signer, int marks,
                                             const QString& fingerprint,
                                             const std::optional<QString>& address);
    // The QR code of the text (level M) with a one-module white border, 12 pixels a module; a
    // null image when none can be made.
    static QImage qrImage(const QString& text);
    // The host of the service's public web site, which the QR explanation names.
    static QString siteHost();
};

} // namespace parvel
