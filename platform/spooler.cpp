/*
 * Front end of the spooler calls: each call checks its arguments and handle, reads the host
 * setting to pick the emulated or CUPS backend, and forwards to spooler_emulated or spooler_cups.
 * A handle records which backend opened it (handle->cups), so calls on a handle follow that flag
 * and do not read the setting again. The administration calls go through Emulated() and fail with
 * kErrorNotSupported under CUPS. A process-wide logger, guarded by its own mutex, receives
 * diagnostics. SpoolerPass swaps the thread's database give-up event and brackets a CUPS pass.
 */
#include <strings.h>

#include <memory>
#include <mutex>

#include "platform/errors.h"
#include "platform/hostroot.h"
#include "platform/spooler_internal.h"
#include "platform/sqlite_store.h"

namespace platform {

const char* const kDefaultPorts[] = {"COM1:", "COM2:", "FILE:", "LPT1:", "LPT2:", "LPT3:"};
// Counted from the array itself, so an added entry updates the count.
const size_t kDefaultPortCount = sizeof kDefaultPorts / sizeof kDefaultPorts[0];

const char* const kSpoolerFaultOperations[] = {
    "OpenPrinter",  "GetPrinterSize",   "GetPrinter",   "SetPrinter",    "PausePrinter", "ResumePrinter",
    "PurgePrinter", "EnumPrintersSize", "EnumPrinters", "EnumJobsSize",  "EnumJobs",     "PauseJob",
    "ResumeJob",    "RestartJob",       "DeleteJob",    "EnumPortsSize", "EnumPorts",
};
const size_t kSpoolerFaultOperationCount = sizeof kSpoolerFaultOperations / sizeof kSpoolerFaultOperations[0];

namespace {

// Lets callers write return Fail(code) to set the last error and fail in one step.
bool Fail(uint32_t code) {
    SetLastError(code);
    return false;
}

std::mutex& LoggerLock() {
    // Allocated and never destroyed, so logging still works while other static objects are torn
    // down at exit.
    static std::mutex* lock = new std::mutex;
    return *lock;
}
SpoolerLogger& Logger() {
    static SpoolerLogger* logger = new SpoolerLogger;
    return *logger;
}

// The backend of the host setting; false (kErrorInvalidParameter, logged) for a value it does not know.
bool Backend(SpoolerBackend* backend) {
    // An empty value counts as emulated too, and case is ignored: "CUPS" selects CUPS.
    const std::string name = HostSetting("spooler", "emulated");
    if (name.empty() || strcasecmp(name.c_str(), "emulated") == 0) {
        *backend = SpoolerBackend::kEmulated;
        return true;
    }
    if (strcasecmp(name.c_str(), "cups") == 0) {
        *backend = SpoolerBackend::kCups;
        return true;
    }
    LogSpoolerMessage("The host setting spooler = " + name + " names no spooler (emulated or cups)");
    return Fail(kErrorInvalidParameter);
}

// The host's own administration calls change the emulated spooler only; a CUPS server is administered
// with its own tools (lpadmin, lp).
bool Emulated() {
    // A bad setting fails with Backend's kErrorInvalidParameter; CUPS fails with
    // kErrorNotSupported.
    SpoolerBackend backend{};
    if (!Backend(&backend)) return false;
    if (backend != SpoolerBackend::kEmulated) return Fail(kErrorNotSupported);
    return true;
}

}  // namespace

void LogSpoolerMessage(const std::string& text) {
    SpoolerLogger logger;
    {
        std::lock_guard<std::mutex> guard(LoggerLock());
        // The logger is copied under the lock and called after the lock is released. A logger that
        // logs again or calls SetSpoolerLogger therefore does not deadlock, and a concurrent
        // replacement cannot destroy the function while it runs.
        logger = Logger();
    }
    if (logger) logger(text);
}

SpoolerLogger SetSpoolerLogger(SpoolerLogger logger) {
    std::lock_guard<std::mutex> guard(LoggerLock());
    // The old logger is taken out and the new one installed under one lock, so no message sees a
    // half-done swap.
    SpoolerLogger previous = std::move(Logger());
    Logger() = std::move(logger);
    return previous;
}

bool CurrentSpoolerBackend(SpoolerBackend* backend) {
    if (!backend) return Fail(kErrorInvalidParameter);
    return Backend(backend);
}

bool OpenPrinter(const std::string& printerName, PrinterHandle* handle, uint32_t desiredAccess) {
    if (!handle) return Fail(kErrorInvalidParameter);
    *handle = nullptr;
    // The name is checked before the setting is read, so a bad name reports
    // kErrorInvalidPrinterName even when the setting is bad. On every failure *handle stays null.
    if (!ValidPrinterName(printerName)) return Fail(kErrorInvalidPrinterName);
    SpoolerBackend backend{};
    if (!Backend(&backend)) return false;
    if (backend == SpoolerBackend::kCups)
        return spooler_cups::OpenPrinter(printerName, handle, desiredAccess);
    return spooler_emulated::OpenPrinter(printerName, handle, desiredAccess);
}

bool ClosePrinter(PrinterHandle handle) {
    if (!handle) return Fail(kErrorInvalidHandle);
    // Frees the handle without calling either backend; the handle must not be used afterwards.
    delete handle;
    return true;
}

bool GetPrinter(PrinterHandle handle, PrinterInfo2* info, uint32_t* needed) {
    if (!handle) return Fail(kErrorInvalidHandle);
    // The backend chosen when the handle was opened. Changing the setting later does not redirect
    // open handles.
    return handle->cups ? spooler_cups::GetPrinter(handle, info, needed)
                        : spooler_emulated::GetPrinter(handle, info, needed);
}

bool SetPrinter(PrinterHandle handle, const PrinterInfo2* info, uint32_t command) {
    if (!handle) return Fail(kErrorInvalidHandle);
    // Command 0 writes info; 1 to 3 are printer controls and may have a null info. Checking the
    // command before access means a bad command reports kErrorInvalidPrinterCommand even without
    // administer access.
    if (command > kPrinterControlPurge) return Fail(kErrorInvalidPrinterCommand);
    if (command == 0 && !info) return Fail(kErrorInvalidParameter);
    if (!(handle->access & kPrinterAccessAdminister)) return Fail(kErrorAccessDenied);
    return handle->cups ? spooler_cups::SetPrinter(handle, info, command)
                        : spooler_emulated::SetPrinter(handle, info, command);
}

bool EnumPrinters(uint32_t flags, std::vector<PrinterInfo2>* printers, uint32_t* needed) {
    SpoolerBackend backend{};
    if (!Backend(&backend)) return false;
    return backend == SpoolerBackend::kCups ? spooler_cups::EnumPrinters(flags, printers, needed)
                                            : spooler_emulated::EnumPrinters(flags, printers, needed);
}

bool EnumJobs(PrinterHandle handle, uint32_t firstJob, uint32_t count, std::vector<JobInfo2>* jobs,
              uint32_t* needed) {
    if (!handle) return Fail(kErrorInvalidHandle);
    return handle->cups ? spooler_cups::EnumJobs(handle, firstJob, count, jobs, needed)
                        : spooler_emulated::EnumJobs(handle, firstJob, count, jobs, needed);
}

bool SetJob(PrinterHandle handle, uint32_t jobId, uint32_t command) {
    if (!handle) return Fail(kErrorInvalidHandle);
    // Only 1 (pause) through 5 (delete) are accepted; 0 is refused.
    if (command < kJobControlPause || command > kJobControlDelete) return Fail(kErrorInvalidPrinterCommand);
    return handle->cups ? spooler_cups::SetJob(handle, jobId, command)
                        : spooler_emulated::SetJob(handle, jobId, command);
}

bool EnumPorts(std::vector<PortInfo1>* ports, uint32_t* needed) {
    SpoolerBackend backend{};
    if (!Backend(&backend)) return false;
    return backend == SpoolerBackend::kCups ? spooler_cups::EnumPorts(ports, needed)
                                            : spooler_emulated::EnumPorts(ports, needed);
}

bool AddPrinter(const PrinterInfo2& info) {
    // The && stops at a failed Emulated(), so the backend is not called and Emulated's error stays
    // in place.
    return Emulated() && spooler_emulated::AddPrinter(info);
}
bool DeletePrinter(const std::string& printerName) {
    return Emulated() && spooler_emulated::DeletePrinter(printerName);
}
bool SetPrinterStatusBits(const std::string& printerName, uint32_t status) {
    return Emulated() && spooler_emulated::SetPrinterStatusBits(printerName, status);
}
bool AddPort(const std::string& portName) {
    return Emulated() && spooler_emulated::AddPort(portName);
}
bool SubmitJob(const std::string& printerName, const JobInfo2& job, uint32_t* jobId) {
    return Emulated() && spooler_emulated::SubmitJob(printerName, job, jobId);
}
bool SetJobStatusBits(const std::string& printerName, uint32_t jobId, uint32_t status) {
    return Emulated() && spooler_emulated::SetJobStatusBits(printerName, jobId, status);
}
bool SetSpoolerFault(const std::string& operation, uint32_t code, const std::string& printerName) {
    return Emulated() && spooler_emulated::SetSpoolerFault(operation, code, printerName);
}
bool ClearSpoolerFaults() {
    return Emulated() && spooler_emulated::ClearSpoolerFaults();
}
bool ListSpoolerFaults(std::vector<SpoolerFault>* faults) {
    return Emulated() && spooler_emulated::ListSpoolerFaults(faults);
}

// The previous give-up event is kept and put back by the destructor, so nested passes restore the
// outer pass's event as they end. BeginPass runs for either backend.
SpoolerPass::SpoolerPass(const Event* giveUpOn) : previousGiveUp_(sqlite::ExchangeGiveUpEvent(giveUpOn)) {
    spooler_cups::BeginPass(giveUpOn);
}

SpoolerPass::~SpoolerPass() {
    // Undoes the constructor's steps in reverse order.
    spooler_cups::EndPass();
    sqlite::ExchangeGiveUpEvent(previousGiveUp_);
}

}  // namespace platform
