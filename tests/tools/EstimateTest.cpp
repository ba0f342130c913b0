/*
 * Checks predicted output sizes for compression and conversion tools against hand-worked numbers,
 * real compressor runs or plain ordering. A fixture writes real files into a temporary folder, and
 * the tests pass them to the estimator with a formula name, options as strings and a shared cache.
 * The cache decides whether trial compressions run and holds media facts, so a test that expects
 * the bare page formula must turn trials off first. Input that can't be estimated has to give an
 * empty optional, not zero.
 */
#include "tools/SizeEstimate.h"

#include "engine/OneShotWorker.h"

#include "fixtures/PdfBuilder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvel;

namespace {

// Trial compressions run in this build's tool engine.
const bool engineSet = qputenv("PARVEL_ENGINE", PARVEL_ENGINE_EXECUTABLE);


// The framework builds a new fixture for each test, so the cache and the folder start empty and
// nothing measured in one test reaches another.
class Estimates : public ::testing::Test {
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // The name comes from the page count, so asking twice for the same count in one test rewrites
    // the same file.
    QString pdf(int pages)
    {
        const QString file = path(QStringLiteral("doc%1.pdf").arg(pages));
        fixtures::PdfBuilder().addNumberedPages(pages).writeTo(file);
        return file;
    }
    // A photograph-like picture: smooth colour with fine noise, so quality changes the size.
    QString picture(const QString& name, int w, int h)
    {
        QImage image(w, h, QImage::Format_RGB32);
        quint32 seed = 7;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Unsigned overflow wraps, so the fixed seed gives the same picture on every run.
                seed = seed * 1103515245 + 12345;
                // The top five bits of 32 remain: noise from 0 to 31.
                const int noise = int(seed >> 27);
                // The multiplication comes before the division because x / w alone would be 0 in
                // integers. The remainder keeps a channel within 0 to 255 once noise is added.
                image.setPixel(
                    x, y,
                    qRgb((x * 255 / w + noise) % 256, (y * 255 / h) % 256, (x + y + noise) % 256));
            }
        const QString file = path(name);
        // A fatal assertion needs a function returning void, so this one, which returns the path,
        // uses the non-fatal kind.
        EXPECT_TRUE(image.save(file));
        return file;
    }
    EstimateCache cache;
    QTemporaryDir m_dir;
};

TEST_F(Estimates, KeysNameTheFileBySizeAndTimeAndSortTheValues)
{
    const QString file = pdf(2);
    const QString key = Estimate::fileKey(file);
    const QFileInfo info(file);
    EXPECT_EQ(key, file + "#" + QString::number(info.size()) + "#" +
                       QString::number(info.lastModified().toSecsSinceEpoch()));
    // A file that doesn't exist still gets a key, with zero for both size and time.
    EXPECT_EQ(Estimate::fileKey(path("missing.pdf")), path("missing.pdf") + "#0#0");

    // Given out of order and with one empty value; the expected key sorts the names and keeps
    // "a=".
    const OptionValues values{{"quality", "50"}, {"level", "small"}, {"a", ""}};
    EXPECT_EQ(Estimate::measurementKey("image", file, values),
              "image|" + key + "|a=,level=small,quality=50");

    // Rewritten in place with another size: a new key, so no stale measurement is used.
    fixtures::PdfBuilder().addNumberedPages(5).writeTo(file);
    // Both writes may fall within the same second, so the size has to tell the two keys apart.
    EXPECT_NE(Estimate::fileKey(file), key);
}

TEST_F(Estimates, PagesAndAudioFollowTheirFormulas)
{
    const QString ten = pdf(10);
    cache.setTrials(false);
    // 10 pages × 120 × 1024 = 1228800 bytes.
    EXPECT_EQ(Estimate::measure("pages", ten, {{"kbPerPage", "120"}}, cache), 1228800);
    EXPECT_EQ(Estimate::measure("pages", ten, {}, cache), std::nullopt);
    EXPECT_EQ(Estimate::measure("pages", ten, {{"kbPerPage", "lots"}}, cache), std::nullopt);
    // This parses as a number, but the product is far beyond what 64 bits can hold, so there must
    // be no result.
    EXPECT_EQ(Estimate::measure("pages", ten, {{"kbPerPage", "1e300"}}, cache), std::nullopt);
    const QString text = path("notes.txt");
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a pdf");
    f.close();
    EXPECT_EQ(Estimate::measure("pages", text, {{"kbPerPage", "120"}}, cache), std::nullopt);
    EXPECT_EQ(Estimate::measure("shapes", ten, {{"kbPerPage", "120"}}, cache), std::nullopt);

    // Media facts come from the cache once probed.
    Estimate::Media sound;
    sound.duration = 60;
    sound.hasAudio = true;
    // Stored under the text file's own key, so measuring that path finds a minute of sound
    // although the file holds none.
    cache.storeMedia(Estimate::fileKey(text), sound);
    // With no bitrate given, 96 kbit/s applies: 60 × 96000 / 8 = 720000, plus 1000 bytes. At 128
    // kbit/s it is 960000 plus the same 1000.
    EXPECT_EQ(Estimate::measure("audio", text, {}, cache), 721000);
    EXPECT_EQ(Estimate::measure("audio", text, {{"bitrate", "128"}}, cache), 961000);
    EXPECT_EQ(Estimate::measure("video", text, {}, cache), std::nullopt); // no video track
}

