/*
 * Sends a tool slug to whatever can serve it, and filters and sorts the catalogue's tools. open()
 * tries openInApp() first, then loads the catalogue and hands the tool found there to
 * openDirectly(); if that returns false, it shows the tools sheet. In the routing functions true
 * means the request was dealt with, which includes a cancelled file prompt, and false passes it
 * on. openInApp() checks that a feature is present before it changes the DocState, so false leaves
 * the state untouched.
 */
#include "tools/PDFTools.h"

#include "document/DocState.h"
#include "pdf/Document.h"
#include "platform/AppPaths.h"
#include "tools/Compressor.h"
#include "tools/EditorWindows.h"
#include "window/DocumentSheets.h"
#include "window/WindowParts.h"

#include <QCollator>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QLocale>
#include <QPointer>

#include <algorithm>

namespace parvel::PDFTools {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("parvel::PDFTools", text);
}

void toDocumentMode(DocState& state)
{
    if (state.mode() != DocMode::document)
        state.setMode(DocMode::document);
}

// A sheet route works once its sheet is part of the program; until then the tool runs as the
// catalogue's.
bool showSheet(DocState& state, const QString& flag, void (DocState::*set)(bool))
{
    if (!DocumentSheets::has(flag))
        return false;
    (state.*set)(true);
    return true;
}

bool openAI(DocState& state, const std::optional<QString>& prompt)
{
    if (!WindowParts::has(WindowPart::aiPanel))
        return false;
    toDocumentMode(state);
    // Set before the panel is shown, so the prompt is in place by then. Without one, the prompt
    // already in the state isn't touched.
    if (prompt)
        state.setAiPrompt(prompt);
    state.setShowAI(true);
    return true;
}

bool showSidebarTab(DocState& state, SidebarTab tab)
{
    toDocumentMode(state);
    state.setSidebar(tab);
    state.setShowSidebar(true);
    return true;
}

bool compare(DocState& state)
{
    if (!WindowParts::has(WindowPart::sideBySide))
        return false;
    const std::optional<QString> file = prompts().pickCompareFile();
    // Cancelling still returns true, as false would make the caller go on to the catalogue's
    // version.
    if (!file)
        return true;
    try {
        // Opened before the state is touched: if this throws, the mode and the side document stay
        // as they were.
        pdf::Document other = pdf::Document::open(*file);
        toDocumentMode(state);
        state.setSideDoc(std::move(other));
    } catch (...) {
        // A file that isn't a readable PDF changes nothing.
    }
    return true;
}

} // namespace

bool takesPDF(const Tool& tool)
{
    if (tool.accept.isEmpty() || tool.accept.contains(QStringLiteral("*")) || tool.minFiles > 2)
        return false;
    // Entries are matched as endings of a sample name: ".pdf" fits, "application/pdf" doesn't, and
    // letter case counts.
    const QString name = QStringLiteral("x.pdf");
    return std::any_of(tool.accept.begin(), tool.accept.end(),
                       [&](const QString& entry) { return name.endsWith(entry); });
}

std::vector<Tool> keptCatalogue(const std::vector<Tool>& tools,
                                const QStringList& preferredLanguages)
{
    std::vector<Tool> kept;
    std::copy_if(tools.begin(), tools.end(), std::back_inserter(kept), takesPDF);
    // Only the first preferred language sets the sort rules, while localizedName() gets the whole
    // list.
    QCollator collator(preferredLanguages.isEmpty() ? QLocale()
                                                    : QLocale(preferredLanguages.first()));
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(kept.begin(), kept.end(), [&](const Tool& a, const Tool& b) {
        const QString x = a.localizedName(preferredLanguages);
        const QString y = b.localizedName(preferredLanguages);
        // Of two names that differ only in case, "edit" comes before "Edit", as 'e' has the higher
        // code. Identical names come out as neither before the other, so the stable sort keeps
        // their order.
        const int order = collator.compare(x, y);
        // Letter case only breaks ties between names that are otherwise equal.
        return order != 0 ? order < 0 : QString::compare(x, y, Qt::CaseSensitive) > 0;
    });
    return kept;
}

const QSet<QString>& pageSlugs()
{
    static const QSet<QString> slugs{"organize-pdf",      "delete-pdf-pages", "extract-pdf-pages",
                                     "rotate-pdf",        "insert-pdf-pages", "reverse-pdf",
                                     "remove-blank-pages"};
    return slugs;
}

const QMap<QString, Mark>& markBySlug()
{
    static const QMap<QString, Mark> marks{
        {"crop-pdf", Mark::crop},
        {"sign-pdf", Mark::sign},
        {"stamp-pdf", Mark::sign},
        {"annotate-pdf", Mark::highlight},
        {"edit-pdf", Mark::editText},
        {"add-text-to-pdf", Mark::editText},
        {"redact-pdf", Mark::redact},
        {"fill-pdf-form", Mark::select},
        {"add-image-to-pdf", Mark::editText},
    };
    return marks;
}

