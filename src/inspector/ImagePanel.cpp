/*
 * Shows the controls for one selected picture and turns each use of them into a single call of the
 * sink. A typed width or height is worked out to a full rectangle by keepTop; if that yields none,
 * the fields go back to the picture's size and nothing is sent. Replace and Delete send the same
 * picture with a file or with the remove flag instead of a rectangle. Each edit starts from the
 * copy of the picture taken at construction, which the panel does not update.
 */
#include "inspector/ImagePanel.h"

#include "document/DocState.h"
#include "document/PageBounds.h"
#include "inspector/NumberField.h"
#include "inspector/PanelParts.h"
#include "platform/Symbols.h"
#include "window/DocumentSheets.h"
#include "window/SoftButton.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace parvel {

namespace {

// Narrower than this a picture can no longer be grabbed on the page.
constexpr double kMinWidth = 4;

// The y of a picture is its bottom edge, so a new height has to move y to hold the top still. A
// picture at y 100 and 50 high has its top at 150; made 80 high, its bottom goes down to 70.
std::optional<QRectF> keepTop(const PageImage& img, double width, double height)
{
    // The width is what counts even when a height was typed: a 200 × 100 picture given a height of
    // 2 comes to 4 wide and is refused.
    if (!std::isfinite(width) || !std::isfinite(height) || std::abs(width) <= kMinWidth)
        return std::nullopt;
    const double bottom = img.y + img.height - height;
    const QRectF rect = QRectF(img.x, bottom, width, height).normalized();
    // The same limits as an annotation's size: nothing beyond any page.
    if (!isPageBounds(rect))
        return std::nullopt;
    return rect;
}

} // namespace

std::optional<QRectF> ImagePanel::resizedToWidth(const PageImage& img, double width)
{
    // The divisor is at least 1, so a picture with no width can't cause a division by zero. For
    // 200 × 100, a width of 300 gives a height of 150.
    return keepTop(img, width, img.height / std::max(1.0, img.width) * width);
}

std::optional<QRectF> ImagePanel::resizedToHeight(const PageImage& img, double height)
{
    return keepTop(img, img.width / std::max(1.0, img.height) * height, height);
}

ImagePanel::ImagePanel(DocState& state, const PageImage& img, QWidget* parent, PictureSink sink)
    : QWidget(parent), m_state(state), m_img(img), m_sink(std::move(sink))
{
    // The default sink keeps the state by reference, so the state has to outlive the panel.
    if (!m_sink)
        m_sink = [&state](const PageImage& picture, std::optional<QRectF> rect, bool remove,
                          std::optional<QString> file) {
            state.editPicture(picture, rect, remove, std::move(file));
        };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    // A pixel width below 1 leaves the dimensions out of the header.
    m_header = panelLabel(
        img.pixelWidth < 1
            ? tr("Picture")
            : tr("Picture · %1 × %2 px").arg(qint64(img.pixelWidth)).arg(qint64(img.pixelHeight)),
        12, Palette::muted, this);
    column->addWidget(m_header);

    auto* size = panelSection(column, tr("Size"), this);
    auto* fields = new QHBoxLayout;
    fields->setSpacing(8);
    m_width = new NumberField(QStringLiteral("W"), img.width, this);
    m_height = new NumberField(QStringLiteral("H"), img.height, this);
    m_width->setObjectName(QStringLiteral("widthField"));
    m_height->setObjectName(QStringLiteral("heightField"));
    connect(m_width, &NumberField::valueChanged, this,
            [this](double w) { resize(resizedToWidth(m_img, w)); });
    connect(m_height, &NumberField::valueChanged, this,
            [this](double h) { resize(resizedToHeight(m_img, h)); });
    fields->addWidget(m_width);
    fields->addWidget(m_height);
    fields->addStretch(1);
    size->addLayout(fields);
    size->addWidget(
        panelLabel(tr("Drag a corner to resize (Shift: free), drag the picture to move it."), 11,
                   Palette::muted, this));

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    auto* replace = new SoftButton(tr("Replace…"), Palette::accentSoft, Palette::accent, this);
    replace->setObjectName(QStringLiteral("replacePicture"));
    replace->setIcon(Symbols::icon(QStringLiteral("photo"), Palette::accent));
    connect(replace, &QAbstractButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(
            window(), tr("Replace…"), DocumentSheets::dialogFolder(m_state),
            tr("Images (*.png *.jpg *.jpeg *.heic *.heif *.tif *.tiff)"));
        // A cancelled dialog gives an empty name, and then nothing is sent.
        if (!file.isEmpty())
            m_sink(m_img, std::nullopt, false, file);
    });
    m_replace = replace;
    auto* remove = new SoftButton(tr("Delete"), Palette::hoverFill, Palette::red, this);
    remove->setObjectName(QStringLiteral("deletePicture"));
    remove->setIcon(Symbols::icon(QStringLiteral("trash"), Palette::red));
    connect(remove, &QAbstractButton::clicked, this,
            [this] { m_sink(m_img, std::nullopt, true, std::nullopt); });
    m_delete = remove;
    actions->addWidget(replace);
    actions->addWidget(remove);
    actions->addStretch(1);
    column->addLayout(actions);

    column->addWidget(busyIndicator(state, this));
}

// Within this class the name hides QWidget::resize, which needs its class name in front to be
// called.
void ImagePanel::resize(const std::optional<QRectF>& rect)
{
    if (!rect) {
        // Nothing changes, so the fields show the picture's own size again.
        m_width->setValue(m_img.width);
        m_height->setValue(m_img.height);
        return;
    }
    m_sink(m_img, rect, false, std::nullopt);
}

} // namespace parvel
