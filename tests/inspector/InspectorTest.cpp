#include "inspector/Inspector.h"
#include "document/DocStateFixture.h"
#include "document/UndoManager.h"
#include "inspector/NumberField.h"
#include "inspector/Segments.h"
#include "pdf/Annotation.h"
#include "pdf/Document.h"
#include "pdf/Writer.h"
#include "window/WindowParts.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace parvel;
using namespace parvel::test;

namespace {

using Type = pdf::AnnotationType;

class InspectorTest : public ::testing::Test {
public:
    void SetUp() override
    {
        state.setView(&view);
        state.setUndo(&undo);
    }
    pdf::Annotation make(Type type, const QRectF& bounds = QRectF(100, 500, 120, 60))
    {
        return pdf::addAnnotation(state.pdf().page(0), type, bounds);
    }
    pdf::Annotation signature(const QRectF& bounds)
    {
        QImage picture(40, 20, QImage::Format_ARGB32);
        picture.fill(Qt::darkBlue);
        pdf::Annotation a = pdf::addImageStamp(state.pdf().page(0), bounds, picture);
        a.setMarker(DocState::signatureMarker());
        return a;
    }
    // The annotation as a reader of the saved file finds it.
    pdf::Annotation reopened(const pdf::Annotation& a)
    {
        saved = pdf::Document::openData(pdf::writeToBytes(state.pdf()));
        for (const pdf::Annotation& b : pdf::annotations(saved.page(0)))
            if (b.objectNumber() == a.objectNumber())
                return b;
        ADD_FAILURE() << "annotation missing from the saved file";
        return {};
    }

    DocState state{numberedFile(1)};
    FakeView view;
    UndoManager undo;
    pdf::Document saved;
};

} // namespace

// The sections follow the selected annotation's kind; a signature, a placed picture and the
// kinds no tool makes are told apart by their header.
TEST_F(InspectorTest, SectionsFollowTheAnnotationKind)
{
    const QStringList shape = {"Colour", "Fill", "Line width", "Line style", "Size"};
    const struct {
        std::function<pdf::Annotation(InspectorTest&)> make;
        QString header;
        QStringList sections;
    } cases[] = {
        {[](InspectorTest& t) { return t.make(Type::Text); }, {}, {"Note", "Comments", "Colour"}},
        {[](InspectorTest& t) { return t.make(Type::FreeText); },
         {},
         {"Text", "Text colour", "Background", "Text size", "Font", "Alignment", "Size"}},
        {[](InspectorTest& t) { return t.make(Type::Highlight); }, {}, {"Comments", "Colour"}},
        {[](InspectorTest& t) { return t.make(Type::StrikeOut); }, {}, {"Comments", "Colour"}},
        {[](InspectorTest& t) { return t.make(Type::Square); }, {}, shape},
        {[](InspectorTest& t) { return t.make(Type::Circle); }, {}, shape},
        {[](InspectorTest& t) { return t.make(Type::Line); },
         {},
         {"Colour", "Line width", "Line style", "End"}},
        {[](InspectorTest& t) { return t.make(Type::Ink); },
         {},
         {"Colour", "Line width", "Line style", "Size"}},
        {[](InspectorTest& t) { return t.signature(QRectF(100, 100, 200, 100)); },
         label(Mark::sign),
         {"Size"}},
        {[](InspectorTest& t) {
             pdf::Annotation a = t.signature(QRectF(100, 100, 200, 100));
             a.setContents(QStringLiteral("Picture"));
             return a;
         },
         "Picture",
         {"Size"}},
        {[](InspectorTest& t) { return t.make(Type::Polygon); }, "Annotation", {"Colour", "Size"}},
    };
    Inspector inspector(state);
    for (const auto& c : cases) {
        const pdf::Annotation a = c.make(*this);
        state.setSelected(a);
        SCOPED_TRACE(a.subtype().toStdString());
        EXPECT_EQ(inspector.sectionTitles(), c.sections);
        // Without a header of its own a case takes its tool's label.
        EXPECT_EQ(inspector.headerTitle(),
                  c.header.isEmpty() ? label(*markForAnnotation(a)) : c.header);
    }
}

