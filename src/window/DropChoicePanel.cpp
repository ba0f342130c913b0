/*
 * Builds the panel that lists dropped PDFs and hands on the person's choice. The view owns the
 * file list and each row keeps a copy of its own file, so rows and entries are matched by value,
 * not by index. A row reports drags and its leave-out button to the view, which changes the list
 * and then puts the row widgets in the same order. Name, folder, error and file count meet in one
 * refresh that sets the merge controls. Merging runs here and leaves the panel open with a message
 * on failure; on success, and for both open choices, a signal goes out and the panel closes.
 */
#include "window/DropChoicePanel.h"

#include "platform/HomePath.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace parvel {
namespace {

constexpr int kPanelWidth = 560;
constexpr int kListMaxHeight = 190;

// Turns a color into style sheet text, with alphaPercent taking the place of the color's own
// alpha: 55 gives an alpha of about 0.55. The color is resolved during the call, so a style sheet
// built from the result keeps that value until it is set again.
QString css(const DynamicColor& color, int alphaPercent = 100)
{
    QColor c = color.resolve();
    c.setAlphaF(alphaPercent / 100.0);
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alphaF());
}

// The symbol is drawn into a pixmap here, in the color given; a later palette change doesn't reach
// it.
QLabel* symbolLabel(const QString& symbol, int size, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(Symbols::icon(symbol, color).pixmap(size, size));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// A symbol centred on a rounded tile, as the header and the merge section show it.
QLabel* symbolTile(const QString& symbol, int symbolSize, const QColor& color, int tile,
                   const QString& fill, int radius, QWidget* parent)
{
    QLabel* label = symbolLabel(symbol, symbolSize, color, parent);
    label->setFixedSize(tile, tile);
    label->setStyleSheet(QStringLiteral("background:%1;border-radius:%2px;").arg(fill).arg(radius));
    return label;
}

QLabel* textLabel(const QString& text, double points, int weight, const DynamicColor& color,
                  QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(qRound(points)); // sizes are given in screen points, one a pixel at 1x
    font.setWeight(QFont::Weight(weight));
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(css(color)));
    return label;
}

QString pageCountText(int pages)
{
    return pages == 1 ? DropChoiceView::tr("1 page") : DropChoiceView::tr("%1 pages").arg(pages);
}

// A label that shortens its text in the middle to the width it gets.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // Keeps the whole text apart from the shown one. Every refit shortens m_full again, never the
    // already shortened text, so a label that grows wider gets its letters back.
    void setFullText(const QString& text)
    {
        m_full = text;
        setToolTip(text);
        refit();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        refit();
    }
    // QLabel's own minimum is as wide as the text it shows, which would stop a layout from making
    // the label narrower. 20 pixels lets it shrink, and the elision does the rest.
    QSize minimumSizeHint() const override { return {20, QLabel::minimumSizeHint().height()}; }

private:
    void refit() { setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, width())); }
    QString m_full;
};

} // namespace

// One listed file: drag it by anywhere on the row; drops of other rows reorder the list.
class DropChoiceRow : public QWidget {
public:
    // The row keeps its own copy of the file, and that copy is its identity: the view finds a row
    // by comparing it with the entries of its list. It must therefore stay equal to the entry it
    // was made from.
    DropChoiceRow(DropChoiceView* view, DroppedPDF file)
        : QWidget(view), m_view(view), m_file(std::move(file))
    {
        setAcceptDrops(true);
        setAttribute(Qt::WA_StyledBackground, false);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 6, 10, 6);
        row->setSpacing(10);
        row->addWidget(
            symbolLabel(QStringLiteral("line.3.horizontal"), 11, Palette::faint.resolve(), this));

