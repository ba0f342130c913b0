/*
 * Lays a step-by-step guide over a document window: a dimmed backdrop with a hole at the control
 * being explained, a ring around that hole and a card with text and buttons. The current step
 * lives in the DocState; next(), back() and finish() only write it there, and stepChanged(),
 * connected to the state's signal, brings the widgets and timers in line. While a step shows, a
 * repeating timer runs tick(), which follows the control with place() and asks the step's own test
 * whether the person has done it. A passed test starts a pause, after which next() moves on.
 */
#include "settings/TourOverlay.h"

#include "document/DocState.h"
#include "platform/Palette.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "platform/Symbols.h"
#include "settings/TourSteps.h"
#include "window/Looks.h"
#include "window/SoftButton.h"
#include "window/TourAnchors.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <functional>

namespace parvel {

// The accent line around the lit control; it never takes a click.
class TourRing : public QWidget {
public:
    explicit TourRing(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Palette::accent.resolve(palette()), 2));
        painter.setBrush(Qt::NoBrush);
        // The pen is 2 wide and centred on the path, so the path is inset by 1 to keep the whole
        // stroke inside the widget: at width 100 it runs from 1 to 99 and the stroke covers 0 to
        // 100.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 9, 9);
    }
};

namespace {

// Sets both text roles so that one helper serves labels (WindowText) and buttons (ButtonText). The
// colour is resolved against the widget's own palette, not the copy being changed.
void setColour(QWidget* widget, const DynamicColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour.resolve(widget->palette()));
    palette.setColor(QPalette::ButtonText, colour.resolve(widget->palette()));
    widget->setPalette(palette);
}

// The step's symbol on its tinted square.
class SymbolBadge : public QWidget {
public:
    explicit SymbolBadge(QWidget* parent) : QWidget(parent) { setFixedSize(32, 32); }
    void setSymbol(const QString& symbol)
    {
        m_symbol = symbol;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(roundedRect(QRectF(rect()), 9), Theme::accentTint.resolve(palette()));
        // A margin of 8 on each side centres the 16-pixel icon in the fixed 32-pixel square.
        Symbols::icon(m_symbol, Palette::accent).paint(&painter, QRect(8, 8, 16, 16));
    }

private:
    QString m_symbol;
};

// The try-it line: a pointing hand and the invitation, on the tint.
class TryItLine : public QWidget {
public:
    explicit TryItLine(QWidget* parent) : QWidget(parent)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 8, 8, 8);
        row->setSpacing(6);
        auto* hand = new QLabel(this);
        hand->setPixmap(
            Symbols::icon(QStringLiteral("hand.point.up.left.fill"), Palette::accent).pixmap(14, 14));
        // Keeps the hand beside the first line when the text wraps.
        hand->setAlignment(Qt::AlignTop);
        m_text = new QLabel(this);
        m_text->setObjectName(QStringLiteral("tourTryIt"));
        // A QLabel guesses the format by default and would read text that looks like markup as
        // rich text.
        m_text->setTextFormat(Qt::PlainText);
        m_text->setWordWrap(true);
        m_text->setFont(systemFont(12, QFont::DemiBold));
        setColour(m_text, Palette::accent);
        row->addWidget(hand);
        row->addWidget(m_text, 1);
    }
    void setText(const QString& text) { m_text->setText(text); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(roundedRect(QRectF(rect()), 8), Theme::accentTint.resolve(palette()));
    }

private:
    QLabel* m_text = nullptr;
};

} // namespace

