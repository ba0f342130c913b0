/*
 * Shows a document's pages as a scrolling grid of thumbnails under a toolbar, and turns clicks,
 * keys, drags and drops there into selections and edits of the shared DocState. The selection
 * lives in DocState: the view writes it there, and the change comes back through signals that
 * refresh the toolbar and repaint the grid. PageGrid handles layout, painting and raw input, then
 * hands the outcome to PagesView, which applies the selection rules and calls the document.
 * Painting, cell positions and hit testing share one set of measurements, metrics(). A page drag
 * leaves startDrag as PageDragMimeData, is read back from JSON in dropEvent and ends in
 * dropPageDrag.
 */
#include "sidebar/PagesView.h"

#include "platform/AppPaths.h"
#include "document/DocRegistry.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "window/WindowParts.h"

#include <QDrag>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPainter>
#include <QScrollBar>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace parvel {

namespace {

// Used as the outer margin in metrics() and relayout(), and also as the space ensureVisible()
// leaves between a cell and the edge it scrolls to.
constexpr int gridMargin = 28;
// Keep this above 13: paintEvent draws the insertion bar 13 points left of the thumbnail, and with
// a smaller gap the bar could reach into the cell before it.
constexpr int columnGap = 22;
constexpr int rowGap = 26;
constexpr int numberHeight = 20;
constexpr int numberGap = 8;
// New thumbnails framed in one paint: a burst of finished renders is spread over a few frames.
constexpr int maxFramedPerPaint = 4;

// Judges by the file name alone, without opening the file, so a picture with an unknown extension
// is not recognised. A name can match several types, and one that is, or inherits from, a listed
// type is enough.
bool isPicture(const QString& path)
{
    // Both statics are built on the first call and then reused for later files.
    static const QMimeDatabase database;
    static const QStringList pictures{
        QStringLiteral("image/png"),  QStringLiteral("image/jpeg"), QStringLiteral("image/heic"),
        QStringLiteral("image/tiff"), QStringLiteral("image/gif"),  QStringLiteral("image/bmp"),
        QStringLiteral("image/webp"),
    };
    for (const QMimeType& type : database.mimeTypesForFileName(QFileInfo(path).fileName()))
        for (const QString& picture : pictures)
            if (type.inherits(picture))
                return true;
    return false;
}

// The hint line: a click on it counts as a click on the grid's background.
class HintLine : public QLabel {
public:
    // `clicked` must hold a function, since a press calls it without a check and an empty
    // std::function throws.
    HintLine(const QString& text, std::function<void()> clicked, QWidget* parent)
        : QLabel(text, parent), m_clicked(std::move(clicked))
    {
    }

protected:
    void mousePressEvent(QMouseEvent*) override { m_clicked(); }

private:
    std::function<void()> m_clicked;
};

// QSet has no fixed order, so whatever needs pages in document order, such as cut points and drag
// payloads, goes through here.
QList<int> sorted(const QSet<int>& set)
{
    QList<int> list(set.begin(), set.end());
    std::sort(list.begin(), list.end());
    return list;
}

// A page's thumbnail as the grid shows it, `size` points: its shadow, a white rounded frame with
// the image fitted inside, and the frame's border (thicker when selected), on the grid's
// `background` (opaque, it is copied rather than blended). One pixel taller than `size`, for the
// shadow.
QImage framedThumb(const QImage& image, const QSize& size, bool selected, const QColor& border,
                   const QColor& background, qreal dpr)
{
    // The extra shadow row is added in points before scaling: a 100 x 140 thumbnail at a pixel
    // ratio of 2 becomes 200 x 282 pixels. Once the ratio is set on the image, the painter works
    // in points again.
    QImage out((QSizeF(size.width(), size.height() + 1) * dpr).toSize(), QImage::Format_RGB32);
    out.setDevicePixelRatio(dpr);
    out.fill(background);
    QPainter painter(&out);
    ThumbCell::paintThumb(painter, QRectF(QPointF(0, 0), QSizeF(size)), image, border,
                          selected ? 3 : 1);
    return out;
}

} // namespace

// ---- rules