        auto* thumb = new QLabel(this);
        thumb->setFixedSize(26, 34);
        thumb->setAlignment(Qt::AlignCenter);
        thumb->setStyleSheet(
            QStringLiteral("background:white;border:1px solid %1;border-radius:3px;")
                .arg(css(Palette::border)));
        if (!m_file.thumb.isNull()) {
            // The picture is scaled to device pixels and then marked with the ratio, so it stays
            // sharp on dense screens. At a ratio of 2 it fits in 48 by 64 pixels and is drawn
            // within 24 by 32, which leaves one pixel on each side of the 26 by 34 frame for the
            // border.
            const qreal ratio = devicePixelRatioF();
            QPixmap pixmap = QPixmap::fromImage(m_file.thumb.scaled(
                QSize(24, 32) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            pixmap.setDevicePixelRatio(ratio);
            thumb->setPixmap(pixmap);
        } else {
            thumb->setPixmap(
                Symbols::icon(QStringLiteral("doc"), Palette::muted.resolve()).pixmap(16, 16));
        }
        row->addWidget(thumb);

        auto* name = new ElidedLabel(this);
        QFont font = name->font();
        font.setPixelSize(13);
        font.setWeight(QFont::Medium);
        name->setFont(font);
        // Only the last suffix is dropped: "report.v2.pdf" is shown as "report.v2".
        name->setFullText(QFileInfo(m_file.path).completeBaseName());
        // The label's wish for width is ignored, so a long name can't push the page count and the
        // button out of the row; it takes the space that is left and is elided to it.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(name, 1);

        row->addWidget(
            textLabel(pageCountText(m_file.pages), 11.5, QFont::Normal, Palette::muted, this));

        auto* leaveOut = new QToolButton(this);
        leaveOut->setObjectName(QStringLiteral("leaveOut"));
        leaveOut->setToolTip(DropChoiceView::tr("Leave this one out"));
        leaveOut->setIcon(Symbols::icon(QStringLiteral("xmark"), Palette::muted.resolve()));
        leaveOut->setIconSize(QSize(9, 9));
        leaveOut->setFixedSize(18, 18);
        leaveOut->setCursor(Qt::PointingHandCursor);
        leaveOut->setStyleSheet(
            QStringLiteral("QToolButton{background:%1;border:none;border-radius:9px;}")
                .arg(css(Palette::hoverFill)));
        // The file goes over by reference to this row's own member, so the row has to outlive the
        // call. leaveOut() sees to that by deleting rows later.
        connect(leaveOut, &QToolButton::clicked, this, [this] { m_view->leaveOut(m_file); });
        row->addWidget(leaveOut);
    }

    const DroppedPDF& file() const { return m_file; }
    // Repaints only on a real change, so the view can call this on every row each time the drag
    // state changes.
    void setHighlighted(bool on)
    {
        if (m_highlighted != on) {
            m_highlighted = on;
            update();
        }
    }
    void setLast(bool last)
    {
        if (m_last != last) {
            m_last = last;
            update();
        }
    }

protected:
    // Colors are resolved from the palette at each paint, unlike those in the style sheets. The
    // line along the bottom separates this row from the next one, so the last row goes without it.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        if (m_highlighted)
            painter.fillRect(rect(), Palette::accentSoft.resolve(palette()));
        if (!m_last) {
            painter.setPen(QPen(Palette::border.resolve(palette()), 1));
            painter.drawLine(56, height() - 1, width(), height() - 1);
        }
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            m_pressAt = event->position().toPoint();
    }
    // Starts a drag once the pointer, with the left button held, is at least the platform's drag
    // distance from the press; shorter moves are taken as an unsteady click. The distance is the
    // sum of both axes: 6 across and 5 down counts as 11.
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!(event->buttons() & Qt::LeftButton) ||
            (event->position().toPoint() - m_pressAt).manhattanLength() <
                QApplication::startDragDistance())
            return;
        // Has to come before exec(), because dragEnteredRow() does nothing while no file is set as
        // dragged. It also highlights this row, so the picture grabbed below shows the highlight.
        m_view->setDragging(m_file);
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        // The rows look only at whether a drag has text, not at what it says; which file is moving
        // is known from the view's dragged file. Without this text no row would accept the drag.
        data->setText(QUrl::fromLocalFile(m_file.path).toString());
        drag->setMimeData(data);
        drag->setPixmap(grab());
        // Blocks until the drag ends, while the rows' drag events go on being delivered. The list
        // may be in a new order when it returns.
        drag->exec(Qt::MoveAction);
        // A drop outside the rows (or a cancelled drag) ends the drag all the same.
        m_view->setDragging(std::nullopt);
    }
    // Reordering happens here, on entering a row, not on the drop. A text drag from elsewhere is
    // accepted too, but moves nothing, since the view has no dragged file then.
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        if (!event->mimeData()->hasText())
            return;
        event->setDropAction(Qt::MoveAction);
        event->accept();
        m_view->dragEnteredRow(m_file);
    }
    void dragMoveEvent(QDragMoveEvent* event) override
    {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }
    void dropEvent(QDropEvent* event) override
    {
        // The list was reordered while the drag entered rows; the drop moves nothing more.
        m_view->setDragging(std::nullopt);
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }

