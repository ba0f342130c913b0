// The tools that rearrange, protect and clean whole PDFs, done with qpdf: it copies pages
// between files with everything they draw, and writes object streams and AES-256 encryption.
#include "engine/QpdfFiles.h"
#include "engine/ToolJob.h"

#include <QFile>
#include <QJsonObject>
#include <QRandomGenerator>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace parvel {

namespace {

// Adds one bookmark per merged file, each leading to that file's first page.
void addFileBookmarks(QPDF& pdf, const std::vector<std::pair<QString, QPDFObjectHandle>>& marks)
{
    // Without this return, front() and back() below would be called on an empty vector.
    if (marks.empty())
        return;
    // The outline and its items refer to one another through /Parent, /Prev and /Next, so they
    // must be indirect objects that a reference can name.
    QPDFObjectHandle outlines = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    outlines.replaceKey("/Type", QPDFObjectHandle::newName("/Outlines"));
    std::vector<QPDFObjectHandle> items;
    for (const auto& [title, page] : marks) {
        QPDFObjectHandle item = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        item.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(title.toStdString()));
        item.replaceKey("/Parent", outlines);
        // The destination is the page followed by /Fit, which shows the whole page in the window.
        QPDFObjectHandle dest = QPDFObjectHandle::newArray();
        dest.appendItem(page);
        dest.appendItem(QPDFObjectHandle::newName("/Fit"));
        item.replaceKey("/Dest", dest);
        // Neighbours are linked both ways as each item arrives: for A, B, C, adding B sets its
        // /Prev to A and A's /Next to B. The first item keeps no /Prev and the last no /Next,
        // which marks the ends.
        if (!items.empty()) {
            item.replaceKey("/Prev", items.back());
            items.back().replaceKey("/Next", item);
        }
        items.push_back(item);
    }
    outlines.replaceKey("/First", items.front());
    outlines.replaceKey("/Last", items.back());
    // The list is flat, so the number of visible entries equals the number of items.
    outlines.replaceKey("/Count",
                        QPDFObjectHandle::newInteger(static_cast<long long>(items.size())));
    pdf.getRoot().replaceKey("/Outlines", outlines);
}

QJsonArray mergePdf(ToolJob& job)
{
    auto out = emptyQpdf();
    // The sources stay open until the output is written, because qpdf may read the streams of
    // copied pages from them as late as that.
    std::vector<std::unique_ptr<QPDF>> sources;
    std::vector<std::pair<QString, QPDFObjectHandle>> marks;
    QPDFPageDocumentHelper helper(*out);
    const int files = static_cast<int>(job.inputs.size());
    for (int i = 0; i < files; ++i) {
        sources.push_back(openQpdf(job.inputs[i]));
        bool first = true;
        for (const auto& page : pagesOf(*sources.back())) {
            helper.addPage(page, false);
            // The handle is taken from `out` after the page was added, because the bookmark must
            // lead to the copy there and not to the page in the source. A file without pages gets
            // no bookmark.
            if (first)
                marks.emplace_back(job.baseName(i), pagesOf(*out).back().getObjectHandle());
            first = false;
        }
        job.progress(i, files, 1.0);
    }
    if (job.flag(QStringLiteral("bookmarks"), false))
        addFileBookmarks(*out, marks);
    writeQpdf(*out, job.outputPath(0), {.preserveEncryption = false});
    return {named(job.baseName(0) + QStringLiteral(" (merged).pdf"))};
}

