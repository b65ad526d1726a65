/*
 * Carries out printer and job operations and builds the status texts of printers and jobs. Each
 * operation gets its printer through PrinterAccess, which either borrows the caller's handle or
 * opens one by name and closes it on every return path. Failures are logged in a way that keeps
 * the spooler's error code as the thread's last error. ChangePrinter and RedirectPrinter rewrite
 * the printer information that ReadPrinterInfo reads, changing one part of it.
 * GetPrinterStatusText looks at the printer's own status bits first and reads its jobs only after
 * that, through GetJobStatusText in errors-only mode.
 */
#include "service/monitors/printer_ops.h"

#include <cstdio>
#include <vector>

#include "interfaces/kvPXLog/kvPXLog.h"
#include "platform/errors.h"
#include "platform/hostroot.h"

namespace {

constexpr const char* kModule = "kvPXUlvarHTML";
// Passed to EnumJobs as the job count after the first index 0, so that the listing covers the
// whole queue.
constexpr uint32_t kAllJobs = 0xFFFFFFFFu;

// Colour attribute pairs for error texts and for a paused printer or job; each fits in
// kColourAttributeSize.
constexpr const char* kErrorBackground = "bgcolor=#D3302C";
constexpr const char* kErrorFont = "color=#FFFFFF";
constexpr const char* kPausedBackground = "bgcolor=#FFFF00";
constexpr const char* kPausedFont = "bgcolor=#000000";

// Turns a null text into an empty one, so a missing name can still go into the log and the spooler
// calls.
const char* Text(const char* s) {
    return s ? s : "";
}

// Truncates to size and always ends with a NUL. A null out is skipped, so a caller of the status
// functions may pass null for any output it does not want.
void Copy(char* out, size_t size, const char* text) {
    if (out) std::snprintf(out, size, "%s", text);
}

// Logs "<head><name><tail> Error <code>" at level 1; the spooler's code stays the last error.
void LogFailure(const char* function, const char* head, const char* name, const char* tail = "") {
    // The code is saved before the log write and restored after it, so the log write cannot leave
    // a different last error behind for the caller to read after the failed return.
    uint32_t code = platform::GetLastError();
    kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, function, "sssssl", head, name, tail, ".", " Error ",
                  long(code));
    platform::SetLastError(code);
}

// The printer behind the call: the caller's handle, or one opened here with full access and closed when
// the object ends.
class PrinterAccess {
  public:
    // A non-null handle from the caller is used as it is. Otherwise the printer is opened by name.
    // If that fails, the handle is reset to null whatever OpenPrinter left in it, and get() then
    // reports the failure; every caller checks it before going on.
    PrinterAccess(platform::PrinterHandle given, const char* name, const char* function) : handle_(given) {
        if (handle_) return;
        if (!platform::OpenPrinter(Text(name), &handle_, platform::kPrinterAllAccess)) {
            handle_ = nullptr;
            LogFailure(function, "Unable to open the printer ", Text(name));
            return;
        }
        // Only a handle opened here is owned, so the destructor never closes a handle that belongs
        // to the caller.
        owned_ = true;
    }
    ~PrinterAccess() {
        if (owned_) {
            // The close is wrapped in a save and restore of the last error, so a failure code set
            // by the work before it can still be read after the object ends on a return path.
            uint32_t code = platform::GetLastError();
            platform::ClosePrinter(handle_);
            platform::SetLastError(code);
        }
    }
    PrinterAccess(const PrinterAccess&) = delete;
    PrinterAccess& operator=(const PrinterAccess&) = delete;
    platform::PrinterHandle get() const { return handle_; }

  private:
    platform::PrinterHandle handle_ = nullptr;
    bool owned_ = false;
};

