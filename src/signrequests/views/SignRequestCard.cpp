/*
 * Draws one signature request and runs its follow-up actions. rebuild() recreates the child
 * widgets from m_request, while m_busy and m_note live in the card, so refreshEnabled() can put an
 * action's state back on the new widgets. The actions go through run(), which sets the busy key,
 * awaits the service call, shows a note or failure and, on success, awaits the m_changed callback
 * before it frees the controls. That callback may call setRequest() or lead to the card's
 * deletion, so run() checks a QPointer after its awaits.
 */
#include "signrequests/views/SignRequestCard.h"

#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "signrequests/SignRequestCardRules.h"
#include "signrequests/views/SignRequestServices.h"
#include "signrequests/views/StatusPill.h"
#include "window/Looks.h"
#include "platform/PlainToolTip.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace parvel {
namespace {

namespace Rules = SignRequestCardRules;

// A one-line label that cuts its text with "…" to the room it gets.
class ElidedLabel : public QLabel {
public:
    ElidedLabel(const QString& text, int maxLines, QWidget* parent)
        : QLabel(parent), m_full(text), m_maxLines(maxLines)
    {
        setTextFormat(Qt::PlainText);
        setWordWrap(maxLines > 1);
        // Ignoring the width hint lets the layout make the label narrower than its text; otherwise
        // a long title would push the card wider.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setText(text);
    }
    QString fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        // Cuts from m_full and not from the text on show, so a label that grows wider gets its
        // words back. The width counts as at least 10 pixels, even before the label has any real
        // room.
        const QStringList lines = clampedLines(m_full, font(), qMax(10, width()), m_maxLines);
        const QString shown = lines.join(QLatin1Char('\n'));
        // Setting text triggers a new layout pass, so an unchanged cut is not set again; this
        // keeps a resize from causing further ones.
        if (shown != text())
            setText(shown);
    }
    // Width 0 lets the label shrink freely, while the height still follows the text and font.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

private:
    QString m_full;
    int m_maxLines;
};

