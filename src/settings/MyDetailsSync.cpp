/*
 * Reconciles one set of details between the local settings and an account's preferences over HTTP,
 * by comparing the time stored with each copy. A save restarts a timer that ends in a push; a pull
 * fetches the remote copy, then takes it, pushes the local one or does nothing. The owner setting
 * ties the local copy to a user id, and both directions consult it before details move. The work
 * runs in coroutines, so the object may be gone after a wait, and a QPointer is checked before
 * members are used again.
 */
#include "settings/MyDetailsSync.h"

#include "cloud/PDFAccount.h"
#include "cloud/Session.h"
#include "document/MyDetails.h"
#include "platform/OutsideJson.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QPointer>

#include <nlohmann/json.hpp>

namespace parvel {
namespace {

// Two copies made within this many seconds of each other count as the same.
constexpr double kSameTime = 1.0;

MyDetailsSync::Account sessionAccount()
{
    // The session is looked up on each call rather than captured, so the answers follow later
    // sign-ins and sign-outs.
    MyDetailsSync::Account account;
    account.bearer = []() -> QCoro::Task<std::optional<QString>> {
        Session& session = PDFAccount::shared().session();
        if (session.state() != Session::State::signedIn)
            co_return std::nullopt;
        co_return co_await session.currentBearer();
    };
    account.userId = []() -> std::optional<QString> {
        const std::optional<Me>& me = PDFAccount::shared().session().me();
        if (!me)
            return std::nullopt;
        return me->user.id;
    };
    return account;
}

// The account's copy: its nine texts (missing or non-text members read as empty) and its time.
// Nothing when the entry is missing, empty or has no numeric "at".
std::optional<std::pair<MyDetails, double>> remoteCopy(const nlohmann::json& prefs)
{
    const auto entry = prefs.find(MyDetailsSync::prefsKey);
    if (entry == prefs.end() || !entry->is_object() || entry->empty())
        return std::nullopt;
    const auto at = entry->find("at");
    if (at == entry->end() || !at->is_number())
        return std::nullopt;
    MyDetails details;
    for (std::size_t i = 0; i < MyDetails::keys.size(); ++i) {
        const auto member = entry->find(MyDetails::keys[i]);
        if (member != entry->end() && member->is_string())
            details.field(i) = QString::fromStdString(member->get<std::string>());
    }
    return std::pair{details, at->get<double>()};
}

} // namespace

MyDetailsSync& MyDetailsSync::shared()
{
    // Built on the first call and never deleted, so the connection to saved lasts as long as the
    // program.
    static MyDetailsSync* sync = [] {
        auto* made = new MyDetailsSync(Settings::shared(), sessionAccount());
        connect(&MyDetailsEvents::shared(), &MyDetailsEvents::saved, made,
                &MyDetailsSync::restartMyDetailsSync);
        return made;
    }();
    return *sync;
}

MyDetailsSync::MyDetailsSync(Settings& settings, Account account, QObject* parent)
    : QObject(parent), m_settings(settings), m_account(std::move(account))
{
    m_pushTimer.setSingleShot(true);
    m_pushTimer.setTimerType(Qt::PreciseTimer);
    m_pushTimer.setInterval(pushDelay);
    // The returned task is dropped: a QCoro task starts at once and runs on without its handle.
    connect(&m_pushTimer, &QTimer::timeout, this, [this] { pushMyDetails(); });
}

void MyDetailsSync::restartMyDetailsSync()
{
    m_pushTimer.start(); // a save while one waits starts the wait again
}

QCoro::Task<std::optional<APIRequest>> MyDetailsSync::makePrefsRequest(QByteArray method)
{
    if (!m_account.bearer)
        co_return std::nullopt;
    // method is taken by value because a reference could dangle across this wait; no member is
    // used after it.
    const std::optional<QString> token = co_await m_account.bearer();
    if (!token)
        co_return std::nullopt;
    APIRequest request = makeAPIRequest(QStringLiteral("/api/app/prefs"), method, token);
    request.setHeader("Content-Type", "application/json");
    co_return request;
}

QCoro::Task<void> MyDetailsSync::pullMyDetails()
{
    QPointer<MyDetailsSync> self(this);
    std::optional<APIRequest> request = co_await makePrefsRequest("GET");
    if (!self || !request)
        co_return;
    APIReply reply;
    try {
        reply = co_await sendUncheckedAPIRequest(std::move(*request));
    } catch (const std::exception&) {
        co_return;
    }
    if (!self)
        co_return;
    // The body is read whatever the status: only its shape counts.
    const nlohmann::json body = parseOutsideJson(reply.body);
    if (!body.is_object())
        co_return;
    const auto prefs = body.find("prefs");
    if (prefs == body.end() || !prefs->is_object())
        co_return;
    // Asked after the reply has come, so if the account is gone by then the pull ends here.
    const std::optional<QString> uid = m_account.userId ? m_account.userId() : std::nullopt;
    if (!uid)
        co_return;

    const QString owner = settingString(m_settings, SettingKeys::myDetailsOwner);
    // Details without an owner count as this account's. For another account's details localAt is
    // 0, and the branches below never push them.
    const bool ours = owner.isNull() || owner == *uid;
    const double localAt = ours ? settingDouble(m_settings, SettingKeys::myDetailsAt) : 0;

    const std::optional<std::pair<MyDetails, double>> remote = remoteCopy(*prefs);
    if (!remote) {
        // An account with no copy yet gets the one here, provided that one carries a time.
        if (ours && localAt > 0)
            co_await pushMyDetails();
        co_return;
    }
    const auto& [details, remoteAt] = *remote;
    // For details that are ours with localAt 100, a remote time of 100.6 leaves both copies alone,
    // 102 takes the account's copy and 98 pushes the one here.
    if (!ours || remoteAt > localAt + kSameTime) {
        // Taken as it is: no push follows, and no save starts one.
        setSetting(m_settings, SettingKeys::myDetails, details.toJson());
        setSetting(m_settings, SettingKeys::myDetailsAt, remoteAt);
        setSetting(m_settings, SettingKeys::myDetailsOwner, *uid);
        co_return;
    }
    if (localAt > remoteAt + kSameTime)
        co_await pushMyDetails();
}

QCoro::Task<void> MyDetailsSync::pushMyDetails()
{
    QPointer<MyDetailsSync> self(this);
    const std::optional<QString> uid = m_account.userId ? m_account.userId() : std::nullopt;
    if (!uid)
        co_return;
    // Details that belong to another account never go to this one.
    const QString owner = settingString(m_settings, SettingKeys::myDetailsOwner);
    if (!owner.isNull() && owner != *uid)
        co_return;
    std::optional<APIRequest> request = co_await makePrefsRequest("PUT");
    if (!self || !request)
        co_return;
    // The owner is written once a request with a token exists, so an attempt while signed out
    // claims nothing.
    setSetting(m_settings, SettingKeys::myDetailsOwner, *uid);
    // Read after the wait for the token, so typing saved meanwhile is included.
    const MyDetails details = loadMyDetails(m_settings);
    nlohmann::json value = nlohmann::json::object();
    for (std::size_t i = 0; i < MyDetails::keys.size(); ++i)
        value[MyDetails::keys[i]] = details.field(i).toStdString();
    value["at"] = settingDouble(m_settings, SettingKeys::myDetailsAt);
    const nlohmann::json body{{"key", prefsKey}, {"value", value}};
    // The replace handler puts a substitute character for invalid UTF-8, where the default would
    // throw, and dump stands outside the try below.
    request->body = QByteArray::fromStdString(
        body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    try {
        co_await sendUncheckedAPIRequest(std::move(*request));
    } catch (const std::exception&) {
        // Not retried: the next pull finds the copy here newer and pushes again.
    }
}

} // namespace parvel
