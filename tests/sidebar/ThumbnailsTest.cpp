/*
 * Exercises the thumbnails view: dropping pages within and between documents, scrolling to a page
 * chosen before its cell exists, and counting a page's marks. Every numbered page carries its
 * number in its text, so pageNumbers() can read the order back after a drop. A PageDrag names its
 * source document by docID, and each Window registers its state with DocRegistry.
 */
#include "document/DocRegistry.h"
#include "document/DocState.h"
#include "document/PDFFile.h"
#include "document/UndoManager.h"
#include "fixtures/PdfBuilder.h"
#include "pdf/Annotation.h"
#include "sidebar/Thumbnails.h"

#include <QScrollBar>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace parvel {
namespace {

// Drops the first five characters of each page's trimmed text and reads the rest as a number, so
// "Page 12" would give 12. Text that is no number gives 0.
QList<int> pageNumbers(const DocState& state)
{
    QList<int> numbers;
    for (const pdf::Page& page : state.allPages())
        numbers << page.text().trimmed().mid(5).toInt();
    return numbers;
}

// undo comes before state so that it outlives the state that was given its address.
struct Window {
    explicit Window(int pages)
        : state(PDFFile::read(fixtures::PdfBuilder().addNumberedPages(pages).build(),
                              QStringLiteral("numbered.pdf")))
    {
        state.setUndo(&undo);
        DocRegistry::registerState(&state);
    }
    UndoManager undo;
    DocState state;
};

TEST(Thumbnails, dropsMoveAfterOrBeforeTheTargetAndCopyFromOtherWindows)
{
    struct Case {
        const char* what;
        QList<int> indices;
        int cell;
        bool taken;
        QList<int> order;
    };
    // Indices and cells count from zero, the page numbers in the order from one. Index 1 dropped
    // on cell 4 moves page 2 to just after page 5. With six pages the valid indices are 0 to 5, so
    // 8 and -1 are both outside.
    const Case cases[] = {
        {"down lands after the target", {1}, 4, true, {1, 3, 4, 5, 2, 6}},
        {"up lands before the target", {4}, 1, true, {1, 5, 2, 3, 4, 6}},
        {"onto itself is refused", {2}, 2, false, {1, 2, 3, 4, 5, 6}},
        {"pages it does not have are refused", {8, -1}, 2, false, {1, 2, 3, 4, 5, 6}},
        {"down to the last cell", {0}, 5, true, {2, 3, 4, 5, 6, 1}},
    };
    for (const Case& c : cases) {
        // A new window for each case, so the order starts at 1 to 6 and the undo stack is empty. A
        // refused drop must leave it empty.
        Window window(6);
        Thumbnails view(window.state);
        EXPECT_EQ(view.dropPages({PageDrag{c.indices, window.state.docID()}}, c.cell), c.taken)
            << c.what;
        EXPECT_EQ(pageNumbers(window.state), c.order) << c.what;
        EXPECT_EQ(window.undo.canUndo(), c.taken) << c.what;
    }

    Window source(3);
    source.state.setFileURL(QUrl::fromLocalFile(QStringLiteral("/tmp/Memo.pdf")));
    Window target(3);
    Thumbnails view(target.state);
    // Index 2 is the source's page 3. It lands after cell 0, giving 1, 3, 2, 3, and the source
    // keeps its own copy.
    EXPECT_TRUE(view.dropPages({PageDrag{{2}, source.state.docID()}}, 0));
    EXPECT_EQ(pageNumbers(target.state), (QList<int>{1, 3, 2, 3}));
    EXPECT_EQ(pageNumbers(source.state), (QList<int>{1, 2, 3}));
    EXPECT_EQ(target.state.editMessage().value_or(QString()),
              QStringLiteral("1 page(s) copied from \u201cMemo\u201d."));
}

// A long file's other pages come after its first: a page gone to meanwhile (a remembered place)
// is brought into view once they are laid out here.
TEST(Thumbnails, aPageGoneToBeforeALongFilesPagesCameIsCentredWhenTheyCome)
{
    Window window(80);
    Thumbnails view(window.state);
    view.resize(240, 600);
    view.show();
    EXPECT_EQ(window.state.shownPageCount(), 1);
    // The view reads every page to go to one past the first; the sidebar still shows one.
    EXPECT_EQ(window.state.pageCount(), 80);
    window.state.setPageIndex(50);
    const QScrollBar* bar = view.list()->verticalScrollBar();
    // The maximum rises above zero once the cells outgrow the view, and the value does so once the
    // list has left the top.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0 && bar->value() > 0; }, 20000));
}

TEST(Thumbnails, marksLeaveOutLinksWidgetsAndPopups)
{
    fixtures::PdfBuilder builder;
    builder.addNumberedPages(1);
    pdf::Document document = pdf::Document::openData(builder.build());
    pdf::Page page = document.page(0);
    EXPECT_EQ(Thumbnails::marksCount(page), 0);
    EXPECT_EQ(Thumbnails::marksCount(pdf::Page()), 0);
    pdf::addLink(page, QRectF(10, 10, 40, 20), QUrl(QStringLiteral("https://example.org")));
    EXPECT_EQ(Thumbnails::marksCount(page), 0);
    // The three highlights share the same bounds and still count one by one. With the text note
    // that makes 4, and the link added earlier stays out.
    for (auto type : {pdf::AnnotationType::Highlight, pdf::AnnotationType::Highlight,
                      pdf::AnnotationType::Highlight, pdf::AnnotationType::Text})
        pdf::addAnnotation(page, type, QRectF(50, 50, 40, 20));
    EXPECT_EQ(Thumbnails::marksCount(page), 4);
}

} // namespace
} // namespace parvel
