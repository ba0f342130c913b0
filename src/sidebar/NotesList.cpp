#include "sidebar/NotesList.h"

#include "document/DocState.h"
#include "document/DocStateView.h"
#include "document/Mark.h"
#include "pdf/Outline.h"
#include "pdf/PageWorkStop.h"
#include "pdf/Selection.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "sidebar/Empty.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QStackedLayout>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace parvel {
namespace {

constexpr int kTextGap = 2;      // between a row's text and its page
constexpr int kSymbolWidth = 18; // the column of the rows' symbols
// A row shows three lines of its text at most: a note's own words can be a whole file's worth,
// and wrapping them all to measure the row would hold the window up.
constexpr qsizetype kMostShown = 400;

QString shownPart(QString text)
{
    if (text.size() <= kMostShown)
        return text;
    text.truncate(text.at(kMostShown - 1).isHighSurrogate() ? kMostShown - 1 : kMostShown);
    return text;
}

QWidget* noteRow(const NotesList::Row& entry, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 5, 8, 5);
    layout->setSpacing(8);
    layout->setAlignment(Qt::AlignTop);

    QColor colour = entry.colour.value_or(Palette::ink.resolve(row->palette()));
    colour.setAlphaF(1.0); // a translucent highlight still shows its symbol in full colour
    auto* symbol = new QLabel(row);
    symbol->setObjectName(QStringLiteral("symbol"));
    symbol->setFixedWidth(kSymbolWidth);
    symbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    symbol->setPixmap(Symbols::icon(entry.symbol, colour).pixmap(14, 14));
    layout->addWidget(symbol, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(kTextGap);
    auto* text = new QLabel(row);
    text->setObjectName(QStringLiteral("text"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop); // cut after its third line
    QFont font = text->font();
    font.setPixelSize(12);
    text->setFont(font);
    text->setText(entry.text);
    auto* page = new QLabel(QObject::tr("Page %1").arg(entry.page + 1), row);
    page->setObjectName(QStringLiteral("page"));
    font.setPixelSize(11);
    page->setFont(font);
    QPalette faint = page->palette();
    faint.setColor(QPalette::WindowText, Palette::faint.resolve(row->palette()));
    page->setPalette(faint);
    texts->addWidget(text);
    texts->addWidget(page);
    layout->addLayout(texts, 1);
    row->setAttribute(Qt::WA_TransparentForMouseEvents);
    return row;
}

} // namespace

NotesList::NotesList(DocState& state, QWidget* parent) : QWidget(parent), m_state(&state)
{
    setObjectName(QStringLiteral("notesList"));
    m_stack = new QStackedLayout(this);
    m_list = new QListWidget(this);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_empty = new Empty(QStringLiteral("bubble.left.and.text.bubble.right"), tr("No notes yet"),
                        tr("Highlights, notes and drawings you add show up here."), this);
    m_stack->addWidget(m_list);
    m_stack->addWidget(m_empty);
    m_list->viewport()->installEventFilter(this);
    connect(m_list, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { open(m_list->row(item)); });
    m_again.setSingleShot(true);
    m_again.setInterval(100);
    connect(&m_again, &QTimer::timeout, this, &NotesList::startListing);
    m_placing.setSingleShot(true);
    m_placing.setInterval(0);
    connect(&m_placing, &QTimer::timeout, this, &NotesList::placeRows);
    connect(&state, &DocState::revisionChanged, &m_again, qOverload<>(&QTimer::start));
    connect(&state, &DocState::selectedChanged, this, &NotesList::tint);
    startListing();
}

NotesList::~NotesList()
{
    // A long listing still reading pages ends with the list.
    m_stop.stop();
}

QString NotesList::rowText(const pdf::Annotation& annotation)
{
    const QString subtype = annotation.subtype();
    const QString contents = annotation.contents().value_or(QString());
    if (!contents.isEmpty() &&
        (subtype == QLatin1String("Text") || subtype == QLatin1String("FreeText")))
        return contents;
    if ((subtype == QLatin1String("Highlight") || subtype == QLatin1String("Underline") ||
         subtype == QLatin1String("StrikeOut")) &&
        !annotation.page().isNull()) {
        const QRectF area = annotation.bounds().adjusted(1, 1, -1, -1);
        const QString under = pdf::Selection::inRect(annotation.page(), area).string().trimmed();
        if (!under.isEmpty())
            return under;
    }
    if (const std::optional<Mark> mark = markForAnnotation(annotation))
        return label(*mark);
    return tr("Annotation");
}

QString NotesList::rowSymbol(const pdf::Annotation& annotation)
{
    const std::optional<Mark> mark = markForAnnotation(annotation);
    return mark ? icon(*mark) : QStringLiteral("pencil");
}

bool NotesList::showsEmptyState() const
{
    return m_stack->currentWidget() == m_empty;
}

void NotesList::startListing()
{
    if (!m_state)
        return;
    m_stop.stop();
    m_stop = pdf::PageWorkStop();
    m_listing = true;
    m_queue.clear();
    m_listedCount.reset();
    const quint64 serial = ++m_serial;
    QPointer<NotesList> self(this);
    QThreadPool::globalInstance()->start([self, serial, doc = m_state->pdf(), stop = m_stop] {
        const pdf::PageWorkScope scope(stop);
        // Rows are handed over a few at a time, and soon after the first is found, so that the
        // list fills as the pages are read.
        constexpr int kMostAtOnce = 16;
        constexpr qint64 kLongestWaitMs = 40;
        QList<Row> rows;
        int first = 0, count = 0;
        QElapsedTimer since;
        since.start();
        const auto handOver = [&] {
            QMetaObject::invokeMethod(
                qApp,
                [self, serial, first, rows = std::exchange(rows, {})] {
                    if (self)
                        self->takeRows(serial, first, rows);
                },
                Qt::QueuedConnection);
            first = count;
            since.restart();
        };
        int pages = 0;
        try {
            pages = doc.pageCount();
        } catch (const std::exception&) {
        }
        for (int index = 0; index < pages && !stop.stopped(); ++index) {
            QList<pdf::Annotation> marks;
            try {
                marks = pdf::annotations(doc.page(index));
            } catch (const std::exception&) {
                continue; // a page that can't be read has no marks to show
            }
            for (const pdf::Annotation& annotation : std::as_const(marks)) {
                try {
                    if (!isListedMark(annotation))
                        continue;
                    rows.append({index, annotation, shownPart(rowText(annotation)),
                                 rowSymbol(annotation), annotation.color()});
                } catch (const std::exception&) {
                    continue; // a mark that can't be read isn't listed
                }
                ++count;
                if (rows.size() >= kMostAtOnce)
                    handOver();
            }
            // Rows found before a long run of pages without marks don't wait for it.
            if (!rows.isEmpty() && since.elapsed() >= kLongestWaitMs)
                handOver();
        }
        if (stop.stopped())
            return;
        if (!rows.isEmpty())
            handOver();
        QMetaObject::invokeMethod(
            qApp,
            [self, serial, count] {
                if (self)
                    self->finishListing(serial, count);
            },
            Qt::QueuedConnection);
    });
}

void NotesList::takeRows(quint64 serial, int first, const QList<Row>& rows)
{
    if (serial != m_serial)
        return;
    for (int i = 0; i < rows.size(); ++i)
        m_queue.append({first + i, rows.at(i)});
    placeRows();
}

void NotesList::finishListing(quint64 serial, int count)
{
    if (serial != m_serial)
        return;
    m_listedCount = count;
    placeRows();
}

// A row's widgets take about a millisecond to make and fit, more as the list grows: rows are
// placed for a few milliseconds at a time, and the rest on the next turn of the event loop.
void NotesList::placeRows()
{
    constexpr qint64 kSliceNs = 6'000'000;
    QElapsedTimer slice;
    slice.start();
    const int width = std::max(100, m_list->viewport()->width());
    bool placed = false;
    while (!m_queue.isEmpty() && (!placed || slice.nsecsElapsed() < kSliceNs)) {
        const auto [position, row] = m_queue.takeFirst();
        // A row found again takes the place of the old one, so that the list doesn't jump.
        QListWidgetItem* item = m_list->item(position);
        if (!item)
            item = new QListWidgetItem(m_list);
        m_list->setItemWidget(item, noteRow(row, m_list));
        if (position < m_entries.size())
            m_entries[position] = {row.page, row.annotation};
        else
            m_entries.append({row.page, row.annotation});
        fitRow(position, width);
        placed = true;
    }
    if (placed) {
        m_stack->setCurrentWidget(m_list);
        tint();
    }
    if (!m_queue.isEmpty()) {
        if (!m_placing.isActive())
            m_placing.start();
        return;
    }
    if (!m_listedCount)
        return;
    const int count = *std::exchange(m_listedCount, std::nullopt);
    m_listing = false;
    while (m_list->count() > count)
        delete m_list->takeItem(m_list->count() - 1);
    m_entries.resize(std::min<qsizetype>(m_entries.size(), count));
    m_stack->setCurrentWidget(count == 0 ? m_empty : static_cast<QWidget*>(m_list));
    tint();
    emit listed();
}

bool NotesList::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list->viewport() && event->type() == QEvent::Resize)
        fitRows();
    return QWidget::eventFilter(watched, event);
}