private:
    DropChoiceView* m_view;
    DroppedPDF m_file;
    QPoint m_pressAt;
    bool m_highlighted = false;
    bool m_last = false;
};

namespace {

// An open choice: a symbol tile, a title and a line under it; the whole card takes clicks.
QPushButton* choiceCard(const QString& symbol, const QString& title, const QString& subtitle,
                        QWidget* parent)
{
    // The labels are children laid out on top of the button, not its own text. That is why the
    // accessible name is set by hand, and why the tile and labels let mouse events through:
    // otherwise they would come between the pointer and the button.
    auto* card = new QPushButton(parent);
    card->setCursor(Qt::PointingHandCursor);
    card->setAccessibleName(title);
    card->setStyleSheet(
        QStringLiteral("QPushButton{background:%1;border:1px solid %2;border-radius:10px;}"
                       "QPushButton:hover{background:%3;}")
            .arg(css(Palette::surface), css(Palette::border), css(Palette::hoverFill)));
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(10);
    QLabel* tile =
        symbolTile(symbol, 15, Palette::accent.resolve(), 30, css(Palette::surface), 8, card);
    tile->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(tile);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    for (QLabel* label : {textLabel(title, 12.5, QFont::DemiBold, Palette::ink, card),
                          textLabel(subtitle, 11, QFont::Normal, Palette::muted, card)}) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(label);
    }
    row->addLayout(texts);
    row->addStretch();
    // A push button works out its height from its own text and icon, not from a layout inside it.
    // Without this minimum, the fixed vertical policy could cut off the two lines of text.
    card->setMinimumHeight(row->sizeHint().height());
    return card;
}

} // namespace

