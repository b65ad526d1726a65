/*
 * Runs the printer checks of the monitor and writes the printer section of the status page.
 * LoadMonitoredPrinters reads each numbered printer key and keeps its enabled checks, and
 * PublishMonitoredPrinters shares that list with IsPrinterMonitored and the status section.
 * RunPrinterPass opens each printer once per pass and hands every due check to its check function.
 * The three state checks share RunStateCheck, each with its own test and texts, while the queue
 * length, document size and page count checks read the queue themselves. A failure that has
 * outlasted CountBeforeAction goes to RunSpecifiedPrinterActions, which carries out printer and
 * job operations 5 to 14 itself and passes other codes to the service's respond operation; the
 * check then tests again and alerts. Shown values and texts are written under ShownLock, which the
 * status section also takes while it reads them.
 */
#include "service/monitors/printer_monitor.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "common/html_escape.h"
#include "common/settings_schema.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "service/alerting/alert_notify.h"
#include "service/alerting/automatic_actions.h"
#include "service/alerting/contacts.h"
#include "service/core/activity.h"
#include "service/core/check_helpers.h"
#include "service/core/state.h"
#include "service/monitors/printer_ops.h"
#include "service/monitors/standard_cycle.h"

// A name's index here is a check's kind: kCheckShown gives the labels in the same order, and
// LoadMonitoredPrinters stores this index in each check it keeps.
const char* const kPrinterCheckNames[kPrinterCheckCount] = {
    kCheckErrorConditions, kCheckQueueLength,   kCheckDocumentSize,
    kCheckPageCount,       kCheckPrinterPaused, kCheckPrinterOffline,
};

namespace {

// The module name written with each entry of the error log.
constexpr const char* kModule = "kvPXUlvarServerMonitor";
// Passed as the number of jobs to enumerate where no printer information gives a count, so the
// off-line test sees every job.
constexpr uint32_t kAllJobs = 0xFFFFFFFFu;
constexpr const char* kAlertTitle = "Printer Error";
constexpr const char* kRed = "#D3302C";

// ---- state of the run -------------------------------------------------------------------------------

// Guards the shown value and status text of every check (the monitor writes them, page writers read).
std::mutex& ShownLock() {
    // A function-local static is set up once, on the first call, even when several threads make
    // that call at the same time.
    static std::mutex* lock = new std::mutex;  // outlives every thread that may still write a page
    return *lock;
}

// The list of the current run. It is replaced whole under the lock, and readers copy the pointer
// under the same lock and then use the list without it; a copy keeps its list alive even after a
// newer one is published.
struct Published {
    std::mutex lock;
    std::shared_ptr<PrinterList> printers;
};
Published& Current() {
    static Published* published = new Published;
    return *published;
}
// Null until PublishMonitoredPrinters has run.
std::shared_ptr<PrinterList> CurrentPrinters() {
    std::lock_guard<std::mutex> guard(Current().lock);
    return Current().printers;
}

// PrintActionWaitTime, read at the first printer action of the run.
std::atomic<int> g_WaitTimeRead{0};
// Set together with g_WaitTimeRead by PrintActionWaitTime. LoadMonitoredPrinters clears both, so
// each load reads the setting afresh at its first action.
std::atomic<DWORD> g_WaitTimeSeconds{0};

// ---- helpers ----------------------------------------------------------------------------------------

using platform::StrPrintf;

// A value of -1 means no number is known, and the page then shows the status text. A null status
// leaves the text as it was, and a long one is cut to fit the buffer with its NUL.
void SetShown(PrinterCheck* check, int value, const char* status) {
    std::lock_guard<std::mutex> guard(ShownLock());
    check->value = value;
    if (status) std::snprintf(check->status, sizeof check->status, "%s", status);
}
// The status text is left alone, so a number written here shows only while the value is something
// other than -1.
void SetShownValue(PrinterCheck* check, int value) {
    std::lock_guard<std::mutex> guard(ShownLock());
    check->value = value;
}
void SetShownStatus(PrinterCheck* check, const std::string& status) {
    std::lock_guard<std::mutex> guard(ShownLock());
    std::snprintf(check->status, sizeof check->status, "%s", status.c_str());
}

// Every printer alert has the monitor-specific error type and takes the check's alert level and
// action. The details may be null. Callers set autoResponse to 1 only for the success notices
// after a response.
void Alert(const PrinterCheck& check, const char* title, const char* appName, const std::string& message,
           const char* info1, const char* info2, const char* info3, int autoResponse) {
    AlertRequest alert;
    alert.errorType = ErrorTypeMonitorSpecific;
    alert.alertLevel = check.settings.AlertLevel;
    alert.actionToTake = check.settings.ActionToTake;
    alert.title = title;
    alert.appName = appName;
    alert.message = message;
    alert.details[0] = info1;
    alert.details[1] = info2;
    alert.details[2] = info3;
    alert.autoResponse = autoResponse;
    ServiceCycleOperations().notify(alert);
}

// An alert of the printer: "Printer Error" unless given, the printer as AppName and AdditionalInfo1.
void PrinterAlert(const MonitoredPrinter& printer, const PrinterCheck& check, const std::string& message,
                  int autoResponse, const char* info2 = nullptr, const char* title = kAlertTitle,
                  const char* info3 = nullptr) {
    // The printer name is passed twice: as the application and as the first detail.
    Alert(check, title, printer.name.c_str(), message, printer.name.c_str(), info2, info3, autoResponse);
}

// Writes an error entry under the module name, with the name of the calling function.
void LogError(const char* function, const std::string& text) {
    kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, function, "s", text.c_str());
}

// The counted documents of a queue: all but those printed, deleted or being deleted and, unless paused
// ones count, the paused ones.
bool Counted(const platform::JobInfo2& job, int includePaused) {
    // A job with the printed, deleted or deleting status is never counted. A paused job counts
    // only when includePaused is exactly 1, so 0 or any other value leaves paused jobs out.
    const DWORD gone =
        platform::kJobStatusPrinted | platform::kJobStatusDeleted | platform::kJobStatusDeleting;
    if (job.status & gone) return false;
    if (includePaused != 1 && (job.status & platform::kJobStatusPaused)) return false;
    return true;
}