PagesView::Click PagesView::click(const QSet<int>& selection, std::optional<int> anchor, int n,
                                  bool shift, bool command, int pageCount)
{
    // The anchor can outlive the page it named, for example after pages were deleted. It is then
    // dropped, and a Shift click falls through to the rules below.
    if (anchor && (*anchor < 0 || *anchor >= pageCount))
        anchor.reset();
    // Shift replaces the selection with the run between anchor and click, in either direction, and
    // keeps the anchor so that the next Shift click measures from the same page. With anchor 2, a
    // click on 5 selects 2 to 5, and a further one on 0 selects 0 to 2. Shift wins when both keys
    // are held.
    if (shift && anchor) {
        QSet<int> range;
        for (int i = std::min(*anchor, n); i <= std::max(*anchor, n); ++i)
            range.insert(i);
        return {range, anchor};
    }
    // Toggles the one page and leaves the others alone. The clicked page becomes the anchor even
    // when the click took it out of the selection.
    if (command) {
        QSet<int> next = selection;
        if (next.contains(n))
            next.remove(n);
        else
            next.insert(n);
        return {next, n};
    }
    return {{n}, n};
}

// New pages go right after the last selected page, or at the end when nothing is selected: with
// pages 1 and 4 selected out of 10, the answer is 5. The cap at pageCount keeps the index valid if
// the selection names a page beyond the end.
int PagesView::insertionIndex(const QSet<int>& selection, int pageCount)
{
    if (selection.isEmpty())
        return pageCount;
    return std::min(pageCount, *std::max_element(selection.begin(), selection.end()) + 1);
}

// Counts the selection when there is one and falls back to the length of the document otherwise.
QString PagesView::counterText(int selected, int pageCount)
{
    if (selected == 1)
        return tr("1 page selected");
    if (selected > 1)
        return tr("%1 pages selected").arg(selected);
    return tr("%1 pages").arg(pageCount);
}

// Ranges start at a zero-based index and end just before their second number, the last one being
// cut short: 5 pages by 2 give 0-2, 2-4 and 4-5. `n` must be at least 1, because with 0 the loop
// would never advance. An empty document gives no ranges.
QList<DocState::PageRange> PagesView::everyPages(int n, int pageCount)
{
    QList<DocState::PageRange> ranges;
    for (int start = 0; start < pageCount; start += n)
        ranges.append({start, std::min(start + n, pageCount)});
    return ranges;
}

// Each selected page starts a new part, and the pages before the first one form a part of their
// own: 3 and 6 selected out of 10 give 0-3, 3-6 and 6-10. Page 0 adds no cut because the list
// already starts there.
QList<DocState::PageRange> PagesView::beforeEachSelected(const QSet<int>& selection,
                                                         int pageCount)
{
    QList<int> cuts{0};
    for (int index : sorted(selection))
        if (index > 0 && index < pageCount)
            cuts << index;
    cuts << pageCount;
    QList<DocState::PageRange> ranges;
    // Equal neighbours occur when the document has no pages and the cuts are 0 and 0; the test
    // keeps that empty range out.
    for (int i = 0; i + 1 < cuts.size(); ++i)
        if (cuts[i] < cuts[i + 1])
            ranges.append({cuts[i], cuts[i + 1]});
    return ranges;
}

// ---- the view

