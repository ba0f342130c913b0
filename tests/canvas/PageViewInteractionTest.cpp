#include "PageViewTestSupport.h"

#include "document/UndoManager.h"
#include "pdf/PageForms.h"

#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::fixtures;

namespace {

// Two short pages, each with two lines of text, small enough to show both at once.
pdf::Document twoTextPages()
{
    PdfBuilder b;
    PageSpec one;
    one.mediaBox = {0, 0, 400, 200};
    one.texts = {{40, 150, "Alpha beta gamma", 14}, {40, 100, "second line here", 14}};
    PageSpec two = one;
    two.texts = {{40, 150, "Delta epsilon zeta", 14}, {40, 100, "last words", 14}};
    b.addPage(one).addPage(two);
    return test::documentOf(b);
}

QString fieldValue(const pdf::Document& doc, int page, const std::string& name)
{
    for (const auto& f : pdf::PageForms::read(doc.page(page)).fields)
        if (f.name == QString::fromStdString(name))
            return f.value;
    return QStringLiteral("<missing>");
}

bool fieldChecked(const pdf::Document& doc, const std::string& name)
{
    for (const auto& f : pdf::PageForms::read(doc.page(0)).fields)
        if (f.name == QString::fromStdString(name))
            return f.checked;
    return false;
}

// Collects the undo closures the view registers, like an undo manager's stack.
struct UndoStack {
    QList<std::pair<QString, std::function<void()>>> steps;
    PageView::UndoRegistrar registrar()
    {
        return [this](const QString& name, std::function<void()> undo) {
            steps.append({name, std::move(undo)});
        };
    }
    void undoLast() { steps.takeLast().second(); }
};

} // namespace

