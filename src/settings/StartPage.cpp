/*
 * Builds the page of a new tab: a card for drops with four action tiles, rows of templates and
 * phone files, and a grid of recent PDFs. Most choices pass to the host, the templates or the
 * inbox and then emit done(), which tells the owner that the page has served its purpose. Panels
 * and drops can run their own event loops, so their handlers work on a copy of the host and check
 * that the page still exists before emitting. The template and phone rows are refilled in place,
 * while the recent list is fixed at construction. Thumbnails are rendered on worker threads and
 * handed back through a watcher.
 */
#include "settings/StartPage.h"

#include "window/AppStyle.h"
#include "utilities/PictureFiles.h"
#include "window/RowButton.h"
#include "platform/ShowInFolder.h"
#include "handoff/PhoneInbox.h"
#include "pdf/Document.h"
#include "pdf/Render.h"
#include "platform/HomePath.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "utilities/Templates.h"
#include "window/ColumnGrid.h"
#include "window/MiddleElidedLabel.h"
#include "platform/PlainToolTip.h"
#include "window/MnemonicText.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace parvel {
namespace {

// The drop card is allowed 80 more than this. With its inner margin of 40 on each side, its
// contents line up with the 760 of the other sections.
constexpr int kSectionWidth = 760;
constexpr QSizeF kThumbBox(240, 320); // the largest a recent thumbnail is drawn, in points

QFont sizedFont(const QWidget* widget, qreal size, QFont::Weight weight)
{
    QFont font = widget->font();
    font.setPixelSize(qRound(size));
    font.setWeight(weight);
    return font;
}

QLabel* textLabel(const QString& text, qreal size, QFont::Weight weight, const DynamicColor& color,
                  QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Some of these texts are folder names. As plain text, a name with angle brackets in it isn't
    // read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(sizedFont(label, size, weight));
    QPalette palette = label->palette();
    // The colour is worked out once, here, from the parent's palette.
    palette.setColor(QPalette::WindowText, color.resolve(parent->palette()));
    label->setPalette(palette);
    label->setForegroundRole(QPalette::WindowText); // not a button's text colour inside one
    return label;
}

QLabel* symbolLabel(const QString& symbol, int size, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    const qreal ratio = parent->devicePixelRatioF();
    // Drawn in device pixels and then marked with the ratio, so it stays sharp: a size of 34 on a
    // screen with ratio 2 gives a 68-pixel image shown at 34.
    QPixmap pixmap = QPixmap::fromImage(Symbols::image(symbol, qRound(size * ratio), color));
    pixmap.setDevicePixelRatio(ratio);
    label->setPixmap(pixmap);
    label->setFixedSize(size, size);
    return label;
}

// The first page of a PDF fitted into the thumbnail box; null when it can't be read. Runs on a
// worker thread.
QImage renderFirstPage(const QString& path, qreal ratio)
{
    // No exception may leave the worker: the future would keep it and throw it again from result()
    // in the user interface's thread. A null image stands for every failure instead.
    try {
        const pdf::Document document = pdf::Document::open(path);
        if (document.pageCount() < 1)
            return {};
        const pdf::Page page = document.page(0);
        QSizeF size = page.cropBox().size();
        // A page turned by 90 or 270 degrees shows its sides swapped: a crop box of 612 × 792
        // appears as 792 × 612.
        if (page.rotation() % 180 != 0)
            size.transpose();
        // Guards the divisions below against an empty crop box.
        if (size.width() <= 0 || size.height() <= 0)
            return {};
        pdf::RenderOptions options;
        // The smaller factor keeps both sides within the box. A page of 612 × 792 gives 0.392 and
        // 0.404, so 0.392 wins and the page comes out at about 240 × 311 points. With a ratio of 2
        // the image has twice as many pixels each way.
        options.scale = std::min(kThumbBox.width() / size.width(), kThumbBox.height() / size.height()) * ratio;
        QImage image = pdf::render(page, options);
        // With the ratio set, RecentThumb can read the size back in points.
        image.setDevicePixelRatio(ratio);
        return image;
    } catch (const std::exception&) {
        return {};
    }
}

// Thumbnails are drawn two at a time at most, so a page of twelve never crowds the workers the
// documents' own pages use.
QThreadPool& thumbnailPool()
{
    // Made on first use and not deleted. The destructor of a QThreadPool waits for its running
    // work, so this way a slow render can't hold up the program's exit.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(2);
        return p;
    }();
    return *pool;
}

