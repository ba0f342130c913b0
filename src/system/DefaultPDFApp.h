#pragma once

#include <QIcon>
#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

namespace parvel {

class Settings;

// Parvel as the desktop's default application for PDFs, through xdg-mime.
namespace DefaultPDFApp {

inline constexpr const char* desktopFile = "parvel.desktop";

// Whether the desktop opens PDFs with Parvel. False when xdg-mime can't say.
bool isDefaultPDFApp();
// Asks the desktop to open PDFs with Parvel; the outcome is not waited for. `done` (optional)
// is called once xdg-mime has finished.
void makeDefaultPDFApp(std::function<void()> done = {});

// Shortly after launch: unless Parvel is the default already or the person asked not to be
// asked again, offers to make it the default, with the program's `icon`. Modal.
void offerDefaultPDFApp(Settings& settings, const QIcon& icon = {}, QWidget* parent = nullptr);
// The same once the desktop has said Parvel isn't its default: xdg-mime, a script, can take a
// second or more to answer, so a caller may ask it on a worker first. Modal.
void offerWhenNotDefault(Settings& settings, const QIcon& icon = {}, QWidget* parent = nullptr);

} // namespace DefaultPDFApp
} // namespace parvel
