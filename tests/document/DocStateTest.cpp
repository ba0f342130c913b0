/*
 * Checks the document state as a set of observable fields: their starting values, which writes
 * emit a signal, which writes reach the view, and the names behind marks and view settings. It
 * also covers the late reading of long page trees and the cache of page contents, whose loads are
 * coroutines that finish on the event loop. The cache is tied to the revision number, so an edit
 * empties it at the next request and a result read before the edit is thrown away. The cache tests
 * hold a load open with a gate while they change something.
 */
#include "DocStateFixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroSignal>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <cmath>
#include <limits>

using namespace parvel;
using namespace parvel::test;

TEST(DocState, FreshStateHasTheInitialValues)
{
    DocState state(numberedFile(3));
    EXPECT_EQ(state.mark(), Mark::select);
    EXPECT_EQ(state.toolset(), Toolset::annotate);
    EXPECT_EQ(state.sidebar(), SidebarTab::pages);
    EXPECT_EQ(state.layout(), Layout::continuous);
    EXPECT_EQ(state.mode(), DocState::Mode::document);
    EXPECT_TRUE(state.showSidebar());
    EXPECT_TRUE(state.showInspector());
    EXPECT_EQ(state.pageCount(), 3);
    EXPECT_EQ(state.tabCount(), 1);
    EXPECT_EQ(state.zoom(), 1.0);
    EXPECT_EQ(state.lineWidth(), 2.0);
    EXPECT_EQ(state.fontSize(), 14.0);
    // The initial time lies before the epoch, so a present-day scroll time always compares as
    // later.
    EXPECT_LT(state.scrolledAt(), QDateTime::fromSecsSinceEpoch(0));
    EXPECT_TRUE(state.textLines().isEmpty());
    EXPECT_TRUE(state.textBlocks().isEmpty());
    EXPECT_TRUE(state.pageImages().isEmpty());
    // The document starts at revision 0, so -1 matches no revision and an empty cache cannot pass
    // for a current one.
    EXPECT_EQ(state.linesRevision(), -1);
    EXPECT_EQ(state.blocksRevision(), -1);
    EXPECT_EQ(state.imagesRevision(), -1);
    // QColor stores alpha with limited precision, hence a tolerance instead of equality.
    EXPECT_NEAR(state.colors().value(Mark::highlight).alphaF(), 0.55, 0.01);
    EXPECT_EQ(state.colors().value(Mark::ink), DocState::systemBlue());
    EXPECT_FALSE(state.colors().contains(Mark::stamp));

    DocState other(numberedFile(1));
    // 32 hex digits and 4 hyphens make 36 characters: an upper-case UUID without braces.
    EXPECT_EQ(state.docID().size(), 36);
    EXPECT_EQ(state.docID(), state.docID().toUpper());
    EXPECT_FALSE(QUuid::fromString(state.docID()).isNull());
    EXPECT_NE(state.docID(), other.docID());
}

// A long file's page tree is read after its window shows the first page: the window shows that
// page alone meanwhile, and whatever acts on the pages (the assistant, the tools) counts them all
// at once (reading them itself).
TEST(DocState, ALongFileIsCountedWholeAtOnceAndShownWholeWhenItsPagesCome)
{
    DocState state(numberedFile(80));
    QSignalSpy counted(&state, &DocState::pageCountChanged);
    EXPECT_EQ(state.shownPageCount(), 1);
    EXPECT_EQ(state.pageCount(), 80);
    // qWaitFor() runs the event loop, and the shown count goes from 1 to 80 in one step, hence the
    // single signal.
    EXPECT_TRUE(QTest::qWaitFor([&] { return state.shownPageCount() == 80; }, 20000));
    EXPECT_EQ(counted.count(), 1);
    EXPECT_EQ(state.pageCount(), 80);

    DocState shortFile(numberedFile(3));
    EXPECT_EQ(shortFile.shownPageCount(), 3);

    // Not read on a worker as the state is made; with no window to show its first page (which
    // starts the read), the pages still come.
    DocState unshown(numberedFile(80));
    // Waiting for the pool runs no event loop, so a read queued for this thread cannot have begun.
    // If the tree is still pending afterwards, no worker has read it either.
    QThreadPool::globalInstance()->waitForDone(20000);
    EXPECT_TRUE(unshown.pdf().pageTreePending());
    EXPECT_EQ(unshown.shownPageCount(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return unshown.shownPageCount() == 80; }, 20000));
}

