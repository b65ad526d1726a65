// The real kvPXUlvar program: registration, start and stop through the emulated service manager, its
// failures, and the trace console in a pseudo terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/errors.h"
#include "platform/host_restart.h"
#include "platform/service_manager.h"
#include "tests/support/testing.h"

namespace {

constexpr const char* kCV = "Software\\Holmar\\Kolvane Pyxon File And Print Monitor\\CurrentVersion";

std::string Program() {
    return kvpxtest::BuiltProgram("service/kvPXUlvar");
}

// Runs a command and gives its standard output; *status gets the exit code.
std::string RunCommand(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

class ServiceProcessTest : public kvpxtest::HostTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(kvPXREG_CreateKey(kCV), 1);
        ::mkdir((root / "home").c_str(), 0755);
        Set("Home", root / "home");
        Set("DataDirectory", root / "data");
        Set("HTMLTargetDirectory", root / "html");
        Set("ImagesDirectory", root / "images");
    }
    void TearDown() override {
        if (manager_) {
            if (service_) {
                platform::ServiceStatus st;
                if (platform::QueryServiceStatus(service_, &st) &&
                    st.currentState != platform::kServiceStopped) {
                    platform::KillServiceProcess(service_);
                }
                platform::CloseServiceHandle(service_);
            }
            platform::CloseServiceHandle(manager_);
        }
    }
    void Set(const char* name, const std::string& value) {
        ASSERT_EQ(kvPXREG_WriteString(kCV, name, value.c_str()), 0);
    }

    std::vector<std::string> Register(const char* word = "/register") {
        return Lines(RunCommand(Program() + " " + word));
    }
    void Open() {
        manager_ = platform::OpenSCManager("", platform::kScManagerAllAccess);
        ASSERT_NE(manager_, nullptr);
        service_ = platform::OpenService(manager_, "kvPXUlvar", platform::kServiceAllAccess);
        ASSERT_NE(service_, nullptr);
    }
    uint32_t State() {
        platform::ServiceStatus st;
        return platform::QueryServiceStatus(service_, &st) ? st.currentState : 0;
    }
    bool WaitForState(uint32_t state) {
        for (int i = 0; i < 1000; ++i) {
            if (State() == state) return true;
            ::usleep(10000);
        }
        return false;
    }
    std::vector<platform::ServiceStatus> ServiceReports() {
        std::vector<platform::ServiceStatusReport> history;
        EXPECT_TRUE(platform::QueryServiceStatusHistory(service_, &history));
        std::vector<platform::ServiceStatus> reports;
        for (const auto& r : history) {
            if (r.source == "service") reports.push_back(r.status);
        }
        return reports;
    }
    // The messages of the log file written by ServiceMain.
    std::vector<std::string> MainLogMessages() {
        std::vector<std::string> messages;
        for (const std::string& line : Lines(kvpxtest::ReadFile(root / "logs/KVNPX.LOG"))) {
            size_t at = line.find("kvPXUlvar ServiceMain: ");
            if (at != std::string::npos) messages.push_back(line.substr(at + 23));
        }
        return messages;
    }
    // The lines of the log at level ERROR.
    std::vector<std::string> ErrorLines() {
        std::vector<std::string> errors;
        for (const std::string& line : Lines(kvpxtest::ReadFile(root / "logs/KVNPX.LOG")))
            if (line.find(" ERROR ") != std::string::npos) errors.push_back(line);
        return errors;
    }
    // "type<TAB>source<TAB>id<TAB>text" of each record of the Application event log.
    std::vector<std::string> Events() {
        std::vector<std::string> events;
        for (const std::string& line : Lines(RunCommand(kvpxtest::BuiltProgram("tools/kvpxhost/kvPXHost") +
                                                        " eventlog list Application"))) {
            // number, time, type, source, id, text
            size_t a = line.find('\t');
            size_t b = line.find('\t', a + 1);
            if (b != std::string::npos) events.push_back(line.substr(b + 1));
        }
        return events;
    }

    platform::ScHandle manager_ = nullptr;
    platform::ScHandle service_ = nullptr;
};