// The signer's badge: a tinted circle with a number or a symbol in the signer's colour.
class SignerBadgeView : public QWidget {
public:
    SignerBadgeView(const SignerBadge& badge, CardTone tone, bool compact, QWidget* parent)
        : QWidget(parent), m_badge(badge), m_tone(tone), m_compact(compact)
    {
        const int side = compact ? 22 : 30;
        setFixedSize(side, side);
        // The badge is painted by hand, so assistive tools would find no text in it without this
        // name.
        setAccessibleName(badge.number ? QString::number(*badge.number) : badge.symbol);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor colour = cardToneColor(m_tone, palette());
        QColor tint = colour;
        tint.setAlphaF(0.14f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        painter.drawEllipse(QRectF(rect()));
        // A number wins over a symbol; the symbol is drawn only when the badge has no number.
        if (m_badge.number) {
            painter.setPen(colour);
            painter.setFont(systemFont(m_compact ? 10 : 12.5, QFont::Bold));
            painter.drawText(rect(), Qt::AlignCenter, QString::number(*m_badge.number));
            return;
        }
        const int glyph = m_compact ? 12 : 16;
        const QRect box(QPoint(0, 0), QSize(glyph, glyph));
        // Centres the glyph in whole pixels: in the compact badge of 22, rect().center() is 10 and
        // the centre of the 12-pixel box is 5, so the glyph starts at 5 and leaves 5 pixels on
        // either side. In the large badge the sums are 14 - 7 = 7.
        painter.drawImage(box.translated(rect().center() - box.center()),
                          Symbols::image(m_badge.symbol, glyph * devicePixelRatio(), colour)
                              .scaled(glyph, glyph, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }

private:
    SignerBadge m_badge;
    CardTone m_tone;
    bool m_compact;
};

} // namespace

SignRequestCard::SignRequestCard(SignRequest request, OpenSigned openSigned, Changed changed,
                                 bool compact, QWidget* parent)
    : QWidget(parent), m_request(std::move(request)), m_open(std::move(openSigned)),
      m_changed(std::move(changed)), m_compact(compact)
{
    m_layout = new QVBoxLayout(this);
    const int inset = compact ? 10 : 16;
    m_layout->setContentsMargins(inset, inset, inset, inset);
    m_layout->setSpacing(compact ? 8 : 12);
    rebuild();
}

void SignRequestCard::setRequest(SignRequest request)
{
    // m_busy and m_note are left alone, so a reload in the middle of an action keeps the controls
    // locked and the spinner turning.
    m_request = std::move(request);
    rebuild();
}

Pill* SignRequestCard::remindButton(int idx) const
{
    // Gives null for a signer without a Remind button, which callers have to expect.
    return m_reminds.value(idx);
}

void SignRequestCard::rebuild()
{
    // Taking an item out of the layout does not delete its widget, so both are disposed of. The
    // widget goes later, because the rebuild may have been set off by a signal from one of these
    // very buttons.
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    // These controls are not created for every request; clearing them first keeps a pointer to a
    // deleted button from surviving when the new state has none.
    m_reminds.clear();
    m_remindAll = nullptr;
    m_openSigned = nullptr;
    m_layout->addWidget(header());
    auto* signers = new QWidget(this);
    auto* column = new QVBoxLayout(signers);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(m_compact ? 6 : 9);
    for (const SignRequest::Signer& signer : m_request.signers)
        column->addWidget(signerRow(signer));
    m_layout->addWidget(signers);
    m_noteLabel = new QLabel(this);
    m_noteLabel->setTextFormat(Qt::PlainText);
    m_noteLabel->setWordWrap(true);
    m_noteLabel->setFont(systemFont(12));
    m_layout->addWidget(m_noteLabel);
    m_layout->addWidget(actionRow());
    // Comes last, since it writes to the note label and the buttons created above.
    refreshEnabled();
}

QWidget* SignRequestCard::header()
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* title = new ElidedLabel(m_request.title, 2, row);
    title->setFont(systemFont(m_compact ? 13 : 16, QFont::DemiBold));
    QPalette palette = title->palette();
    palette.setColor(QPalette::WindowText, Theme::textPrimary.resolve(palette));
    title->setPalette(palette);
    title->setObjectName(QStringLiteral("title"));
    texts->addWidget(title);
    auto* summary = new ElidedLabel(Rules::summaryLine(m_request), 1, row);
    summary->setFont(systemFont(m_compact ? 11 : 12.5));
    palette.setColor(QPalette::WindowText, Theme::textMuted.resolve(palette));
    summary->setPalette(palette);
    summary->setObjectName(QStringLiteral("summary"));
    texts->addWidget(summary);
    // The texts take the spare width through the stretch of 1, so the pill keeps its own size and
    // long titles are cut instead.
    layout->addLayout(texts, 1);
    layout->addSpacing(4);
    m_pill = new StatusPill(m_request.status, m_compact, row);
    layout->addWidget(m_pill, 0, Qt::AlignTop);
    return row;
}

QWidget* SignRequestCard::signerRow(const SignRequest::Signer& signer)
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->setAlignment(Qt::AlignTop);
    layout->addWidget(new SignerBadgeView(Rules::signerBadge(m_request, signer),
                                          Rules::signerTone(m_request, signer), m_compact, row),
                      0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* name = new ElidedLabel(signer.name, 1, row);
    name->setFont(systemFont(m_compact ? 12 : 14.5, QFont::DemiBold));
    QPalette palette = name->palette();
    palette.setColor(QPalette::WindowText, Theme::textPrimary.resolve(palette));
    name->setPalette(palette);
    texts->addWidget(name);
    auto* line = new ElidedLabel(Rules::signerLine(m_request, signer, m_compact), m_compact ? 1 : 2,
                                 row);
    line->setFont(systemFont(m_compact ? 10.5 : 12));
    const bool declined = signer.status == QLatin1String("declined");
    palette.setColor(QPalette::WindowText,
                     (declined ? Theme::danger : Theme::textMuted).resolve(palette));
    line->setPalette(palette);
    // The address is reachable here even when the line under the name is cut.
    line->setToolTip(plainToolTip(signer.email));
    line->setObjectName(QStringLiteral("signerLine"));
    texts->addWidget(line);
    layout->addLayout(texts, 1);
    if (Rules::remindShown(m_request, signer)) {
        auto* button = new Pill(tr("Remind"), Theme::accentSoft, Theme::accent, m_compact, row);
        button->setToolTip(plainToolTip(Rules::remindToolTip(signer)));
        // `signer` refers into m_request.signers, which setRequest() replaces, so the click
        // handler needs a copy of its own.
        const SignRequest::Signer copy = signer;
        connect(button, &QAbstractButton::clicked, this, [this, copy] { remind(copy); });
        // Keyed by the signer's idx, the same key refreshEnabled() and remindButton() look up.
        m_reminds.insert(signer.idx, button);
        layout->addWidget(button, 0, Qt::AlignTop);
    }
    return row;
}

QWidget* SignRequestCard::actionRow()
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // Only the "shown" flags are used here, hence the fixed false for an action in flight; the
    // "enabled" flags are applied by refreshEnabled().
    const CardControls shown = Rules::controls(m_request, false);
    if (shown.openSignedShown) {
        m_openSigned = new Pill(tr("Open Signed PDF"), Theme::accent,
                                dynamicColor(0xFFFFFF, 0xFFFFFF), m_compact, row);
        m_openSigned->setIcon(Symbols::icon(QStringLiteral("doc.badge.checkmark"), Qt::white));
        connect(m_openSigned, &QAbstractButton::clicked, this, &SignRequestCard::openSignedPDF);
        layout->addWidget(m_openSigned);
    }
    if (shown.remindAllShown) {
        m_remindAll = new Pill(tr("Remind All"), Theme::softFill, Theme::textPrimary, m_compact, row);
        connect(m_remindAll, &QAbstractButton::clicked, this, &SignRequestCard::remindAll);
        layout->addWidget(m_remindAll);
    }
    layout->addStretch(1);

