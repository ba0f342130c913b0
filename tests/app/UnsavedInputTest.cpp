// Text typed into an open editor reaches the file on every way its document ends: closing the
// tab, quitting, and the quit of a program told to end. Each editor kind is tried: a new text
// box (the Text tool), an existing text box, and a paragraph of the page in Edit Text mode.
//
// Fixture: one US Letter page with the line "Quarterly figures" at (72, 720) in Helvetica 14,
// opened from a file through the application's own document system with autosave on.

#include "app/DocumentView.h"
#include "app/DocumentWindow.h"
#include "app/ShellServices.h"
#include "canvas/CanvasView.h"
#include "document/DocState.h"
#include "document/DocumentController.h"
#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "pdf/Annotation.h"
#include "platform/Settings.h"
#include "support/TestEnvironment.h"
#include "support/QtWaits.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

using namespace parvel;

namespace {

enum class Editor { newBox, existingBox, paragraph };
enum class Ending { closeTab, quit, terminate };

struct Shell {
    explicit Shell(const QString& name)
        : dir(test::homeDir() + "/unsaved-input/" + name), settings((QDir().mkpath(dir), dir + "/settings.json")),
          shell(settings)
    {
        shell.setExitHandler([](int) {});
        // Nothing may be lost silently: a question means the test failed.
        shell.controller().setCloseDecider([this](OpenDocument&) {
            asked = true;
            return DocumentController::CloseDecision::Cancel;
        });
        fixtures::PageSpec page;
        page.texts.push_back({72, 720, "Quarterly figures", 14});
        path = dir + "/doc.pdf";
        fixtures::PdfBuilder().addPage(page).writeTo(path);
        shell.openDocument(path);
        view = shell.windows().windows().first()->currentView();
        view->window()->show();
        QApplication::processEvents();
    }
    CanvasView& canvas() { return *view->canvas(); }
    DocState& state() { return *view->state(); }

    QString dir;
    Settings settings;
    ShellServices shell;
    QString path;
    DocumentView* view = nullptr;
    bool asked = false;
};

void openEditor(Shell& s, Editor kind)
{
    CanvasView& canvas = s.canvas();
    switch (kind) {
    case Editor::newBox:
        s.state().setMark(Mark::text);
        canvas.newTextBox(0, {100, 500});
        break;
    case Editor::existingBox: {
        pdf::Annotation box =
            pdf::addAnnotation(s.state().pdf().page(0), pdf::AnnotationType::FreeText,
                               QRectF(100, 480, 220, 24));
        box.setFont(QStringLiteral("Helvetica"), 14);
        box.setContents(QStringLiteral("Draft"));
        s.state().addAnnotation(box, s.state().pdf().page(0), true);
        ASSERT_TRUE(s.shell.controller().save(s.view->document()));
        canvas.editTextBox(box);
        break;
    }
    case Editor::paragraph: {
        s.state().setMark(Mark::editText);
        std::optional<QList<TextBlock>> blocks;
        QTRY_VERIFY_WITH_TIMEOUT((blocks = s.state().loadBlocks(0)).has_value(), 20000);
        ASSERT_FALSE(blocks->isEmpty());
        canvas.beginBlockEdit(blocks->front(), 0);
        break;
    }
    }
    ASSERT_TRUE(canvas.editor());
    canvas.editor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(canvas.editor(), QStringLiteral(" Zanzibar"));
}

void end(Shell& s, Ending ending)
{
    switch (ending) {
    case Ending::closeTab: EXPECT_TRUE(s.shell.closeView(s.view)); break;
    case Ending::quit: EXPECT_TRUE(s.shell.quit()); break;
    case Ending::terminate: {
        // Pages still being read stop (the program's wiring) only once the text engine's edit
        // under way is in the document: stopping them first would lose that edit.
        bool engineDone = false;
        s.shell.quitWithoutAsking([&s, &engineDone] { engineDone = !s.state().engineEditing(); });
        EXPECT_TRUE(engineDone);
        break;
    }
    }
}

} // namespace

TEST(UnsavedInput, TypedTextReachesTheFileOnEveryEnding)
{
    const struct {
        Editor editor;
        Ending ending;
    } cases[] = {
        {Editor::newBox, Ending::closeTab},      {Editor::newBox, Ending::quit},
        {Editor::newBox, Ending::terminate},     {Editor::existingBox, Ending::closeTab},
        {Editor::existingBox, Ending::quit},     {Editor::existingBox, Ending::terminate},
        {Editor::paragraph, Ending::closeTab},   {Editor::paragraph, Ending::quit},
        {Editor::paragraph, Ending::terminate},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "editor " << int(c.editor) << ", ending " << int(c.ending));
        Shell s(QString::number(n++));
        openEditor(s, c.editor);
        // Still in the editor, the document already counts as edited.
        EXPECT_TRUE(s.view->document()->isDocumentEdited());
        end(s, c.ending);
        EXPECT_FALSE(s.asked);
        EXPECT_TRUE(fixtures::pdftotext(s.path).contains("Zanzibar"))
            << fixtures::pdftotext(s.path).toStdString();
    }
}

TEST(UnsavedInput, SavingAndSwitchingTabsCommitTheEditor)
{
    Shell s("save");
    openEditor(s, Editor::newBox);
    ASSERT_TRUE(s.shell.controller().save(s.view->document()));
    EXPECT_FALSE(s.canvas().editor());
    EXPECT_FALSE(s.view->document()->isDocumentEdited());
    EXPECT_TRUE(fixtures::pdftotext(s.path).contains("Zanzibar"));

    // Another tab in front: the editor of the one behind is committed, not left open.
    openEditor(s, Editor::newBox);
    s.shell.windows().setTabbingOverride(true);
    s.shell.newDocument();
    ASSERT_EQ(s.shell.windows().windows().size(), 1);
    QApplication::processEvents();
    EXPECT_FALSE(s.canvas().editor());
    EXPECT_EQ(pdf::annotations(s.state().pdf().page(0)).size(), 2);
}

TEST(UnsavedInput, AnEditorOnlyOpenedIsNoEdit)
{
    Shell s("untouched");
    s.state().setMark(Mark::text);
    s.canvas().newTextBox(0, {100, 500});
    EXPECT_FALSE(s.view->document()->isDocumentEdited());
    EXPECT_TRUE(s.shell.closeView(s.view));
    EXPECT_FALSE(s.asked);
}
