// A stop of the real kvPXUlvar at random moments of its life: under the emulated service manager right
// after a restart that followed a kill -9, and by Ctrl+C in the trace console at any moment of start-up.
// Each time the service must reach its end with its shut-down in the log, and never more than one
// monitor may run on the host root.
//
// The moments come from a seed: KVPX_STOP_SEED chooses it (else the time), KVPX_STOP_ROUNDS the number of
// rounds (a handful by default); a failure names the seed.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/errors.h"
#include "platform/hostroot.h"
#include "platform/service_manager.h"
#include "tests/support/testing.h"

namespace {

constexpr const char* kCV = "Software\\Holmar\\Kolvane Pyxon File And Print Monitor\\CurrentVersion";
constexpr const char* kShutdownComplete = "---------------- Pyxon Monitor Shutdown Complete ----------------";
constexpr const char* kIsStarting =
    "Kolvane/Pyxon File & Print Monitor v4.6 - February, 2007 is starting ----";
constexpr const char* kStartupComplete = "---------------- Pyxon Monitor Startup Complete ----------------";
constexpr const char* kWebServerTimedOut = "Timed out waiting for the Web Server thread";
// Every wait here is bounded generously: a loaded machine is slow, never wrong.
constexpr int kBoundSeconds = 60;

std::string Program() {
    return kvpxtest::BuiltProgram("service/kvPXUlvar");
}

unsigned Seed() {
    if (const char* text = std::getenv("KVPX_STOP_SEED")) return unsigned(std::strtoul(text, nullptr, 10));
    return unsigned(std::time(nullptr));
}

int Rounds(int byDefault) {
    if (const char* text = std::getenv("KVPX_STOP_ROUNDS")) {
        int rounds = std::atoi(text);
        if (rounds > 0) return std::min(rounds, 1000);
    }
    return byDefault;
}

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

class StopProcessTest : public kvpxtest::HostTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(kvPXREG_CreateKey(kCV), 1);
        ::mkdir((root / "home").c_str(), 0755);
        Set("Home", root / "home");
        Set("DataDirectory", root / "data");
        Set("HTMLTargetDirectory", root / "html");
        Set("ImagesDirectory", root / "images");
        // The web server too: its thread is the one a stop waits for.
        ASSERT_EQ(kvPXREG_WriteDword(kCV, "EnableWebReports", 1), 0);
        ASSERT_EQ(kvPXREG_WriteDword(kCV, "WebSessionLogon", 3), 0);
        ASSERT_TRUE(kvpxtest::WriteFile(
            root / "home/kvPXWebServer.ini",
            "[PyxonFileAndPrint]\r\nPort=" + std::to_string(kvpxtest::FreeLoopbackPort()) + "\r\n"));
        seed_ = Seed();
        std::printf("stop moments: seed %u (KVPX_STOP_SEED=%u repeats them)\n", seed_, seed_);
        random_.seed(seed_);
    }
    void TearDown() override {
        if (service_) {
            platform::ServiceStatus st;
            if (platform::QueryServiceStatus(service_, &st) && st.currentState != platform::kServiceStopped)
                platform::KillServiceProcess(service_);
            platform::CloseServiceHandle(service_);
        }
        if (manager_) platform::CloseServiceHandle(manager_);
        for (pid_t pid : Monitors()) ::kill(pid, SIGKILL);
    }
    void Set(const char* name, const std::string& value) {
        ASSERT_EQ(kvPXREG_WriteString(kCV, name, value.c_str()), 0);
    }
    int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    std::string Log() { return kvpxtest::ReadFile(root / "logs/KVNPX.LOG"); }

    // The kvPXUlvar processes that run on this host root.
    std::vector<pid_t> Monitors() {
        std::vector<pid_t> pids;
        char program[PATH_MAX];
        if (!::realpath(Program().c_str(), program)) return pids;
        const std::string mark = std::string("KVPX_HOST_ROOT=") + root.path();
        DIR* proc = ::opendir("/proc");
        if (!proc) return pids;
        while (dirent* entry = ::readdir(proc)) {
            const pid_t pid = pid_t(std::atoi(entry->d_name));
            if (pid <= 0) continue;
            const std::string dir = std::string("/proc/") + entry->d_name;
            char exe[PATH_MAX];
            const ssize_t n = ::readlink((dir + "/exe").c_str(), exe, sizeof exe - 1);
            if (n <= 0) continue;
            exe[n] = '\0';
            if (std::string(exe) != program) continue;
            const std::string environ = kvpxtest::ReadFile(dir + "/environ");
            std::istringstream in(environ);
            std::string variable;
            while (std::getline(in, variable, '\0')) {
                if (variable == mark) {
                    // A zombie has ended already.
                    const std::string stat = kvpxtest::ReadFile(dir + "/stat");
                    const size_t close = stat.rfind(')');
                    if (close == std::string::npos || stat.compare(close + 2, 1, "Z") != 0)
                        pids.push_back(pid);
                    break;
                }
            }
        }
        ::closedir(proc);
        return pids;
    }

    // How often the manager recorded the service as running for it: a program that reached its
    // dispatcher only after the manager's attach window is taken for a plain program.
    size_t RunningByTheManager() {
        std::vector<platform::ServiceStatusReport> history;
        if (!platform::QueryServiceStatusHistory(service_, &history)) return 0;
        size_t n = 0;
        for (const auto& report : history) {
            if (report.source == "manager" && report.status.currentState == platform::kServiceRunning) ++n;
        }
        return n;
    }

    uint32_t State() {
        platform::ServiceStatus st;
        return platform::QueryServiceStatus(service_, &st) ? st.currentState : 0;
    }
    template <class Pred>
    bool Within(int seconds, Pred pred) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (pred()) return true;
            SleepMs(20);
        }
        return pred();
    }

    unsigned seed_ = 0;
    std::mt19937 random_;
    platform::ScHandle manager_ = nullptr;
    platform::ScHandle service_ = nullptr;
};