// Rows wrap their text, so their height follows the list's width: the text shows its first
// three lines at most, and the row is as tall as what it shows.
void NotesList::fitRow(int position, int width)
{
    QListWidgetItem* item = m_list->item(position);
    QWidget* row = item ? m_list->itemWidget(item) : nullptr;
    if (!row)
        return;
    row->setFixedWidth(width);
    auto* text = row->findChild<QLabel*>(QStringLiteral("text"));
    auto* page = row->findChild<QLabel*>(QStringLiteral("page"));
    if (!text || !page)
        return;
    const QMargins margins = row->layout()->contentsMargins();
    const int textWidth = std::max(20, width - margins.left() - margins.right() - kSymbolWidth -
                                           row->layout()->spacing());
    const QFontMetrics metrics(text->font());
    const int lines =
        metrics.boundingRect(QRect(0, 0, textWidth, 1 << 20), Qt::TextWordWrap, text->text())
            .height();
    const int shown = std::clamp(lines, metrics.lineSpacing(), metrics.lineSpacing() * 3);
    text->setFixedHeight(shown);
    const int height =
        margins.top() + shown + kTextGap + page->sizeHint().height() + margins.bottom();
    item->setSizeHint(QSize(width, height));
}

void NotesList::fitRows()
{
    const int width = std::max(100, m_list->viewport()->width());
    for (int i = 0; i < m_list->count(); ++i)
        fitRow(i, width);
}

void NotesList::tint()
{
    if (!m_state)
        return;
    const std::optional<pdf::Annotation>& selected = m_state->selected();
    const QColor current = Palette::selected.resolve(palette());
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        QListWidgetItem* item = m_list->item(int(i));
        if (!item)
            continue;
        const bool isCurrent = selected && *selected == m_entries.at(i).second;
        item->setBackground(isCurrent ? QBrush(current) : QBrush());
    }
}

void NotesList::open(int position)
{
    if (!m_state || position < 0 || position >= m_entries.size())
        return;
    const pdf::Annotation annotation = m_entries.at(position).second;
    // A row not found again yet can show a mark taken away since: it leads nowhere.
    if (!annotation.isValid())
        return;
    const pdf::Page& page = annotation.page();
    if (!page.isNull() && page.index() >= 0)
        if (DocStateView* view = m_state->view()) {
            const QRectF bounds = annotation.bounds();
            view->goToDestination(pdf::Destination{page, QPointF(bounds.left(), bounds.bottom())});
        }
    // The tool first: choosing it clears the selection, which must come after.
    m_state->setMark(Mark::select);
    m_state->setSelected(annotation);
}

} // namespace parvel
