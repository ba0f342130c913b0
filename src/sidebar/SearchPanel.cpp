/*
 * Shows the matches of a document's search as a list, with the field and buttons that drive it.
 * Typing hands the text to the DocState as its query, Return starts the search, and matches come
 * back through the state's signals. The model turns those signals into row changes, while the
 * panel answers them by queuing one refresh of its labels and bars. The delegate asks the model
 * for a row's page number and text while painting, and the model reads them from the match then
 * and keeps them. The state is held through a QPointer and checked before use, since it can go
 * away before the widgets do.
 */
#include "sidebar/SearchPanel.h"

#include "document/SearchText.h"
#include "document/DocState.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "window/WindowParts.h"

#include <QCoroTask>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace parvel {
namespace {

// The font is taken by value, so the caller's own font keeps its size and weight.
QFont sized(QFont font, int pixels, QFont::Weight weight = QFont::Normal)
{
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// A row: "Page N" over at most two lines of the match's text; the current match tinted.
class ResultDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The sum mirrors paint(): 2 + 4 is the 6 pixel margin at the top, 3 the gap under the page
    // line, 4 + 2 the margin at the bottom. With a page line of 14 and a line spacing of 15 it
    // gives 6 + 14 + 3 + 30 + 6 = 59. Change both together. Two lines are reserved even for a
    // short text, because the list measures one row and takes that height for the others.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        const QFontMetrics page(sized(option.font, 11, QFont::DemiBold));
        const QFontMetrics line(sized(option.font, 12));
        return {option.rect.width(), 2 + 4 + page.height() + 3 + 2 * line.lineSpacing() + 4 + 2};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        painter->save();
        const QPalette& palette = option.palette;
        // The tint fills the whole row and has to come first, or it would cover the text. The row
        // is found through the model's role because the view itself selects nothing.
        if (index.data(SearchResultsModel::currentRole).toBool())
            painter->fillRect(option.rect, Palette::selected.resolve(palette));
        const QRect area = option.rect.adjusted(14, 6, -14, -6);
        const QFont pageFont = sized(option.font, 11, QFont::DemiBold);
        const QFontMetrics pageMetrics(pageFont);
        painter->setFont(pageFont);
        painter->setPen(Palette::muted.resolve(palette));
        painter->drawText(QRect(area.left(), area.top(), area.width(), pageMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          index.data(SearchResultsModel::pageRole).toString());

        const QFont lineFont = sized(option.font, 12);
        painter->setFont(lineFont);
        painter->setPen(Palette::ink.resolve(palette));
        drawTwoLines(painter, lineFont, index.data(SearchResultsModel::contextRole).toString(),
                     QPoint(area.left(), area.top() + pageMetrics.height() + 3), area.width());
        painter->restore();
    }

private:
    // Wraps the text to the width and cuts it after the second line.
    static void drawTwoLines(QPainter* painter, const QFont& font, const QString& text, QPoint at,
                             int width)
    {
        const QFontMetrics metrics(font);
        // QTextLayout breaks lines at a line separator but not at a newline. One character
        // replaces one character, so positions in the layout are also positions in the text, and
        // the lines can be cut from the original below.
        QTextLayout layout(QString(text).replace(QLatin1Char('\n'), QChar::LineSeparator), font);
        layout.beginLayout();
        QStringList lines;
        for (int n = 0; n < 2; ++n) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            // The width must be set before the line's length is read, since it decides how many
            // characters fit.
            line.setLineWidth(width);
            lines << text.mid(line.textStart(), line.textLength()).trimmed();
            // When the second line stops short of the end, it is replaced by everything from its
            // start, with line breaks turned into spaces, and elided to the width. In a text of 90
            // characters with lines of 40 and 40, 80 is less than 90, so the text from position 40
            // on is cut with an ellipsis.
            if (n == 1 && line.textStart() + line.textLength() < text.size())
                lines.last() = metrics.elidedText(text.mid(line.textStart()).simplified(),
                                                  Qt::ElideRight, width);
        }
        layout.endLayout();
        for (const QString& line : std::as_const(lines)) {
            painter->drawText(QRect(at.x(), at.y(), width, metrics.lineSpacing()),
                              Qt::AlignLeft | Qt::AlignVCenter, line);
            at.ry() += metrics.lineSpacing();
        }
    }
};

} // namespace

// ---- the model

