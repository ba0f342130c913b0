/*
 * Runs DocState's page edits on small documents: delete, move, insert, duplicate, rotate, split
 * and extract. Edits inside the document are judged by page order, selection, message and the name
 * of the undo step, while splitting and extracting write new files and must leave the document and
 * its undo stack alone. The delete question and the file dialogs are replaced by callbacks that
 * the tests control. These callbacks and the delete setting are shared by the whole process, so
 * each fixture resets the ones it uses.
 */
#include "DocStateFixture.h"

#include "pdf/Document.h"
#include "platform/Settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

using namespace parvel;
using namespace parvel::test;

namespace {

// While this key is absent, confirmDeletePages asks first; when it is false, the delete goes ahead
// without a question.
const QString confirmKey = QStringLiteral("confirmPageDelete");

// Each test starts with four pages, ABCD. `original` holds the pages as they were before any edit,
// so undo passes only if it brings back those same pages and not copies of them.
class PageOperations : public ::testing::Test {
protected:
    void SetUp() override
    {
        Settings::shared().remove(confirmKey);
        DocState::setDeleteConfirmer({});
        state.setView(&view);
        state.setUndo(&undo);
        original = state.allPages();
    }
    void TearDown() override
    {
        DocState::setDeleteConfirmer({});
        Settings::shared().remove(confirmKey);
    }

    // The page list as letters of the original pages (A for the first); "+" for a new page.
    QString order() const
    {
        QString letters;
        for (const pdf::Page& page : state.allPages()) {
            // Index 2 becomes "C". A page that isn't in the original list gives -1 and becomes
            // "+".
            const int i = int(original.indexOf(page));
            letters += i < 0 ? QChar('+') : QChar('A' + i);
        }
        return letters;
    }

