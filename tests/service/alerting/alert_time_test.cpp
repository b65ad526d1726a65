/*
 * Tests the alert time texts: the numeric short form in day-first or month-first order, the long
 * form with an ordinal suffix and a short month name, and the clock-driven forms. The clock-driven
 * forms read the date order from the DateFormat registry value. The fixture gives each test a fake
 * clock, so FormatTimeNow and FormatLongDateTime see a set local time. SetDateFormat must run
 * before the first clock-driven call, because the order is read once and then kept.
 */
#include "service/alerting/alert_time.h"

#include <gtest/gtest.h>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "tests/support/testing.h"

namespace {

// Builds a LocalTime with only the six date and time fields assigned; any other fields keep what
// default construction gives them.
platform::LocalTime At(int year, int month, int day, int hour, int minute, int second) {
    platform::LocalTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    return t;
}

// ASSERT in a void helper only returns from the helper, so a failed write lets the calling test go
// on. The key is created first so the write has a key to land in.
void SetDateFormat(DWORD value) {
    ASSERT_EQ(kvPXREG_CreateKey(kCurrentVersionKeyPath), 1);
    ASSERT_EQ(kvPXREG_WriteDword(kCurrentVersionKeyPath, "DateFormat", value), 0);
}

TEST(AlertTimeText, ShortTimeInBothOrders) {
    auto t = At(2007, 2, 3, 9, 5, 7);
    EXPECT_EQ(FormatShortTime(t, kDateFormatDayFirst), "03/02/2007 09:05:07");
    EXPECT_EQ(FormatShortTime(t, kDateFormatMonthFirst), "02/03/2007 09:05:07");
    // Any value other than the month-first one gives day-first order, so 0 and 7 both give 03/02.
    EXPECT_EQ(FormatShortTime(t, 0), "03/02/2007 09:05:07");
    EXPECT_EQ(FormatShortTime(t, 7), "03/02/2007 09:05:07");
    // The widest text, 12/31/2026 23:59:59, is 19 characters; with the terminator it must equal
    // kTimeNowTextSize, so that size is 20.
    EXPECT_EQ(FormatShortTime(At(2026, 12, 31, 23, 59, 59), 2).size() + 1, kTimeNowTextSize);
}

TEST(AlertTimeText, LongTimeSuffixesAndMonths) {
    struct Case {
        int month, day;
        const char* expected;
    } cases[] = {
        {9, 22, "22nd Sept. 2006 at 14:03:09"},  {1, 1, "1st Jan. 2006 at 14:03:09"},
        {2, 2, "2nd Feb. 2006 at 14:03:09"},     {3, 3, "3rd March 2006 at 14:03:09"},
        {4, 4, "4th April 2006 at 14:03:09"},    {5, 11, "11th May 2006 at 14:03:09"},
        {6, 12, "12th June 2006 at 14:03:09"},   {7, 13, "13th July 2006 at 14:03:09"},
        {8, 21, "21st August 2006 at 14:03:09"}, {10, 23, "23rd Oct. 2006 at 14:03:09"},
        {11, 30, "30th Nov. 2006 at 14:03:09"},  {12, 31, "31st Dec. 2006 at 14:03:09"},
    };
    // Covers every month and the suffix rules: 1, 21 and 31 take st; 2 and 22 take nd; 3 and 23
    // take rd; 11, 12 and 13 take th whatever their last digit.
    for (const Case& c : cases) {
        EXPECT_EQ(FormatLongTime(At(2006, c.month, c.day, 14, 3, 9)), c.expected);
    }
}

class AlertTimeNow : public kvpxtest::HostTest {
  protected:
    platform::ScopedFakeClock clock;
};

TEST_F(AlertTimeNow, MonthFirstWithDateFormat2AndTheTimeT) {
    SetDateFormat(2);
    clock->SetLocal(2007, 2, 3, 9, 5, 7);
    // now starts at 0, so the check below shows that FormatTimeNow filled it.
    time_t now = 0;
    char text[kTimeNowTextSize];
    EXPECT_STREQ(FormatTimeNow(text, sizeof text, &now), "02/03/2007 09:05:07");
    // time_t is whole UTC seconds, so the fake clock's milliseconds are divided by 1000.
    EXPECT_EQ(static_cast<int64_t>(now), clock->NowUtcMillis() / 1000);
    // The order is read once and kept.
    SetDateFormat(1);
    // Advancing 1000 ms moves the seconds from 07 to 08, so each call reads the clock afresh.
    clock->Advance(1000);
    EXPECT_EQ(FormatTimeNow(), "02/03/2007 09:05:08");
}

TEST_F(AlertTimeNow, DayFirstWhenDateFormatIsMissing) {
    // DateFormat is never written here, so the absent value falls back to day-first order.
    clock->SetLocal(2007, 2, 3, 9, 5, 7);
    EXPECT_EQ(FormatTimeNow(), "03/02/2007 09:05:07");
    char shortBuffer[6];
    // A 6-byte buffer holds five characters plus the terminator, so the text is cut to 03/02. A
    // null time_t pointer is accepted.
    EXPECT_STREQ(FormatTimeNow(shortBuffer, sizeof shortBuffer, nullptr), "03/02");
}

TEST_F(AlertTimeNow, DayFirstWhenDateFormatIsZero) {
    SetDateFormat(0);
    clock->SetLocal(2007, 2, 3, 9, 5, 7);
    EXPECT_EQ(FormatTimeNow(), "03/02/2007 09:05:07");
}

TEST_F(AlertTimeNow, LongDateTimeFromTheClock) {
    clock->SetLocal(2006, 9, 22, 14, 3, 9);
    EXPECT_EQ(FormatLongDateTime(), "22nd Sept. 2006 at 14:03:09");
    char text[8];
    // 8 bytes leave room for seven characters, so the long text is cut to 22nd Se.
    EXPECT_STREQ(FormatLongDateTime(text, sizeof text), "22nd Se");
}

}  // namespace
