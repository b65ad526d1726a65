// The print spooler of the host (stands in for the platform's print spooler: its printers, ports and print
// jobs, and the calls that open, read, control and change them). The host setting spooler chooses it:
// "emulated" (the default) or "cups" (below).
//
// Emulated: printers, ports, jobs and the fault switches live in <root>/spooler.db (SQLite, WAL, mode
// 0600), shared by every process and thread that uses the root; a process keeps one connection to it
// (platform/sqlite_store.h). Each printer also appears as a key named after it under kPrintersRegistryKey
// in the root's registry (values "Name", "Share Name", "Port", "Printer Driver"), created, changed and
// deleted with the printer, because that is where programs list the printers a machine defines.
//
// CUPS: the printers and jobs of a CUPS server, through libcups's IPP requests. The server is the host
// setting cups_server ("/path/to/socket", "host" or "host:port"), else CUPS's own default (CUPS_SERVER,
// client.conf, the local socket). Each call connects anew (5 s to connect, 5 s for an answer) but in a
// SpoolerPass (below). On a local socket the caller's user is taken from the socket (a root caller may
// change any printer and job).
//   printers (CUPS-Get-Printers, Get-Printer-Attributes), in name order, letter case ignored as CUPS does:
//     printerName printer-name; portName device-uri; driverName printer-make-and-model; comment
//     printer-info; location printer-location; jobs queued-job-count; shareName the name when
//     printer-is-shared; attributes Queued|Local, Shared (printer-is-shared), Default (the server's
//     default), WorkOffline (not accepting jobs); priority 1.
//   status: printer-state processing -> kPrinterStatusPrinting, stopped -> kPrinterStatusPaused; each of
//     printer-state-reasons (without its -report/-warning/-error ending): paused -> Paused; media-empty,
//     media-needed -> PaperOut; media-jam -> PaperJam; input-tray-missing -> PaperProblem; door-open,
//     cover-open, interlock-open -> DoorOpen; offline (offline-report) -> Offline; toner-low,
//     marker-supply-low -> TonerLow; toner-empty, marker-supply-empty -> NoToner; output-area-full ->
//     OutputBinFull; shutdown -> NotAvailable; any other reason ending in -error -> Error.
//   jobs (Get-Jobs, not completed, in the server's queue order): jobId job-id; document job-name; userName
//     and notifyName job-originating-user-name; machineName job-originating-host-name; size job-k-octets
//     x 1024; totalPages job-impressions (0 when the server does not know); pagesPrinted
//     job-media-sheets-completed (else job-impressions-completed); priority job-priority (1 to 99);
//     submittedUtcMillis time-at-creation; status from job-state: pending 0, held and stopped
//     kJobStatusPaused, processing kJobStatusPrinting (canceled Deleted, aborted Error, completed
//     Printed are not listed).
//   controls: pause and resume a printer Pause-Printer and Resume-Printer; purge Purge-Jobs (cancelled,
//     history kept); pause a job Hold-Job, resume Release-Job (nothing to do for a job that is not held);
//     restart: nothing for a job that has not started, Hold-Job then Release-Job for one printing,
//     Restart-Job otherwise; cancel and delete Cancel-Job. A job that is not in this printer's queue:
//     kErrorInvalidParameter.
//   SetPrinter (command 0): WorkOffline set -> CUPS-Reject-Jobs and Pause-Printer (off-line), cleared ->
//     CUPS-Accept-Jobs and Resume-Printer (on-line); a new portName, comment, location or Shared bit ->
//     CUPS-Add-Modify-Printer (device-uri, printer-info, printer-location, printer-is-shared); share name,
//     driver, priority and the other attribute bits are not kept by CUPS and are ignored.
//   ports (EnumPorts): the device URIs of the server's printers and those it finds (CUPS-Get-Devices, at
//     most 2 s; bare backend schemes are left out). A port must be one of them (kErrorUnknownPort).
//   errors: a server that cannot be reached kErrorRpcServerUnavailable; IPP status not-found
//     kErrorInvalidPrinterName (a job: kErrorInvalidParameter); forbidden, not-authenticated,
//     not-authorized kErrorAccessDenied; busy, too-many-jobs kErrorBusy; service-unavailable, timeout
//     kErrorRpcServerUnavailable; not-possible kErrorInvalidPrinterCommand; bad-request,
//     attributes-or-values, uri-scheme kErrorInvalidParameter; operation-not-supported
//     kErrorNotSupported; anything else kErrorGenFailure. The server's status and message go to the
//     SpoolerLogger.
//   registry: EnumPrinters brings the keys under kPrintersRegistryKey to the server's printers (adds,
//     updates and removes keys), so that programs that list printers there see them.
//   Fault switches and the host calls at the end act on the emulated spooler only.
//
// Names: printer and port names match without regard to case and keep the case they were created with.
// A printer name has 1 to kMaxPrinterName bytes and no backslash, comma or control character
// (kErrorInvalidPrinterName). A port name has 1 to kMaxPortName bytes and no control character.
//
// Calls return true on success; on failure false with the reason in GetLastError() (platform/errors.h),
// numbered as the platform numbers it. Nothing throws.
//
// Reading in two steps, as the platform's callers do: GetPrinter, EnumPrinters, EnumJobs and EnumPorts
// called without an output (null) are the size step: *needed gets the bytes the information takes and the
// call fails with kErrorInsufficientBuffer when there is something to read; EnumPrinters, EnumJobs and
// EnumPorts with nothing to read succeed with *needed 0. Called with an output they read.
//
// What the controls do here: pausing a printer sets kPrinterStatusPaused and resuming clears it; purging
// deletes every job of the printer; a job that is paused gets kJobStatusPaused, resumed loses it,
// restarted gets kJobStatusRestart (losing kJobStatusPrinted, its printed pages back to 0), and a job
// that is deleted or cancelled leaves the queue at once. The other status bits of a printer or a job are
// the device's: nothing here changes them except the host calls at the end (tests, kvPXHost).
//
// Fault switches: each operation named in kSpoolerFaultOperations can be made to fail with a given code,
// for one printer or for every printer. The step then fails before it reads or changes anything.
//   OpenPrinter                      OpenPrinter
//   GetPrinterSize, GetPrinter       the two steps of GetPrinter
//   SetPrinter                       SetPrinter writing printer information (port, attributes, ...)
//   PausePrinter, ResumePrinter, PurgePrinter   the three printer controls of SetPrinter
//   EnumPrintersSize, EnumPrinters   the two steps of EnumPrinters (a printer-specific switch is ignored)
//   EnumJobsSize, EnumJobs           the two steps of EnumJobs
//   PauseJob, ResumeJob, RestartJob, DeleteJob  the job controls of SetJob (DeleteJob also stops Cancel)
//   EnumPortsSize, EnumPorts         the two steps of EnumPorts
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

