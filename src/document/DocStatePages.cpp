/*
 * Changes the page list of the open document: deleting, moving, duplicating, inserting and
 * rotating pages, and scrolling to one. Except for rotation, an edit builds a complete new list
 * from allPages and hands it to setPages, which puts it in the document, registers the old list
 * for undo, and brings selection, page count and view into line. Rotation turns the pages in place
 * and is undone by the opposite turn. Indexes are checked before any page is touched, and
 * confirmDeletePages stands in front of deletePages when the user wants to be asked.
 */
#include "document/DocState.h"
#include "document/PicturePages.h"
#include "pdf/Error.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <algorithm>

namespace parvel {

namespace {


// One confirmer serves all documents, since it lives in a function-local static. It is empty until
// setDeleteConfirmer runs, so callers test it before use.
DocState::DeleteConfirmer& deleteConfirmer()
{
    static DocState::DeleteConfirmer confirmer;
    return confirmer;
}

QString keepsOnePage()
{
    return QCoreApplication::translate("DocState", "A PDF keeps at least one page.");
}

// The indexes that name pages of a document of `count` pages, ascending, each once.
QList<int> validIndexes(const QList<int>& indexes, int count)
{
    // Sorting and removing duplicates matter to the callers: movePages removes from the back by
    // index, and duplicatePages takes the last entry as the highest. For example {3, 1, 3, 9} in a
    // document of 5 pages becomes {1, 3}.
    QList<int> valid;
    for (int index : indexes)
        if (index >= 0 && index < count)
            valid << index;
    std::sort(valid.begin(), valid.end());
    valid.erase(std::unique(valid.begin(), valid.end()), valid.end());
    return valid;
}

// A QSet has no defined order; the list overload sorts it.
QList<int> validIndexes(const QSet<int>& indexes, int count)
{
    return validIndexes(QList<int>(indexes.begin(), indexes.end()), count);
}

// Used to select pages that were just placed: range(2, 3) gives {2, 3, 4}, and a count of 0 gives
// an empty selection.
QSet<int> range(int first, int count)
{
    QSet<int> set;
    for (int i = 0; i < count; ++i)
        set.insert(first + i);
    return set;
}

} // namespace

void DocState::setDeleteConfirmer(DeleteConfirmer confirmer)
{
    deleteConfirmer() = std::move(confirmer);
}

// The list can be shorter than the page count, because a null page or one that throws is left out.
// Positions in it match document indexes only when nothing was skipped.
QList<pdf::Page> DocState::allPages() const
{
    QList<pdf::Page> pages;
    const int count = pdf().pageCount();
    for (int i = 0; i < count; ++i) {
        try {
            if (pdf::Page page = pdf().page(i))
                pages << page;
        } catch (const pdf::Error&) {
            // a page the document cannot give is skipped
        }
    }
    return pages;
}

void DocState::setPages(const QList<pdf::Page>& pages, const QString& actionName,
                        const QSet<int>& selection)
{
    // The old pages and selection have to be taken before the document changes, as they are what
    // undo puts back.
    const QList<pdf::Page> oldPages = allPages();
    const QSet<int> oldSelection = m_selectedPages;

    pdf::Document document = pdf();
    document.setPages(pages);

    if (m_undo) {
        // Undo runs through setPages as well, so the step registers its own reverse with the list
        // that was current until then. Off this object's thread it does nothing.
        m_undo->registerUndo(this, [this, oldPages, actionName, oldSelection] {
            if (QThread::currentThread() != thread())
                return;
            setPages(oldPages, actionName, oldSelection);
        });
        m_undo->setActionName(actionName);
    }

    setSelectedPages(selection);
    setPageCount(document.pageCount());
    // The selected annotation or blocks may belong to a page that is no longer in the list, so
    // neither selection is kept.
    if (m_selected)
        setSelected(std::nullopt);
    setSelectedBlocks({});
    bumpRevision();
    if (DocStateView* v = view())
        v->layoutDocumentView();
    // A page shown past the new end (the last page deleted while in view, an appended page
    // undone) gives way to the new last page.
    if (const int count = document.pageCount(); count > 0 && m_pageIndex >= count) {
        // With five pages and the last one (index 4) in view, deleting it leaves a count of 4, and
        // the view moves to index 3.
        setPageIndex(count - 1);
        goToPage(count - 1);
    }
}

void DocState::deletePages(const QSet<int>& indices)
{
    const QList<pdf::Page> pages = allPages();
    const QList<int> doomed = validIndexes(indices, int(pages.size()));
    // Refuses a deletion that would leave the document empty; the comparison uses valid, distinct
    // indexes, so repeats can't trigger it.
    if (doomed.isEmpty() || doomed.size() >= pages.size()) {
        setEditMessage(keepsOnePage());
        return;
    }
    QList<pdf::Page> kept;
    for (int i = 0; i < pages.size(); ++i)
        if (!doomed.contains(i))
            kept << pages[i];
    setPages(kept, QCoreApplication::translate("DocState", "Delete Pages"), {});
    if (doomed.size() == 1)
        toast(QCoreApplication::translate("DocState", "Page %1 deleted.").arg(doomed.first() + 1));
    else
        toast(QCoreApplication::translate("DocState", "%1 pages deleted.").arg(doomed.size()));
}

void DocState::confirmDeletePages(const QSet<int>& indices)
{
    const QList<int> doomed = validIndexes(indices, pdf().pageCount());
    if (doomed.isEmpty())
        return;
    if (doomed.size() >= pdf().pageCount()) {
        setEditMessage(keepsOnePage());
        return;
    }
    // Only the validated indexes go on from here, to the direct deletion as well as to the
    // question.
    const QSet<int> set(doomed.begin(), doomed.end());
    if (!settingBool(Settings::shared(), SettingKeys::confirmPageDelete)) {
        deletePages(set);
        return;
    }
    // Without a confirmer there is nobody to ask, so nothing is deleted.
    if (!deleteConfirmer())
        return;

    DeleteQuestion question;
    question.message =
        doomed.size() == 1
            ? QCoreApplication::translate("DocState", "Delete page %1?").arg(doomed.first() + 1)
            : QCoreApplication::translate("DocState", "Delete %1 pages?").arg(doomed.size());
    question.informativeText = QCoreApplication::translate(
        "DocState", "You can bring them back with Edit › Undo (Ctrl+Z).");
    question.deleteButton = QCoreApplication::translate("DocState", "Delete");
    question.cancelButton = QCoreApplication::translate("DocState", "Cancel");
    question.suppressionTitle = QCoreApplication::translate("DocState", "Ask me next time");

    // The answer may arrive after the document has been closed, so the callback holds a guarded
    // pointer. The "ask me" choice is stored even then, and also when the user cancels.
    QPointer<DocState> self(this);
    deleteConfirmer()(*this, question, [self, set](bool deleteChosen, bool askNextTime) {
        if (!askNextTime)
            setSetting(Settings::shared(), SettingKeys::confirmPageDelete, false);
        if (deleteChosen && self)
            self->deletePages(set);
    });
}

// The destination is a gap in the list as it stands before the move: 0 is before the first page,
// and the page count is after the last.
void DocState::movePages(const QList<int>& indices, int destination)
{
    QList<pdf::Page> pages = allPages();
    const QList<int> moving = validIndexes(indices, int(pages.size()));
    if (moving.isEmpty() || destination < 0 || destination > pages.size())
        return;
    QList<pdf::Page> moved;
    for (int index : moving)
        moved << pages[index];
    // Taking out pages that lie before the gap shifts it left by their number. Moving B and D of A
    // B C D E (indexes 1 and 3) to gap 4 gives before = 2 and at = 2, so A C E becomes A C B D E.
    const int before = int(std::count_if(moving.begin(), moving.end(),
                                         [destination](int index) { return index < destination; }));
    // Removal goes from the highest index down, so the lower ones still name the right pages.
    for (auto it = moving.rbegin(); it != moving.rend(); ++it)
        pages.removeAt(*it);
    const int at = destination - before;
    for (int i = 0; i < moved.size(); ++i)
        pages.insert(at + i, moved[i]);
    // Pages put back where they were (a thumbnail dropped on its own place) change nothing, and
    // make no step to undo.
    if (pages == allPages())
        return;
    setPages(pages, QCoreApplication::translate("DocState", "Move Pages"),
             range(at, int(moved.size())));
}

void DocState::insertBlankPage(int index)
{
    QList<pdf::Page> pages = allPages();
    const int count = pdf().pageCount();
    if (index < 0 || index > count)
        return;
    QSizeF size(595, 842);
    // The new page takes the size of the page before it: index 3 looks at page 2, and index 0 has
    // none before it and looks at page 0. The size above stays in force when the document is empty
    // or that page can't be read.
    const int reference = std::max(0, std::min(count - 1, index - 1));
    try {
        if (count > 0)
            if (pdf::Page page = pdf().page(reference))
                size = page.mediaBox().size();
    } catch (const pdf::Error&) {
    }
    pdf::Document document = pdf();
    pdf::Page blank = document.createPage(size);
    blank.setMediaBox(QRectF(QPointF(0, 0), size));
    // The list from allPages may be shorter than the page count, and inserting past its end is not
    // allowed.
    pages.insert(std::min<int>(index, int(pages.size())), blank);
    setPages(pages, QCoreApplication::translate("DocState", "Insert Page"), {index});
}

void DocState::duplicatePages(const QSet<int>& indices)
{
    QList<pdf::Page> pages = allPages();
    const QList<int> sources = validIndexes(indices, int(pages.size()));
    if (sources.isEmpty())
        return;
    // All copies go together after the last source: duplicating pages 0 and 2 puts the copies at 3
    // and 4.
    const int at = sources.last() + 1;
    QList<pdf::Page> originals;
    for (int index : sources)
        originals << pages[index];
    pdf::Document document = pdf();
    QList<pdf::Page> copies;
    try {
        copies = document.copyPages(originals);
    } catch (const pdf::Error& error) {
        setEditMessage(error.message());
        return;
    }
    for (int i = 0; i < copies.size(); ++i)
        pages.insert(at + i, copies[i]);
    setPages(pages, QCoreApplication::translate("DocState", "Duplicate Pages"),
             range(at, int(copies.size())));
}

void DocState::insertPagesFromFile(const QString& path, int index)
{
    QList<pdf::Page> pages = allPages();
    if (index < 0 || index > pages.size())
        return;
    // Opening and copying both finish before setPages is called, so a failure in either leaves the
    // page list as it was.
    QList<pdf::Page> copies;
    try {
        const pdf::Document other = pdf::Document::open(path);
        pdf::Document document = pdf();
        copies = document.copyPages(other.pages());
    } catch (const pdf::Error&) {
        setEditMessage(
            QCoreApplication::translate("DocState", "That file couldn't be opened as a PDF."));
        return;
    }
    for (int i = 0; i < copies.size(); ++i)
        pages.insert(index + i, copies[i]);
    setPages(pages, QCoreApplication::translate("DocState", "Insert Pages"),
             range(index, int(copies.size())));
}

void DocState::insertPictures(const QStringList& paths, int index)
{
    // Pictures that can't be read are skipped, and the rest still go in, in the order given.
    QList<QImage> images;
    for (const QString& path : paths) {
        const QImage image = readPicture(path);
        if (!image.isNull())
            images << image;
    }
    if (images.isEmpty())
        return;
    const QByteArray bytes = makePDFFromImages(images);
    if (bytes.isEmpty())
        return;
    QList<pdf::Page> pages = allPages();
    // An index out of range is brought to the nearest end here, where insertPagesFromFile refuses
    // it.
    const int at = std::clamp<int>(index, 0, int(pages.size()));
    QList<pdf::Page> made;
    try {
        const pdf::Document pictures = pdf::Document::openData(bytes);
        pdf::Document document = pdf();
        made = document.copyPages(pictures.pages());
    } catch (const pdf::Error& error) {
        setEditMessage(error.message());
        return;
    }
    if (made.isEmpty())
        return;
    for (int i = 0; i < made.size(); ++i)
        pages.insert(at + i, made[i]);
    setPages(pages, QCoreApplication::translate("DocState", "Insert Pictures"),
             range(at, int(made.size())));
}

void DocState::rotatePages(const QSet<int>& indices, int degrees)
{
    const QList<int> turning = validIndexes(indices, pdf().pageCount());
    // Pages turn in quarter turns only.
    if (turning.isEmpty() || degrees % 90 != 0)
        return;
    for (int index : turning) {
        pdf::Page page = pdf().page(index);
        page.setRotation(page.rotation() + degrees);
    }
    if (m_undo) {
        const QSet<int> set(turning.begin(), turning.end());
        // The step stores indexes, not pages, so it relies on later page moves being undone first.
        m_undo->registerUndo(this, [this, set, degrees] {
            if (QThread::currentThread() != thread())
                return;
            rotatePages(set, -degrees);
        });
        m_undo->setActionName(QCoreApplication::translate("DocState", "Rotate"));
    }
    bumpRevision();
    if (DocStateView* v = view())
        v->layoutDocumentView();
}

void DocState::goToPage(int index)
{
    const int count = pdf().pageCount();
    if (count <= 0)
        return;
    // An index outside the document leads to its first or last page.
    index = std::clamp(index, 0, count - 1);
    try {
        if (pdf::Page page = pdf().page(index))
            if (DocStateView* v = view())
                v->goToPage(page);
    } catch (const pdf::Error&) {
    }
}

} // namespace parvel
