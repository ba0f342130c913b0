/*
 * Shows the stamps a person can place, image files in one grid and text stamps in another, and
 * applies the clicked one to the document through choose(). rebuild() is the single path from
 * stored stamps to tiles: it runs at construction, after a deletion, on StampsChanged, on a
 * session change and when the document's signature changes, and it replaces the old tiles each
 * time. placeTiles() then arranges them, and resizeEvent() calls it alone because a new width
 * needs no new tiles.
 */
#include "stamps/StampPicker.h"

#include "cloud/PDFAccount.h"
#include "cloud/Session.h"
#include "document/DocState.h"
#include "document/StampChoice.h"
#include "platform/NotificationCenter.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "stamps/StampLibrary.h"
#include "stamps/Stamps.h"
#include "window/DocumentSheets.h"
#include "window/Looks.h"
#include "window/SoftButton.h"
#include "platform/PlainToolTip.h"

#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace parvel {
namespace {

// Tiles ask for this width and columns() counts with it, so both must use the same value.
constexpr int minColumnWidth = 100;
constexpr int gridSpacing = 8;

QString imageKey(const QString& path)
{
    return QStringLiteral("file:") + path;
}

} // namespace

// ---- StampTile

StampTile::StampTile(const QImage& image, double imageHeight, double padding, bool chosen,
                     std::function<void()> remove, QWidget* parent)
    : PictureTile(image, chosen, {padding, 0.5, 1}, tr("Delete Stamp"), std::move(remove), parent)
{
    // With the values rebuild() passes, an image tile is 44 + 2 * 6 = 56 high and a text tile 26 +
    // 2 * 8 = 42.
    setFixedHeight(int(imageHeight + 2 * padding));
}

QSize StampTile::sizeHint() const
{
    return {minColumnWidth, height()};
}

QSize StampTile::minimumSizeHint() const
{
    // Narrower than a column, so tiles can shrink when the picker has less than 100 to give.
    return {40, height()};
}

// ---- StampPicker

void StampPicker::choose(DocState& state, const QString& key, const QImage& image)
{
    chooseStampPicture(state, key, image);
    // The stamp tool stays selected if it already was; any other mark gives way to sign.
    state.setMark(state.mark() == Mark::stamp ? Mark::stamp : Mark::sign);
}

StampPicker::StampPicker(DocState& state, QWidget* parent) : QWidget(parent), m_state(&state)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(tr("Stamps"), this);
    title->setFont(systemFont(12, QFont::DemiBold));
    header->addWidget(title);
    header->addStretch(1);
    auto* newStamp = new QToolButton(this);
    newStamp->setText(tr("New stamp…"));
    newStamp->setIcon(Symbols::icon(QStringLiteral("plus"), Theme::accent));
    newStamp->setIconSize({12, 12});
    newStamp->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    newStamp->setAutoRaise(true);
    newStamp->setFont(systemFont(12, QFont::DemiBold));
    newStamp->setCursor(Qt::PointingHandCursor);
    newStamp->setStyleSheet(QStringLiteral("QToolButton { border: none; color: %1; }")
                                .arg(Theme::accent.resolve(palette()).name()));
    // Without its sheet this button stays visible but disabled, unlike the company button below,
    // which is hidden.
    newStamp->setEnabled(DocumentSheets::has(QStringLiteral("showNewStamp")));
    connect(newStamp, &QToolButton::clicked, this, [this] {
        // Only raises a flag on the document; the picker does not open the sheet itself.
        if (m_state)
            m_state->setShowNewStamp(true);
    });
    m_newStamp = newStamp;
    header->addWidget(newStamp);
    column->addLayout(header);

    auto* company = new SoftButton(tr("Company stamp (inked look, or from a photo)…"),
                                   Theme::softFill, Theme::textPrimary, this);
    company->setIcon(Symbols::icon(QStringLiteral("seal"), Theme::textPrimary));
    company->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    company->setWordWrap(true);
    company->setToolTip(plainToolTip(company->text()));
    // The company-stamp sheet is its own part of the program; without it there is no button.
    company->setVisible(DocumentSheets::has(QStringLiteral("showCompanyStamp")));
    connect(company, &QAbstractButton::clicked, this, [this] {
        if (m_state)
            m_state->setShowCompanyStamp(true);
    });
    m_company = company;
    column->addWidget(company);

    m_imageHost = new QWidget(this);
    m_imageGrid = new QGridLayout(m_imageHost);
    m_imageGrid->setContentsMargins(0, 0, 0, 0);
    m_imageGrid->setSpacing(gridSpacing);
    column->addWidget(m_imageHost);

    auto* textHost = new QWidget(this);
    m_textGrid = new QGridLayout(textHost);
    m_textGrid->setContentsMargins(0, 0, 0, 0);
    m_textGrid->setSpacing(gridSpacing);
    column->addWidget(textHost);

    NotificationCenter::shared().observe(Notification::StampsChanged, this,
                                         [this](const QVariantMap&) {
                                             ++m_version;
                                             rebuild();
                                         });
    // The initials follow the signed-in account.
    connect(&PDFAccount::shared().session(), &Session::changed, this, [this] { rebuild(); });
    // The chosen tile follows the document's picture, wherever it was chosen.
    connect(&state, &DocState::signatureChanged, this, [this] { rebuild(); });
    rebuild();
}

