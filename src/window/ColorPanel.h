#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>

#include <functional>

class QColorDialog;

namespace parvel {

// The one colour panel of the program: a free-standing colour dialog without an opacity
// control that stays open beside the window. Whoever opened it last receives every colour
// picked in it, as often as the person changes it, until someone else opens it.
class ColorPanel : public QObject {
    Q_OBJECT
public:
    using Pick = std::function<void(const QColor&)>;

    static ColorPanel& shared();

    // Shows the panel for `color` and sends the colours picked there to `pick` (dropping the
    // previous opener's). Main thread.
    static void open(const QColor& color, Pick pick);

    QColorDialog* panel() const { return m_panel; }
    bool hasPick() const { return static_cast<bool>(m_pick); }

public slots:
    // The panel's report of a new colour.
    void changed(const QColor& color);

private:
    ColorPanel() = default;
    QColorDialog* ensurePanel();

    Pick m_pick;
    QColorDialog* m_panel = nullptr;
    bool m_settingColor = false;
};

} // namespace parvel
