/*
 * Tests how Parvel recognises AI apps, adds itself to their MCP configuration files, and builds
 * the command that starts its bridge. Most tests work in a temporary home: the list of known
 * clients is built from that home, the install call merges a `parvel` entry into a client's file,
 * and the found and connected checks then read the state back from disk. The writing tests mostly
 * go through Cursor's entry and compare exact bytes, parsed JSON and the ".bak" copy. The last two
 * tests cover shell quoting and the choice of the path under which Parvel can be started again.
 */
#include "MCPTestSupport.h"

#include "mcp/MCPBridge.h"
#include "mcp/MCPClients.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace parvel {
namespace {

// The space is deliberate: it forces quotes in a shell command, whereas the JSON must hold the
// path without any extra ones.
const QString kExecutable = QStringLiteral("/opt/Parvel Apps/parvel");

// A missing file and an empty one both give an empty result, so tests that care about the
// difference also check that the file exists.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Throws on invalid JSON, which fails the calling test. Comparing parsed values ignores layout and
// key order; tests that care about those compare the bytes.
nlohmann::json parsed(const QByteArray& text)
{
    return nlohmann::json::parse(text.toStdString());
}

// Makes the parent folders first and replaces earlier content. The file closes on return, so the
// code under test sees all the bytes.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class MCPClientsTest : public ::testing::Test {
protected:
    // A subfolder that the fixture doesn't create, so a test can start with no home at all.
    QString home() const { return m_dir.path() + QStringLiteral("/home"); }
    std::vector<MCPClients> clients() const
    {
        return knownMCPClients({home(), home() + QStringLiteral("/.config"), kExecutable});
    }
    // Relies on the order of the list, which KnowsThreeAppsAtTheirLinuxPlaces pins down.
    MCPClients cursor() const { return clients()[1]; }
    QString cursorConfig() const { return home() + QStringLiteral("/.cursor/mcp.json"); }

    QTemporaryDir m_dir;
};

TEST_F(MCPClientsTest, KnowsThreeAppsAtTheirLinuxPlaces)
{
    const std::vector<MCPClients> list = clients();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "Claude");
    EXPECT_EQ(list[0].configPath, home() + "/.config/Claude/claude_desktop_config.json");
    EXPECT_TRUE(list[0].command.isEmpty());
    EXPECT_EQ(list[1].name, "Cursor");
    EXPECT_EQ(list[1].configPath, home() + "/.cursor/mcp.json");
    EXPECT_TRUE(list[1].command.isEmpty());
    EXPECT_EQ(list[2].name, "Claude Code");
    // With no configuration file to edit, this client carries a command for the person to run; for
    // the other two it is the reverse.
    EXPECT_EQ(list[2].configPath, std::nullopt);
    // value(0) gives an empty string for an empty list, so a missing path shows up as a failed
    // comparison and not as a crash.
    EXPECT_EQ(list[2].appPaths.value(0), home() + "/.local/bin/claude");
    EXPECT_EQ(list[2].command,
              "claude mcp add --scope user parvel -- \"/opt/Parvel Apps/parvel\" --mcp");
}

TEST_F(MCPClientsTest, FoundByTheAppOrItsConfigurationFile)
{
    const QString app = m_dir.path() + QStringLiteral("/Some.app");
    const QString config = m_dir.path() + QStringLiteral("/conf/mcp.json");
    struct Case {
        const char* what;
        MCPClients client;
        bool makeApp, makeConfig, found;
    };
    // Either sign is enough: the app's place existing, or its configuration file. A client without
    // a configuration path depends on the app alone, and with no places listed it can't be found.
    const Case cases[] = {
        {"command client, no place", {"Code", std::nullopt, {}, "x"}, false, false, false},
        {"command client installed", {"Code", std::nullopt, {app}, "x"}, true, false, true},
        {"nothing there", {"A", config, {app}, {}}, false, false, false},
        {"app present", {"A", config, {app}, {}}, true, false, true},
        {"configuration only", {"A", config, {app}, {}}, false, true, true},
        {"no config path", {"A", std::nullopt, {app}, {}}, false, false, false},
    };
    for (const Case& c : cases) {
        // The cases share the same two paths, so what the previous case made has to go first.
        QDir(app).removeRecursively();
        QFile::remove(config);
        if (c.makeApp)
            QDir().mkpath(app);
        if (c.makeConfig)
            writeBytes(config, "{}");
        EXPECT_EQ(isClientFound(c.client), c.found) << c.what;
    }
    // Claude Code is found where its installer puts it, or on the search path, and only there.
    const QString home = m_dir.path() + QStringLiteral("/home");
    const MCPClientPlaces places{home, home + QStringLiteral("/.config"), QStringLiteral("/p")};
    // A copy installed on the machine running the tests would make the client count as found, so
    // the negative check runs only where neither system path exists.
    if (!QFileInfo::exists("/usr/local/bin/claude") && !QFileInfo::exists("/usr/bin/claude")) {
        EXPECT_FALSE(isClientFound(knownMCPClients(places)[2]));
    }
    // The file isn't marked executable: its presence is enough to be found.
    writeBytes(home + QStringLiteral("/.local/bin/claude"), "#!/bin/sh\n");
    EXPECT_TRUE(isClientFound(knownMCPClients(places)[2]));
    const QString elsewhere = m_dir.path() + QStringLiteral("/npm/bin/claude");
    writeBytes(elsewhere, "#!/bin/sh\n");
    // With the installer's copy gone, the path passed as the fourth field is the one left inside
    // the test's folder.
    QFile::remove(home + QStringLiteral("/.local/bin/claude"));
    EXPECT_TRUE(isClientFound(
        knownMCPClients({places.home, places.configHome, places.executable, elsewhere})[2]));
}

