/*
 * Implements the MCP tools that change a PDF's pages, from merging to compressing. pageTools()
 * ties each tool's name and argument schema to a coroutine that resolves the path, opens the PDF,
 * builds the result in memory and passes it to confirmOverwrite with the path from toolOutputURL.
 * Tools that move, turn or drop pages work on pdf::Document and finish in save(); numbering and
 * compressing get finished bytes from an engine and write those. Bad arguments and failed writes
 * are thrown as MCPFailure. Page numbers are 1-based in arguments and answers and 0-based inside.
 */
#include "mcp/MCPPageTools.h"

#include "cloud/ToolCatalogue.h"
#include "engine/Engine.h"
#include "mcp/MCPEngineCalls.h"
#include "mcp/MCPFileAccess.h"
#include "pdf/Document.h"
#include "pdf/Page.h"
#include "pdf/Writer.h"
#include "textengine/TextEngineTypes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <set>

namespace parvel {

namespace {

// Looked up in the application's translations at each call, so the word given to toolOutputURL
// follows the language in use; without a translation the English word is used.
QString suffix(const char* word)
{
    return QCoreApplication::translate("MCPPageTools", word);
}

QString number(long long n)
{
    return QString::number(n);
}

MCPJson schema(const char* type, const char* description)
{
    return MCPJson{{"type", type}, {"description", description}};
}

// Writes the document to the tool's output file and answers its path.
QString save(const pdf::Document& document, const MCPArgs& args, const QString& source,
             const QString& word, const MCPContext& context)
{
    const QString output = toolOutputURL(args, source, word);
    QByteArray bytes;
    // An exception and an empty result end in the same failure, so confirmOverwrite is never
    // called without content.
    try {
        bytes = pdf::writeToBytes(document);
    } catch (const std::exception&) {
        bytes.clear();
    }
    if (bytes.isEmpty())
        throw MCPFailure(QStringLiteral("The PDF couldn't be written."));
    confirmOverwrite(bytes, output, context);
    return output;
}

// Appends copies of the pages, in order, at the end of `target`.
void appendCopies(pdf::Document& target, const pdf::Document& source, const QList<int>& indexes)
{
    // The insert position is read from the target each time, so a page that is left out makes no
    // gap and the others keep their order. The target can therefore grow by fewer pages than there
    // are indexes.
    for (const int index : indexes) {
        try {
            const pdf::Page copy = target.copyPage(source.page(index));
            if (!copy.isNull())
                target.insertPage(target.pageCount(), copy);
        } catch (const std::exception&) {
            // A page that can't be copied is left out.
        }
    }
}

QCoro::Task<MCPResult> runMergePDFs(MCPArgs args, MCPContext& context)
{
    const QStringList paths = args.strings("paths");
    if (paths.size() < 2)
        throw MCPFailure(QStringLiteral("Give at least two PDFs."));
    pdf::Document result = pdf::Document::create();
    QString source;
    for (const QString& entry : paths) {
        // requireToolPath reads a named argument, so each entry is wrapped as a "path" of its own
        // and goes through the same handling as in the other tools.
        MCPArgs one;
        one.raw = MCPJson{{"path", entry.toStdString()}};
        const QString path = requireToolPath(one, "path");
        // The first PDF in the list is the source from which toolOutputURL works out the output
        // path.
        if (source.isEmpty())
            source = path;
        const pdf::Document pdf = openToolPDF(path);
        QList<int> all;
        for (int i = 0; i < pdf.pageCount(); ++i)
            all << i;
        appendCopies(result, pdf, all);
    }
    const QString output = save(result, args, source, suffix("merged"), context);
    co_return MCPResult::text(QStringLiteral("Merged ") + number(paths.size()) +
                              QStringLiteral(" PDFs (") + number(result.pageCount()) +
                              QStringLiteral(" pages). Saved: ") + output);
}

// Refuses a missing or empty list, so that extracting and deleting always act on pages the caller
// named. runRotatePages skips this check and passes the argument on as it is.
std::optional<QString> requiredPages(const MCPArgs& args)
{
    const std::optional<QString> pages = args.string("pages");
    if (!pages || pages->isEmpty())
        throw MCPFailure(QStringLiteral("Missing \"pages\"."));
    return pages;
}

QCoro::Task<MCPResult> runExtractPages(MCPArgs args, MCPContext& context)
{
    const QString path = requireToolPath(args, "path");
    const pdf::Document pdf = openToolPDF(path);
    const QList<int> pages = parsePageList(requiredPages(args), pdf.pageCount());
    pdf::Document result = pdf::Document::create();
    // Copied in the order of the parsed list into a new document; the source is const and stays
    // unchanged.
    appendCopies(result, pdf, pages);
    const QString output = save(result, args, path, suffix("pages"), context);
    co_return MCPResult::text(QStringLiteral("Saved ") + number(pages.size()) +
                              QStringLiteral(" page(s) to ") + output);
}

QCoro::Task<MCPResult> runDeletePages(MCPArgs args, MCPContext& context)
{
    const QString path = requireToolPath(args, "path");
    pdf::Document pdf = openToolPDF(path);
    const QList<int> pages = parsePageList(requiredPages(args), pdf.pageCount());
    // The set drops duplicates and sorts. Indexes 4, 2, 4 become 2 and 4, so the count, the
    // question and the removal all speak of two pages, 3 and 5.
    const std::set<int> distinct(pages.begin(), pages.end());
    // Compared by distinct pages: naming page 1 three times in a three-page PDF is one deletion
    // and passes, while naming all three is refused.
    if (int(distinct.size()) >= pdf.pageCount())
        throw MCPFailure(QStringLiteral("That would delete every page."));

    QStringList numbers;
    for (const int index : distinct)
        numbers << number(index + 1);
    const QString count = number(qsizetype(distinct.size()));
    // The person is asked once the arguments have been checked and before any page is removed,
    // with the page numbers written out in ascending order.
    confirmAIAction(QCoreApplication::translate("MCPPageTools", "Delete %1 page(s) of “%2”?")
                        .arg(count, QFileInfo(path).fileName()),
                    QCoreApplication::translate(
                        "MCPPageTools", "Pages %1 will be removed in the copy that's saved.")
                        .arg(numbers.join(QStringLiteral(", "))),
                    QCoreApplication::translate("MCPPageTools", "Delete"), context);
    // Goes from the highest index down, because a removal shifts the pages after it. With indexes
    // 2 and 4, removing 2 first would turn the old 4 into 3, and the wrong page would go.
    for (auto it = distinct.rbegin(); it != distinct.rend(); ++it)
        pdf.removePage(*it);
    const QString output = save(pdf, args, path, suffix("edited"), context);
    co_return MCPResult::text(QStringLiteral("Deleted ") + count + QStringLiteral(" page(s). ") +
                              number(pdf.pageCount()) + QStringLiteral(" left. Saved: ") + output);
}

QCoro::Task<MCPResult> runRotatePages(MCPArgs args, MCPContext& context)
{
    const QString path = requireToolPath(args, "path");
    pdf::Document pdf = openToolPDF(path);
    // -90 is accepted too, although the message names only the three positive turns; a missing
    // value counts as 90.
    const long long degrees = args.intValue("degrees").value_or(90);
    if (degrees != 90 && degrees != 180 && degrees != 270 && degrees != -90)
        throw MCPFailure(QStringLiteral("Degrees must be 90, 180 or 270."));
    const QList<int> pages = parsePageList(args.string("pages"), pdf.pageCount());
    for (const int index : pages) {
        pdf::Page page = pdf.page(index);
        // Adds to the rotation the page already has. The extra 360 keeps the sum from going
        // negative, since % keeps the sign in C++: 0 with -90 gives 270, and 270 with 180 gives
        // 810 % 360 = 90.
        page.setRotation(int((page.rotation() + degrees + 360) % 360));
    }
    const QString output = save(pdf, args, path, suffix("rotated"), context);
    co_return MCPResult::text(QStringLiteral("Rotated ") + number(pages.size()) +
                              QStringLiteral(" page(s). Saved: ") + output);
}

QCoro::Task<MCPResult> runReorderPages(MCPArgs args, MCPContext& context)
{
    const QString path = requireToolPath(args, "path");
    const pdf::Document pdf = openToolPDF(path);
    QList<int> order;
    if (const auto it = args.raw.find("order"); it != args.raw.end() && it->is_array()) {
        for (const MCPJson& item : *it) {
            // Entries that aren't numbers are skipped, and the check below sees only what remains.
            if (!item.is_number())
                continue;
            // Cut towards zero; values beyond any page count stay out of range.
            const double value = item.get<double>();
            // The clamp is done on the double because converting one outside int's range is
            // undefined. -5 becomes -1, which the check below rejects like any other number that
            // isn't a page.
            order << int(std::clamp(value, -1.0, double(std::numeric_limits<int>::max())));
        }
    }
    const int count = pdf.pageCount();
    QList<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    // Sorted, a valid order must read 1, 2, 3 and so on up to the page count. For three pages
    // [3,1,2] passes, while [1,1,3] fails at the second place. Comparing the sizes first keeps the
    // loop inside the list, and an empty PDF never passes.
    bool permutation = count > 0 && sorted.size() == count;
    for (int i = 0; permutation && i < count; ++i)
        permutation = sorted[i] == i + 1;
    if (!permutation)
        throw MCPFailure(QStringLiteral("Give each of the ") + number(count) +
                         QStringLiteral(" page numbers exactly once."));
    // Uses the caller's order, not the sorted copy: [3,1,2] becomes indexes 2, 0, 1.
    QList<int> indexes;
    for (const int n : order)
        indexes << n - 1;
    pdf::Document result = pdf::Document::create();
    appendCopies(result, pdf, indexes);
    const QString output = save(result, args, path, suffix("reordered"), context);
    co_return MCPResult::text(QStringLiteral("Pages reordered. Saved: ") + output);
}

QCoro::Task<MCPResult> runInsertBlankPage(MCPArgs args, MCPContext& context)
{
    const QString path = requireToolPath(args, "path");
    pdf::Document pdf = openToolPDF(path);
    const int count = pdf.pageCount();
    const long long after = args.intValue("after").value_or(count);
    // The number of pages before the new one is also its 0-based index. In a five-page PDF, -3
    // becomes 0 (the start) and 99 becomes 5 (the end), which is also the default.
    const int index = int(std::clamp<long long>(after, 0, count));
    QRectF box(0, 0, 595, 842);
    // Takes the box of the page just before the new one, or of the first page when inserting at
    // the start. The fixed box above serves only a PDF without pages.
    if (count > 0)
        box = pdf.page(index > 0 ? index - 1 : 0).mediaBox();
    pdf::Page page = pdf.createPage(box.size());
    // createPage is given only a size; setting the whole box also carries over an origin other
    // than 0, 0.
    page.setMediaBox(box);
    pdf.insertPage(index, page);
    const QString output = save(pdf, args, path, suffix("edited"), context);
    co_return MCPResult::text(QStringLiteral("Inserted a blank page as page ") + number(index + 1) +
                              QStringLiteral(". Saved: ") + output);
}

} // namespace

// Fills in the placeholders of a page number format. Every {total} and {n} is replaced, but only
// the first padded {n:000}. The number of zeros is a minimum width: {n:000000} turns 42 into
// 000042, and a longer number isn't cut.
QString pageNumberText(QString format, long long number, int total)
{
    static const QRegularExpression padded(QStringLiteral("\\{n:(0+)\\}"));
    format.replace(QStringLiteral("{total}"), QString::number(total));
    if (const QRegularExpressionMatch match = padded.match(format); match.hasMatch()) {
        const qsizetype digits = match.capturedLength(1);
        // The minus sign counts towards the width, so the digits get one place less: -7 in {n:000}
        // is padded to 07 and then becomes -07.
        QString value = QString::number(std::llabs(number))
                            .rightJustified(number < 0 ? digits - 1 : digits, QLatin1Char('0'));
        if (number < 0)
            value.prepend(QLatin1Char('-'));
        format.replace(match.capturedStart(), match.capturedLength(), value);
    }
    format.replace(QStringLiteral("{n}"), QString::number(number));
    return format;
}

namespace {

// The document opened here gives only the page count and the crop boxes. The text goes into the
// copy that the text engine opens from the same path, one page at a time.
QCoro::Task<MCPResult> runAddPageNumbers(MCPArgs args, MCPContext& context)
{
    const QString path = requireToolPath(args, "path");
    const pdf::Document pdf = openToolPDF(path);
    QString format = args.string("format").value_or(QString());
    if (format.isEmpty())
        format = QStringLiteral("{n} / {total}");
    QString position = args.string("position").value_or(QString());
    if (position.isEmpty())
        position = QStringLiteral("bottom-center");
    const long long start = args.intValue("start").value_or(1);
    const int count = pdf.pageCount();
    // The highest number written is start + count - 1. This check keeps that sum within long long,
    // and also keeps the lowest value, which has no positive counterpart, away from
    // pageNumberText.
    if (start > std::numeric_limits<long long>::max() - count ||
        start < std::numeric_limits<long long>::min() + count)
        throw MCPFailure(QStringLiteral("The first number is too large."));
    // Only the end of the word counts: "bottom-right" gives right, and any unknown position is
    // centred rather than refused.
    const QString align = position.endsWith(QStringLiteral("right"))  ? QStringLiteral("right")
                          : position.endsWith(QStringLiteral("left")) ? QStringLiteral("left")
                                                                      : QStringLiteral("center");

    // The calls below name no file and so depend on the one opened here; the hold stays in scope
    // until the coroutine ends.
    const TextEngine::Hold hold = co_await openFileInEngine(path);
    QByteArray latest;
    for (int i = 0; i < count; ++i) {
        pdf::Page page;
        try {
            page = pdf.page(i);
        } catch (const std::exception&) {
            // A page that can't be read gets no number, but the count runs on: if page 2 fails,
            // page 3 still shows 3.
            continue;
        }
        const QRectF box = page.cropBox();
        NewText line;
        // The line keeps 36 units free on each side: a crop box from 0 to 595 gives text between
        // 36 and 559. Starting from the crop box also places it correctly when the box doesn't
        // begin at 0.
        line.x = box.left() + 36;
        // top() is the smaller y of a QRectF, which is the lower edge of the page where y grows
        // upwards, as in PDF.
        line.top = box.top() + 34;
        line.width = box.width() - 72;
        line.text = pageNumberText(format, start + i, count);
        line.size = 9;
        line.color = {0.25, 0.25, 0.25};
        line.family = QStringLiteral("sans");
        line.align = align;
        // Each answer replaces the one before, and the last is what gets saved, so the additions
        // have to build up in the engine from page to page.
        latest = co_await addTextInEngine(i, line);
    }
    // No page, no numbers: an empty file is never written.
    if (latest.isEmpty())
        throw MCPFailure(QStringLiteral("The PDF has no pages to number."));
    const QString output = toolOutputURL(args, path, suffix("numbered"));
    confirmOverwrite(latest, output, context);
    co_return MCPResult::text(QStringLiteral("Numbered ") + number(count) +
                              QStringLiteral(" pages. Saved: ") + output);
}

QCoro::Task<MCPResult> runCompressPDF(MCPArgs args, MCPContext& context)
{
    const QString path = requireToolPath(args, "path");
    // The document itself isn't used; the file is opened so that one openToolPDF refuses fails
    // before an engine job is started.
    openToolPDF(path);
    const QString output = toolOutputURL(args, path, suffix("compressed"));

    // The tool engine's compressor at its defaults, run by one of its workers as every tool run
    // is, so a file comes out the same from here as from the compress tool.
    QByteArray bytes;
    Engine& engine = Engine::shared();
    engine.start();
    auto ready = engine.waitReady();
    co_await ready;
    Tool tool;
    tool.slug = QStringLiteral("compress-pdf");
    QStringList outputs;
    // A failed job leaves no outputs and thus no bytes, so it ends in the same message as an empty
    // result.
    try {
        auto running = engine.run(
            tool, {path}, {}, QUuid::createUuid().toString(QUuid::WithoutBraces), std::nullopt, {});
        outputs = co_await running;
    } catch (const std::exception&) {
        outputs.clear();
    }
    // Only the first output is used. It is read into memory before its whole folder is deleted,
    // and the bytes are written to the final path afterwards.
    if (!outputs.isEmpty()) {
        QFile file(outputs.first());
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
        // The job's folder is ours to remove.
        QDir(QFileInfo(outputs.first()).absolutePath()).removeRecursively();
    }
    if (bytes.isEmpty())
        throw MCPFailure(QStringLiteral("The PDF couldn't be written."));
    // Measured before the write, because the output may be the source file itself; measured later,
    // both sizes in the answer would then be the new one.
    const QString before = fileSizeText(path);
    confirmOverwrite(bytes, output, context);
    co_return MCPResult::text(before + QStringLiteral(" → ") + fileSizeText(output) +
                              QStringLiteral(". Saved: ") + output);
}

} // namespace

// Builds the list in the order of the add calls. The `required` names tell the client what to
// send; the coroutines check the arguments again themselves.
std::vector<MCPTool> pageTools()
{
    std::vector<MCPTool> tools;
    // `run` is a template parameter, so each coroutine goes to makeMCPTool with its own type.
    const auto add = [&](const char* name, const char* title, const char* description,
                         MCPJson properties, QStringList required, bool destructive, auto run) {
        MCPTool tool =
            makeMCPTool(name, title, description, std::move(properties), std::move(required), run);
        tool.destructive = destructive;
        tools.push_back(std::move(tool));
    };
    const QString path = QStringLiteral("path");
    const QString pages = QStringLiteral("pages");
    add("merge_pdfs", "Merge PDFs", "Joins several PDFs into one, in the order given.",
        MCPJson{{"paths", arraySchema(QStringLiteral("Absolute paths of the PDFs, in order"),
                                      MCPJson{{"type", "string"}})},
                {"output", outputSchema()}},
        {QStringLiteral("paths")}, false, runMergePDFs);
    add("extract_pages", "Extract pages", "Makes a new PDF with only some pages.",
        MCPJson{{"path", pathSchema()},
                {"pages", schema("string", "Pages to keep, e.g. \"2-4, 7\"")},
                {"output", outputSchema()}},
        {path, pages}, false, runExtractPages);
    // The one tool here marked destructive. The flag only describes it; the question to the person
    // comes from runDeletePages.
    add("delete_pages", "Delete pages", "Removes pages. Asks the person first.",
        MCPJson{{"path", pathSchema()},
                {"pages", schema("string", "Pages to delete, e.g. \"3, 5-6\"")},
                {"output", outputSchema()}},
        {path, pages}, true, runDeletePages);
    // "pages" isn't required, so leaving it out is allowed and parsePageList decides what that
    // means.
    add("rotate_pages", "Rotate pages", "Turns pages by 90, 180 or 270 degrees clockwise.",
        MCPJson{{"path", pathSchema()},
                {"pages", pagesSchema()},
                {"degrees", schema("integer", "90, 180 or 270")},
                {"output", outputSchema()}},
        {path, QStringLiteral("degrees")}, false, runRotatePages);
    add("reorder_pages", "Reorder pages",
        "Puts the pages in a new order: give every page number once, in the order wanted.",
        MCPJson{{"path", pathSchema()},
                {"order", arraySchema(QStringLiteral("New order of 1-based page numbers, e.g. "
                                                     "[3,1,2]"),
                                      MCPJson{{"type", "integer"}})},
                {"output", outputSchema()}},
        {path, QStringLiteral("order")}, false, runReorderPages);
    // "after" may be left out; the page then goes to the end.
    add("insert_blank_page", "Insert a blank page",
        "Adds a blank page of the same size after a page (0 = at the start).",
        MCPJson{{"path", pathSchema()},
                {"after", schema("integer", "Insert after this page number (0 = first)")},
                {"output", outputSchema()}},
        {path}, false, runInsertBlankPage);
    add("add_page_numbers", "Add page numbers",
        "Writes page numbers (or Bates numbers) at the bottom of every page, as real text.",
        MCPJson{
            {"path", pathSchema()},
            {"format", schema("string", "Text with {n} and {total}, e.g. \"Page {n} of {total}\" "
                                        "or \"ACME-{n:000000}\" for Bates numbers (default "
                                        "\"{n} / {total}\")")},
            {"position", schema("string", "bottom-center (default), bottom-right or bottom-left")},
            {"start", schema("integer", "First number (default 1)")},
            {"output", outputSchema()}},
        {path}, false, runAddPageNumbers);
    // Offers no quality setting, in keeping with the empty options that runCompressPDF gives the
    // engine.
    add("compress_pdf", "Compress",
        "Makes the PDF smaller by recompressing its pictures for screen use.",
        MCPJson{{"path", pathSchema()}, {"output", outputSchema()}}, {path}, false, runCompressPDF);
    return tools;
}

} // namespace parvel
