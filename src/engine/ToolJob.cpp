/*
 * Gives the tools a uniform view of one job and holds the registry that maps slugs to them. The
 * option readers tolerate a value stored under another JSON type and return the caller's fallback
 * when they can't use it. parsePageList is stricter: a bad page word ends in ToolFailure, not in a
 * guess.
 */
#include "engine/ToolJob.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace parvel {

QString ToolJob::outputPath(int index) const
{
    return QDir(outDir).filePath(QString::number(index));
}

QString ToolJob::baseName(int input) const
{
    // An index outside the list yields an empty path here, and so ends as "document". "a.tar.gz"
    // gives "a.tar", while ".pdf" has nothing before its suffix and also becomes "document".
    const QFileInfo info(inputs.value(input));
    const QString base = info.suffix().isEmpty() ? info.fileName() : info.completeBaseName();
    return base.isEmpty() ? QStringLiteral("document") : base;
}

QString ToolJob::text(const QString& key, const QString& fallback) const
{
    const QJsonValue v = options.value(key);
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(v.toDouble());
    return fallback;
}

double ToolJob::number(const QString& key, double fallback) const
{
    const QJsonValue v = options.value(key);
    if (v.isDouble())
        return v.toDouble();
    // Accepts a number kept as text, such as " 2.5 ". A missing key reads as an empty string,
    // fails to parse and gives the fallback.
    bool ok = false;
    const double parsed = v.toString().trimmed().toDouble(&ok);
    return ok ? parsed : fallback;
}

bool ToolJob::flag(const QString& key, bool fallback) const
{
    const QJsonValue v = options.value(key);
    if (v.isBool())
        return v.toBool();
    if (v.isString())
        return v.toString() == QLatin1String("true");
    return fallback;
}

const std::map<QString, ToolRun>& engineTools()
{
    // Filled once, on the first call; later calls share the same map.
    static const std::map<QString, ToolRun> tools = [] {
        std::map<QString, ToolRun> all;
        addPageTools(all);
        addCompressTool(all);
        addImageTools(all);
        addOcrTool(all);
        addDocumentTools(all);
        addLayoutTools(all);
        addStampTools(all);
        addScanTools(all);
        addGhostscriptTools(all);
        addVideoTools(all);
        return all;
    }();
    return tools;
}

std::vector<int> parsePageList(const QString& list, int pageCount, bool emptyIsAll)
{
    std::vector<int> pages;
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    static const QRegularExpression range(QStringLiteral("^(\\d+)?\\s*-\\s*(\\d+)?$"));
    // "1 - 3" is one range: close up the blanks around dashes before splitting.
    QString compact = list;
    compact.replace(QRegularExpression(QStringLiteral("\\s*-\\s*")), QStringLiteral("-"));
    const QStringList words = compact.split(separators, Qt::SkipEmptyParts);
    if (words.isEmpty()) {
        if (!emptyIsAll)
            throw ToolFailure(QStringLiteral("badPages"));
        for (int i = 0; i < pageCount; ++i)
            pages.push_back(i);
        return pages;
    }
    // Turns a one-based page into an index and refuses 0, overflowing digits and pages past the
    // end.
    const auto page = [&](const QString& digits) {
        bool ok = false;
        const int n = digits.toInt(&ok);
        if (!ok || n < 1 || n > pageCount)
            throw ToolFailure(QStringLiteral("badPages"));
        return n - 1;
    };
    for (const QString& word : words) {
        const auto match = range.match(word);
        if (!match.hasMatch()) {
            pages.push_back(page(word));
            continue;
        }
        if (!match.hasCaptured(1) && !match.hasCaptured(2))
            throw ToolFailure(QStringLiteral("badPages"));
        // An open end reaches the document's edge: with five pages, "3-" gives 2, 3, 4.
        const int from = match.hasCaptured(1) ? page(match.captured(1)) : 0;
        const int to = match.hasCaptured(2) ? page(match.captured(2)) : pageCount - 1;
        // A backward range counts down, so "5-3" gives 4, 3, 2. Repeated pages stay repeated.
        for (int i = from; from <= to ? i <= to : i >= to; i += from <= to ? 1 : -1)
            pages.push_back(i);
    }
    return pages;
}

} // namespace parvel
