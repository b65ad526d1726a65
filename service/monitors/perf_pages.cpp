// The performance sections of the web pages: the performance table of the status page (a fresh sample of
// the monitor's own query) and the performance history page (the newest lines of the log file). Both run
// on web worker threads, read the running monitor's state and never change it, and never wait for
// g_PerfDataLock before their own collect.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/form_token.h"
#include "common/html_escape.h"
#include "common/settings_schema.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/files.h"
#include "service/core/activity.h"
#include "service/core/state.h"
#include "service/monitors/perf_monitor.h"

namespace {

// The prefix, the value in decimal (right-aligned in width characters when shorter) and the units, in at
// most 95 characters (the rest cut off); without printf, which costs more than the rest of a row.
std::string Number(const char* prefix, int64_t value, const char* units, size_t width = 0) {
    // The whole text is cut, not the number alone: prefix, digits and units together longer than
    // 95 characters lose their end, units first and then digits.
    constexpr size_t kMostCharacters = 95;
    // 24 characters hold any int64_t in decimal (the longest, the lowest value with its sign,
    // takes 20), so to_chars never runs out of room and ptr is always the end of the digits.
    char digits[24];
    const size_t length = size_t(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
    std::string text(prefix);
    // Padding goes between the prefix and the digits: value 42 with width 20 gives 18 spaces and
    // then "42", and a number as wide as width or wider gets none.
    if (length < width) text.append(width - length, ' ');
    text.append(digits, length);
    text.append(units);
    if (text.size() > kMostCharacters) text.resize(kMostCharacters);
    return text;
}

// A blank row spanning the five columns of the status table: the indent cell, the check, the
// current value, the threshold and the bar.
constexpr const char* kSpacerRow = "<tr><td colspan=\"5\">&nbsp;</td></tr>\n";

// The text goes out unescaped, and each call in this file passes a fixed literal. The empty first
// cell keeps the indent column of the value rows.
void GroupRow(std::ostream& out, const char* text) {
    out << "<tr><td></td><td colspan=\"4\"><b>" << text << "</b></td></tr>\n";
}

// The page entries 36 to 41 of the string table, in one place.
void WriteStringEntry(std::ostream& out, int id) {
    // Entries 36 and 37 open the centred outer table and the bordered inner table that the history
    // rows fill. 38 adds a blank row, 39 closes both tables, 40 writes the navigation links and 41
    // the footer that ends the document. Any other id writes nothing, so callers pair 36 and 37
    // with 39 themselves.
    switch (id) {
        case 36:
            out << "<div align=\"center\"><table width=\"777\">\n<tr><td><hr></td></tr>\n<tr><td "
                   "align=\"center\">\n";
            break;
        case 37:
            out << "<table border=\"1\" bordercolor=\"#808080\" cellspacing=\"0\" cellpadding=\"2\">\n";
            break;
        case 38:
            out << "<tr><td>&nbsp;</td></tr>\n";
            break;
        case 39:
            out << "</table>\n</td></tr>\n<tr><td><hr></td></tr>\n</table></div>\n";
            break;
        case 40:
            out << "<p align=\"center\"><font face=\"Arial\" size=\"1\"><a href=\"PXHome.htm\">Pyxon Monitor "
                   "Home</a> "
                   "<font color=\"#808080\">|</font> <a href=\"UlvarErrors.htm\">View Recent File/Print "
                   "Server "
                   "Errors/Alerts</a> <font color=\"#808080\">|</font> <a href=\"UlvarStatus.htm\">View "
                   "Server's "
                   "Current Status</a></font></p>\n";
            break;
        case 41:
            out << "<p align=\"center\"><font face=\"Arial\" size=\"1\">Kolvane/Pyxon (File &amp; Print) "
                   "Monitor "
                   "Server</font></p>\n<p align=\"center\"><img "
                   "src=\"images/Logo.bmp\"></p>\n</body>\n</html>\n";
            break;
        default:
            break;
    }
}

// The width of the status bar in percent.
int64_t StatusPercent(DWORD comparison, int64_t value, int64_t threshold) {
    // Worked out in 128 bits: a counter near the end of its range times 100 does not fit in 64.
    using Wide = __int128;
    // The bar shows how near the value is to its threshold and is full at or past it. Above and
    // equal: 40 against 80 gives 50. The below codes turn the ratio round: threshold 10 with value
    // 20 gives 50, value 5 gives 200 and is capped at 100, and value 0 counts as 100 so that
    // nothing is divided by zero.
    Wide p = 0;
    // A zero threshold cannot be divided by, so any positive value fills the bar and zero or below
    // leaves it empty.
    if (threshold == 0) {
        p = value > 0 ? 100 : 0;
    } else if (comparison == kCompareBelow || comparison == kCompareBelowNotZero) {
        p = value == 0 ? 100 : Wide(threshold) * 100 / value;
    } else if (comparison == kCompareRemainderBelow) {
        // For code 4 the value that arrives is already the compared 100 - v, so this gives v back:
        // a reading of 30 arrives as 70 and draws a bar of 30.
        p = 100 - Wide(value);
    } else {
        p = Wide(value) * 100 / threshold;
    }
    // Clamping keeps the width a valid percentage; under a below code a negative value makes
    // threshold times 100 over a negative number, which ends at 0.
    if (p > 100) p = 100;
    if (p < 0) p = 0;  // a width below 0 is no width
    return int64_t(p);
}

std::string Unquoted(std::string path) {
    // Only a pair of double quotes, one at each end, is removed: a quoted C:\logs\perf.csv becomes
    // C:\logs\perf.csv, a path quoted at one end only stays as it is, and a bare pair of quotes
    // becomes empty.
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
    return path;
}

// The checks a log line's fields belong to: the enabled catalogue rows, then the custom counters.
std::vector<const PerformanceCheck*> LoggedChecks(const PerformanceMonitorState& state) {
    // ProcessLoggedData matches field i of a line (the one after the date is 1) to element i - 1,
    // so this order must follow the log's columns: the enabled catalogue rows by row number, then
    // every custom counter. Disabled rows leave no gap.
    std::vector<const PerformanceCheck*> checks;
    for (const PerformanceCheck& check : state.catalogue)
        if (check.settings.Enabled == 1) checks.push_back(&check);
    for (const auto& check : state.custom) checks.push_back(check.get());
    return checks;
}

// No quoting is understood, so every comma splits and a field holding a comma becomes two. CR and
// LF are dropped wherever they are. "a,,b" gives three fields with an empty middle one, and an
// empty line gives one empty field, which ProcessLoggedData uses to skip blank lines.
std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    for (char c : line) {
        if (c == ',') {
            fields.push_back(field);
            field.clear();
        } else if (c != '\n' && c != '\r') {
            field += c;
        }
    }
    fields.push_back(field);
    return fields;
}

}  // namespace