QJsonArray splitPdf(ToolJob& job)
{
    auto source = openQpdf(job.inputs.value(0));
    const int count = static_cast<int>(pagesOf(*source).size());
    std::vector<std::vector<int>> parts;
    // In "ranges" mode each piece between commas becomes a file of its own, and empty pieces are
    // dropped. Any other mode text is handled as "every".
    if (job.text(QStringLiteral("mode"), QStringLiteral("every")) == QLatin1String("ranges")) {
        const QString ranges = job.text(QStringLiteral("ranges"));
        for (const QString& range : ranges.split(u',', Qt::SkipEmptyParts))
            parts.push_back(parsePageList(range, count, false));
        if (parts.empty())
            throw ToolFailure(QStringLiteral("badPages"));
    } else {
        // At least 1, because a step of 0 would never move `from` forward and the loop below would
        // not end.
        const int every = std::max(1, static_cast<int>(job.number(QStringLiteral("every"), 1)));
        // Seven pages split every 3 give the indices 0-2, 3-5 and 6; the last part takes what is
        // left.
        for (int from = 0; from < count; from += every) {
            parts.emplace_back();
            for (int i = from; i < std::min(count, from + every); ++i)
                parts.back().push_back(i);
        }
    }
    QJsonArray outputs;
    const int total = static_cast<int>(parts.size());
    for (int i = 0; i < total; ++i) {
        auto part = documentOfPages(*source, parts[static_cast<size_t>(i)]);
        writeQpdf(*part, job.outputPath(i), {.preserveEncryption = false});
        // The names count from 1 while the output paths count from 0, so outputPath(0) is shown as
        // "-1.pdf".
        outputs.append(named(job.baseName(0) + QStringLiteral("-") + QString::number(i + 1) +
                             QStringLiteral(".pdf")));
        // Progress is reported as one file with a growing fraction: 0.25 after the first of four
        // parts.
        job.progress(0, 1, double(i + 1) / total);
    }
    return outputs;
}

// Builds a second document from the listed pages, unlike deletePages, which edits the opened one
// in place.
QJsonArray extractPages(ToolJob& job)
{
    auto source = openQpdf(job.inputs.value(0));
    const int count = static_cast<int>(pagesOf(*source).size());
    const auto pages = parsePageList(job.text(QStringLiteral("pages")), count, false);
    auto out = documentOfPages(*source, pages);
    writeQpdf(*out, job.outputPath(0), {.preserveEncryption = false});
    return {named(job.baseName(0) + QStringLiteral(" (pages).pdf"))};
}

QJsonArray deletePages(ToolJob& job)
{
    auto pdf = openQpdf(job.inputs.value(0));
    const int count = static_cast<int>(pagesOf(*pdf).size());
    const auto doomed = parsePageList(job.text(QStringLiteral("pages")), count, false);
    std::vector<int> kept;
    // Page indices start at 0 here. Of 5 pages with 0 and 4 listed, 1, 2 and 3 are kept; a page
    // listed twice makes no difference.
    for (int i = 0; i < count; ++i)
        if (std::find(doomed.begin(), doomed.end(), i) == doomed.end())
            kept.push_back(i);
    // A PDF needs at least one page.
    if (kept.empty())
        throw ToolFailure(QStringLiteral("allPages"));
    // The handles must be taken before keepPages runs, since afterwards the same index may mean
    // another page or none.
    const auto all = pagesOf(*pdf);
    keepPages(*pdf, kept);
    // Bookmarks and links may still lead to a deleted page and would carry it into the file:
    // every reference to it becomes null instead.
    for (const int i : doomed)
        pdf->replaceObject(all.at(static_cast<size_t>(i)).getObjectHandle().getObjGen(),
                           QPDFObjectHandle::newNull());
    writeQpdf(*pdf, job.outputPath(0));
    return {named(job.baseName(0) + QStringLiteral(".pdf"))};
}

QJsonArray rotatePdf(ToolJob& job)
{
    const int angle = job.text(QStringLiteral("angle"), QStringLiteral("90")).toInt();
    // Negative and larger turns such as -90 and 450 pass, while 45 fails. The check runs before
    // any input is opened.
    if (angle % 90 != 0)
        throw ToolFailure(QStringLiteral("badAngle"));
    const QString list = job.text(QStringLiteral("pages"));
    return eachInput(job, [&](QPDF& pdf) {
        auto pages = pagesOf(pdf);
        // The list is parsed again for each file, because the page counts can differ. The turn is
        // relative: a page already at 90 degrees that is turned by 90 ends at 180.
        for (const int i : parsePageList(list, static_cast<int>(pages.size()), true))
            pages[static_cast<size_t>(i)].rotatePage(angle, true);
    });
}

