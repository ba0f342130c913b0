/*
 * Turns Markdown into a paginated PDF and serves that as a tool call. Each non-blank source line
 * becomes one paragraph: it is trimmed, sorted into a kind that fixes its font, spacing and
 * marker, and its content is split into styled runs. The paragraphs collect in one text document
 * whose page size is the area inside the margins, and that document is then painted strip by strip
 * onto the writer's pages. Failures while rendering come back as an empty byte array, which the
 * tool function turns into an error for the caller.
 */
#include "mcp/MarkdownPDF.h"

#include "mcp/MCPFileAccess.h"
#include "pdf/Document.h"
#include "pdf/Page.h"
#include "pdf/Writer.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>

namespace parvel {

namespace {

constexpr double kMargin = 60;       // left, right and top
constexpr double kBottomMargin = 80; // where the page number sits
constexpr double kLineHeight = 125;  // percent of the font's line height

// The size is in points. The PDF writer runs at 72 units per inch, so a size here is on the same
// scale as the margins and indents.
QFont namedFont(const char* family, double size, bool bold)
{
    QFont font(QString::fromLatin1(family));
    // Where Helvetica itself isn't installed, the font configuration's stand-in for it.
    font.setStyleHint(QFont::Helvetica);
    font.setPointSizeF(size);
    font.setBold(bold);
    return font;
}

QFont bodyFont()
{
    return namedFont("Helvetica", 11, false);
}

// How one source line is laid out. Distances are in points, and a spacer line carries no marker or
// content.
struct LineKind {
    QFont font;
    double before = 0;
    double after = 0;
    double indent = 0; // the head indent; list items also have a tab stop there
    QString marker;    // "•" or the number and ".", followed by a tab
    QString content;   // inline Markdown
    bool spacer = false;
};

// True for three or more characters that are all "-" or "*", mixed or not: "---" and "*-*" count,
// while "--" and "- - -" do not. Expects a line already trimmed, since a space makes it false.
bool isSpacer(const QString& line)
{
    if (line.size() <= 2)
        return false;
    for (const QChar c : line) {
        if (c != QLatin1Char('-') && c != QLatin1Char('*'))
            return false;
    }
    return true;
}

// Expects a trimmed, non-empty line. The tests run in order and the first match wins; a line that
// fits none of them is a plain paragraph. "#### Notes" is one such line, because a heading needs
// white space right after at most three "#".
LineKind kindOf(const QString& line)
{
    // With Unicode properties on, \s also accepts a no-break space after a marker and \d accepts
    // digits of other scripts.
    static const auto options = QRegularExpression::UseUnicodePropertiesOption;
    static const QRegularExpression heading(QStringLiteral("^(#{1,3})\\s+(.*)$"), options);
    static const QRegularExpression bullet(QStringLiteral("^[-*•]\\s+(.*)$"), options);
    static const QRegularExpression numbered(QStringLiteral("^(\\d+)[.)]\\s+(.*)$"), options);

    LineKind kind;
    kind.font = bodyFont();
    if (const auto m = heading.match(line); m.hasMatch()) {
        // The pattern captures one to three "#", so level - 1 stays inside the table. "## Terms"
        // is level 2: 14.5 points bold, 12 above and 5 below.
        const qsizetype level = m.captured(1).size();
        static const double sizes[] = {20, 14.5, 12};
        kind.font = namedFont("Helvetica", sizes[level - 1], true);
        kind.before = level == 1 ? 0 : 12;
        kind.after = level == 1 ? 12 : 5;
        kind.content = m.captured(2);
    } else if (isSpacer(line)) {
        // A spacer is shown as empty space, not as a drawn line.
        kind.spacer = true;
        kind.before = 4;
        kind.after = 4;
    } else if (const auto b = bullet.match(line); b.hasMatch()) {
        kind.after = 3;
        kind.indent = 16;
        kind.marker = QStringLiteral("•\t");
        kind.content = b.captured(1);
    } else if (const auto n = numbered.match(line); n.hasMatch()) {
        kind.after = 3;
        kind.indent = 20;
        // The number is kept as written but the punctuation is unified: "2) Pay" gets the marker
        // "2." and the content "Pay".
        kind.marker = n.captured(1) + QStringLiteral(".\t");
        kind.content = n.captured(2);
    } else {
        kind.after = 7;
        kind.content = line;
    }
    return kind;
}

// The line with the characters escaped that would start block syntax (headings, lists, rules,
// quotes, fences, link definitions), so that only its inline Markdown is read.
QString inlineOnly(const QString& line)
{
    // The back-reference asks for the same mark at least three times, with or without spaces. It
    // catches "___", which isSpacer does not accept.
    static const QRegularExpression rule(QStringLiteral("^\\s*([-*_])(\\s*\\1){2,}\\s*$"));
    static const QRegularExpression ordered(QStringLiteral("^(\\d{1,9})([.)])"));
    static const QRegularExpression listMark(QStringLiteral("^[-+*](\\s|$)"));
    static const QRegularExpression definition(QStringLiteral("^\\[[^\\]]*\\]:"));
    if (line.isEmpty())
        return line;
    // The backslash goes between the number and its punctuation, as a digit can't be escaped. The
    // heading "# 1. Scope" arrives here as "1. Scope" and leaves as "1\. Scope", which reads back
    // as the same text without becoming a list.
    if (const auto m = ordered.match(line); m.hasMatch())
        return m.captured(1) + QLatin1Char('\\') + line.mid(m.capturedLength(1));
    const QChar first = line.front();
    static const QString blockStarts = QStringLiteral("#>=<|");
    if (rule.match(line).hasMatch() || listMark.match(line).hasMatch() ||
        definition.match(line).hasMatch() || blockStarts.contains(first) ||
        line.startsWith(QStringLiteral("```")) || line.startsWith(QStringLiteral("~~~")))
        return QLatin1Char('\\') + line;
    return line;
}

// `text` without the characters of `strip` at either end.
QString trimmedOf(const QString& text, QStringView strip)
{
    qsizetype from = 0, to = text.size();
    // Both loops stop when the ends meet, so text made only of strip characters gives an empty
    // string.
    while (from < to && strip.contains(text[from]))
        ++from;
    while (to > from && strip.contains(text[to - 1]))
        --to;
    return text.mid(from, to - from);
}

QString trimmedLine(const QString& line)
{
    return trimmedOf(line, u" \t");
}

QString trimmedTitle(const QString& piece)
{
    return trimmedOf(piece, u"# ");
}

// The first `count` characters as people count them (a letter with its accents is one).
QString firstCharacters(const QString& text, int count)
{
    // Cutting at a grapheme boundary keeps a surrogate pair or a letter with combining accents
    // whole. Text with fewer than `count` characters runs out of boundaries and is returned
    // unchanged.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    qsizetype end = 0;
    while (seen < count) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        end = next;
        ++seen;
    }
    return text.left(end);
}

void appendRuns(QTextCursor& cursor, const QList<InlineRun>& runs)
{
    for (const InlineRun& run : runs) {
        QTextCharFormat format;
        format.setFont(run.font);
        format.setForeground(Qt::black);
        cursor.insertText(run.text, format);
    }
}

// The writer rounds page sizes to whole points; A4 is 595.28 × 841.89.
QByteArray withExactPageSize(const QByteArray& bytes, const QSizeF& size)
{
    // Exact sizes are a refinement: if the finished PDF can't be reopened or rewritten, the bytes
    // with the rounded page size are still used.
    try {
        pdf::Document document = pdf::Document::openData(bytes);
        for (int i = 0; i < document.pageCount(); ++i)
            document.page(i).setMediaBox(QRectF(QPointF(0, 0), size));
        return pdf::writeToBytes(document);
    } catch (const std::exception&) {
        return bytes;
    }
}

} // namespace

