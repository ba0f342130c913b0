/*
 * Checks the page grid from its plain rules for clicks, splits and insertion, through the view's
 * selection and drag payload, to drops and exports that change documents or write files. A drag
 * names its source document by docID, which is looked up in the registry, so a Window registers
 * its state on construction. Cells and indices count from 0 while the number printed on a page
 * counts from 1: index 4 is the page that reads 5. Edits are judged by the printed order and by
 * the names and number of undo steps.
 */
#include "document/DocRegistry.h"
#include "document/DocState.h"
#include "document/PDFFile.h"
#include "document/UndoManager.h"
#include "fixtures/PdfBuilder.h"
#include "sidebar/PageDrag.h"
#include "sidebar/PagesView.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace parvel {
namespace {

std::shared_ptr<PDFFile> numberedFile(int pages)
{
    return PDFFile::read(fixtures::PdfBuilder().addNumberedPages(pages).build(),
                         QStringLiteral("numbered.pdf"));
}

// The pages' numbers as printed on them ("Page 3" reads 3), in document order.
QList<int> pageNumbers(const DocState& state)
{
    QList<int> numbers;
    for (const pdf::Page& page : state.allPages()) {
        const QString text = page.text().trimmed();
        // Text after the five characters of "Page " is parsed, so "Page 12" gives 12. A page with
        // other text or none, such as an inserted picture, gives 0.
        numbers << (text.startsWith(QStringLiteral("Page ")) ? text.mid(5).toInt() : 0);
    }
    return numbers;
}

// Written as a call because the preprocessor would split a bare braced list at its commas into
// extra arguments of EXPECT_EQ.
QSet<int> set(std::initializer_list<int> values)
{
    return QSet<int>(values);
}

// A window's state with its undo manager, listed in the registry as open windows are.
struct Window {
    explicit Window(int pages) : state(numberedFile(pages))
    {
        state.setUndo(&undo);
        DocRegistry::registerState(&state);
    }
    // Must come before state, which keeps its address: members are destroyed in reverse order, so
    // the manager outlives the state.
    UndoManager undo;
    DocState state;
};

TEST(PageGridRules, clicksFollowShiftAndControl)
{
    struct Case {
        const char* what;
        QSet<int> selection;
        std::optional<int> anchor;
        int n;
        bool shift, control;
        QSet<int> selected;
        std::optional<int> anchorAfter;
    };
    // Shift replaces the selection with the span from anchor to click and leaves the anchor alone,
    // so 1 to 5 can shrink to 1 to 3 on the next click. Control toggles one cell and makes it the
    // anchor even when it was removed.
    const Case cases[] = {
        {"plain click", {0, 4}, 0, 2, false, false, {2}, 2},
        {"shift extends from the anchor", {1}, 1, 5, true, false, {1, 2, 3, 4, 5}, 1},
        {"shift back towards the anchor", {1, 2, 3, 4, 5}, 1, 3, true, false, {1, 2, 3}, 1},
        {"shift before the anchor", {}, 4, 2, true, false, {2, 3, 4}, 4},
        {"shift without anchor acts as a click", {3}, std::nullopt, 6, true, false, {6}, 6},
        {"control adds", {1}, 1, 4, false, true, {1, 4}, 4},
        {"control removes and moves the anchor", {1, 4}, 1, 4, false, true, {1}, 4},
        // Pages were deleted since the anchor was set: it names no page any more.
        {"stale anchor is dropped", {}, 9, 2, true, false, {2}, 2},
    };
    for (const Case& c : cases) {
        // The last argument is the page count. With 8 pages the valid indices are 0 to 7, which is
        // why an anchor of 9 counts as stale.
        const auto result = PagesView::click(c.selection, c.anchor, c.n, c.shift, c.control, 8);
        EXPECT_EQ(result.selection, c.selected) << c.what;
        EXPECT_EQ(result.anchor, c.anchorAfter) << c.what;
    }
}

TEST(PageGridRules, splitRangesCounterAndInsertionIndex)
{
    auto ranges = [](const QList<DocState::PageRange>& list) {
        QList<std::pair<int, int>> pairs;
        for (const auto& r : list)
            pairs.append({r.lower, r.upper});
        return pairs;
    };
    using Pairs = QList<std::pair<int, int>>;
    // Ranges include lower and exclude upper. Cutting 25 pages by tens leaves a last piece of
    // five, and a piece longer than the document is clipped to it.
    EXPECT_EQ(ranges(PagesView::everyPages(10, 25)), (Pairs{{0, 10}, {10, 20}, {20, 25}}));
    EXPECT_EQ(ranges(PagesView::everyPages(2, 1)), (Pairs{{0, 1}}));
    EXPECT_EQ(ranges(PagesView::everyPages(1, 3)), (Pairs{{0, 1}, {1, 2}, {2, 3}}));
    // A cut falls before each selected index, so 2 and 6 give three pieces. A cut before index 0
    // would leave an empty piece and is not made.
    EXPECT_EQ(ranges(PagesView::beforeEachSelected(set({2, 6}), 10)),
              (Pairs{{0, 2}, {2, 6}, {6, 10}}));
    EXPECT_EQ(ranges(PagesView::beforeEachSelected(set({0}), 10)), (Pairs{{0, 10}}));

    EXPECT_EQ(PagesView::counterText(1, 9), QStringLiteral("1 page selected"));
    EXPECT_EQ(PagesView::counterText(2, 9), QStringLiteral("2 pages selected"));
    EXPECT_EQ(PagesView::counterText(0, 9), QStringLiteral("9 pages"));

    // New pages go after the last selected one, here 4 + 1 = 5, or at the end when nothing is
    // selected.
    EXPECT_EQ(PagesView::insertionIndex(set({2, 4}), 9), 5);
    EXPECT_EQ(PagesView::insertionIndex({}, 9), 9);
}

TEST(PageGridView, clicksAndKeysReachTheSelection)
{
    Window window(8);
    PagesView view(window.state, QStringLiteral("numbered"));
    view.clickCell(1, Qt::NoModifier);
    view.clickCell(5, Qt::ShiftModifier);
    EXPECT_EQ(window.state.selectedPages(), set({1, 2, 3, 4, 5}));
    view.clickCell(3, Qt::ControlModifier);
    EXPECT_EQ(window.state.selectedPages(), set({1, 2, 4, 5}));
    // The control click took cell 3 out of the selection, yet it is now the anchor.
    EXPECT_EQ(view.anchor(), 3);
    view.selectAll();
    EXPECT_EQ(window.state.selectedPages().size(), 8);
}

TEST(PageDrag, jsonFormAndPayload)
{
    const PageDrag drag{{1, 4, 8}, QStringLiteral("abc")};
    // Compared byte for byte, so key order and the lack of spaces are part of the expected form.
    EXPECT_EQ(drag.toJson(), QByteArray(R"({"indices":[1,4,8],"source":"abc"})"));
    const auto back = PageDrag::fromJson(drag.toJson());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->indices, drag.indices);
    EXPECT_EQ(back->source, drag.source);

