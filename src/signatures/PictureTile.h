#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QList>
#include <QString>

#include <functional>

class QGridLayout;

namespace parvel {

// A picture in a picker's grid (signatures, stamps): drawn on white in a rounded frame whose
// border marks the chosen one. Click chooses it, a drag offers the picture to whatever takes
// images, and the context menu deletes it where it can be deleted.
class PictureTile : public QAbstractButton {
    Q_OBJECT
public:
    const QImage& image() const { return m_image; }
    bool chosen() const { return m_chosen; }
    bool deletable() const { return bool(m_remove); }
    // What the menu's delete command runs.
    void deletePicture();

protected:
    struct Look {
        double padding = 8; // between the frame and the picture
        double inset = 0.5; // of the frame from the tile's edge
        int chosenBorder = 1;
    };
    // `deleteText` names the menu's delete command; without `remove` there is no menu.
    PictureTile(const QImage& image, bool chosen, const Look& look, const QString& deleteText,
                std::function<void()> remove, QWidget* parent);

    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;

private:
    QImage m_image;
    bool m_chosen;
    Look m_look;
    QString m_deleteText;
    std::function<void()> m_remove;
    QPoint m_pressAt;
};

// Lays `tiles` out in rows of `columns`, each column an equal share of the width, in place of
// what the grid held.
void placeInGrid(QGridLayout* grid, const QList<QWidget*>& tiles, int columns);

} // namespace parvel