// The step's card: header, text, try-it line and buttons.
class TourCard : public QWidget {
public:
    // The card knows nothing of the tour's state: its buttons only call the three functions passed
    // in, and the overlay fills the card through showStep().
    TourCard(QWidget* parent, std::function<void()> skip, std::function<void()> back,
             std::function<void()> next)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("tourCard"));
        setFixedWidth(int(tourCardWidth));
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setColor(QColor(0, 0, 0, int(0.25 * 255)));
        shadow->setBlurRadius(40);
        shadow->setOffset(0, 8);
        // The widget takes ownership of the effect.
        setGraphicsEffect(shadow);

        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(10);
        auto* header = new QHBoxLayout;
        header->setSpacing(10);
        m_badge = new SymbolBadge(this);
        m_title = new QLabel(this);
        m_title->setObjectName(QStringLiteral("tourTitle"));
        m_title->setTextFormat(Qt::PlainText);
        m_title->setFont(systemFont(15, QFont::Bold));
        m_title->setWordWrap(true);
        setColour(m_title, Theme::primaryText);
        m_counter = new QLabel(this);
        m_counter->setObjectName(QStringLiteral("tourCounter"));
        m_counter->setFont(systemFont(11));
        setColour(m_counter, Theme::tertiaryText);
        header->addWidget(m_badge);
        header->addWidget(m_title, 1);
        header->addWidget(m_counter);
        column->addLayout(header);

        m_text = new QLabel(this);
        m_text->setObjectName(QStringLiteral("tourText"));
        m_text->setTextFormat(Qt::PlainText);
        m_text->setWordWrap(true);
        m_text->setFont(systemFont(12.5));
        setColour(m_text, themeColor(0x4A4F5C, 0xC2C6D0));
        column->addWidget(m_text);
        m_tryIt = new TryItLine(this);
        column->addWidget(m_tryIt);

        auto* buttons = new QHBoxLayout;
        m_skip = new QPushButton(tr("Skip tour"), this);
        m_skip->setObjectName(QStringLiteral("tourSkip"));
        m_skip->setFlat(true);
        m_skip->setCursor(Qt::PointingHandCursor);
        setColour(m_skip, Theme::secondaryText);
        m_back = new SoftButton(tr("Back"), Theme::chip, Theme::primaryText, this);
        m_back->setObjectName(QStringLiteral("tourBack"));
        m_next = new SoftButton(tr("Next"), Theme::accent, dynamicColor(0xFFFFFF, 0xFFFFFF), this);
        m_next->setObjectName(QStringLiteral("tourNext"));
        buttons->addWidget(m_skip);
        buttons->addStretch(1);
        buttons->addWidget(m_back);
        buttons->addWidget(m_next);
        column->addLayout(buttons);
        connect(m_skip, &QAbstractButton::clicked, this, std::move(skip));
        connect(m_back, &QAbstractButton::clicked, this, std::move(back));
        connect(m_next, &QAbstractButton::clicked, this, std::move(next));
    }

    // `index` must be a valid step, since it goes unchecked into at(); stepChanged() passes only
    // what shownStep() let through. With 4 steps, index 0 shows "1/4" without Back, and index 3
    // shows "4/4" without Skip and with Start in place of Next.
    void showStep(int index)
    {
        const QList<TourStep>& steps = tourSteps();
        const TourStep& step = steps.at(index);
        const bool last = index == steps.size() - 1;
        m_badge->setSymbol(step.symbol);
        m_title->setText(step.title);
        m_counter->setText(QStringLiteral("%1/%2").arg(index + 1).arg(steps.size()));
        m_text->setText(step.text);
        m_tryIt->setVisible(step.tryIt.has_value());
        m_tryIt->setText(step.tryIt.value_or(QString()));
        m_skip->setVisible(!last);
        m_back->setVisible(index > 0);
        m_next->setText(last ? tr("Start") : tr("Next"));
        // No layout holds the card itself, so it has to fit its height to the new text here; the
        // width is fixed.
        adjustSize();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(roundedRect(QRectF(rect()), 14), Theme::card.resolve(palette()));
    }

private:
    SymbolBadge* m_badge = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_counter = nullptr;
    QLabel* m_text = nullptr;
    TryItLine* m_tryIt = nullptr;
    QPushButton* m_skip = nullptr;
    SoftButton* m_back = nullptr;
    SoftButton* m_next = nullptr;
};