class Event;

// Where the system reads the names of the printers the machine defines (below HKEY_LOCAL_MACHINE).
inline constexpr const char* kPrintersRegistryKey = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers";

inline constexpr size_t kMaxPrinterName = 255;
inline constexpr size_t kMaxPortName = 255;

// Printer status bits, numbered as the platform numbers them.
constexpr uint32_t kPrinterStatusPaused = 0x1;
constexpr uint32_t kPrinterStatusError = 0x2;
constexpr uint32_t kPrinterStatusPendingDeletion = 0x4;
constexpr uint32_t kPrinterStatusPaperJam = 0x8;
constexpr uint32_t kPrinterStatusPaperOut = 0x10;
constexpr uint32_t kPrinterStatusManualFeed = 0x20;
constexpr uint32_t kPrinterStatusPaperProblem = 0x40;
constexpr uint32_t kPrinterStatusOffline = 0x80;
constexpr uint32_t kPrinterStatusIoActive = 0x100;
constexpr uint32_t kPrinterStatusBusy = 0x200;
constexpr uint32_t kPrinterStatusPrinting = 0x400;
constexpr uint32_t kPrinterStatusOutputBinFull = 0x800;
constexpr uint32_t kPrinterStatusNotAvailable = 0x1000;
constexpr uint32_t kPrinterStatusWaiting = 0x2000;
constexpr uint32_t kPrinterStatusProcessing = 0x4000;
constexpr uint32_t kPrinterStatusInitializing = 0x8000;
constexpr uint32_t kPrinterStatusWarmingUp = 0x10000;
constexpr uint32_t kPrinterStatusTonerLow = 0x20000;
constexpr uint32_t kPrinterStatusNoToner = 0x40000;
constexpr uint32_t kPrinterStatusPagePunt = 0x80000;
constexpr uint32_t kPrinterStatusUserIntervention = 0x100000;
constexpr uint32_t kPrinterStatusOutOfMemory = 0x200000;
constexpr uint32_t kPrinterStatusDoorOpen = 0x400000;
constexpr uint32_t kPrinterStatusServerUnknown = 0x800000;
constexpr uint32_t kPrinterStatusPowerSave = 0x1000000;

