/*
 * Supplies the content of the guided tour and works out where its card goes. The steps form one
 * list, built on the first request and shared by reference from then on; a step that invites the
 * person to act also carries a test on DocState. Placement is a separate calculation from the
 * overlay's size, the hole and the top flag, and touches neither the list nor a widget.
 */
#include "settings/TourSteps.h"

#include "document/DocState.h"

#include <QCoreApplication>

#include <algorithm>

namespace parvel {
namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("parvel::Tour", text);
}

} // namespace

QString tourWelcomeTitle()
{
    // Translated once, on the first call. A translator installed later changes neither this title
    // nor the list below, so translators have to be in place before either is asked for.
    static const QString title = tr("Welcome to Parvel");
    return title;
}

const QList<TourStep>& tourSteps()
{
    static const QList<TourStep> steps = [] {
        QList<TourStep> s;
        // The values match TourStep's fields by position. Title and text are both strings, so
        // swapping them would still compile. With neither an anchor nor top set, the card is
        // centred.
        s.append({std::nullopt, false, tourWelcomeTitle(),
                  tr("A one-minute tour of what's where. You can replay it from Help at any time."),
                  QStringLiteral("hand.wave"), std::nullopt, nullptr});
        // In this list an invitation always comes with a test. The test reads the present state,
        // not a click, so it holds at once when the highlighter is already the chosen mark.
        s.append({QStringLiteral("tools"), false, tr("Your tools"),
                  tr("Select, highlight, notes, text boxes, drawing, shapes and signatures. Each "
                     "has a one-key shortcut: V, M, N, T, D, R, S…"),
                  QStringLiteral("pencil.tip.crop.circle"),
                  tr("Try it: pick the highlighter, then select a sentence."),
                  [](const DocState& state) { return state.mark() == Mark::highlight; }});
        s.append({QStringLiteral("editText"), false, tr("Edit the PDF's own text"),
                  tr("Click a paragraph to move or resize it, double-click to change its words. "
                     "The old text really leaves the file."),
                  QStringLiteral("character.cursor.ibeam"), tr("Try it: click Edit text."),
                  [](const DocState& state) { return state.mark() == Mark::editText; }});
        s.append({QStringLiteral("more"), false, tr("More"),
                  tr("Links, crop, white-out, redact, form fields, measure, Looks scanned, "
                     "compare, signature requests."),
                  QStringLiteral("ellipsis.circle"), std::nullopt, nullptr});
        s.append({QStringLiteral("ai"), false, tr("Ask AI"),
                  tr("Ask about this PDF, or ask for a change: \"fix the typos\", \"change all "
                     "the dates\", \"move the title up\". Every change can be brought back."),
                  QStringLiteral("sparkles"), tr("Try it: open Ask AI."),
                  [](const DocState& state) { return state.showAI(); }});
        s.append({QStringLiteral("language"), false, tr("Its language, and a translation"),
                  tr("Parvel tells you the PDF's language here. Click it to get a copy in "
                     "another language, with the same layout."),
                  QStringLiteral("translate"), std::nullopt, nullptr});
        s.append({QStringLiteral("ai"), false, tr("Forms filled for you"),
                  tr("On a form, say \"fill it in for me\": Ask AI uses the document and your "
                     "details (Settings › My details), then asks only for what's missing."),
                  QStringLiteral("character.textbox"), std::nullopt, nullptr});
        s.append({QStringLiteral("sidebar"), false, tr("Pages and suggestions"),
                  tr("Thumbnails (drag to reorder, right-click for page actions), the outline, "
                     "search and your notes. On top: what this PDF probably needs."),
                  QStringLiteral("sidebar.left"), std::nullopt, nullptr});
        // No anchor but top set: the card sits 16 below the top edge, near the title bar its text
        // speaks of.
        s.append({std::nullopt, true, tr("Document, Pages, Tools"),
                  tr("The three buttons in the middle of the title bar: edit the document, "
                     "arrange its pages, or run any PDF tool (compress, OCR, convert…)."),
                  QStringLiteral("square.grid.2x2"),
                  tr("Try it: click Pages (the grid) in the title bar."),
                  [](const DocState& state) { return state.mode() == DocState::Mode::pages; }});
        s.append({std::nullopt, true, tr("Saved as you go"),
                  tr("The little pill next to Undo shows when it was saved. Click it to save now "
                     "or to turn autosave off."),
                  QStringLiteral("checkmark.circle"), std::nullopt, nullptr});
        s.append({std::nullopt, false, tr("You're set"),
                  tr("Press Ctrl+/ for every shortcut. Drop PDFs or pictures on the icon, open "
                     "several PDFs as tabs, and drag a tab out for its own window."),
                  QStringLiteral("checkmark.seal"), std::nullopt, nullptr});
        return s;
    }();
    return steps;
}

QPointF tourCardOrigin(const QSizeF& size, const std::optional<QRectF>& hole, bool top)
{
    const qreal w = size.width();
    const qreal h = size.height();
    // An overlay of 1000 by 700 without a hole gives (335, 255), or (335, 16) with top. Once there
    // is a hole, top is ignored.
    if (!hole)
        return {(w - tourCardWidth) / 2, top ? 16 : (h - tourCardPlacingHeight) / 2};
    // The right-hand limit wins in an overlay too narrow for both.
    const qreal x = std::min(w - tourCardWidth - 12, std::max(hole->center().x() - tourCardWidth / 2, 12.0));
    // Below the hole is preferred. With a height of 700 and a hole ending at 60, 700 > 262, so y
    // is 72. A height of exactly 262 already sends the card above.
    if (h > hole->bottom() + 12 + tourCardPlacingHeight)
        return {x, hole->bottom() + 12};
    // For a hole from 600 to 640 in that same height, y is 600 - 190 - 12 = 398. A hole too near
    // the top gives 12, and the card may then cover it.
    return {x, std::max(hole->top() - tourCardPlacingHeight - 12, 12.0)};
}

} // namespace parvel
