// Pages dragged between the program's own windows travel as pages: dropping them on a canvas
// inserts them after the page under the pointer, and no file is written for it. A page export
// (what programs outside get) never opens as the document in its place.
//
// Fixture: "source.pdf" with pages "Page 1" to "Page 3" and "target.pdf" with one page, both
// opened through the application's start-up wiring.

#include "app/DocumentView.h"
#include "app/DocumentWindow.h"
#include "app/ShellServices.h"
#include "canvas/CanvasView.h"
#include "document/DocState.h"
#include "document/DocumentController.h"
#include "fixtures/PdfBuilder.h"
#include "platform/Settings.h"
#include "sidebar/PageDrag.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QMessageBox>

using namespace parvel;

namespace {

struct TwoDocuments {
    TwoDocuments()
        : dir(test::homeDir() + "/page-drop"), settings((QDir().mkpath(dir), dir + "/settings.json")),
          shell(settings)
    {
        fixtures::PdfBuilder().addNumberedPages(3).writeTo(dir + "/source.pdf");
        fixtures::PdfBuilder().addNumberedPages(1).writeTo(dir + "/target.pdf");
        shell.openDocument(dir + "/source.pdf");
        shell.openDocument(dir + "/target.pdf");
        for (DocumentView* v : shell.windows().allViews())
            (v->document()->displayName() == "source.pdf" ? source : target) = v;
        target->window()->show();
        QApplication::processEvents();
    }

    // Drags `mime` over `view`'s first page and drops it there; whether the drop was taken.
    static bool drop(DocumentView* view, QMimeData& mime)
    {
        CanvasView& canvas = *view->canvas();
        canvas.goToPage(0);
        QApplication::processEvents();
        const QPointF at = canvas.convertPointFromPage({200, 400}, 0);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction, &mime,
                              Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas.viewport(), &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton,
                           Qt::NoModifier);
        QApplication::sendEvent(canvas.viewport(), &dropped);
        return dropped.isAccepted();
    }

    QString dir;
    Settings settings;
    ShellServices shell;
    DocumentView* source = nullptr;
    DocumentView* target = nullptr;
};

QStringList pageTexts(const DocState& state)
{
    QStringList texts;
    for (const pdf::Page& page : state.pdf().pages())
        texts << page.text().trimmed();
    return texts;
}

} // namespace

TEST(PageDrop, PagesDroppedOnACanvasAreInsertedWithoutAFile)
{
    TwoDocuments docs;
    ASSERT_TRUE(docs.source && docs.target);
    PageDragMimeData fromOther(PageDrag{{0, 2}, docs.source->state()->docID()});
    EXPECT_TRUE(TwoDocuments::drop(docs.target, fromOther));
    EXPECT_EQ(pageTexts(*docs.target->state()), (QStringList{"Page 1", "Page 1", "Page 3"}));
    EXPECT_EQ(docs.target->undoManager()->undoActionName(), "Add Pages");

    // Within its own document the drop moves the pages.
    PageDragMimeData own(PageDrag{{2}, docs.source->state()->docID()});
    EXPECT_TRUE(TwoDocuments::drop(docs.source, own));
    EXPECT_EQ(pageTexts(*docs.source->state()), (QStringList{"Page 1", "Page 3", "Page 2"}));

    // Nothing was written for either drag, and nobody was asked what to do with a file.
    EXPECT_TRUE(fromOther.exportFolder().isEmpty());
    EXPECT_TRUE(own.exportFolder().isEmpty());
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QMessageBox*>(w) && w->isVisible());
}

TEST(PageDrop, AnExportedDragOpensAsANewDocument)
{
    TwoDocuments docs;
    const QString exported = PageDrag::exportPDF({1}, docs.source->state()->docID());
    ASSERT_TRUE(isPageExport(exported));
    EXPECT_FALSE(isPageExport(docs.dir + "/source.pdf"));
    const int before = int(docs.shell.controller().documents().size());
    docs.shell.openDocument(exported);
    ASSERT_EQ(int(docs.shell.controller().documents().size()), before + 1);
    OpenDocument* opened = docs.shell.controller().documents().last();
    EXPECT_FALSE(opened->hasFile());
    EXPECT_EQ(opened->file()->pdf().page(0).text().trimmed(), "Page 2");
    removeExportFolder(QFileInfo(exported).absolutePath());
}
