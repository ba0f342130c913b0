// The canvas's context menu, tool letters, copy and paste, drops and imported captures.
//
// Fixture: US Letter pages (612 x 792 pt) built by PdfBuilder, shown at scale 1 in an 800 x 900
// viewport, with a DocState and its own undo manager. Hand-overs are installed per test through
// CanvasServices and removed afterwards; the clipboard is the offscreen platform's own.

#include "canvas/CanvasServices.h"
#include "canvas/CanvasView.h"
#include "document/DocState.h"
#include "document/UndoManager.h"
#include "PageViewTestSupport.h"
#include "platform/AppPaths.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QBuffer>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace parvel {
namespace {

using fixtures::PageSpec;
using fixtures::PdfBuilder;

// Exercises the canvas by calling the view or sending it events, then reading the result back from
// the document, the DocState, the clipboard and the undo manager. Each test builds its own Canvas;
// pages() numbers the pages in their text so that their order can be read after an insertion, and
// menuAt() turns a page point into a list of item titles to compare. The clipboard and the copied
// annotation are shared by the whole process, so the constructor clears the clipboard before the
// view is attached. The page fixtures, the clipboard and the temporary files are set up before the
// action under test, because most checks compare exact positions or counts.
struct Canvas {
    explicit Canvas(const PdfBuilder& builder)
        : state(PDFFile::read(builder.build(), QStringLiteral("canvas.pdf")))
    {
        state.setUndo(&undo);
        view.resize(800, 900);
        // The clipboard is the program's: a copy from another test is none of this one's.
        QGuiApplication::clipboard()->clear();
        view.setState(&state);
        view.setDocument(state.pdf());
        view.setScaleFactor(1.0);
        view.show();
        // Lets the events posted by show() and the resize run, so the layout is settled before a
        // test converts page points to viewport points.
        QApplication::processEvents();
    }

    // Fetched from the state on each call, so after an insertion or an undo a test sees the
    // document as it now stands and not a page kept from before.
    pdf::Page page(int i = 0) const { return state.pdf().page(i); }
    QList<pdf::Annotation> annotations(int i = 0) const { return pdf::annotations(page(i)); }
    // The menu's item titles, "-" for a separator.
    QStringList menuAt(QPointF pagePoint, int pageIndex = 0)
    {
        // The caller owns the menu, and it dies with this call. Only titles leave the function,
        // since its actions would dangle.
        std::unique_ptr<QMenu> menu(
            view.createContextMenu(view.convertPointFromPage(pagePoint, pageIndex).toPoint()));
        QStringList out;
        for (QAction* a : menu->actions())
            out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    }

