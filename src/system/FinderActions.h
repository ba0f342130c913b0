#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace parvel {

class Settings;

// The actions Parvel adds to the file managers' context menus: open, combine, compress, the five
// run actions and a new PDF from the selection. Each can be switched off in the settings
// ("finder." + id, on unless a Boolean false is stored). The desktop has no shared service
// registry, so each file manager gets its own per-user files under the data folder
// (~/.local/share):
//   KDE Dolphin       kio/servicemenus/parvel-<id>.desktop   service menu, executable
//   GNOME Files       nautilus/scripts/<title>               script, executable
//   Caja (MATE)       caja/scripts/<title>                   script, executable
//   Nemo (Cinnamon)   nemo/actions/parvel-<id>.nemo_action   action file
// Every action starts Parvel with its verb and the selected paths as separate arguments, after
// "--", so that no file name is ever read as an option or passes through a shell.
namespace FinderActions {

struct Item {
    QString id;
    QString title;   // the menu title
    QString message; // the verb's handler
    QString symbol;  // the symbol beside the switch in the settings
    // The launch arguments before the paths ("--run=q:translate").
    QStringList arguments;
    bool takesFiles = true;
    QStringList mimeTypes; // what the item is offered for, in the file managers that filter
};

const QList<Item>& items();

// Reads "finder.<id>": true unless a Boolean false is stored.
bool isOn(const Settings& settings, const Item& item);

// The actions that "--run=ACTION" may carry out; any other name is refused.
const QStringList& runActions();
bool isRunAction(const QString& action);

enum class FileManager { Dolphin, Nautilus, Caja, Nemo };

// The file managers of this computer, by their programs on the PATH.
QList<FileManager> installedFileManagers();

// Writes the files of the switched-on items and removes those of the others, for each file
// manager in `managers`, under `dataHome` (the per-user data folder). `program` is the path of
// the executable the actions start. Files of other programs stay untouched; every failure is
// silent and leaves the rest as it was.
void apply(const Settings& settings, const QString& dataHome, const QString& program,
           const QList<FileManager>& managers);
// The same, for this user, this executable and the file managers found.
void apply(const Settings& settings);

// The file one item has in one file manager's folder, under `dataHome`.
QString filePath(const QString& dataHome, FileManager manager, const Item& item);

} // namespace FinderActions
} // namespace parvel
