#include "app/DocumentView.h"

#include "app/FirstPaint.h"
#include "app/PageViewBridge.h"
#include "app/PendingRequests.h"
#include "app/RecentPDFs.h"
#include "app/SavePill.h"
#include "canvas/CanvasHost.h"
#include "canvas/CanvasView.h"
#include "document/DocRegistry.h"
#include "document/DocState.h"
#include "document/PendingInput.h"
#include "document/DocumentController.h"
#include "document/UndoManager.h"
#include "platform/Failure.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "sidebar/SearchPanel.h"
#include "system/KeptOriginals.h"
#include "window/ChromeFocus.h"
#include "window/TourAnchors.h"
#include "window/CanvasArea.h"
#include "window/DocToolbar.h"
#include "window/DocumentSheets.h"
#include "window/OpenHelpers.h"
#include "window/PaletteOverlay.h"
#include "window/SearchBar.h"
#include "window/StatusBar.h"
#include "window/ToolRow.h"
#include "window/ToolRowConfig.h"
#include "window/WindowParts.h"
#include "tools/CompressPanel.h"
#include "tools/ToolJobPill.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHideEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <QCoroTask>

namespace parvel {
namespace {

QFrame* divider(QFrame::Shape shape, QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

// Puts a part's view in a holder of fixed width, its divider on the side that faces the
// document.
QWidget* column(QWidget* view, int width, bool dividerFirst, QWidget* parent)
{
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    view->setParent(holder);
    if (width > 0)
        view->setFixedWidth(width);
    if (dividerFirst)
        row->addWidget(divider(QFrame::VLine, holder));
    row->addWidget(view, width > 0 ? 0 : 1);
    if (!dividerFirst && width > 0)
        row->addWidget(divider(QFrame::VLine, holder));
    return holder;
}

QCoro::Task<> repairOnce(QPointer<DocState> state)
{
    if (state)
        co_await state->repairText();
}

} // namespace

DocumentView::DocumentView(OpenDocument* document, PendingRequests& pending, Settings& settings,
                           QWidget* parent)
    : QWidget(parent), m_document(document), m_pending(pending), m_settings(settings)
{
    // One state per window, living exactly as long as it.
    m_state = std::make_unique<DocState>(document->file());
    m_undo = new UndoManager(this);
    m_state->setUndo(m_undo);
    connect(m_undo, &UndoManager::changeCountChanged, document,
            [document](int count) { document->setChangeCount(count); });
    // What the window's editors hold counts as an edit of the document, and every way the
    // document is written or closed has them commit it first.
    document->setInputHooks(
        {[state = QPointer<DocState>(m_state.get())] {
             return state && PendingInput::of(*state).pending();
         },
         [state = QPointer<DocState>(m_state.get())](bool ending) -> std::optional<QString> {
             if (!state)
                 return std::nullopt;
             return commitPendingInput(*state, ending ? PendingInput::Why::ending
                                                     : PendingInput::Why::autosave);
         }});
    connect(&PendingInput::of(*m_state), &PendingInput::changed, document,
            &OpenDocument::pendingInputChanged);

    // The remembered place of the file is read now, before the page view first fits the page
    // and reports that zoom.
    m_openHelpers = new OpenHelpers(
        *m_state, document->filePath(), settings, [this] { return m_pageView; }, this);

    // The canvas keeps the state's page index, zoom and scroll time current; page commands
    // move from there.
    m_host = new CanvasHost(*m_state, this);
    m_pageView = m_host->canvas();
    m_state->setView(new PageViewBridge(m_pageView));
    connectFields();
    // The page is recorded on a worker while the rest of the window is made.
    m_pageView->recordCurrentPage();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_toolbar = new DocToolbar(
        *m_state, [this] { return m_pageView; },
        {[this] { emit separateWindowRequested(); }, [this] { emit sideBySideRequested(); }}, this);
    layout->addWidget(m_toolbar);
    layout->addWidget(divider(QFrame::HLine, this));
    m_body = new QHBoxLayout;
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(0);
    layout->addLayout(m_body, 1);

    // The tool row spans the canvas and the right-hand panel, so that the panel coming and going
    // never moves a chip from under the pointer.
    m_column = new QWidget(this);
    auto* columnLayout = new QVBoxLayout(m_column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    m_toolRow = new ToolRow(*m_state, settings, m_column);
    columnLayout->addWidget(m_toolRow);
    columnLayout->addWidget(divider(QFrame::HLine, m_column));
    m_work = new QHBoxLayout;
    m_work->setContentsMargins(0, 0, 0, 0);
    m_work->setSpacing(0);
    columnLayout->addLayout(m_work, 1);
    auto* canvasColumn = new QWidget(m_column);
    canvasColumn->setMinimumWidth(DocumentLayout::documentMinWidth);
    auto* canvasLayout = new QVBoxLayout(canvasColumn);
    canvasLayout->setContentsMargins(0, 0, 0, 0);
    canvasLayout->setSpacing(0);
    m_canvasArea = new CanvasArea(*m_state, m_pageView, canvasColumn);
    // The bar that steps through a search's matches comes with the first matches: most windows
    // never search.
    auto searchBar = std::make_shared<QMetaObject::Connection>();
    *searchBar = connect(m_state.get(), &DocState::resultsChanged, this, [this, searchBar] {
        if (m_state->results().isEmpty())
            return;
        disconnect(*searchBar);
        m_canvasArea->setSearchBar(new SearchBar(*m_state, m_canvasArea));
    });
    m_canvasArea->setPageBadge(new PageBadge(*m_state, m_canvasArea));
    canvasLayout->addWidget(m_canvasArea, 1);
    m_statusBar = new StatusBar(*m_state, canvasColumn);
    m_statusBar->holdUntilFirstPage();
    canvasLayout->addWidget(m_statusBar);
    m_work->addWidget(canvasColumn, 1);
    if (QWidget* feedback =
            WindowParts::make(WindowPart::feedbackButton, *m_state, displayName(), m_canvasArea))
        m_canvasArea->setFeedbackButton(feedback);
    m_body->addWidget(m_column, 1);
    setFocusProxy(m_pageView);
    new ChromeFocus(m_pageView, {m_toolbar, m_toolRow, m_statusBar}, this);
    m_pageView->viewport()->installEventFilter(this);
    // While an assistant answer is applied the pages take no input, so nothing the person does
    // joins the answer's undo step.
    connect(m_state.get(), &DocState::editsHeldChanged, m_pageView,
            [this] { m_pageView->setEnabled(!m_state->editsHeld()); });

    m_sheets = new SheetPresenter(*m_state, this, [this] { return displayName(); });
    m_palette = new PaletteOverlay(*m_state, this);
    // The tour covers the whole window, above the palette; it shows from DocState::tourStep.
    WindowParts::make(WindowPart::tour, *m_state, displayName(), this);

    DocState* state = m_state.get();
    for (auto changed :
         {&DocState::modeChanged, &DocState::showSidebarChanged, &DocState::showInspectorChanged,
          &DocState::showAIChanged, &DocState::markChanged, &DocState::selectedChanged,
          &DocState::selectedBlocksChanged, &DocState::selectedImageChanged})
        connect(state, changed, this, &DocumentView::relayout);
    connect(state, &DocState::modeChanged, this, [this] {
        // The toast belongs to the canvas area: leaving it ends the message.
        if (m_state->mode() != DocState::Mode::document && m_state->editMessage())
            m_state->setEditMessage(std::nullopt);
    });
    connect(state, &DocState::pageCountChanged, this, &DocumentView::titleChanged);

    connect(document, &OpenDocument::filePathChanged, this, [this](const QString& path) {
        m_state->setFileURL(path.isEmpty() ? std::nullopt
                                           : std::optional(QUrl::fromLocalFile(path)));
        m_openHelpers->setPath(path);
        if (!path.isEmpty())
            noteRecentPDF(QUrl::fromLocalFile(path));
        emit titleChanged();
    });
    connect(document, &OpenDocument::editedChanged, this, &DocumentView::titleChanged);
    // The kept original still holds what a redaction took out: it goes with the first save of
    // the redacted file.
    connect(m_undo, &UndoManager::changed, this, [this] {
        if (m_undo->undoActionName() == DocState::tr("Redact"))
            m_redactedSinceSave = true;
    });
    connect(document, &OpenDocument::saved, this, [this] {
        if (!std::exchange(m_redactedSinceSave, false))
            return;
        if (const std::optional<QUrl> file = url())
            KeptOriginals::dropOriginal(*file);
    });

    m_tabTimer.setInterval(500);
    connect(&m_tabTimer, &QTimer::timeout, this, &DocumentView::reportTabCount);
    relayout();
}

DocumentView::~DocumentView()
{
    // A saved document leaves a record of its closed tab.
    if (const std::optional<QUrl> file = url(); file && m_shown)
        noteClosedTab(*file, m_settings);
}

CanvasView* DocumentView::canvas() const
{
    return m_host ? m_host->canvas() : nullptr;
}

std::optional<QUrl> DocumentView::url() const
{
    const QString path = m_document ? m_document->filePath() : QString();
    return path.isEmpty() ? std::nullopt : std::optional(QUrl::fromLocalFile(path));
}

void DocumentView::connectFields()
{
    // What the page view's field editors take in becomes an edit of this window's document, so
    // that it is undoable, marks the document edited and is saved like any other edit.
    const auto fill = [this](int pageIndex, const std::function<void(const pdf::Page&)>& edit) {
        const pdf::Page page = m_pageView->page(pageIndex);
        if (!page)
            return;
        try {
            edit(page);
        } catch (const Failure& e) {
            QMessageBox::warning(this, tr("Form Field"), e.message());
        }
    };
    connect(m_pageView, &PageView::fieldTextEntered, this,
            [this, fill](int pageIndex, int object, const QString& text) {
                fill(pageIndex, [&](const pdf::Page& p) { m_state->fillInField(p, object, text); });
            });
    connect(m_pageView, &PageView::fieldOptionChosen, this,
            [this, fill](int pageIndex, int object, const QString& option) {
                fill(pageIndex,
                     [&](const pdf::Page& p) { m_state->chooseFieldOption(p, object, option); });
            });
    connect(m_pageView, &PageView::fieldCheckToggled, this,
            [this, fill](int pageIndex, int object, bool on) {
                fill(pageIndex, [&](const pdf::Page& p) { m_state->checkField(p, object, on); });
            });
}

void DocumentView::addSavePill(DocumentController& controller, Settings& settings)
{
    if (m_savePill)
        return;
    m_savePill = new SavePill(*m_state, controller, settings, this);
    m_toolbar->addStatusWidget(m_savePill);
    SharedTools::shared().setUp(settings);
    m_toolbar->addStatusWidget(new CompressButton(*m_state, m_document, this));
    m_toolbar->addStatusWidget(new ToolJobPill(*m_state, this));
}

void DocumentView::focusSearchField()
{
    if (!m_sidebar || !m_sidebar->isVisibleTo(this))
        return;
    if (auto* search = m_sidebar->findChild<SearchPanel*>()) {
        search->field()->setFocus(Qt::ShortcutFocusReason);
        search->field()->selectAll();
    }
}

QString DocumentView::displayName() const
{
    const std::optional<QUrl> file = url();
    return file ? QFileInfo(file->toLocalFile()).completeBaseName() : QStringLiteral("Document");
}

QString DocumentView::title() const
{
    if (!m_document)
        return {};
    const std::optional<QUrl> file = url();
    // An untitled document goes by the name the document system gave it ("Untitled 2", or a
    // template's name for a copy of one).
    const QString name =
        file ? QFileInfo(file->toLocalFile()).completeBaseName() : m_document->displayName();
    return name + (m_document->isDocumentEdited() ? QStringLiteral(" •") : QString());
}

QString DocumentView::windowTitleText() const
{
    if (!m_document)
        return {};
    // The title bar has one line: the title, then the page count, then the edited mark.
    QString text = title();
    const bool edited = m_document->isDocumentEdited();
    if (edited)
        text.chop(2);
    return text + QStringLiteral(" — ") + subtitle() + (edited ? QStringLiteral(" •") : QString());
}

QString DocumentView::subtitleFor(int pageCount)
{
    return pageCount == 1 ? tr("1 page") : tr("%1 pages").arg(pageCount);
}

QString DocumentView::subtitle() const
{
    return subtitleFor(m_state->shownPageCount());
}

int DocumentView::tabCount() const
{
    return m_state->tabCount();
}

QWidget* DocumentView::sidebarView() const
{
    return m_sidebar && m_sidebar->isVisibleTo(this) ? m_sidebar.data() : nullptr;
}

QWidget* DocumentView::rightPanelView() const
{
    for (const QPointer<QWidget>& panel : {m_aiPanel, m_inspector}) {
        if (panel && panel->isVisibleTo(this))
            return panel.data();
    }
    return nullptr;
}

QWidget* DocumentView::mainView() const
{
    for (const QPointer<QWidget>& view : {m_pages, m_tools}) {
        if (view && view->isVisibleTo(this))
            return view.data();
    }
    return nullptr;
}

QWidget* DocumentView::ensure(QPointer<QWidget>& slot, int part, int width)
{
    if (slot)
        return slot;
    QWidget* view = WindowParts::make(WindowPart(part), *m_state, displayName(), this);
    if (!view)
        return nullptr;
    const bool isSidebar = WindowPart(part) == WindowPart::sidebar;
    slot = width > 0 ? column(view, width, !isSidebar, this) : view;
    // Left to right: sidebar, document column, right panel (under the tool row); the
    // whole-window views in place of the column.
    if (isSidebar) {
        m_body->insertWidget(0, slot);
        // Painted first: the page then comes late in a paint of the whole window, by when the
        // tiles drawn meanwhile are there to show.
        slot->lower();
        tourIf(*m_state, slot, QStringLiteral("sidebar"));
    }
    else if (width > 0)
        m_work->addWidget(slot, 0);
    else
        m_body->addWidget(slot, 1);
    return slot;
}

void DocumentView::relayout()
{
    // A panel that came or went while the pointer is held down on the page would move the page
    // from under it mid-gesture: the window waits for the button to come up.
    if (m_gestureHeld && QGuiApplication::mouseButtons() != Qt::NoButton) {
        m_relayoutAfterGesture = true;
        return;
    }
    m_gestureHeld = false;
    m_relayoutAfterGesture = false;
    m_layout = DocumentLayout::compute(*m_state, width());
    using Main = DocumentLayout::Main;
    using Right = DocumentLayout::RightPanel;
    const bool document = m_layout.main == Main::document;
    QWidget* sidebar =
        m_layout.sidebar ? ensure(m_sidebar, int(WindowPart::sidebar), DocumentLayout::sidebarWidth)
                         : m_sidebar.data();
    QWidget* ai = m_layout.right == Right::ai
                      ? ensure(m_aiPanel, int(WindowPart::aiPanel), DocumentLayout::aiPanelWidth)
                      : m_aiPanel.data();
    QWidget* inspector =
        m_layout.right == Right::inspector
            ? ensure(m_inspector, int(WindowPart::inspector), DocumentLayout::inspectorWidth)
            : m_inspector.data();
    QWidget* pages = m_layout.main == Main::pages ? ensure(m_pages, int(WindowPart::pagesView), 0)
                                                  : m_pages.data();
    QWidget* tools = m_layout.main == Main::tools ? ensure(m_tools, int(WindowPart::toolsPage), 0)
                                                  : m_tools.data();
    if (sidebar)
        sidebar->setVisible(document && m_layout.sidebar);
    // Lent before a panel shows: showing it may resize the canvas at once.
    lendWidthToInspector(document, m_layout.right == Right::ai ? ai : inspector, sidebar);
    if (ai)
        ai->setVisible(document && m_layout.right == Right::ai);
    if (inspector)
        inspector->setVisible(document && m_layout.right == Right::inspector);
    if (pages)
        pages->setVisible(m_layout.main == Main::pages);
    if (tools)
        tools->setVisible(m_layout.main == Main::tools);
    // Without its view a mode still leaves the window its document column.
    const bool fills =
        (m_layout.main == Main::pages && pages) || (m_layout.main == Main::tools && tools);
    m_column->setVisible(!fills);
}

// The inspector opens and closes with every tool change and selection, and Ask AI beside the
// page comes and goes too; were the page refitted to the narrower canvas each time, the zoom
// would jump and clicks would land elsewhere. Fitting counts the right-hand panel's width, less
// the sidebar's that a narrow window gives it, as the canvas's own.
void DocumentView::lendWidthToInspector(bool document, QWidget* panel, QWidget* sidebar)
{
    using Right = DocumentLayout::RightPanel;
    const auto widthOf = [](QWidget* holder, int fallback) {
        return holder ? holder->sizeHint().width() : fallback;
    };
    int lent = 0;
    if (document && m_layout.right == Right::inspector)
        lent += widthOf(panel, DocumentLayout::inspectorWidth);
    else if (document && m_layout.right == Right::ai)
        lent += widthOf(panel, DocumentLayout::aiPanelWidth);
    if (document && m_state->showSidebar() && !m_layout.sidebar)
        lent -= widthOf(sidebar, DocumentLayout::sidebarWidth);
    m_pageView->setWidthLentToPanel(std::max(0, lent));
}

bool DocumentView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pageView->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            m_gestureHeld = true;
        } else if (event->type() == QEvent::MouseButtonRelease &&
                   static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton) {
            m_gestureHeld = false;
            // After the page view has taken the release, which may change the selection too.
            if (m_relayoutAfterGesture)
                QTimer::singleShot(0, this, [this] {
                    if (m_relayoutAfterGesture)
                        relayout();
                });
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DocumentView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The narrow rule follows the content's width.
    if (DocumentLayout::compute(*m_state, width()) != m_layout)
        relayout();
}

void DocumentView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Another tab comes to the front: what was typed here becomes an edit now, not whenever
    // this tab is seen again. (A window minimised keeps its editor.)
    if (!event->spontaneous())
        PendingInput::of(*m_state).commit();
}

void DocumentView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        firstShown();
    }
}

