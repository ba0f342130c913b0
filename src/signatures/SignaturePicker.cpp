/*
 * Builds the Sign tool's panel: the look chooser with its preview, the grid of saved signatures,
 * the quick actions and the ways to sign with others or with a certificate. Choosing a look writes
 * the setting and redraws the preview. Picking a tile sets the document's signature and tool,
 * while deleting one goes to the store, whose change signal rebuilds the grid and preview. Quick
 * actions and the extra widget for others are shared by all pickers and read while the panel is
 * built, so they have to be installed before that.
 */
#include "signatures/SignaturePicker.h"

#include "document/DocState.h"
#include "inspector/Segments.h"
#include "platform/Palette.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "platform/Symbols.h"
#include "signatures/SignatureStore.h"
#include "signatures/SignLook.h"
#include "window/DocumentSheets.h"
#include "window/Looks.h"
#include "window/SoftButton.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace parvel {
namespace {

SignaturePicker::QuickActions& quickActions()
{
    // Made on first use, so start-up code can install actions before any picker exists, whatever
    // the order of static initialisation.
    static SignaturePicker::QuickActions actions;
    return actions;
}

SignaturePicker::WithOthers& withOthers()
{
    static SignaturePicker::WithOthers make;
    return make;
}

// Look segments, in order, and the value each stores.
const QStringList lookValues = {QStringLiteral("hand"), QStringLiteral("text"),
                                QStringLiteral("both")};

QString storedLook()
{
    return settingString(Settings::shared(), SettingKeys::signLook);
}

// The "New signature" tile: an accent plus and caption in a dashed frame.
class NewSignatureTile : public QAbstractButton {
public:
    explicit NewSignatureTile(QWidget* parent) : QAbstractButton(parent)
    {
        setText(SignaturePicker::tr("New signature"));
        setFixedHeight(58);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override { return {120, 58}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor accent = AppPalette::accent.resolve(palette());
        QColor dash = accent;
        dash.setAlphaF(0.45f);
        QPen pen(dash, 1, Qt::CustomDashLine);
        // Dash lengths count in pen widths; with a pen of 1 that is 4 on and 3 off.
        pen.setDashPattern({4, 3});
        p.setPen(pen);
        // Half a pixel inwards, so that the one-pixel line covers whole pixels and is not clipped
        // at the edge.
        p.drawPath(roundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8));
        const QFont glyphFont = systemFont(14, QFont::DemiBold);
        const QFont captionFont = systemFont(11, QFont::Medium);
        const int glyph = QFontMetrics(glyphFont).height();
        const int caption = QFontMetrics(captionFont).height();
        // Centres the plus and the caption as one block with 3 between them. Heights of 17 and 14
        // in a tile of 58 give a top of (58 - 17 - 3 - 14) / 2 = 12.
        const int top = (height() - glyph - 3 - caption) / 2;
        p.setPen(accent);
        p.setFont(glyphFont);
        p.drawText(QRect(0, top, width(), glyph), Qt::AlignCenter, QStringLiteral("+"));
        p.setFont(captionFont);
        p.drawText(QRect(0, top + glyph + 3, width(), caption), Qt::AlignCenter, text());
    }
};

} // namespace

// ---- PanelSection

PanelSection::PanelSection(const QString& title, QWidget* parent) : QWidget(parent)
{
    auto* row = new QVBoxLayout(this);
    row->setContentsMargins(0, 6, 0, 0);
    auto* label = new QLabel(title.toUpper(), this);
    QFont font = systemFont(10.5, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, AppPalette::mutedText.resolve(palette()));
    label->setPalette(p);
    row->addWidget(label);
}

// ---- PanelRow

PanelRow::PanelRow(const QString& title, const QString& symbol, std::function<void()> action,
                   QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol)
{
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The action is copied into the connection, so the caller's function need not live on. An
    // empty one makes the click do nothing.
    connect(this, &QAbstractButton::clicked, this, [action] {
        if (action)
            action();
    });
}

QSize PanelRow::sizeHint() const
{
    const QFontMetrics metrics(systemFont(12.5, QFont::Medium));
    // Left margin 8, icon column 18, gap 9, the title, right margin 8. The fixed parts add up to
    // the 43 that paintEvent takes off the width, so change both together.
    return {8 + 18 + 9 + metrics.horizontalAdvance(text()) + 8, metrics.height() + 14};
}

void PanelRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_hover && isEnabled())
        p.fillPath(roundedRect(rect(), 7), AppPalette::softFill.resolve(palette()));
    // Applies to what is painted after it, so the icon and the title fade together.
    if (!isEnabled())
        p.setOpacity(0.45);
    const int icon = 14;
    // The ratio is cut to a whole number: the glyph is made 14 pixels high at 1.5 and 28 at 2. It
    // is drawn into the same 14 by 14 box either way.
    const QImage glyph = Symbols::image(m_symbol, icon * int(devicePixelRatioF()),
                                        AppPalette::accent.resolve(palette()));
    p.drawImage(QRectF(8 + (18 - icon) / 2.0, (height() - icon) / 2.0, icon, icon), glyph);
    p.setFont(systemFont(12.5, QFont::Medium));
    p.setPen(AppPalette::rowText.resolve(palette()));
    // A title longer than the column ends in an ellipsis; the tip tells the rest.
    const QFontMetrics metrics(p.font());
    p.drawText(QRect(8 + 18 + 9, 0, width() - 43, height()), Qt::AlignLeft | Qt::AlignVCenter,
               metrics.elidedText(text(), Qt::ElideRight, std::max(0, width() - 43)));
}

QSize PanelRow::minimumSizeHint() const
{
    // Lets a layout narrow the row below its full title, down to 40 for the text and 83 in all;
    // paintEvent then shortens the title.
    return {8 + 18 + 9 + 40 + 8, sizeHint().height()};
}

void PanelRow::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    const bool cut = sizeHint().width() > width();
    // Only a tip that is empty or was set here is changed. One given by the owner, such as the
    // signing record's longer text, stays even when the title is cut.
    if (toolTip().isEmpty() || toolTip() == text())
        setToolTip(cut ? text() : QString());
}

void PanelRow::enterEvent(QEnterEvent*)
{
    m_hover = true;
    update();
}

void PanelRow::leaveEvent(QEvent*)
{
    m_hover = false;
    update();
}

// ---- SignatureTile

SignatureTile::SignatureTile(const QImage& image, bool picked, std::function<void()> pick,
                             std::function<void()> remove, QWidget* parent)
    : PictureTile(image, picked, {8, 1, 2}, tr("Delete this signature"), std::move(remove), parent)
{
    setFixedHeight(58);
    setToolTip(tr("Click to pick, or drag onto the page"));
    // `pick` is called without a test, so it must not be empty; `remove` may be.
    connect(this, &QAbstractButton::clicked, this, [pick] { pick(); });
    // The badge is a child button with its own clicks, so pressing it deletes the signature
    // without also picking the tile.
    auto* badge = new QToolButton(this);
    badge->setAutoRaise(true);
    badge->setIcon(Symbols::icon(QStringLiteral("xmark.circle.fill"), AppPalette::mutedText));
    badge->setIconSize({14, 14});
    badge->setFixedSize(20, 20);
    badge->setToolTip(tr("Delete this signature"));
    badge->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    badge->hide();
    connect(badge, &QToolButton::clicked, this, &PictureTile::deletePicture);
    m_badge = badge;
}

void SignatureTile::resizeEvent(QResizeEvent*)
{
    // The badge is in no layout, so it is put back in the corner at each new size: in a tile 120
    // wide it sits at 120 - 20 - 3 = 97.
    m_badge->move(width() - m_badge->width() - 3, 3);
}

void SignatureTile::enterEvent(QEnterEvent*)
{
    m_badge->show();
}

void SignatureTile::leaveEvent(QEvent*)
{
    m_badge->hide();
}

// ---- SignaturePicker

SignaturePicker::QuickActions SignaturePicker::installedQuickActions()
{
    // Returns a copy. To change one action, read the set, change the copy and hand it back whole,
    // as setQuickActions replaces everything.
    return quickActions();
}

void SignaturePicker::setQuickActions(QuickActions actions)
{
    quickActions() = std::move(actions);
}

void SignaturePicker::setWithOthers(WithOthers make)
{
    withOthers() = std::move(make);
}

SignaturePicker::SignaturePicker(DocState& state, QWidget* parent)
    : SignaturePicker(state, SignatureStore::shared(), parent)
{
}

