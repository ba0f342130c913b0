#pragma once

#include "platform/Palette.h"

#include <QDBusVariant>
#include <QObject>
#include <QVariant>

#include <optional>

namespace parvel {

// Which appearance the desktop asks for. The freedesktop appearance portal's "color-scheme"
// setting decides where a portal answers; without one (or with "no preference") the appearance
// of the window palette the platform gave us at start-up decides. Changes of the portal setting
// arrive while the program runs.
class ColorScheme : public QObject {
    Q_OBJECT
public:
    static ColorScheme& shared();

    Appearance appearance() const { return m_appearance; }

    // Puts the palette of the current appearance on the application, and again on every change,
    // so that every widget and every palette colour resolved against it follows the desktop.
    void applyToApplication();

    // The portal's value: 1 prefers dark, 2 prefers light, 0 (no preference) or anything else
    // leaves the choice to the platform's palette.
    static std::optional<Appearance> fromPortalValue(const QVariant& value);

    // For tests and for a person's choice in the program: take this appearance.
    void setAppearance(Appearance appearance);

signals:
    void appearanceChanged(Appearance appearance);

private slots:
    void portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    ColorScheme();
    void watchPortal();

    Appearance m_appearance = Appearance::light;
    Appearance m_platformAppearance = Appearance::light;
    bool m_applied = false;
};

} // namespace parvel
