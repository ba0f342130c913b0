/*
 * Keeps a number at full precision beside a field that shows it rounded, so the text is not the
 * value: 2.6 is kept while 3 is shown. Return sends the text through parse into the stored value,
 * rewrites the field and then emits valueChanged. setValue goes the other way and emits nothing,
 * so a parent can call it from its valueChanged handler without starting a loop.
 */
#include "inspector/NumberField.h"

#include "platform/Palette.h"
#include "window/Looks.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>

#include <cmath>

namespace parvel {

namespace {
// The field shows whole numbers; past 2^63 there is no whole number it could show faithfully.
constexpr double largestShown = 9223372036854775807.0;
} // namespace

NumberField::NumberField(const QString& label, double value, QWidget* parent)
    : QWidget(parent), m_value(value), m_label(new QLabel(label, this)),
      m_field(new QLineEdit(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_label->setFont(systemFont(11, QFont::DemiBold));
    colourLabel();
    m_field->setAttribute(Qt::WA_MacSmallSize);
    m_field->setFont(systemFont(11));
    m_field->setText(displayText(m_value));
    row->addWidget(m_label, 0, Qt::AlignVCenter);
    row->addWidget(m_field, 1, Qt::AlignVCenter);
    // Enter alone commits; leaving the field (editingFinished) deliberately does not.
    connect(m_field, &QLineEdit::returnPressed, this, &NumberField::commit);
}

// An equal value leaves the field alone, along with any half-typed text in it.
void NumberField::setValue(double value)
{
    if (value == m_value)
        return;
    m_value = value;
    m_field->setText(displayText(m_value));
}

void NumberField::commit()
{
    const std::optional<double> typed = parse(m_field->text());
    if (!typed || *typed == m_value)
        return;
    // Stored before the signal goes out, so a handler that gives the same number back stops at
    // setValue's first check.
    m_value = *typed;
    m_field->setText(displayText(m_value));
    emit valueChanged(m_value);
}

QString NumberField::displayText(double value)
{
    if (!std::isfinite(value))
        return {};
    double whole = std::round(value); // halves away from zero
    // -0.4 rounds to -0, which compares equal to 0 and is replaced by a plain 0.
    if (whole == 0)
        whole = 0; // no "-0"
    return QString::number(whole, 'f', 0);
}

std::optional<double> NumberField::parse(const QString& text)
{
    static const QRegularExpression decimal(
        QStringLiteral(R"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)"));
    QString plain = text;
    plain.replace(QLatin1Char(','), QLatin1Char('.'));
    if (!decimal.match(plain).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double number = plain.toLatin1().toDouble(&ok); // always the C locale
    // 1e999 matches the pattern but overflows, so it is refused here. As a double largestShown is
    // exactly 2^63, and >= refuses that value too.
    if (!ok || !std::isfinite(number) || std::abs(number) >= largestShown)
        return std::nullopt;
    return number;
}

void NumberField::changeEvent(QEvent* event)
{
    // The label's palette holds a colour that is already resolved, so it has to be resolved again
    // for the new palette.
    if (event->type() == QEvent::PaletteChange)
        colourLabel();
    QWidget::changeEvent(event);
}

void NumberField::colourLabel()
{
    QPalette labelPalette = m_label->palette();
    labelPalette.setColor(QPalette::WindowText, Palette::faint.resolve(palette()));
    m_label->setPalette(labelPalette);
}

} // namespace parvel
