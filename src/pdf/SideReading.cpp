#include "pdf/SideReading.h"

#include "pdf/WindowedFile.h"

#include <fcntl.h>
#include <unistd.h>

namespace parvel::pdf::detail {

struct SideReading {
    std::mutex mutex;
    // What to open, taken from the document; the reading itself is opened on first use, under
    // its own lock, so that the document's lock isn't held while the file's cross-reference is
    // read again.
    int fd = -1;
    QByteArray bytes;
    QByteArray password;
    pdf_document* doc = nullptr;
    bool failed = false;

    ~SideReading()
    {
        if (doc)
            pdf_drop_document(ctx(), doc);
        if (fd >= 0)
            ::close(fd);
    }

    // Call locked.
    bool open()
    {
        if (doc || failed)
            return doc != nullptr;
        fz_context* c = ctx();
        fz_buffer* buf = nullptr;
        fz_stream* stm = nullptr;
        pdf_document* d = nullptr;
        const int file = fd;
        const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.constData());
        const size_t size = size_t(bytes.size());
        const char* pw = password.constData();
        fz_var(buf);
        fz_var(stm);
        fz_var(d);
        fz_try(c)
        {
            if (file >= 0) {
                stm = openWindowedDescriptor(c, file);
            } else {
                buf = fz_new_buffer_from_shared_data(c, data, size);
                stm = fz_open_buffer(c, buf);
            }
            d = pdf_open_document_with_stream(c, stm);
            if (pdf_needs_password(c, d) && !pdf_authenticate_password(c, d, pw))
                fz_throw(c, FZ_ERROR_GENERIC, "password");
        }
        fz_always(c)
        {
            fz_drop_stream(c, stm);
            fz_drop_buffer(c, buf);
        }
        fz_catch(c)
        {
            pdf_drop_document(c, d);
            d = nullptr;
        }
        doc = d;
        failed = !doc;
        return doc != nullptr;
    }
};

bool unchangedSinceRead(DocumentData& data)
{
    if (data.modifiedSinceOpen || data.changeCount > 0)
        return false;
    int dirty = 1;
    fz_var(dirty);
    fz_context* c = ctx();
    fz_try(c)
    {
        dirty = pdf_has_unsaved_changes(c, data.doc);
    }
    fz_catch(c)
    {
        dirty = 1;
    }
    return !dirty;
}

SidePage::SidePage(const PageRef& ref)
{
    int index = -1;
    {
        Lock lock(ref.doc->mutex);
        DocumentData& data = *ref.doc;
        try {
            index = pageIndexOf(data, ref.num);
        } catch (const Error&) {
            return;
        }
        // Asked after the index, whose look-up may mend the page tree (which changes it).
        if (index < 0 || ref.num <= 0 || !data.doc || !unchangedSinceRead(data))
            return;
        if (!data.side) {
            auto side = std::make_shared<SideReading>();
            if (data.file) {
                side->fd = ::fcntl(fileno(data.file), F_DUPFD_CLOEXEC, 0);
                if (side->fd < 0)
                    return;
            } else {
                side->bytes = data.source;
            }
            side->password = data.password;
            data.side = std::move(side);
        }
        m_side = data.side;
    }
    m_lock = std::unique_lock(m_side->mutex);
    if (!m_side->open())
        return;
    fz_context* c = ctx();
    pdf_document* doc = m_side->doc;
    const int num = ref.num;
    pdf_page* page = nullptr;
    fz_var(page);
    fz_try(c)
    {
        page = pdf_load_page(c, doc, index);
        // A page tree read another way than the document's own (one it mended) could give
        // another page here.
        if (pdf_to_num(c, page->obj) != num)
            fz_throw(c, FZ_ERROR_GENERIC, "another page");
    }
    fz_catch(c)
    {
        fz_drop_page(c, reinterpret_cast<fz_page*>(page));
        page = nullptr;
    }
    m_page = page;
}

SidePage::~SidePage()
{
    if (m_page)
        fz_drop_page(ctx(), reinterpret_cast<fz_page*>(m_page));
}

} // namespace parvel::pdf::detail
