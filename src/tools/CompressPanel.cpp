/*
 * Draws the file-size button and the popup panel behind it, which compresses the open document in
 * place or into a separate copy. The button has the size checked every three seconds and shows
 * itself only from kShownFrom upwards; a click builds a new panel in a popup that deletes itself
 * on closing. The panel starts with a spinner and disabled buttons, then load() fetches the tool,
 * adds a row per level and exports the document for the size estimates. Compressing is a coroutine
 * that may outlive the popup, so it works on copies and guarded pointers.
 */
#include "tools/CompressPanel.h"

#include "document/DocState.h"
#include "document/DocumentController.h"
#include "platform/Palette.h"
#include "tools/FileSize.h"
#include "tools/SizeEstimator.h"
#include "window/BrandButton.h"
#include "window/Looks.h"
#include "window/SoftButton.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

namespace parvel {

namespace {
QProgressBar* spinner(QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 0); // indeterminate
    bar->setTextVisible(false);
    bar->setMaximumSize(60, 8);
    return bar;
}
} // namespace

// ---- a level row

LevelRow::LevelRow(const Compressor::Level& level, QWidget* parent)
    : QAbstractButton(parent), m_level(level)
{
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(level.label);
    setText(level.label);
}

void LevelRow::setOn(bool on)
{
    if (on == m_on)
        return;
    m_on = on;
    update();
}

void LevelRow::setEstimate(const QString& text)
{
    if (text == m_estimate)
        return;
    m_estimate = text;
    update();
}

QSize LevelRow::sizeHint() const
{
    // Room for two lines, because paintEvent wraps the hint.
    const int hintLines = m_level.hint ? 2 : 0;
    // 292 is the panel's fixed 320 less its two margins of 14. The 14 in the height is the inset
    // of 7 above and below that paintEvent uses, so the two must change together.
    return {292, 14 + QFontMetrics(systemFont(12.5)).height() +
                     hintLines * QFontMetrics(systemFont(10.5)).height()};
}

void LevelRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    p.fillPath(roundedRect(QRectF(rect()), 8),
               (m_on ? Palette::selected : Palette::chip).resolve(pal));
    QRectF inner = QRectF(rect()).adjusted(10, 7, -10, -7);
    // radio mark
    const QRectF mark(inner.left(), inner.top() + 1, 14, 14);
    if (m_on) {
        p.setPen(QPen(Palette::brand.resolve(pal), 1.5));
        // Moving in by half the pen's width of 1.5 keeps the whole ring inside its box of 14.
        p.drawEllipse(mark.adjusted(0.75, 0.75, -0.75, -0.75));
        p.setBrush(Palette::brand.resolve(pal));
        p.setPen(Qt::NoPen);
        p.drawEllipse(mark.adjusted(3.5, 3.5, -3.5, -3.5));
        p.setBrush(Qt::NoBrush);
    } else {
        p.setPen(QPen(Palette::faint.resolve(pal), 1.5));
        p.drawEllipse(mark.adjusted(0.75, 0.75, -0.75, -0.75));
    }
    // The estimate is placed first and the title gets what is left. In a row 292 wide the inner
    // edge is at 282; an estimate 60 wide starts at 222 and moves `right` to 214, so the title,
    // starting at 32, has 182.
    qreal right = inner.right();
    if (!m_estimate.isEmpty()) {
        QFont font = systemFont(11.5);
        p.setFont(font);
        p.setPen(Palette::muted.resolve(pal));
        const qreal w = QFontMetricsF(font).horizontalAdvance(m_estimate);
        p.drawText(QRectF(right - w, inner.top(), w, inner.height()),
                   Qt::AlignVCenter | Qt::AlignRight, m_estimate);
        right -= w + 8;
    }
    const qreal left = mark.right() + 8;
    const QFont title = systemFont(12.5, QFont::Medium);
    p.setFont(title);
    p.setPen(Palette::ink.resolve(pal));
    const qreal titleHeight = QFontMetricsF(title).height();
    p.drawText(QRectF(left, inner.top(), right - left, titleHeight),
               Qt::AlignLeft | Qt::AlignVCenter, m_level.label);
    if (m_level.hint) {
        p.setFont(systemFont(10.5));
        p.setPen(Palette::muted.resolve(pal));
        p.drawText(QRectF(left, inner.top() + titleHeight + 1, right - left,
                          inner.height() - titleHeight - 1),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, *m_level.hint);
    }
}

