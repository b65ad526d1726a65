// The performance log CSV file: a heading line that names each check with its comparison and threshold,
// then one line per sample. The heading has no line end of its own; every sample line begins with one.
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "service/alerting/alert_time.h"
#include "service/core/check_helpers.h"
#include "service/monitors/perf_monitor.h"

namespace {

// New sample lines since the thread started: every 32nd first trims the file. Only the monitor thread
// appends.
std::atomic<int> g_NewLineCount{0};

// One column of the heading: heading, comparison text, threshold, a blank, units, ")". Names come from the
// registry and may hold the separator or a line end: a comma becomes a semicolon and CR and LF a blank,
// so that the monitor's own comparison and the history page split the heading into the same columns.
std::string HeadingColumn(const PerformanceCheck& check) {
    std::string column = std::string(check.heading) + ComparisonHeadingText(check.comparison) +
                         std::to_string(check.threshold) + " " + check.units + ")";
    for (char& c : column) {
        if (c == ',') c = ';';
        if (c == '\r' || c == '\n') c = ' ';
    }
    return column;
}

template <typename Visit>
void ForEachLogged(const PerformanceCheck* catalogue, const CustomCounterList& custom, Visit visit) {
    for (int i = 0; i < kCounterCatalogueSize; ++i)
        if (catalogue[i].settings.Enabled == 1) visit(catalogue[i]);
    for (const auto& check : custom) visit(*check);
}

// The first line of the file, whole; false when the file cannot be opened.
bool ReadFirstLine(const char* path, std::string& line) {
    platform::UniqueFile file(platform::OpenNative(path, "rb"));
    if (!file) return false;
    line.clear();
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, file.get())) {
        line += buffer;
        if (!line.empty() && line.back() == '\n') break;
    }
    return true;
}

}  // namespace

const char* ComparisonHeadingText(DWORD comparison) {
    switch (comparison) {
        case kCompareEqual:
            return " (= ";
        case kCompareAbove:
            return " (> ";
        case kCompareBelow:
        case kCompareRemainderBelow:
            return " (< ";
        default:
            return " (< (but not 0) ";
    }
}

std::string PerformanceLogHeading(const PerformanceCheck* catalogue, const CustomCounterList& custom) {
    std::string line = "Date/Time";
    ForEachLogged(catalogue, custom,
                  [&](const PerformanceCheck& check) { line += "," + HeadingColumn(check); });
    return line;
}

int CheckCSVLogHeadings(const char* path, const PerformanceCheck* catalogue,
                        const CustomCounterList& custom) {
    std::string line;
    if (!path || !ReadFirstLine(path, line) || line.empty()) return 0;
    std::vector<std::string> fields;
    std::string field;
    for (char c : line) {
        if (c == ',' || c == '\n') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    if (!field.empty()) fields.push_back(field);
    size_t next = 1;  // the first field is the time column
    bool same = true;
    ForEachLogged(catalogue, custom, [&](const PerformanceCheck& check) {
        if (!same) return;
        same = next < fields.size() && platform::EqualsNoCase(fields[next], HeadingColumn(check));
        ++next;
    });
    return same && next == fields.size() ? 1 : 0;
}

void ResetPerformanceLogLineCount() {
    g_NewLineCount = 0;
}

int AppendPerformanceLogValue(const char* path, DWORD hoursKept, int newLine, int64_t value) {
    if (!path) return 0;
    if (newLine) {
        if (g_NewLineCount > 30) {
            g_NewLineCount = 0;
            TrimLogByAge(path, hoursKept);
        } else {
            ++g_NewLineCount;
        }
    }
    platform::UniqueFile file(platform::OpenNative(path, "ab"));
    if (!file) return 0;
    std::string text;
    if (newLine) text = "\n" + FormatTimeNow();
    text += value == kPerfValueNotRead ? std::string(",N/A") : "," + std::to_string(value);
    std::fwrite(text.data(), 1, text.size(), file.get());
    return 1;
}