TEST_F(ServiceProcessTest, RegisterStartAndStopUnderTheServiceManager) {
    // The alert-logging settings exist, as the utility writes them: their scrambled values are read.
    ASSERT_EQ(kvPXREG_CreateKey((std::string(kCV) + "\\AlertLogging").c_str()), 1);
    EXPECT_EQ(Register(), (std::vector<std::string>{"Please wait, registering the Pyxon Monitor service ...",
                                                    "The Pyxon Monitor service has been registered ..."}));
    Open();
    platform::ServiceConfig config;
    ASSERT_TRUE(platform::QueryServiceConfig(service_, &config));
    EXPECT_EQ(config.displayName, "Kolvane/Pyxon (File & Print) Monitor Server");
    EXPECT_EQ(
        config.description,
        "Monitors the local File & Print Server for errors, availability & performance as well as connected "
        "printers, notifying the Administrator in the event a fault is detected");
    EXPECT_EQ(config.startType, platform::kServiceAutoStart);
    EXPECT_EQ(config.binaryPathName, Program());

    ASSERT_TRUE(platform::StartService(service_));
    ASSERT_TRUE(WaitForState(platform::kServiceRunning));
    platform::ServiceStatus st;
    ASSERT_TRUE(platform::ControlService(service_, platform::kServiceControlStop, &st));
    ASSERT_TRUE(WaitForState(platform::kServiceStopped));

    auto reports = ServiceReports();
    size_t i = 0;
    for (; i < reports.size() && reports[i].currentState == platform::kServiceStartPending; ++i) {
        EXPECT_EQ(reports[i].checkPoint, i + 1);
    }
    EXPECT_GE(i, 10u);
    ASSERT_LT(i, reports.size());
    EXPECT_EQ(reports[i].currentState, uint32_t(platform::kServiceRunning));
    EXPECT_EQ(reports[i].checkPoint, 0u);
    ASSERT_LT(i + 1, reports.size());
    EXPECT_EQ(reports[i + 1].currentState, uint32_t(platform::kServiceStopPending));
    EXPECT_GT(reports[i + 1].checkPoint, reports[i - 1].checkPoint);
    EXPECT_EQ(reports.back().currentState, uint32_t(platform::kServiceStopped));
    EXPECT_EQ(reports.back().checkPoint, 0u);

    EXPECT_EQ(
        MainLogMessages(),
        (std::vector<std::string>{
            "---------------- Kolvane/Pyxon File & Print Monitor v4.6 - February, 2007 is starting "
            "----------------",
            "Server warm-up completed. Startup continues ...",
            "Waiting for data initialisation",
            "Starting component threads",
            "---------------- Pyxon Monitor Startup Complete ----------------",
            "---------------- The Kolvane/Pyxon File & Print Monitor is being shut down ----------------",
            "---------------- Pyxon Monitor Shutdown Complete ----------------",
        }));
    // The stopped state is reported once: a second report after it once failed with error 6.
    EXPECT_EQ(ErrorLines(), std::vector<std::string>{});
    EXPECT_EQ(
        Events(),
        (std::vector<std::string>{
            "Information\tkvPXUlvar\t6\tKolvane/Pyxon File & Print Monitor v4.6 - February, 2007 is starting",
            "Information\tkvPXUlvar\t6\tThe Kolvane/Pyxon File & Print Monitor started successfully",
            "Information\tkvPXUlvar\t6\tThe Kolvane/Pyxon File & Print Monitor is being shut down",
            "Information\tkvPXUlvar\t6\tThe Kolvane/Pyxon File & Print Monitor shut down successfully",
        }));
}

