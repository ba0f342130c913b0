#include "document/DocState.h"
#include "document/RedactionMarking.h"
#include "document/SearchText.h"
#include "document/SensitiveData.h"

#include "pdf/Redaction.h"
#include "pdf/Search.h"
#include "pdf/TextPage.h"

#include <QCoreApplication>
#include <QFuture>
#include <QPointer>
#include <QStringList>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <map>

namespace parvel {

namespace {

QString tr(const char* text, const char* disambiguation = nullptr, int n = -1)
{
    return QCoreApplication::translate("DocState", text, disambiguation, n);
}

// A reason that reads as a sentence of its own inside a longer message.
QString sentence(QString reason)
{
    reason = reason.trimmed();
    if (reason.isEmpty())
        return QCoreApplication::translate("DocState", "The reason is unknown.");
    if (!reason.endsWith(QLatin1Char('.')) && !reason.endsWith(QLatin1Char('!')) &&
        !reason.endsWith(QLatin1Char('?')))
        reason += QLatin1Char('.');
    return reason;
}

struct PageFailure {
    int page = 0;
    QString reason;
};

// Names every page that could not be redacted, and why; its marks stay for another try.
QString failureMessage(const QList<PageFailure>& failures, bool othersRedacted)
{
    QString message;
    if (failures.size() == 1) {
        message = tr("Page %1 couldn't be redacted: %2 Its marks are kept, so you can try again.")
                      .arg(failures.first().page + 1)
                      .arg(sentence(failures.first().reason));
    } else {
        QStringList numbers;
        QStringList reasons;
        for (const PageFailure& failure : failures) {
            numbers << QString::number(failure.page + 1);
            reasons << tr("Page %1: %2").arg(failure.page + 1).arg(sentence(failure.reason));
        }
        message = tr("Pages %1 couldn't be redacted. %2 Their marks are kept, so you can try "
                     "again.")
                      .arg(numbers.join(QStringLiteral(", ")), reasons.join(QLatin1Char(' ')));
    }
    if (othersRedacted)
        message += QLatin1Char(' ') + tr("The other marked pages are redacted.");
    return message;
}

// Whether any character that text extraction finds on `page` sits under one of the marks: in
// the page's content, or in an annotation's appearance, which readers extract as well.
bool stillReadable(const pdf::Page& page, const QList<DocState::PageArea>& marks)
{
    QList<QRectF> areas;
    for (const DocState::PageArea& mark : marks)
        areas.append(mark.rect.normalized());
    try {
        return !pdf::readableTextIn(page, areas).isEmpty();
    } catch (const std::exception&) {
        return true; // unreadable is not proof of removal
    }
}

} // namespace

QCoro::Task<QByteArray> DocState::redactPageAreas(int page, QList<PageArea> marks)
{
    // The marks' own page numbers are not looked at: the caller passes one page's marks.
    QList<EngineRect> areas;
    for (const PageArea& mark : std::as_const(marks)) {
        const QRectF r = mark.rect.normalized();
        areas.append(EngineRect{r.x(), r.y(), r.width(), r.height()});
    }
    const std::optional<QList<double>> black = QList<double>{0, 0, 0};
    co_return co_await TextEngine::shared().redact(engineSource(), page, areas, black);
}

QCoro::Task<> DocState::applyRedactions()
{
    // Marks made while the run is under way are not part of it and stay.
    const QList<PageArea> marks = m_redactions;
    if (marks.isEmpty())
        co_return;
    std::map<int, QList<PageArea>> byPage; // ascending page order
    for (const PageArea& mark : marks)
        byPage[mark.page].append(mark);
    if (!beginEngineEdit())
        co_return;
    QPointer<DocState> self(this);

    // Every page is rewritten by the engine first and swapped in only at the end, all in one
    // synchronous step: an undo group left open across the engine's work would also swallow
    // whatever else the person did meanwhile.
    struct Rewritten {
        EditStamp stamp;
        pdf::Page page;
    };
    QList<Rewritten> rewritten;
    QList<PageFailure> failures;
    for (const auto& [page, pageMarks] : byPage) {
        const std::optional<EditStamp> stamp = editStamp(page);
        if (!stamp) {
            failures.append({page, tr("The page is no longer in the document.")});
            continue;
        }
        setBusy(true);
        QByteArray data;
        std::optional<QString> failure;
        try {
            data = co_await redactPageAreas(page, pageMarks);
        } catch (const std::exception& error) {
            failure = describe(error);
        }
        if (!self)
            co_return;
        setBusy(false);
        if (failure) {
            failures.append({page, *failure});
            continue;
        }
        const pdf::Page newPage = answerPage(data, page);
        if (newPage.isNull()) {
            failures.append({page, tr("The rewritten page couldn't be read.")});
            continue;
        }
        // What was marked is read again from the rewritten page, the way search reads it:
        // text that can still be extracted there must not pass for redacted.
        if (stillReadable(newPage, pageMarks)) {
            failures.append({page, tr("Some of the marked text can still be read from the page, "
                                      "so it wasn't redacted.")});
            continue;
        }
        rewritten.append({*stamp, newPage});
    }

    QList<std::pair<int, pdf::Page>> swaps;
    for (const Rewritten& r : std::as_const(rewritten)) {
        if (stampHolds(r.stamp))
            swaps.append({r.stamp.index, r.page});
        else
            failures.append({r.stamp.index, pageChangedMessage()});
    }
    QSet<int> redactedPages;
    if (!swaps.isEmpty()) {
        try {
            swapRedactedPages(swaps);
            for (const auto& swap : std::as_const(swaps))
                redactedPages.insert(swap.first);
        } catch (const Failure& error) {
            for (const auto& swap : std::as_const(swaps))
                failures.append({swap.first, error.message()});
        }
    }
    endEngineEdit();

    // The marks of redacted pages go; those of pages that failed stay for another try.
    QList<PageArea> remaining = m_redactions;
    int redactedMarks = 0;
    for (const PageArea& mark : marks) {
        if (redactedPages.contains(mark.page) && remaining.removeOne(mark))
            ++redactedMarks;
    }
    setRedactions(remaining);

    if (!failures.isEmpty()) {
        std::sort(failures.begin(), failures.end(),
                  [](const PageFailure& a, const PageFailure& b) { return a.page < b.page; });
        setEditMessage(failureMessage(failures, !redactedPages.isEmpty()));
        co_return;
    }
    toast(redactedMarks == 1
              ? tr("Redacted: what was marked is gone from the page.")
              : tr("Redacted: the %1 marked areas are gone from the page.").arg(redactedMarks));
}

void DocState::swapRedactedPages(const QList<std::pair<int, pdf::Page>>& pages)
{
    DocStateView* v = view();
    const std::optional<pdf::Destination> shown = v ? v->currentDestination() : std::nullopt;
    QList<pdf::Page> outgoing;
    for (const auto& swap : pages)
        outgoing.append(pdf().page(swap.first));
    swapPagesIn(pages, tr("Redact"));
    // What the pages held before is still in the bytes the document was read from: it is
    // written whole from now on, even if this step is undone.
    pdf::Document document = pdf();
    document.noteRedaction();
    afterPageEdit(-1);
    if (!v)
        return;
    if (shown) {
        const qsizetype at = outgoing.indexOf(shown->page);
        if (at >= 0)
            v->goToDestination(pdf::Destination{pdf().page(pages[at].first), shown->point});
        else
            v->goToDestination(*shown);
    }
    v->setNeedsDisplay();
}

RedactionFinds findRedactionMatches(const pdf::Document& pdf, const QString& query)
{
    RedactionFinds out;
    const QString text = trimSpacesAndTabs(query);
    if (text.isEmpty())
        return out;
    const QList<pdf::Selection> matches =
        pdf::findInDocument(pdf, text, documentSearchOptions).matches;
    for (const pdf::Selection& match : matches) {
        ++out.matches;
        for (const pdf::Page& page : match.pages()) {
            // One mark per line: the bounds of a match that wraps would also cover the rest
            // of both lines, and everything under a mark is removed. Each covers the matched
            // glyphs' whole boxes, as redaction measures them.
            for (const QRectF& line : pdf::redactionRects(match, page))
                out.marks.append(DocState::PageArea{page.index(), line.adjusted(-1, -1, 1, 1)});
        }
    }
    return out;
}

RedactionFinds findForRedaction(const pdf::Document& doc, const QString& pattern)
{
    RedactionFinds out;
    // A kind's own pattern brings that kind's phone filter along; any other text is a pattern
    // of its own, compiled once, and one that doesn't compile finds nothing.
    std::function<QList<TextRange>(const QString&)> find;
    for (const SensitiveKind& kind : sensitiveKinds()) {
        if (kind.pattern == pattern) {
            find = [id = kind.id](const QString& text) { return sensitiveMatches(id, text); };
            break;
        }
    }
    if (!find) {
        std::optional<RegularExpression> re = RegularExpression::compile(pattern, true);
        if (!re)
            return out;
        find = [re = std::move(*re)](const QString& text) { return re.matches(text); };
    }
    for (int index = 0; index < doc.pageCount(); ++index) {
        const pdf::Page page = doc.page(index);
        pdf::TextPage text;
        try {
            text = pdf::TextPage::load(page);
        } catch (const std::exception&) {
            continue;
        }
        if (text.isNull())
            continue;
        for (const TextRange& range : find(text.text())) {
            const pdf::Selection match =
                pdf::Selection::fromTextRange(page, int(range.location), int(range.length));
            if (match.isEmpty())
                continue;
            const QList<QRectF> lines = pdf::redactionRects(match, page);
            if (lines.isEmpty())
                continue;
            ++out.matches;
            for (const QRectF& line : lines)
                out.marks.append(DocState::PageArea{index, line.adjusted(-1, -1, 1, 1)});
        }
    }
    return out;
}

void addRedactionMarks(DocState& state, const QList<DocState::PageArea>& marks)
{
    // One notice per mark added, as marks drawn by hand give.
    for (const DocState::PageArea& mark : marks) {
        if (state.redactions().contains(mark))
            continue;
        QList<DocState::PageArea> all = state.redactions();
        all.append(mark);
        state.setRedactions(all);
    }
    if (DocStateView* v = state.view())
        v->setNeedsDisplay();
}

void DocState::markRedactionMatches()
{
    if (trimSpacesAndTabs(m_redactQuery).isEmpty())
        return;
    addRedactionMarks(*this, findRedactionMatches(pdf(), m_redactQuery).marks);
}

int DocState::markForRedaction(const QString& pattern)
{
    const RedactionFinds finds = findForRedaction(pdf(), pattern);
    addRedactionMarks(*this, finds.marks);
    return finds.matches;
}

namespace {

QCoro::Task<int> markOnWorker(DocState& state,
                              std::function<RedactionFinds(const pdf::Document&)> find)
{
    // Finding reads every page's text, which decodes its content: a hostile page would hold
    // the window for as long as its limits allow. Marks found in a document that changed
    // meanwhile (a page gone, say) could land on the wrong page: they are found again.
    const QPointer<DocState> alive(&state);
    for (;;) {
        const pdf::Document doc = state.pdf();
        const quint64 change = doc.changeCount();
        QFuture<RedactionFinds> finding = QtConcurrent::run([doc, find] { return find(doc); });
        const RedactionFinds finds = co_await finding;
        if (!alive)
            co_return 0;
        if (!(alive->pdf() == doc) || doc.changeCount() != change)
            continue;
        addRedactionMarks(*alive, finds.marks);
        co_return finds.matches;
    }
}

} // namespace

// The finders are named before they are awaited: GCC 12 destroys a lambda's captures twice when
// the lambda is a temporary of a co_await expression (here the query, which the document state
// shares, and the panel then reads freed).
QCoro::Task<> markRedactionMatchesOnWorker(DocState& state)
{
    const QString query = state.redactQuery();
    if (trimSpacesAndTabs(query).isEmpty())
        co_return;
    std::function<RedactionFinds(const pdf::Document&)> find =
        [query](const pdf::Document& doc) { return findRedactionMatches(doc, query); };
    co_await markOnWorker(state, std::move(find));
}

QCoro::Task<int> markForRedactionOnWorker(DocState& state, QString pattern)
{
    std::function<RedactionFinds(const pdf::Document&)> find =
        [pattern](const pdf::Document& doc) { return findForRedaction(doc, pattern); };
    co_return co_await markOnWorker(state, std::move(find));
}

} // namespace parvel