// One of the four large buttons of the drop zone: white symbol and title on the accent colour.
class ActionTile : public QAbstractButton {
public:
    // The translated title is also the object name, so the name used to find a tile changes with
    // the language.
    ActionTile(const QString& symbol, const QString& title, QWidget* parent)
        : QAbstractButton(parent), m_symbol(symbol)
    {
        setText(title);
        setObjectName(title);
        setAccessibleName(title);
        setCursor(Qt::PointingHandCursor);
        setFont(sizedFont(this, 13, QFont::DemiBold));
        setMinimumHeight(42);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    // Margin 16, symbol room 20, gap 8, the text, margin 16: a title 100 wide asks for 160.
    // paintEvent places the parts by the same numbers, so change both together.
    QSize sizeHint() const override
    {
        return {16 + 20 + 8 + fontMetrics().horizontalAdvance(text()) + 16, 42};
    }

protected:
    // QAbstractButton has no look of its own, so the pressed state and the keyboard focus have to
    // be drawn here too.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 10, 10);
        const DynamicColor& fill = isDown() ? Palette::accentPressed : Palette::accent;
        painter.fillPath(shape, fill.resolve(palette()));
        if (hasFocus()) {
            painter.setPen(QPen(Qt::white, 1.5));
            painter.drawPath(shape.translated(0, 0));
        }
        const QImage symbol = Symbols::image(m_symbol, qRound(14 * devicePixelRatioF()), Qt::white);
        // The symbol is 14 wide but centred in a space of 20, so its middle lies at 26 from the
        // left edge.
        const QRectF symbolFrame(16, 0, 20, height());
        QRectF symbolRect(0, 0, 14, 14);
        symbolRect.moveCenter(symbolFrame.center());
        painter.drawImage(symbolRect, symbol);
        painter.setPen(Qt::white);
        painter.setFont(font());
        // The title gets what the symbol and the margins leave: 194 in a tile 254 wide. A longer
        // translation is cut with an ellipsis and doesn't run over the edge.
        const QRect textRect(16 + 20 + 8, 0, width() - (16 + 20 + 8) - 16, height());
        painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                         fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
    }

private:
    QString m_symbol;
};

// The card that takes dropped files: the card colour with a dashed border, the accent tint and
// an accent border while a drag with files hovers over it.
class DropCard : public QWidget {
public:
    // Both functions are called without a test for empty, so they must be set before the card can
    // receive a drag, as makeDropZone does.
    std::function<void(bool over)> hovered;
    std::function<void(const QList<QUrl>& urls)> dropped;

    explicit DropCard(QWidget* parent) : QWidget(parent) { setAcceptDrops(true); }
    // Changes only how the card looks. StartPage::setDragOver calls it, together with the change
    // of the arrow.
    void setOver(bool over)
    {
        m_over = over;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half the pen's width of 1.5, so the whole border falls inside the widget and isn't
        // clipped at its edge.
        const QRectF inner = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        QPainterPath shape;
        shape.addRoundedRect(inner, 18, 18);
        painter.fillPath(shape, (m_over ? Theme::accentTint : Theme::card).resolve(palette()));
        QPen border((m_over ? Theme::accent : Theme::hairline).resolve(palette()), 1.5);
        // 7 / 1.5 is about 4.67 pen widths, which at a width of 1.5 makes a dash of 7 pixels; the
        // gap comes to 5 in the same way.
        border.setDashPattern({7 / 1.5, 5 / 1.5}); // the pattern counts in pen widths
        painter.setPen(border);
        painter.drawPath(shape);
    }
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        // Left unaccepted, so Qt sends this card neither the moves nor the drop of a drag that
        // carries no URLs.
        if (!event->mimeData()->hasUrls())
            return;
        event->acceptProposedAction();
        hovered(true);
    }
    void dragLeaveEvent(QDragLeaveEvent*) override { hovered(false); }
    // The page hears of the drop through `dropped`. The timer is tied to the card, so the call
    // lapses if the card is deleted first.
    void dropEvent(QDropEvent* event) override
    {
        // Qt sends no leave event after a drop, so the highlight has to be taken off here.
        hovered(false);
        QList<QUrl> files;
        for (const QUrl& url : event->mimeData()->urls()) {
            // Web addresses are left out. A drag of nothing but links ends as an empty list, which
            // handleDrop ignores.
            if (url.isLocalFile())
                files << url;
        }
        event->acceptProposedAction();
        // The drop is answered at once; what it starts asks the person, so it runs after it.
        QTimer::singleShot(0, this, [this, files] { dropped(files); });
    }

