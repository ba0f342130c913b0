// The tools that rework a whole document without touching how its pages look: flattening forms
// and comments, linearizing for the web, repairing, sanitizing, setting permissions, reordering
// pages and taking the text out. qpdf does the structural work; MuPDF reads the text and
// rebuilds files qpdf can't recover.
#include "engine/QpdfFiles.h"
#include "engine/ToolJob.h"
#include "pdf/Document.h"
#include "pdf/Page.h"
#include "pdf/TextPage.h"
#include "pdf/Writer.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTemporaryDir>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <set>

namespace parvel {

namespace {

bool hasWidgets(QPDF& pdf)
{
    for (auto& page : pagesOf(pdf))
        if (!page.getAnnotations("/Widget").empty())
            return true;
    return false;
}

QJsonArray flattenPdf(ToolJob& job)
{
    return eachInput(job, [](QPDF& pdf) {
        // Fields filled by a program that left drawing them to the reader get their looks
        // first; otherwise their values would vanish with the fields.
        QPDFAcroFormDocumentHelper form(pdf);
        bool undrawn = false;
        for (auto& page : pagesOf(pdf))
            for (auto& widget : form.getWidgetAnnotationsForPage(page))
                undrawn = undrawn || !widget.getObjectHandle().getKey("/AP").isDictionary();
        if (undrawn)
            form.setNeedAppearances(true);
        form.generateAppearancesIfNeeded();
        QPDFPageDocumentHelper(pdf).flattenAnnotations(0, an_invisible | an_hidden);
        // With no field left on any page, a form dictionary would only make readers offer an
        // empty form.
        if (!hasWidgets(pdf))
            pdf.getRoot().removeKey("/AcroForm");
    });
}

QJsonArray linearizePdf(ToolJob& job)
{
    QJsonArray outputs;
    const int files = static_cast<int>(job.inputs.size());
    for (int i = 0; i < files; ++i) {
        auto pdf = openQpdf(job.inputs[i], job.text(QStringLiteral("password")));
        const QByteArray name = QFile::encodeName(job.outputPath(i));
        QPDFWriter writer(*pdf, name.constData());
        writer.setPreserveEncryption(true);
        writer.setCompressStreams(true);
        writer.setLinearization(true);
        writer.write();
        outputs.append(named(job.baseName(i) + QStringLiteral(".pdf")));
        job.progress(i, files, 1.0);
    }
    return outputs;
}

// qpdf rebuilds a lost cross-reference table by scanning the file; what even that can't read,
// MuPDF's own repair may still open, and its rewrite gives qpdf a sound file to finish.
QJsonArray repairPdf(ToolJob& job)
{
    const QString input = job.inputs.value(0);
    const QString password = job.text(QStringLiteral("password"));
    QTemporaryDir scratch;
    std::unique_ptr<QPDF> pdf;
    try {
        pdf = openQpdf(input, password);
        pdf->getAllPages();
    } catch (const ToolFailure& failure) {
        if (failure.code() != QLatin1String("corrupt"))
            throw;
        pdf.reset();
    } catch (const std::exception&) {
        pdf.reset();
    }
    if (!pdf) {
        if (!scratch.isValid())
            throw ToolFailure(QStringLiteral("noSpace"));
        const QString rebuilt = scratch.filePath(QStringLiteral("rebuilt.pdf"));
        const pdf::Document document = pdf::Document::open(input, password);
        if (document.pageCount() < 1)
            throw ToolFailure(QStringLiteral("corrupt"));
        pdf::writeToFile(document, rebuilt);
        pdf = openQpdf(rebuilt, password);
    }
    job.progress(0, 1, 0.5);
    writeQpdf(*pdf, job.outputPath(0), {.preserveEncryption = true});
    return {named(job.baseName(0) + QStringLiteral(" (repaired).pdf"))};
}

struct SanitizeChoices {
    bool javascript = true;
    bool embeddedFiles = true;
    bool links = true;
    bool metadata = true;
};

// Whether an action may stay: moving within the document and the viewer's own page commands
// are harmless; scripts, files, launches, submissions and, when asked, links out are not.
bool harmlessAction(QPDFObjectHandle action, const SanitizeChoices& choices)
{
    if (!action.isDictionary())
        return false;
    QPDFObjectHandle type = action.getKey("/S");
    if (type.isNameAndEquals("/GoTo") || type.isNameAndEquals("/Named"))
        return true;
    if (type.isNameAndEquals("/URI"))
        return !choices.links;
    if (type.isNameAndEquals("/JavaScript"))
        return !choices.javascript;
    if (type.isNameAndEquals("/GoToE"))
        return !choices.embeddedFiles;
    return false;
}

void sanitize(QPDF& pdf, const SanitizeChoices& choices)
{
    QPDFObjectHandle root = pdf.getRoot();
    // Actions that run on their own: when the file opens, closes, prints, a page shows...
    root.removeKey("/OpenAction");
    QPDFObjectHandle names = root.getKey("/Names");
    if (names.isDictionary()) {
        if (choices.javascript)
            names.removeKey("/JavaScript");
        if (choices.embeddedFiles)
            names.removeKey("/EmbeddedFiles");
    }
    QPDFObjectHandle form = root.getKey("/AcroForm");
    if (form.isDictionary())
        form.removeKey("/XFA"); // XML forms carry their own scripts
    if (choices.embeddedFiles)
        root.removeKey("/AF");

    static const std::set<std::string> fileAnnotations = {
        "/FileAttachment", "/RichMedia", "/Screen", "/Movie", "/Sound", "/3D"};
    for (QPDFPageObjectHelper& page : pagesOf(pdf)) {
        QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
        if (!annots.isArray() || !choices.embeddedFiles)
            continue;
        QPDFObjectHandle kept = QPDFObjectHandle::newArray();
        for (QPDFObjectHandle annot : annots.aitems())
            if (!(annot.isDictionary() && annot.getKey("/Subtype").isName() &&
                  fileAnnotations.count(annot.getKey("/Subtype").getName())))
                kept.appendItem(annot);
        page.getObjectHandle().replaceKey("/Annots", kept);
    }

    for (QPDFObjectHandle object : pdf.getAllObjects()) {
        QPDFObjectHandle dict = object.isStream() ? object.getDict() : object;
        if (!dict.isDictionary())
            continue;
        // Trigger actions of pages, fields and annotations.
        dict.removeKey("/AA");
        // An action that stays must not chain on to one that doesn't.
        if (dict.hasKey("/S") && dict.getKey("/S").isName())
            dict.removeKey("/Next");
        QPDFObjectHandle action = dict.getKey("/A");
        if (!action.isNull() && !harmlessAction(action, choices))
            dict.removeKey("/A");
        if (choices.embeddedFiles && dict.getKey("/Type").isNameAndEquals("/Filespec")) {
            dict.removeKey("/EF");
            dict.removeKey("/RF");
        }
        if (choices.metadata) {
            dict.removeKey("/Metadata");
            dict.removeKey("/PieceInfo");
        }
    }
    if (choices.metadata)
        pdf.getTrailer().removeKey("/Info");
}

QJsonArray sanitizePdf(ToolJob& job)
{
    SanitizeChoices choices;
    choices.javascript = job.flag(QStringLiteral("javascript"), true);
    choices.embeddedFiles = job.flag(QStringLiteral("embeddedFiles"), true);
    choices.links = job.flag(QStringLiteral("links"), true);
    choices.metadata = job.flag(QStringLiteral("metadata"), true);
    return eachInput(job, [&](QPDF& pdf) { sanitize(pdf, choices); });
}

QJsonArray pdfPermissions(ToolJob& job)
{
    auto pdf = openQpdf(job.inputs.value(0), job.text(QStringLiteral("password")));
    QByteArray owner = job.text(QStringLiteral("ownerPassword")).toUtf8();
    if (owner.isEmpty()) {
        // Restrictions nobody can lift: an owner password that nobody knows.
        QByteArray random(24, '\0');
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()),
                                              random.size() / 4);
        owner = random.toHex();
    }
    const bool print = job.flag(QStringLiteral("allowPrint"), true);
    const bool copy = job.flag(QStringLiteral("allowCopy"), false);
    const bool modify = job.flag(QStringLiteral("allowModify"), false);
    const bool annotate = job.flag(QStringLiteral("allowAnnotate"), false);
    const bool forms = job.flag(QStringLiteral("allowForms"), true);
    const bool assemble = job.flag(QStringLiteral("allowAssemble"), false);

