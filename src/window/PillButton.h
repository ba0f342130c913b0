#pragma once

#include <QAbstractButton>

namespace parvel {

// A prominent capsule: white 12 px semibold text, 11 px of space at the sides and 5 above and
// below, filled with accent, accentPressed while pressed. No hover effect, no animation.
class PillButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit PillButton(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace parvel