TourOverlay::TourOverlay(DocState& state, Settings& settings, QWidget* host)
    : QWidget(host), m_state(&state), m_settings(settings), m_host(host)
{
    setObjectName(QStringLiteral("tourOverlay"));
    // Ring and card are children of the host, not of the overlay. As the overlay's children they
    // would be clipped by its mask, and the card's buttons would go dead on steps where the
    // overlay lets the mouse through.
    m_ring = new TourRing(host);
    m_card = new TourCard(
        host, [this] { skip(); }, [this] { back(); }, [this] { next(); });
    // Return takes the card's Next (or Start) wherever the focus is in the window.
    m_returnKey = new QShortcut(QKeySequence(Qt::Key_Return), host);
    // Key_Enter is the keypad's key, which Qt tells apart from Return.
    m_enterKey = new QShortcut(QKeySequence(Qt::Key_Enter), host);
    for (QShortcut* key : {m_returnKey, m_enterKey}) {
        key->setContext(Qt::WidgetWithChildrenShortcut);
        connect(key, &QShortcut::activated, this, &TourOverlay::next);
    }
    m_poll.setInterval(pollMs);
    connect(&m_poll, &QTimer::timeout, this, &TourOverlay::tick);
    m_advance.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; the pause is a promise to the person.
    m_advance.setTimerType(Qt::PreciseTimer);
    m_advance.setInterval(advanceMs);
    // With no step showing, shownStep() is empty and equals no number, so a late timeout does
    // nothing.
    connect(&m_advance, &QTimer::timeout, this, [this] {
        // Whatever the person did during the pause, the step was done.
        if (shownStep() == m_watched)
            next();
    });
    connect(&state, &DocState::tourStepChanged, this, &TourOverlay::stepChanged);
    connect(&TourAnchors::of(state), &TourAnchors::changed, this, &TourOverlay::place);
    host->installEventFilter(this);
    // Takes up a step the state may already hold, or hides the three widgets. It comes last
    // because it uses the shortcuts and timers set up above.
    stepChanged();
}

// The host owns ring and card as their parent, so they would stay behind if the overlay alone were
// deleted.
TourOverlay::~TourOverlay()
{
    delete m_ring;
    delete m_card;
}

QWidget* TourOverlay::card() const
{
    return m_card;
}

// The step to show, or nothing when the state is gone, no tour runs or the number is out of range.
// With 4 steps, -1 and 4 both give nothing, so callers may index tourSteps() with the result
// unchecked.
std::optional<int> TourOverlay::shownStep() const
{
    if (!m_state || !m_state->tourStep())
        return std::nullopt;
    const int step = *m_state->tourStep();
    if (step < 0 || step >= tourSteps().size())
        return std::nullopt;
    return step;
}

// Both timers stop first, so a pause begun on the previous step can't push the new one forward,
// and clearing m_holding lets the new step's test be asked.
void TourOverlay::stepChanged()
{
    m_poll.stop();
    m_advance.stop();
    m_holding = false;
    const std::optional<int> step = shownStep();
    // -1 stands for no step.
    m_watched = step.value_or(-1);
    // Disabled outside the tour, so Return and Enter stay free for the rest of the window.
    m_returnKey->setEnabled(step.has_value());
    m_enterKey->setEnabled(step.has_value());
    if (!step) {
        hide();
        m_ring->hide();
        m_card->hide();
        return;
    }
    m_card->showStep(*step);
    place();
    show();
    m_card->setVisible(true);
    raiseAll();
    m_poll.start();
    // The first place() ran while the overlay could still be hidden, which keeps the ring hidden;
    // this second pass shows it. It also tests the step at once instead of after the first
    // interval.
    tick();
}

void TourOverlay::tick()
{
    // The event filter reports only the host's own resizing, so a control that moves, appears or
    // vanishes for another reason is picked up here.
    place();
    const std::optional<int> step = shownStep();
    if (!step || m_holding || !m_state)
        return;
    const TourStep& current = tourSteps().at(*step);
    if (current.done && current.done(*m_state)) {
        // The test isn't asked again after the pause: trying and leaving the tool still counts.
        m_holding = true;
        m_advance.start();
    }
}

