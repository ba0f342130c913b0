/*
 * Drives a shown PageView with synthetic mouse and key events and checks what comes out: the
 * selection and clipboard, signals for form fields, calls to the URL callbacks, and the context
 * menu. Targets are given in page space and converted to viewport points after the scale is set,
 * since a later zoom or scroll would make them miss. Form tests also keep the document beside the
 * view and read its fields again afterwards, which shows that input is reported through signals
 * and not written by the view.
 */
#include "PageViewTestSupport.h"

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
    // Copying page one keeps the size, so only the texts need replacing.
    PageSpec two = one;
    two.texts = {{40, 150, "Delta epsilon zeta", 14}, {40, 100, "last words", 14}};
    b.addPage(one).addPage(two);
    return test::documentOf(b);
}

// Reads the fields afresh on each call, so it sees the document as it is now. An unknown name
// gives a marker text, which a comparison cannot mistake for an empty value.
QString fieldValue(const pdf::Document& doc, int page, const std::string& name)
{
    for (const auto& f : pdf::PageForms::read(doc.page(page)).fields)
        if (f.name == QString::fromStdString(name))
            return f.value;
    return QStringLiteral("<missing>");
}

// Looks at the first page only. An unknown name gives false just as an unchecked box does, so the
// caller needs other proof that the field exists, such as its toggle signal.
bool fieldChecked(const pdf::Document& doc, const std::string& name)
{
    for (const auto& f : pdf::PageForms::read(doc.page(0)).fields)
        if (f.name == QString::fromStdString(name))
            return f.checked;
    return false;
}

} // namespace

TEST(PageViewSelection, DragSelectsAcrossTwoPages)
{
    const pdf::Document doc = twoTextPages();
    auto view = test::shownView(doc);
    view->setScaleFactor(1.0);
    // Both ends of the drag must be on screen, or the second point would fall outside the
    // viewport.
    ASSERT_EQ(view->visiblePages(), (QList<int>{0, 1}));
    QSignalSpy changed(view.get(), &PageView::selectionChanged);

    // From just before "beta" on page 1 to the middle of "epsilon" on page 2.
    const QPointF from = view->convertPointFromPage({80, 155}, 0);
    const QPointF to = view->convertPointFromPage({100, 155}, 1);
    // The last argument is the buttons held once the event has happened, which is why the release
    // passes none. The halfway move makes the drag cross the page boundary in steps.
    test::sendMouse(*view, QEvent::MouseButtonPress, from, Qt::LeftButton);
    test::sendMouse(*view, QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
    test::sendMouse(*view, QEvent::MouseMove, to, Qt::LeftButton);
    test::sendMouse(*view, QEvent::MouseButtonRelease, to, Qt::NoButton);

    const PageSelection& sel = view->currentSelection();
    EXPECT_EQ(sel.pages(), (QList<int>{0, 1}));
    const QString text = sel.string();
    EXPECT_TRUE(text.startsWith(QStringLiteral("beta gamma"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("second line here"))) << text.toStdString();
    // The last part belongs to the second page. Which letter lies at x = 100 depends on the font's
    // widths, so only a sure beginning and a word beyond the end are checked.
    const QString last = sel.parts().last().text;
    EXPECT_TRUE(last.startsWith(QStringLiteral("Delta ep")) &&
                !last.contains(QStringLiteral("zeta")))
        << text.toStdString();
    // Page 1: the rest of line one and all of line two; page 2: part of line one.
    EXPECT_EQ(sel.lineRects(0).size(), 2);
    EXPECT_EQ(sel.lineRects(1).size(), 1);
    // How many signals a drag sends is left open; it must send at least one.
    EXPECT_GT(changed.count(), 0);

    view->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
}

// On X11 what is selected can be pasted with the middle button without a copy.
TEST(PageViewSelection, SelectedTextIsOfferedAsThePrimarySelection)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection())
        GTEST_SKIP() << "this display has no primary selection";
    auto view = test::shownView(twoTextPages());
    view->setScaleFactor(1.0);
    // Two different texts tell the two clipboards apart, so a write to the wrong one shows up.
    clipboard->setText("before", QClipboard::Selection);
    clipboard->setText("clipboard", QClipboard::Clipboard);

    const QPointF from = view->convertPointFromPage({80, 155}, 0);
    const QPointF to = view->convertPointFromPage({150, 155}, 0);
    test::sendMouse(*view, QEvent::MouseButtonPress, from, Qt::LeftButton);
    test::sendMouse(*view, QEvent::MouseMove, to, Qt::LeftButton);
    EXPECT_EQ(clipboard->text(QClipboard::Selection), "before"); // not on every move
    test::sendMouse(*view, QEvent::MouseButtonRelease, to, Qt::NoButton);
    EXPECT_EQ(clipboard->text(QClipboard::Selection), view->currentSelection().string());
    EXPECT_TRUE(view->currentSelection().string().startsWith("beta"));

    // Selecting without the mouse has to offer the text too, though no button release takes place.
    view->selectAll();
    EXPECT_TRUE(clipboard->text(QClipboard::Selection).endsWith("last words"));
    EXPECT_EQ(clipboard->text(QClipboard::Clipboard), "clipboard"); // only a copy changes that
}

