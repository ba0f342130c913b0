// The video tools: the encoding plan as numbers, then real re-encodes of tiny clips made by
// FFmpeg's test sources, each output read back by ffprobe.
#include "engine/EngineTestSupport.h"
#include "engine/NativeVideo.h"
#include "engine/VideoPlan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace parvel;
namespace video = parvel::NativeVideo;

namespace {

// ---- the plan ----

struct PlanCase {
    // Names the case in the failure message, so a wrong number can be traced to its row.
    const char* what;
    // Filled in the order stored width, stored height, transform, frame rate, source bit rate. A
    // bit rate of 0 leaves the result uncapped.
    VideoTrackFacts track;
    const char* quality;
    // Limits the height as the viewer sees it, after rotation; 0 means no limit.
    std::int64_t maxHeight;
    // The expected size of the stored frame, before any rotation is applied.
    int width, height;
    std::int64_t bitRate;
};

// The expected rates are width × height × frame rate × bits per pixel, rounded down: 0.1 for high,
// 0.07 for medium, 0.045 for low and 0.03 for verylow. For example, 1280 × 720 × 30 × 0.07 =
// 1935360. The size is settled first, because the rate is computed from the output size and not
// from the source's.
TEST(VideoPlan, SizeAndBitRate)
{
    // Swaps the axes: a frame stored as 1920×1080 is shown 1080 wide and 1920 high.
    const VideoTransform quarterTurn{0, 1, -1, 0};
    // In the portrait row the shown height of 1920 is cut to 720, a factor of 0.375. The stored
    // frame becomes 720×405, and 405 goes up to 406 because both sides must be even. The tiny row
    // shows the floor of 2×2, where 2 × 2 × 30 × 0.07 = 8.4 becomes 8. The cap is 0.8 × 1000000 =
    // 800000, and only "high" without a height limit escapes it. Quality words are case-sensitive,
    // so "High" is planned as medium.
    const PlanCase cases[] = {
        {"shrunk to the height", {1920, 1080, {}, 30, 0}, "medium", 720, 1280, 720, 1935360},
        {"never enlarged", {1280, 720, {}, 30, 0}, "medium", 1080, 1280, 720, 1935360},
        {"no limit", {1920, 1080, {}, 30, 0}, "medium", 0, 1920, 1080, 4354560},
        {"portrait by rotation", {1920, 1080, quarterTurn, 30, 0}, "medium", 720, 720, 406, 613872},
        {"tiny source", {3, 3, {}, 30, 0}, "medium", 1, 2, 2, 8},
        {"capped at 80 % of the source",
         {1280, 720, {}, 30, 1'000'000},
         "medium",
         1080,
         1280,
         720,
         800000},
        {"high at full size is not capped",
         {1280, 720, {}, 30, 1'000'000},
         "high",
         0,
         1280,
         720,
         2764800},
        {"high with a limit is capped",
         {1280, 720, {}, 30, 1'000'000},
         "high",
         720,
         1280,
         720,
         800000},
        {"frame rate 0 counts as 30", {1280, 720, {}, 0, 0}, "medium", 0, 1280, 720, 1935360},
        {"unknown word is medium", {1280, 720, {}, 30, 0}, "High", 0, 1280, 720, 1935360},
        {"low", {1280, 720, {}, 30, 0}, "low", 0, 1280, 720, 1244160},
        {"verylow", {1280, 720, {}, 30, 0}, "verylow", 0, 1280, 720, 829440},
    };
    for (const PlanCase& c : cases) {
        const VideoEncodingPlan plan = planVideoEncoding(c.track, c.quality, c.maxHeight);
        EXPECT_EQ(plan.width, c.width) << c.what;
        EXPECT_EQ(plan.height, c.height) << c.what;
        EXPECT_EQ(plan.bitRate, c.bitRate) << c.what;
    }
}

// The helpers must turn bad input into a usable number: progress stays within its file's share of
// the whole, and unparsable options give the caller's default.
TEST(VideoPlan, OverallProgressAndOptionParsing)
{
    // File index 1 of 3 at half way gives (1 + 0.5) / 3 = 0.5. The index counts from 0.
    EXPECT_DOUBLE_EQ(overallVideoProgress(0.5, 1, 3), 0.5);
    // The fraction is held to 0..1 before the files are combined, so a decoder running slightly
    // past the end can't eat into the next file's share.
    EXPECT_DOUBLE_EQ(overallVideoProgress(1.2, 0, 3), 1.0 / 3);
    EXPECT_DOUBLE_EQ(overallVideoProgress(-0.3, 0, 3), 0);
    // NaN counts as no progress in the current file: (2 + 0) / 4 = 0.5.
    EXPECT_DOUBLE_EQ(overallVideoProgress(std::nan(""), 2, 4), 0.5);

    // The second argument is the fallback. A negative number is a valid parse here, so any limit
    // on the range has to be applied by whoever uses the value.
    EXPECT_EQ(video::parseWholeNumber(QStringLiteral("480"), 720), 480);
    EXPECT_EQ(video::parseWholeNumber(QStringLiteral("-1"), 720), -1);
    for (const char* bad : {"abc", "720.0", " 480", "", "4k"})
        EXPECT_EQ(video::parseWholeNumber(QString::fromLatin1(bad), 720), 720) << bad;
    // Exponents are accepted. The fallback of 0 differs from both expected values, so a rejected
    // string would show up.
    EXPECT_DOUBLE_EQ(video::parseNumber(QStringLiteral("2.5"), 0), 2.5);
    // NaN and infinity have to be refused although a floating-point parser may accept the words,
    // since they would make later comparisons of times meaningless.
    EXPECT_DOUBLE_EQ(video::parseNumber(QStringLiteral("1e1"), 0), 10);
    for (const char* bad : {"abc", " 1", "x", "", "nan", "inf"})
        EXPECT_DOUBLE_EQ(video::parseNumber(QString::fromLatin1(bad), 10), 10) << bad;
}

// ---- real files ----

QString run(const QString& program, const QStringList& args, int* exitCode = nullptr)
{
    // Blocks until the program ends, for at most two minutes, and returns its standard output
    // alone. Messages on standard error are dropped, which is why callers judge success by the
    // exit code.
    QProcess process;
    process.start(program, args);
    process.waitForFinished(120000);
    // A crash is reported as -1, so that callers need to compare with 0 only.
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput());
}