// The store is kept by reference and must outlive the picker.
SignaturePicker::SignaturePicker(DocState& state, SignatureStore& store, QWidget* parent)
    : QWidget(parent), m_state(&state), m_store(store), m_look(storedLook())
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    column->addWidget(new PanelSection(tr("Your signature"), this));
    // An unknown stored value gives -1 and selects "Text", which agrees with applySignLook: it
    // draws any value other than "hand" and "both" as the stamp with the name.
    const int index = int(lookValues.indexOf(m_look));
    m_looks = new Segments(
        {{tr("Signature"), {}, {}}, {tr("Text"), {}, {}}, {tr("Both"), {}, {}}},
        index < 0 ? 1 : index, [this](int picked) { setLook(lookValues.value(picked)); }, this);
    column->addWidget(m_looks);
    m_preview = new QLabel(this);
    m_preview->setAlignment(Qt::AlignCenter);
    m_preview->setContentsMargins(6, 6, 6, 6);
    m_preview->setStyleSheet(QStringLiteral("QLabel { background: white; border-radius: 8px; "
                                            "border: 1px solid %1; }")
                                 .arg(AppPalette::line.resolve(palette()).name()));
    column->addWidget(m_preview);

    m_gridHost = new QWidget(this);
    m_grid = new QGridLayout(m_gridHost);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setHorizontalSpacing(8);
    m_grid->setVerticalSpacing(8);
    m_grid->setColumnStretch(0, 1);
    m_grid->setColumnStretch(1, 1);
    column->addWidget(m_gridHost);

    column->addWidget(new PanelSection(tr("Quick actions"), this));
    auto* rows = new QVBoxLayout;
    rows->setSpacing(2);
    // Makes a click handler from a pointer to one of the action members. The action is looked up
    // at each click, so a replaced one takes effect, but whether the row is enabled is settled
    // once, below.
    const auto quick = [this](std::function<void(DocState&)> QuickActions::*member) {
        return [this, member] {
            const auto& action = quickActions().*member;
            if (action && m_state)
                action(*m_state);
        };
    };
    auto* signAndDate =
        new PanelRow(tr("Sign & date the signature lines"), QStringLiteral("signature"),
                     quick(&QuickActions::signAndDate), this);
    signAndDate->setEnabled(bool(quickActions().signAndDate));
    rows->addWidget(signAndDate);
    auto* initials = new PanelRow(tr("Initial every page"), QStringLiteral("character.textbox"),
                                  quick(&QuickActions::initialEveryPage), this);
    initials->setEnabled(bool(quickActions().initialEveryPage));
    rows->addWidget(initials);
    auto* record = new PanelRow(tr("Finish: add the signing record"), QStringLiteral("qrcode"),
                                quick(&QuickActions::addSigningRecord), this);
    record->setToolTip(tr("A last page with who signed, when, the original's fingerprint and a QR "
                          "code anyone can scan to check this copy"));
    record->setEnabled(bool(quickActions().addSigningRecord));
    rows->addWidget(record);
    column->addLayout(rows);

    column->addWidget(new PanelSection(tr("With others"), this));
    auto* ask =
        new SoftButton(tr("Ask others to sign…"), AppPalette::tintedFill, AppPalette::accent, this);
    ask->setIcon(Symbols::icon(QStringLiteral("person.2.badge.plus"), AppPalette::accent));
    ask->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The sheets belong to other parts of the program: their buttons wait for them.
    ask->setEnabled(DocumentSheets::has(QStringLiteral("showRequestSign")));
    connect(ask, &QAbstractButton::clicked, this, [this] {
        if (m_state)
            m_state->setShowRequestSign(true);
    });
    column->addWidget(ask);
    // Both the factory and the widget it returns are optional; without either, the section goes
    // straight on to the certificate row.
    if (withOthers())
        if (QWidget* sent = withOthers()(this))
            column->addWidget(sent);
    auto* certificate = new PanelRow(
        tr("Sign with a certificate…"), QStringLiteral("checkmark.seal"),
        [this] {
            if (m_state)
                m_state->setShowCertSign(true);
        },
        this);
    certificate->setToolTip(
        tr("A digital signature that proves who signed and that nothing changed"));
    certificate->setEnabled(DocumentSheets::has(QStringLiteral("showCertSign")));
    column->addWidget(certificate);

    // A change in the store also redraws the preview, because the "both" look shows the first
    // saved signature. A change of the document's signature only moves the mark in the grid.
    connect(&m_store, &SignatureStore::itemsChanged, this, [this] {
        rebuildGrid();
        updatePreview();
    });
    connect(&state, &DocState::signatureChanged, this, &SignaturePicker::rebuildGrid);
    rebuildGrid();
    updatePreview();
}

