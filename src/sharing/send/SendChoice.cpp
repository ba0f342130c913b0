/*
 * Asks what to send and passes the answer on. A press of the toolbar button either sends the
 * remembered kind at once or opens a single popover under the button. While the popover is open it
 * measures the document and runs the compress tool on this computer, and both results appear as
 * the second lines of its rows. Picking a row closes the popover first and then calls
 * sendDocument, with the finished compressed copy if that row was picked. The popover can vanish
 * during a wait, so ownership of the copy passes through m_squeezed and m_handedOn.
 */
#include "sharing/send/SendChoice.h"

#include "document/DocState.h"
#include "platform/Palette.h"
#include "platform/Settings.h"
#include "platform/Symbols.h"
#include "tools/Compressor.h"
#include "tools/FileSize.h"
#include "window/Looks.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>

namespace parvel {
namespace {

constexpr qint64 kMailboxLimit = 10'000'000;
constexpr int kWidth = 330;

// A Settings object placed in the shared services takes precedence over the program's own, so a
// test's choice isn't stored in the real settings.
Settings& sendSettings()
{
    Settings* settings = SendServices::shared().settings;
    return settings ? *settings : Settings::shared();
}

// The colour is resolved once, against the label's palette at the time of the call, so a row that
// changes state has to call this again.
void setColour(QLabel* label, const DynamicColor& colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour.resolve(label->palette()));
    label->setPalette(palette);
}

} // namespace

QString asIsDetail(qint64 size, bool email)
{
    const QString text = byteText(size);
    // The comparison is strict and counts decimal bytes: 10,000,000 shows the size alone,
    // 10,000,001 adds the warning. Sharing never shows it, whatever the size.
    if (email && size > kMailboxLimit)
        return text + QCoreApplication::translate("SendChoice", ": over 10 MB, many mailboxes refuse it");
    return text;
}

QString compressedDetail(bool squeezing, std::optional<qint64> squeezedSize, bool cloudOnly)
{
    // The order of the tests matters: during the run there is no size yet, and without this test
    // first the row would already show one of the final texts.
    if (squeezing)
        return QCoreApplication::translate("SendChoice", "Working out its size…");
    if (squeezedSize)
        return QStringLiteral("≈ ") + byteText(*squeezedSize);
    if (cloudOnly)
        return QCoreApplication::translate("SendChoice", "Made on our server if you pick it: the PDF is uploaded then");
    return QCoreApplication::translate("SendChoice", "Already as small as it gets");
}

// ---- SendRow

SendRow::SendRow(const QString& symbol, const QString& title, QWidget* parent)
    : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 7, 10, 7);
    row->setSpacing(10);
    auto* icon = new QLabel(this);
    icon->setPixmap(Symbols::icon(symbol, Palette::brand).pixmap(15, 15));
    icon->setFixedWidth(22);
    icon->setAlignment(Qt::AlignCenter);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(1);
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setFont(systemFont(12.5, QFont::Medium));
    m_title->setTextFormat(Qt::PlainText);
    setColour(m_title, Palette::ink);
    m_detail = new QLabel(this);
    m_detail->setObjectName(QStringLiteral("detail"));
    m_detail->setFont(systemFont(11));
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setWordWrap(true);
    setColour(m_detail, Palette::muted);
    column->addWidget(m_title);
    column->addWidget(m_detail);
    row->addLayout(column, 1);
    // The labels cover much of the row, so mouse events are let through to the button beneath
    // them, which handles press and release.
    for (QLabel* label : {icon, m_title, m_detail})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SendRow::setDetail(const QString& detail)
{
    m_detail->setText(detail);
}

QString SendRow::detail() const
{
    return m_detail->text();
}

QSize SendRow::sizeHint() const
{
    return layout() ? layout()->sizeHint() : QAbstractButton::sizeHint();
}

// Draws the background alone; the icon and texts are child widgets that paint themselves on top. A
// pressed row therefore fades its background to 70 % while its text keeps full strength.
void SendRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isDown() ? 0.7 : 1.0);
    painter.fillPath(roundedRect(QRectF(rect()), 8), Palette::chip.resolve(palette()));
}

void SendRow::changeEvent(QEvent* event)
{
    // A row that can't be picked yet reads as such.
    if (event->type() == QEvent::EnabledChange)
        for (QLabel* label : {m_title, m_detail})
            setColour(label, isEnabled() ? (label == m_title ? Palette::ink : Palette::muted)
                                         : Palette::faint);
    QAbstractButton::changeEvent(event);
}

