/*
 * Works out how a tool is presented: the family it belongs to, its symbol, its accent colour and
 * whether it runs away from this computer. groupKey is the root of the colours: toolColor asks it
 * for the family, ToolGroup::find turns that key into a group, and the group's colour word goes to
 * familyColor. The symbol takes a separate path, through keywords searched for in the slug.
 * ToolTile::paint brings colour and symbol together, while ModeMark depends on toolMode and on the
 * engine's current list of slugs. The tables are function-local statics, built at first use and
 * constant from then on.
 */
#include "tools/ToolFamilies.h"

#include "engine/Engine.h"
#include "engine/VideoPlan.h"
#include "platform/Symbols.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <utility>
#include <vector>

namespace parvel {

// The colour is resolved once, against the palette the label has at this moment, and stored as a
// fixed WindowText colour. The parent owns the label when one is given.
QLabel* sheetLabel(const QString& text, int pixelSize, QFont::Weight weight, QWidget* parent,
                   const DynamicColor* colour)
{
    auto* l = new QLabel(text, parent);
    // QLabel guesses the format by default, so a text that looks like markup would be rendered as
    // rich text without this.
    l->setTextFormat(Qt::PlainText);
    QFont font = l->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    l->setFont(font);
    if (colour) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, colour->resolve(p));
        l->setPalette(p);
    }
    return l;
}

namespace {

// A free function has no translation context of its own, so the context is named here.
// ModeMark::refresh below doesn't use this one: inside the class, tr is the member inherited from
// QObject.
QString tr(const char* text)
{
    return QCoreApplication::translate("parvel::ToolGroup", text);
}

// The first keyword that occurs in a slug decides its symbol, so the order matters: "compress"
// must come before "video", "leak-watermark" before "watermark", "extract-pdf" before "pdf…".
const std::vector<std::pair<QString, QString>>& symbolKeywords()
{
    // A keyword matches anywhere in a slug, so a short one also catches longer words: "form" would
    // be found in "format". Check a new keyword against the rows below it as well, since it takes
    // their slugs when it matches first.
    static const std::vector<std::pair<QString, QString>> keywords = [] {
        const std::vector<std::pair<QStringList, QString>> rows = {
            {{"ask", "chat"}, "bubble.left.and.text.bubble.right"},
            {{"summar"}, "sparkles"},
            {{"translat"}, "character.bubble"},
            {{"explain"}, "info.circle"},
            {{"plain-language"}, "text.quote"},
            {{"contract"}, "doc.text.magnifyingglass"},
            {{"mind-map"}, "point.3.connected.trianglepath.dotted"},
            {{"study"}, "book.closed"},
            {{"statement", "invoice-to"}, "tablecells"},
            {{"interleave", "merge", "combine"}, "arrow.triangle.merge"},
            {{"compress"}, "arrow.down.right.and.arrow.up.left"},
            {{"split"}, "square.split.2x1"},
            {{"n-up", "organize", "collage"}, "square.grid.2x2"},
            {{"delete"}, "trash"},
            {{"remove-blank"}, "eraser"},
            {{"extract-pdf", "flatten"}, "square.3.layers.3d"},
            {{"rotate"}, "arrow.clockwise"},
            {{"crop"}, "crop"},
            {{"reverse"}, "list.bullet"},
            {{"booklet", "epub"}, "book.closed"},
            {{"sign"}, "signature"},
            {{"annotate"}, "highlighter"},
            {{"number", "bates"}, "number"},
            {{"leak-watermark", "watermark"}, "drop"},
            {{"header"}, "textformat"},
            {{"form"}, "list.bullet.rectangle"},
            {{"ocr", "scan", "deskew"}, "doc.viewfinder"},
            {{"stamp"}, "seal"},
            {{"find-replace"}, "magnifyingglass"},
            {{"repair"}, "wrench.adjustable"},
            {{"grayscale", "color"}, "paintpalette"},
            {{"compare"}, "rectangle.split.2x1"},
            {{"preflight", "verify", "tamper", "checksum"}, "checkmark.seal"},
            {{"pdfa", "zip", "archive"}, "archivebox"},
            {{"linearize"}, "link"},
            {{"unlock", "restriction"}, "lock.open"},
            {{"protect", "permission", "encrypt"}, "lock"},
            {{"redact", "blur"}, "eye.slash"},
            {{"sanitize", "malware"}, "checkmark.shield"},
            {{"metadata"}, "eraser"},
            {{"exif"}, "info.circle"},
            {{"edit"}, "pencil.line"},
            {{"background"}, "person.crop.rectangle"},
            {{"resize"}, "arrow.up.left.and.arrow.down.right"},
            {{"qr"}, "qrcode"},
            {{"font"}, "textformat.alt"},
            {{"gif"}, "photo.stack"},
            {{"to-word", "word"}, "doc.text"},
            {{"excel", "csv"}, "tablecells"},
            {{"powerpoint"}, "rectangle.on.rectangle"},
            {{"markdown", "html", "json", "code"}, "chevron.left.forwardslash.chevron.right"},
            {{"text"}, "textformat"},
            {{"trim"}, "scissors"},
            {{"mute"}, "speaker.slash"},
            {{"video", "mp4", "mov"}, "film"},
            {{"audio", "mp3"}, "waveform"},
            {{"voice"}, "mic"},
            {{"jpg", "png", "image", "heic", "webp", "svg", "tiff", "photo"}, "photo"},
        };
        std::vector<std::pair<QString, QString>> flat;
        // Flattening keeps the order of the rows and of the words within a row, which is what lets
        // iconSymbol stop at its first hit.
        for (const auto& [words, symbol] : rows)
            for (const QString& word : words)
                flat.emplace_back(word, symbol);
        return flat;
    }();
    return keywords;
}

// Looked for in a tool's lower-cased output by toolColor, so these words have to be lower case.
const QStringList& imageWords()
{
    static const QStringList words{"jpg", "png", "image", "webp", "tiff", "svg", "gif", "heic"};
    return words;
}

} // namespace