// With nothing selected the face is the current tool's: its settings, or only its help where
// the tool brings a panel of its own.
TEST_F(InspectorTest, SectionsFollowTheTool)
{
    const QStringList colour = {"Colour"};
    const QList<std::pair<QList<Mark>, QStringList>> cases = {
        {{Mark::text}, {"Colour", "Text size"}},
        {{Mark::rect, Mark::oval}, {"Colour", "Line width", "Fill"}},
        {{Mark::ink, Mark::line, Mark::arrow}, {"Colour", "Line width"}},
        {{Mark::highlight, Mark::underline, Mark::strike, Mark::note, Mark::link, Mark::eraser,
          Mark::whiteout},
         colour},
        {{Mark::sign, Mark::stamp, Mark::redact, Mark::field, Mark::crop, Mark::measure}, {}},
    };
    Inspector inspector(state);
    for (const auto& [marks, sections] : cases) {
        for (Mark mark : marks) {
            state.setMark(mark);
            SCOPED_TRACE(rawValue(mark).toStdString());
            EXPECT_EQ(inspector.sectionTitles(), sections);
            EXPECT_EQ(inspector.headerTitle(), label(mark));
            auto* help = inspector.face()->findChild<QLabel*>("toolHelp");
            ASSERT_NE(help, nullptr);
            EXPECT_EQ(help->text(), Inspector::toolHelp(mark));
            EXPECT_TRUE(help->wordWrap());
        }
    }
    EXPECT_TRUE(Inspector::toolHelp(Mark::stamp).contains(QChar(0x2026)));
}

// A recolour keeps the alphas each kind draws with: 0.55 for a highlight, 0.35 for a fill
// inside an opaque border, and a line's arrow head follows its colour. The saved file carries
// them, so other readers draw the same.
TEST_F(InspectorTest, RecolourKeepsTheKindsAlphas)
{
    pdf::Annotation highlight = make(Type::Highlight);
    pdf::Annotation square = make(Type::Square);
    pdf::Annotation line = make(Type::Line);
    pdf::Annotation box = make(Type::FreeText);
    const QColor red(255, 0, 0), blue(0, 0, 255);
    state.editAnnotation(highlight, [&](pdf::Annotation& a) { Inspector::applyColor(a, red); });
    state.editAnnotation(square, [&](pdf::Annotation& a) {
        Inspector::applyColor(a, red);
        Inspector::applyFill(a, blue);
    });
    state.editAnnotation(line, [&](pdf::Annotation& a) { Inspector::applyColor(a, blue); });
    state.editAnnotation(box, [&](pdf::Annotation& a) { Inspector::applyColor(a, red); });

    const pdf::Annotation h = reopened(highlight);
    EXPECT_NEAR(h.color()->alphaF(), 0.55, 0.01);
    EXPECT_EQ(h.color()->rgb(), red.rgb());
    const pdf::Annotation s = reopened(square);
    EXPECT_EQ(s.color()->alphaF(), 1.0);
    EXPECT_NEAR(s.interiorColor()->alphaF(), 0.35, 0.01);
    EXPECT_EQ(s.interiorColor()->rgb(), blue.rgb());
    EXPECT_EQ(reopened(line).interiorColor(), std::optional<QColor>(blue));
    EXPECT_EQ(box.fontColor(), red);
    EXPECT_FALSE(box.color().has_value()); // the text colour is not the background
}

