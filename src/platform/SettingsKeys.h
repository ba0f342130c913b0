#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

class QObject;

namespace parvel {

class Settings;

// The program's preferences, lists and one-time flags: every key the program keeps in its user
// defaults, with the type a writer stores and the value a reader takes when nothing usable is
// stored. Everything that reads or writes one of these keys goes through the functions below, so a
// fresh installation behaves the same wherever a key is read.
enum class SettingType { Bool, String, Double, Strings, Doubles, Data };

struct SettingKey {
    // The key; for a family, the prefix that the variable part follows ("finder." + action id).
    std::string_view key;
    SettingType type = SettingType::Bool;
    bool family = false;
    bool boolDefault = false;
    // String and Double keys: the value read when nothing usable is stored; absent when
    // hasDefault is false (a String reads as a null text, a Double as 0).
    bool hasDefault = false;
    std::string_view stringDefault = {};
    double doubleDefault = 0;
    // String keys with a fixed set of values, and what a stored value outside it reads as
    // (absent when `otherwiseAbsent`).
    std::span<const std::string_view> choices = {};
    std::string_view otherwise = {};
    bool otherwiseAbsent = false;
    // Lists (Strings, and Data holding a JSON list): trimmed to this many on every write; 0 means
    // no limit.
    int maxItems = 0;

