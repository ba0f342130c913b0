/*
 * Shows the updater's state as a clickable strip. UpdateBanner turns that state into words, a
 * symbol and visibility, and BannerButton draws them, asking the banner at each paint instead of
 * keeping copies. The updater's two change signals lead to refresh, which shows or hides the
 * banner and repaints the button; a click goes the other way, to checkForUpdates. The updater is
 * held through a QPointer, so once it is destroyed the banner reads as having nothing to report
 * and clicks do nothing.
 */
#include "system/UpdateBanner.h"

#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "system/Updater.h"
#include "window/Looks.h"
#include "platform/PlainToolTip.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace parvel {
namespace {

// The banner itself: symbol, title and subtitle in white on a rounded fill.
class BannerButton : public QAbstractButton {
public:
    BannerButton(UpdateBanner& banner, QWidget* parent) : QAbstractButton(parent), m_banner(banner)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }

    QSize sizeHint() const override
    {
        // These fonts and the one-pixel gap must match paintEvent, or the lines may not fit. With
        // line heights of 17 and 14 the text takes 32, and 8 above and below make 48; the 20 is
        // the symbol's height, the least the content may take.
        const QFontMetrics title(systemFont(12, QFont::DemiBold));
        const QFontMetrics line(systemFont(10.5, QFont::Normal));
        const int text = title.height() + 1 + line.height();
        return {180, std::max(text, 20) + 16};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const DynamicColor& fill = m_banner.showsRequired() ? Palette::red : Palette::accent;
        QColor colour = fill.resolve(palette());
        if (isDown())
            colour = colour.darker(115);
        painter.fillPath(roundedRect(QRectF(rect()), 10), colour);

        const QSize symbolSize(20, 20);
        const QRect symbolRect(10, (height() - symbolSize.height()) / 2, symbolSize.width(),
                               symbolSize.height());
        Symbols::icon(m_banner.symbol(), QColor(Qt::white))
            .paint(&painter, symbolRect, Qt::AlignCenter);

        const QFont titleFont = systemFont(12, QFont::DemiBold);
        const QFont lineFont = systemFont(10.5, QFont::Normal);
        const QFontMetrics titleMetrics(titleFont);
        const QFontMetrics lineMetrics(lineFont);
        // QRect::right() is the last pixel inside, hence the 1: the symbol ends at 29 and the text
        // starts at 38, after a gap of 8. At the hinted width of 180 that leaves 132 for text,
        // with 10 free on the right.
        const int left = symbolRect.right() + 1 + 8;
        const int width = this->width() - left - 10;
        const int top = (height() - titleMetrics.height() - 1 - lineMetrics.height()) / 2;
        painter.setPen(Qt::white);
        painter.setFont(titleFont);
        painter.drawText(QRect(left, top, width, titleMetrics.height()), Qt::AlignLeft,
                         titleMetrics.elidedText(m_banner.title(), Qt::ElideRight, width));
        QColor faded(Qt::white);
        faded.setAlphaF(0.8);
        painter.setPen(faded);
        painter.setFont(lineFont);
        painter.drawText(QRect(left, top + titleMetrics.height() + 1, width, lineMetrics.height()),
                         Qt::AlignLeft,
                         lineMetrics.elidedText(m_banner.subtitle(), Qt::ElideRight, width));
    }

private:
    UpdateBanner& m_banner;
};

} // namespace

UpdateBanner::UpdateBanner(Updater& updater, QWidget* parent)
    : QWidget(parent), m_updater(&updater)
{
    setObjectName(QStringLiteral("updateBanner"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 0, 10, 8);
    m_button = new BannerButton(*this, this);
    layout->addWidget(m_button);
    connect(m_button, &QAbstractButton::clicked, this, [this] {
        if (m_updater)
            m_updater->checkForUpdates();
    });
    connect(&updater, &Updater::availableChanged, this, &UpdateBanner::refresh);
    connect(&updater, &Updater::requiredChanged, this, &UpdateBanner::refresh);
    // Comes last because it uses m_button; it also picks up whatever state the updater reached
    // before the signals were connected.
    refresh();
}

bool UpdateBanner::showsRequired() const
{
    return m_updater && m_updater->required();
}

QString UpdateBanner::title() const
{
    // Tested first, so a required update takes the place of the version name when both are set.
    if (showsRequired())
        return tr("Update required");
    if (m_updater && m_updater->available())
        return tr("Parvel %1 is ready").arg(*m_updater->available());
    return {};
}

QString UpdateBanner::subtitle() const
{
    // Installing is the package manager's part here: the banner leads to the download page.
    return tr("Click to get it");
}

QString UpdateBanner::symbol() const
{
    return showsRequired() ? QStringLiteral("exclamationmark.arrow.circlepath")
                           : QStringLiteral("arrow.down.circle.fill");
}

void UpdateBanner::refresh()
{
    const bool shown = m_updater && (m_updater->required() || m_updater->available());
    setVisible(shown);
    // The tooltip gives the title in full where the painted one is elided. The explicit update is
    // needed because the button has no way to notice that the banner's answers changed.
    m_button->setToolTip(plainToolTip(title()));
    m_button->update();
}

} // namespace parvel
