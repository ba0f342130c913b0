/*
 * Checks how a document state duplicates and reorders annotations, keeps replies under them, lists
 * them and marks them for review, and how it deletes and renames bookmarks. The tests place
 * annotations and outline items directly in the PDF, act through the state, and read the result
 * back from the PDF, the undo manager and the revision counter. Items placed directly leave no
 * undo step, so the steps found later belong to the calls under test. The bookmark fixture builds
 * on the annotation one and adds an outline of three items.
 */
#include "DocStateFixture.h"

#include "pdf/FormField.h"
#include "pdf/Outline.h"

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::test;

namespace {

class Arrangement : public ::testing::Test {
protected:
    void SetUp() override
    {
        state.setView(&view);
        state.setUndo(&undo);
    }
    pdf::Page page() const { return state.pdf().page(0); }
    pdf::Annotation make(pdf::AnnotationType type, const QRectF& bounds = {100, 100, 20, 20})
    {
        return pdf::addAnnotation(page(), type, bounds);
    }

    // Declared first and so destroyed last, after the view and the undo manager it was given.
    DocState state{numberedFile(2)};
    FakeView view;
    UndoManager undo;
};

QDateTime at(int second)
{
    return QDateTime(QDate(2026, 1, 2), QTime(10, 0, second));
}

} // namespace

TEST_F(Arrangement, DuplicateAddsAnOffsetSelectedCopy)
{
    pdf::Annotation note = make(pdf::AnnotationType::Text);
    note.setContents(QStringLiteral("keep me"));
    state.duplicateAnnotation(note);
    ASSERT_TRUE(state.selected());
    const pdf::Annotation copy = *state.selected();
    EXPECT_NE(copy, note);
    // The copy moves 14 points right and 14 down: PDF y grows upward, so 100 becomes 114 in x and
    // 86 in y.
    EXPECT_EQ(copy.bounds(), QRectF(114, 86, 20, 20));
    EXPECT_EQ(copy.contents(), "keep me");
    EXPECT_EQ(undo.undoMenuTitle(), "Undo Add Note");
    undo.undo();
    EXPECT_EQ(pdf::annotations(page()), QList<pdf::Annotation>{note});
}

