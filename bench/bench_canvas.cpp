// Canvas: an ink stroke of 2,000 points drawn on a page that already holds 500 shapes (a page
// of its own, /0, and the first page of the 1,008-page manual, /1), at 200 % zoom, by mouse events
// posted as a mouse sends them (a press, a move every few milliseconds, a release), the event loop
// running between them as it does for a person. Counted is the window thread's longest step
// (StallWatch.h) from the press to a second after the release, so the stroke's end (the mark
// joining the document, its undo step, the page drawn again) counts too. Goal: one frame, 16 ms.
// There is no peer.

#include "BenchSupport.h"
#include "canvas/CanvasView.h"
#include "document/DocState.h"
#include "document/UndoManager.h"
#include "fixtures/PdfBuilder.h"
#include "pdf/Annotation.h"
#include "RealisticFiles.h"
#include "StallWatch.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>

#include <benchmark/benchmark.h>

#include <cmath>

using namespace parvel;

namespace {

constexpr int Shapes = 500;
constexpr int StrokePoints = 2000;

void addShapes(const pdf::Page& page)
{
    for (int i = 0; i < Shapes; ++i) {
        const double x = 40 + (i % 25) * 21, y = 60 + (i / 25) * 34;
        switch (i % 3) {
        case 0: {
            pdf::Annotation a =
                pdf::addAnnotation(page, pdf::AnnotationType::Square, QRectF(x, y, 18, 28));
            a.setColor(QColor(220, 40, 40));
            break;
        }
        case 1: {
            pdf::Annotation a =
                pdf::addAnnotation(page, pdf::AnnotationType::Line, QRectF(x, y, 18, 28));
            a.setLinePoints({x, y}, {x + 18, y + 28});
            break;
        }
        default: {
            pdf::Annotation a =
                pdf::addAnnotation(page, pdf::AnnotationType::Ink, QRectF(x, y, 18, 28));
            a.setInkPaths({{{x, y}, {x + 9, y + 20}, {x + 18, y + 4}}});
            break;
        }
        }
    }
}

void post(CanvasView& view, QEvent::Type type, const QPointF& pagePoint, Qt::MouseButtons buttons)
{
    const QPointF pos = view.convertPointFromPage(pagePoint, 0);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QCoreApplication::postEvent(view.viewport(),
                                new QMouseEvent(type, pos, view.viewport()->mapToGlobal(pos),
                                                button, buttons, Qt::NoModifier));
}

// Runs the event loop for `ms`, as it runs between a person's inputs.
void spin(double ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.nsecsElapsed() < qint64(ms * 1e6))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

void BM_InkStrokeOverManyShapes(benchmark::State& state)
{
    // A page of its own, or the first page of the manual: a real file, whose cross-reference is
    // a stream, and whose other pages are many.
    const bool manual = state.range(0) == 1;
    QByteArray bytes;
    if (manual) {
        QFile file(bench::realTextDocument());
        if (!file.open(QIODevice::ReadOnly)) {
            state.SkipWithError("the manual is missing");
            return;
        }
        bytes = file.readAll();
    } else {
        fixtures::PdfBuilder builder;
        builder.addPage({});
        bytes = builder.build();
    }
    bench::StallRecord record;
    auto* app = bench::StallWatchApplication::instance();
    int marks = 0;
    for (auto _ : state) {
        DocState doc(PDFFile::read(bytes, QStringLiteral("shapes.pdf")));
        UndoManager undo;
        doc.setUndo(&undo);
        addShapes(doc.pdf().page(0));
        CanvasView view;
        view.resize(1200, 900);
        view.setState(&doc);
        view.setDocument(doc.pdf());
        view.setScaleFactor(2.0);
        view.show();
        doc.setMark(Mark::ink);
        // Let the page render first: the stroke is measured, not the first drawing.
        for (int i = 0; i < 50 && !view.isFullyRendered(); ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        spin(200);

        QElapsedTimer timer;
        timer.start();
        app->start();
        // The stroke starts in the page's free right margin (a press on a shape would grab it)
        // and sweeps over the shapes.
        const QPointF start(590, 400);
        post(view, QEvent::MouseButtonPress, start, Qt::LeftButton);
        for (int i = 1; i < StrokePoints; ++i) {
            const double t = i / double(StrokePoints);
            const QPointF p =
                start + QPointF(-250 * (0.5 - 0.5 * std::cos(t * 12)), 150 * std::sin(t * 7));
            post(view, QEvent::MouseMove, p, Qt::LeftButton);
            spin(4); // a mouse reports a few hundred times a second
        }
        post(view, QEvent::MouseButtonRelease, start, Qt::NoButton);
        spin(1000);
        record = app->stop();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        marks = int(pdf::annotations(doc.pdf().page(0)).size()) - Shapes;
    }
    record.report(state);
    state.counters["strokes_added"] = marks; // 1 when the stroke reached the document
}
BENCHMARK(BM_InkStrokeOverManyShapes)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    return bench::runBenchmarks<bench::StallWatchApplication>(argc, argv);
}
