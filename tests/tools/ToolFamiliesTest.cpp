/*
 * Checks that a tool's slug, family and mode settle where it is listed, which symbol and colour it
 * gets, and which engine mark it carries. Tools are built in memory from a few strings and passed
 * straight to the lookup functions, so no catalogue has to load. The later tests take the same
 * rules on to widgets: a mark that changes once the engine offers the tool, and a tile painted
 * into an image whose pixels are read back.
 */
#include "tools/ToolFamilies.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace parvel;

namespace {

// The defaults describe an ordinary PDF tool, so a case spells out just the fields that decide its
// result. All four parameters are strings, so a swapped order still compiles: slug, family, mode,
// output.
Tool tool(QString slug, QString family = "pdf", QString mode = "browser", QString output = "pdf")
{
    Tool t;
    t.slug = std::move(slug);
    t.family = std::move(family);
    t.mode = std::move(mode);
    t.output = std::move(output);
    return t;
}

QRgb light(const DynamicColor& c)
{
    return c.light;
}

} // namespace

TEST(ToolFamilies, NineFamiliesInOrderFoundByExactKey)
{
    QStringList keys;
    for (const ToolGroup& group : ToolGroup::all())
        keys << group.key;
    EXPECT_EQ(keys, QStringList({"organize", "edit", "optimize", "protect", "convert", "images",
                                 "media", "documents", "ai"}));
    ASSERT_TRUE(ToolGroup::find("media"));
    EXPECT_EQ(ToolGroup::find("media")->title, "Video and audio");
    EXPECT_EQ(ToolGroup::find("media")->tab, "Media");
    // The lookup is case-sensitive: the key "media" is found, while its tab text "Media" is not.
    EXPECT_FALSE(ToolGroup::find("Media"));
    // The fixed slug sets never overlap.
    QSet<QString> seen;
    for (const QSet<QString>& slugs : groupSlugs()) {
        // Each set is compared with the union of those before it, and joins that union afterwards.
        // The other order would make a set overlap with itself.
        EXPECT_FALSE(seen.intersects(slugs));
        seen.unite(slugs);
    }
    EXPECT_EQ(seen.size(), 15 + 14 + 12 + 14);
}

TEST(ToolFamilies, FamilySymbolAndColourOfEachKindOfTool)
{
    struct Case {
        Tool tool;
        QString group;
        QString symbol;
        QRgb colour;
    };
    const std::vector<Case> cases = {
        {tool("merge-pdf"), "organize", "arrow.triangle.merge", 0xE5322D},
        {tool("pdf-to-word", "pdf", "browser", "docx"), "convert", "doc.text", 0x2B5BD7},
        {tool("image-converter", "image", "browser", "PNG"), "convert", "photo", 0x1F9D55},
        {tool("convert-heic", "image", "browser", "jpg"), "convert", "photo", 0x1F9D55},
        {tool("summarize-pdf", "ai", "ai"), "ai", "sparkles", 0x0E7490},
        {tool("chat-pdf", "pdf", "ai"), "ai", "bubble.left.and.text.bubble.right", 0x0E7490},
        // A fixed slug keeps its family even when the catalogue calls it an AI tool.
        {tool("ocr-pdf", "ai", "ai"), "edit", "doc.viewfinder", 0xE5322D},
        {tool("sign-pdf", "sign"), "edit", "signature", 0x0B0B0B},
        {tool("signature-maker", "image"), "images", "signature", 0x0B0B0B},
        {tool("fill-out", "sign"), "edit", "signature", 0xE5322D},
        {tool("compress-video", "video"), "media", "arrow.down.right.and.arrow.up.left", 0x7C3AED},
        {tool("mute-video", "video"), "media", "speaker.slash", 0x7C3AED},
        {tool("cut-mp3", "audio"), "media", "waveform", 0xD97706},
        {tool("leak-watermark-pdf"), "protect", "drop", 0x475569},
        {tool("protect-pdf"), "protect", "lock", 0x475569},
        {tool("mystery", "misc"), "documents", "doc", 0x2B5BD7},
        {tool("zip-files", "archive"), "documents", "archivebox", 0x2B5BD7},
        {tool("resize-photo", "image"), "images", "arrow.up.left.and.arrow.down.right", 0x1F9D55},
    };
    for (const Case& c : cases) {
        // Names the slug in any failure below, since the cases share the same three checks.
        SCOPED_TRACE(c.tool.slug.toStdString());
        EXPECT_EQ(groupKey(c.tool), c.group);
        EXPECT_EQ(iconSymbol(c.tool), c.symbol);
        EXPECT_EQ(light(toolColor(c.tool)), c.colour);
    }
    // The family here is the default "pdf", so the signature colour follows from the slug alone.
    EXPECT_EQ(toolColor(tool("sign-pdf")).dark, 0x3A3D44u);
    EXPECT_EQ(light(familyColor("anything")), 0x475569u);
}

TEST(ToolFamilies, ModeMarkFollowsTheEngine)
{
    // Its mode is "browser", yet without the engine it counts as a server tool: the second
    // argument of toolMode decides.
    Tool cloud = tool("pdf-to-excel");
    Tool ai = tool("summarize-pdf", "ai", "ai");
    Tool page = tool("edit-pdf");
    page.editor = true;
    EXPECT_EQ(toolMode(cloud, false), ToolMode::server);
    EXPECT_EQ(toolMode(cloud, true), ToolMode::local);
    EXPECT_EQ(toolMode(ai, true), ToolMode::ai);
    EXPECT_EQ(toolMode(page, false), ToolMode::local);
    EXPECT_EQ(toolMode(tool("compress-video", "video"), false), ToolMode::local);

    QSet<QString> engine;
    // The lambda reads the set by reference, so the slug inserted later is seen at the next
    // refresh. The set is declared first and therefore outlives the mark.
    ModeMark mark(cloud, nullptr, [&engine] { return engine; });
    EXPECT_EQ(mark.mode(), ToolMode::server);
    EXPECT_EQ(mark.toolTip(), "Runs on our server");
    engine.insert("pdf-to-excel");
    mark.refresh();
    EXPECT_EQ(mark.mode(), ToolMode::local);
    EXPECT_TRUE(mark.isHidden());
}

TEST(ToolFamilies, TileIsFilledWithTheToolsColour)
{
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        // The painter must end before the pixels are read, hence the inner scope.
        QPainter painter(&image);
        ToolTile::paint(painter, QRectF(0, 0, 40, 40), tool("protect-pdf"), false, QPalette());
    }
    // A point inside the rounded square but off the symbol, and a corner outside the rounding.
    EXPECT_EQ(image.pixel(20, 3) & 0xFFFFFF, 0x475569u);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
}
