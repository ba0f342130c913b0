/*
 * Brings a local folder of PNG signatures and a cloud folder into step by comparing three sets of
 * file names: those on disk, those in the cloud and those the last pass recorded. A recorded name
 * that is missing on one side counts as deleted there and is removed from the other; an unrecorded
 * name on one side counts as new and is copied across. run() lets one pass at a time through and
 * repeats it when calls came in meanwhile. pass() picks the cloud folder, lists it, works through
 * both sides and writes the new record last, so a pass that ends early leaves the old record in
 * force.
 */
#include "signatures/SignatureSync.h"

#include "cloud/APIClient.h"
#include "cloud/CloudFiles.h"
#include "platform/OutsideJson.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <filesystem>
#include <system_error>
#include <vector>

namespace parvel {
namespace {

const QString parvelFolder = QStringLiteral("Parvel");
const QString signaturesFolder = QStringLiteral("Signatures");
const QString removedFolder = QStringLiteral("Removed");

// Plain statics of the main thread: tested and set with no suspension between, so two passes
// never overlap.
bool passRunning = false;
// One slot, not a queue: several calls during a pass lead to a single further pass, with the
// arguments of the last of them.
bool runAgain = false;
// The arguments of a call that came while a pass was running. The account is set in a stored call,
// because run() turns away a call without one before it gets this far; the loop there relies on
// that when it dereferences it.
struct Call {
    std::optional<QString> token;
    std::optional<QString> account;
    QString folder;
};
Call againWith;

// The signature files of the folder (its own entries, hidden ones too, any letter case of
// ".png"), or nothing when the folder can't be listed.
std::optional<QSet<QString>> localNames(const QString& folder)
{
    namespace fs = std::filesystem;
    // The error_code forms are used so that an unreadable folder gives an answer to test instead
    // of an exception.
    std::error_code error;
    fs::directory_iterator it(fs::path(folder.toStdString()), error);
    if (error)
        return std::nullopt;
    QSet<QString> names;
    // An increment that fails makes the iterator equal to end, so the loop stops as if the folder
    // were finished. Only the test after the loop tells a broken listing from a complete one.
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error)
            return std::nullopt;
        std::error_code kind;
        // Subfolders are passed over and not entered, so what moveAside put into "Removed" no
        // longer counts as a local signature.
        if (!it->is_regular_file(kind))
            continue;
        const QString name = QString::fromStdString(it->path().filename().string());
        // The suffix is what follows the last dot: "a.b.PNG" gives "PNG" and is taken.
        if (QFileInfo(name).suffix().toLower() == u"png")
            names.insert(name);
    }
    if (error)
        return std::nullopt;
    return names;
}

// Cloud names become part of local paths in download and moveAside, so one with a slash is
// refused: "Scan.PNG" passes, "a/b.png" doesn't.
bool isSignatureName(const QString& name)
{
    return name.toLower().endsWith(u".png") && !name.contains(u'/');
}

// Fetches one cloud file and moves it into the folder under its cloud name; true only when it
// landed there. With two cloud files called "a.png", the first lands and is recorded, the second
// answers false and its copy is dropped, and the name stays recorded. The parameters are values
// because the coroutine still needs them after it was suspended.
QCoro::Task<bool> download(CloudFile file, std::optional<QString> token, QString folder)
{
    try {
        const QString copy = co_await downloadCloudFile(file, token);
        const QString target = folder + u'/' + file.name;
        // A file already there (a second cloud file of the same name) stays as it is.
        const bool moved = !QFileInfo::exists(target) && QFile::rename(copy, target);
        if (moved)
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
        else
            QFile::remove(copy);
        // rmdir removes empty folders only, so the folder the copy came in goes once the copy has
        // left it, and one that still holds something stays.
        QDir().rmdir(QFileInfo(copy).absolutePath());
        co_return moved;
    } catch (const std::exception&) {
        co_return false;
    }
}

// Turns a thrown error into false, so one file that fails doesn't stop the rest of the pass. The
// caller then leaves the name out of the record, and the next pass takes the file for a new one
// and uploads it again.
QCoro::Task<bool> upload(QString path, QString cloudFolder, std::optional<QString> token)
{
    try {
        co_await uploadCloudFile(path, cloudFolder, std::nullopt, token);
        co_return true;
    } catch (const std::exception&) {
        co_return false;
    }
}

// Like upload, answers false instead of throwing; here the caller keeps the name in the record, so
// that the next pass still reads it as deleted locally.
QCoro::Task<bool> trash(std::optional<QString> token, QString id)
{
    try {
        co_await SignatureSync::trashRemote(token, id);
        co_return true;
    } catch (const std::exception&) {
        co_return false;
    }
}

