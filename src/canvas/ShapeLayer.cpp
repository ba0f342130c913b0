#include "canvas/ShapeLayer.h"

#include "canvas/PageShapes.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>

#include <cmath>

namespace parvel {

namespace {

// Pictures kept for pages drawn lately, beyond the ones on screen.
constexpr qsizetype KeptPictures = 12;

// Which of the eight ways of laying page space onto the view (quarter turns, mirrored or not)
// a transformation takes: a picture drawn one way can't stand in for another.
int orientationOf(const QTransform& t)
{
    const auto sign = [](double v) { return v > 1e-9 ? 1 : v < -1e-9 ? 2 : 0; };
    return sign(t.m11()) | sign(t.m12()) << 2 | sign(t.m21()) << 4 | sign(t.m22()) << 6;
}

// Reads the page's shapes, leaving one annotation out, and draws them into a picture of `area`
// (view units from the page's top left corner); a null picture when the page has none.
QImage pictureOf(const pdf::Page& page, int hiddenObject, const QTransform& pageToView,
                 const QRectF& pageRect, const QRectF& area, double pixelRatio, PageLook pageLook)
{
    QList<int> objects;
    const QList<ShapeLook> looks = readSmoothShapes(page, &objects);
    if (looks.isEmpty() || area.isEmpty())
        return {};
    QImage image(QSize(int(std::ceil(area.width() * pixelRatio)),
                       int(std::ceil(area.height() * pixelRatio))),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QTransform toImage =
        pageToView *
        QTransform::fromTranslate(-(pageRect.left() + area.left()), -(pageRect.top() + area.top())) *
        QTransform::fromScale(pixelRatio, pixelRatio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setTransform(toImage);
    const QRectF pixels(image.rect());
    for (qsizetype i = 0; i < looks.size(); ++i) {
        const ShapeLook& look = looks[i];
        if (hiddenObject && objects.value(i) == hiddenObject)
            continue;
        // Arrow heads and wide strokes reach past the bounds.
        const double m = SmoothShape::headLength(look.lineWidth()) + look.lineWidth();
        if (toImage.mapRect(look.bounds.adjusted(-m, -m, m, m)).intersects(pixels))
            SmoothShape::draw(painter, look);
    }
    painter.end();
    applyPageLook(image, pageLook);
    return image;
}

} // namespace

ShapeLayer::ShapeLayer(QObject* parent) : QObject(parent) {}

ShapeLayer::~ShapeLayer() = default;

ShapeLayer::Key ShapeLayer::keyOf(const Placement& p)
{
    return Key{p.page, p.change, p.hiddenObject,
               QSize(int(std::lround(p.pageRect.width() * p.pixelRatio)),
                     int(std::lround(p.pageRect.height() * p.pixelRatio))),
               orientationOf(p.pageToView), p.look};
}

bool ShapeLayer::covers(const Picture& picture, const Key& key, const QRectF& visibleArea)
{
    if (!(picture.key == key))
        return false;
    // A page without shapes looks the same wherever it is seen.
    return picture.image.isNull() || picture.area.contains(visibleArea.adjusted(1, 1, -1, -1));
}

void ShapeLayer::draw(QPainter& painter, int pageIndex, const Placement& p)
{
    Entry& entry = m_entries[pageIndex];
    keepRecent(pageIndex);
    m_drawn.insert(pageIndex);
    m_paintedLook = p.look;
    // The pages moved: what was drawn for another page never stands in for this one.
    if (entry.shown && !(entry.shown->key.page == p.page))
        entry.shown.reset();
    const Key key = keyOf(p);
    const QRectF visible = p.viewport.intersected(p.pageRect).translated(-p.pageRect.topLeft());
    entry.wanted = key;
    entry.wantedArea = visible;
    entry.current = entry.shown && covers(*entry.shown, key, visible);
    if (!entry.current)
        request(pageIndex, entry, key, p);

    painter.save();
    painter.setClipRect(p.pageRect, Qt::IntersectClip);
    if (entry.shown && !entry.shown->image.isNull() &&
        entry.shown->key.orientation == key.orientation && entry.shown->pageSize.width() > 0) {
        // Stretched while a zoom waits for the picture at the new scale.
        const Picture& shown = *entry.shown;
        const double k = p.pageRect.width() / shown.pageSize.width();
        painter.setRenderHint(QPainter::SmoothPixmapTransform, std::abs(k - 1) > 1e-6);
        painter.drawImage(QRectF(p.pageRect.topLeft() + shown.area.topLeft() * k,
                                 shown.area.size() * k),
                          shown.image);
    }
    entry.fresh.removeIf([&](const Entry::Fresh& f) { return !(f.page == p.page); });
    for (const Entry::Fresh& f : std::as_const(entry.fresh)) {
        painter.save();
        if (f.drawn && p.look == PageLook::Normal && f.drawn->pageToView == p.pageToView &&
            f.drawn->image.deviceIndependentSize() == p.viewport.size()) {
            painter.setOpacity(f.drawn->opacity);
            painter.drawImage(p.viewport.topLeft(), f.drawn->image);
        } else {
            painter.setTransform(p.pageToView, true);
            ShapeLook look = f.look;
            look.color = lookedColor(look.color, p.look);
            if (look.interior)
                look.interior = lookedColor(*look.interior, p.look);
            SmoothShape::draw(painter, look);
        }
        painter.restore();
    }
    painter.restore();
}

void ShapeLayer::request(int pageIndex, Entry& entry, const Key& key, const Placement& p)
{
    // One picture at a time per page: when it arrives, the paint it causes asks again if the
    // page changed meanwhile. A zoom under way thus draws the latest scale, not every one.
    if (entry.pending)
        return;
    // The visible part and half a screen around it, so that scrolling a little draws nothing.
    const double dx = p.viewport.width() / 2, dy = p.viewport.height() / 2;
    const QRectF area = QRectF(p.viewport.adjusted(-dx, -dy, dx, dy)
                                   .intersected(p.pageRect)
                                   .translated(-p.pageRect.topLeft())
                                   .toAlignedRect());
    const quint64 serial = ++m_serial;
    entry.pending = serial;
    const QPointer<ShapeLayer> self(this);
    QThreadPool::globalInstance()->start([self, pageIndex, serial, key, area, p] {
        Picture picture{key,
                        pictureOf(p.page, p.hiddenObject, p.pageToView, p.pageRect, area,
                                  p.pixelRatio, p.look),
                        area, p.pageRect.size()};
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, pageIndex, serial, picture = std::move(picture)]() mutable {
                if (self)
                    self->arrived(pageIndex, serial, std::move(picture));
            },
            Qt::QueuedConnection);
    });
}

void ShapeLayer::arrived(int pageIndex, quint64 serial, Picture picture)
{
    auto it = m_entries.find(pageIndex);
    if (it == m_entries.end() || it->pending != serial)
        return;
    it->pending = 0;
    const Key& key = picture.key;
    it->fresh.removeIf(
        [&](const Entry::Fresh& f) { return f.page == key.page && f.change <= key.change; });
    it->shown = std::move(picture);
    // The paint this causes shows the page as it is, unless the view moved meanwhile (which the
    // paint finds out for itself): those waiting for a complete page need not wait for another.
    it->current = it->wanted && covers(*it->shown, *it->wanted, it->wantedArea);
    emit pictured(pageIndex);
}

void ShapeLayer::addFresh(int pageIndex, const pdf::Page& page, const ShapeLook& look,
                          quint64 change, std::optional<DrawnShape> drawn)
{
    if (!page)
        return;
    m_entries[pageIndex].fresh.append(Entry::Fresh{page, look, change, std::move(drawn)});
    keepRecent(pageIndex);
}

bool ShapeLayer::isCurrent() const
{
    for (int page : m_drawn)
        if (!m_entries.value(page).current)
            return false;
    return true;
}

void ShapeLayer::clear()
{
    m_entries.clear();
    m_order.clear();
    m_drawn.clear();
}

void ShapeLayer::keepRecent(int pageIndex)
{
    m_order.removeOne(pageIndex);
    m_order.append(pageIndex);
    // Pages being drawn on a worker stay, so that their pictures have somewhere to land.
    for (qsizetype i = 0; m_order.size() > KeptPictures && i < m_order.size();) {
        const int oldest = m_order[i];
        const Entry& e = m_entries[oldest];
        if (oldest != pageIndex && !e.pending && !m_drawn.contains(oldest)) {
            m_entries.remove(oldest);
            m_order.removeAt(i);
        } else {
            ++i;
        }
    }
}

} // namespace parvel
