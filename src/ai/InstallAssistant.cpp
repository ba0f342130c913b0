/*
 * Connects the assistant's panel, the suggestions and their card to the PDF tools by filling in
 * the callbacks they call, with the shared SuggestionSources set before the card is installed.
 */
#include "ai/InstallAssistant.h"

#include "ai/AIPanel.h"
#include "ai/Suggestions.h"
#include "ai/SuggestionsCardInstall.h"
#include "tools/Compressor.h"
#include "tools/PDFTools.h"

namespace parvel {

void installAssistant(AssistantHooks hooks)
{
    AIAssistant::Hooks assistant;
    assistant.openInApp = [](const QString& slug, DocState& state) {
        return PDFTools::openInApp(slug, state);
    };
    assistant.openTool = [](QString slug, DocState* state, QString name) {
        return PDFTools::open(std::move(slug), state, std::move(name));
    };
    AIPanel::install(std::move(assistant));
    SuggestionSources::installed().openTool = [](const QString& slug, DocState& state,
                                                  const QString& name) {
        PDFTools::open(slug, &state, name);
    };
    // SuggestionsCard::publish awaits this for large files, so compression is suggested only where
    // it pays.
    SuggestionSources::installed().compressedSize = Compressor::defaultLevelSize;
    installSuggestionsCard(std::move(hooks.pageViewOf));
}

} // namespace parvel