QJsonArray reversePdf(ToolJob& job)
{
    return eachInput(job, [](QPDF& pdf) {
        std::vector<int> order;
        // Three pages give the order 2, 1, 0. The index must be signed, since the loop ends when
        // it reaches -1.
        for (int i = static_cast<int>(pagesOf(pdf).size()) - 1; i >= 0; --i)
            order.push_back(i);
        keepPages(pdf, order);
    });
}

QJsonArray protectPdf(ToolJob& job)
{
    const QByteArray password = job.text(QStringLiteral("password")).toUtf8();
    if (password.isEmpty())
        throw ToolFailure(QStringLiteral("passwordRequired"));
    auto pdf = openQpdf(job.inputs.value(0));
    // The restrictions only hold if the password that opens the file can't lift them, so the
    // owner password is one nobody knows.
    QByteArray owner(24, '\0');
    // Fills the 24 bytes as six 32-bit words.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(owner.data()),
                                          owner.size() / 4);
    // Hex turns them into 48 printable characters, so no zero byte can cut the password short when
    // it is passed as a C string below.
    owner = owner.toHex();
    const bool print = job.flag(QStringLiteral("allowPrint"), true);
    const bool copy = job.flag(QStringLiteral("allowCopy"), true);

    const QByteArray name = QFile::encodeName(job.outputPath(0));
    QPDFWriter writer(*pdf, name.constData());
    // Encryption the source already had is not carried over; the parameters set below take its
    // place.
    writer.setPreserveEncryption(false);
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.setCompressStreams(true);
    // Only copying and printing follow the options. Accessibility, assembling, annotating, form
    // filling and other changes stay allowed, and the last argument encrypts the metadata as well.
    writer.setR6EncryptionParameters(password.constData(), owner.constData(), true, copy, true,
                                     true, true, true, print ? qpdf_r3p_full : qpdf_r3p_none, true);
    writer.write();
    return {named(job.baseName(0) + QStringLiteral(" (protected).pdf"))};
}

// The password serves only to open the source; the copy is written without carrying its encryption
// over.
QJsonArray unlockPdf(ToolJob& job)
{
    auto pdf = openQpdf(job.inputs.value(0), job.text(QStringLiteral("password")));
    writeQpdf(*pdf, job.outputPath(0), {.preserveEncryption = false});
    return {named(job.baseName(0) + QStringLiteral(" (unlocked).pdf"))};
}

QJsonArray removeMetadata(ToolJob& job)
{
    return eachInput(job, [](QPDF& pdf) {
        // Dropping the reference is enough, because qpdf writes only the objects that can still be
        // reached from the trailer.
        pdf.getTrailer().removeKey("/Info");
        // XMP hangs off the catalog, and may hang off pages, pictures and fonts too; private
        // application data (/PieceInfo) carries the same kind of details.
        for (QPDFObjectHandle object : pdf.getAllObjects()) {
            // A stream keeps its keys in an attached dictionary, so that one is searched instead.
            // Arrays, numbers and other plain objects are skipped.
            QPDFObjectHandle dict = object.isStream() ? object.getDict() : object;
            if (!dict.isDictionary())
                continue;
            dict.removeKey("/Metadata");
            dict.removeKey("/PieceInfo");
        }
    });
}

} // namespace

// The functions above are local to this source, so these entries are how they are reached.
// Assigning replaces an entry already stored under the same slug.
void addPageTools(std::map<QString, ToolRun>& tools)
{
    tools[QStringLiteral("merge-pdf")] = mergePdf;
    tools[QStringLiteral("split-pdf")] = splitPdf;
    tools[QStringLiteral("extract-pdf-pages")] = extractPages;
    tools[QStringLiteral("delete-pdf-pages")] = deletePages;
    tools[QStringLiteral("rotate-pdf")] = rotatePdf;
    tools[QStringLiteral("reverse-pdf")] = reversePdf;
    tools[QStringLiteral("protect-pdf")] = protectPdf;
    tools[QStringLiteral("unlock-pdf")] = unlockPdf;
    tools[QStringLiteral("remove-pdf-metadata")] = removeMetadata;
}

} // namespace parvel
