/*
 * Swaps a page of an open document for a page of another PDF and checks that what pointed at the
 * old page follows: form fields, links, bookmarks, view and undo. The first tests call replacePage
 * directly; the later ones go through runPageEdit, which waits for a coroutine that delivers new
 * PDF bytes and then swaps the page in. The fixture's two documents differ only in the second
 * page's text, so a text check tells which page is in place. Form fields are read back from the
 * saved bytes with qpdf, not from the open document's objects.
 */
#include "DocStateFixture.h"
#include "textengine/AwaitTask.h"

#include "fixtures/PdfTools.h"
#include "pdf/Annotation.h"
#include "pdf/Document.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QJsonArray>
#include <QTest>

#include <chrono>

using namespace parvel;
using namespace parvel::test;
using namespace std::chrono_literals;

namespace {

using fixtures::Annotation;
using fixtures::PageSpec;
using fixtures::TextRun;

// Three pages: the first links to the second, the second holds a text field "name", and a
// bookmark leads to the second. `secondText` is the second page's text.
QByteArray formDocument(const std::string& secondText)
{
    fixtures::PdfBuilder builder;
    PageSpec first;
    first.texts = {TextRun{72, 720, "First page"}};
    // Page indexes count from 0, so the 1 here and in the outline below both mean the second page.
    first.annotations = {Annotation::link({72, 600, 200, 620}, 1)};
    PageSpec second;
    second.texts = {TextRun{72, 720, secondText}};
    second.annotations = {Annotation::textField({72, 500, 272, 520}, "name", "Ann")};
    PageSpec third;
    third.texts = {TextRun{72, 720, "Third page"}};
    builder.addPage(first).addPage(second).addPage(third);
    builder.setOutline({fixtures::OutlineItem{"Second", 1, 792, {}}});
    return builder.build();
}

// Reads the saved document with qpdf: for each field of /AcroForm/Fields, its name and the
// index of the page its widget lies on (-1 for a page outside the page tree).
QList<std::pair<QString, int>> savedFields(const DocState& state)
{
    const QByteArray bytes = state.file()->snapshot();
    const fixtures::QpdfObjects objects(bytes);
    // The references come in page order, so a reference's position in this list is its page index.
    const QStringList pages = objects.pages();
    const QJsonObject form = objects.resolve(objects.root().value("/AcroForm")).toObject();
    QList<std::pair<QString, int>> fields;
    for (const QString& ref : objects.refsOf(form.value("/Fields"))) {
        const QJsonObject field = objects.dict(ref);
        // qpdf's JSON writes a text string with a two-character prefix, so "u:name" becomes "name"
        // here.
        fields.append({field.value("/T").toString().remove(0, 2),
                       int(pages.indexOf(field.value("/P").toString()))});
    }
    return fields;
}

// Gives the page index that the first link on page 0 leads to. Without a link it gives -2, which
// is no page index, so a link lost in a swap fails the comparison with 1.
int linkTargetOfFirstPage(const DocState& state)
{
    for (const pdf::Annotation& a : pdf::annotations(state.pdf().page(0))) {
        if (a.subtype() == QStringLiteral("Link"))
            return a.linkTarget().pageIndex;
    }
    return -2;
}

// Follows the first top-level bookmark to its page. The outline must have at least one entry,
// since front() needs a non-empty list; a bookmark without a destination gives a
// default-constructed page.
pdf::Page bookmarkPage(const DocState& state)
{
    const std::optional<pdf::Destination> d =
        state.pdf().outlineRoot().children().front().destination();
    return d ? d->page : pdf::Page();
}

// Gives each test a fresh document wired to a fake view and an undo manager of its own, so
// recorded calls and undo names come from that test alone.
class PageSwap : public ::testing::Test {
protected:
    void SetUp() override
    {
        state.setView(&view);
        state.setUndo(&undo);
    }

