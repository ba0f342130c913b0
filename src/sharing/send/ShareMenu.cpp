/*
 * Offers one file to the mail app, another app, the file manager or the clipboard. showSharePicker
 * takes its hooks from the shared SendServices and pops up a ShareMenu, whose entries call those
 * hooks; copying needs none and goes through fileClipboardData. The two open functions form a
 * chain: openWithChooser asks the desktop portal over D-Bus and falls back to openWithDefaultApp,
 * which tries xdg-open and then the toolkit.
 */
#include "sharing/send/ShareMenu.h"

#include "document/DocState.h"
#include "platform/Symbols.h"
#include "sharing/send/Sending.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

namespace parvel {

// Each entry's handler holds its own copy of the file and its hook, so it needs nothing from the
// caller once the menu is built.
ShareMenu::ShareMenu(const QString& file, const QString& subject, Hooks hooks, QWidget* parent)
    : QMenu(parent), m_file(file)
{
    setObjectName(QStringLiteral("shareMenu"));
    QAction* email = addAction(Symbols::icon(QStringLiteral("envelope")), tr("Email…"));
    connect(email, &QAction::triggered, this, [file, subject, compose = hooks.composeMail] {
        if (compose)
            compose(file, subject);
    });
    QAction* openWith =
        addAction(Symbols::icon(QStringLiteral("arrow.up.right.square")), tr("Open With…"));
    // The window may go away before the entry is chosen; the hook then gets null instead of a
    // dangling pointer.
    const QPointer<QWidget> window = parent ? parent->window() : nullptr;
    connect(openWith, &QAction::triggered, this, [file, window, open = hooks.openWith] {
        if (open)
            open(file, window);
    });
    QAction* reveal = addAction(Symbols::icon(QStringLiteral("folder")), tr("Show in Folder"));
    // Without this hook the entry is greyed out.
    reveal->setEnabled(bool(hooks.reveal));
    connect(reveal, &QAction::triggered, this, [file, show = hooks.reveal] {
        if (show)
            show(file);
    });
    QAction* copy = addAction(Symbols::icon(QStringLiteral("doc.on.doc")), tr("Copy File"));
    connect(copy, &QAction::triggered, this, [file] {
        QGuiApplication::clipboard()->setMimeData(fileClipboardData(file));
    });
}

void showSharePicker(const QString& file, DocState& state, QWidget* view)
{
    QWidget* anchor = view;
    // The state knows its page view through an object that lives as long as the view: the view
    // is that object, or the nearest widget above it.
    if (!anchor && state.view())
        for (QObject* object = state.view()->viewObject(); object && !anchor;
             object = object->parent())
            anchor = qobject_cast<QWidget*>(object);
    // A hidden anchor gives no place on screen to put the menu.
    if (!anchor || !anchor->isVisible())
        return;
    const SendServices& services = SendServices::shared();
    ShareMenu::Hooks hooks;
    hooks.composeMail = services.composeMail;
    hooks.openWith = services.openWith;
    hooks.reveal = services.reveal;
    auto* menu = new ShareMenu(file, sendBaseName(state), std::move(hooks), anchor);
    // popup() returns at once, so the menu has to delete itself on closing, or each use would
    // leave one more child on the anchor.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Under a point 40 px in from the view's right edge, just below its top.
    menu->popup(anchor->mapToGlobal(QPoint(std::max(0, anchor->width() - 40), 11)));
}

QMimeData* fileClipboardData(const QString& file)
{
    // The caller owns the result until it hands it on, as the menu does to the clipboard.
    auto* data = new QMimeData;
    const QUrl url = QUrl::fromLocalFile(file);
    data->setUrls({url});
    // GNOME's file manager pastes only what comes in its own form.
    data->setData(QStringLiteral("x-special/gnome-copied-files"),
                  QByteArrayLiteral("copy\n") + url.toEncoded());
    return data;
}

void openWithDefaultApp(const QString& file)
{
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    // startDetached only tells whether the process started, not whether xdg-open found an app.
    if (opener.isEmpty() || !QProcess::startDetached(opener, {file}))
        QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

void openWithChooser(const QString& file, QWidget* window)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openWithDefaultApp(file);
        return;
    }
    // The portal takes the file as an open descriptor, so it needs no access to its folder.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        openWithDefaultApp(file);
        return;
    }
    const QDBusUnixFileDescriptor handle(fd); // holds its own duplicate
    ::close(fd);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.OpenURI"), QStringLiteral("OpenFile"));
    // An X11 window is named by its id in hex: 60817415 becomes "x11:3a00007". On other platforms
    // the string stays empty and the chooser has no parent.
    QString parent;
    if (window && QGuiApplication::platformName() == QLatin1String("xcb"))
        parent = QStringLiteral("x11:") + QString::number(window->winId(), 16);
    call << parent << QVariant::fromValue(handle)
         << QVariantMap{{QStringLiteral("ask"), true}};
    // The portal answers once it has taken the request, not when an app is picked, so the ten
    // seconds don't limit the choice.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 10000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [file](QDBusPendingCallWatcher* w) {
                         // No portal on this session, or it turned the request down at once.
                         if (w->isError())
                             openWithDefaultApp(file);
                         w->deleteLater();
                     });
}

} // namespace parvel
