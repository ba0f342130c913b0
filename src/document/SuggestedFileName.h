#pragma once

#include <QDate>
#include <QString>

#include <optional>

namespace parvel {

class DocState;
namespace pdf {
class Document;
}

// A file name (without extension) for the document, from its first page: the text block in the
// largest font (or, while the blocks are not loaded, the first line of the page text), plus
// " – yyyy-MM-dd" when the page mentions a date. None when the page has no usable text.
std::optional<QString> suggestedFileName(const DocState& state);
// The same from the first page's text, read already (see firstPageText).
std::optional<QString> suggestedFileName(const DocState& state, const QString& firstPageText);
// The text of the document's first page; none when it has none or it can't be read. Reading it
// decodes the page's content, which takes as long as a hostile page makes it: any thread.
std::optional<QString> firstPageText(const pdf::Document& pdf);

// The title part, from raw text: characters that are not allowed in file names, line breaks and
// tabs become spaces (runs of spaces stay), other control characters go, white space and dots
// are trimmed from both ends, and the result is cut to 60 characters (never ending in a dot).
// None when fewer than 3 characters remain.
std::optional<QString> fileNameTitle(const QString& text);

// The first date written in the text (2024-03-05, 05.03.2024, 3/5/2024, March 5, 2024,
// 5 March 2024, Mar 5 2024 ...), none when there is none.
std::optional<QDate> firstDate(const QString& text);

// Renames `from` to `to` in one step, never replacing an existing file. On failure answers
// false and a person-readable reason in `error`.
bool renameWithoutReplacing(const QString& from, const QString& to, QString* error = nullptr);

} // namespace parvel
