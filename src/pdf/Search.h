#pragma once

#include "pdf/Document.h"
#include "pdf/Selection.h"

#include <QList>
#include <QString>

#include <functional>

namespace parvel::pdf {

struct SearchOptions {
    bool ignoreCase = true;
    // "cafe" finds "café": accents and other combining marks are ignored on both sides.
    bool ignoreDiacritics = true;
    // Text the page's annotations and form fields show in their appearances is found too (after
    // the page's own text), as readers extract it.
    bool appearances = true;
};

// Called after each page with the pages searched so far and the page count; returning false
// stops the search.
using SearchProgress = std::function<bool(int pagesDone, int pageCount)>;
// Called with the matches each page completed (a match across a page break comes with the page
// it ends on), before the progress of that page.
using SearchFound = std::function<void(const QList<Selection>& matches)>;

struct SearchResult {
    QList<Selection> matches; // in document order
    bool cancelled = false;
};

// Literal search. Runs of white space, line ends included, match any run of white space, so
// a phrase is found across a line break (and, in a document search, across a page break,
// giving one selection with a run on each page); the query's own leading and trailing white
// space is ignored. Matches do not overlap.
QList<Selection> findInPage(const Page& page, const QString& query,
                            const SearchOptions& options = {});
SearchResult findInDocument(const Document& document, const QString& query,
                            const SearchOptions& options = {}, const SearchProgress& progress = {},
                            const SearchFound& found = {});

// What to mark for redacting `match` on `page`: one rectangle per line, covering each matched
// glyph's whole box, measured with the ascent and descent redaction judges glyphs by, so that a
// mark holds every glyph it was made for even when the font reports a sliver of a box.
QList<QRectF> redactionRects(const Selection& match, const Page& page);

// The query folded as the search folds text (for callers that compare strings themselves).
QString foldForSearch(const QString& text, const SearchOptions& options);

} // namespace parvel::pdf
