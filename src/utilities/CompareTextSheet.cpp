/*
 * Compares the text of the window's PDF with that of another PDF and lists the result line by
 * line. A choice in the menu, be it an open document or a file from disk, ends in compare(), which
 * sets the other file, the lines and the failure flag. refresh() then derives what the sheet shows
 * from those three. The model gives each row's text and its mark separately, and the delegate
 * picks the colours by the mark.
 */
#include "utilities/CompareTextSheet.h"

#include "document/DocRegistry.h"
#include "document/DocState.h"
#include "platform/AppPaths.h"
#include "platform/Palette.h"
#include "utilities/SheetText.h"
#include "window/DocumentSheets.h"
#include "window/Looks.h"

#include <QAbstractListModel>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

namespace parvel {

namespace {

constexpr int kWidth = 620;
constexpr int kListHeight = 380;
constexpr DynamicColor kListBackground = dynamicColor(0xF6F8FA, 0x0F1012);
constexpr int kRowInsetX = 6;
constexpr int kRowInsetY = 2;
// The gap belongs to the row's height and is left unpainted at its foot.
constexpr int kRowSpacing = 2;

QFont monospaced(qreal size)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Set in pixels, so a row's height doesn't follow the screen's point scaling; a fraction is
    // cut off.
    font.setPixelSize(int(size));
    return font;
}

// "+" green, "-" red, both at 14 % over the list; common lines have no background.
QColor rowBackground(char16_t mark)
{
    if (mark == u'+')
        return QColor(52, 199, 89, 36);
    if (mark == u'-')
        return QColor(255, 59, 48, 36);
    // A default QColor is invalid, which is how paint() knows to fill nothing.
    return {};
}

} // namespace

// The rows of the comparison. Only the rows in sight are drawn, so thousands cost little.
class DiffModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    void setLines(const QList<DiffLine>& lines)
    {
        // The whole list is swapped inside a reset, so the view drops what it knew of the old rows
        // before it asks for new ones.
        beginResetModel();
        m_lines = lines;
        endResetModel();
    }
    int rowCount(const QModelIndex& parent) const override
    {
        // The list is flat: a row has no children, and only the root has a count.
        return parent.isValid() ? 0 : int(m_lines.size());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_lines.size())
            return {};
        const DiffLine& line = m_lines.at(index.row());
        // A line "Total 40" found only in the other version reads "+ Total 40".
        if (role == Qt::DisplayRole)
            return QString(QChar(line.mark)) + u' ' + line.text;
        // The bare mark, so the delegate needn't take the text apart.
        if (role == Qt::UserRole)
            return QChar(line.mark);
        return {};
    }

private:
    QList<DiffLine> m_lines;
};

namespace {

class DiffRowDelegate : public QStyledItemDelegate {
public:
    // One font serves both painting and measuring, so the row height fits what is drawn.
    explicit DiffRowDelegate(QObject* parent) : QStyledItemDelegate(parent), m_font(monospaced(12)) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        const char16_t mark = index.data(Qt::UserRole).toChar().unicode();
        const QRect row = option.rect.adjusted(0, 0, 0, -kRowSpacing);
        if (const QColor fill = rowBackground(mark); fill.isValid())
            painter->fillRect(row, fill);
        const DynamicColor& ink = mark == u' ' ? Palette::muted : Palette::ink;
        // The view paints its rows with the same painter; without the save and restore this row's
        // font, pen and clip would carry over to the next.
        painter->save();
        painter->setFont(m_font);
        painter->setPen(ink.resolve(option.palette));
        const QRect text = row.adjusted(kRowInsetX, kRowInsetY, -kRowInsetX, -kRowInsetY);
        // A line too long for the row is cut at the inset, with no ellipsis and no sideways
        // scrolling.
        painter->setClipRect(text);
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          index.data().toString());
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        // The index plays no part: every row has the same height, the font's plus 6, which the
        // list's uniform sizes rely on. A font 15 high gives rows of 21.
        return {kWidth, QFontMetrics(m_font).height() + 2 * kRowInsetY + kRowSpacing};
    }

private:
    QFont m_font;
};

} // namespace

