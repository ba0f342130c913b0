// The saved-signature store, the white-background filter, the annotation's raster and how a
// placed signature renders.
//
// Fixtures: a scratch signature folder per test in the process's private home; a one-page
// US Letter PDF from PdfBuilder for placing signatures.

#include "signatures/SignatureStore.h"
#include "document/DocState.h"
#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "pdf/Document.h"
#include "pdf/Render.h"
#include "pdf/Writer.h"
#include "signatures/SignatureAnnotation.h"
#include "signatures/WhiteBackground.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QUuid>

#include <gtest/gtest.h>

namespace parvel {
namespace {

// The random name gives each caller an empty folder, even if one from an earlier run is still
// there.
QString scratchFolder()
{
    const QString dir = fixtures::PdfBuilder::tempPath(QStringLiteral("signatures-") +
                                                       QUuid::createUuid().toString(QUuid::Id128));
    QDir().mkpath(dir);
    return dir;
}

// Written a day ago, so that anything saved now is newer.
void touch(const QString& path, const QByteArray& bytes = "x")
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // Written out first: a flush at the close would make the file's time now again.
    ASSERT_TRUE(file.flush());
    file.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime);
}

// The ink stops 2 pixels short of the edges, so the picture has both opaque and fully transparent
// parts.
QImage inkSample(int w = 60, int h = 20)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.fillRect(QRect(2, 2, w - 4, h - 4), QColor(10, 30, 120));
    return image;
}