TEST_F(MCPClientsTest, ConnectedOnlyWithAParvelServerInAnObject)
{
    struct Case {
        const char* content; // nullptr: no file
        bool connected;
    };
    // What counts is the key `parvel` inside an object `mcpServers` at the top level. Its value
    // isn't judged, so null or a command for another program still counts as connected. A list at
    // either level doesn't count, even when it holds the right names.
    const Case cases[] = {
        {nullptr, false},
        {"", false},
        {"{broken", false},
        {R"([{"mcpServers": {"parvel": {}}}])", false},
        {R"({"mcpServers": [{"parvel": {}}]})", false},
        {R"({"mcpServers": {"other": {"command": "x"}}})", false},
        {R"({"mcpServers": {"parvel": null}})", true},
        {R"({"mcpServers": {"parvel": {"command": "/somewhere/else"}}})", true},
    };
    for (const Case& c : cases) {
        // Removes the previous case's file, so that the nullptr case really has none.
        QFile::remove(cursorConfig());
        if (c.content)
            writeBytes(cursorConfig(), c.content);
        EXPECT_EQ(isClientConnected(cursor()), c.connected) << (c.content ? c.content : "none");
    }
    // Claude Code has no configuration path, so there is no file that could show a connection.
    EXPECT_FALSE(isClientConnected(clients()[2]));
}

TEST_F(MCPClientsTest, ConnectingWithoutAFileCreatesItsFoldersAndNoBackup)
{
    ASSERT_FALSE(QFileInfo::exists(home()));
    installInClientConfig(cursor(), kExecutable);
    // Compared as bytes to fix the layout: two spaces per level, keys in sorted order, the path's
    // slashes unescaped and no newline after the last brace.
    EXPECT_EQ(readBytes(cursorConfig()), QByteArray(R"({
  "mcpServers" : {
    "parvel" : {
      "args" : [
        "--mcp"
      ],
      "command" : "/opt/Parvel Apps/parvel"
    }
  }
})"));
    EXPECT_FALSE(QFileInfo::exists(cursorConfig() + ".bak"));
    EXPECT_TRUE(isClientConnected(cursor()));
}

TEST_F(MCPClientsTest, MergesIntoAFileWithOtherServersAndKeepsTheOldBytes)
{
    // Odd layout on purpose: the copy must keep it byte for byte.
    const QByteArray before = R"({"zeta": 1,   "theme": {"b": "x/y", "a": [1, 2.5]},
 "mcpServers": {"files": {"command": "npx", "args": ["-y", "files"], "env": {"TOKEN": "s3cret"}},
   "parvel": {"command": "/old/parvel", "args": ["--mcp"], "env": {"A": "B"}}}})";
    writeBytes(cursorConfig(), before);
    // Only the owner flags are set here, but Qt also reports the User flags for whoever runs the
    // test, which is why four flags are expected of the copy below.
    QFile::setPermissions(cursorConfig(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    installInClientConfig(cursor(), kExecutable);

    const nlohmann::json after = parsed(readBytes(cursorConfig()));
    // The old `parvel` entry is replaced as a whole and not merged: its path changes and its `env`
    // disappears. The neighbouring server and the unrelated top-level keys keep their values,
    // numbers such as 2.5 included.
    const nlohmann::json expected = parsed(R"({
        "mcpServers": {
            "files": {"args": ["-y", "files"], "command": "npx", "env": {"TOKEN": "s3cret"}},
            "parvel": {"args": ["--mcp"], "command": "/opt/Parvel Apps/parvel"}},
        "theme": {"a": [1, 2.5], "b": "x/y"},
        "zeta": 1})");
    EXPECT_EQ(after, expected);
    // Keys sorted at every level, " : " between key and value, "/" not escaped.
    const QByteArray text = readBytes(cursorConfig());
    EXPECT_TRUE(text.startsWith("{\n  \"mcpServers\" : {\n    \"files\" : {\n      \"args\" : ["));
    EXPECT_TRUE(text.contains("\"b\" : \"x/y\""));

    EXPECT_EQ(readBytes(cursorConfig() + ".bak"), before);
    // The copy carries the other servers' secrets, so it is no more readable than the original.
    EXPECT_EQ(QFile::permissions(cursorConfig() + ".bak"),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                  QFileDevice::WriteUser);
}