// Builds all widgets once, in order from top to bottom. The default name and folder are not set
// here but on the first show, so both are still empty when the constructor ends.
DropChoiceView::DropChoiceView(QList<DroppedPDF> files, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::CustomizeWindowHint),
      m_files(std::move(files))
{
    setObjectName(QStringLiteral("DropChoiceView"));
    setFixedWidth(kPanelWidth);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#DropChoiceView{background:%1;}").arg(css(Palette::backdrop)));
    // The default chooser. The dialog answers a cancel with an empty string, which becomes "none"
    // here so that chooseFolder() can tell it from a folder.
    m_chooseFolder = [this](const QString& start) -> std::optional<QString> {
        const QString chosen = QFileDialog::getExistingDirectory(this, QString(), start);
        if (chosen.isEmpty())
            return std::nullopt;
        return chosen;
    };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(16);
    // Ties the window to the size its contents ask for. When a row is left out or the error line
    // appears, the panel shrinks or grows by itself and can't be resized by hand.
    column->setSizeConstraint(QLayout::SetFixedSize);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(symbolTile(QStringLiteral("doc.on.doc.fill"), 18, Palette::accent.resolve(),
                                 40, css(Palette::accentSoft), 10, this));
    auto* headerTexts = new QVBoxLayout;
    headerTexts->setSpacing(2);
    m_countLabel = textLabel({}, 19, QFont::Black, Palette::ink, this);
    m_pagesLabel = textLabel({}, 12, QFont::Normal, Palette::muted, this);
    headerTexts->addWidget(m_countLabel);
    headerTexts->addWidget(m_pagesLabel);
    header->addLayout(headerTexts);
    header->addStretch();
    column->addLayout(header);

    // File list.
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("fileList"));
    list->setAttribute(Qt::WA_StyledBackground);
    list->setStyleSheet(QStringLiteral("#fileList{background:%1;}").arg(css(Palette::surface)));
    m_rowsLayout = new QVBoxLayout(list);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    m_rowsLayout->setSizeConstraint(QLayout::SetMinAndMaxSize);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("fileScroll"));
    scroll->setWidget(list);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The panel's width less the column's margins of 22 on both sides: 560 - 44 = 516. A change to
    // those margins has to be made here as well.
    scroll->setFixedWidth(kPanelWidth - 44);
    // Up to this height the area can follow its rows; a longer list scrolls, so many files don't
    // make the panel ever taller.
    scroll->setMaximumHeight(kListMaxHeight);
    scroll->setStyleSheet(
        QStringLiteral("#fileScroll{background:%1;border:1px solid %2;border-radius:10px;}")
            .arg(css(Palette::surface), css(Palette::border)));
    column->addWidget(scroll);

    // Merge section.
    auto* merge = new QWidget(this);
    merge->setObjectName(QStringLiteral("mergeSection"));
    merge->setAttribute(Qt::WA_StyledBackground);
    merge->setStyleSheet(
        QStringLiteral("#mergeSection{background:%1;border:1px solid %2;border-radius:12px;}")
            .arg(css(Palette::accentSoft, 55), css(Palette::accent, 35)));
    auto* mergeColumn = new QVBoxLayout(merge);
    mergeColumn->setContentsMargins(14, 14, 14, 14);
    mergeColumn->setSpacing(10);
    auto* mergeTitle = new QHBoxLayout;
    mergeTitle->setSpacing(10);
    mergeTitle->addWidget(symbolTile(QStringLiteral("arrow.triangle.merge"), 15, Qt::white, 30,
                                     css(Palette::accent), 8, merge));
    auto* mergeTexts = new QVBoxLayout;
    mergeTexts->setSpacing(1);
    mergeTexts->addWidget(
        textLabel(tr("Merge into one PDF"), 13.5, QFont::DemiBold, Palette::ink, merge));
    mergeTexts->addWidget(textLabel(tr("In the order above; your files stay as they are."), 11.5,
                                    QFont::Normal, Palette::muted, merge));
    mergeTitle->addLayout(mergeTexts);
    mergeTitle->addStretch();
    mergeColumn->addLayout(mergeTitle);

    auto* nameLine = new QHBoxLayout;
    nameLine->setSpacing(8);
    m_nameField = new QLineEdit(merge);
    m_nameField->setPlaceholderText(tr("Name"));
    // updateMergeState() uses the folder label, the merge button and the error widgets, which
    // don't exist yet at this point. The field must stay empty until they do, as setting text here
    // would already call it.
    connect(m_nameField, &QLineEdit::textChanged, this, [this] { updateMergeState(); });
    nameLine->addWidget(m_nameField, 1);
    nameLine->addWidget(
        textLabel(QStringLiteral(".pdf"), 12, QFont::Normal, Palette::muted, merge));
    mergeColumn->addLayout(nameLine);

    auto* folderLine = new QHBoxLayout;
    folderLine->setSpacing(6);
    folderLine->addWidget(
        symbolLabel(QStringLiteral("folder"), 11, Palette::muted.resolve(), merge));
    auto* folderLabel = new ElidedLabel(merge);
    folderLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    folderLabel->setStyleSheet(
        QStringLiteral("color:%1;background:transparent;").arg(css(Palette::muted)));
    // The member is a plain QLabel pointer because the eliding class is local to this source file.
    // updateMergeState() casts it back, so nothing but an ElidedLabel may be stored in it.
    m_folderLabel = folderLabel;
    folderLine->addWidget(folderLabel, 1);
    auto* change = new QPushButton(tr("Change…"), merge);
    change->setFlat(true);
    change->setCursor(Qt::PointingHandCursor);
    change->setStyleSheet(
        QStringLiteral("QPushButton{color:%1;border:none;background:transparent;}")
            .arg(css(Palette::accent)));
    connect(change, &QPushButton::clicked, this, &DropChoiceView::chooseFolder);
    folderLine->addWidget(change);
    m_mergeButton = new QPushButton(tr("Merge"), merge);
    m_mergeButton->setMinimumWidth(70 + 24);
    m_mergeButton->setMinimumHeight(30);
    m_mergeButton->setDefault(true);
    m_mergeButton->setStyleSheet(
        QStringLiteral(
            "QPushButton{background:%1;color:white;border:none;border-radius:7px;padding:0 12px;"
            "font-weight:600;}QPushButton:disabled{background:%2;}")
            .arg(css(Palette::accent), css(Palette::accent, 45)));
    connect(m_mergeButton, &QPushButton::clicked, this, &DropChoiceView::merge);
    folderLine->addWidget(m_mergeButton);
    mergeColumn->addLayout(folderLine);

    m_errorLine = new QWidget(merge);
    auto* errorRow = new QHBoxLayout(m_errorLine);
    errorRow->setContentsMargins(0, 0, 0, 0);
    errorRow->setSpacing(6);
    errorRow->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 11,
                                    Palette::red.resolve(), m_errorLine));
    m_errorLabel = textLabel({}, 11.5, QFont::Normal, Palette::red, m_errorLine);
    m_errorLabel->setWordWrap(true);
    errorRow->addWidget(m_errorLabel, 1);
    m_errorLine->hide();
    mergeColumn->addWidget(m_errorLine);
    column->addWidget(merge);

    // Open choices.
    auto* choices = new QHBoxLayout;
    choices->setSpacing(10);
    QPushButton* tabs = choiceCard(QStringLiteral("rectangle.stack"), tr("Open in tabs"),
                                   tr("One window, a tab each"), this);
    QPushButton* windows = choiceCard(QStringLiteral("macwindow.on.rectangle"),
                                      tr("Open in separate windows"), tr("A window each"), this);
    tabs->setAutoDefault(false);
    windows->setAutoDefault(false);
    connect(tabs, &QPushButton::clicked, this, &DropChoiceView::openInTabs);
    connect(windows, &QPushButton::clicked, this, &DropChoiceView::openInWindows);
    choices->addWidget(tabs, 1);
    choices->addWidget(windows, 1);
    column->addLayout(choices);

    // Bottom line.
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    bottom->addWidget(cancel);
    column->addLayout(bottom);

    // These three come last because they fill in widgets made above. Rows go first into the
    // layout; header and merge controls then get their first state from the list.
    rebuildRows();
    updateHeader();
    updateMergeState();
}

