/*
 * Builds a fixed-size window with actions and an account card on the left, templates and recent
 * PDFs on the right, and turns what the person picks into signals. Nothing is opened or created
 * here: a click or a drop emits a request and the window then closes, except when the open request
 * reports that nothing was opened or the dropped file is a picture. The columns are built once;
 * reload() fills in the template buttons and recent rows on show, on a change of the recent list
 * and when a window of the program gains focus. It deletes the old ones each time, so a pointer to
 * one must not be kept across a reload.
 */
#include "app/WelcomeWindow.h"

#include "window/MiddleElidedLabel.h"
#include "window/ThemedColor.h"
#include "window/WindowParts.h"

#include "cloud/card/AccountCard.h"

#include "window/AppStyle.h"
#include "sidebar/Empty.h"
#include "utilities/PictureFiles.h"
#include "app/RecentPDFs.h"
#include "window/RowButton.h"
#include "platform/ShowInFolder.h"
#include "platform/HomePath.h"
#include "platform/NotificationCenter.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "utilities/Templates.h"
#include "platform/PlainToolTip.h"
#include "platform/ShownText.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QWindow>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace parvel {
namespace {

QLabel* textLabel(const QString& text, int pixelSize, QFont::Weight weight,
                  const DynamicColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // File names are anyone's words: shown as they are, never as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    // The disabled look stays the style's, so that an unavailable row reads as one.
    setThemedColor(label, QPalette::WindowText, color, false);
    // Inside a row button the label would take the button's text role and lose its colour.
    label->setForegroundRole(QPalette::WindowText);
    // The labels lie on top of row buttons; letting the mouse through makes a click on the text
    // count as a click on the button beneath it.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// The symbol of an action row on its rounded tile.
class SymbolTile : public QWidget {
public:
    SymbolTile(const QString& symbol, QWidget* parent) : QWidget(parent), m_symbol(symbol)
    {
        setFixedSize(38, 38);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath tile;
        tile.addRoundedRect(QRectF(rect()), 10, 10);
        painter.fillPath(tile, adaptiveColor(0xEEF3FF, 0x1A2547, this));
        // The symbol is drawn in the brand blue whatever colours the theme's icon has.
        QPixmap pixmap = symbolIcon(m_symbol).pixmap(20, 20);
        // A second painter works on the pixmap itself: SourceIn keeps the symbol's alpha and
        // replaces its colour, so only the shape of the theme's icon survives. It must end before
        // the pixmap is drawn on the tile.
        QPainter tint(&pixmap);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(pixmap.rect(), brandColor());
        tint.end();
        // Centring uses the size in logical pixels. On a screen with ratio 2, a pixmap of 40 by 40
        // device pixels counts as 20 by 20, which gives an offset of (38 - 20) / 2 = 9; with the
        // raw size the offset would be -1.
        const QSizeF size = pixmap.deviceIndependentSize();
        painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), pixmap);
    }

private:
    QString m_symbol;
};

// A column filled with its own background colour.
QWidget* filledColumn(const DynamicColor& fill, int width, QWidget* parent)
{
    auto* column = new QWidget(parent);
    column->setFixedWidth(width);
    // A child widget shows its parent's background unless it fills its own, so without this the
    // Window colour set next would not appear.
    column->setAutoFillBackground(true);
    setThemedColor(column, QPalette::Window, fill);
    return column;
}

} // namespace

WelcomeWindow::WelcomeWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("welcome"));
    setWindowTitle(tr("Welcome to Parvel"));
    setAcceptDrops(true);

    // Like every window of the program it carries the menu bar, above its content.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->setSizeConstraint(QLayout::SetFixedSize); // the window takes its content's size
    m_menuBar = new QMenuBar(this);
    outer->setMenuBar(m_menuBar);
    auto* content = new QWidget(this);
    outer->addWidget(content);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(makeLeftColumn());
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedWidth(1);
    setThemedColor(divider, QPalette::WindowText, dynamicColor(0xE3E5EA, 0x2A2D33));
    row->addWidget(divider);
    row->addWidget(makeRightColumn());
    // The width is the sum of the left column, the divider and the right column, 741 in all. The
    // same 360 and 380 are passed to filledColumn() in makeLeftColumn() and makeRightColumn(), so
    // a change to one has to be made in both places.
    content->setFixedSize(360 + 1 + 380, 440);

    // Connected after the columns are made, because reload() uses the layouts and the stack that
    // makeRightColumn() and makeTemplatesSection() store in members.
    NotificationCenter::shared().observe(Notification::RecentChanged, this,
                                         [this](const QVariantMap&) { reload(); });
    // Whenever one of the program's windows comes forward, the list may have changed.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* window) {
        // The window is null when focus leaves the program altogether; there is nothing to refresh
        // for then.
        if (window)
            reload();
    });
}

