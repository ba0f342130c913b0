#pragma once

#include "cloud/ToolCatalogue.h"
#include "document/Mark.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

namespace parvel {

class DocState;

// The tool screens' front over the catalogue: which tools this application keeps, how a slug
// opens for a document window (an in-app feature, a web tool window, or the tools sheet).
namespace PDFTools {

// A tool is kept when it takes PDFs (not "any file") and needs at most two inputs.
bool takesPDF(const Tool& tool);
// The kept tools sorted by display name as a file manager sorts names: case only breaks ties,
// runs of digits compare by value. Stable.
std::vector<Tool> keptCatalogue(const std::vector<Tool>& tools,
                                const QStringList& preferredLanguages);

// The slugs the page organiser serves, and the canvas tools that serve others.
const QSet<QString>& pageSlugs();
const QMap<QString, Mark>& markBySlug();

// What routing asks of the person; tests answer in their place.
struct Prompts {
    // A PDF to compare with; none when cancelled.
    std::function<std::optional<QString>()> pickCompareFile;
};
Prompts& prompts();

// Shows the in-app feature that serves the slug, when the program has it. False when none does
// (yet): the caller then runs the catalogue's tool.
bool openInApp(const QString& slug, DocState& state);
// The in-app feature, else a web tool window for tools without an options form (the document
// exported as its first file). False when the caller must show the tools sheet.
bool openDirectly(const Tool& tool, DocState& state, const QString& name);
// Opens a tool of the catalogue by slug for the document window.
QCoro::Task<void> open(QString slug, DocState* state, QString name);

} // namespace PDFTools

} // namespace parvel
