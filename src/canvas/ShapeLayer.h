#pragma once

#include "canvas/PageLook.h"
#include "canvas/SmoothShape.h"
#include "pdf/Document.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QSet>
#include <QTransform>

#include <optional>

class QPainter;

namespace parvel {

// The pictures of the shapes the canvas draws itself (squares, ovals, lines, ink; SmoothShape),
// one per shown page. Reading a page's shapes and drawing them takes long on a page that holds
// hundreds, so both happen on a worker, into a picture of the page at the view's scale, and a
// paint only puts that picture down. After the shapes, the scale or the page changed, the older
// picture stands in (stretched when the scale changed) until the new one arrives, with the shapes
// just put on the page (addFresh) drawn over it, so that a stroke never goes missing meanwhile.
class ShapeLayer : public QObject {
    Q_OBJECT
public:
    // How a page is shown when it is painted.
    struct Placement {
        pdf::Page page;
        quint64 change = 0;    // the document's change count
        int hiddenObject = 0;  // an annotation left out of the picture (being dragged), or 0
        QTransform pageToView; // page space to the viewport
        QRectF pageRect;       // the page's shown box in the viewport
        QRectF viewport;       // the viewport's rectangle
        double pixelRatio = 1;
        PageLook look = PageLook::Normal; // the shapes are recoloured with the pages
    };

    explicit ShapeLayer(QObject* parent = nullptr);
    ~ShapeLayer() override;

    // Call before a paint draws the pages, then draw() each shown page.
    void beginPaint() { m_drawn.clear(); }
    // Draws the page's shapes as last pictured and asks for a new picture when it is out of date.
    void draw(QPainter& painter, int pageIndex, const Placement& placement);
    // A shape just put on the page: drawn over the older picture until a picture of the document
    // at `change` or later arrives.
    // A picture of it drawn over the viewport (the stroke's preview) is put down instead while
    // the view stays where it was.
    void addFresh(int pageIndex, const pdf::Page& page, const ShapeLook& look, quint64 change,
                  std::optional<DrawnShape> drawn = std::nullopt);
    // Whether every page drawn by the last paint has a picture of its shapes as they are: shown by
    // that paint, or arrived since for the place that paint drew the page at.
    bool isCurrent() const;
    // The look the last paint drew the pages in.
    PageLook paintedLook() const { return m_paintedLook; }
    // Forgets every picture (another document).
    void clear();

signals:
    // A page's new picture arrived: the page needs painting.
    void pictured(int pageIndex);

private:
    struct Key {
        pdf::Page page;
        quint64 change = 0;
        int hiddenObject = 0;
        QSize pageSize;     // the page's shown size in device pixels
        int orientation = 0; // which way page space maps onto the view
        PageLook look = PageLook::Normal;
        bool operator==(const Key&) const = default;
    };
    struct Picture {
        Key key;
        QImage image;  // null when the page has none of these shapes
        QRectF area;   // what it covers, in view units from the page's top left corner
        QSizeF pageSize; // the page's shown size (view units) it was drawn for
    };
    struct Entry {
        std::optional<Picture> shown;
        quint64 pending = 0; // the picture being drawn on a worker, by serial
        struct Fresh {
            pdf::Page page;
            ShapeLook look;
            quint64 change = 0;
            std::optional<DrawnShape> drawn;
        };
        QList<Fresh> fresh;
        bool current = false; // `shown` is a picture of the page as the last draw wanted it
        std::optional<Key> wanted; // what the last draw wanted, and the part of the page it showed
        QRectF wantedArea;
    };

    static Key keyOf(const Placement& placement);
    static bool covers(const Picture& picture, const Key& key, const QRectF& visibleArea);
    void request(int pageIndex, Entry& entry, const Key& key, const Placement& placement);
    void arrived(int pageIndex, quint64 serial, Picture picture);
    void keepRecent(int pageIndex);

    QHash<int, Entry> m_entries;
    QList<int> m_order; // least recently drawn first
    QSet<int> m_drawn;  // the pages the paint under way drew
    quint64 m_serial = 0;
    PageLook m_paintedLook = PageLook::Normal;
};

} // namespace parvel