// The no-colour swatch takes a shape's fill out of the file and a text box's background away,
// never leaving a see-through background that would hide the box's text.
TEST_F(InspectorTest, NoColourRemovesTheFill)
{
    pdf::Annotation square = make(Type::Square);
    pdf::Annotation box = make(Type::FreeText);
    square.setInteriorColor(QColor(0, 0, 255, 90));
    box.setColor(QColor(Qt::yellow));
    const QColor clear(Qt::transparent);
    state.editAnnotation(square, [&](pdf::Annotation& a) { Inspector::applyFill(a, clear); });
    state.editAnnotation(box, [&](pdf::Annotation& a) { Inspector::applyFill(a, clear); });
    const pdf::Annotation s = reopened(square);
    EXPECT_FALSE(s.hasKey("IC"));
    EXPECT_FALSE(s.interiorColor().has_value());
    const pdf::Annotation b = reopened(box);
    EXPECT_FALSE(b.color().has_value());
    EXPECT_FALSE(b.hasKey("CA"));

    undo.undo();
    EXPECT_EQ(box.color(), std::optional<QColor>(QColor(Qt::yellow)));
}

// Dashed gives a border where there was none, with a 6-on 4-off pattern; Solid drops the
// pattern. Both survive saving.
TEST_F(InspectorTest, LineStyleDashesAndUndashes)
{
    pdf::Annotation square = make(Type::Square);
    square.setBorder(std::nullopt);
    ASSERT_FALSE(square.border().has_value());
    state.editAnnotation(square, [](pdf::Annotation& a) { Inspector::applyLineStyle(a, 1); });
    const auto dashed = reopened(square).border();
    ASSERT_TRUE(dashed.has_value());
    EXPECT_EQ(dashed->style, pdf::Border::Style::Dashed);
    EXPECT_EQ(dashed->dash, (QList<double>{6, 4}));

    state.editAnnotation(square, [](pdf::Annotation& a) { Inspector::applyLineStyle(a, 0); });
    const auto solid = reopened(square).border();
    ASSERT_TRUE(solid.has_value());
    EXPECT_EQ(solid->style, pdf::Border::Style::Solid);
    EXPECT_TRUE(solid->dash.isEmpty());

    // Undoing both leaves the shape without a border, as it was.
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(reopened(square).border()->style, pdf::Border::Style::Dashed);
    ASSERT_TRUE(undo.undo());
    EXPECT_FALSE(reopened(square).border().has_value());
    EXPECT_FALSE(reopened(square).hasKey("BS"));

    // Picked in the inspector, the change is named for Edit › Undo.
    Inspector inspector(state);
    state.setSelected(square);
    QAbstractButton* dashedButton = nullptr;
    for (Segments* segments : inspector.findChildren<Segments*>())
        if (segments->button(1) && segments->button(1)->text() == "Dashed")
            dashedButton = segments->button(1);
    ASSERT_TRUE(dashedButton);
    dashedButton->click();
    EXPECT_EQ(reopened(square).border()->style, pdf::Border::Style::Dashed);
    EXPECT_EQ(undo.undoActionName(), "Line Style");
}

// The stepper shows a usable width: a border of width 0 (or none) reads as the default 1, and
// widths beyond the stepper's range read as its end. Widths handed to the document are kept to
// that range too.
TEST_F(InspectorTest, LineWidthsStayInRange)
{
    pdf::Annotation ink = make(Type::Ink);
    const QList<std::pair<std::optional<double>, double>> shown = {
        {std::nullopt, 1}, {0, 1}, {0.25, 0.5}, {3, 3}, {50, 20}};
    for (const auto& [width, expected] : shown) {
        ink.setBorder(width ? std::optional(pdf::Border{*width, {}, {}}) : std::nullopt);
        EXPECT_EQ(Inspector::shownLineWidth(ink), expected);
    }
    state.setAnnotationLineWidth(ink, 0.1);
    EXPECT_EQ(ink.border()->width, 0.5);
    state.setAnnotationLineWidth(ink, 60);
    EXPECT_EQ(ink.border()->width, 20);
    pdf::Annotation box = make(Type::FreeText);
    state.setAnnotationFontSize(box, 300);
    EXPECT_EQ(box.fontSize(), 96);
    state.setAnnotationFontSize(box, 2);
    EXPECT_EQ(box.fontSize(), 6);
}