private:
    bool m_over = false;
};

// A recent PDF's first page on a white card. It is drawn on a worker the first time the card is
// painted, so only the cards scrolled into view cost a render.
class RecentThumb : public QWidget {
public:
    RecentThumb(const QString& path, QWidget* parent) : QWidget(parent), m_path(path)
    {
        setFixedHeight(160);
        // The thumbnail covers most of its button. Letting the mouse through makes a click on it a
        // click on the button.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    const QImage& image() const { return m_image; }
    // The watcher doubles as the mark that a render was asked for. It stays set afterwards, so a
    // PDF that couldn't be read isn't tried again at each paint.
    bool isRequested() const { return m_watcher != nullptr; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Asking from the paint event ties the work to being visible. The card is drawn blank now
        // and once more when the image arrives.
        if (!m_watcher)
            request();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Leaves room for the shadow, which spreads 4 and sits 2 lower: it needs 4 at the sides, 2
        // at the top and 6 at the bottom, within the 5, 2 and 7 kept here.
        const QRectF card = QRectF(rect()).adjusted(5, 2, -5, -7);
        // A soft shadow below the card: black at 8 % spread over 4 points, 2 points down.
        for (int step = 4; step >= 1; --step) {
            QPainterPath shadow;
            shadow.addRoundedRect(card.translated(0, 2).adjusted(-step, -step, step, step), 6 + step, 6 + step);
            // In whole numbers 255 * 8 / 100 is 20, and a quarter of it is 5 for each of the four
            // layers. They overlap near the card, where the shadow adds up to its darkest, and
            // thin out towards the edge.
            painter.fillPath(shadow, QColor(0, 0, 0, 255 * 8 / 100 / 4));
        }
        QPainterPath shape;
        shape.addRoundedRect(card, 6, 6);
        painter.fillPath(shape, Qt::white);
        // Null while the render runs and after one that failed; the card then stays plain white.
        if (!m_image.isNull()) {
            const QRectF room = card.adjusted(4, 4, -4, -4);
            QSizeF size = m_image.deviceIndependentSize();
            // Fits the page into the card without distorting it. In a column 140 wide the room is
            // 122 × 143, so an image of 240 × 311 is limited by its height and drawn at about 110
            // × 143.
            size.scale(room.size(), Qt::KeepAspectRatio);
            QRectF target(QPointF(), size);
            target.moveCenter(room.center());
            painter.drawImage(target, m_image);
        }
        painter.setPen(QPen(Theme::hairline.resolve(palette()), 1));
        painter.drawPath(shape);
    }

private:
    void request()
    {
        // A child of this widget, so it goes when the thumbnail goes and no result is delivered to
        // a deleted card.
        m_watcher = new QFutureWatcher<QImage>(this);
        connect(m_watcher, &QFutureWatcher<QImage>::finished, this, [this] {
            m_image = m_watcher->result();
            update();
        });
        // Started after the connection above, so the end of a quick render can't be missed. The
        // worker gets its own copies of the path and the ratio and touches nothing of the widget.
        m_watcher->setFuture(QtConcurrent::run(&thumbnailPool(), renderFirstPage, m_path,
                                               devicePixelRatioF()));
    }

    QString m_path;
    QImage m_image;
    QFutureWatcher<QImage>* m_watcher = nullptr;
};

// A recent PDF: its thumbnail, its name and the folder it is in.
RowButton* makeRecentButton(const QUrl& url, QWidget* parent)
{
    // The path is taken as a local file's. It serves the thumbnail, the name and the tool tip.
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    auto* button = new RowButton(parent);
    button->setObjectName(QStringLiteral("recentItem"));
    // Drops only the last extension, so "plan.v2.pdf" is shown as "plan.v2".
    button->setAccessibleName(info.completeBaseName());
    button->setToolTip(plainToolTip(homeRelativePath(path)));
    auto* stack = new QVBoxLayout(button);
    stack->setContentsMargins(0, 0, 0, 4);
    stack->setSpacing(6);
    // The thumbnail, the name and the folder are all laid out inside the button and let the mouse
    // through, so the whole tile reacts as one.
    stack->addWidget(new RecentThumb(path, button));
    auto* name = new MiddleElidedLabel(info.completeBaseName(), button);
    name->setObjectName(QStringLiteral("name"));
    name->setFont(sizedFont(name, 12, QFont::Medium));
    name->setAlignment(Qt::AlignHCenter);
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    stack->addWidget(name);
    // Only the last folder of the path is named here, since the tool tip holds the longer path.
    QLabel* folder = textLabel(info.absoluteDir().dirName(), 10.5, QFont::Normal,
                               Theme::tertiaryText, button);
    folder->setObjectName(QStringLiteral("folder"));
    folder->setAlignment(Qt::AlignHCenter);
    folder->setAttribute(Qt::WA_TransparentForMouseEvents);
    stack->addWidget(folder);
    return button;
}

// Adds a section that grows to its maximum width and stays in the middle beyond it.
void addCentred(QBoxLayout* stack, QWidget* section)
{
    section->setSizePolicy(QSizePolicy::Expanding, section->sizePolicy().verticalPolicy());
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // With 1000 against 1 on either side the section takes nearly the whole width until it meets
    // its maximum. What is left then goes to the two stretches equally, which centres it.
    row->addWidget(section, 1000);
    row->addStretch(1);
    stack->addLayout(row);
}

// Empties a row of buttons. A button may be the one whose menu asked for this, still inside its
// own event handler, so it goes once that has returned.
void clearRow(QBoxLayout* row)
{
    // takeAt hands the layout item to the caller, hence the delete below. The item doesn't own its
    // widget, which is dealt with separately.
    while (QLayoutItem* item = row->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // Taken out of its parent at once, so the old button can't be found among the new ones
            // while it waits to be deleted.
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
}

} // namespace

// The inbox is kept by reference and must outlive the page. The recent list is the page's own and
// isn't refreshed later.
StartPage::StartPage(Host host, QList<QUrl> recent, PhoneInbox& inbox, QWidget* parent)
    : QWidget(parent), m_host(std::move(host)), m_recent(std::move(recent)), m_inbox(inbox)
{
    setObjectName(QStringLiteral("startPage"));
    setWindowTitle(tr("New Tab"));
    setMinimumSize(700, 500);
    // Controls of the page take the accent colour.
    QPalette tinted = palette();
    // Both colours are resolved before setPalette, so they come from the palette the page
    // inherited and not from the one being built.
    tinted.setColor(QPalette::Highlight, Theme::accent.resolve(palette()));
    tinted.setColor(QPalette::Window, Theme::well.resolve(palette()));
    setPalette(tinted);
    setAutoFillBackground(true);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the view, so with the horizontal bar off it only ever
    // scrolls up and down.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page paints the background. A viewport filling its own would cover that colour.
    scroll->viewport()->setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(40, 0, 40, 40);
    stack->setSpacing(28);
    stack->addWidget(makeHeader(), 0, Qt::AlignHCenter);
    addCentred(stack, makeDropZone());

    m_templates = makeSection(QStringLiteral("templates"), tr("Start from a template"), QString());
    // Relies on makeSection giving the inner widget the name "row" and a box layout. The result
    // isn't tested, so a change there must be matched here and for the phone row.
    m_templateRow = qobject_cast<QBoxLayout*>(m_templates->findChild<QWidget*>("row")->layout());
    addCentred(stack, m_templates);
    m_phone = makeSection(QStringLiteral("phone"), tr("From your iPhone"), QStringLiteral("iphone"));
    m_phoneRow = qobject_cast<QBoxLayout*>(m_phone->findChild<QWidget*>("row")->layout());
    addCentred(stack, m_phone);
    // With no recent PDFs the section isn't made at all, unlike the two above, which exist hidden
    // and can appear later.
    if (!m_recent.isEmpty())
        addCentred(stack, makeRecentSection());
    stack->addStretch();
    scroll->setWidget(content);

    // Both rows must exist before these calls, which fill them and decide whether their sections
    // are visible.
    reloadTemplates();
    reloadPhoneFiles();
    // The inbox can change while the page is open. The connection ends with the page, so a later
    // change doesn't reach a deleted one.
    connect(&m_inbox, &PhoneInbox::filesChanged, this, &StartPage::reloadPhoneFiles);
}

QWidget* StartPage::makeHeader()
{
    auto* header = new QWidget(this);
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 40, 0, 0);
    column->setSpacing(6);
    auto* icon = new QLabel(header);
    icon->setPixmap(appIcon().pixmap(64, 64));
    icon->setFixedSize(64, 64);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    QLabel* title = textLabel(tr("What would you like to open?"), 26, QFont::Black,
                              Theme::primaryText, header);
    title->setObjectName(QStringLiteral("title"));
    column->addWidget(title, 0, Qt::AlignHCenter);
    return header;
}

