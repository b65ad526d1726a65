// The log-file monitor's list of its latest alerted records and its section of the status page.
#include <utility>

#include "common/html_escape.h"
#include "service/core/activity.h"
#include "service/core/state.h"
#include "service/monitors/logfile_monitor.h"

namespace {

// Null becomes the empty string; a longer text is cut to limit characters. Only the stored name is
// bounded this way, and the record text is kept whole.
std::string Cut(const char* text, size_t limit) {
    std::string s = text ? text : "";
    if (s.size() > limit) s.resize(limit);
    return s;
}

// A spacer row across all three columns, written below the heading, below the column titles and
// after the last row.
constexpr const char* kBlankRow = "<tr><td colspan=\"3\" height=\"10\">&nbsp;</td></tr>\n";

}  // namespace

// The whole operation runs under g_RecentRecordsLock. WriteLogFileSection calls this while it
// already holds that lock, so the same thread enters it again here.
int ManageLatestLogRecords(int operation, const char* name, int index, const char* text,
                           const RecentRecord** slot) {
    platform::CriticalSectionGuard guard(g_RecentRecordsLock);
    auto& list = g_LatestLogRecords;
    switch (operation) {
        case kLatestAdd: {
            // Moves every slot one place down, starting from the bottom (i from 14 down to 1 with
            // 15 slots), so that the record in the last slot is overwritten and slot 0 is free for
            // the new one.
            for (int i = kLatestLogRecordCount - 1; i > 0; --i) list[i] = std::move(list[i - 1]);
            RecentRecord top;
            top.used = true;
            top.name = Cut(name, kLatestLogNameLimit);
            top.text = text ? text : "";
            list[0] = std::move(top);
            return 1;
        }
        case kLatestGet:
            // A negative, too large or unused index answers 0 and leaves *slot untouched.
            if (index < 0 || index >= kLatestLogRecordCount || !list[index].used) return 0;
            if (slot) *slot = &list[index];
            return 1;
        case kLatestFreeAll:
            // Every slot is reset to a default RecentRecord, so used is false and later gets
            // answer 0.
            for (RecentRecord& r : list) r = RecentRecord{};
            return 1;
        default:
            return 0;
    }
}

void WriteLatestLogRecordRow(std::ostream& out, int kind, const char* name, const char* text) {
    // Both message rows span the two data columns; name and text are ignored for them.
    if (kind == kLogRowNotMonitored || kind == kLogRowNothingLogged) {
        out << "<tr><td width=\"43\">&nbsp;</td><td colspan=\"2\"><font face=\"Arial\" size=\"2\"><i>"
            << (kind == kLogRowNotMonitored ? "Not being monitored or no data currently available ..."
                                            : "No entries logged since Kolvane was started ...")
            << "</i></font></td></tr>\n";
        return;
    }
    // A data row: both texts are HTML-escaped, and null is written as empty.
    out << "<tr><td width=\"43\">&nbsp;</td>"
        << "<td width=\"216\" valign=\"top\"><font face=\"Arial\" size=\"2\">" << HtmlEscape(name ? name : "")
        << "</font></td>"
        << "<td width=\"510\" valign=\"top\"><font face=\"Arial\" size=\"2\">" << HtmlEscape(text ? text : "")
        << "</font></td></tr>\n";
}

void WriteLogFileSection(std::ostream& out) {
    g_Components.traceActivity(kActivityLogFileMonitor, "s", "Generating web data");
    out << "<center>\n<table border=\"0\" cellpadding=\"0\" cellspacing=\"0\" width=\"777\">\n"
        << "<tr><td colspan=\"3\"><hr></td></tr>\n"
        << "<tr><td width=\"43\"><img src=\"images/File.bmp\" border=\"0\"></td>"
        << "<td colspan=\"2\"><font face=\"Arial\" size=\"3\"><b>Latest Logged Records ...</b></font>"
        << "</td></tr>\n"
        << kBlankRow << "<tr><td width=\"43\">&nbsp;</td>"
        << "<td width=\"216\"><font face=\"Arial\" size=\"2\"><b>Log File</b></font></td>"
        << "<td width=\"510\"><font face=\"Arial\" size=\"2\"><b>Message Text</b></font></td>"
        << "</tr>\n"
        << kBlankRow;
    // With no log-file entries loaded, the not-monitored row replaces the list.
    if (g_LogFileEntriesLoaded.load() == 0) {
        WriteLatestLogRecordRow(out, kLogRowNotMonitored, nullptr, nullptr);
    } else {
        // The texts handed out stay valid while the lock is held (the page holds it too).
        platform::CriticalSectionGuard guard(g_RecentRecordsLock);
        int rows = 0;
        for (int i = 0; i < kLatestLogRecordCount; ++i) {
            const RecentRecord* slot = nullptr;
            // Empty slots are skipped; since each add puts its record into slot 0, the rows appear
            // newest first.
            if (!ManageLatestLogRecords(kLatestGet, nullptr, i, nullptr, &slot)) continue;
            WriteLatestLogRecordRow(out, 0, slot->name.c_str(), slot->text.c_str());
            ++rows;
        }
        // The nothing-logged row appears only when every slot was empty.
        if (rows == 0) WriteLatestLogRecordRow(out, kLogRowNothingLogged, nullptr, nullptr);
    }
    out << kBlankRow << "</table>\n</center>\n";
}