    const auto noSource = PageDrag::fromJson(R"({"indices":[2]})");
    ASSERT_TRUE(noSource);
    EXPECT_FALSE(noSource->source);
    // In turn: no indices, indices that are not an array, a top level that is not an object, a
    // fractional index, and text that does not parse.
    for (const char* bad : {R"({"source":"x"})", R"({"indices":"1"})", R"([1,2])",
                            R"({"indices":[1.5]})", "not json"})
        EXPECT_FALSE(PageDrag::fromJson(bad)) << bad;

    Window window(10);
    PagesView view(window.state, QStringLiteral("numbered"));
    window.state.setSelectedPages(set({4, 1, 8}));
    // Cell 4 belongs to the selection, so the drag carries all of it, in ascending order although
    // a QSet has none. Cell 6 below is outside the selection and travels alone, leaving the
    // selection as it was.
    const PageDrag selected = view.dragPayload(4, true);
    EXPECT_EQ(selected.indices, (QList<int>{1, 4, 8}));
    EXPECT_EQ(selected.source, window.state.docID());
    EXPECT_EQ(view.dragPayload(6, false).indices, QList<int>{6});
    EXPECT_EQ(window.state.selectedPages(), set({1, 4, 8}));
}

TEST(PageDrops, moveWithinOneWindowIsOneStep)
{
    struct Case {
        const char* what;
        QList<int> indices;
        int cell;
        QList<int> order;
        QSet<int> selection;
    };
    // Moved pages land before the target cell, counted among the pages that stay. For cell 4 with
    // indices 0 and 1 moving, cells 2 and 3 stay in front, so the pages arrive at 2 and 3, which
    // become the selection. In the second case the target itself moves: 0, 2, 3 and 4 stay in
    // front, giving 4 and 5.
    const Case cases[] = {
        {"first two onto cell 5", {0, 1}, 4, {3, 4, 1, 2, 5, 6, 7}, {2, 3}},
        {"gather round a moved cell", {1, 5}, 5, {1, 3, 4, 5, 2, 6, 7}, {4, 5}},
        // A page dropped back on its own place changes nothing, so there is nothing to undo.
        {"own cell", {3}, 3, {1, 2, 3, 4, 5, 6, 7}, {}},
        // Indices that came with the drop but name no page (stale or foreign) are left out, and
        // repeats count once.
        {"stale and repeated indices", {6, 6, 40, -2}, 0, {7, 1, 2, 3, 4, 5, 6}, {0}},
    };
    for (const Case& c : cases) {
        Window window(7);
        PagesView view(window.state, QStringLiteral("numbered"));
        // Sets the target as a drag over the cell would, so that the check of dropAt below can
        // show an accepted drop clears it.
        view.setDropTarget(true, c.cell);
        EXPECT_TRUE(view.dropPages({PageDrag{c.indices, window.state.docID()}}, c.cell)) << c.what;
        EXPECT_EQ(pageNumbers(window.state), c.order) << c.what;
        EXPECT_EQ(window.state.selectedPages(), c.selection) << c.what;
        EXPECT_FALSE(view.dropAt()) << c.what;
        // An unchanged order still counts as an accepted drop, but it must leave no undo step
        // behind.
        if (c.order == QList<int>{1, 2, 3, 4, 5, 6, 7}) {
            EXPECT_FALSE(window.undo.canUndo()) << c.what;
            continue;
        }
        EXPECT_EQ(window.undo.undoActionName(), QStringLiteral("Move Pages")) << c.what;
        window.undo.undo();
        EXPECT_EQ(pageNumbers(window.state), (QList<int>{1, 2, 3, 4, 5, 6, 7})) << c.what;
        // A single undo restored the order and emptied the history, so the whole move was one step
        // however many pages it took.
        EXPECT_FALSE(window.undo.canUndo()) << c.what;
    }
}