PagesView::PagesView(DocState& state, const QString& name, QWidget* parent)
    : QWidget(parent), m_state(state), m_name(name)
{
    setObjectName(QStringLiteral("PagesView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("pagesToolbar"));
    bar->setFixedHeight(46);
    bar->setAutoFillBackground(true);
    QPalette barPalette = bar->palette();
    barPalette.setColor(QPalette::Window, Palette::card.resolve(palette()));
    bar->setPalette(barPalette);
    // Runs before m_grid exists, so nothing called while the toolbar is being built may touch the
    // grid.
    buildToolbar(bar);
    column->addWidget(bar);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    divider->setStyleSheet(
        QStringLiteral("background: %1; border: none;").arg(Palette::hairline.resolve(palette()).name()));
    column->addWidget(divider);

    m_grid = new PageGrid(*this);
    column->addWidget(m_grid, 1);

    auto* hint = new HintLine(tr("Drag pages to reorder \u00b7 Backspace deletes \u00b7 Ctrl+A selects all "
                                 "\u00b7 double-click opens a page \u00b7 drop PDFs or pictures to "
                                 "add them"),
                              [this] { m_state.setSelectedPages({}); }, this);
    hint->setObjectName(QStringLiteral("pagesHint"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setContentsMargins(0, 7, 0, 7);
    QFont hintFont = hint->font();
    hintFont.setPixelSize(12);
    hint->setFont(hintFont);
    hint->setStyleSheet(QStringLiteral("color: %1; background: %2;")
                            .arg(Palette::muted.resolve(palette()).name(),
                                 Palette::field.resolve(palette()).name()));
    column->addWidget(hint);

    // Connected to the viewport, because a scroll area paints its content there: a finished render
    // only needs a repaint, not a new layout.
    connect(&m_thumbs, &ThumbCache::rendered, m_grid->viewport(), qOverload<>(&QWidget::update));
    // The keyboard focus returns to the grid with each selection change, so that Backspace and
    // Ctrl+A keep working after a click on a toolbar button that changed the selection.
    connect(&m_state, &DocState::selectedPagesChanged, this, [this] {
        refresh();
        m_grid->setFocus();
    });
    // The content height depends on the page count, so the layout comes before the refresh.
    connect(&m_state, &DocState::pageCountChanged, this, [this] {
        m_grid->relayout();
        refresh();
    });
    connect(&m_state, &DocState::revisionChanged, this, [this] { m_grid->relayout(); });
    refresh();
    // Focus is asked for once control is back in the event loop, after the constructor has
    // finished. With the grid as context object, the call is dropped if the grid is destroyed
    // first.
    QTimer::singleShot(0, m_grid, [grid = m_grid] { grid->setFocus(); });
}

void PagesView::buildToolbar(QWidget* bar)
{
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(6);
    const QColor ink = Palette::inkSoft.resolve(palette());

    m_counter = new QLabel(bar);
    m_counter->setObjectName(QStringLiteral("pagesCounter"));
    QFont counterFont = m_counter->font();
    counterFont.setWeight(QFont::DemiBold);
    m_counter->setFont(counterFont);
    m_counter->setStyleSheet(QStringLiteral("color: %1; margin-right: 8px;").arg(ink.name()));
    row->addWidget(m_counter);

    // Both helper lambdas serve only while the toolbar is built. This one captures locals by
    // reference, so it must not be stored or connected to a signal.
    auto button = [&](const char* name, const QString& title, const QString& symbol) {
        auto* b = new QToolButton(bar);
        b->setObjectName(QString::fromLatin1(name));
        b->setIcon(Symbols::icon(symbol, ink));
        b->setIconSize({16, 16});
        b->setFixedSize(32, 30);
        b->setAutoRaise(true);
        b->setToolTip(title);
        b->setAccessibleName(title);
        row->addWidget(b);
        return b;
    };
    // Wraps an action into a slot that does nothing without a selection. The slot holds its own
    // copy of the set, so the action works on fixed page numbers even if the document changes its
    // selection during the edit.
    auto withSelection = [this](auto action) {
        return [this, action] {
            const QSet<int> selection = m_state.selectedPages();
            if (!selection.isEmpty())
                action(selection);
        };
    };
    QToolButton* left = button("rotateLeft", tr("Rotate left"), QStringLiteral("rotate.left"));
    connect(left, &QToolButton::clicked, this,
            withSelection([this](const QSet<int>& s) { m_state.rotatePages(s, -90); }));
    QToolButton* right = button("rotateRight", tr("Rotate right"), QStringLiteral("rotate.right"));
    connect(right, &QToolButton::clicked, this,
            withSelection([this](const QSet<int>& s) { m_state.rotatePages(s, 90); }));
    QToolButton* duplicate =
        button("duplicate", tr("Duplicate"), QStringLiteral("plus.square.on.square"));
    connect(duplicate, &QToolButton::clicked, this,
            withSelection([this](const QSet<int>& s) { m_state.duplicatePages(s); }));
    QToolButton* remove = button("delete", tr("Delete"), QStringLiteral("trash"));
    connect(remove, &QToolButton::clicked, this,
            withSelection([this](const QSet<int>& s) { m_state.confirmDeletePages(s); }));

    auto* separator = new QFrame(bar);
    separator->setFixedSize(1, 22);
    separator->setStyleSheet(
        QStringLiteral("background: %1;").arg(Palette::hairline.resolve(palette()).name()));
    row->addSpacing(4);
    row->addWidget(separator);
    row->addSpacing(4);

    QToolButton* blank = button("blankPage", tr("Blank page"), QStringLiteral("doc.badge.plus"));
    // Works without a selection too, since insertionIndex() then answers the end of the document.
    connect(blank, &QToolButton::clicked, this, [this] {
        m_state.insertBlankPage(insertionIndex(m_state.selectedPages(), m_state.pageCount()));
    });
    QToolButton* insert = button("insertPDF", tr("Insert a PDF\u2026"),
                                 QStringLiteral("square.and.arrow.down.on.square"));
    connect(insert, &QToolButton::clicked, this, &PagesView::insertPDF);
    QToolButton* extract =
        button("extract", tr("Extract\u2026"), QStringLiteral("square.and.arrow.up.on.square"));
    connect(extract, &QToolButton::clicked, this,
            withSelection([this](const QSet<int>& s) { m_state.extractPages(s, m_name); }));
    // The buttons that refresh() greys out while nothing is selected. Blank page and insert are
    // left out because they need no selection.
    m_selectionButtons = {left, right, duplicate, remove, extract};

    auto* split = new QToolButton(bar);
    split->setObjectName(QStringLiteral("split"));
    split->setText(tr("Split"));
    split->setIcon(Symbols::icon(QStringLiteral("scissors"), ink));
    split->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    split->setAutoRaise(true);
    split->setPopupMode(QToolButton::InstantPopup);
    split->setToolTip(tr("Split into several PDFs"));
    auto* menu = new QMenu(split);
    // The page count is read when the entry is chosen, not when the menu is built, so the ranges
    // fit the document as it is then.
    menu->addAction(tr("Every page in its own file"), this, [this] {
        m_state.splitPages(everyPages(1, m_state.pageCount()), m_name);
    });
    // `n` is captured by value, as the loop variable is gone by the time an entry is triggered.
    for (int n : {2, 5, 10})
        menu->addAction(tr("Every %1 pages").arg(n), this, [this, n] {
            m_state.splitPages(everyPages(n, m_state.pageCount()), m_name);
        });
    m_beforeEach = menu->addAction(tr("Before each selected page"), this, [this] {
        if (!m_state.selectedPages().isEmpty())
            m_state.splitPages(beforeEachSelected(m_state.selectedPages(), m_state.pageCount()),
                               m_name);
    });
    split->setMenu(menu);
    row->addWidget(split);
    row->addStretch(1);

    const QColor faint = Palette::faint.resolve(palette());
    auto symbol = [&](const QString& name, int size) {
        auto* label = new QLabel(bar);
        label->setPixmap(Symbols::icon(name, faint).pixmap(size, size));
        row->addWidget(label);
    };
    symbol(QStringLiteral("square.grid.3x3"), 12);
    m_slider = new QSlider(Qt::Horizontal, bar);
    m_slider->setObjectName(QStringLiteral("pagesSize"));
    m_slider->setRange(int(minimumSize), int(maximumSize));
    m_slider->setValue(int(m_size));
    m_slider->setFixedWidth(110);
    // Connected only after the range and value are set. Those calls can emit valueChanged, and
    // setSize() would then reach for m_grid, which has not been created yet.
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) { setSize(value); });
    row->addWidget(m_slider);
    symbol(QStringLiteral("square.grid.2x2"), 14);
}

// Brings the counter, the buttons and the grid in line with the selection held by DocState.
// Callers change the state, and its signals lead here.
void PagesView::refresh()
{
    const QSet<int>& selection = m_state.selectedPages();
    m_counter->setText(counterText(int(selection.size()), m_state.pageCount()));
    for (QToolButton* button : m_selectionButtons)
        button->setEnabled(!selection.isEmpty());
    m_beforeEach->setEnabled(!selection.isEmpty());
    m_grid->viewport()->update();
}

void PagesView::insertPDF()
{
    // A document without a file gives an empty path, so the choice of the starting folder is left
    // to AppPaths.
    const std::optional<QUrl> file = m_state.fileURL();
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Insert a PDF\u2026"), AppPaths::folderForPanel(file ? file->toLocalFile() : QString()),
        tr("PDF documents (*.pdf)"));
    // The dialog answers an empty path when it is cancelled.
    if (path.isEmpty())
        return;
    // The position is worked out after the dialog has closed, from the selection and page count of
    // that moment.
    m_state.insertPagesFromFile(path, insertionIndex(m_state.selectedPages(), m_state.pageCount()));
}

// Reached from the slider as well as from callers. Moving the slider here comes back in through
// valueChanged with the whole number, and that inner call finds the slider already in place, so it
// goes no deeper.
void PagesView::setSize(double size)
{
    m_size = std::clamp(size, minimumSize, maximumSize);
    if (m_slider->value() != int(m_size))
        m_slider->setValue(int(m_size));
    m_grid->relayout();
}

// Applies the rules of click(). The anchor is stored before the selection, because setting the
// selection can run connected slots straight away.
void PagesView::clickCell(int n, Qt::KeyboardModifiers modifiers)
{
    const Click next = click(m_state.selectedPages(), m_anchor, n,
                             modifiers.testFlag(Qt::ShiftModifier),
                             modifiers.testFlag(Qt::ControlModifier), m_state.pageCount());
    m_anchor = next.anchor;
    m_state.setSelectedPages(next.selection);
}

void PagesView::openCell(int n)
{
    if (m_state.mode() != DocMode::document)
        m_state.setMode(DocMode::document);
    m_state.goToPage(n);
}

void PagesView::selectAll()
{
    QSet<int> all;
    for (int i = 0; i < m_state.pageCount(); ++i)
        all.insert(i);
    m_state.setSelectedPages(all);
}

// Dragging a selected page takes the whole selection in ascending order; dragging an unselected
// one takes just that page and leaves the selection as it is. The docID lets the drop tell a move
// within the document from a copy between windows.
PageDrag PagesView::dragPayload(int n, bool selected) const
{
    PageDrag drag;
    drag.indices = selected ? sorted(m_state.selectedPages()) : QList<int>{n};
    drag.source = m_state.docID();
    return drag;
}

// Draws the dragged page 90 points wide, with a count badge when several pages travel. The ratio
// is width over height, so 0.75 gives a page of 90 x 120 on a canvas of 96 x 126.
QPixmap PagesView::dragPreview(int n, bool selected)
{
    constexpr double width = 90;
    const pdf::Page page = m_grid->page(n);
    const double ratio = ThumbCache::aspectRatio(page);
    const qreal dpr = devicePixelRatioF();
    const QSizeF frame(width, width / ratio);
    const int count = int(m_state.selectedPages().size());
    const bool badge = selected && count > 1;
    // Room above and after the page for the count badge.
    const QSize canvas(int(std::ceil(frame.width())) + 6, int(std::ceil(frame.height())) + 6);
    QPixmap pixmap(canvas * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    const QRectF thumb(QPointF(0, 6), frame);
    ThumbCell::paintPage(painter, thumb, renderThumb(page, width));
    if (badge) {
        QFont font = painter.font();
        font.setPixelSize(11);
        font.setBold(true);
        painter.setFont(font);
        const QString text = QString::number(count);
        const QFontMetricsF metrics(font);
        // The larger of text width and height sets the diameter, so the badge stays round and
        // longer numbers still fit.
        const double diameter =
            std::max(metrics.horizontalAdvance(text), metrics.height()) + 10;
        // The circle sticks out 6 points above and to the right of the page, exactly the room the
        // canvas adds.
        const QRectF circle(thumb.right() - diameter + 6, thumb.top() - 6, diameter, diameter);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::accent.resolve(palette()));
        painter.drawEllipse(circle);
        painter.setPen(Qt::white);
        painter.drawText(circle, Qt::AlignCenter, text);
    }
    return pixmap;
}

// Leaving clears the mark only if it still belongs to page `n`, so a late leave from one cell
// cannot wipe the mark of the cell entered since. The grid is repainted only when the mark really
// changed.
void PagesView::setDropTarget(bool entered, int n)
{
    const std::optional<int> before = m_dropAt;
    if (entered)
        m_dropAt = n;
    else if (m_dropAt == n)
        m_dropAt.reset();
    if (before != m_dropAt)
        m_grid->viewport()->update();
}

// Takes only the first payload. On failure the insertion mark stays, and the caller has to clear
// it, as dropEvent does.
bool PagesView::dropPages(const QList<PageDrag>& items, int n)
{
    if (items.isEmpty())
        return false;
    if (!dropPageDrag(items.first(), m_state, n))
        return false;
    m_dropAt.reset();
    m_grid->viewport()->update();
    return true;
}

void PagesView::dropFiles(const QStringList& paths)
{
    for (const QString& path : paths) {
        // Each file gets its own turn of the event loop, so the drop event returns before any file
        // is read. The page count is read in that turn too, which puts a file after pages that
        // earlier ones have already added. Files that are neither PDF nor picture are passed over.
        QTimer::singleShot(0, this, [this, path] {
            if (QFileInfo(path).suffix().toLower() == QLatin1String("pdf"))
                m_state.insertPagesFromFile(path, m_state.pageCount());
            else if (isPicture(path))
                m_state.insertPictures({path}, m_state.pageCount());
        });
    }
}

// Registers a factory under WindowPart::pagesView; the view itself is created only when that
// factory is called, and belongs to the parent given then.
void PagesView::install()
{
    WindowParts::install(WindowPart::pagesView,
                         [](DocState& state, const QString& name, QWidget* parent) -> QWidget* {
                             return new PagesView(state, name, parent);
                         });
}

// ---- the grid

PageGrid::PageGrid(PagesView& view) : ThumbCellArea(&view), m_view(view)
{
    setObjectName(QStringLiteral("pagesGrid"));
}

// Fits as many columns of the chosen size as possible, then shares out the spare width. A viewport
// of 800 with size 150 has 744 available: 4 columns, each (744 - 66) / 4 = 169.5 wide.
PageGrid::Metrics PageGrid::metrics() const
{
    Metrics m;
    const double size = m_view.size();
    const double available = std::max(0, viewport()->width() - 2 * gridMargin);
    // N columns need only N - 1 gaps, hence the one gap added to the available width. At least one
    // column remains in a very narrow window, which also keeps the divisions by `columns` valid.
    m.columns = std::max(1, int((available + columnGap) / (size + columnGap)));
    // Columns grow by at most 40 points. Width beyond that goes to the sides: at a viewport of 390
    // and size 160, the single column stops at 200 and starts at x = 95.
    m.columnWidth = std::clamp((available - columnGap * (m.columns - 1)) / m.columns, size,
                               size + 40);
    const double content = m.columns * m.columnWidth + columnGap * (m.columns - 1);
    m.left = std::max<double>(gridMargin, (viewport()->width() - content) / 2);
    m.thumbHeight = ThumbCell::frameHeight(size);
    m.cellHeight = m.thumbHeight + numberGap + numberHeight;
    return m;
}

int PageGrid::columns() const
{
    return metrics().columns;
}

// Must run after a change of page count or thumbnail size, as the scroll range depends on both.
// Rows are rounded up, so 10 pages in 4 columns take 3 rows with 2 gaps between them.
void PageGrid::relayout()
{
    const Metrics m = metrics();
    const int count = m_view.state().pageCount();
    const int rows = (count + m.columns - 1) / m.columns;
    const int height = rows == 0 ? 0
                                 : int(2 * gridMargin + rows * m.cellHeight + (rows - 1) * rowGap);
    setContentHeight(height);
}

// Answers viewport coordinates, with the scroll position already taken off, so a cell above the
// visible part has a negative top. cellAt() is the reverse and has to change along with it.
QRect PageGrid::cellRect(int n) const
{
    const Metrics m = metrics();
    const int row = n / m.columns;
    const int column = n % m.columns;
    const double x = m.left + column * (m.columnWidth + columnGap);
    const double y = gridMargin + row * (m.cellHeight + rowGap) - verticalScrollBar()->value();
    return QRectF(x, y, m.columnWidth, m.cellHeight).toRect();
}

// May wait for a worker that holds the document, so it suits single uses such as the drag preview,
// not painting or layout.
pdf::Page PageGrid::page(int n)
{
    return m_pages.page(m_view.state(), n);
}

QRect PageGrid::thumbRect(int n) const
{
    const QRect cell = cellRect(n);
    // Never the page itself: reading it waits for a worker that holds the document.
    const double ratio = m_view.thumbs().ratio(n, m_view.state().revision());
    return ThumbCell::thumbRect(cell.left(), cell.width(), cell.top(), m_view.size(), ratio);
}

// Answers -1 for the margins, the gaps and the empty places after the last page.
int PageGrid::cellAt(const QPoint& point) const
{
    const Metrics m = metrics();
    const double y = point.y() + verticalScrollBar()->value() - gridMargin;
    const double x = point.x() - m.left;
    // Tested before the division, because int() cuts towards zero and would turn a point slightly
    // left of or above the grid into column or row 0.
    if (x < 0 || y < 0)
        return -1;
    const int column = int(x / (m.columnWidth + columnGap));
    const int row = int(y / (m.cellHeight + rowGap));
    // The remainder tells a cell from the gap after it. With columns 169.5 wide and gaps of 22, x
    // = 180 lies in the gap after column 0, while x = 200 is 8.5 points into column 1.
    if (column >= m.columns || x - column * (m.columnWidth + columnGap) > m.columnWidth ||
        y - row * (m.cellHeight + rowGap) > m.cellHeight)
        return -1;
    const int n = row * m.columns + column;
    return n < m_view.state().pageCount() ? n : -1;
}

// Scrolls only when the cell is cut off, and then just far enough to leave the grid margin beside
// it. The scroll bar itself limits values beyond its range.
void PageGrid::ensureVisible(int n)
{
    const QRect cell = cellRect(n);
    if (cell.top() < 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() + cell.top() - gridMargin);
    else if (cell.bottom() > viewport()->height())
        verticalScrollBar()->setValue(verticalScrollBar()->value() + cell.bottom() -
                                      viewport()->height() + gridMargin);
}

void PageGrid::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    const QPalette& colours = palette();
    const QColor background = Palette::field.resolve(colours);
    painter.fillRect(viewport()->rect(), background);
    DocState& state = m_view.state();
    const int count = state.pageCount();
    if (count == 0)
        return;
    const Metrics m = metrics();
    const double top = verticalScrollBar()->value() - gridMargin;
    // Only rows touching the viewport are visited, so the cost of a paint follows the window and
    // not the length of the document. Near the top `top` is negative, hence the lower limit of 0.
    const int firstRow = std::max(0, int(top / (m.cellHeight + rowGap)));
    const int lastRow = int((top + viewport()->height()) / (m.cellHeight + rowGap));
    const QColor accent = Palette::accent.resolve(colours);
    const QColor hairline = Palette::hairline.resolve(colours);
    const QColor muted = Palette::muted.resolve(colours);
    const QSet<int>& selection = state.selectedPages();
    ThumbCache& thumbs = m_view.thumbs();
    thumbs.beginFrame();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QFont numberFont = painter.font();
    numberFont.setPixelSize(12);

    const qreal dpr = devicePixelRatioF();
    QSet<int> shown;
    int framed = 0;
    bool framingLeft = false;
    for (int n = firstRow * m.columns; n < std::min(count, (lastRow + 1) * m.columns); ++n) {
        const bool selected = selection.contains(n);
        const QRect thumb = thumbRect(n);
        const QImage image = thumbs.image(n, state.pdf(), state.revision(), m_view.size());

        // The framed thumbnail is drawn once for its image, size and state, then only copied:
        // scaling and clipping every visible page on every scrolled frame would stall it.
        const QColor border = selected ? accent : hairline;
        const QSize size = thumb.size();
        // Whatever affects the look of a framed thumbnail has to be compared here and stored in
        // `frame`, or an outdated picture stays on screen. The image's cacheKey changes with its
        // content; a null image has key 0, so the blank frame can be matched in the same way.
        const auto current = [&](const Picture& p, const QImage& shows) {
            return p.image == shows.cacheKey() && p.size == size && p.border == border.rgba() &&
                   p.background == background.rgba() && p.selected == selected &&
                   !p.picture.isNull() && p.picture.devicePixelRatio() == dpr;
        };
        const auto frame = [&](Picture& p, const QImage& shows) {
            p.image = shows.cacheKey();
            p.size = size;
            p.border = border.rgba();
            p.background = background.rgba();
            p.selected = selected;
            p.picture = framedThumb(shows, size, selected, border, background, dpr);
        };
        // Pages still rendering share one blank frame.
        Picture* picture = image.isNull() ? &m_blank : &m_pictures[n];
        if (!current(*picture, image)) {
            if (image.isNull() || framed < maxFramedPerPaint) {
                frame(*picture, image);
                // Blank frames do not count towards the limit. If 12 images arrive together, three
                // paints frame 4 each.
                framed += image.isNull() ? 0 : 1;
            } else {
                // Many images came in at once: the rest are framed in the next frames, an older
                // picture of the same size (or the blank frame) showing meanwhile.
                framingLeft = true;
                if (picture->picture.isNull() || picture->size != size ||
                    picture->picture.devicePixelRatio() != dpr) {
                    picture = &m_blank;
                    if (!current(m_blank, QImage()))
                        frame(m_blank, QImage());
                }
            }
        }
        painter.drawImage(thumb.topLeft(), picture->picture);
        shown.insert(n);
        // The bar stands to the left of the cell because a drop inserts before that page.
        if (m_view.dropAt() == n) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(accent);
            painter.drawRoundedRect(QRectF(thumb.left() - 13, thumb.top(), 4, thumb.height()), 2,
                                    2);
        }

        // The number is drawn directly in each paint, so it shows the selection at once even while
        // an older framed picture is still standing in.
        numberFont.setWeight(selected ? QFont::Bold : QFont::Medium);
        painter.setFont(numberFont);
        const QString number = QString::number(n + 1);
        const QFontMetrics fm(numberFont);
        const QRect label(0, 0, fm.horizontalAdvance(number) + 16, fm.height() + 4);
        const QRect placed =
            label.translated(thumb.center().x() - label.width() / 2, thumb.bottom() + numberGap);
        if (selected) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(accent);
            painter.drawRoundedRect(placed, placed.height() / 2.0, placed.height() / 2.0);
        }
        painter.setPen(selected ? QColor(Qt::white) : muted);
        painter.drawText(placed, Qt::AlignCenter, number);
    }
    // Only what is in view is kept.
    for (auto it = m_pictures.begin(); it != m_pictures.end();)
        it = shown.contains(it.key()) ? std::next(it) : m_pictures.erase(it);
    // Asks for another paint once this one is over, to frame the images left out above. The chain
    // ends with the first paint that stays within the limit.
    if (framingLeft)
        QTimer::singleShot(0, viewport(), qOverload<>(&QWidget::update));
}

