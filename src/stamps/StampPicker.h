#pragma once

#include "signatures/PictureTile.h"

#include <QAbstractButton>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>

class QGridLayout;

namespace parvel {

class DocState;

// One stamp in the picker: the image on white in a rounded frame, click to choose, drag to
// place, and a "Delete Stamp" menu when the stamp can be deleted.
class StampTile : public PictureTile {
    Q_OBJECT
public:
    StampTile(const QImage& image, double imageHeight, double padding, bool chosen,
              std::function<void()> remove, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

// The Stamp tool's panel: a new text stamp, the company stamp, the person's stamp images and
// the text stamps (their own first, then the built-in ones). Choosing one makes it the picture
// the next click places. Rebuilt whenever the stamps change (ParvelStampsChanged).
class StampPicker : public QWidget {
    Q_OBJECT
public:
    explicit StampPicker(DocState& state, QWidget* parent = nullptr);

    int version() const { return m_version; }
    QList<StampTile*> imageTiles() const { return m_imageTiles; }
    QList<StampTile*> textTiles() const { return m_textTiles; }
    QAbstractButton* newStampButton() const { return m_newStamp; }
    QAbstractButton* companyStampButton() const { return m_company; }

    // Chooses a stamp for the document: its picture becomes the one placed next, with the Stamp
    // tool when that is the current tool and with the Sign tool otherwise.
    static void choose(DocState& state, const QString& key, const QImage& image);

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void rebuild();
    void placeTiles();
    int columns() const;

    QPointer<DocState> m_state;
    int m_version = 0;
    QAbstractButton* m_newStamp = nullptr;
    QAbstractButton* m_company = nullptr;
    QWidget* m_imageHost = nullptr;
    QGridLayout* m_imageGrid = nullptr;
    QGridLayout* m_textGrid = nullptr;
    QList<StampTile*> m_imageTiles;
    QList<StampTile*> m_textTiles;
    int m_placedColumns = 0;
};

} // namespace parvel