QWidget* WelcomeWindow::makeLeftColumn()
{
    QWidget* column = filledColumn(Palette::card, 360, this);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* icon = new QLabel(column);
    icon->setPixmap(appIcon().pixmap(56, 56));
    icon->setFixedSize(56, 56);
    header->addWidget(icon);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    QLabel* title = textLabel(QStringLiteral("Parvel"), 26, QFont::Black, Palette::ink, column);
    title->setObjectName(QStringLiteral("title"));
    titles->addWidget(title);
    titles->addWidget(textLabel(tr("Read, mark up and edit PDFs"), 13, QFont::Normal, Palette::muted, column));
    header->addLayout(titles);
    header->addStretch();
    layout->addLayout(header);
    layout->addSpacing(28);

    RowButton* open = makeActionRow(QStringLiteral("doc.badge.plus"), tr("Open a PDF…"),
                                    tr("Or drop one on the Parvel icon"));
    connect(open, &RowButton::clicked, this, [this] {
        // The receiver answers through the pointer, so it has to be connected directly: the value
        // is read as soon as emit returns, and the variable is gone after this handler. If nobody
        // answers, it stays false and the window remains open, as it does after a cancelled
        // choice.
        bool opened = false;
        emit openRequested(&opened);
        if (opened)
            close();
    });
    RowButton* blank = makeActionRow(QStringLiteral("doc"), tr("New blank PDF"),
                                     tr("One A4 page to write and draw on"));
    connect(blank, &RowButton::clicked, this, [this] {
        emit newDocumentRequested();
        close();
    });
    m_tourRow = makeActionRow(QStringLiteral("graduationcap"), tr("Take the 1-minute tour"),
                              tr("On a practice PDF: try every tool"));
    connect(m_tourRow, &RowButton::clicked, this, [this] {
        emit tourRequested();
        close();
    });
    // Has to come after m_tourRow is made, since setTourAvailable() uses it without a check.
    setTourAvailable(WindowParts::has(WindowPart::tour));
    for (RowButton* action : {open, blank, m_tourRow})
        layout->addWidget(action);
    // Takes up the spare height, which keeps the account card at the bottom of the column.
    layout->addStretch();
    m_accountCard = new AccountCard(column);
    layout->addWidget(m_accountCard);
    return column;
}

void WelcomeWindow::setTourAvailable(bool available)
{
    // A disabled row emits no clicked signal, so the tooltip is what tells the person why; it is
    // cleared again once the tour is available.
    m_tourRow->setEnabled(available);
    m_tourRow->setToolTip(available ? QString() : tr("The tour isn't part of this version yet."));
}

RowButton* WelcomeWindow::makeActionRow(const QString& symbol, const QString& title,
                                        const QString& subtitle)
{
    auto* button = new RowButton(this);
    // The object name is the translated title, so looking a row up by name depends on the language
    // in use.
    button->setObjectName(title);
    // The button has no text of its own, only child labels, so assistive tools get its name from
    // here.
    button->setAccessibleName(title);
    auto* layout = new QHBoxLayout(button);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(12);
    layout->addWidget(new SymbolTile(symbol, button));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(textLabel(title, 14, QFont::DemiBold, Palette::ink, button));
    texts->addWidget(textLabel(subtitle, 12, QFont::Normal, Palette::muted, button));
    layout->addLayout(texts);
    layout->addStretch();
    return button;
}

