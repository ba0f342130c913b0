#include "inspector/TextBox.h"
#include "document/DocStateFixture.h"
#include "document/UndoManager.h"
#include "pdf/Annotation.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTest>

using namespace parvel;
using namespace parvel::test;

namespace {

class TextBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        state.setView(&view);
        state.setUndo(&undo);
    }
    pdf::Annotation note(const QString& text)
    {
        pdf::Annotation a = pdf::addAnnotation(state.pdf().page(0), pdf::AnnotationType::Text,
                                               QRectF(72, 600, 24, 24));
        a.setContents(text);
        return a;
    }

    DocState state{numberedFile(1)};
    FakeView view;
    UndoManager undo;
};

} // namespace

// Each keystroke is written into the annotation at once, each write an undo step of its own.
TEST_F(TextBoxTest, EveryKeystrokeIsWritten)
{
    pdf::Annotation a = note(QString());
    TextBox box(state, a);
    EXPECT_EQ(box.text(), "");
    const int before = undo.changeCount();
    box.editor()->setFocus();
    QTest::keyClicks(box.editor(), QStringLiteral("Hi"));
    EXPECT_EQ(a.contents().value_or(QString()), "Hi");
    EXPECT_EQ(undo.changeCount() - before, 2);
    undo.undo();
    EXPECT_EQ(a.contents().value_or(QString()), "H");
}

// Given another note, the box shows that note's text; what was typed does not carry over, and
// loading writes nothing.
TEST_F(TextBoxTest, AnotherAnnotationLoadsItsOwnText)
{
    pdf::Annotation first = note(QStringLiteral("First"));
    pdf::Annotation second = note(QStringLiteral("Second"));
    TextBox box(state, first);
    EXPECT_EQ(box.text(), "First");
    QTest::keyClicks(box.editor(), QStringLiteral("!"));
    const int before = undo.changeCount();

    box.setAnnotation(second);
    EXPECT_EQ(box.text(), "Second");
    EXPECT_EQ(second.contents().value_or(QString()), "Second");
    EXPECT_EQ(undo.changeCount(), before);
    EXPECT_TRUE(first.contents().value_or(QString()).contains(QLatin1Char('!')));
}
