#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

class QAbstractButton;

namespace parvel {

// A row of round colour swatches: the "no colour" swatch when allowed, the seven swatch colours,
// and "Another colour…", which opens the colour panel. The swatch of the current colour wears a
// ring; a current colour that matches none of the seven (and is not clear) rings "Another
// colour…" and shows in it. Every choice goes to `pick`; the row keeps no colour of its own
// beyond the current one its parent gives it.
class Swatches : public QWidget {
    Q_OBJECT
public:
    using Pick = std::function<void(const QColor&)>;

    Swatches(const QColor& color, bool allowNone, Pick pick, QWidget* parent = nullptr);

    void setColor(const QColor& color);
    QColor color() const { return m_color; }

    // Whether `color` counts as custom: visible and matching none of the swatch colours.
    static bool isCustom(const QColor& color);

    // The swatch buttons in row order (for the window's tests and tour).
    QList<QAbstractButton*> buttons() const { return m_buttons; }
    // Whether the swatch at `index` (row order) wears the ring.
    bool isRinged(int index) const;

private:
    QColor m_color;
    bool m_allowNone;
    Pick m_pick;
    QList<QAbstractButton*> m_buttons;
};

} // namespace parvel
