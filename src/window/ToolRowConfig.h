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

    // The row a person has before arranging their own: 14 tools and 5 separators.
    static QStringList defaultRow();
    // The stored row; the default row when nothing, or nothing but commas, is stored. Ids are
    // kept as stored, unknown ones and repeats included.
    static QStringList load(const Settings& settings);
    // Stores the row and tells every window's tool row. An empty row is stored as "", which
    // loads as the default row.
    static void save(Settings& settings, const QStringList& items);
    static const QList<Quick>& quickButtons();
    static const Quick* quick(const QString& id);
    // How an id reads in lists: "Separator", the tool's label, the quick button's title, else
    // the id itself; and its symbol, "questionmark" for an id that names nothing.
    static QString title(const QString& id);
    static QString symbol(const QString& id);

    // What a quick button does in a window. The sheets it opens are set by flag; any other id
    // goes, without its "q:", to the opener the tool screens install (none: nothing happens).
    static void runQuick(const QString& id, DocState& state);
    using ToolOpener = std::function<void(const QString& slug, DocState& state)>;
    static void setToolOpener(ToolOpener opener);
    static bool hasToolOpener();
};

} // namespace parvel
