#pragma once

#include "mcp/MCPTool.h"
#include "textengine/TextEngineTypes.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace parvel {

// The editing group: edit_paragraphs, replace_text, add_text and create_pdf, in that order.
std::vector<MCPTool> editingTools();

// Which font file goes with one engine call's block edits. The first edit whose new text needs
// a letter its block's own font can't draw looks up that block's font; its answer (a file or
// none) settles the call. Edits before it that need no new letter leave the choice open, and so
// does a block whose font file can't be had.
class EditFontChoice {
public:
    void consider(const TextBlock& block, const QString& newText);
    const std::optional<QByteArray>& bytes() const { return m_bytes; }

private:
    std::optional<QByteArray> m_bytes;
};

} // namespace parvel