// ---- the panel

CompressPanel::CompressPanel(DocState& state, OpenDocument* document, DocumentSize* size,
                             std::function<void()> close, QWidget* parent)
    : QWidget(parent), m_state(&state), m_document(document), m_size(size),
      m_close(std::move(close))
{
    m_downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    m_estimator = new SizeEstimator(this);
    connect(m_estimator, &SizeEstimator::figuresChanged, this, &CompressPanel::showFigures);
    setFixedWidth(320);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(12);
    auto* title = new QLabel(tr("Compress this PDF"), this);
    title->setFont(systemFont(13, QFont::DemiBold));
    layout->addWidget(title);
    m_now = new QLabel(this);
    m_now->setFont(systemFont(11.5));
    QPalette muted = m_now->palette();
    muted.setColor(QPalette::WindowText, Palette::muted.resolve(palette()));
    m_now->setPalette(muted);
    // Shows a size of 0 when there is no size source. It is called once by hand, as the signal
    // only tells of later changes.
    auto showNow = [this] {
        m_now->setText(tr("Now %1.").arg(byteText(m_size ? m_size->bytes() : 0)));
    };
    showNow();
    // `this` as the context ends the connection with the panel; the size object belongs to the
    // button and lives on.
    if (m_size)
        connect(m_size, &DocumentSize::bytesChanged, this, showNow);
    layout->addWidget(m_now);

    m_levelBox = new QVBoxLayout;
    m_levelBox->setSpacing(6);
    layout->addLayout(m_levelBox);
    m_spinner = spinner(this);
    // Sits where the level rows will go, until setTool hides it.
    m_levelBox->addWidget(m_spinner, 0, Qt::AlignHCenter);

    m_status = new QWidget(this);
    auto* statusRow = new QHBoxLayout(m_status);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(6);
    statusRow->addWidget(spinner(m_status));
    auto* compressing = new QLabel(tr("Compressing…"), m_status);
    compressing->setFont(systemFont(12));
    compressing->setPalette(muted);
    statusRow->addWidget(compressing);
    statusRow->addStretch();
    m_status->hide();
    layout->addWidget(m_status);

    // The two buttons sit closer together than the rest and span the panel.
    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(6);
    m_compress = new BrandButton(tr("Compress this PDF"), 32, 8, Palette::brand, this);
    m_copy = new SoftButton(tr("Save a compressed copy…"), Palette::chip, Palette::ink, this);
    m_copy->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    buttons->addWidget(m_compress);
    buttons->addWidget(m_copy);
    layout->addLayout(buttons);
    // Both stay off until setTool has stored a tool and called setBusy.
    m_compress->setEnabled(false);
    m_copy->setEnabled(false);
    // The returned task is dropped: a QCoro task starts at once and runs on without its owner.
    connect(m_compress, &QAbstractButton::clicked, this, [this] { run(false); });
    connect(m_copy, &QAbstractButton::clicked, this, [this] { run(true); });
}

CompressPanel::~CompressPanel()
{
    // The panel owns the export made for the estimates and discards it when the popup goes.
    if (m_input)
        discardExport(*m_input);
}

// Rows are appended and old ones are not removed, so this is meant to be called once per panel, as
// load() does.
void CompressPanel::setTool(const Tool& tool)
{
    m_tool = tool;
    m_spinner->hide();
    const Compressor::Levels levels = Compressor::levels(tool);
    m_level = levels.defaultID;
    for (const Compressor::Level& level : levels.levels) {
        auto* row = new LevelRow(level, this);
        connect(row, &QAbstractButton::clicked, this, [this, id = level.id] { pick(id); });
        m_levelBox->addWidget(row);
        m_rows << row;
    }
    pick(m_level);
    // The flag keeps its value; the call is there to work out the buttons again now that m_tool is
    // set.
    setBusy(m_busy);
}

void CompressPanel::pick(const QString& id)
{
    // An id that matches no row is still stored and leaves all rows off.
    m_level = id; // a run already going keeps the level it started with
    for (LevelRow* row : m_rows)
        row->setOn(row->id() == id);
}

void CompressPanel::showFigures()
{
    for (LevelRow* row : m_rows) {
        const auto it = m_estimator->figures().constFind(row->id());
        // A level without a figure gets an empty text, which paintEvent leaves out, so figures may
        // arrive one at a time.
        row->setEstimate(it == m_estimator->figures().constEnd() ? QString() : it->label());
    }
}

