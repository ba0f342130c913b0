// The history of sent requests, the panel's rows and poll, the window's filters and the copies
// of signed PDFs.
#include "platform/Settings.h"
#include "signrequests/SentRequests.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace parvel {
namespace {

using namespace std::chrono_literals;

// Each test gets its own settings file in its own temporary folder, so the history starts out
// empty.
class SentRequestsHistory : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<Settings>(dir.filePath(QStringLiteral("settings.json")));
    }
    // Builds entry n with everything derived from n. arg() replaces both %1 markers of the
    // address, so entry(31) has the id "id31", the secret "s31" and the time 1700000031.
    SentRequest entry(int n) const
    {
        return {QStringLiteral("id%1").arg(n), QStringLiteral("Title %1").arg(n),
                QStringLiteral("https://ambrel.test/sign/manage/id%1?k=s%1&view=1").arg(n),
                QDateTime::fromSecsSinceEpoch(1700000000 + n, Qt::UTC)};
    }
    // Declared before settings, so that settings is destroyed first, while the folder still
    // exists.
    QTemporaryDir dir;
    std::unique_ptr<Settings> settings;
};

// The history is kept newest first. Of 31 records the oldest, id1, drops out, which leaves id31
// down to id2.
TEST_F(SentRequestsHistory, KeepsTheNewestThirtyWithoutTheSecret)
{
    for (int n = 1; n <= 31; ++n)
        recordSentRequest(*settings, entry(n));
    const QList<SentRequest> entries = loadSentRequests(*settings);
    ASSERT_EQ(entries.size(), 30);
    EXPECT_EQ(entries.first().id, QStringLiteral("id31"));
    EXPECT_EQ(entries.last().id, QStringLiteral("id2"));
    EXPECT_EQ(entries.first().title, QStringLiteral("Title 31"));
    EXPECT_EQ(entries.first().date, entry(31).date);
    EXPECT_EQ(entries.first().manage, QStringLiteral("https://ambrel.test/sign/manage/id31?view=1"));
    // Stored as the platform wrote it: dates in seconds since 2001.
    const auto stored =
        nlohmann::json::parse(settings->value(QStringLiteral("sentRequests")).toByteArray().toStdString());
    // 1700000031 seconds since 1970 become 721692831 since 2001.
    EXPECT_DOUBLE_EQ(stored[0]["date"].get<double>(), 1700000031.0 - 978307200.0);
    // Searches the whole stored text, so the secret may not turn up under another key either. No
    // other field of entry 31 contains "s31".
    EXPECT_EQ(stored.dump().find("s31"), std::string::npos);
}

TEST_F(SentRequestsHistory, DamagedHistory)
{
    // Not JSON at all: empty, and the next record starts over.
    settings->setValue(QStringLiteral("sentRequests"), QByteArray("not json"));
    EXPECT_TRUE(loadSentRequests(*settings).isEmpty());
    recordSentRequest(*settings, entry(1));
    // Recording strips the secret from the manage address, so the expected entry has to be
    // stripped in the same way before comparing.
    EXPECT_EQ(loadSentRequests(*settings), QList<SentRequest>{[&] {
                  SentRequest e = entry(1);
                  e.manage = withoutManageSecret(e.manage);
                  return e;
              }()});

    // One bad entry among good ones costs only itself.
    settings->setValue(QStringLiteral("sentRequests"),
                       QByteArray(R"([{"id":"a","title":"A","manage":"m","date":1},)"
                                  R"({"id":"b","title":"B","date":2},)"
                                  R"({"id":"c","title":"C","manage":"m","date":"x"},)"
                                  R"({"id":"d","title":"D","manage":"m","date":3.5}])"));
    const QList<SentRequest> entries = loadSentRequests(*settings);
    // "b" lacks its manage address and "c" has text for a date, so both are dropped, while "a" and
    // "d" keep their order.
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].id, QStringLiteral("a"));
    EXPECT_EQ(entries[1].id, QStringLiteral("d"));
    // Fractions of a second survive: 3.5 becomes 978307203500 ms since 1970.
    EXPECT_EQ(entries[1].date.toMSecsSinceEpoch(), qint64((978307200.0 + 3.5) * 1000));
}

// Every parameter named exactly k goes, others such as kk stay, and the question mark goes too
// when nothing is left behind it.
TEST(SentRequests, ManageSecretRemoval)
{
    EXPECT_EQ(withoutManageSecret(QStringLiteral("https://a.test/m/1?k=abc")),
              QStringLiteral("https://a.test/m/1"));
    EXPECT_EQ(withoutManageSecret(QStringLiteral("https://a.test/m/1?x=1&k=abc&k=d")),
              QStringLiteral("https://a.test/m/1?x=1"));
    EXPECT_EQ(withoutManageSecret(QStringLiteral("https://a.test/m/1?kk=1")),
              QStringLiteral("https://a.test/m/1?kk=1"));
}

