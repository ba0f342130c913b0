/*
 * Opens, rearranges and writes PDF documents through qpdf, and turns its errors on opening into
 * the short codes of ToolFailure. eachInput is the full path for tools that change one file at a
 * time: it opens an input, lets the callback alter it in memory, writes the result and reports
 * progress. The page functions work on page handles that belong to a document, so that document
 * has to outlive them.
 */
#include "engine/QpdfFiles.h"

#include "engine/ToolJob.h"

#include <QFile>

#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace parvel {

std::unique_ptr<QPDF> openQpdf(const QString& path, const QString& password)
{
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    try {
        const QByteArray name = QFile::encodeName(path);
        const QByteArray secret = password.toUtf8();
        pdf->processFile(name.constData(), password.isEmpty() ? nullptr : secret.constData());
    } catch (const QPDFExc& e) {
        // QPDFExc is itself a std::runtime_error, so this handler has to stand first; otherwise a
        // password error would come out as "corrupt".
        if (e.getErrorCode() == qpdf_e_password)
            throw ToolFailure(password.isEmpty() ? QStringLiteral("encrypted")
                                                 : QStringLiteral("wrongPassword"));
        throw ToolFailure(QStringLiteral("corrupt"));
    } catch (const std::runtime_error&) {
        throw ToolFailure(QStringLiteral("corrupt"));
    }
    return pdf;
}

std::unique_ptr<QPDF> emptyQpdf()
{
    auto pdf = std::make_unique<QPDF>();
    pdf->emptyPDF();
    return pdf;
}

void writeQpdf(QPDF& pdf, const QString& path, const QpdfWrite& how)
{
    const QByteArray name = QFile::encodeName(path);
    QPDFWriter writer(pdf, name.constData());
    writer.setPreserveEncryption(how.preserveEncryption);
    if (how.compact) {
        writer.setObjectStreamMode(qpdf_o_generate);
        writer.setCompressStreams(true);
        writer.setDecodeLevel(qpdf_dl_generalized);
        // Streams that are already deflated would otherwise be copied as they are, and the
        // compression level would do nothing for them.
        writer.setRecompressFlate(true);
        // Deflate's slowest setting costs little next to reading the file and wins a few
        // per cent on text.
        Pl_Flate::setCompressionLevel(9);
    }
    writer.write();
}

QJsonObject named(const QString& name)
{
    return QJsonObject{{QStringLiteral("name"), name}};
}

std::vector<QPDFPageObjectHelper> pagesOf(QPDF& pdf)
{
    return QPDFPageDocumentHelper(pdf).getAllPages();
}

std::unique_ptr<QPDF> documentOfPages(QPDF& source, const std::vector<int>& pages)
{
    auto out = emptyQpdf();
    const auto all = pagesOf(source);
    QPDFPageDocumentHelper helper(*out);
    // An index outside the document, a negative one included, makes at() throw std::out_of_range.
    for (const int index : pages)
        helper.addPage(all.at(static_cast<size_t>(index)), false);
    return out;
}

void keepPages(QPDF& pdf, const std::vector<int>& pages)
{
    QPDFPageDocumentHelper helper(pdf);
    // The handles are taken before the page tree is emptied, and the page objects stay in the
    // document after removal. For pages {2, 0} of three, all three are removed, then page 2 and
    // page 0 are appended in that order.
    const auto all = helper.getAllPages();
    for (const auto& page : all)
        helper.removePage(page);
    for (const int index : pages)
        helper.addPage(all.at(static_cast<size_t>(index)), false);
}

QJsonArray eachInput(ToolJob& job, const std::function<void(QPDF&)>& change, const QpdfWrite& how)
{
    QJsonArray outputs;
    const int files = static_cast<int>(job.inputs.size());
    for (int i = 0; i < files; ++i) {
        // Each document is closed at the end of its turn, so one input is open at a time. An
        // exception ends the loop and leaves the outputs written before it.
        auto pdf = openQpdf(job.inputs[i], job.text(QStringLiteral("password")));
        change(*pdf);
        writeQpdf(*pdf, job.outputPath(i), how);
        outputs.append(named(job.baseName(i) + QStringLiteral(".pdf")));
        job.progress(i, files, 1.0);
    }
    return outputs;
}

} // namespace parvel
