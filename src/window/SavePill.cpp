/*
 * Shows the save status as a small tinted capsule and opens a popover with details and actions on
 * a click. The model supplies status, label and suggested name; its changed signal leads to
 * statusChanged(), which fades the colour, repaints and, if needed, refreshes an open popover. The
 * model is started when the pill is shown and stopped when it is hidden. The popover's frame is
 * made at the first opening and kept, while rebuildPopover() throws its content away and builds it
 * again.
 */
#include "window/SavePill.h"

#include "window/AppStyle.h"
#include "platform/ShowInFolder.h"
#include "document/DocState.h"
#include "document/DocumentController.h"

#include <QCheckBox>
#include <QEnterEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace parvel {
namespace {

constexpr int kDot = 6;
constexpr int kSpacing = 5;
constexpr int kInsetX = 8;
constexpr int kInsetY = 3;

// sizeHint() and paintEvent() both take their font from here, so the label is measured as it is
// drawn.
QFont pillFont(const QFont& base)
{
    QFont font = base;
    font.setPixelSize(11);
    font.setWeight(QFont::Medium);
    return font;
}

// A dot in a colour, as the popover's header shows it.
class Dot : public QWidget {
public:
    Dot(const QColor& color, int size, QWidget* parent) : QWidget(parent), m_color(color)
    {
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        painter.drawEllipse(rect());
    }

private:
    QColor m_color;
};

QLabel* caption(const QString& text, double pixelSize, QFont::Weight weight, const QColor& color,
                QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    // Font pixel sizes are whole numbers: the 11.5 asked for by the last-saved line becomes 12.
    font.setPixelSize(qRound(pixelSize));
    font.setWeight(weight);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setWordWrap(true);
    return label;
}

QToolButton* plainButton(const QString& symbol, const QString& text, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setIcon(symbolIcon(symbol));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

} // namespace

SavePill::SavePill(DocState& state, DocumentController& controller, Settings& settings, QWidget* parent)
    : QWidget(parent), m_state(state), m_model(state, controller, settings)
{
    setToolTip(tr("Save status"));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The first status gets its colour straight away; only later changes fade.
    m_color = saveStatusColor(m_shownStatus);
    m_fade.setDuration(200);
    m_fade.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_color = value.value<QColor>();
        update();
    });
    connect(&m_model, &SavePillModel::changed, this, &SavePill::statusChanged);
    // This rebuilds without comparing popoverKey(). A closed popover can be skipped, because
    // openPopover() builds the content afresh.
    connect(&m_state, &DocState::textBlocksChanged, this, [this] {
        if (isOpen())
            rebuildPopover();
    });
}

SavePill::~SavePill()
{
    // Deleted here while m_model and the other members still exist; left to the QWidget base as a
    // child, the popover would outlive them.
    delete m_popover;
}

QSize SavePill::sizeHint() const
{
    const QFontMetrics metrics(pillFont(font()));
    // Inset, dot, gap, label, inset: a 40 px label gives 8 + 6 + 5 + 40 + 8 = 67. paintEvent()
    // places its parts by the same constants.
    const int width = kInsetX + kDot + kSpacing + metrics.horizontalAdvance(m_model.label()) + kInsetX;
    return QSize(width, metrics.height() + 2 * kInsetY);
}

void SavePill::statusChanged()
{
    if (m_model.status() != m_shownStatus) {
        m_shownStatus = m_model.status();
        m_fade.stop();
        // Starting from the colour now on screen lets a status that changes in mid-fade go on
        // without a jump.
        m_fade.setStartValue(m_color);
        m_fade.setEndValue(saveStatusColor(m_shownStatus));
        m_fade.start();
    }
    // The label can change while the status stays the same, and its width sets the pill's, so the
    // layout is asked to measure again either way.
    updateGeometry();
    update();
    // Comparing keys spares an open popover a rebuild, and the loss of its widgets, when nothing
    // in the key has changed.
    if (isOpen() && popoverKey() != m_popoverKey)
        rebuildPopover();
}

void SavePill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor tint = m_color;
    tint.setAlphaF(m_hover ? 0.16f : 0.09f);
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    painter.fillPath(path, tint);

    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawEllipse(QRectF(kInsetX, (height() - kDot) / 2.0, kDot, kDot));

    painter.setFont(pillFont(font()));
    painter.setPen(adaptiveColor(0x6B7180, 0x9AA1AE, this));
    // The label gets what the insets, dot and gap leave: 67 - 16 - 6 - 5 = 40, just the width that
    // sizeHint() measured.
    const QRect textRect(kInsetX + kDot + kSpacing, 0, width() - kInsetX * 2 - kDot - kSpacing, height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, m_model.label());
}

