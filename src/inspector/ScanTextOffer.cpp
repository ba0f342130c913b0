/*
 * Shows one of three things for the current page: nothing, an offer to make a scan's text
 * editable, or a progress row while the page is being read. Signals from the document state lead
 * to refresh, which works out the look from that state and sets what is visible. Page changes,
 * revision changes and being shown also call load first, because the look depends on blocks and
 * images that must have been requested for that page.
 */
#include "inspector/ScanTextOffer.h"

#include "document/DocState.h"
#include "inspector/PanelParts.h"
#include "platform/Symbols.h"
#include "window/SoftButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QShowEvent>
#include <QVBoxLayout>

namespace parvel {

ScanTextOffer::ScanTextOffer(DocState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(panelLabel(tr("This page is a scan: its words are part of a picture."), 12.5,
                                 Palette::ink, this, true, QFont::DemiBold));
    column->addWidget(panelLabel(tr("Parvel can read them and write them again as real text, in "
                                    "the same place and a close font, so you can change them."),
                                 12, Palette::muted, this));
    auto* button =
        new WrapButton(tr("Make this page's text editable"), Palette::accent, panelWhite, this);
    button->setObjectName(QStringLiteral("makeTextEditable"));
    button->setIcon(Symbols::icon(QStringLiteral("text.viewfinder"), QColor(Qt::white)));
    // The page index is read at the click, so the button acts on the page that is current then and
    // not on the one shown at construction.
    connect(button, &QAbstractButton::clicked, this,
            [this] { m_state.makeTextEditable(m_state.pageIndex()); });
    m_button = button;
    column->addWidget(button);

    m_reading = new QWidget(this);
    auto* row = new QHBoxLayout(m_reading);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(busyIndicator(m_reading));
    row->addWidget(panelLabel(tr("Reading the page…"), 12, Palette::muted, m_reading, false));
    row->addStretch(1);
    column->addWidget(m_reading);

    // A new page or a new revision needs its own reading of blocks and pictures.
    connect(&state, &DocState::pageIndexChanged, this, [this] {
        load();
        refresh();
    });
    connect(&state, &DocState::revisionChanged, this, [this] {
        load();
        refresh();
    });
    // These four change the look but not which page is needed, so they refresh without loading.
    // The list compiles only while the signals share one signature.
    for (auto signal : {&DocState::textBlocksChanged, &DocState::pageImagesChanged,
                        &DocState::scanningChanged, &DocState::busyChanged})
        connect(&state, signal, this, &ScanTextOffer::refresh);
    // Hidden until the page proves scanned, so the loads can't wait for it to come on screen.
    load();
    refresh();
}

// A missing entry and an empty one differ: empty blocks are evidence of a scan, missing blocks are
// not. A page with 0 blocks and 1 picture gives true; a blank page with 0 and 0 gives false.
bool ScanTextOffer::looksScanned(const DocState& state, int page)
{
    const auto blocks = state.textBlocks().constFind(page);
    const auto images = state.pageImages().constFind(page);
    return blocks != state.textBlocks().constEnd() && blocks->isEmpty() &&
           images != state.pageImages().constEnd() && !images->isEmpty();
}

void ScanTextOffer::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, as when a minimised window returns;
    // those need no new load.
    if (!event->spontaneous()) {
        load();
        refresh();
    }
}

void ScanTextOffer::load()
{
    const int page = m_state.pageIndex();
    m_state.loadBlocks(page);
    m_state.loadImages(page);
}

void ScanTextOffer::refresh()
{
    const int page = m_state.pageIndex();
    const std::optional<int> scanning = m_state.scanning();
    // Tested before looksScanned, as a page being read can still look scanned. An empty optional
    // equals no page number, so without a scan this falls through.
    if (scanning == page)
        m_look = Look::reading;
    else if (looksScanned(m_state, page))
        m_look = Look::offering;
    else
        m_look = Look::hidden;
    setVisible(m_look != Look::hidden);
    m_button->setVisible(m_look == Look::offering);
    // A scan of any page blocks the button: while page 1 is read, page 3 can show the offer but
    // not start it.
    m_button->setEnabled(!m_state.busy() && !scanning);
    m_reading->setVisible(m_look == Look::reading);
}

} // namespace parvel
