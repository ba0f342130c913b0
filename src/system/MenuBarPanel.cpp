/*
 * Builds a small frameless window with a header, a drop zone, two buttons and a list of recent
 * PDFs, and turns what the user does there into signals; it opens no document itself. popUp()
 * refreshes the list, fits the window to it and places it near the pointer. The buttons and row
 * clicks go through choose(), which hides the window before the signals go out. Files dropped on
 * the zone go to dropFiles(), which sorts them into pictures and PDFs and leaves the window open.
 */
#include "system/MenuBarPanel.h"

#include "window/AppStyle.h"
#include "utilities/PictureFiles.h"
#include "window/RowButton.h"
#include "platform/HomePath.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "window/MiddleElidedLabel.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

namespace parvel {
namespace {

QFont panelFont(const QFont& base, qreal pixels, QFont::Weight weight)
{
    QFont font = base;
    // Pixel sizes are whole numbers, so the 12.5 used for titles and file names becomes 13.
    font.setPixelSize(qRound(pixels));
    font.setWeight(weight);
    return font;
}

// A label of plain text (one line shortened in the middle when `Base` is MiddleElidedLabel), in
// one of the palette's colours when given one, recoloured whenever the appearance changes.
template <class Base>
class PaletteLabel : public Base {
public:
    PaletteLabel(const QString& text, const DynamicColor* color, QWidget* parent)
        : Base(text, parent), m_color(color)
    {
        this->setTextFormat(Qt::PlainText);
        // Clicks on the label reach the widget beneath it, so a recent row can be clicked on its
        // text too.
        this->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Inside a row (a button) a label would otherwise draw in the button text colour.
        this->setForegroundRole(QPalette::WindowText);
        recolour();
    }

protected:
    void changeEvent(QEvent* event) override
    {
        Base::changeEvent(event);
        if (event->type() == QEvent::PaletteChange)
            recolour();
    }

private:
    void recolour()
    {
        // setPalette() sends another PaletteChange, which comes back here through changeEvent();
        // the flag ends that loop after one pass. Without a colour the label keeps the inherited
        // palette.
        if (!m_color || m_recolouring)
            return;
        m_recolouring = true;
        QPalette own = this->palette();
        own.setColor(QPalette::WindowText, m_color->resolve(QApplication::palette()));
        this->setPalette(own);
        m_recolouring = false;
    }

    // Not owned, and read again at every appearance change, so it must point to a colour that
    // outlives the label, as the Theme ones do.
    const DynamicColor* m_color;
    bool m_recolouring = false;
};
using TextLabel = PaletteLabel<QLabel>;
using ElidedTextLabel = PaletteLabel<MiddleElidedLabel>;

// The dashed zone that takes dropped files.
class DropZone : public QWidget {
public:
    DropZone(MenuBarPanel* panel) : QWidget(panel), m_panel(panel)
    {
        setObjectName(QStringLiteral("dropZone"));
        setAcceptDrops(true);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(8, 18, 8, 18);
        layout->setSpacing(6);
        m_icon = new QLabel(this);
        m_icon->setAlignment(Qt::AlignCenter);
        layout->addWidget(m_icon);
        // DropZone has no Q_OBJECT of its own, so its texts are looked up in the translation
        // context of MenuBarPanel.
        auto* title = new TextLabel(MenuBarPanel::tr("Drop PDFs or pictures here"), nullptr, this);
        title->setFont(panelFont(font(), 12.5, QFont::DemiBold));
        title->setAlignment(Qt::AlignCenter);
        layout->addWidget(title);
        auto* note = new TextLabel(MenuBarPanel::tr("PDFs open, pictures become one PDF"),
                                      &Theme::secondaryText, this);
        note->setFont(panelFont(font(), 11, QFont::Normal));
        note->setAlignment(Qt::AlignCenter);
        layout->addWidget(note);
        refresh();
    }

