/*
 * Lays out a symbol, a heading and a line of text as one centred column that fills the room its
 * parent offers. All the work happens in the constructor; the child labels then belong to the
 * widget.
 */
#include "sidebar/Empty.h"

#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "window/ThemedColor.h"

#include <QLabel>
#include <QVBoxLayout>

namespace parvel {

Empty::Empty(const QString& symbol, const QString& title, const QString& text, QWidget* parent)
    : QWidget(parent)
{
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("symbol"));
    icon->setPixmap(Symbols::icon(symbol, Palette::faint).pixmap(26, 26));
    icon->setAlignment(Qt::AlignCenter);

    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("title"));
    QFont font = heading->font();
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    // The texts may come from outside (a server's error message): never read as markup.
    heading->setTextFormat(Qt::PlainText);
    heading->setAlignment(Qt::AlignCenter);
    heading->setWordWrap(true);

    auto* line = new QLabel(text, this);
    line->setObjectName(QStringLiteral("text"));
    // The heading took its own copy of the font, so the same object can be changed and reused for
    // the smaller, lighter text.
    font.setPixelSize(12);
    font.setWeight(QFont::Normal);
    line->setFont(font);
    // QLabel's default format guesses whether a text is rich, so this label needs the setting as
    // well.
    line->setTextFormat(Qt::PlainText);
    line->setAlignment(Qt::AlignCenter);
    line->setWordWrap(true);
    setThemedColor(line, QPalette::WindowText, Palette::muted);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(8);
    // This stretch and its twin at the end share the spare height, which keeps the group in the
    // middle.
    layout->addStretch();
    layout->addWidget(icon);
    layout->addWidget(heading);
    layout->addWidget(line);
    layout->addStretch();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

} // namespace parvel
