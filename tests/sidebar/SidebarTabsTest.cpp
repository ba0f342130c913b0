/*
 * Drives the document sidebar and its notes, outline and search views against small PDFs built in
 * memory. A test typically builds a Window, hands its state to a view, then changes one side and
 * checks that the other follows. Marks and search results come in asynchronously, so rows are
 * counted after waitForRows() or searchDone(). Annotations added straight to the PDF bypass
 * DocState, and bumpRevision() is what makes an open notes list look for them again.
 */
#include "document/DocRegistry.h"
#include "document/DocState.h"
#include "document/Mark.h"
#include "document/PDFFile.h"
#include "document/UndoManager.h"
#include "fixtures/PdfBuilder.h"
#include "pdf/Annotation.h"
#include "pdf/Document.h"
#include "sidebar/DocSidebar.h"
#include "sidebar/NotesList.h"
#include "sidebar/OutlineList.h"
#include "sidebar/SearchPanel.h"
#include "sidebar/Thumbnails.h"

#include <QAbstractButton>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>

namespace parvel {
namespace {

// A document with its undo manager, ready for a view. undo is declared before state, so it is
// built first and destroyed last, and the address given to state stays good for as long as state
// lives. The registry is handed the address of state too, so a Window has to stay where it was
// built.
struct Window {
    explicit Window(const QByteArray& pdf) : state(PDFFile::read(pdf, QStringLiteral("doc.pdf")))
    {
        state.setUndo(&undo);
        DocRegistry::registerState(&state);
    }
    UndoManager undo;
    DocState state;
};

// Three pages; page 1 says "quarterly results" at the top, page 3 has "alpha beta" twice.
QByteArray textPDF()
{
    fixtures::PdfBuilder builder;
    fixtures::PageSpec one;
    // The place matters to the notes tests: a highlight at {70, 715, 110, 20} spans x 70 to 180
    // and y 715 to 735, which takes in a line that starts at 72, 720.
    one.texts.push_back({72, 720, "quarterly results", 12});
    builder.addPage(one);
    fixtures::PageSpec two;
    two.texts.push_back({72, 720, "nothing here", 12});
    builder.addPage(two);
    fixtures::PageSpec three;
    // The word "alpha" stands once in each of this page's two lines, which gives the search test
    // its two results. The second line is also the context text expected of the second result.
    three.texts.push_back({72, 720, "alpha beta gamma", 12});
    three.texts.push_back({72, 600, "second alpha line", 12});
    builder.addPage(three);
    return builder.build();
}

// Runs the event loop until the state stops searching, for 5 seconds at most. It returns true at
// once when no search is under way and false on a timeout, so callers assert on the result before
// they look at any matches.
bool searchDone(DocState& state)
{
    return QTest::qWaitFor([&] { return !state.isSearching(); }, 5000);
}

TEST(SidebarFrame, tabsSwitchWithTheStateAndOnlyTheCurrentViewExists)
{
    Window window(textPDF());
    DocSidebar sidebar(window.state);
    EXPECT_TRUE(qobject_cast<Thumbnails*>(sidebar.content()));
    EXPECT_TRUE(sidebar.tabButton(SidebarTab::pages)->isChecked());
    EXPECT_TRUE(sidebar.accountCard());

    // Set from elsewhere: the content and the highlighted button follow together.
    window.state.setSidebar(SidebarTab::notes);
    EXPECT_TRUE(qobject_cast<NotesList*>(sidebar.content()));
    EXPECT_TRUE(sidebar.tabButton(SidebarTab::notes)->isChecked());
    EXPECT_FALSE(sidebar.tabButton(SidebarTab::pages)->isChecked());
    // Counted without running the event loop first, so a view that was merely hidden, or still
    // hung under the sidebar waiting for a deferred delete, would be found here.
    EXPECT_EQ(sidebar.findChildren<Thumbnails*>().size(), 0);

    // Clicking the current tab keeps it current and tells nobody.
    QSignalSpy changed(&window.state, &DocState::sidebarChanged);
    sidebar.tabButton(SidebarTab::notes)->click();
    EXPECT_EQ(changed.size(), 0);
    // A checkable button on its own switches off at a second click, so the missing signal alone
    // would not show that the tab is still highlighted.
    EXPECT_TRUE(sidebar.tabButton(SidebarTab::notes)->isChecked());

    // Leaving a tab and coming back starts its view afresh.
    sidebar.tabButton(SidebarTab::outline)->click();
    EXPECT_EQ(window.state.sidebar(), SidebarTab::outline);
    auto* outline = qobject_cast<OutlineList*>(sidebar.content());
    ASSERT_TRUE(outline);
    outline->nameField()->setText(QStringLiteral("half typed"));
    sidebar.tabButton(SidebarTab::search)->click();
    sidebar.tabButton(SidebarTab::outline)->click();
    // The earlier pointer belonged to the view that went when the search tab opened, so the
    // content has to be asked for again.
    outline = qobject_cast<OutlineList*>(sidebar.content());
    ASSERT_TRUE(outline);
    EXPECT_TRUE(outline->nameField()->text().isEmpty());
}

// setAppIcon() is static and reaches sidebars made later, so the icon outlasts this test. The null
// check before it holds only while nothing else in the process has set an icon.
TEST(SidebarFrame, theAppIconComesWhenSetToHeadersMadeBeforeAndAfter)
{
    // Gives a null image both when the header has no icon label and when the label has no pixmap.
    // The checks after setAppIcon() tell the two apart, as they need a label that really shows
    // red.
    const auto iconOf = [](DocSidebar& sidebar) {
        auto* label = sidebar.findChild<QLabel*>(QStringLiteral("appIcon"));
        return label ? label->pixmap().toImage() : QImage();
    };
    Window window(textPDF());
    auto early = std::make_unique<DocSidebar>(window.state);
    DocSidebar before(window.state);
    EXPECT_TRUE(iconOf(before).isNull()); // not looked up while the first window is made
    early.reset();                        // a header gone before the icon comes is left alone

    QPixmap red(20, 20);
    red.fill(Qt::red);
    DocSidebar::setAppIcon(QIcon(red));
    const QImage shown = iconOf(before);
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.pixelColor(10, 10), QColor(Qt::red));
    DocSidebar after(window.state);
    EXPECT_EQ(iconOf(after).pixelColor(10, 10), QColor(Qt::red));
}

TEST(NotesTab, rowsTellWhatEachMarkIsAbout)
{
    Window window(textPDF());
    pdf::Document doc = window.state.pdf();
    const pdf::Page first = doc.page(0);
    // Without text the contents are never set, while an empty QString sets them to an empty
    // string. The empty text box case relies on that difference: contents that exist but say
    // nothing must still fall back to the label.
    const auto add = [&](pdf::AnnotationType type, QRectF bounds,
                         std::optional<QString> text = {}) {
        pdf::Annotation a = pdf::addAnnotation(first, type, bounds);
        if (text)
            a.setContents(text);
        return a;
    };
    struct Case {
        const char* what;
        pdf::Annotation annotation;
        QString text;
        QString symbol;
    };
    // A row's text has several sources: the page's words under a highlight, the annotation's own
    // contents, or the mark's label when there are no words. The highlight at 300, 300 lies away
    // from the page's one line and so gets the label. A stamp gets a general text and symbol
    // instead of a mark's.
    const Case cases[] = {
        {"highlight over words", add(pdf::AnnotationType::Highlight, {70, 715, 110, 20}),
         QStringLiteral("quarterly results"), icon(Mark::highlight)},
        {"highlight over nothing", add(pdf::AnnotationType::Highlight, {300, 300, 50, 20}),
         label(Mark::highlight), icon(Mark::highlight)},
        {"note with words",
         add(pdf::AnnotationType::Text, {10, 10, 20, 20}, QStringLiteral("check this")),
         QStringLiteral("check this"), icon(Mark::note)},
        {"note without words", add(pdf::AnnotationType::Text, {40, 10, 20, 20}), label(Mark::note),
         icon(Mark::note)},
        {"text box left empty", add(pdf::AnnotationType::FreeText, {70, 10, 80, 20}, QString()),
         label(Mark::text), icon(Mark::text)},
        {"stamp", add(pdf::AnnotationType::Stamp, {200, 100, 80, 40}), QStringLiteral("Annotation"),
         QStringLiteral("pencil")},
    };
    for (const Case& c : cases) {
        // Both functions work on the annotation alone, so no list, worker or revision is needed
        // here.
        EXPECT_EQ(NotesList::rowText(c.annotation), c.text) << c.what;
        EXPECT_EQ(NotesList::rowSymbol(c.annotation), c.symbol) << c.what;
    }
}

// The rows are found on a worker: waits until they are all in.
void waitForRows(NotesList& notes)
{
    // With no listing under way there is no signal left to wait for, and the spy would sit out its
    // 20 seconds and fail. No events run between this check and the making of the spy.
    if (!notes.isListing())
        return;
    QSignalSpy listed(&notes, &NotesList::listed);
    // A failed ASSERT_TRUE leaves only this helper. The failure is recorded, but the calling test
    // goes on, so callers still assert the row count before they use rows.
    ASSERT_TRUE(listed.wait(20000)) << "the marks were never all listed";
}

// Collects one label's text from every row, top to bottom. The second parameter is the object name
// of a QLabel inside the row widget, "text" or "page" here, and each row must have one, since the
// result of findChild() is used directly.
QStringList rowTexts(const NotesList& notes, const char* label)
{
    QStringList texts;
    for (int i = 0; i < notes.list()->count(); ++i)
        texts << notes.list()->itemWidget(notes.list()->item(i))->findChild<QLabel*>(label)->text();
    return texts;
}

TEST(NotesTab, listsMarksInPageOrderWithoutLinksFieldsPopupsOrReplies)
{
    fixtures::PdfBuilder builder;
    fixtures::PageSpec withLinks;
    withLinks.annotations.push_back(
        fixtures::Annotation::webLink({10, 10, 30, 30}, "https://example.org"));
    withLinks.annotations.push_back(fixtures::Annotation::textField({10, 40, 90, 60}, "name"));
    builder.addPage(withLinks).addNumberedPages(2);
    Window window(builder.build());
    NotesList notes(window.state);
    waitForRows(notes);
    EXPECT_TRUE(notes.showsEmptyState()) << "links and form fields are not notes";

    pdf::Document doc = window.state.pdf();
    const pdf::Page first = doc.page(0), third = doc.page(2);

    // The marks on page 3 are added before those on page 1, so the expected "Page 1" first shows
    // that rows follow the pages and not the order of adding.
    const pdf::Annotation a =
        pdf::addAnnotation(third, pdf::AnnotationType::Square, {10, 10, 30, 30});
    const pdf::Annotation b =
        pdf::addAnnotation(third, pdf::AnnotationType::Circle, {50, 10, 30, 30});
    const pdf::Annotation parent =
        pdf::addAnnotation(first, pdf::AnnotationType::Text, {100, 100, 20, 20});
    pdf::Annotation reply =
        pdf::addAnnotation(first, pdf::AnnotationType::Text, {130, 100, 20, 20});
    // Parent and reply are both Text annotations on the same page. This link is all that marks the
    // second as a reply and keeps it out of the rows.
    reply.setInReplyTo(parent);
    window.state.bumpRevision();
    waitForRows(notes);
    ASSERT_FALSE(notes.showsEmptyState());
    ASSERT_EQ(notes.list()->count(), 3) << "the reply is left out";
    EXPECT_EQ(rowTexts(notes, "page"), (QStringList{"Page 1", "Page 3", "Page 3"}));

    // A click selects the mark with the select tool and tints its row; another tool clears it.
    window.state.setMark(Mark::ink);
    // The rows are now parent, a, b, so row 2 is the circle. Ink was set beforehand so that the
    // change to the select tool can be seen.
    notes.open(2);
    EXPECT_EQ(window.state.mark(), Mark::select);
    ASSERT_TRUE(window.state.selected());
    EXPECT_EQ(*window.state.selected(), b);
    EXPECT_NE(notes.list()->item(2)->background().style(), Qt::NoBrush);
    EXPECT_EQ(notes.list()->item(1)->background().style(), Qt::NoBrush);
    window.state.setMark(Mark::rect);
    EXPECT_EQ(notes.list()->item(2)->background().style(), Qt::NoBrush);
    (void)a;
}

// A note's words come from the file: shown as they are written (markup included), and only as
// much of them as a row can show.
TEST(NotesTab, aNotesWordsAreShownAsWrittenAndCutToWhatARowShows)
{
    Window window(textPDF());
    const QString markup = QStringLiteral("<b>bold</b> ");
    pdf::Annotation note =
        pdf::addAnnotation(window.state.pdf().page(0), pdf::AnnotationType::Text, {10, 10, 20, 20});
    // The contents come to 100,012 characters, 12 of markup and 100,000 of filler, far above the
    // 400 a row may hold. The markup stands first so that it survives the cut.
    note.setContents(markup + QString(100000, QLatin1Char('w')));
    NotesList notes(window.state);
    waitForRows(notes);
    ASSERT_EQ(notes.list()->count(), 1);
    auto* text = notes.list()->itemWidget(notes.list()->item(0))->findChild<QLabel*>("text");
    // QLabel::text() returns the tags whether or not they are interpreted, so the format has to be
    // checked separately to know that they are displayed as written.
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_TRUE(text->text().startsWith(markup));
    EXPECT_LE(text->text().size(), 400);
    EXPECT_EQ(text->maximumHeight(), 3 * text->fontMetrics().lineSpacing()) << "three lines";
}

// A long file's marks are found on a worker, the text under each highlight with them: the list
// is made at once and its rows come after. A change finds them again, and the rows found take
// the old ones' places (the list keeps its scroll); a row that went is taken away. A list
// closed while its marks are being found is let go at once.
TEST(NotesTab, marksAreFoundOnAWorkerAndFoundAgainAfterAChange)
{
    constexpr int kPages = 60;
    fixtures::PdfBuilder builder;
    for (int p = 0; p < kPages; ++p) {
        fixtures::PageSpec page;
        page.texts.push_back({72, 720, "marked words " + std::to_string(p + 1), 12});
        builder.addPage(page);
    }
    Window window(builder.build());
    pdf::Document doc = window.state.pdf();
    for (int p = 0; p < kPages; ++p)
        pdf::addAnnotation(doc.page(p), pdf::AnnotationType::Highlight, {70, 715, 110, 20});
    window.state.bumpRevision();
    {
        auto closed = std::make_unique<NotesList>(window.state);
        EXPECT_TRUE(closed->isListing());
    }
    // Its worker stops, and what it handed over meanwhile finds no list.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(20000));
    // Comes after the wait on purpose: whatever the worker posted is in the queue by now, so it is
    // delivered here, with the list already gone.
    QCoreApplication::processEvents();

    NotesList notes(window.state);
    EXPECT_TRUE(notes.isListing());
    EXPECT_FALSE(notes.showsEmptyState()) << "no empty state before the marks are found";
    waitForRows(notes);
    ASSERT_EQ(notes.list()->count(), kPages);
    EXPECT_EQ(rowTexts(notes, "text").first(), QStringLiteral("marked words 1"));
    EXPECT_EQ(rowTexts(notes, "text").last(), QStringLiteral("marked words %1").arg(kPages));

    // Kept only to compare addresses later, which shows whether the row was reused or replaced.
    const QListWidgetItem* firstItem = notes.list()->item(0);
    const pdf::Annotation last = pdf::annotations(doc.page(kPages - 1)).first();
    // Removed without bumpRevision(), so the list has not been told and row 59 now stands for an
    // annotation that is gone.
    pdf::removeAnnotation(last);
    // Its row stays until the marks are found again; a click on it leads nowhere.
    window.state.setMark(Mark::ink);
    notes.open(kPages - 1);
    EXPECT_EQ(window.state.mark(), Mark::ink);
    EXPECT_FALSE(window.state.selected());
    // One highlight went and one square comes, so the total stays at 60. The count alone could not
    // show that the rows were found again, which is why the page labels are compared below.
    pdf::addAnnotation(doc.page(0), pdf::AnnotationType::Square, {300, 300, 20, 20});
    window.state.bumpRevision();
    // A second change while the marks are still being found for the first. A single waitForRows()
    // must nevertheless end with the final rows.
    window.state.bumpRevision();
    EXPECT_TRUE(notes.isListing());
    waitForRows(notes);
    ASSERT_EQ(notes.list()->count(), kPages);
    EXPECT_EQ(notes.list()->item(0), firstItem) << "rows found again take the old rows' places";
    const QStringList pages = rowTexts(notes, "page");
    // Page 1 now has its highlight and the square, then page 2 follows. The last row is page 59,
    // since page 60 lost its only mark.
    EXPECT_EQ(pages.mid(0, 3), (QStringList{"Page 1", "Page 1", "Page 2"}));
    EXPECT_EQ(pages.last(), QStringLiteral("Page %1").arg(kPages - 1));
}

TEST(OutlineTab, blankNamesReadAsThePageAndItemsShowTheirPages)
{
    // The index counts from zero, so 2 reads as "Page 3". The name is trimmed first, so spaces and
    // tabs alone count as blank.
    EXPECT_EQ(OutlineList::newBookmarkLabel(QStringLiteral(" \t "), 2), QStringLiteral("Page 3"));
    EXPECT_EQ(OutlineList::newBookmarkLabel(QStringLiteral("  Intro "), 0),
              QStringLiteral("Intro"));

    Window bare(textPDF());
    OutlineList empty(bare.state);
    EXPECT_TRUE(empty.showsEmptyState());
    // Only spaces: the bookmark is named after the page shown, and the field empties.
    bare.state.setPageIndex(2);
    empty.nameField()->setText(QStringLiteral("   "));
    empty.add();
    EXPECT_TRUE(empty.nameField()->text().isEmpty());
    ASSERT_FALSE(empty.showsEmptyState()) << "a new bookmark shows at once";
    EXPECT_EQ(empty.tree()->topLevelItem(0)->text(0), QStringLiteral("Page 3"));
    EXPECT_EQ(empty.tree()->topLevelItem(0)->text(1), QStringLiteral("3"));

    fixtures::PdfBuilder builder;
    builder.addNumberedPages(4);
    // The second value of an entry is its page counted from zero, while the tree's column 1 counts
    // from one: the untitled item's 1 shows as 2 and the child's 3 as 4.
    builder.setOutline({{"", 1, 792, {}}, {"Part two", 2, 792, {{"Child", 3, 792, {}}}}});
    Window window(builder.build());
    OutlineList outline(window.state);
    ASSERT_EQ(outline.tree()->topLevelItemCount(), 2);
    QTreeWidgetItem* untitled = outline.tree()->topLevelItem(0);
    EXPECT_EQ(untitled->text(0), QString()) << "an item without a title shows an empty line";
    EXPECT_EQ(untitled->text(1), QStringLiteral("2")) << "and still its page";
    QTreeWidgetItem* part = outline.tree()->topLevelItem(1);
    ASSERT_EQ(part->childCount(), 1);
    EXPECT_FALSE(part->isExpanded());
    EXPECT_EQ(part->child(0)->text(1), QStringLiteral("4"));

    // Deleting a page the bookmark leads to leaves it without a number, not a wrong one.
    window.state.deletePages({1});
    // Index 1 was the page the untitled item led to. The item itself stays, and it is fetched from
    // the tree again because pointers taken before the deletion may no longer be good.
    ASSERT_EQ(outline.tree()->topLevelItemCount(), 2);
    EXPECT_EQ(outline.tree()->topLevelItem(0)->text(1), QString());
}

TEST(SearchTab, countsMatchesAndExplainsWhenThereAreNone)
{
    EXPECT_EQ(SearchPanel::countText(1), QStringLiteral("1 result"));
    EXPECT_EQ(SearchPanel::countText(2), QStringLiteral("2 results"));

    Window window(textPDF());
    SearchPanel panel(window.state);
    panel.show();
    // A field can have the focus only in an active window, so where the platform activates none
    // the check passes without it.
    EXPECT_TRUE(panel.field()->hasFocus() || !QApplication::activeWindow());

    panel.field()->setText(QStringLiteral("  alpha "));
    // QLineEdit::setText() does not emit textEdited, which is kept for the user's own typing, so
    // the signal is sent by hand to stand for it.
    emit panel.field()->textEdited(panel.field()->text());
    panel.refresh();
    EXPECT_TRUE(panel.hint()->isVisibleTo(&panel)) << "typing does not search";
    QTest::keyClick(panel.field(), Qt::Key_Return);
    ASSERT_TRUE(searchDone(window.state));
    panel.refresh();
    // The spaces around the word take no part in the search: the field held "  alpha ", yet both
    // lines of page 3 match.
    EXPECT_EQ(panel.count()->text(), QStringLiteral("2 results"));
    EXPECT_TRUE(panel.resultBar()->isVisibleTo(&panel));
    EXPECT_FALSE(panel.noMatch()->isVisibleTo(&panel));
    ASSERT_EQ(panel.model()->rowCount(), 2);
    // A plain QModelIndex holds only until the model's rows change. It may be used after the step
    // to the previous result, which leaves the rows alone, but not after the next search.
    const QModelIndex second = panel.model()->index(1);
    EXPECT_EQ(second.data(SearchResultsModel::pageRole).toString(), QStringLiteral("Page 3"));
    EXPECT_EQ(second.data(SearchResultsModel::contextRole).toString(),
              QStringLiteral("second alpha line"));

    // Previous from the first match wraps to the last, whose row takes the tint.
    panel.findChild<QToolButton*>("previousResult")->click();
    EXPECT_EQ(window.state.resultIndex(), 1);
    EXPECT_TRUE(second.data(SearchResultsModel::currentRole).toBool());

    // Nothing found: the message names the words, until the field changes.
    panel.field()->setText(QStringLiteral("foo "));
    emit panel.field()->textEdited(panel.field()->text());
    QTest::keyClick(panel.field(), Qt::Key_Return);
    ASSERT_TRUE(searchDone(window.state));
    panel.refresh();
    EXPECT_FALSE(panel.resultBar()->isVisibleTo(&panel));
    EXPECT_TRUE(panel.noMatch()->isVisibleTo(&panel));
    EXPECT_EQ(panel.noMatch()->text(), SearchPanel::noMatchText(QStringLiteral("foo")));
    EXPECT_TRUE(panel.noMatch()->text().contains(QStringLiteral("“foo”")));
    EXPECT_EQ(panel.model()->rowCount(), 0);
    // No search is run for this text. The last one was for "foo", so its message no longer fits
    // the field and the hint takes its place.
    panel.field()->setText(QStringLiteral("foox"));
    emit panel.field()->textEdited(panel.field()->text());
    panel.refresh();
    EXPECT_FALSE(panel.noMatch()->isVisibleTo(&panel));
    EXPECT_TRUE(panel.hint()->isVisibleTo(&panel));

    // Clear empties the field and the list and hides the message, the hint and itself.
    panel.clearButton()->click();
    // If clearing leaves no search running, this returns at once.
    ASSERT_TRUE(searchDone(window.state));
    panel.refresh();
    EXPECT_TRUE(window.state.query().isEmpty());
    EXPECT_FALSE(panel.hint()->isVisibleTo(&panel));
    EXPECT_FALSE(panel.noMatch()->isVisibleTo(&panel));
    EXPECT_FALSE(panel.clearButton()->isVisibleTo(&panel));
}

} // namespace
} // namespace parvel
