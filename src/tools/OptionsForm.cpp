/*
 * Builds a form of controls from a list of option descriptions and keeps them in step with a
 * dictionary of texts owned by the caller. Most input goes through write(), which stores the text,
 * calls the change callback and runs the closures in m_showValues so that the controls read their
 * values back. Multi-line and plain text fields store directly instead. When a write changes
 * whether the options are shown at all, rebuild() replaces the controls on a later turn of the
 * event loop.
 */
#include "tools/OptionsForm.h"

#include "platform/Palette.h"
#include "window/Looks.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace parvel {

// The known words are matched against the whole text, not word by word: "mp3" becomes "MP3", but
// "jpeg-2000" turns into "jpeg 2000" and then "Jpeg 2000". An empty text comes back empty.
QString humanizeChoice(const QString& value)
{
    QString text = value;
    text.replace(QLatin1Char('-'), QLatin1Char(' ')).replace(QLatin1Char('_'), QLatin1Char(' '));
    static const QStringList words = {
        "pdf",  "jpg",  "jpeg", "png",  "webp", "gif",  "heic", "avif", "tiff",
        "bmp",  "svg",  "mp3",  "mp4",  "wav",  "m4a",  "aac",  "ogg",  "flac",
        "mov",  "avi",  "mkv",  "webm", "docx", "doc",  "odt",  "rtf",  "txt",
        "html", "xlsx", "csv",  "pptx", "zip",  "rar",  "7z",   "tar",  "epub",
        "mobi", "srt",  "vtt",  "ico",  "rgb",  "cmyk", "hd",   "dpi",  "ocr"};
    static const QRegularExpression letterDigits(QStringLiteral("^[a-z]\\d+$"));
    if (words.contains(text.toLower()) || letterDigits.match(text).hasMatch())
        return text.toUpper();
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

QString rangeValueText(double value, std::optional<double> step)
{
    const double s = step.value_or(1);
    // Snaps to the nearest multiple of the step: 37.2 with step 5 gives 7.44, then 7, then 35; 0.6
    // with step 0.25 gives 2.4, then 2, then 0.5, written "0.50".
    const double rounded = std::round(value / s) * s;
    if (std::isfinite(rounded) && rounded == std::trunc(rounded) && std::abs(rounded) < 9.2e18)
        return QString::number(qint64(rounded));
    return QString::asprintf("%.2f", rounded);
}

std::pair<double, double> rangeBounds(const ToolOption& option)
{
    const double low = option.min.value_or(0);
    double high = option.max.value_or(100);
    // Keeps the bounds at least 1 apart, since control() divides by high - low: min 10 and max 10
    // become 10 to 11.
    if (!(high > low + 1))
        high = low + 1;
    return {low, high};
}

// Drops characters but doesn't check that the rest is a number: "12 mm" becomes "12", while "1-2"
// stays as it is.
QString filterNumber(const QString& text)
{
    QString kept;
    for (const QChar c : text)
        if (QStringLiteral("0123456789.-").contains(c))
            kept += c;
    return kept;
}

QColor readColor(const QString& text)
{
    QString rest = text;
    while (rest.startsWith(QLatin1Char('#')))
        rest.remove(0, 1);
    while (rest.endsWith(QLatin1Char('#')))
        rest.chop(1);
    bool ok = false;
    // Reads the digits as one number and uses its lowest three bytes: "#3366cc" gives 0x33, 0x66
    // and 0xcc. Empty or non-hex text ends as black.
    qint64 n = rest.toLongLong(&ok, 16);
    if (!ok)
        n = 0;
    return QColor::fromRgb(int((n >> 16) & 0xff), int((n >> 8) & 0xff), int(n & 0xff));
}

QString colorText(const QColor& color)
{
    const QColor c = color.isValid() ? color.toRgb() : QColor(Qt::black);
    return QString::asprintf("#%02x%02x%02x", int(c.redF() * 255), int(c.greenF() * 255),
                             int(c.blueF() * 255));
}

bool selectAsRadios(const ToolOption& option, int optionCount)
{
    // optionCount is the number of options in the whole form: a select with 3 choices shows radios
    // in a form of 3 options and a menu in a form of 4.
    return (!option.choices || option.choices->size() <= 4) && optionCount <= 3;
}

// ---- RadioRow

RadioRow::RadioRow(QString title, std::optional<QString> hint, bool on, QWidget* parent)
    : QAbstractButton(parent), m_title(std::move(title)), m_hint(std::move(hint)), m_on(on)
{
    setText(m_title);
    setCursor(Qt::PointingHandCursor);
}

// A click alone leaves m_on as it is: the form's handler writes the choice to the dictionary, and
// refresh() then calls this on the rows.
void RadioRow::setOn(bool on)
{
    if (on == m_on)
        return;
    m_on = on;
    update();
}

QSize RadioRow::sizeHint() const
{
    // The same text heights and 1 pixel gap that paintEvent() uses, plus 12 pixels of room. A
    // change to the fonts or the gap there has to be made here too.
    const int h = QFontMetrics(systemFont(14)).height() +
                  (m_hint ? 1 + QFontMetrics(systemFont(12)).height() : 0) + 12;
    return {280, std::max(52, h)};
}

void RadioRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    // Inset by half the widest pen, 1.5, so the outline isn't cut off at the widget's edge.
    const QPainterPath shape = roundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 12);
    p.fillPath(shape, (m_on ? Palette::selected : Palette::card).resolve(pal));
    p.setPen(m_on ? QPen(Palette::brand.resolve(pal), 1.5) : QPen(QColor(213, 218, 227), 1));
    p.drawPath(shape);
    const QRectF ring(14, height() / 2.0 - 9, 18, 18);
    const qreal stroke = m_on ? 5 : 1.5;
    p.setPen(QPen(m_on ? Palette::brand.resolve(pal) : QColor(184, 192, 207), stroke));
    // A pen paints half its width to either side of the line, so shrinking the ellipse by half the
    // stroke keeps the outer size at 18 in both states. Switched on, the stroke of 5 leaves a hole
    // of 18 - 10 = 8.
    p.drawEllipse(ring.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2));
    const qreal left = ring.right() + 12;
    const QFont title = systemFont(14, m_on ? QFont::DemiBold : QFont::Medium);
    const QFont hint = systemFont(12);
    const qreal th = QFontMetricsF(title).height();
    const qreal hh = m_hint ? 1 + QFontMetricsF(hint).height() : 0;
    const qreal top = (height() - th - hh) / 2;
    p.setFont(title);
    p.setPen(Palette::ink.resolve(pal));
    p.drawText(QRectF(left, top, width() - left - 20, th), Qt::AlignLeft | Qt::AlignVCenter,
               m_title);
    if (m_hint) {
        p.setFont(hint);
        p.setPen(Palette::muted.resolve(pal));
        p.drawText(QRectF(left, top + th + 1, width() - left - 20, hh),
                   Qt::AlignLeft | Qt::AlignVCenter, *m_hint);
    }
}

