// Text stamps and the stamp-image library.
//
// Sizes are compared in points with a quarter-point allowance: images have whole pixels at four
// pixels a point. Custom stamps live in the test process's own settings, stamp images in its own
// data folder; both are emptied before each test.

#include "stamps/Stamps.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "stamps/StampLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

namespace parvel {
namespace {

using Stamps::Custom;

// Follows text stamps from their computed layout to the drawn picture and into the settings, and
// stamp images into their folder and back. The layout functions give sizes in points and take the
// date as text, so expected values are built from measured words and a fixed date; pictures are
// then held against the layout. The storage tests write raw bytes as well as lists, to see what
// loading keeps and what saving preserves. The library tests set file times themselves and watch
// the notification centre while saving.
constexpr double pixel = 1.0 / Stamps::pixelsPerPoint;

// Divides out the device pixel ratio, so a picture that lacks the ratio of four fails by a factor
// of four. A layout 100.1 points wide needs 400.4 pixels; 400 or 401 whole pixels read as 100 or
// 100.25 points, both within the allowance.
void expectSize(const QImage& image, const QSizeF& points)
{
    const QSizeF got = image.deviceIndependentSize();
    EXPECT_NEAR(got.width(), points.width(), pixel) << "width";
    EXPECT_NEAR(got.height(), points.height(), pixel) << "height";
}

class StampsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Settings::shared().remove(QStringLiteral("customStamps"));
        // A backup left from an earlier run could otherwise pass for the one a save is expected to
        // make.
        Settings::shared().remove(QStringLiteral("customStampsBackup"));
        QDir(stampsFolder()).removeRecursively();
    }
};

TEST_F(StampsTest, FramedRoundAndPlainStampsHaveTheirSizesAndRadii)
{
    // Measured with the font the frame is drawn in, so the expected sizes hold for whatever
    // typeface the machine supplies.
    const QFont words = Stamps::stampFont(30, QFont::ExtraBold, 2);
    const QSizeF text = Stamps::measure(QStringLiteral("RECEIVED"), words);
    // Guards the comparisons below: with no usable font the measured width could be near zero and
    // they would prove little.
    ASSERT_GT(text.width(), 100);

    Custom framed{QStringLiteral("Received"), QStringLiteral("red"), QStringLiteral("frame"),
                  false};
    const Stamps::Layout frame = Stamps::customStampLayout(framed, {});
    EXPECT_EQ(frame.words, QStringLiteral("RECEIVED"));
    EXPECT_EQ(frame.radius, 8);
    EXPECT_EQ(frame.color, Stamps::stampColor(QStringLiteral("red")));
    // Words measuring 150 x 36 points, for example, give a frame of 186 x 54.
    EXPECT_DOUBLE_EQ(frame.size.width(), text.width() + 36);
    EXPECT_DOUBLE_EQ(frame.size.height(), text.height() + 18);
    expectSize(Stamps::customStampImage(framed), frame.size);

    Custom round = framed;
    round.style = QStringLiteral("round");
    const Stamps::Layout pill = Stamps::customStampLayout(round, {});
    EXPECT_EQ(pill.size, frame.size);
    // The radius follows the finished height, so the ends are half circles: 27 for a height of 54.
    EXPECT_DOUBLE_EQ(pill.radius, pill.size.height() / 2);

    // Any style other than "plain" and "round" is a frame.
    Custom odd = framed;
    odd.style = QStringLiteral("wavy");
    EXPECT_EQ(Stamps::customStampLayout(odd, {}).radius, 8);

    // Words only: as typed, medium 24, 4 wider and 2 higher than the text, no frame.
    Custom plain = framed;
    plain.style = QStringLiteral("plain");
    const Stamps::Layout line = Stamps::customStampLayout(plain, {});
    // Plain stamps keep the letters as typed; framed ones are put in capitals, so the two have to
    // be measured with different text.
    EXPECT_EQ(line.words, QStringLiteral("Received"));
    EXPECT_EQ(line.radius, 0);
    const QSizeF typed =
        Stamps::measure(QStringLiteral("Received"), Stamps::stampFont(24, QFont::Medium));
    EXPECT_DOUBLE_EQ(line.size.width(), typed.width() + 4);
    EXPECT_DOUBLE_EQ(line.size.height(), typed.height() + 2);

    // The five framed built-ins are the same shape.
    const QSizeF approved =
        Stamps::measure(QStringLiteral("APPROVED"), Stamps::stampFont(30, QFont::ExtraBold, 2));
    // Passed in mixed case yet measured in capitals: the function does the capitalising itself.
    expectSize(Stamps::framedStampImage(QStringLiteral("Approved"), Qt::green),
               {approved.width() + 36, approved.height() + 18});
    // An unknown symbol gives a null image, which callers can test for, and not an empty picture.
    EXPECT_TRUE(Stamps::symbolStampImage(QStringLiteral("nosuchsymbol"), Qt::black).isNull());
    EXPECT_FALSE(Stamps::symbolStampImage(QStringLiteral("checkmark"), Qt::black).isNull());
}

