#include "platform/SystemUser.h"

#include <gtest/gtest.h>

using namespace parvel;

TEST(SystemUser, FullNameIsTheFirstPartOfTheGecosField)
{
    EXPECT_EQ(SystemUser::nameFromGecos("Ada Lovelace,Room 1,555-0100,", "ada"), "Ada Lovelace");
    EXPECT_EQ(SystemUser::nameFromGecos("Ada Lovelace", "ada"), "Ada Lovelace");
    EXPECT_EQ(SystemUser::nameFromGecos(",,,", "ada"), "");
    EXPECT_EQ(SystemUser::nameFromGecos("", "ada"), "");
    EXPECT_EQ(SystemUser::nameFromGecos("& Smith,,", "john"), "John Smith");
    EXPECT_EQ(SystemUser::nameFromGecos("Jos\xc3\xa9 P\xc3\xa9rez", "jose"),
              QString::fromUtf8("José Pérez"));
    // Whatever the passwd entry holds, there is always a name to put on an annotation.
    EXPECT_FALSE(SystemUser::fullName().isEmpty());
}