TEST_F(MCPClientsTest, EmptyFileAndServerListAreReplaced)
{
    // An empty file is treated like a missing one: it is filled in, and no copy is made because
    // there are no bytes to keep.
    writeBytes(cursorConfig(), "");
    installInClientConfig(cursor(), kExecutable);
    EXPECT_FALSE(QFileInfo::exists(cursorConfig() + ".bak"));
    EXPECT_TRUE(isClientConnected(cursor()));

    // A server list that is not an object can't hold a named entry, so it gives way to a new
    // object and "a" is dropped. The key beside it stays.
    writeBytes(cursorConfig(), R"({"mcpServers": ["a"], "keep": true})");
    installInClientConfig(cursor(), kExecutable);
    EXPECT_EQ(parsed(readBytes(cursorConfig())),
              parsed(R"({"keep": true, "mcpServers": {"parvel": {"args": ["--mcp"],
                             "command": "/opt/Parvel Apps/parvel"}}})"));
}

TEST_F(MCPClientsTest, ALinkedConfigurationIsWrittenThroughTheLink)
{
    // Kept in a dotfiles folder and linked into place: the link must stay a link.
    const QString target = m_dir.path() + "/dotfiles/mcp.json";
    writeBytes(target, R"({"mcpServers": {"other": {}}})");
    QDir().mkpath(QFileInfo(cursorConfig()).absolutePath());
    ASSERT_TRUE(QFile::link(target, cursorConfig()));
    installInClientConfig(cursor(), kExecutable);
    // Replacing the file at the link's own path would leave a plain file there and the dotfiles
    // copy out of date. Both halves are checked: the link remains, and the target holds the new
    // entry.
    EXPECT_TRUE(QFileInfo(cursorConfig()).isSymLink());
    EXPECT_EQ(parsed(readBytes(target)),
              parsed(R"({"mcpServers": {"other": {}, "parvel": {"args": ["--mcp"],
                         "command": "/opt/Parvel Apps/parvel"}}})"));
}

TEST_F(MCPClientsTest, AFileItCanNotReadAsAnObjectIsRefusedAndLeftAlone)
{
    struct Case {
        const char* what;
        QByteArray content;
    };
    // The first two are valid JSON with something other than an object on top. The others don't
    // parse: one is cut short, one has a comment, and one holds the bytes FF and FE, which can't
    // occur in UTF-8.
    const Case cases[] = {
        {"list", R"([{"mcpServers": {}}])"},    {"text", R"("hello")"},
        {"broken", R"({"mcpServers": {"a": )"}, {"comments", "// mine\n{\"mcpServers\": {}}"},
        {"not UTF-8", "{\"a\": \"\xff\xfe\"}"},
    };
    for (const Case& c : cases) {
        // Clears any leftover copy, so that the check at the end speaks for this case alone.
        QFile::remove(cursorConfig() + ".bak");
        writeBytes(cursorConfig(), c.content);
        try {
            installInClientConfig(cursor(), kExecutable);
            // Reached when the call returns without throwing, which would mean that the bad file
            // was accepted.
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const MCPFailure& failure) {
            EXPECT_EQ(failure.message(),
                      "Cursor's settings file isn't valid JSON: Parvel didn't change it.")
                << c.what;
        }
        // A refusal must come before anything is written: the bytes are the same and no copy has
        // appeared.
        EXPECT_EQ(readBytes(cursorConfig()), c.content) << c.what;
        EXPECT_FALSE(QFileInfo::exists(cursorConfig() + ".bak")) << c.what;
    }

    // Something that can't be read at all is not taken for a missing file.
    QFile::remove(cursorConfig());
    // Puts a folder where the file should be, so the path exists but can't be opened as a file.
    // Its subfolder shows afterwards that nothing was cleared away to make room.
    QDir().mkpath(cursorConfig() + "/inside");
    EXPECT_THROW(installInClientConfig(cursor(), kExecutable), MCPFailure);
    EXPECT_TRUE(QFileInfo::exists(cursorConfig() + "/inside"));
}

