#include "fixtures/DamagedPdfs.h"
#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "fixtures/RawPdf.h"
#include "pdf/DisplayList.h"
#include "pdf/Document.h"
#include "pdf/Annotation.h"
#include "pdf/Internal.h"
#include "pdf/PageWorkStop.h"
#include "pdf/Pixels.h"
#include "pdf/RenderGuard.h"
#include "pdf/RenderLimits.h"
#include "pdf/SideReading.h"
#include "pdf/TextPage.h"
#include "pdf/Writer.h"
#include "PdfTestSupport.h"
#include "support/LimitsFor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <optional>
#include <thread>

using namespace parvel;
using namespace parvel::fixtures;

namespace {

pdf::Error::Kind openFailure(const QByteArray& bytes)
{
    try {
        pdf::Document::openData(bytes);
    } catch (const pdf::Error& e) {
        return e.kind();
    }
    return pdf::Error::Kind::Generic;
}

using test::LimitsFor;

QString drawFailure(const pdf::Page& page)
{
    try {
        pdf::PixelOptions options;
        options.scale = 0.25;
        pdf::renderPixels(page, options);
    } catch (const pdf::Error& e) {
        return e.message();
    }
    return {};
}

} // namespace

// Broken page trees open with the pages they really hold, in tree order: every page can be
// found, drawn and read, and a save writes a sound tree that qpdf accepts with the same pages.
TEST(DamagedFiles, BrokenPageTreesOpenWithThePagesTheyHold)
{
    const struct Case {
        const char* name;
        QByteArray bytes;
        int pages;
    } cases[] = {
        {"Cycle", damaged::pageTreeCycle(), 2},
        {"Deep", damaged::deepPageTree(5000), 2},
        {"DirectPages", damaged::directPageObjects(), 2},
        {"HugeCount", damaged::hugeCount(), 2},
        {"WrongParents", damaged::wrongParents(), 3},
        {"NoTreeButPages", damaged::pagesWithoutTree(), 3},
        {"WrongParentsInALongTree", damaged::wrongParents(80), 80},
    };
    // Read aside first (as a window does), a broken tree is left to the document's own check.
    for (const bool readAside : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(readAside ? "read aside first" : "checked when counted");
            const pdf::Document doc = pdf::Document::openData(c.bytes);
            if (readAside)
                doc.readPageTreeAside().wait();
            ASSERT_EQ(doc.pageCount(), c.pages);
            for (int i = 0; i < c.pages; ++i) {
                const pdf::Page page = doc.page(i);
                EXPECT_EQ(page.index(), i);
                EXPECT_EQ(page.text(), QStringLiteral("Page %1").arg(i + 1));
                EXPECT_EQ(drawFailure(page), QString());
                EXPECT_FALSE(
                    pdf::DisplayList::record(page, pdf::DisplayList::Layer::Contents).isEmpty());
            }
            const QByteArray saved = pdf::writeToBytes(doc);
            EXPECT_EQ(qpdfCheckFailure(saved), QString());
            EXPECT_EQ(QpdfObjects(saved).pages().size(), c.pages);
            const QString text = pdftotext(saved);
            for (int i = 0; i < c.pages; ++i)
                EXPECT_TRUE(text.contains(QStringLiteral("Page %1").arg(i + 1))) << text.toStdString();
        }
    }
}

