/*
 * Shows a document's pages as a scrolled column of thumbnails and turns mouse, keyboard, menu and
 * drag input into calls on its DocState. Thumbnails wires the pieces: a change of the size
 * setting, page count or revision lays the list out again, a change of page index centres it, and
 * a finished render repaints it. ThumbnailList keeps no cell objects; cellTop, cellAt and
 * paintEvent derive positions from the page number, the thumbnail size and the scroll bar.
 * Painting takes images and looks from the ThumbCache and never reads a page itself, whereas tool
 * tips, drags and text copying do, through page().
 */
#include "sidebar/Thumbnails.h"

#include "document/DocRegistry.h"
#include "pdf/Annotation.h"
#include "pdf/Error.h"
#include "platform/Palette.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "platform/Symbols.h"
#include "window/WindowParts.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QSlider>
#include <QThreadPool>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace parvel {

namespace {

// Painting, hit testing and the scroll range all build on these four, so a change here moves them
// together.
constexpr int padding = 16;
constexpr int spacing = 14;
constexpr int numberGap = 6;
constexpr int numberHeight = 16;

} // namespace

// A page whose annotations can't be read doesn't fail the caller: the marks counted before the
// error are returned, 0 if it came at once.
int Thumbnails::marksCount(const pdf::Page& page)
{
    if (!page)
        return 0;
    int count = 0;
    try {
        for (const pdf::Annotation& annotation : pdf::annotations(page)) {
            const QString type = annotation.subtype();
            if (type != QLatin1String("Link") && type != QLatin1String("Widget") &&
                type != QLatin1String("Popup"))
                ++count;
        }
    } catch (const pdf::Error&) {
    }
    return count;
}

// The first index alone decides the side: a page from above lands after cell n, one from below
// lands before it. Page 1 dropped on cell 4 gives 5, page 5 dropped on cell 2 gives 2. Only a
// single page on its own cell is refused; {2, 3} on cell 2 gives 2. dropPages doesn't call this
// with an empty list.
std::optional<int> Thumbnails::moveTarget(const QList<int>& indices, int n)
{
    if (indices == QList<int>{n})
        return std::nullopt;
    if (indices.isEmpty())
        return n >= 1 ? n + 1 : n;
    return indices.first() < n ? n + 1 : n;
}

