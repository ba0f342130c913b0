/*
 * Keeps at most one waiting tool and one waiting action in the settings, each as a value, a file
 * path and a time. Setting a request overwrites the one in its slot, even if that was for another
 * file. Taking and dropping both match by file, so requests for other files stay put, and taking
 * also checks the age before handing a request over.
 */
#include "app/PendingRequests.h"

#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QDateTime>
#include <QFileInfo>

namespace parvel {
namespace {

const QString kTool = SettingKeys::pendingTool.name();
const QString kToolFile = QStringLiteral("pendingToolFile");
const QString kToolTime = QStringLiteral("pendingToolTime");
const QString kAction = SettingKeys::pendingAction.name();
const QString kActionFile = QStringLiteral("pendingActionFile");
const QString kActionTime = QStringLiteral("pendingActionTime");

bool sameFile(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    if (a == b)
        return true;
    // Resolves links and relative parts. The result is empty for a file that doesn't exist, so
    // without the emptiness test two different missing files would count as the same.
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

} // namespace

PendingRequests::PendingRequests(Settings& settings)
    : m_settings(settings), m_now([] { return QDateTime::currentMSecsSinceEpoch(); })
{
}

void PendingRequests::setTool(const QString& slug, const QString& file)
{
    m_settings.setValue(kTool, slug);
    m_settings.setValue(kToolFile, file);
    m_settings.setValue(kToolTime, m_now());
}

void PendingRequests::setAction(const QString& action, const QString& file)
{
    m_settings.setValue(kAction, action);
    m_settings.setValue(kActionFile, file);
    m_settings.setValue(kActionTime, m_now());
}

bool PendingRequests::fresh(const QString& timeKey) const
{
    // A request without a time is one nobody can vouch for.
    const QVariant stored = m_settings.value(timeKey);
    bool ok = false;
    const qint64 made = stored.toLongLong(&ok);
    if (!ok)
        return false;
    // Both ends count: a request made at 1,000,000 is fresh until 1,060,000 and stale at
    // 1,060,001. A negative age means the clock was set back, and the request is refused.
    const qint64 age = m_now() - made;
    return age >= 0 && age <= maxAgeMs;
}

PendingRequests::Taken PendingRequests::take(const QString& file)
{
    Taken taken;
    if (m_settings.contains(kAction) && sameFile(m_settings.stringValue(kActionFile), file)) {
        const QString action = m_settings.stringValue(kAction);
        if (!action.isEmpty()) {
            if (fresh(kActionTime))
                taken.action = action;
            m_settings.remove(kAction);
            m_settings.remove(kActionFile);
            m_settings.remove(kActionTime);
        }
    }
    if (m_settings.contains(kTool) && sameFile(m_settings.stringValue(kToolFile), file)) {
        // Unlike the action, an empty slug is handed over and removed. The value must be read
        // before the keys go.
        if (fresh(kToolTime))
            taken.tool = m_settings.stringValue(kTool);
        m_settings.remove(kTool);
        m_settings.remove(kToolFile);
        m_settings.remove(kToolTime);
    }
    return taken;
}

void PendingRequests::drop(const QString& file)
{
    if (sameFile(m_settings.stringValue(kActionFile), file)) {
        m_settings.remove(kAction);
        m_settings.remove(kActionFile);
        m_settings.remove(kActionTime);
    }
    if (sameFile(m_settings.stringValue(kToolFile), file)) {
        m_settings.remove(kTool);
        m_settings.remove(kToolFile);
        m_settings.remove(kToolTime);
    }
}

} // namespace parvel