TEST_F(Estimates, PagesAreEstimatedByReallyCompressingSamplePages)
{
    // Two pages of one noisy picture each: the compressor shrinks them a lot.
    fixtures::PageSpec page;
    page.mediaBox = {0, 0, 612, 792};
    fixtures::Image picture;
    picture.rect = {0, 0, 612, 792};
    // 900 pixels across 612 points (8.5 inches) is about 106 per inch. A dpi of 72 therefore calls
    // for fewer pixels, while 220 is above what the picture has.
    picture.pixelWidth = 900;
    picture.pixelHeight = 1200;
    quint32 seed = 1;
    for (int i = 0; i < 900 * 1200 * 3; ++i) {
        seed = seed * 1103515245 + 12345;
        // The high byte is taken because the low bits of this kind of generator repeat in short
        // cycles.
        picture.rgb.push_back(char(seed >> 24));
    }
    page.images = {picture};
    const QString photos = path("photos.pdf");
    fixtures::PdfBuilder().addPage(page).addPage(page).writeTo(photos);
    const qint64 size = QFileInfo(photos).size();
    const auto small =
        Estimate::measure("pages", photos, {{"dpi", "72"}, {"quality", "40"}}, cache);
    const auto light =
        Estimate::measure("pages", photos, {{"dpi", "220"}, {"quality", "85"}}, cache);
    ASSERT_TRUE(small && light);
    EXPECT_LT(*small, size / 4);
    EXPECT_LT(*small, *light);
    EXPECT_LE(*light, size);

    // Text pages hardly shrink; the estimate never exceeds the file.
    const QString text = pdf(10);
    const auto same = Estimate::measure("pages", text, {{"kbPerPage", "1"}}, cache);
    ASSERT_TRUE(same);
    EXPECT_GT(*same, QFileInfo(text).size() / 2);
    EXPECT_LE(*same, QFileInfo(text).size());

    // A document of this size is estimated at what the compressor really makes of it, level by
    // level, even where a sample of fresh pages would shrink more than the file does.
    for (const OptionValues& level :
         {OptionValues{{"dpi", "72"}, {"quality", "40"}}, OptionValues{{"dpi", "220"}, {"quality", "85"}}}) {
        for (const QString& file : {photos, text}) {
            // The same expectations run for two files at two levels, so a failure has to say which
            // pair it belongs to.
            SCOPED_TRACE((QFileInfo(file).fileName() + " " + level.value("dpi")).toStdString());
            QJsonObject options;
            for (auto it = level.constBegin(); it != level.constEnd(); ++it)
                options.insert(it.key(), it.value());
            // The folder is named by level alone, so both files use it in turn. It is removed at
            // the end of each pass, which keeps one run's output away from the next.
            const QString out = path("run-" + level.value("dpi"));
            QDir().mkpath(out);
            const QStringList made = runToolOnce("compress-pdf", {file}, options, out, 60000);
            ASSERT_EQ(made.size(), 1);
            // Exact equality, not a tolerance: the estimate must be the byte count the compressor
            // produces with the same options.
            EXPECT_EQ(Estimate::measure("pages", file, level, cache), QFileInfo(made[0]).size());
            QDir(out).removeRecursively();
        }
    }
}

TEST_F(Estimates, VideoSizeScalesToTheShownHeightAndCapsAtTheSourceRate)
{
    Estimate::Media media;
    media.duration = 10;
    media.natural = QSizeF(1920, 1080);
    media.fps = 25;
    media.hasVideo = true;
    media.hasAudio = true;
    // 1280 × 720 at 25 fps and 0.07 bits per pixel, then 128 kbit/s of sound.
    const qint64 v = qint64(25.0 * 1280 * 720 * 0.07);
    // v is 25 × 921600 × 0.07 = 1612800 bits a second. With sound that makes 1740800 over 10
    // seconds; 0.125 turns bits into bytes, 1.005 adds half a percent, and 2000 bytes are added at
    // the end.
    EXPECT_EQ(Estimate::videoBytes(media, "medium", 720),
              qint64(double(v + 128000) * 10 * 0.125 * 1.005) + 2000);
    // 80 % of 1000000 is 800000, below the 1612800 worked out from the picture, so the lower rate
    // is used. The sound is added after the cap.
    media.videoRate = 1000000; // a thin source: the output never asks for more than 80 % of it
    EXPECT_EQ(Estimate::videoBytes(media, "medium", 720),
              qint64(double(800000 + 128000) * 10 * 0.125 * 1.005) + 2000);
    // Portrait video stored as landscape: the displayed height is 1920, scaled to 720.
    media.videoRate = 0;
    media.hasAudio = false;
    media.transform = QTransform().rotate(90);
    // Halving, rounding and doubling keeps both sides even. The scale is 720 / 1920 = 0.375, so
    // 1920 becomes 720, and 1080 becomes 405, then 406. These are the stored sides; the turn makes
    // the 720 the shown height.
    const qint64 w = 2 * qint64(std::round(1920 * (720.0 / 1920) * 0.5));
    const qint64 h = 2 * qint64(std::round(1080 * (720.0 / 1920) * 0.5));
    EXPECT_EQ(Estimate::videoBytes(media, "high", 720),
              qint64(double(qint64(25.0 * double(w * h) * 0.1)) * 10 * 0.125 * 1.005) + 2000);
}

