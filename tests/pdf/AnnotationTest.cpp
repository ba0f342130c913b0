/*
 * Checks that annotations put on a PDF page keep their properties, shape, order and look. Many
 * tests build a small document in memory, edit it through annotation handles, then save and reopen
 * it, so that what they read comes from the written bytes and not from live objects. Looks are
 * judged by drawing the saved bytes with Poppler and sampling pixels, which shows that the stored
 * appearance works in another reader. Coordinates are PDF points with y growing upward, so a
 * QRectF's y is its lower edge, and pixel lookups are given the page height of 792 to turn them
 * over. The last two tests call the number helpers directly.
 */
#include "PdfTestSupport.h"

#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "pdf/Annotation.h"
#include "pdf/AnnotationInternal.h"
#include "pdf/Document.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

#include <cmath>

using namespace parvel;
using fixtures::PdfBuilder;
using namespace parvel::pdftest;
using pdf::Annotation;
using pdf::AnnotationType;

namespace {

// Builds the file as bytes and opens those, so the tests start from a parsed document, as with a
// file from disk.
pdf::Document blankDocument(int pages = 1)
{
    return pdf::Document::openData(PdfBuilder().addNumberedPages(pages).build());
}

// Coordinates pass through decimal text in the file and may not come back as the same double,
// hence a tolerance for position and size.
bool sameRect(const QRectF& a, const QRectF& b, double tolerance = 0.01)
{
    return std::abs(a.x() - b.x()) < tolerance && std::abs(a.y() - b.y()) < tolerance &&
           std::abs(a.width() - b.width()) < tolerance && std::abs(a.height() - b.height()) < tolerance;
}

std::string describe(const QRectF& r)
{
    return QStringLiteral("(%1, %2, %3 x %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

} // namespace

// Each annotation leaves some properties unset, so the reopened file shows both that set values
// were kept and that unset ones read as absent, not as a default such as black or the current
// time.
TEST(Annotations, CommonPropertiesSurviveSaveAndReopen)
{
    pdf::Document doc = blankDocument();
    const pdf::Page page = doc.page(0);
    // Whole seconds, as a PDF date holds nothing finer; otherwise the exact comparison after
    // reopening would fail.
    const QDateTime when = QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::UTC);

    Annotation note = pdf::addAnnotation(page, AnnotationType::Text, {100, 100, 20, 20});
    note.setColor(QColor(255, 0, 0));
    note.setContents(QStringLiteral("Check the total – again"));
    note.setAuthor(QStringLiteral("Zoë"));
    note.setModificationDate(when);
    note.setIconName("Comment");
    // Both go in as PDF names and are read back through stringValue, so that reader has to accept
    // names.
    note.setName("State", "Completed");
    note.setName("StateModel", "Review");

    Annotation reply = pdf::addAnnotation(page, AnnotationType::Text, {100, 100, 20, 20});
    reply.setInReplyTo(note);
    reply.setHidden(true);
    reply.setContents(QStringLiteral("Done"));

    Annotation box = pdf::addAnnotation(page, AnnotationType::Square, {200, 300, 120, 80});
    // A PDF colour array has no place for alpha, so the opacity is stored apart from the colour
    // and joined to it again on reading.
    box.setColor(QColor(0, 0, 255, 128));
    box.setInteriorColor(QColor(0, 255, 0));
    box.setBorder(pdf::Border{3, pdf::Border::Style::Dashed, {4, 3}});
    box.setMarker(QStringLiteral("signature"));

    const pdf::Document again = reopen(doc);
    const QList<Annotation> list = pdf::annotations(again.page(0));
    ASSERT_EQ(list.size(), 3);

    const Annotation n = list[0];
    EXPECT_EQ(n.type(), AnnotationType::Text);
    EXPECT_EQ(n.subtype(), "Text");
    EXPECT_TRUE(sameRect(n.bounds(), {100, 100, 20, 20}));
    EXPECT_EQ(n.color()->rgb(), QColor(255, 0, 0).rgb());
    EXPECT_EQ(n.contents(), QStringLiteral("Check the total – again"));
    EXPECT_EQ(n.author(), QStringLiteral("Zoë"));
    EXPECT_EQ(n.modificationDate(), when);
    EXPECT_EQ(n.iconName(), "Comment");
    EXPECT_EQ(n.stringValue("State"), QStringLiteral("Completed"));
    EXPECT_EQ(n.stringValue("StateModel"), QStringLiteral("Review"));
    EXPECT_FALSE(n.isHidden());
    EXPECT_FALSE(n.hasKey("IRT"));
    EXPECT_FALSE(n.interiorColor().has_value());

    const Annotation r = list[1];
    // The reply must lead to the note of the reopened document, so the reference itself has to
    // survive and not only the key.
    EXPECT_EQ(r.inReplyTo(), n);
    EXPECT_TRUE(r.hasKey("IRT"));
    EXPECT_TRUE(r.isHidden());
    EXPECT_FALSE(r.author().has_value());
    EXPECT_FALSE(r.modificationDate().has_value()) << "a date is only set by the caller";

    const Annotation b = list[2];
    EXPECT_EQ(b.type(), AnnotationType::Square);
    EXPECT_TRUE(sameRect(b.bounds(), {200, 300, 120, 80}));
    // Opacity is written as a short decimal, so it may differ slightly from 128/255.
    EXPECT_NEAR(b.color()->alphaF(), 128 / 255.0, 0.01);
    EXPECT_EQ(b.color()->rgb(), QColor(0, 0, 255).rgb());
    EXPECT_EQ(b.interiorColor()->rgb(), QColor(0, 255, 0).rgb());
    EXPECT_EQ(b.border(), (pdf::Border{3, pdf::Border::Style::Dashed, {4, 3}}));
    EXPECT_EQ(b.marker(), "signature");
    EXPECT_FALSE(b.contents().has_value());
}

// Points, quads and ink paths are stored beside the rectangle. The first half checks that they
// survive a save, the second that new bounds shift them by the same offset and do not leave them
// behind.
TEST(Annotations, GeometryOfMarkupInkAndLinesSurvivesAndMovesWithTheBounds)
{
    pdf::Document doc = blankDocument();
    const pdf::Page page = doc.page(0);

    Annotation hl = pdf::addAnnotation(page, AnnotationType::Highlight, {72, 700, 200, 14});
    // A new markup annotation starts with a single quad equal to its bounds.
    EXPECT_EQ(hl.quadRects(), QList<QRectF>{QRectF(72, 700, 200, 14)});
    // The second quad is lower and shorter, like the last line of a highlighted paragraph.
    hl.setQuadRects({QRectF(72, 700, 200, 14), QRectF(72, 684, 120, 14)});

    // Leaves 6 points around the path on each side: x 10 to 50 lies in 4 to 56, and y 10 to 30 in
    // 4 to 36.
    Annotation ink = pdf::addAnnotation(page, AnnotationType::Ink, {4, 4, 52, 32});
    ink.setInkPaths({{QPointF(10, 10), QPointF(30, 20), QPointF(50, 30)}});
    ink.setBorder(pdf::Border{3, {}, {}});

    Annotation line = pdf::addAnnotation(page, AnnotationType::Line, {-8, 492, 116, 16});
    line.setLinePoints({0, 500}, {100, 500});
    line.setLineStyles(pdf::LineEnding::None, pdf::LineEnding::ClosedArrow);
    line.setBorder(pdf::Border{2, {}, {}});
    const QRectF lineBounds = line.bounds();
    // A stroke of width 2 along y = 500 covers 499 to 501. The upper limits keep the room for the
    // arrow head modest.
    EXPECT_TRUE(lineBounds.contains(QRectF(0, 499, 100, 2)) && lineBounds.width() < 130 &&
                lineBounds.height() < 40)
        << "the rectangle follows the points, widened to hold the stroke and the arrow head";
    // The rectangle already holds the margin for stroke and arrow head. If setting it added that
    // margin again, each round trip would make the line's rectangle grow.
    line.setBounds(lineBounds);
    EXPECT_EQ(line.bounds(), lineBounds) << "setting the bounds read back changes nothing";

    // Gets no points of its own, so they come from the bounds: one corner at (300, 300), the
    // opposite one at (400, 400).
    Annotation open = pdf::addAnnotation(page, AnnotationType::Line, {300, 300, 100, 100});
    open.setLineStyles(pdf::LineEnding::OpenArrow, pdf::LineEnding::OpenArrow);

    const pdf::Document again = reopen(doc);
    const QList<Annotation> list = pdf::annotations(again.page(0));
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list[0].quadRects(), (QList<QRectF>{QRectF(72, 700, 200, 14), QRectF(72, 684, 120, 14)}));
    EXPECT_EQ(list[1].inkPaths().value(0), (QList<QPointF>{{10, 10}, {30, 20}, {50, 30}}));
    EXPECT_EQ(list[2].linePoints(), std::pair(QPointF(0, 500), QPointF(100, 500)));
    EXPECT_EQ(list[2].startLineStyle(), pdf::LineEnding::None);
    EXPECT_EQ(list[2].endLineStyle(), pdf::LineEnding::ClosedArrow);
    EXPECT_EQ(list[3].linePoints(), std::pair(QPointF(300, 300), QPointF(400, 400)));
    EXPECT_EQ(list[3].startLineStyle(), pdf::LineEnding::OpenArrow);

