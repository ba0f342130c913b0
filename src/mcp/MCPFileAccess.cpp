#include "mcp/MCPFileAccess.h"

#include "document/SearchText.h"
#include "document/DocumentController.h"
#include "mcp/MCPHost.h"
#include "pdf/Error.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QWidget>

#include <cmath>

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace parvel {

namespace {

bool holdsNul(const QString& text)
{
    return text.contains(QChar(u'\0'));
}

constexpr int kMaxLinks = 40; // as many as the kernel follows in one path

// The path with every symbolic link resolved, the last one included, even where a link leads to
// something that doesn't exist yet: a dangling link is judged by where a write through it would
// land. Components below the first missing one are kept as written. Empty when the links go
// round in a loop or further than the kernel would follow them.
QString resolveLinks(const QString& cleanAbsolute)
{
    QStringList pending = cleanAbsolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString resolved = QStringLiteral("/");
    bool missing = false;
    int links = 0;
    const auto parentOf = [](const QString& path) {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        return slash <= 0 ? QStringLiteral("/") : path.left(slash);
    };
    while (!pending.isEmpty()) {
        const QString part = pending.takeFirst();
        if (part == QStringLiteral("."))
            continue;
        if (part == QStringLiteral("..")) {
            resolved = parentOf(resolved);
            continue;
        }
        const QString next =
            resolved.endsWith(QLatin1Char('/')) ? resolved + part : resolved + QLatin1Char('/') + part;
        if (!missing) {
            const QByteArray native = QFile::encodeName(next);
            struct stat st {};
            if (::lstat(native.constData(), &st) != 0) {
                missing = true;
            } else if (S_ISLNK(st.st_mode)) {
                if (++links > kMaxLinks)
                    return {};
                QByteArray target(PATH_MAX, '\0');
                const ssize_t n = ::readlink(native.constData(), target.data(), target.size());
                if (n <= 0 || n >= target.size())
                    return {};
                target.truncate(n);
                const QString text = QFile::decodeName(target);
                if (text.startsWith(QLatin1Char('/')))
                    resolved = QStringLiteral("/");
                pending = text.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
                continue;
            }
        }
        resolved = next;
    }
    return resolved;
}

// Whether anything is at `path`, a link counting as itself whether or not its target exists.
bool somethingAt(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QString resolvedHome()
{
    return resolveLinks(QDir::cleanPath(QDir::homePath()));
}

// A folder only counts as a root when it is narrower than the home folder: a user-dirs setting
// of "$HOME/" or "/" would otherwise open every file of the account.
bool isNarrowRoot(const QString& resolved)
{
    return !resolved.isEmpty() && resolved != QStringLiteral("/") && resolved != resolvedHome();
}

} // namespace

QString reachRefusal(const QString& path)
{
    return QStringLiteral("Parvel can't reach ") + path +
           QStringLiteral(" from an AI app. Allowed: the PDFs open in Parvel, Desktop, Documents "
                          "and Downloads. The person can add other folders in Parvel › Settings "
                          "› AI apps.");
}

namespace {

[[noreturn]] void refuseNul()
{
    throw MCPFailure(QStringLiteral("A path or file name can't hold a NUL character."));
}

QString fileName(const QString& path)
{
    return QFileInfo(path).fileName();
}

bool isWholeInteger(const QString& text, long long* value)
{
    // An optional sign and digits only: no spaces, no fraction.
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    if (!pattern.match(text).hasMatch())
        return false;
    bool ok = false;
    const long long n = text.toLongLong(&ok);
    if (ok)
        *value = n;
    return ok;
}

OpenDocument* openDocumentAt(const QString& resolvedPath)
{
    DocumentController* controller = MCPHost::shared().controller;
    if (!controller)
        return nullptr;
    for (OpenDocument* document : controller->documents()) {
        if (document->hasFile() && standardizeMCPPath(document->filePath()) == resolvedPath)
            return document;
    }
    return nullptr;
}

mode_t newFileMode()
{
    // What a plain open(O_CREAT, 0666) would give under the process's umask, read without
    // changing it (umask() would, for every thread at once).
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return 0666 & ~mode_t(mask);
            }
        }
    }
    return 0644;
}