// Where a read of the queue failed.
enum class QueueRead { kOk, kInfoSize, kInfoRead, kJobsSize, kJobsRead };

// The printer information and its jobs ("as many as the printer information counts"), each read in the
// spooler's two steps.
QueueRead ReadQueue(platform::PrinterHandle handle, platform::PrinterInfo2* info,
                    std::vector<platform::JobInfo2>* jobs) {
    // jobs is emptied first, so it holds nothing when any step fails.
    jobs->clear();
    uint32_t needed = 0;
    // The first call, with no buffer, only learns the size. It is expected to fail with
    // insufficient buffer, and any other failure ends the read as kInfoSize.
    if (!platform::GetPrinter(handle, nullptr, &needed) &&
        platform::GetLastError() != platform::kErrorInsufficientBuffer)
        return QueueRead::kInfoSize;
    if (!platform::GetPrinter(handle, info, &needed)) return QueueRead::kInfoRead;
    needed = 0;
    // Jobs are asked for from index 0, as many as the printer information reports.
    bool sized = platform::EnumJobs(handle, 0, info->jobs, nullptr, &needed);
    if (!sized && platform::GetLastError() != platform::kErrorInsufficientBuffer) return QueueRead::kJobsSize;
    // A needed size of 0 means there are no jobs, which is a successful read with an empty list.
    if (needed == 0) return QueueRead::kOk;
    if (!platform::EnumJobs(handle, 0, info->jobs, jobs, &needed)) return QueueRead::kJobsRead;
    return QueueRead::kOk;
}

// ---- the three state checks -------------------------------------------------------------------------

struct StateTexts {
    // Used when the printer could not be opened, so that no test runs.
    const char* inaccessible;
    const char* failure;         // (printer, status)
    const char* responseFailed;  // (printer, status, notice)
    const char* success;         // (printer, status, notice)
    // Set when the sizing call fails for a reason other than insufficient buffer.
    const char* noMemory;
    // Set when the printer information itself cannot be read.
    const char* unavailable;
};

const StateTexts kErrorConditionTexts{
    "The printer cannot be accessed at the present time - status information is unavailable",
    "A monitored error condition has been detected on printer %s. %s ...",
    "Automatic response failed. A monitored error condition has been detected on printer %s. %s. %s but the "
    "problem persists. Further investigation is now required ...",
    "Automatic response was successful. A monitored error condition was previously detected on printer %s. "
    "%s. %s ...",
    "The status of the printer cannot be determined at the present time - insufficient memory available",
    "The status of the printer cannot be determined at the present time - the information is currently "
    "unavailable",
};
const StateTexts kPausedTexts{
    "The printer cannot be accessed at the present time - paused status information is unavailable",
    "A monitored condition has been detected on printer %s. %s ...",
    "Automatic response failed. A monitored condition has been detected on printer %s. %s. %s but the "
    "problem "
    "persists. Further investigation is now required ...",
    "Automatic response was successful. A monitored condition was previously detected on printer %s. %s. %s "
    "...",
    "The paused status of the printer cannot be determined at the present time - insufficient memory "
    "available",
    "The paused status of the printer cannot be determined at the present time - the information is "
    "currently unavailable",
};
// The off-line check shares the paused check's alert formats and differs only in its status texts.
const StateTexts kOfflineTexts{
    "The printer cannot be accessed at the present time - off-line status information is unavailable",
    kPausedTexts.failure,
    kPausedTexts.responseFailed,
    kPausedTexts.success,
    "The off-line status of the printer cannot be determined at the present time - insufficient memory "
    "available",
    "The off-line status of the printer cannot be determined at the present time - the information is "
    "currently unavailable",
};

// Reads the printer information for a state test; on failure *status gets the test's text.
bool ReadStateInfo(platform::PrinterHandle handle, const StateTexts& texts, platform::PrinterInfo2* info,
                   std::string* status) {
    // The same two-step read as ReadQueue, with each failure turned into the test's own text.
    uint32_t needed = 0;
    if (!platform::GetPrinter(handle, nullptr, &needed) &&
        platform::GetLastError() != platform::kErrorInsufficientBuffer) {
        *status = texts.noMemory;
        return false;
    }
    if (!platform::GetPrinter(handle, info, &needed)) {
        *status = texts.unavailable;
        return false;
    }
    return true;
}

// The tests: true when passing; *status gets the status text (may stay empty when passing).
bool TestErrorConditions(platform::PrinterHandle handle, std::string* status) {
    platform::PrinterInfo2 info;
    if (!ReadStateInfo(handle, kErrorConditionTexts, &info, status)) return false;
    char text[kPrinterStatusTextSize] = {}, font[kColourAttributeSize] = {},
         background[kColourAttributeSize] = {};
    // The status text is kept even when the printer passes, so the page shows it, and a non-zero
    // result marks the printer as failing. The colour attributes are not used here.
    int error = GetPrinterStatusText(1, 0, info, text, font, background);
    *status = text;
    if (error) return false;
    // A passing printer with an empty or bare OK text gets a fuller text. It still begins with OK,
    // so the page shows it without red.
    if (status->empty() || *status == "OK") *status = "OK - no errors are currently being reported";
    return true;
}

bool TestPaused(platform::PrinterHandle handle, std::string* status) {
    platform::PrinterInfo2 info;
    if (!ReadStateInfo(handle, kPausedTexts, &info, status)) return false;
    // A passing printer leaves status empty, and the page then shows No for it.
    if (info.status & platform::kPrinterStatusPaused) {
        *status = "The printer is currently paused";
        return false;
    }
    return true;
}

bool TestOffline(platform::PrinterHandle handle, std::string* status) {
    platform::PrinterInfo2 info;
    if (!ReadStateInfo(handle, kOfflineTexts, &info, status)) return false;
    bool offline = (info.status & platform::kPrinterStatusOffline) != 0;
    // When the printer's own off-line flag is not set, the queue is read, and any job marked
    // off-line makes the queue count as off-line.
    if (!offline) {
        uint32_t needed = 0;
        bool sized = platform::EnumJobs(handle, 0, kAllJobs, nullptr, &needed);
        if (!sized && platform::GetLastError() != platform::kErrorInsufficientBuffer) {
            *status = kOfflineTexts.unavailable;
            return false;
        }
        if (needed > 0) {
            std::vector<platform::JobInfo2> jobs;
            if (!platform::EnumJobs(handle, 0, kAllJobs, &jobs, &needed)) {
                *status = kOfflineTexts.unavailable;
                return false;
            }
            for (const platform::JobInfo2& job : jobs)
                if (job.status & platform::kJobStatusOffline) offline = true;
        }
    }
    if (offline) {
        *status = "The print queue is currently off-line";
        return false;
    }
    return true;
}

