#include "platform/service_dispatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/service_internal.h"

namespace platform {

struct ServiceStatusHandleObject {
    int unused = 0;
};
namespace {

using svcinternal::ServiceDb;
using svcinternal::ServiceRow;
using svcinternal::Transaction;

// How long the dispatcher waits for the service procedure to return after the service reported its
// stop; a procedure still busy then is left to finish on its own.
constexpr uint64_t kServiceMainExitWaitMs = 5000;
// A client must send its control within this time.
constexpr int kRequestReadTimeoutMs = 2000;

// The one dispatcher of the process.
struct Dispatcher {
    std::mutex m;
    std::condition_variable cv;
    bool used = false;    // StartServiceCtrlDispatcher ran in this process
    bool active = false;  // it is running now
    std::shared_ptr<ServiceDb> db;
    int64_t serviceId = 0;
    pid_t pid = 0;
    std::string name;
    std::string socketPath;
    HandlerFunction handler = nullptr;
    ServiceStatus last;     // the last status reported
    bool stopped = false;   // the service reported kServiceStopped
    bool mainDone = false;  // the service procedure returned
    int wake[2] = {-1, -1};
    std::vector<std::string> args;
    std::vector<char*> argv;
    std::mutex reportMutex;  // one report at a time
};

Dispatcher& D() {
    static Dispatcher* d = new Dispatcher();  // lives as long as the process: a detached procedure uses it
    return *d;
}

ServiceStatusHandleObject g_statusHandle;

bool Fail(uint32_t code) {
    SetLastError(code);
    return false;
}

void Wake() {
    char c = 1;
    if (D().wake[1] >= 0 && write(D().wake[1], &c, 1) < 0) {
        // The pipe is full: a wake-up is pending anyway.
    }
}

// Writes a report into the database; a stop report of a service marked for deletion removes it.
bool Publish(const ServiceStatus& status, const char* source) {
    Dispatcher& d = D();
    ServiceDb& db = *d.db;
    std::lock_guard<std::mutex> lock(db.mutex());
    Transaction tx(db);
    if (!tx.ok()) return false;
    bool changed = false;
    if (!db.ReportStatus(d.serviceId, d.pid, status, source, changed)) return false;
    if (!changed) return Fail(kErrorInvalidHandle);
    if (status.currentState == kServiceStopped) {
        ServiceRow row;
        bool found = false;
        if (!db.FindById(d.serviceId, row, found)) return false;
        if (found && row.deletePending && !db.Remove(d.serviceId)) return false;
    }
    return tx.Commit();
}

// Whether the service takes a control in its last reported state: 0, or the platform's refusal.
uint32_t CheckControl(uint32_t control, const ServiceStatus& last, HandlerFunction handler) {
    if (control == 0 || control > 255 || (control > kServiceControlShutdown && control < 128))
        return kErrorInvalidServiceControl;
    uint32_t state = last.currentState;
    if (!handler || state == kServiceStartPending || state == kServiceStopPending || state == kServiceStopped)
        return kErrorServiceCannotAcceptCtrl;
    uint32_t need = 0;
    switch (control) {
        case kServiceControlStop:
            need = kServiceAcceptStop;
            break;
        case kServiceControlPause:
        case kServiceControlContinue:
            need = kServiceAcceptPauseContinue;
            break;
        case kServiceControlShutdown:
            need = kServiceAcceptShutdown;
            break;
        default:
            break;  // interrogate and the service's own controls always reach the handler
    }
    if (need && !(last.controlsAccepted & need)) return kErrorInvalidServiceControl;
    return 0;
}

void Reply(int fd, uint32_t code) {
    std::string text = code == 0 ? "ok\n" : "error " + std::to_string(code) + "\n";
    send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

// One client of the control socket: "control N\n" in, "ok\n" or "error CODE\n" out, after the handler
// has run on this (the dispatcher's) thread.
void ServeConnection(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
        (cred.uid != geteuid() && cred.uid != 0)) {
        Reply(fd, kErrorAccessDenied);
        return;
    }
    std::string request;
    while (request.find('\n') == std::string::npos && request.size() < 64) {
        pollfd p{fd, POLLIN, 0};
        int rc = poll(&p, 1, kRequestReadTimeoutMs);
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return;
        char buf[64];
        ssize_t r = recv(fd, buf, sizeof buf, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;
        request.append(buf, size_t(r));
    }
    if (request.rfind("control ", 0) != 0) {
        Reply(fd, kErrorInvalidParameter);
        return;
    }
    uint32_t control = uint32_t(std::strtoul(request.c_str() + 8, nullptr, 10));
    HandlerFunction handler;
    ServiceStatus last;
    {
        std::lock_guard<std::mutex> lock(D().m);
        handler = D().handler;
        last = D().last;
    }
    uint32_t code = CheckControl(control, last, handler);
    if (code == 0) {
        try {
            handler(control);
        } catch (...) {
            std::fprintf(stderr, "service control handler of %s: unhandled exception\n", D().name.c_str());
        }
    }
    Reply(fd, code);
}

int OpenControlSocket(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        SetLastError(kErrorFilenameExcedRange);
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetLastErrorFromErrno(errno);
        return -1;
    }
    unlink(path.c_str());
    // The directory is private (0700); the socket itself is made 0600 before anyone can connect.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || chmod(path.c_str(), 0600) != 0 ||
        listen(fd, 16) != 0) {
        SetLastErrorFromErrno(errno);
        close(fd);
        unlink(path.c_str());
        return -1;
    }
    return fd;
}

// Checks that this process is the one the manager started for the service named in the environment, and
// records the dispatcher (its control socket) in the service's row.
bool Attach(const ServiceTableEntry* table, ServiceMainFunction& proc, int& listenFd) {
    Dispatcher& d = D();
    const char* name = std::getenv(svcinternal::kEnvServiceName);
    const char* root = std::getenv(svcinternal::kEnvHostRoot);
    if (!name || !*name || !root || !*root) return Fail(kErrorFailedServiceControllerConnect);
    auto db = ServiceDb::Open(root);
    if (!db) return Fail(kErrorFailedServiceControllerConnect);
    std::lock_guard<std::mutex> dbLock(db->mutex());
    Transaction tx(*db);
    ServiceRow row;
    bool found = false;
    if (!tx.ok() || !db->FindByName(name, row, found)) return false;
    pid_t self = getpid();
    if (!found || row.pid != self || row.pidStart != svcinternal::ProcessStartTime(self) || row.attached)
        return Fail(kErrorFailedServiceControllerConnect);
    // A start that reached its dispatcher after the manager's attach window was taken for a plain program;
    // once that program was told to stop (by signal), the service must not start its work any more: it
    // could never be asked for its shut-down.
    if (row.stopRequested) return Fail(kErrorFailedServiceControllerConnect);
    proc = nullptr;
    size_t count = 0;
    for (const ServiceTableEntry* e = table; e->serviceName; ++e, ++count) {
        if (svcinternal::SameServiceName(e->serviceName, row.name)) proc = e->serviceProc;
    }
    if (!proc && count == 1) proc = table[0].serviceProc;
    if (!proc) return Fail(kErrorServiceDoesNotExist);
    std::string dir = svcinternal::ControlSocketDir(root);
    if (dir.empty()) return Fail(SetLastErrorFromErrno(errno));
    // One name per process: a process that is still leaving never removes its successor's socket.
    std::string path = dir + "/" + std::to_string(row.id) + "-" + std::to_string(self) + ".ctl";
    listenFd = OpenControlSocket(path);
    if (listenFd < 0) return false;
    row.attached = true;
    row.socketPath = path;
    if (!db->UpdateRun(row, nullptr) || !tx.Commit()) {
        close(listenFd);
        unlink(path.c_str());
        return false;
    }
    d.db = db;
    d.serviceId = row.id;
    d.pid = self;
    d.name = row.name;
    d.socketPath = path;
    // Until the service's own first report it is starting and takes no control, whatever the row says
    // (a start that reached its dispatcher late is recorded as running by the manager meanwhile).
    d.last = row.status;
    d.last.currentState = kServiceStartPending;
    d.last.controlsAccepted = 0;
    d.args.clear();
    d.args.push_back(row.name);
    for (auto& a : row.startArgs) d.args.push_back(a);
    return true;
}

// Tells the manager's StartService that the dispatcher is there, and hides the start marker from the
// programs this service starts.
void AnnounceAttach() {
    if (const char* fdText = std::getenv(svcinternal::kEnvStartFd)) {
        int fd = std::atoi(fdText);
        struct stat st {};
        if (fd > 2 && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) {
            char c = 'a';
            send(fd, &c, 1, MSG_NOSIGNAL);
            close(fd);
        }
    }
    unsetenv(svcinternal::kEnvStartFd);
    unsetenv(svcinternal::kEnvServiceName);
}

void ClearSocket(const std::string& path) {
    Dispatcher& d = D();
    unlink(path.c_str());
    ServiceDb& db = *d.db;
    std::lock_guard<std::mutex> lock(db.mutex());
    Transaction tx(db);
    ServiceRow row;
    bool found = false;
    if (!tx.ok() || !db.FindById(d.serviceId, row, found) || !found || row.pid != d.pid) return;
    row.socketPath.clear();
    if (db.UpdateRun(row, nullptr)) tx.Commit();
}

}  // namespace