QWidget* StartPage::makeDropZone()
{
    auto* card = new DropCard(this);
    // Kept as a plain widget; setDragOver casts it back to DropCard, so nothing else may be stored
    // here.
    m_dropZone = card;
    card->setObjectName(QStringLiteral("dropZone"));
    card->setMaximumWidth(kSectionWidth + 80);
    // As tall as what it holds: on a laptop screen the sections below, Recent among them, must
    // start within the window's first view.
    card->hovered = [this](bool over) { setDragOver(over); };
    card->dropped = [this](const QList<QUrl>& urls) { handleDrop(urls); };

    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(40, 24, 40, 24);
    column->setSpacing(16);
    column->addStretch();
    // Starts in the quiet colour. setDragOver draws the same symbol at the same size of 34 in the
    // accent colour and back.
    m_arrow = symbolLabel(QStringLiteral("arrow.down.doc"), 34,
                          Theme::secondaryText.resolve(palette()), card);
    m_arrow->setObjectName(QStringLiteral("arrow"));
    column->addWidget(m_arrow, 0, Qt::AlignHCenter);
    column->addWidget(textLabel(tr("Drop PDFs or pictures here"), 16, QFont::DemiBold,
                                Theme::primaryText, card),
                      0, Qt::AlignHCenter);
    column->addWidget(textLabel(tr("PDFs open in tabs, pictures become one PDF"), 12.5,
                                QFont::Normal, Theme::secondaryText, card),
                      0, Qt::AlignHCenter);

    auto* tiles = new QWidget(card);
    // Two columns with a gap of 12 make each tile 254 wide at this maximum.
    tiles->setMaximumWidth(520);
    tiles->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* grid = new QGridLayout(tiles);
    grid->setContentsMargins(0, 8, 0, 0);
    grid->setSpacing(12);
    auto* open = new ActionTile(QStringLiteral("folder"), tr("Open a PDF…"), tiles);
    auto* blank = new ActionTile(QStringLiteral("doc.badge.plus"), tr("New blank PDF"), tiles);
    auto* screenshot =
        new ActionTile(QStringLiteral("camera.viewfinder"), tr("From a screenshot"), tiles);
    auto* pictures =
        new ActionTile(QStringLiteral("photo.on.rectangle"), tr("PDF from pictures…"), tiles);
    grid->addWidget(open, 0, 0);
    grid->addWidget(blank, 0, 1);
    grid->addWidget(screenshot, 1, 0);
    grid->addWidget(pictures, 1, 1);
    column->addWidget(tiles, 0, Qt::AlignHCenter);
    column->addStretch();

    // The open panel is modal here, so a cancelled one keeps the tab, as the pictures panel does.
    connect(open, &QAbstractButton::clicked, this, [this] {
        // The page may be closed while the panel is open. done() is emitted only if a document was
        // chosen and the page is still there.
        const QPointer<StartPage> self(this);
        const Host host = m_host; // the panel runs its own event loop, and the tab may go meanwhile
        if (host.openWithPanel() && self)
            emit self->done();
    });
    // There is no panel to cancel here, so the page is always done after this.
    connect(blank, &QAbstractButton::clicked, this, [this] {
        m_host.newDocument();
        emit done();
    });
    // The capture goes on by itself; the tab doesn't wait for it.
    connect(screenshot, &QAbstractButton::clicked, this, [this] {
        m_host.newFromScreenshot();
        emit done();
    });
    connect(pictures, &QAbstractButton::clicked, this, &StartPage::choosePictures);
    return card;
}