void CompressPanel::setBusy(bool busy)
{
    m_busy = busy;
    m_status->setVisible(busy);
    // Not being busy isn't enough: without a tool the buttons stay off.
    m_compress->setEnabled(!busy && m_tool);
    m_copy->setEnabled(!busy && m_tool);
}

QCoro::Task<> CompressPanel::load()
{
    QPointer<CompressPanel> self(this);
    const std::optional<Tool> tool = co_await loadSharedTools();
    if (!self || !tool || !m_state)
        co_return; // offline: the spinner stays and the buttons stay off
    setTool(*tool);
    // Without presets there is no key to send a level under, so no estimates are made.
    if (!tool->presets)
        co_return;
    // An earlier export is discarded before its path is overwritten, as nothing else here would
    // remember it.
    if (m_input)
        discardExport(*m_input);
    m_input = exportDocument(*m_state, Compressor::baseName(*m_state));
    if (m_input)
        m_estimator->refresh(*tool, {*m_input}, {{tool->presets->key, m_level}});
}

QCoro::Task<> CompressPanel::run(bool saveCopy)
{
    if (!m_state)
        co_return;
    // Set before the first suspension, so a second click can't start another run from this panel.
    setBusy(true);
    QPointer<CompressPanel> self(this);
    // The panel may be deleted during the wait, so what is needed afterwards, the close callback
    // included, is copied now.
    QPointer<DocState> state = m_state;
    const QString downloads = m_downloads;
    auto close = m_close;
    // Taken before the pages are replaced, while the size is still the old one. Zero means
    // unknown, and the size is then worked out further down.
    const qint64 before = m_size ? m_size->bytes() : 0;
    // Named first: temporaries inside a co_await expression are destroyed twice by this compiler.
    auto compressing = Compressor::compress(state, m_level, false);
    const std::optional<QString> url = co_await std::move(compressing);
    // The run goes on even when the popover was closed meanwhile.
    auto done = [self] {
        if (self)
            self->setBusy(false);
    };
    if (!url || !state) {
        // The document may have gone while the result was made; the exported file has to be
        // discarded all the same.
        if (url)
            discardExport(*url);
        done();
        co_return;
    }
    // Only a success closes the popup; after a failure it stays open with its buttons on again.
    // Closing can delete the panel, so from here on it is touched only through done().
    if (close)
        close();
    if (!saveCopy) {
        Compressor::replacePages(*state, *url,
                                 before > 0 ? before : Compressor::currentSize(*state, nullptr));
        discardExport(*url);
        done();
        co_return;
    }
    const std::optional<QString> saved = Compressor::saveCopy(*state, *url, downloads);
    // Only after saveCopy, which reads the file that is discarded here.
    discardExport(*url);
    done();
    // When no copy was saved the run ends without a message.
    if (!saved)
        co_return;
    askAboutCopy(state, *saved);
}

void CompressPanel::askAboutCopy(DocState* state, const QString& copy)
{
    // The window is found through the document's view, not the panel, because the popup is closed
    // by now. Without a window the box blocks the whole application instead.
    QWidget* window = nullptr;
    if (DocStateView* view = state ? state->view() : nullptr)
        if (auto* widget = qobject_cast<QWidget*>(view->viewObject()))
            window = widget->window();
    auto* box = new QMessageBox(QMessageBox::Information, tr("Compressed copy saved"),
                                tr("Compressed copy saved"), QMessageBox::NoButton, window);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    box->setInformativeText(
        QStringLiteral("“%1”, %2").arg(QFileInfo(copy).fileName(), byteText(fileSize(copy))) +
        tr(", next to the original. Open it?"));
    QPushButton* open = box->addButton(tr("Open"), QMessageBox::AcceptRole);
    QPushButton* show = box->addButton(tr("Show in Folder"), QMessageBox::ActionRole);
    box->addButton(tr("Close"), QMessageBox::RejectRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so the answer is handled here. The box is the connection's context
    // and owns both buttons, so the captured pointers are valid when this runs. Close or Escape
    // matches neither branch and does nothing.
    connect(box, &QMessageBox::finished, box, [box, open, show, copy] {
        if (box->clickedButton() == open)
            QDesktopServices::openUrl(QUrl::fromLocalFile(copy));
        else if (box->clickedButton() == show)
            QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(copy).absolutePath()));
    });
    box->open();
}