// Moves a signature deleted elsewhere into "Removed", replacing one of the same name there.
bool moveAside(const QString& folder, const QString& name)
{
    const QString removed = folder + u'/' + removedFolder;
    QDir().mkpath(removed);
    // QFile::rename doesn't overwrite, so an earlier file of that name has to go first or the move
    // would fail.
    QFile::remove(removed + u'/' + name);
    return QFile::rename(folder + u'/' + name, removed + u'/' + name);
}

// One pass; see SignatureSync::run.
QCoro::Task<bool> pass(std::optional<QString> token, QString account, QString folder)
{
    // A folder that can't be listed says nothing about what was deleted here: without it the
    // pass would send every known signature to the trash.
    const std::optional<QSet<QString>> local = localNames(folder);
    if (!local)
        co_return false;
    // Without a record nothing is known, so nothing reads as deleted: the two sides are merged.
    const std::optional<SignatureSync::State> state = SignatureSync::loadState(account);

    QString chosen;
    CloudPage listing;
    try {
        // The folder of the last pass is asked for first, so that the choice doesn't jump to
        // another "Signatures" folder which has come to hold more files.
        std::optional<QString> preferred;
        if (state)
            preferred = state->folder;
        std::optional<QString> found = co_await SignatureSync::findFolder(token, preferred);
        if (!found) {
            // With nothing on either side there is nothing to do, and no empty folder is made in
            // the account.
            if (local->isEmpty())
                co_return false;
            const QString made = co_await SignatureSync::ensureFolder(token);
            found = made;
        }
        chosen = *found;
        listing = co_await listCloudFiles(chosen, std::nullopt, std::nullopt, token);
    } catch (const std::exception&) {
        // The pass must stop here. Going on with an empty listing would read as every known
        // signature deleted elsewhere and move them all into "Removed".
        co_return false;
    }

    std::vector<CloudFile> remote;
    QSet<QString> remoteNames;
    for (const CloudFile& file : listing.files) {
        if (!isSignatureName(file.name))
            continue;
        remote.push_back(file);
        remoteNames.insert(file.name);
    }
    // After a change of folder nothing counts as deleted on either side.
    QSet<QString> known;
    if (state && state->folder == chosen)
        known = QSet<QString>(state->known.begin(), state->known.end());

    // The next record, built afresh: names now on both sides, and names whose removal failed and
    // has to be tried again. Example: known {a, b}, local {b, c}, cloud {a, b}. File a goes to the
    // trash, c is uploaded, b is left alone, and the record becomes {b, c}; had the trashing
    // failed, it would be {a, b, c}.
    QSet<QString> newKnown;
    bool changed = false;
    // This loop goes over files, not names, so when a known name was deleted here, each cloud file
    // that bears it goes to the trash. Trashing leaves `changed` alone, since no local file is
    // touched.
    for (const CloudFile& file : remote) {
        if (local->contains(file.name))
            continue;
        if (known.contains(file.name)) {
            // Deleted here since the last pass; a failed trash is tried again next time.
            const bool trashed = co_await trash(token, file.id);
            if (!trashed)
                newKnown.insert(file.name);
        } else {
            const bool downloaded = co_await download(file, token, folder);
            if (downloaded) {
                newKnown.insert(file.name);
                changed = true;
            }
        }
    }
    for (const QString& name : *local) {
        if (remoteNames.contains(name))
            continue;
        // If the move fails, the name stays recorded; otherwise the next pass would take the file
        // for a new one and upload what was deleted elsewhere.
        if (known.contains(name)) {
            // Deleted elsewhere: kept aside rather than gone.
            if (moveAside(folder, name))
                changed = true;
            else
                newKnown.insert(name);
        } else {
            const bool uploaded = co_await upload(folder + u'/' + name, chosen, token);
            if (uploaded)
                newKnown.insert(name);
        }
    }
    // A name on both sides is recorded even if it was unknown before, so that its later absence
    // from one side reads as a deletion.
    for (const QString& name : *local) {
        if (remoteNames.contains(name))
            newKnown.insert(name);
    }
    QStringList names(newKnown.begin(), newKnown.end());
    // The order of a QSet varies; sorting makes the same set of names give the same stored text.
    names.sort();
    SignatureSync::saveState({chosen, names}, account);
    co_return changed;
}

} // namespace

bool SignatureSync::running()
{
    return passRunning;
}

QCoro::Task<bool> SignatureSync::run(std::optional<QString> token,
                                     std::optional<QString> account, QString folder)
{
    if (!account)
        co_return false;
    if (passRunning) {
        runAgain = true;
        againWith = {std::move(token), std::move(account), std::move(folder)};
        co_return false;
    }
    passRunning = true;
    // Resets the flag however the coroutine ends, by an exception too. Left set, it would make
    // later calls store their arguments and return without a pass.
    struct Clear {
        ~Clear() { passRunning = false; }
    } clear;
    bool changed = co_await pass(token, *account, folder);
    // A loop and not a single test, since another call can arrive during the repeated pass. The
    // flag is cleared before that pass starts, so such a call sets it anew and isn't lost.
    while (runAgain) {
        runAgain = false;
        const Call call = std::exchange(againWith, {});
        const bool again = co_await pass(call.token, *call.account, call.folder);
        if (again)
            changed = true;
    }
    co_return changed;
}

