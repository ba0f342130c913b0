#include "ai/AIAssistant.h"

#include "ai/AIMarks.h"
#include "pdf/Error.h"
#include "pdf/PageForms.h"

#include "document/DocState.h"
#include "document/EditsHold.h"
#include "document/UndoManager.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <chrono>
#include <map>

namespace parvel {

namespace {

using namespace std::chrono_literals;

bool isKind(const AIAction& action, const char* kind)
{
    return action.kind == QLatin1String(kind);
}

} // namespace

struct AIAssistant::Run {
    QList<AIAction> remaining;
    QList<TextBlock> blocks;
    QList<TextBlock> markingBlocks;
    std::map<QString, Pending> pending;
    QStringList log;
    int count = 0;

    // Logs and counts one action that changed the document.
    void applied(const QString& line)
    {
        log << line;
        ++count;
    }
};

QCoro::Task<AIAssistant::Outcome> AIAssistant::applyAIActions(QList<AIAction> actions,
                                                              QList<TextBlock> blocks,
                                                              std::optional<int> sentRevision)
{
    QPointer<AIAssistant> self(this);
    Outcome outcome;
    if (!m_state)
        co_return outcome;
    // Judged before anything here changes the document, bringing back included.
    const bool stale = sentRevision && *sentRevision != m_state->revision();

    // 1. Undo request: the newest earlier turn whose changes are still in place.
    const bool wantsUndo = std::any_of(actions.begin(), actions.end(),
                                       [](const AIAction& a) { return isKind(a, "undo"); });
    bool undid = false;
    if (wantsUndo) {
        const QList<AIChat::Turn> earlier = m_chat.turns().mid(0, m_chat.turns().size() - 1);
        for (auto it = earlier.crbegin(); it != earlier.crend(); ++it) {
            if (it->changes > 0 && !it->undone) {
                const QUuid id = it->id;
                co_await bringBackChanges(id);
                if (!self || !m_state)
                    co_return outcome;
                const int index = m_chat.indexOf(id);
                undid = index >= 0 && m_chat.turns()[index].undone;
                break;
            }
        }
    }

    // 2. The rest, in the reply's order. On a document that changed since the question was
    // sent, block ids and page numbers may name other text or pages: those actions are left out.
    Run run;
    run.blocks = blocks;
    for (const AIAction& a : actions) {
        if (isKind(a, "undo"))
            continue;
        if (stale && a.refersToDocument()) {
            ++outcome.skipped;
            continue;
        }
        run.remaining << a;
    }

    // 3. Nothing else to do: no undo group.
    if (run.remaining.isEmpty()) {
        // Only an undo that happened is reported as one.
        if (undid)
            outcome.log = QStringLiteral("undid the previous change");
        co_return outcome;
    }

    {
        // 4. The window takes no edit of the person's from here on. An engine edit of theirs
        // that is still running finishes first, so that its step stays outside the group.
        EditsHold hold(m_state);
        while (m_state && m_state->engineEditing()) {
            co_await QCoro::sleepFor(30ms);
            if (!self)
                co_return outcome;
        }
        if (!m_state)
            co_return outcome;
        // Each phase applies what it got in steps of its own, never with a group open while
        // it awaits; the steps are joined into one at the end. The hold keeps the person's
        // edits and undos away meanwhile, so that every step in between is the answer's.
        UndoManager::Join join = UndoManager::join(m_state->undo(), tr("AI Edit"));

        // 5. Block phase.
        co_await blockPhase(run);
        if (!self || !m_state)
            co_return outcome;
        // 6.–7. Annotation phase, and the burn-in of the answer's redactions.
        co_await annotationPhase(run);
        if (!self || !m_state)
            co_return outcome;
        // 8. Form phase.
        formPhase(run);
        // 9. New-text phase.
        co_await newTextPhase(run);
        if (!self || !m_state)
            co_return outcome;
        // 10. Page phase, 11. insert phase.
        pagePhase(run);
        insertPhase(run);

        // 12. One step, named "AI Edit".
        outcome.undoStep = join.end();
    }

    // 13. Open a tool, outside the group; the line does not count.
    if (const AIAction* open = firstOpenToolAction(run.remaining); open && open->tool) {
        const QString slug = *open->tool;
        const bool inApp = m_hooks.openInApp && m_hooks.openInApp(slug, *m_state);
        // Without a way to open tools nothing opens, and the log must not say otherwise.
        if (inApp || m_hooks.openTool)
            run.log << QStringLiteral("opened ") + slug;
        if (!inApp && m_hooks.openTool) {
            QString name = QStringLiteral("Document");
            if (m_state->fileURL()) {
                const QString base = QFileInfo(m_state->fileURL()->path()).completeBaseName();
                if (!base.isEmpty())
                    name = base;
            }
            // Not awaited: the tool opens on its own.
            [](auto open, QString s, QPointer<DocState> state, QString n) -> QCoro::Task<> {
                if (state)
                    co_await open(s, state.data(), n);
            }(m_hooks.openTool, slug, m_state, name);
        }
    }

    // 14.
    outcome.count = run.count;
    outcome.log = run.log.join(QStringLiteral("; "));
    co_return outcome;
}

// ---- block phase

QCoro::Task<> AIAssistant::blockPhase(Run& run)
{
    QPointer<AIAssistant> self(this);
    // Gather: every action on a block adds up in that block's pending edit. Lines are kept with
    // the page they belong to and only logged once that page was really rewritten.
    QList<std::pair<int, QString>> lines;
    for (const AIAction& a : run.remaining) {
        if (!blockActionKinds().contains(a.kind) || !a.id)
            continue;
        const TextBlock* block = findTextBlock(run.blocks, *a.id);
        if (!block)
            continue;
        auto found = run.pending.find(*a.id);
        Pending p =
            found != run.pending.end() ? found->second : Pending{block->text, {}, {}, {}, {}};
        const QString id = *a.id;
        QString line;
        if (isKind(a, "replaceInText")) {
            if (!a.find || a.find->isEmpty())
                continue;
            const QString replacement = a.text.value_or(QString());
            const std::optional<QString> replaced =
                findNormalizedText(*a.find, replacement, p.text);
            if (!replaced)
                continue;
            p.text = *replaced;
            line = QStringLiteral("replaced \u201C") + *a.find +
                   QStringLiteral("\u201D with \u201C") + replacement +
                   QStringLiteral("\u201D in [") + id + QStringLiteral("]");
        } else if (isKind(a, "styleText")) {
            const std::optional<BlockStyle> style = makeAITextStyle(a);
            if (!style)
                continue;
            p.style = style;
            // Centred or right-aligned text needs the page's text column to move in.
            if (style->align == QLatin1String("center") || style->align == QLatin1String("right")) {
                std::optional<double> pageWidth;
                try {
                    if (block->page >= 0 && block->page < m_state->pdf().pageCount())
                        pageWidth = m_state->pdf().page(block->page).cropBox().width();
                } catch (const pdf::Error&) {
                }
                if (pageWidth) {
                    double margin = block->x;
                    for (const TextBlock& other : std::as_const(run.blocks)) {
                        if (other.page == block->page)
                            margin = std::min(margin, other.x);
                    }
                    p.x = margin;
                    p.width = std::max(block->width, *pageWidth - 2 * margin);
                }
            }
            line = QStringLiteral("restyled [") + id + QStringLiteral("]");
        } else if (isKind(a, "replaceText")) {
            if (a.text)
                p.text = *a.text;
            line = QStringLiteral("rewrote [") + id + QStringLiteral("]");
        } else if (isKind(a, "deleteText")) {
            p.text.clear();
            line = QStringLiteral("deleted [") + id + QStringLiteral("]");
        } else if (isKind(a, "moveText")) {
            const double dx = a.dx.value_or(0), dy = a.dy.value_or(0);
            p.x = p.x.value_or(block->x) + dx;
            p.top = p.top.value_or(block->top) + dy;
            line = QStringLiteral("moved [") + id + QStringLiteral("] by ") + wholeNumber(dx) +
                   QStringLiteral(", ") + wholeNumber(dy);
        } else if (isKind(a, "placeText")) {
            if (a.x)
                p.x = *a.x;
            if (a.top)
                p.top = *a.top;
            if (a.width)
                p.width = *a.width;
            line = QStringLiteral("placed [") + id + QStringLiteral("] at x=") +
                   wholeNumber(p.x.value_or(block->x)) + QStringLiteral(" top=") +
                   wholeNumber(p.top.value_or(block->top));
        } else {
            continue;
        }
        // A place no page can have is refused before it reaches the engine.
        const std::optional<double> place[] = {p.x, p.top, p.width};
        const bool plausible =
            std::all_of(std::begin(place), std::end(place), [](const std::optional<double>& v) {
                return !v || plausiblePagePoints(*v);
            });
        if (!plausible)
            continue;
        run.pending[id] = p;
        lines.append({block->page, line});
    }
    if (run.pending.empty()) {
        run.markingBlocks = run.blocks;
        co_return;
    }

    // Rewrite: the engine rewrites each page, and the pages are swapped in together.
    std::map<int, QList<BlockEdit>> byPage;
    for (const auto& [id, p] : run.pending) {
        const TextBlock* block = findTextBlock(run.blocks, id);
        if (!block)
            continue;
        BlockEdit edit;
        edit.id = block->id;
        edit.text = p.text;
        edit.style = p.style;
        if (p.x || p.top || p.width)
            edit.box = BlockEdit::Box{p.x.value_or(block->x), p.top.value_or(block->top), p.width};
        edit.keepLines = !p.width;
        byPage[block->page].append(edit);
    }
    const QSet<int> rewritten = co_await m_state->editBlocksOfPages(byPage, tr("AI Edit"));
    if (!self || !m_state)
        co_return;
    // A page the engine could not rewrite changed nothing: its actions are no changes.
    for (const auto& [page, line] : lines) {
        if (rewritten.contains(page))
            run.applied(line);
    }

    // Marks go on the rewritten text; blocks the refresh no longer has keep their old place.
    try {
        QList<TextBlock> fresh = co_await ensureTextBlocks(m_state);
        if (!self)
            co_return;
        run.markingBlocks = fresh + blocksNotIn(run.blocks, fresh);
    } catch (...) {
        run.markingBlocks = run.blocks;
    }
}

// ---- annotation phase, redactions, form phase and new text

namespace {

// Whether an operation changed the document: every change raises the revision or the PDF's own
// change count.
struct Footprint {
    explicit Footprint(const DocState& state)
        : revision(state.revision()), changes(state.pdf().changeCount())
    {
    }
    bool changedIn(const DocState& state) const
    {
        return state.revision() != revision || state.pdf().changeCount() != changes;
    }
    int revision;
    quint64 changes;
};

// Where each mark, link and redaction of `actions` goes (none for other actions), found on a
// worker. Built outside any coroutine: GCC 12 mishandles closures made inside one.
QFuture<QList<std::optional<LocatedItem>>> locateLater(pdf::Document pdf, QList<AIAction> actions,
                                                       QList<TextBlock> blocks)
{
    return QtConcurrent::run([pdf, actions, blocks] {
        QList<std::optional<LocatedItem>> items;
        for (const AIAction& a : actions) {
            const bool placed =
                isKind(a, "mark") || isKind(a, "addLink") || isKind(a, "redactText");
            items.append(placed ? locateOutlineItem(pdf, a.id, a.find, blocks) : std::nullopt);
        }
        return items;
    });
}

} // namespace

QCoro::Task<> AIAssistant::annotationPhase(Run& run)
{
    QPointer<AIAssistant> self(this);
    // The answer's redaction areas, by the action that marked them.
    QList<std::pair<int, QList<DocState::PageArea>>> redactions; // index into log, areas
    if (!m_state)
        co_return;
    // Where the marks, links and redactions go is found on a worker: it reads the pages' text,
    // which a hostile page makes long to decode. Marks drawn meanwhile don't move the text.
    QFuture<QList<std::optional<LocatedItem>>> locating =
        locateLater(m_state->pdf(), run.remaining, run.markingBlocks);
    const QList<std::optional<LocatedItem>> items = co_await locating;
    if (!self || !m_state)
        co_return;
    for (qsizetype k = 0; k < run.remaining.size() && k < items.size(); ++k) {
        const AIAction& a = run.remaining[k];
        const std::optional<LocatedItem>& place = items[k];
        if (!m_state)
            co_return;
        DocState& state = *m_state;
        if (isKind(a, "mark")) {
            if (const std::optional<QString> line = drawAIMark(state, a, place))
                run.applied(*line);
        } else if (isKind(a, "drawShape")) {
            if (const std::optional<QString> line = drawAIShape(state, a))
                run.applied(*line);
        } else if (isKind(a, "removeMarks")) {
            if (const int n = removeAIMarks(state, a); n > 0)
                run.applied(QStringLiteral("removed ") + QString::number(n) +
                            QStringLiteral(" mark(s)"));
        } else if (isKind(a, "addLink")) {
            if (const std::optional<QString> line = addAILink(state, a, place))
                run.applied(*line);
        } else if (isKind(a, "addBookmark")) {
            if (!a.title || a.title->isEmpty())
                continue;
            const Footprint before(state);
            state.addBookmark(*a.title, int(std::max<qint64>(qint64(a.page.value_or(1)) - 1, 0)));
            if (before.changedIn(state))
                run.applied(QStringLiteral("bookmark \u201C") + *a.title +
                            QStringLiteral("\u201D"));
        } else if (isKind(a, "redactText")) {
            const std::optional<LocatedItem>& item = place;
            if (!item || item->rects.isEmpty())
                continue;
            QList<DocState::PageArea> areas;
            for (const QRectF& r : item->rects)
                areas.append({item->pageIndex, r.adjusted(-1, -1, 1, 1)});
            // The line is logged once the areas are really burnt in.
            run.log << QStringLiteral("redacted in [") + *a.id + QStringLiteral("]");
            redactions.append({int(run.log.size()) - 1, areas});
        }
    }
    if (redactions.isEmpty() || !m_state)
        co_return;

    // Only what this answer marked is burnt in: areas the person marked and left pending stay
    // pending, theirs to apply or drop.
    const QList<DocState::PageArea> theirs = m_state->redactions();
    QList<DocState::PageArea> ours;
    for (const auto& r : std::as_const(redactions))
        ours += r.second;
    m_state->setRedactions(ours);
    co_await m_state->applyRedactions();
    if (!self || !m_state)
        co_return;
    const QList<DocState::PageArea> failed = m_state->redactions();
    m_state->setRedactions(theirs);
    // An action whose areas were not all burnt in is no change; its line goes.
    QSet<int> dropped;
    for (const auto& [line, areas] : std::as_const(redactions)) {
        const bool done =
            std::none_of(areas.begin(), areas.end(),
                         [&](const DocState::PageArea& area) { return failed.contains(area); });
        if (done)
            ++run.count;
        else
            dropped.insert(line);
    }
    QStringList kept;
    for (int i = 0; i < run.log.size(); ++i) {
        if (!dropped.contains(i))
            kept << run.log[i];
    }
    run.log = kept;
}

void AIAssistant::formPhase(Run& run)
{
    if (!m_state)
        return;
    DocState& state = *m_state;
    // Every widget by its field name; the first in page order wins.
    struct Widget {
        pdf::Page page;
        pdf::PageForms::Field field;
    };
    QHash<QString, Widget> byName;
    try {
        const int pages = state.pdf().pageCount();
        for (int i = 0; i < pages; ++i) {
            const pdf::Page page = state.pdf().page(i);
            for (const pdf::PageForms::Field& f : pdf::PageForms::read(page).fields) {
                if (!byName.contains(f.name))
                    byName.insert(f.name, {page, f});
            }
        }
    } catch (const pdf::Error&) {
        // the widgets read so far still serve
    }
    using Kind = pdf::PageForms::FieldKind;
    static const QStringList yes{"yes", "on", "true", "x", "oui"};
    for (const AIAction& a : run.remaining) {
        if (!isKind(a, "fillField") || !a.field || !a.value)
            continue;
        const auto found = byName.constFind(*a.field);
        if (found == byName.constEnd())
            continue;
        const Widget& w = *found;
        const bool button = w.field.kind == Kind::CheckBox || w.field.kind == Kind::RadioButton;
        const bool on = yes.contains(a.value->toLower());
        // A field that already holds the value is no change.
        if (button ? w.field.checked == on : w.field.value == *a.value)
            continue;
        const Footprint before(state);
        try {
            if (button)
                state.checkField(w.page, w.field.object, on);
            else if (w.field.kind == Kind::Choice)
                state.chooseFieldOption(w.page, w.field.object, *a.value);
            else if (w.field.kind != Kind::PushButton)
                state.fillInField(w.page, w.field.object, *a.value);
        } catch (const pdf::Error&) {
            continue;
        }
        if (!before.changedIn(state))
            continue;
        run.applied(QStringLiteral("filled ") + *a.field);
        // A later action on the same field compares with what this one left.
        Widget& now = byName[*a.field];
        if (button)
            now.field.checked = on;
        else
            now.field.value = *a.value;
    }
}

QCoro::Task<> AIAssistant::newTextPhase(Run& run)
{
    QPointer<AIAssistant> self(this);
    for (const AIAction& a : run.remaining) {
        if (!isKind(a, "insertText") || !a.text || a.text->isEmpty())
            continue;
        if (!m_state)
            co_return;
        const int count = m_state->pageCount();
        if (count == 0)
            continue;
        const int i = int(std::clamp<qint64>(qint64(a.page.value_or(1)) - 1, 0, count - 1));
        NewText text;
        text.x = a.x.value_or(72);
        text.top = a.top.value_or(700);
        text.width = a.width.value_or(400);
        text.text = *a.text;
        text.size = a.size.value_or(12);
        text.color = {0, 0, 0};
        text.family = QStringLiteral("sans");
        text.bold = a.bold.value_or(false);
        text.italic = false;
        text.align = QStringLiteral("left");
        if (!plausiblePagePoints(text.x) || !plausiblePagePoints(text.top) ||
            !plausiblePagePoints(text.width) || !plausiblePagePoints(text.size) ||
            text.width <= 0 || text.size <= 0)
            continue;
        const Footprint before(*m_state);
        co_await m_state->addText(i, text);
        if (!self || !m_state)
            co_return;
        if (before.changedIn(*m_state))
            run.applied(QStringLiteral("added text on page ") + QString::number(i + 1));
    }
}

// ---- page phase and insert phase

void AIAssistant::pagePhase(Run& run)
{
    QList<AIAction> pageActions;
    for (const AIAction& a : run.remaining) {
        if (isKind(a, "rotatePage") || isKind(a, "deletePage") || isKind(a, "movePage"))
            pageActions << a;
    }
    // From the highest page down, so that a deletion never renumbers a page still to come.
    std::stable_sort(pageActions.begin(), pageActions.end(),
                     [](const AIAction& a, const AIAction& b) {
                         return a.page.value_or(0) > b.page.value_or(0);
                     });
    for (const AIAction& a : pageActions) {
        if (!m_state)
            return;
        const int count = m_state->pageCount();
        const int number = a.page.value_or(0);
        if (number < 1 || number > count)
            continue;
        const int i = number - 1;
        const int before = m_state->revision();
        QString line;
        if (isKind(a, "rotatePage")) {
            const int degrees = a.degrees.value_or(90);
            if (degrees % 90 != 0)
                continue; // pages turn in quarter turns only
            m_state->rotatePages({i}, degrees);
            line = QStringLiteral("rotated page ") + QString::number(i + 1);
        } else if (isKind(a, "deletePage")) {
            m_state->deletePages({i});
            line = QStringLiteral("deleted page ") + QString::number(i + 1);
        } else {
            if (!a.to || *a.to < 1 || *a.to > count)
                continue; // no place in the document
            const int to = *a.to;
            const int d = i < to - 1 ? to : to - 1;
            m_state->movePages({i}, d);
            line = QStringLiteral("moved page ") + QString::number(i + 1) + QStringLiteral(" to ") +
                   QString::number(to);
        }
        // An operation that declined (the last page cannot go) made no change.
        if (m_state->revision() != before)
            run.applied(line);
    }
}

void AIAssistant::insertPhase(Run& run)
{
    for (const AIAction& a : run.remaining) {
        if (!m_state)
            return;
        const int count = m_state->pageCount();
        const int before = m_state->revision();
        QString line;
        if (isKind(a, "insertBlankPage")) {
            const int at = std::max(std::min(a.after.value_or(count), count), 0);
            m_state->insertBlankPage(at);
            line = QStringLiteral("blank page after ") + QString::number(at);
        } else if (isKind(a, "duplicatePage")) {
            const int p = a.page.value_or(1);
            if (p < 1 || p > count)
                continue;
            m_state->duplicatePages({p - 1});
            line = QStringLiteral("duplicated page ") + QString::number(p);
        } else {
            continue;
        }
        if (m_state->revision() != before)
            run.applied(line);
    }
}

} // namespace parvel
