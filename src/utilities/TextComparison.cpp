/*
 * Turns documents into lists of trimmed lines and compares two such lists by their longest common
 * subsequence. comparedLines() gathers lines page by page through appendTextLines().
 * compareLines() then fills a table from the ends of both lists and walks it from the start to
 * emit the marks. Matching uses normalized copies, while the output carries the original strings.
 */
#include "utilities/TextComparison.h"

#include <cstdint>
#include <vector>

namespace parvel {
namespace {

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x000A && u <= 0x000D) || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

QStringList normalized(const QStringList& lines)
{
    QStringList out;
    out.reserve(lines.size());
    for (const QString& line : lines)
        out << line.normalized(QString::NormalizationForm_C);
    return out;
}

} // namespace

// The loop runs to i == size so that text after the last break is added too. In "a\r\nb" the piece
// between CR and LF is empty and dropped, leaving "a" and "b". Lines already in the list count
// towards the limit.
void appendTextLines(const QString& text, QStringList& lines, int limit)
{
    qsizetype start = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i <= size && lines.size() < limit; ++i) {
        if (i < size && !isLineBreak(text.at(i)))
            continue;
        // Past the line breaks, only spaces are left to trim.
        const QString piece = text.mid(start, i - start).trimmed();
        if (!piece.isEmpty())
            lines << piece;
        start = i + 1;
    }
}

QStringList comparedLines(const pdf::Document& document)
{
    QStringList lines;
    if (!document)
        return lines;
    const int pages = document.pageCount();
    for (int index = 0; index < pages && lines.size() < kMaxComparedLines; ++index) {
        try {
            // One list is passed for all pages, so the limit holds for the whole document.
            appendTextLines(document.page(index).text(), lines);
        } catch (const pdf::Error&) {
            // A page that can't be read has no text.
        }
    }
    return lines;
}

QList<DiffLine> compareLines(const QStringList& mine, const QStringList& theirs)
{
    // Cutting both lists first bounds the table. Normalizing keeps the indexes, so a[i] and
    // mine[i] are the same line.
    const QStringList a = normalized(mine.mid(0, kMaxComparedLines));
    const QStringList b = normalized(theirs.mid(0, kMaxComparedLines));
    const size_t n = size_t(a.size());
    const size_t m = size_t(b.size());
    const size_t width = m + 1;
    // L[i][j]: the longest common run of a from i and b from j; never above 3000.
    std::vector<std::int16_t> table((n + 1) * width, 0);
    const auto at = [&](size_t i, size_t j) -> std::int16_t& { return table[i * width + j]; };
    // Each cell needs its neighbours at i + 1 and j + 1, so filling goes backwards from the extra
    // zero row and column. The test-then-decrement form stops an unsigned index at 0 without
    // wrapping.
    for (size_t i = n; i-- > 0;) {
        for (size_t j = m; j-- > 0;) {
            if (a[qsizetype(i)] == b[qsizetype(j)])
                at(i, j) = std::int16_t(at(i + 1, j + 1) + 1);
            else
                at(i, j) = std::max(at(i + 1, j), at(i, j + 1));
        }
    }

    QList<DiffLine> diff;
    diff.reserve(qsizetype(n + m));
    size_t i = 0, j = 0;
    // Follows the side with the longer remaining run; a tie takes the removal first. For A, B
    // against A, C: A matches, B and C tie at 0, so "-B" comes out and the last loop adds "+C".
    // For X against Y, X: 0 < 1, so "+Y" precedes the shared X.
    while (i < n) {
        if (j == m) {
            for (; i < n; ++i)
                diff << DiffLine{u'-', mine[qsizetype(i)]};
            break;
        }
        if (a[qsizetype(i)] == b[qsizetype(j)]) {
            diff << DiffLine{u' ', mine[qsizetype(i)]};
            ++i;
            ++j;
        } else if (at(i + 1, j) < at(i, j + 1)) {
            diff << DiffLine{u'+', theirs[qsizetype(j)]};
            ++j;
        } else {
            diff << DiffLine{u'-', mine[qsizetype(i)]};
            ++i;
        }
    }
    for (; j < m; ++j)
        diff << DiffLine{u'+', theirs[qsizetype(j)]};
    return diff;
}

} // namespace parvel