// Fits hole, mask, ring and card to the window as it is now. It runs on each tick, so it must be
// cheap and repeatable.
void TourOverlay::place()
{
    const std::optional<int> step = shownStep();
    if (!step || !m_host || !m_state)
        return;
    const TourStep& current = tourSteps().at(*step);
    std::optional<QRect> hole;
    if (current.anchor) {
        QWidget* control = TourAnchors::of(*m_state).anchor(*current.anchor);
        // mapTo() needs the host to be an ancestor of the control. isVisibleTo() also accepts a
        // control whose host isn't on screen yet. The 6-pixel margin turns a 30x20 control at
        // (100, 40) into a 42x32 hole at (94, 34). Without a usable control there is no hole.
        if (control && m_host->isAncestorOf(control) && control->isVisibleTo(m_host))
            hole = QRect(control->mapTo(m_host, QPoint(0, 0)), control->size())
                       .adjusted(-6, -6, 6, 6);
    }
    const QRect area = m_host->rect();
    // Compared before the next two lines overwrite the old values.
    const bool changed = hole != m_hole || geometry() != area;
    m_hole = hole;
    setGeometry(area);
    // A step with a test has to be tried in the program itself, so clicks pass through the
    // backdrop; on other steps the backdrop takes them and moves on.
    setAttribute(Qt::WA_TransparentForMouseEvents, bool(current.done));
    if (changed) {
        QRegion mask(rect());
        if (m_hole) {
            QPainterPath rounded;
            rounded.addRoundedRect(QRectF(*m_hole), 10, 10);
            mask -= QRegion(rounded.toFillPolygon().toPolygon());
        }
        // The mask takes the hole out of the widget itself, so the lit control gets its clicks
        // even when the backdrop catches the others.
        setMask(mask);
    }
    m_ring->setVisible(m_hole.has_value() && isVisible());
    if (m_hole)
        m_ring->setGeometry(*m_hole);
    const QPointF origin = tourCardOrigin(QSizeF(area.size()),
                                          m_hole ? std::optional(QRectF(*m_hole)) : std::nullopt,
                                          current.top);
    m_card->move(origin.toPoint());
    update();
}

void TourOverlay::raiseAll()
{
    // Each raise() goes to the very top, so this order leaves the backdrop lowest and the card
    // above the ring.
    raise();
    m_ring->raise();
    m_card->raise();
}

// Shared by the card's button, the two keys, a click on the backdrop and the end of the pause.
// With 4 steps, going on from index 3 gives 4, which ends the tour.
void TourOverlay::next()
{
    if (!m_state)
        return;
    const std::optional<int> step = m_state->tourStep();
    if (!step) {
        finish();
        return;
    }
    const int n = *step + 1;
    if (n >= tourSteps().size()) {
        finish();
        return;
    }
    // The lit controls live in the document mode.
    if (tourSteps().at(n).anchor && m_state->mode() != DocState::Mode::document)
        m_state->setMode(DocState::Mode::document);
    // Set after the mode, because stepChanged() looks for the control and needs it visible by
    // then.
    m_state->setTourStep(n);
}

// Has no lower bound of its own; it relies on showStep() hiding Back on step 0.
void TourOverlay::back()
{
    if (m_state && m_state->tourStep())
        m_state->setTourStep(*m_state->tourStep() - 1);
}

void TourOverlay::skip()
{
    finish();
}

// Skipping and reaching the end both come here, so a skipped tour is recorded as done too. The
// setting is written even when the state is gone.
void TourOverlay::finish()
{
    if (m_state)
        m_state->setTourStep(std::nullopt);
    setSetting(m_settings, SettingKeys::tourDone, true);
}

void TourOverlay::paintEvent(QPaintEvent*)
{
    const std::optional<int> step = shownStep();
    if (!step)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath backdrop;
    // With this rule the hole, lying inside both shapes, counts twice and stays unpainted.
    backdrop.setFillRule(Qt::OddEvenFill);
    backdrop.addRect(QRectF(rect()));
    if (m_hole)
        backdrop.addRoundedRect(QRectF(*m_hole), 10, 10);
    QColor dim(Qt::black);
    // Lighter when the person has to work in the window beneath.
    dim.setAlphaF(tourSteps().at(*step).done ? 0.28 : 0.45);
    painter.fillPath(backdrop, dim);
}

void TourOverlay::mousePressEvent(QMouseEvent* event)
{
    // An ignored press would go on to the host, and the release with it.
    event->accept();
}

void TourOverlay::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // Dragging off the overlay before letting go cancels the click.
    if (rect().contains(event->position().toPoint()))
        next();
}

// Only watches: the host still handles its events itself. The raise waits for the event loop
// because ChildAdded can arrive while the child is still being constructed.
bool TourOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_host && shownStep()) {
        switch (event->type()) {
        case QEvent::Resize: place(); break;
        // A panel made after the overlay would cover it.
        case QEvent::ChildAdded: QTimer::singleShot(0, this, &TourOverlay::raiseAll); break;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace parvel