    DocState state{numberedFile(4)};
    FakeView view;
    UndoManager undo;
    QList<pdf::Page> original;
};

TEST_F(PageOperations, DeletingNoPageOrEveryPageIsRefused)
{
    // Indices outside the document are dropped before the pages are counted: {0, 1, 2, 3, 9} still
    // means all four, and {7, -1} means none.
    const QList<QSet<int>> cases = {{}, {0, 1, 2, 3}, {0, 1, 2, 3, 9}, {7, -1}};
    for (const QSet<int>& indices : cases) {
        // Cleared in each round, so the message can't be one left by the case before.
        state.setEditMessage(std::nullopt);
        state.deletePages(indices);
        EXPECT_EQ(state.editMessage(), QStringLiteral("A PDF keeps at least one page."));
        EXPECT_EQ(order(), "ABCD");
        EXPECT_FALSE(undo.canUndo());
    }
}

TEST_F(PageOperations, DeleteToastsAndUndoBringsTheSamePagesBack)
{
    state.setSelectedPages({1, 2});
    const int revision = state.revision();
    // The repeated 2 counts once and 9 is dropped, so A and C go and the message says 2 pages.
    state.deletePages({0, 2, 2, 9});
    EXPECT_EQ(order(), "BD");
    EXPECT_EQ(state.editMessage(), QStringLiteral("2 pages deleted."));
    EXPECT_TRUE(state.toastUndo().has_value());
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Delete Pages"));
    EXPECT_EQ(state.pageCount(), 2);
    EXPECT_TRUE(state.selectedPages().isEmpty());
    EXPECT_GT(state.revision(), revision);
    EXPECT_TRUE(view.calls.contains("layoutDocumentView"));

    // The toast carries an undo of its own, which also restores the selection from before the
    // delete. The redo that follows works because this went through the same undo manager.
    state.toastUndo()->run();
    EXPECT_EQ(order(), "ABCD");
    EXPECT_EQ(state.selectedPages(), QSet<int>({1, 2}));
    EXPECT_EQ(state.pageCount(), 4);
    ASSERT_TRUE(undo.redo());
    EXPECT_EQ(order(), "BD");

    // The number in the message is the page's position at the time of the delete: index 1 of "BD"
    // is D, now page 2.
    state.deletePages({1});
    EXPECT_EQ(state.editMessage(), QStringLiteral("Page 2 deleted."));
}

TEST_F(PageOperations, ConfirmationAsksAndRemembersTheCheckbox)
{
    int asked = 0;
    DocState::DeleteQuestion question;
    DocState::DeleteAnswer answer;
    // The confirmer only keeps the question and the answer callback. Nothing is deleted until the
    // test calls that callback, just as a dialog may be answered later.
    DocState::setDeleteConfirmer([&](DocState&, const DocState::DeleteQuestion& q,
                                     DocState::DeleteAnswer a) {
        ++asked;
        question = q;
        answer = std::move(a);
    });

    state.confirmDeletePages({});
    state.confirmDeletePages({0, 1, 2, 3});
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(state.editMessage(), QStringLiteral("A PDF keeps at least one page."));

    // Indices count from 0 and messages from 1, so index 3 is asked about as page 4.
    state.confirmDeletePages({4 - 1});
    EXPECT_EQ(question.message, QStringLiteral("Delete page 4?"));
    state.confirmDeletePages({0, 1});
    EXPECT_EQ(question.message, QStringLiteral("Delete 2 pages?"));
    EXPECT_EQ(question.informativeText,
              QStringLiteral("You can bring them back with Edit › Undo (Ctrl+Z)."));
    EXPECT_EQ(question.deleteButton, QStringLiteral("Delete"));
    EXPECT_EQ(question.cancelButton, QStringLiteral("Cancel"));
    EXPECT_EQ(question.suppressionTitle, QStringLiteral("Ask me next time"));

    // Cancel with "Ask me next time" off: nothing deleted, no more questions.
    answer(false, false);
    // The first argument of the answer says whether to delete, the second whether to go on asking.
    // It was the second question that got this answer, as the first one's callback had been
    // overwritten.
    EXPECT_EQ(order(), "ABCD");
    // The remembered choice lets this delete run at once: A and B go, and the count of questions
    // stays at 2.
    state.confirmDeletePages({0, 1});
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(order(), "CD");
}

TEST_F(PageOperations, DeleteSelectionInThePageGridDeletesTheSelectedPages)
{
    // With the question turned off, the delete happens inside the call, so the order can be
    // checked right after it.
    Settings::shared().setValue(confirmKey, false);
    state.setMode(DocState::Mode::pages);
    state.deleteSelection(); // nothing selected: nothing happens
    EXPECT_EQ(order(), "ABCD");
    state.setSelectedPages({1, 2});
    state.deleteSelection();
    EXPECT_EQ(order(), "AD");
}

TEST_F(PageOperations, ConfirmedDeleteRunsOnlyWhileTheStateLives)
{
    DocState::DeleteAnswer answer;
    DocState::setDeleteConfirmer(
        [&](DocState&, const DocState::DeleteQuestion&, DocState::DeleteAnswer a) {
            answer = std::move(a);
        });
    state.confirmDeletePages({0});
    answer(true, true);
    EXPECT_EQ(order(), "BCD");

    // The callback in `answer` outlives this state. It must notice that the state is gone, because
    // the test calls it after the reset.
    auto other = std::make_unique<DocState>(numberedFile(2));
    other->confirmDeletePages({0});
    other.reset();
    answer(true, true); // must not touch the destroyed state
    // Both answers had "Ask me next time" on, and that leaves the key absent, so the next delete
    // asks again.
    EXPECT_FALSE(Settings::shared().contains(confirmKey));
}

TEST_F(PageOperations, MovePages)
{
    struct Case {
        QList<int> indices;
        int destination;
        QString order;
        QSet<int> selection;
    };
    // The destination is a gap in the list as it stands before the move: 0 is in front of A, 4 is
    // behind D. Moving {0, 2} to 4 takes out A and C, leaves BD and puts the two behind it. That
    // gives BDAC, with the moved pages selected at 2 and 3.
    const QList<Case> cases = {
        {{0, 2}, 4, "BDAC", {2, 3}},
        {{3}, 0, "DABC", {0}},
        {{2, 0, 2, 8}, 4, "BDAC", {2, 3}}, // unordered, repeated, out of range
        {{1}, 5, "ABCD", {}},              // destination beyond the end: refused
        {{9}, 0, "ABCD", {}},              // no valid page: refused
    };
    for (const Case& c : cases) {
        // Going back to ABCD also empties the selection. The refused moves therefore expect none,
        // although the case before them had selected {2, 3}.
        state.setPages(original, "reset", {});
        state.movePages(c.indices, c.destination);
        EXPECT_EQ(order(), c.order) << c.destination;
        EXPECT_EQ(state.selectedPages(), c.selection);
    }
    state.setPages(original, "reset", {});
    state.movePages({0}, 4);
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Move Pages"));
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(order(), "ABCD");

    // A page dropped on its own place (just before or just after itself) changes nothing and
    // makes no step, so nothing is left to save either.
    for (const int destination : {1, 2}) {
        state.setPages(original, "reset", {});
        // Read after the reset, which is an edit with a step of its own. If "reset" is still the
        // top step after the move, the move has added nothing.
        const int revision = state.revision();
        state.movePages({1}, destination);
        EXPECT_EQ(order(), "ABCD");
        EXPECT_EQ(undo.undoActionName(), QStringLiteral("reset")) << destination;
        EXPECT_EQ(state.revision(), revision);
    }
}

// The page shown is never past the end: deleting the last page while it is in view, or undoing
// a page appended while it is in view, brings the view to the new last page.
TEST_F(PageOperations, AViewPastTheEndComesBackToTheLastPage)
{
    state.setPageIndex(3);
    state.deletePages({3});
    EXPECT_EQ(state.pageCount(), 3);
    EXPECT_EQ(state.pageIndex(), 2);
    // The view is told to scroll as well; correcting the index alone would leave it showing a page
    // that is gone.
    EXPECT_EQ(view.calls.last(), "goToPage:2");

    QList<pdf::Page> appended = state.allPages();
    pdf::Document document = state.pdf();
    // The new page makes four again, so index 3 is valid until the undo takes the count back to
    // three.
    appended << document.createPage(QSizeF(595, 842));
    state.setPages(appended, "Signing Record", {});
    state.setPageIndex(3);
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(state.pageCount(), 3);
    EXPECT_EQ(state.pageIndex(), 2);

    // A page in the middle stays where it is.
    state.setPageIndex(1);
    // Two pages remain, so index 1 is still within the document and needs no correction.
    state.deletePages({2});
    EXPECT_EQ(state.pageIndex(), 1);
}

TEST_F(PageOperations, BlankPageTakesTheSizeOfThePageBefore)
{
    fixtures::PdfBuilder builder;
    builder.addNumberedPages(1, {0, 0, 300, 400});
    fixtures::PageSpec wide;
    wide.mediaBox = {0, 0, 800, 200};
    wide.rotate = 90;
    builder.addPage(wide);
    DocState doc(PDFFile::read(builder.build(), QStringLiteral("sizes.pdf")));
    UndoManager docUndo;
    doc.setUndo(&docUndo);

    // No page comes before index 0, so the size is taken from the page that was first, 300 by 400.
    doc.insertBlankPage(0);
    EXPECT_EQ(doc.pdf().page(0).mediaBox().size(), QSizeF(300, 400));
    EXPECT_EQ(doc.selectedPages(), QSet<int>({0}));
    // The document now has three pages, so 3 is the end and the wide page comes before it. Its
    // media box is copied but its rotation of 90 is not.
    doc.insertBlankPage(3);
    const pdf::Page added = doc.pdf().page(3);
    EXPECT_EQ(added.mediaBox().size(), QSizeF(800, 200));
    EXPECT_EQ(added.rotation(), 0);
    EXPECT_EQ(docUndo.undoActionName(), QStringLiteral("Insert Page"));

    // Positions outside the document are refused and not moved to the nearest end, so the count
    // stays at 4.
    doc.insertBlankPage(9);
    doc.insertBlankPage(-1);
    EXPECT_EQ(doc.pageCount(), 4);
}

TEST_F(PageOperations, DuplicatesGoAfterTheLastSelectedPage)
{
    // Five pages, so that one still follows the last selected page and can be seen to move back.
    DocState doc(numberedFile(5));
    UndoManager docUndo;
    doc.setUndo(&docUndo);
    const QList<pdf::Page> before = doc.allPages();
    // The repeated 3 counts once and 12 is dropped, leaving indices 1 and 3. The copies go in
    // after index 3, at 4 and 5, in page order, and the old fifth page moves to index 6.
    doc.duplicatePages({1, 3, 3, 12});
    ASSERT_EQ(doc.pageCount(), 7);
    EXPECT_EQ(doc.selectedPages(), QSet<int>({4, 5}));
    EXPECT_FALSE(before.contains(doc.pdf().page(4)));
    EXPECT_TRUE(doc.pdf().page(4).text().contains("Page 2"));
    EXPECT_TRUE(doc.pdf().page(5).text().contains("Page 4"));
    EXPECT_EQ(doc.pdf().page(6), before[4]);
    EXPECT_EQ(docUndo.undoActionName(), QStringLiteral("Duplicate Pages"));
}

TEST_F(PageOperations, InsertPagesFromAnotherFile)
{
    QTemporaryDir dir;
    const QString other = dir.filePath("other.pdf");
    fixtures::PdfBuilder builder;
    builder.addNumberedPages(2);
    builder.writeTo(other);

    // Index 1 is the gap in front of B, so both new pages land between A and B and become the
    // selection.
    state.insertPagesFromFile(other, 1);
    EXPECT_EQ(order(), "A++BCD");
    EXPECT_EQ(state.selectedPages(), QSet<int>({1, 2}));
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Insert Pages"));

    const QString junk = dir.filePath("junk.pdf");
    QFile file(junk);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a pdf");
    file.close();
    // The file is refused as a whole: the count stays at the 4 + 2 = 6 pages of the first
    // insertion.
    state.insertPagesFromFile(junk, 0);
    EXPECT_EQ(state.editMessage(), QStringLiteral("That file couldn't be opened as a PDF."));
    EXPECT_EQ(state.pageCount(), 6);
}

TEST_F(PageOperations, PicturesBeyondTheEndAreAppended)
{
    QTemporaryDir dir;
    QImage tall(40, 80, QImage::Format_RGB32);
    tall.fill(Qt::red);
    QImage wide(80, 40, QImage::Format_RGB32);
    wide.fill(Qt::blue);
    ASSERT_TRUE(tall.save(dir.filePath("tall.png")));
    ASSERT_TRUE(wide.save(dir.filePath("wide.jpg")));
    QFile junk(dir.filePath("junk.png"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("nope");
    junk.close();

    // When none of the pictures can be read, no step is made and no message is shown.
    state.insertPictures({dir.filePath("junk.png")}, 0);
    EXPECT_FALSE(undo.canUndo());
    EXPECT_FALSE(state.editMessage().has_value());

    // A position past the end means the end here, unlike for a blank page, which is refused. The
    // unreadable picture is skipped and the other two keep their order.
    state.insertPictures(
        {dir.filePath("tall.png"), dir.filePath("junk.png"), dir.filePath("wide.jpg")}, 99);
    EXPECT_EQ(order(), "ABCD++");
    EXPECT_EQ(state.selectedPages(), QSet<int>({4, 5}));
    // The page is turned to suit the picture: 40 by 80 gets an upright A4 page, 80 by 40 gets one
    // lying on its side.
    EXPECT_EQ(state.pdf().page(4).mediaBox().size(), QSizeF(595, 842));
    EXPECT_EQ(state.pdf().page(5).mediaBox().size(), QSizeF(842, 595));
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Insert Pictures"));
}

TEST_F(PageOperations, RotationUndoesAndKeepsTheSelection)
{
    state.setSelectedPages({2});
    // Page 0 is named twice but turned once, to 90 and not 180, and 7 is ignored.
    state.rotatePages({0, 0, 7}, 90);
    EXPECT_EQ(state.pdf().page(0).rotation(), 90);
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Rotate"));
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(state.pdf().page(0).rotation(), 0);
    // The selected page isn't the one rotated, so neither the rotation nor its undo may change the
    // selection.
    EXPECT_EQ(state.selectedPages(), QSet<int>({2}));
    ASSERT_TRUE(undo.redo());
    EXPECT_EQ(state.pdf().page(0).rotation(), 90);
}

TEST_F(PageOperations, GoToPageClamps)
{
    // With four pages the valid indices are 0 to 3, so 10 becomes 3 and -3 becomes 0.
    state.goToPage(10);
    state.goToPage(-3);
    EXPECT_TRUE(view.calls.contains("goToPage:3"));
    EXPECT_TRUE(view.calls.contains("goToPage:0"));
}

} // namespace

namespace {

// The panels answer from members in place of dialogs: a test sets folder, savePath or allowReplace
// beforehand and then reads what was asked and revealed. An empty optional is a cancelled dialog,
// and savePath starts out that way.
class SplitExtract : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        DocState::FilePanels panels;
        panels.chooseFolder = [this](const QString& prompt) -> std::optional<QString> {
            prompts << prompt;
            return folder;
        };
        panels.chooseSavePath = [this](const QString& name) -> std::optional<QString> {
            proposed = name;
            return savePath;
        };
        panels.confirmReplace = [this](const QString& path) {
            askedToReplace << QFileInfo(path).fileName();
            return allowReplace;
        };
        panels.reveal = [this](const QStringList& paths) {
            for (const QString& path : paths)
                revealed << QFileInfo(path).fileName();
        };
        DocState::setFilePanels(panels);
        state.setUndo(&undo);
    }
    // The callbacks hold this fixture's address and are kept outside the state, so they have to go
    // before the fixture does. Otherwise a later test could call into an object that no longer
    // exists.
    void TearDown() override { DocState::setFilePanels({}); }

    // Opens the written file afresh, so the texts show what reached the disk. Trimming removes the
    // white space around the extracted text.
    static QStringList pageTexts(const QString& path)
    {
        QStringList texts;
        for (const pdf::Page& page : pdf::Document::open(path).pages())
            texts << page.text().trimmed();
        return texts;
    }

    // Has to stay in front of `folder`, whose initial value is read from it: members are
    // initialised in the order they are declared.
    QTemporaryDir dir;
    std::optional<QString> folder = dir.path();
    std::optional<QString> savePath;
    bool allowReplace = false;
    QStringList prompts, askedToReplace, revealed;
    QString proposed;
    DocState state{numberedFile(5)};
    UndoManager undo;
};

const QString dash(QChar(0x2013));

TEST_F(SplitExtract, FileNames)
{
    // A range counts from 0 and leaves out its end, so {0, 3} reads "pages 1-3", and a single page
    // is still written as a range. Part numbers have at least two digits: 1 gives 01, 100 stays
    // 100.
    EXPECT_EQ(DocState::splitFileName("Report", 1, {0, 3}),
              "Report " + dash + " 01 (pages 1-3).pdf");
    EXPECT_EQ(DocState::splitFileName("Report", 100, {99, 100}),
              "Report " + dash + " 100 (pages 100-100).pdf");
    // A single page is named by its number, index 6 being page 7; several are named by how many
    // there are.
    EXPECT_EQ(DocState::extractFileName("Report", 1, 6), "Report " + dash + " page 7.pdf");
    EXPECT_EQ(DocState::extractFileName("Report", 3, 0), "Report " + dash + " 3 pages.pdf");
}

TEST_F(SplitExtract, SplitKeepsPartNumbersAndAsksBeforeReplacing)
{
    const QString part3 = "Report " + dash + " 03 (pages 3-5).pdf";
    QFile existing(dir.filePath(part3));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("keep me");
    existing.close();

    // The empty range {2, 2} makes no file but still uses up number 2, so {2, 5} is part 03.
    // Replacing is refused at this point, so part 03 keeps its contents and only part 01 is
    // written and revealed.
    state.splitPages({{0, 2}, {2, 2}, {2, 5}}, "Report");
    EXPECT_EQ(prompts, QStringList{"Save Here"});
    EXPECT_EQ(askedToReplace, QStringList{part3});
    EXPECT_EQ(revealed, QStringList{"Report " + dash + " 01 (pages 1-2).pdf"});
    EXPECT_EQ(pageTexts(dir.filePath(revealed.first())), QStringList({"Page 1", "Page 2"}));
    QFile kept(dir.filePath(part3));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "keep me");
    // The new part 01 and the kept part 03; a file for the empty range would make three.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);