TEST_F(Estimates, ImagesAreReallyReencoded)
{
    const QString jpeg = picture("photo.jpg", 400, 300);
    const auto high = Estimate::measure("image", jpeg, {{"quality", "90"}}, cache);
    const auto low = Estimate::measure("image", jpeg, {{"quality", "20"}}, cache);
    // The quality matches the first call, so a smaller result can come only from the limit on the
    // longer side.
    const auto smaller =
        Estimate::measure("image", jpeg, {{"quality", "90"}, {"maxSide", "100"}}, cache);
    ASSERT_TRUE(high && low && smaller);
    EXPECT_LT(*low, *high);
    EXPECT_LT(*smaller, *high);
    EXPECT_GT(*low, 0);

    // PNG is encoded as PNG and scaled by the factor of its quality band.
    const QString png = picture("shot.png", 200, 150);
    const auto png90 = Estimate::sampleImage(png, 0, 0.9);
    const auto png89 = Estimate::sampleImage(png, 0, 0.89);
    ASSERT_TRUE(png90 && png89);
    // The picture and the size argument are the same in both calls, so the ratio is that of the
    // two factors, about 0.307. The tolerance leaves room for whole bytes.
    EXPECT_NEAR(double(*png89) / double(*png90), 0.23 / 0.75, 0.01);
    // 0.9 belongs to the upper band and 0.89 already to the one below.
    EXPECT_EQ(Estimate::pngFactor(0.9), 0.75);
    EXPECT_EQ(Estimate::pngFactor(0.89), 0.23);
    EXPECT_EQ(Estimate::pngFactor(0.445), 0.165); // 44.5 rounds up to 45
    EXPECT_EQ(Estimate::pngFactor(0.2), 0.14);

    EXPECT_EQ(Estimate::sampleImage(path("none.jpg"), 0, 0.75), std::nullopt);
}

TEST_F(Estimates, DimensionTextsForTheLevels)
{
    struct Case {
        OptionValues values;
        const char* text;
    };
    // The source is 4000 × 3000 throughout. Width 1600 is a factor of 0.4, hence 1200 high; height
    // 1000 gives 1333.3, hence 1333. Without a mode, percent works alone but gives way to width
    // and height. Enlarging happens with an empty shrinkOnly under "custom", not with "false"
    // under "large". An incomplete exact size or an unreadable percentage leaves the source size.
    // At 0.0125 percent the sides are 0.5 and 0.375, so one becomes 1 and the other 0.
    const std::vector<Case> cases = {
        {{{"mode", "width"}, {"width", "1600"}}, "1600 × 1200"},
        {{{"percent", "50"}}, "2000 × 1500"},
        {{{"mode", "width"}, {"width", "6000"}, {"shrinkOnly", "false"}, {"level", "large"}},
         "4000 × 3000"},
        {{{"mode", "width"}, {"width", "6000"}, {"shrinkOnly", ""}, {"level", "custom"}},
         "6000 × 4500"},
        {{{"mode", "height"}, {"height", "1000"}}, "1333 × 1000"},
        {{{"mode", "exact"}, {"width", "10"}}, "4000 × 3000"},
        {{{"width", "300"}, {"height", "200"}, {"percent", "10"}}, "300 × 200"},
        {{{"maxSide", "1000"}}, "1000 × 750"},
        {{{"maxSide", "5000"}}, "4000 × 3000"},
        {{{"mode", "percent"}, {"percent", "x"}}, "4000 × 3000"},
        {{{"mode", "percent"}, {"percent", "0.0125"}}, "1 × 0"}, // 0.5 rounds away from zero
    };
    // A failure prints the option names of its case, since the loop gives no other hint of which
    // one broke.
    for (const Case& c : cases)
        EXPECT_EQ(Estimate::dimensionText(c.values, 4000, 3000), QString::fromUtf8(c.text))
            << c.values.keys().join(",").toStdString();
}

} // namespace
