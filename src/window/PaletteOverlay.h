#pragma once

#include <QPointer>
#include <QWidget>

namespace parvel {

class DocState;

// The command palette over the whole window while DocState::showPalette is set: a dimmed
// backdrop that closes it on a click, and the palette 90 points from the top. Without a palette
// in the program the flag shows nothing.
class PaletteOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int paletteTop = 90;

    // Covers `window` and follows its size.
    PaletteOverlay(DocState& state, QWidget* window);

    QWidget* palette() const { return m_palette; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void flagChanged();
    void place();

    QPointer<DocState> m_state;
    QPointer<QWidget> m_palette;
};

} // namespace parvel
