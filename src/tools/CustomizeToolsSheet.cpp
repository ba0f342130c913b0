/*
 * Builds a dialog for arranging a row of tools, quick buttons and separators, working on a list of
 * ids in m_items that is loaded from the settings. The edits (add, remove, move, restoreDefaults
 * and a finished drag) change that list and then call redraw, which rebuilds both list widgets
 * from it. A drag works the other way round: the widget's rows change first, and takeDrop reads
 * their new order back into m_items. Nothing reaches the settings until done receives an accepted
 * result.
 */
#include "tools/CustomizeToolsSheet.h"

#include "document/Mark.h"
#include "platform/Palette.h"
#include "platform/Settings.h"
#include "platform/Symbols.h"
#include "window/Looks.h"
#include "window/ToolRowConfig.h"

#include <QAbstractItemModel>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace parvel {
namespace {

// A separator is an ordinary entry in m_items, but it may occur several times and does not count
// towards the limit.
const QString kSeparator = QStringLiteral("|");
constexpr int kListWidth = 270;
constexpr int kListHeight = 340;

QLabel* symbolLabel(const QString& id, const DynamicColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFixedWidth(20);
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(Symbols::icon(ToolRowConfig::symbol(id), color).pixmap(16, 16));
    return label;
}

// The color is resolved against the label's own palette. The same label is returned so that the
// call can be nested inside addWidget.
QLabel* colored(QLabel* label, const DynamicColor& color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color.resolve(palette));
    label->setPalette(palette);
    return label;
}

// The button shows only an icon, so the tip also serves as its accessible name.
QToolButton* roundButton(const QString& symbol, const QColor& color, const QString& tip,
                         QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(Symbols::icon(symbol, color));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    return button;
}

// The second line of an add row: a tool's hint or a quick button's help.
QString secondLine(const QString& id)
{
    // Tools are tried first, then quick buttons. An id that is neither gives an empty string, and
    // redraw then leaves the second line out.
    if (const std::optional<Mark> mark = markFromRaw(id))
        return hint(*mark);
    if (const ToolRowConfig::Quick* quick = ToolRowConfig::quick(id))
        return quick->help;
    return {};
}

} // namespace