SearchResultsModel::SearchResultsModel(DocState& state, QObject* parent)
    : QAbstractListModel(parent), m_state(&state), m_count(int(state.results().size())),
      m_current(state.resultIndex())
{
    connect(&state, &DocState::resultsChanged, this, &SearchResultsModel::resultsChanged);
    // Pages moved or deleted since the search have other numbers, or none.
    connect(&state, &DocState::revisionChanged, this, [this] {
        // The page texts are asked for again after the change; the lines in m_lines are kept. With
        // no rows there is no valid range to announce, hence the check on the count.
        m_pages.clear();
        if (m_count > 0)
            emit dataChanged(index(0), index(m_count - 1), {pageRole});
    });
    connect(&state, &DocState::resultIndexChanged, this, [this] {
        if (!m_state)
            return;
        // m_current remembers the row that was tinted, so that it can be repainted along with the
        // new one. Either may be negative, or lie past the rows listed so far while an append is
        // waiting, and is then skipped.
        const int before = m_current;
        m_current = m_state->resultIndex();
        for (int row : {before, m_current})
            if (row >= 0 && row < m_count)
                emit dataChanged(index(row), index(row), {currentRole});
    });
}

// Decides between adding rows and starting over. From 0 to 3 matches the list is reset at once, so
// the first ones show without delay; from 3 to 40 an append is queued; a count that is equal or
// smaller resets the list again.
void SearchResultsModel::resultsChanged()
{
    if (!m_state)
        return;
    const int count = int(m_state->results().size());
    // A search under way only adds matches; anything else is a new list. The added rows join
    // a few times a second rather than page by page, so that the list is not laid out and
    // drawn again for every page searched.
    if (count > m_count && m_count > 0) {
        // One timer serves all the changes that arrive while it runs, as appendRows() reads the
        // count afresh when it fires.
        if (!m_appendQueued) {
            m_appendQueued = true;
            QTimer::singleShot(appendIntervalMs, this, &SearchResultsModel::appendRows);
        }
        return;
    }
    // This calls off a waiting append. Its timer still fires, but then finds the flag down and
    // does nothing, or serves an append queued after the reset a little early.
    m_appendQueued = false;
    beginResetModel();
    m_count = count;
    m_current = m_state->resultIndex();
    // Both caches belong to the old list: m_lines is keyed by row, and the same row now stands for
    // another match.
    m_lines.clear();
    m_pages.clear();
    endResetModel();
}

void SearchResultsModel::appendRows()
{
    if (!m_appendQueued || !m_state)
        return;
    m_appendQueued = false;
    const int count = int(m_state->results().size());
    if (count <= m_count)
        return;
    // With 3 rows listed and 40 matches found, this announces rows 3 to 39. The count may change
    // only between the begin and end calls, as the view relies on it. The cached lines stay valid,
    // because existing rows keep their numbers.
    beginInsertRows({}, m_count, count - 1);
    m_count = count;
    endInsertRows();
}

int SearchResultsModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: rows have no children, so a valid parent has none to count.
    return parent.isValid() ? 0 : m_count;
}

QVariant SearchResultsModel::data(const QModelIndex& index, int role) const
{
    // The row is checked against the state's own list, from which the match is read, because
    // m_count can lag behind it.
    if (!m_state || !index.isValid() || index.row() >= m_state->results().size())
        return {};
    const pdf::Selection& match = m_state->results().at(index.row());
    switch (role) {
    case pageRole: {
        // Many matches share a page; its number is looked up once, not for every drawn row.
        const QList<pdf::Page> pages = match.pages();
        // Matches without a page share the key -1, so they too are looked up once.
        const int key = pages.isEmpty() ? -1 : pages.first().objectNumber();
        auto it = m_pages.constFind(key);
        if (it == m_pages.constEnd()) {
            // The search found the page's number on its worker; looking it up here would wait
            // for the document while the search holds it.
            const std::optional<int> found = m_state->resultPageIndex(key);
            // Three outcomes are kept: with no number from the search, the match's page is asked
            // itself; a negative number means the page is gone and gives an empty text; otherwise
            // the index counts from 0, so 4 reads as "Page 5".
            it = m_pages.insert(key, !found ? pageText(match)
                                    : *found < 0 ? QString()
                                                 : SearchPanel::tr("Page %1").arg(*found + 1));
        }
        return *it;
    }
    case contextRole:
    case Qt::DisplayRole: {
        // Reading the line is put off until a row is drawn and done once per row; resetting the
        // list empties the cache.
        auto it = m_lines.constFind(index.row());
        if (it == m_lines.constEnd())
            it = m_lines.insert(index.row(), contextLine(match));
        return *it;
    }
    case currentRole:
        // Taken straight from the state rather than from m_current, which serves to find the rows
        // to repaint.
        return index.row() == m_state->resultIndex();
    default:
        return {};
    }
}

