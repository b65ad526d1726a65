/*
 * Builds the activity lines and hands them to the broadcast that SetActivityBroadcast installed.
 * TraceActivity tries g_ConsoleClientsLock without waiting and checks that console support is on,
 * that the consoles' start was announced and that a real-time console exists. Only then does
 * BuildLine format the line: a date prefix with the component name, then each typed argument, cut
 * at kActivityLineLimit. It calls the broadcast while still holding the lock. FormatActivityLine
 * builds the same line with no lock and no checks. The date order is read from the registry once
 * and cached in g_ActivityDateFormat.
 */
#include "service/core/activity.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/settings_schema.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "service/core/state.h"

namespace {

// Atomic, so SetActivityBroadcast can replace it while other threads load it in TraceActivity.
// Null means each line is built and then dropped.
std::atomic<ActivityBroadcast> g_Broadcast{nullptr};

int ActivityDateFormat() {
    int format = g_ActivityDateFormat.load();
    // 0 means not read yet. After the first read the cached value is used and the registry is not
    // read again.
    if (format != 0) return format;
    DWORD value = 0;
    DWORD fallback = 1;
    // A failed read and a stored 0 both become 1, so the cache never holds 0 after this call.
    if (kvPXREG_ReadDword(kCurrentVersionKey, schema::cv::DateFormat, &value, &fallback) != 0) value = 1;
    format = value == 0 ? 1 : int(value);
    g_ActivityDateFormat.store(format);
    return format;
}

// Appends text, or as much of it as fits followed by "..."; false once the line is full.
bool AppendBounded(std::string& line, const char* text) {
    size_t length = std::strlen(text);
    if (line.size() + length <= kActivityLineLimit) {
        line.append(text, length);
        return true;
    }
    // Example: the line holds 995 characters and the text has 10. Then room is 5, keep is 2, and
    // "..." ends the line at 1000. With room 2, keep is 0 and only ".." fits.
    size_t room = kActivityLineLimit - line.size();
    size_t keep = room > 3 ? room - 3 : 0;
    line.append(text, keep);
    line.append("...", std::min<size_t>(3, kActivityLineLimit - line.size()));
    return false;
}

// A number is whole or replaced by "...".
bool AppendNumber(std::string& line, const char* digits) {
    if (line.size() + std::strlen(digits) <= kActivityLineLimit) {
        line += digits;
        return true;
    }
    // A number is never split. With 998 characters and "12345", the line gets ".." and ends at
    // 1000.
    line.append("...", std::min<size_t>(3, kActivityLineLimit - line.size()));
    return false;
}

std::string BuildLine(int component, const char* types, va_list args) {
    platform::LocalTime now = platform::NowLocal();
    int first = now.day, second = now.month;
    // 1 keeps the day first; any other value puts the month first. For 5 March, format 1 gives
    // "05/03" and any other gives "03/05".
    if (ActivityDateFormat() != 1) std::swap(first, second);
    // The prefix stays under 96 characters, well below kActivityLineLimit, so the subtractions in
    // the append helpers cannot wrap.
    char prefix[96];
    std::snprintf(prefix, sizeof prefix, "%02d/%02d/%02d %02d:%02d.%02d   [%s]   ", first, second,
                  now.year % 100, now.hour, now.minute, now.second, ActivityComponentName(component));
    std::string line = prefix;
    // A null types string counts as no arguments, so the line is only the prefix.
    for (const char* type = types ? types : ""; *type; ++type) {
        char number[32];
        bool whole = true;
        if (*type == 'i') {
            std::snprintf(number, sizeof number, "%d", va_arg(args, int));
            whole = AppendNumber(line, number);
        } else if (*type == 'l') {
            std::snprintf(number, sizeof number, "%ld", va_arg(args, long));
            whole = AppendNumber(line, number);
        } else if (*type == 's') {
            const char* text = va_arg(args, const char*);
            whole = AppendBounded(line, text ? text : "");
        } else {
            break;  // an unknown letter: its argument cannot be read safely
        }
        // After a cut, the later arguments are not read.
        if (!whole) break;
    }
    return line;
}

}  // namespace

const char* ActivityComponentName(int component) {
    switch (component) {
        case kActivityAlertEngine:
            return "Alert Engine";
        case kActivityEventLogMonitor:
            return "Event Log Monitor";
        case kActivityLogFileMonitor:
            return "Log File Monitor";
        case kActivityPerformanceMonitor:
            return "Performance Monitor";
        case kActivityAlertNotify:
            return "Alert/Notify";
        case kActivityWebServer:
            return "Web Server";
        case kActivitySummary:
            return "Summary";
        case kActivityFileMonitor:
            return "File Monitor";
        case kActivityDelayedAlertNotify:
            return "Delayed Alert/Notify";
        case kActivityDiskSpaceMonitor:
            return "Disk Space Monitor";
        case kActivityMainServer:
            return "Main Server";
        case kActivityConsoleHandler:
            return "Console Handler";
        case kActivityFilePrintMonitor:
            return "File/Print Monitor";
        default:
            return "";
    }
}

void SetActivityBroadcast(ActivityBroadcast broadcast) {
    g_Broadcast.store(broadcast);
}

// Builds the line whatever the console state, without g_ConsoleClientsLock.
std::string FormatActivityLine(int component, const char* types, ...) {
    va_list args;
    va_start(args, types);
    std::string line = BuildLine(component, types, args);
    va_end(args);
    return line;
}

int TraceActivity(int component, const char* types, ...) {
    // Never wait: a slow console must not hold up a component.
    if (!g_ConsoleClientsLock.TryEnter()) return 0;
    int result = 0;
    // All three must hold; otherwise nothing is formatted and the result is 0.
    if (g_EnableConsoleSupport == 1 && g_ConsoleStarted && g_RealTimeConsoleCount >= 1) {
        va_list args;
        va_start(args, types);
        std::string line = BuildLine(component, types, args);
        va_end(args);
        // The broadcast runs while the lock is held. With none installed, the line is discarded,
        // yet the result is still 1.
        if (ActivityBroadcast broadcast = g_Broadcast.load()) broadcast(line.c_str());
        result = 1;
    }
    g_ConsoleClientsLock.Leave();
    return result;
}