    // Members are destroyed in reverse order: the view goes first, then the state it was given,
    // and last the undo manager whose address the state was given.
    UndoManager undo;
    DocState state;
    CanvasView view;
};

using Services = test::ScopedCanvasServices;

// Page index i carries the text "Page i+1", so index 3 of an untouched document reads "Page 4".
// The insertion tests tell new pages from moved ones by this.
PdfBuilder pages(int count)
{
    PdfBuilder builder;
    for (int i = 0; i < count; ++i) {
        PageSpec spec;
        spec.texts.push_back({72, 700, "Page " + std::to_string(i + 1)});
        builder.addPage(spec);
    }
    return builder;
}

// The annotation is added through the PDF layer, behind the view's back, so the view has to be
// told that page 0 changed before it is asked about it.
pdf::Annotation square(Canvas& canvas, const QRectF& r)
{
    pdf::Annotation a = pdf::addAnnotation(canvas.page(), pdf::AnnotationType::Square, r);
    canvas.view.annotationsChanged(0);
    return a;
}

// The menu tests compare whole lists, so an item added to, removed from or moved within this part
// of the menu has to be changed here as well.
const QStringList inherited{"Copy",        "Select All",          "-", "Zoom In", "Zoom Out",
                            "Actual Size", "Automatically Resize"};

// ---- the menu

TEST(CanvasMenu, TheGeneralMenuPutsItsGroupsOverThePageViewsOwn)
{
    Canvas canvas(pages(1));
    EXPECT_EQ(canvas.menuAt({400, 400}), inherited);

    // The 6 matches the length of "Page 1", and the box lies over the text that pages() puts at
    // (72, 700).
    canvas.view.setCurrentSelection(
        PageSelection({PageSelection::PagePart{0, 0, 6, {{72, 698, 40, 12}}, "Page 1"}}));
    // The group brings its own closing separator, so it can be put in front of another group by
    // plain concatenation.
    QStringList withWords{"Rewrite More Clearly", "Shorten", "Translate to English",
                          "Translate to French",  "Explain", "-"};
    EXPECT_EQ(canvas.menuAt({400, 400}), withWords + inherited);

    // Signed in, with an annotation copied: Paste, the requests, the additions, then the rest.
    Services services([](CanvasServices::Hooks& h) { h.signedIn = [] { return true; }; });
    // The square covers 100 to 150 on both axes, so the click at (400, 400) still misses it and
    // the general menu opens.
    canvas.view.copyAnnotation(square(canvas, {100, 100, 50, 50}));
    QStringList all{"Paste", "-"};
    all << withWords
        << QStringList{"Add Note Here", "Add Text Here", "Stamp Here", "Ask AI About This Page",
                       "-"}
        << inherited;
    EXPECT_EQ(canvas.menuAt({400, 400}), all);

    // Spaces and line ends alone are no passage.
    canvas.view.setCurrentSelection(
        PageSelection({PageSelection::PagePart{0, 0, 3, {{72, 698, 4, 12}}, " \n "}}));
    // Only the absence of one request is checked, because the annotation copied above and the
    // signed-in state still add their own groups to this menu.
    EXPECT_FALSE(canvas.menuAt({400, 400}).contains("Shorten"));
}

TEST(CanvasMenu, AnAnnotationGetsItsOwnMenuAndTheTopmostWins)
{
    Canvas canvas(pages(1));
    square(canvas, {100, 100, 100, 100});
    // The squares span 100 to 200 and 150 to 250, so (175, 175) lies in both. The one added later
    // is on top and has to be the one found.
    const pdf::Annotation top = square(canvas, {150, 150, 100, 100});
    const QStringList expected{"Duplicate",    "Copy", "Save as Snippet", "-", "Bring to Front",
                               "Send to Back", "-",    "Delete"};
    EXPECT_EQ(canvas.menuAt({175, 175}), expected);
    // Opening the menu also selects the annotation, so its commands and the state agree on which
    // one is meant.
    EXPECT_EQ(canvas.state.selected(), std::optional<pdf::Annotation>(top));
    // 4 points outside still counts; further out is the general menu.
    EXPECT_EQ(canvas.menuAt({253, 175}), expected);
    // The right edge of the upper square is at 150 + 100 = 250: x = 253 is 3 points outside and
    // still hits, x = 256 is 6 points outside and misses.
    EXPECT_EQ(canvas.menuAt({256, 175}), inherited);
}

TEST(CanvasMenu, RequestsAboutWordsCarryTheFirst600Characters)
{
    Services services([](CanvasServices::Hooks& h) { h.aiPanel = [] { return true; }; });
    Canvas canvas(pages(1));
    canvas.view.setCurrentSelection(PageSelection(
        {PageSelection::PagePart{0, 0, 6, {{72, 698, 40, 12}}, QString(1000, QChar(u'w'))}}));
    std::unique_ptr<QMenu> menu(
        canvas.view.createContextMenu(canvas.view.convertPointFromPage({400, 400}, 0).toPoint()));
    // The index relies on the order of the word requests and on nothing having been copied, since
    // a Paste group would come first and shift it.
    menu->actions().at(1)->trigger(); // "Shorten"
    // Of the 1000 characters exactly 600 arrive between the quotation marks, with no sign of the
    // cut. Triggering the action puts the prompt in the state and asks for the panel.
    EXPECT_EQ(canvas.state.aiPrompt(),
              std::optional<QString>(
                  QStringLiteral("Shorten this passage in place, keeping what matters: «") +
                  QString(600, QChar(u'w')) + QStringLiteral("»")));
    EXPECT_TRUE(canvas.state.showAI());
}

// ---- tool letters

TEST(ToolLetters, LettersPickToolsOnlyWithoutCommandKeys)
{
    Canvas canvas(pages(1));
    struct Case {
        Qt::Key key;
        const char* text;
        Qt::KeyboardModifiers modifiers;
        std::optional<Mark> picked;
    };
    // Shift still picks a tool, while Control, Alt and Meta leave the key to shortcuts. Q stands
    // for a letter without a tool.
    for (const Case& c : {Case{Qt::Key_R, "R", Qt::ShiftModifier, Mark::rect},
                          Case{Qt::Key_M, "m", Qt::NoModifier, Mark::highlight},
                          Case{Qt::Key_X, "x", Qt::NoModifier, Mark::eraser},
                          Case{Qt::Key_R, "r", Qt::ControlModifier, std::nullopt},
                          Case{Qt::Key_R, "r", Qt::AltModifier, std::nullopt},
                          Case{Qt::Key_R, "r", Qt::MetaModifier, std::nullopt},
                          Case{Qt::Key_Q, "q", Qt::NoModifier, std::nullopt}}) {
        // Starting from select each time keeps one case from showing up in the next: after the
        // eraser case, the refused Ctrl+R would otherwise find the eraser still set.
        canvas.state.setMark(Mark::select);
        QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, QString::fromLatin1(c.text));
        EXPECT_EQ(canvas.view.handleToolLetter(&event), c.picked.has_value()) << c.text;
        EXPECT_EQ(canvas.state.mark(), c.picked.value_or(Mark::select)) << c.text;
    }
    QKeyEvent m(QEvent::KeyPress, Qt::Key_M, Qt::NoModifier, QStringLiteral("m"));
    canvas.view.handleToolLetter(&m);
    // The message shows the letter as a capital although a small "m" was typed.
    EXPECT_EQ(canvas.state.hud(), std::optional<QString>(label(Mark::highlight) + " (M)"));
}

