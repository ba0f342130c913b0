// Share-link records and the pure functions over them: decoding, whether a link still works,
// the summary and meta lines, the "Send to" list and its check, the QR picture.
#include "cloud/JsonReader.h"
#include "sharing/ShareLinkItem.h"
#include "sharing/ShareLinkTexts.h"
#include "sharing/ShareLinks.h"

#include <QImage>

#include <gtest/gtest.h>

#include <qrencode.h>

using nlohmann::json;

namespace parvel {
namespace {

// Fixed locale and time zone for the text functions, so that expected words such as "until Mar 4,
// 2025" come out the same on whatever machine runs the tests.
const ShareLinkFormatting kUS{QStringLiteral("en_US"), QStringLiteral("UTC")};
const QString dot = QStringLiteral(" \u00B7 ");

// A complete link as the service would send it. Tests take a copy and erase or overwrite single
// keys. The end date has a fraction of a second and the last view a +01:00 offset, so one decode
// covers both forms.
json fullLink()
{
    return json{{"id", "sl-1"},
                {"url", "https://ambrel.test/s/sl-1"},
                {"kind", "pdf"},
                {"title", "Lease"},
                {"fileName", "Lease.pdf"},
                {"fileSize", 1234},
                {"listed", false},
                {"hasPassword", true},
                {"allowDownload", false},
                {"expiresAt", "2025-03-04T10:00:00.250Z"},
                {"maxDownloads", 5},
                {"downloads", 2},
                {"views", 3},
                {"lastViewedAt", "2025-03-01T09:30:00+01:00"},
                {"createdAt", "2025-02-25T10:00:00Z"},
                {"state", "ok"}};
}

// Decodes under the path "links[0]", as if the object were the first entry of a list. Errors put
// that path before the field name, which the failure table below relies on.
ShareLinkItem decoded(const json& object)
{
    return ShareLinkItem::decode(object, "links[0]");
}

// Reads an expected date. The format takes text with or without milliseconds, and the closing Z
// makes the result UTC.
QDateTime utc(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs);
}

TEST(ShareLinkRecords, DecodesEveryFieldAndDatesWithAndWithoutFractions)
{
    const ShareLinkItem item = decoded(fullLink());
    EXPECT_EQ(item.id, QStringLiteral("sl-1"));
    EXPECT_EQ(item.title, QStringLiteral("Lease"));
    EXPECT_EQ(item.fileSize, 1234);
    EXPECT_TRUE(item.hasPassword);
    EXPECT_FALSE(item.allowDownload);
    EXPECT_EQ(item.maxDownloads, 5);
    // The 250 ms must survive decoding; a reader that cut the fraction off would fail here.
    EXPECT_EQ(item.expiresAt, utc("2025-03-04T10:00:00.250Z"));
    // 09:30 at +01:00 is 08:30 UTC. QDateTime compares instants, so the offset the item keeps
    // makes no difference.
    EXPECT_EQ(item.lastViewedAt, utc("2025-03-01T08:30:00Z"));
    EXPECT_EQ(item.createdAt, utc("2025-02-25T10:00:00Z"));

    // The optional fields may be missing or null.
    json bare = fullLink();
    // The title is erased here and then put back as null, so this one object covers both ways of
    // being absent: null for the title, missing for the other five.
    for (const char* key : {"kind", "title", "fileName", "maxDownloads", "lastViewedAt", "state"})
        bare.erase(key);
    bare["title"] = nullptr;
    const ShareLinkItem least = decoded(bare);
    EXPECT_FALSE(least.title);
    EXPECT_FALSE(least.state);
    // With neither a title nor a file name left, the display name falls back to the address.
    EXPECT_EQ(least.displayName(), QStringLiteral("https://ambrel.test/s/sl-1"));
}

TEST(ShareLinkRecords, ARequiredFieldOrAStrictDateMissingFails)
{
    struct Case {
        const char* key;
        json value; // null: the key is removed
        // A piece of the error's detail, matched with contains(), so "date 2025" is enough for a
        // longer value.
        const char* why;
    };
    // Two sorts of failure: a field that is missing or of the wrong type is reported by its path,
    // while text that isn't a full date and time is reported by its value.
    const Case cases[] = {
        {"fileSize", nullptr, "links[0].fileSize"},
        {"listed", "yes", "links[0].listed"},
        {"views", nullptr, "links[0].views"},
        {"expiresAt", "2025-03-04", "date 2025-03-04"},     // no time part
        {"createdAt", "2025-03-04T10:00:00", "date 2025"},  // no zone
        {"expiresAt", 1741082400, "links[0].expiresAt"},    // a number
        {"lastViewedAt", "yesterday", "date yesterday"},    // optional, but present and wrong
    };
    for (const Case& c : cases) {
        json link = fullLink();
        // Null in the table means removal, so a row can't test a required key that is present with
        // a null value.
        if (c.value.is_null())
            link.erase(c.key);
        else
            link[c.key] = c.value;
        try {
            decoded(link);
            // Reached when decoding returns normally. An exception of another type isn't caught
            // below and fails the test as well.
            ADD_FAILURE() << c.key << " should not decode";
        } catch (const CloudDecodingError& error) {
            EXPECT_TRUE(error.detail().contains(QString::fromLatin1(c.why)))
                << error.detail().toStdString();
        }
    }
}

// A link works while two things hold: the given time is before its end, and its state is either
// missing or exactly "ok".
TEST(ShareLinkRecords, IsActiveUntilTheEndAndOnlyInOrder)
{
    ShareLinkItem item = decoded(fullLink());
    const QDateTime end = item.expiresAt;
    EXPECT_TRUE(item.isActive(end.addMSecs(-1)));
    EXPECT_FALSE(item.isActive(end)); // the instant it ends, it no longer works
    EXPECT_FALSE(item.isActive(end.addSecs(1)));
    // A service that sends no state leaves the decision to the clock alone.
    item.state.reset();
    EXPECT_TRUE(item.isActive(end.addDays(-1)));
    // The time is a full day before the end, so the state alone must turn each of these down. The
    // comparison is exact: "OK" in capitals doesn't pass for "ok".
    for (const char* state : {"expired", "revoked", "OK", ""}) {
        item.state = QString::fromLatin1(state);
        EXPECT_FALSE(item.isActive(end.addDays(-1))) << state;
    }
}

// webURL() is the gate in front of opening, copying and drawing. It gives a value for http and
// https with a host, and nothing for other schemes, a missing host or text that is no address.
TEST(ShareLinkRecords, OnlyWebAddressesAreOpenedCopiedOrDrawn)
{
    ShareLinkItem item = decoded(fullLink());
    const struct {
        const char* url;
        bool web;
    } cases[] = {{"https://ambrel.test/s/1", true}, {"http://127.0.0.1:4000/s/1", true},
                 {"file:///etc/passwd", false},     {"parvel://auth?code=1", false},
                 {"javascript:alert(1)", false},    {"https:///no-host", false},
                 {"not a link", false}};
    for (const auto& c : cases) {
        item.url = QString::fromLatin1(c.url);
        EXPECT_EQ(item.webURL().has_value(), c.web) << c.url;
    }
}

// The parts keep one order: who can find it, how long it lasts, what may be done with it and,
// last, the password.
TEST(ShareLinkRecords, SummaryLines)
{
    const std::optional<QDateTime> none;
    const QDateTime march4 = utc("2025-03-04T10:00:00Z");
    // An end date, when there is one, takes the place of the days. With hideDays and no date, the
    // time part is left out altogether rather than guessed.
    struct Case {
        bool listed, password, download;
        std::optional<QDateTime> until;
        int days;
        bool hideDays;
        QStringList parts;
    };
    // In the second row the link is listed and has a password, and still reads "Private": the
    // password wins. The third has the singular "1 day", while zero takes the plural.
    const Case cases[] = {
        {false, false, true, none, 7, false, {"Private", "7 days", "download allowed"}},
        {true, true, true, none, 7, false, {"Private", "7 days", "download allowed", "password"}},
        {true, false, true, none, 1, false, {"Public", "1 day", "download allowed"}},
        {false, false, false, none, 0, false, {"Private", "0 days", "view only"}},
        {false, true, false, none, 30, false, {"Private", "30 days", "view only", "password"}},
        // A made link: its end date, never its days.
        {true, false, false, march4, 0, true, {"Public", "until Mar 4, 2025", "view only"}},
        {false, false, true, none, 7, true, {"Private", "download allowed"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shareLinkSummary(c.listed, c.password, c.download, c.until, c.days, c.hideDays,
                                   kUS),
                  c.parts.join(dot));
}

// The current time is an argument, so the relative wording can be tested without waiting or
// reading the real clock.
TEST(ShareLinkRecords, MyLinksMetaLines)
{
    ShareLinkItem item = decoded(fullLink());
    // Two days before the end, so the link counts as active until the test says otherwise.
    const QDateTime now = item.expiresAt.addDays(-2);
    item.views = 1;
    item.downloads = 0;
    item.lastViewedAt = now.addDays(-1);
    EXPECT_EQ(shareLinkMetaLine(item, now, kUS),
              QStringList({"1 view", "0 downloads", "until Mar 4, 2025", "last opened yesterday"})
                  .join(dot));
    item.views = 12;
    item.downloads = 1;
    // Three hours and one minute ago, which is cut down to whole hours: "3 hours ago".
    item.lastViewedAt = now.addSecs(-3 * 3600 - 60);
    EXPECT_EQ(shareLinkMetaLine(item, now, kUS),
              QStringList({"12 views", "1 download", "until Mar 4, 2025",
                           "last opened 3 hours ago"})
                  .join(dot));
    // Ended, by the clock or by the service: "Expired"; never opened: no last part.
    item.lastViewedAt.reset();
    // The state is still "ok" here, so the clock alone makes the link "Expired".
    EXPECT_EQ(shareLinkMetaLine(item, item.expiresAt.addSecs(60), kUS),
              QStringList({"12 views", "1 download", "Expired"}).join(dot));
    // Now the reverse: the end is two days off, and the state alone ends the link.
    item.state = QStringLiteral("revoked");
    EXPECT_TRUE(shareLinkMetaLine(item, now, kUS).endsWith(QStringLiteral("Expired")));
}

// Separators in a row count as one cut and leave no empty pieces, so text made of separators gives
// an empty list. Other white space, such as a tab, stays inside its piece.
TEST(ShareLinkRecords, SplitEmailListCutsAtCommasSpacesSemicolonsAndLineFeedsOnly)
{
    const struct {
        const char* text;
        QStringList pieces;
    } cases[] = {
        {"a@x.io, b@y.io, c@z.io", {"a@x.io", "b@y.io", "c@z.io"}},
        {"a@x.io;;b@y.io;;c@z.io", {"a@x.io", "b@y.io", "c@z.io"}},
        {" ,;\n ", {}},
        {"a@x.io\nb@y.io", {"a@x.io", "b@y.io"}},
        // A CR is no separator, so CR LF leaves the CR on the first piece.
        {"a@x.io\r\nb@y.io", {"a@x.io\r", "b@y.io"}},
        {"a@x.io\tb@y.io", {"a@x.io\tb@y.io"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitEmailList(QString::fromLatin1(c.text)), c.pieces) << c.text;
}

// Blank text is valid, since sending by mail is optional. That includes a tab, though a tab is no
// separator. Otherwise each piece must be an address by itself, so one bad piece fails the whole
// text.
TEST(ShareLinkRecords, AddressesCheck)
{
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"", true},
        {"  \n\t ", true},
        {"ann@example.com", true},
        {"ann@example.com, bob@example.org", true},
        {"ann@example.com;bob@example.org", true},
        {" ann@example.com \n", true},
        {"ann@example", false},                         // no dot after "@"
        {"ann@example.c", false},                       // one letter after the last dot
        {"ann@example.c0m", false},                     // a digit there
        {"ann@example.com\tbob@example.org", false},    // a tab doesn't split
        {"Ann ann@example.com", false},                 // the name alone is tested
        {"ann@example.com\r\nbob@example.org", false},  // CR stays on the first address
        {"ann@@example.com", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shareLinkAddressesValid(QString::fromLatin1(c.text)), c.valid) << c.text;
}

// The picture is drawn at twice the density: 10 pixels a module at a ratio of 2.0 make 5 points a
// module on screen.
TEST(ShareLinkRecords, QRImageIsSquareTenPixelsAModuleAndHalfAsLargeInPoints)
{
    const QString address = QStringLiteral("https://ambrel.test/s/sl-1");
    const QImage image = ShareLinks::qrImage(address);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), image.height());
    EXPECT_EQ(image.devicePixelRatio(), 2.0);
    EXPECT_EQ(image.deviceIndependentSize(), QSizeF(image.size()) / 2);

    // The modules are the ones the encoder gives for the bytes at level M, each 10 × 10 pixels,
    // inside a one-module margin.
    const QByteArray bytes = address.toUtf8();
    // Version 0 lets the encoder choose the smallest code that fits. The result belongs to the
    // caller and has to be released with QRcode_free().
    QRcode* code = QRcode_encodeData(int(bytes.size()),
                                     reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                                     QR_ECLEVEL_M);
    ASSERT_TRUE(code);
    // One margin module on each side adds 2: a code 25 modules wide gives (25 + 2) × 10 = 270
    // pixels.
    EXPECT_EQ(image.width(), (code->width + 2) * 10);
    int wrong = 0;
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x) {
            // The encoder stores one byte a module, row after row. The lowest bit is the colour, 1
            // for dark; the other bits carry other information and must be masked off.
            const bool dark = code->data[y * code->width + x] & 1;
            // Opposite corners of the block show both a shift and a wrong module size. Module (0,
            // 0) is tested at pixels (10, 10) and (19, 19).
            for (const QPoint corner : {QPoint(0, 0), QPoint(9, 9)}) {
                const QPoint pixel = QPoint(x + 1, y + 1) * 10 + corner;
                // Mismatches are counted and checked once after the loop, so a broken picture
                // gives one failure instead of one for each pixel.
                wrong += (qGray(image.pixel(pixel)) < 128) != dark;
            }
        }
    QRcode_free(code);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(qGray(image.pixel(5, 5)), 255); // the margin is white
    // Without text there is nothing to encode, and the answer is a null image rather than an empty
    // code.
    EXPECT_TRUE(ShareLinks::qrImage(QString()).isNull());
}

} // namespace
} // namespace parvel
