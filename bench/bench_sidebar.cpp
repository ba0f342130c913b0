// The command palette's answer to a query over its whole command table (goal: under 1 ms), and
// the sidebar's Search tab while a search streams the matches of the real manual joined into
// 1,008 pages (RealisticFiles.h; a word it uses about 10,000 times), the window's page view
// highlights them and the person types on, by key events posted as a keyboard sends them: the window thread's longest step (StallWatch.h; goal one frame, 16 ms).
// Counters: "query_ms" beside its "goal_ms", and the stall counters with "matches" and
// "search_s".

#include "BenchSupport.h"
#include "RealisticFiles.h"
#include "app/PageViewBridge.h"
#include "canvas/PageView.h"
#include "StallWatch.h"
#include "document/DocRegistry.h"
#include "document/DocState.h"
#include "document/PDFFile.h"
#include "document/UndoManager.h"
#include "fixtures/PdfBuilder.h"
#include "pdf/Annotation.h"
#include "sidebar/CommandPalette.h"
#include "sidebar/NotesList.h"
#include "sidebar/SearchPanel.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QTest>
#include <QTimer>

#include <string>

using namespace parvel;

namespace {

struct Window {
    explicit Window(const QByteArray& bytes) : state(PDFFile::read(bytes, QStringLiteral("b.pdf")))
    {
        state.setUndo(&undo);
        DocRegistry::registerState(&state);
    }
    UndoManager undo;
    DocState state;
};

void BM_PaletteQuery(benchmark::State& state)
{
    Window window(fixtures::PdfBuilder().addNumberedPages(40).build());
    const QStringList queries = {QStringLiteral("tool"), QStringLiteral("page 12"),
                                 QStringLiteral("rotate this"), QStringLiteral("zz nothing")};
    qint64 nanoseconds = 0;
    qsizetype rows = 0;
    for (auto _ : state) {
        for (const QString& query : queries) {
            QElapsedTimer timer;
            timer.start();
            rows += CommandPalette::results(window.state, query).size();
            nanoseconds += timer.nsecsElapsed();
        }
    }
    benchmark::DoNotOptimize(rows);
    state.counters["query_ms"] =
        double(nanoseconds) / 1e6 / double(state.iterations() * queries.size());
    state.counters["goal_ms"] = 1.0;
}
BENCHMARK(BM_PaletteQuery)->Unit(benchmark::kMicrosecond)->Iterations(200);

void postKey(QWidget* to, int key)
{
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
        QCoreApplication::postEvent(to, new QKeyEvent(type, key, Qt::NoModifier,
                                                      key == Qt::Key_S ? QStringLiteral("s")
                                                                       : QString()));
}

void BM_SearchTabStreaming(benchmark::State& state)
{
    QFile file(bench::realTextDocument());
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("no real text document (the manual isn't installed)");
        return;
    }
    const QByteArray bytes = file.readAll();
    double matches = 0, seconds = 0;
    bench::StallRecord worst;
    auto* app = bench::StallWatchApplication::instance();
    for (auto _ : state) {
        Window window(bytes);
        // The window's page view beside the tab: every match found is highlighted on it too.
        PageView pages;
        pages.resize(900, 800);
        pages.setDocument(window.state.pdf());
        pages.show();
        window.state.setView(new PageViewBridge(&pages));
        SearchPanel panel(window.state);
        panel.resize(220, 800);
        panel.show();
        QLineEdit* field = panel.field();
        field->setFocus();
        field->setText(QStringLiteral("asn1"));
        emit field->textEdited(field->text());
        QCoreApplication::processEvents();

        // The person types on while the matches come in (typing does not search again).
        QTimer typing;
        typing.setInterval(40);
        int typed = 0;
        QObject::connect(&typing, &QTimer::timeout,
                         [&] { postKey(field, typed++ % 2 ? Qt::Key_Backspace : Qt::Key_S); });
        QElapsedTimer clock;
        clock.start();
        app->start();
        typing.start();
        postKey(field, Qt::Key_Return);
        while (window.state.isSearching() || !window.state.searched().size())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        // The last rows join and are drawn.
        QElapsedTimer tail;
        tail.start();
        while (tail.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const bench::StallRecord record = app->stop();
        if (record.longestNs >= worst.longestNs)
            worst = record;
        seconds += clock.nsecsElapsed() / 1e9;
        typing.stop();
        matches = double(window.state.results().size());
    }
    worst.report(state);
    state.counters["matches"] = matches;
    state.counters["search_s"] = seconds / double(state.iterations());
}
BENCHMARK(BM_SearchTabStreaming)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The manual with a highlight over the first lines of every third page, saved, as a person
// opens a file marked before.
QByteArray markedManual()
{
    const QString manual = bench::realTextDocument();
    if (manual.isEmpty())
        return {};
    const std::shared_ptr<PDFFile> file = PDFFile::readFile(manual);
    const pdf::Document& pdf = file->pdf();
    for (int p = 0; p < pdf.pageCount(); p += 3) {
        const pdf::Page page = pdf.page(p);
        const QRectF box = page.cropBox();
        pdf::addAnnotation(page, pdf::AnnotationType::Highlight,
                           QRectF(box.left() + 60, box.bottom() - 140, box.width() - 120, 40));
    }
    return file->snapshot();
}

// The Notes tab opened on the marked manual, then a mark added while it is open: the window
// thread's longest step, from the tab's making until its rows are all in, and again after the
// edit.
void BM_NotesTab(benchmark::State& state)
{
    static const QByteArray bytes = markedManual();
    if (bytes.isEmpty()) {
        state.SkipWithError("the manual is missing");
        return;
    }
    bench::StallRecord worst;
    auto* app = bench::StallWatchApplication::instance();
    double rows = 0;
    for (auto _ : state) {
        Window window(bytes);
        window.state.pdf().pageCount();
        std::unique_ptr<NotesList> notes;
        app->start();
        QTimer::singleShot(0, [&] {
            notes = std::make_unique<NotesList>(window.state);
            notes->resize(260, 800);
            notes->show();
        });
        const auto settle = [] {
            QElapsedTimer tail;
            tail.start();
            while (tail.elapsed() < 400)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        };
        const auto listed = [&] {
            while (!notes || notes->isListing())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        };
        listed();
        settle();
        QTimer::singleShot(0, [&] {
            const pdf::Page page = window.state.pdf().page(1);
            window.state.addAnnotation(
                pdf::addAnnotation(page, pdf::AnnotationType::Square, {100, 100, 50, 50}), page,
                false);
        });
        QCoreApplication::processEvents();
        listed();
        settle();
        const bench::StallRecord record = app->stop();
        if (record.longestNs >= worst.longestNs)
            worst = record;
        rows = notes ? notes->list()->count() : 0;
    }
    worst.report(state);
    state.counters["rows"] = rows;
}
BENCHMARK(BM_NotesTab)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return parvel::bench::runBenchmarks<bench::StallWatchApplication>(argc, argv);
}