Thumbnails::Thumbnails(DocState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    setObjectName(QStringLiteral("Thumbnails"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* control = new QWidget(this);
    control->setToolTip(tr("Thumbnail size"));
    auto* row = new QHBoxLayout(control);
    row->setContentsMargins(16, 8, 16, 0);
    row->setSpacing(6);
    const QColor faint = Palette::faint.resolve(palette());
    auto symbol = [&](int size) {
        auto* label = new QLabel(control);
        label->setPixmap(Symbols::icon(QStringLiteral("photo"), faint).pixmap(size, size));
        row->addWidget(label);
    };
    symbol(9);
    m_slider = new QSlider(Qt::Horizontal, control);
    m_slider->setObjectName(QStringLiteral("thumbSize"));
    m_slider->setRange(int(minimumSize), int(maximumSize));
    m_slider->setValue(int(thumbSize()));
    row->addWidget(m_slider, 1);
    symbol(13);
    column->addWidget(control);

    m_list = new ThumbnailList(*this);
    column->addWidget(m_list, 1);

    // The setting is application-wide: every window follows the slider.
    connect(m_slider, &QSlider::valueChanged, this,
            [](int value) {
                setSetting(Settings::shared(), SettingKeys::thumbSize, double(value));
            });
    observeSetting(Settings::shared(), SettingKeys::thumbSize, this, [this] {
        // Without the block, setValue would write the setting again through the connection above,
        // cut to a whole number: 120.5 would be stored back as 120.
        const QSignalBlocker block(m_slider);
        m_slider->setValue(int(thumbSize()));
        m_list->relayout();
    });
    connect(&m_thumbs, &ThumbCache::rendered, m_list->viewport(), qOverload<>(&QWidget::update));
    connect(&m_state, &DocState::pageCountChanged, m_list, [this] {
        // The layout comes first: a scroll bar clamps its value to its range, so centring on a
        // page that has just arrived needs the longer range in place. The exchange clears the
        // flag, so later page count changes leave the scroll position alone.
        m_list->relayout();
        if (std::exchange(m_centreOnArrival, false))
            m_list->centreOn(m_state.pageIndex());
    });
    connect(&m_state, &DocState::revisionChanged, m_list, &ThumbnailList::relayout);
    connect(&m_state, &DocState::pageIndexChanged, m_list, [this] {
        // A page beyond those shown so far has no cell to scroll to yet; the flag has the handler
        // above centre it when the page count changes.
        m_centreOnArrival = m_state.pageIndex() >= m_state.shownPageCount();
        m_list->centreOn(m_state.pageIndex());
    });
}

double Thumbnails::thumbSize() const
{
    return std::clamp(settingDouble(Settings::shared(), SettingKeys::thumbSize), minimumSize,
                      maximumSize);
}

// Pages from another document are copied in after cell n; a drag without a source, or with this
// document's own, is a move. Only the first item is used. Returns false when nothing was done,
// which dropEvent passes on by ignoring the drop.
bool Thumbnails::dropPages(const QList<PageDrag>& items, int n)
{
    if (items.isEmpty())
        return false;
    const PageDrag& drag = items.first();
    if (drag.source && *drag.source != m_state.docID()) {
        // The indices can be checked only while the source document is found in the registry; if
        // it isn't, the copy is asked for unchecked.
        if (DocState* from = DocRegistry::lookup(*drag.source))
            if (pagesInDocument(drag.indices, from->pageCount()).isEmpty())
                return false;
        copyPagesFromWindow(drag.indices, *drag.source, m_state, n + 1);
        return true;
    }
    // The payload may come from another program or be stale: only this document's pages count.
    const QList<int> indices = pagesInDocument(drag.indices, m_state.pageCount());
    if (indices.isEmpty())
        return false;
    const auto target = moveTarget(indices, n);
    if (!target)
        return false;
    m_state.movePages(indices, std::min(*target, m_state.pageCount()));
    return true;
}

// Goes to the page before the zoom and once more 50 ms after it. The timer is tied to this widget,
// so it doesn't fire once the sidebar is gone.
void Thumbnails::zoomToPage(int n)
{
    m_state.goToPage(n);
    m_state.zoomToFit();
    QTimer::singleShot(50, this, [this, n] { m_state.goToPage(n); });
}

void Thumbnails::step(int delta)
{
    // Without pages the clamp below would have an upper bound of -1 under its lower bound 0, which
    // std::clamp doesn't allow.
    if (m_state.pageCount() == 0)
        return;
    m_state.goToPage(std::clamp(m_state.pageIndex() + delta, 0, m_state.pageCount() - 1));
}

// ---- the list

ThumbnailList::ThumbnailList(Thumbnails& owner) : ThumbCellArea(&owner), m_owner(owner)
{
    setObjectName(QStringLiteral("thumbnailList"));
    // Put off to the event loop, since the owner's constructor is still running when it creates
    // this list.
    QTimer::singleShot(0, this, &ThumbnailList::relayout);
}

double ThumbnailList::cellHeight() const
{
    return ThumbCell::frameHeight(m_owner.thumbSize()) + numberGap + numberHeight;
}

// The cell's top in viewport coordinates, so it changes with scrolling. At size 120 a cell is 160
// + 6 + 16 = 182 high and the next starts 196 further down; with the bar at 100, cell 2 is at 16 +
// 392 - 100 = 308.
int ThumbnailList::cellTop(int n) const
{
    return int(padding + n * (cellHeight() + spacing)) - verticalScrollBar()->value();
}

void ThumbnailList::relayout()
{
    const int count = m_owner.state().shownPageCount();
    // There is one gap fewer than there are cells: three pages at size 120 take 32 + 546 + 28 =
    // 606. No pages needs its own case, as the sum would come to 18.
    const int height =
        count == 0 ? 0 : int(2 * padding + count * cellHeight() + (count - 1) * spacing);
    setContentHeight(height);
}

void ThumbnailList::centreOn(int n)
{
    // Adding the bar's value back undoes the subtraction in cellTop and gives a position in the
    // content. The bar clamps the result, so the first and last pages stop at the ends instead of
    // the middle.
    const int middle = cellTop(n) + verticalScrollBar()->value() + int(cellHeight() / 2);
    verticalScrollBar()->setValue(middle - viewport()->height() / 2);
    // The current page's border has to move even when the bar's value stays the same and nothing
    // scrolls.
    viewport()->update();
}

pdf::Page ThumbnailList::page(int n)
{
    return m_pages.page(m_owner.state(), n);
}

QRect ThumbnailList::thumbRect(int n) const
{
    // Never the page itself: reading it waits for a worker that holds the document.
    const double ratio = m_owner.thumbs().ratio(n, m_owner.state().revision());
    return ThumbCell::thumbRect(0, viewport()->width(), cellTop(n), m_owner.thumbSize(), ratio);
}

// The cell under a viewport point, or -1 in the margins, in a gap or past the last page; the
// horizontal position doesn't count. At size 120, unscrolled, y = 300 is 284 into the cells and
// gives 1, while y = 200 is 184 in, past the 182 of cell 0, and gives -1.
int ThumbnailList::cellAt(const QPoint& point) const
{
    const double y = point.y() + verticalScrollBar()->value() - padding;
    // The cast below cuts towards zero, so a point in the top margin would otherwise count as cell
    // 0.
    if (y < 0)
        return -1;
    const int n = int(y / (cellHeight() + spacing));
    if (y - n * (cellHeight() + spacing) > cellHeight() || n >= m_owner.state().shownPageCount())
        return -1;
    return n;
}

void ThumbnailList::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    const QPalette& colours = palette();
    painter.fillRect(viewport()->rect(), Palette::card.resolve(colours));
    DocState& state = m_owner.state();
    const int count = state.shownPageCount();
    if (count == 0)
        return;
    const double pitch = cellHeight() + spacing;
    const double top = verticalScrollBar()->value() - padding;
    // Only cells that can touch the viewport are painted, and so only their images asked for. At
    // size 120 with the bar at 500 and a viewport 600 high, top is 484 and the loop runs from 2 to
    // 5.
    const int first = std::max(0, int(top / pitch));
    const int last = std::min(count - 1, int((top + viewport()->height()) / pitch));
    const QColor accent = Palette::accent.resolve(colours);
    const QColor hairline = Palette::hairline.resolve(colours);
    const QColor muted = Palette::muted.resolve(colours);
    ThumbCache& thumbs = m_owner.thumbs();
    // Has to come before the image() calls below, as it drops the renders still waiting from the
    // last frame.
    thumbs.beginFrame();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int n = first; n <= last; ++n) {
        const bool current = n == state.pageIndex();
        const QRect thumb = thumbRect(n);
        // The page's facts are found on a worker with its image; until then its frame is drawn
        // empty, without a badge.
        const QImage image = thumbs.image(n, state.pdf(), state.revision(), m_owner.thumbSize());
        const std::optional<ThumbLook> look = thumbs.look(n, state.revision());
        ThumbCell::paintThumb(painter, thumb, image, current ? accent : hairline,
                              current ? 2.5 : 1);

        const int marks = look ? look->marks : 0;
        if (marks > 0) {
            QFont font = painter.font();
            font.setPixelSize(10);
            font.setBold(true);
            painter.setFont(font);
            const QString text = QString::number(marks);
            const QFontMetrics fm(font);
            const QRect badge(thumb.right() - 4 - (fm.horizontalAdvance(text) + 10), thumb.top() + 4,
                              fm.horizontalAdvance(text) + 10, fm.height() + 3);
            painter.setPen(Qt::NoPen);
            painter.setBrush(accent);
            painter.drawRoundedRect(badge, badge.height() / 2.0, badge.height() / 2.0);
            painter.setPen(Qt::white);
            painter.drawText(badge, Qt::AlignCenter, text);
        }

        // A badge leaves its own font and pen on the painter, so size, weight and colour are all
        // set anew for the number.
        QFont font = painter.font();
        font.setPixelSize(11);
        font.setBold(current);
        painter.setFont(font);
        painter.setPen(current ? accent : muted);
        painter.drawText(QRect(0, thumb.bottom() + numberGap, viewport()->width(), numberHeight),
                         Qt::AlignCenter, QString::number(n + 1));
    }
}