// The titles are translated when the list is first built and keep that language afterwards, so a
// translator has to be installed before the first call. Every key that groupKey can return needs a
// row here. The last field is a word for familyColor; "archive" has no colour there, so the tiles
// of the protect family come out slate.
const QList<ToolGroup>& ToolGroup::all()
{
    static const QList<ToolGroup> groups = {
        {"organize", tr("Organize pages"), tr("Organize"), tr("Order, split, trim"), "pdf"},
        {"edit", tr("Edit and fill"), tr("Edit"), tr("Write on them"), "pdf"},
        {"optimize", tr("Optimize and fix"), tr("Optimize"), tr("Lighter, cleaner"), "pdf"},
        {"protect", tr("Protect"), tr("Protect"), tr("Lock, redact, check"), "archive"},
        {"convert", tr("Convert"), tr("Convert"), tr("Into other formats"), "word"},
        {"images", tr("Images"), tr("Images"), tr("Resize, retouch, create"), "image"},
        {"media", tr("Video and audio"), tr("Media"), tr("Cut, compress, convert"), "video"},
        {"documents", tr("Documents and files"), tr("Documents"), tr("Word, sheets, archives"),
         "word"},
        {"ai", tr("Ask the AI"), tr("AI"), tr("It reads, you skim"), "ai"},
    };
    return groups;
}

// Returns a copy of the group, or nothing for a key that isn't in the list.
std::optional<ToolGroup> ToolGroup::find(const QString& key)
{
    for (const ToolGroup& group : all())
        if (group.key == key)
            return group;
    return std::nullopt;
}

// Keep a slug in one set only. groupKey walks the map in key order, not in the order written here,
// so a slug in both "edit" and "protect" would count as "edit".
const QMap<QString, QSet<QString>>& groupSlugs()
{
    static const QMap<QString, QSet<QString>> slugs = {
        {"organize",
         {"merge-pdf", "split-pdf", "organize-pdf", "delete-pdf-pages", "extract-pdf-pages",
          "rotate-pdf", "crop-pdf", "n-up-pdf", "interleave-pdf", "reverse-pdf",
          "remove-blank-pages", "pdf-booklet", "insert-pdf-pages", "split-pdf-by-size",
          "alternate-mix-pdf"}},
        {"edit",
         {"edit-pdf", "sign-pdf", "annotate-pdf", "add-page-numbers", "watermark-pdf",
          "header-footer-pdf", "fill-pdf-form", "ocr-pdf", "stamp-pdf", "find-replace-pdf",
          "bates-numbering", "add-image-to-pdf", "add-text-to-pdf", "pdf-bookmarks"}},
        {"optimize",
         {"compress-pdf", "compress-pdf-to-size", "repair-pdf", "flatten-pdf", "grayscale-pdf",
          "compare-pdf", "auto-rotate-pdf", "pdf-preflight", "pdf-to-pdfa", "clean-scan",
          "deskew-pdf", "linearize-pdf"}},
        {"protect",
         {"protect-pdf", "unlock-pdf", "redact-pdf", "sanitize-pdf", "remove-pdf-metadata",
          "leak-watermark-pdf", "scan-pdf-malware", "tamper-check-pdf", "pdf-permissions",
          "verify-pdf-signature", "remove-pdf-restrictions", "checksum", "encrypt-file",
          "decrypt-file"}},
    };
    return slugs;
}

