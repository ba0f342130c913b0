#pragma once

#include <QByteArray>
#include <QList>
#include <QMimeData>
#include <QString>

#include <optional>
#include <stdexcept>

namespace parvel {

class DocState;

// Pages on their way from one window to another (or within one): page indices and the docID of
// the window they come from. The pages themselves are read only when the drop happens.
struct PageDrag {
    QList<int> indices;
    std::optional<QString> source;

    // The clipboard format of the JSON form.
    static QString mimeType();

    // {"indices": [...], "source": "..."}; "source" is left out when absent.
    QByteArray toJson() const;
    // Fails (nullopt) when the JSON is no object or has no "indices" array of integers.
    static std::optional<PageDrag> fromJson(const QByteArray& json);

    // Why an export failed.
    class ExportError : public std::runtime_error {
    public:
        enum class Kind { noSuchFile, folder, writeFailed };
        ExportError(Kind kind, const QString& what);
        Kind kind() const { return m_kind; }

    private:
        Kind m_kind;
    };
    // Writes the pages of the source window into a new PDF in a new folder of the program's
    // private temporary folder and answers its path. Throws ExportError.
    static QString exportPDF(const QList<int>& indices, const std::optional<QString>& source);
    // "D – page 3.pdf" or "D – pages 2-9.pdf" for the ascending `indices` (not empty).
    static QString exportFileName(const QString& documentName, const QList<int>& indices);
};

// The indices that name pages of a document of `pageCount` pages, ascending, each once. Indices
// arriving with a drop may come from another program or be stale.
QList<int> pagesInDocument(const QList<int>& indices, int pageCount);

// The document's display name: its file name without extension, or `fallback`.
QString documentName(const DocState& state, const QString& fallback);

// Pages dropped on a document before index `at`: copied in from another window, or moved within
// their own document. False when the payload names no page to take.
bool dropPageDrag(const PageDrag& drag, DocState& target, int at);
// The same for a drag's data: false when it carries no pages of this program.
bool dropPageDrag(const QMimeData* data, DocState& target, int at);

// Whether `path` is a page export of a drag, which goes a while after the drag: never a file
// to open as a document in its place.
bool isPageExport(const QString& path);

// Copies the listed pages of the window `source` into `target` at `at` as one undo step "Add
// Pages" and says so in the target's message line. Does nothing when that window is gone or none
// of the indices names a page of it.
void copyPagesFromWindow(const QList<int>& indices, const QString& source, DocState& target,
                         int at);

// The clipboard data of a page drag: the JSON form, and for other programs a PDF file written
// only when one of them asks for it. The written folder is removed a while after the drag.
class PageDragMimeData : public QMimeData {
    Q_OBJECT
public:
    explicit PageDragMimeData(PageDrag drag);
    ~PageDragMimeData() override;

    const PageDrag& drag() const { return m_drag; }
    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;
    // The folder of the exported file, when one was written.
    QString exportFolder() const { return m_folder; }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    PageDrag m_drag;
    mutable QString m_folder;
    mutable QString m_file;
};

// Removes an export folder made by PageDrag::exportPDF (only such a folder).
void removeExportFolder(const QString& folder);

} // namespace parvel