    m_more = new QToolButton(row);
    m_more->setAutoRaise(true);
    m_more->setPopupMode(QToolButton::InstantPopup);
    m_more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    const int glyph = m_compact ? 14 : 18;
    m_more->setIcon(Symbols::icon(QStringLiteral("ellipsis.circle"), Theme::textMuted));
    m_more->setIconSize({glyph, glyph});
    m_more->setFixedSize(30, 26);
    m_more->setAccessibleName(tr("More"));
    m_more->setToolTip(tr("More"));
    m_menu = new QMenu(m_more);
    m_tracking = m_menu->addAction(Symbols::icon(QStringLiteral("globe")),
                                   tr("Open the tracking page"), this, [this] {
                                       // The address is worked out at the click from the current
                                       // m_request, and without one the click does nothing.
                                       if (const auto url = m_request.trackingURL())
                                           SignRequestServices::shared().openURL(*url);
                                   });
    m_tracking->setVisible(shown.trackingItemShown);
    m_record = m_menu->addAction(Symbols::icon(QStringLiteral("qrcode")),
                                 tr("Signing record (QR code page)"), this, [this] {
                                     if (const auto url = m_request.recordURL())
                                         SignRequestServices::shared().openURL(*url);
                                 });
    m_record->setVisible(shown.recordItemShown);
    QAction* divider = m_menu->addSeparator();
    m_cancel = m_menu->addAction(Symbols::icon(QStringLiteral("xmark.circle"), Theme::danger),
                                 tr("Cancel the Request…"), this, &SignRequestCard::confirmCancel);
    m_cancel->setVisible(shown.cancelItemShown);
    // The divider follows the cancel item, so the menu never ends in a bare line.
    divider->setVisible(shown.cancelItemShown);
    m_more->setMenu(m_menu);
    // With all three items hidden the menu would open empty, so its button goes too.
    m_more->setVisible(shown.trackingItemShown || shown.recordItemShown || shown.cancelItemShown);
    layout->addWidget(m_more);
    return row;
}

// Applies m_busy and m_note to whatever widgets exist now. It is called after a rebuild and at
// each stage of run(), and creates nothing, so it can be repeated freely.
void SignRequestCard::refreshEnabled()
{
    const bool inFlight = m_busy.has_value();
    const CardControls shown = Rules::controls(m_request, inFlight);
    for (const SignRequest::Signer& signer : m_request.signers)
        if (Pill* remind = m_reminds.value(signer.idx)) {
            remind->setEnabled(Rules::remindEnabled(signer, inFlight));
            // An empty m_busy equals no key, so nothing spins when idle. While one signer is being
            // reminded, only the button with that signer's key spins, though all the Remind
            // buttons learn that an action is in flight.
            remind->setSpinning(m_busy == Rules::remindKey(signer));
        }
    if (m_remindAll)
        m_remindAll->setEnabled(shown.remindAllEnabled);
    if (m_openSigned) {
        m_openSigned->setEnabled(shown.openSignedEnabled);
        m_openSigned->setSpinning(m_busy == QLatin1String("open"));
    }
    m_noteLabel->setVisible(m_note.has_value());
    if (m_note) {
        m_noteLabel->setText(*m_note);
        QPalette palette = m_noteLabel->palette();
        // Set on each refresh, because the same label shows failures in one colour and successes
        // in another.
        palette.setColor(QPalette::WindowText,
                         (m_noteIsError ? Theme::danger : Theme::success).resolve(palette));
        m_noteLabel->setPalette(palette);
    }
}

