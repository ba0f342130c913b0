#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace parvel {

// The enumerations of a document window's view state. DocState names the window-only ones as
// DocState::Mode, DocState::Toolset, DocState::Look and DocState::FieldKind.

// What the window's main area shows: the canvas, the page grid or the tools page.
enum class DocMode { document, pages, tools };

// The toolbar's tool sets.
enum class Toolset { annotate, edit, sign };

// The canvas's reading look.
enum class Look { normal, sepia, night };

// The kind of form field the Form field tool adds.
enum class FieldKind { text, checkbox, choice, signature };

// The canvas's page layout.
enum class Layout { continuous, single, twoUp };

// The sidebar's tabs; the raw value is what the window stores in the "sidebarTab" setting.
enum class SidebarTab { pages, outline, search, notes };

const QList<DocMode>& allModes();
const QList<Toolset>& allToolsets();
const QList<Look>& allLooks();
const QList<FieldKind>& allFieldKinds();
const QList<Layout>& allLayouts();
const QList<SidebarTab>& allSidebarTabs();

QString rawValue(Toolset toolset);
QString rawValue(FieldKind kind);
QString rawValue(Layout layout);
QString rawValue(SidebarTab tab);
std::optional<Toolset> toolsetFromRaw(const QString& raw);
std::optional<FieldKind> fieldKindFromRaw(const QString& raw);
std::optional<Layout> layoutFromRaw(const QString& raw);
std::optional<SidebarTab> sidebarTabFromRaw(const QString& raw);

QString title(FieldKind kind);
QString title(Layout layout);
QString title(SidebarTab tab);

} // namespace parvel
