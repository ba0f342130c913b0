/*
 * Holds what one document window knows and announces changes through Qt signals. Most setters take
 * one path: compare, store, then emit. The page count may start as a placeholder of 1 and be
 * filled in once the page tree is read. Text lines, blocks and pictures go through requestPage(),
 * which answers from a cache tied to m_revision or starts runLoad(), so bumpRevision() is what
 * makes cached pages stale. The undo manager gets a guard that reads this object's flags through a
 * weak pointer.
 */
#include "document/DocState.h"

#include <QLocale>
#include <QTimer>
#include <QTimeZone>

#include <cmath>

namespace parvel {

namespace {

// A long file's page tree is read once its window's first page is on screen; a first page that
// takes longer than this to draw doesn't hold the count up.
constexpr int kPageTreeReadFallbackMs = 250;

// Tells whether the write changed anything; the setters emit only on true. The value is stored
// before the return, so a slot that calls the getter already reads the new one.
template <class T> bool assignIfChanged(T& field, const T& value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

// NaN never equals itself, so a not-a-number on either side counts as a change.
bool assignIfChangedFloat(qreal& field, qreal value)
{
    const bool changed = field != value || std::isnan(field) || std::isnan(value);
    field = value;
    return changed;
}

} // namespace

// The file must not be null, since its document is read at once. The scroll time starts in the
// year 1, so a present-day time counts as a change. Only the US imperial system turns metric off;
// a locale with the UK system starts with metric on.
DocState::DocState(std::shared_ptr<PDFFile> file, QObject* parent)
    : QObject(parent), m_file(std::move(file)),
      m_docID(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()),
      m_pageCount(1),
      m_scrolledAt(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc()), m_colors(defaultColors()),
      m_metric(QLocale().measurementSystem() != QLocale::ImperialUSSystem)
{
    const pdf::Document& document = m_file->pdf();
    // With the tree already read the count is final here: m_countPending stays false and neither
    // the timer nor the callback is set up.
    if (!document.pageTreePending()) {
        m_pageCount = document.pageCount();
        return;
    }
    // The window is made and shows the first page while the other pages are read; whatever
    // reads pageCount() meanwhile waits for them (or reads them itself) instead. The read starts
    // once the window's first page is on screen (or after a moment, should that take long).
    m_countPending = true;
    // With this as context object, the timer's call is dropped once the state is gone. The flag is
    // tested again because the count may have arrived within the 250 ms.
    QTimer::singleShot(kPageTreeReadFallbackMs, this, [this] {
        if (m_countPending)
            m_file->pdf().readPageTreeAside();
    });
    document.whenPageTreeRead(
        this,
        [this] {
            if (!m_countPending)
                return; // set since, by an edit that counted the pages itself
            // Counted before the flag goes, for a worker that reads the count meanwhile.
            const bool changed = assignIfChanged(m_pageCount, m_file->pdf().pageCount());
            // The atomic store publishes the count written above: a thread that reads false in
            // pageCount() also sees that count. It comes before the signal so that slots get
            // m_pageCount. A document of one page sends no signal, as 1 was the starting value.
            m_countPending = false;
            if (changed)
                emit pageCountChanged();
        },
        false);
}

int DocState::pageCount() const
{
    // The document's own count waits for a read still under way, or runs it.
    return m_countPending ? m_file->pdf().pageCount() : m_pageCount;
}

int DocState::shownPageCount() const
{
    return m_pageCount;
}

// Both calls come while the members still exist. The search run is shared with its worker and can
// outlive this object, so it has to be told to stop.
DocState::~DocState()
{
    m_pageWork.stop();
    cancelSearch();
}

QColor DocState::systemRed()
{
    return QColor::fromRgb(255, 59, 48);
}

QColor DocState::systemBlue()
{
    return QColor::fromRgb(0, 122, 255);
}

// Highlight is the one colour with an alpha below 1 (0.55), so the text under it shows through.
// Marks without an entry, such as Mark::select, have no default colour.
DocState::ColorTable DocState::defaultColors()
{
    return {
        {Mark::highlight, QColor::fromRgbF(1.0f, 0.85f, 0.2f, 0.55f)},
        {Mark::underline, systemRed()},
        {Mark::strike, systemRed()},
        {Mark::note, QColor::fromRgbF(1.0f, 0.8f, 0.2f, 1.0f)},
        {Mark::text, QColor(Qt::black)},
        {Mark::ink, systemBlue()},
        {Mark::rect, systemRed()},
        {Mark::oval, systemRed()},
        {Mark::line, systemRed()},
        {Mark::arrow, systemRed()},
    };
}

// m_view is a plain pointer that isn't reset when the view dies, while m_viewObject then turns
// null by itself. Read the view through here, not from m_view.
DocStateView* DocState::view() const
{
    return m_viewObject ? m_view : nullptr;
}

void DocState::setView(DocStateView* view)
{
    m_view = view;
    // A view whose viewObject() is null counts as gone at once, since view() tests this pointer.
    m_viewObject = view ? view->viewObject() : nullptr;
}

void DocState::setUndo(UndoManager* undo)
{
    if (m_undo == undo)
        return;
    // Before the first manager these handles are empty and disconnect() does nothing. Later,
    // without it, the old manager's steps would still reach this state.
    disconnect(m_undoConnection);
    disconnect(m_refusedConnection);
    // Cleared before m_undo is replaced; the old manager would otherwise keep a guard that answers
    // for this state.
    if (m_undo)
        m_undo->setGuard({});
    m_undo = undo;
    if (!undo)
        return;
    m_undoConnection = connect(undo, &UndoManager::changed, this, &DocState::undoStepsChanged);
    // An undo while the engine rewrites a page would take away the page its answer is for, and
    // one while an answer is applied would split it: both wait, and the message line says so.
    undo->setGuard([self = QPointer<DocState>(this)]() -> std::optional<QString> {
        // The manager can outlive this state, hence the weak self: once the state is gone, the
        // guard gives no reason to refuse. With both flags set, this message wins.
        if (self && self->m_engineEditing)
            return tr("This document's text is still being changed. Undo and Redo work again "
                      "once that's done.");
        if (self && self->m_editsHeld)
            return tr("Changes are still being made to this document. Undo and Redo work again "
                      "once they're done.");
        return std::nullopt;
    });
    m_refusedConnection = connect(undo, &UndoManager::refused, this,
                                  [this](const QString& reason) { setEditMessage(reason); });
}

// The page caches aren't emptied here; each compares revisions at its next request. A load started
// at revision 3 that ends after the bump to 4 is thrown away by runLoad().
void DocState::bumpRevision()
{
    ++m_revision;
    emit revisionChanged();
}

void DocState::setColorEntry(Mark mark, const QColor& color)
{
    m_colors[mark] = color;
    emit colorsChanged();
}

void DocState::setLayout(Layout value)
{
    const bool changed = assignIfChanged(m_layout, value);
    // The view gets the layout before the signal goes out, so slots of layoutChanged find it
    // already applied. setLook() keeps the same order.
    if (DocStateView* v = view())
        v->setLayout(value);
    if (changed)
        emit layoutChanged();
}

void DocState::setLook(Look value)
{
    const bool changed = assignIfChanged(m_look, value);
    if (DocStateView* v = view())
        v->applyLook(value);
    if (changed)
        emit lookChanged();
}

void DocState::setMark(Mark value)
{
    // Read first, because assignIfChanged() overwrites m_mark. Choosing the current tool again
    // emits nothing but still runs markWritten(), with both marks equal.
    const Mark previous = m_mark;
    if (assignIfChanged(m_mark, value))
        emit markChanged();
    markWritten(previous);
}

// ---- page caches

template <class T>
std::optional<QList<T>> DocState::requestPage(PageCache<T>& cache, PageEntries<T>& entries,
                                              void (DocState::*changed)(), int page,
                                              PageLoader<T> load)
{
    // The new revision is noted before the signal, so a slot that requests a page again doesn't
    // empty the cache a second time. The loading set is kept: a load begun at an older revision
    // still holds its page until it ends. A cache starts at -1, so its first request always passes
    // through here.
    if (cache.revision != m_revision) {
        cache.revision = m_revision;
        if (!entries.isEmpty()) {
            entries.clear();
            emit(this->*changed)();
        }
    }
    // Looked up by key, not by content: a page whose list came back empty is a valid entry and
    // isn't loaded again.
    if (const auto it = entries.constFind(page); it != entries.constEnd())
        return *it;
    if (!cache.loading.contains(page) && load) {
        // Marked before the call because a QCoro task starts running at once and may finish inside
        // it. Marked afterwards, such a page would stay in the set and never load again. Even then
        // this request answers nothing, and the caller learns of the entry from the changed
        // signal.
        cache.loading.insert(page);
        runLoad<T>(this, &cache, &entries, changed, page, m_revision, std::move(load));
    }
    return std::nullopt;
}

// Static, with its arguments held in the coroutine frame, because the state can be destroyed while
// the load is awaited. The cache and entries pointers lead into that state's members, so they may
// be used only after self has been tested.
template <class T>
QCoro::Task<> DocState::runLoad(QPointer<DocState> self, PageCache<T>* cache,
                                PageEntries<T>* entries, void (DocState::*changed)(), int page,
                                int revision, PageLoader<T> load)
{
    std::optional<QList<T>> result;
    try {
        // The loader is a by-value parameter, so whatever it captured stays alive until the
        // awaited task ends.
        result = co_await load();
    } catch (...) {
        // A failed page stays out of the cache, so the next request tries it again.
    }
    if (!self)
        co_return;
    // Done for every outcome, before the result is judged: a failed or outdated load must free its
    // page too, or no later request could start another.
    cache->loading.remove(page);
    // Lines read before an edit must not land in the cache of the edited document.
    if (result && cache->revision == revision && self->m_revision == revision) {
        entries->insert(page, *result);
        emit(self.data()->*changed)();
        if (DocStateView* v = self->view())
            v->setNeedsDisplay();
    }
}

// Pairs the bookkeeping in m_lines with the entries in m_textLines. Lines, blocks and pictures
// each have their own revision, so after an edit each kind is emptied by its own first request.
std::optional<QList<DocState::TextLine>> DocState::requestLines(int page, PageLoader<TextLine> load)
{
    return requestPage(m_lines, m_textLines, &DocState::textLinesChanged, page, std::move(load));
}

std::optional<QList<DocState::TextBlock>> DocState::requestBlocks(int page,
                                                                  PageLoader<TextBlock> load)
{
    return requestPage(m_blocks, m_textBlocks, &DocState::textBlocksChanged, page, std::move(load));
}

std::optional<QList<DocState::PageImage>> DocState::requestImages(int page,
                                                                  PageLoader<PageImage> load)
{
    return requestPage(m_images, m_pageImages, &DocState::pageImagesChanged, page, std::move(load));
}

// ---- plain setters

void DocState::setSaving(bool value)
{
    if (assignIfChanged(m_saving, value))
        emit savingChanged();
}

void DocState::setSidebar(SidebarTab value)
{
    if (assignIfChanged(m_sidebar, value))
        emit sidebarChanged();
}

void DocState::setToolset(Toolset value)
{
    if (assignIfChanged(m_toolset, value))
        emit toolsetChanged();
}

void DocState::setShowSidebar(bool value)
{
    if (assignIfChanged(m_showSidebar, value))
        emit showSidebarChanged();
}

void DocState::setShowInspector(bool value)
{
    if (assignIfChanged(m_showInspector, value))
        emit showInspectorChanged();
}

// Stored as given: the index isn't checked against the page count, and the view isn't moved.
void DocState::setPageIndex(int value)
{
    if (assignIfChanged(m_pageIndex, value))
        emit pageIndexChanged();
}

void DocState::setTyping(bool value)
{
    if (assignIfChanged(m_typing, value))
        emit typingChanged();
}

void DocState::setHud(const std::optional<QString>& value)
{
    if (assignIfChanged(m_hud, value))
        emit hudChanged();
}

void DocState::setSearched(const QString& value)
{
    if (assignIfChanged(m_searched, value))
        emit searchedChanged();
}

// Also ends the wait for the page tree. The flag goes down even when the count is equal: writing 1
// while pending sends no signal, yet pageCount() answers m_pageCount from then on and the
// constructor's callback does nothing.
void DocState::setPageCount(int value)
{
    const bool changed = assignIfChanged(m_pageCount, value);
    m_countPending = false;
    if (changed)
        emit pageCountChanged();
}

void DocState::setZoom(qreal value)
{
    if (assignIfChangedFloat(m_zoom, value))
        emit zoomChanged();
}

// QDateTime compares moments, so the same instant in another time zone counts as equal and the
// stored value keeps its zone.
void DocState::setScrolledAt(const QDateTime& value)
{
    if (assignIfChanged(m_scrolledAt, value))
        emit scrolledAtChanged();
}

// Replaces the whole table, so a mark missing from the new one loses its colour. QColor also
// compares the colour model: the same red given as HSV counts as a change.
void DocState::setColors(const ColorTable& value)
{
    if (assignIfChanged(m_colors, value))
        emit colorsChanged();
}

void DocState::setLineWidth(qreal value)
{
    if (assignIfChangedFloat(m_lineWidth, value))
        emit lineWidthChanged();
}

void DocState::setFontSize(qreal value)
{
    if (assignIfChangedFloat(m_fontSize, value))
        emit fontSizeChanged();
}

void DocState::setSelected(const std::optional<pdf::Annotation>& value)
{
    if (assignIfChanged(m_selected, value))
        emit selectedChanged();
}

// QImage compares by content, so an equal picture in a separate copy sends no signal, at the cost
// of comparing pixels.
void DocState::setSignature(const QImage& value)
{
    if (assignIfChanged(m_signature, value))
        emit signatureChanged();
}

void DocState::setWantsSignature(bool value)
{
    if (assignIfChanged(m_wantsSignature, value))
        emit wantsSignatureChanged();
}

void DocState::setShowScan(bool value)
{
    if (assignIfChanged(m_showScan, value))
        emit showScanChanged();
}

void DocState::setShowTools(bool value)
{
    if (assignIfChanged(m_showTools, value))
        emit showToolsChanged();
}

void DocState::setToolToOpen(const std::optional<QString>& value)
{
    if (assignIfChanged(m_toolToOpen, value))
        emit toolToOpenChanged();
}

void DocState::setToolJob(const std::optional<QUuid>& value)
{
    if (assignIfChanged(m_toolJob, value))
        emit toolJobChanged();
}

void DocState::setSideDoc(const std::optional<pdf::Document>& value)
{
    if (assignIfChanged(m_sideDoc, value))
        emit sideDocChanged();
}

void DocState::setShowMyFiles(bool value)
{
    if (assignIfChanged(m_showMyFiles, value))
        emit showMyFilesChanged();
}

void DocState::setShowCertSign(bool value)
{
    if (assignIfChanged(m_showCertSign, value))
        emit showCertSignChanged();
}

void DocState::setShowAI(bool value)
{
    if (assignIfChanged(m_showAI, value))
        emit showAIChanged();
}

void DocState::setAiPrompt(const std::optional<QString>& value)
{
    if (assignIfChanged(m_aiPrompt, value))
        emit aiPromptChanged();
}

void DocState::setAiDraft(const std::optional<QString>& value)
{
    if (assignIfChanged(m_aiDraft, value))
        emit aiDraftChanged();
}

void DocState::setShowProtect(bool value)
{
    if (assignIfChanged(m_showProtect, value))
        emit showProtectChanged();
}

void DocState::setShowInfo(bool value)
{
    if (assignIfChanged(m_showInfo, value))
        emit showInfoChanged();
}

void DocState::setShowShortcuts(bool value)
{
    if (assignIfChanged(m_showShortcuts, value))
        emit showShortcutsChanged();
}

void DocState::setShowBatch(bool value)
{
    if (assignIfChanged(m_showBatch, value))
        emit showBatchChanged();
}

void DocState::setShowTranslate(bool value)
{
    if (assignIfChanged(m_showTranslate, value))
        emit showTranslateChanged();
}

void DocState::setShowFeedback(bool value)
{
    if (assignIfChanged(m_showFeedback, value))
        emit showFeedbackChanged();
}

void DocState::setShowCustomizeTools(bool value)
{
    if (assignIfChanged(m_showCustomizeTools, value))
        emit showCustomizeToolsChanged();
}

void DocState::setShowNewStamp(bool value)
{
    if (assignIfChanged(m_showNewStamp, value))
        emit showNewStampChanged();
}

void DocState::setShowCompanyStamp(bool value)
{
    if (assignIfChanged(m_showCompanyStamp, value))
        emit showCompanyStampChanged();
}

void DocState::setShowPalette(bool value)
{
    if (assignIfChanged(m_showPalette, value))
        emit showPaletteChanged();
}

void DocState::setShowHeaderFooter(bool value)
{
    if (assignIfChanged(m_showHeaderFooter, value))
        emit showHeaderFooterChanged();
}

void DocState::setShowPageSize(bool value)
{
    if (assignIfChanged(m_showPageSize, value))
        emit showPageSizeChanged();
}

void DocState::setShowCompare(bool value)
{
    if (assignIfChanged(m_showCompare, value))
        emit showCompareChanged();
}

void DocState::setFileURL(const std::optional<QUrl>& value)
{
    if (assignIfChanged(m_fileURL, value))
        emit fileURLChanged();
}

void DocState::setShowRequestSign(bool value)
{
    if (assignIfChanged(m_showRequestSign, value))
        emit showRequestSignChanged();
}

void DocState::setShowShareLink(bool value)
{
    if (assignIfChanged(m_showShareLink, value))
        emit showShareLinkChanged();
}

void DocState::setTabCount(int value)
{
    if (assignIfChanged(m_tabCount, value))
        emit tabCountChanged();
}

// No step and step 0 are different values, so going from one to the other notifies.
void DocState::setTourStep(const std::optional<int>& value)
{
    if (assignIfChanged(m_tourStep, value))
        emit tourStepChanged();
}

void DocState::setPendingLink(const std::optional<PendingLink>& value)
{
    m_pendingLink = value; // no equality to compare by: every write notifies
    emit pendingLinkChanged();
}

void DocState::setShowLinkSheet(bool value)
{
    if (assignIfChanged(m_showLinkSheet, value))
        emit showLinkSheetChanged();
}

void DocState::setFillShapes(bool value)
{
    if (assignIfChanged(m_fillShapes, value))
        emit fillShapesChanged();
}

void DocState::setQuery(const QString& value)
{
    if (assignIfChanged(m_query, value))
        emit queryChanged();
}

// Replaces the matches only. m_resultIndex stays as it is, so whoever sets a shorter list must set
// the index too.
void DocState::setResults(const QList<pdf::Selection>& value)
{
    if (assignIfChanged(m_results, value))
        emit resultsChanged();
}

void DocState::setResultIndex(int value)
{
    if (assignIfChanged(m_resultIndex, value))
        emit resultIndexChanged();
}

// Doesn't touch m_lines.revision. Entries written while that differs from m_revision are dropped
// by the next requestLines(); setTextBlocks() and setPageImages() stand in the same relation to
// their caches.
void DocState::setTextLines(const PageEntries<TextLine>& value)
{
    if (assignIfChanged(m_textLines, value))
        emit textLinesChanged();
}

// A text equal to the one already set sends no signal, so a second undo refused for the same
// reason is silent while the first message stands.
void DocState::setEditMessage(const std::optional<QString>& value)
{
    if (assignIfChanged(m_editMessage, value))
        emit editMessageChanged();
}

void DocState::setToastUndo(const std::optional<ToastUndo>& value)
{
    m_toastUndo = value; // no equality to compare by: every write notifies
    emit toastUndoChanged();
}

void DocState::setTextBlocks(const PageEntries<TextBlock>& value)
{
    if (assignIfChanged(m_textBlocks, value))
        emit textBlocksChanged();
}

// Lists compare in order, so the same blocks in another order count as a change.
void DocState::setSelectedBlocks(const QList<TextBlock>& value)
{
    if (assignIfChanged(m_selectedBlocks, value))
        emit selectedBlocksChanged();
}

// The guard installed by setUndo() reads m_editsHeld, so the manager is told only after the flag
// is stored, and before the slots of editsHeldChanged run. An unchanged flag tells neither.
void DocState::setEditsHeld(bool value)
{
    if (!assignIfChanged(m_editsHeld, value))
        return;
    if (m_undo)
        m_undo->guardChanged();
    emit editsHeldChanged();
}

void DocState::setBusy(bool value)
{
    if (assignIfChanged(m_busy, value))
        emit busyChanged();
}

void DocState::setPageImages(const PageEntries<PageImage>& value)
{
    if (assignIfChanged(m_pageImages, value))
        emit pageImagesChanged();
}

void DocState::setSelectedImage(const std::optional<PageImage>& value)
{
    if (assignIfChanged(m_selectedImage, value))
        emit selectedImageChanged();
}

void DocState::setScanning(const std::optional<int>& value)
{
    if (assignIfChanged(m_scanning, value))
        emit scanningChanged();
}

void DocState::setRedactions(const QList<PageArea>& value)
{
    m_redactions = value; // no equality to compare by: every write notifies
    emit redactionsChanged();
}

void DocState::setRedactQuery(const QString& value)
{
    if (assignIfChanged(m_redactQuery, value))
        emit redactQueryChanged();
}

void DocState::setFieldKind(FieldKind value)
{
    if (assignIfChanged(m_fieldKind, value))
        emit fieldKindChanged();
}

void DocState::setFieldCount(int value)
{
    if (assignIfChanged(m_fieldCount, value))
        emit fieldCountChanged();
}

void DocState::setPendingCrop(const std::optional<PageArea>& value)
{
    m_pendingCrop = value; // no equality to compare by: every write notifies
    emit pendingCropChanged();
}

void DocState::setMeasureScale(qreal value)
{
    if (assignIfChangedFloat(m_measureScale, value))
        emit measureScaleChanged();
}

void DocState::setMetric(bool value)
{
    if (assignIfChanged(m_metric, value))
        emit metricChanged();
}

void DocState::setMode(Mode value)
{
    if (assignIfChanged(m_mode, value))
        emit modeChanged();
}

// Sets compare without order: {1, 2} written over {2, 1} sends no signal. The indexes aren't
// checked against the page count.
void DocState::setSelectedPages(const QSet<int>& value)
{
    if (assignIfChanged(m_selectedPages, value))
        emit selectedPagesChanged();
}

} // namespace parvel