    DocState state{PDFFile::read(formDocument("Old text"), QStringLiteral("form.pdf"))};
    // Plays the document the text engine sends back: the same three pages, with new text on the
    // second.
    pdf::Document answer = pdf::Document::openData(formDocument("New text"));
    FakeView view;
    UndoManager undo;
};

TEST_F(PageSwap, FormBookmarksAndLinksFollowTheSwapAndItsUndo)
{
    // Kept from before the swap: the swap must put in a page that differs from this one, and undo
    // must bring back one equal to it.
    const pdf::Page old = state.pdf().page(1);
    const QList<std::pair<QString, int>> before = savedFields(state);
    // Checked before the swap, because the later comparisons with `before` would also hold if the
    // field had never been found.
    ASSERT_EQ(before, (QList<std::pair<QString, int>>{{"name", 1}}));

    // The incoming page brings a field "name" from a form of its own. A copy added beside the old
    // field would show as a second entry in savedFields, and a widget left on the old page as
    // {"name", -1}.
    ASSERT_TRUE(state.replacePage(1, answer.page(1), "Edit Text"));
    const pdf::Page swapped = state.pdf().page(1);
    EXPECT_NE(swapped, old);
    EXPECT_TRUE(swapped.text().contains("New text"));
    EXPECT_EQ(state.pdf().pageCount(), 3);
    // One field of the same name, on the page now in the document: not a renamed copy, and
    // none left behind on the page that went.
    EXPECT_EQ(savedFields(state), before);
    EXPECT_EQ(linkTargetOfFirstPage(state), 1);
    // Compares the page itself, not its index, so a bookmark still holding the page that went
    // would fail.
    EXPECT_EQ(bookmarkPage(state), swapped);
    EXPECT_EQ(undo.undoActionName(), "Edit Text");
    EXPECT_EQ(fixtures::qpdfCheckFailure(state.file()->snapshot()), QString());

    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(state.pdf().page(1), old);
    EXPECT_TRUE(state.pdf().page(1).text().contains("Old text"));
    EXPECT_EQ(savedFields(state), before);
    EXPECT_EQ(linkTargetOfFirstPage(state), 1);
    EXPECT_EQ(bookmarkPage(state), old);
    EXPECT_EQ(undo.redoActionName(), "Edit Text");

    // Redo must put back the same page the first swap put in, since the bookmark is compared with
    // `swapped` again.
    ASSERT_TRUE(undo.redo());
    EXPECT_EQ(state.pdf().page(1), swapped);
    EXPECT_EQ(savedFields(state), before);
    EXPECT_EQ(bookmarkPage(state), swapped);
}

// For each field of /AcroForm/Fields in the saved document: its name, and the indexes of the
// pages its widgets (its kids) lie on.
QList<std::pair<QString, QList<int>>> savedFieldWidgets(const DocState& state)
{
    const fixtures::QpdfObjects objects(state.file()->snapshot());
    const QStringList pages = objects.pages();
    const QJsonObject form = objects.resolve(objects.root().value("/AcroForm")).toObject();
    QList<std::pair<QString, QList<int>>> fields;
    for (const QString& ref : objects.refsOf(form.value("/Fields"))) {
        const QJsonObject field = objects.dict(ref);
        QList<int> onPages;
        // A field with several widgets has them as separate dictionaries under /Kids, each with
        // its own /P, which is why savedFields can't be used for it. Pages are listed in the order
        // of the kids, so comparing with {0, 1} also fixes that order.
        for (const QString& kid : objects.refsOf(field.value("/Kids")))
            onPages << int(pages.indexOf(objects.dict(kid).value("/P").toString()));
        fields.append({field.value("/T").toString().remove(0, 2), onPages});
    }
    return fields;
}

TEST_F(PageSwap, AFieldWithWidgetsOnSeveralPagesStaysOneField)
{
    // Both pages carry a text field "total". In the saved form this is one field with a widget on
    // each page, {"total", {0, 1}}, which the ASSERT below confirms before the swap.
    const auto document = [](const std::string& secondText) {
        PageSpec first;
        first.annotations = {Annotation::textField({72, 500, 272, 520}, "total", "12")};
        PageSpec second;
        second.texts = {TextRun{72, 720, secondText}};
        second.annotations = {Annotation::textField({72, 400, 272, 420}, "total", "12")};
        return fixtures::PdfBuilder().addPage(first).addPage(second).build();
    };
    // This test uses a document of its own and borrows only the undo manager from the fixture; no
    // view is set on it.
    DocState shared{PDFFile::read(document("Old text"), QStringLiteral("shared.pdf"))};
    shared.setUndo(&undo);
    const pdf::Document rewritten = pdf::Document::openData(document("New text"));
    const QList<std::pair<QString, QList<int>>> before = {{"total", {0, 1}}};
    ASSERT_EQ(savedFieldWidgets(shared), before);

    ASSERT_TRUE(shared.replacePage(1, rewritten.page(1), "Edit Text"));
    EXPECT_TRUE(shared.pdf().page(1).text().contains("New text"));
    // The old widget of page 1 goes and the new page's widget must join the field that still has
    // its other widget on page 0. A field of its own would show as a second "total" entry.
    EXPECT_EQ(savedFieldWidgets(shared), before);
    EXPECT_EQ(fixtures::qpdfCheckFailure(shared.file()->snapshot()), QString());

    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(savedFieldWidgets(shared), before);
    ASSERT_TRUE(undo.redo());
    EXPECT_EQ(savedFieldWidgets(shared), before);
}

TEST_F(PageSwap, LinksOnTheNewPageLeadToThisDocumentsPages)
{
    // The incoming link points at a page of `answer`; after the swap it must lead to index 1 of
    // the document it now lies in.
    ASSERT_TRUE(state.replacePage(0, answer.page(0), "Edit Text"));
    EXPECT_EQ(linkTargetOfFirstPage(state), 1);
}

TEST_F(PageSwap, SwapBumpsRevisionDeselectsAndRefusesMissingPages)
{
    // The selected annotation lies on the page about to be replaced, so it must not stay selected
    // once that page is gone.
    state.setSelected(pdf::annotations(state.pdf().page(1)).front());
    const int revision = state.revision();
    // Valid indexes are 0 to 2, so 3 is the first past the end and -1 the last before the start. A
    // refused swap must leave both the revision and the undo stack alone.
    EXPECT_FALSE(state.replacePage(3, answer.page(1), "Edit Text"));
    EXPECT_FALSE(state.replacePage(-1, answer.page(1), "Edit Text"));
    EXPECT_EQ(state.revision(), revision);
    EXPECT_FALSE(undo.canUndo());

    ASSERT_TRUE(state.replacePage(1, answer.page(1), "Edit Text"));
    EXPECT_EQ(state.revision(), revision + 1);
    EXPECT_FALSE(state.selected().has_value());
}

TEST_F(PageSwap, ViewStaysWhereItWas)
{
    // Showing the swapped page: the view follows the new page to the same point. Showing
    // another page: it stays there.
    for (const int shownPage : {1, 2}) {
        SCOPED_TRACE(shownPage);
        // Emptied in each turn, so that the size of 1 below counts this swap's move alone.
        view.wentTo.clear();
        // The page is looked up again in each turn, because the first swap has already put another
        // page at index 1.
        view.shown = pdf::Destination{state.pdf().page(shownPage), QPointF(30, 400)};
        ASSERT_TRUE(state.replacePage(1, answer.page(1), "Edit Text"));
        ASSERT_EQ(view.wentTo.size(), 1);
        // For shownPage 1 this is the page just swapped in; for 2 it is the page that was showing
        // before.
        EXPECT_EQ(view.wentTo.front().page, state.pdf().page(shownPage));
        EXPECT_EQ(view.wentTo.front().point, QPointF(30, 400));
        EXPECT_TRUE(view.calls.contains("layoutDocumentView"));
    }
}

TEST_F(PageSwap, ALaterSwapKeepsItsFreeze)
{
    ASSERT_TRUE(state.replacePage(1, answer.page(1), "Edit Text"));
    const pdf::Page first = state.pdf().page(1);
    EXPECT_EQ(view.frozen, first);
    QTest::qWait(DocState::pageFreezeMs / 2);
    ASSERT_TRUE(state.replacePage(1, answer.page(1), "Edit Text"));
    const pdf::Page second = state.pdf().page(1);
    EXPECT_EQ(view.frozen, second);
    // About pageFreezeMs + 100 ms have now passed since the first swap, but only pageFreezeMs / 2
    // + 100 since the second. If the first swap's timer ended whatever freeze it found, the view
    // would be unfrozen here.
    QTest::qWait(DocState::pageFreezeMs / 2 + 100); // the first freeze's end has come
    EXPECT_EQ(view.frozen, second);
    // The second freeze ends in its turn (later on a busy machine).
    EXPECT_TRUE(waitUntil([&] { return view.frozen.isNull(); }));
}

// ---- engine page edits

// An engine call that answers after the event loop ran, after `meanwhile` has had its turn.
QCoro::Task<QByteArray> engineAnswer(QByteArray data, std::function<void()> meanwhile,
                                     QString failure)
{
    // Suspends here, so `meanwhile` runs after the edit has begun and before its answer arrives.
    // The parameters are taken by value because the coroutine goes on after the caller's
    // expression has ended, when references to temporaries would dangle.
    co_await QCoro::sleepFor(5ms);
    if (meanwhile)
        meanwhile();
    // Thrown inside the coroutine, so the failure reaches whoever awaits the task, not the code
    // that called this function.
    if (!failure.isEmpty())
        throw TextEngine::Failure(failure);
    co_return data;
}

TEST_F(PageSwap, PageEditSwapsInTheAnswerAndClearsSelections)
{
    const QByteArray data = formDocument("New text");
    state.setSelectedBlocks({textBlock("b1", "x")});
    state.setSelectedImage(pageImage("i1"));
    // runPageEdit takes a callable rather than a running task, so it can turn an edit down without
    // calling the engine; OneEngineEditAtATime counts on that.
    const bool swapped = waitOrThrow(state.runPageEdit(
        1, "Move Picture", [data] { return engineAnswer(data, {}, {}); }));
    EXPECT_TRUE(swapped);
    EXPECT_TRUE(state.pdf().page(1).text().contains("New text"));
    EXPECT_EQ(undo.undoActionName(), "Move Picture");
    EXPECT_TRUE(state.selectedBlocks().isEmpty());
    EXPECT_FALSE(state.selectedImage().has_value());
    EXPECT_FALSE(state.busy());
    EXPECT_TRUE(view.calls.contains("clearBlockSnapshots"));
    ASSERT_TRUE(undo.undo());
    EXPECT_TRUE(state.pdf().page(1).text().contains("Old text"));
}

TEST_F(PageSwap, PageEditFailuresChangeNothing)
{
    const QByteArray data = formDocument("New text");
    // A valid PDF that has no page at index 1, the page being edited.
    const QByteArray onePage = fixtures::PdfBuilder().addNumberedPages(1).build();
    const QString changed = "The page changed while this edit was being made, so the edit "
                            "wasn't applied. Try it again.";
    struct Case {
        const char* name;
        QByteArray data;
        std::function<void()> meanwhile;
        QString failure;
        // nullopt means that the edit is given up without a message.
        std::optional<QString> message;
    };
    // The cases run in order on one document. After the fourth has moved the last page to the
    // front, index 1 holds another page, and the fifth case starts from there.
    const QList<Case> cases = {
        {"engine fails", data, {}, "no such picture", "That change couldn't be made: no such picture"},
        {"not a PDF", "garbage", {}, {}, std::nullopt},
        {"page missing", onePage, {}, {}, std::nullopt},
        {"pages moved meanwhile", data, [this] { state.movePages({2}, 0); }, {}, changed},
        {"annotation added meanwhile", data,
         [this] {
             // Changes the page directly, not through a method of `state`; the edit must be
             // refused even so.
             pdf::addAnnotation(state.pdf().page(1), pdf::AnnotationType::Square,
                                QRectF(10, 10, 20, 20));
         },
         {}, changed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.setEditMessage(std::nullopt);
        // movePages may leave an undo step of its own, which would otherwise carry over into the
        // next case.
        undo.removeAllActions();
        const bool swapped = waitOrThrow(state.runPageEdit(
            1, "Move Picture",
            [&c] { return engineAnswer(c.data, c.meanwhile, c.failure); }));
        EXPECT_FALSE(swapped);
        EXPECT_EQ(state.editMessage(), c.message);
        EXPECT_FALSE(state.busy());
        EXPECT_FALSE(state.engineEditing());
        // Compares the name instead of expecting an empty undo stack, since `meanwhile` may have
        // made a step that rightly stays.
        EXPECT_NE(undo.undoActionName(), "Move Picture");
        EXPECT_FALSE(state.pdf().page(1).text().contains("New text"));
    }
}

TEST_F(PageSwap, OneEngineEditAtATime)
{
    const QByteArray data = formDocument("New text");
    int calls = 0;
    // The task starts at once: busy() is already true below, before anything has awaited it. Its
    // lambda captures by reference, which holds because the task is awaited before `data` and
    // `calls` go out of scope.
    QCoro::Task<bool> first = state.runPageEdit(1, "Move Picture", [&] {
        ++calls;
        return engineAnswer(data, {}, {});
    });
    EXPECT_TRUE(state.busy());
    // Aimed at another page on purpose: the limit is one engine edit per document, not per page.
    const bool second = waitOrThrow(state.runPageEdit(0, "Move Picture", [&] {
        ++calls;
        return engineAnswer(data, {}, {});
    }));
    EXPECT_FALSE(second);
    EXPECT_EQ(state.editMessage(), "Another change to this document's text is still being made. "
                                   "Try again when it's done.");
    // The refused edit must not disturb the running one. A count of 1 shows that the second
    // callable was never invoked.
    EXPECT_TRUE(waitOrThrow(std::move(first)));
    EXPECT_EQ(calls, 1);
}

} // namespace