TEST_F(MCPClientsTest, AFolderThatCanNotBeMadeFailsWithTheSystemsWords)
{
    // A file in the place of a parent folder stops the folder from being made even for root, whom
    // permission bits wouldn't stop.
    writeBytes(home() + "/blocker", "a file where a folder should be");
    const MCPClients client{"Claude", home() + "/blocker/Claude/config.json", {}, {}};
    try {
        installInClientConfig(client, kExecutable);
        ADD_FAILURE() << "accepted";
    } catch (const Failure& failure) {
        // The wording comes from the system and can vary, so only its presence is checked.
        EXPECT_FALSE(failure.message().isEmpty());
    }
    EXPECT_EQ(readBytes(home() + "/blocker"), "a file where a folder should be");
}

TEST_F(MCPClientsTest, CommandsSurviveTheShell)
{
    struct Case {
        QString path;
        QString quoted;
        QString bridge;
    };
    // shellQuoted puts quotes around every path here, while bridgeCommand leaves a plain one bare.
    // Double quotes serve for spaces and apostrophes. A path with characters that stay special
    // inside them, such as "$", a backquote or a backslash, gets single quotes, where an
    // apostrophe is written by closing the quotes, adding an escaped one and opening them again:
    // it's becomes 'it'\''s'.
    const Case cases[] = {
        {"/usr/bin/parvel", "\"/usr/bin/parvel\"", "/usr/bin/parvel --mcp"},
        {"/home/me/My Apps/Parvel.AppImage", "\"/home/me/My Apps/Parvel.AppImage\"",
         "\"/home/me/My Apps/Parvel.AppImage\" --mcp"},
        {"/home/me/it's/parvel", "\"/home/me/it's/parvel\"", "\"/home/me/it's/parvel\" --mcp"},
        {"/tmp/$(touch x)/`id`/p", "'/tmp/$(touch x)/`id`/p'", "'/tmp/$(touch x)/`id`/p' --mcp"},
        {"/tmp/it's \"$HOME\"!/p", "'/tmp/it'\\''s \"$HOME\"!/p'",
         "'/tmp/it'\\''s \"$HOME\"!/p' --mcp"},
        {"/tmp/a\\b;c&d/p", "'/tmp/a\\b;c&d/p'", "'/tmp/a\\b;c&d/p' --mcp"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shellQuoted(c.path), c.quoted) << c.path.toStdString();
        EXPECT_EQ(bridgeCommand(c.path), c.bridge) << c.path.toStdString();
        // The shell itself reads each command back to the one path and "--mcp".
        for (const QString& command : {c.bridge, QStringLiteral("claude mcp add --scope user "
                                                                "parvel -- ") +
                                                     c.quoted + QStringLiteral(" --mcp")}) {
            QByteArray out;
            // The command is passed to printf as arguments, so it is split and unquoted by the
            // shell but not run. printf repeats its format for each word, giving one word per
            // line, and the final "sh" only fills $0.
            ASSERT_EQ(test::runTool("/bin/sh", {"-c", "printf '%s\\n' " + command, "sh"}, &out), 0);
            // Only the end is compared, because the longer command prints its leading words first.
            // A path split at its space would put a line break inside the expected text and fail.
            EXPECT_TRUE(out.endsWith(c.path.toUtf8() + "\n--mcp\n")) << out.toStdString();
        }
    }
}

TEST(MCPExecutable, AnAppImageIsNamedByItsOwnFile)
{
    QTemporaryDir dir;
    const QString image = dir.path() + QStringLiteral("/Parvel.AppImage");
    // Creates an empty file, since an image path counts only if something exists there.
    QFile(image).open(QIODevice::WriteOnly);
    const QString mount = QStringLiteral("/tmp/.mount_ParvelAb12");
    struct Case {
        QString running, appImage, appDir, expected;
    };
    // The image's path is chosen when the running program lies inside the mount folder and the
    // image is an absolute path to an existing file; otherwise the running path is kept. The mount
    // folder goes away when the AppImage exits, so a path inside it would be of no use in a saved
    // configuration. A trailing slash on the folder makes no difference, but ".mount_ParvelAb12x"
    // is another folder although it begins with the same text.
    const Case cases[] = {
        {"/usr/bin/parvel", {}, {}, "/usr/bin/parvel"},
        {mount + "/usr/bin/parvel", image, mount, image},
        {mount + "/usr/bin/parvel", image, mount + "/", image},
        // Leftover variables from some other AppImage that started us.
        {"/usr/bin/parvel", image, mount, "/usr/bin/parvel"},
        {"/tmp/.mount_ParvelAb12x/parvel", image, mount, "/tmp/.mount_ParvelAb12x/parvel"},
        {mount + "/usr/bin/parvel", "relative.AppImage", mount, mount + "/usr/bin/parvel"},
        {mount + "/usr/bin/parvel", dir.path() + "/missing.AppImage", mount,
         mount + "/usr/bin/parvel"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(launchableExecutable(c.running, c.appImage, c.appDir), c.expected)
            << c.running.toStdString() << " " << c.appImage.toStdString();
}

} // namespace
} // namespace parvel
