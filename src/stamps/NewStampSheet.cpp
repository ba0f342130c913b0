/*
 * Composes a custom text stamp in a dialog and stores it. One Stamps::Custom, m_stamp, holds the
 * choices: the words field, swatches, look segments and date box each write their part of it and
 * call refresh(), which redraws the preview and decides whether saving is possible. save() stores
 * a trimmed copy, announces the change, calls the Done callback and then accepts the dialog.
 */
#include "stamps/NewStampSheet.h"

#include "document/SearchText.h"
#include "inspector/Segments.h"
#include "platform/NotificationCenter.h"
#include "platform/Palette.h"
#include "stamps/StampSwatch.h"
#include "window/Looks.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace parvel {
namespace {

// Indexed by the look segments, so the order must match their labels: Frame is 0, Rounded is 1 and
// Words only is 2.
const QStringList styles = {QStringLiteral("frame"), QStringLiteral("round"),
                            QStringLiteral("plain")};

QLabel* rowLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(systemFont(12, QFont::DemiBold));
    label->setFixedWidth(60);
    return label;
}

} // namespace

// Names rather than display text, so they are not translated: the sheet looks each up with
// Stamps::stampColor and keeps the picked one in m_stamp.color.
QStringList NewStampSheet::defaultColors()
{
    return {QStringLiteral("green"),  QStringLiteral("red"),    QStringLiteral("blue"),
            QStringLiteral("orange"), QStringLiteral("purple"), QStringLiteral("black")};
}

NewStampSheet::NewStampSheet(Done done, QStringList colors, QWidget* parent)
    : QDialog(parent), m_done(std::move(done)), m_colors(std::move(colors))
{
    setWindowTitle(tr("New stamp"));
    setFixedWidth(440);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);

    auto* title = new QLabel(tr("New stamp"), this);
    title->setFont(systemFont(19, QFont::ExtraBold));
    column->addWidget(title);

    m_words = new QLineEdit(this);
    m_words->setPlaceholderText(tr("Words on the stamp, e.g. Checked by Jody"));
    connect(m_words, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_stamp.text = text;
        refresh();
    });
    column->addWidget(m_words);

    auto* colorRow = new QHBoxLayout;
    colorRow->setSpacing(8);
    colorRow->addWidget(rowLabel(tr("Colour"), this));
    for (const QString& name : m_colors) {
        // The lambdas copy name because they outlive the loop. Whether a swatch is chosen is
        // worked out from m_stamp.color, so picking one needs no flag cleared on the others.
        auto* swatch = new StampSwatch(
            name, Stamps::stampColor(name), [this, name] { return m_stamp.color == name; }, this);
        connect(swatch, &QAbstractButton::clicked, this, [this, name] {
            m_stamp.color = name;
            refresh();
        });
        m_swatches.append(swatch);
        colorRow->addWidget(swatch);
    }
    colorRow->addStretch(1);
    column->addLayout(colorRow);

    auto* lookRow = new QHBoxLayout;
    lookRow->setSpacing(8);
    lookRow->addWidget(rowLabel(tr("Look"), this));
    m_looks = new Segments(
        {{tr("Frame"), {}, {}}, {tr("Rounded"), {}, {}}, {tr("Words only"), {}, {}}}, 0,
        [this](int index) {
            m_stamp.style = styles.value(index, styles.first());
            refresh();
        },
        this);
    lookRow->addWidget(m_looks, 1);
    column->addLayout(lookRow);

    m_date = new QCheckBox(tr("Add today's date"), this);
    connect(m_date, &QCheckBox::toggled, this, [this](bool on) {
        m_stamp.date = on;
        refresh();
    });
    column->addWidget(m_date);

    m_preview = new QLabel(this);
    m_preview->setAlignment(Qt::AlignCenter);
    // Room for the tallest preview, 70, plus the 14 of padding above and below.
    m_preview->setMinimumHeight(70 + 28);
    m_preview->setStyleSheet(QStringLiteral("QLabel { background: white; border-radius: 10px; "
                                            "border: 1px solid %1; padding: 14px; }")
                                 .arg(Theme::hairline.resolve(palette()).name()));
    column->addWidget(m_preview);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    m_save = new QPushButton(tr("Save Stamp"), this);
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, this, &NewStampSheet::save);
    buttons->addWidget(m_save);
    column->addLayout(buttons);
    // Has to come after the widgets exist, since refresh() uses m_save and m_preview without a
    // null check.
    refresh();
}

void NewStampSheet::refresh()
{
    m_save->setEnabled(!trimSpacesAndTabs(m_stamp.text).isEmpty());
    for (QAbstractButton* swatch : m_swatches)
        swatch->update();
    Stamps::Custom shown = m_stamp;
    // The sample words go into a copy, so they never reach m_stamp or a saved stamp.
    if (shown.text.isEmpty())
        shown.text = tr("Your stamp");
    const QImage image = Stamps::customStampImage(shown);
    const QSizeF points = image.deviceIndependentSize();
    // Only shrinks: 600 by 100 points takes the smaller factor, 300/600, and becomes 300 by 50,
    // while 200 by 40 stays as it is.
    const QSizeF fitted = points.width() > 300 || points.height() > 70
                              ? points.scaled(QSizeF(300, 70), Qt::KeepAspectRatio)
                              : points;
    const qreal ratio = devicePixelRatioF();
    // At a screen ratio of 2, 300 by 50 points are scaled to 600 by 100 pixels, and the ratio set
    // afterwards makes them show at 300 by 50 again.
    QImage scaled =
        image.scaled((fitted * ratio).toSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    m_preview->setPixmap(QPixmap::fromImage(scaled));
}

void NewStampSheet::save()
{
    // save() is public and can run without the button, so it checks for blank words itself.
    const QString text = trimSpacesAndTabs(m_stamp.text);
    if (text.isEmpty())
        return;
    Stamps::Custom saved = m_stamp;
    saved.text = text;
    // Read afresh, so stamps stored since the sheet opened are kept.
    QList<Stamps::Custom> stamps = Stamps::loadCustomStamps();
    stamps.prepend(saved);
    Stamps::saveCustomStamps(stamps);
    // Posted after the store is written, because StampPicker answers by reading the stamps again.
    NotificationCenter::shared().post(Notification::StampsChanged);
    if (m_done)
        m_done(saved, Stamps::customStampImage(saved));
    accept();
}

} // namespace parvel