TEST_F(StampsTest, DatedVariantsGrowByTheDateLine)
{
    // A fixed text keeps the expected layout independent of the day and the locale.
    const QString date = QStringLiteral("Mar 12, 2025");
    const QSizeF text =
        Stamps::measure(QStringLiteral("RECEIVED"), Stamps::stampFont(30, QFont::ExtraBold, 2));
    const QSizeF d = Stamps::measure(date, Stamps::stampFont(14, QFont::DemiBold));

    Custom dated{QStringLiteral("Received"), QStringLiteral("red"), QStringLiteral("frame"), true};
    const Stamps::Layout l = Stamps::customStampLayout(dated, date);
    EXPECT_EQ(l.date, date);
    // With words 36 high and a date 17 high, the stamp is 36 + 18 + 17 + 2 = 73 high.
    EXPECT_DOUBLE_EQ(l.size.height(), text.height() + 18 + d.height() + 2);
    // The wider line decides, so a long date under a short word widens the stamp.
    EXPECT_DOUBLE_EQ(l.size.width(), std::max(text.width(), d.width()) + 36);
    // Both lines centred; the date's box ends 8 above the bottom, the words' box dh + 11 above.
    EXPECT_DOUBLE_EQ(l.dateAt.x(), (l.size.width() - d.width()) / 2);
    // Positions are the top left corners of the boxes. In a stamp 73 high with a date of 17, the
    // date starts at 73 - 17 - 8 = 48.
    EXPECT_DOUBLE_EQ(l.size.height() - l.dateAt.y() - d.height(), 8);
    // Words 36 high start at 73 - 28 - 36 = 9 and end at 45, which leaves 3 points between them
    // and the date at 48.
    EXPECT_DOUBLE_EQ(l.size.height() - l.wordsAt.y() - text.height(), d.height() + 11);

    dated.style = QStringLiteral("round");
    const Stamps::Layout pill = Stamps::customStampLayout(dated, date);
    EXPECT_DOUBLE_EQ(pill.radius, pill.size.height() / 2);

    // A plain stamp has no second line; the date joins the words after a middle dot.
    dated.style = QStringLiteral("plain");
    EXPECT_EQ(Stamps::customStampLayout(dated, date).words,
              QStringLiteral("Received \u00B7 Mar 12, 2025"));

    // The real date is today's, from the locale's medium style.
    EXPECT_EQ(Stamps::dateText(QDate(2025, 3, 12)).contains(QStringLiteral("2025")), true);
    dated.style = QStringLiteral("frame");
    // The picture takes no date argument and uses today's, so the layout it is compared with is
    // given today's text as well.
    expectSize(Stamps::customStampImage(dated),
               Stamps::customStampLayout(dated, Stamps::dateText()).size);
}

TEST_F(StampsTest, ColourNamesFallBackToGreen)
{
    const QColor green = QColor::fromRgbF(0.1f, 0.55f, 0.25f);
    // Names match exactly and in lower case: "RED" is not red but falls back, just like an empty
    // or unknown name.
    for (const char* name : {"green", "Green", "RED", "", "teal"})
        EXPECT_EQ(Stamps::stampColor(QString::fromLatin1(name)), green) << name;
    EXPECT_EQ(Stamps::stampColor(QStringLiteral("red")), QColor::fromRgbF(0.8f, 0.12f, 0.1f));
    EXPECT_EQ(Stamps::stampColor(QStringLiteral("black")), QColor(Qt::black));
}