// Makes a heading with an empty row under it and returns the section hidden. The caller finds the
// row by its name, and a reload fills and shows it. An empty symbol leaves the title alone.
QWidget* StartPage::makeSection(const QString& name, const QString& title, const QString& symbol)
{
    auto* section = new QWidget(this);
    section->setObjectName(name);
    section->setMaximumWidth(kSectionWidth);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    const DynamicColor& secondary = Theme::secondaryText;
    if (!symbol.isEmpty())
        heading->addWidget(symbolLabel(symbol, 14, secondary.resolve(palette()), section));
    heading->addWidget(textLabel(title, 13, QFont::DemiBold, secondary, section));
    heading->addStretch();
    column->addLayout(heading);
    auto* row = new QWidget(section);
    row->setObjectName(QStringLiteral("row"));
    auto* buttons = new QHBoxLayout(row);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(10);
    column->addWidget(row);
    section->hide();
    return section;
}

QWidget* StartPage::makeRecentSection()
{
    auto* section = new QWidget(this);
    section->setObjectName(QStringLiteral("recent"));
    // At the full 760 five columns fit, since 5 × 130 + 4 × 18 = 722, while six would need 870.
    section->setMaximumWidth(kSectionWidth);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(textLabel(tr("Recent"), 13, QFont::DemiBold, Theme::secondaryText, section));
    auto* items = new QWidget(section);
    // Columns 130 to 160 wide, 18 apart, as many as fit.
    auto* grid = new ColumnGrid(130, 160, 18, items);
    for (const QUrl& url : std::as_const(m_recent)) {
        RowButton* button = makeRecentButton(url, items);
        grid->addWidget(button);
        // The URL is copied into the handler, which doesn't depend on the list afterwards.
        connect(button, &QAbstractButton::clicked, this, [this, url] {
            m_host.openDocument(url.toLocalFile());
            emit done();
        });
        // Looking at the folder doesn't use up the page, so this emits no done(). The action
        // belongs to its button and goes with it.
        auto* show = new QAction(tr("Show in Folder"), button);
        connect(show, &QAction::triggered, button, [url] { showInFolder(url.toLocalFile()); });
        button->addAction(show);
        button->setContextMenuPolicy(Qt::ActionsContextMenu);
    }
    column->addWidget(items);
    return section;
}

