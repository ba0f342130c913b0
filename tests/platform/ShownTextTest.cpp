/*
 * Checks how text from outside is made fit to show: invisible direction marks vanish, runs of
 * whitespace and control characters become one space, and long text or long lists are cut with a
 * sign that something is left out.
 */
#include "platform/ShownText.h"

#include <gtest/gtest.h>

using namespace parvel;

TEST(ShownText, OutsideWordsBecomeOneShortPlainLine)
{
    // A right-to-left override would display "fdp.exe" as "exe.pdf". These marks are removed
    // without leaving a space, unlike line breaks.
    const QChar rlo(0x202E), lri(0x2066), pdi(0x2069);
    // The ellipsis counts toward the limit: "abcdefgh" at 5 keeps four letters. "abc defgh" cut
    // there would end in a space, which goes too, leaving "abc…".
    const struct {
        QString text;
        int max;
        QString shown;
    } cases[] = {
        {"Claude", 60, "Claude"},
        {QString("Helper") + rlo + "fdp.exe", 60, "Helperfdp.exe"},
        {lri + QString("abc") + pdi + QChar(0x200F) + QChar(0x061C), 60, "abc"},
        {QString(100, '\n') + "a" + QString(100, '\n') + "b\r\n\tc" + QChar(0x2028) + "d  ", 60,
         "a b c d"},
        {QString("x") + QChar(0x85) + QChar(0x7F) + QChar(0x01) + "y", 60, "x y"},
        {"abcdefgh", 5, "abcd…"},
        {"abcde", 5, "abcde"},
        {"abc defgh", 5, "abc…"},
        // An accented letter made of two code points counts, and is cut, as one.
        {QString("e") + QChar(0x301) + "e" + QChar(0x301) + "e" + QChar(0x301), 2,
         QString("e") + QChar(0x301) + "…"},
        {QString::fromUtf8("👩‍👩‍👧 family"), 2, QString::fromUtf8("👩‍👩‍👧…")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shownLine(c.text, c.max), c.shown) << c.text.toStdString();
}

TEST(ShownText, AListShowsItsFirstFewAndHowManyMore)
{
    EXPECT_EQ(firstFewAndMore({}, 3), "");
    EXPECT_EQ(firstFewAndMore({"a", "b", "c"}, 3), "a, b, c");
    EXPECT_EQ(firstFewAndMore({"a", "b", "c", "d", "e"}, 3), "a, b, c and 2 more");
}