// All or nothing: a record with a missing field or a single name that isn't a string gives none.
// The next pass then merges both sides instead of inferring deletions from a damaged list.
std::optional<SignatureSync::State> SignatureSync::loadState(const QString& account)
{
    const QByteArray data = settingData(Settings::shared(), SettingKeys::signatureSync, account);
    if (data.isEmpty())
        return std::nullopt;
    const nlohmann::json json = parseOutsideJson(data);
    if (!json.is_object())
        return std::nullopt;
    const auto folder = json.find("folder");
    const auto known = json.find("known");
    if (folder == json.end() || !folder->is_string() || known == json.end() ||
        !known->is_array())
        return std::nullopt;
    State state;
    state.folder = QString::fromStdString(folder->get<std::string>());
    for (const nlohmann::json& name : *known) {
        if (!name.is_string())
            return std::nullopt;
        state.known << QString::fromStdString(name.get<std::string>());
    }
    return state;
}

void SignatureSync::saveState(const State& state, const QString& account)
{
    nlohmann::json known = nlohmann::json::array();
    for (const QString& name : state.known)
        known.push_back(name.toStdString());
    const nlohmann::json json = {{"folder", state.folder.toStdString()}, {"known", known}};
    std::string text;
    // dump throws on text that isn't valid UTF-8. The old record is then removed as well, because
    // it no longer describes the two sides.
    try {
        text = json.dump();
    } catch (const nlohmann::json::exception&) {
        removeSetting(Settings::shared(), SettingKeys::signatureSync, account);
        return;
    }
    setSetting(Settings::shared(), SettingKeys::signatureSync,
               QByteArray::fromStdString(text), account);
}

QCoro::Task<std::optional<QString>> SignatureSync::findFolder(std::optional<QString> token,
                                                              std::optional<QString> preferred)
{
    const CloudPage top = co_await listCloudFiles(std::nullopt, std::nullopt, std::nullopt, token);
    // Several folders can bear the same name, so the matches under each "Parvel" are gathered
    // before one is chosen.
    QStringList candidates;
    for (const CloudFolder& parvel : top.folders) {
        if (parvel.name != parvelFolder)
            continue;
        const CloudPage inside = co_await listCloudFiles(parvel.id, std::nullopt, std::nullopt, token);
        for (const CloudFolder& folder : inside.folders) {
            if (folder.name == signaturesFolder)
                candidates << folder.id;
        }
    }
    if (candidates.isEmpty())
        co_return std::nullopt;
    if (preferred && candidates.contains(*preferred))
        co_return preferred;
    QString best;
    // Starting at -1 lets a folder with no files win when it is the only kind there is. The strict
    // comparison keeps the first of equals: counts of 2, 5 and 5 choose the second folder. All
    // files count here, not just PNGs.
    qsizetype most = -1;
    for (const QString& id : std::as_const(candidates)) {
        const CloudPage page = co_await listCloudFiles(id, std::nullopt, std::nullopt, token);
        if (qsizetype(page.files.size()) > most) {
            most = qsizetype(page.files.size());
            best = id;
        }
    }
    co_return best;
}

// Each level is looked up by exact name before it is made. pass() comes here only when findFolder
// found nothing and there are local signatures to upload.
QCoro::Task<QString> SignatureSync::ensureFolder(std::optional<QString> token)
{
    const CloudPage top = co_await listCloudFiles(std::nullopt, std::nullopt, std::nullopt, token);
    std::optional<QString> parvel;
    for (const CloudFolder& folder : top.folders) {
        if (folder.name == parvelFolder) {
            parvel = folder.id;
            break;
        }
    }
    if (!parvel) {
        const QString made =
            co_await findOrCreateCloudFolder(parvelFolder, std::nullopt, std::nullopt, token);
        parvel = made;
    }
    const CloudPage inside = co_await listCloudFiles(*parvel, std::nullopt, std::nullopt, token);
    for (const CloudFolder& folder : inside.folders) {
        if (folder.name == signaturesFolder)
            co_return folder.id;
    }
    const QString made =
        co_await findOrCreateCloudFolder(signaturesFolder, *parvel, std::nullopt, token);
    co_return made;
}

// Marks the file as trashed by changing its entry, not by deleting it. Exceptions go through to
// the caller; trash() is the wrapper that turns them into false.
QCoro::Task<void> SignatureSync::trashRemote(std::optional<QString> token, QString fileId)
{
    APIRequest request = makeAPIRequest(cloudFilePath(fileId), "PATCH", token);
    request.setHeader("Content-Type", "application/json");
    request.body = QByteArrayLiteral("{\"trash\":true}");
    co_await sendAPIRequest(std::move(request));
}

} // namespace parvel