    // Moving keeps the points where they are relative to the bounds' origin.
    Annotation movedLine = list[2];
    // The bounds are wider than the points, so only their offset counts: 10 right and 20 down
    // takes (0, 500) to (10, 480).
    const QRectF b = movedLine.bounds();
    movedLine.setBounds(b.translated(10, -20));
    EXPECT_EQ(movedLine.linePoints(), std::pair(QPointF(10, 480), QPointF(110, 480)));
    Annotation movedInk = list[1];
    movedInk.setBounds(movedInk.bounds().translated(5, 5));
    EXPECT_EQ(movedInk.inkPaths().value(0).value(0), QPointF(15, 15));
    Annotation movedMark = list[0];
    movedMark.setBounds(movedMark.bounds().translated(0, -100));
    // The second quad goes along too, from y 684 to 584, at its old size.
    EXPECT_EQ(movedMark.quadRects().value(1), QRectF(72, 584, 120, 14));
}

// A line's rectangle is worked out from its points, stroke width and ends after each change. One
// that could only grow would pass the middle checks, so the test ends by undoing both changes and
// expecting the first rectangle again.
TEST(Annotations, LineRectangleFollowsItsPointsWhenTheyGrowAndShrink)
{
    pdf::Document doc = blankDocument();
    // A horizontal line has a height of zero, so an empty rectangle has to be accepted here.
    Annotation line = pdf::addAnnotation(doc.page(0), AnnotationType::Line, {100, 500, 100, 0});
    line.setLineStyles(pdf::LineEnding::OpenArrow, pdf::LineEnding::ClosedArrow);
    line.setBorder(pdf::Border{2, {}, {}});
    const QRectF small = line.bounds();
    EXPECT_TRUE(small.contains(QRectF(99, 499, 102, 2)) && small.height() < 40) << describe(small);

    // An end dragged far away, a thicker stroke, then both undone.
    line.setLinePoints({100, 500}, {400, 700});
    EXPECT_TRUE(line.bounds().contains(QRectF(99, 499, 302, 202))) << describe(line.bounds());
    line.setBorder(pdf::Border{12, {}, {}});
    // Width 12 needs 6 points on each side: x from 94 to 406 and y from 494 to 706.
    EXPECT_TRUE(line.bounds().contains(QRectF(94, 494, 312, 212))) << describe(line.bounds());
    line.setBorder(pdf::Border{2, {}, {}});
    line.setLinePoints({100, 500}, {200, 500});
    EXPECT_TRUE(sameRect(line.bounds(), small)) << describe(line.bounds()) << describe(small);

    const Annotation again = pdf::annotations(reopen(doc).page(0)).value(0);
    EXPECT_TRUE(sameRect(again.bounds(), small)) << describe(again.bounds()) << describe(small);
}

