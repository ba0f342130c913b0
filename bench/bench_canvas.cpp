// Canvas: pointer moves while drawing an ink stroke of 2,000 points on a page that already
// holds 500 shapes, at 200 % zoom. Each move is followed by the paint it causes; the longest
// move-plus-paint is the longest stall of the GUI thread a person drawing would feel (goal:
// under 16 ms, one frame). There is no peer: "ratio" is the longest stall over those 16 ms and
// "goal" is 1.

#include "BenchSupport.h"
#include "canvas/CanvasView.h"
#include "document/DocState.h"
#include "document/UndoManager.h"
#include "fixtures/PdfBuilder.h"
#include "pdf/Annotation.h"

#include <QApplication>
#include <QElapsedTimer>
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

void send(CanvasView& view, QEvent::Type type, const QPointF& pagePoint, Qt::MouseButtons buttons)
{
    const QPointF pos = view.convertPointFromPage(pagePoint, 0);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, pos, view.viewport()->mapToGlobal(pos), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &event);
}

void BM_InkStrokeOverManyShapes(benchmark::State& state)
{
    fixtures::PdfBuilder builder;
    builder.addPage({});
    double longest = 0, total = 0;
    for (auto _ : state) {
        DocState doc(PDFFile::read(builder.build(), QStringLiteral("shapes.pdf")));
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

        QElapsedTimer timer;
        const QPointF centre(300, 400);
        send(view, QEvent::MouseButtonPress, centre, Qt::LeftButton);
        for (int i = 1; i < StrokePoints; ++i) {
            const double t = i / double(StrokePoints);
            const QPointF p = centre + QPointF(200 * std::sin(t * 12), 150 * std::sin(t * 7));
            timer.start();
            send(view, QEvent::MouseMove, p, Qt::LeftButton);
            QApplication::processEvents(); // the paint the move asked for
            const double ms = timer.nsecsElapsed() / 1e6;
            longest = std::max(longest, ms);
            total += ms;
        }
        send(view, QEvent::MouseButtonRelease, centre, Qt::NoButton);
        state.SetIterationTime(total / 1e3);
    }
    state.counters["longest_gui_stall_ms"] = longest;
    state.counters["mean_move_ms"] = total / (StrokePoints - 1) / double(state.iterations());
    state.counters["ratio"] = longest / 16.0;
    state.counters["goal"] = 1;
}
BENCHMARK(BM_InkStrokeOverManyShapes)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    return bench::runBenchmarks<QApplication>(argc, argv);
}
