// The event-log monitor's list of its latest alerted records and its section of the status page.
#include <utility>

#include "common/html_escape.h"
#include "service/core/activity.h"
#include "service/core/state.h"
#include "service/monitors/eventlog_monitor.h"

namespace {

// Copies the text, treating null as empty, and keeps at most limit characters. For example, a
// 300-character name with limit 255 keeps its first 255.
std::string Cut(const char* text, size_t limit) {
    std::string s = text ? text : "";
    if (s.size() > limit) s.resize(limit);
    return s;
}

// A spacer row across all four columns. The section uses it after the heading, after the column
// titles and before the table closes.
constexpr const char* kBlankRow = "<tr><td colspan=\"4\" height=\"10\">&nbsp;</td></tr>\n";

}  // namespace

// Takes g_RecentRecordsLock itself, even when the caller already holds it, as WriteEventLogSection
// does while it reads the slots.
int ManageRecentEventAlerts(int operation, const char* name, int index, const char* timeText,
                            const char* text, const RecentRecord** slot) {
    platform::CriticalSectionGuard guard(g_RecentRecordsLock);
    auto& list = g_RecentEventAlerts;
    switch (operation) {
        case kRecentAdd: {
            // Moves each slot one place down, starting from the bottom so that nothing is
            // overwritten before it is moved. The last slot is overwritten by the one above it, so
            // with 30 slots the record in slot 29 is dropped.
            for (int i = kRecentEventAlertCount - 1; i > 0; --i) list[i] = std::move(list[i - 1]);
            RecentRecord top;
            top.used = true;
            top.name = Cut(name, kRecentNameLimit);
            top.time = Cut(timeText, kRecentTimeLimit);
            // Unlike the name and the time, the record text is kept at full length.
            top.text = text ? text : "";
            list[0] = std::move(top);
            return 1;
        }
        case kRecentGet:
            // An index out of range or an unused slot answers 0 and leaves *slot unwritten.
            if (index < 0 || index >= kRecentEventAlertCount || !list[index].used) return 0;
            // A pointer into the global array, not a copy. The next add moves the slot's contents,
            // so the pointer is only good while the lock stays held.
            if (slot) *slot = &list[index];
            return 1;
        case kRecentFreeAll:
            // Resetting each slot to its default clears used, so every later get answers 0 until
            // the next add.
            for (RecentRecord& r : list) r = RecentRecord{};
            return 1;
        default:
            return 0;
    }
}

void WriteRecentEventRow(std::ostream& out, int kind, const char* name, const char* timeText,
                         const char* text) {
    // The two status rows span the three data columns and carry only a fixed italic message.
    if (kind == kRowNotMonitored || kind == kRowNothingLogged) {
        out << "<tr><td width=\"43\">&nbsp;</td><td colspan=\"3\"><font face=\"Arial\" size=\"2\"><i>"
            << (kind == kRowNotMonitored ? "Not being monitored or no data currently available ..."
                                         : "No entries logged since Kolvane was started ...")
            << "</i></font></td></tr>\n";
        return;
    }
    // A data row. Null values print as empty, and each value is HTML-escaped before it is written.
    out << "<tr><td width=\"43\">&nbsp;</td>"
        << "<td width=\"216\" valign=\"top\"><font face=\"Arial\" size=\"2\">" << HtmlEscape(name ? name : "")
        << "</font></td>"
        << "<td width=\"150\" valign=\"top\"><font face=\"Arial\" size=\"2\">"
        << HtmlEscape(timeText ? timeText : "") << "</font></td>"
        << "<td width=\"360\" valign=\"top\"><font face=\"Arial\" size=\"2\">" << HtmlEscape(text ? text : "")
        << "</font></td></tr>\n";
}

void WriteEventLogSection(std::ostream& out) {
    g_Components.traceActivity(kActivityEventLogMonitor, "s", "Generating web data");
    out << "<center>\n<table border=\"0\" cellpadding=\"0\" cellspacing=\"0\" width=\"777\">\n"
        << "<tr><td colspan=\"4\"><hr></td></tr>\n"
        << "<tr><td width=\"43\"><img src=\"images/EventLog.bmp\" border=\"0\"></td>"
        << "<td colspan=\"3\"><font face=\"Arial\" size=\"3\"><b>Latest Event Log Records ...</b></font>"
        << "</td></tr>\n"
        << kBlankRow << "<tr><td width=\"43\">&nbsp;</td>"
        << "<td width=\"216\"><font face=\"Arial\" size=\"2\"><b>Event Log</b></font></td>"
        << "<td width=\"150\"><font face=\"Arial\" size=\"2\"><b>Time</b></font></td>"
        << "<td width=\"360\"><font face=\"Arial\" size=\"2\"><b>Message (Source, Event ID)</b></font></td>"
        << "</tr>\n"
        << kBlankRow;
    // With no event-log entries loaded, the alert list is not read at all and the not-monitored
    // row is written instead.
    if (g_EventLogEntriesLoaded.load() == 0) {
        WriteRecentEventRow(out, kRowNotMonitored, nullptr, nullptr, nullptr);
    } else {
        // The texts handed out stay valid while the lock is held (the page holds it too).
        platform::CriticalSectionGuard guard(g_RecentRecordsLock);
        int rows = 0;
        for (int i = 0; i < kRecentEventAlertCount; ++i) {
            const RecentRecord* slot = nullptr;
            // Unused slots are skipped. Rows come out from slot 0, the newest add, downwards.
            if (!ManageRecentEventAlerts(kRecentGet, nullptr, i, nullptr, nullptr, &slot)) continue;
            WriteRecentEventRow(out, 0, slot->name.c_str(), slot->time.c_str(), slot->text.c_str());
            ++rows;
        }
        // Entries are loaded but no slot is in use, so the section says nothing has been logged
        // yet.
        if (rows == 0) WriteRecentEventRow(out, kRowNothingLogged, nullptr, nullptr, nullptr);
    }
    // Every path ends with the same spacer row and closes the table.
    out << kBlankRow << "</table>\n</center>\n";
}
