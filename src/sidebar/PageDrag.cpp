/*
 * Carries pages by drag and drop within a document, between windows and out to other programs. A
 * drag holds page indices and the source document's id as JSON; a drop on the same document moves
 * its pages, and a drop from another one copies them in. A receiver that asks for a file gets a
 * PDF, written on the first request into a new folder under the private temporary folder. That
 * folder is due for removal a minute after the mime data is destroyed. Indices are filtered
 * against the page count of the document they refer to before pages are read or moved.
 */
#include "sidebar/PageDrag.h"

#include "document/DocRegistry.h"
#include "document/DocState.h"
#include "pdf/Document.h"
#include "pdf/Error.h"
#include "pdf/Writer.h"
#include "platform/AppPaths.h"
#include "platform/OutsideJson.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <cmath>

#include <sys/stat.h>

namespace parvel {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("PageDrag", text);
}

// Marks a folder as an export: exportPDF writes it, while isPageExport and removeExportFolder
// recognise folders by it.
const QString folderPrefix = QStringLiteral("Parvel-");

// A receiver copies the file after the drop has ended; the folder goes once it surely has.
constexpr int exportLifetimeMs = 60 * 1000;

} // namespace

QString PageDrag::mimeType()
{
    return QStringLiteral("com.ambrel.pdf.pages");
}