    bool isOver() const { return m_over; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        // A drag without URLs, such as selected text, is left unaccepted: the zone neither lights
        // up nor receives the drop.
        if (!event->mimeData()->hasUrls())
            return;
        event->acceptProposedAction();
        setOver(true);
    }
    void dragMoveEvent(QDragMoveEvent* event) override
    {
        if (event->mimeData()->hasUrls())
            event->acceptProposedAction();
    }
    void dragLeaveEvent(QDragLeaveEvent*) override { setOver(false); }
    void dropEvent(QDropEvent* event) override
    {
        // A drop isn't followed by a leave event, so the highlight has to be cleared here as well.
        setOver(false);
        event->acceptProposedAction();
        m_panel->dropFiles(event->mimeData()->urls());
    }
    void changeEvent(QEvent* event) override
    {
        // The icon is a pixmap drawn in a fixed colour, so it has to be made again; the outline
        // and fill pick up new colours when they are painted.
        if (event->type() == QEvent::PaletteChange)
            refresh();
        QWidget::changeEvent(event);
    }
    void paintEvent(QPaintEvent*) override
    {
        const QPalette& colours = QApplication::palette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal line = 1.5;
        // A stroke is centred on its path. Moving the box in by half the line, 0.75 pixels, keeps
        // the whole stroke inside the widget.
        const QRectF box = QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2);
        QPainterPath path;
        path.addRoundedRect(box, 12, 12);
        painter.fillPath(path, (m_over ? Theme::accentTint : Theme::chip).resolve(colours));
        QPen pen((m_over ? Theme::accent : Theme::hairline).resolve(colours), line);
        // Dash lengths count in pen widths, so dividing by the line width gives dashes of 5 pixels
        // and gaps of 4.
        pen.setDashPattern({5 / line, 4 / line});
        painter.setPen(pen);
        painter.drawPath(path);
    }

private:
    void setOver(bool over)
    {
        // Both follow-ups are needed: refresh() replaces the icon's pixmap, update() repaints the
        // fill and the dashed outline.
        m_over = over;
        refresh();
        update();
    }
    void refresh()
    {
        const QColor colour =
            (m_over ? Theme::accent : Theme::secondaryText).resolve(QApplication::palette());
        m_icon->setPixmap(Symbols::icon(QStringLiteral("arrow.down.doc"), colour)
                              .pixmap(QSize(24, 24), devicePixelRatioF()));
    }

    MenuBarPanel* m_panel;
    QLabel* m_icon = nullptr;
    bool m_over = false;
};

} // namespace

MenuBarPanel::MenuBarPanel(std::function<QList<QUrl>()> loadRecent, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_loadRecent(std::move(loadRecent))
{
    setObjectName(QStringLiteral("menuBarPanel"));
    setWindowTitle(QStringLiteral("Parvel"));
    setFixedWidth(320);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);
    // The window takes its size from the layout, so its height follows the number of recent rows.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* icon = new QLabel(this);
    icon->setPixmap(appIcon().pixmap(QSize(22, 22), devicePixelRatioF()));
    icon->setFixedSize(22, 22);
    header->addWidget(icon);
    auto* name = new TextLabel(QStringLiteral("Parvel"), nullptr, this);
    name->setFont(panelFont(font(), 15, QFont::Black));
    header->addWidget(name);
    header->addStretch();
    auto* settings = new QToolButton(this);
    settings->setObjectName(QStringLiteral("settings"));
    settings->setAutoRaise(true);
    settings->setIcon(Symbols::icon(QStringLiteral("gearshape"), Palette::ink));
    settings->setToolTip(tr("Settings"));
    settings->setAccessibleName(tr("Settings"));
    connect(settings, &QToolButton::clicked, this, [this] {
        choose([this] {
            emit activateRequested();
            emit settingsRequested();
        });
    });
    header->addWidget(settings);
    layout->addLayout(header);

    layout->addWidget(new DropZone(this));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* open = new QPushButton(Symbols::icon(QStringLiteral("folder")), tr("Open…"), this);
    auto* blank = new QPushButton(Symbols::icon(QStringLiteral("doc.badge.plus")), tr("New PDF"), this);
    for (QPushButton* button : {open, blank}) {
        button->setMinimumHeight(32);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        buttons->addWidget(button);
    }
    connect(open, &QPushButton::clicked, this, [this] {
        choose([this] {
            emit activateRequested();
            emit openRequested();
        });
    });
    connect(blank, &QPushButton::clicked, this, [this] {
        choose([this] {
            emit activateRequested();
            emit newDocumentRequested();
        });
    });
    layout->addLayout(buttons);

    // Heading and rows share one parent widget, so reload() can hide them together when there is
    // nothing recent.
    m_recentSection = new QWidget(this);
    auto* section = new QVBoxLayout(m_recentSection);
    section->setContentsMargins(0, 2, 0, 0);
    section->setSpacing(6);
    auto* heading = new TextLabel(tr("Recent"), &Theme::secondaryText, m_recentSection);
    heading->setObjectName(QStringLiteral("recentHeading"));
    heading->setFont(panelFont(font(), 11, QFont::DemiBold));
    section->addWidget(heading);
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(1);
    section->addLayout(m_rows);
    layout->addWidget(m_recentSection);
    reload();
}

void MenuBarPanel::reload()
{
    m_recent = m_loadRecent ? m_loadRecent() : QList<QUrl>();
    // takeAt() only removes the item from the layout, so the row widget and the item are each
    // deleted here. The row's labels go with it as its children.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Asking for more entries than the list has is harmless: mid() then returns what there is.
    for (const QUrl& url : m_recent.mid(0, maxRecentRows))
        m_rows->addWidget(makeRecentRow(url));
    m_recentSection->setVisible(!m_recent.isEmpty());
}