TEST(DocState, MetricFollowsTheLocale)
{
    // The default locale is process-wide, so it is saved here and restored at the end. Each check
    // builds a new state after changing it.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_FALSE(DocState(numberedFile(1)).metric());
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_TRUE(DocState(numberedFile(1)).metric());
    // Qt gives the United Kingdom an imperial system of its own, so asking Qt for the metric
    // system alone would not be enough here.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    EXPECT_TRUE(DocState(numberedFile(1)).metric());
    QLocale::setDefault(saved);
}

TEST(DocState, WritesNotifyOnlyOnARealChange)
{
    DocState state(numberedFile(1));
    QSignalSpy tools(&state, &DocState::showToolsChanged);
    QSignalSpy hud(&state, &DocState::hudChanged);
    QSignalSpy pages(&state, &DocState::selectedPagesChanged);
    QSignalSpy zoom(&state, &DocState::zoomChanged);

    // These values equal the initial ones, so none of the four signals may fire.
    state.setShowTools(false);
    state.setHud(std::nullopt);
    state.setSelectedPages({});
    state.setZoom(1.0);
    EXPECT_EQ(tools.count() + hud.count() + pages.count() + zoom.count(), 0);

    state.setShowTools(true);
    state.setHud(QStringLiteral("Highlight"));
    state.setHud(QStringLiteral("Highlight"));
    state.setSelectedPages({1, 2});
    // The selection is a set: {2, 1} equals {1, 2} and emits nothing.
    state.setSelectedPages({2, 1});
    EXPECT_EQ(tools.count(), 1);
    EXPECT_EQ(hud.count(), 1);
    EXPECT_EQ(pages.count(), 1);

    // A value that is not a number never equals anything, itself included.
    const qreal nan = std::numeric_limits<qreal>::quiet_NaN();
    // Three writes give three signals: 1.0 to NaN, NaN to NaN, and NaN to 2.0.
    state.setZoom(nan);
    state.setZoom(nan);
    state.setZoom(2.0);
    EXPECT_EQ(zoom.count(), 3);

    // The property system sees the same fields, so views can bind to them by name.
    EXPECT_TRUE(state.setProperty("showInfo", true));
    // setProperty() answers false for an undeclared name, and this read shows that the value
    // reached the field itself.
    EXPECT_TRUE(state.showInfo());
}

TEST(DocState, FieldsWithoutEqualityNotifyOnEveryWrite)
{
    DocState state(numberedFile(1));
    QSignalSpy redactions(&state, &DocState::redactionsChanged);
    QSignalSpy crop(&state, &DocState::pendingCropChanged);
    QSignalSpy link(&state, &DocState::pendingLinkChanged);
    QSignalSpy toast(&state, &DocState::toastUndoChanged);
    QSignalSpy colors(&state, &DocState::colorsChanged);
    // The second round repeats the first exactly, so a setter that compared before writing would
    // end below 2.
    for (int i = 0; i < 2; ++i) {
        state.setRedactions({});
        state.setPendingCrop(std::nullopt);
        state.setPendingLink(std::nullopt);
        state.setToastUndo(std::nullopt);
        state.setColorEntry(Mark::ink, DocState::systemBlue());
    }
    EXPECT_EQ(redactions.count(), 2);
    EXPECT_EQ(crop.count(), 2);
    EXPECT_EQ(link.count(), 2);
    EXPECT_EQ(toast.count(), 2);
    EXPECT_EQ(colors.count(), 2);
}