// Reads the printer information in the spooler's two steps; false (logged) on failure.
bool ReadPrinterInfo(platform::PrinterHandle handle, const char* name, const char* function,
                     platform::PrinterInfo2* info) {
    // The first call, with no buffer, only asks for the size: failing with insufficient buffer is
    // the expected answer, and any other failure is logged. The second call fills info.
    uint32_t needed = 0;
    if (!platform::GetPrinter(handle, nullptr, &needed) &&
        platform::GetLastError() != platform::kErrorInsufficientBuffer) {
        LogFailure(function, "Unable to retrieve printer information for printer ", name);
        return false;
    }
    if (!platform::GetPrinter(handle, info, &needed)) {
        LogFailure(function, "Unable to retrieve printer information for printer ", name);
        return false;
    }
    return true;
}

}  // namespace

int ChangePrinter(platform::PrinterHandle handle, const char* printerName, int printerOperation,
                  int queueOperation) {
    // Printer operations are 1 to 3. The queue changes only when the printer operation is 0 and
    // the queue operation is 1 or 2. Any other pair, such as 0 and 0 or 5 and anything, returns 0
    // before a printer is opened, so nothing is logged.
    const bool printerOp =
        printerOperation >= kPrinterOperationPause && printerOperation <= kPrinterOperationPurge;
    const bool queueOp =
        printerOperation == kPrinterOperationNone &&
        (queueOperation == kQueueOperationOffline || queueOperation == kQueueOperationOnline);
    if (!printerOp && !queueOp) return 0;
    const char* name = Text(printerName);
    PrinterAccess printer(handle, name, "ChangePrinter");
    if (!printer.get()) return 0;
    if (printerOp) {
        // Both tables are indexed by the printer operation (1 pause, 2 resume, 3 purge). Entry 0
        // is never used, because printerOp excludes 0.
        static const uint32_t kControls[] = {0, platform::kPrinterControlPause,
                                             platform::kPrinterControlResume, platform::kPrinterControlPurge};
        static const char* const kFailures[] = {"", "Cannot pause the printer ", "Cannot resume the printer ",
                                                "Cannot purge all prints from printer "};
        if (!platform::SetPrinter(printer.get(), nullptr, kControls[printerOperation])) {
            LogFailure("ChangePrinter", kFailures[printerOperation], name);
            return 0;
        }
        return 1;
    }
    // A queue operation reads the printer information and writes it back with only the
    // work-offline attribute bit changed: set for offline, cleared for online.
    platform::PrinterInfo2 info;
    if (!ReadPrinterInfo(printer.get(), name, "ChangePrinter", &info)) return 0;
    if (queueOperation == kQueueOperationOffline)
        info.attributes |= platform::kPrinterAttributeWorkOffline;
    else
        info.attributes &= ~platform::kPrinterAttributeWorkOffline;
    if (!platform::SetPrinter(printer.get(), &info, 0)) {
        if (queueOperation == kQueueOperationOffline)
            LogFailure("ChangePrinter", "Unable to take the printer ", name, " offline");
        else
            LogFailure("ChangePrinter", "Unable to bring the printer ", name, " online");
        return 0;
    }
    return 1;
}

int ChangePrintJob(platform::PrinterHandle handle, const char* printerName, const char* documentName,
                   DWORD jobId, int operation) {
    const char* failure = nullptr;
    uint32_t control = 0;
    switch (operation) {
        case kJobOperationPause:
            failure = "Cannot pause the print job ";
            control = platform::kJobControlPause;
            break;
        case kJobOperationResume:
            failure = "Cannot resume the print job ";
            control = platform::kJobControlResume;
            break;
        case kJobOperationRestart:
            failure = "Cannot restart the print job ";
            control = platform::kJobControlRestart;
            break;
        case kJobOperationDelete:
            failure = "Cannot delete the print job ";
            control = platform::kJobControlDelete;
            break;
        default:
            return 0;
    }
    const char* name = Text(printerName);
    PrinterAccess printer(handle, name, "ChangePrintJob");
    if (!printer.get()) return 0;
    if (!platform::SetJob(printer.get(), jobId, control)) {
        // Logged here directly because the message names both the document and the printer; the
        // error code is kept as the last error in the same way LogFailure keeps it.
        uint32_t code = platform::GetLastError();
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "ChangePrintJob", "sssssl", failure, Text(documentName),
                      " on printer ", name, ". Error ", long(code));
        platform::SetLastError(code);
        return 0;
    }
    return 1;
}