// What ffprobe reads of a file; an empty object when it can't read it.
QJsonObject probe(const QString& file)
{
    int code = -1;
    const QString json =
        run(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_streams"),
             QStringLiteral("-show_format"), QStringLiteral("-of"), QStringLiteral("json"), file},
            &code);
    // Output that isn't valid JSON also ends as an empty object, so callers have a single failure
    // value to test.
    return code == 0 ? QJsonDocument::fromJson(json.toUtf8()).object() : QJsonObject();
}

// Returns the first stream of the given type, or an empty object. Reading a key of the empty
// object gives an empty string or 0, so callers can chain lookups and let the expectation fail
// instead of checking first.
QJsonObject streamOf(const QJsonObject& probed, const char* type)
{
    for (const QJsonValue& s : probed.value(QStringLiteral("streams")).toArray())
        if (s.toObject().value(QStringLiteral("codec_type")).toString() == QLatin1String(type))
            return s.toObject();
    return {};
}

// ffprobe writes the duration as a JSON string, so it has to be read as text and then converted;
// asking the JSON value for a number directly would give 0. A missing duration also gives 0.
double durationOf(const QJsonObject& probed)
{
    return probed.value(QStringLiteral("format"))
        .toObject()
        .value(QStringLiteral("duration"))
        .toString()
        .toDouble();
}

// The turn is kept in the stream's side data as a display matrix, for which ffprobe reports the
// angle in degrees. A stream without one counts as unturned. The tests compare absolute values, so
// the direction of the turn is not checked.
int rotationOf(const QJsonObject& stream)
{
    for (const QJsonValue& d : stream.value(QStringLiteral("side_data_list")).toArray())
        if (d.toObject().contains(QStringLiteral("rotation")))
            return d.toObject().value(QStringLiteral("rotation")).toInt();
    return 0;
}