TEST(PageDrops, refusedDropsChangeNothing)
{
    Window window(4);
    PagesView view(window.state, QStringLiteral("numbered"));
    view.setDropTarget(true, 2);
    // Refused are a drop without drags, a drag without pages, and one whose indices all lie
    // outside the four pages. Unlike an accepted drop, these leave the target set.
    EXPECT_FALSE(view.dropPages({}, 2));
    EXPECT_FALSE(view.dropPages({PageDrag{{}, window.state.docID()}}, 2));
    EXPECT_FALSE(view.dropPages({PageDrag{{7, 9}, std::nullopt}}, 2));
    EXPECT_FALSE(window.undo.canUndo());
    EXPECT_EQ(view.dropAt(), 2);
    // Leaving a cell other than the target keeps the target.
    view.setDropTarget(false, 1);
    EXPECT_EQ(view.dropAt(), 2);
    view.setDropTarget(false, 2);
    EXPECT_FALSE(view.dropAt());
}

TEST(PageDrops, pagesFromAnotherWindowAreCopied)
{
    // The message names the source by its file name without the extension, or as "another PDF"
    // when the document has no file.
    for (const bool saved : {true, false}) {
        Window source(6);
        if (saved)
            source.state.setFileURL(QUrl::fromLocalFile(QStringLiteral("/tmp/Quarterly Report.pdf")));
        Window target(4);
        target.state.setSelectedPages(set({2}));
        PagesView view(target.state, QStringLiteral("numbered"));
        // Index 12 is out of range and 1 counts once, leaving 1, 3 and 5 in ascending order. Those
        // are the pages reading 2, 4 and 6, placed before cell 0.
        ASSERT_TRUE(view.dropPages({PageDrag{{5, 1, 3, 1, 12}, source.state.docID()}}, 0));
        EXPECT_EQ(pageNumbers(target.state), (QList<int>{2, 4, 6, 1, 2, 3, 4}));
        EXPECT_TRUE(target.state.selectedPages().isEmpty());
        EXPECT_EQ(target.undo.undoActionName(), QStringLiteral("Add Pages"));
        EXPECT_EQ(target.state.editMessage().value_or(QString()),
                  saved ? QStringLiteral("3 page(s) copied from \u201cQuarterly Report\u201d.")
                        : QStringLiteral("3 page(s) copied from \u201canother PDF\u201d."));
        // The pages are copied, not moved: the source keeps all six and gets no undo step.
        EXPECT_EQ(source.state.pageCount(), 6);
        EXPECT_FALSE(source.undo.canUndo());
    }

    // A window closed in the meantime: the drop is taken and nothing changes.
    Window target(2);
    PagesView view(target.state, QStringLiteral("numbered"));
    QString gone;
    {
        // Destroyed at the end of the block, so the docID kept in gone no longer leads to an open
        // document.
        Window source(3);
        gone = source.state.docID();
    }
    EXPECT_TRUE(view.dropPages({PageDrag{{0}, gone}}, 1));
    EXPECT_EQ(target.state.pageCount(), 2);
    EXPECT_FALSE(target.state.editMessage());
}