// A file opens on its first page without its whole tree being read; a tree broken past that page
// is still mended before anything is written from it, even when nothing but the first page was
// ever asked for.
TEST(DamagedFiles, ASaveRightAfterTheFirstPageWritesAMendedTree)
{
    const struct Case {
        const char* name;
        QByteArray bytes;
        int pages;
    } cases[] = {
        {"Cycle", damaged::pageTreeCycle(), 2},
        {"WrongParents", damaged::wrongParents(), 3},
        {"HugeCount", damaged::hugeCount(), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pdf::Document doc = pdf::Document::openData(c.bytes);
        const pdf::Page first = doc.page(0);
        EXPECT_EQ(first.index(), 0);
        EXPECT_EQ(first.text(), QStringLiteral("Page 1"));
        EXPECT_EQ(drawFailure(first), QString());
        const QByteArray saved = pdf::writeToBytes(doc);
        EXPECT_EQ(qpdfCheckFailure(saved), QString());
        EXPECT_EQ(QpdfObjects(saved).pages().size(), c.pages);
        EXPECT_EQ(doc.pageCount(), c.pages);
        EXPECT_EQ(first.index(), 0);
    }
}

// Pages keep working after edits on a mended tree: a page taken out is no longer a member even
// though it keeps its /Parent, and one put back is found again.
TEST(DamagedFiles, EditsOnAMendedTreeKeepMembershipRight)
{
    pdf::Document doc = pdf::Document::openData(damaged::wrongParents());
    const pdf::Page second = doc.page(1);
    doc.removePage(1);
    EXPECT_EQ(second.index(), -1);
    EXPECT_EQ(doc.pageCount(), 2);
    EXPECT_EQ(doc.page(1).text(), QStringLiteral("Page 3"));
    doc.insertPage(0, second);
    EXPECT_EQ(second.index(), 0);
    EXPECT_EQ(drawFailure(second), QString());
    EXPECT_EQ(pdftest::reopen(doc).page(0).text(), QStringLiteral("Page 2"));
}

// A page listed twice becomes two pages, and the second one's notes are its own: its popup and
// its reply point at its own copies, never back at the first page's.
TEST(DamagedFiles, APageListedTwiceGetsNotesOfItsOwn)
{
    const pdf::Document doc = pdf::Document::openData(noteWithPopupAndReply(true));
    ASSERT_EQ(doc.pageCount(), 2);

    const QByteArray saved = pdf::writeToBytes(doc);
    EXPECT_EQ(qpdfCheckFailure(saved), QString());
    const QpdfObjects o(saved);
    const QStringList pages = o.pages();
    ASSERT_EQ(pages.size(), 2);
    ASSERT_NE(pages[0], pages[1]);
    for (const QString& page : pages) {
        SCOPED_TRACE(page.toStdString());
        const QStringList annots = o.refsOf(o.dict(page).value("/Annots"));
        ASSERT_EQ(annots.size(), 3);
        EXPECT_EQ(o.dict(annots[0]).value("/Popup").toString(), annots[1]);
        EXPECT_EQ(o.dict(annots[1]).value("/Parent").toString(), annots[0]);
        EXPECT_EQ(o.dict(annots[2]).value("/IRT").toString(), annots[0]);
        for (const QString& a : annots)
            EXPECT_EQ(o.dict(a).value("/P").toString(), page);
    }
}

// A well-formed file may hold no page: it opens empty. One with no page tree and no page
// anywhere is damaged, even when qpdf's repair is asked.
TEST(DamagedFiles, AFileWithoutAnyPageOpensEmptyUnlessItHasNoTreeEither)
{
    EXPECT_EQ(pdf::Document::openData(damaged::noPages()).pageCount(), 0);
    const QByteArray noTree = RawPdf().object(1, "<< /Type /Catalog >>").build();
    EXPECT_EQ(openFailure(noTree), pdf::Error::Kind::Damaged);
}

// Readers look for the header in the first kilobyte; past it the file isn't a PDF.
TEST(DamagedFiles, BytesBeforeTheHeader)
{
    const pdf::Document doc = pdf::Document::openData(damaged::junkBeforeHeader(1000));
    ASSERT_EQ(doc.pageCount(), 2);
    EXPECT_EQ(doc.page(1).text(), QStringLiteral("Page 2"));
    EXPECT_EQ(openFailure(damaged::junkBeforeHeader(1100)), pdf::Error::Kind::NotAPDF);
    // A file that lost its header still opens from its objects (see the save round trips); one
    // that only mentions objects is no PDF.
    EXPECT_EQ(openFailure("Notes: 1 0 obj is the catalog.\n"), pdf::Error::Kind::NotAPDF);
}

// A JBIG2 picture that decodes from a few dozen bytes to gigabytes stops at the memory limit,
// quickly, with a message; the same document's other pages still draw afterwards.
TEST(DamagedFiles, ADecompressionBombStopsAtTheMemoryLimit)
{
    // Below the bitmap the picture asks for (528 MB), so that it fails at its first allocation.
    LimitsFor limits({std::chrono::milliseconds(30000), size_t(256) << 20});
    const pdf::Document doc = pdf::Document::openData(damaged::jbig2Bomb(65000, 65000));
    QElapsedTimer timer;
    timer.start();
    const auto list = pdf::DisplayList::record(doc.page(0), pdf::DisplayList::Layer::Contents);
    try {
        list.render(0.25, QRect(0, 0, 150, 200));
        ADD_FAILURE() << "the bomb was drawn";
    } catch (const pdf::Error& e) {
        EXPECT_EQ(e.message(), QStringLiteral("This page needs too much memory to be drawn."));
    }
    EXPECT_EQ(drawFailure(doc.page(0)),
              QStringLiteral("This page needs too much memory to be drawn."));
    EXPECT_LT(timer.elapsed(), 10000);

    const pdf::Document plain = pdf::Document::openData(damaged::hugeCount());
    EXPECT_EQ(drawFailure(plain.page(0)), QString());
}

// A page that asks for a billion drawings stops at the time limit, whether it is drawn,
// recorded for the canvas or read for its text.
TEST(DamagedFiles, ARenderBombStopsAtTheTimeLimit)
{
    LimitsFor limits({std::chrono::milliseconds(300), size_t(512) << 20});
    const pdf::Document doc = pdf::Document::openData(damaged::formBomb(9, 10));
    const QString tooLong = QStringLiteral("This page takes too long to draw.");
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(drawFailure(doc.page(0)), tooLong);
    try {
        pdf::DisplayList::record(doc.page(0), pdf::DisplayList::Layer::Contents);
        ADD_FAILURE() << "recorded";
    } catch (const pdf::Error& e) {
        EXPECT_EQ(e.message(), tooLong);
    }
    const QString readTooLong = QStringLiteral("This page takes too long to read.");
    try {
        pdf::TextPage::load(doc.page(0));
        ADD_FAILURE() << "read";
    } catch (const pdf::Error& e) {
        EXPECT_EQ(e.message(), readTooLong);
    }
    try {
        doc.page(0).text();
        ADD_FAILURE() << "read as plain text";
    } catch (const pdf::Error& e) {
        EXPECT_EQ(e.message(), readTooLong);
    }
    EXPECT_LT(timer.elapsed(), 10000);
}

// The limit is the time the work spends on the processor: a thread that waits (as a page's
// drawing waits for the processor on a busy machine) uses none of it, however long it waits.
TEST(DamagedFiles, TheTimeLimitCountsProcessorTimeNotTimeWaited)
{
    LimitsFor limits({std::chrono::milliseconds(100), size_t(256) << 20});
    pdf::detail::RenderGuard guard;
    // Three times the limit on the clock, idle: the wait is what is being measured here.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    QCoreApplication::processEvents();
    EXPECT_FALSE(guard.limitReached());
    // Working, the same thread reaches it.
    QElapsedTimer timer;
    timer.start();
    volatile unsigned long n = 0;
    while (!guard.limitReached() && timer.elapsed() < 60000)
        n = n + 1;
    EXPECT_TRUE(guard.limitReached());
    EXPECT_THROW(guard.check(), pdf::Error);
}

// A failed allocation makes MuPDF empty its store, and dropping a font from the store takes the
// font lock. FreeType allocates while that lock is held, so refusing such an allocation for the
// budget (a page past its memory or its time) would leave the thread waiting for itself.
TEST(DamagedFiles, AnAllocationUnderTheFontLockIsNotRefusedForTheBudget)
{
    {
        // A font in the store that nothing else holds once the document is gone.
        const pdf::Document doc = pdf::Document::openData(PdfBuilder().addNumberedPages(1).build());
        ASSERT_EQ(drawFailure(doc.page(0)), QString());
    }
    LimitsFor limits({std::chrono::milliseconds(60000), size_t(64)});
    pdf::detail::RenderGuard guard;
    fz_context* c = pdf::ctx();
    // Past the budget, outside the lock, as before.
    void* refused = fz_malloc_no_throw(c, 4096);
    EXPECT_EQ(refused, nullptr);
    fz_lock(c, FZ_LOCK_FREETYPE);
    void* p = fz_malloc_no_throw(c, 4096);
    fz_unlock(c, FZ_LOCK_FREETYPE);
    EXPECT_NE(p, nullptr);
    fz_free(c, p);
}

// What the fuzz target found: files that opened with no page, or whose mended tree MuPDF's own
// later repair undid, saved as files no reader opens. Each now opens with pages or not at all,
// and a save either fails with a reason or writes a file that opens with the same pages.
TEST(DamagedFiles, FuzzFindingsOpenOrFailCleanlyAndSaveReadably)
{
    const auto findings = fuzzFindings(QStringLiteral("pdf"));
    ASSERT_FALSE(findings.isEmpty());
    for (const auto& f : findings) {
        SCOPED_TRACE(f.name.toStdString());
        pdf::Document doc;
        try {
            doc = pdf::Document::openData(f.bytes);
        } catch (const pdf::Error& e) {
            EXPECT_NE(e.kind(), pdf::Error::Kind::Generic) << e.message().toStdString();
            continue;
        }
        ASSERT_GT(doc.pageCount(), 0);
        for (int i = 0; i < doc.pageCount(); ++i)
            drawFailure(doc.page(i)); // may fail, with an Error, never worse
        QByteArray saved;
        try {
            saved = pdf::writeToBytes(doc);
        } catch (const pdf::Error& e) {
            EXPECT_FALSE(e.message().isEmpty());
            continue;
        }
        const pdf::Document again = pdf::Document::openData(saved);
        EXPECT_EQ(again.pageCount(), doc.pageCount());
    }
}

// Decodes a page (its drawing, or its text) on a thread of its own, under `stop` when given;
// returns once the page is being decoded there (or done). join() gives the failure it met.
class DecodeOnWorker {
public:
    DecodeOnWorker(const pdf::Page& page, bool text, const pdf::PageWorkStop* stop = nullptr)
        : m_thread([this, page, text, stop] {
              std::optional<pdf::PageWorkScope> scope;
              if (stop)
                  scope.emplace(*stop);
              try {
                  if (text)
                      pdf::TextPage::load(page);
                  else
                      pdf::DisplayList::record(page, pdf::DisplayList::Layer::Contents);
              } catch (const pdf::Error& e) {
                  m_failure = e.message();
              }
              m_done = true;
          })
    {
        while (pdf::detail::activeGuards() == 0 && !m_done)
            std::this_thread::yield();
    }
    ~DecodeOnWorker()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    bool done() const { return m_done; }
    QString join()
    {
        m_thread.join();
        return m_failure;
    }

private:
    std::atomic<bool> m_done{false};
    QString m_failure;
    std::thread m_thread;
};

// A page that takes long to decode is decoded from a reading of its own: the file while the
// document is unchanged, a copy of the document as edited once it has changed. The document's
// lock stays free meanwhile for the window's thread, which reads page sizes and makes edits
// under it; and what is decoded is the document as it is.
TEST(DamagedFiles, DecodingAHostilePageLeavesTheDocumentFree)
{
    LimitsFor limits({std::chrono::milliseconds(1000), size_t(256) << 20});
    for (const bool edited : {false, true}) {
        pdf::Document doc = pdf::Document::openData(damaged::formBomb(9, 10));
        if (edited)
            doc.page(0).setRotation(90);
        const pdf::Page page = doc.page(0);
        for (const bool text : {false, true}) {
            SCOPED_TRACE(std::string(edited ? "edited, " : "unchanged, ") +
                         (text ? "text" : "drawing"));
            // Once the worker's page is being decoded, the document answers at once, and takes
            // an edit: the worker is still at it when the answer comes.
            DecodeOnWorker worker(page, text);
            EXPECT_EQ(page.cropBox(), QRectF(0, 0, 612, 792));
            EXPECT_EQ(doc.pageCount(), 1);
            if (edited)
                doc.page(0).setRotation(text ? 90 : 180);
            EXPECT_FALSE(worker.done());
            EXPECT_EQ(worker.join(), text ? QStringLiteral("This page takes too long to read.")
                                    : QStringLiteral("This page takes too long to draw."));
        }
    }
}

// What a page decoded from the copy of an edited document shows is the document as edited: a
// page added, a mark drawn, text changed since it was opened. The copy is made once a change,
// whatever pages are decoded after it: also for a file whose cross-reference is a stream, where
// writing the copy leaves MuPDF taking the document for changed.
TEST(DamagedFiles, AnEditedDocumentsPagesAreDecodedAsEdited)
{
    for (const bool packed : {false, true})
        for (const bool fromFile : {false, true}) {
            SCOPED_TRACE(std::string(packed ? "cross-reference stream" : "cross-reference table") +
                         (fromFile ? ", read from its file" : ", read from memory"));
            pdf::WriteOptions options;
            options.objectStreams = packed;
            const QByteArray bytes = pdf::writeToBytes(
                pdf::Document::openData(fixtures::PdfBuilder().addNumberedPages(2).build()),
                options);
            ASSERT_EQ(bytes.contains("/XRef"), packed);
            const QString path =
                fixtures::PdfBuilder::tempPath(QStringLiteral("edited-%1.pdf").arg(packed));
            if (fromFile) {
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
            }
            pdf::Document doc =
                fromFile ? pdf::Document::open(path) : pdf::Document::openData(bytes);
            const auto copies = [&doc] { return doc.data()->sideCopies; };
            const QString before = doc.page(1).text();
            EXPECT_FALSE(before.isEmpty());
            EXPECT_TRUE(pdf::DisplayList::record(doc.page(1), pdf::DisplayList::Layer::Annotations)
                            .isEmpty());
            fixtures::PageSpec fresh;
            fresh.texts = {{72, 700, "Brand new words"}};
            const pdf::Document other =
                pdf::Document::openData(fixtures::PdfBuilder().addPage(fresh).build());
            doc.insertPage(2, doc.copyPage(other.page(0)));
            pdf::addAnnotation(doc.page(1), pdf::AnnotationType::Square, QRectF(100, 100, 50, 50));
            const pdf::DisplayList marks =
                pdf::DisplayList::record(doc.page(1), pdf::DisplayList::Layer::Annotations);
            EXPECT_FALSE(marks.isEmpty());
            EXPECT_EQ(doc.page(1).text(), before);
            EXPECT_TRUE(doc.page(2).text().contains(QStringLiteral("Brand new words")));
            EXPECT_TRUE(pdf::TextPage::load(doc.page(2))
                            .text()
                            .contains(QStringLiteral("Brand new words")));
            EXPECT_EQ(copies(), 1u);
            // A change after the copy was made is decoded again, from a copy of its own.
            pdf::addAnnotation(doc.page(0), pdf::AnnotationType::Circle, QRectF(10, 10, 50, 50));
            EXPECT_FALSE(pdf::DisplayList::record(doc.page(0), pdf::DisplayList::Layer::Annotations)
                             .isEmpty());
            EXPECT_FALSE(
                pdf::DisplayList::record(doc.page(2), pdf::DisplayList::Layer::Contents).isEmpty());
            EXPECT_TRUE(doc.page(0).text().contains(QStringLiteral("Page 1")));
            EXPECT_EQ(copies(), 2u);
        }
}

bool wasRepaired(const pdf::Document& doc)
{
    int repaired = 1;
    fz_var(repaired);
    PV_FZ(repaired = pdf_was_repaired(pv_c_, doc.data()->doc));
    return repaired != 0;
}

// The copy is the file and an update written after it: together they read as a sound file, with
// the document's changes, and without being repaired. An update can't be written after bytes
// that aren't the file's.
TEST(DamagedFiles, TheCopyOfAnEditedDocumentIsItsFileAndASoundUpdate)
{
    for (const bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "cross-reference stream" : "cross-reference table");
        pdf::WriteOptions options;
        options.objectStreams = packed;
        const QByteArray bytes = pdf::writeToBytes(
            pdf::Document::openData(fixtures::PdfBuilder().addNumberedPages(2).build()), options);
        const pdf::Document doc = pdf::Document::openData(bytes);
        pdf::addAnnotation(doc.page(1), pdf::AnnotationType::Square, QRectF(100, 100, 50, 50));
        const auto& data = doc.data();
        std::optional<pdf::detail::UpdatedSource> parts;
        {
            pdf::detail::Lock lock(data->mutex);
            parts = pdf::detail::updatedSource(data, bytes);
        }
        ASSERT_TRUE(parts);
        EXPECT_EQ(parts->base, bytes);
        const QByteArray joined = parts->base + parts->update;
        EXPECT_EQ(fixtures::qpdfCheckFailure(joined), QString());
        const pdf::Document copy = pdf::Document::openData(joined);
        EXPECT_EQ(pdf::annotations(copy.page(1)).size(), 1);
        EXPECT_FALSE(wasRepaired(copy));

        QByteArray other = bytes;
        other[other.size() / 2] = char(other.at(other.size() / 2) ^ 0x20);
        pdf::detail::Lock lock(data->mutex);
        EXPECT_FALSE(pdf::detail::updatedSource(data, other));
    }
}

