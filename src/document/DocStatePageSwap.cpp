#include "document/DocState.h"
#include "pdf/Error.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QtConcurrent>
#include <QThread>
#include <QTimer>

namespace parvel {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("DocState", text);
}

QString couldNotChange()
{
    return tr("That change couldn't be made: ");
}

QString openCommand()
{
    return QStringLiteral("open");
}

QString repairCommand()
{
    return QStringLiteral("repairText");
}

nlohmann::json base64Argument(const QByteArray& data)
{
    return nlohmann::json::array({data.toBase64().toStdString()});
}

QString repairActionName()
{
    return tr("Repair Text");
}

// Documents larger than this are not sent to the engine for repair.
constexpr int kRepairMaxPages = 500;
constexpr qsizetype kRepairMaxBytes = 60'000'000;

} // namespace

// ---- swapping pages

void DocState::swapPagesIn(const QList<std::pair<int, pdf::Page>>& pages, const QString& actionName,
                           pdf::StructTextChange structText, bool removeStructText)
{
    pdf::Document document = pdf();
    if (structText.isEmpty()) {
        // Pages from a rewritten copy (the engine's) bring what the copy removed from the
        // structure tree: a redacted word's replacement text must not stay behind here.
        for (const auto& [index, page] : pages) {
            const pdf::Document source = page.document();
            if (structText.isEmpty() && source != document)
                structText = pdf::StructTextChange::removedIn(document, source);
        }
    }
    QList<std::pair<int, pdf::Page>> outgoing;
    try {
        for (const auto& [index, page] : pages)
            outgoing.append({index, document.swapPage(index, page)});
        structText.apply(document, removeStructText);
    } catch (const pdf::Error&) {
        // All or nothing: the pages already swapped go back before the error is passed on.
        for (auto it = outgoing.crbegin(); it != outgoing.crend(); ++it)
            document.swapPage(it->first, it->second);
        throw;
    }

    if (m_undo) {
        m_undo->registerUndo(this, [this, outgoing, actionName, structText, removeStructText] {
            if (QThread::currentThread() != thread())
                return;
            try {
                swapPagesIn(outgoing, actionName, structText, !removeStructText);
            } catch (const pdf::Error& error) {
                setEditMessage(couldNotChange() + error.message());
                return;
            }
            afterPageEdit(outgoing.size() == 1 ? outgoing.front().first : -1);
        });
        m_undo->setActionName(actionName);
    }
    if (m_selected)
        setSelected(std::nullopt);
    bumpRevision();
}

bool DocState::replacePage(int index, const pdf::Page& newPage, const QString& actionName)
{
    pdf::Page old;
    try {
        if (index < 0 || index >= pdf().pageCount() || newPage.isNull())
            return false;
        old = pdf().page(index);
    } catch (const pdf::Error&) {
        return false;
    }
    DocStateView* v = view();
    const std::optional<pdf::Destination> shown = v ? v->currentDestination() : std::nullopt;

    try {
        swapPagesIn({{index, newPage}}, actionName);
    } catch (const pdf::Error& error) {
        setEditMessage(couldNotChange() + error.message());
        return false;
    }
    const pdf::Page current = pdf().page(index);

    if (v) {
        // The swapped-in page shows at once as a picture while the view renders it; a later
        // swap of the same page replaces the freeze, and this one's end then leaves it alone.
        v->setPageFreeze(current);
        QTimer::singleShot(pageFreezeMs, v->viewObject(), [v, current] {
            if (v->pageFreeze() == current)
                v->setPageFreeze({});
        });
        if (shown) {
            if (shown->page == old)
                v->goToDestination(pdf::Destination{current, shown->point});
            else
                v->goToDestination(*shown);
        }
        v->layoutDocumentView();
    }
    return true;
}

// After an undo or redo of an engine edit: the selections and caches of the old page are gone.
void DocState::afterPageEdit(int page)
{
    setSelectedBlocks({});
    setSelectedImage(std::nullopt);
    if (DocStateView* v = view()) {
        v->clearBlockSnapshots();
        if (page >= 0)
            v->setNeedsDisplay();
        v->layoutDocumentView();
    }
}

// ---- engine page edits

std::optional<DocState::EditStamp> DocState::editStamp(int page) const
{
    try {
        if (page < 0 || page >= pdf().pageCount())
            return std::nullopt;
        const pdf::Page at = pdf().page(page);
        return EditStamp{page, at, pdf().pageOrder(), at.lastChange(), pdf().changeCount()};
    } catch (const pdf::Error&) {
        return std::nullopt;
    }
}

bool DocState::stampHolds(const EditStamp& stamp) const
{
    try {
        return pdf().pageOrder() == stamp.order && pdf().page(stamp.index) == stamp.page &&
               stamp.page.lastChange() == stamp.pageChange;
    } catch (const pdf::Error&) {
        return false;
    }
}

bool DocState::nothingElseChanged(const EditStamp& stamp) const
{
    return pdf().changeCount() == stamp.changeCount;
}