// A reboot response once left the service running with its reboot under way, so that every later reboot
// response answered at once and raised nothing. Now the service stops as at a shut-down, and the service
// manager starts it (and the other services set to start automatically) again.
TEST_F(ServiceProcessTest, ARebootResponseRestartsTheServiceAndTheAutomaticServices) {
    const std::string ulvar = std::string(kCV) + "\\Ulvar";
    ASSERT_EQ(kvPXREG_CreateKey(ulvar.c_str()), 1);
    const std::string check = ulvar + "\\Ensure Print Spooler service is running";
    ASSERT_EQ(kvPXREG_CreateKey(check.c_str()), 1);
    ASSERT_EQ(kvPXREG_WriteDword(check.c_str(), "Enabled", 1), 0);
    ASSERT_EQ(kvPXREG_WriteDword(check.c_str(), "AlertLevel", 1), 0);
    ASSERT_EQ(kvPXREG_WriteDword(check.c_str(), "ActionToTake", 2), 0);  // reboot the server
    ASSERT_EQ(kvPXREG_WriteDword(kCV, "UlvarInterval", 1), 0);
    ASSERT_EQ(kvPXREG_WriteDword(kCV, "PrinterInterval", 0), 0);
    Register();
    Open();
    // The spooler starts automatically, but is not running now: the check fails at once.
    platform::ScHandle spooler = platform::CreateService(
        manager_, "Spooler", "Print Spooler", platform::kServiceAllAccess, platform::kServiceWin32OwnProcess,
        platform::kServiceAutoStart, platform::kServiceErrorNormal, "/bin/sleep 100000");
    ASSERT_NE(spooler, nullptr);
    ASSERT_TRUE(platform::StartService(service_));
    uint32_t firstPid = 0;
    platform::ServiceStatus st;
    ASSERT_TRUE(platform::QueryServiceStatusEx(service_, &st, &firstPid));

    // The response waits 30 s before the restart; then the service is started again in a new process.
    auto restarted = [&] {
        uint32_t pid = 0;
        return platform::QueryServiceStatusEx(service_, &st, &pid) && pid != 0 && pid != firstPid &&
               st.currentState == platform::kServiceRunning;
    };
    bool done = false;
    for (int i = 0; i < 1800 && !done; ++i) {
        done = restarted();
        if (!done) ::usleep(100000);
    }
    ASSERT_TRUE(done) << kvpxtest::ReadFile(root / "logs/KVNPX.LOG");
    EXPECT_EQ(Lines(kvpxtest::ReadFile(root / "reboots.log")).size(), 1u);
    ASSERT_TRUE(platform::QueryServiceStatus(spooler, &st));
    EXPECT_EQ(st.currentState, uint32_t(platform::kServiceRunning));
    // The new process finds the spooler running: its pass clears the check's reboot record.
    bool cleared = false;
    for (int i = 0; i < 600 && !cleared; ++i) {
        char value[256] = "?";
        kvPXREG_ReadString(kCV, "LastRebootedFor", value, sizeof value, "?");
        cleared = value[0] == '\0';
        if (!cleared) ::usleep(100000);
    }
    EXPECT_TRUE(cleared);
    std::vector<std::string> messages = MainLogMessages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "---------------- Pyxon Monitor Shutdown Complete ----------------"),
              1);
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "---------------- Pyxon Monitor Startup Complete ----------------"),
              2);
    platform::KillServiceProcess(spooler);
    platform::CloseServiceHandle(spooler);
}

// Sets up a reboot response: the check of the print spooler, which starts automatically but is not
// running, fails at once and asks for a restart of Windows.
void ConfigureRebootResponse() {
    const std::string ulvar = std::string(kCV) + "\\Ulvar";
    ASSERT_EQ(kvPXREG_CreateKey(ulvar.c_str()), 1);
    const std::string check = ulvar + "\\Ensure Print Spooler service is running";
    ASSERT_EQ(kvPXREG_CreateKey(check.c_str()), 1);
    ASSERT_EQ(kvPXREG_WriteDword(check.c_str(), "Enabled", 1), 0);
    ASSERT_EQ(kvPXREG_WriteDword(check.c_str(), "AlertLevel", 1), 0);
    ASSERT_EQ(kvPXREG_WriteDword(check.c_str(), "ActionToTake", 2), 0);
    ASSERT_EQ(kvPXREG_WriteDword(kCV, "UlvarInterval", 1), 0);
    ASSERT_EQ(kvPXREG_WriteDword(kCV, "PrinterInterval", 0), 0);
}

// The monitors running on this host root: processes of the program with the root in their environment,
// but for the one that carries out a restart.
std::vector<pid_t> MonitorsOnRoot(const std::string& program, const std::string& rootPath) {
    std::vector<pid_t> pids;
    char real[PATH_MAX];
    if (!realpath(program.c_str(), real)) return pids;
    const std::string wanted = "KVPX_HOST_ROOT=" + rootPath;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        char exe[PATH_MAX];
        ssize_t n = readlink((entry.path() / "exe").c_str(), exe, sizeof exe - 1);
        if (n <= 0) continue;
        exe[n] = '\0';
        if (std::string(exe) != real) continue;
        const std::string environ = kvpxtest::ReadFile(entry.path() / "environ");
        bool onRoot = false, helper = false;
        for (size_t at = 0; at < environ.size();) {
            size_t end = environ.find('\0', at);
            if (end == std::string::npos) end = environ.size();
            const std::string var = environ.substr(at, end - at);
            onRoot = onRoot || var == wanted;
            helper = helper || var.rfind("KVPX_HOST_RESTART_OF=", 0) == 0;
            at = end + 1;
        }
        if (onRoot && !helper) pids.push_back(pid_t(std::stoi(name)));
    }
    return pids;
}

// What becomes of the monitor's own process while a restart of Windows is under way; each case once left
// the monitor stopped for good, as the restart started the automatic services while it was still stopping
// (or gone with the process that was to start them).
enum class DuringStop { kHeldLongerThanTheGrace, kKilled, kFrozenAsTheRestartBegins };

class RebootDuringStopTest : public ServiceProcessTest, public ::testing::WithParamInterface<DuringStop> {};

