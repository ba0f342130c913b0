#pragma once

#include "platform/Palette.h"

#include <QDBusVariant>
#include <QObject>
#include <QVariant>

#include <optional>

namespace parvel {

// Which appearance the program shows: the one the person chose in the settings, else the one the
// desktop asks for. For the desktop's, the freedesktop appearance portal's "color-scheme" setting
// decides where a portal answers; without one (or with "no preference") the appearance of the
// window palette the platform gave us at start-up decides. Changes of the portal setting arrive
// while the program runs. The portal's first answer comes while the program starts (asked
// without waiting for it: a bus without a portal can take half a second to say so).
class ColorScheme : public QObject {
    Q_OBJECT
public:
    static ColorScheme& shared();

    Appearance appearance() const { return m_chosen.value_or(m_appearance); }
    // The desktop's, whatever the person chose.
    Appearance systemAppearance() const { return m_appearance; }

    // Puts the palette of the current appearance on the application, and again on every change,
    // so that every widget and every palette colour resolved against it follows the desktop.
    void applyToApplication();

    // The portal's value: 1 prefers dark, 2 prefers light, 0 (no preference) or anything else
    // leaves the choice to the platform's palette.
    static std::optional<Appearance> fromPortalValue(const QVariant& value);

    // The desktop now asks for this appearance (its portal told us; tests say so too).
    void setAppearance(Appearance appearance);
    // The person's fixed choice, or none to follow the desktop.
    void setChosenAppearance(std::optional<Appearance> chosen);

signals:
    void appearanceChanged(Appearance appearance);

private slots:
    void portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    ColorScheme();
    void watchPortal();
    void changedFrom(Appearance before);

    Appearance m_appearance = Appearance::light;
    std::optional<Appearance> m_chosen;
    Appearance m_platformAppearance = Appearance::light;
    bool m_applied = false;
    bool m_portalChanged = false; // a change arrived, newer than the first reading's answer
};

} // namespace parvel