// ---- copy and paste

TEST(CopyPaste, RepeatedPastesStand14PointsFurtherEachAndACopyStartsAgain)
{
    Canvas canvas(pages(1));
    const pdf::Annotation a = square(canvas, {100, 300, 50, 40});
    canvas.view.copyAnnotation(a);
    canvas.view.goToPage(0);
    for (int n = 1; n <= 3; ++n) {
        canvas.view.paste();
        // Page space has y pointing up, so subtracting moves the copy down the page. The second
        // paste, for example, lands at (128, 272).
        EXPECT_EQ(canvas.annotations().last().bounds(), QRectF(100 + 14 * n, 300 - 14 * n, 50, 40))
            << n;
    }
    // Three pastes and the original.
    EXPECT_EQ(canvas.annotations().size(), 4);
    canvas.view.copyAnnotation(a);
    canvas.view.paste();
    EXPECT_EQ(canvas.annotations().last().bounds(), QRectF(114, 286, 50, 40));
    // The context menu's Paste centres the copy on the point and moves the next Paste along.
    canvas.view.pasteClipboard(0, QPointF(300, 300));
    // Centring the 50 x 40 copy on (300, 300) puts its corner at 300 - 25 = 275 and 300 - 20 =
    // 280.
    EXPECT_EQ(canvas.annotations().last().bounds(), QRectF(275, 280, 50, 40));
    canvas.view.paste();
    // The menu's Paste counted as the second since the copy, so this is the third: 3 * 14 = 42,
    // which gives 100 + 42 = 142 and 300 - 42 = 258.
    EXPECT_EQ(canvas.annotations().last().bounds(), QRectF(142, 258, 50, 40));
}

TEST(CopyPaste, AnythingCopiedAfterwardsWinsOverTheCopiedAnnotation)
{
    Canvas canvas(pages(1));
    QGuiApplication::clipboard()->setText(QStringLiteral("earlier"));
    canvas.view.copyAnnotation(square(canvas, {100, 300, 50, 40}));
    // No text on the annotation: what the clipboard held stays for other programs.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "earlier");
    EXPECT_TRUE(CanvasView::hasCopiedAnnotation());
    // Text set by someone else makes the copied annotation stale, so a later paste must not bring
    // back the older copy.
    QGuiApplication::clipboard()->setText(QStringLiteral("from elsewhere"));
    EXPECT_FALSE(CanvasView::hasCopiedAnnotation());
    canvas.view.paste(); // only text: nothing
    EXPECT_EQ(canvas.annotations().size(), 1);
}

