/*
 * Checks DocState's edits to existing annotations: text, colours, borders, line ends, fonts,
 * sizes, position and review state. Annotations are created directly through the pdf layer, so the
 * undo stack holds only the edits themselves. The table-driven test turns an annotation into text
 * before the edit, after it, after undo and after redo, and compares those texts. The other tests
 * cover what such a table cannot show well: minimum sizes, refused numbers, absent borders and
 * keys, the tool colour, and signatures, which are replaced when resized.
 */
#include "DocStateFixture.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <cmath>
#include <functional>
#include <limits>

using namespace parvel;
using namespace parvel::test;

namespace {

// HexArgb includes the alpha value, so a change of opacity alone shows up; a missing colour reads
// "none" and differs from a fully transparent one.
QString colorText(const std::optional<QColor>& color)
{
    return color ? color->name(QColor::HexArgb) : QStringLiteral("none");
}

// Everything the property edits can change, as one comparable text.
QString describe(const pdf::Annotation& a)
{
    QStringList parts;
    // A line's rectangle is worked out by the PDF layer from its points, which are compared.
    const QRectF b = a.type() == pdf::AnnotationType::Line ? QRectF() : a.bounds();
    parts << QStringLiteral("bounds %1 %2 %3 %4").arg(b.x()).arg(b.y()).arg(b.width()).arg(
        b.height());
    parts << "color " + colorText(a.color()) << "interior " + colorText(a.interiorColor());
    // The placeholder keeps missing contents apart from an empty string, so an undo that leaves an
    // empty string behind is caught.
    parts << "contents " + a.contents().value_or(QStringLiteral("<none>"));
    if (const auto border = a.border()) {
        QStringList dash;
        for (double d : border->dash)
            dash << QString::number(d);
        parts << QStringLiteral("border %1 %2 [%3]")
                     .arg(border->width)
                     .arg(int(border->style))
                     .arg(dash.join(' '));
    }
    // Font and alignment are described for text boxes only; a change to them on another type would
    // not show in this text.
    if (a.type() == pdf::AnnotationType::FreeText)
        parts << QStringLiteral("font %1 %2 %3 align %4")
                     .arg(a.fontFamily())
                     .arg(a.fontSize())
                     .arg(a.fontColor().name())
                     .arg(int(a.alignment()));
    if (a.type() == pdf::AnnotationType::Line) {
        const auto [start, end] = a.linePoints();
        parts << QStringLiteral("line %1 %2 %3 %4 ends %5 %6")
                     .arg(start.x())
                     .arg(start.y())
                     .arg(end.x())
                     .arg(end.y())
                     .arg(int(a.startLineStyle()))
                     .arg(int(a.endLineStyle()));
    }
    parts << "state " + a.stringValue("State").value_or(QStringLiteral("<none>"))
          << "model " + a.stringValue("StateModel").value_or(QStringLiteral("<none>"));
    return parts.join(QStringLiteral("; "));
}

class AnnotationProperties : public ::testing::Test {
protected:
    void SetUp() override
    {
        state.setView(&view);
        state.setUndo(&undo);
    }
    pdf::Page page() const { return state.pdf().page(0); }
    // Bypasses DocState, so making the annotation registers no step and leaves the view's call log
    // and the revision alone.
    pdf::Annotation make(pdf::AnnotationType type, const QRectF& bounds = {72, 600, 120, 40})
    {
        return pdf::addAnnotation(page(), type, bounds);
    }

    DocState state{numberedFile(1)};
    FakeView view;
    UndoManager undo;
};

// One row of the table: the name labels failures, the type says what to create, and the edit must
// change something describe() reports, or the row fails.
struct EditCase {
    const char* name;
    pdf::AnnotationType type;
    std::function<void(DocState&, pdf::Annotation&)> edit;
};

} // namespace

