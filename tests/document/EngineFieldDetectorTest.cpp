// Detect Fields with the text engine's guesses: the window's current document crosses to the
// engine, and every guess becomes a real field of its kind, named after its label.

#include "DocStateFixture.h"
#include "textengine/AwaitTask.h"

#include "document/EngineFieldDetector.h"
#include "pdf/FormField.h"

#include <gtest/gtest.h>

#include <QCoroCore>

using namespace parvel;
using namespace parvel::test;

TEST(EngineFieldDetector, GuessesBecomeFields)
{
    fixtures::PageSpec form;
    form.texts = {fixtures::TextRun{72, 700, "Name:"}, fixtures::TextRun{88, 651, "I agree"}};
    form.lines = {fixtures::Line{110, 698, 300, 698}};
    fixtures::Rect box;
    box.box = fixtures::Box{72, 650, 82, 660};
    box.lineWidth = 1;
    form.rects = {box};
    fixtures::PdfBuilder builder;
    builder.addPage(form).addNumberedPages(1);
    DocState state(PDFFile::read(builder.build(), QStringLiteral("form.pdf")));
    UndoManager undo;
    state.setUndo(&undo);

    TextEngine engine;
    EngineFieldDetector detector(engine);
    EXPECT_EQ(waitOrThrow(state.detectFields({0, 1}, detector)), 2);
    // The fields are added once every page's guesses are in, so the document crossed once.
    EXPECT_EQ(engine.documentsSent(), 1);

    const QList<pdf::FormField> fields = pdf::formFields(state.pdf());
    ASSERT_EQ(fields.size(), 2);
    EXPECT_EQ(fields[0].name(), QStringLiteral("Name 1"));
    EXPECT_EQ(fields[0].type(), pdf::FieldType::Text);
    EXPECT_EQ(fields[0].widget().bounds(), QRectF(110, 699, 190, 18));
    EXPECT_EQ(fields[1].name(), QStringLiteral("I agree 2"));
    EXPECT_EQ(fields[1].type(), pdf::FieldType::CheckBox);
    EXPECT_EQ(fields[1].widget().bounds(), QRectF(72, 650, 10, 10));

    undo.undo(); // one step: "Detect Fields"
    EXPECT_TRUE(pdf::formFields(state.pdf()).isEmpty());
}

TEST(EngineFieldDetector, AnotherFilesGuessesNeverReachTheWindow)
{
    fixtures::PageSpec plain;
    plain.texts = {fixtures::TextRun{72, 700, "Just words"}};
    DocState state(
        PDFFile::read(fixtures::PdfBuilder().addPage(plain).build(), QStringLiteral("plain.pdf")));
    TextEngine engine;
    EngineFieldDetector detector(engine);
    waitOrThrow(detector.open(state));
    ASSERT_TRUE(detector.fields(0).has_value());

    // A tool opens a form of its own between the window's open and its question.
    fixtures::PageSpec form;
    form.texts = {fixtures::TextRun{72, 700, "Name:"}};
    form.lines = {fixtures::Line{110, 698, 300, 698}};
    engine.invoke(QStringLiteral("open"),
                  nlohmann::json::array(
                      {fixtures::PdfBuilder().addPage(form).build().toBase64().toStdString()}));
    EXPECT_EQ(detector.fields(0), std::nullopt);
}