TEST(PageDrops, filesDroppedOnTheGridAreAddedAtTheEnd)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("Two.PDF"));
    {
        // The block closes the file, which flushes what was written, before the grid reads it. The
        // upper-case extension must be recognised too.
        QFile file(pdf);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(fixtures::PdfBuilder().addNumberedPages(2).build());
    }
    const QString png = dir.filePath(QStringLiteral("dot.png"));
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(png));
    const QString text = dir.filePath(QStringLiteral("notes.txt"));
    ASSERT_TRUE(QFile(text).open(QIODevice::WriteOnly));

    Window window(3);
    PagesView view(window.state, QStringLiteral("numbered"));
    // The text file is passed over: 3 pages, 2 from the PDF and 1 for the picture make the 6
    // awaited below.
    view.dropFiles({pdf, text, png});
    QElapsedTimer clock;
    clock.start();
    // Files are added while events are processed, so the loop keeps them running, for ten seconds
    // at most if the pages never come.
    while (window.state.pageCount() < 6 && clock.elapsed() < 10000)
        QCoreApplication::processEvents();
    ASSERT_EQ(window.state.pageCount(), 6);
    // Only the first five are compared because the sixth page is the picture and has no printed
    // number.
    EXPECT_EQ(pageNumbers(window.state).mid(0, 5), (QList<int>{1, 2, 3, 1, 2}));
    // The PDF and the picture are separate steps. The picture went in last, so it is undone first:
    // 6 pages, then 5, then 3.
    EXPECT_EQ(window.undo.undoActionName(), QStringLiteral("Insert Pictures"));
    window.undo.undo();
    EXPECT_EQ(window.state.pageCount(), 5);
    EXPECT_EQ(window.undo.undoActionName(), QStringLiteral("Insert Pages"));
    window.undo.undo();
    EXPECT_EQ(window.state.pageCount(), 3);
    EXPECT_FALSE(window.undo.canUndo());
}

TEST(PageDrags, exportWritesAPrivateFileThatIsRemovedAfterwards)
{
    Window window(10);
    window.state.setFileURL(QUrl::fromLocalFile(QStringLiteral("/tmp/Report.pdf")));
    // Index 30 is out of range and the second 4 is a repeat, so 1, 4 and 8 remain. The file name
    // gives the first and last of them as one-based numbers, 2-9, even though the pages between
    // are not all included.
    const QString path = PageDrag::exportPDF({8, 1, 4, 4, 30}, window.state.docID());
    const QFileInfo info(path);
    EXPECT_EQ(info.fileName(), QStringLiteral("Report \u2013 pages 2-9.pdf"));
    EXPECT_TRUE(info.dir().dirName().startsWith(QStringLiteral("Parvel-")));
    struct stat folder{}, file{};
    ASSERT_EQ(::stat(QFile::encodeName(info.absolutePath()).constData(), &folder), 0);
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &file), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: only the owner
    // may enter the folder or read the file.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    const auto exported = PDFFile::readFile(path);
    DocState copy(exported);
    EXPECT_EQ(pageNumbers(copy), (QList<int>{2, 5, 9}));

    removeExportFolder(info.absolutePath());
    EXPECT_FALSE(QFileInfo::exists(info.absolutePath()));
    // Only export folders are ever removed.
    QTemporaryDir other;
    removeExportFolder(other.path());
    EXPECT_TRUE(QFileInfo::exists(other.path()));

    // A drag writes its file only when a receiver outside the program asks for one.
    {
        PageDragMimeData data(PageDrag{{3}, window.state.docID()});
        EXPECT_TRUE(data.hasFormat(PageDrag::mimeType()));
        EXPECT_EQ(PageDrag::fromJson(data.data(PageDrag::mimeType()))->indices, QList<int>{3});
        // Must be checked before urls() is called, since that call is what writes the file.
        // Reading the program's own format above did not.
        EXPECT_TRUE(data.exportFolder().isEmpty());
        const QList<QUrl> urls = data.urls();
        ASSERT_EQ(urls.size(), 1);
        EXPECT_EQ(QFileInfo(urls.first().toLocalFile()).fileName(),
                  QStringLiteral("Report \u2013 page 4.pdf"));
        EXPECT_TRUE(QFileInfo::exists(urls.first().toLocalFile()));
        removeExportFolder(data.exportFolder());
    }

    EXPECT_EQ(PageDrag::exportFileName(QStringLiteral("Document"), {2}),
              QStringLiteral("Document \u2013 page 3.pdf"));
    try {
        PageDrag::exportPDF({0}, QStringLiteral("no-such-window"));
        // Reached only if the export did not throw. The exception is caught by hand so that its
        // kind can be checked as well as its type.
        ADD_FAILURE() << "exported from a closed window";
    } catch (const PageDrag::ExportError& error) {
        EXPECT_EQ(error.kind(), PageDrag::ExportError::Kind::noSuchFile);
    }
}

} // namespace
} // namespace parvel