// ---- OptionsForm

OptionsForm::OptionsForm(std::vector<ToolOption> options, OptionValues& values,
                         std::optional<ToolPresets> presets, std::function<void()> onChange,
                         QWidget* parent)
    : QWidget(parent), m_options(std::move(options)), m_values(values),
      m_presets(std::move(presets)), m_onChange(std::move(onChange))
{
    // The dictionary is held by reference, so it has to outlive this form.
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(16);
    rebuild();
}

QString OptionsForm::currentPreset() const
{
    if (!m_presets)
        return {};
    // A stored ID is returned as it stands, even if no preset has it; then no row is on.
    return m_values.value(m_presets->key, m_presets->defaultID);
}

QList<ToolOption> OptionsForm::visibleOptions() const
{
    if (m_presets && currentPreset() != QStringLiteral("custom"))
        return {};
    return QList<ToolOption>(m_options.begin(), m_options.end());
}

void OptionsForm::write(const QString& key, const QString& value)
{
    // A missing key counts as changed even when the new value is empty, since value() returns an
    // empty text for it too.
    const bool changed = m_values.value(key) != value || !m_values.contains(key);
    m_values.insert(key, value);
    if (changed && m_onChange)
        m_onChange();
    // A number field keeps digits, points and minus signs only: the filtered text is a second
    // change.
    const auto option = std::find_if(m_options.begin(), m_options.end(),
                                     [&](const ToolOption& o) { return o.key == key; });
    if (option != m_options.end() && option->type == QStringLiteral("number")) {
        const QString filtered = filterNumber(value);
        if (filtered != value) {
            m_values.insert(key, filtered);
            if (m_onChange)
                m_onChange();
        }
    }
    // m_showingCustom tells whether the options are part of the form. While that stays the same,
    // refreshing the controls in place is enough.
    const bool custom = !visibleOptions().isEmpty();
    if (custom == m_showingCustom) {
        refresh();
        return;
    }
    // Other options come in or go: built anew after the event that wrote, so the row that sent
    // it isn't deleted under it.
    m_showingCustom = custom;
    // The flag is already set, so another write before the timer fires doesn't queue the same
    // rebuild again. With the form as context object, the call is dropped if the form is deleted
    // first.
    QTimer::singleShot(0, this, [this] { rebuild(); });
}

