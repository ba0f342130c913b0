#include "mcp/MCPCloudTools.h"

#include "cloud/CloudEnvironment.h"
#include "cloud/PDFAccount.h"
#include "mcp/MCPFileAccess.h"
#include "mcp/MCPHost.h"
#include "mcp/MCPJsonForm.h"
#include "platform/MailComposer.h"
#include "signrequests/SignRequest.h"
#include "signrequests/SignRequests.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <climits>

namespace parvel {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("MCPCloudTools", text);
}

MCPJson schema(const char* type, const char* description)
{
    return MCPJson{{"type", type}, {"description", description}};
}

std::string utf8(const QString& text)
{
    return text.toStdString();
}

const MCPJson& requestIdSchema()
{
    static const MCPJson property = schema("string", "From list_signature_requests");
    return property;
}

QString requireRequestId(const MCPArgs& args)
{
    const std::optional<QString> id = args.string("request_id");
    if (!id)
        throw MCPFailure(QStringLiteral("Missing \"request_id\"."));
    return *id;
}

QString textField(const MCPJson& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                 : QString();
}

QString trimmedSpacesAndTabs(const QString& text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    const auto blank = [&](qsizetype i) { return text[i] == u' ' || text[i] == u'\t'; };
    while (from < to && blank(from))
        ++from;
    while (to > from && blank(to - 1))
        --to;
    return text.mid(from, to - from);
}

// Names and addresses as the person will read them in the alert, checked signer by signer, name
// first. Only the check trims: the signers keep their values.
void checkSigners(const QList<SignPerson>& signers)
{
    const auto refuse = [] {
        throw MCPFailure(QStringLiteral("Each signer needs a name and a valid email."));
    };
    if (signers.isEmpty())
        refuse();
    for (const SignPerson& signer : signers) {
        if (trimmedSpacesAndTabs(signer.name).isEmpty() ||
            !hasMailAddressForm(trimmedSpacesAndTabs(signer.email)))
            refuse();
    }
}

MCPJson signerJSON(const SignRequest::Signer& signer)
{
    return MCPJson{{"index", signer.idx},
                   {"name", utf8(signer.name)},
                   {"email", utf8(signer.email)},
                   {"status", utf8(signer.status)},
                   {"signed_at", signer.signedAt ? utf8(mcpDateFormat(*signer.signedAt)) : ""},
                   {"can_remind", signer.canRemind}};
}

