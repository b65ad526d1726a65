#include "service/monitors/recent_records.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RecentRecordRingTest, ARecordIsIgnoredOnlyWithinItsWindowAndByPrefix) {
    RecentRecordRing ring;
    EXPECT_FALSE(ring.SeenRecently("App", "disk full", 1000));
    EXPECT_TRUE(ring.SeenRecently("App", "disk full", 1000 + RecentRecordRing::kWindowMs - 1));
    EXPECT_TRUE(ring.SeenRecently("Application", "disk full on K", 1001));  // kept texts are prefixes
    EXPECT_FALSE(ring.SeenRecently("app", "disk full", 1002));              // letter case counts
    EXPECT_FALSE(ring.SeenRecently("App", "disk", 1003));                   // shorter is not a match
    EXPECT_FALSE(ring.SeenRecently("Other", "disk full", 1004));
    // Past the window the same record is handled again.
    EXPECT_FALSE(ring.SeenRecently("Sys", "x", 50000));
    EXPECT_FALSE(ring.SeenRecently("Sys", "x", 50000 + RecentRecordRing::kWindowMs));
}

TEST(RecentRecordRingTest, TheWindowHoldsAcrossTheWrapOfTheTickCounter) {
    RecentRecordRing ring;
    EXPECT_FALSE(ring.SeenRecently("App", "t", 0xFFFFFF00u));
    EXPECT_TRUE(ring.SeenRecently("App", "t", 0x00000100u));  // 512 ms later, after the wrap
}

TEST(RecentRecordRingTest, TheOldestRecordMakesRoomOnceAllSlotsAreFilled) {
    RecentRecordRing ring;
    for (int i = 0; i < RecentRecordRing::kSlots; ++i)
        EXPECT_FALSE(ring.SeenRecently("App", std::string("record ") + char('a' + i), 10));
    EXPECT_TRUE(ring.SeenRecently("App", "record a", 11));
    EXPECT_FALSE(ring.SeenRecently("App", "record z", 12));  // takes the slot of record a
    EXPECT_FALSE(ring.SeenRecently("App", "record a", 13));  // so record a is new again
    EXPECT_TRUE(ring.SeenRecently("App", "record j", 14));
}

}  // namespace