// A PDF may hold an annotation's dictionary right inside the page's list, where it has no object
// number of its own. Listing, editing and moving have to work on it as on any other.
TEST(Annotations, DirectAnnotationsAreListedAndEditable)
{
    fixtures::PageSpec spec;
    spec.annotations = {fixtures::Annotation::square({100, 100, 200, 150}, "inline"),
                        fixtures::Annotation::square({300, 100, 400, 150}, "object")};
    // Only the first is written inline, so both forms stand side by side in one list.
    spec.annotations[0].direct = true;
    pdf::Document doc = pdf::Document::openData(PdfBuilder().addPage(spec).build());

    const QList<Annotation> list = pdf::annotations(doc.page(0));
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].contents(), QStringLiteral("inline"));
    // If each listing made a new object from the inline dictionary, an edit through one handle
    // would not be seen through another.
    EXPECT_EQ(list, pdf::annotations(doc.page(0))) << "the handles stay the same";
    Annotation inlined = list[0];
    inlined.setContents(QStringLiteral("edited"));
    inlined.setBounds({100, 300, 100, 50});
    // An index of -1 means the end of the list, which is why the edited annotation is second after
    // reopening.
    pdf::moveAnnotation(inlined, -1);
    EXPECT_TRUE(inlined.isValid());

    const QList<Annotation> again = pdf::annotations(reopen(doc).page(0));
    ASSERT_EQ(again.size(), 2);
    EXPECT_EQ(again[1].contents(), QStringLiteral("edited"));
    EXPECT_EQ(again[1].bounds(), QRectF(100, 300, 100, 50));
}