void OptionsForm::refresh()
{
    // A closure that sent a change would re-enter write() and come back here, so each one uses a
    // setter that emits nothing the form listens to, or blocks the control's signals.
    for (const auto& show : std::as_const(m_showValues))
        show();
}

void OptionsForm::rebuild()
{
    // The closures hold bare pointers to the controls deleted below, so they go first.
    m_showValues.clear();
    m_showingCustom = !visibleOptions().isEmpty();
    // takeAt() hands over the layout item but not its widget, so both are released here. The
    // stretch at the end has no widget.
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    if (m_presets) {
        auto* section = new QWidget(this);
        auto* column = new QVBoxLayout(section);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        // A copy, so that adding the custom entry leaves m_presets as it was; otherwise each
        // rebuild would add it once more.
        std::vector<ToolPresets::Item> items = m_presets->items;
        if (m_presets->custom)
            items.push_back(*m_presets->custom);
        for (const ToolPresets::Item& item : items) {
            auto* row = new RadioRow(item.label.value_or(humanizeChoice(item.id)), item.hint,
                                     item.id == currentPreset(), section);
            connect(row, &QAbstractButton::clicked, this,
                    [this, id = item.id] { write(m_presets->key, id); });
            m_showValues << [this, row, id = item.id] { row->setOn(id == currentPreset()); };
            column->addWidget(row);
        }
        m_layout->addWidget(section);
    }
    // visibleOptions() returns a temporary list, so control() has to copy whatever its handlers
    // need later.
    for (const ToolOption& option : visibleOptions())
        m_layout->addWidget(control(option));
    m_layout->addStretch();
}