using StateTest = bool (*)(platform::PrinterHandle, std::string*);

// A null handle fails at once with the inaccessible text, with no count and no response. A passing
// test clears the count, the alert tick and the last-reboot record. A failing test only counts
// until it has failed more than CountBeforeAction times in a row: with 2, the first two failing
// passes raise the count to 1 and 2 and return 0, and the third responds. Returns 1 when an alert
// was raised or the response alerted on its own, 0 otherwise.
int RunStateCheck(platform::PrinterHandle handle, MonitoredPrinter* printer, PrinterCheck* check, DWORD tick,
                  const StateTexts& texts, StateTest test) {
    const CycleOperations& ops = ServiceCycleOperations();
    std::string status, notice;
    bool failing = true, responded = false;
    if (!handle) {
        status = texts.inaccessible;
    } else {
        failing = !test(handle, &status);
        if (!failing) {
            check->runtime.FailureCount = 0;
            check->runtime.LastAlertTick = 0;
            ops.clearLastRebootedFor(check->name);
        } else if (int64_t(check->runtime.FailureCount) + 1 <= int64_t(check->settings.CountBeforeAction)) {
            check->runtime.FailureCount += 1;
            return 0;
        } else {
            check->runtime.FailureCount = 0;
            check->runtime.LastAlertTick = tick;
            // No document is passed here, so the document responses (codes 11 to 14) always end in
            // their failure alert.
            int result = RunSpecifiedPrinterActions(handle, status.c_str(), 0, nullptr, nullptr, printer,
                                                    check, &notice);
            // kResponseFinished means the response path has already alerted, so the check adds no
            // alert of its own.
            if (result == kResponseFinished) return 1;
            // After a response the test runs again on a cleared status, and its outcome decides
            // between the failed-response alert and the success notice.
            if (result == kResponseCarriedOut) {
                responded = true;
                status.clear();
                failing = !test(handle, &status);
            } else {
                // Any other result drops the notice, so the alert uses the plain failure text.
                notice.clear();
            }
        }
    }
    // An empty status, as a passing paused or off-line test leaves, keeps the empty text that the
    // pass set before the check.
    if (!status.empty()) SetShownStatus(check, status);
    const char* name = printer->name.c_str();
    if (failing) {
        // The count starts again from 0, and the new LastAlertTick is what IsCheckDue is given in
        // later passes.
        check->runtime.FailureCount = 0;
        check->runtime.LastAlertTick = tick;
        std::string text = notice.empty()
                               ? StrPrintf(texts.failure, name, status.c_str())
                               : StrPrintf(texts.responseFailed, name, status.c_str(), notice.c_str());
        PrinterAlert(*printer, *check, text, 0);
        SetShownStatus(check, status);
        return 1;
    }
    // The success notice needs a response that was carried out, a passing retest, a non-empty
    // notice and g_NotifyRunningActions turned on.
    if (responded && g_NotifyRunningActions != 0 && !notice.empty())
        PrinterAlert(*printer, *check, StrPrintf(texts.success, name, status.c_str(), notice.c_str()), 1);
    return 0;
}

// ---- the responses ----------------------------------------------------------------------------------

struct PrinterResponse {
    // Written into the caller's notice on success; code 10's text holds a %s for the port.
    const char* notice;
    const char* failure;  // (printer, check, status); with a document (document, printer, check, status)
    const char* failureNoDocument;  // (printer, check, status), document responses only
    const char* ownerMessage;       // (document, printer, status), document responses only
};

// Indexed by code - 5, one row for each of codes 5 to 14. Only the job rows, 11 to 14, fill the
// last two texts.
const PrinterResponse kResponses[] = {
    // 5
    {"The Kolvane/Pyxon Monitor has automatically paused the printer in response to the error",
     "The Kolvane/Pyxon Monitor was unable to automatically pause the printer %s in response to the failure "
     "of "
     "check %s. The original error was %s ...",
     nullptr, nullptr},
    // 6
    {"The Kolvane/Pyxon Monitor has automatically resumed the printer in response to the error",
     "The Kolvane/Pyxon Monitor was unable to automatically resume the printer %s in response to the failure "
     "of "
     "check %s. The original error was %s ...",
     nullptr, nullptr},
    // 7
    {"The Kolvane/Pyxon Monitor has automatically taken the printer off-line in response to the error",
     "The Kolvane/Pyxon Monitor was unable to automatically take the printer %s off-line in response to the "
     "failure of check %s. The original error was %s ...",
     nullptr, nullptr},
    // 8
    {"The Kolvane/Pyxon Monitor has automatically brought the printer on-line in response to the error",
     "The Kolvane/Pyxon Monitor was unable to automatically bring the printer %s on-line in response to the "
     "failure of check %s. The original error was %s ...",
     nullptr, nullptr},
    // 9
    {"The Kolvane/Pyxon Monitor has automatically purged all jobs from the printers print queue in response "
     "to "
     "the error",
     "The Kolvane/Pyxon Monitor was unable to automatically purge queued jobs from the printer %s in "
     "response to "
     "the failure of check %s. The original error was %s ...",
     nullptr, nullptr},
    // 10
    {"The Kolvane/Pyxon Monitor has automatically redirected the queue to %s in response to the error",
     "The Kolvane/Pyxon Monitor was unable to automatically requeue jobs for the printer %s in response to "
     "the "
     "failure of check %s. The original error was %s ...",
     nullptr, nullptr},
    // 11
    {"The Kolvane/Pyxon Monitor has automatically paused the print job(s) in response to the error",
     "The Kolvane/Pyxon Monitor was unable to automatically pause the print job %s on printer %s in response "
     "to "
     "the failure of check %s. The original error was %s ...",
     "The Kolvane/Pyxon Monitor was unable to automatically pause the print job on printer %s in response to "
     "the failure of check %s. No details are available for the job. The original error was %s ...",
     "Your document %s, which was queued to be printed has been paused in response to an error detected on "
     "printer %s (%s). Please contact your System Administrator for further information ..."},
    // 12
    {"The Kolvane/Pyxon Monitor has automatically resumed the print job(s) in response to the error",
     "The Kolvane/Pyxon Monitor was unable to automatically resume the print job %s on printer %s in "
     "response to "
     "the failure of check %s. The original error was %s ...",
     "The Kolvane/Pyxon Monitor was unable to automatically resume the print job on printer %s in response "
     "to "
     "the failure of check %s. No details are available for the job. The original error was %s ...",
     "Your document %s, which was queued to be printed has been resumed (continued) in response to an error "
     "detected on printer %s (%s). Please contact your System Administrator for further information ..."},
    // 13
    {"The Kolvane/Pyxon Monitor has automatically restarted the print job(s) in response to the error",
     "The Kolvane/Pyxon Monitor was unable to automatically restart the print job %s on printer %s in "
     "response "
     "to the failure of check %s. The original error was %s ...",
     "The Kolvane/Pyxon Monitor was unable to automatically restart the print job on printer %s in response "
     "to "
     "the failure of check %s. No details are available for the job. The original error was %s ...",
     "Your document %s, which was queued to be printed has been restarted in response to an error detected "
     "on "
     "printer %s (%s). Please contact your System Administrator for further information ..."},
    // 14
    {"The Kolvane/Pyxon Monitor has automatically deleted the print job(s) in response to the error",
     "The Kolvane/Pyxon Monitor was unable to automatically delete the print job %s on printer %s in "
     "response to "
     "the failure of check %s. The original error was %s ...",
     "The Kolvane/Pyxon Monitor was unable to automatically delete the print job on printer %s in response "
     "to "
     "the failure of check %s. No details are available for the job. The original error was %s ...",
     "Your document %s, which was queued to be printed has been deleted in response to an error detected on "
     "printer %s (%s). Please contact your System Administrator for further information ..."},
};

