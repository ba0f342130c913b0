/*
 * Works on marks and bookmarks that already exist: it copies, restacks and answers annotations,
 * lists them, and deletes or renames outline items. New annotations are handed to addAnnotation(),
 * which fills in a missing author and date, registers the undo and reports the page as changed.
 * The bookmark methods register their own undo and bump the revision themselves.
 */
#include "document/DocState.h"
#include "document/Mark.h"

#include <QChar>
#include <QCoreApplication>

#include <algorithm>

namespace parvel {

namespace {

constexpr double kDuplicateOffset = 14.0;

// Spaces and tabs only: a reply of line breaks is still a reply.
bool isBlank(const QString& text)
{
    // An empty text passes too, since all_of holds for no characters, so addReply() makes nothing
    // of it.
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return c == u'\t' || c.category() == QChar::Separator_Space;
    });
}

} // namespace

void writeReviewState(pdf::Annotation annotation, bool resolved)
{
    annotation.setString("State", resolved ? QStringLiteral("Completed") : QStringLiteral("None"));
    // replies() looks for this key to tell a state from a comment, so it is written for both
    // states.
    annotation.setString("StateModel", QStringLiteral("Review"));
}

void DocState::duplicateAnnotation(const pdf::Annotation& annotation)
{
    if (!annotation.isValid())
        return;
    const pdf::Page page = annotation.page();
    // The copy carries every property over, a signature's picture and marker included.
    pdf::Annotation copy = pdf::copyAnnotation(annotation, page);
    // Page y grows upwards, so the copy lands to the right and below: a corner at (100, 200) goes
    // to (114, 186).
    copy.setBounds(annotation.bounds().translated(kDuplicateOffset, -kDuplicateOffset));
    addAnnotation(copy, page, true);
}

void DocState::repeatOnEveryPage(const pdf::Annotation& signature)
{
    if (!signature.isValid())
        return;
    const pdf::Page own = signature.page();
    // addAnnotation() registers an undo for each copy; the group makes them one step.
    auto group = UndoManager::group(m_undo, tr("Repeat on Every Page"));
    try {
        for (int index = 0; index < pageCount(); ++index) {
            const pdf::Page page = pdf().page(index);
            if (!page || page == own)
                continue;
            // A copy keeps the signature's picture, marker and bounds, in the same page
            // coordinates whatever the page's size; it is a new mark, made now by this person.
            pdf::Annotation copy = pdf::copyAnnotation(signature, page);
            copy.setContents(QCoreApplication::translate("SignatureAnnotation", "Signature"));
            // addAnnotation() fills in only what is missing, so author and date are cleared to get
            // the current ones.
            copy.setAuthor(std::nullopt);
            copy.setModificationDate(std::nullopt);
            addAnnotation(copy, page, false);
        }
    } catch (const Failure& error) {
        // The loop ends at the page that failed; copies already placed stay.
        setEditMessage(error.message());
    }
}

void DocState::arrangeAnnotation(const pdf::Annotation& annotation, bool toFront)
{
    if (!annotation.isValid())
        return;
    pdf::moveAnnotation(annotation, toFront ? -1 : 0);
    annotationsChanged(annotation.page());
}

QList<pdf::Annotation> DocState::replies(const pdf::Annotation& parent) const
{
    QList<pdf::Annotation> found;
    if (!parent.isValid())
        return found;
    for (const pdf::Annotation& a : pdf::annotations(parent.page())) {
        // A hidden reply that only carries a review state is the state, not a comment.
        if (a.hasKey("IRT") && a.inReplyTo() == parent && !a.hasKey("StateModel"))
            found << a;
    }
    // Oldest first, undated replies ahead of dated ones: none, noon, ten o'clock becomes none, ten
    // o'clock, noon. Equal times keep their page order, hence the stable sort.
    std::stable_sort(found.begin(), found.end(),
                     [](const pdf::Annotation& x, const pdf::Annotation& y) {
                         const auto dx = x.modificationDate();
                         const auto dy = y.modificationDate();
                         if (!dy)
                             return false;
                         return !dx || *dx < *dy;
                     });
    return found;
}

void DocState::addReply(const pdf::Annotation& parent, const QString& text)
{
    if (!parent.isValid() || isBlank(text))
        return;
    const pdf::Page page = parent.page();
    // This already puts the reply on the page, so addAnnotation() below skips the insertion and
    // does the rest.
    pdf::Annotation reply =
        pdf::addAnnotation(page, pdf::AnnotationType::Text, parent.bounds());
    reply.setContents(text);
    reply.setInReplyTo(parent);
    reply.setHidden(true);
    reply.setColor(parent.color());
    addAnnotation(reply, page, false);
    setSelected(parent);
}

QList<std::pair<int, pdf::Annotation>> DocState::listedAnnotations() const
{
    QList<std::pair<int, pdf::Annotation>> listed;
    const int count = pdf().pageCount();
    for (int index = 0; index < count; ++index) {
        for (const pdf::Annotation& a : pdf::annotations(pdf().page(index))) {
            if (isListedMark(a))
                listed.append({index, a});
        }
    }
    return listed;
}

void DocState::deleteBookmark(const pdf::OutlineItem& item)
{
    pdf::OutlineItem parent = item.parent();
    if (!parent)
        return;
    // Read before the removal, while the item still has a place among its siblings.
    const int index = std::max(0, item.index());
    pdf::OutlineItem(item).removeFromParent();
    if (UndoManager* manager = m_undo) {
        // Putting it back registers nothing: an undone deletion cannot be redone.
        manager->registerUndo(this, [this, parent, item, index]() mutable {
            // The item may be back in the outline already. The place is capped because siblings
            // may have gone: index 4 with 2 children left becomes 2.
            if (!item.parent()) {
                parent.insertChild(std::min(index, parent.childCount()), item);
                bumpRevision();
            }
        });
        manager->setActionName(tr("Delete Bookmark"));
    }
    bumpRevision();
}

void DocState::renameBookmark(const pdf::OutlineItem& item, const QString& label)
{
    const std::optional<QString> current = item.label();
    if (current && *current == label)
        return;
    const QString old = current.value_or(QString());
    pdf::OutlineItem target = item;
    target.setLabel(label);
    // The undo renames through this same method, which registers the reverse rename, so undo and
    // redo alternate.
    if (UndoManager* manager = m_undo)
        manager->registerUndo(this, [this, item, old] { renameBookmark(item, old); });
    bumpRevision();
}

} // namespace parvel
