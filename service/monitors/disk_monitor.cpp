/*
 * Checks the free space of configured drives against a minimum in megabytes or in percent, feeds
 * each result into the standard check cycle, and renders the same figures as the disk table of the
 * status page. LoadDiskChecks fills the global g_DiskChecks array and g_DiskInterval from the
 * registry. GenericMonitor then schedules every slot and runs RunDiskCycle from the polled loop,
 * and that calls RunDiskCheck for each enabled entry whose run time has come. RunDiskCheck wraps
 * VerifyDiskSpace in a test closure and passes responses and alerts through RunStandardCycle.
 * Space figures come through QueryVolumeOfDrive, whose query can be swapped under a mutex.
 */
#include "service/monitors/disk_monitor.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "common/html_escape.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "service/alerting/alert_time.h"
#include "service/core/activity.h"
#include "service/core/check_helpers.h"
#include "service/core/state.h"
#include "service/monitors/monitor_start.h"
#include "service/monitors/scan_schedule.h"

// Slot n-1 holds registry entry Disk<n>. A disabled entry is reset and left with Enabled 0, so
// loops over the whole array skip it by testing Enabled against 1.
DiskCheck g_DiskChecks[kMaxDiskChecks];
// The number of enabled entries found by LoadDiskChecks. When it is 0, the monitor ends and the
// status page shows the single not-monitored row.
int g_DiskCount = 0;
// The interval handed to ScanSchedule for every entry. A value of 0 ends the monitor and blanks
// the status table, just as an empty configuration does.
DWORD g_DiskInterval = 0;

namespace {

constexpr const char* kModule = "kvPXGenericMonitor";

// The settings this monitor passes to the shared start, warm-up and no-configuration helpers. They
// include the text that is logged when there is nothing to monitor.
const MonitorProfile kDiskProfile{
    kActivityDiskSpaceMonitor,
    kModule,
    "GenericMonitor",
    nullptr,
    "There are no monitoring tasks to perform or the monitoring interval is disabled. The Generic Monitor "
    "will close",
    WarmUpLine::kWhenWaiting,
};

// Guards g_VolumeQuery, which a test may replace while the monitor thread is querying. An empty
// function selects the built-in platform query.
std::mutex g_VolumeQueryLock;
VolumeQuery g_VolumeQuery;

}  // namespace

// The query is swapped under the lock and the old one is handed back, so a caller can restore it
// afterwards.
VolumeQuery SetVolumeQuery(VolumeQuery query) {
    std::lock_guard<std::mutex> lock(g_VolumeQueryLock);
    VolumeQuery previous = std::move(g_VolumeQuery);
    g_VolumeQuery = std::move(query);
    return previous;
}

bool QueryVolumeOfDrive(const std::string& root, uint64_t* totalBytes, uint64_t* freeBytes) {
    VolumeQuery query;
    {
        std::lock_guard<std::mutex> lock(g_VolumeQueryLock);
        // The function is copied under the lock and called outside it. A slow query therefore
        // never holds the lock, and a concurrent SetVolumeQuery cannot destroy the function while
        // it runs.
        query = g_VolumeQuery;
    }
    if (query) return query(root, totalBytes, freeBytes);
    // The letter must be mapped; an unmapped one is not a drive of this host.
    if (platform::DriveLetterOf(root) == 0) return false;
    // The figure that the utility's Disk Space page shows too.
    return platform::GetVolumeSpace(root, totalBytes, freeBytes);
}

// Both byte counts become whole kilobytes by truncation; for example, 10,737,418,240 total bytes
// give 10,485,760 KB. The value -1 is the only failure result, and VerifyDiskSpace tests for
// exactly that value.
int64_t QueryFreeSpaceKb(char* drive, int64_t* capacityKb) {
    // "D" and "D:" become "D:\": the drive's root.
    drive[1] = ':';
    // For a one-letter value such as "D", the zero-filled array already holds a NUL at index 3, so
    // the root reads "D:\".
    drive[2] = '\\';
    uint64_t total = 0, free = 0;
    if (!QueryVolumeOfDrive(drive, &total, &free)) return -1;
    *capacityKb = int64_t(total / 1024);
    return int64_t(free / 1024);
}

