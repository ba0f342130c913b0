#include "sidebar/NotesList.h"

#include "document/DocState.h"
#include "document/DocStateView.h"
#include "document/Mark.h"
#include "pdf/Outline.h"
#include "pdf/Selection.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "sidebar/Empty.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace parvel {
namespace {

QWidget* noteRow(const std::pair<int, pdf::Annotation>& entry, QWidget* parent)
{
    const pdf::Annotation& annotation = entry.second;
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 5, 8, 5);
    layout->setSpacing(8);
    layout->setAlignment(Qt::AlignTop);

    QColor colour = annotation.color().value_or(Palette::ink.resolve(row->palette()));
    colour.setAlphaF(1.0); // a translucent highlight still shows its symbol in full colour
    auto* symbol = new QLabel(row);
    symbol->setObjectName(QStringLiteral("symbol"));
    symbol->setFixedWidth(18);
    symbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    symbol->setPixmap(Symbols::icon(NotesList::rowSymbol(annotation), colour).pixmap(14, 14));
    layout->addWidget(symbol, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* text = new QLabel(row);
    text->setObjectName(QStringLiteral("text"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    QFont font = text->font();
    font.setPixelSize(12);
    text->setFont(font);
    // Three lines at most.
    const QFontMetrics metrics(font);
    text->setMaximumHeight(metrics.lineSpacing() * 3);
    text->setText(NotesList::rowText(annotation));
    auto* page = new QLabel(QObject::tr("Page %1").arg(entry.first + 1), row);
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
    connect(&state, &DocState::revisionChanged, this, &NotesList::rebuild);
    connect(&state, &DocState::selectedChanged, this, &NotesList::tint);
    rebuild();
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

void NotesList::rebuild()
{
    if (!m_state)
        return;
    m_entries = m_state->listedAnnotations();
    m_list->clear();
    for (const auto& entry : std::as_const(m_entries)) {
        auto* item = new QListWidgetItem(m_list);
        m_list->setItemWidget(item, noteRow(entry, m_list));
    }
    fitRows();
    m_stack->setCurrentWidget(m_entries.isEmpty() ? m_empty : static_cast<QWidget*>(m_list));
    tint();
}

bool NotesList::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list->viewport() && event->type() == QEvent::Resize)
        fitRows();
    return QWidget::eventFilter(watched, event);
}

// Rows wrap their text, so their height follows the list's width.
void NotesList::fitRows()
{
    const int width = std::max(100, m_list->viewport()->width());
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem* item = m_list->item(i);
        if (QWidget* row = m_list->itemWidget(item)) {
            row->setFixedWidth(width);
            QLayout* layout = row->layout();
            const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                           : row->sizeHint().height();
            item->setSizeHint(QSize(width, height));
        }
    }
}

void NotesList::tint()
{
    if (!m_state)
        return;
    const std::optional<pdf::Annotation>& selected = m_state->selected();
    const QColor current = Palette::selected.resolve(palette());
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        QListWidgetItem* item = m_list->item(int(i));
        const bool isCurrent = selected && *selected == m_entries.at(i).second;
        item->setBackground(isCurrent ? QBrush(current) : QBrush());
    }
}

void NotesList::open(int position)
{
    if (!m_state || position < 0 || position >= m_entries.size())
        return;
    const pdf::Annotation annotation = m_entries.at(position).second;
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
