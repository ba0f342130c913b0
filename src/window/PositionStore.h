#pragma once

#include "platform/SettingsKeys.h"

#include <QString>

#include <optional>

namespace parvel {

class Settings;

// Where each file was last read: its page index and zoom, stored as "pos:" followed by the
// file's full path, a list of two numbers. Only the most recent files are kept, so that the
// settings file does not grow with every PDF ever opened.
class PositionStore {
public:
    static constexpr int capacity = 500;
    // The paths that have an entry, most recently written first.
    static inline const QString orderKey = QStringLiteral("positionFiles");

    explicit PositionStore(Settings& settings);

    static QString key(const QString& path) { return SettingKeys::position.name(path); }

    struct Position {
        // None when the stored number is no usable whole page index (not finite, out of range).
        std::optional<int> page;
        double zoom = 0;
    };
    // The entry, when it is a list of exactly two numbers.
    std::optional<Position> read(const QString& path) const;
    void write(const QString& path, int pageIndex, double zoom);

private:
    Settings& m_settings;
};

} // namespace parvel
