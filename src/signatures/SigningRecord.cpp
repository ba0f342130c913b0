/*
 * Appends a page to a signed document that records the signer, the number of pages and marks, and
 * a fingerprint of the file. add() collects these facts at once and hands them to complete(), a
 * coroutine that registers them with the service, draws and appends the page, has the document
 * saved and sends the fingerprint of the saved file. If registering fails, the page is still
 * added, without its QR code. A document is held in running() from add() until complete() ends,
 * which keeps a second record from starting on it. Since the document can be closed while a
 * request is under way, it is held by QPointer and tested again after the wait.
 */
#include "signatures/SigningRecord.h"

#include "cloud/APIClient.h"
#include "cloud/CloudEnvironment.h"
#include "cloud/PDFAccount.h"
#include "document/DocState.h"
#include "document/PDFFile.h"
#include "pdf/Annotation.h"
#include "platform/OutsideJson.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "platform/SystemUser.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>

namespace parvel {
namespace {

// Registering gets 20 seconds because the document is marked busy meanwhile; the update gets 60,
// as it runs after that mark is cleared.
constexpr int kRegisterTimeoutMs = 20 * 1000;
constexpr int kUpdateTimeoutMs = 60 * 1000;

// A function's static, made on first use, so it is there whichever code asks first. A hook may be
// unset, so each is tested before it is called.
SigningRecord::Hooks& hooks()
{
    static SigningRecord::Hooks installed;
    return installed;
}

// The documents whose record is on its way: a second command meanwhile is ignored.
QSet<const DocState*>& running()
{
    // The pointers serve as keys only and aren't dereferenced, so an entry can still be removed
    // after its document is gone.
    static QSet<const DocState*> documents;
    return documents;
}

QString tr(const char* text)
{
    return QCoreApplication::translate("SigningRecord", text);
}

// The service's base URL with "api/sign/records" (and the id, as one segment) appended to its
// path.
QUrl recordsURL(const std::optional<QString>& id = std::nullopt)
{
    // With a base path of "/v1" and an id of "a/b" the path becomes "/v1/api/sign/records/a%2Fb".
    QUrl url = cloudEnvironment().baseURL();
    QString path = url.path(QUrl::FullyEncoded);
    if (!path.endsWith(u'/'))
        path += u'/';
    path += QStringLiteral("api/sign/records");
    if (id)
        path += u'/' + QString::fromLatin1(QUrl::toPercentEncoding(*id));
    // The path is already percent-encoded; tolerant mode keeps it so, where decoded mode would
    // turn each "%" into "%25".
    url.setPath(path, QUrl::TolerantMode);
    return url;
}

// A request with only the headers the record endpoints take.
APIRequest recordRequest(const QUrl& url, const QByteArray& method, int timeoutMs,
                         const QByteArray& body)
{
    APIRequest request;
    request.request.setUrl(url);
    request.request.setTransferTimeout(timeoutMs);
    request.method = method;
    request.body = body;
    request.setHeader("content-type", "application/json");
    return request;
}

// None both for a missing key and for a value that isn't a string, so registerRecord can refuse an
// incomplete reply with one test.
std::optional<QString> text(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

QString documentName(const DocState& doc)
{
    // The file's own name comes first, then the name the window gives, then a plain "PDF".
    if (doc.fileURL())
        return QFileInfo(doc.fileURL()->toLocalFile()).fileName();
    if (hooks().windowDocumentName)
        if (const std::optional<QString> name = hooks().windowDocumentName(doc))
            return *name;
    return QStringLiteral("PDF");
}

// Appends the record page after the document's pages as one undo step; false when the document
// took no change.
bool appendPage(DocState& doc, const pdf::Page& page)
{
    // Tested before any work, so a document that takes no edits is left untouched.
    if (doc.editsHeld())
        return false;
    QList<pdf::Page> pages;
    try {
        pdf::Document document = doc.pdf();
        // The page was drawn outside this document, so it is copied into it first, and the copy is
        // what gets appended.
        const QList<pdf::Page> copies = document.copyPages({page});
        if (copies.size() != 1)
            return false;
        for (int i = 0; i < doc.pageCount(); ++i) {
            try {
                pages << document.page(i);
            } catch (const std::exception&) {
            }
        }
        pages << copies.front();
    } catch (const std::exception&) {
        return false;
    }
    doc.setPages(pages, tr("Signing Record"), {});
    // The page count shows whether setPages was carried out: going from 3 pages to 4, a count
    // still at 3 means the change was refused.
    if (doc.pdf().pageCount() != pages.size())
        return false;
    // Page indexes start at 0, so the new last page is the count less one.
    doc.goToPage(doc.pageCount() - 1);
    return true;
}

// The slow half of add(). The parameters are values because they must last through the waits, and
// the order is fixed: the link from registering is needed to draw the page, and the file can only
// be hashed once the page is in it and saved.
QCoro::Task<void> complete(QPointer<DocState> doc, QString signer, int pages, int marks,
                           QString fingerprint, QString look, QString name)
{
    // Taken while the document is surely there: the QPointer turns null when the document goes,
    // and the entry in running() could then no longer be found.
    const DocState* key = doc.data();
    // Takes the document out of running() on every way out. This happens at the very end, so a new
    // record for the same document is refused until the update has finished too, although the busy
    // mark goes earlier.
    struct Done {
        const DocState* key;
        ~Done() { running().remove(key); }
    } done{key};

    const std::optional<QString> bearer = co_await PDFAccount::shared().session().currentBearer();
    const std::optional<SigningRecord::Out> record =
        co_await SigningRecord::registerRecord(bearer, signer, pages, marks, fingerprint, look);
    // The document may have been closed during the requests; nothing is left to change then.
    if (!doc)
        co_return;
    // `pages` was counted before the record page existed, so the page states the length of the
    // document without itself.
    const std::optional<pdf::Page> page = SigningRecord::drawPage(
        name, pages, signer, marks, fingerprint,
        record ? std::optional(record->url) : std::nullopt);
    if (!page) {
        doc->setBusy(false);
        co_return;
    }
    const bool appended = appendPage(*doc, *page);
    doc->setBusy(false);
    // Nothing is told to the service about a page that isn't in the document.
    if (!appended) {
        doc->setEditMessage(
            tr("The signing record couldn't be added: this document can't be changed right now."));
        co_return;
    }
    if (!record) {
        doc->setEditMessage(tr("Signing record added. Offline: no QR code this time."));
        co_return;
    }
    doc->setEditMessage(tr("Signing record added, with its QR code."));

    // The service learns the fingerprint of the file as written, once the save is done; a save
    // that was cancelled or failed leaves nothing to vouch for.
    if (!hooks().save || !hooks().save(*doc) || !doc || !doc->fileURL())
        co_return;
    // The bytes are read back from disk, so the fingerprint matches the file as saved and not the
    // document in memory.
    QFile file(doc->fileURL()->toLocalFile());
    if (!file.open(QIODevice::ReadOnly))
        co_return;
    const QByteArray bytes = file.readAll();
    // readAll returns what it got before an error, and the hash of a part would never match the
    // file.
    if (file.error() != QFileDevice::NoError)
        co_return;
    co_await SigningRecord::update(*record, bytes);
}

} // namespace

void SigningRecord::setHooks(Hooks installed)
{
    hooks() = std::move(installed);
}

bool SigningRecord::isRunning(const DocState& doc)
{
    return running().contains(&doc);
}

void SigningRecord::add(DocState& doc)
{
    if (isRunning(doc))
        return;
    // A failed or empty snapshot ends the command before the document is marked as running or
    // busy, so there is nothing to undo.
    QByteArray bytes;
    try {
        bytes = doc.file()->snapshot();
    } catch (const std::exception&) {
        return;
    }
    if (bytes.isEmpty())
        return;
    const std::optional<QString>& original = doc.file()->originalSha256();
    // The fingerprint the file already carries is preferred; the snapshot is hashed only when
    // there is none.
    const QString fingerprint = original ? *original : PDFFile::sha256Hex(PDFFile::sha256(bytes));
    // Frees what may be a large buffer before the waits begin; the hash above is all that is
    // needed of it.
    bytes.clear();
    const int pages = doc.pageCount();
    const int marks = countMarks(doc);
    const QString signer = signerName();
    const QString look = settingString(Settings::shared(), SettingKeys::signLook);
    const QString name = documentName(doc);
    // Both marks are set before the call because a QCoro task starts at once and may reach its
    // end, where they are cleared, before it returns. The task isn't kept: the coroutine runs on
    // without it.
    running().insert(&doc);
    doc.setBusy(true);
    complete(QPointer<DocState>(&doc), signer, pages, marks, fingerprint, look, name);
}

// Counts the annotations that carry the signature marker. A page that throws is passed over and
// the count goes on with the next.
int SigningRecord::countMarks(const DocState& doc)
{
    int marks = 0;
    for (int i = 0; i < doc.pageCount(); ++i) {
        try {
            const pdf::Page page = doc.pdf().page(i);
            for (const pdf::Annotation& annotation : pdf::annotations(page))
                if (annotation.marker() == DocState::signatureMarker())
                    ++marks;
        } catch (const std::exception&) {
        }
    }
    return marks;
}

QString SigningRecord::signerName()
{
    // The name in the signed-in account comes before that of the system user.
    const std::optional<Me>& me = PDFAccount::shared().session().me();
    if (me && me->user.name)
        return *me->user.name;
    return SystemUser::fullName();
}

// Gives the id, token and link of the new record, or none for any failure: no connection, a status
// outside 200 to 299, a reply that isn't a JSON object, or one that lacks a field. complete()
// treats all of these as offline.
QCoro::Task<std::optional<SigningRecord::Out>>
SigningRecord::registerRecord(std::optional<QString> bearer, QString signer, int pages, int marks,
                              QString originalSha256, QString look)
{
    const nlohmann::json body = {
        {"name", signer.toStdString()},
        {"pages", pages},
        {"marks", marks},
        {"originalSha256", originalSha256.toStdString()},
        {"look", look.toStdString()},
        {"app", "mac"},
    };
    APIRequest request =
        recordRequest(recordsURL(), "POST", kRegisterTimeoutMs, QByteArray::fromStdString(body.dump()));
    // Without a bearer the request still goes out, just without the authorization header.
    if (bearer)
        request.setHeader("authorization", "Bearer " + bearer->toUtf8());
    APIReply reply;
    try {
        reply = co_await sendUncheckedAPIRequest(std::move(request));
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    if (!reply.status || *reply.status < 200 || *reply.status > 299)
        co_return std::nullopt;
    const nlohmann::json json = parseOutsideJson(reply.body);
    if (!json.is_object())
        co_return std::nullopt;
    Out out;
    const std::optional<QString> id = text(json, "id");
    const std::optional<QString> token = text(json, "token");
    const std::optional<QString> url = text(json, "url");
    // The id becomes a segment of the update's path: "." and ".." can't be one.
    if (!id || id->isEmpty() || *id == u"." || *id == u".." || !token || !url)
        co_return std::nullopt;
    co_return Out{*id, *token, *url};
}

// Tells the service the SHA-256 of the saved file, with the record's token in the body to show the
// right to change it. The reply isn't looked at and an error is dropped: the page is already in
// the document and stays valid without this step.
QCoro::Task<void> SigningRecord::update(Out record, QByteArray signedBytes)
{
    const QUrl url = recordsURL(record.id);
    // The record's token is its credential: never sent in the clear beyond this machine.
    if (!mayCarrySecrets(url))
        co_return;
    const nlohmann::json body = {
        {"token", record.token.toStdString()},
        {"signedSha256", PDFFile::sha256Hex(PDFFile::sha256(signedBytes)).toStdString()},
    };
    APIRequest request =
        recordRequest(url, "PUT", kUpdateTimeoutMs, QByteArray::fromStdString(body.dump()));
    try {
        co_await sendUncheckedAPIRequest(std::move(request));
    } catch (const std::exception&) {
    }
}

} // namespace parvel
