// Sign & Date and Initial Every Page.
//
// Fixtures: US Letter pages (612 x 792 pt) made by PdfBuilder with form labels in Helvetica, in a
// DocState with its own undo manager. The signature is a plain 300 x 100 picture.

#include "utilities/SignAndDate.h"
#include "document/DocState.h"
#include "document/PDFFile.h"
#include "document/UndoManager.h"
#include "fixtures/PdfBuilder.h"
#include "pdf/Annotation.h"
#include "platform/SystemUser.h"
#include "stamps/Stamps.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace parvel;
using fixtures::PageSpec;
using fixtures::PdfBuilder;
using fixtures::TextRun;

namespace {

// Expected in two situations below: on a second run, when each line is already done, and when a
// date label exists but its spot is taken. The message therefore means nothing was placed, not
// that the page has no labels.
const QString noLine = QStringLiteral(
    "No “Signature” or “Date” line found. Place your signature with the Sign tool (S).");

// The state keeps the address of this object's own undo manager, so a Form must stay where it was
// built. `of` returns an unnamed temporary, which C++17 constructs directly in the caller's
// variable; returning a copy would leave the state pointing at the old manager.
struct Form {
    explicit Form(const PdfBuilder& builder)
        : state(PDFFile::read(builder.build(), QStringLiteral("form.pdf")))
    {
        state.setUndo(&undo);
    }
    static Form of(std::vector<TextRun> lines)
    {
        PageSpec page;
        page.texts = std::move(lines);
        return Form(PdfBuilder().addPage(page));
    }

    // Splits a page's annotations by marker. Initials carry the signature marker too, so `true`
    // also finds them, while `false` returns whatever else is on the page, not just dates.
    QList<pdf::Annotation> placed(bool signatures, int page = 0) const
    {
        QList<pdf::Annotation> out;
        for (const pdf::Annotation& a : pdf::annotations(state.pdf().page(page)))
            if ((a.marker() == DocState::signatureMarker()) == signatures)
                out << a;
        return out;
    }

