/*
 * Lets a number be changed by two buttons or a slider, which all lead to change: it stores the
 * value, shows it and emits valueChanged. setValue does the same without the signal, so a parent
 * that hands a value back gets no echo. The slider holds whole steps counted from the lowest
 * value, and showValue converts between the two scales.
 */
#include "inspector/Stepper2.h"

#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "window/Looks.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace parvel {

namespace {

// The soft rounded backing of the minus, value and plus row.
class StepperRow : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(roundedRect(QRectF(rect()), 7), Palette::hoverFill.resolve(palette()));
    }
};

QToolButton* symbolButton(const QString& symbol, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(Symbols::icon(symbol));
    button->setIconSize(QSize(12, 12));
    button->setFixedSize(22, 22);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// How many slider positions the range holds; the slider's integer scale counts steps.
int stepsIn(double lowest, double highest, double step)
{
    // Written as negated comparisons so that a NaN also ends here with 0 positions.
    if (!(step > 0) || !(highest > lowest))
        return 0;
    // The small addend makes up for rounding in the division: 0.3 / 0.1 comes out just under 3,
    // and floor alone would lose the last step.
    const double steps = std::floor((highest - lowest) / step + 1e-9);
    // The cap comes before the cast, because converting a double beyond int's range is undefined.
    return static_cast<int>(std::min(steps, 1'000'000.0));
}

} // namespace

Stepper2::Stepper2(double value, double lowest, double highest, double step, const QString& unit,
                   QWidget* parent)
    : QWidget(parent), m_value(value), m_lowest(lowest), m_highest(highest), m_step(step),
      m_unit(unit)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* rowWidget = new StepperRow(this);
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(6);
    m_minus = symbolButton(QStringLiteral("minus"), rowWidget);
    m_plus = symbolButton(QStringLiteral("plus"), rowWidget);
    m_text = new QLabel(rowWidget);
    m_text->setAlignment(Qt::AlignCenter);
    // The interface fonts' digits are of equal width by default, so the text keeps its place
    // while the value changes.
    m_text->setFont(systemFont(12, QFont::DemiBold));
    row->addWidget(m_minus);
    row->addWidget(m_text, 1);
    row->addWidget(m_plus);
    column->addWidget(rowWidget);

    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setRange(0, stepsIn(m_lowest, m_highest, m_step));
    m_slider->setAttribute(Qt::WA_MacSmallSize);
    column->addWidget(m_slider);

    // Each button clamps at the end it moves towards. At that end the result equals the current
    // value, and change then emits nothing.
    connect(m_minus, &QToolButton::clicked, this,
            [this] { change(std::max(m_lowest, m_value - m_step)); });
    connect(m_plus, &QToolButton::clicked, this,
            [this] { change(std::min(m_value + m_step, m_highest)); });
    // With lowest 5 and step 1, position 7 gives 12. The min trims rounding overshoot: 3 * 0.1
    // lands slightly above 0.3.
    connect(m_slider, &QSlider::valueChanged, this,
            [this](int position) { change(std::min(m_lowest + position * m_step, m_highest)); });
    showValue();
}

void Stepper2::setValue(double value)
{
    // The value is taken as given, without clamping to the range; only the slider stops at its
    // ends.
    if (value == m_value)
        return;
    m_value = value;
    showValue();
}

void Stepper2::change(double value)
{
    if (value == m_value)
        return;
    // Stored and shown before the signal, so a slot that reads value() or calls setValue meets the
    // new value.
    m_value = value;
    showValue();
    emit valueChanged(m_value);
}

void Stepper2::showValue()
{
    m_text->setText(valueText(m_value, m_unit));
    if (m_step > 0) {
        // Without the blocker the slider would report its rounded position back into change: 12.4
        // with lowest 5 and step 1 sits at position 7, which would turn the value into 12.
        const QSignalBlocker quiet(m_slider);
        m_slider->setValue(static_cast<int>(std::lround((m_value - m_lowest) / m_step)));
    }
}

QString Stepper2::text() const
{
    return m_text->text();
}

QString Stepper2::valueText(double value, const QString& unit)
{
    if (std::isfinite(value) && std::trunc(value) == value)
        return QString::number(value, 'f', 0) + QLatin1Char(' ') + unit;
    // One decimal, rounded from the exact binary value as printf's "%.1f" does (2.25 gives 2.2),
    // with a point whatever the locale.
    char digits[400];
    // Fractions, infinities and NaN get here. The buffer is ample: the largest double has 309
    // digits before the point.
    const auto written =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 1);
    return QString::fromLatin1(digits, written.ptr - digits) + QLatin1Char(' ') + unit;
}

} // namespace parvel