void SavePill::mousePressEvent(QMouseEvent* event)
{
    // A click opens; it never closes an open popover.
    if (event->button() == Qt::LeftButton)
        openPopover();
}

void SavePill::enterEvent(QEnterEvent* event)
{
    m_hover = true;
    update();
    QWidget::enterEvent(event);
}

void SavePill::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QWidget::leaveEvent(event);
}

void SavePill::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_model.start();
}

void SavePill::hideEvent(QHideEvent* event)
{
    m_model.stop();
    QWidget::hideEvent(event);
}

bool SavePill::isOpen() const
{
    // The frame is kept after closing, so the pointer alone does not tell whether the popover is
    // open.
    return m_popover && m_popover->isVisible();
}

void SavePill::openPopover()
{
    if (isOpen())
        return;
    if (!m_popover) {
        m_popover = new QFrame(this, Qt::Popup);
        m_popover->setObjectName(QStringLiteral("savePopover"));
        m_popover->setFrameShape(QFrame::StyledPanel);
        // A Qt::Popup window closes on a press outside it. With this attribute off that only hides
        // the frame, and the next opening uses it again.
        m_popover->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    // Runs before the rebuild, so that the content is built from the model as the check leaves it.
    m_model.check();
    // Needed at each opening, because changes that came while the popover was closed did not
    // rebuild it.
    rebuildPopover();
    m_popover->adjustSize();
    // Hangs under the pill, centred on it.
    const QPoint below = mapToGlobal(QPoint(width() / 2, height()));
    QRect frame(QPoint(below.x() - m_popover->width() / 2, below.y() + 4), m_popover->size());
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        // Keeps the popover on the screen sideways. With an area from 0 to 1919 and a width of
        // 240, the left edge can be at most 1679, so 1800 becomes 1679. The inner max keeps the
        // upper bound from falling below the lower one on a very narrow screen, which std::clamp
        // does not allow.
        frame.moveLeft(std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() - frame.width())));
    }
    m_popover->move(frame.topLeft());
    m_popover->show();
}

void SavePill::closePopover()
{
    if (m_popover)
        m_popover->hide();
}

// Joins the values the popover's content depends on into one string, so that statusChanged() can
// tell by a comparison whether the content is out of date. Anything new that the popover shows
// from the model belongs here too. A missing document gives "-", which keeps it apart from a
// document with an empty path. The save time counts in whole seconds.
QString SavePill::popoverKey() const
{
    OpenDocument* doc = const_cast<SavePillModel&>(m_model).document();
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(int(m_model.status()))
        .arg(m_model.savedAt() ? m_model.savedAt()->toString(Qt::ISODate) : QString())
        .arg(m_model.offeredName().value_or(QString()))
        .arg(doc ? doc->filePath() : QStringLiteral("-"))
        .arg(m_model.autosave());
}