bool DocState::beginEngineEdit()
{
    if (m_engineEditing) {
        setEditMessage(tr("Another change to this document's text is still being made. Try "
                          "again when it's done."));
        return false;
    }
    m_engineEditing = true;
    if (m_undo)
        m_undo->guardChanged();
    return true;
}

void DocState::endEngineEdit()
{
    m_engineEditing = false;
    if (m_undo)
        m_undo->guardChanged();
    setBusy(false);
}

QString DocState::pageChangedMessage()
{
    return tr("The page changed while this edit was being made, so the edit wasn't applied. Try "
              "it again.");
}

pdf::Page DocState::answerPage(const QByteArray& data, int index)
{
    try {
        const pdf::Document answer = pdf::Document::openData(data);
        if (index < 0 || index >= answer.pageCount())
            return {};
        return answer.page(index);
    } catch (const pdf::Error&) {
        return {};
    }
}

QCoro::Task<bool> DocState::runPageEdit(int page, QString actionName, PageEditCall call)
{
    const std::optional<EditStamp> stamp = editStamp(page);
    if (!stamp || !call || !beginEngineEdit())
        co_return false;
    QPointer<DocState> self(this);
    setBusy(true);

    QByteArray data;
    std::optional<QString> failure;
    try {
        data = co_await call();
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    if (!self)
        co_return false;
    // From here to the end nothing awaits: the answer is applied as one step of its own.
    const pdf::Page newPage = pageOfAnswer(*stamp, data, failure, couldNotChange());
    const bool alone = nothingElseChanged(*stamp);
    if (newPage.isNull() || !replacePage(page, newPage, actionName)) {
        endEngineEdit();
        co_return false;
    }
    refreshBlocks(page, alone);
    afterPageEdit(page);
    endEngineEdit();
    co_return true;
}

pdf::Page DocState::pageOfAnswer(const EditStamp& stamp, const QByteArray& data,
                                 const std::optional<QString>& failure,
                                 const QString& failurePrefix)
{
    if (failure)
        setEditMessage(failurePrefix + *failure);
    else if (!stampHolds(stamp))
        setEditMessage(pageChangedMessage());
    else
        return answerPage(data, stamp.index);
    return {};
}

// ---- repair

QCoro::Task<> DocState::repairText()
{
    // The repair replaces every page, so it only runs on a document nobody has changed yet, and
    // gives up as soon as anything changes while the engine works.
    const auto untouched = [this](int revision, quint64 changeCount) {
        return m_revision == revision && pdf().changeCount() == changeCount && !m_engineEditing &&
               (!m_undo || !m_undo->offersUndo());
    };
    const int revision = m_revision;
    const quint64 changeCount = pdf().changeCount();
    const int pageCount = pdf().pageCount();
    if (!untouched(revision, changeCount) || pageCount == 0 || pageCount > kRepairMaxPages)
        co_return;
    // Writing out a large document, and encoding it for the engine, take long: both happen on a
    // worker, not in the window (a 50 MB scan is 67 MB of text). The text comes back behind a
    // pointer: awaiting a future copies its result, and copying it here would take as long.
    struct Written {
        qsizetype size = 0;
        nlohmann::json argument;
    };
    QPointer<DocState> self(this);
    QFuture<std::shared_ptr<Written>> written =
        QtConcurrent::run([file = m_file]() -> std::shared_ptr<Written> {
            auto out = std::make_shared<Written>();
            QByteArray data;
            try {
                data = file->snapshot();
            } catch (const std::exception&) {
                return out;
            }
            out->size = data.size();
            if (!data.isEmpty() && data.size() < kRepairMaxBytes)
                out->argument = base64Argument(data);
            return out;
        });
    const std::shared_ptr<Written> result = co_await written;
    if (!self || !result || result->size == 0 || result->size >= kRepairMaxBytes ||
        !untouched(revision, changeCount))
        co_return;

    QString answer;
    try {
        TextEngine& engine = TextEngine::shared();
        // The open and the repair must reach the same document: nobody else's comes between.
        const TextEngine::Hold hold = co_await engine.hold();
        co_await engine.call(openCommand(), std::move(result->argument));
        engine.setOpenedRevision(std::nullopt);
        answer = co_await engine.call(repairCommand());
    } catch (const std::exception&) {
        co_return;
    }
    if (!self || answer.isEmpty())
        co_return;
    const auto decoded =
        QByteArray::fromBase64Encoding(answer.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        co_return;
    pdf::Document repaired;
    try {
        repaired = pdf::Document::openData(decoded.decoded);
    } catch (const pdf::Error&) {
        co_return;
    }
    if (repaired.pageCount() != pageCount || !untouched(revision, changeCount))
        co_return;

    QList<std::pair<int, pdf::Page>> pages;
    try {
        for (int i = 0; i < pageCount; ++i)
            pages.append({i, repaired.page(i)});
        swapPagesIn(pages, repairActionName());
    } catch (const pdf::Error&) {
        co_return;
    }
    setTextLines({});
    setTextBlocks({});
    if (DocStateView* v = view())
        v->layoutDocumentView();
}

} // namespace parvel