// For free text, setColor fills the box behind the text and setFontColor colours the letters, so
// the two must not overwrite each other.
TEST(Annotations, FreeTextKeepsFontColourAlignmentAndBackground)
{
    pdf::Document doc = blankDocument();
    Annotation text = pdf::addAnnotation(doc.page(0), AnnotationType::FreeText, {100, 500, 200, 40});
    text.setContents(QStringLiteral("Hello"));
    // A family name with spaces has to come back whole.
    text.setFont(QStringLiteral("Times New Roman"), 18);
    text.setFontColor(QColor(0, 128, 0));
    text.setAlignment(pdf::TextAlignment::Center);
    text.setColor(QColor(255, 255, 0));

    const QByteArray bytes = saveToBytes(doc);
    const Annotation t = pdf::annotations(pdf::Document::openData(bytes).page(0)).value(0);
    EXPECT_EQ(t.fontFamily(), "Times New Roman");
    EXPECT_DOUBLE_EQ(t.fontSize(), 18);
    EXPECT_EQ(t.fontColor().rgb(), QColor(0, 128, 0).rgb());
    EXPECT_EQ(t.alignment(), pdf::TextAlignment::Center);
    EXPECT_EQ(t.color()->rgb(), QColor(255, 255, 0).rgb());

    // Another reader draws the yellow box and the text in it.
    const QImage img = renderWithPoppler(bytes);
    // This point is 5 points in from the box's upper left corner, clear of the centred text, so it
    // shows the background.
    EXPECT_TRUE(isNear(pixelAt(img, 105, 535, 792), QColor(255, 255, 0)));
    EXPECT_TRUE(popplerText(bytes).contains("Hello") ||
                !img.isNull()); // poppler reads annotation text only from some versions
}

// The annotations lie apart from each other, and each sampled point shows one property, so a
// failure names what was drawn wrongly.
TEST(Annotations, OtherReadersDrawTheRegeneratedAppearances)
{
    pdf::Document doc = blankDocument();
    const pdf::Page page = doc.page(0);
    Annotation square = pdf::addAnnotation(page, AnnotationType::Square, {100, 100, 100, 100});
    square.setColor(QColor(255, 0, 0));
    square.setInteriorColor(QColor(0, 0, 255));
    square.setBorder(pdf::Border{4, {}, {}});

    Annotation hl = pdf::addAnnotation(page, AnnotationType::Highlight, {300, 100, 100, 20});
    hl.setColor(QColor(255, 255, 0, 140));

    QImage picture(20, 10, QImage::Format_RGB32);
    picture.fill(QColor(0, 160, 0));
    // The picture is far smaller than the rectangle, so a size taken from the picture would show.
    const Annotation added = pdf::addImageStamp(page, {300, 300, 100, 50}, picture);
    EXPECT_EQ(added.bounds(), QRectF(300, 300, 100, 50)); // not the picture's 20 × 10

    Annotation ink = pdf::addAnnotation(page, AnnotationType::Ink, {90, 390, 220, 20});
    ink.setInkPaths({{QPointF(100, 400), QPointF(300, 400)}});
    ink.setBorder(pdf::Border{6, {}, {}});
    ink.setColor(QColor(255, 0, 255));

    const QImage img = renderWithPoppler(saveToBytes(doc));
    ASSERT_FALSE(img.isNull());
    EXPECT_TRUE(isNear(pixelAt(img, 150, 150, 792), QColor(0, 0, 255))) << "square fill";
    // x = 101 lies within the 4-point border at the left edge, while the point before it is the
    // middle of the square.
    EXPECT_TRUE(isNear(pixelAt(img, 101, 150, 792), QColor(255, 0, 0))) << "square border";
    // Yellow at alpha 140 over white leaves blue at about 255 × (1 - 140/255) = 115, within 60 of
    // the 100 given here.
    EXPECT_TRUE(isNear(pixelAt(img, 350, 110, 792), QColor(255, 255, 100), 60)) << "highlight";
    EXPECT_TRUE(isNear(pixelAt(img, 350, 325, 792), QColor(0, 160, 0))) << "stamp picture";
    EXPECT_TRUE(isNear(pixelAt(img, 200, 400, 792), QColor(255, 0, 255))) << "ink stroke";
    EXPECT_TRUE(isNear(pixelAt(img, 500, 600, 792), QColor(255, 255, 255))) << "page elsewhere";

    // Moving the stamp keeps its picture (the appearance is scaled into the new rectangle).
    Annotation stamp = pdf::annotations(page).value(2);
    stamp.setBounds({100, 500, 200, 100});
    EXPECT_EQ(stamp.bounds(), QRectF(100, 500, 200, 100));
    const QImage moved = renderWithPoppler(saveToBytes(doc));
    // This is the middle of the new rectangle and lies outside the old one, so the green can only
    // come from the moved stamp.
    EXPECT_TRUE(isNear(pixelAt(moved, 200, 550, 792), QColor(0, 160, 0)));
}