// Empties the frame and fills it again from the model's present values. A rebuild can start inside
// a signal of one of the popover's own controls, for example when switching autosave changes the
// model, so the old widgets go through deleteLater() and not a direct delete.
void SavePill::rebuildPopover()
{
    if (!m_popover)
        return;
    // Remembered at every rebuild, whatever caused it, so that the next comparison is with the
    // content now shown.
    m_popoverKey = popoverKey();
    // A layout does not own its widgets, so they are removed apart from its items. takeAt() hands
    // each item over to the caller, who must delete it. The inner loop goes one level down, enough
    // for the header row; a deeper nested layout would leave its widgets behind.
    if (QLayout* old = m_popover->layout()) {
        while (QLayoutItem* item = old->takeAt(0)) {
            if (QWidget* w = item->widget())
                w->deleteLater();
            else if (QLayout* inner = item->layout()) {
                while (QLayoutItem* child = inner->takeAt(0)) {
                    if (child->widget())
                        child->widget()->deleteLater();
                    delete child;
                }
            }
            delete item;
        }
        // The old layout must be gone before the new one is made, as Qt does not install a second
        // layout on a widget that has one.
        delete old;
    }
    QFrame* pop = m_popover;
    pop->setFixedWidth(240);
    auto* layout = new QVBoxLayout(pop);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);
    const QColor secondary = adaptiveColor(0x6B7180, 0x9AA1AE, this);
    const SaveStatus status = m_model.status();

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(new Dot(saveStatusColor(status), 8, pop));
    QLabel* headline = caption(saveStatusHeadline(status), 13, QFont::DemiBold,
                               palette().color(QPalette::WindowText), pop);
    headline->setObjectName(QStringLiteral("headline"));
    header->addWidget(headline, 1);
    layout->addLayout(header);

    if (m_model.savedAt()) {
        QLabel* last = caption(lastSavedLine(*m_model.savedAt()), 11.5, QFont::Normal, secondary, pop);
        last->setObjectName(QStringLiteral("lastSaved"));
        layout->addWidget(last);
    }

    auto* saveNow = new QPushButton(symbolIcon(QStringLiteral("square.and.arrow.down")), tr("Save Now"), pop);
    saveNow->setObjectName(QStringLiteral("saveNow"));
    saveNow->setShortcut(QKeySequence(QKeyCombination(Qt::ControlModifier, Qt::Key_S)));
    saveNow->setCursor(Qt::PointingHandCursor);
    saveNow->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none;"
                                          " border-radius: 7px; padding: 5px 10px; font-weight: 600; }")
                               .arg(adaptiveColor(0xEEF3FF, 0x1A2547, this).name(), brandColor().name()));
    connect(saveNow, &QPushButton::clicked, this, [this] {
        // The popover stays open when saveNow() returns false.
        if (m_model.saveNow())
            closePopover();
    });
    layout->addWidget(saveNow);

    OpenDocument* doc = m_model.document();
    const QString filePath = doc ? doc->filePath() : QString();
    if (const std::optional<QString> name = m_model.offeredName()) {
        layout->addWidget(divider(pop));
        layout->addWidget(caption(tr("Suggested name"), 11, QFont::DemiBold, secondary, pop));
        QToolButton* rename = plainButton(QStringLiteral("pencil.line"), *name, pop);
        rename->setObjectName(QStringLiteral("suggestedName"));
        // The document can go away while the popover is open; the guarded pointer is then null
        // instead of dangling. Path and name are copied into the handler, so a click passes on the
        // values this button was built with, even if the model has moved on.
        QPointer<OpenDocument> target(doc);
        connect(rename, &QToolButton::clicked, this, [this, target, filePath, name = *name] {
            if (m_model.applySuggestedName(target, filePath, name))
                closePopover();
        });
        layout->addWidget(rename);
    }
    // A document without a file has nothing to show in a folder, so the button is left out.
    if (!filePath.isEmpty()) {
        QToolButton* reveal = plainButton(QStringLiteral("folder"), tr("Show in Folder"), pop);
        reveal->setObjectName(QStringLiteral("showInFolder"));
        connect(reveal, &QToolButton::clicked, this, [this, filePath] {
            showInFolder(filePath);
            closePopover();
        });
        layout->addWidget(reveal);
    }
    QToolButton* duplicate = plainButton(QStringLiteral("plus.square.on.square"), tr("Duplicate"), pop);
    duplicate->setObjectName(QStringLiteral("duplicate"));
    connect(duplicate, &QToolButton::clicked, this, [this] {
        // The popover is hidden before the model starts duplicating, so it does not stay open over
        // whatever follows.
        closePopover();
        m_model.duplicate();
    });
    layout->addWidget(duplicate);
    layout->addWidget(divider(pop));

    auto* autosave = new QCheckBox(tr("Autosave"), pop);
    autosave->setObjectName(QStringLiteral("autosave"));
    autosave->setChecked(m_model.autosave());
    // Connected after setChecked(), so that filling in the present value does not write it back as
    // if the person had switched it.
    connect(autosave, &QCheckBox::toggled, this, [this](bool on) { m_model.setAutosave(on); });
    layout->addWidget(autosave);
    // The text is fixed when built; it follows the switch because the autosave value is part of
    // popoverKey().
    QLabel* note = caption(autosaveCaption(m_model.autosave()), 11, QFont::Normal, secondary, pop);
    note->setObjectName(QStringLiteral("autosaveCaption"));
    layout->addWidget(note);
    // The width is fixed at 240, so this only fits the height, which varies with the optional
    // rows.
    pop->adjustSize();
}

} // namespace parvel