    revealed.clear();
    allowReplace = true;
    // Part 01 exists too by now, from the first run, so both files are replaced.
    state.splitPages({{0, 2}, {2, 2}, {2, 5}}, "Report");
    EXPECT_EQ(revealed.size(), 2);
    EXPECT_EQ(pageTexts(dir.filePath(part3)), QStringList({"Page 3", "Page 4", "Page 5"}));
    EXPECT_EQ(state.pageCount(), 5);
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(SplitExtract, FailedWritesAreReported)
{
    // The panel hands over a folder that doesn't exist, so both writes fail. The message must name
    // both parts, which shows that the first failure doesn't stop the second write.
    folder = dir.filePath("missing/folder");
    state.splitPages({{0, 1}, {1, 2}}, "Report");
    EXPECT_TRUE(revealed.isEmpty());
    ASSERT_TRUE(state.editMessage().has_value());
    EXPECT_TRUE(state.editMessage()->contains("01 (pages 1-1)"));
    EXPECT_TRUE(state.editMessage()->contains("02 (pages 2-2)"));

    state.setEditMessage(std::nullopt);
    savePath = dir.filePath("missing/out.pdf");
    state.extractPages({0}, "Report");
    EXPECT_EQ(state.editMessage(), QStringLiteral("out.pdf couldn't be written."));
}

TEST_F(SplitExtract, ExtractWritesPagesInOrderAndCancelWritesNothing)
{
    // savePath is still empty, so the dialog counts as cancelled after the name has been proposed.
    // Index 9 doesn't exist and isn't counted, which gives "3 pages".
    state.extractPages({3, 0, 1, 9}, "Report");
    EXPECT_EQ(proposed, "Report " + dash + " 3 pages.pdf");
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());