TEST(PageViewSelection, DoubleClickSelectsAWordAndTripleClickALine)
{
    auto view = test::shownView(twoTextPages());
    view->setScaleFactor(1.0);
    const QPointF onGamma = view->convertPointFromPage({150, 155}, 0);
    // Qt delivers a double click as press, release, double-click press, release, so a plain click
    // has to come first.
    test::click(*view, onGamma);
    test::sendMouse(*view, QEvent::MouseButtonDblClick, onGamma, Qt::LeftButton);
    test::sendMouse(*view, QEvent::MouseButtonRelease, onGamma, Qt::NoButton);
    EXPECT_EQ(view->currentSelection().string(), QStringLiteral("gamma"));
    // A further click straight after the double click, at the same point, counts as the third. A
    // pause or another position would start a new count.
    test::click(*view, onGamma);
    // Trimmed because a whole line may bring its line break or trailing space along.
    EXPECT_EQ(view->currentSelection().string().trimmed(), QStringLiteral("Alpha beta gamma"));

    view->selectAll();
    EXPECT_EQ(view->currentSelection().pages(), (QList<int>{0, 1}));
    EXPECT_TRUE(view->currentSelection().string().endsWith(QStringLiteral("last words")));
}

// The view only reports what the person entered; the owner's document operation writes it.
TEST(PageViewForms, TypingIntoATextFieldReportsTheValueAndLeavesTheDocumentAlone)
{
    PdfBuilder b;
    PageSpec page;
    page.annotations = {Annotation::textField({100, 600, 300, 624}, "name", "old")};
    b.addPage(page);
    const pdf::Document doc = test::documentOf(b);
    auto view = test::shownView(doc);
    view->setScaleFactor(1.0);
    QSignalSpy entered(view.get(), &PageView::fieldTextEntered);

    // (200, 612) is the centre of the field's box, 100 to 300 across and 600 to 624 up.
    test::click(*view, view->convertPointFromPage({200, 612}, 0));
    auto* editor = view->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(editor->isVisible());
    // The typed text has to replace "old" and not add to it, as the value expected below is "Hello
    // field" alone.
    QTest::keyClicks(editor, "Hello field");
    QTest::keyClick(editor, Qt::Key_Return);
    // Return hides the editor but must not delete it on the spot, since the pointer is still used
    // here.
    EXPECT_FALSE(editor->isVisible());
    ASSERT_EQ(entered.count(), 1);
    // The signal carries the page index, the field's object number and the new text; the owner
    // needs the first two to find the field.
    EXPECT_EQ(entered.first().at(0).toInt(), 0);
    EXPECT_EQ(entered.first().at(1).toInt(), pdf::PageForms::read(doc.page(0)).fields.first().object);
    EXPECT_EQ(entered.first().at(2).toString(), QStringLiteral("Hello field"));
    EXPECT_EQ(fieldValue(doc, 0, "name"), QStringLiteral("old"));

    // Leaving the value as it was reports nothing.
    test::click(*view, view->convertPointFromPage({200, 612}, 0));
    // Looked up again, because the view may have made a new editor for this click.
    editor = view->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(entered.count(), 1);
}

