#pragma once

#include "cloud/ToolCatalogue.h"

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace parvel {

// A raw option value as a label: "jpeg" → "JPEG", "a4" → "A4", "keep_all" → "Keep all".
QString humanizeChoice(const QString& value);
// The text a slider writes: v rounded to the step; whole numbers without a point, others with
// two decimals.
QString rangeValueText(double value, std::optional<double> step);
// The slider's bounds: min or 0, and max or 100 but at least min + 1.
std::pair<double, double> rangeBounds(const ToolOption& option);
// A number field keeps only "0123456789.-".
QString filterNumber(const QString& text);
// "#rrggbb" read leniently (any number of '#' at either end, unreadable as black) and written
// lower-case.
QColor readColor(const QString& text);
QString colorText(const QColor& color);
// Whether a "select" option shows radio rows rather than a menu.
bool selectAsRadios(const ToolOption& option, int optionCount);

// A selectable row with a ring, a title and an optional hint.
class RadioRow : public QAbstractButton {
    Q_OBJECT
public:
    RadioRow(QString title, std::optional<QString> hint, bool on, QWidget* parent = nullptr);
    bool isOn() const { return m_on; }
    void setOn(bool on);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_title;
    std::optional<QString> m_hint;
    bool m_on;
};

// The options of a cloud tool, edited in the caller's dictionary of texts. Keeps no state of its
// own: after every change each control shows the dictionary again. The controls themselves stay
// (so keyboard focus and a slider's drag carry on); only a change of which options are shown
// builds them anew.
class OptionsForm : public QWidget {
    Q_OBJECT
public:
    OptionsForm(std::vector<ToolOption> options, OptionValues& values,
                std::optional<ToolPresets> presets, std::function<void()> onChange,
                QWidget* parent = nullptr);

    // Stores a value as the person's input would, then redraws.
    void write(const QString& key, const QString& value);
    // The preset in force: the stored one, else the block's default.
    QString currentPreset() const;
    // The options shown: all without presets or under "custom", else none.
    QList<ToolOption> visibleOptions() const;

private:
    void rebuild();
    // Every control shows the dictionary as it is now.
    void refresh();
    QWidget* control(const ToolOption& option);

    std::vector<ToolOption> m_options;
    OptionValues& m_values;
    std::optional<ToolPresets> m_presets;
    std::function<void()> m_onChange;
    QVBoxLayout* m_layout = nullptr;
    // One per control: sets it from the dictionary without sending a change.
    QList<std::function<void()>> m_showValues;
    bool m_showingCustom = false;
};

} // namespace parvel