// Every output must be an MP4 that ffprobe reads, with H.264 video and its index in front.
void expectGoodMp4(const QString& file)
{
    const QJsonObject probed = probe(file);
    // A fatal assertion leaves this helper only; the calling test is marked as failed but goes on.
    ASSERT_FALSE(probed.isEmpty()) << "ffprobe can't read " << file.toStdString();
    // ffprobe gives one comma-separated name for the whole family of related containers, hence a
    // search instead of an equality test.
    EXPECT_TRUE(probed.value(QStringLiteral("format"))
                    .toObject()
                    .value(QStringLiteral("format_name"))
                    .toString()
                    .contains(u"mp4"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // Looks for the first occurrence of each box type. The type follows a four-byte size, so a
    // real match is never at 0, and a missing box gives -1; the test for > 0 covers both. With
    // moov in front a player can start before the whole file has arrived.
    const qsizetype moov = bytes.indexOf("moov"), mdat = bytes.indexOf("mdat");
    EXPECT_TRUE(moov > 0 && mdat > 0 && moov < mdat) << "index not at the front";
}

// Two folders are in play: the fixture clips are shared by the suite and made once per process,
// while outputs go to a folder that belongs to a single test. Tests can therefore reuse output
// names without meeting each other's files.
class VideoTools : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_dir = new QTemporaryDir; }

    // The recipe of each fixture clip, made when a test first asks for it: ctest runs every
    // test in a process of its own, which then makes only the clips it uses.
    static QStringList recipe(const QString& name)
    {
        // Two seconds at 30 frames per second make 60 frames; the tests rely on both the length
        // and the count.
        const QString picture = QStringLiteral("testsrc2=size=%1:rate=30:duration=2");
        const QString sound = QStringLiteral("sine=frequency=440:sample_rate=44100:duration=2");
        const QStringList x264{QStringLiteral("-c:v"), QStringLiteral("libx264"),
                               QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")};
        const QStringList lavfi{QStringLiteral("-f"), QStringLiteral("lavfi"),
                                QStringLiteral("-i")};
        const QStringList aac{QStringLiteral("-c:a"), QStringLiteral("aac"),
                              QStringLiteral("-shortest")};
        // Stored near-losslessly, so that compressing makes it smaller.
        if (name == QLatin1String("landscape.mp4"))
            return lavfi + QStringList{picture.arg(QStringLiteral("320x180"))} + lavfi +
                   QStringList{sound} + x264 +
                   QStringList{QStringLiteral("-qp"), QStringLiteral("4")} + aac;
        if (name == QLatin1String("portrait.mp4"))
            return lavfi + QStringList{picture.arg(QStringLiteral("180x320"))} + x264;
        // A phone's portrait clip: stored landscape, turned by its display matrix, which this
        // FFmpeg sets only when copying.
        if (name == QLatin1String("unturned.mp4"))
            return lavfi + QStringList{picture.arg(QStringLiteral("320x180"))} + x264;
        // Calls path(), which calls recipe() again for the other name, so the unturned clip exists
        // before this one is made from it. A recipe must not lead back to its own name, or the two
        // methods would recurse without end.
        if (name == QLatin1String("rotated.mp4"))
            return {QStringLiteral("-i"),
                    path(QStringLiteral("unturned.mp4")),
                    QStringLiteral("-c"),
                    QStringLiteral("copy"),
                    QStringLiteral("-metadata:s:v:0"),
                    QStringLiteral("rotate=90")};
        // A lean source, which a "high" encode at full size can't beat.
        if (name == QLatin1String("lean.mp4"))
            return lavfi + QStringList{picture.arg(QStringLiteral("320x180"))} + x264 +
                   QStringList{QStringLiteral("-b:v"), QStringLiteral("15k")};
        if (name == QLatin1String("clip.mov"))
            return lavfi + QStringList{picture.arg(QStringLiteral("160x90"))} + lavfi +
                   QStringList{sound} + x264 + aac;
        // ProRes can't go into MP4 as it is: it has to be re-encoded.
        if (name == QLatin1String("master.mov"))
            return lavfi + QStringList{picture.arg(QStringLiteral("160x90"))} + lavfi +
                   QStringList{sound} +
                   QStringList{QStringLiteral("-c:v"), QStringLiteral("prores_ks"),
                               QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"),
                               QStringLiteral("-shortest")};
        if (name == QLatin1String("voice.m4a"))
            return lavfi + QStringList{sound};
        // A name without a recipe is not an error: path() then returns a file that doesn't exist,
        // which the "unreadable" case needs.
        return {};
    }

    static void TearDownTestSuite()
    {
        // Deleting the object also removes the folder with the clips. The pointer is cleared so
        // that nothing keeps using it before the suite is set up again.
        delete s_dir;
        s_dir = nullptr;
    }

    // Returns the full path of a fixture, running ffmpeg on first use and reusing the file
    // afterwards. The recipe is fetched before the check for the file, so asking for a clip built
    // from another also makes sure that the other one exists.
    static QString path(const QString& name)
    {
        const QString file = s_dir->filePath(name);
        const QStringList args = recipe(name);
        if (!args.isEmpty() && !QFileInfo::exists(file)) {
            int code = -1;
            run(QStringLiteral("ffmpeg"),
                QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} +
                    args + QStringList{file},
                &code);
            // A failed recipe is reported by name here, and the path is returned all the same; the
            // test that asked for it will then fail on the file too.
            EXPECT_EQ(code, 0) << "ffmpeg couldn't make " << name.toStdString();
        }
        return file;
    }

    // Stops a test before its body when its output folder couldn't be created.
    void SetUp() override { ASSERT_TRUE(m_out.isValid()); }

    QString out(const QString& name) const { return m_out.filePath(name); }

    // Runs a tool with outputs "0", "1"... in this test's folder; the failure code or "".
    QString tool(const QString& slug, const QStringList& names,
                 const std::map<QString, QString>& options = {},
                 std::vector<video::Output>* outputs = nullptr)
    {
        QStringList files;
        for (const QString& name : names)
            files << path(name);
        try {
            // Outputs are named by index, so a second call in the same test writes to the same "0"
            // and "1". Look at the results of one call before making the next.
            auto made = video::runNativeVideoTool(
                slug, files, options, [this](int i) { return out(QString::number(i)); }, {});
            // Filled on success only; after a failure the caller's list still holds what it held
            // before.
            if (outputs)
                *outputs = made;
            return {};
        } catch (const video::Failure& failure) {
            // Only the tools' own failure type becomes a code. Any other exception passes through
            // and fails the test.
            return failure.code();
        }
    }

    static inline QTemporaryDir* s_dir = nullptr;
    QTemporaryDir m_out;
};

