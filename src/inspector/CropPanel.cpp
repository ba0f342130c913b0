/*
 * Builds a two-step panel over the document's pending crop: the box comes from the state, and the
 * panel applies it or drops it. It keeps no copy of the box; pendingCropChanged leads to
 * refresh(), which switches the widgets to match. The buttons go the other way, through crop() or
 * straight to the state. Undoing a crop needs no pending box.
 */
#include "inspector/CropPanel.h"

#include "document/DocState.h"
#include "document/DocStateView.h"
#include "inspector/PanelParts.h"
#include "platform/Symbols.h"
#include "window/Looks.h"
#include "window/SoftButton.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace parvel {

CropPanel::CropPanel(DocState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    m_drawStep = new StepRow(1, tr("Drag a box over what to keep"), false, this);
    m_note = panelLabel(tr("Draw another one to replace it."), 11.5, Palette::muted, m_drawStep);
    m_drawStep->content()->addWidget(m_note);
    column->addWidget(m_drawStep);

    auto* apply = new StepRow(2, tr("Apply the crop"), false, this);
    column->addWidget(apply);
    auto* page = new SoftButton(tr("Crop this page"), Palette::accent, panelWhite, this);
    page->setObjectName(QStringLiteral("cropPage"));
    page->setIcon(Symbols::icon(QStringLiteral("crop"), QColor(Qt::white)));
    page->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(page, &QAbstractButton::clicked, this, [this] { crop(false); });
    auto* all = new SoftButton(tr("Crop every page"), Palette::hoverFill, Palette::ink, this);
    all->setObjectName(QStringLiteral("cropAll"));
    all->setIcon(Symbols::icon(QStringLiteral("square.stack"), Palette::ink));
    all->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(all, &QAbstractButton::clicked, this, [this] { crop(true); });
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelCrop"));
    cancel->setFlat(true);
    cancel->setFont(systemFont(12));
    connect(cancel, &QAbstractButton::clicked, this, [this] {
        m_state.setPendingCrop(std::nullopt);
        // There may be no view, so the repaint is asked for only when one exists.
        if (DocStateView* view = m_state.view())
            view->setNeedsDisplay();
    });
    m_cropPage = page;
    m_cropAll = all;
    m_cancel = cancel;
    apply->content()->addWidget(page);
    apply->content()->addWidget(all);
    apply->content()->addWidget(cancel, 0, Qt::AlignLeft);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    column->addWidget(line);
    auto* uncrop = new QPushButton(tr("Undo crop on this page"), this);
    uncrop->setObjectName(QStringLiteral("uncrop"));
    uncrop->setFlat(true);
    uncrop->setFont(systemFont(12));
    // The current page is read at the click, not when the panel is built; without a rectangle the
    // page gets its full size back.
    connect(uncrop, &QAbstractButton::clicked, this,
            [this] { m_state.cropPages({m_state.pageIndex()}); });
    m_uncrop = uncrop;
    column->addWidget(uncrop, 0, Qt::AlignLeft);

    connect(&state, &DocState::pendingCropChanged, this, &CropPanel::refresh);
    // Called once by hand, as the panel may be built while a box is already pending and no signal
    // would come.
    refresh();
}

void CropPanel::refresh()
{
    const bool pending = m_state.pendingCrop().has_value();
    m_drawStep->setDone(pending);
    m_note->setVisible(pending);
    // A disabled soft button draws itself at 45 %.
    m_cropPage->setEnabled(pending);
    m_cropAll->setEnabled(pending);
    m_cancel->setVisible(pending);
}

void CropPanel::crop(bool everyPage)
{
    const std::optional<DocState::PageArea> pending = m_state.pendingCrop();
    if (!pending)
        return;
    QList<int> pages;
    // With five pages and a box drawn on page index 2, everyPage gives 0 to 4 and otherwise just
    // 2; the same rectangle goes to each.
    if (everyPage) {
        for (int i = 0; i < m_state.pageCount(); ++i)
            pages << i;
    } else {
        pages << pending->page; // the page it was drawn on, whichever is current
    }
    m_state.cropPages(pages, pending->rect);
    // Cleared once applied, so a second click finds no box and returns early.
    m_state.setPendingCrop(std::nullopt);
}

} // namespace parvel
