#include "settings/SettingsParts.h"

#include "document/DocState.h"
#include "document/MyDetails.h"
#include "settings/MyDetailsSync.h"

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
    // Made now, so that it hears every save; its pulls follow the phone inbox's refreshes when
    // the program becomes active.
    MyDetailsSync::shared();
}

} // namespace parvel