// A request with just an id and a status; the other fields keep their defaults.
SignRequest withStatus(const char* id, const char* status)
{
    SignRequest r;
    r.id = QString::fromLatin1(id);
    r.status = QString::fromLatin1(status);
    return r;
}

// Reduces a list to its ids, so one comparison checks both the choice and the order.
QStringList ids(const QList<SignRequest>& requests)
{
    QStringList out;
    for (const SignRequest& r : requests)
        out << r.id;
    return out;
}

// Requests with status "sent" come first, then the others fill up to three rows, each group in its
// given order. Of five, b and d lead, a takes the last row, and c and e are left out.
TEST(SentRequests, PanelRowsOpenOnesFirstThreeAtMost)
{
    const QList<SignRequest> five = {withStatus("a", "completed"), withStatus("b", "sent"),
                                     withStatus("c", "expired"), withStatus("d", "sent"),
                                     withStatus("e", "canceled")};
    EXPECT_EQ(ids(sentRequestRows(five)), QStringList({"b", "d", "a"}));
    const QList<SignRequest> three = {withStatus("a", "completed"), withStatus("b", "declined"),
                                      withStatus("c", "sent")};
    EXPECT_EQ(ids(sentRequestRows(three)), QStringList({"c", "a", "b"}));
    EXPECT_TRUE(sentRequestRows({}).isEmpty());
}

// The delay doubles from 2 s and is capped, so 16 is followed by 30 and not 32. With true as the
// first argument the wait is 30 s even though the delay stands at 4 s.
TEST(SentRequests, PollIntervals)
{
    std::chrono::seconds delay = 2s;
    QList<long> waits;
    for (int i = 0; i < 6; ++i) {
        waits << long(sentRequestsWait(false, delay).count());
        delay = nextSentRequestsDelay(delay);
    }
    EXPECT_EQ(waits, QList<long>({2, 4, 8, 16, 30, 30}));
    EXPECT_EQ(sentRequestsWait(true, 4s), 30s);
}

// Just "sent" counts as open. An unknown status such as "whatever" is done, so each request falls
// under one of the two filters.
TEST(SentRequests, WindowFiltersAndEmptyTexts)
{
    const QList<SignRequest> all = {withStatus("a", "sent"),     withStatus("b", "completed"),
                                    withStatus("c", "declined"), withStatus("d", "canceled"),
                                    withStatus("e", "expired"),  withStatus("f", "whatever")};
    EXPECT_EQ(ids(filteredRequests(all, QStringLiteral("all"))),
              QStringList({"a", "b", "c", "d", "e", "f"}));
    EXPECT_EQ(ids(filteredRequests(all, QStringLiteral("open"))), QStringList({"a"}));
    EXPECT_EQ(ids(filteredRequests(all, QStringLiteral("done"))),
              QStringList({"b", "c", "d", "e", "f"}));
    // The text depends on the list before filtering: the hint on how to begin is for someone with
    // no requests at all, not for an empty filter.
    EXPECT_EQ(emptyRequestsText({}),
              QStringLiteral("No requests yet. Use Ask others to sign… on any PDF."));
    EXPECT_EQ(emptyRequestsText(all), QStringLiteral("Nothing here."));
}

TEST(SentRequests, SignedCopiesAreNumberedAndNeverOverwrite)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("Lease (signed).pdf"));
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("%PDF-1.4 signed");
    // Closed before the first copy, so that the bytes are on disk and not in QFile's buffer.
    file.close();
    QDir(dir.path()).mkdir(QStringLiteral("Downloads"));
    const QString downloads = dir.filePath(QStringLiteral("Downloads"));

    // The first copy keeps the source's name, and numbering starts at 2 for the next one.
    EXPECT_EQ(keepSignedCopy(source, downloads), downloads + "/Lease (signed).pdf");
    EXPECT_EQ(keepSignedCopy(source, downloads), downloads + "/Lease (signed) 2.pdf");
    // A file that appeared under the next name stays as it is.
    QFile other(downloads + "/Lease (signed) 3.pdf");
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("someone else's");
    other.close();
    // Names 2 and 3 are taken by now, so the search goes on to 4.
    EXPECT_EQ(keepSignedCopy(source, downloads), downloads + "/Lease (signed) 4.pdf");
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    EXPECT_EQ(other.readAll(), QByteArray("someone else's"));
    QFile copy(downloads + "/Lease (signed) 2.pdf");
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("%PDF-1.4 signed"));
    // The source is copied, not moved, which is what lets this test use it repeatedly.
    EXPECT_TRUE(QFile::exists(source));

    // A missing folder and a missing source are both reported as nullopt, not by an exception.
    EXPECT_EQ(keepSignedCopy(source, dir.filePath(QStringLiteral("missing"))), std::nullopt);
    EXPECT_EQ(keepSignedCopy(dir.filePath(QStringLiteral("gone.pdf")), downloads), std::nullopt);
}

} // namespace
} // namespace parvel
