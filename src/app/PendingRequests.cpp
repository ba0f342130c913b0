#include "app/PendingRequests.h"

#include "platform/Settings.h"

#include <QFileInfo>

namespace parvel {
namespace {

const QString kTool = QStringLiteral("pendingTool");
const QString kToolFile = QStringLiteral("pendingToolFile");
const QString kAction = QStringLiteral("pendingAction");
const QString kActionFile = QStringLiteral("pendingActionFile");

bool sameFile(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    if (a == b)
        return true;
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

} // namespace

PendingRequests::PendingRequests(Settings& settings) : m_settings(settings) {}

void PendingRequests::setTool(const QString& slug, const QString& file)
{
    m_settings.setValue(kTool, slug);
    m_settings.setValue(kToolFile, file);
}

void PendingRequests::setAction(const QString& action, const QString& file)
{
    m_settings.setValue(kAction, action);
    m_settings.setValue(kActionFile, file);
}

PendingRequests::Taken PendingRequests::take(const QString& file)
{
    Taken taken;
    if (m_settings.contains(kAction) && sameFile(m_settings.stringValue(kActionFile), file)) {
        const QString action = m_settings.stringValue(kAction);
        if (!action.isEmpty()) {
            m_settings.remove(kAction);
            m_settings.remove(kActionFile);
            taken.action = action;
            return taken;
        }
    }
    if (m_settings.contains(kTool) && sameFile(m_settings.stringValue(kToolFile), file)) {
        taken.tool = m_settings.stringValue(kTool);
        m_settings.remove(kTool);
        m_settings.remove(kToolFile);
    }
    return taken;
}

void PendingRequests::drop(const QString& file)
{
    if (sameFile(m_settings.stringValue(kActionFile), file)) {
        m_settings.remove(kAction);
        m_settings.remove(kActionFile);
    }
    if (sameFile(m_settings.stringValue(kToolFile), file)) {
        m_settings.remove(kTool);
        m_settings.remove(kToolFile);
    }
}

} // namespace parvel