// Makes the box for one option, with its label and the input that suits its type. Each branch
// shows the stored value, connects the signal for the person's input and adds a closure to
// m_showValues. A type not named here gets a plain text field.
QWidget* OptionsForm::control(const ToolOption& option)
{
    auto* box = new QWidget(this);
    const QString key = option.key;
    const QString value = m_values.value(key);
    auto* label = new QLabel(option.label.value_or(humanizeChoice(option.key)), box);
    label->setFont(systemFont(13, QFont::DemiBold));
    // Both row and column install a layout on box, and a widget takes only one, so a branch may
    // call just one of them, once.
    auto row = [&](QWidget* control) {
        auto* layout = new QHBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(label);
        layout->addStretch();
        layout->addWidget(control);
        return layout;
    };
    auto column = [&](int spacing) {
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(spacing);
        layout->addWidget(label);
        return layout;
    };
    auto choiceLabel = [&](const QString& choice) {
        return option.choiceLabels && option.choiceLabels->contains(choice)
                   ? option.choiceLabels->value(choice)
                   : humanizeChoice(choice);
    };
    const QString& type = option.type;
    if (type == QStringLiteral("select")) {
        if (selectAsRadios(option, int(m_options.size()))) {
            QVBoxLayout* layout = column(8);
            if (m_options.size() < 2)
                label->hide();
            for (const QString& choice : option.choices.value_or(QStringList())) {
                std::optional<QString> hint;
                if (option.choiceHints && option.choiceHints->contains(choice))
                    hint = option.choiceHints->value(choice);
                auto* radio = new RadioRow(choiceLabel(choice), hint, value == choice, box);
                connect(radio, &QAbstractButton::clicked, this,
                        [this, key, choice] { write(key, choice); });
                m_showValues << [this, radio, key, choice] {
                    radio->setOn(m_values.value(key) == choice);
                };
                layout->addWidget(radio);
            }
        } else {
            auto* menu = new QComboBox(box);
            for (const QString& choice : option.choices.value_or(QStringList()))
                menu->addItem(choiceLabel(choice), choice);
            // findData() gives -1 for a value that isn't among the choices, and the menu then
            // shows none selected.
            menu->setCurrentIndex(menu->findData(value));
            connect(menu, &QComboBox::activated, this,
                    [this, key, menu](int index) { write(key, menu->itemData(index).toString()); });
            m_showValues << [this, menu, key] {
                const QSignalBlocker quiet(menu);
                menu->setCurrentIndex(menu->findData(m_values.value(key)));
            };
            row(menu);
        }
    } else if (type == QStringLiteral("checkbox")) {
        auto* toggle = new QCheckBox(box);
        // Set before toggled is connected, because setChecked() sends that signal too and would
        // write while the form is being built. Any text but "true" shows as off.
        toggle->setChecked(value == QStringLiteral("true"));
        connect(toggle, &QCheckBox::toggled, this, [this, key](bool on) {
            write(key, on ? QStringLiteral("true") : QStringLiteral("false"));
        });
        m_showValues << [this, toggle, key] {
            const QSignalBlocker quiet(toggle);
            toggle->setChecked(m_values.value(key) == QStringLiteral("true"));
        };
        row(toggle);
    } else if (type == QStringLiteral("range")) {
        const auto [low, high] = rangeBounds(option);
        QVBoxLayout* layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        auto* top = new QHBoxLayout;
        top->addWidget(label);
        top->addStretch();
        auto* shown = new QLabel(box);
        QPalette muted = shown->palette();
        muted.setColor(QPalette::WindowText, Palette::muted.resolve(muted));
        shown->setPalette(muted);
        top->addWidget(shown);
        layout->addLayout(top);
        // The slider moves in thousandths of the range: smooth, and exact at both ends.
        auto* slider = new QSlider(Qt::Horizontal, box);
        slider->setRange(0, 1000);
        const auto step = option.step;
        // An arrow key moves by at least one step of the option, or the rounding would hold the
        // value where it was.
        const double stepShare = step.value_or(1) / (high - low) * 1000;
        slider->setSingleStep(std::clamp(int(std::ceil(stepShare)), 1, 1000));
        slider->setPageStep(std::max(100, slider->singleStep()));
        const std::optional<QString> unit = option.unit;
        m_showValues << [this, key, slider, shown, low, high, unit] {
            const QString text = m_values.value(key);
            shown->setText(text + (unit ? QStringLiteral(" ") + *unit : QString()));
            bool ok = false;
            const double position = text.toDouble(&ok);
            // With bounds 0 and 100, "35" goes to 350. "250" is clamped to 1000 while the label
            // still shows 250, and text that is no number puts the handle at 0.
            const int at =
                ok ? int(std::round((std::clamp(position, low, high) - low) / (high - low) * 1000))
                   : 0;
            // Position 372 on a 0 to 100 range with step 5 stores "35", and the handle then moves
            // to 350. Unblocked, that move would send valueChanged from inside its own handler.
            const QSignalBlocker quiet(slider);
            slider->setValue(at);
        };
        // Fills the label and the slider before valueChanged is connected, so building the form
        // writes nothing.
        m_showValues.back()();
        // Every move writes: a drag, a click on the track and the arrow, page and End keys.
        connect(slider, &QSlider::valueChanged, this, [this, key, low, high, step](int at) {
            write(key, rangeValueText(low + (high - low) * at / 1000.0, step));
        });
        layout->addWidget(slider);
    } else if (type == QStringLiteral("number")) {
        auto* field = new QLineEdit(value, box);
        field->setFixedWidth(90);
        field->setAlignment(Qt::AlignRight);
        // Sent on Enter or when the field loses focus, so a half-typed number isn't filtered. The
        // refresh at the end of write() puts the filtered text back into the field.
        connect(field, &QLineEdit::editingFinished, this,
                [this, key, field] { write(key, field->text()); });
        m_showValues << [this, field, key] {
            if (field->text() != m_values.value(key))
                field->setText(m_values.value(key));
        };
        QHBoxLayout* layout = row(field);
        if (option.unit)
            layout->addWidget(new QLabel(*option.unit, box));
    } else if (type == QStringLiteral("color")) {
        auto* well = new QPushButton(box);
        well->setFixedSize(44, 24);
        const QColor color = readColor(m_values.value(key, QStringLiteral("#000000")));
        well->setStyleSheet(QStringLiteral("background:%1").arg(color.name()));
        connect(well, &QPushButton::clicked, this, [this, key] {
            const QColor current = readColor(m_values.value(key, QStringLiteral("#000000")));
            // Cancelling the dialog gives an invalid colour, and the stored text then stays.
            const QColor picked = QColorDialog::getColor(current, this);
            if (picked.isValid())
                write(key, colorText(picked));
        });
        m_showValues << [this, well, key] {
            const QColor shown = readColor(m_values.value(key, QStringLiteral("#000000")));
            well->setStyleSheet(QStringLiteral("background:%1").arg(shown.name()));
        };
        row(well);
    } else if (type == QStringLiteral("textarea")) {
        auto* editor = new QPlainTextEdit(value, box);
        editor->setMinimumHeight(90);
        connect(editor, &QPlainTextEdit::textChanged, this, [this, key, editor] {
            m_values.insert(key, editor->toPlainText()); // no rebuild: the caret stays
            if (m_onChange)
                m_onChange();
        });
        m_showValues << [this, editor, key] {
            // Setting the text anew would move the caret and drop the undo history, so it happens
            // only when the texts differ. setPlainText() sends textChanged too, hence the blocker.
            if (editor->toPlainText() != m_values.value(key)) {
                const QSignalBlocker quiet(editor);
                editor->setPlainText(m_values.value(key));
            }
        };
        column(6)->addWidget(editor);
    } else {
        auto* field = new QLineEdit(value, box);
        if (type == QStringLiteral("password"))
            field->setEchoMode(QLineEdit::Password);
        // textEdited is sent for typing but not for setText(), so the closure below needs no
        // blocker.
        connect(field, &QLineEdit::textEdited, this, [this, key](const QString& text) {
            m_values.insert(key, text);
            if (m_onChange)
                m_onChange();
        });
        m_showValues << [this, field, key] {
            if (field->text() != m_values.value(key))
                field->setText(m_values.value(key));
        };
        column(6)->addWidget(field);
    }
    return box;
}

} // namespace parvel
