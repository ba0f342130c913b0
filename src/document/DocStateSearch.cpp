#include "document/DocState.h"
#include "document/SearchText.h"

#include "pdf/Search.h"

namespace parvel {

void DocState::search()
{
    // The search runs to its end right here, so no earlier search is still running.
    const QString text = trimSpacesAndTabs(m_query);
    QList<pdf::Selection> matches;
    if (!text.isEmpty())
        matches = pdf::findInDocument(pdf(), text, documentSearchOptions).matches;
    setResults(matches);
    setSearched(text);
    setResultIndex(0);
    showResult(0);
}

} // namespace parvel