TEST_F(Arrangement, FrontAndBackChangeTheDrawingOrderWithoutUndo)
{
    const pdf::Annotation a = make(pdf::AnnotationType::Square);
    const pdf::Annotation b = make(pdf::AnnotationType::Circle);
    const pdf::Annotation c = make(pdf::AnnotationType::Ink);
    const int revision = state.revision();
    // Annotations are drawn in list order, so false moves c to index 0, behind the others, and
    // true moves it to the end, in front.
    state.arrangeAnnotation(c, false);
    EXPECT_EQ(pdf::annotations(page()), (QList<pdf::Annotation>{c, a, b}));
    state.arrangeAnnotation(c, true);
    EXPECT_EQ(pdf::annotations(page()), (QList<pdf::Annotation>{a, b, c}));
    // c is already in front here, so the order stays, yet the revision counts this call too: three
    // calls, three more.
    state.arrangeAnnotation(c, true);
    EXPECT_EQ(pdf::annotations(page()), (QList<pdf::Annotation>{a, b, c}));
    EXPECT_EQ(state.revision(), revision + 3);
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(Arrangement, RepliesAreHiddenNotesListedOldestFirst)
{
    pdf::Annotation note = make(pdf::AnnotationType::Text);
    note.setColor(QColor(Qt::green));
    state.setSelected(note);

    // A reply of only spaces, tabs and no-break spaces is dropped, whereas the line breaks further
    // down count as content. What is kept is stored untrimmed.
    state.addReply(note, QStringLiteral(" \t\u00a0"));
    EXPECT_TRUE(state.replies(note).isEmpty());

    state.addReply(note, QStringLiteral("  spaced  "));
    state.addReply(note, QStringLiteral("\n\n"));
    QList<pdf::Annotation> replies = state.replies(note);
    ASSERT_EQ(replies.size(), 2);
    EXPECT_EQ(replies[0].contents(), "  spaced  ");
    EXPECT_EQ(replies[1].contents(), "\n\n");
    EXPECT_TRUE(replies[0].isHidden());
    EXPECT_EQ(replies[0].color(), QColor(Qt::green));
    EXPECT_EQ(replies[0].bounds(), note.bounds());
    // Unlike duplicating, which selects the copy, replying leaves the selection where it was.
    EXPECT_EQ(state.selected(), note);

    // Equal dates keep page order; an undated reply comes first.
    replies[0].setModificationDate(at(5));
    replies[1].setModificationDate(at(5));
    state.addReply(note, QStringLiteral("undated"));
    // last() finds the new reply only if it sorts after the two dated above. The handles write
    // through to the PDF, so the next replies() call sees the changed dates.
    pdf::Annotation undated = state.replies(note).last();
    undated.setModificationDate(std::nullopt);
    replies = state.replies(note);
    ASSERT_EQ(replies.size(), 3);
    EXPECT_EQ(replies[0], undated);
    EXPECT_EQ(replies[1].contents(), "  spaced  ");

    undo.undo(); // the last reply
    EXPECT_EQ(state.replies(note).size(), 2);
}

TEST_F(Arrangement, ListedAnnotationsLeaveOutLinksFieldsPopupsAndReplies)
{
    const pdf::Annotation highlight = make(pdf::AnnotationType::Highlight);
    pdf::addLink(page(), QRectF(10, 10, 10, 10), QUrl(QStringLiteral("https://example.com")));
    pdf::addFormField(page(), pdf::FieldType::Text, QRectF(10, 30, 50, 20), QStringLiteral("f"));
    const pdf::Annotation other = pdf::addAnnotation(state.pdf().page(1),
                                                     pdf::AnnotationType::Square, {1, 1, 5, 5});
    state.addReply(highlight, QStringLiteral("reply"));
    const auto listed = state.listedAnnotations();
    ASSERT_EQ(listed.size(), 2);
    // Entries pair the zero-based page index with the annotation, in page order.
    EXPECT_EQ(listed[0], std::pair(0, highlight));
    EXPECT_EQ(listed[1], std::pair(1, other));
}

TEST_F(Arrangement, ReviewStateIsWrittenAsStateAndModel)
{
    pdf::Annotation note = make(pdf::AnnotationType::Text);
    // This writes to the annotation without going through the state, hence no undo step.
    writeReviewState(note, false);
    EXPECT_EQ(note.stringValue("State"), "None");
    EXPECT_EQ(note.stringValue("StateModel"), "Review");
    EXPECT_FALSE(DocState::reviewState(note));
    EXPECT_FALSE(undo.canUndo());
}

class Bookmarks : public Arrangement {
protected:
    void SetUp() override
    {
        // Without the base setup the state would have no undo manager to register deletions and
        // renames with.
        Arrangement::SetUp();
        root = doc.ensureOutlineRoot();
        for (const char* label : {"One", "Two", "Three"})
            root.insertChild(root.childCount(),
                             doc.createOutlineItem(QString::fromLatin1(label),
                                                   pdf::Destination{doc.page(1), {0, 700}}));
    }
    QStringList labels() const
    {
        QStringList out;
        for (const pdf::OutlineItem& item : root.children())
            out << item.label().value_or(QStringLiteral("<none>"));
        return out;
    }
    // Base members are built first, so state is ready here. This is a handle on its document, not
    // a copy: the outline built through it is the one the state edits.
    pdf::Document doc = state.pdf();
    pdf::OutlineItem root;
};

TEST_F(Bookmarks, DeletionsUndoInReverseToTheirPlacesAndCannotBeRedone)
{
    const pdf::OutlineItem two = root.child(1);
    // The temporary is a second handle on the same item, needed because two is const. The child it
    // gains must come back with its parent.
    pdf::OutlineItem(two).insertChild(0, doc.createOutlineItem(QStringLiteral("Child"), {}));
    const int revision = state.revision();
    // Deleting index 1 and then index 0 leaves Three. Undo runs backwards: One returns to 0, then
    // Two to 1, so each index fits the list at that moment.
    state.deleteBookmark(root.child(1));
    state.deleteBookmark(root.child(0));
    EXPECT_EQ(labels(), QStringList{"Three"});
    EXPECT_EQ(undo.undoMenuTitle(), "Undo Delete Bookmark");
    undo.undo();
    undo.undo();
    EXPECT_EQ(labels(), (QStringList{"One", "Two", "Three"}));
    EXPECT_EQ(root.child(1).childCount(), 1);
    EXPECT_EQ(root.child(1).destination()->pageIndex(), 1);
    EXPECT_FALSE(undo.canRedo());
    EXPECT_EQ(state.revision(), revision + 4);

    state.deleteBookmark(root); // the root stays
    EXPECT_EQ(labels().size(), 3);
}

TEST_F(Bookmarks, RenameUndoesAndRedoes)
{
    // Renaming to the label the item already has is no edit and registers nothing.
    state.renameBookmark(root.child(0), QStringLiteral("One"));
    EXPECT_FALSE(undo.canUndo());

    const int revision = state.revision();
    state.renameBookmark(root.child(0), QStringLiteral("First"));
    undo.undo();
    EXPECT_EQ(root.child(0).label(), "One");
    undo.redo();
    EXPECT_EQ(root.child(0).label(), "First");
    EXPECT_EQ(state.revision(), revision + 3);

    pdf::OutlineItem unlabelled = doc.createOutlineItem(std::nullopt, {});
    root.insertChild(0, unlabelled);
    // No label is not the same as a null string, so this rename counts as an edit. Undo then gives
    // back a present label rather than none, since an empty optional would equal no string.
    state.renameBookmark(unlabelled, QString());
    ASSERT_TRUE(undo.canUndo());
    undo.undo();
    EXPECT_EQ(unlabelled.label(), "");
}
