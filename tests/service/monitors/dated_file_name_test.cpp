// Dated file names under the fake clock: each placeholder, day offsets across month and year ends, day-name
// offsets, bracket forms, environment variables and results that do not fit.
#include "service/monitors/dated_file_name.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/clock.h"

namespace {

struct Case {
    int year, month, day, hour, minute;
    const char* source;
    const char* expected;
    int answer;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.source;
}

std::string Expand(const char* source, int* answer, size_t size = 260) {
    char result[600];
    *answer = ExpandDatedFileName(source, result, size);
    return result;
}

class DatedNames : public ::testing::TestWithParam<Case> {};

TEST_P(DatedNames, ExpandsOnTheLocalDate) {
    const Case& c = GetParam();
    platform::ScopedFakeClock clock;
    clock->SetLocal(c.year, c.month, c.day, c.hour, c.minute, 0);
    int answer = -1;
    EXPECT_EQ(Expand(c.source, &answer), c.expected) << c.source;
    EXPECT_EQ(answer, c.answer) << c.source;
}

INSTANTIATE_TEST_SUITE_P(
    Placeholders, DatedNames,
    ::testing::Values(
        // 14 February 2007 was a Wednesday.
        Case{2007, 2, 14, 10, 0, "$$MMDDYY", "021407", 1},
        Case{2007, 2, 14, 10, 0, "log$$YYMMDD.txt", "log070214.txt", 1},
        Case{2007, 2, 14, 10, 0, "$$ddmmyy", "140207", 1},
        // A sign after $$DD is an offset even without digits: it is removed with them.
        Case{2007, 2, 14, 10, 0, "$$DD-$$MM-$$YY", "1402-07", 1},
        Case{2007, 2, 14, 10, 0, "$$DN $$DC $$dc0 $$DC9 $$DC1", "4 WED WED WEDNESDAY W", 1},
        Case{1999, 12, 31, 10, 0, "$$YY", "99", 1},
        // A day offset moves day, month and year; the day of the week stays today's.
        Case{2007, 3, 1, 10, 0, "$$DD-1$$MM", "2802", 1}, Case{2007, 2, 28, 10, 0, "$$DD+1$$MM", "0103", 1},
        Case{2007, 12, 31, 23, 59, "$$YYMMDD$$DD+1", "08010101", 1},
        Case{2007, 2, 14, 10, 0, "$$DD+1 $$DN $$DC", "15 4 WED", 1},
        // Only the first offset counts; later ones are only removed.
        Case{2007, 2, 14, 10, 0, "$$DD-2_$$DD+5", "12_12", 1},
        // A day-name offset moves only the day of the week, wrapping once (4 March 2007 was a Sunday).
        Case{2007, 3, 4, 10, 0, "$$DN-1 $$DN $$DC $$DD", "7 7 SAT 04", 1},
        Case{2007, 3, 10, 10, 0, "$$DN+1 $$DC9", "1 SUNDAY", 1},
        // Bracket forms keep the sign and text and apply no offset.
        Case{2007, 2, 14, 10, 0, "$$DD[+1]", "14+1", 1}, Case{2007, 2, 14, 10, 0, "$$DN[-2]x", "4-2x", 1},
        Case{2007, 2, 14, 10, 0, "C:\\Logs\\app.log", "C:\\Logs\\app.log", 0},
        Case{2007, 2, 14, 10, 0, "$$X$DD", "$$X$DD", 0}));

TEST(DatedNameClock, FollowsTheDateAcrossMidnightAndMonthEnd) {
    platform::ScopedFakeClock clock;
    clock->SetLocal(2007, 1, 31, 23, 59, 59);
    int answer = 0;
    EXPECT_EQ(Expand("D:\\Logs\\$$YYMMDD\\ex$$DD.log", &answer), "D:\\Logs\\070131\\ex31.log");
    // The offset moves the combined forms too.
    EXPECT_EQ(Expand("D:\\Logs\\$$YYMMDD\\ex$$DD-1.log", &answer), "D:\\Logs\\070130\\ex30.log");
    clock->Advance(1000);
    EXPECT_EQ(Expand("D:\\Logs\\$$YYMMDD\\ex$$DD.log", &answer), "D:\\Logs\\070201\\ex01.log");
    EXPECT_EQ(Expand("D:\\Logs\\$$YYMMDD\\ex$$DD-1.log", &answer), "D:\\Logs\\070131\\ex31.log");
    clock->SetLocal(2008, 2, 28, 23, 59, 59);
    EXPECT_EQ(Expand("$$DD$$MM", &answer), "2802");
    clock->Advance(1000);
    EXPECT_EQ(Expand("$$DD$$MM", &answer), "2902");  // a leap year
}

TEST(DatedNameEnvironment, VariablesAreExpandedFirstAndUnknownOnesKept) {
    platform::ScopedFakeClock clock;
    clock->SetLocal(2007, 2, 14, 10, 0, 0);
    ASSERT_EQ(setenv("KVPX_TEST_LOGDIR", "/srv/logs", 1), 0);
    ASSERT_EQ(setenv("KVPX_TEST_DATED", "app$$DD", 1), 0);
    unsetenv("KVPX_TEST_UNSET");
    int answer = 0;
    EXPECT_EQ(Expand("%KVPX_TEST_LOGDIR%\\%KVPX_TEST_DATED%.log", &answer), "/srv/logs\\app14.log");
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(Expand("%KVPX_TEST_UNSET%\\50%\\%%", &answer), "%KVPX_TEST_UNSET%\\50%\\%%");
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(ExpandEnvironmentText("%KVPX_TEST_LOGDIR%", 4), "/srv");
}

TEST(DatedNameLimits, AResultThatDoesNotFitStopsBeforeThePieceAndAnswersZero) {
    platform::ScopedFakeClock clock;
    clock->SetLocal(2007, 2, 14, 10, 0, 0);
    int answer = -1;
    // Room for 7 characters: "ab" and "070214" would need 8.
    EXPECT_EQ(Expand("ab$$YYMMDD", &answer, 8), "ab");
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(Expand("ab$$YYMMDD", &answer, 9), "ab070214");
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(Expand("abcdef", &answer, 4), "abc");
    EXPECT_EQ(answer, 0);
}

TEST(DatedNameStrip, RemovesOffsetsAndBracketsOnly) {
    EXPECT_EQ(StripDateOffsets("x$$DD+12y$$dn-3z$$DD[-a]b$$DN[+c"), "x$$DDy$$DNz$$DD-ab$$DN+c");
    EXPECT_EQ(StripDateOffsets("$$DD$$MM$$DD["), "$$DD$$MM$$DD[");
    char out[64];
    StripDateOffsets("a$$DD-1b", out);
    EXPECT_STREQ(out, "a$$DDb");
}

}  // namespace