// The first rule that fits wins. The explicit lists come first because some of their slugs would
// also fit a later rule: "compress-pdf-to-size" contains "-to-" but belongs to "optimize", and
// "add-image-to-pdf" stays in "edit" in the same way.
QString groupKey(const Tool& tool)
{
    for (auto it = groupSlugs().begin(); it != groupSlugs().end(); ++it)
        if (it.value().contains(tool.slug))
            return it.key();
    // Either field is enough, and the test comes before the slug patterns, so an AI tool with
    // "-to-" in its slug isn't filed under "convert".
    if (tool.family == u"ai" || tool.mode == u"ai")
        return QStringLiteral("ai");
    // Must stay ahead of the family tests: a tool of the image family with the slug "jpg-to-png"
    // is a conversion, not one of the "images".
    if (tool.slug.contains(u"-to-") || tool.slug.endsWith(u"converter") ||
        tool.slug.startsWith(u"convert-"))
        return QStringLiteral("convert");
    if (tool.family == u"image")
        return QStringLiteral("images");
    if (tool.family == u"video" || tool.family == u"audio")
        return QStringLiteral("media");
    // PDF and signing tools that no list names end up here, so a new one that belongs elsewhere
    // has to be added to groupSlugs.
    if (tool.family == u"pdf" || tool.family == u"sign")
        return QStringLiteral("edit");
    return QStringLiteral("documents");
}

// Tries the slug's keywords first, then the tool's family, and falls back to "doc" when neither is
// known.
QString iconSymbol(const Tool& tool)
{
    for (const auto& [keyword, symbol] : symbolKeywords())
        if (tool.slug.contains(keyword))
            return symbol;
    static const QMap<QString, QString> byFamily = {
        {"image", "photo"}, {"video", "film"},         {"audio", "waveform"},
        {"ai", "sparkles"}, {"archive", "archivebox"}, {"sign", "signature"},
    };
    return byFamily.value(tool.family, QStringLiteral("doc"));
}

// Takes both the colour words of ToolGroup and the family names of tools, which share this one
// table. Only "sign" has two values that differ.
DynamicColor familyColor(const QString& word)
{
    static const QMap<QString, DynamicColor> colors = {
        {"pdf", dynamicColor(0xE5322D, 0xE5322D)},   {"word", dynamicColor(0x2B5BD7, 0x2B5BD7)},
        {"image", dynamicColor(0x1F9D55, 0x1F9D55)}, {"ai", dynamicColor(0x0E7490, 0x0E7490)},
        {"video", dynamicColor(0x7C3AED, 0x7C3AED)}, {"audio", dynamicColor(0xD97706, 0xD97706)},
        {"sign", dynamicColor(0x0B0B0B, 0x3A3D44)},
    };
    return colors.value(word, dynamicColor(0x475569, 0x475569));
}

// Starts from the family's colour but lets some tools depart from it. Signing tools are tested
// before groupKey is asked, because "sign-pdf" belongs to "edit" and would otherwise get the
// colour of "pdf".
DynamicColor toolColor(const Tool& tool)
{
    if (tool.slug == u"sign-pdf" || tool.slug.startsWith(u"sign"))
        return familyColor(QStringLiteral("sign"));
    const QString key = groupKey(tool);
    // A conversion that produces pictures takes the image colour: an output of "PNG" becomes "png"
    // and matches. Other conversions go on to the group's own word, "word".
    if (key == u"convert") {
        const QString output = tool.output.toLower();
        for (const QString& word : imageWords())
            if (output.contains(word))
                return familyColor(QStringLiteral("image"));
    }
    if (key == u"media")
        return familyColor(tool.family == u"audio" ? QStringLiteral("audio")
                                                   : QStringLiteral("video"));
    // groupKey returns only keys that ToolGroup::all lists, so the return after this one matters
    // only if the two get out of step.
    if (const std::optional<ToolGroup> group = ToolGroup::find(key))
        return familyColor(group->fam);
    return familyColor(tool.family);
}

// AI is tested first, so such a tool keeps its mark even when the engine lists its slug. After
// that an editor, the engine or native video handling is each enough to make a tool local; an
// unset editor counts as false.
ToolMode toolMode(const Tool& tool, bool engineCanRun)
{
    if (tool.mode == u"ai")
        return ToolMode::ai;
    if (tool.editor.value_or(false) || engineCanRun ||
        nativeVideoSlugs().count(tool.slug.toStdString()))
        return ToolMode::local;
    return ToolMode::server;
}

