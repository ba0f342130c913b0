/*
 * Shows a document's bookmarks as a tree and turns typed names, clicks and menu choices into calls
 * on the document state. Bookmarks are collected in a flat list and each tree row stores only its
 * index there, so a click goes from row to index to bookmark. Edits don't touch the tree: they go
 * to the document state, whose revision signal has the whole tree built again. The state is held
 * by a guarded pointer and tested before use, since it can go away before the widget does.
 */
#include "sidebar/OutlineList.h"

#include "document/DocState.h"
#include "document/DocStateView.h"
#include "document/SearchText.h"
#include "pdf/Document.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "sidebar/Empty.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace parvel {
namespace {

// Data role, in column 0 of a row, for the row's index into m_items.
constexpr int itemRole = Qt::UserRole + 1;

// One function shared by all outline lists. The static sits inside the function, so it is
// constructed on first use and is ready whenever the setter runs during start-up.
std::function<void(DocState&)>& makeFromHeadings()
{
    static std::function<void(DocState&)> make;
    return make;
}

} // namespace

OutlineList::OutlineList(DocState& state, QWidget* parent) : QWidget(parent), m_state(&state)
{
    setObjectName(QStringLiteral("outlineList"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* nameRow = new QHBoxLayout;
    nameRow->setContentsMargins(10, 10, 10, 10);
    nameRow->setSpacing(6);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("bookmarkName"));
    m_name->setPlaceholderText(tr("Bookmark this page…"));
    auto* addButton = new QToolButton(this);
    addButton->setObjectName(QStringLiteral("addBookmark"));
    addButton->setAutoRaise(true);
    addButton->setIcon(Symbols::icon(QStringLiteral("bookmark.fill")));
    addButton->setToolTip(tr("Add a bookmark for the page shown"));
    nameRow->addWidget(m_name, 1);
    nameRow->addWidget(addButton);
    column->addLayout(nameRow);
    connect(m_name, &QLineEdit::returnPressed, this, &OutlineList::add);
    connect(addButton, &QToolButton::clicked, this, &OutlineList::add);

    // Looked at once, while the widget is built: a function installed later adds no button to a
    // list that already exists, and m_headings stays null there.
    if (makeFromHeadings()) {
        auto* headingsRow = new QHBoxLayout;
        headingsRow->setContentsMargins(10, 0, 10, 6);
        m_headings = new QToolButton(this);
        m_headings->setObjectName(QStringLiteral("makeFromHeadings"));
        m_headings->setAutoRaise(true);
        m_headings->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_headings->setIcon(Symbols::icon(QStringLiteral("wand.and.stars")));
        m_headings->setText(tr("Make from the headings"));
        QFont small = m_headings->font();
        small.setPixelSize(12);
        m_headings->setFont(small);
        headingsRow->addStretch(1);
        headingsRow->addWidget(m_headings);
        headingsRow->addStretch(1);
        column->addLayout(headingsRow);
        // Stays enabled while it works; it says on the message line what it made.
        connect(m_headings, &QToolButton::clicked, this, [this] {
            // Tested again at the click, as the function can have been replaced by an empty one
            // since, and calling an empty std::function throws.
            if (m_state && makeFromHeadings())
                makeFromHeadings()(*m_state);
        });
    }

    m_stack = new QStackedLayout;
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("outline"));
    m_tree->setColumnCount(2);
    m_tree->setHeaderHidden(true);
    m_tree->setFrameShape(QFrame::NoFrame);
    m_tree->setWordWrap(true);
    m_tree->setTextElideMode(Qt::ElideRight);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    // A tree's header stretches its last column by default. With that off, the labels take the
    // spare width and the page numbers only what they need.
    m_tree->header()->setStretchLastSection(false);
    m_tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_empty = new Empty(QStringLiteral("list.bullet.indent"), tr("No bookmarks yet"),
                        tr("Type a name above to bookmark the page shown."), this);
    m_stack->addWidget(m_tree);
    m_stack->addWidget(m_empty);
    column->addLayout(m_stack, 1);

    connect(m_tree, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* row) { goTo(itemFor(row)); });
    connect(m_tree, &QWidget::customContextMenuRequested, this, &OutlineList::showMenu);
    connect(&state, &DocState::revisionChanged, this, &OutlineList::rebuild);
    // The signal covers later changes only, so the first fill is done here.
    rebuild();
}

void OutlineList::setMakeFromHeadings(std::function<void(DocState&)> make)
{
    makeFromHeadings() = std::move(make);
}

