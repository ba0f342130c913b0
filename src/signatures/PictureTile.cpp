/*
 * Paints one picture as a framed button, lets it be dragged out as an image, and deletes it
 * through a callback given at construction. A press records where it began, and later moves are
 * measured from that point to tell a drag from a click. Clicks are left to the base button class,
 * so a subclass acts on them by connecting to its clicked signal. A free function lays such tiles
 * out in a grid again.
 */
#include "signatures/PictureTile.h"

#include "platform/Palette.h"
#include "window/Looks.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QGridLayout>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

namespace parvel {

PictureTile::PictureTile(const QImage& image, bool chosen, const Look& look,
                         const QString& deleteText, std::function<void()> remove, QWidget* parent)
    : QAbstractButton(parent), m_image(image), m_chosen(chosen), m_look(look),
      m_deleteText(deleteText), m_remove(std::move(remove))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void PictureTile::deletePicture()
{
    if (m_remove)
        m_remove();
}

void PictureTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double inset = m_look.inset;
    const QPainterPath shape =
        roundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 8);
    p.fillPath(shape, Qt::white);
    const double padding = m_look.padding;
    const QRectF room = QRectF(rect()).adjusted(padding, padding, -padding, -padding);
    // Scales up as well as down, keeping the proportions. In a 120 by 58 tile with padding 8 the
    // room is 104 by 42, so a 200 by 100 picture is drawn 84 by 42.
    const QSizeF size = m_image.deviceIndependentSize().scaled(room.size(), Qt::KeepAspectRatio);
    p.drawImage(QRectF(room.center() - QPointF(size.width(), size.height()) / 2, size), m_image);
    if (m_chosen)
        p.setPen(QPen(Palette::brand.resolve(palette()), m_look.chosenBorder));
    else
        p.setPen(QPen(Palette::hairline.resolve(palette()), 1));
    p.drawPath(shape);
}

void PictureTile::mousePressEvent(QMouseEvent* event)
{
    m_pressAt = event->position().toPoint();
    QAbstractButton::mousePressEvent(event);
}

void PictureTile::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) ||
        (event->position().toPoint() - m_pressAt).manhattanLength() <
            QApplication::startDragDistance()) {
        QAbstractButton::mouseMoveEvent(event);
        return;
    }
    // The drag takes over the mouse from here, so the button is released first and does not stay
    // drawn as pressed.
    setDown(false);
    auto* data = new QMimeData;
    data->setImageData(m_image);
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    // The drag shows the picture at 40 px whatever the screen's scale the picture was made for.
    QImage preview = m_image.scaledToHeight(40, Qt::SmoothTransformation);
    preview.setDevicePixelRatio(1);
    drag->setPixmap(QPixmap::fromImage(preview));
    drag->exec(Qt::CopyAction);
}

void PictureTile::contextMenuEvent(QContextMenuEvent* event)
{
    if (!m_remove)
        return;
    QMenu menu(this);
    QAction* remove = menu.addAction(m_deleteText);
    // A menu closed without a choice returns null, which never equals the action.
    if (menu.exec(event->globalPos()) == remove)
        deletePicture();
}

void placeInGrid(QGridLayout* grid, const QList<QWidget*>& tiles, int columns)
{
    // Deletes the layout items only; the widgets still belong to their parent.
    while (QLayoutItem* item = grid->takeAt(0))
        delete item;
    // A grid layout does not give columns back, so stretch left by a wider arrangement would still
    // take space.
    for (int c = 0; c < grid->columnCount(); ++c)
        grid->setColumnStretch(c, 0);
    for (int i = 0; i < tiles.size(); ++i) {
        // With two columns, tile 5 goes to row 2, column 1. `columns` must be above zero.
        grid->addWidget(tiles.at(i), i / columns, i % columns);
        tiles.at(i)->show();
    }
    for (int c = 0; c < columns; ++c)
        grid->setColumnStretch(c, 1);
}

} // namespace parvel
