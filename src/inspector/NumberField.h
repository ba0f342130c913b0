#pragma once

#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;

namespace parvel {

// A short label beside a small field that edits a number. The field shows the value rounded to a
// whole number (halves away from zero). Enter commits what was typed, read with a point or a
// comma as the decimal separator whatever the locale; nothing else commits, and text that is not
// a usable number changes nothing and stays in the field. The parent owns the value: it hears of
// commits through valueChanged and gives values back with setValue, which rewrites the field.
class NumberField : public QWidget {
    Q_OBJECT
public:
    NumberField(const QString& label, double value, QWidget* parent = nullptr);

    double value() const { return m_value; }
    void setValue(double value);

    QLineEdit* field() const { return m_field; }

    // The field's text for a value: the nearest whole number, halves away from zero.
    static QString displayText(double value);
    // The number a typed text commits, if any: commas read as points, then a plain decimal
    // number in the C locale (sign and exponent allowed, no spaces, no unit). Infinities,
    // not-a-number and numbers beyond the whole numbers the field can show are refused.
    static std::optional<double> parse(const QString& text);

signals:
    void valueChanged(double value);

protected:
    void changeEvent(QEvent* event) override;

private:
    void commit();
    void colourLabel();

    double m_value;
    QLabel* m_label;
    QLineEdit* m_field;
};

} // namespace parvel
