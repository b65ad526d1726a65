/*
 * Builds the two time texts of alerts. Each public formatter reads the clock once, converts the
 * reading to local time and formats it. The char* overloads format into a std::string first and
 * then copy it into the caller's buffer through CopyBounded. The short form's day and month order
 * comes from ReadDateFormat, which is read once on the first FormatTimeNow call.
 */
#include "service/alerting/alert_time.h"

#include <cstdio>
#include <cstring>

#include "common/settings_schema.h"
#include "interfaces/kvPXREG/kvPXREG.h"

namespace {

// Copies at most outputSize - 1 characters and always ends with a NUL. A null buffer or a size of
// 0 writes nothing. Example: a 19-character stamp in a 10-byte buffer keeps its first 9
// characters.
void CopyBounded(const std::string& text, char* output, size_t outputSize) {
    if (output == nullptr || outputSize == 0) return;
    size_t n = text.size() < outputSize - 1 ? text.size() : outputSize - 1;
    std::memcpy(output, text.data(), n);
    output[n] = '\0';
}

// English ordinal suffix. 11, 12 and 13 fall to the default and get "th", as do 4 to 20 and 24 to
// 30.
const char* DaySuffix(int day) {
    switch (day) {
        case 1:
        case 21:
        case 31:
            return "st";
        case 2:
        case 22:
            return "nd";
        case 3:
        case 23:
            return "rd";
        default:
            return "th";
    }
}

// Indexed by month minus one.
const char* const kMonthNames[12] = {"Jan.", "Feb.",   "March", "April", "May",  "June",
                                     "July", "August", "Sept.", "Oct.",  "Nov.", "Dec."};

}  // namespace

// A failed read (a nonzero return) and any value other than 2 both give day first.
int ReadDateFormat() {
    DWORD value = 0;
    if (kvPXREG_ReadDword(kCurrentVersionKeyPath, schema::cv::DateFormat, &value, nullptr) != 0)
        return kDateFormatDayFirst;
    return value == kDateFormatMonthFirst ? kDateFormatMonthFirst : kDateFormatDayFirst;
}

std::string FormatShortTime(const platform::LocalTime& time, int dateFormat) {
    bool monthFirst = dateFormat == kDateFormatMonthFirst;
    char text[64];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", monthFirst ? time.month : time.day,
                  monthFirst ? time.day : time.month, time.year, time.hour, time.minute, time.second);
    return text;
}

std::string FormatLongTime(const platform::LocalTime& time) {
    // A month outside 1..12 prints January's name instead of indexing outside kMonthNames.
    int month = time.month >= 1 && time.month <= 12 ? time.month : 1;
    char text[96];
    std::snprintf(text, sizeof text, "%d%s %s %04d at %02d:%02d:%02d", time.day, DaySuffix(time.day),
                  kMonthNames[month - 1], time.year, time.hour, time.minute, time.second);
    return text;
}

std::string FormatTimeNow(time_t* now) {
    // A function-local static, so the registry is read once, at the first call, and the value is
    // kept for the life of the process.
    static const int dateFormat = ReadDateFormat();
    // One reading of the clock gives both the text and the time_t, so they never disagree by a second.
    int64_t utcMillis = platform::NowUtcMillis();
    if (now != nullptr) *now = static_cast<time_t>(utcMillis / 1000);
    return FormatShortTime(platform::ToLocal(utcMillis), dateFormat);
}

char* FormatTimeNow(char* output, size_t outputSize, time_t* now) {
    CopyBounded(FormatTimeNow(now), output, outputSize);
    return output;
}

std::string FormatLongDateTime() {
    return FormatLongTime(platform::NowLocal());
}

char* FormatLongDateTime(char* output, size_t outputSize) {
    CopyBounded(FormatLongDateTime(), output, outputSize);
    return output;
}