// ---- SendChoice

SendChoice::SendChoice(DocState& state, bool email, std::function<void()> close, QWidget* parent)
    : QFrame(parent, Qt::Popup), m_state(&state), m_email(email), m_close(std::move(close))
{
    setObjectName(QStringLiteral("sendChoice"));
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(8);

    m_title = new QLabel(title(), this);
    m_title->setFont(systemFont(13, QFont::DemiBold));
    column->addWidget(m_title);

    m_asIs = new SendRow(QStringLiteral("doc"), tr("This PDF as it is"), this);
    m_compressed = new SendRow(QStringLiteral("arrow.down.right.and.arrow.up.left"),
                               tr("A compressed copy"), this);
    m_flattened = new SendRow(QStringLiteral("square.stack.3d.down.forward"),
                              tr("A flattened copy (marks burned in)"), this);
    m_flattened->setDetail(tr("Notes, highlights and signatures can't be moved or removed"));
    const struct {
        SendRow* row;
        SendKind kind;
    } rows[] = {{m_asIs, SendKind::asIs},
                {m_compressed, SendKind::compressed},
                {m_flattened, SendKind::flattened}};
    for (const auto& [row, kind] : rows) {
        column->addWidget(row);
        // The lambda gets its own copy of the kind, because it outlives both the loop and the
        // local array.
        connect(row, &QAbstractButton::clicked, this, [this, kind = kind] { pick(kind); });
    }

    m_dontAsk = new QCheckBox(tr("Don't ask again"), this);
    m_dontAsk->setFont(systemFont(11.5));
    column->addSpacing(2);
    column->addWidget(m_dontAsk);

    // Both lines get a first text before anything is measured. m_squeezing starts out true, so the
    // compressed row begins disabled with its working text.
    setSize(0);
    refreshCompressed();
    // The size of the document as it is now, measured off the window's thread.
    const SendServices& services = SendServices::shared();
    OpenDocument* document = services.document ? services.document(state) : nullptr;
    m_measure = new DocumentSize(state, document, this);
    // Connected before the check starts, so no change is missed; the size is also read once
    // directly below, in case it is already known and no signal follows.
    connect(m_measure, &DocumentSize::bytesChanged, this, &SendChoice::setSize);
    m_measure->check();
    setSize(m_measure->bytes());
    // The task isn't kept: it runs to its first wait here and later resumes from the event loop,
    // guarding itself against a popover that has gone.
    prepare();
}

SendChoice::~SendChoice()
{
    // Closing the popover stops the compress run; a copy made for it and not sent goes.
    const SendServices& services = SendServices::shared();
    // m_squeezing is true from the start, even before a run exists, so the job id is what tells
    // whether there is something to call off.
    if (m_squeezing && !m_jobId.isEmpty() && services.here.cancelInEngine)
        services.here.cancelInEngine(m_jobId);
    // Each copy has a folder to itself, so the whole folder can go. After a pick of the compressed
    // row the copy belongs to sendDocument and must survive this.
    if (m_squeezed && !m_handedOn)
        QDir(QFileInfo(*m_squeezed).absolutePath()).removeRecursively();
}

QString SendChoice::title() const
{
    return m_email ? tr("What to send by email?") : tr("What to share?");
}

SendRow* SendChoice::row(SendKind kind) const
{
    switch (kind) {
    case SendKind::compressed: return m_compressed;
    case SendKind::flattened: return m_flattened;
    case SendKind::asIs: break;
    }
    return m_asIs;
}

void SendChoice::setSize(qint64 bytes)
{
    m_size = bytes;
    m_asIs->setDetail(asIsDetail(bytes, m_email));
}

// Called at the start and again when the run has ended. The row becomes pickable whatever the
// outcome, since a pick without a copy makes sendDocument run the tool then. The width is fixed,
// so a text that wraps differently changes the height, hence adjustSize.
void SendChoice::refreshCompressed()
{
    const std::optional<qint64> size =
        m_squeezed ? std::optional<qint64>(fileSize(*m_squeezed)) : std::nullopt;
    m_compressed->setDetail(compressedDetail(m_squeezing, size, m_cloudOnly));
    m_compressed->setEnabled(!m_squeezing);
    adjustSize();
}

