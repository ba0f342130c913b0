/*
 * Offers one tool that opens a draft in the person's mail app with a PDF attached. The handler
 * checks the file, then that a mail program exists, then the recipients, and calls composeMail
 * last, so a failed check opens no draft.
 */
#include "mcp/MCPEmailTools.h"

#include "mcp/MCPFileAccess.h"
#include "platform/MailComposer.h"

#include <QFileInfo>

namespace parvel {

namespace {

const QString noMailApp = QStringLiteral("No mail app is available on this computer.");

// Needs nothing from the context, since it writes no file and asks no question.
QCoro::Task<MCPResult> runEmailDraft(MCPArgs args, MCPContext&)
{
    const QString path = requireToolPath(args, "path");
    if (!mailComposerProgram())
        throw MCPFailure(noMailApp);

    MailDraft draft;
    for (const QString& given : args.strings("to")) {
        const QString address = given.trimmed();
        // The recipients go to xdg-email after its options: one that began with "-" or
        // "mailto:" would be read as an option or as a whole address with fields of its own.
        if (!isMailRecipient(address))
            throw MCPFailure(QLatin1Char('"') + given +
                             QStringLiteral("\" isn't an email address. Give each recipient as "
                                            "name@example.com."));
        // One bad recipient has already stopped the run by now, so a draft never opens with part
        // of the list. The trimmed form is kept, while the failure quotes the text as given.
        draft.to << address;
    }
    const QString fileName = QFileInfo(path).fileName();
    // Drops only the last extension: "report.v2.pdf" gives the subject "report.v2".
    draft.subject = args.string("subject").value_or(QFileInfo(path).completeBaseName());
    draft.body = args.string("body").value_or(QString());
    draft.attachment = path;
    if (!composeMail(draft))
        throw MCPFailure(QStringLiteral("Parvel couldn't hand ") + fileName +
                         QStringLiteral(" to your mail app."));
    co_return MCPResult::text(QStringLiteral("A new email with ") + fileName +
                              QStringLiteral(" is open in your mail app. The person sends it."));
}

} // namespace

std::vector<MCPTool> emailTools()
{
    // Built once, on the first call; later calls return copies of it.
    static const MCPTool draft = makeMCPTool(
        "email_draft", "Email draft",
        "Opens a new email in your mail app with the PDF attached, for the person to check and "
        "send. Nothing is sent by this tool.",
        MCPJson{{"path", pathSchema()},
                {"to", arraySchema(QStringLiteral("Recipients"), MCPJson{{"type", "string"}})},
                {"subject", {{"type", "string"}, {"description", "Subject"}}},
                {"body", {{"type", "string"}, {"description", "Message"}}}},
        {QStringLiteral("path")}, runEmailDraft);
    return {draft};
}

} // namespace parvel
