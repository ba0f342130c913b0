#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "pdf/Document.h"
#include "pdf/Writer.h"

#include <gtest/gtest.h>

#include <thread>

using namespace parvel;
using namespace parvel::fixtures;

namespace {

QString pageOrder(const pdf::Document& doc)
{
    QStringList out;
    for (const pdf::Page& p : doc.pages())
        out << p.text().mid(5); // "Page N" → "N"
    return out.join(' ');
}

PageSpec numbered(int n, std::vector<Annotation> annots = {})
{
    PageSpec spec;
    spec.texts.push_back({72, 720, "Page " + std::to_string(n)});
    spec.annotations = std::move(annots);
    return spec;
}

} // namespace

TEST(PageTree, ARemovedPageComesBackAsTheSamePageWithItsAnnotations)
{
    const Annotation note = Annotation::square({100, 100, 200, 150}, "keep me");
    pdf::Document doc = pdf::Document::openData(
        PdfBuilder().addPage(numbered(1)).addPage(numbered(2, {note})).addPage(numbered(3)).build());
    const pdf::Page second = doc.page(1);

    const pdf::Page removed = doc.removePage(1);
    EXPECT_EQ(removed, second);
    EXPECT_EQ(removed.index(), -1);
    EXPECT_EQ(doc.indexOf(removed), -1);
    EXPECT_EQ(pageOrder(doc), "1 3");

    doc.insertPage(0, removed);
    EXPECT_EQ(doc.page(0), second);
    EXPECT_EQ(pageOrder(doc), "2 1 3");
    EXPECT_THROW(doc.insertPage(0, removed), pdf::Error); // already in the tree

    const QByteArray bytes = pdf::writeToBytes(doc);
    EXPECT_EQ(qpdfCheckFailure(bytes), "");
    const QpdfObjects objects(bytes);
    const QStringList pages = objects.pages();
    ASSERT_EQ(pages.size(), 3);
    const QStringList annots = objects.refsOf(objects.dict(pages[0]).value("/Annots"));
    ASSERT_EQ(annots.size(), 1);
    EXPECT_EQ(objects.dict(annots[0]).value("/Subtype").toString(), "/Square");
    EXPECT_EQ(objects.dict(annots[0]).value("/P").toString(), pages[0]);
}

TEST(PageTree, MoveAndSetPagesReorderWithoutCopying)
{
    pdf::Document doc = pdf::Document::openData(PdfBuilder().addNumberedPages(4).build());
    const QList<pdf::Page> original = doc.pages();

    doc.movePage(0, 3);
    EXPECT_EQ(pageOrder(doc), "2 3 4 1");
    doc.movePage(3, 1);
    EXPECT_EQ(pageOrder(doc), "2 1 3 4");
    EXPECT_THROW(doc.movePage(0, 4), pdf::Error);

    doc.setPages({original[3], original[0]});
    EXPECT_EQ(pageOrder(doc), "4 1");
    EXPECT_EQ(doc.page(0), original[3]);
    EXPECT_THROW(doc.setPages({original[0], original[0]}), pdf::Error);

    const pdf::Document other = pdf::Document::openData(PdfBuilder().addNumberedPages(1).build());
    EXPECT_THROW(doc.insertPage(0, other.page(0)), pdf::Error);

    doc.setPages(original);
    EXPECT_EQ(pageOrder(doc), "1 2 3 4");
    EXPECT_EQ(pdftotext(pdf::writeToBytes(doc)).simplified(), "Page 1 Page 2 Page 3 Page 4");
}

TEST(PageTree, CropBoxAndRotationAreSetOnTheOnePageDespiteInheritance)
{
    PdfBuilder builder;
    builder.addNumberedPages(2, Box{0, 0, 600, 800}).setInherited(Box{50, 50, 550, 750}, 90);
    pdf::Document doc = pdf::Document::openData(builder.build());
    pdf::Page first = doc.page(0);
    const pdf::Page second = doc.page(1);
    EXPECT_EQ(second.cropBox(), QRectF(50, 50, 500, 700));
    EXPECT_EQ(second.rotation(), 90);

    first.setCropBox(QRectF(100, 100, 200, 300));
    first.setRotation(-90);
    EXPECT_EQ(first.cropBox(), QRectF(100, 100, 200, 300));
    EXPECT_EQ(first.rotation(), 270);
    EXPECT_EQ(second.cropBox(), QRectF(50, 50, 500, 700));
    EXPECT_EQ(second.rotation(), 90);

    // Clipped to the media box; an empty box means "no cropping", not "the inherited one".
    first.setCropBox(QRectF(500, 700, 400, 400));
    EXPECT_EQ(first.cropBox(), QRectF(500, 700, 100, 100));
    first.setCropBox(QRectF());
    EXPECT_EQ(first.cropBox(), QRectF(0, 0, 600, 800));
    EXPECT_THROW(first.setCropBox(QRectF(700, 900, 10, 10)), pdf::Error);
    EXPECT_THROW(first.setRotation(45), pdf::Error);

    const QByteArray bytes = pdf::writeToBytes(doc);
    EXPECT_EQ(qpdfCheckFailure(bytes), "");
    const pdf::Document back = pdf::Document::openData(bytes);
    EXPECT_EQ(back.page(0).cropBox(), QRectF(0, 0, 600, 800));
    EXPECT_EQ(back.page(0).rotation(), 270);
    EXPECT_EQ(back.page(1).cropBox(), QRectF(50, 50, 500, 700));
}

