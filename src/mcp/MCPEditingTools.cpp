/*
 * Gives an AI app its tools for changing the text of a PDF and for making a PDF from Markdown. The
 * handlers that edit an existing file share one course: check the arguments and open the PDF, load
 * it into the shared text engine, get the changed document back as bytes, then choose an output
 * path and write it through confirmOverwrite. The engine's hold stays in the handler until it
 * returns, so the engine calls in between work on the same document. Bad input is thrown as
 * MCPFailure before anything is written. EditFontChoice picks the font file that goes with a set
 * of paragraph edits, and editingTools ties names, schemas and handlers together.
 */
#include "mcp/MCPEditingTools.h"

#include "mcp/MarkdownPDF.h"
#include "mcp/MCPEngineCalls.h"
#include "mcp/MCPFileAccess.h"
#include "textengine/PageFonts.h"
#include "textengine/TextEngine.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace parvel {

namespace {

QString number(long long n)
{
    return QString::number(n);
}

// The word toolOutputURL puts in brackets when no "output" is given: report.pdf becomes "report
// (edited).pdf" where the word isn't translated.
QString editedSuffix()
{
    return QCoreApplication::translate("MCPEditingTools", "edited");
}

MCPJson schema(const char* type, const char* description)
{
    return MCPJson{{"type", type}, {"description", description}};
}

// Sends all edits to the engine in a single call, after checking each one against the page's
// blocks. One unknown id or uneditable paragraph therefore fails the whole run, and no file is
// written.
QCoro::Task<MCPResult> runEditParagraphs(MCPArgs args, MCPContext& context)
{
    const QString path = requireToolPath(args, "path");
    // The index is 0-based from here on, and messages add 1 back. A missing "page" means page 1.
    const int index = requirePageNumber(args, openToolPDF(path), "page");

    struct ParagraphEdit {
        QString id;
        QString text;
    };
    std::vector<ParagraphEdit> edits;
    for (const MCPJson& item : args.objects("edits")) {
        const auto id = item.find("id");
        const auto text = item.find("text");
        // An item without a string id and a string text is passed over, not refused. With three
        // items and one of them malformed, two are applied and the answer says 2.
        if (id == item.end() || text == item.end() || !id->is_string() || !text->is_string())
            continue;
        edits.push_back({QString::fromStdString(id->get<std::string>()),
                         QString::fromStdString(text->get<std::string>())});
    }
    if (edits.empty())
        throw MCPFailure(QStringLiteral("No edits given."));

    TextEngine& engine = TextEngine::shared();
    // Has to be a named variable that outlives the replaceOpenedBlocks call. The engine is shared
    // with the windows, and once the hold is gone another user could load a different document
    // into it.
    const TextEngine::Hold hold = co_await openFileInEngine(path);
    const QList<TextBlock> blocks = engine.openedBlocks(index);

    QList<BlockEdit> list;
    EditFontChoice font;
    for (const ParagraphEdit& edit : edits) {
        const auto block = std::find_if(blocks.begin(), blocks.end(),
                                        [&](const TextBlock& b) { return b.id == edit.id; });
        if (block == blocks.end())
            throw MCPFailure(QStringLiteral("No paragraph ") + edit.id +
                             QStringLiteral(" on page ") + number(index + 1) +
                             QStringLiteral(". Call read_paragraphs first."));
        if (!block->editable)
            throw MCPFailure(QStringLiteral("Paragraph ") + edit.id +
                             QStringLiteral(" can't be edited (its font has no usable text map)."));
        BlockEdit blockEdit;
        blockEdit.id = edit.id;
        blockEdit.text = edit.text;
        list.append(blockEdit);
        // Order matters: the first edit that leads to a font file decides it for the whole call.
        font.consider(*block, edit.text);
    }
    const QByteArray bytes = co_await engine.replaceOpenedBlocks(index, list, font.bytes());

    // Without "output" this is a name not yet taken, so the source stays as it was. An "output"
    // naming an existing file may bring up the overwrite question in confirmOverwrite.
    const QString output = toolOutputURL(args, path, editedSuffix());
    confirmOverwrite(bytes, output, context);
    const QString count = number(qsizetype(edits.size()));
    // Set only after confirmOverwrite returns, since a refusal by the person or a failed write
    // throws there.
    context.summary = count + QStringLiteral(" paragraph(s) on page ") + number(index + 1) +
                      QStringLiteral(" of ") + QFileInfo(path).fileName();
    co_return MCPResult::text(QStringLiteral("Rewrote ") + count +
                              QStringLiteral(" paragraph(s) on page ") + number(index + 1) +
                              QStringLiteral(". Saved: ") + output);
}

// Goes through the chosen pages one at a time, with one engine call for each page that has
// something to change. Each block is searched by itself, so a phrase that runs from one block into
// the next isn't found.
QCoro::Task<MCPResult> runReplaceText(MCPArgs args, MCPContext& context)
{
    const QString path = requireToolPath(args, "path");
    const int pageCount = openToolPDF(path).pageCount();
    const std::optional<QString> find = args.string("find");
    if (!find || find->isEmpty())
        throw MCPFailure(QStringLiteral("Missing \"find\"."));
    // Read as given: a missing or non-text "replace" deletes what is found.
    QString replace;
    if (const auto it = args.raw.find("replace"); it != args.raw.end() && it->is_string())
        replace = QString::fromStdString(it->get<std::string>());
    const QList<int> pages = parsePageList(args.string("pages"), pageCount);

    TextEngine& engine = TextEngine::shared();
    const TextEngine::Hold hold = co_await openFileInEngine(path);

    long long replaced = 0;
    long long notEditable = 0;
    // Stays empty until a page has been rewritten, which is how the end of the run tells that
    // there is nothing to save.
    std::optional<QByteArray> result;
    for (const int page : pages) {
        const QList<TextBlock> blocks = engine.openedBlocks(page);
        QList<BlockEdit> edits;
        // A choice carried over from an earlier page would make consider return at once and ignore
        // this page's blocks.
        EditFontChoice font; // afresh on every page
        for (const TextBlock& block : blocks) {
            if (!block.text.contains(*find))
                continue;
            if (!block.editable) {
                ++notEditable;
                continue;
            }
            // Splitting gives one piece more than there are matches: "May 1 to May 5" split at
            // "May" gives "", " 1 to " and " 5", three pieces for two matches.
            replaced += block.text.split(*find).size() - 1;
            BlockEdit edit;
            edit.id = block.id;
            // Works on a copy, because replace changes the string it is called on and the block is
            // const.
            edit.text = QString(block.text).replace(*find, replace);
            font.consider(block, edit.text);
            edits.append(edit);
        }
        if (edits.isEmpty())
            continue;
        // The engine keeps every rewrite since the open: the last answer is the whole document.
        result = co_await engine.replaceOpenedBlocks(page, edits, font.bytes());
    }

    // Finding nothing is a normal answer, not a failure. It returns before an output path is
    // chosen, so no file is written.
    if (!result || replaced < 1) {
        QString text =
            QLatin1Char('"') + *find + QStringLiteral("\" wasn't found in an editable paragraph");
        if (notEditable >= 1)
            text += QStringLiteral(" (") + number(notEditable) +
                    QStringLiteral(" match(es) are in text that can't be edited)");
        co_return MCPResult::text(text + QLatin1Char('.'));
    }

    const QString output = toolOutputURL(args, path, editedSuffix());
    confirmOverwrite(*result, output, context);
    context.summary = number(replaced) + QStringLiteral("× \"") + *find +
                      QStringLiteral("\" → \"") + replace + QStringLiteral("\" in ") +
                      QFileInfo(path).fileName();
    QString text =
        QStringLiteral("Replaced ") + number(replaced) + QStringLiteral(" occurrence(s)");
    if (notEditable >= 1)
        text += QStringLiteral("; ") + number(notEditable) +
                QStringLiteral(" more are in text that can't be edited");
    co_return MCPResult::text(text + QStringLiteral(". Saved: ") + output);
}

// Takes the page's geometry from its own opened copy of the PDF, while the engine reads the file
// again for the edit. The same 0-based index serves both.
QCoro::Task<MCPResult> runAddText(MCPArgs args, MCPContext& context)
{
    const QString path = requireToolPath(args, "path");
    const pdf::Document pdf = openToolPDF(path);
    const int index = requirePageNumber(args, pdf, "page");
    const pdf::Page page = requireToolPage(pdf, index);
    // The crop box in the page's own space: origin at the bottom left, y up.
    const QRectF box = page.cropBox();

    const double x = args.doubleValue("x").value_or(72);
    const double y = args.doubleValue("y").value_or(72);
    // Leaves 56 points free at the right edge: on a box 595 wide with x at 72, the width is 467.
    const double width = args.doubleValue("width").value_or(box.width() - x - 56);
    const std::optional<QString> text = args.string("text");
    if (!text || text->isEmpty())
        throw MCPFailure(QStringLiteral("Missing \"text\"."));

    NewText paragraph;
    paragraph.x = x + box.left();
    // The caller measures y down from the top edge, the page measures up from the bottom. QRectF's
    // top() is its smallest y, here the lower edge, so adding the height gives the upper one. With
    // a box starting at y 20 and 842 high, a y of 72 gives 20 + 842 - 72 = 790.
    paragraph.top = box.top() + box.height() - y;
    paragraph.width = width;
    paragraph.text = *text;
    paragraph.size = args.doubleValue("size").value_or(12);
    paragraph.color = {0, 0, 0};
    paragraph.family = args.string("font").value_or(QStringLiteral("sans"));
    paragraph.bold = args.boolValue("bold").value_or(false);
    paragraph.italic = false;
    paragraph.align = QStringLiteral("left");

    const TextEngine::Hold hold = co_await openFileInEngine(path);
    const QByteArray bytes = co_await addTextInEngine(index, paragraph);

    const QString output = toolOutputURL(args, path, editedSuffix());
    confirmOverwrite(bytes, output, context);
    co_return MCPResult::text(QStringLiteral("Added the text on page ") + number(index + 1) +
                              QStringLiteral(". Saved: ") + output);
}

} // namespace