    savePath = dir.filePath("out.pdf");
    // The pages are written in document order, not in the order given: {3, 0, 1} gives pages 1, 2
    // and 4.
    state.extractPages({3, 0, 1}, "Report");
    EXPECT_EQ(pageTexts(*savePath), QStringList({"Page 1", "Page 2", "Page 4"}));
    EXPECT_EQ(revealed, QStringList{"out.pdf"});
    EXPECT_EQ(state.pageCount(), 5);
    EXPECT_FALSE(undo.canUndo());

    // Without a folder the split writes nothing, and out.pdf remains the only file.
    folder.reset();
    state.splitPages({{0, 5}}, "Report");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
}

TEST_F(SplitExtract, ANewFileGetsTheUmasksModeAndAReplacedOneKeepsItsOwn)
{
    savePath = dir.filePath("extract.pdf");
    // The mask removes the file type from st_mode and leaves the permission bits. A failed stat
    // gives 0, which equals none of the expected modes.
    const auto modeOf = [](const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    // The mask belongs to the whole process and can only be read by setting it. The old one is
    // kept here and put back on the last line of the test.
    const mode_t before = ::umask(022);
    // A new file starts from 0666 and loses the bits of the mask: 022 leaves 0644, 027 leaves
    // 0640.
    for (const auto& [mask, mode] : {std::pair{022u, 0644u}, std::pair{027u, 0640u}}) {
        ::umask(mask);
        // Without this the second round would replace the first round's file, which keeps its
        // mode, and the new mask would have no effect.
        QFile::remove(*savePath);
        state.extractPages({0}, "Report");
        EXPECT_EQ(modeOf(*savePath), mode) << std::oct << mask;
    }
    // Replacing a file keeps the rights its owner gave it.
    ::umask(022);
    ASSERT_EQ(::chmod(QFile::encodeName(*savePath).constData(), 0600), 0);
    // The mask would give 0644, so 0600 can only come from the file being replaced. Extracting
    // goes ahead although allowReplace is false.
    state.extractPages({1}, "Report");
    EXPECT_EQ(pageTexts(*savePath), QStringList{"Page 2"});
    EXPECT_EQ(modeOf(*savePath), 0600u);
    ::umask(before);
}

} // namespace