// A press on a page only remembers it, and the selection changes on release. Otherwise pressing
// one of several selected pages would reduce the selection before a drag could take them all. A
// press on the background clears the selection at once.
void PageGrid::mousePressEvent(QMouseEvent* event)
{
    setFocus();
    if (event->button() != Qt::LeftButton)
        return;
    m_pressed = cellAt(event->position().toPoint());
    m_pressPoint = event->position().toPoint();
    if (m_pressed < 0)
        m_view.state().setSelectedPages({});
    else
        m_pressOnSelected = m_view.state().selectedPages().contains(m_pressed);
}

void PageGrid::mouseMoveEvent(QMouseEvent* event)
{
    if (m_pressed < 0 || !dragStarts(event, m_pressPoint))
        return;
    const int n = m_pressed;
    // Cleared before the drag, because exec() in startDrag runs its own event loop and a release
    // arriving later must not count as a click.
    m_pressed = -1;
    startDrag(n);
}

// Counts as a click only if the button goes up over the cell where it went down.
void PageGrid::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_pressed >= 0 &&
        cellAt(event->position().toPoint()) == m_pressed)
        m_view.clickCell(m_pressed, event->modifiers());
    m_pressed = -1;
}

// Does not pass the event on to mousePressEvent, so m_pressed stays -1 and the second release does
// not click again. With Ctrl held, that would undo the toggle of the first click.
void PageGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    const int n = cellAt(event->position().toPoint());
    if (n >= 0)
        m_view.openCell(n);
}

