/*
 * Checks the rules for tool pages shown in web windows, then the windows themselves. The first
 * tests call plain functions that decide which pages may hold the access token, what the token
 * scripts contain, which files are delivered, where a navigation goes and how a download is named.
 * The window tests use a recording host and follow a window from opening to closing, with its
 * tokens and the copies made for it. EditorWindows is shared, so these tests reset its factory and
 * token function at the end.
 */
#include "tools/EditorWindows.h"
#include "tools/EditorPage.h"
#include "tools/EditorWebHost.h"

#include "ToolsTestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::EditorPage;

namespace {

const QUrl kService("http://127.0.0.1:4100");

TEST(EditorPageToken, OnlyTheServicesOwnWebDocumentsMayHoldIt)
{
    struct Case {
        QString url;
        bool may;
    };
    // The origin has to match as a whole: another port, scheme or host name is enough to refuse,
    // even localhost for 127.0.0.1. A blob address is refused although it names the service's
    // origin inside.
    const std::vector<Case> cases = {
        {"http://127.0.0.1:4100/compress-pdf", true},
        {"http://127.0.0.1:4100/fr/compress-pdf?x=1#y", true},
        {"http://127.0.0.1:4101/compress-pdf", false},
        {"https://127.0.0.1:4100/compress-pdf", false},
        {"http://localhost:4100/compress-pdf", false},
        {"http://evil.example/compress-pdf", false},
        {"blob:http://127.0.0.1:4100/5d1c", false},
        {"data:text/html,<p>hi</p>", false},
        {"about:blank", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mayHoldToken(QUrl(c.url), kService), c.may) << c.url.toStdString();
    EXPECT_TRUE(mayHoldToken(QUrl("https://svc.example/x"), QUrl("https://svc.example")));
    EXPECT_FALSE(mayHoldToken(QUrl("https://svc.example/x"), QUrl()));
}

TEST(EditorPageToken, ScriptsCarryOnlyTheSanitisedTokenBehindTheOriginGuard)
{
    // Letters, digits, dots, hyphens and underscores stay; quotes, spaces, semicolons, brackets
    // and slashes go. The é stays because it counts as a letter.
    EXPECT_EQ(sanitizedToken("ab.C-9_x' ;alert(1)//\"é"), "ab.C-9_xalert1é");
    const QString script = tokenAndFetchScript(QStringLiteral("tok'en"), kService);
    EXPECT_TRUE(script.contains("location.origin === \"http://127.0.0.1:4100\""));
    EXPECT_TRUE(script.contains("location.protocol === 'https:' || location.protocol === 'http:'"));
    // The quote is dropped because inside the script's quoted string it would end the string
    // early, and what follows would be read as code.
    EXPECT_TRUE(script.contains("window.__amTok = 'token'"));
    EXPECT_FALSE(script.contains("tok'en"));
    // Without a token nothing is set and the fetch wrapper adds no header.
    EXPECT_FALSE(tokenAndFetchScript(std::nullopt, kService).contains("window.__amTok ="));
    // A token with nothing left after the cleaning counts as no token: the fetch wrapper is still
    // there, but no value is assigned.
    EXPECT_TRUE(tokenAndFetchScript(QStringLiteral("'\" "), kService).contains("window.fetch"));
    EXPECT_FALSE(tokenAndFetchScript(QStringLiteral("'\" "), kService).contains("__amTok = '"));
    // A page already open may hold an earlier token, so having none must be written as null, not
    // left out.
    EXPECT_TRUE(applyTokenScript(std::nullopt, kService).contains("window.__amTok = null"));
    EXPECT_TRUE(
        applyTokenScript(QStringLiteral("a b"), kService).contains("window.__amTok = 'ab'"));
}

TEST(EditorPageFiles, DeliveryKeepsToTheSizeLimitAndTypes)
{
    QTemporaryDir dir;
    const auto make = [&](const QString& name, qint64 size) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.resize(size); // sparse: the limit is checked before anything is read
        return file.fileName();
    };
    const QString a = make("a.pdf", 50'000'000), b = make("b.pdf", 50'000'000);
    EXPECT_FALSE(fileItems({a, b}));
    // When no file can be delivered, the answer is no list at all and not an empty one. A missing
    // file among others, as below, is skipped and the rest still go.
    EXPECT_FALSE(fileItems({make("empty.pdf", 0)}));
    EXPECT_FALSE(fileItems({dir.filePath("missing.pdf")}));

    // The limit is for the sum of the sizes, here 6 + 4 = 10 bytes.
    const QString pdf = make("small.pdf", 6), odd = make("data.zzqq", 4);
    // Exactly at the limit is delivered; one byte more is not.
    EXPECT_TRUE(fileItems({pdf, odd}, 10));
    EXPECT_FALSE(fileItems({pdf, odd}, 9));
    const std::optional<QJsonArray> items = fileItems({pdf, dir.filePath("gone.pdf"), odd});
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2);
    EXPECT_EQ((*items)[0]["name"].toString(), "small.pdf");
    EXPECT_EQ((*items)[0]["type"].toString(), "application/pdf");
    // Six zero bytes are 48 bits, or eight groups of six, and Base64 writes a zero group as A.
    EXPECT_EQ((*items)[0]["b64"].toString(), "AAAAAAAA");
    EXPECT_EQ((*items)[1]["type"].toString(), "application/octet-stream");
    EXPECT_TRUE(deliveryScript(*items).contains("\"name\":\"small.pdf\""));
}

