#include "platform/host_restart.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/hostroot.h"
#include "platform/service_internal.h"
#include "platform/service_manager.h"

extern char** environ;

namespace platform {
namespace {

constexpr const char* kRestartLog = "reboots.log";

// The error code a step is made to fail with, or 0.
uint32_t StagedFailure(const char* settingName) {
    std::string value = HostSetting(settingName);
    if (value.empty()) return 0;
    return static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
}

std::string OwnProgramName() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    // The record is one tab-separated line: the name must not split it.
    for (char& c : name) {
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    }
    return name.empty() ? "?" : name;
}

bool AppendRecord(const std::string& line) {
    std::string path = HostPath(kRestartLog);
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    // One write per record, so records of processes restarting at once never mix.
    size_t done = 0;
    bool ok = true;
    while (done < line.size()) {
        ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            SetLastErrorFromErrno(errno);
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0 && ok) {
        SetLastErrorFromErrno(errno);
        ok = false;
    }
    return ok;
}

// The services' shut-down and start of a restart run on a thread of the caller: one at a time, waited for
// at process exit.
struct RestartSequence {
    std::mutex lock;
    std::condition_variable changed;
    int running = 0;
    bool exitHook = false;
};
RestartSequence& Sequence() {
    static RestartSequence* sequence = new RestartSequence;  // never destroyed: the exit hook uses it
    return *sequence;
}

// Set by ServeHostRestart: this program can be started again as the process that carries out a restart.
std::atomic<bool> g_servesRestart{false};

// The environment variable that makes a program that serves restarts carry one out: "pid:start time" of
// the process that asked for it.
constexpr const char* kEnvRestartOf = "KVPX_HOST_RESTART_OF";

// The process that asked for the restart.
struct Caller {
    pid_t pid = 0;
    uint64_t startTime = 0;
};

bool CallerGone(const Caller& caller) {
    return svcinternal::ProbeProcess(caller.pid, caller.startTime) == svcinternal::ProcessState::kGone;
}

bool SignalCaller(const Caller& caller, int sig) {
    int fd = int(syscall(SYS_pidfd_open, caller.pid, 0));
    if (fd < 0) return false;
    bool ok = !CallerGone(caller) && syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0;
    close(fd);
    return ok;
}

// Waits (real time) until the caller's process has ended; a process still there after realMs is ended as
// the machine's restart ends every program. A process frozen by SIGSTOP only delays this.
// tell is called every second until it returns true (the caller has been told to end).
void WaitForCallerEnd(const Caller& caller, uint64_t realMs, const std::function<bool()>& tell) {
    int fd = int(syscall(SYS_pidfd_open, caller.pid, 0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    bool told = false;
    while (!CallerGone(caller)) {
        if (!told) told = tell();
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            SignalCaller(caller, SIGKILL);
            for (int i = 0; i < 200 && !CallerGone(caller); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        const int slice = int(std::min<int64_t>(left, 1000));
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, slice) < 0 && errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(slice));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(slice, 50)));
        }
    }
    if (fd >= 0) close(fd);
}