// ---- the button

CompressButton::CompressButton(DocState& state, OpenDocument* document, QWidget* parent)
    : QAbstractButton(parent), m_state(state), m_document(document)
{
    setCursor(Qt::PointingHandCursor);
    setToolTip(tr("File size: click to compress this PDF"));
    setAccessibleName(tr("File size: click to compress this PDF"));
    m_size = new DocumentSize(state, document, this);
    connect(m_size, &DocumentSize::bytesChanged, this, &CompressButton::sizeChanged);
    connect(this, &QAbstractButton::clicked, this, &CompressButton::openPanel);
    m_timer.setInterval(3000);
    connect(&m_timer, &QTimer::timeout, m_size, &DocumentSize::check);
    m_timer.start();
    // Hidden until a size is known. The first check comes after the connections, so that its
    // result reaches sizeChanged.
    setVisible(false);
    m_size->check();
}

void CompressButton::sizeChanged(qint64 bytes)
{
    setVisible(bytes >= kShownFrom);
    // The width depends on the text, so going from one size to a longer one needs a new layout as
    // well as a repaint.
    updateGeometry();
    update();
}

QSize CompressButton::sizeHint() const
{
    QFont font = systemFont(11, QFont::Medium);
    const int text = QFontMetrics(font).horizontalAdvance(byteText(m_size->bytes()));
    // Margin 8, arrows 10, gap 4, the text, margin 8: a text 40 wide makes 70. paintEvent starts
    // its text at the same 8 + 10 + 4, so change both together.
    return {8 + 10 + 4 + text + 8, QFontMetrics(font).height() + 6};
}

void CompressButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.fillPath(roundedRect(r, r.height() / 2), Palette::chip.resolve(palette()));
    const QColor muted = Palette::muted.resolve(palette());
    p.setPen(QPen(muted, 1.4, Qt::SolidLine, Qt::RoundCap));
    // two arrows pointing inward: the symbol of making smaller
    const QPointF c(r.left() + 8 + 5, r.center().y());
    // Each arrow is a shaft that stops one pixel short of the centre and two short strokes from
    // its tip. The second is the first mirrored through the centre.
    p.drawLine(c + QPointF(-4, -4), c + QPointF(-1, -1));
    p.drawLine(c + QPointF(-1, -1), c + QPointF(-3.5, -1));
    p.drawLine(c + QPointF(-1, -1), c + QPointF(-1, -3.5));
    p.drawLine(c + QPointF(4, 4), c + QPointF(1, 1));
    p.drawLine(c + QPointF(1, 1), c + QPointF(3.5, 1));
    p.drawLine(c + QPointF(1, 1), c + QPointF(1, 3.5));
    QFont font = systemFont(11, QFont::Medium);
    p.setFont(font);
    p.setPen(muted);
    p.drawText(r.adjusted(8 + 10 + 4, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft,
               byteText(m_size->bytes()));
}

void CompressButton::openPanel()
{
    if (m_popup)
        m_popup->close();
    auto* popup = new QWidget(this, Qt::Popup);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    // run() keeps a copy of the close callback and may call it after the person has closed the
    // popup; the guard turns that into a no-op.
    QPointer<QWidget> guard(popup);
    m_panel = new CompressPanel(
        m_state, m_document, m_size,
        [guard] {
            if (guard)
                guard->close();
        },
        popup);
    layout->addWidget(m_panel);
    // Must come before the position is worked out, which uses the popup's width.
    popup->adjustSize();
    // Centred under the button with a gap of 4: for a button 80 wide and a popup 320 wide, x is 40
    // - 160 = -120 from the button's left edge.
    QPoint at = mapToGlobal(QPoint(width() / 2 - popup->width() / 2, height() + 4));
    // Kept on the screen: the button sits at the window's right edge.
    if (const QScreen* screen = this->screen()) {
        const QRect room = screen->availableGeometry();
        // On a screen from 0 to 1919 a popup 320 wide wanted at 1700 moves to 1599. The inner max
        // keeps the upper bound from falling below the lower one, which std::clamp requires; on a
        // screen narrower than the popup the left edge wins.
        at.setX(
            std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - popup->width())));
    }
    popup->move(at);
    popup->show();
    m_popup = popup;
    // Started after the popup is shown, so the spinner is visible while the tool is fetched.
    m_panel->load();
}

} // namespace parvel
