/*
 * Builds a group with a single tool that sends back the text it is given, so a call can be tried
 * from end to end without a PDF.
 */
#include "mcp/MCPStubTool.h"

namespace parvel {

std::vector<MCPTool> stubTools()
{
    MCPTool echo;
    echo.name = QStringLiteral("echo");
    echo.title = QStringLiteral("Echo");
    echo.description =
        QStringLiteral("Answers with the text it is given, to check that Parvel is reachable.");
    echo.properties = {{"text", {{"type", "string"}, {"description", "The text to send back"}}}};
    echo.required = {QStringLiteral("text")};
    echo.readOnly = true;
    echo.run = [](MCPArgs args, MCPContext& context) -> QCoro::Task<MCPResult> {
        const std::optional<QString> text = args.string("text");
        // string() returns nothing for an absent key, a value of another type and an empty text
        // alike, so "" is refused as well.
        if (!text)
            throw MCPFailure(QStringLiteral("Missing \"text\"."));
        // The log says how much came back, not what: the text is the caller's.
        context.summary = QStringLiteral("Echoed %1 characters.").arg(text->size());
        co_return MCPResult::text(*text);
    };
    return {std::move(echo)};
}

} // namespace parvel
