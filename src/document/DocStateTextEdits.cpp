#include "document/DocState.h"
#include "pdf/Annotation.h"
#include "pdf/Error.h"
#include "pdf/Search.h"
#include "pdf/Selection.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QFuture>
#include <QHash>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace parvel {

namespace {

using namespace std::chrono_literals;

QString tr(const char* text)
{
    return QCoreApplication::translate("DocState", text);
}

QString textNotChanged()
{
    return tr("This text couldn't be changed: ");
}

bool marksWords(const pdf::Annotation& annotation)
{
    switch (annotation.type()) {
    case pdf::AnnotationType::Highlight:
    case pdf::AnnotationType::Underline:
    case pdf::AnnotationType::Squiggly:
    case pdf::AnnotationType::StrikeOut: return true;
    default: return false;
    }
}

// Highlights and the other text markups belong to words, not to a place on the page: after
// paragraphs are rewritten, one that lay on them moves to the words it covered, wherever the
// rewrite put them (the nearest, when they occur more than once), and one whose words are gone
// goes with them, rather than staying to cover other words.
//
// What each such mark becomes (by object number): its new quads, or none when it goes. Finding
// it reads both pages' text, so it is found on a worker while the rewrite is on its way, and
// only applied in the rewrite's own step.
using MarkFollowing = QHash<int, std::optional<QList<QRectF>>>;

MarkFollowing planMarkFollowing(const pdf::Page& before, const pdf::Page& after,
                                const QList<QRectF>& rewritten)
{
    MarkFollowing plan;
    for (const pdf::Annotation& mark : pdf::annotations(after)) {
        if (!marksWords(mark))
            continue;
        const QList<QRectF> quads = mark.quadRects();
        const bool onRewritten = std::any_of(quads.begin(), quads.end(), [&](const QRectF& q) {
            return std::any_of(rewritten.begin(), rewritten.end(),
                               [&](const QRectF& r) { return q.intersects(r); });
        });
        if (!onRewritten)
            continue;
        pdf::Selection under;
        for (const QRectF& q : quads)
            under.add(pdf::Selection::inRect(before, q));
        const QString words = under.string().simplified();
        const QList<pdf::Selection> found =
            words.isEmpty() ? QList<pdf::Selection>()
                            : pdf::findInPage(after, words, pdf::SearchOptions{false, false, false});
        if (found.isEmpty()) {
            plan.insert(mark.objectNumber(), std::nullopt);
            continue;
        }
        const QPointF was = quads.isEmpty() ? QPointF() : quads.front().center();
        const auto distance = [&](const pdf::Selection& s) {
            const QPointF d = s.bounds(after).center() - was;
            return d.x() * d.x() + d.y() * d.y();
        };
        const pdf::Selection nearest = *std::min_element(
            found.begin(), found.end(),
            [&](const pdf::Selection& a, const pdf::Selection& b) { return distance(a) < distance(b); });
        plan.insert(mark.objectNumber(), nearest.lineRects(after));
    }
    return plan;
}

// Plans made while rewrites were on their way, by the rewritten page (window's thread only).
// A rewrite that is never applied leaves its plan until newer ones push it out.
QList<std::pair<pdf::Page, MarkFollowing>>& plannedFollowings()
{
    static QList<std::pair<pdf::Page, MarkFollowing>> plans;
    return plans;
}

// planMarkFollowing on a worker. Built outside any coroutine (see addTextCall).
QFuture<MarkFollowing> planMarkFollowingLater(pdf::Page before, pdf::Page after,
                                              QList<QRectF> rewritten)
{
    return QtConcurrent::run([before, after, rewritten] {
        try {
            return planMarkFollowing(before, after, rewritten);
        } catch (const pdf::Error&) {
            return MarkFollowing();
        }
    });
}

void followRewrittenWords(const pdf::Page& before, const pdf::Page& after,
                          const QList<QRectF>& rewritten)
{
    MarkFollowing plan;
    auto& plans = plannedFollowings();
    const auto it = std::find_if(plans.begin(), plans.end(),
                                 [&](const auto& p) { return p.first == after; });
    if (it != plans.end()) {
        plan = it->second;
        plans.erase(it);
    } else {
        plan = planMarkFollowing(before, after, rewritten);
    }
    for (pdf::Annotation mark : pdf::annotations(after)) {
        const auto found = plan.constFind(mark.objectNumber());
        if (found == plan.cend())
            continue;
        if (*found)
            mark.setQuadRects(**found);
        else
            pdf::removeAnnotation(mark);
    }
}

QList<QRectF> rewrittenAreas(const QList<TextBlock>& blocks, const QList<BlockEdit>& edits);

// The blocks of `blocks` that some anchor lies near, in the list's order.
QList<TextBlock> blocksNear(const QList<TextBlock>& blocks, const QList<QPointF>& anchors,
                            double dx, double dtop)
{
    QList<TextBlock> near;
    for (const TextBlock& block : blocks) {
        for (const QPointF& a : anchors) {
            if (std::abs(block.x - a.x()) < dx && std::abs(block.top - a.y()) < dtop) {
                near << block;
                break;
            }
        }
    }
    return near;
}

const TextBlock* findBlock(const QList<TextBlock>& blocks, const QString& id)
{
    for (const TextBlock& block : blocks) {
        if (block.id == id)
            return &block;
    }
    return nullptr;
}

// Where the rewritten paragraphs were.
QList<QRectF> rewrittenAreas(const QList<TextBlock>& blocks, const QList<BlockEdit>& edits)
{
    QList<QRectF> rewritten;
    for (const BlockEdit& edit : edits)
        if (const TextBlock* b = findBlock(blocks, edit.id))
            rewritten << QRectF(b->x - 2, b->top - b->height - 1, b->width + 4, b->height + 2);
    return rewritten;
}

// Built outside any coroutine: GCC 12 mishandles a closure whose captures are made inside one,
// and the captured source is then destroyed twice.
std::function<QCoro::Task<QByteArray>()> addTextCall(TextEngine::Source source, int page,
                                                     NewText text)
{
    return [source = std::move(source), page, text = std::move(text)] {
        return TextEngine::shared().addText(source, page, text);
    };
}

} // namespace

