/*
 * Answers named commands about one held PDF, taking JSON arguments and returning text. "open" must
 * come first: it swaps the document and forgets everything derived from the old one. Page commands
 * then pass through pageArgument, which checks both the document and the page number, and the
 * reading commands for lines, blocks and images share a cache of layouts by page. "scanText" and
 * the text rewrites change the document, so they drop the cached layout of their page. Failures of
 * the PDF layer caught here leave as EngineError with the same message.
 */
#include "textengine/PageTextEngine.h"

#include "pdf/Error.h"
#include "textengine/FieldGuesses.h"
#include "textengine/ScanTextLayer.h"
#include "textengine/SignatureCommand.h"
#include "textengine/TextRewrite.h"

#include <cmath>

namespace parvel {

PageTextEngine::PageTextEngine() = default;
PageTextEngine::~PageTextEngine() = default;

QString PageTextEngine::run(const QString& command, const nlohmann::json& args)
{
    // The branches below index `args` and ask for its size as a list, so anything else is turned
    // away first.
    if (!args.is_array())
        throw EngineError(QStringLiteral("The engine's arguments must be a list."));
    if (command == QLatin1String("open")) {
        if (args.empty() || !args[0].is_string())
            throw EngineError(QStringLiteral("open needs the PDF as base64 text."));
        open(args[0].get_ref<const std::string&>());
        return {};
    }
    if (command == QLatin1String("lines")) {
        const int page = pageArgument(args, command);
        return QString::fromUtf8(engine_json::encode(layout(page).textLines()));
    }
    if (command == QLatin1String("blocks")) {
        const int page = pageArgument(args, command);
        return QString::fromUtf8(engine_json::encode(layout(page).textBlocks()));
    }
    if (command == QLatin1String("images")) {
        const int page = pageArgument(args, command);
        return QString::fromUtf8(engine_json::encode(layout(page).images()));
    }
    if (isTextRewriteCommand(command)) {
        const int page = pageArgument(args, command);
        // Dropped before the rewrite starts, so the next "lines" or "blocks" reads this page again
        // even if the rewrite throws. Other pages keep their layouts.
        m_layouts.erase(page);
        return runTextRewrite(m_doc, page, command, args);
    }
    if (command == QLatin1String("redact") || command == QLatin1String("editImages")) {
        // What editPage returns becomes the bare value of "pdf"; the object around it is written
        // here.
        const int page = pageArgument(args, command);
        // Base64 needs no escaping in a JSON string.
        return QStringLiteral("{\"pdf\":\"") + editPage(command, page, args) + QStringLiteral("\"}");
    }
    if (command == QLatin1String("fields")) {
        const int page = pageArgument(args, command);
        return QString::fromUtf8(engine_json::encode(guessFields(m_doc, page)));
    }
    if (command == QLatin1String("scanText")) {
        const int page = pageArgument(args, command);
        if (args.size() < 2 || !args[1].is_string())
            throw EngineError(QStringLiteral("scanText needs the page's text plan."));
        applyScanPlan(m_doc, page, QByteArray::fromStdString(args[1].get<std::string>()));
        m_layouts.erase(page);
        return QString::fromStdString(nlohmann::json{{"pdf", documentBase64().toStdString()}}.dump());
    }
    if (command == QLatin1String("repairText")) {
        // No page is named by this command, so the check that pageArgument makes for the others is
        // made here.
        if (m_doc.isNull())
            throw EngineError(QStringLiteral("No PDF is open in the text engine."));
        // No text repair is known that a document needs: the empty answer keeps its pages as
        // they are.
        return QString();
    }
    if (command == QLatin1String("prepareSignature"))
        return prepareSignatureCommand(m_doc, args);
    throw EngineError(QStringLiteral("The text engine has no command “%1”.").arg(command));
}

void PageTextEngine::open(const std::string& base64)
{
    // A new "open" always replaces what was held: even when the new PDF can't be read, the old
    // one must not answer for it.
    ++m_generation;
    // Layouts are keyed by page number alone, so one left over would answer for the same page of
    // the new PDF.
    m_layouts.clear();
    m_doc = pdf::TextEngineDocument();
    m_openFailure.clear();
    // Decoded where it lies: a large document's text is not copied first.
    const auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromRawData(base64.data(), qsizetype(base64.size())),
        QByteArray::AbortOnBase64DecodingErrors);
    // Decoding stops at the first bad character instead of skipping it, and text that decodes to
    // nothing counts as unreadable too.
    if (!decoded || decoded.decoded.isEmpty()) {
        // Kept as well as thrown: pageArgument repeats it for later commands, which then say why
        // there is no document.
        m_openFailure = QStringLiteral("The PDF couldn't be read.");
        throw EngineError(m_openFailure);
    }
    try {
        // When openData throws, the assignment doesn't happen and m_doc stays the null document
        // set above.
        m_doc = pdf::TextEngineDocument::openData(decoded.decoded);
    } catch (const Failure& e) {
        m_openFailure = e.message();
        throw EngineError(m_openFailure);
    }
}

int PageTextEngine::pageArgument(const nlohmann::json& args, const QString& command) const
{
    if (m_doc.isNull())
        throw EngineError(m_openFailure.isEmpty() ? QStringLiteral("No PDF is open in the text engine.")
                                                  : m_openFailure);
    if (args.empty() || !args[0].is_number())
        throw EngineError(QStringLiteral("%1 needs a page number.").arg(command));
    // With three pages, 2 passes, 3 is refused as "Page 4" (messages count from 1) and 1.5 fails
    // the whole-number test. The range test is written as a negation so that NaN is refused as
    // well.
    const double value = args[0].get<double>();
    // Checked as a double first: a number past int's range has no int to compare with.
    if (!(value >= 0 && value < m_doc.pageCount()) || value != std::floor(value))
        throw EngineError(QStringLiteral("Page %1 doesn't exist.").arg(value + 1));
    return static_cast<int>(value);
}

// Builds the layout at its first use and keeps it. The reference holds until the page's entry is
// erased or another PDF is opened, so don't keep it across commands.
const PageTextLayout& PageTextEngine::layout(int page)
{
    auto it = m_layouts.find(page);
    if (it == m_layouts.end()) {
        try {
            auto laid = std::make_unique<PageTextLayout>(page, m_doc.readPage(page));
            // Stored only once it is fully built: a page that fails to read leaves no entry, and
            // the next call tries again.
            it = m_layouts.emplace(page, std::move(laid)).first;
        } catch (const EngineError&) {
            // EngineError is itself a Failure, so this handler has to stand before the general one
            // to let it through unchanged.
            throw;
        } catch (const Failure& e) {
            throw EngineError(e.message());
        }
    }
    return *it->second;
}

QString PageTextEngine::documentBase64() const
{
    if (m_doc.isNull())
        throw EngineError(QStringLiteral("No PDF is open in the text engine."));
    try {
        return QString::fromLatin1(m_doc.save().toBase64());
    } catch (const Failure& e) {
        throw EngineError(e.message());
    }
}

} // namespace parvel
