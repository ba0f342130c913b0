#pragma once

#include "mcp/MCPTool.h"
#include "pdf/Document.h"
#include "pdf/FormField.h"

#include <QHash>

namespace parvel {

// The form group: list_form_fields, fill_form and fill_from_my_details, in that order.
std::vector<MCPTool> formTools();

// Every widget that has a field name, page by page in the page's order, with its page index.
QList<std::pair<int, pdf::FormField>> toolFormWidgets(const pdf::Document& document);
MCPJson formFieldJSON(int pageIndex, const pdf::FormField& widget);
// Answers by field name: texts as they are, numbers and booleans as text ("1", "0", "2.5");
// anything else is dropped.
QHash<QString, QString> formValueStrings(const MCPJson& values);

} // namespace parvel