// The width follows from the height: 320×180 limited to 160 gives 320 × 160 / 180 = 284.4, stored
// as 284. For the turned clip the limit applies to the 320 shown, so the factor is 0.5 and the
// stored 320×180 becomes 160×90.
TEST_F(VideoTools, OutputSizeFollowsTheDisplayedHeightAndKeepsRotation)
{
    struct Case {
        const char* source;
        int width, height, rotation;
    } cases[] = {
        {"landscape.mp4", 284, 160, 0},
        {"portrait.mp4", 90, 160, 0},
        // Shown 180 wide and 320 high: the stored frame shrinks by half and keeps its turn.
        {"rotated.mp4", 160, 90, 90},
    };
    for (const Case& c : cases) {
        const QString target = out(QString::fromLatin1(c.source));
        video::transcode(path(QString::fromLatin1(c.source)), target, QStringLiteral("medium"), 160,
                         true, std::nullopt, {});
        expectGoodMp4(target);
        const QJsonObject v = streamOf(probe(target), "video");
        EXPECT_EQ(v.value(QStringLiteral("codec_name")).toString(), QStringLiteral("h264"));
        EXPECT_EQ(v.value(QStringLiteral("width")).toInt(), c.width) << c.source;
        EXPECT_EQ(v.value(QStringLiteral("height")).toInt(), c.height) << c.source;
        EXPECT_EQ(std::abs(rotationOf(v)), std::abs(c.rotation)) << c.source;
    }
}