// Codes 5 to 14 are carried out here, and any other code goes to the service's respond operation.
constexpr DWORD kFirstPrinterResponse = 5;
constexpr DWORD kLastPrinterResponse = 14;
constexpr DWORD kRedirectResponse = 10;
// From code 11 on, the operation acts on a single job and needs its document name.
constexpr DWORD kFirstDocumentResponse = 11;

DWORD PrintActionWaitTime() {
    // exchange sets the flag and returns its old value, so only the first caller after a reset
    // reads the setting.
    if (!g_WaitTimeRead.exchange(1)) {
        DWORD seconds = 0;
        // A failed read means no wait.
        if (kvPXREG_ReadDword(kCurrentVersionKey, schema::printers::PrintActionWaitTime, &seconds, nullptr) !=
            0)
            seconds = 0;
        g_WaitTimeSeconds = seconds;
    }
    return g_WaitTimeSeconds;
}

// The owner of a document is told by network message, as the only recipient: a notify name that would
// read as a list of names is not sent.
void TellOwner(const PrinterCheck& check, const char* owner, const std::string& text) {
    // A name holding a comma, CR or LF, such as "ann,bob", is logged and not sent.
    std::string name = owner;
    if (name.find_first_of(",\r\n") != std::string::npos) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "RunSpecifiedPrinterActions", "sss",
                      "The owner of a print document cannot be notified because the name '", name.c_str(),
                      "' is not a single recipient");
        return;
    }
    SendNetworkMessage(check.name, text.c_str(), name.c_str());
}

// ---- the status section -----------------------------------------------------------------------------

// The label and the unit of each kind of check (in the order of kPrinterCheckNames).
struct CheckShown {
    const char* label;
    const char* unit;        // after a measured number
    const char* noneStatus;  // shown when neither a number nor a status text is known
};
// The first four kinds show [Running or N/A] when nothing is known. The paused and off-line checks
// show No, since their passing tests leave no text.
constexpr CheckShown kCheckShown[kPrinterCheckCount] = {
    {"--- Current Printer Status", "", "[Running or N/A]"},
    {"--- Current Queue Length", "", "[Running or N/A]"},
    {"--- Size of largest Job in Queue", " Kb", "[Running or N/A]"},
    {"--- Length of longest Job in Queue", " page(s)", "[Running or N/A]"},
    {"--- Is Printer Paused ?", "", "No"},
    {"--- Is Printer Off-line ?", "", "No"},
};

const CheckShown& ShownOf(const PrinterCheck& check) {
    // A kind outside the table falls back to the last entry, so the index always stays within the
    // table.
    return kCheckShown[check.kind >= 0 && check.kind < kPrinterCheckCount ? check.kind
                                                                          : kPrinterCheckCount - 1];
}

// Appends the value shown for a check.
void AppendCheckValue(std::string& out, const PrinterCheck& check) {
    const CheckShown& shown = ShownOf(check);
    // A known number is shown with the check's unit, so value 2048 on the size check gives "2048
    // Kb"; 24 characters hold any long.
    if (check.value != -1) {
        char text[24];
        const auto [end, ec] = std::to_chars(text, text + sizeof text, long(check.value));
        if (ec == std::errc()) out.append(text, size_t(end - text));
        out += shown.unit;
        return;
    }
    const std::string_view status(check.status, strnlen(check.status, sizeof check.status));
    // Only the first two characters are compared with OK, without regard to case, so any text
    // beginning with OK, or exactly No, is shown plain. Any other text is red, and no text at all
    // gives the check's none-status.
    if (strncasecmp(check.status, "OK", 2) == 0 || platform::EqualsNoCase(status, "No")) {
        AppendHtmlEscaped(out, status);
    } else if (!status.empty()) {
        out += "<font color=\"";
        out += kRed;
        out += "\">";
        AppendHtmlEscaped(out, status);
        out += "</font>";
    } else {
        out += shown.noneStatus;
    }
}

}  // namespace

// ---- configuration ----------------------------------------------------------------------------------

