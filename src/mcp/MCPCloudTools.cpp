/*
 * Offers an AI client the tools that send PDFs for signature and share them as links on the cloud
 * service, and carries out the calls. cloudTools builds the table, pairing each tool's argument
 * schema with the coroutine that runs it. A call that changes something on the service checks its
 * arguments, gets the account's token from requireCloudAccount, asks the person through
 * confirmAIAction, and only then awaits the service and answers with text or JSON. The listing
 * tools skip the question. Failures leave as exceptions, so a stage is reached only when the ones
 * before it succeeded. The context is passed by reference and has to outlive the awaited task.
 */
#include "mcp/MCPCloudTools.h"

#include "cloud/CloudEnvironment.h"
#include "cloud/PDFAccount.h"
#include "document/SearchText.h"
#include "mcp/MCPFileAccess.h"
#include "mcp/MCPHost.h"
#include "mcp/MCPJsonForm.h"
#include "platform/MailComposer.h"
#include "platform/ShownText.h"
#include "signrequests/SignRequest.h"
#include "signrequests/SignRequests.h"
#include "sharing/ShareLinkItem.h"
#include "sharing/ShareLinks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <climits>

namespace parvel {

namespace {

// The alert texts for the person go through here, while the replies and failure messages written
// below stay plain English for the AI client. The context name is part of the lookup key, so
// changing it detaches the existing translations; a text without a translation comes back as it
// is.
QString tr(const char* text)
{
    return QCoreApplication::translate("MCPCloudTools", text);
}

// One property of a tool's JSON Schema. The description is what the AI client reads to decide on a
// value, so the defaults it mentions have to agree with the value_or fallbacks in the run
// functions.
MCPJson schema(const char* type, const char* description)
{
    return MCPJson{{"type", type}, {"description", description}};
}

// The JSON values hold std::string in UTF-8, which is what toStdString produces, so names outside
// ASCII survive the trip.
std::string utf8(const QString& text)
{
    return text.toStdString();
}

// An integer argument as the clients take it: values beyond an int are held at its ends.
int clampedInt(long long value)
{
    // A plain cast would wrap: 3000000000 would become -1294967296, a negative number of days.
    // Clamped, it becomes 2147483647.
    return int(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// The bytes of a file the tool has checked; a read error fails the tool with its own message.
QByteArray readToolFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw MCPFailure(file.errorString());
    QByteArray bytes = file.readAll();
    // readAll returns whatever it got before an error, so without this check a half-read PDF would
    // be uploaded or saved as if it were whole. An empty file is not an error and gives an empty
    // array.
    if (file.error() != QFileDevice::NoError)
        throw MCPFailure(file.errorString());
    return bytes;
}

const MCPJson& requestIdSchema()
{
    // Built on the first call and kept for the life of the process, so returning a reference is
    // sound. The remind, cancel and download tools all use it.
    static const MCPJson property = schema("string", "From list_signature_requests");
    return property;
}

// Checks only that the argument is there; whether the id names a request is found out by
// findSignatureRequest.
QString requireRequestId(const MCPArgs& args)
{
    const std::optional<QString> id = args.string("request_id");
    if (!id)
        throw MCPFailure(QStringLiteral("Missing \"request_id\"."));
    return *id;
}

// A missing key and a value that isn't a string both give an empty text rather than a JSON
// exception. For signers that is enough, since checkSigners then refuses the empty name or address
// with a message the client can act on.
QString textField(const MCPJson& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                 : QString();
}

// Names and addresses as the person will read them in the alert, checked signer by signer, name
// first. Only the check trims: the signers keep their values.
void checkSigners(const QList<SignPerson>& signers)
{
    // Throws and so never returns; the checks below rely on that to stop at the first bad signer.
    // An empty list gets the same message, so a request can't go out with nobody to sign it.
    const auto refuse = [] {
        throw MCPFailure(QStringLiteral("Each signer needs a name and a valid email."));
    };
    if (signers.isEmpty())
        refuse();
    for (const SignPerson& signer : signers) {
        if (trimSpacesAndTabs(signer.name).isEmpty() ||
            !hasMailAddressForm(trimSpacesAndTabs(signer.email)))
            refuse();
    }
}

// Every key is present for every signer: signed_at is an empty text until the person has signed.
// The optional keys of signatureRequestJSON are left out instead, so a reader of both has to
// handle both forms.
MCPJson signerJSON(const SignRequest::Signer& signer)
{
    return MCPJson{{"index", signer.idx},
                   {"name", utf8(signer.name)},
                   {"email", utf8(signer.email)},
                   {"status", utf8(signer.status)},
                   {"signed_at", signer.signedAt ? utf8(mcpDateFormat(*signer.signedAt)) : ""},
                   {"can_remind", signer.canRemind}};
}

// The PDF and the signers are checked before the account is asked for, and the account before the
// person is, so nobody is asked to approve a call already known to fail. The arguments are taken
// by value because the coroutine still reads them after it has been suspended.
QCoro::Task<MCPResult> runRequestSignatures(MCPArgs args, MCPContext& context)
{
    const QString path = requireToolPath(args, "path");
    const QString fileName = QFileInfo(path).fileName();
    // Opening the document makes an unreadable file fail here, before any question, and gives the
    // page count that the service call needs later.
    const int pages = openToolPDF(path).pageCount();

    QList<SignPerson> signers;
    for (const MCPJson& object : args.objects("signers")) {
        SignPerson person;
        person.name = textField(object, "name");
        person.email = textField(object, "email");
        signers << person;
    }
    checkSigners(signers);
    auto guard = requireCloudAccount();
    const QString token = co_await guard;

    const bool ordered = args.boolValue("ordered").value_or(false);
    // Display text only: the names and addresses are cut to 60 and 80 for the alert, while the
    // service receives the full values in signers. The list and the host are filled into separate
    // texts before these are joined, so a "%1" inside somebody's name is not replaced by the host.
    QStringList people;
    for (const SignPerson& signer : std::as_const(signers))
        people << shownLine(signer.name, 60) + QStringLiteral(" <") + shownLine(signer.email, 80) +
                      u'>';
    // A long list would push the question's buttons off the screen: the first few stand for it.
    confirmAIAction(tr("Send “%1” for signature?").arg(fileName),
                    (ordered ? tr("To: %1 (in this order)") : tr("To: %1")).arg(firstFewAndMore(people, 5)) +
                        QStringLiteral("\n\n") +
                        tr("The PDF is stored on %1 while it's being signed, and each person gets "
                           "an email with a link.")
                            .arg(cloudServiceHost()),
                    tr("Send"), context);

    // The file is loaded only after the person has agreed. confirmAIAction gives no result that is
    // looked at here, so a refusal has to leave this function as an exception.
    QByteArray bytes = readToolFile(path);
    // Drops only the last extension: "Lease.v2.pdf" becomes the title "Lease.v2".
    const QString title = QFileInfo(path).completeBaseName();
    const QString message = args.string("message").value_or(QString());
    const int days = clampedInt(args.intValue("days").value_or(14));
    auto creating = SignRequests::create(std::move(bytes), title, signers, message, ordered, false,
                                         pages, days, token);
    const SignRequests::Created created = co_await creating;
    // Reached only when the service has created the request; a failed create throws at the await
    // above and announces no change.
    postSignRequestsChanged();

    // The summary names the file and the number of signers but not the tracking link, which goes
    // to the client in the reply alone.
    context.summary = QStringLiteral("Sent ") + fileName + QStringLiteral(" to ") +
                      QString::number(signers.size()) + QStringLiteral(" signer(s)");
    MCPJson listed = MCPJson::array();
    for (const SignPerson& signer : std::as_const(signers))
        listed.push_back({{"name", utf8(signer.name)}, {"email", utf8(signer.email)}});
    const MCPJson reply{{"request_id", utf8(created.id)},
                        {"tracking_link", utf8(created.manage)},
                        {"signers", std::move(listed)}};
    co_return MCPResult::text(QStringLiteral("Sent. Each signer gets an email.\n") +
                              mcpJSONText(reply));
}

// The account's list, the first `cap` items of it as {key: [...]}. The items carry links whose
// secrets (a request's management secret, a private link's address) stay out of the activity
// log: the log says how many there were.
template <typename Item>
QCoro::Task<MCPResult> listReply(QCoro::Task<QList<Item>> (*fetch)(std::optional<QString>),
                                 MCPJson (*toJSON)(const Item&), const char* key, int cap,
                                 QString noun, MCPContext& context)
{
    // The key is kept as a bare pointer and read only after two awaits, so callers have to pass
    // text that outlives the task, as a string literal does. The noun is held by value and has no
    // such condition.
    auto guard = requireCloudAccount();
    const std::optional<QString> token = co_await guard;
    auto listing = fetch(token);
    const QList<Item> items = co_await listing;
    MCPJson list = MCPJson::array();
    for (const Item& item : items.mid(0, cap))
        list.push_back(toJSON(item));
    // Counts the items in the reply, not those in the account: with 120 links and a cap of 100 the
    // log says 100. A list shorter than the cap is returned whole.
    context.summary = QString::number(list.size()) + u' ' + noun;
    co_return MCPResult::text(mcpJSONText(MCPJson{{key, std::move(list)}}));
}

// Not a coroutine itself: it starts listReply and hands its task on, so errors from the listing
// reach the caller unchanged. The arguments are ignored, as the tool declares none.
QCoro::Task<MCPResult> runListSignatureRequests(MCPArgs, MCPContext& context)
{
    return listReply<SignRequest>(SignRequests::list, signatureRequestJSON, "requests", 50,
                                  QStringLiteral("signature request(s)"), context);
}

// The request named by "request_id", once the person has agreed to what the tool will do with
// it (`title` takes the request's title).
QCoro::Task<SignRequest> approvedRequest(MCPArgs args, const MCPContext& context, QString title,
                                         QString message, QString button)
{
    // The request is looked up before the question, so an unknown id fails without disturbing the
    // person, and the alert can show the request's real title instead of whatever the client
    // called it.
    const QString id = requireRequestId(args);
    auto finding = findSignatureRequest(id);
    SignRequest request = co_await finding;
    confirmAIAction(title.arg(request.title), message, button, context);
    co_return request;
}

QCoro::Task<MCPResult> runRemindSigner(MCPArgs args, MCPContext& context)
{
    auto approving = approvedRequest(
        args, context, tr("Send a reminder for “%1”?"),
        tr("An email reminder goes to the signer(s) who haven't signed yet."), tr("Send"));
    const SignRequest request = co_await approving;
    // Stays empty when the client names no signer, and remind then gets no index at all. An index
    // that is given is passed on without being compared with the request's signers.
    std::optional<int> signer;
    if (const std::optional<long long> index = args.intValue("signer_index"))
        signer = clampedInt(*index);
    auto reminding = SignRequests::remind(request, signer);
    // The number in the reply is the one remind returned, not the number of signers in the
    // request.
    const int reminded = co_await reminding;
    co_return MCPResult::text(QStringLiteral("Reminder sent to ") + QString::number(reminded) +
                              QStringLiteral(" signer(s)."));
}

// The result of the cancellation is its lack of an exception: the reply is reached only when the
// await returns normally.
QCoro::Task<MCPResult> runCancelSignatureRequest(MCPArgs args, MCPContext& context)
{
    auto approving = approvedRequest(args, context, tr("Cancel the signature request “%1”?"),
                                     tr("The signers' links stop working. This can't be undone."),
                                     tr("Cancel Request"));
    const SignRequest request = co_await approving;
    auto cancelling = SignRequests::cancel(request);
    co_await cancelling;
    co_return MCPResult::text(QStringLiteral("Canceled."));
}

// A file made in the private temporary folder for one call, removed with the call; its folder
// too once nothing else is left in it.
struct RemovedWithCall {
    explicit RemovedWithCall(QString path) : file(std::move(path)) {}
    // The destructor deletes the file, so a copy of this object would delete it while the other
    // one still needs it.
    RemovedWithCall(const RemovedWithCall&) = delete;
    RemovedWithCall& operator=(const RemovedWithCall&) = delete;
    ~RemovedWithCall()
    {
        // The file has to go first, because rmdir removes only an empty folder. When another call
        // still has a file there, rmdir fails and the folder stays; neither result is checked, as
        // a destructor has nobody to report to.
        QFile::remove(file);
        QDir().rmdir(QFileInfo(file).absolutePath());
    }
    QString file;
};

// Where the signed copy goes: `output` (a folder takes the copy's own name, a name without the
// PDF extension gets it), else a new name in Documents/Parvel.
QString signedCopyTarget(const MCPArgs& args, const QString& name)
{
    // With the name "Lease.pdf", an existing folder "/home/a/Docs" gives "/home/a/Docs/Lease.pdf",
    // and a path "/home/a/lease.v2" that isn't a folder gives "/home/a/lease.v2.pdf". The suffix
    // is compared in lower case, so "lease.PDF" is kept.
    QString target;
    if (const std::optional<QString> output = args.string("output")) {
        target = standardizeMCPPath(*output);
        if (QFileInfo(target).isDir())
            target = target + u'/' + name;
        if (QFileInfo(target).suffix().toLower() != QStringLiteral("pdf"))
            target += QStringLiteral(".pdf");
    } else {
        // Only the default location gets a fresh name. A path the client chose is kept even when a
        // file is there, which leaves that case to confirmOverwrite.
        target = uniqueOutputURL(defaultMCPOutputFolder() + u'/' + name);
    }
    // Checked last, on the finished path, because joining the folder and adding the extension can
    // change which file is meant. The default target passes through the same check.
    if (!isReachableByAIApp(target))
        throw MCPFailure(reachRefusal(target));
    return target;
}

QCoro::Task<MCPResult> runDownloadSigned(MCPArgs args, MCPContext& context)
{
    const QString id = requireRequestId(args);
    auto finding = findSignatureRequest(id);
    const SignRequest request = co_await finding;
    // The download address is there only once the signed copy exists. Until then the failure tells
    // the client how far things are, for instance "(1 of 3)".
    if (!request.download)
        throw MCPFailure(QStringLiteral("Not everyone has signed yet (") +
                         QString::number(request.signedCount()) + QStringLiteral(" of ") +
                         QString::number(request.signers.size()) + QStringLiteral(")."));
    // The client fetches only from the service's own origin, whatever address the reply named.
    auto downloading = request.downloadSigned();
    QString downloaded;
    try {
        downloaded = co_await downloading;
    } catch (const SignRequestError& error) {
        // A general failure is turned into the plainer message below; other kinds already say
        // something specific and pass through unchanged.
        if (error.kind() != SignRequestError::Kind::failed)
            throw;
        downloaded.clear();
    }
    // Covers both a failed download and one that returned no path. It has to come before the
    // clean-up object is made, which would otherwise be given an empty path to remove.
    if (downloaded.isEmpty())
        throw MCPFailure(QStringLiteral("The signed PDF couldn't be downloaded from ") +
                         cloudServiceHost() + QStringLiteral(". Try again in a moment."));
    // The downloaded copy serves this call only: it goes when the call ends, however it ends.
    const RemovedWithCall copy{downloaded};
    // The target depends on the downloaded file's own name, so it can be worked out only now; an
    // output the app may not reach is therefore refused after the download.
    const QString target = signedCopyTarget(args, QFileInfo(downloaded).fileName());
    confirmOverwrite(readToolFile(downloaded), target, context);
    co_return MCPResult::text(QStringLiteral("Saved the signed PDF: ") + target);
}

// What the person agrees to, sentence by sentence: who may find the link, its password, how
// long it works, whether it can be downloaded and who gets it by e-mail.
QString shareApprovalMessage(bool isPublic, bool hasPassword, long long days, bool viewOnly,
                             const QString& emailTo)
{
    // For a private link with a password, 7 days and view only, this reads "Private link. With a
    // password. Works for 7 days. View only.", then a blank line and the sentence about hosting.
    // Options that are off add no sentence, except that public or private is always stated.
    QStringList sentences;
    sentences << (isPublic ? tr("Public: search engines may list it.") : tr("Private link."));
    if (hasPassword)
        sentences << tr("With a password.");
    sentences << tr("Works for %1 days.").arg(days);
    if (viewOnly)
        sentences << tr("View only.");
    if (!emailTo.isEmpty())
        sentences << tr("Emailed to: %1").arg(emailTo);
    return sentences.join(u' ') + QStringLiteral("\n\n") +
           tr("The PDF is hosted on %1 until the link ends or you revoke it.")
               .arg(cloudServiceHost());
}

QCoro::Task<MCPResult> runCreateShareLink(MCPArgs args, MCPContext& context)
{
    const QString path = requireToolPath(args, "path");
    const QString fileName = QFileInfo(path).fileName();
    // Only a PDF that opens without a password goes up: a link to anything else would be a
    // link nobody can read.
    openToolPDF(path);

    ShareLinkOptions options;
    options.password = args.string("password").value_or(QString());
    const long long days = args.intValue("days").value_or(7);
    options.days = clampedInt(days);
    const bool viewOnly = args.boolValue("view_only").value_or(false);
    // The client's option is the reverse of the service's: leaving out view_only allows downloads.
    options.allowDownload = !viewOnly;
    options.listed = args.boolValue("public").value_or(false);
    options.notifyMe = args.boolValue("notify").value_or(false);
    // The service takes one text, so the addresses are joined with commas. With none given it is
    // empty, which also leaves the e-mail sentence out of the question.
    options.to = args.strings("email_to").join(QStringLiteral(", "));
    // Refused before the account and the person are asked, since no answer from either could make
    // the combination work. An empty password counts as none.
    if (options.listed && !options.password.isEmpty())
        throw MCPFailure(QStringLiteral("A public link can't have a password."));

    auto guard = requireCloudAccount();
    const QString token = co_await guard;
    confirmAIAction(tr("Share “%1” as a link?").arg(fileName),
                    shareApprovalMessage(options.listed, !options.password.isEmpty(), days,
                                         viewOnly, options.to),
                    tr("Create Link"), context);

    QByteArray bytes = readToolFile(path);
    // The client names the upload "<name>.pdf": it takes the name without the extension.
    auto creating = ShareLinks::create(std::move(bytes), QFileInfo(path).completeBaseName(),
                                       std::nullopt, options, token);
    const ShareLinkItem link = co_await creating;
    context.summary = QStringLiteral("Link for ") + fileName;
    // The password entry only tells whether the link has one; the password itself is not repeated
    // in the reply.
    co_return MCPResult::text(mcpJSONText(MCPJson{{"id", utf8(link.id)},
                                                  {"url", utf8(link.url)},
                                                  {"expires", utf8(mcpDateFormat(link.expiresAt))},
                                                  {"public", link.listed},
                                                  {"password", link.hasPassword},
                                                  {"download_allowed", link.allowDownload}}));
}

QCoro::Task<MCPResult> runListShareLinks(MCPArgs, MCPContext& context)
{
    auto listing = listReply<ShareLinkItem>(ShareLinks::list, shareLinkJSON, "links", 100,
                                            QStringLiteral("share link(s)"), context);
    try {
        // Awaited inside the try because errors of the listing surface at the await, not where the
        // task is made. Returning the task directly, as runListSignatureRequests does, would let
        // them pass this handler by.
        co_return co_await listing;
    } catch (const ShareLinkError& error) {
        if (error.kind() != ShareLinkError::Kind::failed)
            throw;
    }
    // Reached only from the handler above, since a successful listing has already returned.
    throw MCPFailure(QStringLiteral("The share links couldn't be listed. Check the connection "
                                    "and try again."));
}

QCoro::Task<MCPResult> runRevokeShareLink(MCPArgs args, MCPContext& context)
{
    const std::optional<QString> id = args.string("id");
    if (!id)
        throw MCPFailure(QStringLiteral("Missing \"id\"."));
    // Unlike a cancellation, the id isn't looked up first, so the question can't name the link,
    // and an unknown id shows only when the service answers.
    auto guard = requireCloudAccount();
    const std::optional<QString> token = co_await guard;
    confirmAIAction(tr("Revoke this link?"),
                    tr("It stops working at once and the PDF is deleted from %1.")
                        .arg(cloudServiceHost()),
                    tr("Revoke"), context);
    auto revoking = ShareLinks::revoke(*id, token);
    // Carries the outcome out of the handler, so that the failure below can name the id and point
    // to the tool that lists the valid ones. Other errors are rethrown as they are.
    bool unknown = false;
    try {
        co_await revoking;
    } catch (const ShareLinkError& error) {
        if (error.kind() != ShareLinkError::Kind::noSuchLink)
            throw;
        unknown = true;
    }
    if (unknown)
        throw MCPFailure(QStringLiteral("No share link of the person's has the id ") + *id +
                         QStringLiteral(". list_share_links gives the ids."));
    co_return MCPResult::text(QStringLiteral("Revoked."));
}

} // namespace

QString cloudServiceHost()
{
    // Only the host name: scheme, port and path are dropped. Alerts, failures and tool
    // descriptions all take it from here, so they name the service the environment is set to.
    return cloudEnvironment().baseURL().host();
}

QCoro::Task<QString> requireCloudAccount()
{
    // A bearer function set on the host takes the place of the signed-in account's session. Both
    // ways give the same kind of task, so the rest of the function doesn't know which one
    // answered.
    const auto& hook = MCPHost::shared().bearer;
    auto asking = hook ? hook() : PDFAccount::shared().session().currentBearer();
    const std::optional<QString> token = co_await asking;
    // No token and an empty one are treated alike, so callers can rely on getting a token that
    // isn't empty.
    if (!token || token->isEmpty())
        throw MCPFailure(QStringLiteral("Parvel isn't signed in to a Ambrel account. The person "
                                        "can sign in from Parvel's sidebar (it's free)."));
    co_return *token;
}

QCoro::Task<SignRequest> findSignatureRequest(QString id)
{
    auto guard = requireCloudAccount();
    const std::optional<QString> token = co_await guard;
    auto listing = SignRequests::list(token);
    // Fetched anew on each call, so status and download address are as the service reports them
    // now. The whole list is searched, so an id beyond the 50 that list_signature_requests shows
    // is still found.
    const QList<SignRequest> requests = co_await listing;
    for (const SignRequest& request : requests) {
        if (request.id == id)
            co_return request;
    }
    throw MCPFailure(QStringLiteral("No signature request ") + id +
                     QStringLiteral(". Use list_signature_requests."));
}

MCPJson signatureRequestJSON(const SignRequest& request)
{
    MCPJson signers = MCPJson::array();
    for (const SignRequest::Signer& signer : request.signers)
        signers.push_back(signerJSON(signer));
    MCPJson out{{"id", utf8(request.id)},
                {"title", utf8(request.title)},
                {"status", utf8(request.status)},
                {"created", utf8(mcpDateFormat(request.createdAt))},
                {"ordered", request.ordered},
                {"tracking_link", utf8(request.manage)},
                {"signers", std::move(signers)}};
    // Present only when there is a signed copy, so the key itself tells the client that
    // download_signed can work.
    if (request.download)
        out["signed_pdf"] = utf8(*request.download);
    if (request.expiresAt)
        out["expires"] = utf8(mcpDateFormat(*request.expiresAt));
    return out;
}

MCPJson shareLinkJSON(const ShareLinkItem& link)
{
    // The name falls back from the title to the file name and then to the address. Only a missing
    // title falls through; one that is set but empty is used as it is.
    return MCPJson{{"id", utf8(link.id)},
                   {"name", utf8(link.title.value_or(link.fileName.value_or(link.url)))},
                   {"url", utf8(link.url)},
                   {"live", link.isActive()},
                   {"views", link.views},
                   {"downloads", link.downloads},
                   {"expires", utf8(mcpDateFormat(link.expiresAt))},
                   {"public", link.listed},
                   {"password", link.hasPassword}};
}

namespace {

// Entries 6 to 8 of the group.
std::vector<MCPTool> shareLinkTools()
{
    // The host is known only at run time, so the two descriptions that mention it are filled in
    // after makeMCPTool, which gets an empty text in their place.
    const QString host = cloudServiceHost();
    std::vector<MCPTool> tools;
    // The defaults in these texts repeat those in runCreateShareLink, such as the 7 days, and the
    // two have to be changed together. Only the path is required.
    MCPTool create = makeMCPTool(
        "create_share_link", "Share as a link", "",
        MCPJson{{"path", pathSchema()},
                {"password", schema("string", "Optional password (not with public)")},
                {"days", schema("integer", "Days the link works (default 7)")},
                {"view_only", schema("boolean", "No download (default false)")},
                {"public", schema("boolean", "Search engines may list it (default false)")},
                {"notify", schema("boolean", "Email the owner when it's opened")},
                {"email_to", arraySchema(QStringLiteral("Email the link to these addresses"),
                                         MCPJson{{"type", "string"}})}},
        {QStringLiteral("path")}, runCreateShareLink);
    create.description = QStringLiteral("Uploads the PDF to ") + host +
                         QStringLiteral(" and returns a link to it. Options: password, days it "
                                        "works, view only, public (search engines may list it) "
                                        "or private, email the link to people, be told when "
                                        "it's opened. Asks the person first.");
    create.destructive = true;
    tools.push_back(std::move(create));

    MCPTool list = makeMCPTool("list_share_links", "My links",
                               "The PDF links of this account: views, downloads, expiry.",
                               MCPJson::object(), {}, runListShareLinks);
    list.readOnly = true;
    tools.push_back(std::move(list));

    MCPTool revoke = makeMCPTool("revoke_share_link", "Revoke a link", "",
                                 MCPJson{{"id", schema("string", "From list_share_links")}},
                                 {QStringLiteral("id")}, runRevokeShareLink);
    revoke.description = QStringLiteral("Stops a link at once and deletes the PDF from ") + host +
                         QStringLiteral(". Asks the person first.");
    revoke.destructive = true;
    tools.push_back(std::move(revoke));
    return tools;
}

} // namespace

std::vector<MCPTool> cloudTools()
{
    std::vector<MCPTool> tools;
    // The schema asks for a name and an e-mail for each signer, but checkSigners still tests them
    // when the tool runs. The 14 days mentioned here repeat the fallback in runRequestSignatures.
    MCPTool send = makeMCPTool(
        "request_signatures", "Send for signature",
        "Sends a PDF to one or more people to sign in their browser (no account needed), in order "
        "or all at once. Asks the person first. Returns the tracking link.",
        MCPJson{{"path", pathSchema()},
                {"signers",
                 arraySchema(QStringLiteral("Who signs"),
                             MCPJson{{"type", "object"},
                                     {"properties",
                                      {{"name", {{"type", "string"}}},
                                       {"email", {{"type", "string"}}}}},
                                     {"required", MCPJson::array({"name", "email"})}})},
                {"message", schema("string", "Message in the email")},
                {"ordered", schema("boolean", "One after another (default false)")},
                {"days", schema("integer", "Days before it expires (default 14)")}},
        {QStringLiteral("path"), QStringLiteral("signers")}, runRequestSignatures);
    send.destructive = true;
    tools.push_back(std::move(send));

    MCPTool list = makeMCPTool("list_signature_requests", "Signature requests",
                               "The signature requests sent from this account, with each signer's "
                               "status (waiting, sent, viewed, signed, declined).",
                               MCPJson::object(), {}, runListSignatureRequests);
    list.readOnly = true;
    tools.push_back(std::move(list));

    // Not marked read-only, since it sends mail, nor destructive, since it takes nothing away.
    tools.push_back(makeMCPTool(
        "remind_signer", "Remind a signer",
        "Emails a reminder to whoever's turn it is (or one signer). Asks the person first.",
        MCPJson{{"request_id", requestIdSchema()},
                {"signer_index", schema("integer", "Optional: that signer only")}},
        {QStringLiteral("request_id")}, runRemindSigner));

    MCPTool cancel = makeMCPTool("cancel_signature_request", "Cancel a signature request",
                                 "Cancels a request: the links stop working. Asks the person "
                                 "first.",
                                 MCPJson{{"request_id", requestIdSchema()}},
                                 {QStringLiteral("request_id")}, runCancelSignatureRequest);
    cancel.destructive = true;
    tools.push_back(std::move(cancel));

    // Not marked read-only either: it leaves the request alone but writes a file on this computer.
    tools.push_back(makeMCPTool(
        "download_signed", "Download the signed PDF",
        "Saves the signed PDF (with its signing record) once everyone has signed.",
        MCPJson{{"request_id", requestIdSchema()},
                {"output", schema("string", "Optional: a .pdf path or a folder (default "
                                            "Documents/Parvel)")}},
        {QStringLiteral("request_id")}, runDownloadSigned));

    // The temporary list lives until the loop ends, so its tools can be moved out of it. They
    // follow the five signature tools, which keeps the group's order.
    for (MCPTool& tool : shareLinkTools())
        tools.push_back(std::move(tool));
    // Runs after both sets are together, so all eight tools are marked; a tool added below this
    // loop would miss the mark.
    for (MCPTool& tool : tools)
        tool.online = true;
    return tools;
}

} // namespace parvel