// The margin of 0.24 is the glow's furthest reach, its blur of 0.16 plus its downward shift of
// 0.08. A glowing tile of size 48 gets a margin of 12 (11.52 rounded up) on each side and so a
// widget of 72 by 72.
ToolTile::ToolTile(const Tool& tool, int size, bool glow, QWidget* parent)
    : QWidget(parent), m_tool(tool), m_size(size), m_glow(glow)
{
    // The glow reaches below and around the square; the widget keeps room for it.
    const int margin = glow ? qCeil(0.24 * size) : 0;
    setFixedSize(size + 2 * margin, size + 2 * margin);
    setToolTip(tool.localizedName());
}

QSize ToolTile::sizeHint() const
{
    return size();
}

// The square is the tile alone. The glow is painted outside it, down to 0.24 of its width below,
// so a caller that asks for glow has to leave that room. The painter must be active, since its
// device is asked for the pixel ratio; its state is restored at the end.
void ToolTile::paint(QPainter& painter, const QRectF& square, const Tool& tool, bool glow,
                     const QPalette& palette)
{
    const qreal s = square.width();
    const QColor color = toolColor(tool).resolve(palette);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    tile.addRoundedRect(square, 0.27 * s, 0.27 * s);
    if (glow) {
        // A blurred shadow drawn as rings of falling opacity: blur 0.16 s, 0.08 s down.
        const qreal blur = 0.16 * s;
        const QRectF shadow = square.translated(0, 0.08 * s);
        const int steps = 8;
        // Each pass fills a whole rounded shape, not just a band, so the opacity builds up towards
        // the middle: the outermost edge has one layer of about 0.04, the core all eight, together
        // about 0.29. The corner radius grows along with the shape to keep the corners concentric.
        for (int i = steps; i >= 1; --i) {
            const qreal grow = blur * i / steps;
            QColor c = color;
            c.setAlphaF(0.33 / steps);
            QPainterPath ring;
            ring.addRoundedRect(shadow.adjusted(-grow, -grow, grow, grow), 0.27 * s + grow,
                                0.27 * s + grow);
            painter.fillPath(ring, c);
        }
    }
    painter.fillPath(tile, color);
    const int glyph = qRound(0.44 * s);
    // The symbol is requested in device pixels and drawn into a rectangle of logical ones, which
    // keeps it sharp: on a screen of ratio 2 a glyph of 21 is requested at 42. Without an image
    // the tile stays plain.
    const QImage symbol =
        Symbols::image(iconSymbol(tool), glyph * painter.device()->devicePixelRatio(), Qt::white);
    if (!symbol.isNull()) {
        const QRectF target(square.center().x() - glyph / 2.0, square.center().y() - glyph / 2.0,
                            glyph, glyph);
        painter.drawImage(target, symbol);
    }
    painter.restore();
}

void ToolTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Recovers the margin the constructor added, which is zero without glow.
    const qreal margin = (width() - m_size) / 2.0;
    paint(painter, QRectF(margin, margin, m_size, m_size), m_tool, m_glow, palette());
}

ModeMark::ModeMark(const Tool& tool, QWidget* parent, std::function<QSet<QString>()> engineTools)
    : QWidget(parent), m_tool(tool), m_engineTools(std::move(engineTools))
{
    // Only the default source is tied to the engine's signal. With a function of its own, the
    // caller has to call refresh when the answer changes.
    if (!m_engineTools) {
        m_engineTools = [] { return Engine::shared().tools(); };
        connect(&Engine::shared(), &Engine::toolsChanged, this, &ModeMark::refresh);
    }
    setFixedSize(14, 14);
    refresh();
}

// Asks for the engine's slugs anew each time. A local tool hides the widget, which by default also
// frees its place in a layout.
void ModeMark::refresh()
{
    m_mode = toolMode(m_tool, m_engineTools().contains(m_tool.slug));
    setVisible(m_mode != ToolMode::local);
    switch (m_mode) {
    case ToolMode::ai:
        setToolTip(tr("Uses AI on our server"));
        break;
    case ToolMode::server:
        setToolTip(tr("Runs on our server"));
        break;
    case ToolMode::local:
        setToolTip({});
        break;
    }
    // A change between AI and server leaves the widget visible, so setVisible alone wouldn't cause
    // the new symbol to be painted.
    update();
}

QSize ModeMark::sizeHint() const
{
    return {14, 14};
}

void ModeMark::paintEvent(QPaintEvent*)
{
    // Keeps the mark blank for a local tool even if something else shows the widget.
    if (m_mode == ToolMode::local)
        return;
    QPainter painter(this);
    const QString name =
        m_mode == ToolMode::ai ? QStringLiteral("sparkles") : QStringLiteral("icloud");
    Symbols::icon(name, Palette::muted).paint(&painter, rect());
}

} // namespace parvel
