#pragma once

#include <QAbstractButton>
#include <QColor>

#include <functional>

namespace parvel {

// A colour swatch of the stamp sheets: a 20-point disc with an accent ring 3 points outside it
// while it is the chosen one.
class StampSwatch : public QAbstractButton {
public:
    StampSwatch(const QString& name, const QColor& color, std::function<bool()> chosen,
                QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor m_color;
    std::function<bool()> m_chosen;
};

} // namespace parvel