// A hostile page being decoded holds one reading of its document, not all of them: the other
// pages are drawn and read meanwhile, unchanged or edited, and the hostile one still fails.
TEST(DamagedFiles, OtherPagesAreDecodedWhileAHostilePageIs)
{
    constexpr auto limit = std::chrono::seconds(60);
    LimitsFor limits({limit, size_t(256) << 20});
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "edited" : "unchanged");
        pdf::Document doc = pdf::Document::openData(damaged::formBomb(9, 10, 2));
        if (edited)
            doc.page(2).setRotation(90);
        const pdf::PageWorkStop stop;
        DecodeOnWorker drawing(doc.page(0), false, &stop);
        DecodeOnWorker reading(doc.page(0), true, &stop);
        EXPECT_EQ(pdf::TextPage::load(doc.page(1)).text(), QStringLiteral("Page 2"));
        EXPECT_FALSE(
            pdf::DisplayList::record(doc.page(2), pdf::DisplayList::Layer::Contents).isEmpty());
        // Both were still at the hostile page: the other pages didn't wait for it.
        EXPECT_FALSE(drawing.done());
        EXPECT_FALSE(reading.done());
        stop.stop();
        EXPECT_FALSE(drawing.join().isEmpty());
        EXPECT_FALSE(reading.join().isEmpty());
    }
}

