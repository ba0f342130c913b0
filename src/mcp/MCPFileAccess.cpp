#include "mcp/MCPFileAccess.h"

#include "document/SearchText.h"
#include "document/DocumentController.h"
#include "mcp/MCPHost.h"
#include "mcp/MCPServer.h"
#include "pdf/Error.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "platform/ShownText.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QWidget>

#include <cmath>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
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

void closeFolder(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

// The folder `folder` (an absolute path) opened one step at a time from "/", none of its steps
// followed if it is a link. -1 with errno set when any step is missing, not a folder, or a
// link: a folder swapped for a link after the reach test can't lead a write elsewhere.
int openFolderWithoutLinks(const QString& folder)
{
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const QString& step : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (fd < 0)
            break;
        const int next = ::openat(fd, QFile::encodeName(step).constData(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(fd);
        fd = next;
        errno = error; // the step's own failure, for the caller
    }
    return fd;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Writes `name` in `folderPath` (its links resolved when the place was judged) atomically, at
// the moment of writing and through that folder as it was then: the folders are opened one by
// one without following links, so a folder on the way that has since become a link stops the
// write. The bytes go to a new file made with O_EXCL in the folder, renamed over the name there:
// a link at the name is replaced, not followed.
void writeWithoutFollowingLinks(const QByteArray& bytes, const QString& folderPath,
                                const QString& name)
{
    const QString failed = QStringLiteral("The document “%1” could not be saved.").arg(name);
    const int folder = openFolderWithoutLinks(folderPath);
    if (folder < 0 && errno == ENOENT)
        throw MCPFailure(failed);
    if (folder < 0)
        throw MCPFailure(name + QStringLiteral(" wasn't saved: a folder on its way changed after "
                                               "Parvel checked it. Nothing was written."));
    const QByteArray native = QFile::encodeName(name);
    struct stat st {};
    const mode_t mode = ::fstatat(folder, native.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                S_ISREG(st.st_mode)
                            ? st.st_mode & 07777
                            : newFileMode();
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = "." + native + "." + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        fd = ::openat(folder, temp.constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const int error = errno;
        closeFolder(folder);
        if (error == EACCES || error == EPERM || error == EROFS)
            throw MCPFailure(
                QStringLiteral("You don’t have permission to save the file “%1”.").arg(name));
        throw MCPFailure(failed);
    }
    const bool written = writeAll(fd, bytes) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::renameat(folder, temp.constData(), folder, native.constData()) != 0) {
        ::unlinkat(folder, temp.constData(), 0);
        closeFolder(folder);
        throw MCPFailure(failed);
    }
    ::fsync(folder);
    closeFolder(folder);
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
    if (resolved.isEmpty())
        return clean;
    // A link at the end whose target is missing names itself: a file written there replaces
    // the link (after the question any file in the way gets), where it leads is only judged.
    if (!somethingAt(resolved) && clean != QStringLiteral("/")) {
        const QString folder = resolveLinks(QFileInfo(clean).path());
        const QString self = (folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/')) +
                             QFileInfo(clean).fileName();
        struct stat st {};
        if (!folder.isEmpty() && ::lstat(QFile::encodeName(self).constData(), &st) == 0 &&
            S_ISLNK(st.st_mode))
            return self;
    }
    return resolved;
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
    // Where the file goes is fixed now, before the person is asked; the write checks that
    // nothing on the way has changed since.
    const QString folder = resolveLinks(QDir::cleanPath(QFileInfo(path).absolutePath()));
    if (folder.isEmpty())
        throw MCPFailure(reachRefusal(path));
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
                        shownClient(context) + QStringLiteral(" wants to replace this file with a "
                                                        "changed copy."),
                        QStringLiteral("Replace"), context);
    }
    writeWithoutFollowingLinks(bytes, folder, fileName(path));
    // The window shows the file as it now is: its document is read again from the new file.
    if (open && !open->isDocumentEdited()) {
        DocumentController* controller = MCPHost::shared().controller;
        const QString openPath = open->filePath();
        if (controller->close(open))
            controller->open(openPath);
    }
}

namespace {

// The longest an alert's words from outside may be: the title, and each line of the message.
constexpr int kShownTitle = 120;
constexpr int kShownLine = 400;
constexpr int kShownLines = 12;
// A run of characters without a space longer than this gets places to wrap, so that no line
// of an alert is wider than the screen.
constexpr int kUnbrokenRun = 40;

QString breakable(const QString& line)
{
    QString out;
    int run = 0;
    for (const QChar c : line) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > kUnbrokenRun && !c.isLowSurrogate()) {
            out.append(QChar(0x200B));
            run = 1;
        }
        out.append(c);
    }
    return out;
}

// The message as the alert shows it: its own lines kept (an empty one between paragraphs), each
// one a plain line of bounded length, and no more than a screenful of them.
QString shownMessage(const QString& message)
{
    QStringList lines;
    for (const QString& line : message.split(QLatin1Char('\n'))) {
        const QString shown = shownLine(line, kShownLine);
        if (shown.isEmpty() && (lines.isEmpty() || lines.back().isEmpty()))
            continue;
        lines << breakable(shown);
    }
    while (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    if (lines.size() > kShownLines) {
        lines = lines.mid(0, kShownLines - 1);
        lines << QStringLiteral("…");
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

QString shownClient(const MCPContext& context)
{
    const QString name = shownLine(context.client, 60);
    return name.isEmpty() ? QStringLiteral("AI app") : name;
}

void confirmAIAction(const QString& title, const QString& message, const QString& button,
                     const MCPContext& context)
{
    MCPConnectionEnds& ends = MCPConnectionEnds::shared();
    const auto withdrawn = [&] {
        return !context.connection.isNull() && ends.hasEnded(context.connection);
    };
    const auto withdrawal = [&] {
        return MCPFailure(shownClient(context) +
                          QStringLiteral(" disconnected before the person answered, so nothing "
                                         "was done: ") +
                          title);
    };
    // An AI app that has gone asks nothing: nobody would be there to use the answer.
    if (withdrawn())
        throw withdrawal();
    if (MCPHost::shared().activate)
        MCPHost::shared().activate();
    QMessageBox alert(QMessageBox::Warning, QStringLiteral("Parvel"),
                      breakable(shownLine(title, kShownTitle)));
    alert.setObjectName(QStringLiteral("aiApproval"));
    alert.setTextFormat(Qt::PlainText);
    alert.setInformativeText(shownMessage(message) + QStringLiteral("\n\nAsked by ") +
                             breakable(shownClient(context)) +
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
    // The question goes with the AI app that asked it.
    QObject::connect(&ends, &MCPConnectionEnds::ended, &alert,
                     [&alert, connection = context.connection](const QUuid& ended) {
                         if (!connection.isNull() && ended == connection)
                             alert.reject();
                     });
    alert.exec();
    if (withdrawn())
        throw withdrawal();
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
