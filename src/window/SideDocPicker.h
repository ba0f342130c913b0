#pragma once

#include "pdf/Document.h"

#include <QString>

class QWidget;

namespace parvel {

class DocState;

// The second PDF read beside a document (DocState::sideDoc), as the View menu's "Open Side by
// Side…" and the tool row's "Compare Side by Side…" open it.

// Asks for a PDF and shows it beside the document; cancelling does nothing.
void pickSideDoc(DocState& state, QWidget* parent);
// Shows the PDF at `path` beside the document; false, with nothing changed, when it doesn't
// open as a PDF.
bool openSideDoc(DocState& state, const QString& path);
// The name of the file a side document was opened from; empty when it came from no file.
QString sideDocFileName(const pdf::Document& document);

} // namespace parvel
