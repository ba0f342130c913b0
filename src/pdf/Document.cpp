#include "pdf/Document.h"

#include "pdf/Internal.h"

#include <QFile>
#include <QFileInfo>

namespace parvel::pdf {

using detail::DocumentData;
using detail::Lock;

namespace {

bool looksLikePDF(const QByteArray& head)
{
    // Readers accept the header anywhere in the first kilobyte.
    return head.left(1024).contains("%PDF-");
}

std::shared_ptr<DocumentData> openBuffer(const QByteArray& bytes, const QString& password,
                                         const QString& name)
{
    if (!looksLikePDF(bytes))
        throw Error(Error::Kind::NotAPDF, QStringLiteral("“%1” isn't a PDF file.").arg(name));

    auto data = std::make_shared<DocumentData>();
    fz_context* c = ctx();
    fz_buffer* buf = nullptr;
    fz_stream* stm = nullptr;
    pdf_document* doc = nullptr;
    bool failed = false;
    fz_var(buf);
    fz_var(stm);
    fz_var(doc);
    fz_try(c)
    {
        // The document reads from the buffer for as long as it lives; the buffer owns a copy.
        buf = fz_new_buffer_from_copied_data(c, reinterpret_cast<const unsigned char*>(bytes.constData()),
                                             static_cast<size_t>(bytes.size()));
        stm = fz_open_buffer(c, buf);
        doc = pdf_open_document_with_stream(c, stm);
        // Touch the page tree now, so a file broken beyond repair fails here and not later.
        pdf_count_pages(c, doc);
    }
    fz_always(c)
    {
        fz_drop_stream(c, stm);
        fz_drop_buffer(c, buf);
    }
    fz_catch(c)
    {
        failed = true;
    }
    if (failed) {
        if (doc)
            pdf_drop_document(c, doc);
        throw Error(Error::Kind::Damaged,
                    QStringLiteral("“%1” is damaged and can't be opened.").arg(name));
    }
    data->doc = doc;

    if (pdf_needs_password(c, doc)) {
        if (password.isEmpty())
            throw Error(Error::Kind::NeedsPassword,
                        QStringLiteral("“%1” is protected. Enter its password to open it.").arg(name));
        const QByteArray pw = password.toUtf8();
        if (!pdf_authenticate_password(c, doc, pw.constData()))
            throw Error(Error::Kind::WrongPassword,
                        QStringLiteral("That password doesn't open “%1”.").arg(name));
    }
    return data;
}

} // namespace

Document Document::open(const QString& path, const QString& password)
{
    QFile file(path);
    const QString name = QFileInfo(path).fileName();
    if (!file.open(QIODevice::ReadOnly))
        throw Error(Error::Kind::Io, QStringLiteral("“%1” couldn't be read: %2").arg(name, file.errorString()));
    return Document(openBuffer(file.readAll(), password, name));
}

Document Document::openData(const QByteArray& bytes, const QString& password)
{
    return Document(openBuffer(bytes, password, QStringLiteral("The document")));
}

Document Document::create()
{
    auto data = std::make_shared<DocumentData>();
    PV_FZ(data->doc = pdf_create_document(pv_c_));
    return Document(std::move(data));
}

int Document::pageCount() const
{
    if (!d)
        return 0;
    Lock lock(d->mutex);
    int n = 0;
    PV_FZ(n = pdf_count_pages(pv_c_, d->doc));
    return n;
}

Page Document::page(int index) const
{
    if (!d)
        throw Error(QStringLiteral("There is no document."));
    Lock lock(d->mutex);
    if (index < 0 || index >= pageCount())
        throw Error(QStringLiteral("Page %1 doesn't exist.").arg(index + 1));
    int num = 0;
    fz_var(num);
    PV_FZ(num = pdf_to_num(pv_c_, pdf_lookup_page_obj(pv_c_, d->doc, index)));
    return Page(std::make_shared<detail::PageRef>(detail::PageRef{d, num}));
}

QList<Page> Document::pages() const
{
    QList<Page> out;
    if (!d)
        return out;
    Lock lock(d->mutex);
    const int n = pageCount();
    for (int i = 0; i < n; ++i)
        out.append(page(i));
    return out;
}

int Document::indexOf(const Page& page) const
{
    if (!d || page.isNull() || page.ref()->doc != d)
        return -1;
    return page.index();
}

Page Document::insertBlankPage(int index, QSizeF size)
{
    Lock lock(d->mutex);
    const int count = pageCount();
    if (index < 0 || index > count)
        throw Error(QStringLiteral("A page can't be inserted at position %1.").arg(index + 1));
    const fz_rect box{0, 0, static_cast<float>(size.width()), static_cast<float>(size.height())};
    int num = 0;
    fz_var(num);
    fz_context* c = ctx();
    pdf_obj* resources = nullptr;
    fz_buffer* contents = nullptr;
    pdf_obj* page = nullptr;
    fz_var(resources);
    fz_var(contents);
    fz_var(page);
    fz_try(c)
    {
        resources = pdf_new_dict(c, d->doc, 1);
        contents = fz_new_buffer(c, 0);
        page = pdf_add_page(c, d->doc, box, 0, resources, contents);
        pdf_insert_page(c, d->doc, index, page);
        num = pdf_to_num(c, page);
    }
    fz_always(c)
    {
        pdf_drop_obj(c, page);
        fz_drop_buffer(c, contents);
        pdf_drop_obj(c, resources);
    }
    fz_catch(c)
    {
        rethrow(c, "The page couldn't be added");
    }
    ++d->changeCount;
    return Page(std::make_shared<detail::PageRef>(detail::PageRef{d, num}));
}

quint64 Document::changeCount() const
{
    if (!d)
        return 0;
    Lock lock(d->mutex);
    return d->changeCount;
}

} // namespace parvel::pdf