    // Declared before the state so that it is built first and destroyed last; the state's pointer
    // to it then stays valid during the state's own destruction.
    UndoManager undo;
    DocState state;
};

// The 3:1 shape matters: the expected widths below are three times the height because of it.
QImage signature()
{
    QImage picture(300, 100, QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor(0, 0, 120));
    return picture;
}

void expectRect(const QRectF& got, const QRectF& expected)
{
    EXPECT_NEAR(got.x(), expected.x(), 0.01);
    EXPECT_NEAR(got.y(), expected.y(), 0.01);
    EXPECT_NEAR(got.width(), expected.width(), 0.01);
    EXPECT_NEAR(got.height(), expected.height(), 0.01);
}

TEST(SignAndDate, SignsBesideOrUnderTheLabelDatesBesideItAndOnlyOnce)
{
    // The second signature label ends near the right edge: no room beside it.
    Form form = Form::of({{.x = 72, .y = 700, .text = "Signature:"},
                          {.x = 72, .y = 600, .text = "Date:"},
                          {.x = 480, .y = 400, .text = "Signature"}});
    // The labels are measured before signing because the expected boxes are computed from them.
    // Hits come from the top of the page down, so the first is the label at 700 and the second the
    // one at 400.
    const QList<LabelHit> labels = findLabels(form.state, signatureLabels());
    const QList<LabelHit> dateLabel = findLabels(form.state, dateLabels());
    ASSERT_EQ(labels.size(), 2);
    ASSERT_EQ(dateLabel.size(), 1);

    signAndDate(form.state, signature());
    EXPECT_EQ(form.state.editMessage(),
              QStringLiteral(
                  "Signed 2 line(s) and dated 1 field(s). Undo (Ctrl+Z) takes them all back."));
    const QList<pdf::Annotation> signatures = form.placed(true);
    ASSERT_EQ(signatures.size(), 2);
    const QRectF beside = labels[0].rect;
    // A signature is 2.4 times as tall as its label but no less than 28: a label 10 high gives 28
    // by 84, one 20 high gives 48 by 144.
    const double h0 = std::max(28.0, 2.4 * beside.height());
    // Page coordinates grow upwards, so y is the lower edge. The box starts 10 right of the label
    // and reaches a quarter of its height below it, which is 7 points for a 28 point signature.
    expectRect(signatures[0].bounds(), {beside.right() + 10, beside.y() - 0.25 * h0, 3 * h0, h0});
    const QRectF under = labels[1].rect;
    const double h1 = std::max(28.0, 2.4 * under.height());
    // Subtracting the full height plus 4 puts the signature's top edge 4 points below the label's
    // lower edge, aligned with the label's left side.
    expectRect(signatures[1].bounds(), {under.x(), under.y() - h1 - 4, 3 * h1, h1});
    EXPECT_EQ(signatures[0].contents(), std::optional<QString>("Signature"));

    const QList<pdf::Annotation> dates = form.placed(false);
    ASSERT_EQ(dates.size(), 1);
    const QRectF date = dateLabel[0].rect;
    EXPECT_EQ(dates[0].type(), pdf::AnnotationType::FreeText);
    // The date's box starts 2 below the label and is 6 taller, so it ends 4 above it: a label 12
    // high gets a box 18 high.
    expectRect(dates[0].bounds(), {date.right() + 8, date.y() - 2, 130, date.height() + 6});
    EXPECT_EQ(dates[0].contents(), Stamps::dateText());
    EXPECT_NEAR(dates[0].fontSize(), std::max(9.0, 0.85 * date.height()), 0.01);
    EXPECT_EQ(dates[0].fontColor().rgb(), QColor(Qt::black).rgb());
    EXPECT_EQ(dates[0].color(), std::nullopt);

    // One step; a second run finds every line done.
    EXPECT_EQ(form.undo.undoActionName(), QStringLiteral("Sign & Date"));
    // Kept to show that a run which places nothing adds no undo step. An empty step would also
    // make the single undo below leave the annotations in place.
    const int steps = form.undo.changeCount();
    signAndDate(form.state, signature());
    EXPECT_EQ(form.state.editMessage(), noLine);
    EXPECT_EQ(pdf::annotations(form.state.pdf().page(0)).size(), 3);
    EXPECT_EQ(form.undo.changeCount(), steps);
    form.undo.undo();
    EXPECT_TRUE(pdf::annotations(form.state.pdf().page(0)).isEmpty());
}

// Labels near each edge of a page whose crop box is smaller than its media box: whatever is
// placed for them stays inside the crop box, a signature in its own proportions.
TEST(SignAndDate, PlacementsNearEveryEdgeStayInsideTheCropBox)
{
    // The corners leave a 36 point margin on each side of the 612 x 792 page.
    const fixtures::Box crop{36, 36, 576, 756};
    struct Case {
        const char* edge;
        TextRun label;
    };
    // The large label forces more than a shift: if it measured 60 high, its signature would be 144
    // by 432, and from x = 300 that would reach 732, far past the crop box's right edge at 576.
    const Case cases[] = {
        {"right", {.x = 530, .y = 400, .text = "Signature"}},
        {"right, large", {.x = 300, .y = 400, .text = "Signature", .size = 60}},
        {"left", {.x = 38, .y = 400, .text = "Signature"}},
        {"bottom", {.x = 100, .y = 40, .text = "Signature"}},
        {"top", {.x = 100, .y = 740, .text = "Signature"}},
        {"right", {.x = 540, .y = 400, .text = "Date"}},
        {"bottom right", {.x = 540, .y = 40, .text = "Date"}},
        {"top", {.x = 100, .y = 745, .text = "Date"}},
    };
    for (const Case& c : cases) {
        // Edge names repeat between the signature and date cases, so the label's text is needed to
        // tell them apart in a failure.
        SCOPED_TRACE(std::string(c.edge) + " " + c.label.text);
        PageSpec page;
        page.cropBox = crop;
        page.texts = {c.label};
        Form form{PdfBuilder().addPage(page)};
        ASSERT_EQ(findLabels(form.state, signatureLabels()).size() +
                      findLabels(form.state, dateLabels()).size(),
                  1u);
        signAndDate(form.state, signature());
        const QList<pdf::Annotation> placed = pdf::annotations(form.state.pdf().page(0));
        ASSERT_EQ(placed.size(), 1);
        const QRectF bounds = placed[0].bounds();
        // QRectF takes an origin and a size, not two corners. Its contains() accepts touching
        // edges, so a placement flush with the crop box passes.
        const QRectF box(crop.x0, crop.y0, crop.width(), crop.height());
        EXPECT_TRUE(box.contains(bounds)) << bounds.x() << " " << bounds.y() << " "
                                          << bounds.right() << " " << bounds.bottom();
        if (placed[0].marker() == DocState::signatureMarker())
            EXPECT_NEAR(bounds.width() / bounds.height(), 3.0, 0.01);
    }
}

TEST(SignAndDate, ASignatureIsAtLeast28PointsTallAndGrowsWithItsLabel)
{
    Form form = Form::of({{.x = 72, .y = 700, .text = "Signature:", .size = 6},
                          {.x = 72, .y = 400, .text = "Signature:", .size = 20}});
    const QList<LabelHit> labels = findLabels(form.state, signatureLabels());
    ASSERT_EQ(labels.size(), 2);
    // Guards the premise: the two labels must lie on either side of 28 / 2.4, about 11.7 points,
    // or the checks below would not exercise both the minimum and the growth.
    ASSERT_LT(2.4 * labels[0].rect.height(), 28);
    ASSERT_GT(2.4 * labels[1].rect.height(), 28);
    signAndDate(form.state, signature());
    const QList<pdf::Annotation> signatures = form.placed(true);
    ASSERT_EQ(signatures.size(), 2);
    EXPECT_NEAR(signatures[0].bounds().height(), 28, 0.01);
    EXPECT_NEAR(signatures[0].bounds().width(), 84, 0.01);
    EXPECT_NEAR(signatures[1].bounds().height(), 2.4 * labels[1].rect.height(), 0.01);
}

// Labels count as whole words in any case, the longest at a place, and only where a line is
// to be filled in: followed by a colon, a fill-in line or nothing.
TEST(SignAndDate, OnlyTheLabelsOfLinesToFillInAreFound)
{
    // A colon is enough even when text follows it, as in "Datum: 12.", and a row of dots counts as
    // a fill-in line. "Date of birth:" fails because other words come between the label and its
    // colon.
    const struct {
        const char* line;
        int signatures;
        int dates;
    } cases[] = {
        {"SIGNATURE:", 1, 0},         {"Signature ____________", 1, 0},
        {"Signatures:", 0, 0},        {"Sign here", 1, 0},
        {"Sign\xc3\xa9 :", 1, 0},     {"Please return the signed copy by Friday", 0, 0},
        {"Date of birth:", 0, 0},     {"Date", 0, 1},
        {"Fait le ..........", 0, 1}, {"Datum: 12.", 0, 1},
        {"Update the dates", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Form form = Form::of({{.x = 72, .y = 700, .text = c.line}});
        EXPECT_EQ(findLabels(form.state, signatureLabels()).size(), c.signatures);
        EXPECT_EQ(findLabels(form.state, dateLabels()).size(), c.dates);
    }

    // "Signature du client" is taken whole, not as its first word.
    Form client = Form::of({{.x = 72, .y = 700, .text = "Signature du client :"},
                            {.x = 72, .y = 600, .text = "Signature"}});
    const QList<LabelHit> hits = findLabels(client.state, signatureLabels());
    ASSERT_EQ(hits.size(), 2);
    // Both runs use the same text size, so matching just the first word would give equal widths, a
    // ratio of 1.
    EXPECT_GT(hits[0].rect.width(), 1.8 * hits[1].rect.width());
}

TEST(SignAndDate, ADateNeverGoesOverAnotherAnnotation)
{
    Form form = Form::of({{.x = 72, .y = 700, .text = "Date:"}});
    // value(0) yields a default hit when nothing is found, where indexing would be out of range.
    const QRectF label = findLabels(form.state, dateLabels()).value(0).rect;
    const pdf::Page page = form.state.pdf().page(0);
    // The date's box would span 8 to 138 points right of the label, so a square from 100 to 120
    // blocks it.
    pdf::Annotation note = pdf::addAnnotation(page, pdf::AnnotationType::Square,
                                              QRectF(label.right() + 100, label.y(), 20, 20));
    form.state.addAnnotation(note, page, false);
    signAndDate(form.state, signature());
    EXPECT_EQ(pdf::annotations(page).size(), 1);
    EXPECT_EQ(form.state.editMessage(), noLine);
}

// The page has a signature label, so the missing picture is the one thing that stops the run; it
// must leave no undo step behind.
TEST(SignAndDate, WithoutASignatureItAsksForOneAndPlacesNothing)
{
    Form form = Form::of({{.x = 72, .y = 700, .text = "Signature:"}});
    signAndDate(form.state, QImage());
    EXPECT_TRUE(form.state.wantsSignature());
    EXPECT_EQ(form.state.editMessage(),
              QStringLiteral("Draw or import your signature first, then try again."));
    EXPECT_TRUE(pdf::annotations(form.state.pdf().page(0)).isEmpty());
    EXPECT_FALSE(form.undo.canUndo());
}

TEST(InitialEveryPage, InitialsFollowTheNameSplitAtSpacesOnly)
{
    // The first case has five words but gives three letters, the limit. Outer spaces produce no
    // empty words, and an empty name gives no initials.
    const struct {
        const char* name;
        const char* initials;
    } cases[] = {
        {"jean paul de la tour", "JPD"},
        {"  Ada ", "A"},
        {"Jean\xc2\xa0Paul Dupont", "JD"}, // a no-break space joins two words into one
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(initialsOf(QString::fromUtf8(c.name)), QString::fromUtf8(c.initials)) << c.name;
    // The computer's user only stands in for an account that has no name at all.
    EXPECT_EQ(nameForInitials(std::nullopt), SystemUser::fullName());
    // An account whose name is empty still counts as having one, so the computer's user is not
    // substituted.
    EXPECT_EQ(nameForInitials(QString()), QString());
}

TEST(InitialEveryPage, StampsEveryPageNearItsLowerRightCornerAsOneStep)
{
    Form form(PdfBuilder().addNumberedPages(2));
    // An empty name does nothing at all: no step and no message, unlike signing without a picture.
    initialEveryPage(form.state, QString());
    EXPECT_FALSE(form.undo.canUndo());
    EXPECT_EQ(form.state.editMessage(), std::nullopt);

    initialEveryPage(form.state, QStringLiteral("ada lovelace"));
    EXPECT_EQ(form.state.editMessage(), QStringLiteral("Your initials (AL) are on all 2 pages."));
    EXPECT_EQ(form.undo.undoActionName(), QStringLiteral("Initial Every Page"));
    for (int i = 0; i < 2; ++i) {
        const QList<pdf::Annotation> placed = form.placed(true, i);
        ASSERT_EQ(placed.size(), 1);
        const QRectF r = placed.first().bounds();
        // Starting at 530 and 46 wide, the initials end at 576, which is 36 points from the page's
        // right edge.
        EXPECT_NEAR(r.x(), 612 - 82, 0.01);
        EXPECT_NEAR(r.y(), 24, 0.01);
        EXPECT_NEAR(r.width(), 46, 0.01);
        EXPECT_GT(r.height(), 0);
    }
    // A single undo has to clear both pages, which shows that the stamps were not recorded page by
    // page.
    form.undo.undo();
    EXPECT_TRUE(form.placed(true, 0).isEmpty());
    EXPECT_TRUE(form.placed(true, 1).isEmpty());
}

} // namespace
