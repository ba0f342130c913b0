#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace parvel {

// Keeps the saved signatures (PNG files in the local signatures folder) in step with the folder
// "Signatures" inside "Parvel" at the top of the account's cloud files. Files are matched by name
// alone: a name on both sides is left as it is. What the last pass saw on both sides is kept per
// account in the settings ("signatureSync.<account>"), so that a name missing on one side later
// reads as deleted there. Everything runs on the main thread, one request at a time; nothing is
// reported beyond whether local files changed.
class SignatureSync {
public:
    SignatureSync() = delete;

    // What the last complete pass of an account left behind.
    struct State {
        QString folder;    // the cloud folder `known` refers to
        QStringList known; // file names; their order means nothing
        bool operator==(const State&) const = default;
    };

    // One pass: true when it changed the set of signature files in `folder` (a download landed
    // or a file was moved into "Removed"). False at once without an account key. A call made
    // while a pass runs answers false at once, and the running pass runs once more when it ends
    // (with the later call's token, account and folder), so what was saved meanwhile goes too.
    static QCoro::Task<bool> run(std::optional<QString> token, std::optional<QString> account,
                                 QString folder);

    // Whether a pass is running now.
    static bool running();

    static std::optional<State> loadState(const QString& account);
    static void saveState(const State& state, const QString& account);

    // The cloud signature folder to use: among the "Signatures" folders of every top-level
    // "Parvel" folder, the preferred one when it is there, else the one holding most files
    // (the first of equals). None when there is no such folder. Throws the cloud client's errors.
    static QCoro::Task<std::optional<QString>> findFolder(std::optional<QString> token,
                                                          std::optional<QString> preferred);
    // "Signatures" inside the first top-level "Parvel", each made when missing.
    static QCoro::Task<QString> ensureFolder(std::optional<QString> token);
    // Sends one cloud file to the account's trash.
    static QCoro::Task<void> trashRemote(std::optional<QString> token, QString fileId);
};

} // namespace parvel