TEST_P(RebootDuringStopTest, TheMonitorRunsAgainAfterItsOldProcessHasEnded) {
    ConfigureRebootResponse();
    Register();
    Open();
    platform::ScHandle spooler = platform::CreateService(
        manager_, "Spooler", "Print Spooler", platform::kServiceAllAccess, platform::kServiceWin32OwnProcess,
        platform::kServiceAutoStart, platform::kServiceErrorNormal, "/bin/sleep 100000");
    ASSERT_NE(spooler, nullptr);
    ASSERT_TRUE(platform::StartService(service_));
    uint32_t firstPid = 0;
    platform::ServiceStatus st;
    ASSERT_TRUE(platform::QueryServiceStatusEx(service_, &st, &firstPid));
    ASSERT_NE(firstPid, 0u);

    // The response waits 30 s before the restart; then the old process is asked to shut down.
    // Frozen as soon as the restart is recorded, the process may not even have taken its stop yet.
    const bool early = GetParam() == DuringStop::kFrozenAsTheRestartBegins;
    bool stopping = false;
    for (int i = 0; i < 12000 && !stopping; ++i) {
        stopping = !kvpxtest::ReadFile(root / "reboots.log").empty() &&
                   (early || (platform::QueryServiceStatus(service_, &st) &&
                              st.currentState == platform::kServiceStopPending));
        if (!stopping) ::usleep(10000);
    }
    ASSERT_TRUE(stopping) << kvpxtest::ReadFile(root / "logs/KVNPX.LOG");
    if (GetParam() != DuringStop::kKilled) {
        // A stop that takes longer than any service gets at a restart: the old process is held well
        // past that grace before it may finish its stop.
        ASSERT_TRUE(platform::SuspendServiceProcess(service_));
        ::sleep(unsigned(platform::kRestartStopGraceMs / 1000 + 5));
        ASSERT_TRUE(platform::ResumeServiceProcess(service_));
    } else {
        ASSERT_TRUE(platform::KillServiceProcess(service_));
    }

    uint32_t pid = 0;
    bool running = false;
    for (int i = 0; i < 1800 && !running; ++i) {
        running = platform::QueryServiceStatusEx(service_, &st, &pid) && pid != 0 && pid != firstPid &&
                  st.currentState == platform::kServiceRunning;
        if (!running) ::usleep(100000);
    }
    ASSERT_TRUE(running) << platform::ServiceStateName(st.currentState) << "\n"
                         << kvpxtest::ReadFile(root / "logs/KVNPX.LOG");
    // The old process had ended before the new one started (a process that has ended may linger a moment
    // as a zombie until it is reaped).
    const std::string stat = kvpxtest::ReadFile("/proc/" + std::to_string(firstPid) + "/stat");
    const size_t close = stat.rfind(')');
    EXPECT_TRUE(stat.empty() || (close != std::string::npos && stat.compare(close, 3, ") Z") == 0)) << stat;
    EXPECT_EQ(MonitorsOnRoot(Program(), root.path()), std::vector<pid_t>{pid_t(pid)});
    ASSERT_TRUE(platform::QueryServiceStatus(spooler, &st));
    EXPECT_EQ(st.currentState, uint32_t(platform::kServiceRunning));
    platform::KillServiceProcess(spooler);
    platform::CloseServiceHandle(spooler);
}

INSTANTIATE_TEST_SUITE_P(Cases, RebootDuringStopTest,
                         ::testing::Values(DuringStop::kHeldLongerThanTheGrace, DuringStop::kKilled,
                                           DuringStop::kFrozenAsTheRestartBegins));

