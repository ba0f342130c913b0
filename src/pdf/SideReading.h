#pragma once

// Internal to src/pdf: a second reading of a document's file for the work that decodes a page's
// content (recording its drawing, reading its text).

#include "pdf/Internal.h"

#include <memory>
#include <mutex>
#include <optional>

namespace parvel::pdf::detail {

struct SideReading;
struct SideReader;

// What a side page was read from: the document at one change count, either its file as opened
// or a copy of it as edited. See stillShown.
struct SideStamp {
    bool valid = false;
    bool file = false;
    quint64 change = 0;
    // MuPDF still called the document changed once the copy was made (see SideReading), so its
    // flag can't tell a later change: the change count does, and the number of objects, which
    // grows with a change MuPDF makes on its own.
    bool flagStuck = false;
    int objects = 0;
};

// One page of the side reading of its document: the document opened a second time, used by one
// thread at a time (a few such readings of one document decode pages side by side). Decoding a
// page's content can take as long as its limits allow (a hostile picture decodes for seconds); done
// on the document itself, it would hold the document's lock that long, and the window's thread,
// which reads page sizes and the like and makes every edit under that lock, would wait for it.
// While the document is unchanged since it was read, the side reading is its file opened again.
// Once it has changed, it is a copy of the document as it is, made again after each change when
// a page is next decoded: where the file allows, the file (read again without the document's lock)
// and one update holding the changes, written under the lock; else the whole document written
// plainly under it. No content is decoded for either.
//
// The page is loaded (null when the side reading doesn't give the same page, or no copy could be
// made) and its reading kept to this thread while this lives. Never take the document's lock
// while one lives: the document's lock is always taken first. Throws nothing.
class SidePage {
public:
    explicit SidePage(const PageRef& ref);
    ~SidePage();
    SidePage(const SidePage&) = delete;
    SidePage& operator=(const SidePage&) = delete;

    pdf_page* get() const { return m_page; }
    explicit operator bool() const { return m_page != nullptr; }
    // What the page was read from, for stillShown.
    SideStamp stamp() const { return m_stamp; }

private:
    std::shared_ptr<SideReading> m_side;
    SideReader* m_reader = nullptr;
    pdf_page* m_page = nullptr;
    SideStamp m_stamp;
};

// The file (an open descriptor, or else bytes in memory) read once more: null when it can't be.
// The descriptor stays the caller's, and must outlive the document.
pdf_document* openReading(int fd, const QByteArray& bytes, const QByteArray& password);

// A reading of a document's file opened by a thread of its own (the file opened again from a
// descriptor, or from bytes, that it reads from and now owns); let go with this unless a pool of
// side readings takes it (adoptReading).
class OpenedReading {
public:
    OpenedReading(pdf_document* doc, int fd, QByteArray bytes)
        : m_doc(doc), m_fd(fd), m_bytes(std::move(bytes))
    {
    }
    ~OpenedReading();
    OpenedReading(const OpenedReading&) = delete;
    OpenedReading& operator=(const OpenedReading&) = delete;

    pdf_document* get() const { return m_doc; }

private:
    friend void adoptReading(const std::shared_ptr<DocumentData>&, std::unique_ptr<OpenedReading>);
    pdf_document* m_doc = nullptr;
    int m_fd = -1;
    QByteArray m_bytes;
};

// Takes `reading` as an idle side reading of `data`, so that the next page decoded aside needn't
// open the file again: unless the document changed since it was read, or has all the idle
// readings it keeps, in which case the reading is let go. Call without the document's lock.
void adoptReading(const std::shared_ptr<DocumentData>& data, std::unique_ptr<OpenedReading> reading);

// The document's file opened once more for one thread's own long read of it, outside the pool of
// readings (pages would wait for a reading held that long). Empty when the document changed
// since it was read or the file can't be opened again. Takes the document's lock for a moment:
// make it without holding the lock.
class FileAgain {
public:
    explicit FileAgain(DocumentData& data);
    ~FileAgain();
    FileAgain(const FileAgain&) = delete;
    FileAgain& operator=(const FileAgain&) = delete;

    pdf_document* get() const { return m_doc; }
    explicit operator bool() const { return m_doc != nullptr; }

private:
    int m_fd = -1;
    QByteArray m_bytes; // read by the opening for as long as it lives
    pdf_document* m_doc = nullptr;
};

// Whether the document is unchanged since it was read, so that its file still shows it. Call
// locked.
bool unchangedSinceRead(DocumentData& data);

// Whether what a side page read (its stamp) still shows the document: nothing changed since.
// Call locked.
bool stillShown(DocumentData& data, const SideStamp& stamp);

// The document as it is now, in bytes that open to the same objects under the same numbers:
// the bytes it was read from (`base`, read from its file when not given) and one incremental
// update after them, none when it can't have one; or the whole document written plainly (none
// when that fails). Both clear MuPDF's own changed flag, unless writing sets it again (see
// SideStamp). Call locked. The update is written alone, without the bytes before it, so that
// joining the two (a copy of the whole file) is left until the lock is let go.
struct UpdatedSource {
    QByteArray base;   // empty when the update holds the whole file
    QByteArray update; // written to follow `base`'s last byte
};
std::optional<UpdatedSource> updatedSource(const std::shared_ptr<DocumentData>& data,
                                           std::optional<QByteArray> base = std::nullopt);
std::optional<QByteArray> plainCopy(pdf_document* doc);

// All the bytes of the file open at `fd`, read from its start. Throws Error.
QByteArray readWhole(int fd);

} // namespace parvel::pdf::detail