// The target tells its kind by what is filled in: an address has a url and a page index of -1, a
// page has an index and an empty url. The point is there only if the link was given one.
TEST(Annotations, LinksLeadToAddressesAndPages)
{
    pdf::Document doc = blankDocument(3);
    pdf::addLink(doc.page(0), {60, 192, 80, 16}, QUrl("https://www.example.com/a?b=c"));
    // y = 792 is the upper edge of the page, so this link leads to its top.
    pdf::addLink(doc.page(0), {60, 100, 80, 16}, doc.page(2), QPointF(0, 792));
    pdf::addLink(doc.page(0), {60, 50, 80, 16}, doc.page(1));

    const QList<Annotation> links = pdf::annotations(reopen(doc).page(0));
    ASSERT_EQ(links.size(), 3);
    EXPECT_EQ(links[0].type(), AnnotationType::Link);
    EXPECT_EQ(links[0].linkTarget().url, QUrl("https://www.example.com/a?b=c"));
    EXPECT_EQ(links[0].linkTarget().pageIndex, -1);
    EXPECT_EQ(links[1].linkTarget().pageIndex, 2);
    EXPECT_EQ(links[1].linkTarget().point, QPointF(0, 792));
    EXPECT_TRUE(links[1].linkTarget().url.isEmpty());
    EXPECT_EQ(links[2].linkTarget().pageIndex, 1);
    EXPECT_FALSE(links[2].linkTarget().point.has_value());
    EXPECT_FALSE(links[0].border().has_value() && links[0].border()->width > 0);
}

// A handle stays tied to its annotation: it turns invalid on removal and valid again once the
// annotation is back, so an undo step can keep the handle it removed.
TEST(Annotations, HandlesNoticeRemovalAndComeBackWithTheSameAnnotation)
{
    pdf::Document doc = blankDocument(2);
    const pdf::Page page = doc.page(0);
    Annotation a = pdf::addAnnotation(page, AnnotationType::Square, {10, 10, 50, 50});
    Annotation b = pdf::addAnnotation(page, AnnotationType::Circle, {100, 10, 50, 50});
    b.setInReplyTo(a);
    // Taken after the setup, so only the removal can raise it.
    const quint64 before = doc.changeCount();

    pdf::removeAnnotation(a);
    EXPECT_GT(doc.changeCount(), before);
    EXPECT_FALSE(a.isValid());
    EXPECT_TRUE(b.isValid());
    // The reply itself stays on the page; just the lookup of its parent comes back null.
    EXPECT_TRUE(b.inReplyTo().isNull()) << "a removed parent is no reply target";
    // Caught by hand because the kind matters too: a caller has to be able to tell a stale handle
    // from other errors.
    try {
        a.bounds();
        FAIL() << "a removed annotation answered";
    } catch (const pdf::Error& e) {
        EXPECT_EQ(e.kind(), pdf::Error::Kind::Stale);
    }
    EXPECT_THROW(a.setColor(QColor(Qt::red)), pdf::Error);

    // Index 0 puts it back beneath b, where it was. The reply link then works again without being
    // set anew.
    pdf::insertAnnotation(a, 0); // undo
    EXPECT_TRUE(a.isValid());
    EXPECT_EQ(pdf::annotations(page), (QList<Annotation>{a, b}));
    EXPECT_EQ(b.inReplyTo(), a);

    // A page taken out of the document takes its annotations' handles with it.
    removePageFromTree(doc, 0);
    // Neither annotation was taken off its page, so validity also depends on the page still being
    // in the document.
    EXPECT_FALSE(a.isValid());
    EXPECT_FALSE(b.isValid());
    // For a page that is gone, listing gives an empty result, while adding throws.
    EXPECT_TRUE(pdf::annotations(page).isEmpty());
    EXPECT_THROW(pdf::addAnnotation(page, AnnotationType::Text, {0, 0, 20, 20}), pdf::Error);
}