// Printer attributes.
constexpr uint32_t kPrinterAttributeQueued = 0x1;
constexpr uint32_t kPrinterAttributeDirect = 0x2;
constexpr uint32_t kPrinterAttributeDefault = 0x4;
constexpr uint32_t kPrinterAttributeShared = 0x8;
constexpr uint32_t kPrinterAttributeNetwork = 0x10;
constexpr uint32_t kPrinterAttributeHidden = 0x20;
constexpr uint32_t kPrinterAttributeLocal = 0x40;
constexpr uint32_t kPrinterAttributeWorkOffline = 0x400;

// Job status bits.
constexpr uint32_t kJobStatusPaused = 0x1;
constexpr uint32_t kJobStatusError = 0x2;
constexpr uint32_t kJobStatusDeleting = 0x4;
constexpr uint32_t kJobStatusSpooling = 0x8;
constexpr uint32_t kJobStatusPrinting = 0x10;
constexpr uint32_t kJobStatusOffline = 0x20;
constexpr uint32_t kJobStatusPaperOut = 0x40;
constexpr uint32_t kJobStatusPrinted = 0x80;
constexpr uint32_t kJobStatusDeleted = 0x100;
constexpr uint32_t kJobStatusBlockedDevq = 0x200;
constexpr uint32_t kJobStatusUserIntervention = 0x400;
constexpr uint32_t kJobStatusRestart = 0x800;

// Printer controls of SetPrinter (0: write the printer information).
constexpr uint32_t kPrinterControlPause = 1;
constexpr uint32_t kPrinterControlResume = 2;
constexpr uint32_t kPrinterControlPurge = 3;

// Job controls of SetJob.
constexpr uint32_t kJobControlPause = 1;
constexpr uint32_t kJobControlResume = 2;
constexpr uint32_t kJobControlCancel = 3;
constexpr uint32_t kJobControlRestart = 4;
constexpr uint32_t kJobControlDelete = 5;

// Access rights of OpenPrinter. Reading and job controls need use; SetPrinter needs administer. The host
// root's file permissions are what really protects the spooler.
constexpr uint32_t kPrinterAccessAdminister = 0x4;
constexpr uint32_t kPrinterAccessUse = 0x8;
constexpr uint32_t kPrinterAllAccess = 0xF000C;

// EnumPrinters flags: every printer of this host is local.
constexpr uint32_t kPrinterEnumLocal = 0x2;

// Printer information (the platform's level 2, the fields this host keeps).
struct PrinterInfo2 {
    std::string printerName;
    std::string shareName;
    std::string portName;
    std::string driverName;
    std::string comment;
    std::string location;
    uint32_t attributes = 0;
    uint32_t priority = 1;
    uint32_t status = 0;
    uint32_t jobs = 0;  // jobs in the queue, in every state (read only)
};

// Job information (the platform's level 2, the fields this host keeps).
struct JobInfo2 {
    uint32_t jobId = 0;  // unique on the host, never reused
    std::string printerName;
    std::string machineName;
    std::string userName;
    std::string document;
    std::string notifyName;  // who is told about the job (the user, unless given)
    uint32_t status = 0;
    uint32_t priority = 1;  // 1 (lowest) to 99 (highest)
    uint32_t position = 0;  // 1-based place in the queue (read only)
    uint32_t totalPages = 0;
    uint32_t pagesPrinted = 0;
    uint32_t size = 0;               // bytes
    int64_t submittedUtcMillis = 0;  // set when the job is submitted (read only)
};

struct PortInfo1 {
    std::string name;
};

struct PrinterHandleObject;
using PrinterHandle = PrinterHandleObject*;

// Opens a printer by name. desiredAccess 0 is use access. Unknown name: kErrorInvalidPrinterName.
bool OpenPrinter(const std::string& printerName, PrinterHandle* handle, uint32_t desiredAccess = 0);
// Closes a handle (null is refused with kErrorInvalidHandle).
bool ClosePrinter(PrinterHandle handle);

// The printer's information; see "Reading in two steps". A printer deleted since the handle was opened:
// kErrorInvalidPrinterName.
bool GetPrinter(PrinterHandle handle, PrinterInfo2* info, uint32_t* needed);
// command 0 writes info: share, port (it must be a port of the host: kErrorUnknownPort), driver, comment,
// location, attributes and priority; status and jobs are not written. kPrinterControlPause, Resume or
// Purge act on the printer (info is not used and may be null). Any other command:
// kErrorInvalidPrinterCommand. Needs administer access (kErrorAccessDenied).
bool SetPrinter(PrinterHandle handle, const PrinterInfo2* info, uint32_t command);
// The host's printers in name order (flags are accepted for the platform's shape).
bool EnumPrinters(uint32_t flags, std::vector<PrinterInfo2>* printers, uint32_t* needed);