TEST(CopyPaste, APastedPictureLargerThanThePageIsScaledAndCentred)
{
    // The width becomes 0.4 of the page's, 600 * 0.4 = 240, and the height follows at 120.
    // Centring gives (600 - 240) / 2 = 180 and (800 - 120) / 2 = 340.
    EXPECT_EQ(CanvasView::pastedPictureRect({2000, 1000}, {0, 0, 600, 800}),
              QRectF(180, 340, 240, 120));
    // A picture that fits keeps its size and is only centred: (600 - 100) / 2 = 250 and (800 - 50)
    // / 2 = 375.
    EXPECT_EQ(CanvasView::pastedPictureRect({100, 50}, {0, 0, 600, 800}),
              QRectF(250, 375, 100, 50));

    Canvas canvas(pages(1));
    QImage picture(2000, 1000, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QGuiApplication::clipboard()->setImage(picture);
    canvas.view.paste();
    ASSERT_EQ(canvas.annotations().size(), 1);
    const QRectF b = canvas.annotations().first().bounds();
    // The same rule on a real page gives 244.8 points, centred on the middle of 612 x 792.
    EXPECT_NEAR(b.width(), 612 * 0.4, 0.01);
    EXPECT_NEAR(b.center().x(), 306, 0.01);
    EXPECT_NEAR(b.center().y(), 396, 0.01);
    // It is a picture, not a signature, wherever its kind is shown.
    EXPECT_EQ(canvas.annotations().first().contents(), std::optional<QString>("Picture"));
}

TEST(CopyPaste, CopyPrefersSelectedWordsThenTheAnnotation)
{
    Canvas canvas(pages(1));
    pdf::Annotation a = square(canvas, {100, 300, 50, 40});
    a.setContents(QStringLiteral("a line of text"));
    canvas.state.setSelected(a);
    canvas.view.setCurrentSelection(
        PageSelection({PageSelection::PagePart{0, 0, 6, {{72, 698, 40, 12}}, "Page 1"}}));
    canvas.view.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Page 1");
    // Copying words must not leave the selected annotation behind as the thing to paste.
    EXPECT_FALSE(CanvasView::hasCopiedAnnotation());
    canvas.view.clearSelection();
    canvas.view.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "a line of text");
    // Here the copy itself wrote the annotation's text to the clipboard, and that write must not
    // count as a later copy from elsewhere.
    EXPECT_TRUE(CanvasView::hasCopiedAnnotation());
}

// ---- drops