// kill -9, a start at once, and a stop at a random moment after it (also a second stop right behind the
// first). A stop while the service is still starting is refused, as the platform refuses it; it is asked
// again until the service takes it.
TEST_F(StopProcessTest, AStopRightAfterARestartThatFollowedAKillIsAnswered) {
    SCOPED_TRACE("KVPX_STOP_SEED=" + std::to_string(seed_));
    const std::string registered = [&] {
        std::string out;
        FILE* p = ::popen((Program() + " /register").c_str(), "r");
        if (!p) return out;
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
        return out;
    }();
    ASSERT_NE(registered.find("has been registered"), std::string::npos) << registered;
    manager_ = platform::OpenSCManager("", platform::kScManagerAllAccess);
    ASSERT_NE(manager_, nullptr);
    service_ = platform::OpenService(manager_, "kvPXUlvar", platform::kServiceAllAccess);
    ASSERT_NE(service_, nullptr);

    const int rounds = Rounds(3);
    for (int round = 1; round <= rounds; ++round) {
        const int killAfter = Between(0, 1500);
        const int stopAfter = Between(0, 2500);
        SCOPED_TRACE("round " + std::to_string(round) + ": kill after " + std::to_string(killAfter) +
                     " ms, stop " + std::to_string(stopAfter) + " ms after the restart");
        ASSERT_TRUE(platform::StartService(service_)) << platform::GetLastError();
        SleepMs(killAfter);
        ASSERT_TRUE(platform::KillServiceProcess(service_));
        ASSERT_TRUE(Within(kBoundSeconds, [&] { return State() == platform::kServiceStopped; }));
        ASSERT_TRUE(Within(kBoundSeconds, [&] { return Monitors().empty(); }));
        const size_t startsBefore = Count(Log(), kIsStarting);
        const size_t shutdownsBefore = Count(Log(), kShutdownComplete);
        const size_t timeoutsBefore = Count(Log(), kWebServerTimedOut);

        const size_t takenForPlainBefore = RunningByTheManager();
        ASSERT_TRUE(platform::StartService(service_)) << platform::GetLastError();
        // Such a start is stopped by signal, as any plain program is.
        const bool takenForPlain = RunningByTheManager() != takenForPlainBefore;
        if (takenForPlain) std::printf("round %d: the start reached its dispatcher late\n", round);
        SleepMs(stopAfter);
        EXPECT_LE(Monitors().size(), 1u);
        bool accepted = false;
        uint32_t refusal = 0;
        ASSERT_TRUE(Within(kBoundSeconds, [&] {
            platform::ServiceStatus st;
            if (platform::ControlService(service_, platform::kServiceControlStop, &st))
                return accepted = true;
            refusal = platform::GetLastError();
            return refusal != platform::kErrorServiceCannotAcceptCtrl;
        })) << "the stop was refused for a whole minute";
        ASSERT_TRUE(accepted) << "stop failed with " << refusal << "\n" << Log();
        platform::ServiceStatus again;
        platform::ControlService(service_, platform::kServiceControlStop, &again);  // refused or taken
        ASSERT_TRUE(Within(kBoundSeconds, [&] { return State() == platform::kServiceStopped; })) << Log();
        ASSERT_TRUE(Within(kBoundSeconds, [&] { return Monitors().empty(); }));
        const std::string log = Log();
        // Every start that began its work shut down; a start taken for a plain program was stopped
        // before it began.
        EXPECT_EQ(Count(log, kShutdownComplete) - shutdownsBefore, Count(log, kIsStarting) - startsBefore)
            << log;
        if (!takenForPlain) {
            EXPECT_EQ(Count(log, kShutdownComplete), shutdownsBefore + 1) << log;
        }
        EXPECT_EQ(Count(log, kWebServerTimedOut), timeoutsBefore) << log;
    }
}

