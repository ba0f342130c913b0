#pragma once

#include <QWidget>

class QLabel;
class QSlider;
class QToolButton;

namespace parvel {

// A number with its unit between a minus and a plus button, with a small slider underneath.
// Minus and plus move by `step` and stop at the range's ends (they are never disabled); the
// slider moves over the range in steps of `step`. The parent owns the value: it hears of every
// change through valueChanged and gives values back with setValue.
class Stepper2 : public QWidget {
    Q_OBJECT
public:
    Stepper2(double value, double lowest, double highest, double step, const QString& unit,
             QWidget* parent = nullptr);

    double value() const { return m_value; }
    void setValue(double value);

    // "12 pt" for a whole number, else one decimal ("1.5 pt"); never localised.
    static QString valueText(double value, const QString& unit);

    QString text() const;
    QToolButton* minusButton() const { return m_minus; }
    QToolButton* plusButton() const { return m_plus; }
    QSlider* slider() const { return m_slider; }

signals:
    void valueChanged(double value);

private:
    void change(double value);
    void showValue();

    double m_value;
    double m_lowest;
    double m_highest;
    double m_step;
    QString m_unit;
    QToolButton* m_minus;
    QToolButton* m_plus;
    QLabel* m_text;
    QSlider* m_slider;
};

} // namespace parvel