bool StartServiceCtrlDispatcher(const ServiceTableEntry* table) {
    if (!table || !table[0].serviceName) return Fail(kErrorInvalidParameter);
    Dispatcher& d = D();
    {
        std::lock_guard<std::mutex> lock(d.m);
        if (d.used) return Fail(kErrorServiceAlreadyRunning);
    }
    ServiceMainFunction proc = nullptr;
    int listenFd = -1;
    if (!Attach(table, proc, listenFd)) return false;
    if (pipe2(d.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        uint32_t code = SetLastErrorFromErrno(errno);
        close(listenFd);
        return Fail(code);
    }
    {
        std::lock_guard<std::mutex> lock(d.m);
        d.used = true;
        d.active = true;
        d.argv.clear();
        for (auto& a : d.args) d.argv.push_back(a.data());
        d.argv.push_back(nullptr);
    }
    AnnounceAttach();

    std::thread main([proc] {
        Dispatcher& dd = D();
        try {
            proc(uint32_t(dd.args.size()), dd.argv.data());
        } catch (...) {
            std::fprintf(stderr, "service procedure of %s: unhandled exception\n", dd.name.c_str());
        }
        {
            std::lock_guard<std::mutex> lock(dd.m);
            dd.mainDone = true;
        }
        dd.cv.notify_all();
        Wake();
    });

    while (true) {
        {
            std::lock_guard<std::mutex> lock(d.m);
            if (d.stopped || d.mainDone) break;
        }
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {d.wake[0], POLLIN, 0}};
        int rc = poll(fds, 2, -1);
        if (rc < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents & POLLIN) {
            char buf[64];
            while (read(d.wake[0], buf, sizeof buf) > 0) {
            }
        }
        if (fds[0].revents & POLLIN) {
            int conn = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn >= 0) {
                ServeConnection(conn);
                close(conn);
            }
        }
    }
    close(listenFd);

    bool reportedStop;
    {
        std::lock_guard<std::mutex> lock(d.m);
        reportedStop = d.stopped;
    }
    if (!reportedStop) {
        // The procedure returned without reporting its stop: the service is stopped all the same.
        std::lock_guard<std::mutex> lock(d.reportMutex);
        ServiceStatus st = d.last;
        st.currentState = kServiceStopped;
        st.controlsAccepted = 0;
        st.checkPoint = 0;
        st.waitHint = 0;
        Publish(st, svcinternal::kSourceManager);
        std::lock_guard<std::mutex> stateLock(d.m);
        d.last = st;
        d.stopped = true;
    }
    ClearSocket(d.socketPath);

    bool finished;
    {
        std::unique_lock<std::mutex> lock(d.m);
        finished = GetClock().WaitFor(lock, d.cv, kServiceMainExitWaitMs, [&] { return d.mainDone; });
        d.active = false;
    }
    if (finished) {
        main.join();
    } else {
        main.detach();
    }
    return true;
}

