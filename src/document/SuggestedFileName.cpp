/*
 * Makes a file name out of a document's first page, and renames files without overwriting. A raw
 * title is taken from the page's largest text block, or from its first line when there are no
 * blocks; fileNameTitle turns it into something a file can be called, and firstDate searches the
 * whole page text for a date to put behind it. Without a usable title there is no suggestion, even
 * if a date was found. The rename is independent of all this and keeps no state.
 */
#include "document/SuggestedFileName.h"

#include "document/DocState.h"
#include "pdf/Error.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace parvel {

namespace {

// Both limits count user-perceived characters and apply to the title alone: the dash and the date
// add 13 more, so a suggestion can reach 73.
constexpr int minimumLength = 3;
constexpr int maximumTitle = 60;

// The first `count` user-perceived characters of `text`.
QString firstGraphemes(const QString& text, int count, int* total)
{
    // The walk goes on past the cut, because callers need the length of the whole text in `total`,
    // which must not be null.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    qsizetype cut = text.size();
    while (finder.toNextBoundary() != -1) {
        ++seen;
        if (seen == count)
            cut = finder.position();
    }
    *total = seen;
    return seen > count ? text.left(cut) : text;
}

// From 1 to 12, by the first three letters: "Sept" gives index 8, so 9. An unknown name gives -1 +
// 1 = 0, which QDate takes as invalid.
int monthNumber(const QString& name)
{
    static const QStringList months = {"jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};
    return int(months.indexOf(name.left(3).toLower())) + 1;
}

} // namespace

std::optional<QString> fileNameTitle(const QString& text)
{
    static const QRegularExpression forbidden(QStringLiteral(R"([/:\\?*"<>|])"));
    QString title = text;
    title.replace(forbidden, QStringLiteral(" "));
    // A line break or a tab in a file name breaks it in every list and script that shows it:
    // each becomes one space (a CR LF pair one space too). Other control and format characters
    // go. Spaces stay as they are, runs included: they are the page's own text.
    QString cleaned;
    cleaned.reserve(title.size());
    for (qsizetype i = 0; i < title.size(); ++i) {
        const QChar c = title.at(i);
        if (c == QLatin1Char('\r') && i + 1 < title.size() && title.at(i + 1) == QLatin1Char('\n'))
            continue;
        // This test has to come before the one for control characters: line breaks and tabs are
        // control characters too, and dropping them would turn "Annual\nReport" into
        // "AnnualReport".
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t') ||
            c == QChar::LineSeparator || c == QChar::ParagraphSeparator || c == QLatin1Char('\v') ||
            c == QLatin1Char('\f')) {
            cleaned += QLatin1Char(' ');
            continue;
        }
        // Half a surrogate pair has a category of its own, so characters outside the BMP come
        // through whole.
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            continue;
        cleaned += c;
    }
    // A leading dot would hide the file; a trailing one would double the dot before "pdf".
    const auto trim = [](QString s) {
        qsizetype from = 0;
        qsizetype to = s.size();
        while (from < to && (s.at(from).isSpace() || s.at(from) == QLatin1Char('.')))
            ++from;
        while (to > from && (s.at(to - 1).isSpace() || s.at(to - 1) == QLatin1Char('.')))
            --to;
        return s.mid(from, to - from);
    };
    cleaned = trim(cleaned);
    int length = 0;
    QString cut = firstGraphemes(cleaned, maximumTitle, &length);
    if (length < minimumLength)
        return std::nullopt;
    // The cut keeps a space it ends on, but never a dot.
    while (cut.endsWith(QLatin1Char('.')))
        cut.chop(1);
    // Counted again, since losing its dots can make the cut too short: "A", 60 dots and "b" pass
    // the first test, are cut to "A" and 59 dots, and end as "A", which is no title.
    firstGraphemes(cut, maximumTitle, &length);
    if (length < minimumLength)
        return std::nullopt;
    return cut;
}

