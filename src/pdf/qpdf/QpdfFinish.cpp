#include "QpdfFinish.h"

#include "pdf/Permission.h"

#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <exception>

namespace {

using namespace parvel::pdf;

void finish(const ParvelQpdfJob& job)
{
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(job.inputPath);
    QPDF source;
    source.setSuppressWarnings(true);
    QPDFWriter writer(pdf, job.outputPath);
    writer.setObjectStreamMode(job.objectStreams ? qpdf_o_generate : qpdf_o_disable);
    // Streams MuPDF already compressed stay as they are; only what is plain gets compressed.
    writer.setCompressStreams(true);
    writer.setDecodeLevel(qpdf_dl_none);
    if (job.encrypt) {
        const unsigned p = job.permissions;
        const qpdf_r3_print_e print = (p & PermitPrintHighQuality) && (p & PermitPrint)
                                          ? qpdf_r3p_full
                                          : ((p & PermitPrint) ? qpdf_r3p_low : qpdf_r3p_none);
        writer.setR6EncryptionParameters(job.userPassword, job.ownerPassword, p & PermitAccessibility,
                                         p & PermitCopy, p & PermitAssemble, p & PermitAnnotate,
                                         p & PermitFillForms, p & PermitModify, print, true);
    } else if (job.keepFromData) {
        source.processMemoryFile("original", job.keepFromData, job.keepFromSize, job.keepPassword);
        writer.copyEncryptionParameters(source);
    } else if (job.keepFromPath) {
        source.processFile(job.keepFromPath, job.keepPassword);
        writer.copyEncryptionParameters(source);
    }
    writer.write();
}

} // namespace

extern "C" __attribute__((visibility("default"))) int parvel_qpdf_finish(ParvelQpdfJob* job)
{
    try {
        finish(*job);
        return 0;
    } catch (const std::exception& e) {
        std::snprintf(job->error, sizeof job->error, "%s", e.what());
    } catch (...) {
        std::snprintf(job->error, sizeof job->error, "qpdf failed");
    }
    return 1;
}
