/*
 * Checks row by row that a leading home folder becomes "~" only where it ends at a folder
 * boundary, so "/home/annabel" stays whole under "/home/ann", and that a home of "/" changes
 * nothing.
 */
#include "platform/HomePath.h"

#include <gtest/gtest.h>

using namespace parvel;

TEST(HomeRelativePath, OnlyAWholeLeadingHomeFolderBecomesATilde)
{
    const struct {
        const char* path;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/home/ann/Documents", "/home/ann", "~/Documents"},
        {"/home/ann", "/home/ann", "~"},
        {"/home/ann/Documents", "/home/ann/", "~/Documents"},
        {"/home/annabel/Documents", "/home/ann", "/home/annabel/Documents"},
        {"/srv/home/ann/Documents", "/home/ann", "/srv/home/ann/Documents"},
        {"/home/ann/x/home/ann", "/home/ann", "~/x/home/ann"},
        {"/etc", "/", "/etc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(homeRelativePath(c.path, c.home), QString(c.expected)) << c.path;
}
