/*
 * Gives the document tests a page view that records requests, a wait that runs the event loop, and
 * small builders for files, pages and text records. A test hands the view to a state with
 * setView(), acts on the state and then reads the records. Many requests become strings in call
 * order, while matches, destinations and the frozen page are kept as values.
 */
#pragma once

#include "document/DocState.h"
#include "document/DocStateView.h"
#include "document/PDFFile.h"
#include "fixtures/PdfBuilder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

#include <memory>

namespace parvel::test {

// A page view that records what the document state asks of it.
class FakeView : public QObject, public DocStateView {
public:
    QStringList calls;
    QList<pdf::Selection> shownMatches;
    // Stays at -2 until showMatches() is first called, so a call that passes -1 can be told from
    // no call.
    int currentMatch = -2;
    QRectF flashed;

    // Being a QObject itself, the view can be tracked and found gone once it is destroyed.
    QObject* viewObject() override { return this; }
    void setLayout(Layout layout) override { calls << "layout:" + rawValue(layout); }
    void applyLook(Look look) override { calls << "look:" + QString::number(int(look)); }
    void clearTextSelection() override { calls << "clearTextSelection"; }
    void dismissActionPill() override { calls << "dismissActionPill"; }
    void clearMarquee() override { calls << "clearMarquee"; }
    void setNeedsDisplay() override { calls << "setNeedsDisplay"; }
    void annotationsChanged(const pdf::Page& page) override
    {
        calls << "annotationsChanged:" + QString::number(page.index());
    }
    void showMatches(const QList<pdf::Selection>& matches, int current) override
    {
        shownMatches = matches;
        currentMatch = current;
    }
    void flashRect(const pdf::Page& page, const QRectF& rect) override
    {
        calls << "flash:" + QString::number(page.index());
        flashed = rect;
    }
    void layoutDocumentView() override { calls << "layoutDocumentView"; }
    void goToPage(const pdf::Page& page) override
    {
        calls << "goToPage:" + QString::number(page.index());
    }

    // A test sets this as the position that currentDestination() reports. Going to a destination
    // is recorded in wentTo and does not change it.
    std::optional<pdf::Destination> shown;
    QList<pdf::Destination> wentTo;
    pdf::Page frozen;
    int freezes = 0;
    std::optional<pdf::Destination> currentDestination() const override { return shown; }
    void goToDestination(const pdf::Destination& destination) override
    {
        wentTo << destination;
    }
    void setPageFreeze(const pdf::Page& page) override
    {
        // A null page lifts the freeze. It is stored as well, but only real pages raise the
        // counter.
        frozen = page;
        if (page)
            ++freezes;
    }
    pdf::Page pageFreeze() const override { return frozen; }
    void clearBlockSnapshots() override { calls << "clearBlockSnapshots"; }
};

// Processes events until `done` holds or the time runs out; answers `done`.
template <class F> bool waitUntil(F done, int ms = 20000)
{
    QElapsedTimer clock;
    clock.start();
    // processEvents() returns as soon as the queue is empty, 20 ms being only its upper limit, so
    // the loop keeps polling and done() must bear being called many times.
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more, so a condition met by the last batch of events still counts when the time
    // has run out.
    return done();
}

// Text-engine records with only what the tests look at.
inline DocState::TextLine textLine(const QString& id, const QString& text)
{
    DocState::TextLine line;
    line.id = id;
    line.text = text;
    return line;
}
inline DocState::TextBlock textBlock(const QString& id, const QString& text)
{
    DocState::TextBlock block;
    block.id = id;
    block.text = text;
    return block;
}
inline DocState::PageImage pageImage(const QString& id)
{
    DocState::PageImage image;
    image.id = id;
    return image;
}

// Reads the built PDF directly rather than from a path, so tests that use it need no file of their
// own on disk.
inline std::shared_ptr<PDFFile> numberedFile(int pages)
{
    fixtures::PdfBuilder builder;
    builder.addNumberedPages(pages);
    return PDFFile::read(builder.build(), QStringLiteral("numbered.pdf"));
}

// A page holding the given lines of text.
inline fixtures::PageSpec pageWith(std::vector<fixtures::TextRun> texts)
{
    fixtures::PageSpec page;
    page.texts = std::move(texts);
    return page;
}

} // namespace parvel::test