// Every performance check of the catalogue, a print-queue counter of a printer of the spooler, and checks
// of the other monitors: the start translates the counter names from the host's own table, logs no
// counter-name error, and adds the print-queue counter.
TEST_F(ServiceProcessTest, AStartWithTheMonitorsConfiguredLogsNoCounterNameError) {
    const std::string cv = kCV;
    const char* titles[] = {"High CPU usage",
                            "Memory low",
                            "% Paging File in use high",
                            "System Registry size near or at maximum",
                            "High no. Running processes",
                            "Suspicious no. Server Access attempts",
                            "Suspicious no. Server Logon attempts",
                            "High no. Internal Server Errors",
                            "High Disk Queue Length",
                            "High no. Open files",
                            "High no. File Access Errors",
                            "High no. Directory Searches",
                            "High DTC Transactions",
                            "High DTC (in doubt) Transactions",
                            "High no. Active Searches",
                            "High no. Search Connections",
                            "High no. Print Job Errors",
                            "High Print Queue Length",
                            "High no. Not Ready Errors",
                            "High no. Out of Paper Errors"};
    for (const char* title : titles) {
        const std::string key = cv + "\\Performance\\" + title;
        ASSERT_EQ(kvPXREG_CreateKey(key.c_str()), 1);
        ASSERT_EQ(kvPXREG_WriteDword(key.c_str(), "Enabled", 1), 0);
        ASSERT_EQ(kvPXREG_WriteDword(key.c_str(), "Threshold", 1000000), 0);
    }
    ASSERT_EQ(kvPXREG_WriteDword(kCV, "PerfInterval", 30), 0);
    ASSERT_EQ(kvPXREG_WriteDword(kCV, "RunBefore", 1), 0);
    const std::string custom = cv + "\\CustomPerformance\\Counter1";
    ASSERT_EQ(kvPXREG_CreateKey(custom.c_str()), 1);
    ASSERT_EQ(kvPXREG_WriteDword(custom.c_str(), "Enabled", 1), 0);
    ASSERT_EQ(kvPXREG_WriteDword(custom.c_str(), "ResultComparison", 2), 0);
    ASSERT_EQ(kvPXREG_WriteDword(custom.c_str(), "Threshold", 50), 0);
    const std::pair<const char*, const char*> texts[] = {{"Name", "Laser1: High Print Queue Length"},
                                                         {"DisplayName", "Laser1: Print Queue Length"},
                                                         {"ObjectName", "Print Queue"},
                                                         {"InstanceName", "Laser1"},
                                                         {"CounterName", "Jobs"}};
    for (const auto& [name, value] : texts) ASSERT_EQ(kvPXREG_WriteString(custom.c_str(), name, value), 0);
    const std::string kvpxhost = kvpxtest::BuiltProgram("tools/kvpxhost/kvPXHost");
    int status = -1;
    RunCommand(kvpxhost + " printer add Laser1 port=LPT1:", &status);
    ASSERT_EQ(status, 0);
    const std::string printer = cv + "\\Printers\\Printer1";
    ASSERT_EQ(kvPXREG_CreateKey((printer + "\\Check Print Queue Length").c_str()), 1);
    ASSERT_EQ(kvPXREG_WriteString(printer.c_str(), "Printer", "Laser1"), 0);
    ASSERT_EQ(kvPXREG_WriteDword((printer + "\\Check Print Queue Length").c_str(), "Enabled", 1), 0);
    ASSERT_EQ(kvPXREG_WriteDword((printer + "\\Check Print Queue Length").c_str(), "Threshold", 5), 0);
    const std::string service = cv + "\\Ulvar\\Ensure Event Log service is running";
    ASSERT_EQ(kvPXREG_CreateKey(service.c_str()), 1);
    ASSERT_EQ(kvPXREG_WriteDword(service.c_str(), "Enabled", 1), 0);
    const std::string disk = cv + "\\Disk Space\\Disk1";
    ASSERT_EQ(kvPXREG_CreateKey(disk.c_str()), 1);
    ASSERT_EQ(kvPXREG_WriteDword(disk.c_str(), "Enabled", 1), 0);
    ASSERT_EQ(kvPXREG_WriteString(disk.c_str(), "Drive", "C:\\"), 0);
    const std::string log = cv + "\\LOGS\\Log1";
    ASSERT_EQ(kvPXREG_CreateKey(log.c_str()), 1);
    ASSERT_EQ(kvPXREG_WriteDword(log.c_str(), "LogType", 0), 0);
    ASSERT_EQ(kvPXREG_WriteDword(log.c_str(), "Enabled", 1), 0);
    ASSERT_EQ(kvPXREG_WriteString(log.c_str(), "File", "Application"), 0);
    ASSERT_EQ(kvPXREG_WriteString(log.c_str(), "Name", "Application errors"), 0);
    ASSERT_EQ(kvPXREG_WriteString(log.c_str(), "KeywordInclude1", "failed"), 0);

    Register();
    Open();
    ASSERT_TRUE(platform::StartService(service_));
    ASSERT_TRUE(WaitForState(platform::kServiceRunning));
    const std::string complete = "---------------- Pyxon Monitor Startup Complete ----------------";
    bool started = false;
    for (int i = 0; i < 3000 && !started; ++i) {
        for (const std::string& m : MainLogMessages()) started = started || m == complete;
        if (!started) ::usleep(20000);
    }
    EXPECT_TRUE(started);
    platform::ServiceStatus st;
    ASSERT_TRUE(platform::ControlService(service_, platform::kServiceControlStop, &st));
    ASSERT_TRUE(WaitForState(platform::kServiceStopped));

    const std::string text = kvpxtest::ReadFile(root / "logs/KVNPX.LOG");
    EXPECT_NE(text.find("kvPXPerformanceMonitor"), std::string::npos) << text;
    EXPECT_EQ(text.find("Cannot list counter key names for the given language"), std::string::npos) << text;
    EXPECT_EQ(text.find("counter translation names"), std::string::npos) << text;
    EXPECT_EQ(text.find("Unable to add custom performance counter"), std::string::npos) << text;
    // The print queue's built-in checks are added too.
    EXPECT_EQ(text.find("(High Print Queue Length). Skipping entry"), std::string::npos) << text;
}