void drop(Canvas& canvas, QMimeData* data, QPointF pagePoint)
{
    // Drag events reach a scroll area through its viewport, hence the target below. Both events
    // are delivered synchronously, so the caller keeps `data` and may delete it as soon as this
    // returns.
    const QPointF pos = canvas.view.convertPointFromPage(pagePoint, 0);
    QDragEnterEvent enter(pos.toPoint(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(canvas.view.viewport(), &enter);
    QDropEvent event(pos, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(canvas.view.viewport(), &event);
}

TEST(Drops, ADroppedPDFAsksWhereItsPagesGoAndInsertsThemThere)
{
    QTemporaryDir dir;
    // The capital extension is deliberate input: it has to count as a PDF just like a small one.
    const QString report = dir.filePath("Report.PDF");
    {
        // The inner scope closes the file, so its bytes are on disk before the drop reads it.
        QFile f(report);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(pages(2).build());
    }
    Canvas canvas(pages(10));
    canvas.state.setPageIndex(2);
    QString askedName;
    int askedPage = 0;
    // Stands in for the dialog and answers at once, so the insertion is finished when drop()
    // returns.
    CanvasView::setDropQuestion([&](QWidget*, const QString& name, int n,
                                    std::function<void(CanvasView::PDFDropAnswer)> answer) {
        askedName = name;
        askedPage = n;
        answer(CanvasView::PDFDropAnswer::insert);
    });
    auto* data = new QMimeData;
    // The second file is never created. The first one decides the name that is asked about and the
    // pages that go in.
    data->setUrls({QUrl::fromLocalFile(report), QUrl::fromLocalFile(dir.filePath("b.pdf"))});
    drop(canvas, data, {300, 300});
    // The handler is static and holds references to this test's locals, so it has to go before
    // they do.
    CanvasView::setDropQuestion({});
    delete data;
    EXPECT_EQ(askedName, "Report");
    // People are shown page numbers from one: index 2 is page 3.
    EXPECT_EQ(askedPage, 3);
    ASSERT_EQ(canvas.state.pdf().pageCount(), 12);
    // The two new pages take indexes 3 and 4, which pushes the old "Page 4" from index 3 to 5.
    EXPECT_EQ(canvas.state.pdf().page(3).text().trimmed(), "Page 1");
    EXPECT_EQ(canvas.state.pdf().page(5).text().trimmed(), "Page 4");
    EXPECT_EQ(canvas.state.editMessage(),
              std::optional<QString>("Pages added after page 3. Undo takes them out."));
}

TEST(Drops, OnlyLocalPDFFilesCountAndAFailedInsertionSaysNoSuccess)
{
    QMimeData web;
    web.setUrls({QUrl("https://example.org/Report.pdf")});
    EXPECT_FALSE(CanvasView::droppedPDFPath(&web));

    QTemporaryDir dir;
    const QString broken = dir.filePath("broken.pdf");
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a pdf");
    }
    Canvas canvas(pages(2));
    // Enters after the question, as if insert had been answered, so no handler is needed.
    canvas.view.finishPDFDrop(CanvasView::PDFDropAnswer::insert, broken, 1);
    EXPECT_EQ(canvas.state.pdf().pageCount(), 2);
    EXPECT_EQ(canvas.state.editMessage(),
              std::optional<QString>("That file couldn't be opened as a PDF."));
}

TEST(Drops, ADroppedPictureFileIsSizedFromItsPixelsAndResolution)
{
    QTemporaryDir dir;
    QImage picture(800, 400, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    // Cutting to a whole number gives 5669 dots per metre, a hair under 144 per inch. The
    // tolerances below absorb that.
    picture.setDotsPerMeterX(int(144 / 0.0254)); // 144 per inch: 400 x 200 points
    picture.setDotsPerMeterY(int(144 / 0.0254));
    const QString file = dir.filePath("photo.png");
    ASSERT_TRUE(picture.save(file));

    Canvas canvas(pages(1));
    canvas.state.setMark(Mark::ink);
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(file)});
    drop(canvas, data, {306, 400});
    delete data;
    ASSERT_EQ(canvas.annotations().size(), 1);
    const pdf::Annotation a = canvas.annotations().first();
    // 400 points are more than a dropped picture may take here, so it shrinks to half the page's
    // width, 306, and the height to 200 * 306 / 400 = 153.
    EXPECT_NEAR(a.bounds().width(), 306, 0.1);
    EXPECT_NEAR(a.bounds().height(), 153, 0.1);
    EXPECT_NEAR(a.bounds().center().x(), 306, 0.1);
    EXPECT_EQ(a.contents(), std::optional<QString>("Picture"));
    // Placing the picture leaves the ink tool, so the next drag moves the picture instead of
    // drawing over it.
    EXPECT_EQ(canvas.state.mark(), Mark::select);
    EXPECT_EQ(canvas.state.selected(), std::optional<pdf::Annotation>(a));
    ASSERT_TRUE(canvas.view.pill()); // the white-background offer

    // Out of another program, without a file: at most 170 wide, kept inside the page.
    EXPECT_EQ(CanvasView::droppedPictureRect({400, 200}, {10, 400}, {0, 0, 612, 792}, false),
              QRectF(0, 357.5, 170, 85));
    // Smaller than the limit and clear of the edges, so it is only centred: 300 - 50 = 250 and 400
    // - 20 = 380.
    EXPECT_EQ(CanvasView::droppedPictureRect({100, 40}, {300, 400}, {0, 0, 612, 792}, false),
              QRectF(250, 380, 100, 40));
}

// A PNG as many programs write it: without a pHYs chunk, so without a resolution of its own.
QByteArray pngWithoutResolution(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // The eight signature bytes come before the first chunk and are kept as they are.
    QByteArray out = png.left(8);
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const quint32 length = qFromBigEndian<quint32>(png.constData() + at);
        // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, so it takes
        // 12 bytes more than its length says. Each has its own checksum, so leaving one out does
        // not invalidate the others.
        const QByteArray chunk = png.mid(at, 12 + qsizetype(length));
        if (chunk.mid(4, 4) != "pHYs")
            out += chunk;
        at += chunk.size();
    }
    return out;
}

