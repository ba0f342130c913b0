#pragma once

#include "cloud/ToolCatalogue.h"
#include "platform/Palette.h"

#include <QFont>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace parvel {

// A label of the tool sheets: plain text in their type, of `pixelSize` pixels and `weight`, in
// `colour` when given.
QLabel* sheetLabel(const QString& text, int pixelSize, QFont::Weight weight, QWidget* parent,
                   const DynamicColor* colour = nullptr);

// One family of tools: a tab of the tools page. Two groups are the same group when their keys
// are equal.
struct ToolGroup {
    QString key;
    QString title;
    QString tab;
    QString note;
    QString fam; // the colour word of the family's tiles

    bool operator==(const ToolGroup& other) const { return key == other.key; }

    // The nine families, in the order the tools page shows them. Titles are translated.
    static const QList<ToolGroup>& all();
    static std::optional<ToolGroup> find(const QString& key);
};

// The slugs that belong to a family whatever the catalogue says of them, by family key.
const QMap<QString, QSet<QString>>& groupSlugs();

// The family key of a tool: always one of the nine.
QString groupKey(const Tool& tool);
// The symbol name a tool's tile shows.
QString iconSymbol(const Tool& tool);
// The accent of a colour word; words without one of their own are slate.
DynamicColor familyColor(const QString& word);
// The accent of a tool's tile.
DynamicColor toolColor(const Tool& tool);

// Whether a tool runs away from this computer, and why, for the small mark beside its name.
enum class ToolMode { local, server, ai };
// `engineCanRun` tells whether the tool engine lists the slug.
ToolMode toolMode(const Tool& tool, bool engineCanRun);

// A tool's coloured tile with its symbol; with glow, a soft shadow of the tile's colour.
class ToolTile : public QWidget {
    Q_OBJECT
public:
    ToolTile(const Tool& tool, int size, bool glow, QWidget* parent = nullptr);

    const Tool& tool() const { return m_tool; }
    QSize sizeHint() const override;
    // The tile as the widget paints it, for lists that draw tiles themselves.
    static void paint(QPainter& painter, const QRectF& square, const Tool& tool, bool glow,
                      const QPalette& palette);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Tool m_tool;
    int m_size;
    bool m_glow;
};

// The tile without glow.
class ToolIcon : public ToolTile {
    Q_OBJECT
public:
    ToolIcon(const Tool& tool, int size, QWidget* parent = nullptr)
        : ToolTile(tool, size, false, parent)
    {
    }
};

// The small cloud or AI mark of a tool that doesn't run on this computer. It follows the tool
// engine: the mark goes once the engine reports that it can run the tool.
class ModeMark : public QWidget {
    Q_OBJECT
public:
    // `engineTools` gives the slugs the engine runs; by default the shared engine's.
    explicit ModeMark(const Tool& tool, QWidget* parent = nullptr,
                      std::function<QSet<QString>()> engineTools = {});

    ToolMode mode() const { return m_mode; }
    void refresh();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Tool m_tool;
    std::function<QSet<QString>()> m_engineTools;
    ToolMode m_mode = ToolMode::local;
};

} // namespace parvel