bool WaitUntilStopped(ScHandle service, uint64_t realMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    for (;;) {
        ServiceStatus status;
        if (!QueryServiceStatus(service, &status) || status.currentState == kServiceStopped) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Sends a service the shut-down control where it takes it, else stop; false when it could not take it
// (a frozen process, a handler that did not answer).
bool SendShutDown(ScHandle service) {
    ServiceStatus status;
    if (!QueryServiceStatus(service, &status) || status.currentState == kServiceStopped) return true;
    const uint32_t control =
        (status.controlsAccepted & kServiceAcceptShutdown) ? kServiceControlShutdown : kServiceControlStop;
    ServiceStatus after;
    return ControlService(service, control, &after) || GetLastError() == kErrorServiceNotActive;
}

// Stops one service as a shut-down does and waits for it; killed when it has not stopped within the grace.
void ShutDownService(ScHandle manager, const std::string& name) {
    ScHandle service = OpenService(manager, name, kServiceAllAccess);
    if (!service) return;
    SendShutDown(service);
    if (!WaitUntilStopped(service, kRestartStopGraceMs)) KillServiceProcess(service);
    CloseServiceHandle(service);
}

// The shut-down and start of the services. The caller's own service (the one whose process asked) is
// stopped last and never killed for being slow: with a caller (the separate process that carries out the
// restart) the starts wait until the caller's process has ended, however long its stop takes, and a
// caller that is no service (the trace console) gets the interrupt that ends its run normally. Without
// one (the restart runs on a thread of the asking process) the caller's own service is waited for until
// it reports its stop.
void RunRestartSequence(const Caller* caller) {
    ScHandle manager = OpenSCManager("", kScManagerAllAccess);
    if (manager) {
        std::vector<ServiceEntry> services;
        EnumServicesStatus(manager, &services);
        const uint32_t self = uint32_t(caller ? caller->pid : getpid());
        std::string own;
        for (const ServiceEntry& entry : services) {
            if (entry.processId == self) {
                own = entry.serviceName;
                continue;
            }
            if (entry.status.currentState != kServiceStopped) ShutDownService(manager, entry.serviceName);
        }
        ScHandle ownService = own.empty() ? nullptr : OpenService(manager, own, kServiceAllAccess);
        if (caller) {
            // A control that the caller's service could not take (its process frozen meanwhile) is sent
            // again until it is taken.
            WaitForCallerEnd(*caller, kRestartCallerEndLimitMs, [&] {
                if (ownService) return SendShutDown(ownService);
                SignalCaller(*caller, SIGINT);
                return true;
            });
        } else if (ownService) {
            SendShutDown(ownService);
            WaitUntilStopped(ownService, kRestartCallerEndLimitMs);
        }
        if (ownService) CloseServiceHandle(ownService);
        for (const ServiceEntry& entry : services) {
            ScHandle service = OpenService(manager, entry.serviceName, kServiceAllAccess);
            if (!service) continue;
            ServiceConfig config;
            if (QueryServiceConfig(service, &config) && config.startType <= kServiceAutoStart)
                StartService(service);
            CloseServiceHandle(service);
        }
        CloseServiceHandle(manager);
    }
}

void RunRestartSequenceOnThread() {
    RunRestartSequence(nullptr);
    RestartSequence& sequence = Sequence();
    std::lock_guard<std::mutex> guard(sequence.lock);
    --sequence.running;
    sequence.changed.notify_all();
}

void StartRestartSequenceThread() {
    RestartSequence& sequence = Sequence();
    {
        std::lock_guard<std::mutex> guard(sequence.lock);
        ++sequence.running;
        if (!sequence.exitHook) {
            sequence.exitHook = true;
            // The manager's own state is made first, so that it outlives the hook.
            CloseServiceHandle(OpenSCManager("", kScManagerConnect));
            // The process of a service ends with its stop; the starts must be made before it is gone.
            std::atexit([] { WaitForHostRestart(3 * kRestartStopGraceMs); });
        }
    }
    std::thread(RunRestartSequenceOnThread).detach();
}

// Starts this program again, detached from the caller (its own session, standard streams on /dev/null,
// no descriptor of the caller), as the process that carries out the restart; false when it cannot be
// started.
bool StartRestartProcess() {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return false;
    exe[n] = '\0';
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        if (key == svcinternal::kEnvHostRoot || key == svcinternal::kEnvServiceName ||
            key == svcinternal::kEnvStartFd || key == kEnvRestartOf)
            continue;
        env.push_back(entry);
    }
    env.push_back(std::string(svcinternal::kEnvHostRoot) + "=" + HostRoot());
    env.push_back(std::string(kEnvRestartOf) + "=" + std::to_string(getpid()) + ":" +
                  std::to_string(svcinternal::ProcessStartTime(getpid())));
    std::string program = exe;
    std::vector<char*> argv{program.data(), nullptr};
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) return false;
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        close(devNull);
        return false;
    }
    pid_t first = fork();
    if (first == 0) {
        // Only async-signal-safe calls from here on: the caller has other threads.
        setsid();
        const pid_t helper = fork();
        if (helper != 0) _exit(helper > 0 ? 0 : 1);  // the helper is nobody's child to reap
        dup2(devNull, 0);
        dup2(devNull, 1);
        dup2(devNull, 2);
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s) sigaction(s, &sa, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (chdir("/") != 0) {
        }
        if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
            for (int fd = 3; fd < 65536; ++fd)
                if (fd != report[1]) fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        execve(program.c_str(), argv.data(), envp.data());
        const char failed = 'x';
        ssize_t w = write(report[1], &failed, 1);
        (void)w;
        _exit(127);
    }
    close(report[1]);
    close(devNull);
    bool ok = first > 0;
    if (ok) {
        int status = 0;
        while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
        }
        ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    if (ok) {
        // The pipe closes at the exec; a byte means the exec failed.
        char failed = 0;
        ssize_t r;
        do r = read(report[0], &failed, 1);
        while (r < 0 && errno == EINTR);
        ok = r == 0;
    }
    close(report[0]);
    return ok;
}

}  // namespace

