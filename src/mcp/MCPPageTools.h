#pragma once

#include "mcp/MCPTool.h"

namespace parvel {

// The page group: merge_pdfs, extract_pages, delete_pages, rotate_pages, reorder_pages and
// insert_blank_page, in that order.
std::vector<MCPTool> pageTools();

} // namespace parvel