// Every edit is one unnamed step; undo puts back all it changed (also interior colour, dash,
// line ends, alignment and review state), redo makes the change again.
TEST_F(AnnotationProperties, EveryEditUndoesAndRedoesWhatItChanged)
{
    using T = pdf::AnnotationType;
    const QList<EditCase> cases = {
        {"text", T::FreeText,
         [](DocState& s, pdf::Annotation& a) {
             s.setAnnotationText(a, "new text", QRectF(80, 500, 200, 60));
         }},
        {"contents", T::Text,
         [](DocState& s, pdf::Annotation& a) { s.setAnnotationContents(a, "Hello"); }},
        {"color", T::Square,
         [](DocState& s, pdf::Annotation& a) { s.setAnnotationColor(a, Qt::green); }},
        {"fill", T::Square,
         [](DocState& s, pdf::Annotation& a) {
             // Interior colour, and the dash in the next row, go through editAnnotation with a
             // callback, so these rows test that undo also covers changes made freely inside it.
             s.editAnnotation(a, [](pdf::Annotation& x) { x.setInteriorColor(Qt::blue); });
         }},
        {"dash", T::Square,
         [](DocState& s, pdf::Annotation& a) {
             s.editAnnotation(a, [](pdf::Annotation& x) {
                 x.setBorder(pdf::Border{2, pdf::Border::Style::Dashed, {4, 2}});
             });
         }},
        {"line width", T::Square,
         [](DocState& s, pdf::Annotation& a) { s.setAnnotationLineWidth(a, 6); }},
        {"arrow head", T::Line,
         [](DocState& s, pdf::Annotation& a) { s.setArrowHead(a, true); }},
        {"line ends", T::Line,
         [](DocState& s, pdf::Annotation& a) {
             s.setLineEnds(a, QRectF(50, 50, 100, 100), QPointF(0, 100), QPointF(100, 0));
         }},
        {"font size", T::FreeText,
         [](DocState& s, pdf::Annotation& a) { s.setAnnotationFontSize(a, 30); }},
        {"alignment", T::FreeText,
         [](DocState& s, pdf::Annotation& a) {
             s.setAnnotationAlignment(a, pdf::TextAlignment::Right);
         }},
        {"review", T::Text,
         [](DocState& s, pdf::Annotation& a) { s.setReviewState(a, true); }},
        {"width", T::Ink,
         [](DocState& s, pdf::Annotation& a) { s.resizeAnnotation(a, 300); }},
        {"nudge", T::Circle,
         [](DocState& s, pdf::Annotation& a) { s.nudgeAnnotation(a, 5, -3); }},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the steps of the previous row, so that canUndo and canRedo speak of this edit
        // alone.
        undo.removeAllActions();
        pdf::Annotation a = make(c.type);
        // Gives every row a dashed border and a yellow interior to start from, so an undo that
        // drops them or falls back to defaults no longer matches the text taken before.
        a.setBorder(pdf::Border{1, pdf::Border::Style::Dashed, {3, 1}});
        a.setInteriorColor(QColor(Qt::yellow));
        const QString before = describe(a);

        c.edit(state, a);
        const QString after = describe(a);
        // An edit without visible effect would make the undo and redo comparisons below pass
        // without proving anything.
        ASSERT_NE(after, before);
        ASSERT_TRUE(undo.canUndo());
        // Property edits leave their step unnamed, so the title is the bare word, unlike "Undo Add
        // Highlight" for an added annotation.
        EXPECT_EQ(undo.undoMenuTitle(), "Undo");

        ASSERT_TRUE(undo.undo());
        // Converted to std::string so that a failure prints both texts in readable form.
        EXPECT_EQ(describe(a).toStdString(), before.toStdString());
        ASSERT_TRUE(undo.redo());
        EXPECT_EQ(describe(a).toStdString(), after.toStdString());
        EXPECT_FALSE(undo.canRedo());
    }
}

TEST_F(AnnotationProperties, EditsRedrawThePageAndBumpTheRevision)
{
    pdf::Annotation ink = make(pdf::AnnotationType::Ink);
    const int revision = state.revision();
    state.setAnnotationBounds(ink, QRectF(10, 10, 50, 50));
    EXPECT_EQ(state.revision(), revision + 1);
    // One edit asks for exactly one redraw, of the page the annotation is on.
    EXPECT_EQ(view.calls, QStringList{"annotationsChanged:0"});
}