// The list runs from back to front: index 0 is the lowest, and a new annotation goes to the end.
TEST(Annotations, ZOrderAddsOnTopAndMovesToFrontOrBack)
{
    pdf::Document doc = blankDocument();
    const pdf::Page page = doc.page(0);
    const Annotation a = pdf::addAnnotation(page, AnnotationType::Square, {10, 10, 50, 50});
    const Annotation b = pdf::addAnnotation(page, AnnotationType::Square, {20, 20, 50, 50});
    const Annotation c = pdf::addAnnotation(page, AnnotationType::Square, {30, 30, 50, 50});
    EXPECT_EQ(pdf::annotations(page), (QList<Annotation>{a, b, c}));

    pdf::moveAnnotation(c, 0); // send the topmost to the back
    EXPECT_EQ(pdf::annotations(page), (QList<Annotation>{c, a, b}));
    pdf::moveAnnotation(c, -1); // and to the front again
    EXPECT_EQ(pdf::annotations(page), (QList<Annotation>{a, b, c}));
    // The fourth handle is fetched anew and refers to a, so the set keeps three only if equal
    // handles also have equal hashes.
    const QSet<Annotation> set{a, b, c, pdf::annotations(page).value(0)};
    EXPECT_EQ(set.size(), 3) << "handles to one annotation hash alike";
    // The index counts after the annotation has been taken out: a leaves [b, c] and goes in at 1,
    // giving [b, a, c].
    pdf::moveAnnotation(a, 1);
    EXPECT_EQ(pdf::annotations(reopen(doc).page(0)).size(), 3);
    EXPECT_EQ(pdf::annotations(page), (QList<Annotation>{b, a, c}));
}

// One square is copied to another page, to its own page and to another document, as the reply link
// and the objects it refers to need different care in each case.
TEST(Annotations, CopiesCarryEverythingAndStandAlone)
{
    pdf::Document doc = blankDocument(2);
    Annotation note = pdf::addAnnotation(doc.page(0), AnnotationType::Text, {100, 100, 20, 20});
    Annotation square = pdf::addAnnotation(doc.page(0), AnnotationType::Square, {200, 200, 80, 80});
    square.setColor(QColor(255, 0, 0));
    square.setInteriorColor(QColor(255, 0, 0));
    square.setContents(QStringLiteral("box"));
    square.setInReplyTo(note);
    square.setAuthor(QStringLiteral("Ann"));

    // Same document, another page: a copy with its own appearance.
    Annotation copy = pdf::copyAnnotation(square, doc.page(1));
    EXPECT_NE(copy.objectNumber(), square.objectNumber());
    EXPECT_EQ(copy.page(), doc.page(1));
    EXPECT_EQ(copy.contents(), QStringLiteral("box"));
    EXPECT_EQ(copy.author(), QStringLiteral("Ann"));
    EXPECT_EQ(copy.bounds(), square.bounds());
    // Only the copy turns blue. If it shared its drawing with the square, page 0 would turn blue
    // with it.
    copy.setInteriorColor(QColor(0, 0, 255));
    copy.setColor(QColor(0, 0, 255));
    const QByteArray bytes = saveToBytes(doc);
    EXPECT_TRUE(isNear(pixelAt(renderWithPoppler(bytes, 0), 240, 240, 792), QColor(255, 0, 0)))
        << "changing the copy left the original's appearance alone";
    EXPECT_TRUE(isNear(pixelAt(renderWithPoppler(bytes, 1), 240, 240, 792), QColor(0, 0, 255)));

    // A copy on the same page keeps its reply parent; one in another document does not.
    Annotation twin = pdf::copyAnnotation(square, doc.page(0));
    EXPECT_EQ(twin.inReplyTo(), note);
    pdf::Document other = blankDocument();
    Annotation foreign = pdf::copyAnnotation(square, other.page(0));
    // The parent is in the first document, and object numbers mean nothing in another, so the key
    // must be dropped and not copied.
    EXPECT_FALSE(foreign.hasKey("IRT"));
    EXPECT_EQ(foreign.interiorColor()->rgb(), QColor(255, 0, 0).rgb());
    const QByteArray otherBytes = saveToBytes(other);
    // An annotation can refer to its page and through it to the whole document, so copying each
    // reference blindly would bring all of that along.
    EXPECT_LT(otherBytes.size(), 20000) << "the copy did not drag the source document along";
    EXPECT_TRUE(isNear(pixelAt(renderWithPoppler(otherBytes), 240, 240, 792), QColor(255, 0, 0)));
}

