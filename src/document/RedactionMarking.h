#pragma once

#include "document/DocState.h"

#include <QCoroTask>

namespace parvel {

// What marking for redaction finds: the matches and one mark per line of each, grown by a
// point. Finding reads every page's text, which decodes the pages' content; any thread.
struct RedactionFinds {
    int matches = 0;
    QList<DocState::PageArea> marks;
};
// Every match of `query` as the search finds it (case and accents ignored).
RedactionFinds findRedactionMatches(const pdf::Document& pdf, const QString& query);
// Every match of a pattern: a sensitive-data kind's pattern finds with that kind's checks; any
// other is a case-insensitive regular expression.
RedactionFinds findForRedaction(const pdf::Document& pdf, const QString& pattern);
// Adds the marks not made already.
void addRedactionMarks(DocState& state, const QList<DocState::PageArea>& marks);

// DocState::markRedactionMatches() and markForRedaction(), with the matches found on a worker
// and marked once found; the second answers how many it marked.
QCoro::Task<> markRedactionMatchesOnWorker(DocState& state);
QCoro::Task<int> markForRedactionOnWorker(DocState& state, QString pattern);

} // namespace parvel
