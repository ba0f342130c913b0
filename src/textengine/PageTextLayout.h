#pragma once

#include "pdf/TextEngineDocument.h"
#include "textengine/TextEngineTypes.h"

#include <vector>

namespace parvel {

// One text line with the glyphs it came from, so that edits can find them again.
struct LaidOutLine {
    TextLine line;
    int depth = 0;
    int firstOrdinal = 0, lastOrdinal = 0; // glyph ordinals, inclusive
    std::vector<int> glyphs;               // indexes into EnginePageContent::glyphs
    int font = 0;                          // the font that draws most of the line
    double dirX = 1, dirY = 0;
    double ascent = 0, descent = 0; // above and below the baseline, in points (both >= 0)
};

struct LaidOutBlock {
    TextBlock block;
    std::vector<int> lines; // indexes into the page's lines
};

// Groups a page's glyphs into lines and paragraphs and describes its pictures.
//
// Ids are built from glyph (or picture) ordinals of the stream that draws them: "t<first>-<last>"
// for a line of the page's own content, "b<first>-<last>" for a paragraph, "i<n>" for a picture;
// text and pictures inside form XObjects get "x" in front and are not editable.
class PageTextLayout {
public:
    PageTextLayout(int page, const pdf::EnginePageContent& content);

    const std::vector<LaidOutLine>& lines() const { return m_lines; }
    const std::vector<LaidOutBlock>& blocks() const { return m_blocks; }
    const QList<PageImage>& images() const { return m_images; }

    QList<TextLine> textLines() const;
    QList<TextBlock> textBlocks() const;

private:
    void buildLines(const pdf::EnginePageContent& content);
    void buildBlocks(const pdf::EnginePageContent& content);
    void buildImages(const pdf::EnginePageContent& content);

    int m_page;
    std::vector<LaidOutLine> m_lines;
    std::vector<LaidOutBlock> m_blocks;
    QList<PageImage> m_images;
};

} // namespace parvel