// Returns 1 when space is insufficient or unknown and 0 otherwise. Both out values are written on
// every path. A *availableMb of -1 marks an unreadable drive, which WriteDiskRow shows as N/A.
int VerifyDiskSpace(char* drive, DWORD requiredMb, DWORD requiredPercent, int64_t* availableMb,
                    int64_t* capacityMb) {
    TraceActivity(kActivityDiskSpaceMonitor, "ss", "Checking disk space for drive ", drive);
    int64_t capacityKb = 0;
    int64_t freeKb = QueryFreeSpaceKb(drive, &capacityKb);
    if (freeKb == -1) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "VerifyDiskSpace", "s",
                      "Unable to determine available disk space. Assuming insufficient available");
        *availableMb = -1;
        *capacityMb = 0;
        return 1;
    }
    // Megabytes are also truncated: 1,048,575 KB gives 1023 MB.
    int64_t freeMb = freeKb / 1024;
    *capacityMb = capacityKb / 1024;
    // A megabyte minimum, when set, decides: the texts and the status row then speak of megabytes too.
    bool percentMode = requiredMb == 0 && requiredPercent != 0;
    int insufficient = 0;
    if (percentMode) {
        // A zero capacity would divide by zero in the percent test, so the drive is reported as
        // insufficient instead.
        if (*capacityMb == 0) {
            kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "VerifyDiskSpace", "sss",
                          "Total disk space on drive ", drive, " is reported as zero");
            *availableMb = freeMb;
            return 1;
        }
        // The percentage is an integer and is truncated. For example, 5,000 MB free of 120,000 MB
        // gives 500000 / 120000 = 4, which fails a 5% minimum although the true figure is about
        // 4.17.
        insufficient = freeMb * 100 / *capacityMb < int64_t(requiredPercent) ? 1 : 0;
    } else {
        // The megabyte test fails at equality: with a 500 MB minimum, exactly 500 MB free is
        // insufficient, whereas the percent test passes at equality. When both minimums are 0,
        // this branch runs with 0, so only a drive with 0 MB free fails.
        insufficient = freeMb <= int64_t(requiredMb) ? 1 : 0;
    }
    if (insufficient) {
        // The log line names the minimum and the unit of whichever mode made the decision.
        std::string required = std::to_string(percentMode ? requiredPercent : requiredMb);
        kvPXLog_Write(KVPXLOG_DETAIL, 0, 0, kModule, "VerifyDiskSpace", "sssss",
                      "Insufficient disk space available on drive ", drive, ". Minimum requirement is ",
                      required.c_str(), percentMode ? "%" : "Mb");
    }
    *availableMb = freeMb;
    std::string freeText = std::to_string(freeMb);
    TraceActivity(kActivityDiskSpaceMonitor, "sss", "Free space available is currently ", freeText.c_str(),
                  "Mb");
    return insufficient;
}

// For a Drive value that is not a drive, the quoted value is shown; an empty value therefore shows
// as two double quotes rather than as nothing.
const char* ShownDrive(const DiskCheck& check) {
    return check.badDrive.empty() ? check.drive : check.badDrive.c_str();
}