int RedirectPrinter(const char* printerName, const char* portName) {
    const char* name = Text(printerName);
    // Always opens its own handle by name, with full access, since the function takes no handle.
    PrinterAccess printer(nullptr, name, "RedirectPrinter");
    if (!printer.get()) return 0;
    platform::PrinterInfo2 info;
    if (!ReadPrinterInfo(printer.get(), name, "RedirectPrinter", &info)) return 0;
    // A null port name becomes an empty one. Every other field is written back as it was read.
    info.portName = Text(portName);
    if (!platform::SetPrinter(printer.get(), &info, 0)) {
        LogFailure("RedirectPrinter", "Unable to set new printer information for printer ", name);
        return 0;
    }
    return 1;
}

void GetJobStatusText(DWORD status, char* text, char* font, char* background, int* error, int errorsOnly) {
    // Every output is reset first, so a caller that reuses its buffers, as GetPrinterStatusText
    // does job after job, never keeps colours or an error flag from an earlier call.
    Copy(font, kColourAttributeSize, "");
    Copy(background, kColourAttributeSize, "");
    if (error) *error = 0;
    static const struct {
        DWORD bit;
        const char* text;
    } kErrors[] = {
        {platform::kJobStatusBlockedDevq, "Driver cannot complete job"},
        {platform::kJobStatusError, "Printer Error detected."},
        {platform::kJobStatusPaperOut, "The printer is Out of Paper"},
        {platform::kJobStatusUserIntervention, "User Intervention Req'd"},
        {platform::kJobStatusOffline, "The printer is Off-line"},
    };
    // Error bits are tried in table order and the first match wins: a status with both the
    // paper-out and the offline bit reads "The printer is Out of Paper". An error sets both
    // colours.
    for (const auto& e : kErrors)
        if (status & e.bit) {
            if (error) *error = 1;
            Copy(text, kPrinterStatusTextSize, e.text);
            Copy(background, kColourAttributeSize, kErrorBackground);
            Copy(font, kColourAttributeSize, kErrorFont);
            return;
        }
    // In errors-only mode every status without an error bit, even paused or printing, reads "OK"
    // with no colour.
    if (errorsOnly) {
        Copy(text, kPrinterStatusTextSize, "OK");
        return;
    }
    static const struct {
        DWORD bit;
        const char* text;
    } kStates[] = {
        {platform::kJobStatusDeleted, "Deleted"},   {platform::kJobStatusDeleting, "Being deleted"},
        {platform::kJobStatusPaused, "Paused"},     {platform::kJobStatusPrinted, "Printed"},
        {platform::kJobStatusPrinting, "Printing"}, {platform::kJobStatusRestart, "Restarting"},
        {platform::kJobStatusSpooling, "Spooling"},
    };
    // State bits also go by table order: a job that is both paused and printing reads "Paused".
    // Only Paused gets a colour, the paused background, and the font stays empty.
    for (const auto& s : kStates)
        if (status & s.bit) {
            Copy(text, kPrinterStatusTextSize, s.text);
            if (s.bit == platform::kJobStatusPaused)
                Copy(background, kColourAttributeSize, kPausedBackground);
            return;
        }
    Copy(text, kPrinterStatusTextSize, "OK");
}

