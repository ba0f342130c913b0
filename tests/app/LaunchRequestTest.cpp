/*
 * Pins down how command-line words turn into a LaunchRequest and how that request survives a trip
 * through JSON. Expected requests are built in one call to make and compared whole with the parsed
 * one, so a case covers the fields that should stay empty as well as those that are filled.
 * Parsing is given its working folder as an argument, which lets most cases use made-up paths.
 */
#include "app/LaunchRequest.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace parvel;

namespace {

LaunchRequest make(LaunchRequest::Verb verb, QStringList files, QStringList urls = {},
                   std::optional<QString> userData = std::nullopt, bool hidden = false)
{
    LaunchRequest r;
    r.verb = verb;
    r.files = files;
    r.urls = urls;
    r.userData = userData;
    r.hidden = hidden;
    return r;
}

} // namespace

TEST(LaunchRequest, ArgumentsBecomeAVerbWithAbsolutePathsAndURLs)
{
    using V = LaunchRequest::Verb;
    struct Case {
        QStringList args;
        LaunchRequest expected;
    };
    // Relative names resolve against /w/d, so ../b.PDF becomes /w/b.PDF. A bare --run leaves
    // userData unset while --run= sets it to an empty string, and the two must stay distinct.
    const Case cases[] = {
        {{}, make(V::Open, {})},
        {{"a.pdf", "../b.PDF", "/abs/c.pdf"}, make(V::Open, {"/w/d/a.pdf", "/w/b.PDF", "/abs/c.pdf"})},
        {{"file:///tmp/with%20space.pdf"}, make(V::Open, {"/tmp/with space.pdf"})},
        {{"parvel://signin?code=1&state=x", "a.pdf"},
         make(V::Open, {"/w/d/a.pdf"}, {"parvel://signin?code=1&state=x"})},
        {{"--compress", "a.pdf", "b.pdf"}, make(V::Compress, {"/w/d/a.pdf", "/w/d/b.pdf"})},
        {{"--run=q:translate", "a.pdf"}, make(V::Run, {"/w/d/a.pdf"}, {}, QString("q:translate"))},
        {{"--run", "a.pdf"}, make(V::Run, {"/w/d/a.pdf"})},
        {{"--run=", "a.pdf"}, make(V::Run, {"/w/d/a.pdf"}, {}, QString(""))},
        {{"--combine", "a.pdf", "x.png"}, make(V::Combine, {"/w/d/a.pdf", "/w/d/x.png"})},
        {{"--new-from-selection"}, make(V::NewFromSelection, {})},
        {{"--new-tab"}, make(V::NewTab, {})},
        {{"--hidden"}, make(V::Open, {}, {}, std::nullopt, true)},
        {{"--", "--compress"}, make(V::Open, {"/w/d/--compress"})},
        {{"--bogus", "a.pdf"}, make(V::Open, {"/w/d/a.pdf"})},
        // Only the file-manager actions are taken; the file still opens.
        {{"--run=q:anything", "a.pdf"}, make(V::Run, {"/w/d/a.pdf"})},
        {{"--run=sign", "a.pdf"}, make(V::Run, {"/w/d/a.pdf"}, {}, QString("sign"))},
    };
    for (const Case& c : cases) {
        const LaunchRequest got = parseLaunchArguments(c.args, "/w/d");
        EXPECT_EQ(got, c.expected) << c.args.join(' ').toStdString() << " -> "
                                   << got.toJson().toStdString();
    }
    // In the table the refused action gives the same request as a bare --run, so the warning is
    // what tells them apart.
    QStringList warnings;
    parseLaunchArguments({"--run=q:anything"}, "/w/d", &warnings);
    EXPECT_EQ(warnings, QStringList{"Unknown action q:anything was refused."});
}

TEST(LaunchRequest, AFileWhoseNameLooksLikeAURLStaysAFile)
{
    // The part before the colon reads like a URL scheme, so the file is created first, in the
    // folder the name resolves against.
    const QString dir = test::homeDir();
    QFile f(dir + "/notes:v2.pdf");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_EQ(parseLaunchArguments({"notes:v2.pdf"}, dir).files, QStringList{dir + "/notes:v2.pdf"});
}

TEST(LaunchRequest, TravelsAsJsonAndRefusesRelativePaths)
{
    const LaunchRequest r = make(LaunchRequest::Verb::Run, {"/a b/c.pdf"}, {"parvel://x"},
                                 QString("sign"), true);
    EXPECT_EQ(LaunchRequest::fromJson(r.toJson()), r);
    // fromJson is given no folder to resolve c.pdf against, so it refuses the whole request.
    EXPECT_FALSE(LaunchRequest::fromJson(R"({"verb":"open","files":["c.pdf"]})"));
    EXPECT_FALSE(LaunchRequest::fromJson(R"({"verb":"erase","files":[]})"));
    EXPECT_FALSE(LaunchRequest::fromJson("not json"));
}