// The owner of page work stops it at once: a hostile page being decoded under its stop ends
// long before its limit, and work started under it afterwards doesn't run; other work goes on.
TEST(DamagedFiles, AnOwnersStopEndsItsPagesAtOnce)
{
    constexpr auto limit = std::chrono::seconds(60);
    LimitsFor limits({limit, size_t(256) << 20});
    const pdf::Document doc = pdf::Document::openData(damaged::formBomb(9, 10));
    const pdf::Page page = doc.page(0);
    const pdf::PageWorkStop stop;
    QElapsedTimer clock;
    clock.start();
    DecodeOnWorker worker(page, false, &stop);
    EXPECT_FALSE(worker.done());
    stop.stop();
    const QString failure = worker.join();
    // Run to its limit, the page would have taken at least the limit's time on the clock.
    EXPECT_LT(clock.elapsed(), std::chrono::milliseconds(limit).count() / 2);
    EXPECT_FALSE(failure.isEmpty());
    const pdf::Document small =
        pdf::Document::openData(fixtures::PdfBuilder().addNumberedPages(1).build());
    {
        const pdf::PageWorkScope scope(stop);
        EXPECT_THROW(pdf::DisplayList::record(small.page(0), pdf::DisplayList::Layer::Contents),
                     pdf::Error);
    }
    EXPECT_NO_THROW(pdf::DisplayList::record(small.page(0), pdf::DisplayList::Layer::Contents));
}