// Entries are read from Disk1 upward, and the scan stops at the first entry whose Enabled value
// cannot be read. A gap in the numbering therefore hides every later entry, and at most
// kMaxDiskChecks entries are considered.
int LoadDiskChecks() {
    std::string cv = kCurrentVersionKey;
    g_DiskInterval = kDefaultDiskInterval;
    DWORD interval = 0;
    // The default interval stands when DiskInterval cannot be read. A value that is read goes
    // through ClampSetting first.
    if (kvPXREG_ReadDword(cv.c_str(), schema::disk::DiskInterval, &interval, nullptr) == 0)
        g_DiskInterval = ClampSetting(kModule, "LoadDiskChecks", schema::disk::DiskInterval, interval);
    g_DiskCount = 0;
    for (int n = 1; n <= kMaxDiskChecks; ++n) {
        DiskCheck& check = g_DiskChecks[n - 1];
        // Each visited slot is reset first, so nothing from an earlier load survives in it.
        check = DiskCheck{};
        std::string key = cv + "\\" + schema::check::EntryName(schema::disk::kDriveKey, n);
        DWORD enabled = 0;
        if (kvPXREG_ReadDword(key.c_str(), schema::check::Enabled, &enabled, nullptr) != 0) break;
        if (enabled == 0) continue;  // a disabled entry keeps every value at 0
        ++g_DiskCount;
        ReadCheckSettings(key.c_str(), &check.settings, &check.runtime.RebootOnFailure);
        // This Enabled value is what the cycle and the status page compare with 1. An entry with
        // any other non-zero value is counted as loaded, but RunDiskCycle and WriteDiskSection
        // both skip it.
        check.settings.Enabled = int(enabled);
        // A missing FreeSpace or PercentUsed keeps 0; a FreeSpace of 0 switches the check to
        // percent mode.
        kvPXREG_ReadDword(key.c_str(), schema::disk::FreeSpace, &check.FreeSpace, nullptr);
        kvPXREG_ReadDword(key.c_str(), schema::disk::PercentUsed, &check.PercentUsed, nullptr);
        // This buffer is larger than drive, so an over-long value is read whole and reported
        // rather than silently cut.
        char value[kDiskTitleSize] = "";
        kvPXREG_ReadString(key.c_str(), schema::disk::Drive, value, sizeof value, nullptr);
        // A value that would not fit drive together with its NUL is rejected, and drive stays
        // empty, so the space query fails and the check reports insufficient space.
        if (value[0] == '\0' || std::strlen(value) >= kDiskDriveSize) {
            check.badDrive = std::string("\"") + value + "\"";
            kvPXLog_Write(
                KVPXLOG_WARNING, 0, 0, kModule, "LoadDiskChecks", "ssss", "Warning: The Drive value ",
                check.badDrive.c_str(), " of the disk entry ",
                ("Disk" + std::to_string(n) + " is not a drive. The check fails until it is corrected")
                    .c_str());
        } else {
            std::snprintf(check.drive, sizeof check.drive, "%s", value);
        }
        kvPXREG_ReadString(key.c_str(), schema::check::ScanTime, check.schedule.ScanTime,
                           sizeof check.schedule.ScanTime, nullptr);
        // ScanTime is cut at kScanTimeLimit, whatever length the registry returned.
        check.schedule.ScanTime[kScanTimeLimit] = '\0';
        kvPXREG_ReadDword(key.c_str(), schema::check::ScanType, &check.schedule.ScanType, nullptr);
        // For example, "D" gives the title "D free space", while an empty value gives the two
        // quotes followed by " free space".
        std::snprintf(check.title, sizeof check.title, "%s free space", ShownDrive(check));
    }
    return g_DiskCount;
}