bool WaitForHostRestart(uint64_t realMs) {
    RestartSequence& sequence = Sequence();
    std::unique_lock<std::mutex> guard(sequence.lock);
    return sequence.changed.wait_for(guard, std::chrono::milliseconds(realMs),
                                     [&] { return sequence.running == 0; });
}

void ServeHostRestart() {
    const char* of = std::getenv(kEnvRestartOf);
    if (!of) {
        g_servesRestart = true;
        return;
    }
    Caller caller;
    char* end = nullptr;
    caller.pid = pid_t(std::strtol(of, &end, 10));
    if (end && *end == ':') caller.startTime = std::strtoull(end + 1, nullptr, 10);
    unsetenv(kEnvRestartOf);
    if (caller.pid > 0 && caller.startTime != 0) RunRestartSequence(&caller);
    std::fflush(nullptr);
    _exit(0);
}

bool OpenShutdownToken() {
    if (uint32_t code = StagedFailure("restart_fail_token")) {
        SetLastError(code);
        return false;
    }
    SetLastError(kErrorSuccess);
    return true;
}

bool EnableTokenPrivilege(const std::string& privilegeName) {
    if (privilegeName != kShutdownPrivilegeName) {
        SetLastError(kErrorNoSuchPrivilege);
        return false;
    }
    SetLastError(StagedFailure("restart_fail_privilege"));
    return true;
}

bool RestartHost(uint32_t flags) {
    if (uint32_t code = StagedFailure("restart_fail_restart")) {
        SetLastError(code);
        return false;
    }
    int64_t now = NowUtcMillis();
    std::ostringstream line;
    line << now << '\t' << getpid() << '\t' << flags << '\t' << OwnProgramName() << '\n';
    if (!AppendRecord(line.str())) return false;
    if (!SetHostSetting("boot_time", std::to_string(now / 1000))) {
        SetLastError(kErrorWriteFault);
        return false;
    }
    // The machine's restart outlives the program that asked for it: a separate process carries it out
    // where this program can be that process.
    if (!g_servesRestart.load() || !StartRestartProcess()) StartRestartSequenceThread();
    SetLastError(kErrorSuccess);
    return true;
}

bool ReadHostRestarts(std::vector<HostRestartRecord>& records) {
    records.clear();
    std::ifstream in(HostPath(kRestartLog));
    if (!in) {
        if (errno == ENOENT) return true;
        SetLastErrorFromErrno(errno);
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        HostRestartRecord record;
        std::string time, pid, flags;
        if (!std::getline(fields, time, '\t') || !std::getline(fields, pid, '\t') ||
            !std::getline(fields, flags, '\t'))
            continue;
        std::getline(fields, record.program);
        record.timeUtcMillis = std::atoll(time.c_str());
        record.processId = static_cast<uint32_t>(std::strtoul(pid.c_str(), nullptr, 10));
        record.flags = static_cast<uint32_t>(std::strtoul(flags.c_str(), nullptr, 10));
        records.push_back(std::move(record));
    }
    return true;
}

std::string RestartFlagsText(uint32_t flags) {
    std::string text;
    auto add = [&text](const std::string& name) { text += (text.empty() ? "" : ",") + name; };
    if (flags & kRestartReboot) add("reboot");
    if (flags & kRestartForce) add("force");
    if (uint32_t other = flags & ~(kRestartReboot | kRestartForce)) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", other);
        add(hex);
    }
    return text.empty() ? "none" : text;
}

}  // namespace platform