QWidget* MenuBarPanel::makeRecentRow(const QUrl& url)
{
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    auto* row = new RowButton(m_recentSection);
    row->setObjectName(QStringLiteral("recentRow"));
    // Only the last suffix is cut off: "report.v2.pdf" is read out and shown as "report.v2".
    row->setAccessibleName(info.completeBaseName());
    row->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(8);
    auto* icon = new QLabel(row);
    icon->setPixmap(QFileIconProvider().icon(info).pixmap(QSize(20, 20), devicePixelRatioF()));
    icon->setFixedSize(20, 20);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* name = new ElidedTextLabel(info.completeBaseName(), nullptr, row);
    name->setObjectName(QStringLiteral("name"));
    name->setFont(panelFont(font(), 12.5, QFont::Normal));
    texts->addWidget(name);
    auto* folder = new ElidedTextLabel(homeRelativePath(info.absolutePath()),
                                    &Theme::tertiaryText, row);
    folder->setObjectName(QStringLiteral("folder"));
    folder->setFont(panelFont(font(), 10, QFont::Normal));
    texts->addWidget(folder);
    // The stretch gives the texts the width the icon leaves, within which the two labels shorten
    // themselves.
    layout->addLayout(texts, 1);
    // The path is captured by value, so the handler doesn't depend on the URL list, which reload()
    // replaces.
    connect(row, &RowButton::clicked, this, [this, path] {
        choose([this, path] {
            emit activateRequested();
            emit openFileRequested(path);
        });
    });
    connect(row, &QWidget::customContextMenuRequested, this, [this, row, path](const QPoint& at) {
        QMenu menu(row);
        menu.addAction(tr("Show in Folder"), this, [this, path] { emit revealRequested(path); });
        menu.exec(row->mapToGlobal(at));
    });
    return row;
}

void MenuBarPanel::popUp(const QPoint& pointer)
{
    // The rows must be in place and the size settled before the frame is computed, since the
    // position depends on the height.
    reload();
    adjustSize();
    QRect frame(pointer, size());
    // With a pointer on no known screen, the panel stays at the pointer unadjusted.
    if (const QScreen* screen = QGuiApplication::screenAt(pointer)) {
        const QRect room = screen->availableGeometry();
        // Below and right of the pointer where it fits, else above or left of it (a panel at the
        // foot of the screen opens upwards).
        if (frame.bottom() > room.bottom())
            frame.moveBottom(pointer.y());
        // On a free area of 1920 by 1080 at the origin, a 320 by 300 panel for a pointer at (1900,
        // 1060) would end at (2219, 1359). Both edges are too far, so its bottom right corner
        // moves to the pointer and its top left to (1581, 761).
        if (frame.right() > room.right())
            frame.moveRight(pointer.x());
        // Comes last, so that the top left corner wins when the panel fits on neither side. It
        // also pushes the panel down when the pointer is above the available area, as on a bar at
        // the top.
        frame.moveTop(qMax(frame.top(), room.top()));
        frame.moveLeft(qMax(frame.left(), room.left()));
    }
    move(frame.topLeft());
    show();
    raise();
    // The window needs the keyboard focus for Escape to reach keyPressEvent().
    activateWindow();
}

void MenuBarPanel::dropFiles(const QList<QUrl>& urls)
{
    // Remote URLs are left out, since the rest works on local paths only.
    QStringList files;
    for (const QUrl& url : urls) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            files << url.toLocalFile();
    }
    // Sent even when no usable file was dropped, and before the requests, so that the program can
    // come forward first.
    emit activateRequested();
    QStringList pictures;
    for (const QString& file : std::as_const(files)) {
        if (isPictureFile(file))
            pictures << file;
    }
    // Pictures go out as one list, to become a single PDF, while PDFs go out one by one. Two
    // pictures and a PDF give one picturesDropped with two paths, then one openFileRequested.
    // Files of neither kind are ignored.
    if (!pictures.isEmpty())
        emit picturesDropped(pictures);
    for (const QString& file : std::as_const(files)) {
        if (isPDFPath(file))
            emit openFileRequested(file);
    }
}

void MenuBarPanel::choose(const std::function<void()>& action)
{
    // This window stays on top of others, so it is hidden first; otherwise it could cover a dialog
    // the action opens, for as long as that dialog runs.
    hide();
    action();
}

void MenuBarPanel::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MenuBarPanel::paintEvent(QPaintEvent*)
{
    // A window without a frame draws its own edge.
    QPainter painter(this);
    const QPalette& colours = QApplication::palette();
    painter.fillRect(rect(), Theme::card.resolve(colours));
    painter.setPen(Theme::hairline.resolve(colours));
    // A one-pixel outline reaches one pixel beyond the rectangle's width and height. With the 1
    // taken off, a window 320 wide gets its edges in columns 0 and 319, both visible.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace parvel