QString SearchResultsModel::contextLine(const pdf::Selection& match)
{
    QString text = match.wholeLines();
    // Lines of nothing but white space count as none, so that the row doesn't come out blank when
    // the match has text of its own.
    if (text.trimmed().isEmpty())
        text = match.string();
    return text.trimmed();
}

QString SearchResultsModel::pageText(const pdf::Selection& match)
{
    const QList<pdf::Page> pages = match.pages();
    if (pages.isEmpty())
        return SearchPanel::tr("Page %1").arg(1);
    const int index = pages.first().index();
    // The page was deleted since the search: there is no number to give it.
    return index < 0 ? QString() : SearchPanel::tr("Page %1").arg(index + 1);
}

// ---- the panel

SearchPanel::SearchPanel(DocState& state, QWidget* parent) : QWidget(parent), m_state(&state)
{
    setObjectName(QStringLiteral("searchPanel"));
    // The colours set through style sheets and palettes below are worked out from this palette
    // once, while the panel is built.
    const QPalette colours = palette();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("searchBox"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("#searchBox { background: %1; border-radius: 8px; }")
                           .arg(Palette::chip.resolve(colours).name()));
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(8, 8, 8, 8);
    boxRow->setSpacing(6);
    auto* glass = new QLabel(box);
    glass->setPixmap(
        Symbols::icon(QStringLiteral("magnifyingglass"), Palette::muted).pixmap(14, 14));
    m_field = new QLineEdit(box);
    m_field->setObjectName(QStringLiteral("searchField"));
    m_field->setFrame(false);
    m_field->setStyleSheet(QStringLiteral("background: transparent;"));
    m_field->setPlaceholderText(tr("Search in this PDF"));
    m_field->setText(state.query());
    m_clear = new QToolButton(box);
    m_clear->setObjectName(QStringLiteral("clearSearch"));
    m_clear->setAutoRaise(true);
    m_clear->setIcon(Symbols::icon(QStringLiteral("xmark.circle.fill"), Palette::faint));
    boxRow->addWidget(glass);
    boxRow->addWidget(m_field, 1);
    boxRow->addWidget(m_clear);
    auto* boxHolder = new QVBoxLayout;
    boxHolder->setContentsMargins(12, 12, 12, 12);
    boxHolder->addWidget(box);
    column->addLayout(boxHolder);
    // The find-and-replace bar belongs to the inspector's subsystem; without it the tab only searches.
    if (QWidget* replace = WindowParts::make(WindowPart::replaceBar, state, {}, this))
        column->addWidget(replace);

    m_noMatch = new QLabel(this);
    m_noMatch->setObjectName(QStringLiteral("noMatch"));
    m_noMatch->setWordWrap(true);
    m_noMatch->setTextFormat(Qt::PlainText);
    m_noMatch->setFont(sized(font(), 12));
    m_noMatch->setContentsMargins(14, 0, 14, 8);
    QPalette muted = m_noMatch->palette();
    muted.setColor(QPalette::WindowText, Palette::muted.resolve(colours));
    m_noMatch->setPalette(muted);
    column->addWidget(m_noMatch);

    m_resultBar = new QWidget(this);
    auto* bar = new QHBoxLayout(m_resultBar);
    bar->setContentsMargins(14, 0, 14, 6);
    m_count = new QLabel(m_resultBar);
    m_count->setObjectName(QStringLiteral("resultCount"));
    m_count->setFont(sized(font(), 12, QFont::DemiBold));
    auto* previous = new QToolButton(m_resultBar);
    previous->setObjectName(QStringLiteral("previousResult"));
    previous->setAutoRaise(true);
    previous->setIcon(Symbols::icon(QStringLiteral("chevron.up")));
    auto* next = new QToolButton(m_resultBar);
    next->setObjectName(QStringLiteral("nextResult"));
    next->setAutoRaise(true);
    next->setIcon(Symbols::icon(QStringLiteral("chevron.down")));
    bar->addWidget(m_count);
    bar->addStretch(1);
    bar->addWidget(previous);
    bar->addWidget(next);
    column->addWidget(m_resultBar);

    m_model = new SearchResultsModel(state, this);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("results"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setUniformItemSizes(true); // only the drawn rows are measured and read
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The current match is the state's and is tinted by the delegate, so the view keeps no
    // selection that could disagree with it.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setItemDelegate(new ResultDelegate(m_list));
    m_list->setModel(m_model);
    column->addWidget(m_list, 1);

    // The hint lies over the list as its child and is in no layout. Its geometry therefore has to
    // be set by hand, in refresh() and whenever the list is resized.
    m_hint = new QLabel(tr("Press Return to search"), m_list);
    m_hint->setObjectName(QStringLiteral("searchHint"));
    m_hint->setFont(sized(font(), 12));
    m_hint->setAlignment(Qt::AlignCenter);
    // Clicks and scrolling over the hint go through to what lies beneath it.
    m_hint->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette faint = m_hint->palette();
    faint.setColor(QPalette::WindowText, Palette::faint.resolve(colours));
    m_hint->setPalette(faint);
    m_list->installEventFilter(this);

    // textEdited reports the user's typing but not setText(), so writing the query back into the
    // field below doesn't come round again.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_state)
            m_state->setQuery(text);
    });
    connect(m_field, &QLineEdit::returnPressed, this, &SearchPanel::runSearch);
    connect(m_clear, &QToolButton::clicked, this, &SearchPanel::clear);
    connect(previous, &QToolButton::clicked, this, [this] {
        if (m_state)
            m_state->findNext(-1);
    });
    connect(next, &QToolButton::clicked, this, [this] {
        if (m_state)
            m_state->findNext(+1);
    });
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (m_state)
            m_state->showResult(index.row());
    });
    connect(&state, &DocState::queryChanged, this, [this] {
        // The comparison matters while typing: setting the same text again would move the cursor
        // to the end.
        if (m_state && m_field->text() != m_state->query())
            m_field->setText(m_state->query());
        scheduleRefresh();
    });
    connect(&state, &DocState::resultIndexChanged, this, [this] {
        // The current match can be one whose row is still waiting to be appended; then there is
        // nothing to scroll to.
        if (m_state && m_state->resultIndex() < m_model->rowCount())
            m_list->scrollTo(m_model->index(m_state->resultIndex()));
    });
    for (auto signal : {&DocState::resultsChanged, &DocState::searchedChanged})
        connect(&state, signal, this, &SearchPanel::scheduleRefresh);
    connect(&state, &DocState::searchProgressed, this, &SearchPanel::scheduleRefresh);
    refresh();
}

