/*
 * Draws the feedback button and runs the dialog behind it, from typing to the posted JSON request.
 * install() registers a builder for each; a click on the button raises a flag on the shared
 * DocState rather than opening the dialog itself. In the dialog, m_kind, m_sending, m_sent and
 * m_error hold the state and refresh() derives the widgets from them, so a change to one of them
 * is followed by refresh(). startSending() marks the sending and starts send(), a coroutine that
 * gets a token, posts the message and stores the outcome, checking after each wait that the dialog
 * still exists.
 */
#include "system/Feedback.h"

#include "cloud/APIError.h"
#include "cloud/AppJSONPost.h"
#include "cloud/CloudEnvironment.h"
#include "cloud/PDFAccount.h"
#include "cloud/Session.h"
#include "document/DocState.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "window/DocumentSheets.h"
#include "window/Looks.h"
#include "window/WindowParts.h"

#include <QButtonGroup>
#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QSysInfo>
#include <QToolButton>
#include <QVBoxLayout>

// Qt Widgets' own blur, which its drop shadow uses; exported by the library, though no public
// header declares it.
void qt_blurImage(QPainter* painter, QImage& image, qreal radius, bool quality, bool alphaOnly,
                  int transposed = 0);

namespace parvel {
namespace {

// The drop shadow QGraphicsDropShadowEffect draws, of a widget that paints itself onto any
// painter. That effect takes its picture of the widget with QWidget::render, which first sends
// every resize still pending anywhere in the window, hidden panels and menus included: on a
// window's first paint that costs milliseconds. Here the widget paints the picture itself.
class PaintedShadow : public QGraphicsEffect {
public:
    // `paint` runs at each draw(), so whatever it captures has to live as long as the effect does.
    PaintedShadow(std::function<void(QPainter&)> paint, const QColor& color, qreal radius,
                  QPointF offset, QObject* parent)
        : QGraphicsEffect(parent), m_paint(std::move(paint)), m_color(color), m_radius(radius),
          m_offset(offset)
    {
    }