QByteArray PageDrag::toJson() const
{
    QJsonArray list;
    for (int index : indices)
        list.append(index);
    QJsonObject object{{QStringLiteral("indices"), list}};
    // Without a source the key is left out, and a drop then takes the indices as the target's own.
    if (source)
        object.insert(QStringLiteral("source"), *source);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// One bad index, or a source that is neither text nor null, rejects the whole payload. Negative or
// too large page indices and an empty list can still pass here; pagesInDocument deals with them at
// the drop.
std::optional<PageDrag> PageDrag::fromJson(const QByteArray& json)
{
    const QJsonDocument document = parseOutsideJsonDocument(json);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue list = object.value(QStringLiteral("indices"));
    if (!list.isArray())
        return std::nullopt;
    PageDrag drag;
    for (const QJsonValue& value : list.toArray()) {
        // The fallback -1.5 isn't whole, so a value that is no number fails this test too. 3.0
        // passes, but 3.5 is cut to 3 and no longer matches. The limit of 1e9 keeps the result
        // within an int.
        const double number = value.toDouble(-1.5);
        if (!value.isDouble() || number != double(qint64(number)) || std::abs(number) > 1e9)
            return std::nullopt;
        drag.indices << int(number);
    }
    const QJsonValue source = object.value(QStringLiteral("source"));
    if (source.isString())
        drag.source = source.toString();
    else if (!source.isUndefined() && !source.isNull())
        return std::nullopt;
    return drag;
}

PageDrag::ExportError::ExportError(Kind kind, const QString& what)
    : std::runtime_error(what.toStdString()), m_kind(kind)
{
}

// Needs at least one index, in rising order, as exportPDF passes them. Only the first and last are
// named: 2, 3 and 4 give "pages 3-5".
QString PageDrag::exportFileName(const QString& documentName, const QList<int>& indices)
{
    const QString label =
        indices.size() == 1
            ? tr("page %1").arg(indices.first() + 1)
            : tr("pages %1-%2").arg(indices.first() + 1).arg(indices.last() + 1);
    return documentName + QStringLiteral(" \u2013 ") + label + QStringLiteral(".pdf");
}

QString PageDrag::exportPDF(const QList<int>& indices, const std::optional<QString>& source)
{
    DocState* state = source ? DocRegistry::lookup(*source) : nullptr;
    if (!state)
        throw ExportError(ExportError::Kind::noSuchFile, tr("The window of these pages is closed."));
    const QString name = documentName(*state, QStringLiteral("Document"));
    const QList<int> pages = pagesInDocument(indices, state->pdf().pageCount());
    if (pages.isEmpty())
        throw ExportError(ExportError::Kind::noSuchFile, tr("None of these pages is left."));

    QString folder;
    try {
        folder = AppPaths::privateTempDir() + QLatin1Char('/') + folderPrefix +
                 QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    } catch (const std::runtime_error& error) {
        throw ExportError(ExportError::Kind::folder, QString::fromUtf8(error.what()));
    }
    // mkdir fails when the name is taken, so the folder is known to be new, and mode 0700 opens it
    // to its owner alone.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
        throw ExportError(ExportError::Kind::folder, tr("The temporary folder couldn't be made."));

    const QString path = folder + QLatin1Char('/') + exportFileName(name, pages);
    try {
        pdf::Document out = pdf::Document::create();
        QList<pdf::Page> sources;
        for (int index : pages)
            sources << state->pdf().page(index);
        const QList<pdf::Page> copies = out.copyPages(sources);
        for (const pdf::Page& copy : copies)
            out.insertPage(out.pageCount(), copy);
        const QByteArray bytes = pdf::writeToBytes(out);
        auto file = AppPaths::createExclusive(path);
        // A short write or a failed flush, as on a full disk, counts as failure; the handler below
        // then removes the folder with the partial file.
        if (!file || file->write(bytes) != bytes.size() || !file->flush())
            throw ExportError(ExportError::Kind::writeFailed, tr("The PDF couldn't be written."));
        file->close();
    } catch (const pdf::Error&) {
        removeExportFolder(folder);
        throw ExportError(ExportError::Kind::writeFailed, tr("The PDF couldn't be written."));
    } catch (const ExportError&) {
        removeExportFolder(folder);
        throw;
    }
    return path;
}

// Drops indices outside the document, then sorts and removes repeats: with 5 pages, 4, 1, 4, 9
// becomes 1, 4. std::unique only joins neighbours, so the sort must come first.
QList<int> pagesInDocument(const QList<int>& indices, int pageCount)
{
    QList<int> pages;
    for (int index : indices)
        if (index >= 0 && index < pageCount)
            pages << index;
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    return pages;
}

QString documentName(const DocState& state, const QString& fallback)
{
    if (!state.fileURL() || !state.fileURL()->isLocalFile())
        return fallback;
    // Only the last suffix is cut: "report.v2.pdf" gives "report.v2". A file called ".pdf" leaves
    // nothing, and gets the fallback.
    const QString base = QFileInfo(state.fileURL()->toLocalFile()).completeBaseName();
    return base.isEmpty() ? fallback : base;
}

bool dropPageDrag(const PageDrag& drag, DocState& target, int at)
{
    // A drag without a source, or with this document's own id, is a move. Any other id means a
    // copy, which leaves the source's pages in place.
    if (drag.source && *drag.source != target.docID()) {
        // Indices from another window are checked against that window's pages.
        if (DocState* from = DocRegistry::lookup(*drag.source))
            if (pagesInDocument(drag.indices, from->pageCount()).isEmpty())
                return false;
        copyPagesFromWindow(drag.indices, *drag.source, target, at);
        return true;
    }
    // A payload from another program, or one made before pages were deleted, may name pages
    // this document no longer has.
    const QList<int> indices = pagesInDocument(drag.indices, target.pageCount());
    // `at` is a gap between pages, so it may equal the page count, which is the end.
    if (indices.isEmpty() || at < 0 || at > target.pageCount())
        return false;
    target.movePages(indices, at);
    return true;
}

bool dropPageDrag(const QMimeData* data, DocState& target, int at)
{
    if (!data || !data->hasFormat(PageDrag::mimeType()))
        return false;
    const std::optional<PageDrag> drag = PageDrag::fromJson(data->data(PageDrag::mimeType()));
    return drag && dropPageDrag(*drag, target, at);
}

bool isPageExport(const QString& path)
{
    const QFileInfo folder(QFileInfo(path).absolutePath());
    if (!folder.fileName().startsWith(folderPrefix))
        return false;
    try {
        // Canonical paths are compared, so that a symbolic link on the way to the temporary folder
        // doesn't hide a match.
        return QFileInfo(folder.absolutePath()).canonicalFilePath() ==
               QFileInfo(AppPaths::privateTempDir()).canonicalFilePath();
    } catch (const std::runtime_error&) {
        return false;
    }
}

void copyPagesFromWindow(const QList<int>& indices, const QString& source, DocState& target,
                         int at)
{
    DocState* from = DocRegistry::lookup(source);
    if (!from)
        return;
    const QList<int> wanted = pagesInDocument(indices, from->pdf().pageCount());
    if (wanted.isEmpty())
        return;
    QList<pdf::Page> copies;
    // Copying comes before any change to the page list, so a failure here leaves the target's list
    // as it was.
    try {
        QList<pdf::Page> sources;
        for (int index : wanted)
            sources << from->pdf().page(index);
        pdf::Document document = target.pdf();
        copies = document.copyPages(sources);
    } catch (const pdf::Error&) {
        target.setEditMessage(tr("Those pages couldn't be copied."));
        return;
    }
    QList<pdf::Page> pages = target.allPages();
    // With 10 pages, an `at` of 14 becomes 10, the end. Three copies placed at 2 land at 2, 3 and
    // 4, in their order.
    const int place = std::clamp(at, 0, int(pages.size()));
    for (int i = 0; i < copies.size(); ++i)
        pages.insert(place + i, copies[i]);
    target.setPages(pages, QCoreApplication::translate("DocState", "Add Pages"), {});
    target.setEditMessage(tr("%1 page(s) copied from \u201c%2\u201d.")
                              .arg(copies.size())
                              .arg(documentName(*from, tr("another PDF"))));
}

void removeExportFolder(const QString& folder)
{
    // Only a folder this program made for an export, inside its private temporary folder.
    const QFileInfo info(folder);
    if (!info.fileName().startsWith(folderPrefix) || info.isSymLink() || !info.isDir())
        return;
    try {
        if (info.absolutePath() != QFileInfo(AppPaths::privateTempDir()).absoluteFilePath())
            return;
    } catch (const std::runtime_error&) {
        return;
    }
    QDir(folder).removeRecursively();
}

PageDragMimeData::PageDragMimeData(PageDrag drag) : m_drag(std::move(drag))
{
    setData(PageDrag::mimeType(), m_drag.toJson());
}

PageDragMimeData::~PageDragMimeData()
{
    if (m_folder.isEmpty())
        return;
    const QString folder = m_folder;
    // The timer belongs to the application, as this object is gone when it fires; the lambda holds
    // its own copy of the path for the same reason. Without an application no timer can run, so
    // the folder goes at once.
    if (QCoreApplication* app = QCoreApplication::instance())
        QTimer::singleShot(exportLifetimeMs, app, [folder] { removeExportFolder(folder); });
    else
        removeExportFolder(folder);
}

QStringList PageDragMimeData::formats() const
{
    // The file is offered before it exists; only retrieveData makes it.
    return {PageDrag::mimeType(), QStringLiteral("text/uri-list")};
}

bool PageDragMimeData::hasFormat(const QString& mimeType) const
{
    return formats().contains(mimeType);
}

QVariant PageDragMimeData::retrieveData(const QString& mimeType, QMetaType type) const
{
    if (mimeType != QLatin1String("text/uri-list"))
        return QMimeData::retrieveData(mimeType, type);
    // The file is made once, the first time a receiver outside the program asks for it.
    if (m_file.isEmpty()) {
        // A failed export leaves m_file empty, so the next request tries again.
        try {
            m_file = PageDrag::exportPDF(m_drag.indices, m_drag.source);
            m_folder = QFileInfo(m_file).absolutePath();
        } catch (const PageDrag::ExportError&) {
            return {};
        }
    }
    const QUrl url = QUrl::fromLocalFile(m_file);
    // Requests for raw data get the uri-list text, whose lines end in CR LF; others get a list of
    // QUrl, the form QMimeData::urls() reads.
    if (type.id() == QMetaType::QByteArray || type.id() == QMetaType::QString)
        return url.toEncoded() + "\r\n";
    return QVariantList{url};
}

} // namespace parvel