// With pageIndex 4, "  Intro " gives "Intro", and a field holding only spaces gives "Page 5".
QString OutlineList::newBookmarkLabel(const QString& typed, int pageIndex)
{
    const QString label = trimSpacesAndTabs(typed);
    return label.isEmpty() ? tr("Page %1").arg(pageIndex + 1) : label;
}

std::optional<int> OutlineList::pageNumber(const pdf::OutlineItem& item)
{
    const std::optional<pdf::Destination> destination = item.destination();
    // A page deleted since the bookmark was made has no number to show.
    if (!destination || destination->pageIndex() < 0)
        return std::nullopt;
    return destination->pageIndex() + 1;
}

void OutlineList::add()
{
    if (!m_state)
        return;
    m_state->addBookmark(newBookmarkLabel(m_name->text(), m_state->pageIndex()),
                         m_state->pageIndex());
    m_name->clear();
}

void OutlineList::goTo(const pdf::OutlineItem& item)
{
    if (!m_state || item.isNull())
        return;
    const std::optional<pdf::Destination> destination = item.destination();
    if (!destination || destination->pageIndex() < 0)
        return;
    if (DocStateView* view = m_state->view())
        view->goToDestination(*destination);
}

void OutlineList::askRename(const pdf::OutlineItem& item)
{
    QDialog dialog(this);
    dialog.setWindowTitle(tr("Rename bookmark"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(tr("Rename bookmark"), &dialog));
    auto* field = new QLineEdit(item.label().value_or(QString()), &dialog);
    field->setMinimumSize(260, 24);
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* rename = buttons->addButton(tr("Rename"), QDialogButtonBox::AcceptRole);
    buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    rename->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // exec() runs its own event loop, so the document state can be gone when it returns; that is
    // why the pointer is tested after it.
    if (dialog.exec() == QDialog::Accepted && m_state)
        m_state->renameBookmark(item, field->text());
}

void OutlineList::showMenu(const QPoint& position)
{
    // A click below the last row finds no row, which leads to a null item and no menu.
    QTreeWidgetItem* row = m_tree->itemAt(position);
    const pdf::OutlineItem item = itemFor(row);
    if (item.isNull())
        return;
    QMenu menu(this);
    // The actions capture the bookmark and not its row, because a rebuild while the menu is open
    // deletes the rows.
    menu.addAction(tr("Rename…"), this, [this, item] { askRename(item); });
    menu.addAction(tr("Delete"), this, [this, item] {
        if (m_state)
            m_state->deleteBookmark(item);
    });
    menu.exec(m_tree->viewport()->mapToGlobal(position));
}

bool OutlineList::showsEmptyState() const
{
    return m_stack->currentWidget() == m_empty;
}

pdf::OutlineItem OutlineList::itemFor(QTreeWidgetItem* row) const
{
    if (!row)
        return {};
    const int index = row->data(0, itemRole).toInt();
    // A null item stands for no bookmark; goTo and showMenu both test for it.
    return index >= 0 && index < m_items.size() ? m_items.at(index) : pdf::OutlineItem();
}

void OutlineList::rebuild()
{
    if (!m_state)
        return;
    // Rows and items are cleared together: an index kept from before would point at another
    // bookmark.
    m_tree->clear();
    m_items.clear();
    const pdf::OutlineItem root = m_state->pdf().outlineRoot();
    const bool any = !root.isNull() && root.childCount() > 0;
    if (any)
        addChildren(root, nullptr);
    m_stack->setCurrentWidget(any ? static_cast<QWidget*>(m_tree) : m_empty);
}

// Adds the bookmarks below `parent` depth first, as rows under `into`, or at the top level when
// `into` is null.
void OutlineList::addChildren(const pdf::OutlineItem& parent, QTreeWidgetItem* into)
{
    const QColor faint = Palette::faint.resolve(palette());
    QFont small = font();
    small.setPixelSize(11);
    for (const pdf::OutlineItem& child : parent.children()) {
        auto* row = into ? new QTreeWidgetItem(into) : new QTreeWidgetItem(m_tree);
        row->setText(0, child.label().value_or(QString()));
        // The index is the list's size before the append, so this line must come before it. For A
        // with a child A1, followed by B, the rows get 0, 1 and 2.
        row->setData(0, itemRole, int(m_items.size()));
        m_items << child;
        if (const std::optional<int> number = pageNumber(child)) {
            row->setText(1, QString::number(*number));
            row->setFont(1, small);
            row->setForeground(1, faint);
            row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        }
        if (child.childCount() > 0)
            addChildren(child, row); // rows start collapsed
    }
}

} // namespace parvel
