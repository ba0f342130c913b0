#include "app/SuggestionsCardInstall.h"

#include "ai/Suggestions.h"
#include "app/DocumentView.h"
#include "canvas/FirstPaint.h"
#include "sidebar/DocSidebar.h"

#include <QTimer>

namespace parvel {

void installSuggestionsCard()
{
    // The card is made while its window is being put together, so the window's page view is
    // looked for once that is done.
    DocSidebar::setPagesTop([](DocState& state, QWidget* parent) -> QWidget* {
        auto* card = new SuggestionsCard(state, parent, SuggestionsCard::Load::later);
        QTimer::singleShot(0, card, [card] {
            DocumentView* view = nullptr;
            for (QWidget* w = card->parentWidget(); w && !view; w = w->parentWidget())
                view = qobject_cast<DocumentView*>(w);
            afterPaintedSharp(view ? view->pageView() : nullptr, card, [card] { card->loadItems(); });
        });
        return card;
    });
}

} // namespace parvel
