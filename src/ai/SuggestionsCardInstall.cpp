#include "ai/SuggestionsCardInstall.h"

#include "ai/Suggestions.h"
#include "canvas/FirstPaint.h"
#include "sidebar/DocSidebar.h"

#include <QTimer>

namespace parvel {

void installSuggestionsCard(std::function<PageView*(QWidget* inside)> pageViewOf)
{
    // The card is made while its window is being put together, so the window's page view is
    // looked for once that is done.
    DocSidebar::setPagesTop([pageViewOf = std::move(pageViewOf)](DocState& state,
                                                                 QWidget* parent) -> QWidget* {
        auto* card = new SuggestionsCard(state, parent, SuggestionsCard::Load::later);
        QTimer::singleShot(0, card, [card, pageViewOf] {
            afterPaintedSharp(pageViewOf ? pageViewOf(card) : nullptr, card,
                              [card] { card->loadItems(); });
        });
        return card;
    });
}

} // namespace parvel
