/*
 * Turns command line arguments into a LaunchRequest and carries such a request through JSON and
 * back. parseLaunchArguments sorts the arguments into a verb, files and URLs and makes the paths
 * absolute; toJson writes the result, and fromJson refuses an object with an unknown verb or a
 * relative path. Both directions take the verb names from one table. informationAsked goes through
 * the same arguments on its own and answers only text, so it has to be asked separately from the
 * parsing.
 */
#include "app/LaunchRequest.h"
#include "platform/OutsideJson.h"
#include "system/FinderActions.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace parvel {
namespace {

struct VerbName {
    LaunchRequest::Verb verb;
    const char* name;
};

// These names are the JSON form of the verbs, read in both directions. A verb without a row would
// be written as "open" by verbName; the command line options are spelled out separately in
// parseLaunchArguments.
constexpr VerbName kVerbs[] = {
    {LaunchRequest::Verb::Open, "open"},
    {LaunchRequest::Verb::Compress, "compress"},
    {LaunchRequest::Verb::Run, "run"},
    {LaunchRequest::Verb::Combine, "combine"},
    {LaunchRequest::Verb::NewFromSelection, "new-from-selection"},
    {LaunchRequest::Verb::NewTab, "new-tab"},
};

QString verbName(LaunchRequest::Verb verb)
{
    for (const VerbName& v : kVerbs) {
        if (v.verb == verb)
            return QString::fromLatin1(v.name);
    }
    return QStringLiteral("open");
}

std::optional<LaunchRequest::Verb> verbNamed(const QString& name)
{
    for (const VerbName& v : kVerbs) {
        if (name == QLatin1String(v.name))
            return v.verb;
    }
    return std::nullopt;
}

// "parvel://…" or "https://…" is a URL; "C:" style drive letters do not exist here, and a bare
// word or path is a file.
bool looksLikeURL(const QString& argument)
{
    const qsizetype colon = argument.indexOf(QLatin1Char(':'));
    // "a:b" has its colon at 1 and stays a file; so does a name without a colon, where indexOf
    // answers -1.
    if (colon < 2)
        return false;
    const QUrl url(argument, QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty() &&
           url.scheme().size() == colon; // the scheme ends at the first colon
}

QStringList toStringList(const QJsonValue& value)
{
    // A value that is not an array gives an empty list, and an item that is not a string becomes
    // an empty string. Among the files such an item makes fromJson refuse the request, since an
    // empty path is not absolute.
    QStringList list;
    for (const QJsonValue& item : value.toArray())
        list << item.toString();
    return list;
}

} // namespace

bool LaunchRequest::isEmpty() const
{
    // hidden does not count: "--hidden" alone is still an empty request, so a caller that cares
    // has to test it as well.
    return verb == Verb::Open && files.isEmpty() && urls.isEmpty();
}

QByteArray LaunchRequest::toJson() const
{
    QJsonObject o{{QStringLiteral("verb"), verbName(verb)},
                  {QStringLiteral("files"), QJsonArray::fromStringList(files)},
                  {QStringLiteral("urls"), QJsonArray::fromStringList(urls)},
                  {QStringLiteral("hidden"), hidden}};
    // The key is written only when there is a value, so "--run" (none) and "--run=" (an empty
    // string) stay different after the round trip.
    if (userData)
        o.insert(QStringLiteral("userData"), *userData);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<LaunchRequest> LaunchRequest::fromJson(const QByteArray& json)
{
    const QJsonDocument document = parseOutsideJsonDocument(json);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject o = document.object();
    // A missing verb, or one that is not a string, reads as an empty string, matches no row and is
    // refused like an unknown one.
    const auto verb = verbNamed(o.value(QStringLiteral("verb")).toString());
    if (!verb)
        return std::nullopt;
    LaunchRequest request;
    request.verb = *verb;
    request.files = toStringList(o.value(QStringLiteral("files")));
    request.urls = toStringList(o.value(QStringLiteral("urls")));
    request.hidden = o.value(QStringLiteral("hidden")).toBool();
    if (o.contains(QStringLiteral("userData")))
        request.userData = o.value(QStringLiteral("userData")).toString();
    // Paths were resolved by the sender; anything else could mean a different file here.
    for (const QString& file : std::as_const(request.files)) {
        if (!QDir::isAbsolutePath(file))
            return std::nullopt;
    }
    return request;
}

std::optional<QString> informationAsked(const QStringList& arguments, const QString& version)
{
    // The first match in the order typed decides. Stopping at "--" lets a file that is really
    // named "--help" be opened.
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--"))
            break;
        if (argument == QLatin1String("--version"))
            return QStringLiteral("Parvel %1\n").arg(version);
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h"))
            return QStringLiteral(
                "Usage: parvel [--hidden] [FILE|URL]...\n"
                "       parvel --compress FILE...\n"
                "       parvel --run[=ACTION] FILE...\n"
                "       parvel --combine FILE...\n"
                "       parvel --new-from-selection\n"
                "       parvel --new-tab\n"
                "       parvel --mcp\n"
                "Read, mark up and edit PDFs. A running Parvel takes the request of a later start.\n"
                "\n"
                "  --hidden              bring up no window\n"
                "  --compress            open each PDF with the compress tool\n"
                "  --run[=ACTION]        open each PDF and carry out ACTION: q:translate, sign,\n"
                "                        q:ocr-pdf, q:pdf-to-word or q:protect-pdf\n"
                "  --combine             combine PDFs and pictures into one PDF\n"
                "  --new-from-selection  make a new PDF from the selected text or pictures\n"
                "  --new-tab             open a new tab (for a shortcut set in the desktop's\n"
                "                        own settings)\n"
                "  --mcp                 serve an AI app as its MCP server over stdin and stdout\n"
                "  -h, --help            show this help and leave\n"
                "  --version             show the version and leave\n"
                "  --                    the arguments after it are files\n");
    }
    return std::nullopt;
}

LaunchRequest parseLaunchArguments(const QStringList& arguments, const QString& workingDirectory,
                                   QStringList* warnings)
{
    LaunchRequest request;
    const QDir base(workingDirectory);
    bool optionsEnded = false;
    for (const QString& argument : arguments) {
        // Only two dashes make an option; an argument such as "-x" goes on below as a file. When
        // several verbs are given the last one stays: "--compress --combine" combines.
        if (!optionsEnded && argument.startsWith(QLatin1String("--"))) {
            if (argument == QLatin1String("--")) {
                optionsEnded = true;
            } else if (argument == QLatin1String("--hidden")) {
                request.hidden = true;
            } else if (argument == QLatin1String("--open")) {
                request.verb = LaunchRequest::Verb::Open;
            } else if (argument == QLatin1String("--compress")) {
                request.verb = LaunchRequest::Verb::Compress;
            } else if (argument == QLatin1String("--run")) {
                request.verb = LaunchRequest::Verb::Run;
            } else if (argument.startsWith(QLatin1String("--run="))) {
                request.verb = LaunchRequest::Verb::Run;
                // Only the file-manager actions may be asked for this way.
                const QString action = argument.mid(6);
                // An empty action is kept as an empty string. A refused one leaves the verb at Run
                // and userData as it was, so the files are still opened.
                if (action.isEmpty() || FinderActions::isRunAction(action))
                    request.userData = action;
                else if (warnings)
                    *warnings << QStringLiteral("Unknown action %1 was refused.").arg(action);
            } else if (argument == QLatin1String("--combine")) {
                request.verb = LaunchRequest::Verb::Combine;
            } else if (argument == QLatin1String("--new-from-selection")) {
                request.verb = LaunchRequest::Verb::NewFromSelection;
            } else if (argument == QLatin1String("--new-tab")) {
                request.verb = LaunchRequest::Verb::NewTab;
            } else if (warnings) {
                *warnings << QStringLiteral("Unknown option %1 was ignored.").arg(argument);
            }
            continue;
        }
        // An empty argument would resolve to the working directory itself and be taken for a file.
        if (argument.isEmpty())
            continue;
        // A file whose name merely looks like a URL ("notes:v2.pdf") is still that file.
        if (looksLikeURL(argument) && !QFileInfo::exists(base.absoluteFilePath(argument))) {
            const QUrl url(argument);
            if (url.isLocalFile())
                request.files << QDir::cleanPath(url.toLocalFile());
            else
                request.urls << argument;
        } else {
            // With "/home/u" as the working directory, "../x.pdf" becomes "/home/x.pdf". The path
            // has to be absolute, because fromJson refuses the whole request otherwise.
            request.files << QDir::cleanPath(base.absoluteFilePath(argument));
        }
    }
    return request;
}

} // namespace parvel