QWidget* WelcomeWindow::makeRightColumn()
{
    QWidget* column = filledColumn(Palette::field, 380, this);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(14, 24, 14, 24);
    layout->setSpacing(8);
    // Above the recent PDFs, in the column that has room for it.
    QWidget* templates = makeTemplatesSection(column);
    templates->setContentsMargins(10, 0, 10, 12);
    layout->addWidget(templates);
    QLabel* heading = textLabel(tr("Recent"), 12, QFont::DemiBold, Palette::muted, column);
    heading->setContentsMargins(10, 0, 10, 0);
    layout->addWidget(heading);

    m_recentStack = new QStackedLayout;
    m_recentStack->setObjectName(QStringLiteral("recentStack"));
    auto* empty = new Empty(QStringLiteral("clock"), tr("Nothing yet"), tr("PDFs you open show up here."), column);
    empty->setObjectName(QStringLiteral("empty"));
    // The order of adding matters: the empty state becomes index 0 and the scrolling list index 1,
    // the numbers reload() switches between.
    m_recentStack->addWidget(empty);
    auto* scroll = new QScrollArea(column);
    scroll->setObjectName(QStringLiteral("recentList"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* list = new QWidget(scroll);
    list->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    m_rows = new QVBoxLayout(list);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(2);
    // This stretch stays the last item for good and pushes the rows to the top; reload() counts on
    // it being there.
    m_rows->addStretch();
    scroll->setWidget(list);
    m_recentStack->addWidget(scroll);
    layout->addLayout(m_recentStack, 1);
    return column;
}

// Makes the row without a parent; inserting it into m_rows in reload() hands it to the list
// widget, which then owns it.
RowButton* WelcomeWindow::makeRecentRow(const QUrl& url)
{
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    auto* button = new RowButton;
    button->setObjectName(QStringLiteral("recentRow"));
    // Only the last suffix is dropped, so "report.v2.pdf" is named "report.v2".
    button->setAccessibleName(info.completeBaseName());
    auto* layout = new QHBoxLayout(button);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(10);
    auto* icon = new QLabel(button);
    icon->setPixmap(QFileIconProvider().icon(info).pixmap(30, 30));
    icon->setFixedSize(30, 30);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    QLabel* name =
        textLabel(shownLine(info.completeBaseName(), 120), 13, QFont::Medium, Palette::ink, button);
    name->setObjectName(QStringLiteral("name"));
    texts->addWidget(name);
    auto* folder = new MiddleElidedLabel(homeRelativePath(info.absolutePath()), button);
    // The label may cut the middle out of a long path, so the tooltip carries the uncut text.
    folder->setToolTip(plainToolTip(folder->fullText()));
    folder->setObjectName(QStringLiteral("folder"));
    QFont font = folder->font();
    font.setPixelSize(11);
    folder->setFont(font);
    setThemedColor(folder, QPalette::WindowText, Palette::faint);
    folder->setForegroundRole(QPalette::WindowText);
    folder->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(folder);
    layout->addLayout(texts, 1);
    // The path is captured by value, because m_recent is replaced on the next reload.
    connect(button, &RowButton::clicked, this, [this, path] {
        emit openFileRequested(path);
        close();
    });
    return button;
}

QWidget* WelcomeWindow::makeTemplatesSection(QWidget* parent)
{
    m_templates = new QWidget(parent);
    auto* layout = new QVBoxLayout(m_templates);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(textLabel(tr("Start from a template"), 12, QFont::DemiBold,
                                Palette::muted, m_templates));
    auto* buttons = new QWidget(m_templates);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_templateButtons = row;
    layout->addWidget(buttons);
    // Hidden until reloadTemplates() finds at least one template, so that no heading stands above
    // an empty row.
    m_templates->hide();
    return m_templates;
}

void WelcomeWindow::reloadTemplates()
{
    // Taking an item out of a layout frees neither the item nor its widget, so both are deleted.
    // The stretch at the end has no widget, and deleting null does nothing. The loop empties the
    // layout completely, which is why the stretch is added again below, unlike the one in m_rows.
    while (QLayoutItem* item = m_templateButtons->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<QUrl> templates = Templates::listTemplates();
    for (const QUrl& url : templates) {
        auto* button = new QPushButton(Symbols::icon(QStringLiteral("doc.on.doc")),
                                       Templates::templateName(url),
                                       m_templates);
        // The url is copied into the handler, since the list it comes from ends with this method.
        connect(button, &QPushButton::clicked, this, [this, url] {
            emit templateRequested(url);
            close();
        });
        m_templateButtons->addWidget(button);
    }
    m_templateButtons->addStretch();
    m_templates->setVisible(!templates.isEmpty());
}

void WelcomeWindow::reload()
{
    reloadTemplates();
    m_recent = loadRecentPDFs();
    // Removes from the front until only the stretch is left: with three rows the count is 4, and
    // three rounds bring it to 1.
    while (m_rows->count() > 1) {
        QLayoutItem* item = m_rows->takeAt(0);
        delete item->widget();
        delete item;
    }
    // Inserting at i keeps the order of m_recent and moves the stretch along behind the rows.
    for (int i = 0; i < m_recent.size(); ++i)
        m_rows->insertWidget(i, makeRecentRow(m_recent[i]));
    m_recentStack->setCurrentIndex(m_recent.isEmpty() ? 0 : 1);
}

void WelcomeWindow::showEvent(QShowEvent* event)
{
    // The constructor loads nothing, so this is what fills the window before it is first seen.
    reload();
    QWidget::showEvent(event);
}

void WelcomeWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Without accepting here, Qt would deliver no drop. Any URL is let in at this point;
    // dropEvent() passes over those that are not local files.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void WelcomeWindow::dropEvent(QDropEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    event->acceptProposedAction();
    // Files are handled one by one, so two pictures give two picturesDropped signals with one path
    // each. The loop goes on after a file that closed the window, so the rest of a mixed drop is
    // still handed over.
    for (const QUrl& url : urls) {
        if (url.isLocalFile())
            handleDroppedFile(url.toLocalFile());
    }
}

void WelcomeWindow::handleDroppedFile(const QString& path)
{
    // Pictures leave the window open, while any other file is sent on as one to open, whatever its
    // type, and closes it.
    if (isPictureFile(path)) {
        emit picturesDropped({path});
        return;
    }
    emit openFileRequested(path);
    close();
}

} // namespace parvel