QString DropChoiceView::name() const
{
    return m_nameField->text();
}

QStringList DropChoiceView::paths() const
{
    QStringList out;
    for (const DroppedPDF& file : m_files)
        out << file.path;
    return out;
}

// Makes one new row for each file. Old rows are deleted later rather than at once, so that a row
// whose event is still being handled isn't destroyed under it.
void DropChoiceView::rebuildRows()
{
    for (DropChoiceRow* row : std::as_const(m_rows))
        row->deleteLater();
    m_rows.clear();
    for (const DroppedPDF& file : std::as_const(m_files))
        m_rows << new DropChoiceRow(this, file);
    placeRows();
}

// Puts the row widgets in the order of the list. Rows are moved, never rebuilt: the dragged row
// is the source of a running drag.
void DropChoiceView::placeRows()
{
    // Taking a widget out of the layout neither hides nor deletes it. All rows are taken out
    // first, so adding them again in list order gives the layout that same order.
    for (DropChoiceRow* row : std::as_const(m_rows))
        m_rowsLayout->removeWidget(row);
    for (int i = 0; i < m_files.size(); ++i) {
        for (DropChoiceRow* row : std::as_const(m_rows)) {
            if (row->file() == m_files.at(i)) {
                m_rowsLayout->addWidget(row);
                // Set anew on each pass, because a move or a removal can make another row the last
                // one, and that row must lose its separator.
                row->setLast(i == m_files.size() - 1);
                row->setHighlighted(m_dragging && *m_dragging == row->file());
                row->show();
                break;
            }
        }
    }
}

// Files that can't be opened count as PDFs but add no pages: files of 3, 0 and 12 pages give "3
// PDFs" and 15 pages in all.
void DropChoiceView::updateHeader()
{
    int pages = 0;
    for (const DroppedPDF& file : std::as_const(m_files))
        pages += file.pages;
    m_countLabel->setText(tr("%1 PDFs").arg(m_files.size()));
    m_pagesLabel->setText(tr("%1 pages in all. What should happen with them?").arg(pages));
}

