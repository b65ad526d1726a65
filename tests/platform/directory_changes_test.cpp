/*
 * Tests DirectoryChanges, whose Changed() reports whether the set of names directly in a watched
 * directory changed since the previous call. The first call reports a change. Rewriting a file's
 * contents or adding to a subdirectory's contents is not a change. A missing or replaced directory
 * keeps answering true until the watch is set on the directory now at that path.
 */
#include "platform/directory_changes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>

#include "tests/support/testing.h"

namespace {

TEST(DirectoryChangesTest, TellsEveryChangeOfTheNamesAndNothingElse) {
    kvpxtest::TempHostRoot root;
    const std::string dir = root / "watched";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    platform::DirectoryChanges changes(dir);
    EXPECT_TRUE(changes.Changed());  // nothing seen yet
    EXPECT_FALSE(changes.Changed());

    // One change to make, whether Changed() must then report it, and a label for failure messages.
    struct Step {
        const char* what;
        std::function<bool()> change;
        bool changed;
    };
    const Step steps[] = {
        {"create", [&] { return kvpxtest::WriteFile(dir + "/a.htm", "a"); }, true},
        {"rewrite in place", [&] { return kvpxtest::WriteFile(dir + "/a.htm", "bb"); }, false},
        {"rename", [&] { return std::rename((dir + "/a.htm").c_str(), (dir + "/b.htm").c_str()) == 0; },
         true},
        {"subdirectory", [&] { return ::mkdir((dir + "/sub").c_str(), 0700) == 0; }, true},
        {"file inside the subdirectory", [&] { return kvpxtest::WriteFile(dir + "/sub/c.htm", "c"); }, false},
        {"remove", [&] { return std::remove((dir + "/b.htm").c_str()) == 0; }, true},
        {"move in from elsewhere",
         [&] {
             return kvpxtest::WriteFile(root / "outside.htm", "o") &&
                    std::rename((root / "outside.htm").c_str(), (dir + "/in.htm").c_str()) == 0;
         },
         true},
    };
    // Each step is checked twice: the second Changed() must be false, so every report also clears
    // the pending change.
    for (const Step& step : steps) {
        ASSERT_TRUE(step.change()) << step.what;
        EXPECT_EQ(changes.Changed(), step.changed) << step.what;
        EXPECT_FALSE(changes.Changed()) << step.what << ", asked again";
    }
}

TEST(DirectoryChangesTest, ADirectoryReplacedOrMissingIsAlwaysChanged) {
    kvpxtest::TempHostRoot root;
    const std::string dir = root / "watched";
    platform::DirectoryChanges changes(dir);
    // Missing: nothing can be watched, so every answer is "changed".
    EXPECT_TRUE(changes.Changed());
    EXPECT_TRUE(changes.Changed());
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    EXPECT_TRUE(changes.Changed());
    EXPECT_FALSE(changes.Changed());

    // Moved away and replaced: the new directory is watched from then on.
    ASSERT_EQ(std::rename(dir.c_str(), (root / "old").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    // After the swap, two calls answer true before a quiet one.
    EXPECT_TRUE(changes.Changed());
    EXPECT_TRUE(changes.Changed());  // the watch is set again on the new directory
    EXPECT_FALSE(changes.Changed());
    // The renamed old directory is no longer watched, so writing into it is not a change.
    ASSERT_TRUE(kvpxtest::WriteFile(root / "old/ignored.htm", "x"));
    EXPECT_FALSE(changes.Changed());
    ASSERT_TRUE(kvpxtest::WriteFile(dir + "/seen.htm", "x"));
    EXPECT_TRUE(changes.Changed());
}

}  // namespace