// Starts kvPXUlvar /TRACEFULL with its console written to a file; the pid, or -1.
pid_t StartTraceConsole(const std::string& console) {
    const std::string program = Program();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out >= 0) ::dup2(out, STDOUT_FILENO);
        ::execl(program.c_str(), program.c_str(), "/TRACEFULL", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Ctrl+C, or a console that closes (SIGHUP), at a random moment of start-up or just after it, sometimes
// twice. A signal before the console's handler exists ends the process as the default handling does,
// before it has logged anything.
TEST_F(StopProcessTest, CtrlCOrAClosedConsoleAtAnyMomentOfStartUpEndsTheTraceConsole) {
    SCOPED_TRACE("KVPX_STOP_SEED=" + std::to_string(seed_));
    const int rounds = Rounds(4);
    for (int round = 1; round <= rounds; ++round) {
        const int stopAfter = Between(0, 2500);
        const int signal = Between(0, 2) == 0 ? SIGHUP : SIGINT;
        const bool twice = Between(0, 3) == 0;
        SCOPED_TRACE("round " + std::to_string(round) + ": " + (signal == SIGHUP ? "SIGHUP" : "SIGINT") +
                     (twice ? " twice" : "") + " after " + std::to_string(stopAfter) + " ms");
        ::unlink((root / "logs/KVNPX.LOG").c_str());
        const pid_t pid = StartTraceConsole(root / "console.out");
        ASSERT_GT(pid, 0);
        SleepMs(stopAfter);
        ASSERT_EQ(::kill(pid, signal), 0);
        if (twice) {
            SleepMs(Between(0, 500));
            ::kill(pid, signal);
        }
        int status = -1;
        const bool ended = Within(kBoundSeconds, [&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        const std::string log = Log();
        ASSERT_TRUE(ended) << "the stop was not answered\n" << log;
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), signal);
            EXPECT_EQ(log.find("kvPXUlvar ServiceMain:"), std::string::npos) << log;
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(Count(log, kWebServerTimedOut), 0u) << log;
        // Once running, the whole shut-down; before, the start-up ended by the stop.
        if (log.find(kStartupComplete) != std::string::npos) {
            EXPECT_EQ(Count(log, kShutdownComplete), 1u) << log;
        } else {
            EXPECT_NE(
                log.find("The Pyxon Monitor is being shutdown whilst waiting for Performance Data to load"),
                std::string::npos)
                << log;
        }
        EXPECT_TRUE(Monitors().empty());
    }
}

// Ctrl+C during an hour of warm-up ends the start-up at once, without starting anything.
TEST_F(StopProcessTest, CtrlCDuringTheWarmUpEndsTheTraceConsole) {
    ASSERT_EQ(kvPXREG_WriteDword(kCV, "InitialStartupDelay", 3600), 0);
    ASSERT_TRUE(platform::SetHostSetting("boot_time", std::to_string(std::time(nullptr))));
    const pid_t pid = StartTraceConsole(root / "console.out");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(Within(kBoundSeconds, [&] {
        return Log().find("Waiting for server warm-up time (") != std::string::npos;
    })) << Log();
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    int status = -1;
    const bool ended = Within(kBoundSeconds, [&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << Log();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Log().find("Server warm-up completed"), std::string::npos) << Log();
    EXPECT_NE(kvpxtest::ReadFile(root / "console.out").find("Stopping the Service. Please wait ..."),
              std::string::npos);
    EXPECT_TRUE(Monitors().empty());
}

}  // namespace
