/*
 * Builds and posts reports of failed tool runs. reportError first asks errorReportsEnabled, then
 * checks the address and posts the JSON from errorReportBody without waiting for an answer. The
 * body carries the message as scrubReportText leaves it, and describes the input files by
 * extension and size only. The cleaning steps build on each other, so their order matters.
 */
#include "cloud/ErrorReports.h"

#include "cloud/AccountAPI.h"
#include "cloud/APIClient.h"
#include "cloud/CloudEnvironment.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "platform/SystemUser.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <nlohmann/json.hpp>

namespace parvel {
namespace {

constexpr int kMessageCharacters = 500;
constexpr int kExtensionCharacters = 10;

// The first `count` user-perceived characters: an emoji or an accented letter stays whole.
QString firstCharacters(const QString& text, int count)
{
    // A text with fewer boundaries than count comes back whole. With count 2, "abcd" stops at
    // position 2 and gives "ab".
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int kept = 0;
    // The count is tested first, so the finder stays on the last boundary that was counted.
    while (kept < count && finder.toNextBoundary() != -1)
        ++kept;
    return kept < count ? text : text.left(finder.position());
}

void replaceWord(QString& text, const QString& word, const QString& with)
{
    // Very short names would eat ordinary words.
    if (word.trimmed().size() < 3)
        return;
    // The lookarounds demand a word edge on both sides: "sam" is replaced in "Sam's" but not in
    // "sample". Escaping makes a dot in a name match only a dot, and the Unicode option lets \w
    // cover accented letters.
    const QRegularExpression pattern(
        QStringLiteral("(?<!\\w)%1(?!\\w)").arg(QRegularExpression::escape(word)),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    text.replace(pattern, with);
}

} // namespace

bool errorReportsEnabled(const Settings& settings)
{
    const QVariant value = settings.value(SettingKeys::sendErrors.name());
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        return text.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0 &&
               text != QLatin1String("0");
    }
    // A setting that was never stored ends here, so reports are on until they are switched off.
    return true;
}

bool errorReportsEnabled()
{
    return errorReportsEnabled(Settings::shared());
}

QString scrubReportText(const QString& text, const QList<QUrl>& files)
{
    QString result = text;
    for (const QUrl& file : files) {
        const QFileInfo info(file.toLocalFile());
        if (!file.isLocalFile())
            continue;
        result.replace(info.absoluteFilePath(), QStringLiteral("<file>"));
        for (const QString& name : {info.fileName(), info.completeBaseName()})
            if (name.size() >= 3)
                result.replace(name, QStringLiteral("<file>"), Qt::CaseInsensitive);
    }
    const QString home = QDir::homePath();
    // A home folder of "/" would turn each slash in the text into "~".
    if (home.size() > 1)
        result.replace(home, QStringLiteral("~"));
    // Whatever still looks like a path or a file URL: "/srv/x", "~/Documents/y", "file:///z".
    static const QRegularExpression path(
        QStringLiteral("(?<![\\w.~-])(?:file://)?~?/[^\\s'\"<>()\\[\\]]+"));
    // With the home folder already shortened, "~/notes/a.txt" becomes "<path>" whole. A slash
    // right after a word character starts no match, so "and/or" and "3/4" stay.
    result.replace(path, QStringLiteral("<path>"));
    // The full name goes before the login name: replacing "sam" first would break up "Sam Hill"
    // and leave the surname.
    replaceWord(result, SystemUser::fullName(), QStringLiteral("<name>"));
    replaceWord(result, SystemUser::loginName(), QStringLiteral("<name>"));
    return result;
}

QByteArray errorReportBody(const std::optional<QString>& slug, const std::optional<QString>& code,
                           const QString& message, const QString& step, const QList<QUrl>& files)
{
    const CloudEnvironment& environment = cloudEnvironment();
    nlohmann::json fileObjects = nlohmann::json::array();
    for (const QUrl& file : files) {
        const QFileInfo info(file.toLocalFile());
        const QString extension = info.suffix().toLower().left(kExtensionCharacters);
        // A folder, a missing file or a URL that is not local counts as size 0 but still gets its
        // entry.
        const qint64 size = file.isLocalFile() && info.isFile() ? info.size() : 0;
        fileObjects.push_back({{"ext", extension.toStdString()}, {"size", size}});
    }
    // The message is scrubbed before it is cut, since a cut through a name or path would leave a
    // piece that the replacements no longer recognise.
    nlohmann::json report = {
        {"source", "app"},
        {"message",
         firstCharacters(scrubReportText(message, files), kMessageCharacters).toStdString()},
        {"path", ("mac:" + step).toStdString()},
        {"meta",
         {{"app", environment.appVersion.toStdString()},
          {"build", environment.appBuild.toStdString()},
          {"os", operatingSystemText().toStdString()},
          {"step", step.toStdString()},
          {"lang", appLanguageCode(environment.preferredLanguages()).toStdString()},
          {"engine", environment.engineVersion().toStdString()},
          {"files", fileObjects}}},
    };
    if (slug)
        report["slug"] = slug->toStdString();
    // A code with digits or spaces, such as "E42", is left out while the rest of the report still
    // goes. An absent slug or code leaves its key out instead of writing null.
    static const QRegularExpression codePattern(QStringLiteral("^[a-zA-Z]{2,30}$"));
    if (code && codePattern.match(*code).hasMatch())
        report["code"] = code->toStdString();
    return QByteArray::fromStdString(report.dump());
}

void reportError(const std::optional<QString>& slug, const std::optional<QString>& code,
                 const QString& message, const QString& step, const QList<QUrl>& files)
{
    if (!errorReportsEnabled())
        return;
    const CloudEnvironment& environment = cloudEnvironment();
    // The leading slash makes this path replace the one in the base URL.
    QNetworkRequest request(environment.baseURL().resolved(QUrl(QStringLiteral("/api/errors"))));
    if (!request.url().isValid() || request.url().host().isEmpty())
        return;
    request.setTransferTimeout(60 * 1000);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("User-Agent", "Ambrel-Mac/" + environment.appVersion.toUtf8());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply =
        sharedNetworkAccess().post(request, errorReportBody(slug, code, message, step, files));
    // Nobody holds the reply after this function, so it deletes itself. A timeout ends in finished
    // too.
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

} // namespace parvel
