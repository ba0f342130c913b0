/*
 * Mirrors the document's tool job in a small capsule while the tools sheet is closed. It keeps no
 * copy of the job: changes of the job, of the sheet and of the runner's jobs all lead to refresh,
 * which looks the job up again and sets text, icon, cancel button and visibility from it. A click
 * asks the document state to show the tools, and the resulting signal is what hides the capsule.
 */
#include "tools/ToolJobPill.h"

#include "document/DocState.h"
#include "engine/Runner.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "tools/Compressor.h"
#include "tools/ToolResults.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include <algorithm>

namespace parvel {

ToolJobPill::ToolJobPill(DocState& state, QWidget* parent) : QWidget(parent), m_state(&state)
{
    setToolTip(tr("Open the PDF tool"));
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 2, 8, 2);
    layout->setSpacing(6);
    m_icon = new QLabel(this);
    m_text = new QLabel(this);
    m_text->setTextFormat(Qt::PlainText);
    QFont font = m_text->font();
    font.setPixelSize(11);
    font.setWeight(QFont::Medium);
    m_text->setFont(font);
    QPalette colours = m_text->palette();
    colours.setColor(QPalette::WindowText, Palette::inkSoft.resolve(colours));
    m_text->setPalette(colours);
    layout->addWidget(m_icon);
    layout->addWidget(m_text);
    m_cancel = new QToolButton(this);
    m_cancel->setAutoRaise(true);
    m_cancel->setIcon(Symbols::icon(QStringLiteral("xmark.circle.fill"), Palette::muted));
    m_cancel->setIconSize(QSize(12, 12));
    m_cancel->setToolTip(tr("Cancel"));
    m_cancel->setAccessibleName(tr("Cancel"));
    m_cancel->setCursor(Qt::ArrowCursor);
    layout->addWidget(m_cancel);
    // Runner and job are looked up at the time of the click, since the job may have changed or
    // gone since the button was made.
    connect(m_cancel, &QToolButton::clicked, this, [this] {
        Runner* runner = SharedTools::shared().runner();
        if (runner && m_state && m_state->toolJob())
            runner->cancel(*m_state->toolJob());
    });
    connect(&state, &DocState::toolJobChanged, this, &ToolJobPill::refresh);
    connect(&state, &DocState::showToolsChanged, this, &ToolJobPill::refresh);
    if (Runner* runner = SharedTools::shared().runner())
        connect(runner, &Runner::jobsChanged, this, &ToolJobPill::refresh);
    refresh();
}

// isHidden tells only whether the pill itself is hidden, so the text can be read even while the
// window around it isn't on screen.
QString ToolJobPill::text() const
{
    return isVisible() || !isHidden() ? m_text->text() : QString();
}

void ToolJobPill::refresh()
{
    // The document state is held by a QPointer and may be gone, which counts as having no job.
    const Runner::Job* job = m_state ? SharedTools::shared().job(m_state->toolJob()) : nullptr;
    if (!job || m_state->showTools()) {
        m_text->clear();
        hide();
        return;
    }
    m_text->setText(ToolResults::pillText(*job));
    m_cancel->setVisible(!job->state.finished());
    switch (job->state.kind) {
    case Runner::State::Kind::uploading:
    case Runner::State::Kind::working: {
        // A small ring of the progress, never drawn below 2 %.
        QPixmap ring(14, 14);
        ring.fill(Qt::transparent);
        QPainter painter(&ring);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Palette::hairline.resolve(palette()), 2));
        painter.drawEllipse(QRectF(1, 1, 12, 12));
        painter.setPen(QPen(Palette::brand.resolve(palette()), 2));
        const double shown = std::max(job->state.fraction, 0.02);
        // Qt measures arcs in sixteenths of a degree, anticlockwise from three o'clock. Starting
        // at 90 * 16 puts the beginning at the top, and the minus sign runs it clockwise: a
        // fraction of 0.25 gives -1440, a quarter turn.
        painter.drawArc(QRectF(1, 1, 12, 12), 90 * 16, -static_cast<int>(shown * 360 * 16));
        // Painting has to end before the label takes its copy of the pixmap.
        painter.end();
        m_icon->setPixmap(ring);
        break;
    }
    case Runner::State::Kind::done:
        m_icon->setPixmap(
            Symbols::icon(QStringLiteral("checkmark.circle.fill"), Palette::green).pixmap(14, 14));
        break;
    case Runner::State::Kind::failed:
        m_icon->setPixmap(
            Symbols::icon(QStringLiteral("exclamationmark.triangle.fill"), QColor(0xFF, 0x95, 0x00))
                .pixmap(14, 14));
        break;
    }
    show();
}

// Presses on the cancel button go to that child widget, so they don't open the sheet.
void ToolJobPill::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_state && !m_state->showTools())
        m_state->setShowTools(true);
}

void ToolJobPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    // A radius of half the height makes the ends full half circles.
    capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    painter.fillPath(capsule, Palette::selected.resolve(palette()));
}

} // namespace parvel
