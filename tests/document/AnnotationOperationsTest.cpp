/*
 * Exercises how DocState adds, deletes and undoes annotations and bookmarks, and how its
 * selection, messages, search results and current tool follow. The fixture wires one DocState to a
 * FakeView and an UndoManager, so a test can act on the state and then read the page, the undo
 * menu titles and the view's call log. An annotation is first put on the page through the pdf
 * layer and then handed to addAnnotation, which stamps it and registers the step. The account name
 * source and the settings are shared beyond one DocState, so the fixture resets them around the
 * tests.
 */
#include "DocStateFixture.h"

#include "document/DocumentController.h"
#include "pdf/Outline.h"
#include "platform/Settings.h"
#include "platform/SystemUser.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

using namespace parvel;
using namespace parvel::test;

namespace {

class AnnotationOperations : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tip is held back once this flag is set, so a flag left by an earlier test would make
        // the first-tip test fail.
        Settings::shared().remove(QStringLiteral("tipMoveResize"));
        // With an empty source the author falls back to SystemUser::fullName(), which is the
        // starting point the author checks rely on.
        DocState::setAccountNameSource({});
        state.setView(&view);
        state.setUndo(&undo);
    }
    // The source is static and outlives the fixture; a lambda left behind would go on signing
    // annotations in later tests.
    void TearDown() override { DocState::setAccountNameSource({}); }

    pdf::Page page(int index) const { return state.pdf().page(index); }
    // Puts the highlight straight on the page, with no undo step of its own, so the first step on
    // the stack comes from the DocState call under test.
    pdf::Annotation highlight(int pageIndex = 0)
    {
        return pdf::addAnnotation(page(pageIndex), pdf::AnnotationType::Highlight,
                                  QRectF(72, 700, 100, 14));
    }
    // A handle stays usable after its annotation has left the page, so this can also be asked
    // after a delete or an undo.
    bool onPage(const pdf::Annotation& a, int pageIndex = 0) const
    {
        return pdf::annotations(page(pageIndex)).contains(a);
    }

    DocState state{numberedFile(3)};
    FakeView view;
    UndoManager undo;
};

} // namespace

TEST_F(AnnotationOperations, AddingStampsAuthorAndDateAndShowsTheTipOnce)
{
    // The handle is const and still shows the author and date stamped later: it refers to the
    // annotation on the page and is not a copy.
    const pdf::Annotation first = highlight();
    state.addAnnotation(first, page(0), true);
    EXPECT_EQ(first.author(), SystemUser::fullName());
    ASSERT_TRUE(first.modificationDate());
    // The stamp lies in the past, so secsTo counts upwards from zero; five seconds leave room for
    // a slow run.
    EXPECT_LE(first.modificationDate()->secsTo(QDateTime::currentDateTime()), 5);
    EXPECT_EQ(state.selected(), first);
    EXPECT_EQ(state.editMessage(), "Tip: drag it to move it, pull a corner to resize it, "
                                   "Backspace deletes it. Right-click for more.");
    EXPECT_TRUE(Settings::shared().boolValue(QStringLiteral("tipMoveResize")));
    EXPECT_EQ(undo.undoMenuTitle(), "Undo Add Highlight");
    // Comparing the whole list also catches a second redraw or a call for another page.
    EXPECT_EQ(view.calls, (QStringList{"annotationsChanged:0"}));
    EXPECT_EQ(state.revision(), 1);

    // The message is cleared first, so anything found after the second add could only have come
    // from that add.
    state.setEditMessage(std::nullopt);
    state.addAnnotation(highlight(), page(0), true);
    EXPECT_EQ(state.editMessage(), std::nullopt);
}

TEST_F(AnnotationOperations, ExistingAuthorAndDateStayAndTheAccountNameComesFirst)
{
    pdf::Annotation kept = highlight();
    const QDateTime then(QDate(2020, 5, 1), QTime(12, 0), QTimeZone::utc());
    kept.setAuthor(QStringLiteral("Reviewer"));
    kept.setModificationDate(then);
    state.addAnnotation(kept, page(0), false);
    EXPECT_EQ(kept.author(), "Reviewer");
    EXPECT_EQ(kept.modificationDate(), then);

    DocState::setAccountNameSource([] { return std::optional<QString>(QStringLiteral("Ada L.")); });
    const pdf::Annotation signedIn = highlight();
    state.addAnnotation(signedIn, page(0), false);
    EXPECT_EQ(signedIn.author(), "Ada L.");

    // A source that is set but returns nothing must fall back to the system user just as an empty
    // source does.
    DocState::setAccountNameSource([] { return std::optional<QString>(); }); // no account loaded
    const pdf::Annotation signedOut = highlight();
    state.addAnnotation(signedOut, page(0), false);
    EXPECT_EQ(signedOut.author(), SystemUser::fullName());
}

