// Compresses one file as the tool engine's worker does, so that the benchmark can run it as a
// fresh process beside Ghostscript: compress_child <input> <output folder> <dpi> <quality>.
#include "engine/ToolJob.h"

#include <QCoreApplication>
#include <QJsonObject>

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    QCoreApplication app(argc, argv); // as the worker runs
    parvel::ToolJob job;
    job.id = QStringLiteral("bench");
    job.slug = QStringLiteral("compress-pdf");
    job.inputs = {QString::fromLocal8Bit(argv[1])};
    job.outDir = QString::fromLocal8Bit(argv[2]);
    job.options = QJsonObject{{QStringLiteral("dpi"), QString::fromLatin1(argv[3]).toDouble()},
                              {QStringLiteral("quality"), QString::fromLatin1(argv[4]).toDouble()}};
    try {
        parvel::engineTools().at(job.slug)(job);
    } catch (const std::exception&) {
        return 1;
    }
    return 0;
}
