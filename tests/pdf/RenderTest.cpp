#include "fixtures/PdfBuilder.h"
#include "pdf/DisplayList.h"
#include "pdf/Document.h"
#include "pdf/Redaction.h"
#include "pdf/Render.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <optional>
#include <thread>

using namespace parvel;
using namespace parvel::fixtures;

namespace {

// A page rotated 90° with an offset media box, a red square near the media box's lower-left
// corner and a blue one near its upper-left, and a crop box leaving a margin.
pdf::Document markedPage()
{
    PageSpec spec;
    spec.mediaBox = {100, 200, 400, 700};
    spec.cropBox = Box{110, 210, 390, 690};
    spec.rotate = 90;
    spec.rects = {{Box{120, 220, 160, 260}, 1, 0, 0}, {Box{120, 640, 160, 680}, 0, 0, 1}};
    spec.annotations = {Annotation::square({300, 400, 380, 480})};
    return pdf::Document::openData(PdfBuilder().addPage(spec).build());
}

bool near(QColor c, int r, int g, int b)
{
    return std::abs(c.red() - r) < 40 && std::abs(c.green() - g) < 40 && std::abs(c.blue() - b) < 40;
}

} // namespace

TEST(Render, WholePageFollowsRotationAndBox)
{
    const pdf::Page page = markedPage().page(0);
    pdf::RenderOptions options;
    options.scale = 2;
    const QImage crop = pdf::render(page, options);
    EXPECT_EQ(crop.size(), QSize(960, 560)); // 480 × 280 points, turned

    // Turned clockwise: the media box's lower left is at the top left, its upper left at the
    // top right. Map the squares' centres through the layer's own transform and compare.
    const QTransform toImage = pdf::userToBoxSpace(page, pdf::PageBox::Crop) * QTransform::fromScale(2, 2);
    const QPoint red = toImage.map(QPointF(140, 240)).toPoint();
    const QPoint blue = toImage.map(QPointF(140, 660)).toPoint();
    EXPECT_LT(red.x(), 100);
    EXPECT_LT(red.y(), 100);
    EXPECT_GT(blue.x(), 800);
    EXPECT_TRUE(near(crop.pixelColor(red), 255, 0, 0));
    EXPECT_TRUE(near(crop.pixelColor(blue), 0, 0, 255));

    options.box = pdf::PageBox::Media;
    options.scale = 1;
    const QImage media = pdf::render(page, options);
    EXPECT_EQ(media.size(), QSize(500, 300));
    const QPoint redInMedia = pdf::userToBoxSpace(page, pdf::PageBox::Media).map(QPointF(140, 240)).toPoint();
    EXPECT_TRUE(near(media.pixelColor(redInMedia), 255, 0, 0));
}

TEST(Render, RegionAnnotationsAndBackground)
{
    const pdf::Page page = markedPage().page(0);
    pdf::RenderOptions options;
    options.region = QRectF(120, 220, 40, 40); // exactly the red square
    options.scale = 1.5;
    const QImage region = pdf::render(page, options);
    EXPECT_EQ(region.size(), QSize(60, 60));
    EXPECT_TRUE(near(region.pixelColor(30, 30), 255, 0, 0));
    EXPECT_TRUE(near(region.pixelColor(2, 57), 255, 0, 0));

    // The square annotation's border is drawn only with annotations on.
    options.region = QRectF(300, 400, 80, 80);
    options.scale = 1;
    const auto redPixels = [](const QImage& img) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                n += near(img.pixelColor(x, y), 255, 0, 0);
        return n;
    };
    EXPECT_GT(redPixels(pdf::render(page, options)), 20);
    options.annotations = false;
    EXPECT_EQ(redPixels(pdf::render(page, options)), 0);

    options.background = Qt::transparent;
    EXPECT_EQ(pdf::render(page, options).pixelColor(40, 40).alpha(), 0);

    const QImage dpi = pdf::renderAtDpi(page, 144);
    EXPECT_EQ(dpi.size(), QSize(960, 560));
    EXPECT_EQ(dpi.pixelColor(480, 300), QColor(Qt::white));
    EXPECT_EQ(dpi.dotsPerMeterX(), 5669);
}

TEST(Render, WorkerThreadsDrawWhileTheMainThreadEdits)
{
    pdf::Document doc = pdf::Document::openData(PdfBuilder().addNumberedPages(6).build());
    std::atomic<int> drawn{0};
    std::atomic<bool> failed{false};
    QList<QThread*> workers;
    for (int t = 0; t < 3; ++t) {
        workers << QThread::create([&] {
            try {
                for (int i = 0; i < 10; ++i) {
                    const pdf::Page p = doc.page(0);
                    if (!pdf::render(p).isNull())
                        ++drawn;
                }
            } catch (const pdf::Error&) {
                // A page may leave the tree between taking it and drawing it.
            } catch (...) {
                failed = true;
            }
        });
        workers.back()->start();
    }
    for (int i = 0; i < 20; ++i)
        doc.movePage(0, 5);
    for (QThread* w : workers) {
        w->wait();
        delete w;
    }
    EXPECT_FALSE(failed);
    EXPECT_GT(drawn.load(), 0);
}