// The source has 44100 Hz mono sound, so 48000 Hz and two channels in the output show that the
// sound was converted and not just copied.
TEST_F(VideoTools, SoundIsAacOrAbsent)
{
    video::transcode(path(QStringLiteral("landscape.mp4")), out(QStringLiteral("a.mp4")),
                     QStringLiteral("low"), 0, true, std::nullopt, {});
    const QJsonObject a = streamOf(probe(out(QStringLiteral("a.mp4"))), "audio");
    EXPECT_EQ(a.value(QStringLiteral("codec_name")).toString(), QStringLiteral("aac"));
    EXPECT_EQ(a.value(QStringLiteral("sample_rate")).toString(), QStringLiteral("48000"));
    EXPECT_EQ(a.value(QStringLiteral("channels")).toInt(), 2);

    // A silent source with sound asked for is a silent output, not a failure.
    video::transcode(path(QStringLiteral("portrait.mp4")), out(QStringLiteral("b.mp4")),
                     QStringLiteral("low"), 0, true, std::nullopt, {});
    expectGoodMp4(out(QStringLiteral("b.mp4")));
    EXPECT_TRUE(streamOf(probe(out(QStringLiteral("b.mp4"))), "audio").isEmpty());
}

// At 320×180 and 30 frames per second, "high" plans 172800 bits per second and "verylow" 51840, a
// ratio of about 3.3. Asking for a factor of 2 leaves room for the encoder's deviation and the
// container. Sound is left out because its equal share in both files would blur the ratio.
TEST_F(VideoTools, QualityWordSetsTheBitRate)
{
    std::map<QString, qint64> sizes;
    for (const char* word : {"high", "verylow"}) {
        const QString target = out(QString::fromLatin1(word));
        video::transcode(path(QStringLiteral("landscape.mp4")), target, QString::fromLatin1(word),
                         0, false, std::nullopt, {});
        expectGoodMp4(target);
        sizes[QString::fromLatin1(word)] = QFileInfo(target).size();
    }
    // 0.1 against 0.03 bits per pixel: the high encode is clearly larger.
    EXPECT_GT(sizes[QStringLiteral("high")], sizes[QStringLiteral("verylow")] * 2);
}

// Progress is measured within the range, not the clip: at 0.5 s the first report must be near 0,
// whereas counting over the whole 2 s would give 0.25.
TEST_F(VideoTools, RangeIsCutAndProgressRunsAcrossIt)
{
    std::vector<double> fractions;
    video::transcode(path(QStringLiteral("landscape.mp4")), out(QStringLiteral("t.mp4")),
                     QStringLiteral("high"), 0, true, video::Range{0.5, 1.5},
                     [&](double f) { fractions.push_back(f); });
    const QJsonObject probed = probe(out(QStringLiteral("t.mp4")));
    EXPECT_NEAR(durationOf(probed), 1.0, 0.1);
    ASSERT_FALSE(fractions.empty());
    EXPECT_NEAR(fractions.front(), 0, 0.05);
    EXPECT_NEAR(fractions.back(), 1, 0.05);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));

    // A range from before the start begins with the video, with no gap in front.
    video::transcode(path(QStringLiteral("landscape.mp4")), out(QStringLiteral("n.mp4")),
                     QStringLiteral("high"), 0, true, video::Range{-1, 1}, {});
    // The start is moved from -1 to 0, leaving 1 s. Taking the range literally would give 2 s.
    EXPECT_NEAR(durationOf(probe(out(QStringLiteral("n.mp4")))), 1.0, 0.1);
}

