/*
 * Checks the plain functions between what a person enters and what the engine works with: option
 * texts become typed JSON, input paths a job object, failure codes sentences, page lists indices,
 * and proposed file names usable ones. No worker is started and no file is written; each test
 * compares results for fixed values. Refusals matter as much as conversions: a bad page list must
 * throw a ToolFailure with its code, while an unreadable number is passed on as text.
 */
#include "engine/EngineProtocol.h"
#include "engine/FailureText.h"
#include "engine/ToolJob.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace parvel;

// Ranges and numbers become JSON numbers, a checkbox becomes a bool and text stays text, so "5"
// for pages is not turned into a number. What can't be converted isn't dropped: "two" under a
// number option stays a string.
TEST(EngineProtocol, OptionValuesFollowTheOptionTypes)
{
    std::vector<ToolOption> options(4);
    options[0].key = QStringLiteral("dpi");
    options[0].type = QStringLiteral("range");
    options[1].key = QStringLiteral("every");
    options[1].type = QStringLiteral("number");
    options[2].key = QStringLiteral("grayscale");
    options[2].type = QStringLiteral("checkbox");
    options[3].key = QStringLiteral("pages");
    options[3].type = QStringLiteral("text");
    const QJsonObject values =
        engineOptionValues({{QStringLiteral("dpi"), QStringLiteral("80")},
                            {QStringLiteral("every"), QStringLiteral("two")},
                            {QStringLiteral("grayscale"), QStringLiteral("TRUE")},
                            {QStringLiteral("pages"), QStringLiteral("5")},
                            {QStringLiteral("stranger"), QStringLiteral("1")}},
                           options);
    EXPECT_EQ(values.value(QStringLiteral("dpi")), QJsonValue(80.0));
    EXPECT_EQ(values.value(QStringLiteral("every")), QJsonValue(QStringLiteral("two")));
    // Case matters here: "TRUE" in capitals counts as unticked.
    EXPECT_EQ(values.value(QStringLiteral("grayscale")), QJsonValue(false));
    EXPECT_EQ(values.value(QStringLiteral("pages")), QJsonValue(QStringLiteral("5")));
    // A key that no option describes has no type to follow and goes through as a string.
    EXPECT_EQ(values.value(QStringLiteral("stranger")), QJsonValue(QStringLiteral("1")));
    EXPECT_EQ(values.size(), 5); // options missing from the values are not added
}

TEST(EngineProtocol, JobObjectNamesTheInputsAndTheirTypes)
{
    const QJsonObject job =
        engineJobObject(QStringLiteral("j1"), QStringLiteral("merge-pdf"),
                        {QStringLiteral("/tmp/a/One.pdf"), QStringLiteral("/tmp/b/photo.JPG"),
                         QStringLiteral("/tmp/c/blob")},
                        QJsonObject{{QStringLiteral("bookmarks"), true}});
    EXPECT_EQ(job.value(QStringLiteral("id")).toString(), QStringLiteral("j1"));
    EXPECT_EQ(job.value(QStringLiteral("slug")).toString(), QStringLiteral("merge-pdf"));
    const QJsonArray files = job.value(QStringLiteral("files")).toArray();
    ASSERT_EQ(files.size(), 3);
    EXPECT_EQ(files[0].toObject().value(QStringLiteral("name")).toString(),
              QStringLiteral("One.pdf"));
    EXPECT_EQ(files[0].toObject().value(QStringLiteral("type")).toString(),
              QStringLiteral("application/pdf"));
    // The suffix is compared without regard to case, and the third path, which has none, gets the
    // general binary type.
    EXPECT_EQ(files[1].toObject().value(QStringLiteral("type")).toString(),
              QStringLiteral("image/jpeg"));
    EXPECT_EQ(files[2].toObject().value(QStringLiteral("type")).toString(),
              QStringLiteral("application/octet-stream"));
    EXPECT_TRUE(
        job.value(QStringLiteral("o")).toObject().value(QStringLiteral("bookmarks")).toBool());
}

