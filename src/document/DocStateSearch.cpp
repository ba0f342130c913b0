#include "document/DocState.h"
#include "document/SearchText.h"

#include "pdf/PageWorkStop.h"
#include "pdf/Search.h"

#include <QCoreApplication>
#include <QFuture>
#include <QPointer>
#include <QtConcurrent>

#include <QCoro/QCoroFuture>

#include <mutex>

namespace parvel {

// What a search's worker has found and not yet handed over, and how far it got. The worker adds
// under the lock and asks the main thread to take; the main thread takes everything there is.
struct DocState::SearchRun {
    std::atomic<bool> stop = false;
    std::mutex mutex;
    QList<pdf::Selection> found;
    QHash<int, int> pageIndexes; // of the pages with matches, by object number
    int pagesDone = 0;
    int pageCount = 0;
};

QCoro::Task<> DocState::search()
{
    cancelSearch();
    const QString text = trimSpacesAndTabs(m_query);
    setResults({});
    m_resultPages.clear();
    m_resultPagesRevision = revision();
    setSearched(text);
    setResultIndex(0);
    showResult(0); // no results yet: the view's highlights go
    if (text.isEmpty())
        co_return;

    auto run = std::make_shared<SearchRun>();
    m_search = run;
    // The worker holds the document itself (the PDF layer locks it page by page, so the window
    // can draw and edit between pages) and reaches this state only on the main thread, through
    // a guard that knows whether it is still there.
    const QPointer<DocState> self(this);
    const auto handOver = [self, run] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [self, run] { if (self) self->takeSearchResults(run); },
            Qt::QueuedConnection);
    };
    QFuture<void> done = QtConcurrent::run([doc = pdf(), text, run, handOver, stop = m_pageWork] {
        const pdf::PageWorkScope scope(stop);
        try {
            pdf::findInDocument(
                doc, text, documentSearchOptions,
                [&](int pagesDone, int pageCount) {
                    {
                        const std::lock_guard lock(run->mutex);
                        run->pagesDone = pagesDone;
                        run->pageCount = pageCount;
                    }
                    handOver();
                    return !run->stop.load(std::memory_order_relaxed);
                },
                [&](const QList<pdf::Selection>& found) {
                    // The page numbers the results list shows are found here, where waiting for
                    // the document costs the window nothing.
                    QHash<int, int> indexes;
                    for (const pdf::Selection& match : found) {
                        const QList<pdf::Page> pages = match.pages();
                        if (!pages.isEmpty() && !indexes.contains(pages.first().objectNumber()))
                            indexes.insert(pages.first().objectNumber(), pages.first().index());
                    }
                    const std::lock_guard lock(run->mutex);
                    run->found += found;
                    run->pageIndexes.insert(indexes);
                });
        } catch (const Failure&) {
            // The page being read when the document closed stopped with it: nobody waits for
            // the search's end any more.
            if (!stop.stopped())
                throw;
        }
    });
    co_await done;
    // A quick search can be over before the main thread took what it found: take the rest now.
    if (self) {
        takeSearchResults(run);
        if (m_search == run)
            m_search.reset();
    }
}

std::optional<int> DocState::resultPageIndex(int objectNumber) const
{
    if (m_resultPagesRevision != revision())
        return std::nullopt;
    const auto it = m_resultPages.constFind(objectNumber);
    if (it == m_resultPages.constEnd())
        return std::nullopt;
    return *it;
}

void DocState::cancelSearch()
{
    if (m_search)
        m_search->stop.store(true, std::memory_order_relaxed);
    m_search.reset();
}

void DocState::takeSearchResults(const std::shared_ptr<SearchRun>& run)
{
    // What a stopped or replaced search still finds is dropped.
    if (run != m_search)
        return;
    QList<pdf::Selection> found;
    QHash<int, int> pageIndexes;
    int pagesDone = 0, pageCount = 0;
    {
        const std::lock_guard lock(run->mutex);
        found.swap(run->found);
        pageIndexes.swap(run->pageIndexes);
        pagesDone = run->pagesDone;
        pageCount = run->pageCount;
    }
    m_resultPages.insert(pageIndexes);
    if (!found.isEmpty()) {
        // Added in place: copying the whole list for every page searched would make a long
        // search's hand-overs slower and slower.
        const qsizetype firstNew = m_results.size();
        m_results.append(found);
        emit resultsChanged();
        if (firstNew == 0)
            showResult(0);
        else if (DocStateView* v = view())
            v->addMatches(m_results, firstNew, m_resultIndex); // highlighted too
    }
    if (pageCount > 0)
        emit searchProgressed(pagesDone, pageCount);
}

} // namespace parvel