QCoro::Task<void> SendChoice::prepare()
{
    // Members may be touched after a wait only if this pointer is still set, as the popover can be
    // closed and deleted in between.
    const QPointer<SendChoice> self(this);
    auto loading = loadSharedTools();
    const std::optional<Tool> tool = co_await std::move(loading);
    if (!self)
        co_return;
    // Without a tool or a document the run is skipped, but the lines after this block still end
    // the working state, so the row doesn't stay disabled.
    if (tool && m_state) {
        // Set before the run starts, so that the destructor can call the run off by this id at any
        // point of it.
        m_jobId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        auto run = compressHere(m_state, *tool, Compressor::levels(*tool).defaultID,
                                SendServices::shared().here, m_jobId);
        const LocalSqueeze squeeze = co_await std::move(run);
        if (!self) {
            // Closed meanwhile: the copy has nobody to go to.
            if (squeeze.file)
                QDir(QFileInfo(*squeeze.file).absolutePath()).removeRecursively();
            co_return;
        }
        m_squeezed = squeeze.file;
        m_cloudOnly = squeeze.result == LocalSqueeze::Result::cloudOnly;
    }
    m_squeezing = false;
    refreshCompressed();
    emit prepared();
}

void SendChoice::pick(SendKind kind)
{
    if (!m_state)
        return;
    // The row is disabled during the run, but pick is public and can be called without a click.
    if (kind == SendKind::compressed && m_squeezing)
        return;
    if (m_dontAsk->isChecked())
        rememberSendKind(sendSettings(), kind);
    // Everything needed after closing is copied into locals, because m_close may lead to the
    // deletion of this object.
    const QPointer<DocState> state = m_state;
    const bool email = m_email;
    std::optional<QString> file;
    if (kind == SendKind::compressed) {
        file = m_squeezed;
        // Must be set before m_close, or the destructor would delete the copy that sendDocument is
        // about to use. If another row is picked it stays false and the unused copy is removed.
        m_handedOn = true;
    }
    if (m_close)
        m_close();
    sendDocument(kind, state, email, file);
}

// ---- SendButton

SendButton::SendButton(DocState& state, bool email, QWidget* parent)
    : QToolButton(parent), m_state(&state), m_email(email)
{
    setObjectName(email ? QStringLiteral("sendEmail") : QStringLiteral("sendShare"));
    setAutoRaise(true);
    setIcon(Symbols::icon(email ? QStringLiteral("envelope") : QStringLiteral("square.and.arrow.up"),
                          Palette::ink2));
    setIconSize({16, 16});
    setToolTip(email ? tr("Send by email") : tr("Share (email, another app…)"));
    setAccessibleName(toolTip());
    connect(this, &QToolButton::clicked, this, &SendButton::press);
}

void SendButton::press()
{
    if (!m_state)
        return;
    const SendServices& services = SendServices::shared();
    const Settings& settings = services.settings ? *services.settings : Settings::shared();
    if (!readSendAsk(settings)) {
        sendRemembered(*m_state, m_email);
        return;
    }
    // The pointer clears itself when the popover is deleted, so a second press opens no second one
    // while the first exists.
    if (m_choice)
        return;
    const QPointer<SendButton> self(this);
    // The callback reaches the popover through the button and checks both, since either may
    // already be gone.
    auto* choice = new SendChoice(*m_state, m_email, [self] {
        if (self && self->m_choice)
            self->m_choice->close();
    }, this);
    choice->setAttribute(Qt::WA_DeleteOnClose);
    m_choice = choice;
    // The size has to be settled first, because the position below is worked out from it.
    choice->adjustSize();
    // Hangs under the button, its edge kept on the screen.
    const QPoint below = mapToGlobal(QPoint(width() / 2, height()));
    QRect frame(QPoint(below.x() - choice->width() / 2, below.y() + 2), choice->size());
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        // With a screen from 0 to 1919 and a width of 330, the left edge may be at most 1589: a
        // button centred at 1900 would give 1735 and is moved back to 1589. The inner max keeps
        // the upper bound from falling below the lower one on a very narrow screen, which
        // std::clamp requires.
        frame.moveLeft(std::clamp(frame.left(), area.left(),
                                  std::max(area.left(), area.right() - frame.width())));
    }
    choice->move(frame.topLeft());
    choice->show();
}

} // namespace parvel