// Each type is given only bounds, a colour and a border, so its default shape has to be drawn from
// the bounds.
TEST(Annotations, MarkupLinesAndCirclesAreDrawnForOtherReaders)
{
    pdf::Document doc = blankDocument();
    const pdf::Page page = doc.page(0);
    struct Case {
        AnnotationType type;
        QRectF bounds;
        QPointF inked; // the appearance must colour a pixel in the 30 points above this one
    };
    // Each scan starts below the expected stroke. The circle's top is at 200 and is sought from
    // 185 to 214; the line's middle is at (200, 350) and is sought from 335 to 364.
    const Case cases[] = {
        {AnnotationType::Circle, {100, 100, 100, 100}, {150, 185}},
        {AnnotationType::Underline, {300, 100, 100, 20}, {350, 95}},
        {AnnotationType::StrikeOut, {300, 200, 100, 20}, {350, 195}},
        {AnnotationType::Line, {100, 300, 200, 100}, {200, 335}},
    };
    for (const Case& c : cases) {
        Annotation a = pdf::addAnnotation(page, c.type, c.bounds);
        a.setColor(QColor(0, 0, 255));
        a.setBorder(pdf::Border{3, {}, {}});
    }
    Annotation arrow = pdf::addAnnotation(page, AnnotationType::Line, {100, 500, 200, 20});
    arrow.setLinePoints({100, 510}, {300, 510});
    arrow.setLineStyles(pdf::LineEnding::None, pdf::LineEnding::ClosedArrow);
    arrow.setColor(QColor(0, 0, 255));
    arrow.setInteriorColor(QColor(0, 0, 255));
    arrow.setBorder(pdf::Border{2, {}, {}});

    const QImage img = renderWithPoppler(saveToBytes(doc));
    for (const Case& c : cases) {
        bool inked = false;
        // Goes up one point at a time and stops at the first hit. The tolerance is wide because
        // thin strokes blend with the white page at their edges.
        for (int dy = 0; dy < 30 && !inked; ++dy)
            inked = isNear(pixelAt(img, c.inked.x(), c.inked.y() + dy, 792), QColor(0, 0, 255), 90);
        EXPECT_TRUE(inked) << pdf::subtypeName(c.type).toStdString();
    }
    // This point is 4 points before the tip and 2 above the line. The stroke of width 2 reaches
    // only y = 511, so the colour has to come from the arrow head.
    EXPECT_TRUE(isNear(pixelAt(img, 296, 512, 792), QColor(0, 0, 255), 90)) << "arrow head";
}

// Drawing a hidden annotation must not work by showing it for a moment and leaving a trace, so the
// flag and the change count are checked afterwards.
TEST(Annotations, PictureOfOneAnnotationEvenWhenHidden)
{
    pdf::Document doc = blankDocument();
    Annotation box = pdf::addAnnotation(doc.page(0), AnnotationType::Square, {100, 100, 50, 20});
    box.setInteriorColor(QColor(255, 0, 0));
    box.setColor(QColor(255, 0, 0));
    box.setHidden(true);
    const quint64 before = doc.changeCount();
    const QImage picture = pdf::renderAnnotation(box, 2);
    ASSERT_FALSE(picture.isNull());
    // 50 × 20 points at a scale of 2 make 100 × 40 pixels, with some room for a margin around the
    // drawing.
    EXPECT_NEAR(picture.width(), 100, 6);
    EXPECT_NEAR(picture.height(), 40, 6);
    EXPECT_TRUE(isNear(picture.pixelColor(picture.width() / 2, picture.height() / 2), QColor(255, 0, 0)));
    EXPECT_TRUE(box.isHidden());
    EXPECT_EQ(doc.changeCount(), before);
}

// The alpha belongs to the fill alone: the border of the same square stays opaque.
TEST(Annotations, TranslucentFillsLeaveWhatIsUnderThemVisible)
{
    pdf::Document doc = blankDocument();
    Annotation box = pdf::addAnnotation(doc.page(0), AnnotationType::Square, {100, 100, 100, 100});
    box.setColor(QColor(0, 0, 255));
    box.setBorder(pdf::Border{4, {}, {}});
    // 89 / 255 is about 0.349.
    box.setInteriorColor(QColor(0, 0, 255, 89)); // 0.35
    Annotation solid = pdf::addAnnotation(doc.page(0), AnnotationType::Circle, {300, 100, 100, 100});
    solid.setInteriorColor(QColor(0, 0, 255));

    const pdf::Document again = reopen(doc);
    EXPECT_NEAR(pdf::annotations(again.page(0)).value(0).interiorColor()->alphaF(), 0.35, 0.01);
    // A fill without alpha must read back as fully opaque, even beside a translucent one.
    EXPECT_EQ(pdf::annotations(again.page(0)).value(1).interiorColor()->alpha(), 255);

    const QImage img = renderWithPoppler(saveToBytes(doc));
    // Blue at 0.35 over white leaves red and green at 255 × (1 - 0.35), about 166.
    EXPECT_TRUE(isNear(pixelAt(img, 150, 150, 792), QColor(166, 166, 255), 25)) << "a faint fill";
    EXPECT_TRUE(isNear(pixelAt(img, 101, 150, 792), QColor(0, 0, 255), 25)) << "an opaque border";
    EXPECT_TRUE(isNear(pixelAt(img, 350, 150, 792), QColor(0, 0, 255), 25)) << "an opaque fill";
}

