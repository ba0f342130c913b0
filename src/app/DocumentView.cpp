#include "app/DocumentView.h"

#include "app/PageViewBridge.h"
#include "app/PendingRequests.h"
#include "app/RecentPDFs.h"
#include "app/SavePill.h"
#include "canvas/CanvasHost.h"
#include "canvas/CanvasView.h"
#include "document/DocRegistry.h"
#include "document/DocState.h"
#include "document/DocumentController.h"
#include "document/UndoManager.h"
#include "platform/Failure.h"
#include "platform/NotificationCenter.h"
#include "tools/CompressPanel.h"

#include <QMessageBox>
#include <QTabWidget>
#include <QUrl>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace parvel {

DocumentView::DocumentView(OpenDocument* document, PendingRequests& pending, QWidget* parent)
    : QWidget(parent), m_document(document), m_pending(pending)
{
    // One state per window, living exactly as long as it.
    m_state = std::make_unique<DocState>(document->file());
    m_undo = new UndoManager(this);
    m_state->setUndo(m_undo);
    connect(m_undo, &UndoManager::changeCountChanged, document,
            [document](int count) { document->setChangeCount(count); });

    // The canvas keeps the state's page index, zoom and scroll time current; page commands
    // move from there.
    m_host = new CanvasHost(*m_state, this);
    m_pageView = m_host->canvas();
    m_state->setView(new PageViewBridge(m_pageView));
    connectFields();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_header = new QHBoxLayout;
    m_header->setContentsMargins(10, 5, 10, 5);
    m_header->addStretch();
    layout->addLayout(m_header);
    layout->addWidget(m_pageView, 1);
    setFocusProxy(m_pageView);
    // While an assistant answer is applied the pages take no input, so nothing the person does
    // joins the answer's undo step.
    connect(m_state.get(), &DocState::editsHeldChanged, m_pageView,
            [this] { m_pageView->setEnabled(!m_state->editsHeld()); });

    connect(document, &OpenDocument::filePathChanged, this, [this](const QString& path) {
        m_state->setFileURL(path.isEmpty() ? std::nullopt : std::optional(QUrl::fromLocalFile(path)));
        if (!path.isEmpty())
            noteRecentPDF(QUrl::fromLocalFile(path));
        emit titleChanged();
    });
    connect(document, &OpenDocument::editedChanged, this, &DocumentView::titleChanged);

    NotificationCenter::shared().observe(QStringLiteral("ParvelOpenWelcome"), this,
                                         [this](const QVariantMap&) { emit welcomeRequested(); });

    m_tabTimer.setInterval(500);
    connect(&m_tabTimer, &QTimer::timeout, this, &DocumentView::reportTabCount);
}

DocumentView::~DocumentView() = default;

CanvasView* DocumentView::canvas() const
{
    return m_host ? m_host->canvas() : nullptr;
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
    m_header->addWidget(m_savePill);
    SharedTools::shared().setUp(settings);
    m_header->addWidget(new CompressButton(*m_state, m_document, this));
}

QString DocumentView::title() const
{
    if (!m_document)
        return {};
    return m_document->displayName() + (m_document->isDocumentEdited() ? QStringLiteral(" •") : QString());
}

int DocumentView::tabCount() const
{
    return m_state->tabCount();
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
    const QString path = m_document ? m_document->filePath() : QString();
    m_state->setFileURL(path.isEmpty() ? std::nullopt : std::optional(QUrl::fromLocalFile(path)));
    DocRegistry::registerState(m_state.get());
    if (!path.isEmpty())
        noteRecentPDF(QUrl::fromLocalFile(path));

    // Only what came with this very file is carried out here.
    if (!path.isEmpty()) {
        const PendingRequests::Taken taken = m_pending.take(path);
        if (taken.action)
            QTimer::singleShot(700, this, [this, action = *taken.action] { emit actionRequested(action); });
        else if (taken.tool)
            QTimer::singleShot(600, this, [this, slug = *taken.tool] { emit toolRequested(slug); });
    }
    reportTabCount();
    m_tabTimer.start();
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