TEST(EditorPageNavigation, ToolPageStaysOthersGoOutOnlyWhenSafe)
{
    const QUrl page("http://127.0.0.1:4100/compress-pdf");
    struct Case {
        QString url;
        bool mainFrame;
        Navigation kind;
        Decision decision;
    };
    // In the main frame the kind matters: a clicked link to another path of the service opens
    // outside, while other navigation within the service stays, so a tool can move on to its next
    // step. A changed query leaves the path as it was and stays too. Frames inside the page may
    // load other sites.
    const std::vector<Case> cases = {
        {"http://127.0.0.1:4100/compress-pdf?step=2", true, Navigation::link, Decision::allow},
        {"http://127.0.0.1:4100/pricing", true, Navigation::link, Decision::openOutside},
        {"http://127.0.0.1:4100/other-step", true, Navigation::other, Decision::allow},
        {"https://elsewhere.example/", true, Navigation::other, Decision::openOutside},
        {"https://ads.example/frame", false, Navigation::other, Decision::allow},
        {"blob:http://127.0.0.1:4100/1", true, Navigation::link, Decision::allow},
        {"data:text/plain,hi", true, Navigation::link, Decision::allow},
        {"mailto:help@example.com", true, Navigation::link, Decision::openOutside},
        // Schemes that would start some other program are refused, not handed on.
        {"file:///etc/passwd", true, Navigation::link, Decision::cancel},
        {"smb://host/share", true, Navigation::link, Decision::cancel},
        {"javascript:alert(1)", true, Navigation::link, Decision::cancel},
        {"", true, Navigation::link, Decision::cancel},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decideNavigation(QUrl(c.url), c.mainFrame, c.kind, page), c.decision)
            << c.url.toStdString();

    // New windows are not judged by path: the service's own /x loads here, although a clicked link
    // to another path would open outside.
    EXPECT_EQ(decideNewWindow(QUrl("http://127.0.0.1:4100/x"), page), Decision::loadHere);
    EXPECT_EQ(decideNewWindow(QUrl("blob:http://127.0.0.1:4100/1"), page), Decision::loadHere);
    EXPECT_EQ(decideNewWindow(QUrl("https://docs.example/"), page), Decision::openOutside);
    EXPECT_EQ(decideNewWindow(QUrl("vnc://host"), page), Decision::cancel);
}

TEST(EditorDownloads, NameIsItsLastComponentMadeSafeAndNumbered)
{
    QTemporaryDir dir;
    const auto at = [&](const QString& name) { return dir.filePath(name); };
    // Slashes and backslashes both separate components. A leading dot is dropped, so ".bashrc"
    // becomes "bashrc"; "/etc/" ends in an empty component and ".." has nothing left, so both fall
    // back to "download".
    EXPECT_EQ(editorDownloadPath(dir.path(), "report.pdf"), at("report.pdf"));
    EXPECT_EQ(editorDownloadPath(dir.path(), "../../.bashrc"), at("bashrc"));
    EXPECT_EQ(editorDownloadPath(dir.path(), "C:\\Users\\x\\out.pdf"), at("out.pdf"));
    EXPECT_EQ(editorDownloadPath(dir.path(), "/etc/"), at("download"));
    EXPECT_EQ(editorDownloadPath(dir.path(), ".."), at("download"));

    // The temporary QFile creates an empty file and closes it at the end of the statement; that
    // the file exists is enough to take the name. Numbers start at 2 and go before the extension,
    // or at the end when there is none.
    QFile(at("report.pdf")).open(QIODevice::WriteOnly);
    EXPECT_EQ(editorDownloadPath(dir.path(), "report.pdf"), at("report 2.pdf"));
    // A download still running holds its name too.
    EXPECT_EQ(editorDownloadPath(dir.path(), "report.pdf", {at("report 2.pdf")}),
              at("report 3.pdf"));
    QFile(at("notes")).open(QIODevice::WriteOnly);
    EXPECT_EQ(editorDownloadPath(dir.path(), "notes"), at("notes 2"));
}

// A window host that records what the windows asked of it.
class FakeHost : public EditorWebHost {
public:
    explicit FakeHost(const EditorWebSetup& setup) : setup(setup), widget(new QWidget) {}
    QWidget* window() override { return widget; }
    QUrl page() const override { return setup.page; }
    // The token a window opens with is in setup.token, so this list starts with the second one.
    void applyToken(const std::optional<QString>& token) override { tokens.push_back(token); }
    void deliverFiles(const QStringList& files) override { delivered.push_back(files); }

    EditorWebSetup setup;
    QWidget* widget;
    std::vector<std::optional<QString>> tokens;
    std::vector<QStringList> delivered;
};