int LoadMonitoredPrinters(PrinterList* printers) {
    // Cleared so that the first action after this load reads PrintActionWaitTime again.
    g_WaitTimeRead = 0;
    g_WaitTimeSeconds = 0;
    printers->clear();
    // Printers are numbered from 1 and read until a Printer value cannot be read, so the first
    // missing number ends the list.
    for (int n = 1;; ++n) {
        std::string key = std::string(kCurrentVersionKey) + "\\" + schema::printers::PrinterKeyPath(n);
        // One more than the name limit leaves room for the NUL.
        char name[kPrinterNameLimit + 1] = {};
        if (kvPXREG_ReadString(key.c_str(), schema::printers::Printer, name, sizeof name, nullptr) != 0)
            break;
        MonitoredPrinter printer;
        printer.name = name;
        for (int kind = 0; kind < kPrinterCheckCount; ++kind) {
            const char* checkName = kPrinterCheckNames[kind];
            std::string checkKey = key + "\\" + checkName;
            PrinterCheck check;
            ReadCheckSettings(checkKey.c_str(), &check.settings, &check.runtime.RebootOnFailure);
            // Disabled checks are not kept at all, so neither the pass nor the page ever sees
            // them.
            if (check.settings.Enabled != 1) continue;
            DWORD value = 0;
            // NotifyOwner and IncludePaused are set only when their values are read; Threshold is
            // read straight into the check.
            if (kvPXREG_ReadDword(checkKey.c_str(), schema::printers::NotifyOwner, &value, nullptr) == 0)
                check.NotifyOwner = int(value);
            value = 0;
            if (kvPXREG_ReadDword(checkKey.c_str(), schema::printers::IncludePaused, &value, nullptr) == 0)
                check.IncludePaused = int(value);
            kvPXREG_ReadDword(checkKey.c_str(), schema::printers::Threshold, &check.Threshold, nullptr);
            std::snprintf(check.name, sizeof check.name, "%s", checkName);
            check.kind = kind;
            printer.checks.push_back(check);
        }
        // A printer with no enabled check is left out, so every kept printer has at least one
        // check.
        if (!printer.checks.empty()) printers->push_back(std::move(printer));
    }
    return int(printers->size());
}

void PublishMonitoredPrinters(std::shared_ptr<PrinterList> printers) {
    std::lock_guard<std::mutex> guard(Current().lock);
    // The previous list is freed when the last reader holding a copy lets go of it.
    Current().printers = std::move(printers);
}

int IsPrinterMonitored(const char* printerName) {
    if (!printerName) return 0;
    std::shared_ptr<PrinterList> printers = CurrentPrinters();
    if (!printers) return 0;
    for (const MonitoredPrinter& p : *printers)
        if (strcasecmp(p.name.c_str(), printerName) == 0) return 1;
    return 0;
}

// ---- the pass ---------------------------------------------------------------------------------------

void RunPrinterPass(PrinterList& printers, DWORD tick) {
    g_Components.traceActivity(kActivityFilePrintMonitor, "s", "Verifying print/print queue status");
    // One connection to the spooler for the whole pass; a spooler that does not answer costs the pass one
    // wait, not one per printer and call. A stop ends the pass before the next printer or check, and the
    // spooler call that waits then.
    platform::SpoolerPass pass(&g_StopEvent);
    for (MonitoredPrinter& printer : printers) {
        // The stop event is tested before each printer and before each check, so a stop leaves the
        // rest of the pass undone.
        if (g_StopEvent.IsSet()) return;
        platform::PrinterHandle handle = nullptr;
        // A printer that cannot be opened still gets its due checks, which then report it as
        // inaccessible.
        if (!platform::OpenPrinter(printer.name, &handle, platform::kPrinterAllAccess)) handle = nullptr;
        for (PrinterCheck& check : printer.checks) {
            if (g_StopEvent.IsSet()) break;
            // A check that IsCheckDue finds not due, given its last alert tick and
            // NonNotificationPeriod, is skipped and keeps what it showed before.
            if (!IsCheckDue(tick, check.runtime.LastAlertTick, check.settings.NonNotificationPeriod))
                continue;
            // The shown value and text are cleared before the check, so nothing from the last pass
            // stays on the page.
            SetShown(&check, -1, "");
            const char* name = check.name;
            // Names are compared without regard to case. Any name not matched above falls through
            // to the page count measure.
            if (strcasecmp(name, kCheckErrorConditions) == 0)
                CheckPrinterStatus(handle, &printer, &check, tick);
            else if (strcasecmp(name, kCheckPrinterPaused) == 0)
                CheckPrinterPaused(handle, &printer, &check, tick);
            else if (strcasecmp(name, kCheckPrinterOffline) == 0)
                CheckPrinterOffline(handle, &printer, &check, tick);
            else if (strcasecmp(name, kCheckQueueLength) == 0)
                CheckPrinterQueueLength(handle, &printer, &check, tick);
            else if (strcasecmp(name, kCheckDocumentSize) == 0)
                CheckPrinterQueueJobSize(kMeasureDocumentSize, handle, &printer, &check, tick);
            else
                CheckPrinterQueueJobSize(kMeasurePageCount, handle, &printer, &check, tick);
        }
        if (handle) platform::ClosePrinter(handle);
    }
}

int CheckPrinterStatus(platform::PrinterHandle handle, MonitoredPrinter* printer, PrinterCheck* check,
                       DWORD tick) {
    return RunStateCheck(handle, printer, check, tick, kErrorConditionTexts, TestErrorConditions);
}

int CheckPrinterPaused(platform::PrinterHandle handle, MonitoredPrinter* printer, PrinterCheck* check,
                       DWORD tick) {
    return RunStateCheck(handle, printer, check, tick, kPausedTexts, TestPaused);
}

int CheckPrinterOffline(platform::PrinterHandle handle, MonitoredPrinter* printer, PrinterCheck* check,
                        DWORD tick) {
    return RunStateCheck(handle, printer, check, tick, kOfflineTexts, TestOffline);
}

