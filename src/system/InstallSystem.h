#pragma once

#include <QString>

#include <functional>

class QObject;

namespace parvel {

class MenuBarExtra;
class Settings;

// What the system integration needs of the application shell.
struct SystemHooks {
    // Opens a PDF file as a document of the program.
    std::function<void(const QString& path)> openDocument;
    // The panel icon, made when first asked for; null when there is none.
    std::function<MenuBarExtra*()> panelIcon;
    // The watch folder stops watching when this goes.
    QObject* owner = nullptr;
};

// Puts the system integration into the program: the feedback sheet, the watch folder (which
// compresses on this computer only), the panel icon's messages standing in for notifications
// where the desktop has no notification service, and the desktop entry that makes this
// executable the one the desktop hands PDFs and links to. Called once at start-up.
void installSystem(Settings& settings, SystemHooks hooks);

} // namespace parvel
