/*
 * Prepares what goes to a worker and cleans what comes back from tools or files. The typed object
 * from engineOptionValues is meant to be passed to engineJobObject, which nests it in the job. The
 * other functions work on single strings: they make a name fit to create, strip file names from a
 * failure text, and check a job id. None of them keeps state between calls.
 */
#include "engine/EngineProtocol.h"

#include "platform/FileNames.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QMimeDatabase>
#include <QRegularExpression>

namespace parvel {

QJsonObject engineOptionValues(const OptionValues& values, const std::vector<ToolOption>& options)
{
    QJsonObject out;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // A key without a matching option gets an empty type and is sent as text.
        const auto option = std::find_if(options.begin(), options.end(),
                                         [&](const ToolOption& o) { return o.key == it.key(); });
        const QString type = option == options.end() ? QString() : option->type;
        if (type == QLatin1String("number") || type == QLatin1String("range")) {
            bool ok = false;
            const double number = it.value().trimmed().toDouble(&ok);
            // " 12 " is sent as the number 12, while "12 pt" doesn't parse and goes as the text
            // that was typed, untrimmed.
            out.insert(it.key(), ok ? QJsonValue(number) : QJsonValue(it.value()));
        } else if (type == QLatin1String("checkbox")) {
            // The match is exact, so "True", "1" and an empty value all read as false.
            out.insert(it.key(), it.value() == QLatin1String("true"));
        } else {
            out.insert(it.key(), it.value());
        }
    }
    return out;
}

QJsonObject engineJobObject(const QString& id, const QString& slug, const QStringList& files,
                            const QJsonObject& options)
{
    static const QMimeDatabase mimes;
    QJsonArray list;
    for (const QString& file : files) {
        const QFileInfo info(file);
        QString type = QStringLiteral("application/octet-stream");
        if (!info.suffix().isEmpty()) {
            // Matching by extension goes by the name alone, so the file is not opened.
            const QMimeType mime =
                mimes.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
            if (mime.isValid() && !mime.isDefault())
                type = mime.name();
        }
        list.append(
            QJsonObject{{QStringLiteral("name"), info.fileName()}, {QStringLiteral("type"), type}});
    }
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("slug"), slug},
                       {QStringLiteral("files"), list},
                       {QStringLiteral("o"), options}};
}

QString safeOutputName(const QString& name, const QString& fallback)
{
    // "../a/b.pdf" first becomes "..-a-b.pdf", then loses its leading dots and ends as "-a-b.pdf".
    QString clean;
    clean.reserve(name.size());
    for (const QChar c : name) {
        const bool control =
            c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control ||
            c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph;
        clean += (control || c == u'/' || c == u'\\') ? u'-' : c;
    }
    // A leading dot would hide the file, and "." or ".." would name a folder.
    while (clean.startsWith(u'.'))
        clean.remove(0, 1);
    clean = clean.trimmed();
    // A name such as "..." has nothing left by now. The fallback is returned as given, without the
    // cleaning above.
    if (clean.isEmpty())
        return fallback;
    return fitFileNameLength(clean);
}

QString scrubFailureText(const QString& text, const QStringList& inputFiles)
{
    QString out = text;
    // The full path goes before the bare name, because replacing the name first would change the
    // path so that it no longer matched. Names of one or two characters are left, since they would
    // also match inside ordinary words.
    for (const QString& file : inputFiles) {
        const QString name = QFileInfo(file).fileName();
        if (!file.isEmpty())
            out.replace(file, QStringLiteral("(file)"));
        if (name.size() > 2)
            out.replace(name, QStringLiteral("(file)"));
    }
    // Anything with a separator in it may be a path of this machine.
    static const QRegularExpression pathLike(QStringLiteral(R"([^\s'"]*[/\\][^\s'"]*)"));
    out.replace(pathLike, QStringLiteral("(file)"));
    // Cutting comes last: a path or name cut in half beforehand could no longer be recognised.
    if (out.size() > 300)
        out = out.left(300);
    return out;
}

bool isSafeJobId(const QString& id)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    return pattern.match(id).hasMatch();
}

} // namespace parvel