// The W field resizes: a signature keeps its aspect and its top edge, anything else keeps its
// height, and no width goes below 4.
TEST_F(InspectorTest, WidthFieldResizes)
{
    Inspector inspector(state);
    const auto enterWidth = [&](const QString& text) {
        auto* field = inspector.face()->findChild<NumberField*>("widthField");
        ASSERT_NE(field, nullptr);
        field->field()->setText(text);
        QTest::keyClick(field->field(), Qt::Key_Return);
    };
    pdf::Annotation square = make(Type::Square, QRectF(100, 500, 120, 60));
    state.setSelected(square);
    enterWidth("0");
    EXPECT_EQ(square.bounds(), QRectF(100, 500, 4, 60));
    enterWidth("2");
    EXPECT_EQ(square.bounds(), QRectF(100, 500, 4, 60));

    pdf::Annotation sig = signature(QRectF(100, 100, 200, 100));
    state.setSelected(sig);
    enterWidth("100");
    // The resized picture is a new annotation, now the selection.
    ASSERT_TRUE(state.selected().has_value());
    const QRectF r = state.selected()->bounds();
    EXPECT_NEAR(r.width(), 100, 0.01);
    EXPECT_NEAR(r.height(), 50, 0.01);
    EXPECT_NEAR(r.y() + r.height(), 200, 0.01);
    EXPECT_EQ(inspector.sectionTitles(), QStringList{"Size"});
}

// Duplicate puts a copy 14 points right and down, selects it, and one undo takes it away.
TEST_F(InspectorTest, DuplicateIsOneUndoStep)
{
    pdf::Annotation square = make(Type::Square, QRectF(100, 500, 120, 60));
    state.setSelected(square);
    Inspector inspector(state);
    const int before = int(pdf::annotations(state.pdf().page(0)).size());
    auto* duplicate = inspector.face()->findChild<QAbstractButton*>("duplicateAnnotation");
    ASSERT_NE(duplicate, nullptr);
    duplicate->click();
    ASSERT_TRUE(state.selected().has_value());
    EXPECT_NE(*state.selected(), square);
    EXPECT_EQ(state.selected()->bounds(), QRectF(114, 486, 120, 60));
    EXPECT_EQ(pdf::annotations(state.pdf().page(0)).size(), before + 1);
    EXPECT_EQ(undo.undoActionName(), "Add " + label(Mark::rect));

    undo.undo();
    EXPECT_EQ(pdf::annotations(state.pdf().page(0)).size(), before);
    EXPECT_TRUE(square.isValid());
}

// Delete removes the shown annotation and clears the selection; the face turns to the tool.
TEST_F(InspectorTest, DeleteRemovesAndShowsTheTool)
{
    pdf::Annotation square = make(Type::Square);
    state.setSelected(square);
    Inspector inspector(state);
    inspector.face()->findChild<QAbstractButton*>("deleteAnnotation")->click();
    EXPECT_FALSE(square.isValid());
    EXPECT_FALSE(state.selected().has_value());
    EXPECT_EQ(inspector.headerTitle(), label(state.mark()));
}

// Installed, the inspector is what the window's right-hand panel slot makes; an undo shows
// the restored values.
TEST_F(InspectorTest, InstalledAndFollowsUndo)
{
    installInspector();
    pdf::Annotation square = make(Type::Square, QRectF(100, 500, 120, 60));
    state.setSelected(square);
    std::unique_ptr<QWidget> made(
        WindowParts::make(WindowPart::inspector, state, QStringLiteral("Document"), nullptr));
    auto* inspector = qobject_cast<Inspector*>(made.get());
    ASSERT_NE(inspector, nullptr);
    WindowParts::uninstall(WindowPart::inspector);

    const auto shownWidth = [inspector] {
        auto* field = inspector->face()->findChild<NumberField*>("widthField");
        return field ? field->field()->text() : QString();
    };
    state.resizeAnnotation(square, 300);
    EXPECT_EQ(shownWidth(), "300");
    undo.undo();
    EXPECT_EQ(shownWidth(), "120");
}