// The cancel check turns true after the third progress report, so the encode is stopped while it
// is under way. What has been written by then must be removed, and the caller must get a failure
// with its own code instead of a normal return.
TEST_F(VideoTools, CancellingLeavesNoOutput)
{
    int reports = 0;
    const QString target = out(QStringLiteral("c.mp4"));
    try {
        video::transcode(
            path(QStringLiteral("landscape.mp4")), target, QStringLiteral("medium"), 0, true,
            std::nullopt, [&](double) { ++reports; }, [&] { return reports >= 3; });
        FAIL() << "not cancelled";
    } catch (const video::Failure& failure) {
        EXPECT_EQ(failure.code(), QStringLiteral("cancelled"));
    }
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(VideoTools, ToolsNameTheirOutputsAndReadTheirOptions)
{
    std::vector<video::Output> made;
    // The height can't be parsed, which must select the default and not fail the job.
    ASSERT_EQ(tool(QStringLiteral("compress-video"), {QStringLiteral("landscape.mp4")},
                   {{QStringLiteral("maxHeight"), QStringLiteral("abc")}}, &made),
              QString());
    ASSERT_EQ(made.size(), 1u);
    // The display name comes from the source file, while the path is the one chosen by the test's
    // callback. The two are independent.
    EXPECT_EQ(made[0].name, QStringLiteral("landscape-compressed.mp4"));
    expectGoodMp4(made[0].path);
    EXPECT_LT(QFileInfo(made[0].path).size(),
              QFileInfo(path(QStringLiteral("landscape.mp4"))).size());

    ASSERT_EQ(tool(QStringLiteral("trim-video"), {QStringLiteral("landscape.mp4")},
                   {{QStringLiteral("startSec"), QStringLiteral("1")}}, &made),
              QString());
    EXPECT_EQ(made[0].name, QStringLiteral("landscape-trimmed.mp4"));
    // The end defaults to 10 s and is cut to the clip's 2 s.
    EXPECT_NEAR(durationOf(probe(made[0].path)), 1.0, 0.1);

    // Outputs come back in the order of the inputs, so the first is the turned clip and the second
    // the one that had sound to lose.
    ASSERT_EQ(tool(QStringLiteral("mute-video"),
                   {QStringLiteral("rotated.mp4"), QStringLiteral("landscape.mp4")}, {}, &made),
              QString());
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[1].name, QStringLiteral("landscape-muted.mp4"));
    for (const auto& output : made) {
        expectGoodMp4(output.path);
        EXPECT_TRUE(streamOf(probe(output.path), "audio").isEmpty());
    }
    // Removing the sound must not lose the display matrix, or a phone clip would play on its side.
    EXPECT_EQ(std::abs(rotationOf(streamOf(probe(made[0].path), "video"))), 90);
}

// The first clip already holds H.264 and AAC, which MP4 can take over; the second holds ProRes and
// PCM, so both its streams have to be encoded. Either way the result must look the same to a
// reader: H.264 with AAC.
TEST_F(VideoTools, MovToMp4CopiesWhatMp4HoldsAndReencodesTheRest)
{
    std::vector<video::Output> made;
    ASSERT_EQ(tool(QStringLiteral("mov-to-mp4"),
                   {QStringLiteral("clip.mov"), QStringLiteral("master.mov")}, {}, &made),
              QString());
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].name, QStringLiteral("clip.mp4"));
    EXPECT_EQ(made[1].name, QStringLiteral("master.mp4"));
    for (const auto& output : made) {
        expectGoodMp4(output.path);
        const QJsonObject probed = probe(output.path);
        EXPECT_EQ(streamOf(probed, "video").value(QStringLiteral("codec_name")).toString(),
                  QStringLiteral("h264"));
        EXPECT_EQ(streamOf(probed, "audio").value(QStringLiteral("codec_name")).toString(),
                  QStringLiteral("aac"));
    }
    // The copy keeps the source's frames untouched: same size, same count.
    const QJsonObject copied = streamOf(probe(made[0].path), "video");
    EXPECT_EQ(copied.value(QStringLiteral("width")).toInt(), 160);
    // ffprobe gives the frame count as a string. 2 s at 30 frames per second is 60.
    EXPECT_EQ(copied.value(QStringLiteral("nb_frames")).toString(), QStringLiteral("60"));
}