// A picture without a resolution of its own counts one pixel a point, dropped as a file or
// pasted: a 100 x 50 picture is placed at 100 x 50.
TEST(Drops, APictureWithoutAResolutionKeepsItsPixelSize)
{
    QImage picture(100, 50, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    const QByteArray png = pngWithoutResolution(picture);
    // Makes sure the premise holds; with the chunk still there the test would measure a stated
    // resolution instead of the fallback.
    ASSERT_FALSE(png.contains("pHYs"));
    QTemporaryDir dir;
    const QString file = dir.filePath("plain.png");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(png);
    }

    Canvas canvas(pages(1));
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(file)});
    drop(canvas, data, {306, 400});
    delete data;
    ASSERT_EQ(canvas.annotations().size(), 1);
    EXPECT_NEAR(canvas.annotations().first().bounds().width(), 100, 0.01);
    EXPECT_NEAR(canvas.annotations().first().bounds().height(), 50, 0.01);

    // Decoded from the same stripped bytes, so the file and the clipboard offer the same picture.
    QGuiApplication::clipboard()->setImage(QImage::fromData(png));
    canvas.state.setSelected(std::nullopt);
    canvas.view.paste();
    ASSERT_EQ(canvas.annotations().size(), 2);
    EXPECT_NEAR(canvas.annotations().last().bounds().width(), 100, 0.01);
    EXPECT_NEAR(canvas.annotations().last().bounds().height(), 50, 0.01);
}

TEST(Drops, PicturesWithoutDataNeverMatchASavedSignature)
{
    QTemporaryDir dir;
    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(Qt::black);
    const QString saved = dir.filePath("sig.png");
    ASSERT_TRUE(picture.save(saved));
    EXPECT_TRUE(CanvasView::imageFileMatches(saved, picture));
    // A missing file loads as a null image, and two null images compare equal in Qt, so a plain
    // comparison would call this a match.
    EXPECT_FALSE(CanvasView::imageFileMatches(dir.filePath("missing.png"), QImage()));
    QImage other = picture;
    // Writing the pixel detaches the copy from `picture`. One differing pixel out of 64 is enough
    // to refuse the match.
    other.setPixel(0, 0, qRgb(255, 255, 255));
    EXPECT_FALSE(CanvasView::imageFileMatches(saved, other));
}

// ---- captured pages and photos

TEST(Captures, ScannedPagesGoAfterTheCurrentPageAsOneStep)
{
    Canvas canvas(pages(5));
    canvas.state.setPageIndex(2);
    PdfBuilder scan;
    for (const char* t : {"Scan A", "Scan B", "Scan C"}) {
        PageSpec spec;
        spec.texts.push_back({72, 700, t});
        scan.addPage(spec);
    }
    QMimeData data;
    data.setData("application/pdf", scan.build());
    ASSERT_TRUE(canvas.view.readSelectionFromPasteboard(&data));
    ASSERT_EQ(canvas.state.pdf().pageCount(), 8);
    EXPECT_EQ(canvas.state.pdf().page(3).text().trimmed(), "Scan A");
    // The scan fills indexes 3 to 5 behind the current page at index 2, and the old "Page 4" moves
    // to index 6.
    EXPECT_EQ(canvas.state.pdf().page(5).text().trimmed(), "Scan C");
    EXPECT_EQ(canvas.state.pdf().page(6).text().trimmed(), "Page 4");
    EXPECT_EQ(canvas.undo.undoActionName(), "Scan");
    canvas.undo.undo();
    // A single undo takes out the three pages together.
    EXPECT_EQ(canvas.state.pdf().pageCount(), 5);
}

TEST(Captures, APhotoBecomesAPageAndLeavesNoFileBehind)
{
    Canvas canvas(pages(2));
    canvas.state.setPageIndex(0);
    const QDir temp(AppPaths::privateTempDir());
    // The directory is not this test's own, so the listing is compared before and after instead of
    // being expected empty.
    const QStringList before = temp.entryList({"scan-*"});
    QImage photo(300, 200, QImage::Format_RGB32);
    photo.fill(Qt::green);
    QMimeData data;
    data.setImageData(photo);
    ASSERT_TRUE(canvas.view.readSelectionFromPasteboard(&data));
    EXPECT_EQ(canvas.state.pdf().pageCount(), 3);
    // The photo's page went in at index 1, so the old second page is now at index 2.
    EXPECT_EQ(canvas.state.pdf().page(2).text().trimmed(), "Page 2");
    EXPECT_EQ(temp.entryList({"scan-*"}), before);

    QMimeData empty;
    // With neither a PDF nor a picture to read, the call has to report that it took nothing.
    EXPECT_FALSE(canvas.view.readSelectionFromPasteboard(&empty));
}

} // namespace
} // namespace parvel