bool ThumbnailList::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QPoint point = viewport()->mapFrom(this, help->pos());
        const int n = cellAt(point);
        if (n < 0) {
            QToolTip::hideText();
            return true;
        }
        // Counted from the page rather than taken from the look, so the tool tip doesn't depend on
        // a worker having been there.
        const int marks = Thumbnails::marksCount(page(n));
        const QRect thumb = thumbRect(n);
        if (marks > 0 && point.y() < thumb.top() + 22 && point.x() > thumb.right() - 40)
            QToolTip::showText(help->globalPos(),
                               tr("%1 marks on this page (notes, highlights, drawings)").arg(marks));
        else
            QToolTip::showText(help->globalPos(),
                               tr("Page %1: click to go there, double-click to zoom to it, drag "
                                  "to reorder or out to the file manager, right-click for more")
                                   .arg(n + 1));
        return true;
    }
    return QAbstractScrollArea::event(event);
}

void ThumbnailList::mousePressEvent(QMouseEvent* event)
{
    setFocus();
    // The press only remembers its cell, because a click and a drag start alike; the release or
    // the move decides. Other buttons and gaps leave -1, which both of those ignore.
    m_pressed = event->button() == Qt::LeftButton ? cellAt(event->position().toPoint()) : -1;
    m_pressPoint = event->position().toPoint();
}

