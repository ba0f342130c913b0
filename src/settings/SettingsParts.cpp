#include "settings/SettingsParts.h"

#include "document/DocState.h"
#include "document/MyDetails.h"
#include "settings/MyDetailsSync.h"

#include <QGuiApplication>

namespace parvel {

CanvasServices::Details myDetailsForCanvas()
{
    CanvasServices::Details details;
    details.any = [] { return !loadMyDetails().isEmpty(); };
    details.valueForField = [](const QString& nameOrLabel) {
        return loadMyDetails().valueForField(nameOrLabel);
    };
    details.setWidgetValue = [](DocState& state, const pdf::Page& page, int widget,
                                const QString& value) { state.fillInField(page, widget, value); };
    details.fillFromMyDetails = [](DocState& state) { return state.fillFromMyDetails(); };
    return details;
}

void installMyDetailsSync()
{
    MyDetailsSync& sync = MyDetailsSync::shared();
    static bool listening = false;
    if (listening)
        return;
    listening = true;
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, &sync,
                     [&sync](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive)
                             sync.pullMyDetails();
                     });
}

} // namespace parvel
