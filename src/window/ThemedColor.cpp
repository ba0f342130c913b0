/*
 * Keeps widget colours in step with light and dark along two separate paths. setThemedColor ties a
 * palette role to a DynamicColor through a helper object, which filters the widget's events and
 * writes the resolved colours again when a palette or the parent changes. recolourWidgets instead
 * passes once over the application's widgets and swaps colours already written into their style
 * sheets and palettes. That swap looks up a colour's RGB value in a table leading from one
 * appearance to the other; recoloured does it for one colour and recolouredStyleSheet for a
 * sheet's text, both through `turn`.
 */
#include "window/ThemedColor.h"

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QRegularExpression>
#include <QGuiApplication>
#include <QList>
#include <QWidget>

#include <algorithm>
#include <optional>

namespace parvel {
namespace {

struct Binding {
    QPalette::ColorRole role;
    DynamicColor color;
    bool disabledToo;
};

// One per widget, holding its bound roles; it lives as the widget's child.
class ThemedColors : public QObject {
public:
    explicit ThemedColors(QWidget* widget) : QObject(widget), m_widget(widget)
    {
        // setThemedColor looks for the helper under this name, so the two strings must stay equal;
        // otherwise each call would add another helper to the widget.
        setObjectName(QStringLiteral("themedColors"));
        widget->installEventFilter(this);
    }

    // Keeps at most one binding per role: binding a role again replaces its colour and flag in
    // place, so the order of m_bindings never decides a colour.
    void bind(const Binding& binding)
    {
        for (Binding& known : m_bindings) {
            if (known.role == binding.role) {
                known = binding;
                apply();
                return;
            }
        }
        m_bindings.append(binding);
        apply();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A new parent counts as well as a new palette, because the appearance is read from the
        // parent.
        if (watched == m_widget && (event->type() == QEvent::ApplicationPaletteChange ||
                                    event->type() == QEvent::PaletteChange ||
                                    event->type() == QEvent::ParentChange))
            apply();
        // The event is only observed; returning true would keep it from the widget itself.
        return false;
    }

private:
    void apply()
    {
        // Against what the widget is drawn on: its own palette would answer with the colours
        // bound here, and never change its mind.
        const QWidget* parent = m_widget->parentWidget();
        const Appearance appearance = DynamicColor::appearanceOf(
            parent ? parent->palette() : QGuiApplication::palette());
        // Starting from the widget's present palette leaves the roles that have no binding as they
        // are.
        QPalette palette = m_widget->palette();
        for (const Binding& binding : std::as_const(m_bindings)) {
            const QColor color = binding.color.resolve(appearance);
            palette.setColor(QPalette::Active, binding.role, color);
            palette.setColor(QPalette::Inactive, binding.role, color);
            if (binding.disabledToo)
                palette.setColor(QPalette::Disabled, binding.role, color);
        }
        // Setting the colours it already has is no change, so this doesn't come back here.
        m_widget->setPalette(palette);
    }

