// The tools that redraw a whole file through Ghostscript's PDF writer: archival PDF/A-2b (fonts
// embedded, colours in sRGB with its output intent, XMP metadata) and grey-only copies. Ghostscript
// runs as a child process, so it is loaded only when one of these runs and stops with the
// worker.
#include "engine/QpdfFiles.h"
#include "engine/ToolJob.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <qpdf/QPDF.hh>

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace parvel {

namespace {

constexpr rlim_t kMaxGhostscriptMemory = rlim_t(3) << 30;

QString ghostscriptProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("gs"));
}

// The sRGB profile that the archival files name as their output intent.
QString srgbProfile()
{
    for (const char* path :
         {"/usr/share/color/icc/ghostscript/srgb.icc", "/usr/share/color/icc/sRGB.icc",
          "/usr/share/color/icc/colord/sRGB.icc"})
        if (QFileInfo(QString::fromLatin1(path)).isReadable())
            return QString::fromLatin1(path);
    return {};
}

// A PostScript string literal of `text`.
QByteArray postScriptString(const QString& text)
{
    QByteArray out = "(";
    for (const char c : QFile::encodeName(text)) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + ")";
}

// The input as Ghostscript may read it: a protected file is opened with its password and
// written without protection into the scratch folder first. Also gives the usual failure codes
// for damaged or locked files before Ghostscript sees them.
struct Readable {
    QString path;
    int pages = 0;
};

Readable readableInput(const ToolJob& job, int index, const QTemporaryDir& scratch)
{
    auto pdf = openQpdf(job.inputs[index], job.text(QStringLiteral("password")));
    const int pages = static_cast<int>(pagesOf(*pdf).size());
    if (!pdf->isEncrypted())
        return {QFileInfo(job.inputs[index]).absoluteFilePath(), pages};
    const QString plain = scratch.filePath(QStringLiteral("plain-%1.pdf").arg(index));
    writeQpdf(*pdf, plain, {.preserveEncryption = false, .compact = false});
    return {plain, pages};
}

// How long Ghostscript may take over a file: generous for real pages, short enough that a page
// built to draw for ever (forms that draw each other thousands of times) fails in minutes.
int timeLimitMs(int pages)
{
    return 60'000 + 15'000 * std::min(pages, 2000);
}

// Runs Ghostscript's PDF writer on `input` with `settings`; the result replaces output `index`.
void redraw(const ToolJob& job, int index, const Readable& input, QStringList settings,
            const QTemporaryDir& scratch)
{
    // Ghostscript reads "%" in an output name as a page-number pattern: it writes a fixed name
    // in the scratch folder, and the result is moved from there.
    const QString written = scratch.filePath(QStringLiteral("out.pdf"));
    QFile::remove(written);
    QStringList arguments{
        QStringLiteral("-q"), QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"),
        QStringLiteral("-dSAFER"), QStringLiteral("-sDEVICE=pdfwrite"),
        // Pages keep the way round they have; Ghostscript would turn them by
        // the direction of their text.
        QStringLiteral("-dAutoRotatePages=/None"), QStringLiteral("-sOutputFile=") + written};
    arguments += settings;
    arguments.append(input.path);

    QProcess process;
    process.setProgram(ghostscriptProgram());
    process.setArguments(arguments);
    // When the engine stops this worker (time limit, shutdown), Ghostscript must not run on.
    process.setChildProcessModifier([] {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A picture that claims billions of pixels must fail Ghostscript, not the machine.
        const rlimit memory{kMaxGhostscriptMemory, kMaxGhostscriptMemory};
        setrlimit(RLIMIT_AS, &memory);
    });
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted())
        throw ToolFailure(QStringLiteral("convertFailed"));
    if (!process.waitForFinished(timeLimitMs(input.pages))) {
        process.kill();
        process.waitForFinished();
        throw ToolFailure(QStringLiteral("timeout"));
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 ||
        QFileInfo(written).size() == 0)
        throw ToolFailure(QStringLiteral("convertFailed"));
    const QString output = job.outputPath(index);
    QFile::remove(output);
    if (!QFile::rename(written, output))
        throw ToolFailure(QStringLiteral("writeFailed"));
}

// Redraws every input with `settings`; an output is named by its input's base name and `ending`.
QJsonArray redrawEach(ToolJob& job, const QStringList& settings, const QString& ending,
                      const QTemporaryDir& scratch)
{
    QJsonArray outputs;
    const int files = static_cast<int>(job.inputs.size());
    for (int i = 0; i < files; ++i) {
        const Readable input = readableInput(job, i, scratch);
        redraw(job, i, input, settings, scratch);
        outputs.append(named(job.baseName(i) + ending));
        job.progress(i, files, 1.0);
    }
    return outputs;
}

QJsonArray pdfToPdfa(ToolJob& job)
{
    const QString profile = srgbProfile();
    if (profile.isEmpty())
        throw ToolFailure(QStringLiteral("convertFailed"));
    QTemporaryDir scratch;
    if (!scratch.isValid())
        throw ToolFailure(QStringLiteral("noSpace"));
    // The output intent: the sRGB profile every colour of the file is converted to.
    const QString definition = scratch.filePath(QStringLiteral("pdfa.ps"));
    {
        QFile file(definition);
        if (!file.open(QIODevice::WriteOnly))
            throw ToolFailure(QStringLiteral("noSpace"));
        file.write("/ICCProfile " + postScriptString(profile) +
                   " def\n"
                   "[/_objdef {icc_PDFA} /type /stream /OBJ pdfmark\n"
                   "[{icc_PDFA} << /N 3 >> /PUT pdfmark\n"
                   "[{icc_PDFA} ICCProfile (r) file /PUT pdfmark\n"
                   "[/_objdef {OutputIntent_PDFA} /type /dict /OBJ pdfmark\n"
                   "[{OutputIntent_PDFA} << /Type /OutputIntent /S /GTS_PDFA1 "
                   "/DestOutputProfile {icc_PDFA} /OutputConditionIdentifier (sRGB) "
                   "/Info (sRGB IEC61966-2.1) >> /PUT pdfmark\n"
                   "[{Catalog} << /OutputIntents [ {OutputIntent_PDFA} ] >> /PUT pdfmark\n");
    }
    return redrawEach(job,
                      {QStringLiteral("-dPDFA=2"),
                       // What PDF/A forbids (scripts, some annotations) is left out rather than
                       // failing the whole file.
                       QStringLiteral("-dPDFACompatibilityPolicy=1"),
                       QStringLiteral("-sColorConversionStrategy=RGB"),
                       QStringLiteral("--permit-file-read=") + profile, definition},
                      QStringLiteral(" (PDF-A).pdf"), scratch);
}

QJsonArray grayscalePdf(ToolJob& job)
{
    QTemporaryDir scratch;
    if (!scratch.isValid())
        throw ToolFailure(QStringLiteral("noSpace"));
    return redrawEach(job,
                      {QStringLiteral("-sColorConversionStrategy=Gray"),
                       QStringLiteral("-dProcessColorModel=/DeviceGray")},
                      QStringLiteral(" (grayscale).pdf"), scratch);
}

} // namespace

void addGhostscriptTools(std::map<QString, ToolRun>& tools)
{
    // Without Ghostscript these tools are not offered here, and their runs go elsewhere.
    if (ghostscriptProgram().isEmpty())
        return;
    tools[QStringLiteral("pdf-to-pdfa")] = pdfToPdfa;
    tools[QStringLiteral("grayscale-pdf")] = grayscalePdf;
}

} // namespace parvel