TEST(PageViewSelection, DragSelectsAcrossTwoPages)
{
    const pdf::Document doc = twoTextPages();
    auto view = test::shownView(doc);
    view->setScaleFactor(1.0);
    ASSERT_EQ(view->visiblePages(), (QList<int>{0, 1}));
    QSignalSpy changed(view.get(), &PageView::selectionChanged);

    // From just before "beta" on page 1 to the middle of "epsilon" on page 2.
    const QPointF from = view->convertPointFromPage({80, 155}, 0);
    const QPointF to = view->convertPointFromPage({100, 155}, 1);
    test::sendMouse(*view, QEvent::MouseButtonPress, from, Qt::LeftButton);
    test::sendMouse(*view, QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
    test::sendMouse(*view, QEvent::MouseMove, to, Qt::LeftButton);
    test::sendMouse(*view, QEvent::MouseButtonRelease, to, Qt::NoButton);

    const PageSelection& sel = view->currentSelection();
    EXPECT_EQ(sel.pages(), (QList<int>{0, 1}));
    const QString text = sel.string();
    EXPECT_TRUE(text.startsWith(QStringLiteral("beta gamma"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("second line here"))) << text.toStdString();
    const QString last = sel.parts().last().text;
    EXPECT_TRUE(last.startsWith(QStringLiteral("Delta ep")) &&
                !last.contains(QStringLiteral("zeta")))
        << text.toStdString();
    // Page 1: the rest of line one and all of line two; page 2: part of line one.
    EXPECT_EQ(sel.lineRects(0).size(), 2);
    EXPECT_EQ(sel.lineRects(1).size(), 1);
    EXPECT_GT(changed.count(), 0);

    view->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
}

TEST(PageViewSelection, DoubleClickSelectsAWordAndTripleClickALine)
{
    auto view = test::shownView(twoTextPages());
    view->setScaleFactor(1.0);
    const QPointF onGamma = view->convertPointFromPage({150, 155}, 0);
    test::click(*view, onGamma);
    test::sendMouse(*view, QEvent::MouseButtonDblClick, onGamma, Qt::LeftButton);
    test::sendMouse(*view, QEvent::MouseButtonRelease, onGamma, Qt::NoButton);
    EXPECT_EQ(view->currentSelection().string(), QStringLiteral("gamma"));
    test::click(*view, onGamma);
    EXPECT_EQ(view->currentSelection().string().trimmed(), QStringLiteral("Alpha beta gamma"));

    view->selectAll();
    EXPECT_EQ(view->currentSelection().pages(), (QList<int>{0, 1}));
    EXPECT_TRUE(view->currentSelection().string().endsWith(QStringLiteral("last words")));
}

TEST(PageViewForms, TypingIntoATextFieldSetsItsValueWithUndo)
{
    PdfBuilder b;
    PageSpec page;
    page.annotations = {Annotation::textField({100, 600, 300, 624}, "name", "old")};
    b.addPage(page);
    const pdf::Document doc = test::documentOf(b);
    auto view = test::shownView(doc);
    view->setScaleFactor(1.0);
    UndoStack undo;
    view->setUndoRegistrar(undo.registrar());

    test::click(*view, view->convertPointFromPage({200, 612}, 0));
    auto* editor = view->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(editor->isVisible());
    QTest::keyClicks(editor, "Hello field");
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(fieldValue(doc, 0, "name"), QStringLiteral("Hello field"));
    EXPECT_FALSE(editor->isVisible());

    ASSERT_EQ(undo.steps.size(), 1);
    undo.undoLast();
    EXPECT_EQ(fieldValue(doc, 0, "name"), QStringLiteral("old"));
    ASSERT_EQ(undo.steps.size(), 1); // the redo
    undo.undoLast();
    EXPECT_EQ(fieldValue(doc, 0, "name"), QStringLiteral("Hello field"));
}

TEST(PageViewForms, FieldEditsUndoAndRedoThroughTheWindowsUndoManager)
{
    PdfBuilder b;
    PageSpec page;
    page.annotations = {Annotation::textField({100, 600, 300, 624}, "name", "old")};
    b.addPage(page);
    const pdf::Document doc = test::documentOf(b);
    auto view = test::shownView(doc);
    UndoManager undo;
    view->setUndoManager(&undo);
    const int field = pdf::PageForms::read(doc.page(0)).fields.first().object;

    view->setFieldText(0, field, QStringLiteral("new"));
    EXPECT_EQ(undo.undoMenuTitle(), QStringLiteral("Undo Fill In Form"));
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(fieldValue(doc, 0, "name"), QStringLiteral("old"));
    ASSERT_TRUE(undo.redo());
    EXPECT_EQ(fieldValue(doc, 0, "name"), QStringLiteral("new"));
}

TEST(PageViewForms, ClickingACheckBoxTogglesItAndPickingSetsADropDown)
{
    PdfBuilder b;
    PageSpec page;
    page.annotations = {
        Annotation::checkBox({100, 600, 120, 620}, "agree"),
        Annotation::dropDown({100, 500, 250, 520}, "size", {"Small", "Medium", "Large"}, "Small")};
    b.addPage(page);
    const pdf::Document doc = test::documentOf(b);
    auto view = test::shownView(doc);
    view->setScaleFactor(1.0);
    UndoStack undo;
    view->setUndoRegistrar(undo.registrar());
    QSignalSpy changed(view.get(), &PageView::fieldChanged);

    test::click(*view, view->convertPointFromPage({110, 610}, 0));
    EXPECT_TRUE(fieldChecked(doc, "agree"));
    EXPECT_EQ(changed.count(), 1);
    undo.undoLast();
    EXPECT_FALSE(fieldChecked(doc, "agree"));

    test::click(*view, view->convertPointFromPage({150, 510}, 0));
    auto* combo = view->viewport()->findChild<QComboBox*>();
    ASSERT_NE(combo, nullptr);
    combo->setCurrentIndex(2);
    emit combo->activated(2);
    EXPECT_EQ(fieldValue(doc, 0, "size"), QStringLiteral("Large"));
}

TEST(PageViewLinks, PageLinksMoveTheViewAndOnlyWebLinksOpenUnasked)
{
    PdfBuilder b;
    PageSpec first;
    first.annotations = {Annotation::link({72, 700, 200, 720}, 4),
                         Annotation::webLink({72, 650, 200, 670}, "https://example.org/a"),
                         Annotation::webLink({72, 600, 200, 620}, "file:///etc/passwd")};
    b.addPage(first);
    b.addNumberedPages(4);
    auto view = test::shownView(test::documentOf(b));
    view->setScaleFactor(1.0);
    QList<QUrl> opened, asked;
    bool answer = false;
    view->setUrlOpener([&](const QUrl& u) {
        opened.append(u);
        return true;
    });
    view->setUrlConfirmer([&](const QUrl& u) {
        asked.append(u);
        return answer;
    });

    test::click(*view, view->convertPointFromPage({100, 660}, 0));
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/a"))});
    EXPECT_TRUE(asked.isEmpty());

    test::click(*view, view->convertPointFromPage({100, 610}, 0));
    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(opened.size(), 1); // declined
    answer = true;
    test::click(*view, view->convertPointFromPage({180, 610}, 0)); // away from the last click
    EXPECT_EQ(opened.size(), 2);

    test::click(*view, view->convertPointFromPage({100, 710}, 0));
    EXPECT_EQ(view->currentPageIndex(), 4);
}

TEST(PageViewMenu, DefaultContextMenuOffersCopySelectAllAndZoom)
{
    auto view = test::shownView(twoTextPages());
    std::unique_ptr<QMenu> menu(view->createContextMenu(QPoint(10, 10)));
    QStringList texts;
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            texts.append(a->text());
    EXPECT_EQ(texts, (QStringList{"Copy", "Select All", "Zoom In", "Zoom Out", "Actual Size",
                                  "Automatically Resize"}));
    EXPECT_FALSE(menu->actions().first()->isEnabled()); // nothing selected to copy
}