// Writes atomically and never through a link at the last step: the bytes go to a new file made
// with O_EXCL in the same folder, which is then renamed over the path. A link put there after
// the reach test is replaced, not followed (a saving helper that writes to a link's target would
// follow it out of the allowed folders).
void writeWithoutFollowingLinks(const QByteArray& bytes, const QString& path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    const QString failed = QStringLiteral("The document “%1” could not be saved.").arg(name);
    QTemporaryFile temp(info.path() + QStringLiteral("/.") + name + QStringLiteral(".XXXXXX"));
    if (!temp.open()) {
        if (temp.error() == QFileDevice::PermissionsError)
            throw MCPFailure(
                QStringLiteral("You don’t have permission to save the file “%1”.").arg(name));
        throw MCPFailure(failed);
    }
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    const mode_t mode = ::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode)
                            ? st.st_mode & 07777
                            : newFileMode();
    if (temp.write(bytes) != bytes.size() || !temp.flush() || ::fchmod(temp.handle(), mode) != 0 ||
        ::fsync(temp.handle()) != 0)
        throw MCPFailure(failed);
    if (::rename(QFile::encodeName(temp.fileName()).constData(), native.constData()) != 0)
        throw MCPFailure(failed);
    temp.setAutoRemove(false);
}

} // namespace

QStringList standardAllowedRoots()
{
    QStringList roots;
    for (const auto location : {QStandardPaths::DesktopLocation, QStandardPaths::DocumentsLocation,
                                QStandardPaths::DownloadLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        if (!folder.isEmpty())
            roots << folder;
    }
    return roots;
}

QStringList openDocumentPaths()
{
    QStringList paths;
    if (DocumentController* controller = MCPHost::shared().controller) {
        for (OpenDocument* document : controller->documents()) {
            if (document->hasFile())
                paths << document->filePath();
        }
    }
    return paths;
}

QString defaultMCPOutputFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
                           QStringLiteral("/Parvel");
    QDir().mkpath(folder); // a failure shows later, when the tool writes there
    return folder;
}

QString standardizeMCPPath(const QString& path)
{
    QString expanded = path;
    if (expanded == QStringLiteral("~") || expanded.startsWith(QStringLiteral("~/")))
        expanded = QDir::homePath() + expanded.mid(1);
    if (!expanded.startsWith(QLatin1Char('/')))
        expanded = QDir::currentPath() + QLatin1Char('/') + expanded;
    const QString clean = QDir::cleanPath(expanded);
    const QString resolved = resolveLinks(clean);
    // Links that go round stay as written; nothing can be reached through them.
    return resolved.isEmpty() ? clean : resolved;
}

bool isReachableByAIApp(const QString& path)
{
    if (holdsNul(path) || path.isEmpty())
        return false;
    // Links are followed before the test, the last one too and whether or not what it names
    // exists yet, so a link inside a root that leads out of it counts as where it leads.
    const QString target = resolveLinks(QDir::cleanPath(path));
    if (target.isEmpty())
        return false;

    for (const QString& open : openDocumentPaths()) {
        if (standardizeMCPPath(open) == target)
            return true;
    }

    QStringList roots = standardAllowedRoots();
    for (const QString& folder : settingStrings(Settings::shared(), SettingKeys::mcpFolders)) {
        if (folder.startsWith(QLatin1Char('/')) && !holdsNul(folder))
            roots << folder;
    }
    for (const QString& root : roots) {
        const QString r = resolveLinks(QDir::cleanPath(root));
        if (!isNarrowRoot(r))
            continue;
        if (target == r)
            return true;
        const QString prefix = r.endsWith(QLatin1Char('/')) ? r : r + QLatin1Char('/');
        if (target.startsWith(prefix))
            return true;
    }
    return false;
}

QString requireToolPath(const MCPArgs& args, const char* key)
{
    const std::optional<QString> value = args.string(key);
    if (!value)
        throw MCPFailure(QStringLiteral("Missing \"%1\".").arg(QString::fromLatin1(key)));
    if (holdsNul(*value))
        refuseNul();
    const QString path = standardizeMCPPath(*value);
    // Reach first: a path outside the allowed places never tells whether a file is there.
    if (!isReachableByAIApp(path))
        throw MCPFailure(reachRefusal(path));
    if (!QFileInfo(path).isFile())
        throw MCPFailure(QStringLiteral("No file at ") + path + QLatin1Char('.'));
    return path;
}