// Empties the row and reads the template list again, so it can be called at any time: by the
// constructor, on each showing and after a deletion.
void StartPage::reloadTemplates()
{
    clearRow(m_templateRow);
    const QList<QUrl> templates = Templates::listTemplates();
    for (const QUrl& url : templates) {
        // A button takes an ampersand in its text as the mark of a shortcut key. The name comes
        // from a file and may contain one, hence literalMnemonicText.
        auto* button = new QPushButton(Symbols::icon(QStringLiteral("doc.on.doc")),
                                       literalMnemonicText(Templates::templateName(url)),
                                       m_templates);
        button->setObjectName(QStringLiteral("template"));
        button->setMinimumHeight(30);
        button->setStyleSheet(QStringLiteral("padding: 0 12px;"));
        connect(button, &QPushButton::clicked, this, [this, url] {
            Templates::openTemplateCopy(url);
            emit done();
        });
        auto* remove = new QAction(tr("Delete Template"), button);
        // The action sits on the button that deleteTemplate will have removed by reloading the
        // row. clearRow puts off the deletion for this case.
        connect(remove, &QAction::triggered, this, [this, url] { deleteTemplate(url); });
        button->addAction(remove);
        button->setContextMenuPolicy(Qt::ActionsContextMenu);
        m_templateRow->addWidget(button);
    }
    // clearRow took the old stretch as well, so it is added anew to keep the buttons at the left.
    m_templateRow->addStretch();
    m_templates->setVisible(!templates.isEmpty());
}

void StartPage::reloadPhoneFiles()
{
    clearRow(m_phoneRow);
    const std::vector<CloudFile>& files = m_inbox.files();
    // At most four files are offered; with six in the inbox, the first four of its list.
    const size_t shown = std::min<size_t>(files.size(), 4);
    for (size_t i = 0; i < shown; ++i) {
        // Copied, because the handler below runs later, when the inbox may hold another list.
        const CloudFile file = files[i];
        auto* button = new QPushButton(Symbols::icon(QStringLiteral("doc.richtext")), QString(), m_phone);
        button->setObjectName(QStringLiteral("phoneFile"));
        // The text on the button may be shortened, so the full name is kept for screen readers and
        // in the tool tip.
        button->setAccessibleName(file.name);
        button->setToolTip(plainToolTip(file.name));
        button->setMinimumHeight(30);
        button->setMaximumWidth(kSectionWidth / 4);
        button->setStyleSheet(QStringLiteral("padding: 0 12px;"));
        // Of the 190 a button may take, 60 are set aside for the icon and the padding, which
        // leaves 130 for the name. It is cut in the middle so that its end, with the extension,
        // stays readable. The button is made without text because its own font is needed to
        // measure this.
        button->setText(literalMnemonicText(button->fontMetrics().elidedText(
            file.name, Qt::ElideMiddle, kSectionWidth / 4 - 60)));
        connect(button, &QPushButton::clicked, this, [this, file] {
            m_inbox.openPhoneFile(file);
            emit done();
        });
        m_phoneRow->addWidget(button);
    }
    m_phoneRow->addStretch();
    // The section goes away when the inbox is emptied and comes back when a file arrives.
    m_phone->setVisible(shown > 0);
}