// Qt's Markdown importer does the parsing, on a throwaway document holding just this line. The
// result is read back as fragments, of which only the weight, the slant and the text are used.
QList<InlineRun> markdownInlineRuns(const QString& line, const QFont& base)
{
    QTextDocument parsed;
    // With HTML turned off, a tag in the line stays visible as text.
    parsed.setMarkdown(inlineOnly(line),
                       QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                       QTextDocument::MarkdownNoHTML));
    QList<InlineRun> runs;
    const QTextBlock block = parsed.firstBlock();
    // Anything but one paragraph means the line was read as something else: keep it as written.
    if (parsed.blockCount() != 1 || (block.text().isEmpty() && !line.isEmpty()))
        return {InlineRun{line, base}};
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid())
            continue;
        const QTextCharFormat format = fragment.charFormat();
        const bool strong = format.fontWeight() >= QFont::DemiBold;
        const bool emphasis = format.fontItalic();
        QFont font = base;
        // Both properties are set together, so in a bold heading a part marked *so* turns italic
        // and loses the bold. Text without emphasis keeps the base font untouched.
        if (strong || emphasis) {
            font.setBold(strong);
            font.setItalic(emphasis);
        }
        // A soft character the importer may put in for a line end is not the line's text.
        QString text = fragment.text();
        text.replace(QChar::LineSeparator, QLatin1Char(' '));
        text.replace(QChar::ParagraphSeparator, QLatin1Char(' '));
        // Fragments that differ only in what is dropped here, such as link or code formatting, end
        // up with the same font and are joined into one run.
        if (!runs.isEmpty() && runs.back().font == font)
            runs.back().text += text;
        else
            runs.append({text, font});
    }
    return runs;
}