pdf::Document openToolPDF(const QString& path)
{
    try {
        pdf::Document document = pdf::Document::open(path);
        document.pageCount(); // a file that isn't a PDF fails here at the latest
        return document;
    } catch (const pdf::Error& error) {
        if (error.kind() == pdf::Error::Kind::NeedsPassword ||
            error.kind() == pdf::Error::Kind::WrongPassword)
            throw MCPFailure(fileName(path) +
                             QStringLiteral(" is locked with a password. Use "
                                            "unlock_pdf with the password first."));
        throw MCPFailure(fileName(path) + QStringLiteral(" isn't a PDF Parvel can open."));
    }
}

QString toolOutputURL(const MCPArgs& args, const std::optional<QString>& source,
                      const QString& suffix, const std::optional<QString>& name)
{
    if (name && holdsNul(*name))
        refuseNul();
    QString defaultName;
    if (name) {
        defaultName = *name;
    } else {
        const QString base =
            source ? QFileInfo(*source).completeBaseName() : QStringLiteral("Document");
        defaultName = base + QStringLiteral(" (") + suffix + QStringLiteral(").pdf");
    }

    QString url;
    bool besideSource = false;
    if (const std::optional<QString> output = args.string("output")) {
        if (holdsNul(*output))
            refuseNul();
        url = standardizeMCPPath(*output);
        if (QFileInfo(url).isDir())
            url = url + QLatin1Char('/') + defaultName;
        if (QFileInfo(url).suffix().toLower() != QStringLiteral("pdf"))
            url += QStringLiteral(".pdf");
    } else {
        const QString folder = source ? QFileInfo(*source).path() : defaultMCPOutputFolder();
        url = uniqueOutputURL(folder + QLatin1Char('/') + defaultName);
        besideSource = source.has_value();
    }
    // The place the instructions promise: a new file beside a source the AI app may read, which
    // for a PDF open in Parvel outside the allowed folders is that file's own folder. The name is
    // ours, made from the source's, so nothing else in that folder becomes reachable.
    if (besideSource && isReachableByAIApp(*source) &&
        standardizeMCPPath(QFileInfo(url).path()) ==
            standardizeMCPPath(QFileInfo(standardizeMCPPath(*source)).path()) &&
        !somethingAt(url))
        return url;
    if (!isReachableByAIApp(url))
        throw MCPFailure(reachRefusal(url));
    return url;
}

QString uniqueOutputURL(const QString& candidate)
{
    if (!somethingAt(candidate))
        return candidate;
    const QFileInfo info(candidate);
    const QString base = info.completeBaseName();
    for (int n = 2; n <= 999; ++n) {
        const QString next = info.path() + QLatin1Char('/') + base + QLatin1Char(' ') +
                             QString::number(n) + QStringLiteral(".pdf");
        if (!somethingAt(next))
            return next;
    }
    return candidate;
}

void confirmOverwrite(const QByteArray& bytes, const QString& path, const MCPContext& context)
{
    const QString resolved = standardizeMCPPath(path);
    OpenDocument* open = openDocumentAt(resolved);
    // Reading the new file into a window would throw away what the person hasn't saved, so a
    // window with unsaved changes keeps its file.
    if (open && open->isDocumentEdited())
        throw MCPFailure(fileName(path) +
                         QStringLiteral(" is open in Parvel with unsaved changes. Ask the person "
                                        "to save or close it first, or save to another file."));
    // A link counts as a file here even when what it names is missing: saving replaces it.
    if (somethingAt(path) && settingBool(Settings::shared(), SettingKeys::mcpAskOverwrite)) {
        confirmAIAction(QStringLiteral("Save over “") + fileName(path) + QStringLiteral("”?"),
                        context.client + QStringLiteral(" wants to replace this file with a "
                                                        "changed copy."),
                        QStringLiteral("Replace"), context);
    }
    writeWithoutFollowingLinks(bytes, path);
    // The window shows the file as it now is: its document is read again from the new file.
    if (open && !open->isDocumentEdited()) {
        DocumentController* controller = MCPHost::shared().controller;
        const QString openPath = open->filePath();
        if (controller->close(open))
            controller->open(openPath);
    }
}

