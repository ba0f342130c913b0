#include "engine/QpdfFiles.h"

#include "engine/ToolJob.h"

#include <QFile>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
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
        writer.setRecompressFlate(true);
    }
    writer.write();
}

} // namespace parvel