int WritePerformanceRow(std::ostream& out, int kind, const char* name, const char* units, int64_t value,
                        bool hasRaw, int64_t rawValue, int64_t threshold, DWORD comparison, bool failing) {
    // A null name gives an empty cell. The units are not escaped here; they go into the current
    // and limit texts below, which are escaped whole.
    const std::string cell = name ? HtmlEscape(name) : "";
    const char* suffix = units ? units : "";
    switch (kind) {
        case kPerfRowNotMonitored:
            out << "<tr><td></td><td colspan=\"4\"><i>Not being monitored or no data currently available "
                   "...</i>"
                   "</td></tr>\n";
            break;
        case kPerfRowValue: {
            // Delta checks show the change and, in brackets, the raw reading: a change of 5 and a
            // raw 1200 with units " /sec" give "5 /sec (1200 /sec)". Code 4 undoes the 100 - v so
            // that the reading itself is shown. Any other value is padded to 20 characters.
            std::string current;
            if (hasRaw)
                current = Number("", value, suffix) + " (" + Number("", rawValue, suffix) + ")";
            else if (comparison == kCompareRemainderBelow)
                current = Number("", 100 - value, suffix);
            else
                current = Number("", value, suffix, 20);
            std::string limit;
            // Code 1 shows "= ", codes 3 and 4 show "< ", code 5 shows "< " followed by " (> 0)",
            // and code 2 or any unknown code shows "> ".
            switch (comparison) {
                case kCompareEqual:
                    limit = Number("= ", threshold, suffix);
                    break;
                case kCompareBelow:
                case kCompareRemainderBelow:
                    limit = Number("< ", threshold, suffix);
                    break;
                case kCompareBelowNotZero:
                    limit = Number("< ", threshold, suffix) + " (> 0)";
                    break;
                default:
                    limit = Number("> ", threshold, suffix);
                    break;
            }
            // The bar takes its width from StatusPercent and is red when the caller found the
            // value failing, green otherwise.
            out << "<tr><td></td><td>" << cell << "</td><td>" << HtmlEscape(current) << "</td><td>"
                << HtmlEscape(limit) << "</td><td><hr size=\"10\" width=\""
                << StatusPercent(comparison, value, threshold) << "%\" color=\""
                << (failing ? "#D3302C" : "#008000") << "\" noshade></td></tr>\n";
            break;
        }
        case kPerfRowCollectionError:
            out << "<tr><td></td><td colspan=\"4\"><font color=\"#FF0000\"><b><i>Error retrieving info. "
                   "...</i></b>"
                   "</font></td></tr>\n";
            break;
        case kPerfRowUnavailable:
            out << "<tr><td></td><td>" << cell << "</td><td>N/A</td><td>N/A</td><td>N/A</td></tr>\n";
            break;
        case kPerfRowBusy:
            out << "<tr><td></td><td colspan=\"4\"><i>The Server is currently busy. Data is unavailable at "
                   "this time "
                   "...</i></td></tr>\n";
            break;
        default:
            break;
    }
    return 1;
}