namespace {

// The failure text of a drive, as the alert and the response carry it.
std::string FailureText(const DiskCheck& check, int64_t available, const std::string* notice) {
    // One of two texts is chosen by whether FreeSpace is set, which matches the mode
    // VerifyDiskSpace used. With FreeSpace 500 and 120 available, the text ends "500Mb is required
    // but only 120Mb remains ...". With a notice, the text gains the failed-response prefix and
    // carries the notice before its closing sentence. Text beyond 1023 characters is cut by
    // snprintf.
    char text[1024];
    const char* prefix = notice ? "Automatic response failed. " : "";
    if (check.FreeSpace != 0) {
        std::snprintf(
            text, sizeof text,
            "%sInsufficient disk space has been detected on the local drive %s. %ldMb is required but "
            "only %ldMb remains%s%s%s",
            prefix, ShownDrive(check), long(check.FreeSpace), long(available), notice ? ". " : " ...",
            notice ? notice->c_str() : "",
            notice ? " but the problem persists. Further investigation is now required ..." : "");
    } else {
        std::snprintf(text, sizeof text,
                      "%sInsufficient disk space has been detected on the local drive %s. %d%% free space is "
                      "required, but only %ldMb remains%s%s%s",
                      prefix, ShownDrive(check), int(check.PercentUsed), long(available),
                      notice ? ". " : " ...", notice ? notice->c_str() : "",
                      notice ? " but the problem persists. Further investigation is now required ..." : "");
    }
    return text;
}

// The closures below capture locals and check by reference, so they are valid only during the
// RunStandardCycle call at the end.
void RunDiskCheck(DiskCheck& check, DWORD tick, const CycleOperations& operations) {
    int64_t available = 0, capacity = 0;
    std::string required, availableText;
    CycleCheck cycle;
    cycle.title = check.title;
    cycle.errorType = 1;
    cycle.settings = &check.settings;
    cycle.runtime = &check.runtime;
    // Details are filled by the test before any response or alert reads them.
    CheckTest test = [&](std::string* failureText) {
        int result = VerifyDiskSpace(check.drive, check.FreeSpace, check.PercentUsed, &available, &capacity);
        // required and availableText are declared outside the closure because details keeps only
        // their c_str pointers, and those must stay valid until the alert has read them.
        required = std::to_string(check.FreeSpace != 0 ? check.FreeSpace : check.PercentUsed);
        availableText = std::to_string(available);
        cycle.details[0] = check.title;
        cycle.details[1] = required.c_str();
        cycle.details[2] = availableText.c_str();
        if (result == 1) *failureText = FailureText(check, available, nullptr);
        // The test passes only when VerifyDiskSpace returns 0; unknown space counts as a failure,
        // and its text then reports -1Mb remaining.
        return result != 1;
    };
    CycleTexts texts;
    texts.alertTitle = "Disk Space Low";
    texts.failedAlert = [&](const std::string& failure, const std::string* notice) {
        // Without a notice, the text produced by the test is reused; with one, the text is rebuilt
        // so that it carries the response notice.
        return notice ? FailureText(check, available, notice) : failure;
    };
    texts.responseSucceeded = [&](const std::string& notice) {
        return "Automatic response was successful. The check " + std::string(check.title) +
               ", which previously failed has now been resolved. " + notice + " ...";
    };
    // The alert names the check in its first detail; the response is given the drive itself.
    CycleOperations wired = operations;
    wired.respond = [&](const ResponseRequest& request, std::string* notice) {
        // Without a respond operation, 1 is returned and nothing is called. Otherwise the drive
        // passed on already reads "X:\", because the test ran first.
        if (!operations.respond) return 1;
        ResponseRequest withDrive = request;
        withDrive.details[0] = check.drive;
        return operations.respond(withDrive, notice);
    };
    // The notice of a successful response carries no detail values.
    wired.notify = [&](const AlertRequest& alert) {
        if (!operations.notify) return 1;
        // Only alerts with autoResponse 1 have their details cleared; every other alert passes
        // through unchanged.
        if (alert.autoResponse != 1) return operations.notify(alert);
        AlertRequest plain = alert;
        for (const char*& detail : plain.details) detail = nullptr;
        return operations.notify(plain);
    };
    CycleResult result = RunStandardCycle(cycle, tick, test, texts, wired);
    // A skipped cycle leaves the schedule as it was. Any other outcome has the schedule worked out
    // again from the entry and g_DiskInterval.
    if (result != CycleResult::kSkipped)
        ScanSchedule(&check.schedule, check.title, kActivityDiskSpaceMonitor, g_DiskInterval);
}

}  // namespace

void RunDiskCycle(DWORD tick, const CycleOperations& operations) {
    // NextRunTime is compared with the current UTC time in whole seconds.
    time_t now = time_t(platform::NowUtcMillis() / 1000);
    for (DiskCheck& check : g_DiskChecks) {
        // Empty and disabled slots fail the Enabled test, which is why the loop can walk all
        // kMaxDiskChecks slots.
        if (check.schedule.NextRunTime > now || check.settings.Enabled != 1) continue;
        RunDiskCheck(check, tick, operations);
    }
}

DWORD GenericMonitor(void* arg) {
    // With an argument, the call only writes the status section and returns. No configuration is
    // loaded, so the table uses whatever the monitor thread has loaded.
    if (arg) {
        auto* request = static_cast<ReportRequest*>(arg);
        if (request->output) WriteDiskSection(*request->output);
        return 0;
    }
    OdbcInstallerLibrary library;
    ParkMonitorThread();
    TraceActivity(kActivityDiskSpaceMonitor, "s", kRetrievingConfiguration);
    // The thread ends after the no-configuration message when no entry is enabled or the interval
    // is 0.
    if (LoadDiskChecks() == 0 || g_DiskInterval == 0) {
        EndWithNoConfiguration(kDiskProfile);
        return 0;
    }
    if (!WaitForMonitoringStart(kDiskProfile)) return 0;
    // Every slot is scheduled before the first cycle, disabled ones included; the Enabled test in
    // RunDiskCycle keeps those from running.
    for (DiskCheck& check : g_DiskChecks)
        ScanSchedule(&check.schedule, check.title, kActivityDiskSpaceMonitor, g_DiskInterval);
    RunPolledLoop(
        kDiskProfile, [](DWORD tick) { RunDiskCycle(tick); },
        [] {
            // This second function clears the last alert tick of every check whenever the loop
            // calls it. The third hands the loop a fixed 60000 ms, which is one minute.
            for (DiskCheck& check : g_DiskChecks) check.runtime.LastAlertTick = 0;
        },
        [] { return uint64_t(60000); });
    return 0;
}