void SignaturePicker::setLook(const QString& look)
{
    // An index outside the list makes value() return an empty string, which must not be stored.
    if (look.isEmpty())
        return;
    m_look = look;
    // Written at once, so the next placed signature has this look.
    setSetting(Settings::shared(), SettingKeys::signLook, look);
    const int index = int(lookValues.indexOf(look));
    // When the change came from the segments themselves they already show it, so they are set only
    // for a look given from elsewhere.
    if (index >= 0 && m_looks->selected() != index)
        m_looks->setSelected(index);
    updatePreview();
}

QList<QAbstractButton*> SignaturePicker::tiles() const
{
    // The last entry is the "New signature" tile, so the list is longer by one than the signatures
    // shown.
    return m_tiles;
}

void SignaturePicker::updatePreview()
{
    // The drawing is placed unchanged in this look, and the grid already shows it.
    if (m_look == u"hand") {
        m_preview->hide();
        return;
    }
    std::optional<QImage> drawing;
    if (m_look == u"both" && !m_store.items().isEmpty()) {
        const QImage first(m_store.items().first());
        // With nothing saved or an unreadable first file, `drawing` stays empty and the preview
        // shows the name in large type instead.
        if (!first.isNull())
            drawing = first;
    }
    const QImage stamp = drawSignLookStamp(drawing, signLookName());
    // The 14 is the label's margins of 6 and border of 1 on both sides. A panel 300 wide gives
    // 286; the result never falls below 60, and a width of zero uses 220.
    const int width = std::max(60, this->width() > 0 ? this->width() - 14 : 220);
    const qreal ratio = devicePixelRatioF();
    // Scaled in device pixels for a sharp result. At ratio 2 and a width of 286 the box is 572 by
    // 80, so a stamp of 868 by 224 pixels becomes 310 by 80 and shows as 155 by 40.
    QImage shown = stamp.scaled(QSize(int(width * ratio), int(40 * ratio)), Qt::KeepAspectRatio,
                                Qt::SmoothTransformation);
    shown.setDevicePixelRatio(ratio);
    m_preview->setPixmap(QPixmap::fromImage(shown));
    m_preview->setFixedHeight(40 + 12);
    m_preview->show();
}

void SignaturePicker::rebuildGrid()
{
    // A rebuild can start inside a tile's own click, when picking it changes the document's
    // signature. Deleting at once would destroy the handler still running, so the tiles go later.
    for (QAbstractButton* tile : m_tiles)
        tile->deleteLater();
    m_tiles.clear();
    const QImage current = m_state ? m_state->signature() : QImage();
    for (const QString& path : m_store.items()) {
        const QImage image(path);
        if (image.isNull())
            continue; // an unreadable file gets no tile
        // Compares pixels, not identity, so a picture just read from its file still matches the
        // one the document holds.
        const bool picked = !current.isNull() && current == image;
        auto* tile = new SignatureTile(
            image, picked,
            [this, image] {
                if (!m_state)
                    return;
                // The signature is set before the tool, so that the Sign tool is not chosen
                // without one.
                m_state->setSignature(image);
                m_state->setMark(Mark::sign);
            },
            [this, path] { m_store.remove(path); }, m_gridHost);
        m_tiles.append(tile);
    }
    // Comes after the saved ones, and is there even when none are. With three signatures it takes
    // the second place of the second row.
    auto* fresh = new NewSignatureTile(m_gridHost);
    connect(fresh, &QAbstractButton::clicked, this, [this] {
        if (m_state)
            m_state->setWantsSignature(true);
    });
    m_tiles.append(fresh);
    // Copied through iterators because a list of buttons does not convert to the list of widgets
    // that placeInGrid takes.
    placeInGrid(m_grid, {m_tiles.begin(), m_tiles.end()}, 2);
}

} // namespace parvel
