// Form-field guesses on a set of small blank forms built in code: what a form draws for its
// blanks (rules, underscores and dots, boxes, labels with room after them) becomes a field named
// after its label, and what only looks like a blank (underlines, separators, tables, filled
// cells, existing fields) does not.

#include "textengine/PageTextEngine.h"

#include "fixtures/PdfBuilder.h"

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::fixtures;
using nlohmann::json;

namespace {

struct Expected {
    const char* kind;
    const char* name;
    double x, y, width, height; // a negative height: not checked
};

struct FormCase {
    const char* name;
    PageSpec page;
    std::vector<Expected> fields;
};

TextRun text(double x, double y, const char* s, double size = 12)
{
    TextRun run;
    run.x = x;
    run.y = y;
    run.text = s;
    run.size = size;
    return run;
}

Rect outline(double x0, double y0, double x1, double y1)
{
    Rect r;
    r.box = Box{x0, y0, x1, y1};
    r.lineWidth = 1;
    return r;
}

PageSpec rulesAndLeaders()
{
    PageSpec p;
    p.texts = {text(72, 700, "Name:"), text(72, 660, "Date: ____________"),
               text(72, 620, "Address ......................"), text(72, 548, "Signature")};
    p.lines = {Line{110, 698, 300, 698}, Line{72, 560, 250, 560}};
    return p;
}

PageSpec boxes()
{
    PageSpec p;
    p.texts = {text(88, 701, "I agree to the terms"), text(72, 646, "City"),
               text(72, 585, "Comments")};
    p.rects = {outline(72, 700, 82, 710), outline(150, 640, 300, 660), outline(72, 540, 272, 580)};
    return p;
}

PageSpec lookalikes()
{
    PageSpec p;
    // An underlined heading, a separator across the page, a box with text in it, a ruled table
    // and a heading with a colon over running text.
    p.texts = {text(72, 700, "Summary", 14),
               text(80, 570, "Total 42"),
               text(80, 525, "Item"),
               text(230, 525, "Price"),
               text(72, 460, "Instructions:"),
               text(72, 446, "Fill in every part of this form before you sign it.")};
    p.lines = {Line{72, 697, 130, 697}, Line{36, 650, 576, 650}};
    p.rects = {outline(72, 560, 272, 590)};
    for (double y : {500.0, 520.0, 540.0})
        p.lines.push_back(Line{72, y, 372, y});
    for (double x : {72.0, 222.0, 372.0})
        p.lines.push_back(Line{x, 500, x, 540});
    return p;
}

PageSpec existingField()
{
    PageSpec p;
    p.texts = {text(72, 700, "Name:")};
    p.lines = {Line{110, 698, 300, 698}};
    p.annotations = {Annotation::textField(Box{110, 699, 300, 717}, "name")};
    return p;
}

PageSpec bareLabel()
{
    PageSpec p;
    p.texts = {text(72, 700, "Phone:")};
    return p;
}

std::vector<FormCase> forms()
{
    return {
        {"RulesAndLeaders",
         rulesAndLeaders(),
         {{"text", "Name", 110, 699, 190, 18},
          {"text", "Date", 104, 657.6, 80, -1},
          {"text", "Address", 119.4, 617.6, 73.4, -1},
          {"text", "Signature", 72, 561, 178, 18}}},
        {"Boxes",
         boxes(),
         {{"checkbox", "I agree to the terms", 72, 700, 10, 10},
          {"text", "City", 151.5, 641.5, 147, 17},
          {"text", "Comments", 73.5, 541.5, 197, 37}}},
        {"Lookalikes", lookalikes(), {}},
        {"ExistingField", existingField(), {}},
        {"BareLabel", bareLabel(), {{"text", "Phone", 116, 697.6, 220, -1}}},
    };
}

QList<FieldGuess> guesses(const PageSpec& page)
{
    PageTextEngine engine;
    const QByteArray pdf = PdfBuilder().addPage(page).build();
    engine.run(QStringLiteral("open"), json::array({pdf.toBase64().toStdString()}));
    return engine_json::decodeFields(
        engine.run(QStringLiteral("fields"), json::array({0})).toUtf8());
}

TEST(FieldGuesses, FixtureForms)
{
    for (const FormCase& form : forms()) {
        SCOPED_TRACE(form.name);
        const QList<FieldGuess> found = guesses(form.page);
        ASSERT_EQ(found.size(), qsizetype(form.fields.size()));
        for (size_t i = 0; i < form.fields.size(); ++i) {
            const Expected& e = form.fields[i];
            const FieldGuess& g = found[qsizetype(i)];
            SCOPED_TRACE(e.name);
            EXPECT_EQ(g.kind, QString::fromUtf8(e.kind));
            EXPECT_EQ(g.name, QString::fromUtf8(e.name));
            // Leaders and labels depend on the font's widths: a few points of slack.
            const double slack = e.height < 0 ? 4 : 0.6;
            EXPECT_NEAR(g.rect.x, e.x, slack);
            EXPECT_NEAR(g.rect.y, e.y, slack);
            EXPECT_NEAR(g.rect.width, e.width, e.height < 0 ? 8 : 0.6);
            if (e.height >= 0) {
                EXPECT_NEAR(g.rect.height, e.height, 0.6);
            }
        }
    }
}

TEST(FieldGuesses, NeedAPageOfTheOpenDocument)
{
    PageTextEngine engine;
    EXPECT_THROW(engine.run(QStringLiteral("fields"), json::array({0})), EngineError);
    const QByteArray pdf = PdfBuilder().addNumberedPages(1).build();
    engine.run(QStringLiteral("open"), json::array({pdf.toBase64().toStdString()}));
    EXPECT_THROW(engine.run(QStringLiteral("fields"), json::array({1})), EngineError);
    EXPECT_EQ(engine.run(QStringLiteral("fields"), json::array({0})), QStringLiteral("[]"));
}

} // namespace