void ThumbnailList::mouseMoveEvent(QMouseEvent* event)
{
    if (m_pressed < 0 || !dragStarts(event, m_pressPoint))
        return;
    const int n = m_pressed;
    // Cleared before the drag runs, so that a release arriving afterwards isn't taken for a click
    // on the page.
    m_pressed = -1;
    auto* drag = new QDrag(this);
    drag->setMimeData(new PageDragMimeData(PageDrag{{n}, m_owner.state().docID()}));
    const QImage image = renderThumb(page(n), 80);
    if (!image.isNull()) {
        QPixmap preview = QPixmap::fromImage(image);
        // renderThumb draws at twice the width asked for; a ratio of 2 shows the preview at 80
        // points, in full detail on a dense screen.
        preview.setDevicePixelRatio(2);
        drag->setPixmap(preview);
    }
    // The result isn't needed: the list that takes the drop does the move or the copy in
    // dropPages.
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
}

void ThumbnailList::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_pressed >= 0 && cellAt(event->position().toPoint()) == m_pressed)
        m_owner.state().goToPage(m_pressed);
    m_pressed = -1;
}

// The first click has already gone to the page. Qt sends this event in place of a second press, so
// m_pressed stays -1 and the release that follows does nothing.
void ThumbnailList::mouseDoubleClickEvent(QMouseEvent* event)
{
    const int n = cellAt(event->position().toPoint());
    if (n >= 0)
        m_owner.zoomToPage(n);
}

void ThumbnailList::contextMenuEvent(QContextMenuEvent* event)
{
    const int n = cellAt(viewport()->mapFrom(this, event->pos()));
    if (n < 0)
        return;
    DocState& state = m_owner.state();
    QMenu menu(this);
    menu.addAction(tr("Rotate right"), [&state, n] { state.rotatePages({n}, 90); });
    menu.addAction(tr("Rotate left"), [&state, n] { state.rotatePages({n}, -90); });
    menu.addAction(tr("Duplicate"), [&state, n] { state.duplicatePages({n}); });
    menu.addAction(tr("Blank page"), [&state, n] { state.insertBlankPage(n + 1); });
    menu.addAction(tr("Copy Page Text"), [this, n] {
        // Read on a worker: a page whose content takes long to decode never holds the window
        // up. The clipboard takes the text once it is read.
        // The closing sidebar stops it, as it stops its thumbnails.
        QThreadPool::globalInstance()->start([p = page(n), stop = m_owner.thumbs().stop()] {
            const pdf::PageWorkScope scope(stop);
            if (stop.stopped())
                return;
            QString text;
            if (p) {
                try {
                    text = p.text();
                } catch (const pdf::Error&) {
                }
            }
            // The clipboard belongs to the GUI thread. The call is queued on the application, not
            // on this list, and checks the switch again because the sidebar may have closed in
            // between. A page without text, or one that can't be read, still replaces the
            // clipboard's content with nothing.
            QMetaObject::invokeMethod(
                qApp,
                [text, stop] {
                    if (stop.stopped())
                        return;
                    QApplication::clipboard()->clear();
                    QApplication::clipboard()->setText(text);
                },
                Qt::QueuedConnection);
        });
    });
    menu.addAction(tr("Extract\u2026"), [&state, n] {
        state.extractPages({n}, documentName(state, QStringLiteral("Document")));
    });
    menu.addSeparator();
    menu.addAction(tr("Delete Page\u2026"), [&state, n] { state.confirmDeletePages({n}); });
    menu.exec(event->globalPos());
}

void ThumbnailList::keyPressEvent(QKeyEvent* event)
{
    // Up and Down change the page instead of scrolling, which centres the list through
    // pageIndexChanged; other keys keep the scroll area's own handling.
    if (event->key() == Qt::Key_Down) {
        m_owner.step(1);
        return;
    }
    if (event->key() == Qt::Key_Up) {
        m_owner.step(-1);
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void ThumbnailList::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasFormat(PageDrag::mimeType()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void ThumbnailList::dragMoveEvent(QDragMoveEvent* event)
{
    // Tested on each move, since a drag accepted on entry may pass over a gap or below the last
    // page, where there is no cell to drop on.
    if (cellAt(event->position().toPoint()) >= 0)
        event->acceptProposedAction();
    else
        event->ignore();
}

void ThumbnailList::dropEvent(QDropEvent* event)
{
    const int n = cellAt(event->position().toPoint());
    QList<PageDrag> items;
    // Data that doesn't parse leaves the list empty, and dropPages refuses that.
    if (const auto drag = PageDrag::fromJson(event->mimeData()->data(PageDrag::mimeType())))
        items << *drag;
    if (n >= 0 && m_owner.dropPages(items, n))
        event->acceptProposedAction();
    else
        event->ignore();
}

} // namespace parvel