// An annotation that had no border has none again after the undo: a default one would frame a
// text box that never had a frame.
TEST_F(AnnotationProperties, LineWidthOnABorderlessAnnotationAddsABorderThatUndoTakesAway)
{
    for (const pdf::AnnotationType type : {pdf::AnnotationType::Ink, pdf::AnnotationType::FreeText}) {
        pdf::Annotation a = make(type);
        // Removed explicitly, so the test does not depend on whether a new annotation of this type
        // comes with a border.
        a.setBorder(std::nullopt);
        ASSERT_FALSE(a.border());
        state.setAnnotationLineWidth(a, 5);
        ASSERT_TRUE(a.border());
        EXPECT_EQ(a.border()->width, 5);
        undo.undo();
        EXPECT_FALSE(a.border());
    }
}

TEST_F(AnnotationProperties, FontIsOnlyRestoredOnTextBoxes)
{
    pdf::Annotation box = make(pdf::AnnotationType::FreeText);
    box.setFont("Helvetica", 12);
    box.setFontColor(Qt::red);
    state.setAnnotationFontSize(box, 24);
    EXPECT_EQ(box.fontSize(), 24);
    undo.undo();
    EXPECT_EQ(box.fontSize(), 12);
    EXPECT_EQ(box.fontColor(), QColor(Qt::red));

    pdf::Annotation note = make(pdf::AnnotationType::Text);
    // The key is compared with its earlier state and not with a fixed value: undoing a change of
    // contents must neither add font data to a note nor take it away.
    const bool hadKey = note.hasKey("DA");
    state.setAnnotationContents(note, "x");
    undo.undo();
    EXPECT_EQ(note.hasKey("DA"), hadKey);
}

TEST_F(AnnotationProperties, SizesKeepTheirMinimumAndHeightKeepsTheTopEdge)
{
    pdf::Annotation square = make(pdf::AnnotationType::Square, QRectF(100, 200, 50, 40));
    // A width of 2 is raised to the minimum of 4, while the origin and the height stay.
    state.resizeAnnotation(square, 2);
    EXPECT_EQ(square.bounds(), QRectF(100, 200, 4, 40));
    // The height of 1 becomes 4. The top edge was at 200 + 40 = 240 and must stay there, so y
    // moves up to 236.
    state.setAnnotationHeight(square, 1);
    EXPECT_EQ(square.bounds(), QRectF(100, 236, 4, 4));
}

TEST_F(AnnotationProperties, AbsurdNumbersAreRefusedAndRegisterNothing)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    pdf::Annotation box = make(pdf::AnnotationType::FreeText);
    // A known border makes a wrongly accepted line width visible in the compared text.
    box.setBorder(pdf::Border{1, {}, {}});
    const QString before = describe(box);
    const int revision = state.revision();

    state.setAnnotationBounds(box, QRectF(0, 0, inf, 10));
    // 1e300 is finite, so testing for infinity and NaN is not enough; the edits must also limit
    // how large a number may be.
    state.setAnnotationBounds(box, QRectF(1e300, 0, 10, 10));
    state.setAnnotationText(box, "x", QRectF(nan, 0, 10, 10));
    state.nudgeAnnotation(box, 1e300, 0);
    state.nudgeAnnotation(box, 0, nan);
    state.resizeAnnotation(box, inf);
    state.setAnnotationHeight(box, 1e300);
    state.setAnnotationLineWidth(box, inf);
    state.setAnnotationLineWidth(box, -2);
    state.setAnnotationLineWidth(box, 1e300);
    state.setAnnotationFontSize(box, nan);
    state.setAnnotationFontSize(box, 1e300);
    state.setAnnotationFontSize(box, 0);
    state.setLineEnds(box, QRectF(0, 0, 10, 10), QPointF(inf, 0), QPointF(1, 1));

    EXPECT_EQ(describe(box), before);
    EXPECT_FALSE(undo.canUndo());
    // A refused edit must leave the revision alone as well, or the document would count as changed
    // when nothing happened.
    EXPECT_EQ(state.revision(), revision);
}

