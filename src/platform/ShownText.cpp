/*
 * Prepares text for display: one function flattens a text to a single line of limited length, the
 * other shortens a list to its first items and a count.
 */
#include "platform/ShownText.h"

#include <QList>
#include <QTextBoundaryFinder>

namespace parvel {

namespace {

bool isBidiControl(char32_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

bool isBreakOrControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

} // namespace

QString shownLine(const QString& text, int maxCharacters)
{
    QString line;
    line.reserve(text.size());
    bool pendingSpace = false;
    for (const char32_t c : text.toUcs4()) {
        if (isBidiControl(c))
            continue;
        if (isBreakOrControl(c) || c == u' ') {
            // A run of breaks and spaces becomes one space, written only when a visible character
            // follows, so none is left at either end.
            pendingSpace = !line.isEmpty();
            continue;
        }
        if (pendingSpace)
            line.append(u' ');
        pendingSpace = false;
        line.append(QString::fromUcs4(&c, 1));
    }
    // Characters as the person sees them: an accent or an emoji sequence is never cut apart.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
    QList<qsizetype> ends;
    // Stops one boundary past the limit, enough to know the line is too long.
    while (ends.size() <= maxCharacters && finder.toNextBoundary() >= 0)
        ends << finder.position();
    if (ends.size() <= maxCharacters)
        return line;
    // The ellipsis takes one place: for "abcdefg" and a limit of 5, ends[3] is 4, giving "abcd…".
    const qsizetype keep = maxCharacters > 1 ? ends[maxCharacters - 2] : 0;
    return line.left(keep).trimmed() + QStringLiteral("…");
}

// Five items with `few` at 3 give "a, b, c and 2 more".
QString firstFewAndMore(const QStringList& items, int few)
{
    if (items.size() <= few)
        return items.join(QStringLiteral(", "));
    return items.mid(0, few).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
           QString::number(items.size() - few) + QStringLiteral(" more");
}

} // namespace parvel