Prompts& prompts()
{
    // Built on first use and returned by reference, so replacing pickCompareFile affects later
    // calls everywhere.
    static Prompts shared{[]() -> std::optional<QString> {
        const QString file = QFileDialog::getOpenFileName(
            nullptr, tr("Pick the PDF to compare with"), AppPaths::documentsFolder(), tr("PDF documents (*.pdf)"));
        if (file.isEmpty())
            return std::nullopt;
        return file;
    }};
    return shared;
}

bool openInApp(const QString& slug, DocState& state)
{
    if (pageSlugs().contains(slug) || slug == u"split-pdf") {
        if (!WindowParts::has(WindowPart::pagesView))
            return false;
        if (state.mode() != DocMode::pages)
            state.setMode(DocMode::pages);
        if (slug == u"split-pdf")
            state.setEditMessage(tr("Pick how to split with the Split button above the pages."));
        return true;
    }
    if (const auto mark = markBySlug().constFind(slug); mark != markBySlug().constEnd()) {
        toDocumentMode(state);
        if (state.showAI())
            state.setShowAI(false);
        state.setMark(*mark);
        if (!state.showInspector())
            state.setShowInspector(true);
        if (slug == u"fill-pdf-form")
            state.setEditMessage(tr("Click a field on the page to fill it in."));
        else if (slug == u"add-image-to-pdf")
            state.setEditMessage(tr("Drag a picture onto the page, or paste one with Ctrl+V."));
        return true;
    }
    if (slug == u"protect-pdf" || slug == u"unlock-pdf" || slug == u"remove-pdf-restrictions")
        return showSheet(state, QStringLiteral("showProtect"), &DocState::setShowProtect);
    if (slug == u"edit-pdf-metadata")
        return showSheet(state, QStringLiteral("showInfo"), &DocState::setShowInfo);
    if (slug == u"translate-document" || slug == u"translate-pdf") {
        if (!DocumentSheets::has(QStringLiteral("showTranslate")))
            return false;
        toDocumentMode(state);
        state.setShowTranslate(true);
        return true;
    }
    if (slug == u"find-replace-pdf")
        return showSidebarTab(state, SidebarTab::search);
    if (slug == u"pdf-bookmarks")
        return showSidebarTab(state, SidebarTab::outline);
    if (slug == u"chat-with-pdf" || slug == u"ask-pdf")
        return openAI(state, std::nullopt);
    if (slug == u"summarize-pdf")
        return openAI(state, tr("Summarize this document in a few clear points."));
    if (slug == u"compare-pdf")
        return compare(state);
    return false;
}

bool openDirectly(const Tool& tool, DocState& state, const QString& name)
{
    if (openInApp(tool.slug, state))
        return true;
    // An "ai" tool goes to the web window even if it has options, an editor only if it has none.
    // An unset editor flag counts as no.
    const bool web = tool.mode == u"ai" || (tool.editor.value_or(false) && tool.options.empty());
    if (!web)
        return false;
    const std::optional<QString> exported = exportDocument(state, name);
    if (!exported)
        return false;
    QStringList files{*exported};
    if (tool.minFiles == 2) {
        const std::optional<QString> other = prompts().pickCompareFile();
        if (!other) {
            // The exported copy has no further use once no second file is picked. The result is
            // still true, so the tools sheet doesn't open after a cancel.
            discardExport(*exported);
            return true;
        }
        files << *other;
    }
    // The last list names only the exported copy, not the second file, which is the person's own.
    EditorWindows::shared().open(tool, files, {*exported});
    return true;
}

// slug and name are taken by value because the coroutine can outlive the caller's statement, and
// references could dangle after the wait.
QCoro::Task<void> open(QString slug, DocState* state, QString name)
{
    // The document can be deleted while the catalogue loads. QPointer then turns null, so it is
    // tested again after the wait.
    QPointer<DocState> document(state);
    // A tool the program serves itself needs no catalogue: offline, or with a catalogue that
    // doesn't list it, it still opens.
    if (document && openInApp(slug, *document))
        co_return;
    auto loading = SharedTools::shared().load();
    co_await std::move(loading);
    if (!document)
        co_return;
    const std::vector<Tool>& tools = SharedTools::shared().tools();
    const auto tool =
        std::find_if(tools.begin(), tools.end(), [&](const Tool& t) { return t.slug == slug; });
    if (tool == tools.end()) {
        document->setEditMessage(tr("That tool isn't available right now."));
        co_return;
    }
    // False covers a tool that isn't opened on the web as well as a failed export.
    if (!openDirectly(*tool, *document, name))
        document->setShowTools(true);
}

} // namespace parvel::PDFTools