    QRectF boundingRectFor(const QRectF& rect) const override
    {
        // Must cover all that draw() paints, or the shadow's rim is cut off. A 34 by 34 button
        // with offset (0, 2) and radius 12 gives a rect from (-12, -10) to (46, 48), 58 by 58.
        return rect.united(rect.translated(m_offset).adjusted(-m_radius, -m_radius, m_radius, m_radius));
    }

protected:
    void draw(QPainter* painter) override
    {
        const QRectF source = sourceBoundingRect(Qt::LogicalCoordinates);
        const QRect padded = boundingRectFor(source).toAlignedRect();
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // Sized in device pixels and then told the ratio, so the painting below stays in logical
        // units: 58 by 58 at ratio 2 makes an image of 116 by 116.
        QImage shifted((QSizeF(padded.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        shifted.setDevicePixelRatio(ratio);
        shifted.fill(0);
        {
            // Each painter has its own scope, so it has ended before its image is used by the next
            // step.
            QPainter picture(&shifted);
            // Moves the widget's origin to its place inside the padded image, with the shadow's
            // offset added: 0 - (-12) across and 0 - (-10) + 2 down, so (12, 12), which leaves the
            // blur radius free on all four sides.
            picture.translate(source.topLeft() - QPointF(padded.topLeft()) + m_offset);
            m_paint(picture);
        }
        QImage shadow(shifted.size(), QImage::Format_ARGB32_Premultiplied);
        shadow.setDevicePixelRatio(ratio);
        shadow.fill(0);
        {
            QPainter blur(&shadow);
            // Alpha alone is blurred, as the tint below replaces the colours anyway.
            qt_blurImage(&blur, shifted, m_radius, false, true);
        }
        {
            QPainter tint(&shadow);
            // SourceIn keeps the blurred alpha as a mask and multiplies it by the tint's own
            // alpha: with the button's shadow colour, alpha 45, a fully covered pixel ends at 45
            // and a half covered one at about 22.
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(shadow.rect(), m_color);
        }
        painter->drawImage(QPointF(padded.topLeft()), shadow);
        drawSource(painter);
    }

private:
    std::function<void(QPainter&)> m_paint;
    QColor m_color;
    qreal m_radius;
    QPointF m_offset;
};

constexpr int requestTimeoutMs = 60'000;
// Counted after trimming: "  ok " is too short, "yes" is enough.
constexpr int minimumMessageLength = 3;

// `id` is the value m_kind takes, the end of the segment's object name and what the request sends
// as its kind, so changing one changes the request. `title` is only marked for translation here;
// FeedbackSheet::tr() looks it up later, so the context has to match that class.
struct Kind {
    const char* id;
    const char* symbol;
    const char* title;
};
constexpr Kind kinds[] = {
    {"idea", "lightbulb", QT_TRANSLATE_NOOP("parvel::FeedbackSheet", "Idea")},
    {"problem", "exclamationmark.triangle", QT_TRANSLATE_NOOP("parvel::FeedbackSheet", "Problem")},
    {"love", "heart", QT_TRANSLATE_NOOP("parvel::FeedbackSheet", "Love it")},
};

QLabel* symbolLabel(const QString& symbol, int size, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(Symbols::icon(symbol, colour).pixmap(size, size));
    label->setFixedSize(size, size);
    return label;
}

QString connectionError()
{
    return FeedbackSheet::tr("Couldn't send it. Check your connection and try again.");
}

} // namespace

FeedbackButton::FeedbackButton(DocState& state, QWidget* parent)
    : QAbstractButton(parent), m_state(&state)
{
    setObjectName(QStringLiteral("feedbackButton"));
    setToolTip(tr("Suggest an idea or report a problem"));
    setAccessibleName(tr("Suggest something"));
    // paintEvent() replaces the usual drawing, so this text is measured by sizeHint() and drawn by
    // paintButton() in the widened pill.
    setText(tr("Suggest something"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    Symbols::readAhead(QStringLiteral("lightbulb.max.fill"), Qt::white);
    // The shadow comes from the same paintButton() that draws the button, so it follows the shape
    // as that widens. The effect belongs to the button, so the captured pointer lasts as long as
    // the painting needs it.
    setGraphicsEffect(new PaintedShadow([this](QPainter& painter) { paintButton(painter); },
                                        shadowColor, shadowBlur, shadowOffset, this));
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Null once the DocState is gone; a click then does nothing.
        if (m_state)
            m_state->setShowFeedback(true);
    });
}

QSize FeedbackButton::sizeHint() const
{
    if (!m_hover)
        return {34, 34};
    // Margin, symbol, gap, label, margin: a label 100 pixels wide gives 146. paintButton() lays
    // out with the same numbers and font, so change both together or the label is cut.
    const QFontMetrics metrics(systemFont(12, QFont::DemiBold));
    return {12 + 16 + 6 + metrics.horizontalAdvance(text()) + 12, 34};
}

void FeedbackButton::setHover(bool hover)
{
    if (m_hover == hover)
        return;
    // Set before sizeHint() is asked, which chooses between the two widths by it.
    m_hover = hover;
    // Widens to the left: the trailing edge stays where the canvas put it.
    const QRect old = geometry();
    const QSize size = sizeHint();
    // QRect::right() is x + width - 1, hence the + 1. A button at x 500, 34 wide, that grows to
    // 146 moves to x 388, so its right edge stays at 534; shrinking brings back 500.
    setGeometry(old.right() + 1 - size.width(), old.y(), size.width(), size.height());
    update();
}

void FeedbackButton::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    setHover(true);
}

void FeedbackButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    setHover(false);
}

void FeedbackButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintButton(painter);
}

// Serves both the screen and the picture PaintedShadow blurs, so it draws through the painter it
// is given and takes the shape from the widget's current size and hover state.
void FeedbackButton::paintButton(QPainter& painter) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    // Half the height as radius makes a circle at 34 by 34 and a capsule once wider.
    capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    QColor fill = Palette::accent.resolve(palette());
    if (isDown())
        fill = Palette::accentPressed.resolve(palette());
    painter.fillPath(capsule, fill);
    const int symbol = 16;
    const int x = m_hover ? 12 : (width() - symbol) / 2;
    Symbols::icon(QStringLiteral("lightbulb.max.fill"), QColor(Qt::white))
        .paint(&painter, QRect(x, (height() - symbol) / 2, symbol, symbol));
    if (m_hover) {
        painter.setPen(Qt::white);
        painter.setFont(systemFont(12, QFont::DemiBold));
        painter.drawText(QRect(x + symbol + 6, 0, width() - x - symbol - 6, height()),
                         Qt::AlignVCenter | Qt::AlignLeft, text());
    }
}

FeedbackSheet::Account FeedbackSheet::applicationAccount()
{
    // Each function looks up the shared account when it is called, so signing in while the sheet
    // is open counts at the next try.
    Account account;
    account.signedIn = [] { return PDFAccount::shared().session().me().has_value(); };
    account.signIn = [] { PDFAccount::shared().session().signIn(); };
    account.bearer = [] { return PDFAccount::shared().session().currentBearer(); };
    return account;
}