// Up to count jobs of the printer from the one at 0-based position firstJob, in queue order.
bool EnumJobs(PrinterHandle handle, uint32_t firstJob, uint32_t count, std::vector<JobInfo2>* jobs,
              uint32_t* needed);
// A job control (see above) on a job of this printer. Unknown job: kErrorInvalidParameter; unknown
// command: kErrorInvalidPrinterCommand.
bool SetJob(PrinterHandle handle, uint32_t jobId, uint32_t command);

// The host's ports in name order.
bool EnumPorts(std::vector<PortInfo1>* ports, uint32_t* needed);

// The backend of the host setting spooler (see the top of this file). false with kErrorInvalidParameter
// for a value that names neither.
enum class SpoolerBackend { kEmulated, kCups };
bool CurrentSpoolerBackend(SpoolerBackend* backend);

// Receives the spooler's own diagnostics (the CUPS server's status code and message of a failed
// request, a bad spooler setting), one line each. None is installed by default; returns the one before.
using SpoolerLogger = std::function<void(const std::string& text)>;
SpoolerLogger SetSpoolerLogger(SpoolerLogger logger);

// One pass of the calling thread over the spooler (a monitor's round of its printers), open for the
// object's lifetime. With spooler = cups the thread's calls during the pass share one connection, and once
// the server has left a request unanswered or could not be reached, the pass's further calls fail at once
// with kErrorRpcServerUnavailable instead of waiting for it again. A pass opened inside another joins it.
// Outside a pass, and on the emulated spooler, nothing changes. A server that does not answer is logged
// once until it answers again, and that is logged too. Across the process, once a request has waited
// past the time a working server takes (2 s), or the server did not answer, only one thread at
// a time waits for it (up to the 5 s of a request); the calls of every other thread fail at once with
// kErrorRpcServerUnavailable until it answers again, so that a hung server holds one thread, never all
// that use the spooler. With giveUpOn, the pass's calls stop waiting once that event is set (a spooler
// that does not answer keeps the caller no longer): the emulated spooler's waits for its database end,
// and the CUPS server's further requests fail at once, as after a server that did not answer.
class SpoolerPass {
  public:
    explicit SpoolerPass(const Event* giveUpOn = nullptr);
    ~SpoolerPass();
    SpoolerPass(const SpoolerPass&) = delete;
    SpoolerPass& operator=(const SpoolerPass&) = delete;

  private:
    const Event* previousGiveUp_;
};

// ---- the host's own administration (tests, kvPXHost) ----------------------------------------------
// These change the emulated spooler only: with spooler = cups they fail with kErrorNotSupported (a CUPS
// server is administered with lpadmin and lp).

// The ports a new spooler starts with.
extern const char* const kDefaultPorts[];
extern const size_t kDefaultPortCount;

// Adds a printer from info (status and jobs taken as given and 0; an empty port is "LPT1:"); a port the
// host does not have is added. Existing name: kErrorPrinterAlreadyExists.
bool AddPrinter(const PrinterInfo2& info);
// Deletes a printer with its jobs (and its registry key).
bool DeletePrinter(const std::string& printerName);
// Sets the printer's status bits to what the device reports.
bool SetPrinterStatusBits(const std::string& printerName, uint32_t status);
bool AddPort(const std::string& portName);

// Queues a job: document, user, machine, notify name (the user when empty), status, priority (0 is 1),
// pages, pages printed and size are taken from job; the id, position and submission time are set here.
bool SubmitJob(const std::string& printerName, const JobInfo2& job, uint32_t* jobId);
// Sets a job's status bits to what the device reports.
bool SetJobStatusBits(const std::string& printerName, uint32_t jobId, uint32_t status);

extern const char* const kSpoolerFaultOperations[];
extern const size_t kSpoolerFaultOperationCount;

struct SpoolerFault {
    std::string operation;
    std::string printerName;  // empty: every printer
    uint32_t code = 0;
};
// Makes the operation fail with code (for printerName, or every printer when empty); code 0 removes
// that switch. An operation that is not in kSpoolerFaultOperations: kErrorInvalidParameter.
bool SetSpoolerFault(const std::string& operation, uint32_t code, const std::string& printerName = "");
bool ClearSpoolerFaults();
bool ListSpoolerFaults(std::vector<SpoolerFault>* faults);

}  // namespace platform