TEST(DocState, LayoutAndLookApplyToTheViewOnEveryWrite)
{
    DocState state(numberedFile(1));
    auto view = std::make_unique<FakeView>();
    state.setView(view.get());
    QSignalSpy layout(&state, &DocState::layoutChanged);
    state.setLayout(Layout::continuous);
    state.setLayout(Layout::twoUp);
    state.setLook(Look::normal);
    // The first write repeats the initial layout: the view hears of it, but the signal counts only
    // the change to twoUp.
    EXPECT_EQ(view->calls, (QStringList{"layout:continuous", "layout:twoUp", "look:0"}));
    EXPECT_EQ(layout.count(), 1);

    // The view is held weakly.
    view.reset();
    EXPECT_EQ(state.view(), nullptr);
    // With no view left, this write must change the field without touching the destroyed object.
    state.setLayout(Layout::single);
}

TEST(DocState, RevisionOnlyGrows)
{
    DocState state(numberedFile(1));
    QSignalSpy spy(&state, &DocState::revisionChanged);
    state.bumpRevision();
    state.bumpRevision();
    EXPECT_EQ(state.revision(), 2);
    EXPECT_EQ(spy.count(), 2);
}

TEST(ViewState, RawValuesTitlesAndUnknownNames)
{
    // Each listed value is turned into its raw name and back, so a value missing in either
    // direction fails here.
    for (SidebarTab tab : allSidebarTabs())
        EXPECT_EQ(sidebarTabFromRaw(rawValue(tab)), tab);
    for (Layout layout : allLayouts())
        EXPECT_EQ(layoutFromRaw(rawValue(layout)), layout);
    for (FieldKind kind : allFieldKinds())
        EXPECT_EQ(fieldKindFromRaw(rawValue(kind)), kind);
    for (Mark mark : allMarks())
        EXPECT_EQ(markFromRaw(rawValue(mark)), mark);
    EXPECT_EQ(allMarks().size(), 22);
    EXPECT_EQ(allMarks().last(), Mark::whiteout);

    // A stored name from another version yields nothing and the caller keeps its default.
    EXPECT_EQ(sidebarTabFromRaw(QStringLiteral("thumbnails")), std::nullopt);
    EXPECT_EQ(markFromRaw(QStringLiteral("Select")), std::nullopt);
    EXPECT_EQ(layoutFromRaw(QString()), std::nullopt);

    EXPECT_EQ(title(SidebarTab::notes), "Notes");
    EXPECT_EQ(title(Layout::twoUp), "Two pages");
    EXPECT_EQ(title(FieldKind::choice), "Dropdown");
    EXPECT_EQ(rawValue(Layout::twoUp), "twoUp");
}

TEST(Mark, TooltipsShortcutsAndAnnotationKinds)
{
    // A mark with a shortcut shows it in brackets after the label. The others, 6 of the 22, go
    // straight on to the colon.
    EXPECT_EQ(tooltip(Mark::highlight), "Highlight (M): Select words to highlight them.");
    EXPECT_EQ(tooltip(Mark::crop), "Crop: Drag the area to keep on the page.");
    int without = 0;
    for (Mark mark : allMarks())
        without += shortcut(mark) ? 0 : 1;
    EXPECT_EQ(without, 6);
    EXPECT_EQ(shortcut(Mark::eraser), "X");
    EXPECT_EQ(icon(Mark::strike), "strikethrough");
    EXPECT_EQ(label(Mark::text), "Text box");

    EXPECT_EQ(markForAnnotationType("StrikeOut", false), Mark::strike);
    // PDF has a single Line type for both marks, so the flag decides between arrow and plain line.
    EXPECT_EQ(markForAnnotationType("Line", true), Mark::arrow);
    EXPECT_EQ(markForAnnotationType("Line", false), Mark::line);
    EXPECT_EQ(markForAnnotationType("Widget", false), std::nullopt);
    EXPECT_EQ(markForAnnotationType("Link", false), std::nullopt);
}