QCoro::Task<MCPResult> runRequestSignatures(MCPArgs args, MCPContext& context)
{
    const QString path = requireToolPath(args, "path");
    const QString fileName = QFileInfo(path).fileName();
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
    QStringList people;
    for (const SignPerson& signer : std::as_const(signers))
        people << signer.name + QStringLiteral(" <") + signer.email + u'>';
    confirmAIAction(tr("Send “%1” for signature?").arg(fileName),
                    (ordered ? tr("To: %1 (in this order)") : tr("To: %1")).arg(people.join(QStringLiteral(", "))) +
                        QStringLiteral("\n\n") +
                        tr("The PDF is stored on %1 while it's being signed, and each person gets "
                           "an email with a link.")
                            .arg(cloudServiceHost()),
                    tr("Send"), context);

    QByteArray bytes = readToolFile(path);
    const QString title = QFileInfo(path).completeBaseName();
    const QString message = args.string("message").value_or(QString());
    const int days = clampedInt(args.intValue("days").value_or(14));
    auto creating = SignRequests::create(std::move(bytes), title, signers, message, ordered, false,
                                         pages, days, token);
    const SignRequests::Created created = co_await creating;
    postSignRequestsChanged();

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

QCoro::Task<MCPResult> runListSignatureRequests(MCPArgs, MCPContext& context)
{
    auto guard = requireCloudAccount();
    const std::optional<QString> token = co_await guard;
    auto listing = SignRequests::list(token);
    const QList<SignRequest> requests = co_await listing;
    MCPJson list = MCPJson::array();
    for (const SignRequest& request : requests.mid(0, 50))
        list.push_back(signatureRequestJSON(request));
    // The body carries every request's tracking link, whose management secret stays out of the
    // activity log.
    context.summary = QString::number(list.size()) + QStringLiteral(" signature request(s)");
    co_return MCPResult::text(mcpJSONText(MCPJson{{"requests", std::move(list)}}));
}

QCoro::Task<MCPResult> runRemindSigner(MCPArgs args, MCPContext& context)
{
    const QString id = requireRequestId(args);
    auto finding = findSignatureRequest(id);
    const SignRequest request = co_await finding;
    confirmAIAction(tr("Send a reminder for “%1”?").arg(request.title),
                    tr("An email reminder goes to the signer(s) who haven't signed yet."),
                    tr("Send"), context);
    std::optional<int> signer;
    if (const std::optional<long long> index = args.intValue("signer_index"))
        signer = clampedInt(*index);
    auto reminding = SignRequests::remind(request, signer);
    const int reminded = co_await reminding;
    co_return MCPResult::text(QStringLiteral("Reminder sent to ") + QString::number(reminded) +
                              QStringLiteral(" signer(s)."));
}

QCoro::Task<MCPResult> runCancelSignatureRequest(MCPArgs args, MCPContext& context)
{
    const QString id = requireRequestId(args);
    auto finding = findSignatureRequest(id);
    const SignRequest request = co_await finding;
    confirmAIAction(tr("Cancel the signature request “%1”?").arg(request.title),
                    tr("The signers' links stop working. This can't be undone."),
                    tr("Cancel Request"), context);
    auto cancelling = SignRequests::cancel(request);
    co_await cancelling;
    co_return MCPResult::text(QStringLiteral("Canceled."));
}

// Where the signed copy goes: `output` (a folder takes the copy's own name, a name without the
// PDF extension gets it), else a new name in Documents/Parvel.
QString signedCopyTarget(const MCPArgs& args, const QString& name)
{
    QString target;
    if (const std::optional<QString> output = args.string("output")) {
        target = standardizeMCPPath(*output);
        if (QFileInfo(target).isDir())
            target = target + u'/' + name;
        if (QFileInfo(target).suffix().toLower() != QStringLiteral("pdf"))
            target += QStringLiteral(".pdf");
    } else {
        target = uniqueOutputURL(defaultMCPOutputFolder() + u'/' + name);
    }
    if (!isReachableByAIApp(target))
        throw MCPFailure(reachRefusal(target));
    return target;
}

QCoro::Task<MCPResult> runDownloadSigned(MCPArgs args, MCPContext& context)
{
    const QString id = requireRequestId(args);
    auto finding = findSignatureRequest(id);
    const SignRequest request = co_await finding;
    if (!request.download)
        throw MCPFailure(QStringLiteral("Not everyone has signed yet (") +
                         QString::number(request.signedCount()) + QStringLiteral(" of ") +
                         QString::number(request.signers.size()) + QStringLiteral(")."));
    // The client fetches only from the service's own origin, whatever address the reply named.
    auto downloading = request.downloadSigned();
    const QString downloaded = co_await downloading;
    const QString target = signedCopyTarget(args, QFileInfo(downloaded).fileName());
    confirmOverwrite(readToolFile(downloaded), target, context);
    co_return MCPResult::text(QStringLiteral("Saved the signed PDF: ") + target);
}

} // namespace

int clampedInt(long long value)
{
    return int(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

QByteArray readToolFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw MCPFailure(file.errorString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw MCPFailure(file.errorString());
    return bytes;
}

QString cloudServiceHost()
{
    return cloudEnvironment().baseURL().host();
}

QCoro::Task<QString> requireCloudAccount()
{
    const auto& hook = MCPHost::shared().bearer;
    auto asking = hook ? hook() : PDFAccount::shared().session().currentBearer();
    const std::optional<QString> token = co_await asking;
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
    if (request.download)
        out["signed_pdf"] = utf8(*request.download);
    if (request.expiresAt)
        out["expires"] = utf8(mcpDateFormat(*request.expiresAt));
    return out;
}

std::vector<MCPTool> cloudTools()
{
    std::vector<MCPTool> tools;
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

    tools.push_back(makeMCPTool(
        "download_signed", "Download the signed PDF",
        "Saves the signed PDF (with its signing record) once everyone has signed.",
        MCPJson{{"request_id", requestIdSchema()},
                {"output", schema("string", "Optional: a .pdf path or a folder (default "
                                            "Documents/Parvel)")}},
        {QStringLiteral("request_id")}, runDownloadSigned));

    for (MCPTool& tool : shareLinkTools())
        tools.push_back(std::move(tool));
    for (MCPTool& tool : tools)
        tool.online = true;
    return tools;
}

} // namespace parvel