TEST(EditorWindowsTest, OneWindowPerToolWithAFreshTokenEachTime)
{
    EditorWindows& windows = EditorWindows::shared();
    std::vector<std::unique_ptr<FakeHost>> hosts;
    // The factory hands out a plain pointer and the vector keeps ownership. Each host sits in a
    // unique_ptr so that its address stays the same when the vector grows.
    windows.setFactory([&](const EditorWebSetup& setup) {
        hosts.push_back(std::make_unique<FakeHost>(setup));
        return hosts.back().get();
    });
    // Counts the requests: 1 for the first open, 2 and 3 for the repeats, 4 for refreshTokens. The
    // number in a token thus shows that it was asked for anew.
    int asked = 0;
    windows.setToken([&asked]() -> QCoro::Task<std::optional<QString>> {
        co_return QStringLiteral("access-%1").arg(++asked);
    });
    Tool tool;
    tool.slug = "edit-pdf";
    tool.name = "Edit PDF";

    windows.open(tool, {"/tmp/a.pdf"});
    ASSERT_TRUE(test::waitUntil([&] { return windows.host("edit-pdf"); }));
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0]->setup.token, "access-1");
    EXPECT_EQ(hosts[0]->setup.pending, QStringList{"/tmp/a.pdf"});
    EXPECT_TRUE(hosts[0]->setup.page.path().endsWith("/edit-pdf"));
    EXPECT_EQ(hosts[0]->widget->windowTitle(), "Edit PDF");
    EXPECT_TRUE(hosts[0]->delivered.empty()); // the page delivers them after its first load

    // Opening again reuses the window: a new token and the new files, no new page.
    windows.open(tool, {"/tmp/b.pdf"});
    ASSERT_TRUE(test::waitUntil([&] { return !hosts[0]->tokens.empty(); }));
    EXPECT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0]->tokens.back(), "access-2");
    ASSERT_EQ(hosts[0]->delivered.size(), 1u);
    EXPECT_EQ(hosts[0]->delivered[0], QStringList{"/tmp/b.pdf"});
    // Without files the window gets a new token but no delivery, not even an empty one.
    windows.open(tool, {});
    ASSERT_TRUE(test::waitUntil([&] { return hosts[0]->tokens.size() == 2; }));
    EXPECT_EQ(hosts[0]->delivered.size(), 1u);

    windows.refreshTokens();
    ASSERT_TRUE(test::waitUntil([&] { return hosts[0]->tokens.size() == 3; }));
    EXPECT_EQ(hosts[0]->tokens.back(), "access-4");

    // Closing forgets the window; the next open makes a new one.
    hosts[0]->widget->close();
    ASSERT_TRUE(test::waitUntil([&] { return !windows.host("edit-pdf"); }));
    windows.open(tool, {});
    ASSERT_TRUE(test::waitUntil([&] { return hosts.size() == 2; }));
    hosts[1]->widget->close();
    // The window should be forgotten before hosts goes out of scope, and the two functions are
    // reset because they refer to this test's locals.
    test::waitUntil([&] { return !windows.host("edit-pdf"); });
    windows.setFactory({});
    windows.setToken({});
}

// The document written out for a tool's window is a copy of the person's file made for it: it
// goes with the window, and at once when no window opens. Their own files stay.
TEST(EditorWindowsTest, TheCopyMadeForAWindowGoesWithIt)
{
    QTemporaryDir dir;
    const auto make = [&](const QString& name) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return file.fileName();
    };
    const QString copy = make("copy.pdf");
    const QString own = make("theirs.pdf");
    EditorWindows& windows = EditorWindows::shared();
    std::vector<std::unique_ptr<FakeHost>> hosts;
    windows.setFactory([&](const EditorWebSetup& setup) {
        hosts.push_back(std::make_unique<FakeHost>(setup));
        return hosts.back().get();
    });
    windows.setToken([]() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("t"); });
    Tool tool;
    tool.slug = "compare-pdf";
    tool.name = "Compare";

    // The third list names the files to delete with the window. The file own is handed to the page
    // but not named there, so it survives.
    windows.open(tool, {copy, own}, {copy});
    ASSERT_TRUE(test::waitUntil([&] { return windows.host("compare-pdf"); }));
    EXPECT_TRUE(QFile::exists(copy)); // the page still reads it
    hosts[0]->widget->close();
    ASSERT_TRUE(test::waitUntil([&] { return !QFile::exists(copy); }));
    EXPECT_TRUE(QFile::exists(own));

    // No web view to open a window with: nothing keeps the copy.
    const QString second = make("second.pdf");
    // With a null host there is no window whose closing could trigger the deletion, so it has to
    // follow from open itself.
    windows.setFactory([](const EditorWebSetup&) -> EditorWebHost* { return nullptr; });
    windows.open(tool, {second}, {second});
    EXPECT_TRUE(test::waitUntil([&] { return !QFile::exists(second); }));
    windows.setFactory({});
    windows.setToken({});
}

} // namespace
