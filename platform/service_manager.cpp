#include "platform/service_manager.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/hostroot.h"
#include "platform/paths.h"
#include "platform/service_internal.h"

extern char** environ;

namespace platform {

struct ScHandleObject {
    bool manager = true;
    std::shared_ptr<svcinternal::ServiceDb> db;
    int64_t serviceId = 0;
};
namespace {

using svcinternal::ProbeProcess;
using svcinternal::ProcessState;
using svcinternal::ServiceDb;
using svcinternal::ServiceRow;
using svcinternal::Transaction;

// How long a started program has to reach its dispatcher before it counts as a plain program.
constexpr int kAttachWindowMs = 1000;
// How long a service's control handler may take to answer a control (the platform's own limit).
constexpr int kControlReplyTimeoutMs = 30000;
// How long a killed process may take to disappear.
constexpr int kKillWaitMs = 2000;
constexpr uint32_t kPlainControls = kServiceAcceptStop | kServiceAcceptPauseContinue | kServiceAcceptShutdown;

// Live handles: a handle is checked against this set before it is used (by many threads at once).
std::shared_mutex g_handlesMutex;
std::set<ScHandleObject*> g_handles;

ScHandle NewHandle(bool manager, std::shared_ptr<ServiceDb> db, int64_t id) {
    auto* h = new ScHandleObject{manager, std::move(db), id};
    std::lock_guard<std::shared_mutex> lock(g_handlesMutex);
    g_handles.insert(h);
    return h;
}

bool ValidHandle(ScHandle h, bool manager) {
    std::shared_lock<std::shared_mutex> lock(g_handlesMutex);
    if (!h || !g_handles.count(h) || h->manager != manager) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    return true;
}

bool Fail(uint32_t code) {
    SetLastError(code);
    return false;
}

// Sends a signal to the service's process, and only to it: the pid is pinned by a pidfd and its start
// time checked, so a recycled pid is never hit.
bool SignalProcess(pid_t pid, uint64_t startTime, int sig) {
    int fd = int(syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        bool ok = ProbeProcess(pid, startTime) != ProcessState::kGone &&
                  syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0;
        close(fd);
        return ok;
    }
    return ProbeProcess(pid, startTime) != ProcessState::kGone && kill(pid, sig) == 0;
}

// Waits up to realMs for the process to end. This is a wait on a real process (the kernel tells when
// it is gone), so it runs on real time.
bool WaitProcessExit(pid_t pid, uint64_t startTime, int realMs) {
    int fd = int(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return ProbeProcess(pid, startTime) == ProcessState::kGone;
    if (ProbeProcess(pid, startTime) == ProcessState::kGone) {
        close(fd);
        return true;
    }
    pollfd p{fd, POLLIN, 0};
    int rc;
    do rc = poll(&p, 1, realMs);
    while (rc < 0 && errno == EINTR);
    close(fd);
    return ProbeProcess(pid, startTime) == ProcessState::kGone;
}

// Looks every stepMs, up to timeoutMs on the clock seam, until pred() holds.
bool WaitUntil(uint64_t timeoutMs, uint64_t stepMs, const std::function<bool()>& pred) {
    for (uint64_t waited = 0;; waited += stepMs) {
        if (pred()) return true;
        if (waited >= timeoutMs) return false;
        Sleep(stepMs);
    }
}

// The kernel stops and continues a process a moment after the signal; that moment passes in real time,
// whatever clock the caller runs on.
bool WaitForProcessChange(const std::function<bool()>& pred) {
    for (int i = 0; i < 200; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

ServiceStatus StoppedStatus(uint32_t serviceType, uint32_t win32Exit) {
    ServiceStatus st;
    st.serviceType = serviceType;
    st.currentState = kServiceStopped;
    st.win32ExitCode = win32Exit;
    return st;
}

// Merges the last report with the real process: a process that is gone makes the service stopped
// (recorded, with "process terminated unexpectedly" unless it reported its stop or was asked to stop);
// a service marked for deletion goes once it is stopped. Runs inside a transaction.
// The state a live process gives the last report: a stopped process makes a service that is not stopped
// paused.
ServiceStatus MergedStatus(const ServiceRow& row, ProcessState ps) {
    ServiceStatus current = row.status;
    if (ps == ProcessState::kStopped && row.status.currentState != kServiceStopped) {
        current.currentState = kServicePaused;
        current.checkPoint = 0;
        current.waitHint = 0;
    }
    return current;
}

// Whether Refresh would change the row for this state of its process.
bool RefreshWrites(const ServiceRow& row, ProcessState ps) {
    if (ps == ProcessState::kGone) {
        if (row.pid > 0 || row.status.currentState != kServiceStopped) return true;
        return row.deletePending;
    }
    return row.deletePending && MergedStatus(row, ps).currentState == kServiceStopped;
}

// A look at a service that changes nothing, without the write lock that Refresh needs: the row as it
// stands and (unless only opened) its process. Done when Refresh would change nothing; otherwise (or when the
// read fails, the row included) the caller takes the way through Refresh, which also reports any failure.
enum class QuickLook { kDone, kMissing, kNotQuick };
QuickLook LookAtService(ServiceDb& db, const std::string* name, int64_t id, ServiceRow& row,
                        ServiceStatus& current) {
    bool found = false;
    const uint32_t error = GetLastError();
    const bool read = name ? db.FindByName(*name, row, found) : db.FindById(id, row, found);
    if (!read) {
        SetLastError(error);
        return QuickLook::kNotQuick;
    }
    if (!found) return name ? QuickLook::kMissing : QuickLook::kNotQuick;
    // Opening a service only needs its state when the service may go with it (marked for deletion and
    // stopped); otherwise the next look at its state records what became of its process.
    if (name && !row.deletePending) return QuickLook::kDone;
    const ProcessState ps = row.pid > 0 ? ProbeProcess(row.pid, row.pidStart) : ProcessState::kGone;
    if (RefreshWrites(row, ps)) return QuickLook::kNotQuick;
    current = ps == ProcessState::kGone ? row.status : MergedStatus(row, ps);
    return QuickLook::kDone;
}

bool Refresh(ServiceDb& db, ServiceRow& row, ServiceStatus& current, bool& removed) {
    removed = false;
    current = row.status;
    ProcessState ps = row.pid > 0 ? ProbeProcess(row.pid, row.pidStart) : ProcessState::kGone;
    if (ps == ProcessState::kGone) {
        if (row.pid > 0 || row.status.currentState != kServiceStopped) {
            const char* source = nullptr;
            if (row.status.currentState != kServiceStopped) {
                row.status =
                    StoppedStatus(row.serviceType, row.stopRequested ? 0u : uint32_t(kErrorProcessAborted));
                source = svcinternal::kSourceManager;
            }
            if (!row.socketPath.empty()) unlink(row.socketPath.c_str());
            pid_t pid = row.pid;
            row.pid = 0;
            row.pidStart = 0;
            row.attached = false;
            row.stopRequested = false;
            row.socketPath.clear();
            if (source) {
                // The record names the process that ended.
                ServiceRow withPid = row;
                withPid.pid = pid;
                if (!db.UpdateRun(withPid, source)) return false;
            }
            if (!db.UpdateRun(row, nullptr)) return false;
        }
        current = row.status;
    } else {
        current = MergedStatus(row, ps);
    }
    if (row.deletePending && current.currentState == kServiceStopped) {
        if (!db.Remove(row.id)) return false;
        removed = true;
    }
    return true;
}

// Loads a service's row and merges it with its process, inside an open transaction; false with
// kErrorServiceDoesNotExist when the service is gone.
bool LoadService(ServiceDb& db, int64_t id, ServiceRow& row, ServiceStatus& current) {
    bool found = false, removed = false;
    if (!db.FindById(id, row, found)) return false;
    if (!found) return Fail(kErrorServiceDoesNotExist);
    if (!Refresh(db, row, current, removed)) return false;
    if (removed) {
        // Deletion is a change that must persist even though the call fails.
        db.Commit();
        db.Begin();
        return Fail(kErrorServiceDoesNotExist);
    }
    return true;
}

bool ValidServiceName(const std::string& name) {
    if (name.empty() || name.size() > 256) return false;
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20) return false;
    }
    return true;
}

// The program of a command line: a Windows path through the drive map, an absolute or relative path as
// it stands, a bare name through PATH.
std::string ResolveProgram(const std::string& token) {
    bool windowsForm =
        token.find('\\') != std::string::npos ||
        (token.size() >= 2 && token[1] == ':' && std::isalpha(static_cast<unsigned char>(token[0])));
    if (windowsForm) return NativePath(token);
    if (token.find('/') != std::string::npos) return token;
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t pos = 0;
    while (pos <= dirs.size()) {
        size_t end = dirs.find(':', pos);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(pos, end - pos);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + token;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        pos = end + 1;
    }
    return "";
}

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

bool SocketPair(Fd& a, Fd& b) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    a.reset(sv[0]);
    b.reset(sv[1]);
    return true;
}

// Reads exactly n bytes within realMs; false on end of stream or time-out.
bool ReadExact(int fd, void* buf, size_t n, int realMs) {
    size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        int rc = poll(&p, 1, realMs);
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return false;
        ssize_t r = recv(fd, static_cast<char*>(buf) + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

// Starts a program detached from the caller: a first child leaves the caller's session and forks the
// service's process, which waits for a go-ahead (so that the manager has recorded its pid before it
// runs) and then executes the program with /dev/null as its standard streams.
class Spawner {
  public:
    bool Prepare(const std::string& program, const std::vector<std::string>& argv, const std::string& root,
                 const std::string& serviceName) {
        program_ = program;
        argv_ = argv;
        if (!SocketPair(goParent_, goChild_) || !SocketPair(reportParent_, reportChild_) ||
            !SocketPair(notifyParent_, notifyChild_)) {
            SetLastErrorFromErrno(errno);
            return false;
        }
        devNull_.reset(open("/dev/null", O_RDWR | O_CLOEXEC));
        if (devNull_.get() < 0) {
            SetLastErrorFromErrno(errno);
            return false;
        }
        for (char** e = environ; e && *e; ++e) {
            std::string entry = *e;
            std::string key = entry.substr(0, entry.find('='));
            if (key == svcinternal::kEnvHostRoot || key == svcinternal::kEnvServiceName ||
                key == svcinternal::kEnvStartFd)
                continue;
            env_.push_back(entry);
        }
        env_.push_back(std::string(svcinternal::kEnvHostRoot) + "=" + root);
        env_.push_back(std::string(svcinternal::kEnvServiceName) + "=" + serviceName);
        env_.push_back(std::string(svcinternal::kEnvStartFd) + "=" + std::to_string(notifyChild_.get()));
        for (auto& a : argv_) argvPtrs_.push_back(a.data());
        argvPtrs_.push_back(nullptr);
        for (auto& e : env_) envPtrs_.push_back(e.data());
        envPtrs_.push_back(nullptr);
        return true;
    }

    // Forks; the service's pid, or 0 with the last error set.
    pid_t Fork() {
        pid_t first = fork();
        if (first < 0) {
            SetLastErrorFromErrno(errno);
            return 0;
        }
        if (first == 0) RunFirstChild();  // never returns
        goChild_.reset();
        reportChild_.reset();
        notifyChild_.reset();
        pid_t pid = 0;
        bool got = ReadExact(reportParent_.get(), &pid, sizeof pid, 10000);
        int status = 0;
        while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
        }
        if (!got || pid <= 0) {
            SetLastError(kErrorNotEnoughMemory);
            return 0;
        }
        return pid;
    }

    // Lets the service's process run its program; the errno of a failed exec, or 0.
    int Go() {
        char go = 'g';
        send(goParent_.get(), &go, 1, MSG_NOSIGNAL);
        goParent_.reset();
        int err = 0;
        if (!ReadExact(reportParent_.get(), &err, sizeof err, 10000)) err = 0;
        return err;
    }

    // Ends a process that was forked but must not run (its go-ahead never comes).
    void Abort() { goParent_.reset(); }

    // True when the program reached its dispatcher within the window.
    bool WaitAttach(int realMs) {
        char c = 0;
        return ReadExact(notifyParent_.get(), &c, 1, realMs);
    }

  private:
    [[noreturn]] void RunFirstChild() {
        // Only async-signal-safe calls from here on: the caller may have other threads.
        setsid();
        pid_t pid = fork();
        if (pid != 0) {
            send(reportChild_.get(), &pid, sizeof pid, MSG_NOSIGNAL);
            _exit(pid > 0 ? 0 : 1);
        }
        close(goParent_.get());
        close(reportParent_.get());
        close(notifyParent_.get());
        char go = 0;
        ssize_t r;
        do r = read(goChild_.get(), &go, 1);
        while (r < 0 && errno == EINTR);
        if (r != 1) _exit(127);
        dup2(devNull_.get(), 0);
        dup2(devNull_.get(), 1);
        dup2(devNull_.get(), 2);
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s) sigaction(s, &sa, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (chdir("/") != 0) {
        }
        if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
            for (int fd = 3; fd < 65536; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        fcntl(notifyChild_.get(), F_SETFD, 0);
        execve(program_.c_str(), argvPtrs_.data(), envPtrs_.data());
        int err = errno;
        send(reportChild_.get(), &err, sizeof err, MSG_NOSIGNAL);
        _exit(127);
    }

    std::string program_;
    std::vector<std::string> argv_, env_;
    std::vector<char*> argvPtrs_, envPtrs_;
    Fd goParent_, goChild_, reportParent_, reportChild_, notifyParent_, notifyChild_, devNull_;
};

// Sends a control to a service's dispatcher and reads its answer: 0, or the error code it gives.
uint32_t SendControl(const std::string& socketPath, uint32_t control) {
    Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return ErrorFromErrno(errno);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof addr.sun_path) return kErrorFilenameExcedRange;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno == EACCES || errno == EPERM) return kErrorAccessDenied;
        return kErrorServiceNotActive;
    }
    std::string request = "control " + std::to_string(control) + "\n";
    if (send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
        return kErrorServiceNotActive;
    std::string reply;
    while (reply.find('\n') == std::string::npos && reply.size() < 64) {
        pollfd p{fd.get(), POLLIN, 0};
        int rc = poll(&p, 1, kControlReplyTimeoutMs);
        if (rc < 0 && errno == EINTR) continue;
        if (rc == 0) return kErrorServiceRequestTimeout;
        char buf[64];
        ssize_t r = recv(fd.get(), buf, sizeof buf, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return kErrorServiceRequestTimeout;
        reply.append(buf, size_t(r));
    }
    if (reply.rfind("ok", 0) == 0) return 0;
    if (reply.rfind("error ", 0) == 0) {
        uint32_t code = uint32_t(std::strtoul(reply.c_str() + 6, nullptr, 10));
        return code ? code : kErrorGenFailure;
    }
    return kErrorServiceRequestTimeout;
}

// The process of a service, for the host actions; false with kErrorServiceNotActive when it has none.
bool ServiceProcess(ScHandle service, pid_t& pid, uint64_t& start) {
    if (!ValidHandle(service, false)) return false;
    ServiceDb& db = *service->db;
    std::lock_guard<std::mutex> lock(db.mutex());
    Transaction tx(db);
    if (!tx.ok()) return false;
    ServiceRow row;
    ServiceStatus current;
    if (!LoadService(db, service->serviceId, row, current)) return false;
    if (!tx.Commit()) return false;
    if (row.pid <= 0) return Fail(kErrorServiceNotActive);
    pid = row.pid;
    start = row.pidStart;
    return true;
}

// Stops a plain program: SIGTERM (with SIGCONT, so that a frozen one sees it), then SIGKILL after the
// grace time.
void StopPlainProgram(pid_t pid, uint64_t start) {
    SignalProcess(pid, start, SIGTERM);
    SignalProcess(pid, start, SIGCONT);
    if (WaitProcessExit(pid, start, 100)) return;
    if (WaitUntil(kPlainStopGraceMs, 50, [&] { return ProbeProcess(pid, start) == ProcessState::kGone; }))
        return;
    SignalProcess(pid, start, SIGKILL);
    WaitProcessExit(pid, start, kKillWaitMs);
}

}  // namespace

ScHandle OpenSCManager(const std::string& machineName, uint32_t /*desiredAccess*/) {
    std::string root;
    if (machineName.find_first_not_of("\\ ") == std::string::npos) {
        root = HostRoot();
    } else if (!ServerRoot(machineName, root)) {
        SetLastError(kErrorRpcServerUnavailable);
        return nullptr;
    }
    auto db = ServiceDb::Open(root);
    if (!db) return nullptr;
    return NewHandle(true, std::move(db), 0);
}

ScHandle CreateService(ScHandle manager, const std::string& serviceName, const std::string& displayName,
                       uint32_t /*desiredAccess*/, uint32_t serviceType, uint32_t startType,
                       uint32_t errorControl, const std::string& commandLine, const std::string& account) {
    if (!ValidHandle(manager, true)) return nullptr;
    if (!ValidServiceName(serviceName) || displayName.size() > 256) {
        SetLastError(kErrorInvalidName);
        return nullptr;
    }
    if (commandLine.find_first_not_of(" \t") == std::string::npos || startType > kServiceDisabled) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    ServiceDb& db = *manager->db;
    std::lock_guard<std::mutex> lock(db.mutex());
    Transaction tx(db);
    if (!tx.ok()) return nullptr;
    ServiceRow existing;
    bool found = false;
    if (!db.FindByName(serviceName, existing, found)) return nullptr;
    if (found) {
        ServiceStatus current;
        bool removed = false;
        if (!Refresh(db, existing, current, removed)) return nullptr;
        if (!removed) {
            tx.Commit();
            SetLastError(existing.deletePending ? kErrorServiceMarkedForDelete : kErrorServiceExists);
            return nullptr;
        }
    }
    ServiceRow row;
    row.name = serviceName;
    row.displayName = displayName.empty() ? serviceName : displayName;
    row.commandLine = commandLine;
    row.serviceType = serviceType;
    row.startType = startType;
    row.errorControl = errorControl;
    row.account = account;
    if (!db.Insert(row) || !tx.Commit()) return nullptr;
    return NewHandle(false, manager->db, row.id);
}

namespace {

// OpenService's part under the database's lock: the id of the named service.
bool FindServiceToOpen(ServiceDb& db, const std::string& serviceName, int64_t& id) {
    {
        ServiceRow row;
        ServiceStatus current;
        switch (LookAtService(db, &serviceName, 0, row, current)) {
            case QuickLook::kDone:
                id = row.id;
                return true;
            case QuickLook::kMissing:
                return Fail(kErrorServiceDoesNotExist);
            case QuickLook::kNotQuick:
                break;
        }
    }
    Transaction tx(db);
    if (!tx.ok()) return false;
    ServiceRow row;
    bool found = false;
    if (!db.FindByName(serviceName, row, found)) return false;
    if (!found) return Fail(kErrorServiceDoesNotExist);
    ServiceStatus current;
    if (!LoadService(db, row.id, row, current)) return false;
    if (!tx.Commit()) return false;
    id = row.id;
    return true;
}

// QueryServiceStatusEx's part under the database's lock.
bool QueryStatusOf(ServiceDb& db, int64_t id, ServiceStatus& status, uint32_t* processId) {
    ServiceRow row;
    ServiceStatus current;
    if (LookAtService(db, nullptr, id, row, current) != QuickLook::kDone) {
        Transaction tx(db);
        if (!tx.ok() || !LoadService(db, id, row, current) || !tx.Commit()) return false;
    }
    status = current;
    if (processId) *processId = current.currentState == kServiceStopped ? 0 : uint32_t(row.pid);
    return true;
}

}  // namespace

ScHandle OpenService(ScHandle manager, const std::string& serviceName, uint32_t /*desiredAccess*/) {
    if (!ValidHandle(manager, true)) return nullptr;
    ServiceDb& db = *manager->db;
    int64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(db.mutex());
        if (!FindServiceToOpen(db, serviceName, id)) return nullptr;
    }
    return NewHandle(false, manager->db, id);
}

bool QueryServiceStatusByName(ScHandle manager, const std::string& serviceName, ServiceStatus* status,
                              bool* queried) {
    if (!ValidHandle(manager, true)) return false;
    if (!status || !queried) return Fail(kErrorInvalidParameter);
    ServiceDb& db = *manager->db;
    std::lock_guard<std::mutex> lock(db.mutex());
    // A row that nobody committed to since it was read answers with one look at its process, as the
    // open and the query below would together when neither has to record a change.
    if (const ServiceRow* row = db.KeptRowByName(serviceName)) {
        const ProcessState ps = row->pid > 0 ? ProbeProcess(row->pid, row->pidStart) : ProcessState::kGone;
        if (!RefreshWrites(*row, ps)) {
            *status = ps == ProcessState::kGone ? row->status : MergedStatus(*row, ps);
            *queried = true;
            return true;
        }
    }
    int64_t id = 0;
    if (!FindServiceToOpen(db, serviceName, id)) return false;
    *queried = QueryStatusOf(db, id, *status, nullptr);
    return true;
}

bool CloseServiceHandle(ScHandle handle) {
    {
        std::lock_guard<std::shared_mutex> lock(g_handlesMutex);
        if (!handle || !g_handles.erase(handle)) return Fail(kErrorInvalidHandle);
    }
    delete handle;
    return true;
}

bool DeleteService(ScHandle service) {
    if (!ValidHandle(service, false)) return false;
    ServiceDb& db = *service->db;
    std::lock_guard<std::mutex> lock(db.mutex());
    Transaction tx(db);
    if (!tx.ok()) return false;
    ServiceRow row;
    ServiceStatus current;
    if (!LoadService(db, service->serviceId, row, current)) return false;
    if (row.deletePending) {
        tx.Commit();
        return Fail(kErrorServiceMarkedForDelete);
    }
    bool ok = current.currentState == kServiceStopped ? db.Remove(row.id) : db.SetDeletePending(row.id);
    return ok && tx.Commit();
}

bool ChangeServiceDescription(ScHandle service, const std::string& description) {
    if (!ValidHandle(service, false)) return false;
    ServiceDb& db = *service->db;
    std::lock_guard<std::mutex> lock(db.mutex());
    Transaction tx(db);
    ServiceRow row;
    ServiceStatus current;
    if (!tx.ok() || !LoadService(db, service->serviceId, row, current)) return false;
    return db.SetDescription(row.id, description) && tx.Commit();
}

bool QueryServiceConfig(ScHandle service, ServiceConfig* config) {
    if (!ValidHandle(service, false)) return false;
    if (!config) return Fail(kErrorInvalidParameter);
    ServiceDb& db = *service->db;
    std::lock_guard<std::mutex> lock(db.mutex());
    Transaction tx(db);
    ServiceRow row;
    ServiceStatus current;
    if (!tx.ok() || !LoadService(db, service->serviceId, row, current) || !tx.Commit()) return false;
    config->serviceName = row.name;
    config->displayName = row.displayName;
    config->description = row.description;
    config->binaryPathName = row.commandLine;
    config->serviceType = row.serviceType;
    config->startType = row.startType;
    config->errorControl = row.errorControl;
    config->account = row.account;
    config->deletePending = row.deletePending;
    return true;
}

bool QueryServiceStatusEx(ScHandle service, ServiceStatus* status, uint32_t* processId) {
    if (!ValidHandle(service, false)) return false;
    if (!status) return Fail(kErrorInvalidParameter);
    ServiceDb& db = *service->db;
    std::lock_guard<std::mutex> lock(db.mutex());
    return QueryStatusOf(db, service->serviceId, *status, processId);
}

bool QueryServiceStatus(ScHandle service, ServiceStatus* status) {
    return QueryServiceStatusEx(service, status, nullptr);
}

bool ControlService(ScHandle service, uint32_t control, ServiceStatus* status) {
    if (!ValidHandle(service, false)) return false;
    if (control == 0 || control > 255 || (control > kServiceControlShutdown && control < 128))
        return Fail(kErrorInvalidServiceControl);
    ServiceDb& db = *service->db;
    std::unique_lock<std::mutex> lock(db.mutex());
    Transaction tx(db);
    ServiceRow row;
    ServiceStatus current;
    if (!tx.ok() || !LoadService(db, service->serviceId, row, current)) return false;
    if (current.currentState == kServiceStopped) {
        tx.Commit();
        return Fail(kErrorServiceNotActive);
    }
    pid_t pid = row.pid;
    uint64_t start = row.pidStart;
    if (row.attached) {
        // A process frozen by SIGSTOP cannot answer; the result of waiting for it is known.
        if (ProbeProcess(pid, start) == ProcessState::kStopped) return Fail(kErrorServiceRequestTimeout);
        std::string path = row.socketPath;
        if (!tx.Commit()) return false;
        lock.unlock();
        uint32_t result = path.empty() ? kErrorServiceCannotAcceptCtrl : SendControl(path, control);
        if (result != 0) return Fail(result);
    } else {
        // A plain program: the manager acts for it with signals.
        if (current.currentState == kServiceStartPending || current.currentState == kServiceStopPending) {
            tx.Commit();
            return Fail(kErrorServiceCannotAcceptCtrl);
        }
        switch (control) {
            case kServiceControlStop:
            case kServiceControlShutdown:
                row.stopRequested = true;
                row.status.currentState = kServiceStopPending;
                row.status.controlsAccepted = 0;
                row.status.checkPoint = 0;
                row.status.waitHint = uint32_t(kPlainStopGraceMs);
                if (!db.UpdateRun(row, svcinternal::kSourceManager) || !tx.Commit()) return false;
                lock.unlock();
                StopPlainProgram(pid, start);
                break;
            case kServiceControlPause:
            case kServiceControlContinue: {
                if (!tx.Commit()) return false;
                lock.unlock();
                bool pause = control == kServiceControlPause;
                SignalProcess(pid, start, pause ? SIGSTOP : SIGCONT);
                WaitForProcessChange([&] {
                    ProcessState ps = ProbeProcess(pid, start);
                    return ps == ProcessState::kGone || (ps == ProcessState::kStopped) == pause;
                });
                break;
            }
            case kServiceControlInterrogate:
                if (!tx.Commit()) return false;
                lock.unlock();
                break;
            default:
                tx.Commit();
                return Fail(kErrorInvalidServiceControl);
        }
    }
    ServiceStatus after;
    if (!QueryServiceStatus(service, &after)) {
        // A service marked for deletion is removed as it stops: the control did what was asked.
        if (GetLastError() != kErrorServiceDoesNotExist) return false;
        after = StoppedStatus(kServiceWin32OwnProcess, 0);
    }
    if (status) *status = after;
    return true;
}

bool StartService(ScHandle service, const std::vector<std::string>& args) {
    if (!ValidHandle(service, false)) return false;
    ServiceDb& db = *service->db;
    std::unique_lock<std::mutex> lock(db.mutex());
    Spawner spawner;
    pid_t pid = 0;
    {
        Transaction tx(db);
        ServiceRow row;
        ServiceStatus current;
        if (!tx.ok() || !LoadService(db, service->serviceId, row, current)) return false;
        // What the look at the process found is kept even when the start is refused.
        auto refuse = [&](uint32_t code) {
            tx.Commit();
            return Fail(code);
        };
        if (row.deletePending) return refuse(kErrorServiceMarkedForDelete);
        if (current.currentState != kServiceStopped) return refuse(kErrorServiceAlreadyRunning);
        if (row.startType == kServiceDisabled) return refuse(kErrorServiceDisabled);
        std::vector<std::string> argv = svcinternal::SplitWindowsCommandLine(row.commandLine);
        std::string program = argv.empty() ? "" : ResolveProgram(argv[0]);
        if (program.empty()) return refuse(kErrorFileNotFound);
        if (!spawner.Prepare(program, argv, db.root(), row.name)) return refuse(GetLastError());
        pid = spawner.Fork();
        if (pid == 0) return refuse(GetLastError());
        row.pid = pid;
        row.pidStart = svcinternal::ProcessStartTime(pid);
        row.attached = false;
        row.stopRequested = false;
        row.socketPath.clear();
        row.startArgs = args;
        row.status = ServiceStatus{};
        row.status.serviceType = row.serviceType;
        row.status.currentState = kServiceStartPending;
        if (!db.UpdateRun(row, nullptr) || !tx.Commit()) {
            uint32_t err = GetLastError();
            spawner.Abort();
            return Fail(err);
        }
    }
    lock.unlock();
    int execError = spawner.Go();
    bool attached = execError == 0 && spawner.WaitAttach(kAttachWindowMs);
    if (attached) return true;

    lock.lock();
    Transaction tx(db);
    ServiceRow row;
    bool found = false;
    if (!tx.ok() || !db.FindById(service->serviceId, row, found)) return false;
    if (!found || row.pid != pid || row.attached) return true;  // someone else took over meanwhile
    if (execError != 0) {
        uint32_t code = ErrorFromErrno(execError);
        row.pid = 0;
        row.pidStart = 0;
        row.status = StoppedStatus(row.serviceType, code);
        db.UpdateRun(row, nullptr);
        tx.Commit();
        return Fail(code);
    }
    if (ProbeProcess(row.pid, row.pidStart) != ProcessState::kGone) {
        row.status.currentState = kServiceRunning;
        row.status.controlsAccepted = kPlainControls;
        row.status.waitHint = 0;
        if (!db.UpdateRun(row, svcinternal::kSourceManager)) return false;
    }
    return tx.Commit();
}

bool EnumServicesStatus(ScHandle manager, std::vector<ServiceEntry>* services) {
    if (!ValidHandle(manager, true)) return false;
    if (!services) return Fail(kErrorInvalidParameter);
    services->clear();
    ServiceDb& db = *manager->db;
    std::lock_guard<std::mutex> lock(db.mutex());
    Transaction tx(db);
    std::vector<int64_t> ids;
    if (!tx.ok() || !db.AllIds(ids)) return false;
    for (int64_t id : ids) {
        ServiceRow row;
        ServiceStatus current;
        bool found = false, removed = false;
        if (!db.FindById(id, row, found)) return false;
        if (!found) continue;
        if (!Refresh(db, row, current, removed)) return false;
        if (removed) continue;
        services->push_back({row.name, row.displayName, current,
                             current.currentState == kServiceStopped ? 0u : uint32_t(row.pid)});
    }
    return tx.Commit();
}

bool QueryServiceStatusHistory(ScHandle service, std::vector<ServiceStatusReport>* reports) {
    if (!ValidHandle(service, false)) return false;
    if (!reports) return Fail(kErrorInvalidParameter);
    reports->clear();
    ServiceDb& db = *service->db;
    std::lock_guard<std::mutex> lock(db.mutex());
    Transaction tx(db);
    ServiceRow row;
    ServiceStatus current;
    if (!tx.ok() || !LoadService(db, service->serviceId, row, current)) return false;
    return db.History(row.id, *reports) && tx.Commit();
}

bool KillServiceProcess(ScHandle service) {
    pid_t pid = 0;
    uint64_t start = 0;
    if (!ServiceProcess(service, pid, start)) return false;
    if (!SignalProcess(pid, start, SIGKILL)) return Fail(kErrorServiceNotActive);
    WaitProcessExit(pid, start, kKillWaitMs);
    ServiceStatus st;
    QueryServiceStatus(service, &st);  // records the end
    return true;
}

bool SuspendServiceProcess(ScHandle service) {
    pid_t pid = 0;
    uint64_t start = 0;
    if (!ServiceProcess(service, pid, start)) return false;
    if (!SignalProcess(pid, start, SIGSTOP)) return Fail(kErrorServiceNotActive);
    WaitForProcessChange([&] { return ProbeProcess(pid, start) != ProcessState::kRunning; });
    return true;
}

bool ResumeServiceProcess(ScHandle service) {
    pid_t pid = 0;
    uint64_t start = 0;
    if (!ServiceProcess(service, pid, start)) return false;
    if (!SignalProcess(pid, start, SIGCONT)) return Fail(kErrorServiceNotActive);
    WaitForProcessChange([&] { return ProbeProcess(pid, start) != ProcessState::kStopped; });
    return true;
}

std::string ServiceStateName(uint32_t state) {
    switch (state) {
        case kServiceStopped:
            return "STOPPED";
        case kServiceStartPending:
            return "START_PENDING";
        case kServiceStopPending:
            return "STOP_PENDING";
        case kServiceRunning:
            return "RUNNING";
        case kServiceContinuePending:
            return "CONTINUE_PENDING";
        case kServicePausePending:
            return "PAUSE_PENDING";
        case kServicePaused:
            return "PAUSED";
        default:
            return "UNKNOWN";
    }
}

}  // namespace platform
