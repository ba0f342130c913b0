#pragma once

#include <QWidget>

namespace parvel {

// A card behind its content: a rounded rectangle filled with the palette's card colour, a 1 px
// hairline border inside its edge, and a faint shadow (#0F172A at 5 %, 12 px soft, 8 px down).
// Children laid out in it sit inside the room the shadow needs.
class CardBackground : public QWidget {
    Q_OBJECT
public:
    explicit CardBackground(qreal radius, QWidget* parent = nullptr);

    static QMargins shadowMargins();
    QRectF cardRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_radius;
};

} // namespace parvel