// An object that outlives its thread's MuPDF context, as a static does at the program's exit,
// still lets its document go: the context it gets for that must not be the one already dropped.
TEST(Render, ADocumentLetGoAfterItsThreadsContextEndedIsDroppedCleanly)
{
    const QByteArray bytes = PdfBuilder().addNumberedPages(2).build();
    for (int i = 0; i < 20; ++i) {
        std::thread([&] {
            // Made before the thread's first MuPDF call, so destroyed after its context.
            thread_local std::optional<pdf::Document> held;
            held = pdf::Document::openData(bytes);
            EXPECT_FALSE(pdf::render(held->page(0)).isNull());
        }).join();
    }
}

// A page's contents recorded ahead stand in for its next recording only while they still show
// it: not for another page, and not once the page has changed.
TEST(Render, ContentsRecordedAheadAreUsedOnlyWhileTheyStillShowThePage)
{
    enum class Change { none, before, after, fileReplaced };
    struct Case {
        const char* name;
        Change change;    // the square on page 1 removed before or after recording ahead, or
                          // the file read replaced by another one once read
        int recordPage;   // the page then recorded
        QColor expected;  // the colour at the square's centre
    };
    const Case cases[] = {
        {"the same page, unchanged", Change::none, 0, QColor(255, 0, 0)},
        {"the same page, changed afterwards", Change::after, 0, QColor(255, 255, 255)},
        {"the same page, changed beforehand", Change::before, 0, QColor(255, 255, 255)},
        {"another page", Change::none, 1, QColor(0, 0, 255)},
        {"the file replaced once read", Change::fileReplaced, 0, QColor(255, 0, 0)},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageSpec red;
        red.rects = {{Box{100, 100, 200, 200}, 1, 0, 0}};
        PageSpec blue;
        blue.rects = {{Box{100, 100, 200, 200}, 0, 0, 1}};
        const QByteArray bytes = PdfBuilder().addPage(red).addPage(blue).build();
        pdf::Document doc;
        if (c.change == Change::fileReplaced) {
            // Saving renames a new file over the old one: what was read stays what is shown.
            const QString path = dir.filePath("replaced.pdf");
            PdfBuilder().addPage(red).addPage(blue).writeTo(path);
            doc = pdf::Document::open(path);
            PdfBuilder().addPage(blue).addPage(blue).writeTo(path + ".new");
            ASSERT_EQ(std::rename(qPrintable(path + ".new"), qPrintable(path)), 0);
        } else {
            doc = pdf::Document::openData(bytes);
        }
        const auto redact = [&] { pdf::redactPage(doc, 0, {QRectF(90, 90, 120, 120)}, std::nullopt); };
        if (c.change == Change::before)
            redact();
        pdf::DisplayList::recordAhead(doc.page(0));
        if (c.change == Change::after)
            redact();
        const pdf::Page page = doc.page(c.recordPage);
        const pdf::DisplayList list = pdf::DisplayList::record(page, pdf::DisplayList::Layer::Contents);
        const QPointF centre = page.userToDevice().map(QPointF(150, 150));
        const QImage image = list.render(1.0, QRect(centre.toPoint(), QSize(1, 1)));
        EXPECT_TRUE(near(image.pixelColor(0, 0), c.expected.red(), c.expected.green(), c.expected.blue()))
            << qPrintable(image.pixelColor(0, 0).name());
    }
}

// Tiles drawn after the pictures were decoded whole show what tiles decoding their own part show.
TEST(Render, TilesAfterThePicturesWereDecodedWholeMatchTheirOwnDecoding)
{
    PageSpec spec;
    Image picture;
    picture.rect = {50, 50, 560, 740};
    picture.pixelWidth = 600;
    picture.pixelHeight = 800;
    for (int y = 0; y < picture.pixelHeight; ++y) {
        for (int x = 0; x < picture.pixelWidth; ++x) {
            picture.rgb.push_back(char(x * 255 / picture.pixelWidth));
            picture.rgb.push_back(char(y * 255 / picture.pixelHeight));
            picture.rgb.push_back(char(128));
        }
    }
    spec.images = {picture};
    const QByteArray bytes = PdfBuilder().addPage(spec).build();
    for (const double scale : {0.5, 1.5}) {
        SCOPED_TRACE(scale);
        // Two documents, so that neither finds the other's decoding in MuPDF's cache.
        const pdf::DisplayList own = pdf::DisplayList::record(pdf::Document::openData(bytes).page(0),
                                                              pdf::DisplayList::Layer::Contents);
        const pdf::DisplayList warmed = pdf::DisplayList::record(pdf::Document::openData(bytes).page(0),
                                                                 pdf::DisplayList::Layer::Contents);
        warmed.decodePictures(scale);
        const int side = int(400 * scale);
        for (const QPoint corner : {QPoint(0, 0), QPoint(side, 0), QPoint(0, side), QPoint(side, side)}) {
            const QRect tile(corner, QSize(side, side));
            const QImage a = own.render(scale, tile);
            const QImage b = warmed.render(scale, tile);
            ASSERT_EQ(a.size(), b.size());
            int worst = 0;
            for (int y = 0; y < a.height(); y += 7)
                for (int x = 0; x < a.width(); x += 7) {
                    const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
                    worst = std::max({worst, std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                                      std::abs(p.blue() - q.blue())});
                }
            EXPECT_LE(worst, 24) << corner.x() << "," << corner.y();
        }
    }
}