TEST_F(AnnotationProperties, ReviewStateReadsCompletedOnly)
{
    pdf::Annotation note = make(pdf::AnnotationType::Text);
    EXPECT_FALSE(DocState::reviewState(note));
    state.setReviewState(note, true);
    EXPECT_TRUE(DocState::reviewState(note));
    EXPECT_EQ(note.stringValue("StateModel"), "Review");
    // Taking the mark back writes the state "None" and does not remove the key, so both calls are
    // steps and two undos are needed to get back to a note without either key.
    state.setReviewState(note, false);
    EXPECT_FALSE(DocState::reviewState(note));
    EXPECT_EQ(note.stringValue("State"), "None");
    undo.undo();
    undo.undo();
    EXPECT_FALSE(note.hasKey("State"));
    EXPECT_FALSE(note.hasKey("StateModel"));
}

TEST_F(AnnotationProperties, ToolColourAndRecolouringTheSelection)
{
    state.setMark(Mark::stamp);
    EXPECT_EQ(state.colorForMark(), DocState::systemRed());

    pdf::Annotation highlight = make(pdf::AnnotationType::Highlight);
    state.setMark(Mark::highlight);
    state.setSelected(highlight);
    // Sets the tool colour and recolours the selected highlight in one call. The opaque blue
    // arrives with an alpha of about 0.55 in both places, because highlights are kept translucent.
    state.setColor(QColor(Qt::blue));
    EXPECT_NEAR(state.colorForMark().alphaF(), 0.55, 0.01);
    ASSERT_TRUE(highlight.color());
    EXPECT_NEAR(highlight.color()->alphaF(), 0.55, 0.01);
    EXPECT_EQ(highlight.color()->blue(), 255);
    ASSERT_TRUE(undo.canUndo());
    // This takes back the recolouring of the annotation, which was the only step; the tool keeps
    // its new colour.
    undo.undo();
    EXPECT_FALSE(undo.canUndo()); // the tool colour itself is no step
    EXPECT_NEAR(state.colorForMark().alphaF(), 0.55, 0.01);
}

TEST_F(AnnotationProperties, ResizingASignatureReplacesItUnderMove)
{
    QImage picture(40, 20, QImage::Format_ARGB32);
    picture.fill(Qt::black);
    pdf::Annotation signature = pdf::addImageStamp(page(), QRectF(100, 100, 80, 40), picture);
    // The marker and the contents must be carried over to the replacement, or it would no longer
    // be recognised as a signature after the resize.
    signature.setMarker(DocState::signatureMarker());
    signature.setContents(QStringLiteral("Signed"));

    // Resizing a signature takes the old stamp off the page and selects a new one, so the old
    // handle turns invalid and callers must go on with the selection.
    state.resizeAnnotation(signature, 160);
    ASSERT_TRUE(state.selected());
    pdf::Annotation replacement = *state.selected();
    EXPECT_NE(replacement, signature);
    EXPECT_FALSE(signature.isValid());
    EXPECT_EQ(replacement.marker(), DocState::signatureMarker());
    EXPECT_EQ(replacement.contents(), "Signed");
    // The 80 by 40 stamp keeps its proportions and becomes 160 by 80. Its top edge stays at 100 +
    // 40 = 140, so y drops to 60.
    EXPECT_EQ(replacement.bounds(), QRectF(100, 60, 160, 80)); // twice as wide, same top edge
    EXPECT_EQ(undo.undoMenuTitle(), "Undo Move");

    // Removing the old stamp and adding the new one form a single step, so one undo swaps them
    // back and leaves exactly one annotation on the page.
    undo.undo();
    EXPECT_TRUE(signature.isValid());
    EXPECT_FALSE(replacement.isValid());
    EXPECT_EQ(pdf::annotations(page()).size(), 1);
}
