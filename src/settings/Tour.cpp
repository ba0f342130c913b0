#include "settings/Tour.h"

#include "platform/AppPaths.h"
#include "platform/Settings.h"
#include "settings/TourOverlay.h"
#include "settings/TourSteps.h"
#include "window/WindowParts.h"

#include <QDir>
#include <QFile>

static void initTourResources()
{
    // The resources live in a static library; naming them keeps the linker from dropping them.
    Q_INIT_RESOURCE(tour);
}

namespace parvel {

void Tour::install(Settings& settings)
{
    initTourResources();
    WindowParts::install(WindowPart::tour,
                         [&settings](DocState& state, const QString&, QWidget* parent) -> QWidget* {
                             return new TourOverlay(state, settings, parent);
                         });
}

QString Tour::sampleResource()
{
    initTourResources();
    const QString resource = QStringLiteral(":/tour/Tour.pdf");
    return QFile::exists(resource) ? resource : QString();
}

QString Tour::sampleTarget()
{
    const QString folder = AppPaths::appSupportDir();
    return QDir(folder).filePath(tourWelcomeTitle() + QStringLiteral(".pdf"));
}

bool Tour::refreshSample(const QString& target)
{
    const QString resource = sampleResource();
    if (resource.isEmpty())
        return false;
    QFile::remove(target);
    if (!QFile::copy(resource, target))
        return false;
    // Resources copy read-only; the copy is the person's to edit.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

} // namespace parvel