void PageGrid::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
        m_view.state().confirmDeletePages(m_view.state().selectedPages());
        return;
    }
    if (event->key() == Qt::Key_A && event->modifiers().testFlag(Qt::ControlModifier)) {
        m_view.selectAll();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

// Blocks in exec() until the drag ends. The result is not used here: moving the pages is the work
// of the drop side, so nothing must be removed afterwards.
void PageGrid::startDrag(int n)
{
    const bool selected = m_view.state().selectedPages().contains(n);
    auto* data = new PageDragMimeData(m_view.dragPayload(n, selected));
    auto* drag = new QDrag(this);
    // QDrag takes ownership of the data, and Qt deletes the drag object itself when it is done.
    drag->setMimeData(data);
    const QPixmap preview = m_view.dragPreview(n, selected);
    drag->setPixmap(preview);
    // A pixmap's width is in device pixels, so it is divided by the ratio first: 192 pixels at
    // ratio 2 are 96 points, with the middle at 48. The 6 is the top edge of the page below the
    // badge's room.
    drag->setHotSpot(QPoint(int(preview.width() / preview.devicePixelRatio() / 2), 6));
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    // Passing the marked index back makes it match, which clears a mark left behind by a cancelled
    // drag. With no mark, -1 matches nothing.
    m_view.setDropTarget(false, m_view.dropAt().value_or(-1));
}

void PageGrid::dragEnterEvent(QDragEnterEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (data->hasFormat(PageDrag::mimeType()) || data->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

// A page drag needs a cell to land on and is refused over gaps and margins.
void PageGrid::dragMoveEvent(QDragMoveEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (!data->hasFormat(PageDrag::mimeType())) {
        // Files may land anywhere on the grid, with no highlight.
        event->acceptProposedAction();
        return;
    }
    const int n = cellAt(event->position().toPoint());
    // Acts only on a change of cell. A gap is remembered as -1, so moving from a cell into a gap
    // also takes the mark off that cell.
    if (m_hoverCell != n) {
        if (m_hoverCell)
            m_view.setDropTarget(false, *m_hoverCell);
        if (n >= 0)
            m_view.setDropTarget(true, n);
        m_hoverCell = n;
    }
    if (n >= 0)
        event->acceptProposedAction();
    else
        event->ignore();
}

void PageGrid::dragLeaveEvent(QDragLeaveEvent*)
{
    if (m_hoverCell)
        m_view.setDropTarget(false, *m_hoverCell);
    m_hoverCell.reset();
}

void PageGrid::dropEvent(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    m_hoverCell.reset();
    // Page data is tested before files, since a page drag can also offer a PDF to other programs
    // and must not be added as a dropped file.
    if (data->hasFormat(PageDrag::mimeType())) {
        const int n = cellAt(event->position().toPoint());
        QList<PageDrag> items;
        // Unreadable JSON leaves the list empty; dropPages() then answers false and the drop is
        // refused.
        if (const auto drag = PageDrag::fromJson(data->data(PageDrag::mimeType())))
            items << *drag;
        if (n >= 0 && m_view.dropPages(items, n)) {
            // Reports a move within the same document and a copy between documents, matching what
            // dropPageDrag did with the pages.
            const bool same = items.first().source == m_view.state().docID();
            event->setDropAction(same ? Qt::MoveAction : Qt::CopyAction);
            event->accept();
        } else {
            m_view.setDropTarget(false, n);
            event->ignore();
        }
        return;
    }
    QStringList paths;
    // Addresses that are not local files are left out, as dropFiles() works on paths.
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    m_view.dropFiles(paths);
    // Answering copy rather than move tells the program the files came from to keep its originals.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

} // namespace parvel