// Both parameters are taken by value on purpose: the coroutine's frame then owns `action`, and
// with it the captures its inner coroutine still reads after suspending. A reference would dangle
// once the caller returned.
QCoro::Task<> SignRequestCard::run(QString key, Action action)
{
    QPointer<SignRequestCard> self(this);
    m_busy = key;
    // The last action's note goes as soon as a new one starts, so an old failure is not taken for
    // the new result.
    m_note.reset();
    refreshEnabled();
    std::optional<QString> message;
    std::optional<QString> failure;
    try {
        auto running = action();
        message = co_await std::move(running);
    } catch (const std::exception& error) {
        // Only kept in a local here; the members are written after the check that the card still
        // exists.
        failure = signRequestFailureText(error);
    }
    if (!self)
        co_return;
    if (failure) {
        m_noteIsError = true;
        m_note = failure;
        // A failed action skips m_changed: the card keeps its request as it was and is free for
        // another try at once.
        m_busy.reset();
        refreshEnabled();
        emit actionFinished();
        co_return;
    }
    m_noteIsError = false;
    m_note = message;
    // Shows the note while m_busy is still set, so the person sees the result but the controls
    // stay locked until the reload has brought the new state.
    refreshEnabled();
    if (m_changed) {
        auto reloading = m_changed();
        co_await std::move(reloading);
    }
    // The reload may have dropped this request from the list and deleted the card with it;
    // actionFinished is then not emitted.
    if (!self)
        co_return;
    m_busy.reset();
    refreshEnabled();
    emit actionFinished();
}

void SignRequestCard::remind(const SignRequest::Signer& signer)
{
    // The lambda captures copies and not `this`, so the call can finish after the card is gone or
    // has been given another request.
    const SignRequest request = m_request;
    const QString name = signer.name;
    const int idx = signer.idx;
    run(Rules::remindKey(signer), [request, name, idx]() -> QCoro::Task<std::optional<QString>> {
        auto reminding = SignRequestServices::shared().remind(request, idx);
        const int reminded = co_await std::move(reminding);
        co_return Rules::remindNote(name, reminded);
    });
}

void SignRequestCard::remindAll()
{
    const SignRequest request = m_request;
    run(QStringLiteral("remindAll"), [request]() -> QCoro::Task<std::optional<QString>> {
        // No signer index is passed, which asks for everyone at once where remind() names a single
        // signer.
        auto reminding = SignRequestServices::shared().remind(request, std::nullopt);
        const int reminded = co_await std::move(reminding);
        co_return Rules::remindAllNote(reminded);
    });
}

void SignRequestCard::confirmCancel()
{
    // m_confirm is a QPointer and the box deletes itself on closing, so this blocks a second box
    // only while the first one exists.
    if (m_confirm)
        return;
    m_confirm = new QMessageBox(QMessageBox::Warning, tr("Cancel this request?"),
                                tr("Cancel this request?"), QMessageBox::NoButton, this);
    m_confirm->setTextFormat(Qt::PlainText);
    m_confirm->setInformativeText(tr("Their links stop working, and those who already have one "
                                     "get an email saying so."));
    QPushButton* cancel = m_confirm->addButton(tr("Cancel the Request"), QMessageBox::DestructiveRole);
    QPushButton* keep = m_confirm->addButton(tr("Keep It"), QMessageBox::RejectRole);
    // Return and Escape both lead to keeping the request; cancelling takes a deliberate choice of
    // the other button.
    m_confirm->setDefaultButton(keep);
    m_confirm->setEscapeButton(keep);
    m_confirm->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_confirm, &QMessageBox::buttonClicked, this, [this, cancel](QAbstractButton* button) {
        if (button == cancel)
            cancelRequest();
    });
    // open() returns at once and does not block, so the answer arrives through buttonClicked
    // above.
    m_confirm->open();
}

void SignRequestCard::cancelRequest()
{
    const SignRequest request = m_request;
    run(QStringLiteral("cancel"), [request]() -> QCoro::Task<std::optional<QString>> {
        auto cancelling = SignRequestServices::shared().cancel(request);
        co_await std::move(cancelling);
        // The service call gives no count to report, so the note is a fixed text; a thrown failure
        // skips it and reaches run().
        co_return Rules::cancelNote();
    });
}

void SignRequestCard::openSignedPDF()
{
    const SignRequest request = m_request;
    // Copied for the same reason as the request: a card deleted during the download can still hand
    // the file on.
    const OpenSigned open = m_open;
    run(QStringLiteral("open"), [request, open]() -> QCoro::Task<std::optional<QString>> {
        auto downloading = SignRequestServices::shared().downloadSigned(request);
        const QString path = co_await std::move(downloading);
        if (open)
            open(path);
        // No message means no note: run() cleared the old one, and the label stays hidden.
        // m_changed is still awaited, as after the other actions.
        co_return std::nullopt;
    });
}

} // namespace parvel
