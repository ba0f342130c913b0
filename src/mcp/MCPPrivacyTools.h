#pragma once

#include "mcp/MCPTool.h"
#include "pdf/Document.h"

#include <QList>
#include <QMap>
#include <QRectF>

namespace parvel {

// The privacy group: find_personal_details, redact, protect_with_password, unlock_pdf and
// remove_metadata, in that order.
std::vector<MCPTool> privacyTools();

// The areas to redact, by 0-based page index (pages without any left out): one rectangle per
// line piece of each match, grown by a point on every side.
QMap<int, QList<QRectF>> findRedactionAreas(const pdf::Document& document, const QStringList& kinds,
                                            const QStringList& words);

} // namespace parvel