std::optional<QDate> firstDate(const QString& text)
{
    static const QString month =
        QStringLiteral("(jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|july?|"
                       "aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?)"
                       "\\.?");
    // `%1` stands in two alternatives and brings its own group each time, so the month is group 10
    // in the fourth form and 14 in the fifth. Adding a group to `month` or to an alternative
    // shifts the numbers read below.
    static const QRegularExpression pattern(
        QStringLiteral("\\b(?:(\\d{4})-(\\d{1,2})-(\\d{1,2})"             // 2024-03-05
                       "|(\\d{1,2})\\.(\\d{1,2})\\.(\\d{4})"              // 05.03.2024
                       "|(\\d{1,2})/(\\d{1,2})/(\\d{4})"                  // 3/5/2024
                       "|%1\\s+(\\d{1,2})(?:st|nd|rd|th)?,?\\s+(\\d{4})"  // March 5, 2024
                       "|(\\d{1,2})(?:st|nd|rd|th)?\\.?\\s+%1,?\\s+(\\d{4})" // 5 March 2024
                       ")\\b")
            .arg(month),
        QRegularExpression::CaseInsensitiveOption);
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        auto n = [&m](int group) { return m.captured(group).toInt(); };
        QDate date;
        // Groups of the alternatives that did not match have length 0, so the first group of each
        // form tells which one did. With slashes the month comes first, with dots the day.
        if (m.capturedLength(1))
            date = QDate(n(1), n(2), n(3));
        else if (m.capturedLength(4))
            date = QDate(n(6), n(5), n(4));
        else if (m.capturedLength(7))
            date = QDate(n(9), n(7), n(8));
        else if (m.capturedLength(10))
            date = QDate(n(12), monthNumber(m.captured(10)), n(11));
        else if (m.capturedLength(13))
            date = QDate(n(15), monthNumber(m.captured(14)), n(13));
        // An impossible date doesn't end the search: "13/5/2024" would be month 13, so the next
        // match is tried.
        if (date.isValid())
            return date;
    }
    return std::nullopt;
}

std::optional<QString> firstPageText(const pdf::Document& pdf)
{
    try {
        if (pdf.pageCount() < 1)
            return std::nullopt;
        return pdf.page(0).text();
    } catch (const pdf::Error&) {
        return std::nullopt;
    }
}

std::optional<QString> suggestedFileName(const DocState& state)
{
    const std::optional<QString> text = firstPageText(state.pdf());
    return text ? suggestedFileName(state, *text) : std::nullopt;
}

std::optional<QString> suggestedFileName(const DocState& state, const QString& text)
{
    QString raw;
    const auto blocks = state.textBlocks().constFind(0);
    if (blocks != state.textBlocks().constEnd() && !blocks->isEmpty()) {
        const DocState::TextBlock* largest = &blocks->first();
        // Only a strictly larger size wins, so of equal blocks the first is kept: sizes 12, 24, 24
        // give the second block.
        for (const DocState::TextBlock& block : *blocks)
            if (block.size > largest->size)
                largest = &block;
        raw = largest->text;
    } else {
        const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        raw = lines.isEmpty() ? QString() : lines.first();
    }
    const std::optional<QString> title = fileNameTitle(raw);
    if (!title)
        return std::nullopt;
    const std::optional<QDate> date = firstDate(text);
    if (!date)
        return title;
    return *title + QStringLiteral(" \u2013 ") + date->toString(QStringLiteral("yyyy-MM-dd"));
}

bool renameWithoutReplacing(const QString& from, const QString& to, QString* error)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    // The kernel tests for the target and renames in one step; a separate test beforehand would
    // leave time for another program to create the file, which a plain rename would then replace.
    // A file system without support for the flag, or a target on another one, makes the call fail.
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(),
                    RENAME_NOREPLACE)
        == 0)
        return true;
    // Read at once, because the calls that build the message may change errno.
    const int code = errno;
    if (error) {
        *error = code == EEXIST
                     ? QCoreApplication::translate("DocState",
                                                   "A file with that name already exists.")
                     : QString::fromLocal8Bit(std::strerror(code));
    }
    return false;
}

} // namespace parvel