// Brings the merge section in line with the name, folder, error and file count. Nothing watches
// those members, so code that changes one of them has to call this afterwards; only typing in the
// name field does so by itself.
void DropChoiceView::updateMergeState()
{
    m_mergeButton->setEnabled(canMerge(int(m_files.size()), m_nameField->text()));
    static_cast<ElidedLabel*>(m_folderLabel)
        ->setFullText(homeRelativePath(m_folder));
    m_errorLabel->setText(m_error);
    m_errorLine->setVisible(!m_error.isEmpty());
}

// The flag keeps a second show from overwriting a name the person has typed or a folder they have
// picked.
void DropChoiceView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The defaults follow the file that is first when the panel comes up, not later changes.
    if (!m_defaultsSet) {
        m_defaultsSet = true;
        m_folder = defaultMergeFolder(m_files);
        m_nameField->setText(defaultMergeName(m_files));
        // Setting the name calls this only when the text really changes. With an empty default
        // name there would be no signal, and the folder line would stay blank without this call.
        updateMergeState();
    }
}

// Return runs the merge, also when it was typed in the name field, since a line edit passes that
// key on to its parents. While the button is disabled, the key is taken and does nothing.
void DropChoiceView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        close();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (m_mergeButton->isEnabled())
            merge();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

// Called for each row the drag enters, so the list changes step by step under the pointer. When
// the dragged row enters itself, moveDroppedPDF() answers false and the layout is left alone.
void DropChoiceView::dragEnteredRow(const DroppedPDF& target)
{
    if (!m_dragging || !moveDroppedPDF(m_files, *m_dragging, target))
        return;
    placeRows();
}

// Takes a file when a drag starts and none when it ends. After a drop on a row it is called with
// none twice, from the drop and again when exec() returns; the second call changes nothing.
void DropChoiceView::setDragging(const std::optional<DroppedPDF>& dragging)
{
    m_dragging = dragging;
    for (DropChoiceRow* row : std::as_const(m_rows))
        row->setHighlighted(m_dragging && *m_dragging == row->file());
}

// Removes every entry equal to the file, and the rows that show it. The list may fall below two
// files, or to none; the merge button is then disabled, but the panel stays open.
void DropChoiceView::leaveOut(const DroppedPDF& file)
{
    m_files.removeAll(file);
    // Going backwards keeps the indexes still to be visited valid while rows are taken out.
    for (qsizetype i = m_rows.size() - 1; i >= 0; --i) {
        if (m_rows.at(i)->file() == file) {
            m_rows.at(i)->hide();
            // The call usually comes from a button inside this very row, and `file` refers to the
            // row's own member. Deleting at once would destroy both while they are in use, so the
            // row is only hidden now and deleted when control is back in the event loop.
            m_rows.takeAt(i)->deleteLater();
        }
    }
    placeRows();
    updateHeader();
    updateMergeState();
}

// The chooser starts from the current folder. When it answers none, the folder, the flag and the
// display all stay as they were.
void DropChoiceView::chooseFolder()
{
    if (const std::optional<QString> chosen = m_chooseFolder(m_folder)) {
        m_folder = *chosen;
        m_folderChosen = true;
        updateMergeState();
    }
}

// Checks the conditions again because it can be called without the button, and because the
// button's state doesn't take an empty folder into account. The typed name goes through
// mergeBaseName() first, so "a/b" is merged as "a-b" and can't point into another folder.
void DropChoiceView::merge()
{
    if (m_folder.isEmpty() || !canMerge(int(m_files.size()), m_nameField->text()))
        return;
    const MergeResult result =
        mergeDroppedPDFs(paths(), m_folder, mergeBaseName(m_nameField->text()));
    if (!result.error.isEmpty()) {
        m_error = result.error;
        updateMergeState();
        return;
    }
    // The path comes from the result, not from the name field, as the written file may carry a
    // number: "name 2.pdf" when "name.pdf" is taken.
    emit mergedFileReady(result.path);
    close();
}

// Sends the paths in the order now shown, after any moves and removals, and closes once the signal
// has been emitted. openInWindows() works the same way with its own signal.
void DropChoiceView::openInTabs()
{
    emit openInTabsRequested(paths());
    close();
}

void DropChoiceView::openInWindows()
{
    emit openInWindowsRequested(paths());
    close();
}

} // namespace parvel