QByteArray markdownToPDF(const QString& markdown, const QString& title, bool letter)
{
    const QSizeF page = letter ? QSizeF(612, 792) : QSizeF(595.28, 841.89);
    // The area for text on each page. On A4 it is 475.28 by 701.89 points, on Letter 492 by 652.
    const QSizeF frame(page.width() - 2 * kMargin, page.height() - kMargin - kBottomMargin);

    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return {};
    QPdfWriter writer(&buffer);
    writer.setResolution(72); // one unit is one point
    writer.setPageSize(QPageSize(page, QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setTitle(title);
    writer.setCreator(QStringLiteral("Parvel"));

    QTextDocument document;
    // Makes the layout measure text with the writer's metrics, so that line breaks and page breaks
    // agree with what is painted later.
    document.documentLayout()->setPaintDevice(&writer);
    document.setDocumentMargin(0);
    // A page size with a height makes the layout split the text into pages of exactly this frame,
    // which the painting loop relies on.
    document.setPageSize(frame);
    document.setDefaultFont(bodyFont());

    QString text = markdown;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QTextCursor cursor(&document);
    bool first = true;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = trimmedLine(raw);
        if (line.isEmpty())
            continue; // blank lines add no space; neighbouring lines stay two paragraphs
        const LineKind kind = kindOf(line);

        QTextBlockFormat paragraph;
        paragraph.setTopMargin(kind.before);
        paragraph.setBottomMargin(kind.after);
        paragraph.setLineHeight(kLineHeight, QTextBlockFormat::ProportionalHeight);
        if (kind.indent > 0) {
            // Wrapped lines and the text after the tab start at the indent; the marker hangs
            // at the margin.
            paragraph.setLeftMargin(kind.indent);
            paragraph.setTextIndent(-kind.indent);
            // Tab positions are read at the screen's 96 dots per inch, not the writer's 72.
            paragraph.setTabPositions({QTextOption::Tab(kind.indent * 96.0 / writer.logicalDpiX(),
                                                        QTextOption::LeftTab)});
        }
        QTextCharFormat body;
        body.setFont(bodyFont());
        body.setForeground(Qt::black);
        if (first) {
            // The document's first paragraph is already there, empty.
            cursor.setBlockFormat(paragraph);
            cursor.setBlockCharFormat(body);
        } else {
            cursor.insertBlock(paragraph, body);
        }
        first = false;

        if (kind.spacer) {
            // The no-break space gives the spacer paragraph a text line of body height, in
            // addition to its margins.
            cursor.insertText(QString(QChar(0x00A0)), body);
            continue;
        }
        if (!kind.marker.isEmpty())
            cursor.insertText(kind.marker, body);
        // The marker is inserted apart from the content, so it keeps the body font and is never
        // parsed as Markdown.
        appendRuns(cursor, markdownInlineRuns(kind.content, kind.font));
    }

    QPainter painter;
    if (!painter.begin(&writer))
        return {};
    const QFont numberFont = namedFont("Helvetica", 8.5, false);
    // At least one page is painted, even if the Markdown held only blank lines.
    const int pages = std::max(1, document.pageCount());
    for (int index = 0; index < pages; ++index) {
        // The writer starts on its first page, so a new one is requested only from the second
        // onwards.
        if (index > 0 && !writer.newPage())
            return {};
        painter.save();
        // Moves strip `index` of the long document up to the top margin. For the third A4 page the
        // strip starts at 1403.78 and the shift is 60 - 1403.78, so it lands at 60.
        painter.translate(kMargin, kMargin - index * frame.height());
        const QRectF visible(0, index * frame.height(), frame.width(), frame.height());
        // The clip keeps text of the neighbouring strips out of the margins. It and the shift are
        // undone by restore(), because the page number is placed in whole-page coordinates.
        painter.setClipRect(visible);
        document.drawContents(&painter, visible);
        painter.restore();

        const QString number = QString::number(index + 1);
        painter.setFont(numberFont);
        painter.setPen(QColor(128, 128, 128));
        const double width = QFontMetricsF(numberFont, &writer).horizontalAdvance(number);
        // Centred across the full page width, with the baseline 36 points above the bottom edge
        // and so inside the 80-point bottom margin.
        painter.drawText(QPointF((page.width() - width) * 0.5, page.height() - 36), number);
    }
    // Ending the painter completes the PDF in the buffer, so this must come before the bytes are
    // read.
    if (!painter.end())
        return {};
    buffer.close();
    return withExactPageSize(bytes, page);
}

// The PDF is built in memory first. Failures the AI app should read are thrown as MCPFailure.
QCoro::Task<MCPResult> runCreatePDF(MCPArgs args, MCPContext& context)
{
    const std::optional<QString> markdown = args.string("markdown");
    if (!markdown || markdown->isEmpty())
        throw MCPFailure(QStringLiteral("Missing \"markdown\"."));

    QString title = args.string("title").value_or(QString());
    if (title.trimmed().isEmpty()) {
        title.clear();
        // Line ends written as CR LF must not leave a carriage return in the file name.
        const QString lines =
            QString(*markdown).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        // Only the first non-empty line is considered: "# Report #" gives "Report", and a line of
        // spaces leads to "Document" even if text follows.
        for (const QString& piece : lines.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            title = trimmedTitle(piece);
            break;
        }
        // A first line of only "#" and spaces names nothing: no file called ".pdf".
        if (title.trimmed().isEmpty())
            title = QStringLiteral("Document");
    }
    // Only the file name is shortened and cleaned; the PDF's own title stays whole. "Q3:
    // Plan/Budget" becomes "Q3 - Plan-Budget.pdf". The cut comes before the replacements, so the
    // name can end up slightly longer than 80 characters.
    QString fileName = firstCharacters(title, 80);
    fileName.replace(QLatin1Char('/'), QLatin1Char('-'));
    fileName.replace(QLatin1Char(':'), QStringLiteral(" -"));
    fileName += QStringLiteral(".pdf");
    // Case doesn't matter, and a missing or different value means A4.
    const bool letter =
        args.string("paper").value_or(QString()).toLower() == QStringLiteral("letter");

    const QByteArray bytes = markdownToPDF(*markdown, title, letter);
    const QString destination = toolOutputURL(args, std::nullopt, QString(), fileName);
    // Stands before confirmOverwrite so that an empty result is never passed on to it.
    if (bytes.isEmpty())
        throw MCPFailure(QStringLiteral("Parvel couldn't make the PDF. Try again in a moment."));
    confirmOverwrite(bytes, destination, context);

    int pages = 0;
    // The count is only for the messages. If the bytes can't be reopened it reads 0 and the call
    // still succeeds.
    try {
        pages = pdf::Document::openData(bytes).pageCount();
    } catch (const std::exception&) {
        pages = 0;
    }
    const QString count = QString::number(pages);
    context.summary = QFileInfo(destination).fileName() + QStringLiteral(", ") + count +
                      QStringLiteral(" page(s)");
    co_return MCPResult::text(QStringLiteral("Created ") + destination + QStringLiteral(" (") +
                              count + QStringLiteral(" page(s))."));
}

} // namespace parvel