    const QByteArray name = QFile::encodeName(job.outputPath(0));
    QPDFWriter writer(*pdf, name.constData());
    writer.setPreserveEncryption(false);
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.setCompressStreams(true);
    // No password to open: anyone may read the file, the restrictions apply to everyone.
    writer.setR6EncryptionParameters("", owner.constData(), true, copy, assemble, annotate,
                                     forms || annotate, modify,
                                     print ? qpdf_r3p_full : qpdf_r3p_none, true);
    writer.write();
    return {named(job.baseName(0) + QStringLiteral(".pdf"))};
}

QJsonArray organizePdf(ToolJob& job)
{
    auto pdf = openQpdf(job.inputs.value(0), job.text(QStringLiteral("password")));
    const auto all = pagesOf(*pdf);
    const int count = static_cast<int>(all.size());
    const auto order = parsePageList(job.text(QStringLiteral("order")), count, false);
    keepPages(*pdf, order);
    // A page left out takes its content with it, even where a bookmark or link still led.
    for (int i = 0; i < count; ++i)
        if (std::find(order.begin(), order.end(), i) == order.end())
            pdf->replaceObject(all.at(static_cast<size_t>(i)).getObjectHandle().getObjGen(),
                               QPDFObjectHandle::newNull());
    writeQpdf(*pdf, job.outputPath(0));
    return {named(job.baseName(0) + QStringLiteral(".pdf"))};
}

