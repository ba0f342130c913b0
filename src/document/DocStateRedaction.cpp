#include "document/DocState.h"
#include "document/SearchText.h"

#include "pdf/Search.h"

namespace parvel {

void DocState::markRedactionMatches()
{
    const QString text = trimSpacesAndTabs(m_redactQuery);
    if (text.isEmpty())
        return;
    const QList<pdf::Selection> matches =
        pdf::findInDocument(pdf(), text, documentSearchOptions).matches;
    for (const pdf::Selection& match : matches) {
        for (const pdf::Page& page : match.pages()) {
            // One mark per line: the bounds of a match that wraps would also cover the rest
            // of both lines, and everything under a mark is removed.
            for (const QRectF& line : match.lineRects(page)) {
                const PageArea mark{page.index(), line.adjusted(-1, -1, 1, 1)};
                if (m_redactions.contains(mark))
                    continue;
                m_redactions.append(mark);
                emit redactionsChanged();
            }
        }
    }
    if (DocStateView* v = view())
        v->setNeedsDisplay();
}

} // namespace parvel