// Builds two pages: index 0 for editing, 1 for the thanks. refresh() switches by these numbers, so
// the order of the two m_pages->addWidget() calls matters.
FeedbackSheet::FeedbackSheet(QWidget* parent, Account account)
    : QDialog(parent), m_account(std::move(account))
{
    setWindowTitle(tr("Help shape Parvel"));
    setFixedWidth(460);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    outer->addWidget(m_pages);

    // Editing.
    auto* editing = new QWidget(m_pages);
    auto* column = new QVBoxLayout(editing);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(symbolLabel(QStringLiteral("lightbulb.max.fill"), 22,
                                  Palette::accent.resolve(palette()), editing));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new QLabel(tr("Help shape Parvel"), editing);
    title->setFont(systemFont(13, QFont::Bold));
    auto* subtitle = new QLabel(
        tr("A tool you're missing, something that bugs you, an idea: tell us."), editing);
    subtitle->setWordWrap(true);
    QPalette secondary = subtitle->palette();
    secondary.setColor(QPalette::WindowText, Palette::muted.resolve(palette()));
    subtitle->setPalette(secondary);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    column->addLayout(header);

    auto* picker = new QHBoxLayout;
    picker->setSpacing(0);
    m_kinds = new QButtonGroup(this);
    m_kinds->setExclusive(true);
    for (const Kind& kind : kinds) {
        auto* segment = new QToolButton(editing);
        segment->setObjectName(QStringLiteral("kind.") + QLatin1String(kind.id));
        segment->setText(tr(kind.title));
        segment->setIcon(Symbols::icon(QLatin1String(kind.symbol)));
        segment->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        segment->setCheckable(true);
        // Checked before the signal is connected: setKind() ends in refresh(), which uses m_editor
        // and other widgets not made yet.
        segment->setChecked(m_kind == QLatin1String(kind.id));
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(segment, &QToolButton::toggled, this, [this, id = QString::fromLatin1(kind.id)](bool on) {
            if (on)
                setKind(id);
        });
        m_kinds->addButton(segment);
        picker->addWidget(segment);
    }
    column->addLayout(picker);

    m_editor = new QPlainTextEdit(editing);
    m_editor->setObjectName(QStringLiteral("feedbackMessage"));
    m_editor->setFixedHeight(140);
    m_editor->setTabChangesFocus(true);
    connect(m_editor, &QPlainTextEdit::textChanged, this, &FeedbackSheet::refresh);
    column->addWidget(m_editor);

    m_errorLabel = new QLabel(editing);
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    QPalette red = m_errorLabel->palette();
    red.setColor(QPalette::WindowText, Palette::red.resolve(palette()));
    m_errorLabel->setPalette(red);
    m_errorLabel->hide();
    column->addWidget(m_errorLabel);

    auto* bottom = new QHBoxLayout;
    auto* note = new QLabel(tr("Sent with your account and the app's version."), editing);
    note->setFont(systemFont(10));
    note->setPalette(secondary);
    bottom->addWidget(note);
    bottom->addStretch(1);
    auto* cancel = new QPushButton(tr("Cancel"), editing);
    // Push buttons in a QDialog are auto-default: with the focus on Cancel, Enter would press it.
    // With this off, Enter stays with Send.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    bottom->addWidget(cancel);
    m_send = new QPushButton(tr("Send"), editing);
    m_send->setDefault(true);
    connect(m_send, &QPushButton::clicked, this, &FeedbackSheet::startSending);
    bottom->addWidget(m_send);
    column->addLayout(bottom);
    m_pages->addWidget(editing);

    // Thanked.
    auto* thanked = new QWidget(m_pages);
    auto* thanks = new QVBoxLayout(thanked);
    thanks->setContentsMargins(22, 42, 22, 42);
    thanks->setSpacing(10);
    thanks->setAlignment(Qt::AlignHCenter);
    auto* check = symbolLabel(QStringLiteral("checkmark.circle.fill"), 40,
                              Palette::green.resolve(palette()), thanked);
    thanks->addWidget(check, 0, Qt::AlignHCenter);
    auto* thankYou = new QLabel(tr("Thank you!"), thanked);
    thankYou->setFont(systemFont(15, QFont::Bold));
    thanks->addWidget(thankYou, 0, Qt::AlignHCenter);
    auto* read = new QLabel(tr("We read every suggestion. The good ones end up in Parvel."), thanked);
    read->setPalette(secondary);
    read->setAlignment(Qt::AlignHCenter);
    read->setWordWrap(true);
    thanks->addWidget(read);
    thanks->addSpacing(6);
    m_done = new QPushButton(tr("Done"), thanked);
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
    thanks->addWidget(m_done, 0, Qt::AlignHCenter);
    m_pages->addWidget(thanked);

    m_editor->setFocus();
    // Touches widgets of both pages, so it comes after they all exist.
    refresh();
}

