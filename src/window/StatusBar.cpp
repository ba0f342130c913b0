/*
 * Builds the row of page controls with a hint beside it, and keeps it in step with the document
 * state. Clicks and a submitted page number go to the state as requests; the widgets change when
 * the state signals back, through a shared refresh that sets enabled states, the page count, the
 * busy indicator and the hint. The page field is the exception: it is rewritten only when the page
 * index changes, so other updates don't wipe out half-typed input. The optional language pill can
 * be held back until the first page is on screen.
 */
#include "window/StatusBar.h"

#include "document/DocState.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "window/HeldPart.h"
#include "window/Looks.h"
#include "window/TourAnchors.h"
#include "window/WindowParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QRegularExpression>
#include <QToolButton>

#include <algorithm>

namespace parvel {
namespace {

QToolButton* pageButton(const QString& symbol, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(Symbols::icon(symbol, Palette::ink2));
    return button;
}

} // namespace

StatusBar::StatusBar(DocState& state, QWidget* parent) : QWidget(parent), m_state(&state)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 60, 6);
    row->setSpacing(8);
    // The PDF's language at the leading end, from the translation part when it is installed.
    if (QWidget* pill = WindowParts::make(WindowPart::languagePill, state, {}, this)) {
        // make() gives no widget when the part isn't available, and m_languagePill then stays
        // null, which the hold and release methods below allow for.
        pill->setObjectName(QStringLiteral("languagePill"));
        m_languagePill = pill;
        row->addWidget(pill);
        tourIf(state, pill, QStringLiteral("language"));
    }
    // This stretch and the one after the next button share spare width equally, while the hint
    // takes twice the share of either.
    row->addStretch(1);

    m_previous = pageButton(QStringLiteral("chevron.left"), this);
    row->addWidget(m_previous);
    m_field = new QLineEdit(this);
    m_field->setFixedWidth(38);
    m_field->setAlignment(Qt::AlignCenter);
    m_field->setFont(systemFont(11));
    row->addWidget(m_field);
    auto* count = new QToolButton(this);
    count->setAutoRaise(true);
    count->setFont(systemFont(12));
    count->setToolTip(tr("See all the pages (Ctrl+2)"));
    QPalette countPalette = count->palette();
    countPalette.setColor(QPalette::ButtonText, Palette::muted.resolve(palette()));
    count->setPalette(countPalette);
    m_count = count;
    row->addWidget(m_count);
    m_busy = new QProgressBar(this);
    m_busy->setRange(0, 0); // indeterminate
    m_busy->setTextVisible(false);
    m_busy->setFixedSize(40, 8);
    row->addWidget(m_busy);
    m_next = pageButton(QStringLiteral("chevron.right"), this);
    row->addWidget(m_next);
    row->addStretch(1);

    m_hint = new QLabel(this);
    m_hint->setFont(systemFont(11.5));
    m_hint->setMaximumWidth(520);
    // The hint gives way to the page controls in a narrow column; it is cut at its end.
    m_hint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_hint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette hintPalette = m_hint->palette();
    hintPalette.setColor(QPalette::WindowText, Palette::muted.resolve(palette()));
    m_hint->setPalette(hintPalette);
    row->addWidget(m_hint, 2);

    connect(m_previous, &QAbstractButton::clicked, this, [this] {
        // No range check is made here; refresh() disables this button on the first page and the
        // next button on the last.
        if (m_state)
            m_state->goToPage(m_state->pageIndex() - 1);
    });
    connect(m_next, &QAbstractButton::clicked, this, [this] {
        if (m_state)
            m_state->goToPage(m_state->pageIndex() + 1);
    });
    connect(m_count, &QAbstractButton::clicked, this, [this] {
        if (m_state && m_state->mode() != DocState::Mode::pages)
            m_state->setMode(DocState::Mode::pages);
    });
    connect(m_field, &QLineEdit::returnPressed, this, &StatusBar::submitPageField);
    // The field follows the page shown; what the person types stays until the page changes.
    connect(&state, &DocState::pageIndexChanged, this, [this] {
        if (m_state)
            m_field->setText(QString::number(qint64(m_state->pageIndex()) + 1));
    });
    // Set by hand once, because the signal above fires only on later changes.
    m_field->setText(QString::number(qint64(state.pageIndex()) + 1));
    // The list compiles only while these signals have the same signature, since the loop deduces
    // one pointer type for them. A signal with a parameter needs a connect of its own.
    for (auto changed :
         {&DocState::pageIndexChanged, &DocState::pageCountChanged, &DocState::busyChanged,
          &DocState::markChanged, &DocState::selectedChanged, &DocState::modeChanged,
          &DocState::selectedBlocksChanged, &DocState::selectedImageChanged})
        connect(&state, changed, this, &StatusBar::refresh);
    // Comes last, as it touches widgets created throughout the constructor.
    refresh();
}