TEST(PageTree, NewPagesAndDocumentInformation)
{
    pdf::Document doc = pdf::Document::create();
    const pdf::Page page = doc.createPage({595, 842});
    EXPECT_EQ(doc.pageCount(), 0);
    doc.insertPage(0, page);
    EXPECT_EQ(doc.page(0).mediaBox(), QRectF(0, 0, 595, 842));
    EXPECT_EQ(doc.page(0).text(), "");

    doc.setInfo("Title", "Quarterly report – draft");
    doc.setInfo("Author", "Zoë");
    doc.setXmpMetadata("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
    const pdf::Document back = pdf::Document::openData(pdf::writeToBytes(doc));
    EXPECT_EQ(back.info("Title"), "Quarterly report – draft");
    EXPECT_EQ(back.info("Author"), "Zoë");
    EXPECT_EQ(back.info("Subject"), "");
    EXPECT_EQ(back.xmpMetadata(), "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");

    const pdf::Document titled = pdf::Document::openData(PdfBuilder().addNumberedPages(1).setTitle("Hello").build());
    EXPECT_EQ(titled.info("Title"), "Hello");
}

TEST(PageTree, PageTextIsOneStringInReadingOrder)
{
    PageSpec spec;
    spec.texts.push_back({72, 700, "First line"});
    spec.texts.push_back({72, 680, "Second line, café", 12, Font::DejaVuSans});
    const pdf::Document doc = pdf::Document::openData(PdfBuilder().addPage(spec).build());
    EXPECT_EQ(doc.page(0).text(), "First line\nSecond line, café");
}

// A file that opens on its first page alone has the rest of its tree read from another opening of
// the file: that gives the pages, boxes and rotations the document's own reading gives, and what
// it read of a page stops standing for the page once the page changes.
TEST(PageTree, TheTreeReadAsideGivesWhatTheDocumentsOwnReadingGives)
{
    // Long enough to be left for later; a short tree is read when first needed.
    constexpr int pages = 70;
    PdfBuilder builder;
    builder.addNumberedPages(pages, Box{0, 0, 600, 800}).setInherited(Box{50, 50, 550, 750}, 90);
    const QByteArray bytes = builder.build();
    const pdf::Document own = pdf::Document::openData(bytes);
    ASSERT_EQ(own.pageCount(), pages);
    EXPECT_FALSE(pdf::Document::openData(PdfBuilder().addNumberedPages(3).build()).pageTreePending());

    pdf::Document aside = pdf::Document::openData(bytes);
    ASSERT_TRUE(aside.pageTreePending());
    aside.readPageTreeAside().wait();
    EXPECT_FALSE(aside.pageTreePending());
    ASSERT_EQ(aside.pageCount(), pages);
    EXPECT_EQ(pageOrder(aside), pageOrder(own));
    for (int i = 0; i < pages; ++i) {
        SCOPED_TRACE(i);
        const pdf::Page a = aside.page(i);
        const pdf::Page o = own.page(i);
        EXPECT_EQ(a.objectNumber(), o.objectNumber());
        EXPECT_EQ(a.mediaBox(), o.mediaBox());
        EXPECT_EQ(a.cropBox(), o.cropBox());
        EXPECT_EQ(a.rotation(), o.rotation());
        EXPECT_EQ(a.userToDevice(), o.userToDevice());
    }

    pdf::Page second = aside.page(1);
    second.setCropBox(QRectF(100, 100, 200, 300));
    second.setRotation(180);
    EXPECT_EQ(second.cropBox(), QRectF(100, 100, 200, 300));
    EXPECT_EQ(second.rotation(), 180);
    EXPECT_NE(second.userToDevice(), own.page(1).userToDevice());
    EXPECT_EQ(aside.page(2).cropBox(), QRectF(50, 50, 500, 700));
    EXPECT_EQ(aside.page(2).rotation(), 90);
    // A media box set on a fresh document (no change counted yet while it is set) stays set.
    pdf::Document fresh = pdf::Document::openData(bytes);
    fresh.readPageTreeAside().wait();
    ASSERT_FALSE(fresh.pageTreePending());
    pdf::Page third = fresh.page(3);
    third.setMediaBox(QRectF(0, 0, 500, 700));
    EXPECT_EQ(third.mediaBox(), QRectF(0, 0, 500, 700));
    EXPECT_EQ(third.cropBox(), QRectF(50, 50, 450, 650));
    EXPECT_EQ(fresh.page(4).mediaBox(), QRectF(0, 0, 600, 800));

    // Counted while the read is under way (or before its worker has started it), the pages are
    // the read's, from another thread as from this one.
    const pdf::Document counted = pdf::Document::openData(bytes);
    counted.readPageTreeAside();
    int countedElsewhere = 0;
    std::thread other([&] { countedElsewhere = counted.pageCount(); });
    EXPECT_EQ(counted.pageCount(), pages);
    other.join();
    EXPECT_EQ(countedElsewhere, pages);
    EXPECT_FALSE(counted.pageTreePending());

    // Stopped before it reads anything, the read takes nothing: the tree is left to the
    // document's own check, which counting the pages runs.
    const pdf::Document stopped = pdf::Document::openData(bytes);
    stopped.stopReadingPageTreeAside();
    stopped.readPageTreeAside().wait();
    EXPECT_FALSE(stopped.pageTreePending());
    EXPECT_EQ(pageOrder(stopped), pageOrder(own));

    // Changed before the read, the document has its tree checked by the change itself.
    pdf::Document changed = pdf::Document::openData(bytes);
    changed.removePage(pages - 1);
    EXPECT_FALSE(changed.pageTreePending());
    changed.readPageTreeAside().wait();
    EXPECT_EQ(changed.pageCount(), pages - 1);
}