CustomizeToolsSheet::CustomizeToolsSheet(Settings& settings, QWidget* parent)
    : QDialog(parent), m_settings(settings), m_items(ToolRowConfig::load(settings))
{
    setWindowTitle(tr("Customize the tool row"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 22, 22, 22);
    layout->setSpacing(14);

    auto* header = new QVBoxLayout;
    header->setSpacing(3);
    auto* title = new QLabel(tr("Customize the tool row"), this);
    title->setFont(systemFont(19, QFont::Black));
    header->addWidget(title);
    auto* line = new QLabel(
        tr("Drag to change the order. Add tools, quick buttons that open a PDF tool, and "
           "separators."),
        this);
    line->setFont(systemFont(12));
    header->addWidget(colored(line, AppColors::muted));
    layout->addLayout(header);

    auto* columns = new QHBoxLayout;
    columns->setSpacing(14);
    auto* left = new QVBoxLayout;
    left->setSpacing(6);
    m_heading = new QLabel(this);
    m_heading->setFont(systemFont(12, QFont::DemiBold));
    left->addWidget(m_heading);
    m_row = new QListWidget(this);
    m_row->setFixedSize(kListWidth, kListHeight);
    m_row->setDragDropMode(QAbstractItemView::InternalMove);
    m_row->setDefaultDropAction(Qt::MoveAction);
    m_row->setSelectionMode(QAbstractItemView::SingleSelection);
    left->addWidget(m_row);
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    right->setSpacing(6);
    auto* add = new QLabel(tr("Add"), this);
    add->setFont(systemFont(12, QFont::DemiBold));
    right->addWidget(add);
    m_add = new QListWidget(this);
    m_add->setFixedSize(kListWidth, kListHeight);
    m_add->setSelectionMode(QAbstractItemView::NoSelection);
    right->addWidget(m_add);
    right->addStretch(1);
    columns->addLayout(left);
    columns->addLayout(right);
    layout->addLayout(columns);

    auto* footer = new QHBoxLayout;
    auto* restore = new QPushButton(tr("Restore Defaults"), this);
    // Push buttons in a dialog are auto-default, so one with the focus would take the Enter key.
    // Turning that off here and on Cancel leaves Enter to Done.
    restore->setAutoDefault(false);
    connect(restore, &QPushButton::clicked, this, &CustomizeToolsSheet::restoreDefaults);
    footer->addWidget(restore);
    footer->addStretch(1);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    footer->addWidget(cancel);
    auto* doneButton = new QPushButton(tr("Done"), this);
    doneButton->setObjectName(QStringLiteral("done"));
    doneButton->setDefault(true);
    connect(doneButton, &QPushButton::clicked, this, &QDialog::accept);
    footer->addWidget(doneButton);
    layout->addLayout(footer);

    // A drop reorders the list's rows; the working copy follows once the drop has finished.
    const auto dropped = [this] {
        if (!m_redrawing)
            QTimer::singleShot(0, this, &CustomizeToolsSheet::takeDrop);
    };
    // A reorder may be reported as a move or as an insertion and a removal, so all three signals
    // are watched. Between an insertion and its removal the list holds one row too many, which is
    // why the reading is put off to the event loop. Refilling the list in redraw also inserts
    // rows, and m_redrawing keeps those from counting as a drop.
    connect(m_row->model(), &QAbstractItemModel::rowsMoved, this, dropped);
    connect(m_row->model(), &QAbstractItemModel::rowsInserted, this, dropped);
    connect(m_row->model(), &QAbstractItemModel::rowsRemoved, this, dropped);
    redraw();
}

// With three tools and two separators this gives 3, although m_items holds five entries.
int CustomizeToolsSheet::count() const
{
    return int(std::count_if(m_items.begin(), m_items.end(),
                             [](const QString& id) { return id != kSeparator; }));
}

bool CustomizeToolsSheet::isFull() const
{
    return count() >= maxItems;
}

// Tools come first, then quick buttons, each in the order of its own source list. The separator is
// not among them because it can be added again and again; redraw offers it separately.
QStringList CustomizeToolsSheet::available() const
{
    QStringList out;
    for (Mark mark : allMarks())
        if (!m_items.contains(rawValue(mark)))
            out << rawValue(mark);
    for (const ToolRowConfig::Quick& quick : ToolRowConfig::quickButtons())
        if (!m_items.contains(quick.id))
            out << quick.id;
    return out;
}

// A full row still takes separators.
bool CustomizeToolsSheet::canAdd(const QString& id) const
{
    return id == kSeparator || !isFull();
}

void CustomizeToolsSheet::add(const QString& id)
{
    // Checked here as well as on the plus button, so the limit also holds for callers that don't
    // go through the button.
    if (!canAdd(id))
        return;
    m_items << id;
    redraw();
}

void CustomizeToolsSheet::remove(int position)
{
    if (position < 0 || position >= m_items.size())
        return;
    m_items.removeAt(position);
    redraw();
}

// The offset names a gap in the list as it was before anything is taken out: 0 is before the first
// entry, and the list's size is after the last. Moved entries keep their relative order even when
// they were not adjacent.
void CustomizeToolsSheet::move(const QList<int>& positions, int offset)
{
    QList<int> sorted = positions;
    std::sort(sorted.begin(), sorted.end());
    // A position given twice would otherwise take out a second, unrelated entry.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    sorted.removeIf([&](int at) { return at < 0 || at >= m_items.size(); });
    offset = std::clamp(offset, 0, int(m_items.size()));
    QStringList moving;
    // Taking from the back keeps the smaller positions valid, and prepending restores the original
    // order.
    for (int i = int(sorted.size()) - 1; i >= 0; --i)
        moving.prepend(m_items.takeAt(sorted[i]));
    // Each entry taken from before the gap shifts it one place left. With A B C D E, positions 0
    // and 2 and offset 4, B D E remains and two entries came from before the gap, so A C goes in
    // at 2: B D A C E.
    const int before =
        int(std::count_if(sorted.begin(), sorted.end(), [&](int at) { return at < offset; }));
    const int at = offset - before;
    for (int i = 0; i < moving.size(); ++i)
        m_items.insert(at + i, moving[i]);
    redraw();
}

void CustomizeToolsSheet::restoreDefaults()
{
    // Only the working copy is reset; Cancel still leaves the saved row as it was.
    m_items = ToolRowConfig::defaultRow();
    redraw();
}

QString CustomizeToolsSheet::heading() const
{
    return tr("In the tool row (%1 of %2)").arg(count()).arg(maxItems);
}

// Accepting and rejecting both end here, so this is the one place that decides whether the working
// copy is saved.
void CustomizeToolsSheet::done(int result)
{
    if (result == QDialog::Accepted)
        ToolRowConfig::save(m_settings, m_items);
    QDialog::done(result);
}

// Dragging the third of three rows to the top makes the stored places read 2, 0, 1, and A B C
// becomes C A B. One drop can queue this more than once; that does no harm, since redraw renumbers
// the rows and the next pass reads the same order back.
void CustomizeToolsSheet::takeDrop()
{
    // The rows carry their place in the working copy from before the drop.
    QStringList order;
    for (int i = 0; i < m_row->count(); ++i) {
        const int at = m_row->item(i)->data(Qt::UserRole).toInt();
        if (at < 0 || at >= m_items.size())
            return redraw();
        order << m_items[at];
    }
    // If the number of rows doesn't match, the order is not taken over, and the redraw puts the
    // list back to the working copy.
    if (order.size() == m_items.size())
        m_items = order;
    redraw();
}

void CustomizeToolsSheet::redraw()
{
    m_redrawing = true;
    // Adding from far down the list keeps the list where the person is.
    const int rowScroll = m_row->verticalScrollBar()->value();
    const int addScroll = m_add->verticalScrollBar()->value();
    m_heading->setText(heading());
    m_row->clear();
    for (int i = 0; i < m_items.size(); ++i) {
        const QString& id = m_items[i];
        const bool separator = id == kSeparator;
        auto* item = new QListWidgetItem(m_row);
        // takeDrop relies on this number being the entry's index in m_items, so the rows must be
        // rebuilt after every change to the list.
        item->setData(Qt::UserRole, i);
        auto* view = new QWidget;
        auto* row = new QHBoxLayout(view);
        row->setContentsMargins(6, 3, 6, 3);
        row->setSpacing(8);
        row->addWidget(symbolLabel(QStringLiteral("line.3.horizontal"), AppColors::faint, view));
        row->addWidget(symbolLabel(id, separator ? AppColors::faint : AppColors::icon, view));
        row->addWidget(colored(new QLabel(ToolRowConfig::title(id), view),
                               separator ? AppColors::muted : AppColors::ink));
        row->addStretch(1);
        auto* minus =
            roundButton(QStringLiteral("minus.circle.fill"), Palette::red.resolve(palette()),
                        tr("Remove from the tool row"), view);
        // Removing redraws the list that holds this very button, so it waits until the click has
        // been handled. Passing the sheet as the timer's context drops the call if the sheet is
        // gone by then.
        connect(minus, &QToolButton::clicked, this,
                [this, i] { QTimer::singleShot(0, this, [this, i] { remove(i); }); });
        row->addWidget(minus);
        // The item has no text of its own to measure, so its height has to come from the widget
        // laid over it.
        item->setSizeHint(view->sizeHint());
        m_row->setItemWidget(item, view);
    }

    m_add->clear();
    const QStringList ids = available();
    const auto addRow = [&](const QString& id) {
        auto* item = new QListWidgetItem(m_add);
        // Enabled but neither selectable nor draggable: the row's plus button is the way to add
        // it.
        item->setFlags(Qt::ItemIsEnabled);
        item->setData(Qt::UserRole, id);
        auto* view = new QWidget;
        auto* row = new QHBoxLayout(view);
        row->setContentsMargins(6, 3, 6, 3);
        row->setSpacing(8);
        row->addWidget(symbolLabel(id, AppColors::icon, view));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(new QLabel(ToolRowConfig::title(id), view));
        if (const QString more = secondLine(id); !more.isEmpty()) {
            auto* label = new QLabel(view);
            label->setFont(systemFont(10.5));
            // The font must be set before this, because the text is cut to 170 pixels using the
            // label's own metrics. The tooltip keeps the full text.
            label->setText(label->fontMetrics().elidedText(more, Qt::ElideRight, 170));
            label->setToolTip(more);
            texts->addWidget(colored(label, AppColors::muted));
        }
        row->addLayout(texts, 1);
        auto* plus =
            roundButton(QStringLiteral("plus.circle.fill"), AppColors::brand.resolve(palette()),
                        tr("Add to the tool row"), view);
        plus->setObjectName(id);
        // Once the row is full, only the separator's button stays enabled. Each change redraws, so
        // removing a tool enables the others again.
        plus->setEnabled(canAdd(id));
        connect(plus, &QToolButton::clicked, this,
                [this, id] { QTimer::singleShot(0, this, [this, id] { add(id); }); });
        row->addWidget(plus);
        item->setSizeHint(view->sizeHint());
        m_add->setItemWidget(item, view);
    };
    const auto heading = [&](const QString& text) {
        auto* item = new QListWidgetItem(text, m_add);
        // Without flags a heading can't be selected or dragged and is drawn as disabled.
        item->setFlags(Qt::NoItemFlags);
        QFont font = systemFont(11, QFont::DemiBold);
        item->setFont(font);
    };
    addRow(kSeparator);
    heading(tr("Tools"));
    for (const QString& id : ids)
        if (markFromRaw(id))
            addRow(id);
    heading(tr("Quick buttons"));
    // Quick buttons are recognised by this prefix alone; an id that is neither a tool nor prefixed
    // this way is not listed.
    for (const QString& id : ids)
        if (id.startsWith(QLatin1String("q:")))
            addRow(id);
    m_row->verticalScrollBar()->setValue(rowScroll);
    m_add->verticalScrollBar()->setValue(addScroll);
    m_redrawing = false;
}

} // namespace parvel
