// The measured side of bench_pdf_open: opens a PDF as the application opens a person's file
// (PDFFile::readFile; the application takes the file's hash only once the first page is on
// screen, so neither side here does) and draws its first page
// (pdf_render_child), or saves it as the application saves (pdf_save_child), and exits. Each
// links the parts it uses and nothing else, so that what it costs to start is what those
// parts' own libraries cost, not the whole application's (a program that only draws has no use
// for the writer's libraries, nor for the GUI library: the page is drawn into plain pixels,
// which render() would hand to a QImage without a copy).
//
//   pdf_render_child start FILE        the layer started (a new empty document), nothing read
//   pdf_render_child render FILE       open, then draw page 1 at 100 %
//   pdf_save_child start FILE          as above
//   pdf_save_child save FILE OUT       open, then save to OUT as a save does
//   pdf_save_child edit-save FILE OUT  open, draw a square mark on page 1, then save to OUT
//
// FILE is opened as a person's file is opened: by its path, read as needed. With --bytes
// before the mode, the whole file is read into memory first and opened from there.
// PARVEL_BENCH_TRACE=1 prints how long each step took.

#include "document/PDFFile.h"
#include "pdf/Annotation.h"
#include "pdf/Document.h"
#ifdef PARVEL_CHILD_RENDER
#include "pdf/Pixels.h"
#endif

#include <QColor>
#include <QFile>
#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

using namespace parvel;
using Clock = std::chrono::steady_clock;

// The step's time, and the memory the process holds after it (peak, and resident now: its own
// pages and the files it maps).
void trace(const char* step, Clock::time_point since)
{
    if (!std::getenv("PARVEL_BENCH_TRACE"))
        return;
    std::fprintf(stderr, "%s %.1f ms", step,
                 std::chrono::duration<double, std::milli>(Clock::now() - since).count());
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM") || line.startsWith("RssAnon") || line.startsWith("RssFile"))
                std::fprintf(stderr, "  %s", line.simplified().constData());
        }
    }
    std::fprintf(stderr, "\n");
}

std::shared_ptr<PDFFile> openFile(const QString& path, bool fromBytes)
{
    if (!fromBytes)
        return PDFFile::readFile(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw pdf::Error(QStringLiteral("can't read %1").arg(path));
    return PDFFile::read(file.readAll(), path);
}

int run(int argc, char** argv)
{
    int i = 1;
    const bool fromBytes = i < argc && std::strcmp(argv[i], "--bytes") == 0;
    if (fromBytes)
        ++i;
    if (argc - i < 2)
        return 2;
    const char* mode = argv[i];
    const QString file = QString::fromLocal8Bit(argv[i + 1]);
    if (std::strcmp(mode, "start") == 0) {
        const bool failed = pdf::Document::create().isNull();
        trace("start", Clock::now());
        return failed ? 1 : 0;
    }

    auto t = Clock::now();
    const std::shared_ptr<PDFFile> doc = openFile(file, fromBytes);
    trace("open", t);
#ifdef PARVEL_CHILD_RENDER
    if (std::strcmp(mode, "render") == 0) {
        t = Clock::now();
        const pdf::Pixels pixels = pdf::renderPixels(doc->pdf().page(0));
        trace("render", t);
        return pixels.isNull() ? 1 : 0;
    }
#endif
#ifdef PARVEL_CHILD_SAVE
    if (std::strcmp(mode, "save") == 0 && argc - i >= 3) {
        t = Clock::now();
        doc->save(QString::fromLocal8Bit(argv[i + 2]));
        trace("save", t);
        return 0;
    }
    if (std::strcmp(mode, "edit-save") == 0 && argc - i >= 3) {
        // The edit a person makes before saving: one square mark on the first page.
        t = Clock::now();
        pdf::Annotation square =
            pdf::addAnnotation(doc->pdf().page(0), pdf::AnnotationType::Square, {100, 100, 100, 100});
        square.setColor(QColor(Qt::red));
        trace("edit", t);
        t = Clock::now();
        doc->save(QString::fromLocal8Bit(argv[i + 2]));
        trace("save", t);
        return 0;
    }
#endif
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    return 1;
}
