#include "document/DocState.h"

#include <cmath>

namespace parvel {

namespace {

using CropRecord = QList<std::pair<int, QRectF>>;

bool finiteRect(const QRectF& r)
{
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width())
           && std::isfinite(r.height());
}

CropRecord recordCrops(const pdf::Document& doc, const QList<int>& indexes)
{
    CropRecord record;
    const int count = doc.pageCount();
    for (int index : indexes)
        record.append({index, index >= 0 && index < count ? doc.page(index).cropBox() : QRectF()});
    return record;
}

} // namespace

// The undo of a crop puts the recorded boxes back and registers the boxes it replaced, so
// undo and redo alternate for as long as the history keeps the step.
static void restoreCrops(DocState* state, const CropRecord& record)
{
    QList<int> indexes;
    for (const auto& [index, box] : record)
        indexes << index;
    const CropRecord current = recordCrops(state->pdf(), indexes);
    const int count = state->pdf().pageCount();
    for (const auto& [index, box] : record) {
        if (index >= 0 && index < count && !box.isEmpty())
            state->pdf().page(index).setCropBox(box);
    }
    if (UndoManager* manager = state->undo())
        manager->registerUndo(state, [state, current] { restoreCrops(state, current); });
    state->bumpRevision();
    if (DocStateView* view = state->view())
        view->layoutDocumentView();
}

void DocState::cropPages(const QList<int>& pageIndexes, const std::optional<QRectF>& rect)
{
    if (rect && (!finiteRect(*rect) || rect->normalized().isEmpty()))
        return;
    const CropRecord record = recordCrops(pdf(), pageIndexes);
    const int count = pdf().pageCount();
    // The message counts the pages really cropped, not those passed over.
    qsizetype cropped = 0;
    for (int index : pageIndexes) {
        if (index < 0 || index >= count)
            continue;
        pdf::Page page = pdf().page(index);
        const QRectF media = page.mediaBox();
        // Pages differ in size: each keeps only the part of the rectangle it really has.
        const QRectF box = rect ? rect->normalized().intersected(media) : media;
        if (!box.isEmpty()) {
            page.setCropBox(box);
            ++cropped;
        }
    }
    if (UndoManager* manager = m_undo) {
        manager->registerUndo(this, [this, record] { restoreCrops(this, record); });
        manager->setActionName(tr("Crop"));
    }
    bumpRevision();
    if (DocStateView* v = view())
        v->layoutDocumentView();
    if (rect) {
        toast(cropped == 1 ? tr("Page cropped.") : tr("%1 pages cropped.").arg(cropped));
    }
}

} // namespace parvel
