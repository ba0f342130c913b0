/*
 * Decides which tools each tool set offers, what happens when the active tool changes, and which
 * hint the status line shows. The groups tables drive the switching: writing a tool that the
 * current set lacks moves the toolbar to a set that has it. Changing tools and cancelling both go
 * through dropSelections, so paragraph, picture and other selections are cleared together.
 */
#include "document/DocState.h"

namespace parvel {

const QList<QList<Mark>>& DocState::groups(Toolset toolset)
{
    static const QList<QList<Mark>> annotate{
        {Mark::select, Mark::hand},
        {Mark::highlight, Mark::underline, Mark::strike},
        {Mark::note, Mark::text, Mark::ink, Mark::eraser},
        {Mark::rect, Mark::oval, Mark::line, Mark::arrow},
        {Mark::measure},
    };
    static const QList<QList<Mark>> edit{
        {Mark::select, Mark::hand},     {Mark::editText}, {Mark::link}, {Mark::crop},
        {Mark::whiteout, Mark::redact},
    };
    // Select and hand are in all three sets, so returning to either never switches the tool set.
    static const QList<QList<Mark>> sign{{Mark::select, Mark::hand}, {Mark::sign}, {Mark::field}};
    switch (toolset) {
    case Toolset::annotate:
        return annotate;
    case Toolset::edit:
        return edit;
    case Toolset::sign:
        break;
    }
    return sign;
}

static bool contains(const QList<QList<Mark>>& groups, Mark mark)
{
    for (const auto& group : groups) {
        if (group.contains(mark))
            return true;
    }
    return false;
}

void DocState::dropSelections()
{
    setSelected(std::nullopt);
    setSelectedBlocks({});
    setSelectedImage(std::nullopt);
}

// Runs after every write of mark, also when the same tool is written again.
void DocState::markWritten(Mark previous)
{
    const Mark mark = m_mark;
    // Writing the same tool again keeps the selections and panels, but the tool set check below
    // still runs.
    if (mark != previous) {
        dropSelections();
        if (DocStateView* v = view()) {
            v->clearTextSelection();
            v->dismissActionPill();
        }
        if (mark != Mark::select && mark != Mark::hand) {
            setShowInspector(true);
            // The AI panel and the inspector share the column.
            setShowAI(false);
        }
    }
    // The current set wins when it has the tool. Otherwise, writing ink while the sign set is up
    // switches to annotate, the one set listing it.
    if (contains(groups(m_toolset), mark))
        return;
    for (Toolset set : allToolsets()) {
        if (contains(groups(set), mark)) {
            setToolset(set);
            return;
        }
    }
    // The Stamp tool belongs to no tool set: the toolbar stays as it is.
}

void DocState::cancelCurrent()
{
    setShowInspector(false);
    setPendingCrop(std::nullopt);
    setRedactions({});
    DocStateView* v = view();
    if (v)
        v->clearMarquee();
    // Done here as well as on a tool change, because with select already active no tool is written
    // below.
    dropSelections();
    if (v)
        v->clearTextSelection();
    if (m_mark != Mark::select && m_mark != Mark::hand)
        setMark(Mark::select);
    // The view is fetched again because setMark runs other code after the first lookup.
    if ((v = view()))
        v->setNeedsDisplay();
}

// The order of the checks is the priority: typing comes first, then selections, then pages mode,
// then the tool. A selected paragraph therefore hides the active tool's hint, and the general hint
// needs the select tool with nothing selected.
QString DocState::statusHint() const
{
    if (m_typing)
        return tr("Typing: click outside the text or press Esc to finish.");
    if (m_selectedBlocks.size() == 1)
        return tr("Paragraph selected: drag to move, Return to edit, Backspace to delete, edges "
                  "to resize.");
    if (m_selectedBlocks.size() > 1)
        return tr("%1 paragraphs selected: drag to move them, Backspace to delete, the side "
                  "panel to restyle.")
            .arg(m_selectedBlocks.size());
    if (m_selectedImage)
        return tr("Picture selected: drag to move, a corner to resize, Backspace to delete.");
    if (m_selected)
        return tr("Selected: drag to move, a corner to resize, Backspace to delete, right-click "
                  "for more.");
    if (m_mode == Mode::pages)
        return tr("Drag pages to reorder · Backspace deletes · double-click opens a page · drop "
                  "PDFs or pictures to add them.");
    if (m_mark != Mark::select)
        return hint(m_mark);
    return tr("Double-click text to edit it · E for Edit text · hold Space to pan · Alt-scroll "
              "or pinch to zoom.");
}

} // namespace parvel
