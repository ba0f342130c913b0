#include "QpdfFinish.h"

#include "pdf/Permission.h"

#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <exception>

namespace {

using namespace parvel::pdf;

bool plausibleKeyBits(int bits)
{
    return bits >= 40 && bits <= 256 && bits % 8 == 0;
}

// The key length, in bits, that a security handler whose /Encrypt leaves /Length out has: 40
// bits for the first two versions, 256 for AES-256, and for crypt filters (version 4) the
// length of the stream filter (given in bytes by most writers, in bits by a few), else 128.
// Writers leave it out, and readers derive it; qpdf, copying the protection, reads the missing
// entry as 0 and writes "/Length 0", a key no reader can use.
int impliedKeyLength(QPDFObjectHandle encrypt)
{
    QPDFObjectHandle v = encrypt.getKey("/V");
    const int version = v.isInteger() ? v.getIntValueAsInt() : 0;
    if (version >= 5)
        return 256;
    if (version != 4)
        return 40;
    QPDFObjectHandle stmF = encrypt.getKey("/StmF");
    QPDFObjectHandle filters = encrypt.getKey("/CF");
    if (stmF.isName() && filters.isDictionary()) {
        QPDFObjectHandle filter = filters.getKey(stmF.getName());
        QPDFObjectHandle length = filter.isDictionary() ? filter.getKey("/Length") : filter;
        if (length.isInteger()) {
            const int n = length.getIntValueAsInt();
            const int bits = n <= 32 ? n * 8 : n;
            if (plausibleKeyBits(bits))
                return bits;
        }
    }
    return 128;
}

// Gives the original's /Encrypt the key length it implies when it names none (or none that is
// a whole number of bytes from 40 to 256 bits), so that the copy of its protection is the one
// the original uses.
void mendKeyLength(QPDF& source)
{
    QPDFObjectHandle encrypt = source.getTrailer().getKey("/Encrypt");
    if (!encrypt.isDictionary())
        return;
    QPDFObjectHandle length = encrypt.getKey("/Length");
    const int bits = length.isInteger() ? length.getIntValueAsInt() : 0;
    if (plausibleKeyBits(bits))
        return;
    encrypt.replaceKey("/Length", QPDFObjectHandle::newInteger(impliedKeyLength(encrypt)));
}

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
        mendKeyLength(source);
        writer.copyEncryptionParameters(source);
    } else if (job.keepFromPath) {
        source.processFile(job.keepFromPath, job.keepPassword);
        mendKeyLength(source);
        writer.copyEncryptionParameters(source);
    }
    writer.write();
}

void repair(ParvelQpdfRepair& job)
{
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("document", job.inputData, job.inputSize, job.password);
    // Reading every page lets qpdf mend the page tree: a page listed twice becomes two.
    job.pages = static_cast<int>(pdf.getAllPages().size());
    QPDFWriter writer(pdf, job.outputPath);
    writer.write();
}

// Runs `work`, answering 0, or 1 with what went wrong in `error`: no exception leaves the module.
template <size_t N, class Work>
int answer(char (&error)[N], Work&& work)
{
    try {
        work();
        return 0;
    } catch (const std::exception& e) {
        std::snprintf(error, N, "%s", e.what());
    } catch (...) {
        std::snprintf(error, N, "qpdf failed");
    }
    return 1;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int parvel_qpdf_finish(ParvelQpdfJob* job)
{
    return answer(job->error, [job] { finish(*job); });
}

extern "C" __attribute__((visibility("default"))) int parvel_qpdf_repair(ParvelQpdfRepair* job)
{
    return answer(job->error, [job] { repair(*job); });
}
