// The share-link tools of the cloud group: make a link from a PDF, list the account's links,
// revoke one.
#include "mcp/MCPCloudTools.h"

#include "mcp/MCPFileAccess.h"
#include "mcp/MCPJsonForm.h"
#include "sharing/ShareLinkItem.h"
#include "sharing/ShareLinks.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace parvel {

namespace {

// These are free functions, so the translation context is named by hand: a string is looked up
// under "MCPCloudTools", and one filed elsewhere comes back untranslated.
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

// What the person agrees to, sentence by sentence: who may find the link, its password, how
// long it works, whether it can be downloaded and who gets it by e-mail.
QString shareApprovalMessage(bool isPublic, bool hasPassword, long long days, bool viewOnly,
                             const QString& emailTo)
{
    // A private link with a password, 7 days and view only reads "Private link. With a password.
    // Works for 7 days. View only.", then a blank line and the hosting sentence. A restriction
    // that is off adds no sentence, and an empty emailTo leaves the e-mail one out.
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

// The order matters: the path, the PDF and the options are checked first, then the account, then
// the person is asked, and only then is anything uploaded. So nobody is asked to approve a request
// that fails those checks. No return value of confirmAIAction is looked at, so only an exception
// from it can stop the upload.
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
    // The tool's argument is the reverse of the option: view_only true gives allowDownload false.
    // When it is absent, downloads are allowed.
    const bool viewOnly = args.boolValue("view_only").value_or(false);
    options.allowDownload = !viewOnly;
    options.listed = args.boolValue("public").value_or(false);
    options.notifyMe = args.boolValue("notify").value_or(false);
    // strings() takes a single address or an array, so two addresses become "a, b". With none the
    // result is empty, which is how shareApprovalMessage knows to leave the e-mail sentence out.
    options.to = args.strings("email_to").join(QStringLiteral(", "));
    // The two options contradict each other, so the call is refused here instead of dropping one
    // of them silently.
    if (options.listed && !options.password.isEmpty())
        throw MCPFailure(QStringLiteral("A public link can't have a password."));

    auto guard = requireCloudAccount();
    const QString token = co_await guard;
    confirmAIAction(tr("Share “%1” as a link?").arg(fileName),
                    shareApprovalMessage(options.listed, !options.password.isEmpty(), days,
                                         viewOnly, options.to),
                    tr("Create Link"), context);

    // Read after the approval, so a refused request never loads the bytes for an upload. They are
    // moved into create below and must not be used afterwards.
    QByteArray bytes = readToolFile(path);
    // The client names the upload "<name>.pdf": it takes the name without the extension.
    auto creating = ShareLinks::create(std::move(bytes), QFileInfo(path).completeBaseName(),
                                       std::nullopt, options, token);
    const ShareLinkItem link = co_await creating;
    // Set only once the link exists. Without a summary, callMCPTool would log the start of the
    // JSON reply below, which could show the link's address.
    context.summary = QStringLiteral("Link for ") + fileName;
    // The values come from the link that create returned, not from the options sent, so the caller
    // sees the link's own expiry and flags.
    co_return MCPResult::text(mcpJSONText(MCPJson{{"id", utf8(link.id)},
                                                  {"url", utf8(link.url)},
                                                  {"expires", utf8(mcpDateFormat(link.expiresAt))},
                                                  {"public", link.listed},
                                                  {"password", link.hasPassword},
                                                  {"download_allowed", link.allowDownload}}));
}

// Takes no arguments and asks the person nothing, as it changes nothing; it still needs the cloud
// account.
QCoro::Task<MCPResult> runListShareLinks(MCPArgs, MCPContext& context)
{
    auto guard = requireCloudAccount();
    const std::optional<QString> token = co_await guard;
    auto listing = ShareLinks::list(token);
    const QList<ShareLinkItem> links = co_await listing;
    MCPJson list = MCPJson::array();
    // At most the first 100 links go into the reply; mid returns a shorter list whole.
    for (const ShareLinkItem& link : links.mid(0, 100))
        list.push_back(shareLinkJSON(link));
    // A private link's address is how people reach its PDF: it stays out of the activity log.
    context.summary = QString::number(list.size()) + QStringLiteral(" share link(s)");
    // The summary above must be set before this line, because list is moved from here and its size
    // can no longer be relied on.
    co_return MCPResult::text(mcpJSONText(MCPJson{{"links", std::move(list)}}));
}

QCoro::Task<MCPResult> runRevokeShareLink(MCPArgs args, MCPContext& context)
{
    const std::optional<QString> id = args.string("id");
    // string() also returns nothing for an empty text or a value of another type, so those end
    // here too, before the account is checked or the person is asked.
    if (!id)
        throw MCPFailure(QStringLiteral("Missing \"id\"."));
    auto guard = requireCloudAccount();
    const std::optional<QString> token = co_await guard;
    confirmAIAction(tr("Revoke this link?"),
                    tr("It stops working at once and the PDF is deleted from %1.")
                        .arg(cloudServiceHost()),
                    tr("Revoke"), context);
    auto revoking = ShareLinks::revoke(*id, token);
    // A failure in revoke leaves the coroutine here as an exception, so "Revoked." is sent only
    // after the call has completed.
    co_await revoking;
    // No summary is set, so callMCPTool logs this text itself; it names no link.
    co_return MCPResult::text(QStringLiteral("Revoked."));
}

} // namespace

// The name falls back from the title to the file name to the address: with no title and the file
// name "a.pdf" it is "a.pdf". Only an absent title falls back; one that is present but empty stays
// empty. Both "live" and the counts are as of this call.
MCPJson shareLinkJSON(const ShareLinkItem& link)
{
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

// Returns the three tools in the order they are pushed. The descriptions of create and revoke name
// the host, which is known only at run time, so makeMCPTool gets an empty one and the text is set
// afterwards.
std::vector<MCPTool> shareLinkTools()
{
    const QString host = cloudServiceHost();
    std::vector<MCPTool> tools;
    // The property names must match the keys runCreateShareLink reads: a renamed one would be read
    // as absent there and its default used without an error.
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
    // toolDescriptorJSON turns this into both the read-only and the idempotent hint.
    list.readOnly = true;
    tools.push_back(std::move(list));

    MCPTool revoke = makeMCPTool("revoke_share_link", "Revoke a link", "",
                                 MCPJson{{"id", schema("string", "From list_share_links")}},
                                 {QStringLiteral("id")}, runRevokeShareLink);
    revoke.description = QStringLiteral("Stops a link at once and deletes the PDF from ") + host +
                         QStringLiteral(". Asks the person first.");
    // Revoking deletes the hosted PDF, so clients are told through the destructive hint.
    revoke.destructive = true;
    tools.push_back(std::move(revoke));
    return tools;
}

} // namespace parvel
