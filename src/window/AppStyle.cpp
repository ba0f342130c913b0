/*
 * Answers colour and icon lookups for the window code, keeping no state but a table built on first
 * use. Adaptive colours are resolved at the moment of the call, so a caller must ask again after
 * the palette changes. Icons come through a chain of sources, where a later one serves only if
 * those before it have nothing.
 */
#include "window/AppStyle.h"

#include "platform/Palette.h"
#include "platform/Symbols.h"

#include <QApplication>
#include <QHash>
#include <QPalette>
#include <QStyle>
#include <QWidget>

namespace parvel {

QColor brandColor()
{
    return Palette::brand.resolve(Appearance::light);
}

// A null widget stands for the application's own palette.
bool isDarkAppearance(const QWidget* widget)
{
    const QPalette palette = widget ? widget->palette() : QApplication::palette();
    return DynamicColor::appearanceOf(palette) == Appearance::dark;
}

QColor adaptiveColor(QRgb light, QRgb dark, const QWidget* widget)
{
    return dynamicColor(light, dark).resolve(isDarkAppearance(widget) ? Appearance::dark
                                                                      : Appearance::light);
}

QIcon symbolIcon(const QString& name)
{
    if (Symbols::contains(name))
        return Symbols::icon(name);
    struct Entry {
        const char* theme;
        QStyle::StandardPixmap fallback;
    };
    // Each symbol has a theme name to try first and a style pixmap behind it: "clock" asks the
    // theme for document-open-recent and settles for SP_FileDialogDetailedView.
    static const QHash<QString, Entry> names = {
        {QStringLiteral("doc.badge.plus"), {"document-open", QStyle::SP_DialogOpenButton}},
        {QStringLiteral("doc"), {"document-new", QStyle::SP_FileIcon}},
        {QStringLiteral("graduationcap"), {"help-browser", QStyle::SP_DialogHelpButton}},
        {QStringLiteral("clock"), {"document-open-recent", QStyle::SP_FileDialogDetailedView}},
        {QStringLiteral("square.and.arrow.down"), {"document-save", QStyle::SP_DialogSaveButton}},
        {QStringLiteral("pencil.line"), {"document-edit", QStyle::SP_FileDialogContentsView}},
        {QStringLiteral("folder"), {"folder", QStyle::SP_DirIcon}},
        {QStringLiteral("plus.square.on.square"), {"edit-copy", QStyle::SP_FileDialogNewFolder}},
    };
    const auto it = names.constFind(name);
    // A name in neither place gives a null icon.
    if (it == names.constEnd())
        return {};
    const QIcon fallback = QApplication::style()->standardIcon(it->fallback);
    return QIcon::fromTheme(QString::fromLatin1(it->theme), fallback);
}

} // namespace parvel

// Stays outside the namespace: Q_INIT_RESOURCE declares a function that has to be found at global
// scope.
static void initAppIconResource()
{
    // The resource lives in a static library; naming it keeps the linker from dropping it.
    Q_INIT_RESOURCE(appicon);
}

namespace parvel {

QIcon appIcon()
{
    // The icon theme's, once Parvel is installed; the one built in otherwise.
    initAppIconResource();
    // The ":/app" path resolves only once the resource is registered, hence the call before this.
    return QIcon::fromTheme(QStringLiteral("parvel"), QIcon(QStringLiteral(":/app/parvel.svg")));
}

} // namespace parvel
