#include "window/ThemedColor.h"

#include <QEvent>
#include <QGuiApplication>
#include <QList>
#include <QWidget>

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
        setObjectName(QStringLiteral("themedColors"));
        widget->installEventFilter(this);
    }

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
        if (watched == m_widget && (event->type() == QEvent::ApplicationPaletteChange ||
                                    event->type() == QEvent::PaletteChange ||
                                    event->type() == QEvent::ParentChange))
            apply();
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
    auto* colors = widget->findChild<ThemedColors*>(QStringLiteral("themedColors"),
                                                    Qt::FindDirectChildrenOnly);
    if (!colors)
        colors = new ThemedColors(widget);
    colors->bind({role, color, disabledToo});
}

} // namespace parvel