void confirmAIAction(const QString& title, const QString& message, const QString& button,
                     const MCPContext& context)
{
    if (MCPHost::shared().activate)
        MCPHost::shared().activate();
    QMessageBox alert(QMessageBox::Warning, QStringLiteral("Parvel"), title);
    alert.setObjectName(QStringLiteral("aiApproval"));
    alert.setTextFormat(Qt::PlainText);
    alert.setInformativeText(message + QStringLiteral("\n\nAsked by ") + context.client +
                             QStringLiteral(" through Parvel's AI connection."));
    // The title, the file names and the client's name are the AI app's words. Shown as markup
    // they could hide the real question ("wants to replace this file", "Asked by") behind text
    // of their own, so every text of the alert, the informative one too, is plain.
    for (QLabel* label : alert.findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    QPushButton* allow = alert.addButton(button, QMessageBox::AcceptRole);
    QPushButton* deny = alert.addButton(QObject::tr("Don't Allow"), QMessageBox::RejectRole);
    alert.setDefaultButton(deny);
    alert.setEscapeButton(deny);
    const QIcon icon =
        MCPHost::shared().icon.isNull() ? QApplication::windowIcon() : MCPHost::shared().icon;
    alert.setIconPixmap(icon.pixmap(64, 64));
    alert.setWindowModality(Qt::ApplicationModal);
    alert.exec();
    if (alert.clickedButton() == allow)
        return;
    throw MCPFailure(QStringLiteral("The person declined in Parvel: ") + title +
                     QStringLiteral(" Don't try again unless they ask."));
}

QList<int> parsePageList(const std::optional<QString>& text, int count)
{
    QList<int> all;
    for (int i = 0; i < count; ++i)
        all << i;
    if (!text || trimSpacesAndTabs(*text).isEmpty() || text->toLower() == QStringLiteral("all"))
        return all;

    QList<int> pages;
    const QString countText = QString::number(count);
    for (const QString& raw : text->split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString piece = trimSpacesAndTabs(raw);
        const qsizetype dash = piece.indexOf(QLatin1Char('-'));
        if (dash >= 0) {
            long long start = 1, end = count;
            if (!isWholeInteger(trimSpacesAndTabs(piece.left(dash)), &start))
                start = 1;
            if (!isWholeInteger(trimSpacesAndTabs(piece.mid(dash + 1)), &end))
                end = count;
            if (start < 1 || end > count || end < start)
                throw MCPFailure(QStringLiteral("Pages ") + piece +
                                 QStringLiteral(" aren't in this ") + countText +
                                 QStringLiteral("-page PDF."));
            for (long long i = start; i <= end; ++i)
                pages << int(i - 1);
        } else {
            long long n = 0;
            if (!isWholeInteger(piece, &n))
                throw MCPFailure(QLatin1Char('"') + piece +
                                 QStringLiteral("\" isn't a page number."));
            if (n < 1 || n > count)
                throw MCPFailure(QStringLiteral("Page ") + QString::number(n) +
                                 QStringLiteral(" isn't in this ") + countText +
                                 QStringLiteral("-page PDF."));
            pages << int(n - 1);
        }
    }
    return pages;
}

int requirePageNumber(const MCPArgs& args, const pdf::Document& pdf, const char* key)
{
    const long long n = args.intValue(key).value_or(1);
    const int count = pdf.pageCount();
    if (n >= 1 && n <= count)
        return int(n - 1);
    throw MCPFailure(QStringLiteral("Page ") + QString::number(n) +
                     QStringLiteral(" isn't in this ") + QString::number(count) +
                     QStringLiteral("-page PDF."));
}

pdf::Page requireToolPage(const pdf::Document& pdf, int index)
{
    pdf::Page page;
    try {
        page = pdf.page(index);
    } catch (const std::exception&) {
    }
    if (page.isNull())
        throw MCPFailure(QStringLiteral("No page."));
    return page;
}

QString byteCountText(qint64 bytes)
{
    // Decimal units, as file managers count: whole kilobytes, then one decimal, then two.
    if (bytes <= 0)
        return QStringLiteral("Zero KB");
    if (bytes == 1)
        return QStringLiteral("1 byte");
    if (bytes < 1000)
        return QString::number(bytes) + QStringLiteral(" bytes");
    const double kb = bytes / 1000.0;
    if (std::round(kb) < 1000)
        return QString::number(std::llround(kb)) + QStringLiteral(" KB");
    const double mb = kb / 1000.0;
    if (std::round(mb * 10) / 10 < 1000)
        return QString::number(mb, 'f', 1) + QStringLiteral(" MB");
    const double gb = mb / 1000.0;
    return QString::number(gb, 'f', 2) + QStringLiteral(" GB");
}

QString fileSizeText(const QString& path)
{
    return byteCountText(QFileInfo(path).size());
}

} // namespace parvel