QJsonArray pdfToText(ToolJob& job)
{
    const pdf::Document document =
        pdf::Document::open(job.inputs.value(0), job.text(QStringLiteral("password")));
    const auto pages = parsePageList(job.text(QStringLiteral("pages")), document.pageCount(), true);
    const bool breaks = job.flag(QStringLiteral("pageBreaks"), true);
    QByteArray text;
    for (size_t i = 0; i < pages.size(); ++i) {
        if (i > 0)
            text += breaks ? "\n\f" : "\n";
        // Read under the time and memory limits of drawing: a page can be built to never end.
        QString page = pdf::TextPage::load(document.page(pages[i])).text();
        while (page.endsWith(u'\n'))
            page.chop(1);
        text += page.toUtf8() + '\n';
        job.progress(0, 1, double(i + 1) / double(pages.size()));
    }
    QSaveFile file(job.outputPath(0));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        throw ToolFailure(QStringLiteral("writeFailed"));
    return {named(job.baseName(0) + QStringLiteral(".txt"))};
}

} // namespace

void addDocumentTools(std::map<QString, ToolRun>& tools)
{
    tools[QStringLiteral("flatten-pdf")] = flattenPdf;
    tools[QStringLiteral("linearize-pdf")] = linearizePdf;
    tools[QStringLiteral("repair-pdf")] = repairPdf;
    tools[QStringLiteral("sanitize-pdf")] = sanitizePdf;
    tools[QStringLiteral("pdf-permissions")] = pdfPermissions;
    tools[QStringLiteral("organize-pdf")] = organizePdf;
    tools[QStringLiteral("pdf-to-text")] = pdfToText;
}

} // namespace parvel
