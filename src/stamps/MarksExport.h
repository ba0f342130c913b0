#pragma once

#include "pdf/Document.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace parvel {

class DocState;

// A copy of the document whose pages are drawn, annotations and form fields included, into a
// new PDF: the marks become page content and nothing stays editable. Each page is the size its
// crop box shows, upright. Nothing when the copy can't be made.
std::optional<QByteArray> flattenedPDFData(const pdf::Document& document);

// A plain-text list of the document's marks under `title`: one line per mark with its page, its
// kind, the text under a highlight, underline or strike-through, and the words of a note or
// text box.
QString marksSummaryText(const DocState& state, const QString& title);

} // namespace parvel