// Counts the queue's documents as Counted does and fails when there are more than Threshold. It
// follows the same count, response, retest and alert steps as RunStateCheck, adds the spooler's
// whole job count to the alert, and shows the counted number whenever there is no status text.
int CheckPrinterQueueLength(platform::PrinterHandle handle, MonitoredPrinter* printer, PrinterCheck* check,
                            DWORD tick) {
    const CycleOperations& ops = ServiceCycleOperations();
    std::string status, notice;
    bool failing = true, responded = false;
    int counted = 0;
    DWORD queued = 0;
    // Reads and counts the queue; true when within the threshold.
    auto test = [&]() {
        platform::PrinterInfo2 info;
        std::vector<platform::JobInfo2> jobs;
        // Both are reset on each call, so the retest after a response counts afresh.
        counted = 0;
        queued = 0;
        if (ReadQueue(handle, &info, &jobs) != QueueRead::kOk) {
            status = "Unable to retrieve status information for the printer";
            return false;
        }
        // info.jobs is the spooler's count of every job, printed and paused ones included, and it
        // goes into the alert as the second detail.
        queued = info.jobs;
        for (const platform::JobInfo2& job : jobs)
            if (Counted(job, check->IncludePaused)) ++counted;
        // Only more than Threshold fails: with a threshold of 5, five jobs pass, and six fail with
        // "Print queue length (5) exceeded. There are currently 6 job(s) in the print queue".
        if (DWORD(counted) > check->Threshold) {
            status = StrPrintf(
                "Print queue length (%ld) exceeded. There are currently %ld job(s) in the print queue",
                long(check->Threshold), long(counted));
            return false;
        }
        return true;
    };
    if (!handle) {
        status = "The printer cannot be accessed at the present time - status information is unavailable";
    } else {
        failing = !test();
        if (!failing) {
            check->runtime.LastAlertTick = 0;
            check->runtime.FailureCount = 0;
            ops.clearLastRebootedFor(check->name);
        } else if (int64_t(check->runtime.FailureCount) + 1 <= int64_t(check->settings.CountBeforeAction)) {
            check->runtime.FailureCount += 1;
            return 0;
        } else {
            check->runtime.FailureCount = 0;
            check->runtime.LastAlertTick = tick;
            int result = RunSpecifiedPrinterActions(handle, status.c_str(), 0, nullptr, nullptr, printer,
                                                    check, &notice);
            if (result == kResponseFinished) return 1;
            if (result == kResponseCarriedOut) {
                responded = true;
                status.clear();
                failing = !test();
            } else {
                notice.clear();
            }
        }
    }
    // A status text means a failure or no access, and it is shown in place of the number.
    if (!status.empty()) {
        SetShown(check, -1, status.c_str());
    } else {
        SetShownValue(check, counted);
    }
    const char* name = printer->name.c_str();
    if (failing) {
        check->runtime.FailureCount = 0;
        check->runtime.LastAlertTick = tick;
        std::string text =
            notice.empty()
                ? StrPrintf("An error has been detected on printer %s. %s ...", name, status.c_str())
                : StrPrintf(
                      "Automatic response failed. An error has been detected on printer %s. %s. %s but the "
                      "problem persists. Further investigation is now required ...",
                      name, status.c_str(), notice.c_str());
        std::string jobs = std::to_string(queued);
        PrinterAlert(*printer, *check, text, 0, jobs.c_str());
        return 1;
    }
    if (responded && g_NotifyRunningActions != 0 && !notice.empty())
        PrinterAlert(
            *printer, *check,
            StrPrintf("Automatic response was successful. An error was previously detected on printer %s. "
                      "%s. %s ...",
                      name, status.c_str(), notice.c_str()),
            1);
    return 0;
}

