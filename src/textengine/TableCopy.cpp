/*
 * Turns a text selection into words with page rectangles, gathers them into visual rows, merges
 * neighbouring words into cells and fits the cells to columns. The path is copy, mimeData, table,
 * rows, tableFromRows, cells, each working on the result of the next. Columns aren't searched for
 * across the page: the row with the most cells serves as the template for the others. When no
 * table comes out, mimeData falls back to the selection's plain text.
 */
#include "textengine/TableCopy.h"

#include "pdf/Selection.h"
#include "pdf/TextPage.h"

#include <QClipboard>
#include <QMimeData>
#include <QRegularExpression>

#include <algorithm>

namespace parvel::TableCopy {

namespace {

double left(const QRectF& r)
{
    return r.x();
}
double right(const QRectF& r)
{
    return r.x() + r.width();
}

// The words of one selected line: every run of non-blank characters, bounded by its characters.
QList<Word> wordsOfLine(const pdf::TextPage& text, int from, int to)
{
    // The line's string, and for each of its UTF-16 units the character it came from.
    QString line;
    QList<int> charOf;
    const auto& chars = text.chars();
    for (int i = from; i < to; ++i) {
        const QString t = chars[i].text();
        line += t;
        for (qsizetype k = 0; k < t.size(); ++k)
            charOf.append(i);
    }
    static const QRegularExpression nonBlank(QStringLiteral("\\S+"));
    QList<Word> words;
    auto it = nonBlank.globalMatch(line);
    while (it.hasNext()) {
        const auto match = it.next();
        QRectF bounds;
        int last = -1;
        for (qsizetype k = match.capturedStart(); k < match.capturedEnd(); ++k) {
            const int c = charOf[k];
            // A character that gave several UTF-16 units, such as a surrogate pair, has its units
            // side by side, so comparing with the last index is enough to count its rectangle
            // once.
            if (c == last)
                continue;
            last = c;
            const QRectF r = chars[c].rect;
            if (!r.isEmpty())
                bounds = bounds.isNull() ? r : bounds.united(r);
        }
        // A word whose characters all lack an area can't be placed in a row or column, so it is
        // left out.
        if (bounds.isNull() || bounds.isEmpty())
            continue;
        words.append({match.captured(), bounds});
    }
    return words;
}

QString escaped(QString text)
{
    // The ampersand has to go first: replaced last, it would turn the "&lt;" made from "<" into
    // "&amp;lt;".
    text.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    text.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    text.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return text;
}

} // namespace

QList<QList<Word>> rows(const pdf::Selection& selection)
{
    // The page text splits a visual line wherever its pieces were drawn apart (the cells of a
    // table usually are), so pieces of one page whose heights overlap by more than half are
    // joined back into one row.
    struct Row {
        pdf::Page page;
        double minY = 0, maxY = 0;
        QList<Word> words;
    };
    QList<Row> result;
    for (const pdf::Selection& line : selection.byLine()) {
        if (line.ranges().isEmpty())
            continue;
        const pdf::SelectionRange& range = line.ranges().first();
        // The reading the selection holds: a large selection isn't read again page by page.
        pdf::TextPage text = line.textOf(range.page);
        if (text.isNull())
            text = pdf::TextPage::load(range.page);
        if (text.isNull() || text.chars().isEmpty())
            continue;
        // wordsOfLine indexes the characters without checks of its own, so a range that doesn't
        // fit this reading of the page is dropped here.
        if (range.from < 0 || range.to > text.chars().size() || range.from >= range.to)
            continue;
        QList<Word> words = wordsOfLine(text, range.from, range.to);
        if (words.isEmpty())
            continue;
        QRectF bounds;
        for (const Word& w : words)
            bounds = bounds.isNull() ? w.rect : bounds.united(w.rect);
        const double minY = bounds.y(), maxY = bounds.y() + bounds.height();
        Row* same = nullptr;
        for (Row& row : result) {
            const double overlap = std::min(maxY, row.maxY) - std::max(minY, row.minY);
            // The overlap is measured against the lower of the two heights. A piece spanning 14 to
            // 24 joins a row spanning 10 to 20, since 6 is more than 5; one spanning 16 to 26
            // overlaps by 4 and starts its own row. The page must match because the same heights
            // recur on every page.
            if (row.page == range.page && overlap > 0.5 * std::min(maxY - minY, row.maxY - row.minY)) {
                same = &row;
                break;
            }
        }
        if (same) {
            same->words += words;
            // The row's span grows with each piece, and later pieces are measured against the
            // grown span.
            same->minY = std::min(same->minY, minY);
            same->maxY = std::max(same->maxY, maxY);
        } else if (result.size() < kMaxRows) {
            // At the limit only new rows are dropped; a piece that overlaps a row already kept
            // still joins it.
            result.append({range.page, minY, maxY, std::move(words)});
        }
    }
    QList<QList<Word>> out;
    for (Row& row : result)
        out.append(std::move(row.words));
    return out;
}

std::optional<Table> tableFromRows(QList<QList<Word>> rows)
{
    if (rows.size() < 2)
        return std::nullopt;
    QList<QList<Word>> cellRows;
    for (QList<Word>& row : rows) {
        // Pieces were joined in selection order, while the gap test below looks only at the last
        // cell and so needs the words from left to right.
        std::stable_sort(row.begin(), row.end(), [](const Word& a, const Word& b) { return left(a.rect) < left(b.rect); });
        QList<Word> merged;
        for (const Word& word : row) {
            if (!merged.isEmpty()) {
                Word& cell = merged.last();
                const double gap = left(word.rect) - right(cell.rect);
                // Words share a cell while the gap is under 0.9 of the taller one's height. With
                // heights 10 and 12 the limit is 10.8: a gap of 8 joins, a gap of 11 starts a new
                // cell. Overlapping words have a negative gap and join.
                if (std::max(word.rect.height(), cell.rect.height()) * 0.9 > gap) {
                    cell.text += QLatin1Char(' ') + word.text;
                    cell.rect = cell.rect.united(word.rect);
                    continue;
                }
            }
            merged.append(word);
        }
        cellRows.append(std::move(merged));
    }
    const auto multi = std::count_if(cellRows.begin(), cellRows.end(), [](const QList<Word>& r) { return r.size() > 1; });
    // Passing this also means that the template row chosen below has at least two columns.
    if (multi < 2)
        return std::nullopt;
    qsizetype templ = 0;
    for (qsizetype i = 1; i < cellRows.size(); ++i) {
        // Being strictly greater keeps the first of equally long rows: with 3, 4 and 4 cells the
        // second row is the template.
        if (cellRows[i].size() > cellRows[templ].size())
            templ = i;
    }
    QList<QRectF> columns;
    for (const Word& cell : cellRows[templ])
        columns.append(cell.rect);
    Table table;
    for (const QList<Word>& row : cellRows)
        table.append(cells(row, columns));
    return table;
}

std::optional<Table> table(const pdf::Selection& selection)
{
    return tableFromRows(rows(selection));
}

QStringList cells(const QList<Word>& row, const QList<QRectF>& columns)
{
    QStringList out(columns.size());
    if (columns.isEmpty())
        return out;
    for (const Word& cell : row) {
        qsizetype best = 0;
        double bestScore = 0;
        for (qsizetype k = 0; k < columns.size(); ++k) {
            const QRectF& col = columns[k];
            const double overlap = std::min(right(cell.rect), right(col)) - std::max(left(cell.rect), left(col));
            // An overlap scores its width, a miss the negative distance between centres, so a cell
            // that meets no column goes to the nearest. A cell from 100 to 130 scores -75 for a
            // column from 20 to 60 and 20 for one from 110 to 150, and lands in the second.
            const double score = overlap > 0 ? overlap : -std::abs(cell.rect.center().x() - col.center().x());
            // The first column is taken whatever its score, since a negative one would never beat
            // the initial 0.
            if (k == 0 || score > bestScore) {
                best = k;
                bestScore = score;
            }
        }
        QString& target = out[best];
        // Two cells that land in one column are joined, so no text is lost.
        target = target.isEmpty() ? cell.text : target + QLatin1Char(' ') + cell.text;
    }
    return out;
}

QString tabSeparated(const Table& table)
{
    QStringList lines;
    // Nothing is quoted: cells built by tableFromRows from the words of rows() are runs of
    // non-blank characters joined by spaces, so they hold no tab or line feed.
    for (const QStringList& row : table)
        lines.append(row.join(QLatin1Char('\t')));
    return lines.join(QLatin1Char('\n'));
}

QString html(const Table& table)
{
    QString out = QStringLiteral("<table>");
    for (const QStringList& row : table) {
        out += QStringLiteral("<tr>");
        for (const QString& cell : row)
            out += QStringLiteral("<td>") + escaped(cell) + QStringLiteral("</td>");
        out += QStringLiteral("</tr>");
    }
    return out + QStringLiteral("</table>");
}

QMimeData* mimeData(const pdf::Selection& selection)
{
    // The caller owns the returned object until it passes it on, as copy does to the clipboard.
    auto* data = new QMimeData;
    const auto found = table(selection);
    if (!found) {
        data->setText(selection.string());
        return data;
    }
    const QString tsv = tabSeparated(*found);
    data->setText(tsv);
    data->setData(QStringLiteral("text/tab-separated-values"), tsv.toUtf8());
    data->setHtml(html(*found));
    return data;
}

void copy(const pdf::Selection& selection, QClipboard* clipboard)
{
    // The check comes before mimeData is called, so no object is made that nobody would take over.
    if (clipboard)
        clipboard->setMimeData(mimeData(selection));
}

} // namespace parvel::TableCopy