int StampPicker::columns() const
{
    const int w = width() > 0 ? width() : minColumnWidth;
    // n columns need 100n + 8(n - 1), so one gap is added to the width before dividing: 316 gives
    // 324 / 108 = 3, and 315 gives 2. A picker narrower than a column still gets one.
    return std::max(1, (w + gridSpacing) / (minColumnWidth + gridSpacing));
}

void StampPicker::rebuild()
{
    if (!m_state)
        return;
    DocState& state = *m_state;
    const QString chosen = chosenStampKey(state);
    // This may run inside a click on one of these tiles, so they are hidden at once but deleted
    // only when control is back in the event loop; deleting here would destroy the sender and the
    // captures of the running lambda.
    for (StampTile* tile : m_imageTiles + m_textTiles) {
        tile->hide();
        tile->deleteLater();
    }
    m_imageTiles.clear();
    m_textTiles.clear();

    for (const QString& path : listStampImages()) {
        const QImage image = loadImageAtPixelSize(path);
        // An unreadable file gets no tile but stays in the folder.
        if (image.isNull())
            continue;
        const QString key = imageKey(path);
        auto* tile = new StampTile(
            image, 44, 6, false,
            [this, path] {
                // QFile::remove posts no StampsChanged, so the tiles are rebuilt here.
                QFile::remove(path);
                ++m_version;
                rebuild();
            },
            m_imageHost);
        // Drops just the last suffix: "v1.2 7.png" shows as "v1.2 7".
        tile->setToolTip(QFileInfo(path).completeBaseName());
        connect(tile, &QAbstractButton::clicked, this, [this, key, image] {
            if (m_state)
                choose(*m_state, key, image);
        });
        m_imageTiles.append(tile);
    }

    for (const Stamps::Entry& entry : Stamps::stampEntries(true)) {
        const QString key = entry.key();
        // Stays empty for an entry without a custom index, which therefore has no removal action.
        std::function<void()> remove;
        if (entry.customIndex) {
            const Stamps::Custom stamp = Stamps::loadCustomStamps().value(*entry.customIndex);
            const int index = *entry.customIndex;
            // Holds the stamp as well as its position, because positions shift:
            // NewStampSheet::save() puts a new stamp first, moving index 0 to 1.
            remove = [this, stamp, index] {
                Stamps::removeCustomStamp(stamp, index);
                ++m_version;
                rebuild();
            };
        }
        auto* tile = new StampTile(entry.image, 26, 8, key == chosen, std::move(remove),
                                   m_textGrid->parentWidget());
        tile->setToolTip(entry.name);
        const QImage image = entry.image;
        connect(tile, &QAbstractButton::clicked, this, [this, key, image] {
            if (!m_state)
                return;
            choose(*m_state, key, image);
            // The same picture chosen again changes nothing the document announces.
            rebuild();
        });
        m_textTiles.append(tile);
    }
    // placeTiles() returns early when the column count is unchanged. columns() is at least 1, so 0
    // forces the new tiles into the grids.
    m_placedColumns = 0;
    placeTiles();
}

void StampPicker::placeTiles()
{
    const int n = columns();
    // Resizing within one column count moves nothing: every width from 316 to 423 keeps three
    // columns.
    if (n == m_placedColumns)
        return;
    m_placedColumns = n;
    placeInGrid(m_imageGrid, {m_imageTiles.begin(), m_imageTiles.end()}, n);
    placeInGrid(m_textGrid, {m_textTiles.begin(), m_textTiles.end()}, n);
    // Without stamp images there is no image grid at all.
    m_imageHost->setVisible(!m_imageTiles.isEmpty());
}

void StampPicker::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeTiles();
}

} // namespace parvel