TEST_F(ServiceProcessTest, UnregisterStopsARunningServiceAndRemovesIt) {
    Register();
    Open();
    ASSERT_TRUE(platform::StartService(service_));
    ASSERT_TRUE(WaitForState(platform::kServiceRunning));
    EXPECT_EQ(
        Register("/unregister"),
        (std::vector<std::string>{
            "Please wait, unregistering the Pyxon Monitor service ...",
            "Verifying/stopping the Pyxon Monitor service ...", "The Pyxon Monitor service is stopped ...",
            "Removing the Pyxon Monitor service ...", "The Pyxon Monitor service has been removed ..."}));
    EXPECT_EQ(platform::OpenService(manager_, "kvPXUlvar", platform::kServiceAllAccess), nullptr);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorServiceDoesNotExist);
    // Nothing left to remove.
    EXPECT_EQ(Register("/unregister"),
              (std::vector<std::string>{"Please wait, unregistering the Pyxon Monitor service ...",
                                        "Error. Unable to create the Pyxon Monitor service entry ..."}));
}

TEST_F(ServiceProcessTest, UpperCaseWordsAndAStoppedServiceRemovedAtOnce) {
    EXPECT_EQ(Register("/REGISTER").back(), "The Pyxon Monitor service has been registered ...");
    EXPECT_EQ(Register("/REGISTER").back(), "Error. Unable to create the Pyxon Monitor service entry ...");
    EXPECT_EQ(Register("/UnRegister"),
              (std::vector<std::string>{"Please wait, unregistering the Pyxon Monitor service ...",
                                        "Verifying/stopping the Pyxon Monitor service ...",
                                        "Removing the Pyxon Monitor service ...",
                                        "The Pyxon Monitor service has been removed ..."}));
}

TEST_F(ServiceProcessTest, EntryFailuresGoToTheEventLog) {
    int status = -1;
    EXPECT_EQ(RunCommand(Program() + " /registerx", &status), "");
    EXPECT_EQ(status, 1);
    RunCommand(Program(), &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(
        Events(),
        (std::vector<std::string>{
            "Error\tkvPXUlvar\t1\tThe Pyxon Monitor was started with an unrecognised parameter - /registerx",
            "Error\tkvPXUlvar\t1\tCall to StartServiceCtrlDispatcher failed. Error: 1063",
        }));
}

TEST_F(ServiceProcessTest, MissingHomeStopsTheServiceWithItsText) {
    HKEY key = nullptr;
    ASSERT_EQ(kvPXREG_OpenKey(kCV, KEY_ALL_ACCESS, &key), 0);
    kvPXREG_DeleteValue(key, "Home");
    kvPXREG_CloseKey(key);
    Register();
    Open();
    ASSERT_TRUE(platform::StartService(service_));
    ASSERT_TRUE(WaitForState(platform::kServiceStopped));
    auto reports = ServiceReports();
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports[reports.size() - 2].currentState, uint32_t(platform::kServiceStopPending));
    EXPECT_EQ(reports.back().currentState, uint32_t(platform::kServiceStopped));
    auto messages = MainLogMessages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(
        messages.back(),
        "The Kolvane/Pyxon File & Print Monitor cannot be started because the required local configuration "
        "settings (home) are not defined. Please contact the System Administrator");
    const std::vector<std::string> errors = ErrorLines();
    ASSERT_EQ(errors.size(), 1u) << errors.back();
    EXPECT_NE(errors[0].find("(home) are not defined"), std::string::npos);
}