TEST(SignatureStore, ListsPngInAnyLetterCaseNewestFirst)
{
    const QString dir = scratchFolder();
    touch(dir + QStringLiteral("/a.png"));
    touch(dir + QStringLiteral("/b.PNG"));
    touch(dir + QStringLiteral("/c.jpg"));
    touch(dir + QStringLiteral("/.hidden.png"));
    SignatureStore store(dir);
    QStringList names;
    for (const QString& path : store.items())
        names << QFileInfo(path).fileName();
    // Sorted by name because the three files were dated within moments of each other, and their
    // order isn't the point yet.
    names.sort();
    // The ending is matched without regard to case, the .jpg is left out, and a name with a
    // leading dot is listed like the others.
    EXPECT_EQ(names, (QStringList{QStringLiteral(".hidden.png"), QStringLiteral("a.png"),
                                  QStringLiteral("b.PNG")}));

    // Saved ones come first, the latest save at the top, even within one millisecond.
    const std::optional<QString> first = store.save(inkSample());
    const std::optional<QString> second = store.save(inkSample());
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    // Three files found in the folder and two saved ones. The two saves may share a timestamp, so
    // the order can't rest on the clock.
    ASSERT_EQ(store.items().size(), 5);
    EXPECT_EQ(store.items()[0], *second);
    EXPECT_EQ(store.items()[1], *first);
    // Saved files are named with a fresh UUID in capitals, without braces.
    EXPECT_TRUE(QFileInfo(*second).fileName().contains(QRegularExpression(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.png$"))));

    // The order is the store's own record, not the files' dates: touching the older file
    // doesn't move it up, and a new store over the folder reads the same order.
    QFile older(*first);
    ASSERT_TRUE(older.open(QIODevice::ReadWrite));
    // A date in the future would put the older file first if dates decided between recorded files.
    older.setFileTime(QDateTime::currentDateTime().addDays(1), QFileDevice::FileModificationTime);
    older.close();
    SignatureStore again(dir);
    EXPECT_EQ(again.items().mid(0, 2), (QStringList{*second, *first}));
}

TEST(SignatureStore, FilesWithoutARecordFollowTheirDatesAndTiesKeepListingOrder)
{
    const QString dir = scratchFolder();
    // Worked out once, so that k.png and z.png get exactly the same time and really tie.
    const QDateTime base = QDateTime::currentDateTime().addDays(-3);
    const QList<std::pair<QString, int>> files = {{QStringLiteral("m.png"), 0},
                                                  {QStringLiteral("k.png"), 2},
                                                  {QStringLiteral("z.png"), 2},
                                                  {QStringLiteral("b.png"), 1}};
    for (const auto& [name, days] : files) {
        touch(dir + u'/' + name);
        QFile f(dir + u'/' + name);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // touch() has just dated the file a day back; this sets the date the case asks for. The
        // offsets 0, 2, 2 and 1 put k and z first, then b, then m.
        f.setFileTime(base.addDays(days), QFileDevice::FileModificationTime);
    }
    SignatureStore store(dir);
    QStringList names;
    for (const QString& path : store.items())
        names << QFileInfo(path).fileName();
    // Not sorted first, unlike in the test above, since the order is what is checked. k comes
    // before z because equal dates keep the folder's listing order.
    EXPECT_EQ(names, (QStringList{QStringLiteral("k.png"), QStringLiteral("z.png"),
                                  QStringLiteral("b.png"), QStringLiteral("m.png")}));
}

TEST(SignatureStore, SavedFilesArePrivateAndBadInputChangesNothing)
{
    const QString dir = scratchFolder();
    SignatureStore store(dir);
    const std::optional<QString> path = store.save(inkSample());
    ASSERT_TRUE(path);
    // 0x0077 covers Qt's bits for the group and for everyone else, so the result must be empty:
    // nobody but the owner has access, to the file or to the folder.
    EXPECT_EQ(QFile::permissions(*path) & 0x0077, QFileDevice::Permissions());
    EXPECT_EQ(QFile::permissions(*path) & (QFile::ReadOwner | QFile::WriteOwner),
              QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(QFile::permissions(dir) & 0x0077, QFileDevice::Permissions());
    EXPECT_FALSE(QImage(*path).isNull());

    // Starts after the first save, so that save isn't counted below.
    QSignalSpy changed(&store, &SignatureStore::itemsChanged);
    // A null image is refused: no path comes back, and neither the list nor the folder gains a
    // file.
    EXPECT_FALSE(store.save(QImage()));
    EXPECT_EQ(store.items().size(), 1);
    EXPECT_EQ(QDir(dir).entryList({QStringLiteral("*.png")}, QDir::Files).size(), 1);

    // Removing twice: the second finds nothing and changes nothing.
    store.remove(*path);
    EXPECT_TRUE(store.items().isEmpty());
    store.remove(*path);
    EXPECT_TRUE(store.items().isEmpty());
    // The single signal comes from the first removal. The refused save and the second removal must
    // stay silent, or listeners would reload for nothing.
    EXPECT_EQ(changed.count(), 1);
}

TEST(SignatureStore, NewestIsTheFirstFileOrNothingWhenItCantBeRead)
{
    const QString dir = scratchFolder();
    SignatureStore store(dir);
    // An empty store gives a null image, the same answer as for an unreadable file.
    EXPECT_TRUE(store.newest().isNull());
    store.save(inkSample(30, 10));
    store.save(inkSample(90, 30));
    EXPECT_EQ(store.newest().size(), QSize(90, 30));
    // Overwrites the newest file with text and dates it back a day; it stays first, since the
    // store's record decides. The result is then null, not the next older picture.
    touch(store.items().first(), "not a picture");
    EXPECT_TRUE(store.newest().isNull());
}

TEST(SignatureStore, SyncWhileSignedOutDoesNothing)
{
    bool ran = false;
    SignatureStore::setSyncPass([&ran](auto, auto, QString) -> QCoro::Task<bool> {
        ran = true;
        co_return true;
    });
    SignatureStore store(scratchFolder());
    QCoro::waitFor(store.sync());
    // The pass is static and shared by all stores, so it is cleared here before \"ran\" goes out
    // of scope.
    SignatureStore::setSyncPass({});
    EXPECT_FALSE(ran);
}

// ---- white background

TEST(WhiteBackground, AlphaFadesOverTheLastGreyLevels)
{
    // The key is red + green + blue, from 0 to 765, and -1 means the pixel is left as it is. The
    // fade begins between 602 and 603 and reaches full transparency at 765, pure white.
    const QList<std::pair<int, int>> table = {{0, -1},    {602, -1}, {603, 250}, {650, 180},
                                              {700, 102}, {750, 23}, {765, 0}};
    for (const auto& [sum, alpha] : table)
        EXPECT_EQ(whiteBackgroundAlpha(sum), alpha) << sum;
}

TEST(WhiteBackground, PaperGoesInkStays)
{
    QImage picture(5, 1, QImage::Format_RGB32);
    picture.setPixelColor(0, 0, QColor(200, 200, 202)); // 602: kept
    picture.setPixelColor(1, 0, QColor(201, 201, 201)); // 603: alpha 250
    picture.setPixelColor(2, 0, Qt::white);
    picture.setPixelColor(3, 0, Qt::black);
    picture.setPixelColor(4, 0, QColor(20, 40, 200));
    // This format stores its bytes as red, green, blue, alpha on any machine, so index 3 is the
    // alpha and index 2 the blue in the checks below.
    const QImage out =
        removeWhiteBackground(picture).convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const auto px = [&out](int x) { return out.constScanLine(0) + 4 * x; };
    EXPECT_EQ(px(0)[3], 255);
    EXPECT_EQ(px(0)[2], 202);
    EXPECT_EQ(px(1)[3], 250);
    // Colours are stored multiplied by their alpha: 201 * 250 / 255 gives 197 in whole numbers.
    EXPECT_EQ(px(1)[0], 201 * 250 / 255);
    EXPECT_EQ(px(2)[3], 0);
    EXPECT_EQ(px(3)[3], 255);
    EXPECT_EQ(px(4)[3], 255);
    // A strong blue sums to 20 + 40 + 200 = 260, far below the fade, so coloured ink keeps its
    // full value.
    EXPECT_EQ(px(4)[2], 200);
    EXPECT_TRUE(removeWhiteBackground(QImage()).isNull());
}

// ---- the annotation's raster

TEST(SignatureRaster, KeptWithinHalfAPointRebuiltBeyond)
{
    SignatureAnnotation signature(inkSample(40, 20));
    const QImage first = signature.raster({100, 50});
    // Four pixels a point: 100 by 50 points become 400 by 200 pixels.
    EXPECT_EQ(first.size(), QSize(400, 200));
    EXPECT_EQ(signature.raster({100, 50}).cacheKey(), first.cacheKey());
    // A change of 0.4 points reuses the picture, which spares a redraw for tiny changes of size;
    // the shared cache key shows that nothing was rebuilt.
    EXPECT_EQ(signature.raster({100.4, 50.4}).cacheKey(), first.cacheKey());
    // Half a point already counts as beyond: the raster is made anew, 100.5 × 4 = 402 pixels wide.
    const QImage wider = signature.raster({100.5, 50});
    EXPECT_NE(wider.cacheKey(), first.cacheKey());
    EXPECT_EQ(wider.size(), QSize(402, 200));

    // Tiny bounds still get a pixel; a picture with more pixels is used as it is.
    EXPECT_EQ(SignatureAnnotation::targetPixels({0.1, 0.1}, QImage(1, 1, QImage::Format_ARGB32)),
              QSize(1, 1));
    // 900 by 300 is more than the 400 by 200 these bounds call for, so the picture isn't scaled
    // down and keeps its detail.
    EXPECT_EQ(SignatureAnnotation::targetPixels({100, 50}, inkSample(900, 300)), QSize(900, 300));
    EXPECT_TRUE(SignatureAnnotation(QImage()).raster({10, 10}).isNull());
}

TEST(SignatureAnnotationOnPage, IsAMarkedStampThatOtherReadersDrawAlike)
{
    fixtures::PdfBuilder builder;
    builder.addPage(fixtures::PageSpec{});
    pdf::Document doc = pdf::Document::openData(builder.build());
    const pdf::Page page = doc.page(0);
    QImage ink(300, 100, QImage::Format_ARGB32_Premultiplied);
    ink.fill(Qt::transparent);
    {
        QPainter p(&ink);
        // Ink covers the left half only, so the right half tests that transparency survives the
        // trip through the PDF.
        p.fillRect(QRect(0, 0, 150, 100), QColor(0, 0, 160));
    }
    const QRectF bounds(200, 400, 150, 50);
    const pdf::Annotation a = SignatureAnnotation(ink).add(page, bounds);
    EXPECT_EQ(a.marker(), DocState::signatureMarker());
    EXPECT_EQ(a.type(), pdf::AnnotationType::Stamp);
    EXPECT_EQ(a.contents(), QStringLiteral("Signature"));
    EXPECT_EQ(a.bounds(), bounds);

    const QByteArray bytes = pdf::writeToBytes(doc);
    // An empty string means that qpdf found nothing to complain about in the written file.
    EXPECT_EQ(fixtures::qpdfCheckFailure(bytes), QString());
    const QImage poppler = fixtures::pdftoppm(bytes).convertToFormat(QImage::Format_RGB32);
    // Read back from the written bytes, so both renderings come from the same file and not from
    // the document in memory.
    pdf::Document reread = pdf::Document::openData(bytes);
    const QImage ours = pdf::render(reread.page(0)).convertToFormat(QImage::Format_RGB32);
    // The comparisons below go by pixel position and would mean nothing for two sizes.
    ASSERT_EQ(poppler.size(), ours.size());
    // Inside the ink half, outside it, and off the signature: both readers agree.
    const int top = ours.height() - 450; // page space is y-up
    // The signature spans x 200 to 350 and its ink x 200 to 275. So 210 and 240 lie in the ink,
    // 340 in the clear half, and (100, 100) on bare paper.
    const QList<QPoint> probes = {{210, top + 10}, {340, top + 40}, {100, 100}, {240, top + 25}};
    for (const QPoint& at : probes) {
        const QColor a1 = ours.pixelColor(at), b1 = poppler.pixelColor(at);
        EXPECT_NEAR(a1.red(), b1.red(), 40) << at.x() << "," << at.y();
        EXPECT_NEAR(a1.blue(), b1.blue(), 40) << at.x() << "," << at.y();
    }
    // Agreement alone would also hold if both drew nothing, so our own rendering must show dark
    // ink at one probe and paper at the other.
    EXPECT_LT(ours.pixelColor(210, top + 10).red(), 60);
    EXPECT_GT(ours.pixelColor(340, top + 40).red(), 200);
    // The whole page, pixel by pixel, stays close.
    qint64 differ = 0;
    for (int y = 0; y < ours.height(); ++y) {
        for (int x = 0; x < ours.width(); ++x) {
            // Counts only clear differences, more than 60 grey levels, so slightly different edge
            // smoothing in the two renderers doesn't add up.
            if (std::abs(qGray(ours.pixel(x, y)) - qGray(poppler.pixel(x, y))) > 60)
                ++differ;
        }
    }
    EXPECT_LT(differ, 200);
}

} // namespace
} // namespace parvel
