#include "window/OpenHelpers.h"

#include "canvas/PageView.h"
#include "document/DocState.h"
#include "document/ScannedPages.h"
#include "pdf/Error.h"
#include "pdf/FormField.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>

namespace parvel {
namespace {
} // namespace

OpenHelpers::OpenHelpers(DocState& state, const QString& path, Settings& settings,
                         std::function<PageView*()> pageView, QObject* parent)
    : QObject(parent), m_state(&state), m_path(path), m_settings(settings), m_positions(settings),
      m_pageView(std::move(pageView))
{
    m_remembered = m_positions.read(m_path);
}

QString OpenHelpers::lockedHint()
{
    // The hint names a menu item the person can really choose: File › Save As… writes the copy.
    return tr("This file is locked or read-only: to keep your changes, use File › Save As… and "
              "save the copy.");
}

QString OpenHelpers::formHint()
{
    return tr("This PDF is a form: click a field to fill it in, or ask AI to fill it for you.");
}

QString OpenHelpers::scanHint()
{
    return tr("This PDF looks like a scan: OCR makes its text searchable and editable (More › All "
              "PDF Tools › OCR).");
}

OpenHelpers::~OpenHelpers()
{
    m_stop.stop();
}

void OpenHelpers::start()
{
    if (m_started || !m_state)
        return;
    m_started = true;
    DocState& state = *m_state;
    connect(&state, &DocState::pageIndexChanged, this, &OpenHelpers::savePosition);
    connect(&state, &DocState::zoomChanged, this, &OpenHelpers::savePosition);
    connect(&state, &DocState::showSidebarChanged, this, [this] {
        if (m_state)
            setSetting(m_settings, SettingKeys::sidebarShown, m_state->showSidebar());
    });
    connect(&state, &DocState::sidebarChanged, this, [this] {
        if (m_state)
            setSetting(m_settings, SettingKeys::sidebarTab, rawValue(m_state->sidebar()));
    });
    restoreSidebar();
    // Tied to this object: a window that goes away first takes its timer with it.
    QTimer::singleShot(restoreDelayMs, this, [this] {
        restorePlace();
        showHint();
    });
}

void OpenHelpers::restoreSidebar()
{
    if (const std::optional<bool> shown = settingBoolIfSet(m_settings, SettingKeys::sidebarShown))
        m_state->setShowSidebar(*shown);
    if (const QString tab = settingString(m_settings, SettingKeys::sidebarTab); !tab.isNull()) {
        if (const std::optional<SidebarTab> raw = sidebarTabFromRaw(tab);
            raw && *raw != m_state->sidebar())
            m_state->setSidebar(*raw);
    }
}

void OpenHelpers::restorePlace()
{
    if (!m_state)
        return;
    DocState& state = *m_state;
    // A remembered page past the first waits for a long file's other pages, still being read on
    // a worker, instead of holding this thread until they come.
    if (!m_path.isEmpty() && m_remembered && m_remembered->page.value_or(0) > 0 &&
        state.pdf().pageTreePending()) {
        state.pdf().whenPageTreeRead(this, [this] { restorePlace(); });
        return;
    }
    if (!m_path.isEmpty() && m_remembered) {
        // A remembered page 0 is where every document opens anyway.
        if (const std::optional<int> page = m_remembered->page;
            page && *page > 0 && *page < state.pageCount())
            state.goToPage(*page);
        PageView* view = m_pageView ? m_pageView() : nullptr;
        if (m_remembered->zoom > 0.05 && view) {
            view->setAutoScales(false);
            view->setScaleFactor(
                std::clamp(m_remembered->zoom, view->minScaleFactor(), view->maxScaleFactor()));
        }
    }
    m_restored = true;
}

std::optional<QString> OpenHelpers::hintFor(const DocState& state, const QString& path)
{
    return hintFor(state.pdf(), path);
}

std::optional<QString> OpenHelpers::hintFor(const pdf::Document& pdf, const QString& path)
{
    if (!path.isEmpty() && !QFileInfo(path).isWritable())
        return lockedHint();
    try {
        if (!pdf::formFields(pdf).isEmpty())
            return formHint();
        if (pdf.pageCount() >= 1 && pageLooksScanned(pdf.page(0)))
            return scanHint();
    } catch (const pdf::Error&) {
        // A document that cannot be read this far gets no hint.
    }
    return std::nullopt;
}

void OpenHelpers::showHint()
{
    if (!m_state) {
        emit finished();
        return;
    }
    // The first page's text is read on a worker: a page whose content takes long to decode
    // never holds the window up.
    QPointer<OpenHelpers> self(this);
    const pdf::Document pdf = m_state->pdf();
    const QString path = m_path;
    QThreadPool::globalInstance()->start([self, pdf, path, stop = m_stop] {
        const pdf::PageWorkScope scope(stop);
        if (stop.stopped())
            return;
        std::optional<QString> hint = hintFor(pdf, path);
        QMetaObject::invokeMethod(
            qApp,
            [self, hint = std::move(hint)] {
                if (!self)
                    return;
                if (self->m_state && hint) {
                    const std::optional<QString>& message = self->m_state->editMessage();
                    if (!message || message->isEmpty())
                        self->m_state->setEditMessage(hint);
                }
                emit self->finished();
            },
            Qt::QueuedConnection);
    });
}

void OpenHelpers::savePosition()
{
    // Until the remembered place is back, what the view reports is its own first fit.
    if (!m_restored || !m_state || m_path.isEmpty())
        return;
    m_positions.write(m_path, m_state->pageIndex(), m_state->zoom());
}

} // namespace parvel