// A required directory that is empty is as missing as one that is not there; a registry file that cannot
// be read says so, with the registry's own account of it; a log level beyond what the logging library
// holds still writes the errors.
TEST_F(ServiceProcessTest, ARequiredSettingThatCannotBeUsedStopsTheServiceWithItsCause) {
    struct Case {
        const char* name;
        std::function<void()> stage;
        std::vector<std::string> messageParts;  // in the last message of ServiceMain
    };
    const std::string notDefined =
        "The Kolvane/Pyxon File & Print Monitor cannot be started because the required local configuration "
        "settings (home) are not defined. Please contact the System Administrator";
    const Case cases[] = {
        {"empty Home", [&] { Set("Home", ""); }, {notDefined}},
        {"missing Home, LogLevel 4294967295",
         [&] {
             HKEY key = nullptr;
             ASSERT_EQ(kvPXREG_OpenKey(kCV, KEY_ALL_ACCESS, &key), 0);
             kvPXREG_DeleteValue(key, "Home");
             kvPXREG_CloseKey(key);
             ASSERT_EQ(kvPXREG_WriteDword(kCV, "LogLevel", 4294967295u), 0);
         },
         {notDefined}},
        {"malformed registry file",
         [&] {
             // The file's header stays, the pages after it are overwritten: SQLite finds it malformed.
             const std::string db = root / "registry.db";
             std::string bytes = kvpxtest::ReadFile(db);
             ASSERT_GT(bytes.size(), 100u);
             for (size_t i = 100; i < bytes.size(); ++i) bytes[i] = char(0xA5 ^ (i & 0xff));
             ::unlink((db + "-wal").c_str());
             ::unlink((db + "-shm").c_str());
             ASSERT_TRUE(kvpxtest::WriteFile(db, bytes));
         },
         {"The Kolvane/Pyxon File & Print Monitor cannot be started because the required local configuration "
          "settings (home) cannot be read from the registry: ",
          "database disk image is malformed", ". Please contact the System Administrator"}},
    };
    Register();
    Open();
    for (const Case& c : cases) {  // the damaged registry last
        SCOPED_TRACE(c.name);
        Set("Home", root / "home");
        ::unlink((root / "logs/KVNPX.LOG").c_str());
        c.stage();
        ASSERT_TRUE(platform::StartService(service_));
        ASSERT_TRUE(WaitForState(platform::kServiceStopped));
        auto messages = MainLogMessages();
        ASSERT_FALSE(messages.empty());
        for (const std::string& part : c.messageParts)
            EXPECT_NE(messages.back().find(part), std::string::npos) << messages.back();
        EXPECT_FALSE(std::filesystem::exists(root / "data")) << "start-up went no further";
    }
}

// Reads from the terminal until the text has appeared (or 15 s passed, or the terminal closed).
bool ReadUntil(int fd, std::string& seen, const std::string& wanted) {
    for (int i = 0; i < 1500; ++i) {
        if (!wanted.empty() && seen.find(wanted) != std::string::npos) return true;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        char buf[1024];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return wanted.empty();
        seen.append(buf, size_t(n));
    }
    return false;
}

TEST_F(ServiceProcessTest, TraceConsoleInATerminalStopsOnTheFirstCtrlC) {
    const std::string program = Program();
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(program.c_str(), program.c_str(), "/tracefull", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    ASSERT_TRUE(ReadUntil(master, seen, "The Kolvane/Pyxon File & Print Monitor is now running")) << seen;
    ASSERT_EQ(write(master, "\x03", 1), 1);
    ASSERT_TRUE(ReadUntil(master, seen, "Stopping the Service. Please wait ...")) << seen;
    ASSERT_EQ(write(master, "\x03", 1), 1);
    ReadUntil(master, seen, "");
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // The terminal turns line ends into CR LF and echoes the interrupts as ^C.
    std::string text;
    for (size_t i = 0; i < seen.size(); ++i) {
        if (seen[i] == '\r') continue;
        if (seen.compare(i, 2, "^C") == 0) {
            ++i;
            continue;
        }
        text.push_back(seen[i]);
    }
    const std::string title = "\033]0;Kolvane/Pyxon Monitor - Trace\007";
    ASSERT_EQ(text.compare(0, title.size(), title), 0) << text;
    std::string stars(70, '*');
    std::string banner = "\n" + stars +
                         " \n\nKolvane/Pyxon (File & Print) Monitor Server\n\nThe monitor has been started "
                         "in trace mode. To stop,\nhit CTRL-C, CTRL-BRK, or close this window\n\n" +
                         stars + " \n\n";
    EXPECT_EQ(text.compare(title.size(), banner.size(), banner), 0) << text;
    std::vector<std::string> trace;
    for (const std::string& line : Lines(text.substr(title.size() + banner.size()))) {
        ASSERT_GT(line.size(), 11u) << line;
        EXPECT_EQ(line.substr(2, 1) + line.substr(5, 1) + line.substr(8, 3), ":. - ") << line;
        trace.push_back(line.substr(11));
    }
    EXPECT_EQ(trace, (std::vector<std::string>{
                         "The Kolvane/Pyxon File & Print Monitor is starting - please wait",
                         "Initialising monitored data - please wait",
                         "Starting components - please wait",
                         "The Kolvane/Pyxon File & Print Monitor is now running",
                         "Stopping the Service. Please wait ...",
                         "The Kolvane/Pyxon File & Print Monitor is shutting down",
                         "The Kolvane/Pyxon File & Print Monitor has now shut down",
                     }));
}

// The trace console as a pipe whose reader goes away (`kvPXUlvar /TRACEFULL | head -n 3`): while
// starting, with writes still to come, and once running, when nothing more is written until the stop.
// Either way the console is taken as closed: the service shuts down as at a stop, logs and records it,
// and the process ends by itself instead of dying of the broken pipe.
TEST_F(ServiceProcessTest, TraceConsoleWhoseReaderGoesShutsDownAndEnds) {
    struct Case {
        const char* name;
        const char* readUntil;  // the reader closes the pipe once this has come
    };
    for (const Case& c :
         {Case{"after the banner's first lines", "Kolvane/Pyxon (File & Print) Monitor Server"},
          Case{"once running", "The Kolvane/Pyxon File & Print Monitor is now running"}}) {
        SCOPED_TRACE(c.name);
        ::unlink((root / "logs/KVNPX.LOG").c_str());
        RunCommand(kvpxtest::BuiltProgram("tools/kvpxhost/kvPXHost") + " eventlog clear Application");
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const std::string program = Program();
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execl(program.c_str(), program.c_str(), "/TRACEFULL", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        std::string seen;
        ASSERT_TRUE(ReadUntil(out[0], seen, c.readUntil)) << seen;
        close(out[0]);
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const std::vector<std::string> messages = MainLogMessages();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), "---------------- Pyxon Monitor Shutdown Complete ----------------")
            << kvpxtest::ReadFile(root / "logs/KVNPX.LOG");
        const std::vector<std::string> events = Events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(),
                  "Information\tkvPXUlvar\t6\tThe Kolvane/Pyxon File & Print Monitor shut down successfully");
    }
}

