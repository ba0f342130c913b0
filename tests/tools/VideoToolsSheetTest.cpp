// A video given to the program opens the catalogue's video tools for it, which run in this
// build's tool engine and place their result beside the video.
//
// Fixture: a two-second 160 × 90 clip with sound, made by FFmpeg; the catalogue is the local
// cloud emulator's.

#include "ToolsTestSupport.h"

#include "cloud/CloudEmulator.h"
#include "cloud/CloudEnvironment.h"
#include "platform/Settings.h"
#include "tools/Compressor.h"
#include "tools/ToolsSheet.h"
#include "tools/VideoToolsSheet.h"

#include <QFileInfo>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::test;

namespace {

QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(120000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

QStringList names(const std::vector<Tool>& tools)
{
    QStringList out;
    for (const Tool& tool : tools)
        out << tool.slug;
    return out;
}

TEST(VideoToolsSheet, AVideoGetsItsToolsAndOneRunsHere)
{
    // The cloud's address and the sheets' hooks are the process's: they go back however the
    // test ends.
    const auto restore = qScopeGuard([before = cloudEnvironment(), hooks = ToolsSheet::hooks()] {
        setCloudEnvironment(before);
        ToolsSheet::hooks() = hooks;
    });
    CloudEmulator& emulator = CloudEmulator::shared();
    emulator.reset();
    CloudEnvironment environment;
    const QUrl base = emulator.baseURL();
    environment.baseURL = [base] { return base; };
    environment.preferredLanguages = [] { return QStringList{QStringLiteral("en-US")}; };
    setCloudEnvironment(environment);
    SharedTools::shared().setFetch({});

    QTemporaryDir folder;
    const QString clip = folder.filePath(QStringLiteral("Holiday.mp4"));
    run(QStringLiteral("ffmpeg"),
        {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=30:duration=2",
         "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-c:v",
         "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip});
    ASSERT_TRUE(QFileInfo::exists(clip));
    EXPECT_TRUE(VideoToolsSheet::isVideoFile(clip));
    EXPECT_FALSE(VideoToolsSheet::isVideoFile(folder.filePath(QStringLiteral("a.pdf"))));

    Settings settings(folder.filePath(QStringLiteral("settings.json")));
    VideoToolsSheet sheet(clip, settings);
    sheet.show();
    QSignalSpy loaded(&sheet, &VideoToolsSheet::toolsLoaded);
    ASSERT_TRUE(!loaded.isEmpty() || loaded.wait(30000));
    // The catalogue's tools for an MP4; "MOV to MP4" takes only QuickTime movies, and no PDF
    // tool is offered for a video.
    EXPECT_EQ(names(sheet.tools()),
              (QStringList{"compress-video", "mute-video", "trim-video"}));
    EXPECT_EQ(names(SharedTools::shared().toolsFor(QStringLiteral("/x/a.MOV"))),
              (QStringList{"compress-video", "mov-to-mp4", "mute-video", "trim-video"}));
    ASSERT_EQ(sheet.list()->count(), 3);

    // Mute it: a click on its row, then on Run.
    QTest::mouseClick(sheet.list()->viewport(), Qt::LeftButton, {},
                      sheet.list()->visualItemRect(sheet.list()->item(1)).center());
    ASSERT_TRUE(sheet.chosen());
    EXPECT_EQ(sheet.chosen()->slug, "mute-video");
    ASSERT_TRUE(sheet.runButton());
    // The window shrinks to the short tool page: no room is left over from the taller list
    // between the page and Close.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const auto* pages = sheet.findChild<QStackedWidget*>();
    ASSERT_TRUE(pages && pages->currentWidget());
    EXPECT_LE(pages->height() - pages->currentWidget()->sizeHint().height(), 12);
    sheet.runButton()->click();
    const QString muted = folder.filePath(QStringLiteral("Holiday-muted.mp4"));
    ASSERT_TRUE(waitUntil([&] { return sheet.jobText().startsWith("Done"); }, 120000))
        << sheet.jobText().toStdString();
    EXPECT_TRUE(QFileInfo::exists(muted));
    EXPECT_TRUE(sheet.showButton()->isVisible());
    const QString streams =
        run(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "stream=codec_type",
                                        "-of", "csv=p=0", muted});
    EXPECT_EQ(streams.trimmed(), "video");

    QStringList revealed;
    ToolsSheet::hooks().reveal = [&](const QStringList& files) { revealed = files; };
    sheet.showButton()->click();
    EXPECT_EQ(revealed, QStringList{muted});
}

} // namespace