std::optional<qint64> StatusBar::parsePageNumber(const QString& typed)
{
    // The pattern is stricter than the conversion below: an empty field, "1.5" and "+-5" are
    // turned down here, while "+5" and "-3" pass.
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    if (!whole.match(typed).hasMatch())
        return std::nullopt;
    bool ok = false;
    // toLongLong refuses a leading "+", and reports numbers past the range as not ok.
    const QString digits = typed.startsWith(QLatin1Char('+')) ? typed.mid(1) : typed;
    const qint64 number = digits.toLongLong(&ok, 10);
    return ok ? std::optional(number) : std::nullopt;
}

int StatusBar::pageIndexFor(qint64 number, int pageCount)
{
    // With 12 pages, 99 becomes page 12 and index 11, and -3 becomes page 1 and index 0. The inner
    // max keeps the upper bound from falling below the lower one, which std::clamp forbids, so a
    // document of no pages gives index 0.
    const qint64 clamped = std::clamp<qint64>(number, 1, std::max(1, pageCount));
    return int(clamped - 1);
}

void StatusBar::submitPageField()
{
    if (!m_state)
        return;
    // Text that isn't a whole number is left in the field and the page stays where it is.
    if (const std::optional<qint64> number = parsePageNumber(m_field->text()))
        m_state->goToPage(pageIndexFor(*number, m_state->pageCount()));
}

void StatusBar::refresh()
{
    if (!m_state)
        return;
    const DocState& state = *m_state;
    m_previous->setEnabled(state.pageIndex() > 0);
    m_next->setEnabled(state.pageIndex() < state.shownPageCount() - 1);
    m_count->setText(tr("of %1").arg(state.shownPageCount()));
    // The count still shows without the page grid, but can't be clicked.
    m_count->setEnabled(WindowParts::has(WindowPart::pagesView));
    m_busy->setVisible(state.busy());
    // The tooltip carries the full hint, since the label may show it cut.
    m_hint->setToolTip(state.statusHint());
    elideHint();
}

void StatusBar::elideHint()
{
    if (!m_state)
        return;
    // The room comes from the label's current width, at most its 520 px maximum. The label's
    // Ignored policy keeps its text from influencing that width, so shortening the text can't
    // shrink the room in turn.
    const int room = std::min(m_hint->maximumWidth(), std::max(0, m_hint->width()));
    // The text is cut afresh from the state's hint, not from what the label shows, so a wider bar
    // brings back the words lost in a narrow one.
    m_hint->setText(m_hint->fontMetrics().elidedText(m_state->statusHint(), Qt::ElideRight, room));
}

void StatusBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A new width changes where the hint has to be cut, though no signal of the state announces
    // it.
    elideHint();
}

void StatusBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor fill = Palette::surface.resolve(palette());
    fill.setAlphaF(0.95);
    painter.fillRect(rect(), fill);
    painter.setPen(Palette::border.resolve(palette()));
    painter.drawLine(rect().topLeft(), rect().topRight());
}

void StatusBar::holdUntilFirstPage()
{
    // The pill is known here only as a QWidget, so the cast finds out whether it can be held. A
    // missing or destroyed pill gives null, and the call does nothing.
    if (auto* part = dynamic_cast<HeldPart*>(m_languagePill.data()))
        part->hold();
}

void StatusBar::firstPageShown()
{
    // The counterpart of holdUntilFirstPage(): a held pill waits until this call.
    if (auto* part = dynamic_cast<HeldPart*>(m_languagePill.data()))
        part->release();
}

} // namespace parvel