// Compares whole code points, so a character stored as a surrogate pair counts as one letter. Line
// breaks and spaces never call for a font. If the block's own letters are "Total" and the new text
// is "Total 5", the 5 is the first one lacking and starts the lookup.
void EditFontChoice::consider(const TextBlock& block, const QString& newText)
{
    if (m_bytes)
        return;
    const QList<uint> own = block.ownLetters.toUcs4();
    for (const uint ch : QString(newText).remove(QLatin1Char('\n')).toUcs4()) {
        if (ch == ' ' || own.contains(ch))
            continue;
        TextLine line = lineForBlock(block);
        line.editable = true;
        m_bytes = loadFontFileData(line);
        // One lacking letter is enough, so the rest of the text isn't checked. If the lookup left
        // m_bytes empty, a later edit can still try with its own block.
        return;
    }
}

std::vector<MCPTool> editingTools()
{
    std::vector<MCPTool> tools;
    // The handler parameter is auto so that one helper takes every handler. The schemas are moved
    // on, as each is built for a single call.
    const auto add = [&](const char* name, const char* title, const char* description,
                         MCPJson properties, QStringList required, auto run) {
        tools.push_back(
            makeMCPTool(name, title, description, std::move(properties), std::move(required), run));
    };
    const QString path = QStringLiteral("path");
    const QString page = QStringLiteral("page");
    const MCPJson pageNumber = schema("integer", "Page number (1-based)");

    MCPJson editItem{{"type", "object"},
                     {"properties", MCPJson{{"id", MCPJson{{"type", "string"}}},
                                            {"text", MCPJson{{"type", "string"}}}}},
                     {"required", MCPJson::array({"id", "text"})}};
    add("edit_paragraphs", "Edit paragraphs",
        "Rewrites paragraphs of a page in place, in their own font, size and colour, keeping line "
        "breaks (\\n). Get the ids from read_paragraphs. The text stays real, searchable text.",
        MCPJson{{"path", pathSchema()},
                {"page", pageNumber},
                {"edits", arraySchema(QStringLiteral("The new text of each paragraph"), editItem)},
                {"output", outputSchema()}},
        {path, page, QStringLiteral("edits")}, runEditParagraphs);
    add("replace_text", "Find and replace",
        "Replaces every occurrence of a word or phrase in the PDF's paragraphs, in their own fonts "
        "(for example a date, a name or an amount).",
        MCPJson{{"path", pathSchema()},
                {"find", schema("string", "Exact text to find (case-sensitive)")},
                {"replace", schema("string", "Replacement text")},
                {"pages", pagesSchema()},
                {"output", outputSchema()}},
        {path, QStringLiteral("find"), QStringLiteral("replace")}, runReplaceText);
    add("add_text", "Add text",
        "Adds a paragraph of real text on a page. Position in points from the page's top-left "
        "corner (1 cm ≈ 28.35 points).",
        MCPJson{{"path", pathSchema()},
                {"page", pageNumber},
                {"text", schema("string", "The text (\\n for new lines)")},
                {"x", schema("number", "Left edge, points from the left")},
                {"y", schema("number", "Top edge, points from the top")},
                {"width", schema("number", "Box width in points (default: to the right margin)")},
                {"size", schema("number", "Font size (default 12)")},
                {"bold", schema("boolean", "Bold")},
                {"font", schema("string", "sans, serif or mono (default sans)")},
                {"output", outputSchema()}},
        {path, page, QStringLiteral("text"), QStringLiteral("x"), QStringLiteral("y")}, runAddText);
    // Has no "path", as there is no source PDF; its handler is not defined among those above.
    add("create_pdf", "Create a PDF from text",
        "Makes a new, clean A4 or Letter PDF from Markdown: # headings, **bold**, *italic*, - "
        "lists, 1. numbered lists, blank lines between paragraphs, and \"___\" lines for "
        "signatures. Use it to turn a contract, letter or report you wrote into a PDF.",
        MCPJson{{"markdown", schema("string", "The document, in Markdown")},
                {"title", schema("string", "Document title (also the file name)")},
                {"paper", schema("string", "a4 or letter (default a4)")},
                {"output",
                 schema("string", "Optional: a .pdf path or a folder. Default: Documents/Parvel")}},
        {QStringLiteral("markdown")}, runCreatePDF);
    return tools;
}

} // namespace parvel
