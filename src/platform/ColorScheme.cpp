/*
 * Settles whether the program looks light or dark and builds the matching application palette.
 * Three sources feed the decision: the platform's palette at start-up, the portal's setting (read
 * once without waiting, then followed by signal) and the person's choice, which outranks the
 * others. Both setters note the appearance in force, store their value and leave the rest to
 * changedFrom(), which acts only when the outcome differs. The application's palette stays
 * untouched until applyToApplication() has run once.
 */
#include "platform/ColorScheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QGuiApplication>

namespace parvel {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

// The portal wraps its answer in one or two variants depending on its version.
QVariant unwrap(QVariant value)
{
    // The exact type is compared as well, so that only a real D-Bus variant is opened. A 1 wrapped
    // twice takes two turns to come out as a plain 1.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

QColor DynamicColor::resolve() const
{
    // This reads the palette as it is at the time of the call; a colour kept from before a change
    // has to be resolved again.
    return resolve(QGuiApplication::palette());
}

ColorScheme& ColorScheme::shared()
{
    // Never deleted, so its destructor can't run after the application object is gone.
    static ColorScheme* scheme = new ColorScheme;
    return *scheme;
}

ColorScheme::ColorScheme()
{
    // Read here, before applyToApplication() can replace the platform's palette with ours. Without
    // an application object both appearances stay light.
    if (QGuiApplication::instance())
        m_platformAppearance = DynamicColor::appearanceOf(QGuiApplication::palette());
    m_appearance = m_platformAppearance;
    watchPortal();
}

std::optional<Appearance> ColorScheme::fromPortalValue(const QVariant& value)
{
    const QVariant plain = unwrap(value);
    bool ok = false;
    const uint scheme = plain.toUInt(&ok);
    // An invalid or non-numeric value ends here, before the 0 that toUInt() returns for it could
    // be taken as an answer.
    if (!ok)
        return std::nullopt;
    if (scheme == 1)
        return Appearance::dark;
    if (scheme == 2)
        return Appearance::light;
    // The callers treat this differently: the first reading then changes nothing, while a change
    // signal goes back to the platform's appearance.
    return std::nullopt;
}

void ColorScheme::watchPortal()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Changes first, so that none falls between the reading and the watching.
    bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"),
                this, SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                       QStringLiteral("Read"));
    read << appearanceGroup << colorSchemeKey;
    // Not waited for: a desktop's portal answers long before the first window is painted, and
    // a bus without one must not hold up the start. The palette follows when the answer comes.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 500), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusMessage reply = call->reply();
        // A change signal that overtook this reply is newer, so the reply is dropped. An error,
        // the 500 ms timeout included, also leaves the appearance as it is.
        if (m_portalChanged || reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return;
        if (const auto wanted = fromPortalValue(reply.arguments().constFirst()))
            setAppearance(*wanted);
    });
}

void ColorScheme::portalSettingChanged(const QString& group, const QString& key,
                                       const QDBusVariant& value)
{
    // The signal is sent for the portal's other settings too, such as those of other groups.
    if (group != appearanceGroup || key != colorSchemeKey)
        return;
    // Set before the value is looked at, because "no preference" is also news that makes the first
    // reading out of date.
    m_portalChanged = true;
    // On a desktop that started light, going from 1 (dark) to 0 gives no appearance here, so the
    // program returns to light.
    setAppearance(fromPortalValue(value.variant()).value_or(m_platformAppearance));
}

void ColorScheme::setAppearance(Appearance appearance)
{
    // The parameter hides the method of the same name, hence "this->".
    const Appearance before = this->appearance();
    m_appearance = appearance;
    changedFrom(before);
}

void ColorScheme::setChosenAppearance(std::optional<Appearance> chosen)
{
    const Appearance before = appearance();
    // While a choice is set, setAppearance() still keeps m_appearance current, so clearing the
    // choice shows the desktop's latest wish at once.
    m_chosen = chosen;
    changedFrom(before);
}

void ColorScheme::changedFrom(Appearance before)
{
    // With dark chosen, a desktop that turns from dark to light changes m_appearance but not
    // appearance(), so nothing is repainted or signalled.
    if (appearance() == before)
        return;
    // The palette goes first, so that receivers of the signal who resolve colours against it get
    // the new ones.
    if (m_applied)
        QGuiApplication::setPalette(applicationPalette(appearance()));
    emit appearanceChanged(appearance());
}

void ColorScheme::applyToApplication()
{
    // From now on changedFrom() may replace the palette as well.
    m_applied = true;
    QGuiApplication::setPalette(applicationPalette(appearance()));
}

QPalette applicationPalette(Appearance appearance)
{
    // Resolved for the appearance asked for, not against the application's palette, which may
    // still be the other one during a change.
    const auto c = [appearance](const DynamicColor& color) { return color.resolve(appearance); };
    QPalette palette;
    const QColor white(Qt::white);
    // Both groups get the same colours, so a window doesn't change its look when it loses the
    // focus.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, c(Palette::card));
        palette.setColor(group, QPalette::WindowText, c(Palette::ink));
        palette.setColor(group, QPalette::Base, c(Palette::card));
        palette.setColor(group, QPalette::AlternateBase, c(Palette::field));
        palette.setColor(group, QPalette::Text, c(Palette::ink));
        palette.setColor(group, QPalette::PlaceholderText, c(Palette::muted));
        palette.setColor(group, QPalette::Button, c(Palette::chip));
        palette.setColor(group, QPalette::ButtonText, c(Palette::ink));
        palette.setColor(group, QPalette::BrightText, white);
        palette.setColor(group, QPalette::Highlight, c(Palette::brand));
        palette.setColor(group, QPalette::HighlightedText, white);
        palette.setColor(group, QPalette::Link, c(Palette::brand));
        palette.setColor(group, QPalette::LinkVisited, c(Palette::brandPressed));
        palette.setColor(group, QPalette::ToolTipBase, c(Palette::card));
        palette.setColor(group, QPalette::ToolTipText, c(Palette::ink));
        palette.setColor(group, QPalette::Light, c(Palette::card));
        palette.setColor(group, QPalette::Midlight, c(Palette::field));
        palette.setColor(group, QPalette::Mid, c(Palette::hairline));
        palette.setColor(group, QPalette::Dark, c(Palette::faint));
        palette.setColor(group, QPalette::Shadow, QColor(0, 0, 0));
    }
    // Disabled widgets keep their backgrounds and lose their ink.
    palette.setColor(QPalette::Disabled, QPalette::Window, c(Palette::card));
    palette.setColor(QPalette::Disabled, QPalette::Base, c(Palette::card));
    palette.setColor(QPalette::Disabled, QPalette::Button, c(Palette::chip));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, c(Palette::faint));
    palette.setColor(QPalette::Disabled, QPalette::Highlight, c(Palette::hairline));
    // Disabled text is etched with this colour: the toolkit's own white would light up every
    // unavailable menu entry of the dark palette.
    palette.setColor(QPalette::Disabled, QPalette::Light, c(Palette::card));
    return palette;
}

} // namespace parvel