// ---- text blocks

QCoro::Task<bool> DocState::editBlocks(int page, QList<BlockEdit> edits, QString actionName)
{
    std::map<int, QList<BlockEdit>> byPage;
    if (!edits.isEmpty())
        byPage[page] = std::move(edits);
    const QSet<int> rewritten = co_await editBlocksOfPages(std::move(byPage), std::move(actionName));
    co_return rewritten.contains(page);
}

QCoro::Task<QSet<int>> DocState::editBlocksOfPages(std::map<int, QList<BlockEdit>> byPage,
                                                   QString actionName)
{
    std::erase_if(byPage, [](const auto& entry) { return entry.second.isEmpty(); });
    if (byPage.empty() || !beginEngineEdit())
        co_return {};
    QPointer<DocState> self(this);
    // Every page is rewritten by the engine first; the document changes only afterwards, in
    // one synchronous step, so that nothing the person does meanwhile joins that step.
    QList<BlockRewrite> rewrites;
    for (auto& [page, edits] : byPage) {
        std::optional<BlockRewrite> rewrite = co_await rewriteBlocks(page, std::move(edits));
        if (!self)
            co_return {};
        if (rewrite)
            rewrites << std::move(*rewrite);
    }
    const QSet<int> applied = applyBlockRewrites(rewrites, actionName);
    endEngineEdit();
    co_return applied;
}

