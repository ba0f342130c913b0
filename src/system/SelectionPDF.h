#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QMimeData;
class QTextDocument;

namespace parvel {

// A new PDF from what the person selected or copied in another program: pictures, one page each,
// or text laid out on A4 pages (rich text keeps its fonts, styles and colours; plain text is set
// in the system font at 12 points).
namespace SelectionPDF {

// The PDF for `data`; empty when it holds neither pictures nor text. Text wins over pictures
// that come with it; a text that only names the copied picture files (as file managers add to
// a copy) is not counted as text.
QByteArray makePDF(const QMimeData* data);

// `text` printed on A4 pages, 60 points top and bottom, 64 points either side.
QByteArray printText(QTextDocument& text);

// Writes the PDF for `data` to a file of its own in the private temporary folder, hands it to
// `openCopy` with the name "Selection" (which opens an untitled copy of it), then removes the
// file. Gives whether a PDF was made; every failure is silent.
bool openAsUntitled(const QMimeData* data,
                    const std::function<void(const QString& path, const QString& name)>& openCopy);

// The primary selection when it holds anything, else the clipboard; null when neither does.
const QMimeData* currentSelection();

} // namespace SelectionPDF
} // namespace parvel