namespace {

// Lets a test decide when a page load finishes, and how: loads wait for open().
class Gate : public QObject {
public:
    int started = 0;
    int opened = 0;
    void open()
    {
        // The signal fires only when the name really changes, so each opening uses a new number.
        setObjectName(QString::number(++opened));
        QCoreApplication::processEvents(); // the awaiting load resumes from the event loop
    }
    bool fail = false;
    DocState::PageLoader<DocState::TextLine> loader(const QString& text)
    {
        // A QCoro task starts at once, so started rises before the call returns, and the task then
        // waits for the name change. Captures live in the closure and not in the coroutine's
        // frame, so the closure must last until the load has finished with them.
        return [this, text]() -> QCoro::Task<QList<DocState::TextLine>> {
            ++started;
            co_await qCoro(this, &QObject::objectNameChanged);
            // Read on resuming, not on starting, so the outcome can still be chosen while the load
            // waits.
            if (fail)
                throw std::runtime_error("engine failed");
            co_return QList<DocState::TextLine>{textLine("l1", text)};
        };
    }
};

} // namespace

TEST(DocState, PageCacheLoadsOncePerPageAndRevision)
{
    DocState state(numberedFile(2));
    Gate gate;
    EXPECT_EQ(state.requestLines(0, gate.loader("first")), std::nullopt);
    EXPECT_EQ(state.linesRevision(), 0);
    // Page 0 is already loading, so this loader is never run, and the answer stays empty until the
    // first load ends.
    EXPECT_EQ(state.requestLines(0, gate.loader("again")), std::nullopt);
    EXPECT_EQ(gate.started, 1); // one load in flight per page
    EXPECT_TRUE(state.loading().contains(0));

    gate.open();
    EXPECT_FALSE(state.loading().contains(0));
    const auto cached = state.requestLines(0, gate.loader("unused"));
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->first().text, "first");
    EXPECT_EQ(gate.started, 1);

    // An edit makes the whole cache stale: the next request starts from an empty cache.
    state.bumpRevision();
    // The revision is now 1 while the cache belongs to 0, so the stored lines are discarded and a
    // new load starts.
    EXPECT_EQ(state.requestLines(0, gate.loader("second")), std::nullopt);
    EXPECT_TRUE(state.textLines().isEmpty());
    EXPECT_EQ(state.linesRevision(), 1);
    gate.open();
    // An empty loader will do, because a page found in the cache needs no load.
    EXPECT_EQ(state.requestLines(0, {})->first().text, "second");
}

TEST(DocState, PageCacheRetriesFailuresAndDropsLoadsOvertakenByAnEdit)
{
    DocState state(numberedFile(2));
    Gate gate;
    gate.fail = true;
    state.requestLines(1, gate.loader("x"));
    // The load throws as it resumes. The page must leave loading() with nothing cached, or the
    // next request would wait for a load that has already ended.
    gate.open();
    EXPECT_FALSE(state.loading().contains(1));
    EXPECT_TRUE(state.textLines().isEmpty());
    gate.fail = false;
    state.requestLines(1, gate.loader("read before the edit"));
    EXPECT_EQ(gate.started, 2); // the failed page is tried again

    state.bumpRevision(); // the document changes while the engine reads the old one
    // This load began at revision 0 and ends at revision 1. Storing its result would present old
    // text as current.
    gate.open();
    EXPECT_TRUE(state.textLines().isEmpty());
    EXPECT_EQ(state.requestLines(1, gate.loader("fresh")), std::nullopt);
    gate.open();
    EXPECT_EQ(state.requestLines(1, {})->first().text, "fresh");
}

TEST(DocState, PageLoadThatOutlivesItsStateIsHarmless)
{
    Gate gate;
    {
        DocState state(numberedFile(1));
        // The load is still suspended when the block ends and the state is destroyed; opening the
        // gate then resumes it. After the wait it uses none of its captures, since the closure may
        // be gone as well.
        state.requestImages(0, [&]() -> QCoro::Task<QList<DocState::PageImage>> {
            co_await qCoro(&gate, &QObject::objectNameChanged);
            co_return QList<DocState::PageImage>{};
        });
    }
    gate.open();
}
