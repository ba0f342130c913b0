/*
 * Builds a placeholder in one pass of the constructor: an icon in its disabled look, a heading and
 * a wrapping line of text, all children that Qt deletes with the widget.
 */
#include "app/Empty.h"

#include "app/AppStyle.h"

#include <QLabel>
#include <QVBoxLayout>

namespace parvel {

Empty::Empty(const QString& symbol, const QString& title, const QString& text, QWidget* parent)
    : QWidget(parent)
{
    const QColor secondary = adaptiveColor(0x6B7180, 0x9AA1AE, this);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("symbol"));
    icon->setPixmap(symbolIcon(symbol).pixmap(32, 32, QIcon::Disabled));
    icon->setAlignment(Qt::AlignCenter);

    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("title"));
    QFont font = heading->font();
    font.setPixelSize(14);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    heading->setAlignment(Qt::AlignCenter);

    auto* line = new QLabel(text, this);
    line->setObjectName(QStringLiteral("text"));
    // The heading took its own copy in setFont, so reusing this variable leaves it at 14 pixels
    // and demi-bold.
    font.setPixelSize(12);
    font.setWeight(QFont::Normal);
    line->setFont(font);
    line->setAlignment(Qt::AlignCenter);
    line->setWordWrap(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, secondary);
    line->setPalette(palette);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(6);
    // This stretch and the one at the end share the spare height equally, which keeps the labels
    // together in the vertical middle.
    layout->addStretch();
    layout->addWidget(icon);
    layout->addWidget(heading);
    layout->addWidget(line);
    layout->addStretch();
}

} // namespace parvel
