#pragma once

#include "pdf/Error.h"
#include "pdf/Geometry.h"
#include "pdf/Page.h"
#include "pdf/PageWorkStop.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>

class QObject;

namespace parvel::pdf {

namespace detail {
struct DocumentData;
}
class OutlineItem;
struct Destination;

// A PDF document. Copies of a Document refer to the same document (like every handle of this
// layer). All calls are safe from any thread: each holds the document's lock.
class Document {
public:
    Document() = default;

    // Throws Error: Kind::NotAPDF, Kind::Damaged, Kind::NeedsPassword (no or an empty password
    // given for a protected file) or Kind::WrongPassword.
    // open() reads the file as it needs it, like other readers: replace the file by renaming a
    // new one over it (as writeToFile does), never by rewriting it in place, while it is open.
    static Document open(const QString& path, const QString& password = {});
    // As above, and starts taking the SHA-256 digest (32 bytes) of the whole file on another
    // thread, which `sha256` delivers when it is done (get() throws Error when the file can't be
    // read). The digest is read a chunk at a time from the same open file the document reads
    // from: it is of exactly the bytes opened, the file is never held in memory whole, and the
    // caller may go on (draw a page, say) meanwhile. Setting `stop` ends the hashing within one
    // chunk (get() then throws), so that closing a large file never waits for its digest.
    static Document open(const QString& path, const QString& password,
                         std::shared_future<QByteArray>* sha256,
                         std::shared_ptr<std::atomic<bool>> stop = {});
    static Document openData(const QByteArray& bytes, const QString& password = {});
    // Starts taking the SHA-256 digest of the file this document was opened from, as open()
    // with `sha256` does, from the same open file: it is of exactly the bytes opened even when
    // another file was renamed over its name since. An invalid future for a document that was
    // not opened from a file.
    std::shared_future<QByteArray> hashSource(std::shared_ptr<std::atomic<bool>> stop = {}) const;
    // A new document with no pages.
    static Document create();

    bool isNull() const { return !d; }
    explicit operator bool() const { return d != nullptr; }
    bool operator==(const Document& other) const { return d == other.d; }

    int pageCount() const;
    // Whether the pages after the first are left for a worker to read (readPageTreeAside): the
    // file opened on its first page alone, its tree is long (a short one is read when first
    // needed), nothing changed since and no such read has ended yet. page(0) is then the first
    // page without reading further; whatever asks for more pages (pageCount() among them) reads
    // the whole tree first, on its own thread.
    bool pageTreePending() const;
    // Reads the whole page tree on a worker, from another opening of the file, without holding
    // this document, and takes its pages (and each page's boxes, so that sizing every page loads
    // no page of this document) when the tree needs no mending and nothing changed meanwhile;
    // otherwise leaves the tree to be checked when first needed. Started by the first call; the
    // calls after it get the same read, which the answer waits for. Ready at once when there is
    // nothing to read. stopReadingPageTreeAside() ends it early, taking nothing.
    std::shared_future<void> readPageTreeAside() const;
    // Calls `then` on `context`'s thread once that read has ended (soon, when it has already);
    // never once `context` is gone. With `start`, starts the read when it hasn't started;
    // without, the read waits for a call of readPageTreeAside() (or for whatever needs every
    // page first, which runs it), so that it doesn't compete with drawing the first page.
    void whenPageTreeRead(QObject* context, std::function<void()> then, bool start = true) const;
    void stopReadingPageTreeAside() const;
    Page page(int index) const; // throws Error for an index out of range
    QList<Page> pages() const;
    int indexOf(const Page& page) const; // -1 when the page is not in this document
    // The page dictionaries' object numbers in page order: two equal lists mean the same pages
    // in the same places.
    QList<int> pageOrder() const;

    // Adds a blank page of the given size (points) at `index` (pageCount() appends).
    Page insertBlankPage(int index, QSizeF size);

    // A new page of this document, not yet in its page tree: insert it with insertPage.
    Page createPage(QSizeF size);

    // Page-tree edits move page objects; they never copy them. A removed page stays a valid
    // page of this document (with its annotations) and can be inserted again.
    // `page` must belong to this document and be out of its page tree.
    void insertPage(int index, const Page& page);
    Page removePage(int index);
    // Moves the page at `from` so that it ends up at index `to`.
    void movePage(int from, int to);
    // Makes the page tree exactly `pages`, in order (each a page of this document).
    void setPages(const QList<Page>& pages);

    // Copies pages of this or another document into this one. The copies are out of the page
    // tree (insert them with insertPage). Annotations, links and form fields come along: links
    // between copied pages point at the copies, links to pages of another document that were
    // not copied are dropped, and copied widgets are registered as form fields (renamed when
    // their name is taken). All sources must come from one document.
    QList<Page> copyPages(const QList<Page>& sources);

    // Puts `incoming` in the place of the page at `index` and answers the page taken out, which
    // stays a page of this document (for undo). A page of another document is copied in first;
    // that document must be a rewritten copy of this one, because the copy's links to its other
    // pages are led to this document's pages at the same places.
    // The form and the references follow the swap: the outgoing page's widgets leave
    // /AcroForm/Fields and the incoming page's join it, and links, bookmarks and named
    // destinations that led to the outgoing page lead to the incoming one. Swapping the outgoing
    // page back reverses both.
    Page swapPage(int index, const Page& incoming);
    Page copyPage(const Page& source);

    // The outline's root item, null when the document has none.
    OutlineItem outlineRoot() const;
    // The root, made empty first when the document has none.
    OutlineItem ensureOutlineRoot();
    // A new item out of the tree; insert it with OutlineItem::insertChild.
    OutlineItem createOutlineItem(const std::optional<QString>& label,
                                  const std::optional<Destination>& destination);
    // The index of the page a named destination leads to, -1 when there is none.
    int resolveNamedDestination(const QString& name) const;

    // Document information ("Title", "Author", "Subject", "Keywords", "Creator", "Producer",
    // "CreationDate", "ModDate"); an empty value removes the entry.
    QString info(const QString& key) const;
    void setInfo(const QString& key, const QString& value);
    // The XMP metadata stream, empty when there is none.
    QByteArray xmpMetadata() const;
    void setXmpMetadata(const QByteArray& xml);

    // Counts every change made through this layer.
    quint64 changeCount() const;

    // Whether anything of this document was redacted since it was opened. The bytes it was read
    // from still hold what the redaction removed, so from then on it is only ever written whole,
    // never as an update appended to them.
    bool wasRedacted() const;
    // For a redaction made elsewhere whose page was swapped in here (the text engine's).
    void noteRedaction();
    // A number no other document opened or created in this run has (0 for a null document).
    quint64 serial() const;

    // For the other files of this layer.
    const std::shared_ptr<detail::DocumentData>& data() const { return d; }
    explicit Document(std::shared_ptr<detail::DocumentData> data) : d(std::move(data)) {}

private:
    std::shared_ptr<detail::DocumentData> d;
};

// The SHA-256 digest (32 bytes) of `bytes`.
QByteArray sha256(const QByteArray& bytes);

} // namespace parvel::pdf