// The order of the checks matters as well as the codes: an unknown tool given a file with sound
// only reports "noVideo", so the file is examined before the tool's name. The second trim range is
// well-formed but starts at 30 s, far beyond the 2 s clip.
TEST_F(VideoTools, FailureCodes)
{
    struct Case {
        const char* slug;
        QStringList files;
        std::map<QString, QString> options;
        const char* code;
    } cases[] = {
        {"trim-video",
         {QStringLiteral("landscape.mp4")},
         {{QStringLiteral("startSec"), QStringLiteral("8")},
          {QStringLiteral("endSec"), QStringLiteral("3")}},
         "range"},
        {"trim-video",
         {QStringLiteral("landscape.mp4")},
         {{QStringLiteral("startSec"), QStringLiteral("30")},
          {QStringLiteral("endSec"), QStringLiteral("40")}},
         "range"},
        {"compress-video", {QStringLiteral("voice.m4a")}, {}, "noVideo"},
        {"no-such-tool", {QStringLiteral("voice.m4a")}, {}, "noVideo"},
        {"no-such-tool", {QStringLiteral("landscape.mp4")}, {}, "unknownTool"},
        {"mute-video", {QStringLiteral("missing.mp4")}, {}, "unreadable"},
        {"compress-video",
         {QStringLiteral("lean.mp4")},
         {{QStringLiteral("vquality"), QStringLiteral("high")},
          {QStringLiteral("maxHeight"), QStringLiteral("0")}},
         "alreadySmall"},
    };
    // The lean clip has to stay last. The cases share the output name "0", and the check after the
    // loop is about what that final case left behind.
    for (const Case& c : cases) {
        EXPECT_EQ(tool(QString::fromLatin1(c.slug), c.files, c.options),
                  QString::fromLatin1(c.code))
            << c.slug << " " << c.files.join(u' ').toStdString();
    }
    // The file that didn't get smaller is gone.
    EXPECT_FALSE(QFileInfo::exists(out(QStringLiteral("0"))));
    // Among several files the rule doesn't apply: both outputs are kept.
    std::vector<video::Output> made;
    // At 320×180, "high" plans 172800 bits per second against the 15000 asked for in the lean
    // clip, so its output grows. With a second file in the job this must no longer be a failure.
    EXPECT_EQ(tool(QStringLiteral("compress-video"),
                   {QStringLiteral("lean.mp4"), QStringLiteral("portrait.mp4")},
                   {{QStringLiteral("vquality"), QStringLiteral("high")},
                    {QStringLiteral("maxHeight"), QStringLiteral("0")}},
                   &made),
              QString());
    EXPECT_EQ(made.size(), 2u);
}

// The tools in the real worker, as the runner reaches them.
TEST_F(VideoTools, RunInTheEngineWorker)
{
    // The command and the slot count are set before start(), and the list of tools is read after
    // waitReady() has returned, as it describes the worker that was started.
    Engine engine;
    engine.setWorkerCommand({QStringLiteral(PARVEL_BINARY), {QStringLiteral("--engine-worker")}});
    engine.setSlotCount(1);
    engine.start();
    QCoro::waitFor(engine.waitReady());
    for (const char* slug : {"compress-video", "mov-to-mp4", "mute-video", "trim-video"})
        EXPECT_TRUE(engine.tools().contains(QString::fromLatin1(slug))) << slug;

    Tool trim;
    trim.slug = QStringLiteral("trim-video");
    OptionValues options;
    options.insert(QStringLiteral("startSec"), QStringLiteral("0.5"));
    options.insert(QStringLiteral("endSec"), QStringLiteral("1.5"));
    std::vector<double> progress;
    const test::Outcome done =
        test::runJob(engine, trim, {path(QStringLiteral("clip.mov"))}, options, test::newJobId(),
                     [&](double f) { progress.push_back(f); });
    // Fatal, because the lines below index the outputs, which a failed job may not have.
    ASSERT_TRUE(done.ok()) << done.code().toStdString();
    ASSERT_EQ(done.outputs.size(), 1);
    EXPECT_EQ(QFileInfo(done.outputs[0]).fileName(), QStringLiteral("clip-trimmed.mp4"));
    expectGoodMp4(done.outputs[0]);
    EXPECT_NEAR(durationOf(probe(done.outputs[0])), 1.0, 0.1);
    EXPECT_FALSE(progress.empty());
    // The engine put this output outside the test's own temporary folder, so the test has to
    // remove the folder itself.
    QDir(QFileInfo(done.outputs[0]).absolutePath()).removeRecursively();

    // Replaces the start and keeps the end of 1.5 from before, so the range runs backwards. The
    // code raised in the worker has to reach the caller unchanged.
    options.insert(QStringLiteral("startSec"), QStringLiteral("3"));
    const test::Outcome inverted =
        test::runJob(engine, trim, {path(QStringLiteral("clip.mov"))}, options);
    EXPECT_EQ(inverted.code(), QStringLiteral("range"));
}

} // namespace
