/*
 * Builds and paints the toast and keeps the two callbacks that come with its message. `present`
 * fills in the text, stores the callbacks, starts the timer unless it is running and shows the
 * widget. The buttons and the end of the timer only call a callback; the hiding itself happens in
 * `dismiss`, so the `close` given to `present` has to lead there.
 */
#include "window/Toast.h"

#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "window/Looks.h"
#include "window/SoftButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

namespace parvel {

Toast::Toast(QWidget* parent, int durationMs) : QWidget(parent)
{
    setMaximumWidth(maxWidth);
    auto* row = new QHBoxLayout(this);
    // Room for the shadow around the rounded rectangle, then the toast's own padding.
    row->setContentsMargins(14 + 12, 10 + 4, 14 + 12, 10 + 14);
    row->setSpacing(10);
    // Drawn when the toast is first presented: most windows never show one.
    m_icon = new QLabel(this);
    m_icon->setFixedSize(16, 16);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("toastText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setFont(systemFont(12.5));
    QPalette textPalette = m_text->palette();
    // Resolved once, here; because it lies in the label's own palette, recolourWidgets can turn it
    // later.
    textPalette.setColor(QPalette::WindowText, Palette::ink.resolve(palette()));
    m_text->setPalette(textPalette);
    row->addWidget(m_text, 1);
    m_undoButton = new SoftButton(tr("Undo"), Palette::accentSoft, Palette::accent, this);
    m_undoButton->setFont(systemFont(11.5, QFont::DemiBold));
    row->addWidget(m_undoButton, 0, Qt::AlignVCenter);
    auto* close = new QToolButton(this);
    close->setAutoRaise(true);
    close->setIcon(Symbols::icon(QStringLiteral("xmark"), Palette::muted));
    close->setIconSize({10, 10});
    close->setToolTip(tr("Close"));
    m_closeButton = close;
    row->addWidget(close, 0, Qt::AlignVCenter);

    connect(m_undoButton, &QAbstractButton::clicked, this, [this] {
        // Called through a copy, since the callback may lead to `dismiss` or `present`, which
        // replace m_undo while it still runs.
        if (const auto undo = m_undo)
            undo();
    });
    connect(m_closeButton, &QAbstractButton::clicked, this, [this] {
        if (const auto close = m_close)
            close();
    });
    m_timer.setSingleShot(true);
    m_timer.setInterval(durationMs);
    connect(&m_timer, &QTimer::timeout, this, &Toast::timeUp);
    hide();
}

void Toast::present(const QString& text, std::function<void()> undo, std::function<void()> close)
{
    if (m_icon->pixmap().isNull())
        m_icon->setPixmap(
            Symbols::icon(QStringLiteral("info.circle.fill"), Palette::accent).pixmap(16, 16));
    m_text->setText(text);
    m_undo = std::move(undo);
    m_close = std::move(close);
    m_undoButton->setVisible(bool(m_undo));
    // The count belongs to the toast's time on screen, not to its text.
    if (!m_timer.isActive())
        m_timer.start();
    // Comes after the text and the Undo button are set, because both change the size asked for.
    adjustSize();
    show();
}

void Toast::dismiss()
{
    // With the timer stopped, the next `present` starts a full count.
    m_timer.stop();
    m_undo = {};
    hide();
}

QString Toast::text() const
{
    return m_text->text();
}

bool Toast::hasUndo() const
{
    return bool(m_undo);
}

void Toast::timeUp()
{
    if (const auto close = m_close)
        close();
}

void Toast::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // These insets are the shadow's share of the layout margins in the constructor, so the two
    // must change together. A toast of 460 by 60 gets a card of 436 by 42.
    const QRectF card = QRectF(rect()).adjusted(12, 4, -12, -14);
    const QPainterPath shape = roundedRect(card, 12);
    paintShadow(painter, shape, QColor(0, 0, 0, 31), 12, {0, 4});
    painter.fillPath(shape, Palette::surface.resolve(palette()));
    painter.setPen(QPen(Palette::border.resolve(palette()), 1));
    painter.drawPath(shape);
}

} // namespace parvel