void WritePerformanceStatus(std::ostream& out) {
    // The shared pointer keeps the catalogue and the custom list alive for the whole table, even
    // if the thread ends meanwhile.
    std::shared_ptr<PerformanceMonitorState> state = CurrentPerformanceMonitor();
    std::string lastChecked = "N/A";
    // TryEnter, not a wait: while the monitor holds the lock the heading shows N/A in place of the
    // last check time.
    if (g_PerfDataLock.TryEnter()) {
        if (state) lastChecked = state->LastChecked();
        g_PerfDataLock.Leave();
    }
    char statusHeading[32];
    // %% prints one percent sign, so the heading reads "% Status (1 - 100)".
    std::snprintf(statusHeading, sizeof statusHeading, "%% Status (1 - 100)");
    out << "<div align=\"center\">\n<table align=\"center\" width=\"777\">\n"
           "<tr><td colspan=\"3\"><img src=\"images/Counter.bmp\"> Server &amp; Software Performance ...</td>"
           "<td colspan=\"2\" align=\"right\">Last Checked: "
        << HtmlEscape(lastChecked)
        << "</td></tr>\n"
           "<tr><td></td><td>Performance Check</td><td>Current Value</td><td>Alert Threshold</td><td>"
        << statusHeading << "</td></tr>\n"
        << kSpacerRow;
    GroupRow(out, "Server Performance ...");

    // Every early return goes through finish, so the closing spacer row and tags are always
    // written.
    auto finish = [&] { out << kSpacerRow << "</table>\n</div>\n"; };
    // Nothing is sampled unless a thread runs with at least one enabled check, a non-zero
    // interval, a query and a finished first cycle. If any of these is missing, a single
    // not-monitored row stands for the whole table.
    if (!state || state->enabledCount == 0 || state->interval == 0 || state->query == 0 ||
        !state->firstCycleDone) {
        WritePerformanceRow(out, kPerfRowNotMonitored, nullptr, nullptr, 0, false, 0, 0, 0, false);
        return finish();
    }
    // The page never waits for the monitor's sampling; a held lock gives the busy row.
    if (!g_PerfDataLock.TryEnter()) {
        WritePerformanceRow(out, kPerfRowBusy, nullptr, nullptr, 0, false, 0, 0, 0, false);
        return finish();
    }
    // The collect runs on the monitor's own query and gives the page a fresh sample. A failed
    // collect gives one error row for the whole table.
    int collected = kvPXGen_CollectData(KVPXGEN_VERSION, state->query);
    g_PerfDataLock.Leave();
    if (!collected) {
        WritePerformanceRow(out, kPerfRowCollectionError, nullptr, nullptr, 0, false, 0, 0, 0, false);
        return finish();
    }

    auto writeCheck = [&](const PerformanceCheck& check) {
        int64_t raw = 0;
        int read = 0;
        {
            // Each read takes the lock again, and here it waits for it, because kvPXGen calls are
            // made under g_PerfDataLock.
            platform::CriticalSectionGuard guard(g_PerfDataLock);
            read = kvPXGen_GetCounterValue(check.counter, &raw);
        }
        if (!read) {
            WritePerformanceRow(out, kPerfRowUnavailable, check.heading, check.units, 0, false, 0, 0, 0,
                                false);
            return;
        }
        // The value is worked out against the monitor's last stored sample, so a delta check shows
        // the change since the monitor's previous sample, not since the last page.
        int64_t value = ComparedPerformanceValue(check, raw, check.previousValue);
        WritePerformanceRow(out, kPerfRowValue, check.heading, check.units, value, check.delta != 0, raw,
                            check.threshold, check.comparison,
                            PerformanceValueFails(check.comparison, value, check.threshold));
    };
    // groupRows counts the rows written in the current group so that an empty group still gets its
    // not-monitored row. At index 8 the server group (rows 1 to 8) closes and the file/print group
    // of the remaining 12 rows begins.
    int groupRows = 0;
    for (int i = 0; i < kCounterCatalogueSize; ++i) {
        if (i == kServerPerformanceRows) {
            if (groupRows == 0)
                WritePerformanceRow(out, kPerfRowNotMonitored, nullptr, nullptr, 0, false, 0, 0, 0, false);
            out << kSpacerRow;
            GroupRow(out, "File/Print Server Performance ...");
            out << kSpacerRow;
            groupRows = 0;
        }
        const PerformanceCheck& check = state->catalogue[i];
        // Disabled rows are skipped without a row, and only enabled rows count towards the group.
        if (check.settings.Enabled != 1) continue;
        writeCheck(check);
        ++groupRows;
    }
    // The same test closes the file/print group after the loop.
    if (groupRows == 0)
        WritePerformanceRow(out, kPerfRowNotMonitored, nullptr, nullptr, 0, false, 0, 0, 0, false);
    out << kSpacerRow;
    GroupRow(out, "Custom Performance Monitoring ...");
    out << kSpacerRow;
    // Every custom counter in the list gets a row, with no Enabled test, and an empty list gets
    // the not-monitored row.
    for (const auto& check : state->custom) writeCheck(*check);
    if (state->custom.empty())
        WritePerformanceRow(out, kPerfRowNotMonitored, nullptr, nullptr, 0, false, 0, 0, 0, false);
    finish();
}