QString SearchPanel::countText(qsizetype count)
{
    return count == 1 ? tr("1 result") : tr("%1 results").arg(count);
}

QString SearchPanel::noMatchText(const QString& searched)
{
    return tr("No matches for “%1”. Try fewer words, or check the spelling. A scan needs OCR "
              "first.")
        .arg(searched);
}

void SearchPanel::runSearch()
{
    if (!m_state)
        return;
    // Text put into the field by code raises no textEdited, so the query is set once more before
    // searching.
    m_state->setQuery(m_field->text());
    m_state->search(); // runs on its own; matches arrive as they are found
}

void SearchPanel::clear()
{
    if (!m_state)
        return;
    // Clearing the field from code isn't reported as an edit either, so the state's query has to
    // be emptied separately.
    m_field->clear();
    m_state->setQuery(QString());
    m_state->search();
}

// While matches stream in, the texts follow once per turn of the event loop.
void SearchPanel::scheduleRefresh()
{
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    // The panel is the timer's context, so the call is dropped if the panel is destroyed first.
    // The flag goes down before refresh() runs, so a change made during it can queue another.
    QTimer::singleShot(0, this, [this] {
        m_refreshQueued = false;
        refresh();
    });
}

// Works out every text and visibility afresh from the state, so it can be called at any time and
// in any order with the signals.
void SearchPanel::refresh()
{
    if (!m_state)
        return;
    const qsizetype found = m_state->results().size();
    // This is the text last searched for, which differs from the query while the user is typing.
    // The message about no matches needs the two to be equal, so it goes away as soon as the query
    // is changed.
    const QString searched = m_state->searched();
    // A search still going has not found nothing yet.
    const bool noMatch = found == 0 && !searched.isEmpty() && !m_state->isSearching() &&
                         searched == trimSpacesAndTabs(m_state->query());
    m_noMatch->setText(noMatch ? noMatchText(searched) : QString());
    m_noMatch->setVisible(noMatch);
    m_resultBar->setVisible(found > 0);
    m_count->setText(countText(found));
    m_clear->setVisible(!m_state->query().isEmpty());
    m_hint->setVisible(found == 0 && !m_state->query().isEmpty());
    m_hint->setGeometry(m_list->rect());
}

void SearchPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Each time the tab is shown the field takes the focus, so typing can start at once.
    m_field->setFocus(Qt::OtherFocusReason);
}

bool SearchPanel::eventFilter(QObject* watched, QEvent* event)
{
    // The resize is only observed; the event still goes on to the list.
    if (watched == m_list && event->type() == QEvent::Resize)
        m_hint->setGeometry(m_list->rect());
    return QWidget::eventFilter(watched, event);
}

} // namespace parvel
