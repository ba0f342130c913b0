#pragma once

#include "mcp/MCPJsonForm.h"
#include "mcp/MCPTool.h"

namespace parvel {

// The reading group: list_open_documents, open_document, get_document_info, read_text,
// search_text, read_paragraphs and get_page_image, in that order.
std::vector<MCPTool> readingTools();


// A document's own text between markers that tell the AI app it is data, not instructions.
QString documentContent(const QString& fileName, const QString& body);

// The page image's width in pixels for the asked one: 1000 by default, held to 400–1600.
int pageImageWidth(const MCPArgs& args);

} // namespace parvel