int ProcessLoggedData(FILE* log, std::ostream& out, int lines, const PerformanceMonitorState* state) {
    g_Components.traceActivity(kActivityPerformanceMonitor, "s", "Processing logged data");
    if (!log) return 0;
    std::vector<std::string> all;
    std::string line;
    char buffer[5000];
    // fgets returns at most 4999 characters at a time, so a longer line arrives in pieces that are
    // joined until its line end. A last line without a line end is kept after the loop.
    while (std::fgets(buffer, sizeof buffer, log)) {
        line += buffer;
        if (line.back() == '\n') {
            all.push_back(line);
            line.clear();
        }
    }
    if (!line.empty()) all.push_back(line);
    // An empty file returns 0 before the heading row is written.
    if (all.empty() || all[0].empty()) return 0;

    // The heading's first field is replaced by Date/Time, and the other fields are written
    // escaped, as the file has them.
    std::vector<std::string> heading = SplitFields(all[0]);
    out << "<tr><td bgcolor=\"#C0C0C0\">Date/Time</td>";
    for (size_t i = 1; i < heading.size(); ++i)
        out << "<td bgcolor=\"#C0C0C0\">" << HtmlEscape(heading[i]) << "</td>";
    out << "</tr>\n";

    std::vector<const PerformanceCheck*> checks;
    // Without a state no checks are known, so each data row shows only its date cell.
    if (state) checks = LoggedChecks(*state);
    size_t samples = all.size() - 1;
    size_t first = 1;
    if (lines >= 0 && samples > size_t(lines)) first = all.size() - size_t(lines);
    for (size_t n = first; n < all.size(); ++n) {
        std::vector<std::string> fields = SplitFields(all[n]);
        // A blank line (one empty field) gives no row.
        if (fields.size() == 1 && fields[0].empty()) continue;
        out << "<tr><td bgcolor=\"#C0C0C0\">" << HtmlEscape(fields[0]) << "</td>";
        // Fields past the known checks are dropped, so a line with more columns than there are
        // current checks is shown cut.
        for (size_t i = 1; i < fields.size() && i - 1 < checks.size(); ++i) {
            const PerformanceCheck& check = *checks[i - 1];
            // N/A is what the log holds for a counter that was not read. It is shown in yellow and
            // never compared.
            if (platform::EqualsNoCase(fields[i], "N/A")) {
                out << "<td bgcolor=\"#FFFF00\">N/A</td>";
                continue;
            }
            // Text that is not a number reads as 0, and digits are read only up to the first
            // character that is not one.
            long long value = std::strtoll(fields[i].c_str(), nullptr, 10);
            // Code 4 is compared as 100 - v, as the monitor compares it. No delta is worked out
            // here: the logged number is compared as it stands.
            int64_t compared = check.comparison == kCompareRemainderBelow ? 100 - value : value;
            char cell[32];
            // The cell shows the parsed number printed afresh, not the field's text, so it needs
            // no escaping.
            std::snprintf(cell, sizeof cell, "%lld", value);
            if (PerformanceValueFails(check.comparison, compared, check.threshold))
                out << "<td bgcolor=\"#FF0000\"><font color=\"#FFFFFF\">" << cell << "</font></td>";
            else
                out << "<td>" << cell << "</td>";
        }
        out << "</tr>\n";
    }
    return 1;
}

