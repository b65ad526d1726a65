// Date placeholders of file names (matched without regard to letter case; the local date, shifted by the
// first day offset of the name when it has one):
//   $$YYMMDD, $$MMDDYY, $$DDMMYY  year, month and day, two digits each, in that order
//   $$DD, $$MM, $$YY              day, month, year (two digits each)
//   $$DN                          day of the week, 1 = Sunday .. 7 = Saturday
//   $$DC<n>                       the English day name in capitals cut to n letters (3 without n or n 0)
//   $$DD+<n>, $$DD-<n>            as $$DD; the first such offset moves the whole date by n days
//   $$DN+<n>, $$DN-<n>            as $$DN; the first such offset moves only the day of the week ($$DN, $$DC)
//   $$DD[+text] and the like      $$DD followed by "+text" literally; no offset
#include "service/monitors/dated_file_name.h"

#include <cstdlib>
#include <cstring>

#include "platform/clock.h"

namespace {

constexpr const char* kDayNames[7] = {"SUNDAY",   "MONDAY", "TUESDAY", "WEDNESDAY",
                                      "THURSDAY", "FRIDAY", "SATURDAY"};
// Offsets are read up to this many days; more says nothing sensible about a file name.
constexpr long kOffsetDigitLimit = 999999;

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

bool MatchAt(const std::string& text, size_t pos, const char* token) {
    size_t n = std::strlen(token);
    if (pos + n > text.size()) return false;
    for (size_t i = 0; i < n; ++i)
        if (Upper(text[pos + i]) != Upper(token[i])) return false;
    return true;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The decimal number at pos (0 without digits); pos moves past the digits.
long ReadDigits(const std::string& text, size_t* pos) {
    long value = 0;
    while (*pos < text.size() && IsDigit(text[*pos])) {
        if (value <= kOffsetDigitLimit) value = value * 10 + (text[*pos] - '0');
        ++*pos;
    }
    return value;
}

std::string TwoDigits(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

}  // namespace

std::string ExpandEnvironmentText(const std::string& source, size_t resultLimit) {
    std::string out;
    size_t i = 0;
    while (i < source.size()) {
        if (source[i] == '%') {
            size_t close = source.find('%', i + 1);
            if (close != std::string::npos && close > i + 1) {
                std::string name = source.substr(i + 1, close - i - 1);
                if (const char* value = std::getenv(name.c_str())) {
                    out += value;
                    i = close + 1;
                    continue;
                }
                out.append(source, i, close - i + 1);
                i = close + 1;
                continue;
            }
        }
        out += source[i++];
    }
    if (out.size() > resultLimit) out.resize(resultLimit);
    return out;
}

std::string StripDateOffsets(const std::string& source) {
    std::string out;
    size_t i = 0;
    while (i < source.size()) {
        bool day = MatchAt(source, i, "$$DD");
        bool dayName = !day && MatchAt(source, i, "$$DN");
        if ((day || dayName) && i + 4 < source.size()) {
            char next = source[i + 4];
            if (next == '+' || next == '-') {
                out += day ? "$$DD" : "$$DN";
                i += 5;
                ReadDigits(source, &i);
                continue;
            }
            if (next == '[' && i + 5 < source.size() && (source[i + 5] == '+' || source[i + 5] == '-')) {
                out += day ? "$$DD" : "$$DN";
                out += source[i + 5];
                i += 6;
                size_t close = source.find(']', i);
                if (close == std::string::npos) close = source.size();
                out.append(source, i, close - i);
                i = close < source.size() ? close + 1 : close;
                continue;
            }
        }
        out += source[i++];
    }
    return out;
}

void StripDateOffsets(const char* source, char* result) {
    std::string stripped = StripDateOffsets(std::string(source ? source : ""));
    std::memcpy(result, stripped.c_str(), stripped.size() + 1);
}

int ExpandDatedFileName(const char* source, char* result, size_t resultSize) {
    if (!result || resultSize == 0) return 0;
    result[0] = '\0';
    std::string text = ExpandEnvironmentText(source ? source : "", kDatedNameWorkSize - 1);

    // Only the first offset of the name counts.
    long offset = 0;
    bool dayNameMode = false;
    for (size_t i = 0; i < text.size(); ++i) {
        static const struct {
            const char* token;
            bool dayName;
            int sign;
        } kOffsets[] = {{"$$DD+", false, 1}, {"$$DN+", true, 1}, {"$$DD-", false, -1}, {"$$DN-", true, -1}};
        bool found = false;
        for (const auto& form : kOffsets) {
            if (!MatchAt(text, i, form.token)) continue;
            size_t digits = i + 5;
            offset = form.sign * ReadDigits(text, &digits);
            dayNameMode = form.dayName;
            found = true;
            break;
        }
        if (found) break;
    }
    std::string stripped = StripDateOffsets(text);

    int64_t nowMillis = platform::NowUtcMillis();
    platform::LocalTime today = platform::ToLocal(nowMillis);
    platform::LocalTime date = today;
    int weekday = today.weekday;
    if (dayNameMode) {
        weekday += int(offset);  // wraps once: larger offsets are not defined
        if (weekday < 0) weekday += 7;
        if (weekday > 6) weekday -= 7;
    } else if (offset != 0) {
        date = platform::ToLocal(nowMillis + int64_t(offset) * 86400 * 1000);
    }
    std::string dd = TwoDigits(date.day), mm = TwoDigits(date.month);
    int year = date.year - 1900;
    if (year >= 100) year -= 100;
    std::string yy = TwoDigits(year);
    std::string dayName = weekday >= 0 && weekday <= 6 ? kDayNames[weekday] : "";

    std::string out;
    size_t limit = resultSize - 1;
    bool replaced = false;
    bool fits = true;
    auto put = [&](const std::string& piece) {
        if (out.size() + piece.size() > limit) return fits = false;
        out += piece;
        return true;
    };
    size_t i = 0;
    while (i < stripped.size() && fits) {
        struct Form {
            const char* token;
            std::string value;
        };
        const Form forms[] = {
            {"$$YYMMDD", yy + mm + dd},
            {"$$MMDDYY", mm + dd + yy},
            {"$$DDMMYY", dd + mm + yy},
            {"$$DD", dd},
            {"$$MM", mm},
            {"$$YY", yy},
            {"$$DN", std::to_string(weekday + 1)},
        };
        bool matched = false;
        for (const Form& form : forms) {
            if (!MatchAt(stripped, i, form.token)) continue;
            if (!put(form.value)) break;
            i += std::strlen(form.token);
            matched = replaced = true;
            break;
        }
        if (matched || !fits) continue;
        if (MatchAt(stripped, i, "$$DC")) {
            size_t after = i + 4;
            long letters = ReadDigits(stripped, &after);
            if (letters == 0) letters = 3;
            if (!put(dayName.substr(0, size_t(letters)))) break;
            i = after;
            replaced = true;
            continue;
        }
        if (!put(std::string(1, stripped[i]))) break;
        ++i;
    }
    std::memcpy(result, out.c_str(), out.size() + 1);
    if (!fits) return 0;
    return replaced ? 1 : 0;
}