void FeedbackSheet::setKind(const QString& kind)
{
    m_kind = kind;
    for (QAbstractButton* segment : m_kinds->buttons()) {
        // Segments call this method from their toggled signal; with the signals blocked, checking
        // them here doesn't call back into it.
        const QSignalBlocker block(segment);
        segment->setChecked(segment->objectName() == QStringLiteral("kind.") + kind);
    }
    refresh();
}

void FeedbackSheet::refresh()
{
    if (m_kind == QLatin1String("problem"))
        m_editor->setPlaceholderText(tr("What happened, and what did you expect?"));
    else if (m_kind == QLatin1String("love"))
        m_editor->setPlaceholderText(tr("What do you like most?"));
    else
        m_editor->setPlaceholderText(tr("What would make Parvel better for you?"));
    const bool longEnough =
        m_editor->toPlainText().trimmed().size() >= minimumMessageLength;
    m_send->setEnabled(!m_sending && !m_sent && longEnough);
    m_send->setText(m_sending ? tr("Sending…") : tr("Send"));
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());
    m_pages->setCurrentIndex(m_sent ? 1 : 0);
    // Send is now on the hidden page, so Enter is handed to Done.
    if (m_sent)
        m_done->setDefault(true);
}

// Refreshes as well, so callers set m_sending and m_sent first; one refresh then shows the whole
// new state.
void FeedbackSheet::setError(const std::optional<QString>& error)
{
    m_error = error;
    refresh();
}

QByteArray FeedbackSheet::requestBody() const
{
    const CloudEnvironment& environment = cloudEnvironment();
    QJsonObject body;
    body.insert(QStringLiteral("kind"), m_kind);
    body.insert(QStringLiteral("message"), m_editor->toPlainText());
    body.insert(QStringLiteral("app"), QStringLiteral("pdf"));
    // An appVersion of 1.4 and an appBuild of 27 give "1.4 (27)".
    body.insert(QStringLiteral("version"), environment.appVersion + QStringLiteral(" (") +
                                               environment.appBuild + QLatin1Char(')'));
    body.insert(QStringLiteral("os"), QSysInfo::prettyProductName());
    body.insert(QStringLiteral("lang"), appLanguageCode());
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

void FeedbackSheet::startSending()
{
    // Keeps a second click or call from posting the message twice.
    if (m_sending || m_sent)
        return;
    m_sending = true;
    setError(std::nullopt);
    // The returned task is dropped: a QCoro task starts at once and runs on by itself to its end.
    send();
}

QCoro::Task<void> FeedbackSheet::send()
{
    // The sheet can be closed and deleted during a wait. This pointer lives in the coroutine and
    // turns null then, so after each co_await it is tested before a member is touched.
    QPointer<FeedbackSheet> self(this);
    // Reached without a wait, so this branch, finishedSending() included, is over before
    // startSending() returns. The text stays in the editor for another try after signing in.
    if (!m_account.signedIn || !m_account.signedIn()) {
        m_sending = false;
        setError(tr("Sign in to send a suggestion."));
        if (m_account.signIn)
            m_account.signIn();
        emit finishedSending();
        co_return;
    }
    auto asking = m_account.bearer();
    const std::optional<QString> token = co_await asking;
    if (!self)
        co_return;
    std::optional<int> status;
    try {
        // The body is read now, once the token has come, so edits made during that wait are in it.
        auto posting =
            postAppJSON(QStringLiteral("api/app/feedback"), requestBody(), token, requestTimeoutMs);
        const APIReply reply = co_await posting;
        status = reply.status;
    } catch (const std::exception&) {
    }
    // Closed meanwhile: the request went, its outcome has nowhere to show.
    if (!self)
        co_return;
    std::optional<QString> error;
    // Any success the service reports is a suggestion received; 201 or 204 included.
    const bool sent = status && *status >= 200 && *status < 300;
    // 429 is HTTP's answer to too many requests. The status is empty when the posting threw; it
    // then equals no number and goes on to the connection error, as a 500 does.
    if (status == 429)
        error = tr("That's a lot of suggestions for one day. Try again tomorrow.");
    else if (!sent)
        error = connectionError();
    m_sending = false;
    m_sent = sent;
    setError(error);
    // Comes last, so a listener finds sending(), sent() and error() already settled.
    emit finishedSending();
}

// Both builders hand the new widget to `parent`, which owns it from then on. The sheet is given no
// account, so it takes the application's.
void FeedbackSheet::install()
{
    WindowParts::install(WindowPart::feedbackButton,
                         [](DocState& state, const QString&, QWidget* parent) -> QWidget* {
                             return new FeedbackButton(state, parent);
                         });
    DocumentSheets::install(QStringLiteral("showFeedback"),
                            [](DocState&, const QString&, QWidget* parent) -> QDialog* {
                                return new FeedbackSheet(parent);
                            });
}

} // namespace parvel