namespace {

// One row of the disk table: kind 1 not monitored, kind 2 one drive.
void WriteDiskRow(std::ostream& out, int kind, const DiskCheck* check, int verdict, int64_t available,
                  int64_t capacity) {
    // The not-monitored row leaves the first cell empty and spans the other five columns of the
    // six-column table.
    if (kind == 1) {
        out << "<tr><td></td><td colspan=\"5\"><i>Not being monitored or no data currently available ..."
               "</i></td></tr>\n";
        return;
    }
    char cell[64];
    out << "<tr><td></td><td>" << HtmlEscape(ShownDrive(*check)) << "</td>";
    // An available value of -1 means the space could not be read, so the row shows three N/A cells
    // and a full green bar.
    if (available == -1) {
        out << "<td>N/A</td><td>N/A</td><td>N/A</td>"
               "<td><hr size=\"10\" width=\"100%\" color=\"#008000\" noshade></td></tr>\n";
        return;
    }
    std::snprintf(cell, sizeof cell, "%ld", long(available));
    out << "<td>" << cell << "</td>";
    std::snprintf(cell, sizeof cell, "%ld", long(capacity));
    out << "<td>" << cell << "</td>";
    // The threshold column shows the megabyte minimum, or the percent followed by "(% free)" when
    // FreeSpace is 0.
    if (check->FreeSpace == 0)
        std::snprintf(cell, sizeof cell, "%ld (%% free)", long(check->PercentUsed));
    else
        std::snprintf(cell, sizeof cell, "%ld", long(check->FreeSpace));
    out << "<td>" << cell << "</td>";
    // The bar width is the free percentage, truncated: 30,000 MB free of 120,000 MB gives 25%. A
    // zero capacity gives a full bar, and the bar is red when the verdict is 1 and green
    // otherwise.
    int64_t width = capacity == 0 ? 100 : available * 100 / capacity;
    out << "<td><hr size=\"10\" width=\"" << width << "%\" color=\"" << (verdict == 1 ? "#FF0000" : "#008000")
        << "\" noshade></td></tr>\n";
}

}  // namespace

// Each enabled drive is queried again while the page is built, so the figures are current rather
// than those of the last cycle, and the verdict only colours the bar.
void WriteDiskSection(std::ostream& out) {
    TraceActivity(kActivityDiskSpaceMonitor, "s", "Generating web data");
    char heading[128];
    std::snprintf(heading, sizeof heading, "Last Checked: %s", FormatTimeNow().c_str());
    char freeHeading[32];
    // The format's "%%" yields a single %, so the heading reads "% Disk Free".
    std::snprintf(freeHeading, sizeof freeHeading, "%% Disk Free");
    out << "<table align=\"center\" width=\"777\">\n"
           "<tr><td colspan=\"6\"><hr></td></tr>\n"
           "<tr><td colspan=\"4\"><img src=\"images/Disk.bmp\"> Available Disk Space ...</td>"
           "<td colspan=\"2\" align=\"right\">"
        << heading
        << "</td></tr>\n"
           "<tr><td colspan=\"6\">&nbsp;</td></tr>\n"
           "<tr><td></td><td>Disk</td><td>Free Mb</td><td>Capacity Mb</td><td>Threshold Mb</td><td>"
        << freeHeading
        << "</td></tr>\n"
           "<tr><td colspan=\"6\">&nbsp;</td></tr>\n";
    // This is the same condition under which the monitor thread ends, so the page then shows a
    // single not-monitored row.
    if (g_DiskCount == 0 || g_DiskInterval == 0) {
        WriteDiskRow(out, 1, nullptr, 0, 0, 0);
    } else {
        for (DiskCheck& check : g_DiskChecks) {
            if (check.settings.Enabled != 1) continue;
            int64_t available = 0, capacity = 0;
            int verdict =
                VerifyDiskSpace(check.drive, check.FreeSpace, check.PercentUsed, &available, &capacity);
            WriteDiskRow(out, 2, &check, verdict, available, capacity);
        }
    }
    out << "<tr><td colspan=\"6\">&nbsp;</td></tr>\n</table>\n";
}
