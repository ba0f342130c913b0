#pragma once

#include "pdf/Document.h"

#include <QByteArray>
#include <QString>

namespace parvel::pdf {

// Drawing more over a page's own content.

// Puts a standard-14 font ("Helvetica", "Times-Bold", ...) with WinAnsi encoding into the page's
// resources and answers its resource name (without the slash). The page gets resources of its
// own when it shared inherited ones. Throws Error.
QByteArray addStandardFont(const Document& document, int pageIndex, const QString& baseFont);

// Appends content-stream operators after the page's own content. The page's content is wrapped
// in q … Q first, so a transformation or colour it leaves set can't shift the new drawing.
// Throws Error.
void appendContent(const Document& document, int pageIndex, const QByteArray& operators);

// Text as WinAnsi bytes for a string operand; characters the encoding lacks become "?".
QByteArray toWinAnsi(const QString& text);
// The bytes as a PDF literal string, "(" … ")", with \, ( and ) escaped.
QByteArray literalString(const QByteArray& bytes);

} // namespace parvel::pdf
