// The web tool window against the emulator's tool page, in the real web engine: the page gets
// the person's file and the account's token, runs the tool through the service and its result
// lands in the downloads folder.
#include "tools/EditorWebHost.h"
#include "tools/EditorWindows.h"

#include "cloud/CloudEmulator.h"
#include "cloud/CloudEnvironment.h"
#include "cloud/TestAccount.h"
#include "fixtures/PdfBuilder.h"
#include "ToolsTestSupport.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

using namespace parvel;
using json = nlohmann::json;

// Follows one file through the window: the callbacks set below report the page's load and the
// saved result, and the emulator's request log then shows what the page sent.
TEST(WebToolPage, DeliversTheFileWithTheTokenAndSavesTheResult)
{
    // The browser engine refuses to start its sandbox as root, as test machines often run.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Both variables have to be set before the web engine starts, so they come ahead of the first
    // window.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    if (!EditorWindows::moduleFactory())
        GTEST_SKIP() << "the web tools module isn't built";

    test::CloudEmulator& emulator = test::CloudEmulator::shared();
    CloudEnvironment environment;
    const QUrl base = emulator.baseURL();
    environment.baseURL = [base] { return base; };
    environment.preferredLanguages = [] { return QStringList{QStringLiteral("en-US")}; };
    // This version is looked for again in the user agent of the page's request.
    environment.appVersion = QStringLiteral("7.1");
    setCloudEnvironment(environment);
    const std::optional<QString> token = test::emulatorAccessToken();
    ASSERT_TRUE(token);
    emulator.reset();

    QTemporaryDir inputs, downloads;
    const QString input = inputs.filePath(QStringLiteral("three pages.pdf"));
    fixtures::PdfBuilder().addNumberedPages(3).writeTo(input);

    EditorWindows& windows = EditorWindows::shared();
    windows.setFactory({});
    windows.setToken([token]() -> QCoro::Task<std::optional<QString>> { co_return token; });
    // These callbacks hold references to locals of this test, so they must be cleared before it
    // ends.
    windows.setDownloadsFolder([&downloads] { return downloads.path(); });
    QStringList revealed;
    windows.setReveal([&revealed](const QString& path) { revealed << path; });
    std::vector<bool> loads;
    windows.setLoaded([&loads](bool ok) { loads.push_back(ok); });

    Tool tool;
    tool.slug = QStringLiteral("reverse-pdf");
    tool.name = QStringLiteral("Reverse PDF");
    windows.open(tool, {input});
    ASSERT_TRUE(test::waitUntil([&] { return !loads.empty(); }, 30000));
    EXPECT_TRUE(loads.front());
    // The reveal call is the sign that the result was saved; if it doesn't come, the emulator's
    // requests are printed to show how far the page got.
    const bool saved = test::waitUntil([&] { return !revealed.isEmpty(); }, 60000);
    ASSERT_TRUE(saved) << emulator.requests().dump(1);

    ASSERT_EQ(revealed.size(), 1);
    EXPECT_EQ(QFileInfo(revealed[0]).absolutePath(), QDir(downloads.path()).absolutePath());
    QProcess check;
    // qpdf exits with 0 only when it finds neither errors nor warnings, so a damaged but
    // repairable result fails too.
    check.start(QStringLiteral("qpdf"), {QStringLiteral("--check"), revealed[0]});
    ASSERT_TRUE(check.waitForFinished(20000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();

    bool jobSeen = false;
    for (const json& request : emulator.requests()) {
        const std::string path = request["path"];
        const json& headers = request["headers"];
        if (path == "/reverse-pdf") {
            EXPECT_NE(std::string(headers.value("user-agent", "")).find("AmbrelMac/7.1"),
                      std::string::npos);
        }
        // A match at position 0 means the path starts with "/api/"; "/reverse-pdf" itself is left
        // out of the token check.
        if (path.rfind("/api/", 0) == 0) {
            // Every call the page made to the service carried the account's access token.
            EXPECT_EQ(headers.value("authorization", ""), "Bearer " + token->toStdString()) << path;
            jobSeen = jobSeen || path == "/api/app/jobs";
        }
    }
    // Without this the loop could pass on a log with no service call in it.
    EXPECT_TRUE(jobSeen);

    if (EditorWebHost* host = windows.host(tool.slug))
        host->window()->close();
    // The window goes away through the event loop, so its end is waited for before the callbacks
    // it may use are taken out.
    test::waitUntil([&] { return !windows.host(tool.slug); });
    windows.setToken({});
    windows.setReveal({});
    windows.setLoaded({});
    windows.setDownloadsFolder({});
    setCloudEnvironment(CloudEnvironment());
}