// A restart of Windows ends the programs of the console too: a reboot response raised in the trace console
// ends the console's run with its normal shut-down, and the registered monitor then starts as the other
// automatic services do, so that one monitor runs on the host afterwards, not two.
TEST_F(ServiceProcessTest, ARebootResponseInTheTraceConsoleEndsTheConsoleBeforeTheServiceStarts) {
    ConfigureRebootResponse();
    Register();
    Open();
    platform::ScHandle spooler = platform::CreateService(
        manager_, "Spooler", "Print Spooler", platform::kServiceAllAccess, platform::kServiceWin32OwnProcess,
        platform::kServiceAutoStart, platform::kServiceErrorNormal, "/bin/sleep 100000");
    ASSERT_NE(spooler, nullptr);
    const std::string program = Program();
    int master = -1;
    pid_t console = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(console, 0);
    if (console == 0) {
        execl(program.c_str(), program.c_str(), "/trace", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    ASSERT_TRUE(ReadUntil(master, seen, "The Kolvane/Pyxon File & Print Monitor is now running")) << seen;
    // The response waits 30 s; the restart then ends the console's run as Ctrl+C does.
    bool ended = false;
    for (int i = 0; i < 12 && !ended; ++i)
        ended = ReadUntil(master, seen, "The Kolvane/Pyxon File & Print Monitor has now shut down");
    ASSERT_TRUE(ended) << seen;
    ReadUntil(master, seen, "");
    int status = -1;
    ASSERT_EQ(waitpid(console, &status, 0), console);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(seen.find("Stopping the Service. Please wait ..."), std::string::npos) << seen;

    platform::ServiceStatus st;
    uint32_t pid = 0;
    bool running = false;
    for (int i = 0; i < 1800 && !running; ++i) {
        running = platform::QueryServiceStatusEx(service_, &st, &pid) && pid != 0 &&
                  st.currentState == platform::kServiceRunning;
        if (!running) ::usleep(100000);
    }
    ASSERT_TRUE(running) << kvpxtest::ReadFile(root / "logs/KVNPX.LOG");
    EXPECT_EQ(MonitorsOnRoot(program, root.path()), std::vector<pid_t>{pid_t(pid)});
    EXPECT_EQ(Lines(kvpxtest::ReadFile(root / "reboots.log")).size(), 1u);
    ASSERT_TRUE(platform::QueryServiceStatus(spooler, &st));
    EXPECT_EQ(st.currentState, uint32_t(platform::kServiceRunning));
    platform::KillServiceProcess(spooler);
    platform::CloseServiceHandle(spooler);
}

}  // namespace