    QWidget* m_widget;
    QList<Binding> m_bindings;
};

} // namespace

void setThemedColor(QWidget* widget, QPalette::ColorRole role, const DynamicColor& color,
                    bool disabledToo)
{
    // Only direct children are searched, so the helper of a nested widget is not taken for this
    // one's.
    auto* colors = widget->findChild<ThemedColors*>(QStringLiteral("themedColors"),
                                                    Qt::FindDirectChildrenOnly);
    if (!colors)
        colors = new ThemedColors(widget);
    colors->bind({role, color, disabledToo});
}

namespace {

// Each two-valued palette colour under its value for the other appearance.
const QHash<QRgb, QRgb>& turnTable(Appearance to)
{
    // The keys are plain 0xRRGGBB values without alpha, so callers must mask the alpha off before
    // a lookup. If two entries share a key, the later one in the list wins, since insert replaces.
    static const auto make = [](Appearance target) {
        QHash<QRgb, QRgb> table;
        for (const DynamicColor& c :
             {Palette::brand, Palette::brandPressed, Palette::selected, Palette::red,
              Palette::green, Palette::ink, Palette::inkSoft, Palette::muted, Palette::faint,
              Palette::hairline, Palette::chip, Palette::field, Palette::card}) {
            // White is also the literal white of text on the brand blue: only backgrounds
            // take it as the card colour (see `turn`).
            if (c.light == c.dark || c.light == 0xFFFFFFu)
                continue;
            if (target == Appearance::dark)
                table.insert(c.light, c.dark);
            else
                table.insert(c.dark, c.light);
        }
        return table;
    };
    // Both tables are built once, on the first call, and then shared.
    static const QHash<QRgb, QRgb> toDark = make(Appearance::dark);
    static const QHash<QRgb, QRgb> toLight = make(Appearance::light);
    return to == Appearance::dark ? toDark : toLight;
}

// Gives the counterpart of an RGB value, or nothing when it is not a palette colour for the other
// appearance; callers then keep the colour they had. The card colour is tested before the table
// because the table leaves white out.
std::optional<QRgb> turn(QRgb rgb, Appearance to, bool background)
{
    if (background && to == Appearance::dark && rgb == Palette::card.light)
        return Palette::card.dark;
    // The way back doesn't ask for a background: the card's dark value is not white, so it can't
    // be confused with literal white text.
    if (to == Appearance::light && rgb == Palette::card.dark)
        return Palette::card.light;
    const auto it = turnTable(to).constFind(rgb);
    if (it == turnTable(to).constEnd())
        return std::nullopt;
    return *it;
}

// Decides only whether white may turn into the card's dark colour; white in other roles, such as
// text, stays white.
bool isBackgroundRole(QPalette::ColorRole role)
{
    return role == QPalette::Window || role == QPalette::Base || role == QPalette::Button ||
           role == QPalette::AlternateBase || role == QPalette::ToolTipBase;
}

} // namespace

QColor recoloured(const QColor& color, Appearance to, bool background)
{
    // An invalid colour would otherwise be looked up as if it were black.
    if (!color.isValid())
        return color;
    const std::optional<QRgb> turned = turn(color.rgb() & 0xFFFFFFu, to, background);
    if (!turned)
        return color;
    // The table value has no alpha and fromRgb makes an opaque colour, so the old alpha is put
    // back: a colour at alpha 128 stays at 128.
    QColor result = QColor::fromRgb(*turned);
    result.setAlpha(color.alpha());
    return result;
}

// Builds the new sheet in one pass, copying the text between matches as it stands. Colours already
// written to the result are not matched again, so none is turned twice.
QString recolouredStyleSheet(const QString& sheet, Appearance to)
{
    // Groups 1 and 2 are the optional alpha and the six hex digits; group 3 is the opening of rgb(
    // or rgba( and groups 4 to 6 its three numbers. Three-digit hex and colour names don't match
    // and stay unchanged.
    static const QRegularExpression colour(QStringLiteral(
        R"(#([0-9a-fA-F]{2})?([0-9a-fA-F]{6})\b|(rgba?\(\s*)(\d+)\s*,\s*(\d+)\s*,\s*(\d+))"));
    QString result;
    qsizetype last = 0;
    auto it = colour.globalMatch(sheet);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        result += sheet.mid(last, m.capturedStart() - last);
        last = m.capturedEnd();
        // Whether the colour is a background's: its declaration names one.
        const qsizetype declaration =
            std::max(sheet.lastIndexOf(QLatin1Char(';'), m.capturedStart()),
                     sheet.lastIndexOf(QLatin1Char('{'), m.capturedStart()));
        const bool background =
            sheet.mid(declaration + 1, m.capturedStart() - declaration - 1)
                .contains(QLatin1String("background"), Qt::CaseInsensitive);
        if (m.capturedLength(2) > 0) {
            const auto found = turn(m.captured(2).toUInt(nullptr, 16), to, background);
            if (!found) {
                result += m.captured(0);
                continue;
            }
            // Padding to six digits keeps leading zeros: 0x0a1b2c would otherwise come out as five
            // digits.
            result += QLatin1Char('#') + m.captured(1) +
                      QStringLiteral("%1").arg(*found, 6, 16, QLatin1Char('0'));
            continue;
        }
        const QRgb rgb = qRgb(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt()) &
                         0xFFFFFFu;
        const auto found = turn(rgb, to, background);
        if (!found) {
            result += m.captured(0);
            continue;
        }
        // The match ends after the third number, so an alpha and the closing bracket are copied
        // with the text that follows.
        result += m.captured(3) + QStringLiteral("%1,%2,%3")
                                      .arg(qRed(*found))
                                      .arg(qGreen(*found))
                                      .arg(qBlue(*found));
    }
    result += sheet.mid(last);
    return result;
}

void recolourWidgets(Appearance to)
{
    const QWidgetList widgets = QApplication::allWidgets();
    for (QWidget* widget : widgets) {
        const QString sheet = widget->styleSheet();
        if (!sheet.isEmpty()) {
            const QString turned = recolouredStyleSheet(sheet, to);
            if (turned != sheet)
                widget->setStyleSheet(turned);
        }
        // Only the roles set on the widget itself; the others follow the application's palette.
        if (!widget->testAttribute(Qt::WA_SetPalette))
            continue;
        QPalette palette = widget->palette();
        bool changed = false;
        for (int group = 0; group < QPalette::NColorGroups; ++group) {
            for (int role = 0; role < QPalette::NColorRoles; ++role) {
                const auto g = QPalette::ColorGroup(group);
                const auto r = QPalette::ColorRole(role);
                // Setting an inherited role would make it the widget's own and stop it from
                // following the application.
                if (r == QPalette::NoRole || !palette.isBrushSet(g, r))
                    continue;
                const QColor now = palette.color(g, r);
                const QColor turned = recoloured(now, to, isBackgroundRole(r));
                if (turned != now) {
                    palette.setColor(g, r, turned);
                    changed = true;
                }
            }
        }
        // On a widget with roles bound by setThemedColor this also sends a palette change, at
        // which the helper writes its own colours again.
        if (changed)
            widget->setPalette(palette);
    }
}

} // namespace parvel