TEST_F(AnnotationOperations, UndoRemovesAndRedoPutsBackUnselectedWithTheSameStamp)
{
    const pdf::Annotation a = highlight();
    state.addAnnotation(a, page(0), true);
    // Read after the add, so that the redo can be shown to keep the first stamp instead of signing
    // the annotation again.
    const auto author = a.author();
    const auto date = a.modificationDate();

    ASSERT_TRUE(undo.undo());
    EXPECT_FALSE(onPage(a));
    EXPECT_EQ(state.selected(), std::nullopt);
    EXPECT_EQ(undo.redoMenuTitle(), "Redo Add Highlight");

    ASSERT_TRUE(undo.redo());
    EXPECT_TRUE(onPage(a));
    EXPECT_EQ(state.selected(), std::nullopt);
    EXPECT_EQ(a.author(), author);
    EXPECT_EQ(a.modificationDate(), date);
    EXPECT_EQ(undo.undoMenuTitle(), "Undo Add Highlight");
    // The add, the undo and the redo each raise the revision by one, which gives 3.
    EXPECT_EQ(state.revision(), 3);
}

TEST_F(AnnotationOperations, RemovingClearsOnlyItsOwnSelectionAndUndoBringsItBack)
{
    const pdf::Annotation selected = highlight();
    const pdf::Annotation other = highlight(1);
    state.addAnnotation(selected, page(0), true);
    state.addAnnotation(other, page(1), false);
    EXPECT_EQ(state.selected(), selected); // adding unselected leaves the selection alone

    state.removeAnnotation(other, page(1));
    EXPECT_EQ(state.selected(), selected);
    EXPECT_EQ(undo.undoMenuTitle(), "Undo Delete");
    state.removeAnnotation(selected, page(0));
    EXPECT_EQ(state.selected(), std::nullopt);
    EXPECT_FALSE(onPage(selected));

    // The latest step is the deletion of the selected highlight, so this undo restores that one;
    // the selection it had is not restored with it.
    undo.undo();
    EXPECT_TRUE(onPage(selected));
    EXPECT_EQ(state.selected(), std::nullopt);
}