TEST_F(StampsTest, InitialsMakeTheNinthBuiltInStamp)
{
    // The first letter of each word, in the case it was typed, up to three: "Mary Ann Jo Smith"
    // stops at "MAJ". Repeated and outer spaces make no empty words, and a blank name gives no
    // initials.
    const struct {
        const char* name;
        const char* initials;
    } cases[] = {{"Jo  Smith", "JS"}, {"jo smith", "js"}, {"Mary Ann Jo Smith", "MAJ"},
                 {"  Ann ", "A"},     {"", ""},           {"   ", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(Stamps::initials(QString::fromUtf8(c.name)), QString::fromUtf8(c.initials))
            << c.name;

    // The name is passed in, so the count doesn't depend on who runs the test.
    const auto none = Stamps::builtInStamps(QString());
    ASSERT_EQ(none.size(), 8);
    EXPECT_EQ(none.first().first, QStringLiteral("Approved"));
    EXPECT_EQ(none.last().first, QStringLiteral("Cross"));
    const auto named = Stamps::builtInStamps(QStringLiteral("Jo  Smith"));
    ASSERT_EQ(named.size(), 9);
    // The initials go last, so the other eight keep their positions whether or not there is a
    // name.
    EXPECT_EQ(named.last().first, QStringLiteral("Initials"));
    expectSize(named.last().second, Stamps::textLayout(QStringLiteral("JS"), Qt::black, 26).size);
}

TEST_F(StampsTest, CustomStampsAreStoredNewestFirstAndABadElementSparesTheOthers)
{
    // Nothing stored, or nothing readable: the built-ins alone, "Approved" first.
    EXPECT_TRUE(Stamps::loadCustomStamps().isEmpty());
    // A value that isn't JSON reads as an empty list, so a damaged setting still leaves the
    // built-ins to choose from.
    Settings::shared().setValue(QStringLiteral("customStamps"), QByteArray("not json"));
    EXPECT_TRUE(Stamps::loadCustomStamps().isEmpty());
    EXPECT_EQ(Stamps::allStampImages().first().first, QStringLiteral("Approved"));

    // One element lacking a key spoils only itself.
    const QByteArray stored =
        R"([{"text":"Checked","color":"blue","style":"round","date":true},)"
        R"({"text":"Broken","color":"red","style":"frame"},)"
        R"({"text":"Paid out","color":"red","style":"plain","date":false,"extra":1}])";
    Settings::shared().setValue(QStringLiteral("customStamps"), stored);
    const QList<Custom> kept = Stamps::loadCustomStamps();
    // "Broken" has no "date" and is dropped; the unknown key "extra" in the last element is
    // ignored. Two of the three remain, in stored order.
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept.at(0), (Custom{QStringLiteral("Checked"), QStringLiteral("blue"),
                                  QStringLiteral("round"), true}));
    EXPECT_EQ(kept.at(1).text, QStringLiteral("Paid out"));

    // The next save keeps the damaged value aside before replacing it.
    QList<Custom> next = kept;
    // Putting the newest first is up to the caller: saving keeps the order it is given.
    next.prepend(
        {QStringLiteral("Received"), QStringLiteral("red"), QStringLiteral("frame"), false});
    Stamps::saveCustomStamps(next);
    // The backup holds the raw bytes. The new value is written from what loading kept, so without
    // it the "Broken" element would be lost with this save.
    EXPECT_EQ(Settings::shared().value(QStringLiteral("customStampsBackup")).toByteArray(), stored);
    EXPECT_EQ(Stamps::loadCustomStamps(), next);
    // These key names are the stored format. Loading drops an element that lacks one of them, so
    // renaming a key would make stamps already saved disappear.
    EXPECT_EQ(Stamps::customStampsJson({next.first()}),
              QByteArray(R"([{"text":"Received","color":"red","style":"frame","date":false}])"));

    const QList<Stamps::Entry> entries = Stamps::stampEntries(true);
    ASSERT_EQ(entries.size(), 3 + Stamps::builtInStamps().size());
    EXPECT_EQ(entries.at(0).name, QStringLiteral("Received"));
    // For a custom stamp this is its position in the stored list, which equals its position here
    // because custom stamps come first.
    EXPECT_EQ(entries.at(0).customIndex, 0);
    EXPECT_EQ(entries.at(2).customIndex, 2);
    // The fourth entry is the first built-in, which has no place in the stored list.
    EXPECT_FALSE(entries.at(3).customIndex);
    EXPECT_EQ(Stamps::allStampImages().first().first, QStringLiteral("Received"));
}

TEST_F(StampsTest, RemovingACustomStampGoesByValue)
{
    const Custom a{QStringLiteral("A"), QStringLiteral("red"), QStringLiteral("frame"), false};
    const Custom b{QStringLiteral("B"), QStringLiteral("blue"), QStringLiteral("frame"), false};
    const Custom c{QStringLiteral("C"), QStringLiteral("green"), QStringLiteral("plain"), false};
    Stamps::saveCustomStamps({a, b, c});
    // The second argument is where the stamp was when the list was drawn; here it is still right.
    EXPECT_TRUE(Stamps::removeCustomStamp(b, 1));
    EXPECT_EQ(Stamps::loadCustomStamps(), (QList<Custom>{a, c}));
    // Another window added one in front since this list was drawn: "C" is at 2 now, not 1.
    Stamps::saveCustomStamps({b, a, c});
    // Position 1 now holds "A". The value has to win, or the wrong stamp would go.
    EXPECT_TRUE(Stamps::removeCustomStamp(c, 1));
    EXPECT_EQ(Stamps::loadCustomStamps(), (QList<Custom>{b, a}));
    // "C" is gone already. Nothing is removed, although position 1 is still taken, and the result
    // says so.
    EXPECT_FALSE(Stamps::removeCustomStamp(c, 1));
    EXPECT_EQ(Stamps::loadCustomStamps(), (QList<Custom>{b, a}));
}

// Returns the permission bits alone, without the file type: a folder's 040700 becomes 0700. A path
// that can't be read gives -1, which equals no mode.
int modeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

// Returns void because ASSERT leaves a function with a plain return. A failure here ends just this
// helper; the calling test goes on.
void touch(const QString& path, qint64 secondsSince1970)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    // Set after closing the file, since writing to it would move the modification time to now
    // again.
    utimbuf times{secondsSince1970, secondsSince1970};
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

TEST_F(StampsTest, LibraryListsPngFilesNewestFirst)
{
    const QString folder = stampsFolder();
    // SetUp removed the folder, so stampsFolder() has made it anew, open to its owner alone.
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_TRUE(listStampImages().isEmpty());
    touch(folder + QStringLiteral("/b.png"), 1700000000);
    touch(folder + QStringLiteral("/a.png"), 1700003600);
    // This file and the text file carry the newest times, so they would head the list if they were
    // let in. The ending counts in lower case only.
    touch(folder + QStringLiteral("/c.PNG"), 1700007200);
    touch(folder + QStringLiteral("/notes.txt"), 1700007200);
    const QStringList listed = listStampImages();
    ASSERT_EQ(listed.size(), 2);
    EXPECT_TRUE(listed.at(0).endsWith(QStringLiteral("/a.png")));
    EXPECT_TRUE(listed.at(1).endsWith(QStringLiteral("/b.png")));

    // The folder comes back when it was removed.
    QDir(folder).removeRecursively();
    EXPECT_TRUE(listStampImages().isEmpty());
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

TEST_F(StampsTest, SavingCleansTheNameNeverReplacesAndAnnounces)
{
    const struct {
        const char* name;
        const char* begins;
    } names[] = {{"A/B", "A-B "}, {"  Seal \t", "Seal "}, {"", "Stamp "}, {"   ", "Stamp "}};
    // A slash would split the name into folders, so it becomes a dash. Blanks at the ends are cut,
    // and a name with nothing left becomes "Stamp". The space added here matches the one that
    // follows the name in a saved file.
    for (const auto& n : names)
        EXPECT_EQ(cleanStampName(QString::fromUtf8(n.name)) + u' ', QString::fromUtf8(n.begins));

    QImage image(40, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::red);
    // Has to be in place before the first save, as a spy records only what is emitted after it was
    // made.
    QSignalSpy posted(&NotificationCenter::shared(), &NotificationCenter::posted);
    const std::optional<QString> first = saveStampImage(image, QStringLiteral("A/B"));
    const std::optional<QString> second = saveStampImage(image, QStringLiteral("A/B"));
    // Both results are dereferenced below, so the test must stop here if either save failed.
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    // Cuts off just the last suffix, so a dot within the name would stay.
    const QString base = QFileInfo(*first).completeBaseName();
    EXPECT_TRUE(base.startsWith(QStringLiteral("A-B "))) << base.toStdString();
    // Saved within the same second, the second one takes the next free name.
    if (QFileInfo(*second).completeBaseName().startsWith(base)) {
        EXPECT_EQ(QFileInfo(*second).completeBaseName(), base + QStringLiteral(" 2"));
    }
    EXPECT_EQ(listStampImages().size(), 2);
    // Readable and writable by the owner alone, in keeping with the folder's 0700.
    EXPECT_EQ(modeOf(*first), 0600);
    EXPECT_EQ(posted.count(), 2);
    EXPECT_EQ(posted.at(0).at(0).toString(), QStringLiteral("ParvelStampsChanged"));
    const QImage loaded = loadImageAtPixelSize(*first);
    EXPECT_EQ(loaded.size(), QSize(40, 20));
    // The 40 x 20 pixels are all kept and marked as four to a point, which makes 10 x 5 points.
    EXPECT_EQ(loaded.deviceIndependentSize(), QSizeF(10, 5));

    // Nothing to encode, or nowhere to write it: no file and no notice.
    EXPECT_FALSE(saveStampImage(QImage(), QStringLiteral("Empty")));
    const QString folder = stampsFolder();
    // The real folder has to go first, or opening a file under its name would fail.
    QDir(folder).removeRecursively();
    {
        QFile blocker(folder); // a file where the folder should be
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    EXPECT_FALSE(saveStampImage(image, QStringLiteral("Lost")));
    // Removed so that the folder can be made again: SetUp clears a directory and would leave a
    // plain file standing in its way.
    QFile::remove(folder);
    // Still the two notices from the saves that succeeded; neither failed save added one.
    EXPECT_EQ(posted.count(), 2);
}

} // namespace
} // namespace parvel