// The casts hold because makeDropZone stored a DropCard and a QLabel in these members.
void StartPage::setDragOver(bool over)
{
    m_over = over;
    static_cast<DropCard*>(m_dropZone)->setOver(over);
    // The colour is part of the picture, so the arrow is drawn again for each change instead of
    // being recoloured.
    const QColor color = (over ? Theme::accent : Theme::secondaryText).resolve(palette());
    const qreal ratio = devicePixelRatioF();
    QPixmap pixmap = QPixmap::fromImage(Symbols::image(QStringLiteral("arrow.down.doc"), qRound(34 * ratio), color));
    pixmap.setDevicePixelRatio(ratio);
    static_cast<QLabel*>(m_arrow)->setPixmap(pixmap);
}

void StartPage::choosePictures()
{
    const QPointer<StartPage> self(this);
    const Host host = m_host; // the panel runs its own event loop, and the tab may go meanwhile
    // An empty list means that the panel was cancelled, and the page then stays open for another
    // choice.
    const QStringList pictures = host.choosePictures();
    if (pictures.isEmpty())
        return;
    host.makePDFFromPictures(pictures);
    // Tested only now, since the page may have gone during the panel or while the PDF was being
    // made.
    if (self)
        emit self->done();
}

void StartPage::deleteTemplate(const QUrl& url)
{
    const QString name = Templates::templateName(url);
    QMessageBox ask(QMessageBox::Warning, QStringLiteral("Parvel"),
                    tr("Delete the template “%1”?").arg(name), QMessageBox::NoButton, this);
    // The question contains the template's name, which must not be read as markup.
    ask.setTextFormat(Qt::PlainText);
    ask.setObjectName(QStringLiteral("deleteTemplate"));
    ask.setInformativeText(tr("It moves to the trash, where you can still get it back."));
    QPushButton* remove = ask.addButton(tr("Move to Trash"), QMessageBox::DestructiveRole);
    // Cancel is the default, so pressing Enter deletes nothing.
    ask.setDefaultButton(ask.addButton(QMessageBox::Cancel));
    ask.exec();
    // Closing the box in some other way also ends here, because only the one button counts as a
    // yes.
    if (ask.clickedButton() != remove)
        return;
    // A template that can't go to the trash stays; its button shows it is still there.
    QFile::moveToTrash(url.toLocalFile());
    reloadTemplates();
}

void StartPage::handleDrop(const QList<QUrl>& urls)
{
    // Nothing usable was dropped, so the page stays.
    if (urls.isEmpty())
        return;
    const QPointer<StartPage> self(this);
    const Host host = m_host; // the pictures' questions run their own event loops
    QStringList pictures;
    // The list is gone through twice, for pictures and then for PDFs. Dropping a.pdf, b.png and
    // c.jpg makes one PDF from b and c first and then opens a.pdf. A file that is neither is
    // passed over.
    for (const QUrl& url : urls) {
        if (isPictureFile(url.toLocalFile()))
            pictures << url.toLocalFile();
    }
    // All pictures of one drop become one PDF, before the PDFs open.
    if (!pictures.isEmpty())
        host.makePDFFromPictures(pictures);
    for (const QUrl& url : urls) {
        if (isPDFPath(url.toLocalFile()))
            host.openDocument(url.toLocalFile());
    }
    // One done() for the whole drop, however many files it held, and none if the page went away
    // meanwhile.
    if (self)
        emit self->done();
}

void StartPage::showEvent(QShowEvent* event)
{
    // The templates folder may have changed since the page was made.
    reloadTemplates();
    QWidget::showEvent(event);
}

} // namespace parvel