TEST(PageViewForms, ClickingACheckBoxAndPickingADropDownReportTheNewValues)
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
    QSignalSpy toggled(view.get(), &PageView::fieldCheckToggled);
    QSignalSpy chosen(view.get(), &PageView::fieldOptionChosen);

    test::click(*view, view->convertPointFromPage({110, 610}, 0));
    ASSERT_EQ(toggled.count(), 1);
    // The third argument is the state asked for: the box starts unchecked, so one click asks for
    // true while the document still says false.
    EXPECT_TRUE(toggled.first().at(2).toBool());
    EXPECT_FALSE(fieldChecked(doc, "agree"));

    test::click(*view, view->convertPointFromPage({150, 510}, 0));
    auto* combo = view->viewport()->findChild<QComboBox*>();
    ASSERT_NE(combo, nullptr);
    // Qt sends activated only for a choice made by the user, not for setCurrentIndex, so the test
    // emits it. Index 2 is "Large", counting from "Small" at 0. Exactly one report is expected, so
    // the index change must not send another.
    combo->setCurrentIndex(2);
    emit combo->activated(2);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.first().at(2).toString(), QStringLiteral("Large"));
    EXPECT_EQ(fieldValue(doc, 0, "size"), QStringLiteral("Small"));
}

TEST(PageViewLinks, PageLinksMoveTheViewAndOnlyWebLinksOpenUnasked)
{
    PdfBuilder b;
    PageSpec first;
    first.annotations = {Annotation::link({72, 700, 200, 720}, 4),
                         Annotation::webLink({72, 650, 200, 670}, "https://example.org/a"),
                         Annotation::webLink({72, 600, 200, 620}, "file:///etc/passwd")};
    b.addPage(first);
    // With the first page this makes five, so the link's target, index 4, is the last page.
    b.addNumberedPages(4);
    auto view = test::shownView(test::documentOf(b));
    view->setScaleFactor(1.0);
    QList<QUrl> opened, asked;
    // Captured by reference below, so changing it later changes what the confirmer answers.
    bool answer = false;
    // Records the address so that a click starts no outside program.
    view->setUrlOpener([&](const QUrl& u) {
        opened.append(u);
        return true;
    });
    view->setUrlConfirmer([&](const QUrl& u) {
        asked.append(u);
        return answer;
    });

    // y = 660 lies in the https link, 650 to 670 up, which opens without the confirmer being
    // called.
    test::click(*view, view->convertPointFromPage({100, 660}, 0));
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/a"))});
    EXPECT_TRUE(asked.isEmpty());

    // The file link must ask first, and a refusal must keep the opener from being called.
    test::click(*view, view->convertPointFromPage({100, 610}, 0));
    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(opened.size(), 1); // declined
    answer = true;
    // Still in the same link, which spans 72 to 200, but 80 points along, so it is not taken for a
    // double click.
    test::click(*view, view->convertPointFromPage({180, 610}, 0)); // away from the last click
    EXPECT_EQ(opened.size(), 2);

    // A link inside the document is followed by the view itself.
    test::click(*view, view->convertPointFromPage({100, 710}, 0));
    EXPECT_EQ(view->currentPageIndex(), 4);
}

TEST(PageViewMenu, DefaultContextMenuOffersCopySelectAllAndZoom)
{
    auto view = test::shownView(twoTextPages());
    // The caller owns the returned menu.
    std::unique_ptr<QMenu> menu(view->createContextMenu(QPoint(10, 10)));
    QStringList texts;
    // Separators are actions as well and are skipped; the order of the rest is part of what is
    // checked.
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            texts.append(a->text());
    EXPECT_EQ(texts, (QStringList{"Copy", "Select All", "Zoom In", "Zoom Out", "Actual Size",
                                  "Automatically Resize"}));
    EXPECT_FALSE(menu->actions().first()->isEnabled()); // nothing selected to copy
}
