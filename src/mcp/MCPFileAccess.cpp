#include "mcp/MCPFileAccess.h"

#include "document/SearchText.h"
#include "document/DocumentController.h"
#include "mcp/MCPHost.h"
#include "pdf/Error.h"
#include "platform/Settings.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QWidget>

#include <cmath>

namespace parvel {

namespace {

bool holdsNul(const QString& text)
{
    return text.contains(QChar(u'\0'));
}

// The path with every symbolic link of its existing part resolved; the missing rest is kept.
QString resolveLinks(const QString& cleanAbsolute)
{
    QString existing = cleanAbsolute;
    QStringList rest;
    while (!QFileInfo::exists(existing)) {
        const QFileInfo info(existing);
        const QString parent = info.path();
        if (parent == existing)
            return cleanAbsolute;
        rest.prepend(info.fileName());
        existing = parent;
    }
    QString resolved = QFileInfo(existing).canonicalFilePath();
    if (resolved.isEmpty())
        return cleanAbsolute;
    for (const QString& part : rest)
        resolved += (resolved.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + part;
    return resolved;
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

QString reachMessage(const QString& path)
{
    return QStringLiteral("Parvel can't reach ") + path +
           QStringLiteral(" from an AI app. Allowed: the PDFs open in Parvel, Desktop, Documents "
                          "and Downloads. The person can add other folders in Parvel › Settings "
                          "› AI apps.");
}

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
    return resolveLinks(QDir::cleanPath(expanded));
}

bool isReachableByAIApp(const QString& path)
{
    if (holdsNul(path) || path.isEmpty())
        return false;
    const QString clean = QDir::cleanPath(path);
    // Links are followed before the test, so a link inside a root that leads out of it counts
    // as where it leads.
    QString target;
    if (QFileInfo::exists(clean)) {
        target = resolveLinks(clean);
    } else {
        const QFileInfo info(clean);
        target = resolveLinks(info.path());
        target +=
            (target.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + info.fileName();
    }

    for (const QString& open : openDocumentPaths()) {
        if (standardizeMCPPath(open) == target)
            return true;
    }

    QStringList roots = standardAllowedRoots();
    for (const QString& folder : Settings::shared().stringList(QStringLiteral("mcpFolders"))) {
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
        throw MCPFailure(reachMessage(path));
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
    }
    if (!isReachableByAIApp(url))
        throw MCPFailure(reachMessage(url));
    return url;
}

QString uniqueOutputURL(const QString& candidate)
{
    if (!QFileInfo::exists(candidate))
        return candidate;
    const QFileInfo info(candidate);
    const QString base = info.completeBaseName();
    for (int n = 2; n <= 999; ++n) {
        const QString next = info.path() + QLatin1Char('/') + base + QLatin1Char(' ') +
                             QString::number(n) + QStringLiteral(".pdf");
        if (!QFileInfo::exists(next))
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
    if (QFileInfo::exists(path) &&
        Settings::shared().boolValue(QStringLiteral("mcpAskOverwrite"), true)) {
        confirmAIAction(QStringLiteral("Save over “") + fileName(path) + QStringLiteral("”?"),
                        context.client + QStringLiteral(" wants to replace this file with a "
                                                        "changed copy."),
                        QStringLiteral("Replace"), context);
    }
    try {
        PDFFile::writeSnapshot(bytes, path);
    } catch (const std::exception& error) {
        throw MCPFailure(describe(error));
    }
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
    alert.setInformativeText(message + QStringLiteral("\n\nAsked by ") + context.client +
                             QStringLiteral(" through Parvel's AI connection."));
    QPushButton* allow = alert.addButton(button, QMessageBox::AcceptRole);
    QPushButton* deny = alert.addButton(QObject::tr("Don't Allow"), QMessageBox::RejectRole);
    alert.setDefaultButton(deny);
    alert.setEscapeButton(deny);
    alert.setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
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