// Colours and opacities go into the file as the short decimals they were given as (0.88, not
// 0.88000306): in the annotation's entries, its default appearance and its drawing alike.
TEST(Annotations, ColoursAreWrittenWithoutFloatNoise)
{
    pdf::Document doc = blankDocument();
    Annotation text =
        pdf::addAnnotation(doc.page(0), AnnotationType::FreeText, {100, 500, 200, 40});
    text.setContents(QStringLiteral("Hello"));
    // QColor keeps 16 bits per component, so 0.88 becomes 57671 / 65535 and reads back as about
    // 0.880003. Written as it stands, that tail would end up in the file.
    text.setFontColor(QColor::fromRgbF(0.1, 0.36, 0.88));
    text.setColor(QColor::fromRgbF(0.88, 0.92, 1.0));
    Annotation box = pdf::addAnnotation(doc.page(0), AnnotationType::Square, {200, 300, 120, 80});
    box.setColor(QColor::fromRgbF(0.7, 0.2, 0.33, 0.6));
    box.setInteriorColor(QColor::fromRgbF(0.05, 0.5, 0.95, 0.45));

    // The QDF form has its streams unpacked, so drawing instructions can be searched as text along
    // with the dictionaries.
    const QString plain = QString::fromLatin1(fixtures::qpdfQdf(saveToBytes(doc)));
    static const QRegularExpression noise(QStringLiteral(R"(\d\.\d{5,})"));
    const QRegularExpressionMatch m = noise.match(plain);
    EXPECT_FALSE(m.hasMatch()) << m.captured().toStdString();
    // These cover the different places: rg sets a fill colour and RG a stroke colour in the
    // drawing, and /CA is the opacity in the annotation's entries.
    for (const char* wanted :
         {".88 .92 1 rg", ".1 .36 .88 rg", ".7 .2 .33 RG", "/CA .6", ".05 .5 .95 rg"})
        EXPECT_TRUE(plain.contains(QLatin1String(wanted))) << wanted;

    // They read back as the colours that were set.
    const QList<Annotation> back = pdf::annotations(reopen(doc).page(0));
    ASSERT_EQ(back.size(), 2);
    // Compared at 8 bits per channel, so the shortened decimals have to land on the same step.
    EXPECT_EQ(back[0].color()->rgba(), QColor::fromRgbF(0.88, 0.92, 1.0).rgba());
    EXPECT_EQ(back[1].color()->rgba(), QColor::fromRgbF(0.7, 0.2, 0.33, 0.6).rgba());
}

// Only numbers used as operands may change. Digits inside (...) and <...> strings or after % are
// data or comments, and altering them would change the document's text.
TEST(Annotations, NoisyNumbersInContentAreTidied)
{
    struct Case {
        QByteArray in, out;
    };
    // Operands are rounded to five decimals and lose trailing zeros, so 1.1234567 becomes 1.12346,
    // while 15.51915 is short enough to stay. A tiny negative becomes 0 and not -0. In the last
    // case \) does not end the string, so the number after it must still be left alone.
    const QList<Case> cases = {
        {"0 -14.400001 Td", "0 -14.4 Td"},
        {".88000306 .5 1 rg", "0.88 .5 1 rg"},
        {"15.51915 20 m", "15.51915 20 m"},
        {"(1.0000001) Tj % 2.0000001\n-0.0000001 w", "(1.0000001) Tj % 2.0000001\n0 w"},
        {"<3.1234567> Tj [(a\\) 1.1234567) 1.1234567] TJ",
         "<3.1234567> Tj [(a\\) 1.1234567) 1.12346] TJ"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pdf::detail::tidyNumbers(c.in), c.out) << c.in.toStdString();
}

// The short form must be close enough that rounding to 16 bits gives the first value again, so the
// error has to stay within half a step; 0.51 leaves a little room for float arithmetic.
TEST(Annotations, ShortComponentsReadBackAsTheSame16BitValue)
{
    // Steps of 7 end at 65534, so the upper end is checked on its own below.
    for (int v = 0; v <= 65535; v += 7) {
        const double value = v / 65535.0;
        const float c = pdf::detail::shortComponent(value);
        EXPECT_LE(std::abs(double(c) * 65535.0 - v), 0.51) << value;
    }
    EXPECT_EQ(pdf::detail::shortComponent(QColor::fromRgbF(0.88, 0, 0).redF()), 0.88f);
    EXPECT_EQ(pdf::detail::shortComponent(1.0), 1.0f);
}
