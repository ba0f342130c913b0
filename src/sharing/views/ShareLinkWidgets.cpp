/*
 * Provides the small widgets and the revoke question that share-link views are built from. The
 * text label keeps its full string and cuts it again on every resize, while the badge and the QR
 * card paint themselves from values fixed at construction. The revoke question returns at once and
 * hands its answer to a callback later.
 */
#include "sharing/views/ShareLinkWidgets.h"

#include "platform/Symbols.h"
#include "sharing/views/ShareLinkServices.h"
#include "window/Looks.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QPainter>

namespace parvel {

ElidedText::ElidedText(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Ignored lets a layout make the label narrower than its text; the default policy would let a
    // long name hold the row wide.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedText::setFullText(const QString& text)
{
    m_full = text;
    elide();
}

void ElidedText::setElideMode(Qt::TextElideMode mode)
{
    m_mode = mode;
    elide();
}

QSize ElidedText::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
}

QSize ElidedText::sizeHint() const
{
    // Measured from m_full and not from the cut text on show, so a label that was once squeezed
    // still asks for the room its whole text needs.
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(m_full) + margins.left() + margins.right() + 2,
            QLabel::sizeHint().height()};
}

void ElidedText::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedText::elide()
{
    // The floor of 10 px keeps a usable width while the label has no real size yet.
    const int room = qMax(10, contentsRect().width());
    const QString shown = fontMetrics().elidedText(m_full, m_mode, room);
    // setText makes the layout recompute, which can resize the label and land here again; skipping
    // an unchanged text ends that round.
    if (shown != text())
        setText(shown);
    setToolTip(shown == m_full ? QString() : m_full);
}

LinkBadge::LinkBadge(const QString& text, const DynamicColor& color, QWidget* parent)
    : QWidget(parent), m_text(text), m_color(color)
{
    setFont(systemFont(10.5, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text);
}

QSize LinkBadge::sizeHint() const
{
    // The 12 px are split by the centred text into 6 on each side: a word 30 px wide gives a badge
    // 42 px wide.
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(m_text) + 12, metrics.height() + 3};
}

void LinkBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = m_color.resolve(palette());
    QColor fill = color;
    fill.setAlphaF(0.12f);
    // Half the height as corner radius makes both ends full half circles at any font size.
    const QRectF box = QRectF(rect());
    painter.fillPath(roundedRect(box, box.height() / 2), fill);
    painter.setPen(color);
    painter.setFont(font());
    painter.drawText(box, Qt::AlignCenter, m_text);
}

QRCodeView::QRCodeView(QImage code, int side, QWidget* parent)
    : QWidget(parent), m_code(std::move(code)), m_side(side)
{
    // The extra 12 px are the white margin, 6 on each side, that paintEvent leaves by drawing at
    // (6, 6). A side of 120 gives a card of 132.
    setFixedSize(side + 12, side + 12);
    setAccessibleName(tr("QR code of the link"));
}

void QRCodeView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedRect(QRectF(rect()), 8), Qt::white);
    // Stretched without smoothing: blurred module edges scan badly.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRectF(6, 6, m_side, m_side), m_code);
}

QLabel* shareLabel(const QString& text, qreal size, const DynamicColor& color, QWidget* parent,
                   QFont::Weight weight)
{
    // Without a parent, the default palette decides which variant of the colour is used.
    return plainLabel(text, size, color.resolve(parent ? parent->palette() : QPalette()), parent,
                      weight);
}

QMessageBox* askToRevokeLink(QWidget* parent, std::function<void(bool revoke)> finished)
{
    auto* question = new QMessageBox(parent);
    // The box deletes itself once closed, so a caller that keeps the returned pointer needs a
    // QPointer.
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setIcon(QMessageBox::Warning);
    question->setWindowTitle(QObject::tr("Revoke this link?"));
    question->setText(QObject::tr("Revoke this link?"));
    question->setTextFormat(Qt::PlainText);
    question->setInformativeText(revokeLinkMessage());
    QAbstractButton* revoke =
        question->addButton(QObject::tr("Revoke"), QMessageBox::DestructiveRole);
    question->addButton(QMessageBox::Cancel);
    question->setDefaultButton(QMessageBox::Cancel);
    // The parent is the connection's context: if it is destroyed first, the callback is not called
    // on a dead window.
    QObject::connect(question, &QDialog::finished, parent,
                     [question, revoke, finished = std::move(finished)] {
                         // Esc or closing the box leaves Cancel or no button as the clicked one;
                         // neither equals revoke, so both report false.
                         finished(question->clickedButton() == revoke);
                     });
    // open does not block, so the caller gets the pointer while the question is still on screen.
    question->open();
    return question;
}

} // namespace parvel