ServiceStatusHandle RegisterServiceCtrlHandler(const std::string& serviceName, HandlerFunction handler) {
    Dispatcher& d = D();
    std::lock_guard<std::mutex> lock(d.m);
    if (!d.active) {
        SetLastError(kErrorFailedServiceControllerConnect);
        return nullptr;
    }
    if (!svcinternal::SameServiceName(serviceName, d.name)) {
        SetLastError(kErrorServiceDoesNotExist);
        return nullptr;
    }
    if (!handler) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    d.handler = handler;
    return &g_statusHandle;
}

bool SetServiceStatus(ServiceStatusHandle handle, const ServiceStatus* status) {
    Dispatcher& d = D();
    if (handle != &g_statusHandle) return Fail(kErrorInvalidHandle);
    if (!status) return Fail(kErrorInvalidParameter);
    if (status->currentState < kServiceStopped || status->currentState > kServicePaused)
        return Fail(kErrorInvalidData);
    std::lock_guard<std::mutex> report(d.reportMutex);
    {
        // Nothing is reported after the stop (a handler that re-reports late must not revive it).
        std::lock_guard<std::mutex> lock(d.m);
        if (!d.active || d.stopped) return Fail(kErrorInvalidHandle);
    }
    if (!Publish(*status, svcinternal::kSourceService)) return false;
    {
        std::lock_guard<std::mutex> lock(d.m);
        d.last = *status;
        if (status->currentState == kServiceStopped) d.stopped = true;
    }
    if (status->currentState == kServiceStopped) Wake();
    return true;
}

}  // namespace platform
