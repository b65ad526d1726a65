// The status page of the real kvPXUlvar shows each watched service as it stands at the request: a
// service whose process was killed, frozen, continued, stopped or started again through the service
// manager shows so on the very next request after the change, whatever the pages before it showed.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "tests/service/web/web_test_support.h"
#include "tests/support/testing.h"

namespace {

using StatusPageProcessTest = webtest::ServiceProcessTest;

constexpr int kWatched = 3;
constexpr const char* kRunning = "Running OK";
constexpr const char* kStopped = "<font color=\"#D3302C\">is stopped on this host</font>";
constexpr const char* kPaused = "<font color=\"#D3302C\">is paused on this host</font>";

std::string ServiceName(int n) {
    return "Watched" + std::to_string(n);
}
std::string DisplayName(int n) {
    return "Watched service " + std::to_string(n);
}

// The state letter of /proc/<pid>/stat ('?' when it cannot be read).
char ProcessStateLetter(pid_t pid) {
    const std::string stat = kvpxtest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// The run time and run count of the process's main thread.
std::string ProcessSchedStat(pid_t pid) {
    return kvpxtest::ReadFile("/proc/" + std::to_string(pid) + "/schedstat");
}

// Waits (real time) until the kernel has ended the process: its pidfd becomes readable.
bool WaitUntilEnded(int pidfd) {
    pollfd ready{pidfd, POLLIN, 0};
    return ::poll(&ready, 1, 60000) == 1;
}

class WatchedServices {
  public:
    explicit WatchedServices(platform::ScHandle manager) {
        for (int n = 1; n <= kWatched; ++n) {
            handles_.push_back(
                platform::CreateService(manager, ServiceName(n), DisplayName(n), platform::kServiceAllAccess,
                                        platform::kServiceWin32OwnProcess, platform::kServiceDemandStart,
                                        platform::kServiceErrorNormal, "/bin/sleep 100000"));
        }
    }
    ~WatchedServices() {
        for (platform::ScHandle handle : handles_) {
            if (!handle) continue;
            platform::ServiceStatus st;
            if (platform::QueryServiceStatus(handle, &st) && st.currentState != platform::kServiceStopped)
                platform::KillServiceProcess(handle);
            platform::CloseServiceHandle(handle);
        }
    }
    bool AllCreated() const {
        for (platform::ScHandle handle : handles_)
            if (!handle) return false;
        return true;
    }
    platform::ScHandle operator[](int n) const { return handles_[size_t(n - 1)]; }
    pid_t Pid(int n) const {
        platform::ServiceStatus st;
        uint32_t pid = 0;
        return platform::QueryServiceStatusEx((*this)[n], &st, &pid) ? pid_t(pid) : 0;
    }

  private:
    std::vector<platform::ScHandle> handles_;
};

// The row of each watched service on a page: "<tr><td>name</td><td>state</td></tr>".
std::string Row(int n, const char* state) {
    return "<tr><td>" + DisplayName(n) + "</td><td>" + state + "</td></tr>";
}

TEST_F(StatusPageProcessTest, EveryChangeOfAWatchedServiceShowsOnTheNextRequest) {
    ASSERT_NO_FATAL_FAILURE(ConfigureWebReports());
    ASSERT_EQ(kvPXREG_WriteDword(kCV, "UlvarInterval", 1), 0);
    ASSERT_EQ(kvPXREG_WriteDword(kCV, "PrinterInterval", 0), 0);
    for (int n = 1; n <= kWatched; ++n) {
        const std::string key = std::string(kCV) + "\\CustomServices\\Service" + std::to_string(n);
        ASSERT_EQ(kvPXREG_CreateKey(key.c_str()), 1);
        ASSERT_EQ(kvPXREG_WriteDword(key.c_str(), "Enabled", 1), 0);
        ASSERT_EQ(kvPXREG_WriteDword(key.c_str(), "AlertLevel", 1), 0);
        ASSERT_EQ(kvPXREG_WriteString(key.c_str(), "Name", ServiceName(n).c_str()), 0);
        ASSERT_EQ(kvPXREG_WriteString(key.c_str(), "DisplayName", DisplayName(n).c_str()), 0);
    }
    platform::ScHandle manager = platform::OpenSCManager("", platform::kScManagerAllAccess);
    ASSERT_NE(manager, nullptr);
    WatchedServices services(manager);
    platform::CloseServiceHandle(manager);
    ASSERT_TRUE(services.AllCreated());
    for (int n = 1; n <= kWatched; ++n) ASSERT_TRUE(platform::StartService(services[n]));
    ASSERT_NO_FATAL_FAILURE(RegisterAndStartService());

    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/UlvarStatus.kvp";
    std::string page;
    ASSERT_TRUE(webtest::Eventually([&] {
        page = webtest::Curl("-s --http1.0 " + url);
        return page.find(Row(kWatched, kRunning)) != std::string::npos;
    })) << page;

    const char* states[kWatched + 1] = {nullptr, kRunning, kRunning, kRunning};
    // Each step changes one service and waits (real time) until the kernel or the service manager has
    // carried the change out; the one request after it must show every row as it now stands, twice in a
    // row (a page that reuses what an earlier one saw would show the old state at one of them).
    struct Step {
        const char* what;
        int service;
        const char* state;
    };
    const Step steps[] = {
        {"killed outside the manager", 1, kStopped},
        {"frozen with SIGSTOP", 2, kPaused},
        {"continued with SIGCONT", 2, kRunning},
        {"stopped through the manager", 3, kStopped},
        {"started again", 1, kRunning},
        {"frozen again", 1, kPaused},
        {"started again", 3, kRunning},
        {"killed while frozen", 1, kStopped},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string("service ") + std::to_string(step.service) + " " + step.what);
        const int n = step.service;
        const pid_t pid = services.Pid(n);
        if (step.state == kStopped && std::string(step.what).find("killed") == 0) {
            ASSERT_GT(pid, 0);
            const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
            ASSERT_GE(pidfd, 0);
            ASSERT_EQ(::kill(pid, SIGKILL), 0);
            EXPECT_TRUE(WaitUntilEnded(pidfd));
            ::close(pidfd);
        } else if (step.state == kStopped) {
            platform::ServiceStatus st;
            ASSERT_TRUE(platform::ControlService(services[n], platform::kServiceControlStop, &st));
            ASSERT_TRUE(webtest::Eventually([&] {
                return platform::QueryServiceStatus(services[n], &st) &&
                       st.currentState == platform::kServiceStopped;
            }));
        } else if (step.state == kPaused) {
            ASSERT_GT(pid, 0);
            ASSERT_EQ(::kill(pid, SIGSTOP), 0);
            ASSERT_TRUE(webtest::Eventually([&] { return ProcessStateLetter(pid) == 'T'; }));
        } else if (states[n] == kPaused) {
            // Carried out once the process has run again (it is runnable, and reads as stopped, before).
            const std::string before = ProcessSchedStat(pid);
            ASSERT_EQ(::kill(pid, SIGCONT), 0);
            ASSERT_TRUE(webtest::Eventually(
                [&] { return ProcessStateLetter(pid) != 'T' && ProcessSchedStat(pid) != before; }));
        } else {
            ASSERT_TRUE(platform::StartService(services[n]));
        }
        states[n] = step.state;
        for (int request = 1; request <= 2; ++request) {
            page = webtest::Curl("-s --http1.0 " + url);
            for (int k = 1; k <= kWatched; ++k)
                EXPECT_NE(page.find(Row(k, states[k])), std::string::npos)
                    << "request " << request << ", row " << k << ":\n"
                    << page;
        }
    }
}

}  // namespace