// Measures each counted document in Kb or in pages and gives a response, document by document, to
// each one over Threshold. Then it reads the queue again and alerts for every document still over
// the limit. Returns 1 only when the queue could not be read; documents over the limit raise
// alerts but return 0.
int CheckPrinterQueueJobSize(int kind, platform::PrinterHandle handle, MonitoredPrinter* printer,
                             PrinterCheck* check, DWORD tick) {
    const char* name = printer->name.c_str();
    const bool size = kind == kMeasureDocumentSize;
    auto measure = [&](const platform::JobInfo2& job) -> long {
        // Sizes are whole Kb, rounded down, so 1536 bytes is 1 Kb. A job reporting 0 pages counts
        // as 1 page.
        if (size) return long(job.size / 1024);
        return job.totalPages == 0 ? 1 : long(job.totalPages);
    };
    // Reads the counted documents; on failure stores and logs the text.
    std::string status;
    // A failed read shows and logs the text for the step that failed and leaves the list empty.
    auto read = [&](std::vector<platform::JobInfo2>* counted) {
        platform::PrinterInfo2 info;
        std::vector<platform::JobInfo2> jobs;
        counted->clear();
        const char* failure = nullptr;
        switch (ReadQueue(handle, &info, &jobs)) {
            case QueueRead::kOk:
                break;
            case QueueRead::kInfoSize:
                failure =
                    "The printer cannot be accessed at the present time - printer information is unavailable";
                break;
            case QueueRead::kInfoRead:
                failure =
                    "The printer cannot be accessed at the present time - printer information is currently "
                    "unavailable";
                break;
            case QueueRead::kJobsSize:
                failure =
                    "The printer cannot be accessed at the present time - printer queue information is "
                    "currently "
                    "unavailable";
                break;
            case QueueRead::kJobsRead:
                failure =
                    "The printer cannot be accessed at the present time - unable to retrieve print queue "
                    "details";
                break;
        }
        if (failure) {
            status = failure;
            SetShownStatus(check, status);
            LogError("CheckPrinterQueueJobSize", status);
            return false;
        }
        for (const platform::JobInfo2& job : jobs)
            if (Counted(job, check->IncludePaused)) counted->push_back(job);
        return true;
    };

    // The shown value starts at 0, so an empty queue shows 0.
    SetShownValue(check, 0);
    bool queueFailed = false, stillOver = false;
    std::string remembered;
    if (!handle) {
        status = "The printer cannot be accessed at the present time - status information is unavailable";
        LogError("CheckPrinterQueueJobSize", status);
        queueFailed = true;
    } else {
        std::vector<platform::JobInfo2> documents;
        if (read(&documents)) {
            long largest = 0;
            for (const platform::JobInfo2& job : documents) {
                long m = measure(job);
                largest = std::max(largest, m);
                // The shown value follows the largest document seen so far while the responses
                // run.
                SetShownValue(check, int(largest));
                if (m <= long(check->Threshold)) continue;
                status =
                    size ? StrPrintf("The documents size of %ld Kb exceeds the permitted limit of %ld Kb", m,
                                     long(check->Threshold))
                         : StrPrintf(
                               "The documents total pages count of %ld exceeds the permitted limit of %ld", m,
                               long(check->Threshold));
                std::string notice;
                // Each document over the limit gets its own response, with its job id, name and
                // owner. Unlike the other checks there is no CountBeforeAction count, and the
                // result only decides whether the notice is kept.
                int result =
                    RunSpecifiedPrinterActions(handle, status.c_str(), job.jobId, job.document.c_str(),
                                               job.notifyName.c_str(), printer, check, &notice);
                if (result == kResponseCarriedOut && !notice.empty())
                    remembered = notice.substr(0, kRememberedNoticeLimit);
                // Cleared each time, so any status left afterwards comes only from a failed read.
                status.clear();
            }
        }
        // The queue is read again whether or not the first read worked, and this second read alone
        // decides queueFailed.
        if (!read(&documents)) {
            queueFailed = true;
        } else {
            long largest = 0;
            for (const platform::JobInfo2& job : documents) largest = std::max(largest, measure(job));
            SetShownValue(check, int(largest));
            for (const platform::JobInfo2& job : documents) {
                long m = measure(job);
                if (m <= long(check->Threshold)) continue;
                // Each document still over the limit gets its own alert. It carries the document
                // name and the measure as the second and third details, and both measures use the
                // size title.
                stillOver = true;
                check->runtime.FailureCount = 0;
                check->runtime.LastAlertTick = tick;
                const char* doc = job.document.c_str();
                long limit = long(check->Threshold);
                std::string text;
                if (size)
                    text =
                        remembered.empty()
                            ? StrPrintf(
                                  "The document %s being printed on %s is larger than the permitted limit. "
                                  "The "
                                  "size of this document is %ld Kb - the limit is %ld Kb",
                                  doc, name, m, limit)
                            : StrPrintf(
                                  "Automatic response failed. The document %s being printed on %s is larger "
                                  "than the permitted limit. The size of this document is %ld Kb - the limit "
                                  "is %ld Kb. %s but the problem persists. Further investigation is now "
                                  "required ...",
                                  doc, name, m, limit, remembered.c_str());
                else
                    text =
                        remembered.empty()
                            ? StrPrintf(
                                  "The document %s being printed on %s contains more pages than the "
                                  "permitted "
                                  "limit. The no. pages in this document is %ld pages - the limit is %ld "
                                  "pages",
                                  doc, name, m, limit)
                            : StrPrintf(
                                  "Automatic response failed. The document %s being printed on %s contains "
                                  "more pages than the permitted limit. The no. pages in this document is "
                                  "%ld "
                                  "pages - the limit is %ld pages. %s but the problem persists. Further "
                                  "investigation is now required ...",
                                  doc, name, m, limit, remembered.c_str());
                std::string measured = std::to_string(m);
                PrinterAlert(*printer, *check, text, 0, doc, "Print Document Size Error", measured.c_str());
            }
        }
    }
    // The success notice only when the responses left nothing over the limit: a document still too large
    // has just been alerted as a failed response.
    if (g_NotifyRunningActions != 0 && !remembered.empty() && !queueFailed && !stillOver)
        PrinterAlert(
            *printer, *check,
            size ? StrPrintf("Automatic response was successful. One or more documents being printed on %s "
                             "were larger than the permitted limit. %s ...",
                             name, remembered.c_str())
                 : StrPrintf("Automatic response was successful. One or more documents being printed on %s "
                             "contained more pages than the permitted limit. %s ...",
                             name, remembered.c_str()),
            1);
    // A queue that could not be read shows its text and raises one alert; the success notice above
    // is not sent in that case.
    if (queueFailed) {
        SetShownStatus(check, status);
        check->runtime.FailureCount = 0;
        check->runtime.LastAlertTick = tick;
        PrinterAlert(
            *printer, *check,
            StrPrintf(
                "An error has been detected on printer %s, whilst checking print queue information. %s.",
                name, status.c_str()),
            0);
        return 1;
    }
    return 0;
}