    QString name(QStringView suffix = {}) const;
};

namespace SettingKeys {

using T = SettingType;

inline constexpr std::string_view kAppearanceValues[] = {"system", "light", "dark"};
inline constexpr std::string_view kWatchActionValues[] = {"open", "compress"};
inline constexpr std::string_view kSendWhatValues[] = {"asIs", "compressed", "flattened"};
inline constexpr std::string_view kSignLookValues[] = {"hand", "text", "both"};
inline constexpr std::string_view kSidebarTabValues[] = {"pages", "outline", "search", "notes"};

// Shown in the settings window.
inline constexpr SettingKey autosave{.key = "autosave", .boolDefault = true};
inline constexpr SettingKey appearance{.key = "appearance", .type = T::String, .hasDefault = true,
                                       .stringDefault = "system", .choices = kAppearanceValues,
                                       .otherwise = "system"};
inline constexpr SettingKey confirmPageDelete{.key = "confirmPageDelete", .boolDefault = true};
inline constexpr SettingKey openInTabs{.key = "openInTabs", .boolDefault = true};
inline constexpr SettingKey sendAsk{.key = "sendAsk", .boolDefault = true};
inline constexpr SettingKey menuBarIcon{.key = "menuBarIcon", .boolDefault = true};
inline constexpr SettingKey hideSuggestions{.key = "hideSuggestions"};
inline constexpr SettingKey tourDone{.key = "tourDone"};
inline constexpr SettingKey restoreTabs{.key = "restoreTabs", .boolDefault = true};
inline constexpr SettingKey globalHotKey{.key = "globalHotKey", .boolDefault = true};
inline constexpr SettingKey watchAction{.key = "watchAction", .type = T::String, .hasDefault = true,
                                        .stringDefault = "open", .choices = kWatchActionValues,
                                        .otherwise = "open"};
inline constexpr SettingKey watchFolder{.key = "watchFolder", .type = T::String};
inline constexpr SettingKey finderAction{.key = "finder.", .family = true, .boolDefault = true};
inline constexpr SettingKey aiUsesDetails{.key = "aiUsesDetails", .boolDefault = true};

// Set outside the settings window.
inline constexpr SettingKey sendWhat{.key = "sendWhat", .type = T::String, .hasDefault = true,
                                     .stringDefault = "asIs", .choices = kSendWhatValues,
                                     .otherwise = "asIs"};
inline constexpr SettingKey aiOtherTabs{.key = "aiOtherTabs"};
inline constexpr SettingKey thumbSize{.key = "thumbSize", .type = T::Double, .hasDefault = true,
                                      .doubleDefault = 150.0};
inline constexpr SettingKey signLook{.key = "signLook", .type = T::String, .hasDefault = true,
                                     .stringDefault = "hand", .choices = kSignLookValues,
                                     .otherwise = "text"};
inline constexpr SettingKey mcpEnabled{.key = "mcpEnabled"};
inline constexpr SettingKey mcpAskOverwrite{.key = "mcpAskOverwrite", .boolDefault = true};
inline constexpr SettingKey mcpFolders{.key = "mcpFolders", .type = T::Strings};
inline constexpr SettingKey toolRow{.key = "toolRow", .type = T::String};
// Absent unless the person chose; a stored value that isn't a Bool counts as absent.
inline constexpr SettingKey sidebarShown{.key = "sidebarShown"};
inline constexpr SettingKey sidebarTab{.key = "sidebarTab", .type = T::String,
                                       .choices = kSidebarTabValues, .otherwiseAbsent = true};
inline constexpr SettingKey betaChannel{.key = "AMBetaChannel"};
inline constexpr SettingKey baseURL{.key = "AMBaseURL", .type = T::String};
inline constexpr SettingKey sendErrors{.key = "AMSendErrors", .boolDefault = true};

// Lists, histories and saved records.
inline constexpr SettingKey recentPDFs{.key = "recentPDFs", .type = T::Strings, .maxItems = 20};
inline constexpr SettingKey recentTools{.key = "recentTools", .type = T::Strings, .maxItems = 8};
inline constexpr SettingKey favouriteTools{.key = "favouriteTools", .type = T::Strings};
inline constexpr SettingKey recentRuns{.key = "recentRuns", .type = T::Data, .maxItems = 40};
inline constexpr SettingKey sentRequests{.key = "sentRequests", .type = T::Data, .maxItems = 30};
inline constexpr SettingKey customStamps{.key = "customStamps", .type = T::Data};
inline constexpr SettingKey mcpActivity{.key = "mcpActivity", .type = T::Data, .maxItems = 200};
inline constexpr SettingKey closedTabs{.key = "closedTabs", .type = T::Strings, .maxItems = 20};
inline constexpr SettingKey lastSession{.key = "lastSession", .type = T::Strings};
inline constexpr SettingKey watchSeen{.key = "watchSeen", .type = T::Strings, .maxItems = 2000};
inline constexpr SettingKey phoneInboxSeen{.key = "phoneInboxSeen", .type = T::Strings,
                                           .maxItems = 500};
inline constexpr SettingKey myDetails{.key = "myDetails", .type = T::Data};
inline constexpr SettingKey myDetailsAt{.key = "myDetailsAt", .type = T::Double, .hasDefault = true,
                                        .doubleDefault = 0};
inline constexpr SettingKey myDetailsOwner{.key = "myDetailsOwner", .type = T::String};
inline constexpr SettingKey signatureSync{.key = "signatureSync.", .type = T::Data, .family = true};
inline constexpr SettingKey position{.key = "pos:", .type = T::Doubles, .family = true};

// One-time flags and values handed from one part to another.
inline constexpr SettingKey tourOffered{.key = "tourOffered"};
inline constexpr SettingKey tourPending{.key = "tourPending"};
inline constexpr SettingKey tipMoveResize{.key = "tipMoveResize"};
inline constexpr SettingKey seenVersion{.key = "seenVersion", .type = T::String};
inline constexpr SettingKey defaultAppNoAsk{.key = "defaultAppNoAsk"};
inline constexpr SettingKey phoneInboxPrimed{.key = "phoneInboxPrimed"};
inline constexpr SettingKey pendingTool{.key = "pendingTool", .type = T::String};
inline constexpr SettingKey pendingAction{.key = "pendingAction", .type = T::String};

// The one platform key with a counterpart here: how long a tooltip waits, in milliseconds.
inline constexpr SettingKey toolTipDelay{.key = "NSInitialToolTipDelay", .type = T::Double,
                                         .hasDefault = true, .doubleDefault = 250};

// Every key above, in the order above.
inline constexpr std::array all = {
    &autosave, &appearance, &confirmPageDelete, &openInTabs, &sendAsk, &menuBarIcon,
    &hideSuggestions, &tourDone, &restoreTabs, &globalHotKey, &watchAction, &watchFolder,
    &finderAction, &aiUsesDetails, &sendWhat, &aiOtherTabs, &thumbSize, &signLook, &mcpEnabled,
    &mcpAskOverwrite, &mcpFolders, &toolRow, &sidebarShown, &sidebarTab, &betaChannel, &baseURL,
    &sendErrors, &recentPDFs, &recentTools, &favouriteTools, &recentRuns, &sentRequests,
    &customStamps, &mcpActivity, &closedTabs, &lastSession, &watchSeen, &phoneInboxSeen,
    &myDetails, &myDetailsAt, &myDetailsOwner, &signatureSync, &position, &tourOffered,
    &tourPending, &tipMoveResize, &seenVersion, &defaultAppNoAsk, &phoneInboxPrimed, &pendingTool,
    &pendingAction, &toolTipDelay};

} // namespace SettingKeys

// A Bool whose default is true: on unless a Boolean false is stored. A missing key, or a value of
// another type, reads as true.
bool defaultsFlag(const Settings& settings, const QString& key);

// Readers. Each applies the key's default when nothing usable is stored; `suffix` is the
// variable part of a family's key.
bool settingBool(const Settings& settings, const SettingKey& key, QStringView suffix = {});
// Bool keys without a default (sidebarShown): nothing unless a Boolean is stored.
std::optional<bool> settingBoolIfSet(const Settings& settings, const SettingKey& key,
                                     QStringView suffix = {});
// A null text when the key is absent and has no default.
QString settingString(const Settings& settings, const SettingKey& key, QStringView suffix = {});
double settingDouble(const Settings& settings, const SettingKey& key, QStringView suffix = {});
// A missing key, or a value that is not a list of texts, reads as an empty list.
QStringList settingStrings(const Settings& settings, const SettingKey& key,
                           QStringView suffix = {});
// Nothing unless a list of numbers is stored.
std::optional<QList<double>> settingDoubles(const Settings& settings, const SettingKey& key,
                                            QStringView suffix = {});
QByteArray settingData(const Settings& settings, const SettingKey& key, QStringView suffix = {});

// Writers: each stores the key's own type; lists are trimmed to the key's maximum.
void setSetting(Settings& settings, const SettingKey& key, bool value, QStringView suffix = {});
void setSetting(Settings& settings, const SettingKey& key, const QString& value,
                QStringView suffix = {});
void setSetting(Settings& settings, const SettingKey& key, const char* value,
                QStringView suffix = {}) = delete;
void setSetting(Settings& settings, const SettingKey& key, double value, QStringView suffix = {});
void setSetting(Settings& settings, const SettingKey& key, const QStringList& value,
                QStringView suffix = {});
void setSetting(Settings& settings, const SettingKey& key, const QList<double>& value,
                QStringView suffix = {});
void setSetting(Settings& settings, const SettingKey& key, const QByteArray& value,
                QStringView suffix = {});
void removeSetting(Settings& settings, const SettingKey& key, QStringView suffix = {});

// Calls fn whenever the key changes, for as long as `context` lives.
void observeSetting(Settings& settings, const SettingKey& key, const QObject* context,
                    std::function<void()> fn, QStringView suffix = {});

} // namespace parvel
