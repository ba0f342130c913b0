/*
 * Keeps a capped log of tool calls in memory and mirrors it as JSON in one setting. Construction
 * decodes the stored value; each add puts an entry at the front, trims the tail and stores the
 * whole list again before signalling. Encoding and decoding share the key names, the reference
 * date and the unit of seconds, so a change to one must be matched in the other.
 */
#include "mcp/MCPActivity.h"

#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "platform/OutsideJson.h"

#include <nlohmann/json.hpp>

namespace parvel {
namespace {

// The stored dates count from the start of 2001, as the log has always been written.
const QDateTime& referenceDate()
{
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

} // namespace

MCPActivity::MCPActivity(Settings& settings, QObject* parent)
    : QObject(parent), m_settings(settings)
{
    // Decoding is all or nothing, so one bad entry leaves the log empty. The limit is not applied
    // here: a longer stored list stays whole until the next add.
    if (const auto entries = decode(settingData(m_settings, SettingKeys::mcpActivity)))
        m_entries = *entries;
}

MCPActivity& MCPActivity::shared()
{
    // Never deleted, so no destructor runs at exit when the settings may already be gone.
    static MCPActivity* instance = new MCPActivity(Settings::shared());
    return *instance;
}

void MCPActivity::add(const QString& client, const QString& tool, const QString& summary, bool ok)
{
    m_entries.insert(m_entries.begin(), Entry{QUuid::createUuid(), QDateTime::currentDateTimeUtc(),
                                              client, tool, summary, ok});
    // With 200 entries held, the insertion makes 201 and the resize drops the last, which is the
    // oldest.
    if (m_entries.size() > static_cast<std::size_t>(kLimit))
        m_entries.resize(kLimit);
    const QByteArray data = encode(m_entries);
    // Even an empty list encodes as "[]", so empty data means that encoding failed.
    if (data.isEmpty())
        removeSetting(m_settings, SettingKeys::mcpActivity);
    else
        setSetting(m_settings, SettingKeys::mcpActivity, data);
    // The log is a record of what AI apps did: on disk before the call's answer goes out.
    m_settings.sync();
    emit entriesChanged();
}

void MCPActivity::clear()
{
    m_entries.clear();
    removeSetting(m_settings, SettingKeys::mcpActivity);
    emit entriesChanged();
}

QByteArray MCPActivity::encode(const std::vector<Entry>& entries)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Entry& e : entries) {
        // Milliseconds become fractional seconds: 1250 ms after the reference date is stored as
        // 1.25.
        list.push_back({
            {"id", e.id.toString(QUuid::WithoutBraces).toUpper().toStdString()},
            {"at", static_cast<double>(referenceDate().msecsTo(e.at)) / 1000.0},
            {"client", e.client.toStdString()},
            {"tool", e.tool.toStdString()},
            {"summary", e.summary.toStdString()},
            {"ok", e.ok},
        });
    }
    try {
        return QByteArray::fromStdString(
            list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

std::optional<std::vector<MCPActivity::Entry>> MCPActivity::decode(const QByteArray& data)
{
    const auto list = parseOutsideJson(data);
    if (list.is_discarded() || !list.is_array())
        return std::nullopt;
    std::vector<Entry> entries;
    for (const auto& item : list) {
        if (!item.is_object())
            return std::nullopt;
        const auto text = [&](const char* key) -> std::optional<QString> {
            const auto it = item.find(key);
            if (it == item.end() || !it->is_string())
                return std::nullopt;
            return QString::fromStdString(it->get<std::string>());
        };
        const auto id = text("id"), client = text("client"), tool = text("tool"),
                   summary = text("summary");
        const auto at = item.find("at"), ok = item.find("ok");
        if (!id || !client || !tool || !summary || at == item.end() || !at->is_number() ||
            ok == item.end() || !ok->is_boolean())
            return std::nullopt;
        // QUuid turns malformed text into a null id, so this one test rejects both bad text and a
        // null id.
        const QUuid uuid(*id);
        if (uuid.isNull())
            return std::nullopt;
        // Rounding matters because the product can land just below a whole number: 1.005 * 1000.0
        // gives 1004.999…, which truncation would make 1004.
        entries.push_back(Entry{uuid,
                                referenceDate().addMSecs(std::llround(at->get<double>() * 1000.0)),
                                *client, *tool, *summary, ok->get<bool>()});
    }
    return entries;
}

} // namespace parvel
