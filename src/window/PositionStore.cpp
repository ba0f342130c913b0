#include "window/PositionStore.h"

#include "platform/Settings.h"

#include <QVariantList>

#include <cmath>
#include <limits>

namespace parvel {
namespace {

std::optional<double> number(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Float:
    case QMetaType::Double:
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

} // namespace

PositionStore::PositionStore(Settings& settings) : m_settings(settings) {}

std::optional<PositionStore::Position> PositionStore::read(const QString& path) const
{
    if (path.isEmpty())
        return std::nullopt;
    const QVariant stored = m_settings.value(key(path));
    if (stored.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList list = stored.toList();
    if (list.size() != 2)
        return std::nullopt;
    const std::optional<double> page = number(list[0]);
    const std::optional<double> zoom = number(list[1]);
    if (!page || !zoom)
        return std::nullopt;
    Position position;
    position.zoom = *zoom;
    const double whole = std::trunc(*page);
    if (std::isfinite(whole) && whole >= std::numeric_limits<int>::min() &&
        whole <= std::numeric_limits<int>::max())
        position.page = static_cast<int>(whole);
    return position;
}

void PositionStore::write(const QString& path, int pageIndex, double zoom)
{
    if (path.isEmpty())
        return;
    m_settings.setValue(key(path), QVariantList{double(pageIndex), zoom});
    QStringList order = m_settings.stringList(orderKey);
    if (!order.isEmpty() && order.first() == path)
        return; // the usual case while someone reads: nothing to reorder
    order.removeAll(path);
    order.prepend(path);
    while (order.size() > capacity)
        m_settings.remove(key(order.takeLast()));
    m_settings.setValue(orderKey, order);
}

} // namespace parvel
