#pragma once

#include "mcp/MCPTool.h"

#include <QByteArray>
#include <QFont>
#include <QList>
#include <QString>

namespace parvel {

// A piece of one line's text in the font its inline Markdown gives it (always black).
struct InlineRun {
    QString text;
    QFont font;
};

// The line's inline Markdown (**bold**, *italic*, links, code…) as runs: emphasis changes the
// font's bold and italic (replacing the base font's), everything else keeps the base font and
// loses its markers. Block syntax is not read: a line that starts like a heading, a list or a
// rule keeps those characters.
QList<InlineRun> markdownInlineRuns(const QString& line, const QFont& base);

// A new PDF of the Markdown on A4 (or US Letter) pages with numbered pages, whose information
// has the title and "Parvel" as creator. Empty when no PDF could be made.
QByteArray markdownToPDF(const QString& markdown, const QString& title, bool letter);

// The create_pdf tool.
QCoro::Task<MCPResult> runCreatePDF(MCPArgs args, MCPContext& context);

} // namespace parvel
