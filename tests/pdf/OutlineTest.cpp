/*
 * Checks reading, rearranging and saving a document's outline, the tree of bookmarks. Most checks
 * flatten the tree into one string with labels(), so that a single comparison covers order,
 * nesting and names. Item handles stay usable while detached, which lets a test remove an item and
 * insert it elsewhere. Saved bytes are opened again and also passed to qpdf, which judges the file
 * independently of the library.
 */
#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "pdf/Document.h"
#include "pdf/Outline.h"
#include "pdf/Writer.h"

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::fixtures;

namespace {

std::string labels(const pdf::OutlineItem& item)
{
    std::string out;
    for (const pdf::OutlineItem& child : item.children()) {
        if (!out.empty())
            out += ' ';
        out += child.label().value_or("<none>").toStdString();
        if (child.childCount())
            out += "(" + labels(child) + ")";
    }
    return out;
}

// Fixture items give a label, a zero-based page index, a height on that page and their children.
pdf::Document withOutline()
{
    PdfBuilder builder;
    builder.addNumberedPages(3);
    builder.setOutline({OutlineItem{"Intro", 0, 700, {}},
                        OutlineItem{"Part", 1, 792, {OutlineItem{"Detail", 2, 500, {}}}},
                        OutlineItem{"End", 2, 792, {}}});
    return pdf::Document::openData(builder.build());
}

} // namespace

TEST(Outline, ReadsLabelsDestinationsAndChildren)
{
    const pdf::Document doc = withOutline();
    const pdf::OutlineItem root = doc.outlineRoot();
    ASSERT_FALSE(root.isNull());
    EXPECT_FALSE(root.label().has_value());
    EXPECT_EQ(labels(root), "Intro Part(Detail) End");

    const pdf::OutlineItem detail = root.child(1).child(0);
    EXPECT_EQ(detail.parent(), root.child(1));
    EXPECT_EQ(detail.index(), 0);
    const auto dest = detail.destination();
    ASSERT_TRUE(dest.has_value());
    EXPECT_EQ(dest->pageIndex(), 2);
    EXPECT_EQ(dest->point, QPointF(0, 500));
    EXPECT_FALSE(root.destination().has_value());
    // A document without an outline gives a null root, which differs from a root that has no
    // children.
    EXPECT_TRUE(pdf::Document::create().outlineRoot().isNull());
}

TEST(Outline, RemovedItemsKeepTheirChildrenAndGoBackIn)
{
    pdf::Document doc = withOutline();
    pdf::OutlineItem root = doc.outlineRoot();
    pdf::OutlineItem part = root.child(1);

    part.removeFromParent();
    EXPECT_EQ(labels(root), "Intro End");
    EXPECT_TRUE(part.parent().isNull());
    // A detached item has no position, which reads as -1, yet it keeps its own subtree.
    EXPECT_EQ(part.index(), -1);
    EXPECT_EQ(labels(part), "Detail");

    root.insertChild(0, part);
    EXPECT_EQ(labels(root), "Part(Detail) Intro End");
    EXPECT_THROW(root.insertChild(0, part), pdf::Error);              // already in
    // Accepting this would close a loop, and a walk such as labels() would never end.
    EXPECT_THROW(part.child(0).insertChild(0, root), pdf::Error);     // has no parent, but is an ancestor
    pdf::OutlineItem end = root.child(2);
    end.removeFromParent();
    // The item is detached first, so the refusal can't be put down to it still being in the tree.
    EXPECT_THROW(end.insertChild(0, end), pdf::Error);

    // Renaming, an empty label versus none, and an appended item leading to a point.
    root.child(1).setLabel(QString(""));
    // The optional is what tells an empty label from a missing one.
    EXPECT_EQ(root.child(1).label(), std::optional<QString>(""));
    pdf::OutlineItem added = doc.createOutlineItem(std::nullopt, pdf::Destination{doc.page(1), {0, 400}});
    // An index equal to the child count appends.
    root.insertChild(root.childCount(), added);
    EXPECT_EQ(labels(root), "Part(Detail)  <none>");

    const QByteArray bytes = pdf::writeToBytes(doc);
    EXPECT_EQ(qpdfCheckFailure(bytes), "");
    const pdf::Document back = pdf::Document::openData(bytes);
    EXPECT_EQ(labels(back.outlineRoot()), "Part(Detail)  <none>");
    EXPECT_EQ(back.outlineRoot().child(2).destination()->pageIndex(), 1);
    EXPECT_EQ(back.outlineRoot().child(2).destination()->point, QPointF(0, 400));
    // Readers rely on /Count for the number of open items under the root.
    const QpdfObjects o(bytes);
    // Part, Detail, the item with the empty label and the one without a label make 4. Detail
    // counts because its parent is open.
    EXPECT_EQ(o.resolve(o.root().value("/Outlines")).toObject().value("/Count").toInt(), 4);
}

TEST(Outline, BookmarksOnANewDocumentAndOnDeletedPages)
{
    pdf::Document doc = pdf::Document::create();
    doc.insertBlankPage(0, {595, 842});
    doc.insertBlankPage(1, {595, 842});
    pdf::OutlineItem root = doc.ensureOutlineRoot();
    // Asking again returns the existing root and doesn't start a second outline.
    EXPECT_EQ(doc.ensureOutlineRoot(), root);
    const pdf::Page second = doc.page(1);
    root.insertChild(0, doc.createOutlineItem(QString("Second"), pdf::Destination{second, {0, 842}}));

    const pdf::Page removed = doc.removePage(1);
    // The bookmark holds on to the page itself and not to a page number, so it still knows its
    // target after the removal, while the index becomes -1.
    EXPECT_EQ(root.child(0).destination()->page, removed);
    EXPECT_EQ(root.child(0).destination()->pageIndex(), -1);

    const pdf::Document other = pdf::Document::openData(PdfBuilder().addNumberedPages(1).build());
    // A destination refers to a page object, and that object has to belong to the same document as
    // the bookmark.
    EXPECT_THROW(root.child(0).setDestination(pdf::Destination{other.page(0), {}}), pdf::Error);
    EXPECT_EQ(qpdfCheckFailure(pdf::writeToBytes(doc)), "");
}
