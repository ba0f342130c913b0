/*
 * Serves the privacy tools: it lists personal details, redacts, adds or removes a password and
 * strips metadata. Each handler resolves the path argument, opens the PDF and throws MCPFailure
 * when it can't go on. The tools that change a document build the new file in memory, pick an
 * output path with toolOutputURL and hand the bytes to confirmOverwrite. The two scans run on
 * worker threads that the handlers await. Redaction goes further: areas are searched for first,
 * the person is asked, the text engine applies them page by page, and the result is rewritten
 * before it is saved.
 */
#include "mcp/MCPPrivacyTools.h"

#include "mcp/MCPEngineCalls.h"
#include "mcp/MCPFileAccess.h"
#include "mcp/MCPReadingTools.h"
#include "document/SensitiveData.h"
#include "pdf/Error.h"
#include "pdf/Page.h"
#include "pdf/TextPage.h"
#include "pdf/Writer.h"
#include "pdf/DocumentInfo.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

namespace parvel {

namespace {

// Shared by runRedact and writeCopy, so a failed write reads the same whichever tool hit it.
const QString notWritten = QStringLiteral("The PDF couldn't be written.");

// Looks the text up under the context "MCPPrivacyTools", so translations have to be filed under
// that name. It serves the confirmation texts and the output names; the result messages returned
// to the caller stay in English.
QString word(const char* text)
{
    return QCoreApplication::translate("MCPPrivacyTools", text);
}

// An id that matches no known kind comes back unchanged, so the confirmation still has something
// to show.
QString kindLabel(const QString& id)
{
    for (const SensitiveKind& kind : sensitiveKinds()) {
        if (kind.id == id)
            return kind.label;
    }
    return id;
}

// The page's text, or nothing when the page or its text can't be had.
std::optional<pdf::TextPage> pageText(const pdf::Document& doc, int index)
{
    // Fetching the page is inside the try as well, so a broken page is skipped by both scans
    // instead of ending them.
    try {
        const pdf::TextPage text = pdf::TextPage::load(doc.page(index));
        // A null text is folded into nullopt, which leaves callers a single check.
        if (text.isNull())
            return std::nullopt;
        return text;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The personal details on every page, by kind, found on a worker. Built outside any coroutine:
// GCC 12 mishandles closures made inside one.
QFuture<MCPJson> findPersonalDetailsLater(pdf::Document doc)
{
    // The document is captured by value: the closure runs on another thread and must not refer to
    // this function's parameter, which is gone once the future is returned.
    return QtConcurrent::run([doc] {
        MCPJson found = MCPJson::object();
        for (int i = 0; i < doc.pageCount(); ++i) {
            const std::optional<pdf::TextPage> page = pageText(doc, i);
            if (!page)
                continue;
            const QString text = page->text();
            for (const SensitiveKind& kind : sensitiveKinds()) {
                // Each kind is matched on its own, so a piece of text that fits two kinds is
                // listed under both.
                for (const TextRange& range : sensitiveMatches(kind.id, text)) {
                    const QString quote =
                        QStringLiteral("p.") + QString::number(i + 1) + QStringLiteral(": ") +
                        text.mid(range.location, range.length);
                    // The key appears with its first match, so a kind without matches is absent
                    // and a document without any gives an empty object. A match on page index 2 is
                    // stored as "p.3: " and the matched text.
                    found[kind.id.toStdString()].push_back(quote.toStdString());
                }
            }
        }
        return found;
    });
}

// A plain function for the same reason as findPersonalDetailsLater: its closure must not be made
// inside a coroutine. The lists are captured by value, so the worker doesn't depend on the
// caller's variables.
QFuture<QMap<int, QList<QRectF>>> findRedactionAreasLater(pdf::Document doc, QStringList kinds,
                                                          QStringList words)
{
    return QtConcurrent::run(
        [doc, kinds, words] { return findRedactionAreas(doc, kinds, words); });
}

// Returns the matches themselves, not just counts, wrapped by documentContent because they are
// text taken from the PDF.
QCoro::Task<MCPResult> runFindPersonalDetails(MCPArgs args, MCPContext&)
{
    const QString path = requireToolPath(args, "path");
    const pdf::Document doc = openToolPDF(path);
    // Read on a worker: reading a page decodes its content, which a hostile page makes long.
    QFuture<MCPJson> scanning = findPersonalDetailsLater(doc);
    const MCPJson findings = co_await scanning;
    QString body;
    try {
        // JSON reads "\/" as a plain slash, so the values don't change: 01/02 is written 01\/02.
        // It also means a closing tag quoted from the PDF can't appear literally inside the
        // wrapper added below.
        body = sortedJSONText(findings).replace(u'/', QStringLiteral("\\/"));
    } catch (const std::exception&) {
        body = QStringLiteral("{}");
    }
    co_return MCPResult::text(documentContent(QFileInfo(path).fileName(), body));
}

// Gives the engine its rectangles as JSON text, one object per rectangle, where y is the
// rectangle's top() value.
QString rectsJSON(const QList<QRectF>& rects)
{
    MCPJson list = MCPJson::array();
    for (const QRectF& r : rects)
        list.push_back(
            {{"x", r.left()}, {"y", r.top()}, {"width", r.width()}, {"height", r.height()}});
    return QString::fromStdString(list.dump());
}

// Searches, asks, redacts, rewrites and saves, in that order. Everything that can end the call
// early without a change comes before the engine opens the file.
QCoro::Task<MCPResult> runRedact(MCPArgs args, MCPContext& context)
{
    const QString path = requireToolPath(args, "path");
    const pdf::Document doc = openToolPDF(path);
    QStringList kinds;
    // Kinds without a pattern are dropped. If that leaves none and no words were given, the call
    // fails below as if nothing had been asked.
    for (const QString& kind : args.strings("kinds")) {
        if (sensitivePattern(kind))
            kinds << kind;
    }
    // Empty strings are kept here and skipped by findRedactionAreas, so a list holding just one
    // empty word passes the check below and ends as "Nothing matching was found".
    const QStringList words = args.strings("words");
    if (kinds.isEmpty() && words.isEmpty())
        throw MCPFailure(QStringLiteral("Say what to redact: kinds and/or words."));
    QFuture<QMap<int, QList<QRectF>>> finding = findRedactionAreasLater(doc, kinds, words);
    const QMap<int, QList<QRectF>> areas = co_await finding;
    // Counts rectangles, not matches: one match that wraps over two lines adds two items.
    int items = 0;
    for (const QList<QRectF>& rects : areas)
        items += int(rects.size());
    // Returns before the question, so nobody is asked to confirm a redaction that would do
    // nothing, and no copy is written.
    if (items == 0)
        co_return MCPResult::text(
            QStringLiteral("Nothing matching was found: nothing was redacted."));

    QStringList what;
    for (const QString& kind : kinds)
        what << kindLabel(kind);
    for (const QString& w : words)
        what << QStringLiteral("“") + w + QStringLiteral("”");
    // The question comes after the search so that it can give real numbers. areas.size() is the
    // number of pages touched, because findRedactionAreas adds no entry for a page without
    // rectangles.
    const QString name = QFileInfo(path).fileName();
    confirmAIAction(word("Redact %1 item(s) in “%2”?").arg(items).arg(name),
                    word("%1 will be removed for good from a copy of this PDF, on %2 page(s).")
                        .arg(what.join(QStringLiteral(", ")))
                        .arg(areas.size()),
                    word("Redact"), context);

    // Declared outside the block so that the bytes outlive the hold, which is released before the
    // copy is rewritten and saved.
    QByteArray bytes;
    {
        // One hold spans the whole loop, since every call below works on the file opened here and
        // each co_await suspends this coroutine in between.
        const TextEngine::Hold hold = co_await openFileInEngine(path);
        for (auto it = areas.cbegin(); it != areas.cend(); ++it) {
            // The arguments are the 0-based page index, the rectangles as a string of JSON rather
            // than a nested array, and the fill colour, black.
            nlohmann::json arguments = nlohmann::json::array(
                {it.key(), rectsJSON(it.value()).toStdString(), std::string("[0,0,0]")});
            // Each reply replaces the one before, so the last one has to carry the redactions of
            // all pages. That relies on the calls adding up in the document the engine holds open.
            bytes = co_await callEnginePDF(QStringLiteral("redact"), std::move(arguments));
        }
    }
    // Written anew, garbage collected: the objects that held the removed words are not carried
    // along in the copy (an incremental save would keep them after its new objects).
    try {
        bytes = pdf::writeToBytes(pdf::Document::openData(bytes));
    } catch (const std::exception&) {
        throw MCPFailure(notWritten);
    }
    const QString out = toolOutputURL(args, path, word("redacted"));
    confirmOverwrite(bytes, out, context);
    // Set after confirmOverwrite has returned. It names the file and the count but leaves out the
    // words that were removed.
    context.summary = QString::number(items) + QStringLiteral(" item(s) redacted in ") + name;
    co_return MCPResult::text(QStringLiteral("Redacted ") + QString::number(items) +
                              QStringLiteral(" item(s) on ") + QString::number(areas.size()) +
                              QStringLiteral(" page(s). Saved: ") + out);
}

// A missing password and an empty one fail alike. The optional returned therefore holds a value,
// which is why callers dereference it without a check.
std::optional<QString> requiredPassword(const MCPArgs& args)
{
    const std::optional<QString> password = args.string("password");
    if (!password || password->isEmpty())
        throw MCPFailure(QStringLiteral("Missing \"password\"."));
    return password;
}

// An exception and an empty result both end in the same failure, before confirmOverwrite is
// reached, so an empty file is not offered for saving.
void writeCopy(const pdf::Document& doc, const pdf::WriteOptions& options, const QString& out,
               const MCPContext& context)
{
    QByteArray bytes;
    try {
        bytes = pdf::writeToBytes(doc, options);
    } catch (const std::exception&) {
        bytes.clear();
    }
    if (bytes.isEmpty())
        throw MCPFailure(notWritten);
    confirmOverwrite(bytes, out, context);
}

QCoro::Task<MCPResult> runProtectWithPassword(MCPArgs args, MCPContext& context)
{
    const QString path = requireToolPath(args, "path");
    // openToolPDF turns locked files away, so a PDF that already needs a password has to go
    // through unlock_pdf first.
    const pdf::Document doc = openToolPDF(path);
    const QString password = *requiredPassword(args);
    const QString out = toolOutputURL(args, path, word("protected"));
    // AES-256, with the permissions stated: both passwords are the one given, so whoever opens
    // the copy has every right.
    pdf::WriteOptions options;
    options.encryption = pdf::Encryption{password, password, pdf::PermitAll};
    writeCopy(doc, options, out, context);
    co_return MCPResult::text(QStringLiteral("Saved a password-protected copy: ") + out);
}

// Opens the file twice: once without a password to find out whether it is a PDF at all, then with
// the one given. That way a file of another type is reported as such and not as a wrong password.
QCoro::Task<MCPResult> runUnlockPDF(MCPArgs args, MCPContext& context)
{
    const QString path = requireToolPath(args, "path");
    // Opened here, not through openToolPDF, which turns locked files away.
    try {
        pdf::Document::open(path);
    } catch (const pdf::Error& e) {
        // These two errors mean a PDF that is locked, which is what this tool expects. A PDF that
        // opens without a password gets past this step too.
        if (e.kind() != pdf::Error::Kind::NeedsPassword &&
            e.kind() != pdf::Error::Kind::WrongPassword)
            throw MCPFailure(QStringLiteral("Not a PDF."));
    } catch (const std::exception&) {
        throw MCPFailure(QStringLiteral("Not a PDF."));
    }
    const QString password = *requiredPassword(args);
    pdf::Document doc;
    try {
        // The first attempt has already sorted out files that aren't PDFs, so a failure here is
        // put down to the password.
        doc = pdf::Document::open(path, password);
    } catch (const std::exception&) {
        throw MCPFailure(QStringLiteral("That password doesn't open ") +
                         QFileInfo(path).fileName() + u'.');
    }
    const QString out = toolOutputURL(args, path, word("unlocked"));
    pdf::WriteOptions options;
    options.removeProtection = true;
    writeCopy(doc, options, out, context);
    co_return MCPResult::text(QStringLiteral("Saved a copy without a password: ") + out);
}

// Works on a document held in memory and writes the result to the output path through writeCopy.
QCoro::Task<MCPResult> runRemoveMetadata(MCPArgs args, MCPContext& context)
{
    const QString path = requireToolPath(args, "path");
    pdf::Document copy = openToolPDF(path);
    try {
        // Writes the document out and reads it back, so the entries are removed from a separate
        // copy. If that fails, copy still holds the document opened above and the removal goes on
        // with it.
        copy = pdf::Document::openData(pdf::writeToBytes(copy));
    } catch (const std::exception&) {
        // The opened document is changed instead.
    }
    // Every entry goes, those other programs add (/Company, /SourceModified) too.
    pdf::removeDocumentInfo(copy);
    // The XMP stream repeats the same facts; leaving it would keep what was asked gone.
    copy.setXmpMetadata({});
    const QString out = toolOutputURL(args, path, word("clean"));
    writeCopy(copy, {}, out, context);
    co_return MCPResult::text(QStringLiteral("Metadata removed. Saved: ") + out);
}

MCPJson schema(const char* type, const char* description)
{
    return MCPJson{{"type", type}, {"description", description}};
}

} // namespace

// Works in three steps per page: collect the text ranges of all kinds and words, turn each range
// into character indexes, then into rectangles. Ranges aren't merged, so overlapping matches each
// give their own rectangles. A page whose text can't be read contributes nothing.
QMap<int, QList<QRectF>> findRedactionAreas(const pdf::Document& document, const QStringList& kinds,
                                            const QStringList& words)
{
    QMap<int, QList<QRectF>> areas;
    for (int i = 0; i < document.pageCount(); ++i) {
        const std::optional<pdf::TextPage> page = pageText(document, i);
        if (!page)
            continue;
        const QString text = page->text();
        QList<TextRange> ranges;
        for (const QString& kind : kinds)
            ranges += sensitiveMatches(kind, text);
        for (const QString& w : words) {
            // An empty word is found at every position and would move the search on by zero, so
            // the loop below would never end.
            if (w.isEmpty())
                continue;
            // Case is ignored and a hit inside a longer word counts: "art" is also found in
            // "Party".
            for (qsizetype at = text.indexOf(w, 0, Qt::CaseInsensitive); at >= 0;
                 at = text.indexOf(w, at + w.size(), Qt::CaseInsensitive))
                ranges.append(TextRange{at, w.size()});
        }
        for (const TextRange& range : std::as_const(ranges)) {
            // The characters of the range: the first one at or after its start, up to the one
            // covering its last unit.
            int first = -1, last = -1;
            // An offset with no character of its own gives a negative index, so both loops move
            // inwards until they meet one. For a range from 10 to 15, end excluded, with no
            // character at 10, first comes from offset 11 and last from 14.
            for (qsizetype k = range.location; k < range.end() && first < 0; ++k)
                first = page->charAtOffset(int(k));
            for (qsizetype k = range.end() - 1; k >= range.location && last < 0; --k)
                last = page->charAtOffset(int(k));
            // Also catches a range in which no offset has a character, since first is then still
            // -1.
            if (first < 0 || last < first)
                continue;
            // last is the index of the final character itself; adding one turns it into an
            // excluded end.
            for (const QRectF& line : page->lineRects(first, last + 1)) {
                if (line.isEmpty())
                    continue;
                // The page's entry is created by its first rectangle, which keeps pages without
                // any out of the map. runRedact counts on that for its number of pages.
                areas[i].append(line.adjusted(-1, -1, 1, 1));
            }
        }
    }
    return areas;
}

std::vector<MCPTool> privacyTools()
{
    std::vector<MCPTool> tools;
    MCPTool find = makeMCPTool(
        "find_personal_details", "Find personal details",
        "Counts the emails, phone numbers, card and bank numbers (IBAN), and ID and tax numbers in "
        "a PDF, per page, before redacting.",
        MCPJson{{"path", pathSchema()}}, {QStringLiteral("path")}, runFindPersonalDetails);
    // It only reports what it finds and writes no file.
    find.readOnly = true;
    tools.push_back(std::move(find));
    MCPTool redact = makeMCPTool(
        "redact", "Redact",
        "True redaction: removes the text (and what's drawn) under black boxes from the file, not "
        "just covers it. Kinds: email, phone, card (card and bank numbers, IBAN), id (ID and tax "
        "numbers: SIREN/SIRET, VAT, SSN, SIN, GST…). Also exact words or names. Asks the person "
        "first.",
        MCPJson{{"path", pathSchema()},
                {"kinds", arraySchema(QStringLiteral("Any of: email, phone, card, id"),
                                      MCPJson{{"type", "string"}})},
                {"words", arraySchema(QStringLiteral("Words or names to remove everywhere"),
                                      MCPJson{{"type", "string"}})},
                {"output", outputSchema()}},
        {QStringLiteral("path")}, runRedact);
    // Marked because the copy loses the redacted content for good.
    redact.destructive = true;
    tools.push_back(std::move(redact));
    tools.push_back(makeMCPTool("protect_with_password", "Protect with a password",
                                "Saves a copy that needs a password to open.",
                                MCPJson{{"path", pathSchema()},
                                        {"password", schema("string", "The password to open it")},
                                        {"output", outputSchema()}},
                                {QStringLiteral("path"), QStringLiteral("password")},
                                runProtectWithPassword));
    tools.push_back(makeMCPTool(
        "unlock_pdf", "Remove a password", "Saves a copy without the password, given the password.",
        MCPJson{{"path", pathSchema()},
                {"password", schema("string", "The current password")},
                {"output", outputSchema()}},
        {QStringLiteral("path"), QStringLiteral("password")}, runUnlockPDF));
    tools.push_back(makeMCPTool(
        "remove_metadata", "Remove metadata",
        "Removes the title, author, subject, keywords, creator and producer from a copy.",
        MCPJson{{"path", pathSchema()}, {"output", outputSchema()}}, {QStringLiteral("path")},
        runRemoveMetadata));
    return tools;
}

} // namespace parvel
