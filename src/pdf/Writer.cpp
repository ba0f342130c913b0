#include "pdf/Writer.h"

#include "pdf/Internal.h"

#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/Buffer.hh>

#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace parvel::pdf {

using detail::Lock;

namespace {

// Owns a pdf_document for the length of one write.
struct OwnedDocument {
    pdf_document* doc = nullptr;
    ~OwnedDocument()
    {
        if (doc)
            pdf_drop_document(ctx(), doc);
    }
};

QByteArray writeDocument(pdf_document* doc, const pdf_write_options& opts, const char* what)
{
    fz_context* c = ctx();
    fz_buffer* buf = nullptr;
    fz_output* out = nullptr;
    fz_var(buf);
    fz_var(out);
    fz_try(c)
    {
        buf = fz_new_buffer(c, 64 * 1024);
        out = fz_new_output_with_buffer(c, buf);
        pdf_write_document(c, doc, out, const_cast<pdf_write_options*>(&opts));
        fz_close_output(c, out);
    }
    fz_always(c)
    {
        fz_drop_output(c, out);
    }
    fz_catch(c)
    {
        fz_drop_buffer(c, buf);
        rethrow(c, what);
    }
    QByteArray bytes = detail::toByteArray(buf);
    fz_drop_buffer(c, buf);
    return bytes;
}

// The live document as it is, without renumbering anything in it.
QByteArray plainBytes(pdf_document* doc)
{
    pdf_write_options opts = pdf_default_write_options;
    opts.do_garbage = 0;
    opts.do_compress = 0;
    opts.do_encrypt = PDF_ENCRYPT_KEEP;
    return writeDocument(doc, opts, "The document couldn't be written");
}

void reopen(OwnedDocument& copy, const QByteArray& bytes, const QByteArray& password)
{
    fz_context* c = ctx();
    fz_buffer* buf = nullptr;
    fz_stream* stm = nullptr;
    fz_var(buf);
    fz_var(stm);
    int authenticated = 1;
    fz_var(authenticated);
    fz_try(c)
    {
        // Shared, not copied: the caller keeps the bytes alive longer than the copy.
        buf = fz_new_buffer_from_shared_data(c, reinterpret_cast<const unsigned char*>(bytes.constData()),
                                             static_cast<size_t>(bytes.size()));
        stm = fz_open_buffer(c, buf);
        copy.doc = pdf_open_document_with_stream(c, stm);
        if (pdf_needs_password(c, copy.doc))
            authenticated = pdf_authenticate_password(c, copy.doc, password.constData());
    }
    fz_always(c)
    {
        fz_drop_stream(c, stm);
        fz_drop_buffer(c, buf);
    }
    fz_catch(c)
    {
        rethrow(c, "The written document couldn't be read back");
    }
    if (!authenticated)
        throw Error(QStringLiteral("The written document couldn't be read back."));
}

// Opens the file at `path` as the copy to clean; false when it can't be read.
bool reopenFile(OwnedDocument& copy, const QByteArray& path, const QByteArray& password)
{
    fz_context* c = ctx();
    fz_stream* stm = nullptr;
    fz_var(stm);
    bool opened = true;
    int authenticated = 1;
    fz_var(opened);
    fz_var(authenticated);
    fz_try(c)
    {
        stm = fz_open_file(c, path.constData());
        copy.doc = pdf_open_document_with_stream(c, stm);
        if (pdf_needs_password(c, copy.doc))
            authenticated = pdf_authenticate_password(c, copy.doc, password.constData());
    }
    fz_always(c)
    {
        fz_drop_stream(c, stm);
    }
    fz_catch(c)
    {
        opened = false;
    }
    if (!opened || !authenticated) {
        if (copy.doc)
            pdf_drop_document(c, copy.doc);
        copy.doc = nullptr;
        return false;
    }
    return true;
}

bool contains(const std::vector<int>& sorted, int num)
{
    return std::binary_search(sorted.begin(), sorted.end(), num);
}

// Drops from a field list every widget in `dead`, and every field left without kids.
void pruneFields(fz_context* c, pdf_obj* list, const std::vector<int>& dead, int depth)
{
    if (depth > 32)
        return;
    for (int i = pdf_array_len(c, list) - 1; i >= 0; --i) {
        pdf_obj* field = pdf_array_get(c, list, i);
        pdf_obj* kids = pdf_dict_get(c, field, PDF_NAME(Kids));
        if (pdf_is_array(c, kids)) {
            const bool hadKids = pdf_array_len(c, kids) > 0;
            pruneFields(c, kids, dead, depth + 1);
            if (hadKids && pdf_array_len(c, kids) == 0)
                pdf_array_delete(c, list, i);
        } else if (contains(dead, pdf_to_num(c, field))) {
            pdf_array_delete(c, list, i);
        }
    }
}

void dropDestination(fz_context* c, pdf_obj* item)
{
    pdf_dict_del(c, item, PDF_NAME(Dest));
    pdf_obj* action = pdf_dict_get(c, item, PDF_NAME(A));
    if (pdf_name_eq(c, pdf_dict_get(c, action, PDF_NAME(S)), PDF_NAME(GoTo)))
        pdf_dict_del(c, item, PDF_NAME(A));
}

void cutOutlineDestinations(fz_context* c, pdf_document* doc, pdf_obj* first,
                            const std::vector<int>& dead, int depth)
{
    if (depth > 64)
        return;
    int guard = 0;
    for (pdf_obj* item = first; pdf_is_dict(c, item) && guard < 100000;
         item = pdf_dict_get(c, item, PDF_NAME(Next)), ++guard) {
        if (contains(dead, detail::destinationPageNum(c, doc, item)))
            dropDestination(c, item);
        cutOutlineDestinations(c, doc, pdf_dict_get(c, item, PDF_NAME(First)), dead, depth + 1);
    }
}

bool isPageObject(fz_context* c, pdf_document* doc, int num)
{
    int page = 0;
    fz_var(page);
    fz_try(c)
    {
        pdf_obj* obj = pdf_load_object(c, doc, num);
        page = pdf_name_eq(c, pdf_dict_get(c, obj, PDF_NAME(Type)), PDF_NAME(Page));
        pdf_drop_obj(c, obj);
    }
    fz_catch(c)
    {
        page = 0; // an unreadable object is dropped by the collection anyway
    }
    return page != 0;
}

// Object numbers of a page's annotations, or of the pages in the page tree.
std::vector<int> annotationNums(pdf_document* doc, int pageNum)
{
    int n = 0;
    pdf_obj* annots = nullptr;
    detail::guarded("The document couldn't be written", [&](fz_context* c) {
        pdf_obj* page = pdf_load_object(c, doc, pageNum);
        pdf_drop_obj(c, page); // the document keeps it
        annots = pdf_dict_get(c, page, PDF_NAME(Annots));
        n = pdf_array_len(c, annots);
    });
    std::vector<int> nums(static_cast<size_t>(n));
    int* data = nums.data();
    detail::guarded("The document couldn't be written", [&](fz_context* c) {
        for (int i = 0; i < n; ++i)
            data[i] = pdf_to_num(c, pdf_array_get(c, annots, i));
    });
    return nums;
}

std::vector<int> livePageNums(pdf_document* doc)
{
    int count = 0;
    detail::guarded("The document couldn't be written", [&](fz_context* c) { count = pdf_count_pages(c, doc); });
    std::vector<int> live(static_cast<size_t>(count));
    int* data = live.data();
    detail::guarded("The document couldn't be written", [&](fz_context* c) {
        for (int i = 0; i < count; ++i)
            data[i] = pdf_to_num(c, pdf_lookup_page_obj(c, doc, i));
    });
    std::sort(live.begin(), live.end());
    return live;
}

// Finds page dictionaries that are not in the page tree: pages deleted or replaced in the
// live document, kept there for undo, or orphaned in the original file.
std::vector<int> deadPages(pdf_document* doc)
{
    int len = 0;
    detail::guarded("The document couldn't be written", [&](fz_context* c) { len = pdf_xref_len(c, doc); });
    const std::vector<int> live = livePageNums(doc);
    std::vector<int> dead;
    fz_context* c = ctx();
    for (int num = 1; num < len; ++num) {
        if (isPageObject(c, doc, num) && !contains(live, num))
            dead.push_back(num);
    }
    return dead;
}

void cutReferences(pdf_document* doc, const std::vector<int>& dead, const std::vector<int>& deadAnnots)
{
    detail::guarded("The document couldn't be written", [&](fz_context* c) {
        pdf_obj* root = pdf_dict_get(c, pdf_trailer(c, doc), PDF_NAME(Root));
        pruneFields(c, pdf_dict_getp(c, root, "AcroForm/Fields"), deadAnnots, 0);
        cutOutlineDestinations(c, doc, pdf_dict_getp(c, root, "Outlines/First"), dead, 0);
        const int count = pdf_count_pages(c, doc);
        for (int i = 0; i < count; ++i) {
            pdf_obj* annots = pdf_dict_get(c, pdf_lookup_page_obj(c, doc, i), PDF_NAME(Annots));
            const int n = pdf_array_len(c, annots);
            for (int k = 0; k < n; ++k) {
                pdf_obj* annot = pdf_array_get(c, annots, k);
                if (contains(dead, detail::destinationPageNum(c, doc, annot)))
                    dropDestination(c, annot);
            }
        }
        for (int num : dead)
            pdf_update_object(c, doc, num, PDF_NULL);
    });
}

// Cuts every path by which a dead page could reach the output: bookmarks and links that lead
// there lose their destination, its widgets leave the form, and the page object itself becomes
// null so that whatever else still names it (named destinations, structure elements) keeps
// nothing of it alive.
void removeDeadPages(pdf_document* doc)
{
    const std::vector<int> dead = deadPages(doc);
    if (dead.empty())
        return;
    std::vector<int> deadAnnots;
    for (int num : dead) {
        const std::vector<int> nums = annotationNums(doc, num);
        deadAnnots.insert(deadAnnots.end(), nums.begin(), nums.end());
    }
    std::sort(deadAnnots.begin(), deadAnnots.end());
    cutReferences(doc, dead, deadAnnots);
}

QByteArray randomPassword()
{
    QByteArray bytes(24, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 6);
    return bytes.toHex();
}

void setPasswords(pdf_write_options& opts, const Encryption& e)
{
    QByteArray user = e.userPassword.toUtf8();
    QByteArray owner = e.ownerPassword.toUtf8();
    if (owner.isEmpty())
        owner = user.isEmpty() ? randomPassword() : user;
    if (user.size() >= int(sizeof opts.upwd_utf8) || owner.size() >= int(sizeof opts.opwd_utf8))
        throw Error(QStringLiteral("The password is too long."));
    std::memcpy(opts.upwd_utf8, user.constData(), static_cast<size_t>(user.size()) + 1);
    std::memcpy(opts.opwd_utf8, owner.constData(), static_cast<size_t>(owner.size()) + 1);
}

// MuPDF 1.21 writes no object streams, and cannot keep a file's encryption while collecting
// garbage; qpdf finishes the cleaned file in those cases. `protectedSource` is the document as
// it was written with its own encryption, whose parameters are copied.
QByteArray finishWithQpdf(const QByteArray& bytes, const WriteOptions& options,
                          const QByteArray& protectedSource, const QByteArray& password)
{
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("document", bytes.constData(), static_cast<size_t>(bytes.size()));
        QPDF source;
        source.setSuppressWarnings(true);
        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        writer.setObjectStreamMode(options.objectStreams ? qpdf_o_generate : qpdf_o_disable);
        if (options.encryption) {
            const Encryption& e = *options.encryption;
            const unsigned p = e.permissions;
            const QByteArray user = e.userPassword.toUtf8();
            QByteArray owner = e.ownerPassword.toUtf8();
            if (owner.isEmpty())
                owner = user.isEmpty() ? randomPassword() : user;
            const qpdf_r3_print_e print = (p & PermitPrintHighQuality) && (p & PermitPrint)
                                              ? qpdf_r3p_full
                                              : ((p & PermitPrint) ? qpdf_r3p_low : qpdf_r3p_none);
            writer.setR6EncryptionParameters(user.constData(), owner.constData(),
                                             p & PermitAccessibility, p & PermitCopy,
                                             p & PermitAssemble, p & PermitAnnotate,
                                             p & PermitFillForms, p & PermitModify, print, true);
        } else if (!protectedSource.isEmpty()) {
            source.processMemoryFile("original", protectedSource.constData(),
                                     static_cast<size_t>(protectedSource.size()), password.constData());
            writer.copyEncryptionParameters(source);
        }
        writer.write();
        const std::shared_ptr<Buffer> out = writer.getBufferSharedPointer();
        return QByteArray(reinterpret_cast<const char*>(out->getBuffer()),
                          static_cast<qsizetype>(out->getSize()));
    } catch (const std::exception& e) {
        throw Error(QStringLiteral("The document couldn't be written: %1").arg(QString::fromUtf8(e.what())));
    }
}