QCoro::Task<std::optional<DocState::BlockRewrite>> DocState::rewriteBlocks(int page,
                                                                          QList<BlockEdit> edits)
{
    // Taken before the window shows the work as busy: what the answer must find unchanged is
    // the page as it was when the engine was asked.
    const std::optional<EditStamp> found = editStamp(page);
    if (!found)
        co_return std::nullopt;
    const EditStamp stamp = *found;
    setBusy(true);
    QPointer<DocState> self(this);

    // The blocks the edits name. After a rewrite of another page the cache is empty; the page's
    // blocks are then read again rather than the edit being dropped.
    QList<TextBlock> blocks;
    std::optional<QString> failure;
    if (m_blocks.revision == m_revision && m_textBlocks.contains(page)) {
        blocks = m_textBlocks.value(page);
    } else {
        try {
            blocks = co_await TextEngine::shared().blocks(engineSource(), page);
        } catch (const std::exception& error) {
            failure = describe(error);
        }
        if (!self)
            co_return std::nullopt;
    }
    if (!failure && !stampHolds(stamp))
        failure = pageChangedMessage();
    if (!failure) {
        for (const BlockEdit& edit : std::as_const(edits)) {
            if (!findBlock(blocks, edit.id)) {
                failure = tr("the paragraph isn't on page %1 any more.").arg(page + 1);
                break;
            }
        }
    }
    if (failure) {
        setEditMessage(textNotChanged() + *failure);
        co_return std::nullopt;
    }
    const TextBlock block = *findBlock(blocks, edits.front().id);

    TextEngine::Rewritten answer;
    try {
        answer = co_await TextEngine::shared().replaceBlocks(engineSource(), page, edits, block);
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    if (!self)
        co_return std::nullopt;
    if (failure) {
        setEditMessage(textNotChanged() + *failure);
        co_return std::nullopt;
    }
    const pdf::Page newPage = answerPage(answer.pdf, page);
    if (newPage.isNull())
        co_return std::nullopt;
    // What the page's word marks become is found now, on a worker: the rewrite's own step then
    // only applies it.
    if (stampHolds(stamp)) {
        QFuture<MarkFollowing> planning =
            planMarkFollowingLater(pdf().page(page), newPage, rewrittenAreas(blocks, edits));
        MarkFollowing plan = co_await planning;
        if (!self)
            co_return std::nullopt;
        auto& plans = plannedFollowings();
        plans.append({newPage, std::move(plan)});
        constexpr qsizetype kKeptPlans = 16;
        while (plans.size() > kKeptPlans)
            plans.removeFirst();
    }
    co_return BlockRewrite{stamp, newPage, blocks, edits, answer.plan, block.base};
}

QSet<int> DocState::applyBlockRewrites(const QList<BlockRewrite>& rewrites,
                                       const QString& actionName)
{
    // Every page is checked before any is swapped in: a swap changes the page list that the
    // other pages' checks compare with.
    QList<const BlockRewrite*> holding;
    bool pageChanged = false;
    for (const BlockRewrite& r : rewrites) {
        if (stampHolds(r.stamp))
            holding << &r;
        else
            pageChanged = true;
    }
    // The engine's copy is this document afterwards only when it rewrote the one page and
    // nothing else changed meanwhile.
    const bool engineHoldsIt = holding.size() == 1 && nothingElseChanged(holding.front()->stamp);

    QSet<int> applied;
    {
        UndoManager::Group group = UndoManager::group(m_undo, actionName);
        for (const BlockRewrite* r : std::as_const(holding)) {
            const int page = r->stamp.index;
            try {
                followRewrittenWords(pdf().page(page), r->page, rewrittenAreas(r->blocks, r->edits));
            } catch (const pdf::Error&) {
                // The marks stay where they were; the rewrite itself is not held up for them.
            }
            if (replacePage(page, r->page, actionName))
                applied.insert(page);
        }
    }

    for (const BlockRewrite* r : std::as_const(holding)) {
        const int page = r->stamp.index;
        if (!applied.contains(page))
            continue;
        QList<QPointF> anchors;
        for (const BlockEdit& edit : r->edits) {
            if (edit.text.isEmpty())
                continue;
            const TextBlock* b = findBlock(r->blocks, edit.id);
            const double x = edit.box && edit.box->x ? *edit.box->x : b->x;
            const double top = edit.box && edit.box->top ? *edit.box->top : b->top;
            anchors << QPointF(x, top);
        }
        refreshBlocks(page, engineHoldsIt);
        setSelectedBlocks({});
        fontNotice(r->plan, r->baseFont);
        if (anchors.isEmpty())
            continue;
        if (m_textBlocks.contains(page)) {
            setSelectedBlocks(blocksNear(m_textBlocks.value(page), anchors, 4, 6));
            if (DocStateView* v = view())
                v->setNeedsDisplay();
        } else {
            reselectBlocks(page, anchors);
        }
    }
    if (pageChanged)
        setEditMessage(textNotChanged() + pageChangedMessage());
    return applied;
}

QCoro::Task<> DocState::reselectBlocks(int page, QList<QPointF> anchors)
{
    QPointer<DocState> self(this);
    for (int attempt = 0; attempt < 60; ++attempt) {
        if (const std::optional<QList<TextBlock>> blocks = loadBlocks(page)) {
            setSelectedBlocks(blocksNear(*blocks, anchors, 4, 6));
            if (DocStateView* v = view())
                v->setNeedsDisplay();
            co_return;
        }
        co_await QCoro::sleepFor(30ms);
        if (!self)
            co_return;
    }
}

QCoro::Task<> DocState::formatText(BlockStyle style)
{
    if (m_selectedBlocks.isEmpty())
        co_return;
    // Block ids count a page's lines, so each page's blocks go to that page's rewrite; the
    // rewrites of all pages make one step.
    QList<int> pages;
    QHash<int, QList<QPointF>> anchors;
    QHash<int, QList<BlockEdit>> edits;
    for (const TextBlock& block : m_selectedBlocks) {
        if (!pages.contains(block.page))
            pages << block.page;
        anchors[block.page] << QPointF(block.x, block.top);
        BlockEdit edit;
        edit.id = block.id;
        edit.text = block.text;
        edit.style = style;
        edits[block.page] << edit;
    }
    QPointer<DocState> self(this);
    std::map<int, QList<BlockEdit>> byPage;
    for (const int page : std::as_const(pages))
        byPage[page] = edits.value(page);
    co_await editBlocksOfPages(std::move(byPage), tr("Format Text"));
    if (!self)
        co_return;
    QList<TextBlock> reselected;
    for (const int page : std::as_const(pages)) {
        for (int attempt = 0; self && attempt < 40; ++attempt) {
            if (const std::optional<QList<TextBlock>> blocks = loadBlocks(page)) {
                reselected << blocksNear(*blocks, anchors.value(page), 3, 30);
                break;
            }
            co_await QCoro::sleepFor(50ms);
        }
        if (!self)
            co_return;
    }
    setSelectedBlocks(reselected);
}

// ---- lines

void DocState::fontNotice(const QString& plan, const QString& baseFont)
{
    const QStringList pieces = baseFont.split(u'-', Qt::SkipEmptyParts);
    const QString family = (pieces.isEmpty() ? baseFont : pieces.front()).toLower();
    const bool sameFamily = plan.toLower().startsWith(family) ||
                            ((family == QLatin1String("arial") || family == QLatin1String("arialmt")) &&
                             plan.startsWith(QLatin1String("Helvetica"))) ||
                            (family.startsWith(QLatin1String("times")) &&
                             plan.startsWith(QLatin1String("Times")));
    if (sameFamily || plan == QLatin1String("own") || plan == QLatin1String("supplied") ||
        plan == QLatin1String("removed")) {
        setEditMessage(std::nullopt);
        return;
    }
    setEditMessage(tr("This PDF's font doesn't have every letter you typed, so the new text uses ") +
                   plan + tr(", the closest standard font."));
}

QCoro::Task<> DocState::editLine(TextLine line, QString newText)
{
    if (newText == line.text)
        co_return;
    const int page = line.page;
    const std::optional<EditStamp> stamp = editStamp(page);
    if (!stamp || !beginEngineEdit())
        co_return;
    QPointer<DocState> self(this);
    TextEngine::Rewritten answer;
    std::optional<QString> failure;
    try {
        answer = co_await TextEngine::shared().replace(engineSource(), page, line, newText);
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    if (!self)
        co_return;
    endEngineEdit();
    const pdf::Page newPage =
        pageOfAnswer(*stamp, answer.pdf, failure, tr("This line couldn't be changed: "));
    if (newPage.isNull() || !replacePage(page, newPage, tr("Edit Text")))
        co_return;
    fontNotice(answer.plan, line.base);
}

// ---- new text

QCoro::Task<> DocState::addText(int page, NewText text)
{
    co_await addNewText(std::move(text), page, tr("Add Text"));
}

QCoro::Task<> DocState::addNewText(NewText text, int page, QString actionName)
{
    co_await runPageEdit(page, actionName, addTextCall(engineSource(), page, text));
}

} // namespace parvel