TEST(EngineProtocol, FailureTexts)
{
    const QString password = QStringLiteral(
        "This file is password-protected. Remove the password first, or enter it in the options.");
    // A missing code and an empty one share the general sentence. Codes are matched by exact case,
    // so "AlreadySmall" is unknown and is quoted in the text.
    const std::pair<std::optional<QString>, QString> cases[] = {
        {std::nullopt, QStringLiteral("Something went wrong. Try again.")},
        {QString(), QStringLiteral("Something went wrong. Try again.")},
        {QStringLiteral("alreadySmall"),
         QStringLiteral("This file is already as small as it gets.")},
        {QStringLiteral("AlreadySmall"),
         QStringLiteral("It didn't work (AlreadySmall). Try again, or contact support.")},
        {QStringLiteral("encrypted"), password},
        {QStringLiteral("passwordRequired"), password},
        {QStringLiteral("wrongPassword"), QStringLiteral("That password didn't open the file.")},
        {QStringLiteral("unreadable"),
         QStringLiteral("This file looks damaged and couldn't be read.")},
        {QStringLiteral("timeout"),
         QStringLiteral("This took too long. Try a smaller file, or fewer files at once.")},
        {QStringLiteral("signIn"),
         QStringLiteral("Part of this tool runs on our server. Sign in to use it.")},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(failureText(code), text) << code.value_or(QStringLiteral("(none)")).toStdString();

    // The engine's own codes are worded, and a tool without a password option doesn't send the
    // person to its options.
    EXPECT_EQ(failureText(QStringLiteral("textRequired")),
              QStringLiteral("Type the text to use in the options first."));
    // The second argument tells whether the tool has a password option; leaving it out gives the
    // same text as true.
    EXPECT_EQ(failureText(QStringLiteral("passwordRequired"), false),
              QStringLiteral("This file is password-protected. Remove the password first."));
    EXPECT_EQ(failureText(QStringLiteral("passwordRequired"), true), password);
    EXPECT_EQ(failureText(QStringLiteral("timeout"), false), failureText(QStringLiteral("timeout")));
}

// The text counts pages from 1 and the result counts from 0, in the order written, so a falling
// range comes out backwards.
TEST(EngineProtocol, PageLists)
{
    using V = std::vector<int>;
    EXPECT_EQ(parsePageList(QStringLiteral("1, 3, 5-7"), 8, false), (V{0, 2, 4, 5, 6}));
    // An open end runs to the last page: "8-" of 9 pages gives 7 and 8.
    EXPECT_EQ(parsePageList(QStringLiteral("2 - 3;8-"), 9, false), (V{1, 2, 7, 8}));
    EXPECT_EQ(parsePageList(QStringLiteral("3-1"), 3, false), (V{2, 1, 0}));
    EXPECT_EQ(parsePageList(QStringLiteral("-2"), 3, false), (V{0, 1}));
    // Blank text means all pages only when the last argument is true; the empty string below is
    // refused with false.
    EXPECT_EQ(parsePageList(QStringLiteral("  "), 3, true), (V{0, 1, 2}));
    for (const QString& bad : {QStringLiteral(""), QStringLiteral("0"), QStringLiteral("4"),
                               QStringLiteral("two"), QStringLiteral("1-9"), QStringLiteral("-")}) {
        try {
            parsePageList(bad, 3, false);
            // Reached only if nothing was thrown. It doesn't end the test, so the remaining texts
            // are still tried.
            ADD_FAILURE() << "accepted " << bad.toStdString();
        } catch (const ToolFailure& failure) {
            EXPECT_EQ(failure.code(), QStringLiteral("badPages"));
        }
    }
}

TEST(EngineProtocol, SafeOutputNames)
{
    const QString fallback = QStringLiteral("result-1");
    // Leading dots go, and separators and control characters turn into hyphens: "../../etc/passwd"
    // loses two dots and its three slashes become hyphens. If nothing is left, the fallback is
    // used.
    const std::pair<QString, QString> cases[] = {
        {QString(), fallback},
        {QStringLiteral("."), fallback},
        {QStringLiteral(".."), fallback},
        {QStringLiteral("..."), fallback},
        {QStringLiteral("../../etc/passwd"), QStringLiteral("-..-etc-passwd")},
        {QStringLiteral(".bashrc"), QStringLiteral("bashrc")},
        {QStringLiteral("a\\b\tc\u2028d.pdf"), QStringLiteral("a-b-c-d.pdf")},
        {QStringLiteral("Résumé – final.pdf"), QStringLiteral("Résumé – final.pdf")},
    };
    for (const auto& [name, safe] : cases)
        EXPECT_EQ(safeOutputName(name, fallback), safe) << name.toStdString();

    // 200 two-byte letters are 400 bytes: cut to 255 at a letter's edge, the extension kept.
    const QString longName =
        safeOutputName(QString(200, QChar(0xe9)) + QStringLiteral(".jpg"), fallback);
    EXPECT_LE(longName.toUtf8().size(), 255);
    // 125 letters are 250 bytes and ".jpg" is 4, so 254 is the most that fits; the lower bound
    // catches a cut that takes too much.
    EXPECT_GE(longName.toUtf8().size(), 250);
    EXPECT_TRUE(longName.endsWith(QStringLiteral(".jpg")));
    const QString emoji =
        safeOutputName(QString::fromUtf8("\xF0\x9F\x98\x80").repeated(80), fallback);
    EXPECT_LE(emoji.toUtf8().size(), 255);
    // Each emoji is four bytes in UTF-8 and a surrogate pair in the QString. 63 of them make 252
    // bytes, and a cut inside the next pair would leave a lone high surrogate at the end.
    EXPECT_FALSE(emoji.back().isHighSurrogate());
}
