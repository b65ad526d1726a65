#include "service/core/check_helpers.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "service/core/state.h"

namespace {

constexpr const char* kModule = "kvPXShared";

// The process-wide DateFormat copy of one routine: read on first use; 0 or missing counts as 1.
int DateFormatOnce(std::atomic<int>& kept) {
    int format = kept.load();
    if (format == 0) {
        DWORD value = 0;
        // The read's result is ignored; on failure value stays 0. Only a stored 2 gives month
        // first, and anything else counts as 1.
        kvPXREG_ReadDword(kCurrentVersionKey, schema::cv::DateFormat, &value, nullptr);
        format = value == 2 ? 2 : 1;
        kept.store(format);
    }
    return format;
}

// The characters at offset taken as a decimal number the way atoi takes them (blanks, a sign, digits),
// looking at no more than width characters; 0 past the end of the text.
int FieldAt(const char* text, size_t length, size_t offset, size_t width) {
    if (offset >= length) return 0;
    // Callers pass widths of at most 4, so n is at most 4 and the terminator fits the 8 bytes.
    // Example: "12/03/2024 08:30" at offset 6, width 4, gives "2024".
    char field[8] = "";
    size_t n = std::min(width, length - offset);
    std::memcpy(field, text + offset, n);
    field[n] = '\0';
    return std::atoi(field);
}

// The UTC seconds of the date at the start of the text; false when its first field is 0.
bool DateOfText(const char* text, int dateFormat, int64_t& utcSeconds) {
    size_t length = std::strlen(text);
    int first = FieldAt(text, length, 0, 2);
    if (first == 0) return false;
    int second = FieldAt(text, length, 3, 2);
    // Example: with "03/12/2024 08:30" and format 2, the month is 3 and the day is 12; with format
    // 1 it is day 3 of month 12.
    int day = dateFormat == 2 ? second : first;
    int month = dateFormat == 2 ? first : second;
    int year = FieldAt(text, length, 6, 4);
    int hour = FieldAt(text, length, 11, 2);
    int minute = FieldAt(text, length, 14, 2);
    utcSeconds = platform::FromLocal(year, month, day, hour, minute, 0, -1) / 1000;
    return true;
}

// One line of a file with its line end, if any; false at the end of the file.
bool ReadLine(FILE* f, std::string& line) {
    line.clear();
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        line.push_back(char(c));
        if (c == '\n') break;
    }
    // A last line without '\n' is still returned; an empty result happens only at the end of the
    // file.
    return !line.empty();
}

}  // namespace

int IsCheckDue(DWORD now, DWORD lastAlertTick, DWORD minutes) {
    if (lastAlertTick == 0) return 1;
    // Unsigned subtraction survives a wrap: now 100 and lastAlertTick 0xFFFFFF00 give 356. The
    // 64-bit product keeps large minutes from overflowing; 100000 minutes is 6,000,000,000 ms.
    DWORD elapsed = now - lastAlertTick;
    return uint64_t(elapsed) >= uint64_t(minutes) * 60000u ? 1 : 0;
}

int MinutesUntilStart(const char* dateText) {
    if (!dateText) return 0;
    platform::CriticalSectionGuard guard(g_StateLock);
    int64_t start = 0;
    if (!DateOfText(dateText, DateFormatOnce(g_StartTimeDateFormat), start)) return 0;
    // Both values are in seconds. The division rounds down, so 90 seconds to go gives 1 minute.
    int64_t difference = start - platform::NowUtcMillis() / 1000;
    return difference > 0 ? int(difference / 60) : 0;
}

int CreateRequiredDirectories() {
    if (!platform::CreateDirectory(g_DataDirectory)) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "CreateRequiredDirectories", "sss",
                      "An error occurred whilst creating the Pyxon Monitor data directory (", g_DataDirectory,
                      ")");
        return 0;
    }
    if (!platform::CreateDirectory(g_HTMLTargetDirectory)) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "CreateRequiredDirectories", "sss",
                      "An error occurred whilst creating the Pyxon Monitor HTML Target directory (",
                      g_HTMLTargetDirectory, ")");
        return 0;
    }
    return 1;
}

void PurgeTemporaryFiles(const char* directory) {
    if (!directory) return;
    platform::CreateDirectory(directory);
    std::vector<platform::FindData> found;
    // A failed find, possibly just no match, leaves the directory as it is.
    if (!platform::FindFiles(std::string(directory) + "\\*.tmp", found)) return;
    for (const auto& entry : found) {
        if (entry.attributes & platform::kFileAttributeDirectory) continue;
        platform::DeleteFile(std::string(directory) + "\\" + entry.name);
    }
}

