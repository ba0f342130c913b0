#pragma once

#include <QWidget>

#include <optional>

class QLineEdit;
class QAbstractButton;

namespace parvel {

class DocState;

// The measure tool's panel: the unit system and the drawing scale with which the canvas labels
// the next distances and areas. The scale field commits on Return only; text it cannot read
// leaves the scale as it was and stays in the field as typed.
class MeasurePanel : public QWidget {
    Q_OBJECT
public:
    explicit MeasurePanel(DocState& state, QWidget* parent = nullptr);

    // The scale a typed text sets, if any: commas read as points, then a whole-text decimal
    // number in the C locale, finite, above 0 and not absurdly large.
    static std::optional<double> parseScale(const QString& text);

    QLineEdit* scaleField() const { return m_scale; }
    QAbstractButton* metricButton() const { return m_metricButton; }
    QAbstractButton* inchButton() const { return m_inchButton; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applyScale();
    void showScale();

    DocState& m_state;
    QLineEdit* m_scale;
    QAbstractButton* m_metricButton;
    QAbstractButton* m_inchButton;
};

} // namespace parvel