TEST_F(AnnotationOperations, WithoutUndoManagerTheChangeStillHappens)
{
    // The fixture's manager stays alive but detached, so an empty stack at the end shows that no
    // step went to it.
    state.setUndo(nullptr);
    const pdf::Annotation a = highlight();
    state.addAnnotation(a, page(0), false);
    state.removeAnnotation(a, page(0));
    EXPECT_FALSE(onPage(a));
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(AnnotationOperations, DeleteSelectionRemovesTheSelectedAnnotation)
{
    EXPECT_FALSE(state.canDeleteSelection());
    state.deleteSelection(); // nothing selected: nothing happens
    EXPECT_FALSE(undo.canUndo());

    const pdf::Annotation a = highlight();
    state.addAnnotation(a, page(0), true);
    EXPECT_TRUE(state.canDeleteSelection());
    state.deleteSelection();
    EXPECT_FALSE(onPage(a));
    EXPECT_FALSE(state.canDeleteSelection());

    // In pages mode the answer depends on the selected pages, so it stays false until a page is
    // chosen.
    state.setMode(DocState::Mode::pages);
    EXPECT_FALSE(state.canDeleteSelection());
    state.setSelectedPages({1});
    EXPECT_TRUE(state.canDeleteSelection());
}

TEST_F(AnnotationOperations, ToastUndoesTheStepItAnnounced)
{
    const pdf::Annotation a = highlight();
    state.addAnnotation(a, page(0), true);
    const int revision = state.revision();
    // Without an action of its own, the toast binds its button to the latest step, here the add.
    state.toast(QStringLiteral("Highlighted."));
    ASSERT_TRUE(state.toastUndo());
    EXPECT_EQ(state.toastUndo()->message, "Highlighted.");
    EXPECT_EQ(state.editMessage(), "Highlighted.");

    state.toastUndo()->run();
    EXPECT_FALSE(onPage(a));
    EXPECT_EQ(state.selected(), std::nullopt);
    EXPECT_GT(state.revision(), revision);
    // The step it announced is undone: the button goes rather than undo something older.
    EXPECT_FALSE(state.toastUndo());
}

TEST_F(AnnotationOperations, ToastButtonGoesOnceANewerStepExists)
{
    const pdf::Annotation first = highlight();
    state.addAnnotation(first, page(0), false);
    state.toast(QStringLiteral("Added."));
    // Keeps the offer as a visible button would, so it can still be run after the state has
    // withdrawn it.
    const auto stale = state.toastUndo();
    ASSERT_TRUE(stale);

    const pdf::Annotation second = highlight();
    state.addAnnotation(second, page(0), false);
    EXPECT_FALSE(state.toastUndo());
    stale->run(); // a button that was still on screen must not undo the newer step
    EXPECT_TRUE(onPage(first));
    EXPECT_TRUE(onPage(second));
}

TEST_F(AnnotationOperations, ToastWithItsOwnActionOrNothingToUndo)
{
    int ran = 0;
    // A toast that brings its own action offers that action and needs no step on the undo stack.
    state.toast(QStringLiteral("Compressed."), [&] { ++ran; });
    ASSERT_TRUE(state.toastUndo());
    state.toastUndo()->run();
    EXPECT_EQ(ran, 1);

    // With no step to undo, the message comes without a button.
    state.setUndo(nullptr);
    state.toast(QStringLiteral("Done."));
    EXPECT_EQ(state.editMessage(), "Done.");
    EXPECT_FALSE(state.toastUndo());
}

TEST_F(AnnotationOperations, BookmarksKeepPageOrderAndTheirUndoCannotBeRedone)
{
    // This handle shares the state's document, so pages and outline items made through it are
    // there when addBookmark looks for its place.
    pdf::Document doc = state.pdf();
    // Five pages added to the first three give indexes 0 to 7, so the bookmark for page 7 has a
    // real target.
    for (int i = 0; i < 5; ++i)
        doc.insertBlankPage(doc.pageCount(), QSizeF(612, 792));
    pdf::OutlineItem root = doc.ensureOutlineRoot();
    for (int pageIndex : {1, 3, 3, 7}) {
        root.insertChild(root.childCount(),
                         doc.createOutlineItem(QString::number(pageIndex),
                                               pdf::Destination{doc.page(pageIndex), {0, 792}}));
    }
    // Among pages 1, 3, 3, 7 the new bookmark goes behind both entries for page 3 and before the
    // one for 7, at child index 3.
    state.addBookmark(QStringLiteral("New"), 3);
    ASSERT_EQ(root.childCount(), 5);
    EXPECT_EQ(root.child(3).label(), "New");
    const auto destination = root.child(3).destination();
    ASSERT_TRUE(destination);
    EXPECT_EQ(destination->pageIndex(), 3);
    // Page 3 is the first blank page inserted above, 792 high, so this point is its top left
    // corner.
    EXPECT_EQ(destination->point, QPointF(0, 792));
    EXPECT_EQ(undo.undoMenuTitle(), "Undo Add Bookmark");

    const int revision = state.revision();
    undo.undo();
    EXPECT_EQ(root.childCount(), 4);
    EXPECT_FALSE(undo.canRedo());
    EXPECT_EQ(state.revision(), revision + 1);

    // Page 99 does not exist, so no bookmark and no step may appear. The stack is empty here
    // because the earlier bookmark was already undone.
    state.addBookmark(QStringLiteral("Nowhere"), 99);
    EXPECT_EQ(root.childCount(), 4);
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(AnnotationOperations, FirstBookmarkCreatesTheOutline)
{
    EXPECT_TRUE(state.pdf().outlineRoot().isNull());
    state.addBookmark(QStringLiteral("Start"), 0);
    const pdf::OutlineItem root = state.pdf().outlineRoot();
    ASSERT_FALSE(root.isNull());
    ASSERT_EQ(root.childCount(), 1);
    EXPECT_EQ(root.child(0).label(), "Start");
}

TEST_F(AnnotationOperations, FindNextWrapsBothWays)
{
    QList<pdf::Selection> results;
    for (int i = 0; i < 3; ++i)
        results << pdf::Selection::fromRange(page(i), 0, 4); // "Page" of "Page N"
    state.setResults(results);
    // Starting on the last of three results, +1 wraps from 2 to 0, and the later -1 wraps from 0
    // back to 2.
    state.setResultIndex(2);
    state.findNext(+1);
    EXPECT_EQ(state.resultIndex(), 0);
    EXPECT_EQ(view.currentMatch, 0);
    EXPECT_EQ(view.shownMatches.size(), 3);
    EXPECT_TRUE(view.calls.contains("flash:0"));
    EXPECT_EQ(view.flashed, results.first().bounds(page(0)));
    // Guards the comparison above, which would also hold if both rectangles were empty.
    EXPECT_FALSE(view.flashed.isEmpty());
    state.findNext(-1);
    EXPECT_EQ(state.resultIndex(), 2);

    state.showResult(7); // past the end: highlights go, the index stays
    EXPECT_EQ(state.resultIndex(), 2);
    EXPECT_TRUE(view.shownMatches.isEmpty());

    // A wrap by the number of results would divide by zero here; the index has to stay as it was.
    state.setResults({});
    state.findNext(+1);
    EXPECT_EQ(state.resultIndex(), 2);
}

TEST_F(AnnotationOperations, BackToSelectToolTakesALateSignToolAway)
{
    state.setMark(Mark::sign);
    state.backToSelectTool();
    EXPECT_EQ(state.mark(), Mark::select);
    state.setMark(Mark::sign); // the click that placed the signature switches it on again
    // qWait keeps the event loop running, which a delayed switch back to the select tool needs; a
    // plain sleep would block it.
    QTest::qWait(400);
    EXPECT_EQ(state.mark(), Mark::select);
}

TEST(DocStateDocument, NsDocumentIsTheControllersDocumentForTheWindow)
{
    DocumentController controller;
    OpenDocument* document = controller.newDocument();
    ASSERT_NE(document, nullptr);
    DocState state(document->file());
    EXPECT_EQ(state.nsDocument(controller), nullptr); // no page view yet
    {
        // The view lives in an inner scope so that it is destroyed before the state, which must
        // then notice that it has gone.
        FakeView view;
        state.setView(&view);
        EXPECT_EQ(state.nsDocument(controller), document);
        // Sharing the view is not enough: this state holds another file, so the controller's
        // document is not its own.
        DocState stranger(numberedFile(1));
        stranger.setView(&view);
        EXPECT_EQ(stranger.nsDocument(controller), nullptr);
    }
    EXPECT_EQ(state.nsDocument(controller), nullptr); // the view is gone
}

TEST_F(AnnotationOperations, StepIsNamedAfterTheToolThatMakesTheAnnotation)
{
    pdf::Annotation arrow =
        pdf::addAnnotation(page(0), pdf::AnnotationType::Line, QRectF(10, 10, 100, 100));
    // Arrows and lines share one annotation type, so only the line ending can tell the two step
    // names apart.
    arrow.setLineStyles(pdf::LineEnding::None, pdf::LineEnding::ClosedArrow);
    state.addAnnotation(arrow, page(0), false);
    EXPECT_EQ(undo.undoMenuTitle(), "Undo Add Arrow");

    const pdf::Annotation line =
        pdf::addAnnotation(page(0), pdf::AnnotationType::Line, QRectF(10, 10, 100, 100));
    state.addAnnotation(line, page(0), false);
    EXPECT_EQ(undo.undoMenuTitle(), "Undo Add Line");

    // A link gets no name of its own in the title and falls back to the general "annotation".
    const pdf::Annotation link =
        pdf::addLink(page(0), QRectF(10, 10, 50, 20), QUrl(QStringLiteral("https://example.com")));
    state.addAnnotation(link, page(0), false);
    EXPECT_EQ(undo.undoMenuTitle(), "Undo Add annotation");
}

TEST_F(AnnotationOperations, ToastShownInsideItsGroupUndoesTheWholeGroup)
{
    const pdf::Annotation a = highlight();
    const pdf::Annotation b = highlight(1);
    {
        // The group stays open until this object leaves the block, so the toast is raised before
        // the step it must undo is complete.
        auto group = UndoManager::group(&undo, QStringLiteral("Add Marks"));
        state.addAnnotation(a, page(0), false);
        state.addAnnotation(b, page(1), false);
        state.toast(QStringLiteral("Two marks added."));
    }
    ASSERT_TRUE(state.toastUndo());
    state.toastUndo()->run();
    EXPECT_FALSE(onPage(a));
    EXPECT_FALSE(onPage(b, 1));
    EXPECT_FALSE(undo.canUndo());
}
