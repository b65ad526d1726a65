// Service control of the emulated host, in place of the Windows Service Control Manager. The services
// of a host root live in <root>/services.db (safe across processes); starting a service spawns its
// registered command line as a real process, detached from the caller, and its state is read from that
// process (gone = stopped, stopped by SIGSTOP = paused) merged with the status reports it published
// through the dispatcher (platform/service_dispatcher.h). A service's process reaches its dispatcher
// through a control socket in the root (mode 0600).
//
// Programs that never call the dispatcher work as services too: they count as running while their
// process lives; stop sends SIGTERM (SIGKILL after kPlainStopGraceMs), pause SIGSTOP, continue SIGCONT.
//
// Calls return true on success; on failure false (or a null handle) with the reason in GetLastError()
// (platform/errors.h), numbered as the platform numbers them. Service names match without regard to
// case and keep the case they were created with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Current states.
enum ServiceState : uint32_t {
    kServiceStopped = 1,
    kServiceStartPending = 2,
    kServiceStopPending = 3,
    kServiceRunning = 4,
    kServiceContinuePending = 5,
    kServicePausePending = 6,
    kServicePaused = 7,
};

// Controls.
constexpr uint32_t kServiceControlStop = 1;
constexpr uint32_t kServiceControlPause = 2;
constexpr uint32_t kServiceControlContinue = 3;
constexpr uint32_t kServiceControlInterrogate = 4;
constexpr uint32_t kServiceControlShutdown = 5;
// Controls 128 to 255 are the service's own.

// Controls accepted (bits).
constexpr uint32_t kServiceAcceptStop = 0x1;
constexpr uint32_t kServiceAcceptPauseContinue = 0x2;
constexpr uint32_t kServiceAcceptShutdown = 0x4;

// Service types.
constexpr uint32_t kServiceWin32OwnProcess = 0x10;
constexpr uint32_t kServiceWin32ShareProcess = 0x20;

// Start types. A disabled service cannot be started; the others start only on request (the host never
// boots).
constexpr uint32_t kServiceBootStart = 0;
constexpr uint32_t kServiceSystemStart = 1;
constexpr uint32_t kServiceAutoStart = 2;
constexpr uint32_t kServiceDemandStart = 3;
constexpr uint32_t kServiceDisabled = 4;

// Error control.
constexpr uint32_t kServiceErrorIgnore = 0;
constexpr uint32_t kServiceErrorNormal = 1;

// Access rights, accepted for the shape of the calls; the host root's file permissions are what
// protects the services.
constexpr uint32_t kScManagerConnect = 0x0001;
constexpr uint32_t kScManagerEnumerateService = 0x0004;
constexpr uint32_t kScManagerAllAccess = 0xF003F;
constexpr uint32_t kServiceQueryStatus = 0x0004;
constexpr uint32_t kServiceStart = 0x0010;
constexpr uint32_t kServiceStop = 0x0020;
constexpr uint32_t kServiceAllAccess = 0xF01FF;

// Time a plain program gets between SIGTERM and SIGKILL when it is stopped.
constexpr uint64_t kPlainStopGraceMs = 5000;

struct ServiceStatus {
    uint32_t serviceType = kServiceWin32OwnProcess;
    uint32_t currentState = kServiceStopped;
    uint32_t controlsAccepted = 0;
    uint32_t win32ExitCode = 0;
    uint32_t serviceSpecificExitCode = 0;
    uint32_t checkPoint = 0;
    uint32_t waitHint = 0;
};

// One entry of a service's status history.
struct ServiceStatusReport {
    int64_t timeUtcMillis = 0;
    uint32_t processId = 0;
    std::string source;  // "service": published by the service; "manager": recorded by the manager
    ServiceStatus status;
};

struct ServiceConfig {
    std::string serviceName;
    std::string displayName;
    std::string description;
    std::string binaryPathName;  // the command line
    uint32_t serviceType = kServiceWin32OwnProcess;
    uint32_t startType = kServiceDemandStart;
    uint32_t errorControl = kServiceErrorNormal;
    std::string account;
    bool deletePending = false;
};

struct ServiceEntry {
    std::string serviceName;
    std::string displayName;
    ServiceStatus status;
    uint32_t processId = 0;
};

