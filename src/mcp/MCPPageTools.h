#pragma once

#include "mcp/MCPTool.h"

namespace parvel {

// The page group: merge_pdfs, extract_pages, delete_pages, rotate_pages, reorder_pages,
// insert_blank_page, add_page_numbers and compress_pdf, in that order.
std::vector<MCPTool> pageTools();

// The line add_page_numbers writes on a page: "{total}" is the page count, the first
// "{n:000…}" the number with that many digits, every "{n}" the number.
QString pageNumberText(QString format, long long number, int total);

} // namespace parvel