void DocumentView::firstShown()
{
    const std::optional<QUrl> file = url();
    m_state->setFileURL(file);
    DocRegistry::registerState(m_state.get());
    // Both recent lists are flushed to disk as they are written, which can take a busy disk tens
    // of milliseconds: they wait for the first page.
    if (file)
        afterPaintedSharp(m_pageView, qApp, [file = *file] {
            noteRecentPDF(file);
            // Autosave waits for an edit and then seconds more: the file is still as opened.
            KeptOriginals::keepOriginal(file);
        });
    // The file's hash reads the whole file, which the first page must not wait behind.
    if (document())
        afterPaintedSharp(m_pageView, this, [pdf = std::weak_ptr<PDFFile>(document()->file())] {
            if (const std::shared_ptr<PDFFile> file = pdf.lock())
                file->hashInBackground();
        });
    m_openHelpers->start();
    m_sheets->presentPending();
    runLaunchHandoffs();
    startRepairAfterFirstPage();
    // The language pill reads the first pages' text on this thread: after the first page.
    afterPaintedSharp(m_pageView, this, [bar = QPointer<StatusBar>(m_statusBar)] {
        if (bar)
            bar->firstPageShown();
    });
    reportTabCount();
    m_tabTimer.start();
    relayout();
}

// The text repair writes the whole document out for the text engine, holding the document while
// it does; the first page comes first, and so do the pages of a long file read beside its window
// (counted here, they would hold this thread until they came).
void DocumentView::startRepairAfterFirstPage()
{
    afterPaintedSharp(m_pageView, this, [this] {
        m_state->pdf().whenPageTreeRead(
            this, [state = QPointer<DocState>(m_state.get())] { repairOnce(state); });
    });
}

