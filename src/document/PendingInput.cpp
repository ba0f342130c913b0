#include "document/PendingInput.h"

#include "document/DocState.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>

namespace parvel {

PendingInput& PendingInput::of(DocState& state)
{
    // A child of the state: made once, and let go with it.
    auto* input = state.findChild<PendingInput*>(QString(), Qt::FindDirectChildrenOnly);
    return input ? *input : *new PendingInput(&state);
}

void PendingInput::add(QObject* owner, View view)
{
    std::erase_if(m_views, [owner](const Entry& e) { return e.owner == owner; });
    m_views.push_back({owner, std::move(view)});
    // Matched by address as well: the owner's own parts are gone by the time it says so.
    connect(owner, &QObject::destroyed, this, [this](QObject* gone) {
        std::erase_if(m_views, [gone](const Entry& e) { return !e.owner || e.owner == gone; });
        notify();
    });
    notify();
}

bool PendingInput::pending() const
{
    return std::any_of(m_views.begin(), m_views.end(), [](const Entry& e) {
        return e.owner && e.view.pending && e.view.pending();
    });
}

std::optional<QString> PendingInput::commit(Why why)
{
    std::optional<QString> failure;
    // A copy: committing may register or let go of views.
    const std::vector<Entry> views = m_views;
    for (const Entry& e : views) {
        if (!e.owner || !e.view.commit || (e.view.pending && !e.view.pending()))
            continue;
        if (std::optional<QString> f = e.view.commit(why); f && !failure)
            failure = std::move(f);
    }
    notify();
    return failure;
}

void PendingInput::notify()
{
    const bool now = pending();
    if (now != m_pending) {
        m_pending = now;
        emit changed();
    }
}

namespace {

// An engine rewrite of a page takes seconds at most; one that takes longer than this is not
// waited for, and the document ends without it.
constexpr int kEngineEditWaitMs = 120'000;

} // namespace

std::optional<QString> commitPendingInput(DocState& state, PendingInput::Why why)
{
    std::optional<QString> failure = PendingInput::of(state).commit(why);
    if (why != PendingInput::Why::ending || !state.engineEditing())
        return failure;
    // A paragraph committed just now is rewritten by the engine; the document must not be
    // written or closed before the new page is in it.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&state, &loop] {
        if (!state.engineEditing())
            loop.quit();
    });
    poll.start(20);
    const QDeadlineTimer deadline(kEngineEditWaitMs);
    QTimer::singleShot(kEngineEditWaitMs, &loop, &QEventLoop::quit);
    while (state.engineEditing() && !deadline.hasExpired())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return failure;
}

} // namespace parvel