CompareTextSheet::CompareTextSheet(DocState& state, QWidget* parent)
    : QDialog(parent), m_state(&state)
{
    setWindowTitle(tr("Compare the text"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(12);

    QLabel* title = sheetLabel(tr("Compare the text"), 19, Palette::ink, this, QFont::Black);
    column->addWidget(title);

    auto* pickRow = new QHBoxLayout;
    m_pick = new QToolButton(this);
    m_pick->setPopupMode(QToolButton::InstantPopup);
    m_pick->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto* menu = new QMenu(m_pick);
    // Filled each time it opens, so it lists the documents open at that moment.
    connect(menu, &QMenu::aboutToShow, this, &CompareTextSheet::fillMenu);
    m_pick->setMenu(menu);
    pickRow->addWidget(m_pick);
    pickRow->addStretch(1);
    m_counts = sheetLabel(QString(), 12, Palette::ink, this, QFont::DemiBold);
    m_counts->setWordWrap(false);
    pickRow->addWidget(m_counts);
    column->addLayout(pickRow);

    m_model = new DiffModel(this);
    m_list = new QListView(this);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new DiffRowDelegate(m_list));
    // The view measures one row and takes the rest to be alike, which spares it thousands of size
    // questions.
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setFixedHeight(kListHeight);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setStyleSheet(QStringLiteral("QListView { background: %1; border-radius: 8px; }")
                              .arg(kListBackground.resolve(palette()).name()));
    column->addWidget(m_list);

    m_same = sheetLabel(tr("The text is the same in both."), 12, Palette::green, this);
    column->addWidget(m_same);
    m_failure = sheetLabel(tr("That file couldn't be opened as a PDF."), 12, Palette::red, this);
    column->addWidget(m_failure);

    auto* footer = new QHBoxLayout;
    footer->addWidget(sheetLabel(tr("+ only in the other version \u00b7 \u2212 only in this one"), 11,
                                Palette::muted, this));
    footer->addStretch(1);
    auto* done = new QPushButton(tr("Done"), this);
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    footer->addWidget(done);
    column->addLayout(footer);

    // Only the width is fixed; the height follows the message lines as refresh() shows and hides
    // them.
    setFixedWidth(kWidth + 2 * 22);
    // Last, because it writes to the widgets made above; it also hides the two messages until
    // there is a result.
    refresh();
}

void CompareTextSheet::install()
{
    DocumentSheets::install(QStringLiteral("showCompare"),
                            [](DocState& state, const QString&, QWidget* parent) {
                                return new CompareTextSheet(state, parent);
                            });
}

QList<QUrl> CompareTextSheet::otherOpenPDFs() const
{
    QList<QUrl> urls;
    const std::optional<QUrl> mine = m_state ? m_state->fileURL() : std::nullopt;
    for (DocState* open : DocRegistry::boxes()) {
        const std::optional<QUrl>& url = open->fileURL();
        // Two windows on one file give a single entry. When this document is untitled there is no
        // own file to leave out.
        if (!url || (mine && *url == *mine) || urls.contains(*url))
            continue;
        urls << *url;
    }
    return urls;
}

void CompareTextSheet::fillMenu()
{
    QMenu* menu = m_pick->menu();
    menu->clear();
    const QList<QUrl> open = otherOpenPDFs();
    // The address is captured by value, as the list is gone by the time an entry is clicked.
    for (const QUrl& url : open)
        menu->addAction(QFileInfo(url.toLocalFile()).fileName(), this, [this, url] { compare(url); });
    if (!open.isEmpty())
        menu->addSeparator();
    menu->addAction(tr("Choose a File…"), this, &CompareTextSheet::chooseFile);
}

void CompareTextSheet::chooseFile()
{
    const QString near = m_state && m_state->fileURL() ? m_state->fileURL()->toLocalFile() : QString();
    const QString path = QFileDialog::getOpenFileName(this, tr("Choose a File…"),
                                                      AppPaths::folderForPanel(near),
                                                      tr("PDF documents (*.pdf *.PDF)"));
    // An empty path means the panel was cancelled, and the last result stays.
    if (!path.isEmpty())
        compare(QUrl::fromLocalFile(path));
}

void CompareTextSheet::compare(const QUrl& url)
{
    // Set before the file is opened, so the button names it even when opening fails.
    m_other = url;
    // Stays empty when opening throws. The handler has nothing to do, since the test below reads
    // the failure from that.
    pdf::Document document;
    try {
        document = pdf::Document::open(url.toLocalFile());
    } catch (const pdf::Error&) {
    }
    // Left showing the last result, a failure would read as that file's comparison, or as
    // "the same" when there was none.
    m_failed = !document || !m_state;
    // A window document that has gone counts as a failure too. The order of the arguments sets the
    // marks: this document comes first, so its own lines are "-" and the other file's "+".
    if (m_failed)
        m_diff.clear();
    else
        m_diff = compareLines(comparedLines(m_state->pdf()), comparedLines(document));
    refresh();
}

void CompareTextSheet::refresh()
{
    m_model->setLines(m_diff);
    qsizetype added = 0, removed = 0;
    for (const DiffLine& line : std::as_const(m_diff)) {
        // The comparison adds 1 for a match and 0 otherwise, so common lines count in neither sum.
        added += line.mark == u'+';
        removed += line.mark == u'-';
    }
    m_counts->setText(tr("%1 added \u00b7 %2 removed").arg(added).arg(removed));
    // Set before the room for the name is worked out, because that depends on whether the counts
    // show.
    m_counts->setVisible(!m_diff.isEmpty());
    // The counts keep their one line; a long file name gives way, shortened in the middle, its
    // whole name in the tip.
    const QString name = m_other ? QFileInfo(m_other->toLocalFile()).fileName()
                                 : tr("Pick the other version…");
    const int arrow = m_pick->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, m_pick);
    // With counts 120 wide and an arrow of 12 the name gets 620 - 132 - 12 - 24 = 452.
    // isVisibleTo() is asked because isVisible() is false for a child until the sheet itself is on
    // screen.
    const int room = kWidth - (m_counts->isVisibleTo(this) ? m_counts->sizeHint().width() + 12 : 0) -
                     arrow - 24;
    const QString shown = m_pick->fontMetrics().elidedText(name, Qt::ElideMiddle, room);
    m_pick->setText(shown);
    m_pick->setToolTip(shown == name ? QString() : name);
    // Both sums are also 0 before a file is picked and after a failure, so those cases are ruled
    // out first. Two documents without text do count as the same.
    m_same->setVisible(m_other && !m_failed && added == 0 && removed == 0);
    m_failure->setVisible(m_failed);
    // The messages just shown or hidden change the height needed; before the first showing there
    // is no size to correct.
    if (isVisible())
        adjustSize();
}

} // namespace parvel
