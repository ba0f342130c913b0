/*
 * Two inputs write to the document state, which holds the values: the unit switch at once, the
 * scale field when Return finds a readable number. The switch also follows unit changes made
 * elsewhere, through metricChanged. The scale has no such connection here, so its field is filled
 * from the state when the panel is built and again when the application shows it.
 */
#include "inspector/MeasurePanel.h"

#include "document/DocState.h"
#include "inspector/Segments.h"
#include "platform/Palette.h"
#include "window/Looks.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>

namespace parvel {

namespace {

// Beyond this a "scale" is a typing slip: its labels would read in light years.
constexpr double kMaxScale = 1e9;

} // namespace

MeasurePanel::MeasurePanel(DocState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* unit = new Segments(
        {{tr("cm / m"), {}, {}}, {tr("in"), {}, {}}}, state.metric() ? 0 : 1,
        [this](int index) { m_state.setMetric(index == 0); }, this);
    m_metricButton = unit->button(0);
    m_inchButton = unit->button(1);
    column->addWidget(unit, 0, Qt::AlignLeft);
    connect(&state, &DocState::metricChanged, unit,
            [this, unit] { unit->setSelected(m_state.metric() ? 0 : 1); });

    auto* row = new QHBoxLayout;
    auto* label = new QLabel(tr("Scale 1 :"), this);
    label->setFont(systemFont(12, QFont::DemiBold));
    row->addWidget(label);
    m_scale = new QLineEdit(this);
    m_scale->setPlaceholderText(QStringLiteral("1"));
    m_scale->setFixedWidth(80);
    row->addWidget(m_scale);
    row->addStretch(1);
    column->addLayout(row);
    connect(m_scale, &QLineEdit::returnPressed, this, &MeasurePanel::applyScale);

    auto* hint = new QLabel(tr("Drag to measure a distance (Shift: straight). Hold Alt and "
                               "drag for an area. Plans drawn at 1:100? Type 100."),
                            this);
    hint->setWordWrap(true);
    hint->setFont(systemFont(11.5));
    QPalette colours = hint->palette();
    colours.setColor(QPalette::WindowText, Palette::muted.resolve(palette()));
    hint->setPalette(colours);
    column->addWidget(hint);

    showScale();
}

// Swapping commas for points makes 2,5 read as 2.5, but also 1,000 as 1. In 1.000,5 the second
// point stops the reading, so the text is refused.
std::optional<double> MeasurePanel::parseScale(const QString& text)
{
    QString plain = text;
    plain.replace(QLatin1Char(','), QLatin1Char('.'));
    const QByteArray bytes = plain.toLatin1();
    // toLatin1 turns a character outside Latin-1 into a question mark, so such text is refused
    // here.
    if (bytes.isEmpty() || plain.size() != text.size() || bytes.contains('?'))
        return std::nullopt;
    double value = 0;
    const char* end = bytes.constData() + bytes.size();
    const auto [ptr, ec] = std::from_chars(bytes.constData(), end, value);
    // from_chars skips no spaces and stops at the first character it can't use, so 100m is refused
    // rather than read as 100.
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    // from_chars also accepts inf and nan, hence the finite check; kMaxScale itself still passes.
    if (!std::isfinite(value) || value <= 0 || value > kMaxScale)
        return std::nullopt;
    return value;
}

void MeasurePanel::applyScale()
{
    if (const auto scale = parseScale(m_scale->text()))
        m_state.setMeasureScale(*scale);
}

void MeasurePanel::showScale()
{
    m_scale->setText(QString::asprintf("%g", m_state.measureScale()));
}

void MeasurePanel::showEvent(QShowEvent* event)
{
    // A spontaneous show comes from the window system, such as a minimised window being restored,
    // and must not wipe a half-typed scale.
    QWidget::showEvent(event);
    if (!event->spontaneous())
        showScale();
}

} // namespace parvel