// While one lives on a thread, that thread's looks at a service database take the header of its WAL index
// (a read of its -shm file, which tells whether anybody committed) once, at the first look, instead of at
// every look: the rows kept since the last commit then answer every later look of the scope. A look at a
// service whose process runs still probes that process each time, so a service that ended meanwhile is
// seen as it is; a commit of another process during the scope is seen from the next scope on. For a page
// that lists many services at once. Scopes nest.
class ServiceLookScope {
  public:
    ServiceLookScope();
    ~ServiceLookScope();
    ServiceLookScope(const ServiceLookScope&) = delete;
    ServiceLookScope& operator=(const ServiceLookScope&) = delete;
};

// A handle for a manager or a service; close each with CloseServiceHandle.
using ScHandle = struct ScHandleObject*;

// The manager of the local host (machineName empty) or of a server mapped in the root's server table
// (with or without leading backslashes). An unknown server, or one whose root does not exist, fails with
// kErrorRpcServerUnavailable.
ScHandle OpenSCManager(const std::string& machineName, uint32_t desiredAccess);

// Registers a service; commandLine is a Windows-form command line whose first token is the program
// (an absolute path, or a name looked up in PATH). An empty displayName takes the service name.
// Fails with kErrorServiceExists, kErrorServiceMarkedForDelete, kErrorInvalidName.
ScHandle CreateService(ScHandle manager, const std::string& serviceName, const std::string& displayName,
                       uint32_t desiredAccess, uint32_t serviceType, uint32_t startType,
                       uint32_t errorControl, const std::string& commandLine,
                       const std::string& account = "LocalSystem");

// Fails with kErrorServiceDoesNotExist.
ScHandle OpenService(ScHandle manager, const std::string& serviceName, uint32_t desiredAccess);

bool CloseServiceHandle(ScHandle handle);

// Removes a stopped service at once; a running one is marked and removed when it stops (further starts
// fail with kErrorServiceMarkedForDelete).
bool DeleteService(ScHandle service);

// ChangeServiceConfig2 with the description level.
bool ChangeServiceDescription(ScHandle service, const std::string& description);

bool QueryServiceConfig(ScHandle service, ServiceConfig* config);

// The current status: the last report merged with the state of the real process.
bool QueryServiceStatus(ScHandle service, ServiceStatus* status);
// The same with the process id (0 when the service has no process).
bool QueryServiceStatusEx(ScHandle service, ServiceStatus* status, uint32_t* processId);
// OpenService, QueryServiceStatus and CloseServiceHandle in one, without a service handle: false (with
// OpenService's error) when the service cannot be opened; queried = false (with the query's error) when
// it was opened but its status could not be read.
bool QueryServiceStatusByName(ScHandle manager, const std::string& serviceName, ServiceStatus* status,
                              bool* queried);

// Sends a control and gives the status after it. Fails with kErrorServiceNotActive (stopped),
// kErrorServiceCannotAcceptCtrl (start or stop pending), kErrorInvalidServiceControl (not accepted),
// kErrorServiceRequestTimeout (the service did not answer).
bool ControlService(ScHandle service, uint32_t control, ServiceStatus* status);

// Starts the service's process with the given arguments for its service procedure; returns once the
// process has reached its dispatcher or, for a plain program, once it is running. Fails with
// kErrorServiceAlreadyRunning, kErrorServiceDisabled, kErrorServiceMarkedForDelete, or the reason the
// program could not be run (kErrorFileNotFound, kErrorAccessDenied, ...).
bool StartService(ScHandle service, const std::vector<std::string>& args = {});

// Every service of the manager's host, in name order, with its current status.
bool EnumServicesStatus(ScHandle manager, std::vector<ServiceEntry>* services);

// The service's status history, oldest first.
bool QueryServiceStatusHistory(ScHandle service, std::vector<ServiceStatusReport>* reports);

// Host actions on the service's process, outside the platform's own calls (tests and kvPXHost use them
// to stage failures): end it abruptly (SIGKILL), freeze it (SIGSTOP), thaw it (SIGCONT). Each returns
// once the process shows the result; kErrorServiceNotActive when there is no process.
bool KillServiceProcess(ScHandle service);
bool SuspendServiceProcess(ScHandle service);
bool ResumeServiceProcess(ScHandle service);

// "STOPPED", "START_PENDING", ... "PAUSED"; "UNKNOWN" for another value.
std::string ServiceStateName(uint32_t state);

}  // namespace platform