// Carries out the check's action for one failure. Codes outside 5 to 14 are handed whole to the
// service's respond operation, and its result is returned. For codes 5 to 14, a failed operation
// alerts a configuration error and returns kResponseFinished; otherwise the notice is filled, the
// owner is told when asked, PrintActionWaitTime seconds pass, and the result is
// kResponseCarriedOut.
int RunSpecifiedPrinterActions(platform::PrinterHandle handle, const char* statusText, DWORD jobId,
                               const char* documentName, const char* ownerName, MonitoredPrinter* printer,
                               PrinterCheck* check, std::string* notice) {
    const DWORD waitSeconds = PrintActionWaitTime();
    const DWORD code = check->settings.ActionToTake;
    const char* status = statusText ? statusText : "";
    const char* name = printer->name.c_str();
    // Cleared first, so the caller never sees a notice left from an earlier call.
    if (notice) notice->clear();
    if (code < kFirstPrinterResponse || code > kLastPrinterResponse) {
        ResponseRequest request;
        request.errorType = ErrorTypeMonitorSpecific;
        request.alertLevel = check->settings.AlertLevel;
        request.actionToTake = code;
        request.checkTitle = check->name;
        request.failureText = status;
        request.rebootOnFailure = check->runtime.RebootOnFailure;
        request.command = check->settings.Command;
        request.details[0] = name;
        request.details[1] = documentName;
        return ServiceCycleOperations().respond(request, notice);
    }
    // code is within 5 to 14 here, so the index runs from 0 to 9.
    const PrinterResponse& response = kResponses[code - kFirstPrinterResponse];
    const bool documentResponse = code >= kFirstDocumentResponse;
    bool done = false;
    switch (code) {
        case 5:
            done = ChangePrinter(handle, name, kPrinterOperationPause, kQueueOperationNone) != 0;
            break;
        case 6:
            done = ChangePrinter(handle, name, kPrinterOperationResume, kQueueOperationNone) != 0;
            break;
        case 7:
            done = ChangePrinter(handle, name, kPrinterOperationNone, kQueueOperationOffline) != 0;
            break;
        case 8:
            done = ChangePrinter(handle, name, kPrinterOperationNone, kQueueOperationOnline) != 0;
            break;
        case 9:
            done = ChangePrinter(handle, name, kPrinterOperationPurge, kQueueOperationNone) != 0;
            break;
        case kRedirectResponse:
            // An empty Command leaves done false, so the failure alert follows the log entry.
            if (!check->settings.Command[0]) {
                kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "RunSpecifiedPrinterActions", "sss",
                              "Cannot redirect the print queue for printer ", name,
                              "because no port was specified");
            } else {
                done = RedirectPrinter(name, check->settings.Command) != 0;
            }
            break;
        default: {
            // Indexed by code - 11: 11 pauses, 12 resumes, 13 restarts and 14 deletes the job.
            // Without a document name nothing is tried, and done stays false.
            static const int kJobOperations[] = {kJobOperationPause, kJobOperationResume,
                                                 kJobOperationRestart, kJobOperationDelete};
            if (documentName)
                done = ChangePrintJob(handle, name, documentName, jobId,
                                      kJobOperations[code - kFirstDocumentResponse]) != 0;
            break;
        }
    }
    if (!done) {
        std::string text;
        // Without a document name, the job codes use their text that names no document. The
        // printer codes take the printer, the check and the status.
        if (documentResponse && !documentName)
            text = StrPrintf(response.failureNoDocument, name, check->name, status);
        else if (documentResponse)
            text = StrPrintf(response.failure, documentName, name, check->name, status);
        else
            text = StrPrintf(response.failure, name, check->name, status);
        // The configuration alert names the check, not the printer, as the application and first
        // detail.
        Alert(*check, "Monitor/Configuration Error", check->name, text, check->name, nullptr, nullptr, 0);
        return kResponseFinished;
    }
    if (notice) {
        // The notice has the room of a response notice; a long port name is cut to fit.
        std::string made = code == kRedirectResponse ? StrPrintf(response.notice, check->settings.Command)
                                                     : std::string(response.notice);
        // Cut to kResponseNoticeSize - 1 characters, the room of a notice together with its NUL.
        if (made.size() >= kResponseNoticeSize) made.resize(kResponseNoticeSize - 1);
        *notice = made;
    }
    // Owners are told only for job codes, when NotifyOwner is 1 and the job has a non-empty notify
    // name.
    if (documentResponse && check->NotifyOwner == 1 && ownerName && ownerName[0])
        TellOwner(*check, ownerName, StrPrintf(response.ownerMessage, documentName, name, status));
    // The caller's retest comes after this wait, and the stop event ends the wait early.
    if (waitSeconds > 0) g_StopEvent.Wait(uint64_t(waitSeconds) * 1000);
    return kResponseCarriedOut;
}

// ---- the status section -----------------------------------------------------------------------------

void WritePrinterStatusSection(std::ostream& out, bool monitored, const std::string& lastChecked) {
    // The section is made as one text and written at once.
    std::string section;
    section +=
        "<center><table width=\"777\">\n"
        "<tr><td><img src=\"images/Printer.bmp\"> Local Printer Status ...</td>"
        "<td align=\"right\">Last Checked: ";
    AppendHtmlEscaped(section, lastChecked);
    section += "</td></tr>\n";
    // Without monitoring, only the heading, this row and the activity links are written.
    if (!monitored) {
        section += "<tr><td colspan=\"2\"><i>Not being monitored ...</i></td></tr>\n";
    } else {
        section +=
            "<tr><th>Printer Name/Check</th><th>Most Recent Status/Value</th></tr>\n"
            "<tr><td colspan=\"2\">&nbsp;</td></tr>\n";
        // While the monitor holds the status lock, the page shows an in-progress row and does not
        // wait.
        if (!g_PrinterStatusLock.TryEnter()) {
            section += "<tr><td colspan=\"2\"><i>Printer monitoring in progress ...</i></td></tr>\n";
        } else {
            std::shared_ptr<PrinterList> printers = CurrentPrinters();
            const size_t before = section.size();
            {
                // ShownLock is held while values and texts are read, so no status text is read
                // half written.
                std::lock_guard<std::mutex> guard(ShownLock());
                if (printers) {
                    size_t checks = 0;
                    // Room is reserved for about 96 characters per row, counting each printer's
                    // name row and blank row, plus 1024.
                    for (const MonitoredPrinter& printer : *printers) checks += printer.checks.size() + 2;
                    section.reserve(section.size() + checks * 96 + 1024);
                    for (const MonitoredPrinter& printer : *printers) {
                        section += "<tr><td colspan=\"2\"><b>";
                        AppendHtmlEscaped(section, printer.name);
                        section += "</b></td></tr>\n";
                        for (const PrinterCheck& check : printer.checks) {
                            section += "<tr><td>";
                            section += ShownOf(check).label;
                            section += "</td><td>";
                            AppendCheckValue(section, check);
                            section += "</td></tr>\n";
                        }
                        section += "<tr><td colspan=\"2\">&nbsp;</td></tr>\n";
                    }
                }
            }
            // If nothing was added, no list was published or the list was empty.
            if (section.size() == before)
                section +=
                    "<tr><td colspan=\"2\"><i>No monitored Printers are currently enabled "
                    "...</i></td></tr>\n";
            g_PrinterStatusLock.Leave();
        }
    }
    section +=
        "<tr><td colspan=\"2\">&nbsp;</td></tr>\n</table></center>\n"
        "<center><table width=\"777\">\n"
        "<tr><td colspan=\"2\"><img src=\"images/Printer.bmp\"> Printer &amp; Print Queue Activity "
        "...</td></tr>\n";
    static const char* const kLinks[][2] = {
        {"View Local Printer Summary :", "UlvarPrinterSummary.kvp"},
        {"View Local Printer Status :", "UlvarPrinters.kvp"},
        {"View Local Printer Queue Status :", "UlvarPrintQ.kvp"},
    };
    for (const auto& link : kLinks) {
        section += "<tr><td>";
        section += link[0];
        section += "</td><td><a href=\"";
        section += link[1];
        section += "\">Click Here</a> for more information</td></tr>\n";
    }
    section += "</table></center>\n";
    // The whole section goes out in a single write.
    out.write(section.data(), std::streamsize(section.size()));
}