void DeleteOldReportPages() {
    // "%s\\%s*_*.htm" of the web page directory and "ULV".
    const std::string pattern = std::string(g_HTMLTargetDirectory) + "\\" + "ULV" + "*_*.htm";
    std::vector<platform::FindData> found;
    if (!platform::FindFiles(pattern, found)) return;
    for (const auto& entry : found) {
        if (entry.name == "." || entry.name == "..") continue;
        if (entry.attributes == platform::kFileAttributeDirectory) continue;
        std::string path = std::string(g_HTMLTargetDirectory) + "\\" + entry.name;
        // Attributes are cleared first so a read-only page does not block the delete.
        platform::SetFileAttributesNormal(path);
        platform::DeleteFile(path);
    }
}

int TrimLogByAge(const char* filePath, DWORD hours) {
    if (!filePath) return 0;
    platform::UniqueFile in(platform::OpenNative(filePath, "rb"));
    if (!in) return 0;
    std::string heading;
    // An empty file has nothing to trim and counts as success.
    if (!ReadLine(in.get(), heading)) return 1;
    const time_t now = time_t(platform::NowUtcMillis() / 1000);
    std::string line;
    bool dropped = false;
    bool more = false;
    // The records are expected in date order. The walk stops at the first one that is not too old,
    // and every record after it is kept. That record stays in line, and more tells whether one
    // exists.
    while ((more = ReadLine(in.get(), line))) {
        if (!IsLogLineOlderThan(line.c_str(), now, hours)) break;
        dropped = true;
    }
    // No record dropped: the log is not rewritten.
    if (!dropped) return 1;

    // Not "<file>.bak": under that name a change of headings keeps the previous log.
    const std::string bakPath = std::string(filePath) + ".trim";
    // Opened fresh: the leftovers of an interrupted trim must not end up in the log.
    platform::UniqueFile bak(platform::OpenNative(bakPath, "wb"));
    if (!bak) return 0;
    bool ok = std::fwrite(heading.data(), 1, heading.size(), bak.get()) == heading.size();
    // The held line is written before the next one is read, so the first kept record is not lost.
    while (ok && more) {
        ok = std::fwrite(line.data(), 1, line.size(), bak.get()) == line.size();
        more = ReadLine(in.get(), line);
    }
    ok = ok && !std::ferror(in.get());
    // The flush runs even after an earlier failure, and its result is folded into ok.
    ok = std::fflush(bak.get()) == 0 && ok;
    // Both files are closed before the .trim is checked, deleted or moved over the log.
    in.reset();
    bak.reset();
    if (!ok) {
        platform::DeleteFile(bakPath);
        return 0;
    }
    // On a failed write or move, the .trim is removed and the log is left as it was.
    if (!platform::MoveFile(bakPath, filePath, true)) {
        platform::DeleteFile(bakPath);
        return 0;
    }
    return 1;
}

int IsLogLineOlderThan(const char* line, time_t now, DWORD hours) {
    if (!line) return 1;
    int64_t logged = 0;
    if (!DateOfText(line, DateFormatOnce(g_LogLineDateFormat), logged)) return 1;
    // Strictly more: with hours 24, a line exactly 86400 seconds old gives 0.
    return int64_t(now) - logged > int64_t(hours) * 3600 ? 1 : 0;
}

double DivideRoundHalfUp(double value, double divisor) {
    double quotient = value / divisor;
    // 400 bytes holds any double printed with "%f", which can run to about 310 digits before the
    // point.
    char printed[400];
    std::snprintf(printed, sizeof printed, "%f", quotient);
    const char* point = std::strchr(printed, '.');
    // Example: 7 / 2 prints "3.500000", so 4.5 is returned and the caller truncates it to 4. 7 / 3
    // prints "2.333333" and stays at 2.33.
    if (point && point[1] >= '5' && point[1] <= '9') quotient += 1;
    return quotient;
}

DWORD ClampSetting(const char* module, const char* function, const schema::Value& setting, DWORD value) {
    if (setting.InRange(value)) return value;
    const DWORD bound = setting.Clamp(value);
    // Example: with a maximum of 60 and a value of 100, this logs "The maximum of 60 is used" and
    // returns 60. The word is chosen by comparing with setting.max, and the number comes from
    // Clamp.
    const std::string text = "Warning: The value of " + std::string(setting.name) + " (" +
                             std::to_string(value) + ") is out of range. The " +
                             (value > setting.max ? "maximum" : "minimum") + " of " + std::to_string(bound) +
                             " is used";
    kvPXLog_Write(KVPXLOG_WARNING, 0, 0, module, function, "s", text.c_str());
    return bound;
}