// Cleans a copy of the document and writes it: the steps shared by writing to memory and to a
// file.
class CleanCopy {
public:
    CleanCopy(const Document& document, const WriteOptions& options) : m_options(options)
    {
        if (document.isNull())
            throw Error(QStringLiteral("There is no document to write."));
        const auto& d = document.data();
        {
            Lock lock(d->mutex);
            m_password = d->password;
            int dirty = 0;
            detail::guarded("The document couldn't be written", [&](fz_context* c) {
                dirty = pdf_has_unsaved_changes(c, d->doc);
            });
            // Once changed, always written out: writing may clear MuPDF's flag again.
            if (dirty || d->changeCount > 0)
                d->modifiedSinceOpen = true;
            // An untouched document is its source, bytes or file; no need to write it out first.
            // The file is read again through our own descriptor of it, which still reaches the
            // file opened even when another one was renamed over its name since.
            if (!d->modifiedSinceOpen && d->source.isEmpty() && d->file) {
                m_sourcePath = "/proc/self/fd/" + QByteArray::number(fileno(d->file));
                if (!reopenFile(m_copy, m_sourcePath, m_password))
                    m_sourcePath.clear();
            }
            if (m_sourcePath.isEmpty())
                m_plain = !d->modifiedSinceOpen && !d->source.isEmpty() ? d->source : plainBytes(d->doc);
        }
        if (!m_copy.doc)
            reopen(m_copy, m_plain, m_password);
        removeDeadPages(m_copy.doc);

        switch (options.garbage) {
        case WriteOptions::Garbage::Collect: m_opts.do_garbage = 1; break;
        case WriteOptions::Garbage::Compact: m_opts.do_garbage = 2; break;
        case WriteOptions::Garbage::Deduplicate: m_opts.do_garbage = 3; break;
        }
        m_opts.do_compress = options.compress;
        m_opts.do_compress_images = options.compress;
        m_opts.do_compress_fonts = options.compress;
        // A protected document stays protected: qpdf copies its encryption onto the cleaned file.
        m_keepProtection = !options.encryption && !m_password.isEmpty();
        m_viaQpdf = options.objectStreams || m_keepProtection;
        if (m_keepProtection && m_plain.isEmpty())
            m_plain = sourceFileBytes(); // qpdf copies the encryption from the file's own bytes
        m_opts.do_encrypt = PDF_ENCRYPT_NONE;
        if (options.encryption && !m_viaQpdf) {
            m_opts.do_encrypt = PDF_ENCRYPT_AES_256;
            m_opts.permissions = static_cast<int>(options.encryption->permissions | 0xFFFFF0C0u);
            setPasswords(m_opts, *options.encryption);
        }
    }