int GetPrinterStatusText(int longForm, int pausedFlag, const platform::PrinterInfo2& info, char* text,
                         char* font, char* background) {
    Copy(font, kColourAttributeSize, "");
    Copy(background, kColourAttributeSize, "");
    static const struct {
        DWORD bit;
        const char* longText;
        const char* shortText;
    } kErrors[] = {
        {platform::kPrinterStatusError, "An error has been detected on the printer!",
         "Printer Error detected."},
        {platform::kPrinterStatusPaperJam, "A paper jam has occurred. Printing has stopped", "Paper jam!"},
        {platform::kPrinterStatusPaperOut, "The printer is currently out of paper", "Out of paper!"},
        {platform::kPrinterStatusPaperProblem, "A paper feed problem has occurred. Printing has stopped",
         "Paper feed problem!"},
        {platform::kPrinterStatusOutputBinFull, "The printer's output tray is full. Printing has stopped",
         "Output tray full!"},
        {platform::kPrinterStatusNotAvailable, "The printer is currently unavailable",
         "Printer is unavailable"},
        {platform::kPrinterStatusNoToner, "The printer is out of toner. Printing has stopped",
         "Out of toner!"},
        {platform::kPrinterStatusOutOfMemory, "The printer is out of memory. Printing has stopped",
         "Out of memory!"},
        {platform::kPrinterStatusDoorOpen, "One or more doors/covers are open. Printing has stopped",
         "Door open!"},
    };
    // A printer error bit comes before everything else. The first match sets the text and the
    // error colours and returns 1 at once, so the jobs are not read and no queue suffix is added.
    for (const auto& e : kErrors)
        if (info.status & e.bit) {
            Copy(text, kPrinterStatusTextSize, longForm ? e.longText : e.shortText);
            Copy(background, kColourAttributeSize, kErrorBackground);
            Copy(font, kColourAttributeSize, kErrorFont);
            return 1;
        }

    const char* okText = longForm ? "OK - no issues are currently being reported" : "Printer OK";
    // Paused is described only when pausedFlag is exactly 1 and the printer reports the paused
    // bit; with any other flag a paused printer reads as OK.
    const bool paused = pausedFlag == 1 && (info.status & platform::kPrinterStatusPaused);
    if (!paused) Copy(text, kPrinterStatusTextSize, okText);
    int result = 0;
    platform::PrinterHandle handle = nullptr;
    // Opened by the name in info, with the two-argument call's default access, and closed below.
    // If it cannot be opened, the jobs are skipped and the printer is treated as having no job
    // errors.
    if (platform::OpenPrinter(info.printerName, &handle)) {
        uint32_t needed = 0;
        std::vector<platform::JobInfo2> jobs;
        // The first EnumJobs only sizes the listing: succeeding with needed 0 means an empty
        // queue. The second call reads the jobs only when there is something to read.
        bool none = platform::EnumJobs(handle, 0, kAllJobs, nullptr, &needed) && needed == 0;
        if (!none && needed > 0 && platform::EnumJobs(handle, 0, kAllJobs, &jobs, &needed)) {
            for (const platform::JobInfo2& job : jobs) {
                int error = 0;
                // Each job is described straight into the caller's buffers. The loop stops at the
                // first job in error and leaves its text and error colours in place: a queue whose
                // second job is out of paper gives "The printer is Out of Paper" and 1.
                GetJobStatusText(job.status, text, font, background, &error, 1);
                if (error) {
                    result = 1;
                    break;
                }
            }
        }
        platform::ClosePrinter(handle);
    }
    // With no job in error the buffers hold whatever the last job wrote, so they are rewritten:
    // the paused colours and text, or no colour and the OK text.
    if (!result) {
        if (paused) {
            Copy(background, kColourAttributeSize, kPausedBackground);
            Copy(font, kColourAttributeSize, kPausedFont);
            Copy(text, kPrinterStatusTextSize,
                 longForm ? "The printer is currently paused" : "Printer Paused");
        } else {
            Copy(font, kColourAttributeSize, "");
            Copy(background, kColourAttributeSize, "");
            Copy(text, kPrinterStatusTextSize, okText);
        }
    }
    // Unless the host's major version is 4, the queue state taken from the work-offline attribute
    // is appended and the result truncated to the text size. A short-form printer with no errors
    // and the attribute set reads "Printer OK (Queue Off-line)"; a job error text gets the suffix
    // too.
    if (platform::WindowsMajorVersion() != 4 && text) {
        const char* suffix = (info.attributes & platform::kPrinterAttributeWorkOffline) ? " (Queue Off-line)"
                                                                                        : " (Queue On-line)";
        std::string whole = std::string(text) + suffix;
        Copy(text, kPrinterStatusTextSize, whole.c_str());
    }
    return result;
}
