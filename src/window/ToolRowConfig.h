#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace parvel {

class DocState;
class Settings;

// The person's tool row: item ids kept in the "toolRow" setting, separated by ",". An id is a
// tool ("highlight"), a separator ("|") or a quick button ("q:compress-pdf").
class ToolRowConfig {
public:
    static inline const QString changedNotification = QStringLiteral("ParvelToolRowChanged");

    struct Quick {
        QString id;
        QString title;
        QString symbol;
        QString help;
    };

    static QStringList builtInRow();
    static QStringList load(const Settings& settings);
    static const QList<Quick>& quickButtons();
    static const Quick* quick(const QString& id);

    // What a quick button does in a window. The sheets it opens are set by flag; the cloud
    // tools go to the opener the tool catalogue installs (none: the button does nothing).
    static void runQuick(const QString& id, DocState& state);
    using ToolOpener = std::function<void(const QString& slug, DocState& state)>;
    static void setToolOpener(ToolOpener opener);
    static bool hasToolOpener();
};

} // namespace parvel