void DocumentView::runLaunchHandoffs()
{
    // Only what came with this very file, and lately, is carried out here; timers tied to this
    // view end with its window.
    const std::optional<QUrl> file = url();
    if (file) {
        const PendingRequests::Taken taken = m_pending.take(file->toLocalFile());
        int toolDelay = pendingToolDelayMs;
        if (taken.action) {
            QTimer::singleShot(pendingActionDelayMs, this,
                               [this, action = *taken.action] { performAction(action); });
            toolDelay += pendingActionDelayMs;
        }
        if (taken.tool)
            QTimer::singleShot(toolDelay, this, [this, slug = *taken.tool] { openTool(slug); });
    }
    // The tour waits for the window of its own document.
    if (file && settingBoolIfSet(m_settings, SettingKeys::tourPending).value_or(false) &&
        QFileInfo(file->toLocalFile()).completeBaseName() == tr("Welcome to Parvel")) {
        setSetting(m_settings, SettingKeys::tourPending, false);
        QTimer::singleShot(tourDelayMs, this, [this] { m_state->setTourStep(0); });
    }
}

void DocumentView::performAction(const QString& action)
{
    if (action == QLatin1String("sign")) {
        m_state->takeSavedSignature();
        m_state->setMark(Mark::sign);
        m_state->setShowInspector(true);
        return;
    }
    ToolRowConfig::runQuick(action, *m_state);
}

void DocumentView::openTool(const QString& slug)
{
    m_state->setToolToOpen(slug);
    m_state->setShowTools(true);
}

void DocumentView::reportTabCount()
{
    // The view sits in a tab page of its window's tab widget.
    int count = 1;
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
            count = qMax(1, tabs->count());
            break;
        }
    }
    if (m_state->tabCount() != count)
        m_state->setTabCount(count);
}

} // namespace parvel
