#include "platform/host_restart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/hostroot.h"
#include "platform/service_manager.h"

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

// The services' shut-down and start of a restart: one at a time, waited for at process exit.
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

bool WaitUntilStopped(ScHandle service, uint64_t realMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    for (;;) {
        ServiceStatus status;
        if (!QueryServiceStatus(service, &status) || status.currentState == kServiceStopped) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Stops one service as a shut-down does; kill is false for the caller's own, which must not be killed.
void ShutDownService(ScHandle manager, const std::string& name, bool kill) {
    ScHandle service = OpenService(manager, name, kServiceAllAccess);
    if (!service) return;
    ServiceStatus status;
    if (QueryServiceStatus(service, &status) && status.currentState != kServiceStopped) {
        const uint32_t control = (status.controlsAccepted & kServiceAcceptShutdown) ? kServiceControlShutdown
                                                                                    : kServiceControlStop;
        ServiceStatus after;
        ControlService(service, control, &after);
        if (!WaitUntilStopped(service, kRestartStopGraceMs) && kill) KillServiceProcess(service);
    }
    CloseServiceHandle(service);
}

void RunRestartSequence() {
    ScHandle manager = OpenSCManager("", kScManagerAllAccess);
    if (manager) {
        std::vector<ServiceEntry> services;
        EnumServicesStatus(manager, &services);
        const uint32_t self = uint32_t(getpid());
        std::string own;
        for (const ServiceEntry& entry : services) {
            if (entry.processId == self) {
                own = entry.serviceName;
                continue;
            }
            if (entry.status.currentState != kServiceStopped)
                ShutDownService(manager, entry.serviceName, true);
        }
        if (!own.empty()) ShutDownService(manager, own, false);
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
    RestartSequence& sequence = Sequence();
    std::lock_guard<std::mutex> guard(sequence.lock);
    --sequence.running;
    sequence.changed.notify_all();
}

void StartRestartSequence() {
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
    std::thread(RunRestartSequence).detach();
}

}  // namespace

bool WaitForHostRestart(uint64_t realMs) {
    RestartSequence& sequence = Sequence();
    std::unique_lock<std::mutex> guard(sequence.lock);
    return sequence.changed.wait_for(guard, std::chrono::milliseconds(realMs),
                                     [&] { return sequence.running == 0; });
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
    StartRestartSequence();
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