    QByteArray toBytes()
    {
        QByteArray out = writeDocument(m_copy.doc, m_opts, "The document couldn't be written");
        if (m_viaQpdf)
            out = finishWithQpdf(out, m_options, m_keepProtection ? m_plain : QByteArray(), m_password);
        return out;
    }

    // Writes straight to a temporary file beside `path` and renames it over `path`, so that a
    // large document is never held twice in memory and the old file stays whole until then.
    void toFile(const QString& path)
    {
        const QString name = QFileInfo(path).fileName();
        if (m_viaQpdf) {
            writeAtomically(toBytes(), path);
            return;
        }
        QTemporaryFile temp(QFileInfo(path).absolutePath() + QStringLiteral("/.") + name + QStringLiteral(".XXXXXX"));
        if (!temp.open())
            throw Error(Error::Kind::Io, QStringLiteral("“%1” couldn't be saved: %2").arg(name, temp.errorString()));
        const QByteArray tempPath = QFile::encodeName(temp.fileName());
        fz_context* c = ctx();
        fz_output* out = nullptr;
        fz_var(out);
        bool failed = false;
        fz_try(c)
        {
            out = fz_new_output_with_path(c, tempPath.constData(), 0);
            pdf_write_document(c, m_copy.doc, out, &m_opts);
            fz_close_output(c, out);
        }
        fz_always(c)
        {
            fz_drop_output(c, out);
        }
        fz_catch(c)
        {
            failed = true;
        }
        if (failed)
            throw Error(Error::Kind::Io, QStringLiteral("“%1” couldn't be saved: %2").arg(name, QString::fromUtf8(fz_caught_message(c))));
        // MuPDF replaces the file it writes to, so reach the new one by its name.
        QFile written(temp.fileName());
        if (!written.open(QIODevice::ReadOnly) || ::fsync(written.handle()) != 0)
            throw Error(Error::Kind::Io, QStringLiteral("“%1” couldn't be saved: the disk didn't take it.").arg(name));
        written.close();
        // The new file takes the place, and the access rights, of the old one (a new file has
        // the rights the umask gives it).
        if (QFileInfo::exists(path))
            QFile::setPermissions(temp.fileName(), QFile::permissions(path));
        if (::rename(QFile::encodeName(temp.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
            throw Error(Error::Kind::Io, QStringLiteral("“%1” couldn't be saved: %2").arg(name, QString::fromLocal8Bit(std::strerror(errno))));
        temp.setAutoRemove(false);
    }

private:
    QByteArray sourceFileBytes() const
    {
        QFile file(QFile::decodeName(m_sourcePath));
        if (!file.open(QIODevice::ReadOnly))
            throw Error(Error::Kind::Io, QStringLiteral("The document couldn't be read again: %1").arg(file.errorString()));
        return file.readAll();
    }

    static void writeAtomically(const QByteArray& bytes, const QString& path)
    {
        const QString name = QFileInfo(path).fileName();
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            throw Error(Error::Kind::Io, QStringLiteral("“%1” couldn't be saved: %2").arg(name, file.errorString()));
        if (file.write(bytes) != bytes.size() || !file.commit())
            throw Error(Error::Kind::Io, QStringLiteral("“%1” couldn't be saved: %2").arg(name, file.errorString()));
    }

    WriteOptions m_options;
    QByteArray m_plain;
    QByteArray m_sourcePath; // the untouched file the copy was opened from, if it was
    QByteArray m_password;
    OwnedDocument m_copy; // after m_plain: it reads from those bytes and must go first
    pdf_write_options m_opts = pdf_default_write_options;
    bool m_keepProtection = false;
    bool m_viaQpdf = false;
};

} // namespace

QByteArray writeToBytes(const Document& document, const WriteOptions& options)
{
    return CleanCopy(document, options).toBytes();
}

QByteArray writePageToBytes(const Page& page, const WriteOptions& options)
{
    if (page.isNull())
        throw Error(QStringLiteral("There is no page to write."));
    Document single = Document::create();
    single.insertPage(0, single.copyPage(page));
    return writeToBytes(single, options);
}

void writeToFile(const Document& document, const QString& path, const WriteOptions& options)
{
    CleanCopy(document, options).toFile(path);
}

} // namespace parvel::pdf