void WritePerformanceHistory(std::ostream& out, int lines) {
    // A count of 0 or below shows the newest 100 lines.
    if (lines <= 0) lines = 100;
    const std::string logging = std::string(kCurrentVersionKey) + "\\" + schema::alerting::kAlertLoggingKey;
    BOOL enabled = 0;
    char path[kPerfDataFileSize] = {};
    // The path is read only when the logging flag was read and is 1. A failed string read leaves
    // the zeroed buffer empty, and an empty path counts as logging not defined.
    if (kvPXREG_ReadBool(logging.c_str(), schema::alerting::EnablePerfLogging, &enabled, nullptr) == 0 &&
        enabled == 1)
        kvPXREG_ReadString(logging.c_str(), schema::alerting::PerfDataFile, path, sizeof path, nullptr);
    if (path[0] == '\0') {
        out << "<div align=\"center\"><hr>\n<b><i>Performance logging is not defined on this machine. To "
               "enable "
               "it, please run the Pyxon Monitor's Configuration Utility ...</i></b>\n<hr></div>\n";
        return;
    }
    std::shared_ptr<PerformanceMonitorState> state = CurrentPerformanceMonitor();
    // The running monitor's unquoted logPath comes first. Without a monitor, or with the monitor's
    // logging off, the settings path is used with its surrounding quotes removed.
    std::string inUse = state && !state->logPath.empty() ? state->logPath : Unquoted(path);
    // The form sends the line count back as NoLines, together with the form token.
    out << "<form action=\"UlvarPerfLog.kvp\" method=\"get\" name=\"NoLinesForm\">\n"
           "<input type=\"submit\" name=\"Redisplay\" value=\"Redisplay Report\"> showing the most recent "
           "<input type=\"text\" name=\"NoLines\" size=\"6\" value=\""
        << lines << "\"> records from " << HtmlEscape(inUse) << "\n"
        << FormTokenField() << "</form>\n";
    WriteStringEntry(out, 36);
    WriteStringEntry(out, 37);
    platform::UniqueFile log(platform::OpenNative(inUse, "rb"));
    // A file that cannot be opened ends the page here, with the closing tables, the links and the
    // footer.
    if (!log) {
        out << "<tr><td>Performance logging has yet to be collected. Please ensure Performance Monitoring is "
               "enabled "
               "and the log file is accessible ...</td></tr>\n";
        WriteStringEntry(out, 39);
        WriteStringEntry(out, 40);
        WriteStringEntry(out, 41);
        return;
    }
    // Without a running monitor the checks are read as the monitor would read them, to compare the values.
    std::unique_ptr<PerformanceMonitorState> configured;
    // The settings are read with a default CycleOperations in place of the service's. The log path
    // and interval read here are not used.
    if (!state) {
        configured = std::make_unique<PerformanceMonitorState>();
        std::string ignoredPath;
        CycleOperations quiet;
        configured->enabledCount =
            PerformanceCounter_Config(configured->catalogue, &configured->interval, &ignoredPath,
                                      &configured->autoDelTime, &configured->custom, quiet);
    }
    ProcessLoggedData(log.get(), out, lines, state ? state.get() : configured.get());
    WriteStringEntry(out, 38);
    WriteStringEntry(out, 39);
}
