/*
 * Shows the session's account state as one of three stacked rows and turns clicks into session
 * calls, page openings or notifications. The card builds its rows once; from then on
 * Session::changed leads to refresh(), which asks row() which state applies, refills the widgets
 * and switches the stack. Clicks don't touch the rows: they call signIn(), cancelSignIn() or
 * signOut() on the session, and the display follows when the session reports the change. The
 * widgets must exist before the first refresh(), and the stack's order must match the Row enum.
 * The account's label is painted by hand, with one set of measures shared by its size hint and its
 * painting.
 */
#include "cloud/card/AccountCard.h"

#include "window/WindowParts.h"

#include "cloud/CloudEnvironment.h"
#include "cloud/PDFAccount.h"
#include "cloud/Session.h"
#include "platform/NotificationCenter.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "window/Looks.h"
#include "window/ThemedColor.h"
#include "window/PillButton.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace parvel {
namespace {

// Diameter of the avatar disc in pixels. The size hint and the painting both count from it, so the
// two stay in step.
constexpr int kAvatar = 30;

// Cuts at the first grapheme boundary and not after one QChar, so a surrogate pair, or a letter
// followed by a combining accent, stays whole. Empty text has no next boundary and gives an empty
// string. Upper-casing may lengthen the result: "ß" becomes "SS".
QString firstCharacterUpper(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const int end = finder.toNextBoundary();
    return end <= 0 ? QString() : text.left(end).toUpper();
}

// Labels draw their text with WindowText and buttons with ButtonText; setting both roles lets one
// helper serve either kind of widget.
void setTextColor(QWidget* widget, const DynamicColor& color)
{
    setThemedColor(widget, QPalette::WindowText, color);
    setThemedColor(widget, QPalette::ButtonText, color);
}

// A small indeterminate progress indicator: an arc that turns while it is shown.
// A wrapped label that asks its layout for the height its lines need at the width it was
// given: the card sits in a stacked layout, which doesn't pass height-for-width on.
class WrappedLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    // Raises or lowers the minimum height to what the wrapped lines need at the new width. The new
    // minimum can make the layout resize the label again; the comparison ends that loop, since the
    // same width gives the same height. heightForWidth() is -1 for a label that doesn't wrap,
    // which leaves the minimum alone.
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        const int needed = heightForWidth(width());
        if (needed > 0 && minimumHeight() != needed)
            setMinimumHeight(needed);
    }
};

