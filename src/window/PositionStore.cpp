/*
 * Stores page and zoom per file and keeps a separate list of paths, newest first, to decide which
 * entries to drop. write() saves the entry before it touches the list, and read() leaves the order
 * alone, so only writing makes a file recent.
 */
#include "window/PositionStore.h"

#include "platform/Settings.h"

#include <QVariantList>

#include <cmath>
#include <limits>

namespace parvel {

PositionStore::PositionStore(Settings& settings) : m_settings(settings) {}

std::optional<PositionStore::Position> PositionStore::read(const QString& path) const
{
    if (path.isEmpty())
        return std::nullopt;
    const std::optional<QList<double>> list =
        settingDoubles(m_settings, SettingKeys::position, path);
    if (!list || list->size() != 2)
        return std::nullopt;
    Position position;
    position.zoom = list->at(1);
    const double whole = std::trunc(list->at(0));
    // Checked before the cast, because converting a double outside int's range is undefined. The
    // zoom is still returned when the page is not usable.
    if (std::isfinite(whole) && whole >= std::numeric_limits<int>::min() &&
        whole <= std::numeric_limits<int>::max())
        position.page = static_cast<int>(whole);
    return position;
}

void PositionStore::write(const QString& path, int pageIndex, double zoom)
{
    if (path.isEmpty())
        return;
    setSetting(m_settings, SettingKeys::position, QList<double>{double(pageIndex), zoom}, path);
    QStringList order = m_settings.stringList(orderKey);
    if (!order.isEmpty() && order.first() == path)
        return; // the usual case while someone reads: nothing to reorder
    order.removeAll(path);
    order.prepend(path);
    // With 500 paths listed, a new one makes 501, and the oldest loses both its place in the list
    // and its entry.
    while (order.size() > capacity)
        m_settings.remove(key(order.takeLast()));
    m_settings.setValue(orderKey, order);
}

} // namespace parvel