// Turns 30 degrees every 80 ms, so twelve steps make a full turn in just under a second. The timer
// is tied to the show and hide events: while the stack shows another row, the indicator is hidden
// and causes no repaints.
class BusyIndicator : public QWidget {
public:
    explicit BusyIndicator(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(16, 16);
        m_timer.setInterval(80);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }

protected:
    void showEvent(QShowEvent*) override { m_timer.start(); }
    void hideEvent(QHideEvent*) override { m_timer.stop(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(Palette::muted.resolve(palette()), 2, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise; the minus sign makes
        // the growing angle turn clockwise. The span is three quarters of the circle, and the
        // inset of 2 keeps the 2-pixel pen inside the widget.
        painter.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -m_angle * 16, 270 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

} // namespace

// value_or() falls through only when a field is absent: no name gives the e-mail, and neither
// gives an empty string.
QString accountDisplayName(const Me& me)
{
    return me.user.name.value_or(me.user.email.value_or(QString()));
}

// "?" stands in only when both name and e-mail are absent. A name that is present but empty gives
// an empty letter and so a bare disc, because the e-mail is not consulted then.
QString accountAvatarLetter(const Me& me)
{
    return firstCharacterUpper(me.user.name.value_or(me.user.email.value_or(QStringLiteral("?"))));
}

QString accountMenuHeader(const Me& me)
{
    return me.user.email.value_or(me.user.name.value_or(QString()));
}

AccountMenuButton::AccountMenuButton(QWidget* parent) : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
    setToolTip(tr("Account, settings and the tour"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// The name's width enters sizeHint(), so the layout has to be told as well as the painting:
// update() alone would redraw the new name in the old width.
void AccountMenuButton::setTexts(const QString& letter, const QString& name)
{
    m_letter = letter;
    m_name = name;
    updateGeometry();
    update();
}

// Disc, gap, name, gap and chevron, in the order paintEvent() lays them out. A name 50 pixels wide
// counts as 52 and gives 30 + 10 + 52 + 10 + 10 = 112; a long one is capped at 160, so the hint
// never exceeds 220.
QSize AccountMenuButton::sizeHint() const
{
    const QFontMetrics metrics(systemFont(12, QFont::DemiBold));
    // Advances are rounded; the slack keeps a name that fits from being elided.
    const int name = std::min(metrics.horizontalAdvance(m_name) + 2, 160);
    return {kAvatar + 10 + name + 10 + 10, kAvatar};
}

void AccountMenuButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const QRectF disc(0, (height() - kAvatar) / 2.0, kAvatar, kAvatar);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palette::selected.resolve(pal));
    painter.drawEllipse(disc);
    painter.setFont(systemFont(13, QFont::Bold));
    painter.setPen(Palette::brand.resolve(pal));
    painter.drawText(disc, Qt::AlignCenter, m_letter);

    const int chevron = 10;
    const QFont nameFont = systemFont(12, QFont::DemiBold);
    const QFontMetrics metrics(nameFont);
    const int nameLeft = kAvatar + 10;
    // The reverse of the sum in sizeHint(): a width of 112 leaves 112 - 40 - 10 - 10 = 52 for the
    // name. The floor of 0 matters when the layout gives less than the fixed parts need.
    const int nameWidth = std::max(0, width() - nameLeft - 10 - chevron);
    const QString shown = metrics.elidedText(m_name, Qt::ElideRight, nameWidth);
    painter.setFont(nameFont);
    painter.setPen(Palette::ink.resolve(pal));
    painter.drawText(QRect(nameLeft, 0, nameWidth, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     shown);
    // Measured from the text as shown, after eliding, so the chevron follows the end of the name
    // and not the widget's right edge.
    const int chevronLeft = nameLeft + metrics.horizontalAdvance(shown) + 10;
    const QImage image = Symbols::image(QStringLiteral("chevron.up.chevron.down"), chevron,
                                        Palette::faint.resolve(pal));
    painter.drawImage(QPoint(chevronLeft, (height() - chevron) / 2), image);
}

// The click counts on release and only inside the rectangle, so a press can still be taken back by
// dragging off the button.
void AccountMenuButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

AccountCard::AccountCard(QWidget* parent) : AccountCard(PDFAccount::shared().session(), parent) {}

// The session is held by reference and must outlive the card. A page opens in the default browser
// until setOpenURL() replaces the function.
AccountCard::AccountCard(Session& session, QWidget* parent)
    : QWidget(parent), m_session(session),
      m_openURL([](const QUrl& url) { QDesktopServices::openUrl(url); })
{
    // refresh() writes to the labels, the menu and the stack without null checks, so build() has
    // to come first. The call after the connection shows the present state, without waiting for
    // the next change.
    build();
    connect(&m_session, &Session::changed, this, &AccountCard::refresh);
    refresh();
}

// May be called at any time: the menu item reads the member when it is triggered, so the menu
// needs no rebuilding. The same holds for setOpenURL().
void AccountCard::setOpenSettings(std::function<void()> openSettings)
{
    m_openSettings = std::move(openSettings);
}

void AccountCard::setOpenURL(std::function<void(const QUrl&)> openURL)
{
    m_openURL = std::move(openURL);
}

// An account that is present wins over the state: while me() holds one, the signed-in row stays,
// even if the session is signing in. Any state other than signingIn without an account falls to
// the sign-in prompt.
AccountCard::Row AccountCard::row() const
{
    if (m_session.me())
        return Row::signedIn;
    if (m_session.state() == Session::State::signingIn)
        return Row::waiting;
    return Row::signedOut;
}

// The order of insertion is the order of AccountCard::Row: signedIn 0, waiting 1, signedOut 2.
// refresh() casts the enum to the stack's index, so a new or moved row must change in both places.
void AccountCard::build()
{
    m_rows = new QStackedLayout(this);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->addWidget(buildSignedInRow());
    m_rows->addWidget(buildWaitingRow());
    m_rows->addWidget(buildSignedOutRow());
}

QWidget* AccountCard::buildSignedInRow()
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    m_menuButton = new AccountMenuButton(row);
    layout->addWidget(m_menuButton);
    layout->addStretch(1);
    // Left empty here and filled by refresh() once there is an account. It belongs to the card, so
    // rebuilding its items leaves the pointer that accountMenu() hands out valid.
    m_menu = new QMenu(this);
    connect(m_menuButton, &AccountMenuButton::clicked, this, [this] {
        // Opens upwards, since the card sits at the foot of its window: with the button's top at y
        // 700 and a menu 200 high, the menu starts at y 500.
        m_menu->popup(m_menuButton->mapToGlobal(QPoint(0, 0)) -
                      QPoint(0, m_menu->sizeHint().height()));
    });
    return row;
}

namespace {

// The host of the page the item opens: the service the program talks to, which a setting or
// the environment may have moved away from the built-in one.
QString filesHost()
{
    return cloudHostName(cloudSiteURL(QStringLiteral("/files")));
}

} // namespace

// Rebuilds the whole menu on each signed-in refresh, so the header and the host named in the files
// item follow the account and the environment. clear() also deletes the actions the menu owns, so
// nothing piles up. The page addresses themselves are worked out on the click.
void AccountCard::buildMenu()
{
    m_menu->clear();
    {
        m_menu->addSection(m_session.me() ? accountMenuHeader(*m_session.me()) : QString());
        m_menu->addAction(Symbols::icon(QStringLiteral("person.crop.circle")),
                          tr("Manage account ↗"), this,
                          [this] { m_openURL(cloudSiteURL(QStringLiteral("/account"))); });
        m_menu->addAction(Symbols::icon(QStringLiteral("folder")),
                          tr("My files on %1 ↗").arg(filesHost()), this,
                          [this] { m_openURL(cloudSiteURL(QStringLiteral("/files"))); });
        m_menu->addSeparator();
        m_menu->addAction(Symbols::icon(QStringLiteral("gearshape")), tr("Settings…"), this,
                          [this] {
                              if (QWidget* top = window())
                                  top->activateWindow();
                              // Without a function from setOpenSettings() the item only brings the
                              // window forward; calling an empty std::function would throw.
                              if (m_openSettings)
                                  m_openSettings();
                          });
        // The tour is shown over a document window by a part of its own; without it, the item
        // has nothing to show.
        m_menu->addAction(Symbols::icon(QStringLiteral("graduationcap")), tr("Show the Tour"), this,
                          [] { NotificationCenter::shared().post(Notification::Tour); })
            ->setEnabled(WindowParts::has(WindowPart::tour));
        m_menu->addSeparator();
        QAction* signOut = m_menu->addAction(
            Symbols::icon(QStringLiteral("rectangle.portrait.and.arrow.right"), Palette::red),
            tr("Sign Out"));
        connect(signOut, &QAction::triggered, this, [this] { m_session.signOut(); });
    }
}

QWidget* AccountCard::buildWaitingRow()
{
    auto* row = new QWidget(this);
    auto* outer = new QVBoxLayout(row);
    outer->setContentsMargins(12, 12, 12, 12);
    outer->setSpacing(8);
    auto* layout = new QHBoxLayout;
    layout->setSpacing(10);
    auto* progress = new BusyIndicator(row);
    m_waitingMessage = new QLabel(tr("Finish signing in in your browser"), row);
    m_waitingMessage->setFont(systemFont(12));
    m_waitingMessage->setWordWrap(true);
    // At most two lines, with 2 pixels to spare: a line spacing of 15 gives a cap of 32.
    m_waitingMessage->setMaximumHeight(QFontMetrics(m_waitingMessage->font()).lineSpacing() * 2 + 2);
    setTextColor(m_waitingMessage, Palette::muted);
    // In the sidebar's narrow width a push button's minimum width would leave the message too
    // little room for its lines: a borderless button only as wide as its word.
    auto* cancel = new QToolButton(row);
    cancel->setText(tr("Cancel"));
    cancel->setToolButtonStyle(Qt::ToolButtonTextOnly);
    cancel->setAutoRaise(true);
    cancel->setCursor(Qt::PointingHandCursor);
    cancel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(cancel, &QToolButton::clicked, this, [this] { m_session.cancelSignIn(); });
    layout->addWidget(progress);
    layout->addWidget(m_waitingMessage, 1);
    layout->addStretch();
    layout->addSpacing(4);
    layout->addWidget(cancel);
    outer->addLayout(layout);

    // Without a browser the page's address is all the person has: shown whole, selectable,
    // with a button that copies it, under a word of why that takes the card's whole width (the
    // narrow sidebar leaves the row beside the spinner too little of it).
    m_addressRow = new QWidget(row);
    auto* addressColumn = new QVBoxLayout(m_addressRow);
    addressColumn->setContentsMargins(0, 0, 0, 0);
    addressColumn->setSpacing(6);
    auto* why = new WrappedLabel(
        tr("No browser could be opened. To sign in, open this address in a browser:"), row);
    why->setFont(systemFont(12));
    why->setWordWrap(true);
    setTextColor(why, Palette::muted);
    // Adding the label to this layout makes m_addressRow its parent, so it shows and hides
    // together with the address.
    addressColumn->addWidget(why);
    auto* addressLayout = new QHBoxLayout;
    addressLayout->setContentsMargins(0, 0, 0, 0);
    addressLayout->setSpacing(6);
    addressColumn->addLayout(addressLayout);
    m_address = new QLineEdit(m_addressRow);
    m_address->setReadOnly(true);
    m_address->setFont(systemFont(11));
    m_address->setAccessibleName(tr("Sign-in address"));
    auto* copy = new QPushButton(tr("Copy"), m_addressRow);
    copy->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(copy, &QPushButton::clicked, this, [this, copy] {
        QGuiApplication::clipboard()->setText(m_address->text());
        copy->setText(tr("Copied"));
    });
    // "Copied" holds for the address that was copied; a different one brings the button back to
    // "Copy".
    connect(m_address, &QLineEdit::textChanged, copy, [copy] { copy->setText(tr("Copy")); });
    addressLayout->addWidget(m_address, 1);
    addressLayout->addWidget(copy);
    outer->addWidget(m_addressRow);
    return row;
}

QWidget* AccountCard::buildSignedOutRow()
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    auto* icon = new QLabel(row);
    icon->setPixmap(QPixmap::fromImage(Symbols::image(QStringLiteral("person.crop.circle"), 22,
                                                      Palette::faint.resolve(palette()))));
    icon->setAlignment(Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(7);
    auto* caption = new QLabel(tr("Sign in to run tools online and reach your cloud files."), row);
    caption->setFont(systemFont(12, QFont::DemiBold));
    caption->setWordWrap(true);
    auto* signIn = new PillButton(tr("Sign in"), row);
    signIn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(signIn, &PillButton::clicked, this, [this] { m_session.signIn(); });
    // Why the last sign-in didn't go through, until the next one starts.
    m_signInError = new QLabel(row);
    m_signInError->setObjectName(QStringLiteral("signInError"));
    m_signInError->setFont(systemFont(11));
    m_signInError->setWordWrap(true);
    // By default a QLabel guesses from the text whether it is rich text; with plain text, angle
    // brackets in an error message appear as characters.
    m_signInError->setTextFormat(Qt::PlainText);
    setTextColor(m_signInError, Palette::red);
    column->addWidget(caption);
    column->addWidget(m_signInError);
    column->addWidget(signIn);
    layout->addWidget(icon, 0, Qt::AlignVCenter);
    layout->addLayout(column, 1);
    return row;
}

// Brings every row up to date before the stack switches, so a row never appears with the previous
// state's texts. The address and the error are set whichever row is current; only the name and the
// menu wait for an account.
void AccountCard::refresh()
{
    const Row current = row();
    if (current == Row::signedIn) {
        // row() returns signedIn only when me() holds an account, so there is one to dereference
        // here.
        const Me& me = *m_session.me();
        m_menuButton->setTexts(accountAvatarLetter(me), accountDisplayName(me));
        buildMenu();
    }
    const std::optional<QUrl> unopened = m_session.unopenedSignInURL();
    m_waitingMessage->setVisible(!unopened);
    m_addressRow->setVisible(bool(unopened));
    // Session changes that leave the address alone must not reset the field: setText() would drop
    // the person's selection and cursor position.
    if (unopened && m_address->text() != unopened->toString(QUrl::FullyEncoded)) {
        m_address->setText(unopened->toString(QUrl::FullyEncoded));
        // setText() leaves the cursor at the end, which would scroll a long address to its tail;
        // position 0 shows its beginning.
        m_address->setCursorPosition(0);
    }
    const std::optional<QString>& error = m_session.lastError();
    m_signInError->setText(error.value_or(QString()));
    // An error that is present but empty hides the label too, so it takes no room above the
    // button.
    m_signInError->setVisible(error.has_value() && !error->isEmpty());
    m_rows->setCurrentIndex(int(current));
}

} // namespace parvel
