#include "platform/service_manager.h"

#include <dirent.h>
#include <linux/sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/hostroot.h"
#include "platform/paths.h"
#include "platform/service_dispatcher.h"
#include "platform/service_internal.h"
#include "tests/support/testing.h"

namespace {

using namespace platform;
using kvpxtest::BuiltProgram;
using kvpxtest::ReadFile;

struct Closer {
    void operator()(ScHandle h) const { CloseServiceHandle(h); }
};
using Sc = std::unique_ptr<ScHandleObject, Closer>;

std::string Helper() {
    return BuiltProgram("tests/platform/kvpx_test_service");
}

Sc Manager(const std::string& machine = "") {
    return Sc(OpenSCManager(machine, kScManagerAllAccess));
}

Sc Create(ScHandle manager, const std::string& name, const std::string& commandLine,
          uint32_t startType = kServiceDemandStart) {
    return Sc(CreateService(manager, name, "", kServiceAllAccess, kServiceWin32OwnProcess, startType,
                            kServiceErrorNormal, commandLine));
}

ServiceStatus Status(ScHandle service) {
    ServiceStatus st;
    EXPECT_TRUE(QueryServiceStatus(service, &st)) << GetLastError();
    return st;
}

// Polls (real time: these are real processes) until the service shows the state.
bool WaitForState(ScHandle service, uint32_t state, int ms = 5000) {
    for (int waited = 0; waited < ms; waited += 20) {
        ServiceStatus st;
        if (QueryServiceStatus(service, &st) && st.currentState == state) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::vector<std::string> ControlSockets(const std::string& root) {
    std::vector<std::string> out;
    if (DIR* d = opendir((root + "/services").c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 4 && n.substr(n.size() - 4) == ".ctl") out.push_back(root + "/services/" + n);
        }
        closedir(d);
    }
    return out;
}

// Every test ends every service process it started, in its own root and in the extra roots it used.
class ServiceTest : public kvpxtest::HostTest {
  protected:
    void TearDown() override {
        std::vector<std::string> machines = {""};
        machines.insert(machines.end(), extraServers.begin(), extraServers.end());
        for (auto& machine : machines) {
            Sc m = Manager(machine);
            std::vector<ServiceEntry> all;
            if (!m || !EnumServicesStatus(m.get(), &all)) continue;
            for (auto& e : all) {
                Sc s(OpenService(m.get(), e.serviceName, kServiceAllAccess));
                if (s && e.processId) KillServiceProcess(s.get());
            }
        }
    }
    std::vector<std::string> extraServers;
};

// Opening a manager once opened and closed the database file itself, which drops every lock that this
// process holds on it; another process closing its connection then took itself for the last one and
// removed the WAL that the open handles still wrote to.
TEST_F(ServiceTest, AnotherManagerOpenedKeepsTheOpenHandlesWorking) {
    const std::string host = BuiltProgram("tools/kvpxhost/kvPXHost");
    Sc first = Manager();
    ASSERT_TRUE(first);
    ASSERT_TRUE(Create(first.get(), "Before", "/bin/sleep 100"));
    for (int round = 0; round < 3; ++round) {
        Sc second = Manager();
        ASSERT_TRUE(second);
        ASSERT_EQ(kvpxtest::RunShell(host + " svc list >/dev/null"), 0);
        const std::string name = "After" + std::to_string(round);
        ASSERT_TRUE(Create(first.get(), name, "/bin/sleep 100")) << GetLastError();
        ASSERT_EQ(kvpxtest::RunShell(host + " svc list | grep -q '^" + name + "'"), 0) << name;
    }
}

size_t OpenDescriptors() {
    size_t count = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++count;
        closedir(d);
    }
    return count;
}

// Connections let go are kept for the next manager opened on the same file, a few at most, and never
// once the file was replaced.
TEST_F(ServiceTest, AConnectionKeptForTheNextManagerNeverOutlivesItsFile) {
    {
        Sc m = Manager();
        ASSERT_TRUE(m);
        ASSERT_TRUE(Create(m.get(), "Old", "/bin/sleep 100"));
    }
    // Many managers at once and one after the other: the kept connections stay few, the descriptors as
    // many after the twentieth round as after the first.
    size_t afterFirst = 0;
    for (int round = 0; round < 20; ++round) {
        if (round == 1) afterFirst = OpenDescriptors();
        std::vector<Sc> managers;
        for (int i = 0; i < 20; ++i) {
            managers.push_back(Manager());
            ASSERT_TRUE(managers.back());
            Sc old(OpenService(managers.back().get(), "Old", kServiceQueryStatus));
            ASSERT_TRUE(old);
        }
    }
    EXPECT_EQ(OpenDescriptors(), afterFirst);

    for (const char* file : {"services.db", "services.db-wal", "services.db-shm"})
        ::unlink((root / file).c_str());
    Sc m = Manager();
    ASSERT_TRUE(m);
    EXPECT_FALSE(OpenService(m.get(), "Old", kServiceQueryStatus));
    EXPECT_EQ(GetLastError(), kErrorServiceDoesNotExist);
    ASSERT_TRUE(Create(m.get(), "New", "/bin/sleep 100"));
    const std::string host = BuiltProgram("tools/kvpxhost/kvPXHost");
    EXPECT_EQ(kvpxtest::RunShell(host + " svc list | grep -q '^New'"), 0);
}

// Looks outside a transaction are answered from rows kept since the last commit: what another process
// or another connection commits is seen at the next look all the same.
TEST_F(ServiceTest, KeptRowsNeverHideACommitOfAnotherProcessOrConnection) {
    const std::string host = BuiltProgram("tools/kvpxhost/kvPXHost");
    Sc m = Manager();
    ASSERT_TRUE(m);
    ASSERT_TRUE(Create(m.get(), "Watched", "/bin/sleep 100"));
    Sc watched(OpenService(m.get(), "Watched", kServiceQueryStatus));
    ASSERT_TRUE(watched);
    ServiceStatus status;
    // Twice: the second look is the kept one.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(QueryServiceStatus(watched.get(), &status));
        EXPECT_EQ(status.currentState, kServiceStopped);
    }
    auto stateBecomes = [&](uint32_t state) {
        for (int i = 0; i < 1000; ++i) {
            if (!QueryServiceStatus(watched.get(), &status)) return false;
            if (status.currentState == state) return true;
            usleep(10000);
        }
        return false;
    };
    ASSERT_EQ(kvpxtest::RunShell(host + " svc start Watched >/dev/null"), 0);
    EXPECT_TRUE(stateBecomes(kServiceRunning));
    ASSERT_EQ(kvpxtest::RunShell(host + " svc stop Watched >/dev/null"), 0);
    EXPECT_TRUE(stateBecomes(kServiceStopped));

    // This connection's own commit, then another connection's: the service is gone for this one too.
    EXPECT_TRUE(ChangeServiceDescription(watched.get(), "kept"));
    Sc again(OpenService(m.get(), "WATCHED", kServiceQueryStatus));
    EXPECT_TRUE(again);
    {
        Sc other = Manager();
        ASSERT_TRUE(other);
        Sc doomed(OpenService(other.get(), "Watched", kServiceAllAccess));
        ASSERT_TRUE(doomed);
        ASSERT_TRUE(DeleteService(doomed.get()));
    }
    EXPECT_FALSE(OpenService(m.get(), "Watched", kServiceQueryStatus));
    EXPECT_EQ(GetLastError(), kErrorServiceDoesNotExist);
    EXPECT_FALSE(QueryServiceStatus(watched.get(), &status));
    EXPECT_EQ(GetLastError(), kErrorServiceDoesNotExist);
}

// Within a look scope (one page listing many services) the commit header is taken once: the kept rows
// answer, but each look still probes the service's process, so a process that died during the scope is
// seen; what another process committed meanwhile is seen from the next scope on.
TEST_F(ServiceTest, ALookScopeStillSeesEachProcessAndTheNextScopeSeesNewCommits) {
    const std::string host = BuiltProgram("tools/kvpxhost/kvPXHost");
    Sc m = Manager();
    ASSERT_TRUE(m);
    ASSERT_TRUE(Create(m.get(), "First", "/bin/sleep 100000"));
    ASSERT_TRUE(Create(m.get(), "Second", "/bin/sleep 100000"));
    Sc first(OpenService(m.get(), "First", kServiceAllAccess));
    Sc second(OpenService(m.get(), "Second", kServiceAllAccess));
    ASSERT_TRUE(second);
    ASSERT_TRUE(StartService(first.get()));
    ASSERT_TRUE(WaitForState(first.get(), kServiceRunning));
    uint32_t pid = 0;
    ServiceStatus status;
    {
        ServiceLookScope looks;
        ASSERT_TRUE(QueryServiceStatusEx(first.get(), &status, &pid));
        EXPECT_EQ(status.currentState, kServiceRunning);
        ASSERT_GT(pid, 0u);
        ASSERT_TRUE(QueryServiceStatus(second.get(), &status));
        EXPECT_EQ(status.currentState, kServiceStopped);
        // Another process starts the second service; this scope took its header before.
        ASSERT_EQ(kvpxtest::RunShell(host + " svc start Second >/dev/null"), 0);
        ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
        bool seenGone = false;
        for (int i = 0; i < 500 && !seenGone; ++i) {
            Sc again(OpenService(m.get(), "First", kServiceQueryStatus));
            ASSERT_TRUE(again);
            ASSERT_TRUE(QueryServiceStatus(again.get(), &status));
            seenGone = status.currentState == kServiceStopped;
            if (!seenGone) usleep(10000);
        }
        EXPECT_TRUE(seenGone);
    }
    EXPECT_TRUE(WaitForState(second.get(), kServiceRunning));
    ASSERT_TRUE(ControlService(second.get(), kServiceControlStop, &status));
    EXPECT_TRUE(WaitForState(second.get(), kServiceStopped));
}

TEST_F(ServiceTest, CreateOpenDescribeAndDeleteWithThePlatformsErrors) {
    Sc m = Manager();
    ASSERT_TRUE(m) << GetLastError();
    Sc created = Create(m.get(), "Spooler", "/bin/sleep 1000");
    ASSERT_TRUE(created) << GetLastError();

    EXPECT_FALSE(Create(m.get(), "SPOOLER", "/bin/true"));
    EXPECT_EQ(GetLastError(), kErrorServiceExists);
    EXPECT_FALSE(OpenService(m.get(), "NoSuchService", kServiceAllAccess));
    EXPECT_EQ(GetLastError(), kErrorServiceDoesNotExist);
    for (const char* bad : {"", "a/b", "a\\b"}) {
        EXPECT_FALSE(Create(m.get(), bad, "/bin/true")) << bad;
        EXPECT_EQ(GetLastError(), kErrorInvalidName) << bad;
    }

    // Names match without regard to case and keep their case.
    Sc opened(OpenService(m.get(), "spooler", kServiceQueryStatus));
    ASSERT_TRUE(opened);
    ASSERT_TRUE(ChangeServiceDescription(opened.get(), "Queues print jobs"));
    ServiceConfig config;
    ASSERT_TRUE(QueryServiceConfig(created.get(), &config));
    EXPECT_EQ(config.serviceName, "Spooler");
    EXPECT_EQ(config.displayName, "Spooler");
    EXPECT_EQ(config.description, "Queues print jobs");
    EXPECT_EQ(config.binaryPathName, "/bin/sleep 1000");
    EXPECT_EQ(config.account, "LocalSystem");
    EXPECT_EQ(config.startType, kServiceDemandStart);

    ServiceStatus st = Status(opened.get());
    EXPECT_EQ(st.currentState, kServiceStopped);
    EXPECT_EQ(st.serviceType, kServiceWin32OwnProcess);
    EXPECT_FALSE(ControlService(opened.get(), kServiceControlStop, &st));
    EXPECT_EQ(GetLastError(), kErrorServiceNotActive);

    std::vector<ServiceEntry> all;
    ASSERT_TRUE(EnumServicesStatus(m.get(), &all));
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].serviceName, "Spooler");

    // A stopped service goes at once; handles to it then find nothing.
    ASSERT_TRUE(DeleteService(opened.get()));
    EXPECT_FALSE(OpenService(m.get(), "Spooler", kServiceAllAccess));
    EXPECT_EQ(GetLastError(), kErrorServiceDoesNotExist);
    EXPECT_FALSE(QueryServiceStatus(created.get(), &st));
    EXPECT_EQ(GetLastError(), kErrorServiceDoesNotExist);
    EXPECT_TRUE(Create(m.get(), "Spooler", "/bin/sleep 1000"));

    EXPECT_FALSE(QueryServiceStatus(m.get(), &st));  // a manager handle is not a service handle
    EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
}

TEST_F(ServiceTest, DispatcherOutsideAManagerStartedProcessFails1063) {
    ServiceTableEntry table[] = {{"Forged", [](uint32_t, char**) {}}, {nullptr, nullptr}};
    unsetenv("KVPX_SERVICE_NAME");
    EXPECT_FALSE(StartServiceCtrlDispatcher(table));
    EXPECT_EQ(GetLastError(), kErrorFailedServiceControllerConnect);
    EXPECT_FALSE(RegisterServiceCtrlHandler("Forged", [](uint32_t) {}));
    EXPECT_EQ(GetLastError(), kErrorFailedServiceControllerConnect);

    // The marker alone is not enough: the manager must have started this very process.
    Sc m = Manager();
    ASSERT_TRUE(Create(m.get(), "Forged", Helper()));
    setenv("KVPX_SERVICE_NAME", "Forged", 1);
    EXPECT_FALSE(StartServiceCtrlDispatcher(table));
    EXPECT_EQ(GetLastError(), kErrorFailedServiceControllerConnect);
    unsetenv("KVPX_SERVICE_NAME");
}

std::vector<std::pair<uint32_t, uint32_t>> StatesAndCheckPoints(ScHandle service, const std::string& source) {
    std::vector<ServiceStatusReport> reports;
    EXPECT_TRUE(QueryServiceStatusHistory(service, &reports));
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (auto& r : reports) {
        if (source.empty() || r.source == source)
            out.emplace_back(r.status.currentState, r.status.checkPoint);
    }
    return out;
}

TEST_F(ServiceTest, TestServiceReportsThroughTheDispatcher) {
    Sc m = Manager();
    Sc svc = Create(m.get(), "Reporter", "\"" + Helper() + "\" \"two words\" a\\\"b");
    ASSERT_TRUE(svc);
    ASSERT_TRUE(StartService(svc.get(), {"alpha"})) << GetLastError();
    EXPECT_FALSE(StartService(svc.get()));
    EXPECT_EQ(GetLastError(), kErrorServiceAlreadyRunning);
    ASSERT_TRUE(WaitForState(svc.get(), kServiceRunning));

    // The command line was split by the Windows rules; the service procedure got the service's name and
    // the start arguments; the root came along and the start marker did not reach further.
    std::string info = ReadFile(root / "helper-Reporter.txt");
    EXPECT_NE(info.find("main:two words|a\"b\n"), std::string::npos) << info;
    EXPECT_NE(info.find("service:Reporter|alpha\n"), std::string::npos) << info;
    EXPECT_NE(info.find("marker:unset\n"), std::string::npos) << info;
    EXPECT_NE(info.find("root:" + root.path() + "\n"), std::string::npos) << info;

    ServiceStatus st;
    uint32_t pid = 0;
    ASSERT_TRUE(QueryServiceStatusEx(svc.get(), &st, &pid));
    EXPECT_GT(pid, 0u);
    EXPECT_EQ(st.controlsAccepted, kServiceAcceptStop | kServiceAcceptShutdown);
    EXPECT_FALSE(ControlService(svc.get(), kServiceControlPause, &st));
    EXPECT_EQ(GetLastError(), kErrorInvalidServiceControl);
    EXPECT_FALSE(ControlService(svc.get(), 77, &st));
    EXPECT_EQ(GetLastError(), kErrorInvalidServiceControl);

    ASSERT_EQ(ControlSockets(root.path()).size(), 1u);
    ASSERT_TRUE(ControlService(svc.get(), kServiceControlStop, &st)) << GetLastError();
    EXPECT_TRUE(st.currentState == kServiceStopPending || st.currentState == kServiceStopped);
    ASSERT_TRUE(WaitForState(svc.get(), kServiceStopped));
    EXPECT_EQ(Status(svc.get()).win32ExitCode, 0u);
    EXPECT_FALSE(ControlService(svc.get(), kServiceControlStop, &st));
    EXPECT_EQ(GetLastError(), kErrorServiceNotActive);

    using P = std::pair<uint32_t, uint32_t>;
    std::vector<P> expected = {P{2, 1}, P{2, 2}, P{2, 3}, P{4, 0}, P{3, 4}, P{3, 5}, P{1, 0}};
    EXPECT_EQ(StatesAndCheckPoints(svc.get(), ""), expected);
    for (int i = 0; i < 50 && !ControlSockets(root.path()).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(ControlSockets(root.path()).empty());

    // Pause and continue reach a service that accepts them.
    Sc pausable = Create(m.get(), "Pausable", "\"" + Helper() + "\" --pausable");
    ASSERT_TRUE(StartService(pausable.get()));
    ASSERT_TRUE(WaitForState(pausable.get(), kServiceRunning));
    ASSERT_TRUE(ControlService(pausable.get(), kServiceControlPause, &st)) << GetLastError();
    EXPECT_EQ(st.currentState, kServicePaused);
    ASSERT_TRUE(ControlService(pausable.get(), kServiceControlContinue, &st));
    EXPECT_EQ(st.currentState, kServiceRunning);
    ASSERT_TRUE(ControlService(pausable.get(), kServiceControlStop, &st));
    EXPECT_TRUE(WaitForState(pausable.get(), kServiceStopped));
}

// A service that reaches its dispatcher only after the attach window is taken for a plain program, and a
// stop then goes to it by signal. Once that stop was asked, the late dispatcher must not start the
// service's work: it could never be asked for its shut-down.
TEST_F(ServiceTest, ALateDispatcherAfterAPlainStopDoesNotStartTheService) {
    Sc m = Manager();
    const std::string late = root / "late";
    Sc svc = Create(m.get(), "Reporter", "\"" + Helper() + "\" --late " + late);
    ASSERT_TRUE(StartService(svc.get()));
    ASSERT_EQ(Status(svc.get()).currentState, kServiceRunning);  // taken for a plain program
    ServiceStatus st;
    std::thread stopper([&] { ControlService(svc.get(), kServiceControlStop, &st); });
    ASSERT_TRUE(WaitForState(svc.get(), kServiceStopPending, 60000));
    ASSERT_TRUE(kvpxtest::WriteFile(late, ""));
    for (int i = 0; i < 6000 && ReadFile(late + ".result").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadFile(late + ".result"), std::to_string(kErrorFailedServiceControllerConnect) + "\n");
    stopper.join();
    EXPECT_TRUE(WaitForState(svc.get(), kServiceStopped, 60000));
    EXPECT_EQ(ReadFile(root / "helper-Reporter.txt"), "") << "the service's work began";
}

TEST_F(ServiceTest, KillMakesTheServiceStoppedAndItStartsAgain) {
    Sc m = Manager();
    Sc svc = Create(m.get(), "Reporter", Helper());
    ASSERT_TRUE(StartService(svc.get()));
    ASSERT_TRUE(WaitForState(svc.get(), kServiceRunning));
    uint32_t pid = 0;
    ServiceStatus st;
    ASSERT_TRUE(QueryServiceStatusEx(svc.get(), &st, &pid));

    ASSERT_TRUE(KillServiceProcess(svc.get()));
    st = Status(svc.get());
    EXPECT_EQ(st.currentState, kServiceStopped);
    EXPECT_EQ(st.win32ExitCode, kErrorProcessAborted);
    std::vector<ServiceStatusReport> reports;
    ASSERT_TRUE(QueryServiceStatusHistory(svc.get(), &reports));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().source, "manager");
    EXPECT_EQ(reports.back().status.currentState, kServiceStopped);
    EXPECT_EQ(reports.back().processId, pid);
    EXPECT_FALSE(KillServiceProcess(svc.get()));
    EXPECT_EQ(GetLastError(), kErrorServiceNotActive);

    ASSERT_TRUE(StartService(svc.get())) << GetLastError();
    EXPECT_TRUE(WaitForState(svc.get(), kServiceRunning));
    ASSERT_TRUE(ControlService(svc.get(), kServiceControlStop, &st));
    EXPECT_TRUE(WaitForState(svc.get(), kServiceStopped));
}

TEST_F(ServiceTest, PlainProgramRunsPausesResumesAndStops) {
    Sc m = Manager();
    ASSERT_TRUE(Create(m.get(), "Spooler", "/bin/sleep 1000"));
    Sc svc(OpenService(m.get(), "SPOOLER", kServiceAllAccess));
    ASSERT_TRUE(svc);
    ASSERT_TRUE(StartService(svc.get())) << GetLastError();
    ServiceStatus st;
    uint32_t pid = 0;
    ASSERT_TRUE(QueryServiceStatusEx(svc.get(), &st, &pid));
    EXPECT_EQ(st.currentState, kServiceRunning);
    EXPECT_EQ(ReadFile("/proc/" + std::to_string(pid) + "/comm"), "sleep\n");

    ASSERT_TRUE(SuspendServiceProcess(svc.get()));
    EXPECT_EQ(Status(svc.get()).currentState, kServicePaused);
    ASSERT_TRUE(ResumeServiceProcess(svc.get()));
    EXPECT_EQ(Status(svc.get()).currentState, kServiceRunning);
    ASSERT_TRUE(ControlService(svc.get(), kServiceControlPause, &st));
    EXPECT_EQ(st.currentState, kServicePaused);
    ASSERT_TRUE(ControlService(svc.get(), kServiceControlContinue, &st));
    EXPECT_EQ(st.currentState, kServiceRunning);

    ASSERT_TRUE(ControlService(svc.get(), kServiceControlStop, &st)) << GetLastError();
    EXPECT_EQ(st.currentState, kServiceStopped);
    EXPECT_EQ(st.win32ExitCode, 0u);
    EXPECT_EQ(svcinternal::ProbeProcess(pid_t(pid), 0), svcinternal::ProcessState::kGone);
    using P = std::pair<uint32_t, uint32_t>;
    std::vector<P> expected = {P{4, 0}, P{3, 0}, P{1, 0}};
    EXPECT_EQ(StatesAndCheckPoints(svc.get(), "manager"), expected);
}

// A child of the test that waits for signals; pid 0 when it cannot be made.
pid_t Sleeper() {
    const pid_t pid = fork();
    if (pid == 0) {
        for (;;) pause();
    }
    return pid < 0 ? 0 : pid;
}

void EndChild(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

using svcinternal::ProbeProcess;
using svcinternal::ProcessState;

// Polls (real time) until the probe shows the state: the kernel continues a process a moment after SIGCONT.
bool WaitForProbe(pid_t pid, uint64_t start, ProcessState state) {
    for (int i = 0; i < 500; ++i) {
        if (ProbeProcess(pid, start) == state) return true;
        usleep(10000);
    }
    return ProbeProcess(pid, start) == state;
}

// What became of a process between two looks is seen by the very next look, after looks that keep what
// they read of it.
TEST_F(ServiceTest, TheNextProbeSeesWhatBecameOfTheProcessSinceTheLastOne) {
    struct Case {
        const char* what;
        void (*act)(pid_t);
        ProcessState next;
    } cases[] = {
        {"nothing", [](pid_t) {}, ProcessState::kRunning},
        {"stopped",
         [](pid_t pid) {
             ::kill(pid, SIGSTOP);
             waitpid(pid, nullptr, WUNTRACED);  // returns once it is stopped
         },
         ProcessState::kStopped},
        {"killed, not yet reaped",
         [](pid_t pid) {
             ::kill(pid, SIGKILL);
             siginfo_t info{};
             waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT);  // a zombie now
         },
         ProcessState::kGone},
        {"killed and reaped",
         [](pid_t pid) {
             ::kill(pid, SIGKILL);
             waitpid(pid, nullptr, 0);
         },
         ProcessState::kGone},
        {"stopped, then killed",
         [](pid_t pid) {
             ::kill(pid, SIGSTOP);
             waitpid(pid, nullptr, WUNTRACED);
             ::kill(pid, SIGKILL);
             waitpid(pid, nullptr, 0);
         },
         ProcessState::kGone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const pid_t pid = Sleeper();
        ASSERT_GT(pid, 0);
        const uint64_t start = svcinternal::ProcessStartTime(pid);
        EXPECT_NE(start, 0u);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(ProbeProcess(pid, start), ProcessState::kRunning);
        EXPECT_EQ(ProbeProcess(pid, start + 1), ProcessState::kGone);  // another process's start time
        c.act(pid);
        EXPECT_EQ(ProbeProcess(pid, start), c.next);
        EXPECT_EQ(ProbeProcess(pid, start), c.next);
        EXPECT_EQ(ProbeProcess(pid, 0), c.next);
        EndChild(pid);
        EXPECT_EQ(ProbeProcess(pid, start), ProcessState::kGone);
    }
}

TEST_F(ServiceTest, AProbedProcessThatIsContinuedReadsAsRunningAgain) {
    const pid_t pid = Sleeper();
    ASSERT_GT(pid, 0);
    const uint64_t start = svcinternal::ProcessStartTime(pid);
    for (int round = 0; round < 3; ++round) {
        ::kill(pid, SIGSTOP);
        waitpid(pid, nullptr, WUNTRACED);
        EXPECT_EQ(ProbeProcess(pid, start), ProcessState::kStopped);
        ::kill(pid, SIGCONT);
        EXPECT_TRUE(WaitForProbe(pid, start, ProcessState::kRunning));
    }
    EndChild(pid);
}

// A pid that the kernel gives to a new process after the probed one ended reads as gone for the old
// process's start time and as the new process for its own.
TEST_F(ServiceTest, APidTakenAgainByAnotherProcessReadsAsGoneForTheFirst) {
    const pid_t pid = Sleeper();
    ASSERT_GT(pid, 0);
    const uint64_t start = svcinternal::ProcessStartTime(pid);
    EXPECT_EQ(ProbeProcess(pid, start), ProcessState::kRunning);
    EXPECT_EQ(ProbeProcess(pid, start), ProcessState::kRunning);
    EndChild(pid);
    usleep(50000);  // the new process's start time (in clock ticks) differs from the first one's
    // The same pid again: clone3 with set_tid, which needs the right to choose pids.
    clone_args args{};
    pid_t wanted = pid;
    args.exit_signal = SIGCHLD;
    args.set_tid = reinterpret_cast<uint64_t>(&wanted);
    args.set_tid_size = 1;
    const long again = syscall(SYS_clone3, &args, sizeof args);
    if (again == 0) {
        for (;;) pause();
    }
    if (again < 0) GTEST_SKIP() << "cannot choose a pid here (errno " << errno << ")";
    struct Ender {
        pid_t pid;
        ~Ender() { EndChild(pid); }
    } ender{pid_t(again)};
    ASSERT_EQ(again, long(pid));
    const uint64_t startAgain = svcinternal::ProcessStartTime(pid);
    ASSERT_NE(startAgain, 0u);
    ASSERT_NE(startAgain, start);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ProbeProcess(pid, start), ProcessState::kGone);
        EXPECT_EQ(ProbeProcess(pid, startAgain), ProcessState::kRunning);
    }
    EndChild(pid);
    ender.pid = 0;
    EXPECT_EQ(ProbeProcess(pid, startAgain), ProcessState::kGone);
}

// More processes than the probe keeps descriptors for, looked at in turn: each look is still right.
TEST_F(ServiceTest, ProbesOfManyProcessesInTurnEachSeeTheirOwn) {
    std::vector<pid_t> pids;
    std::vector<uint64_t> starts;
    for (int i = 0; i < 160; ++i) {
        const pid_t pid = Sleeper();
        ASSERT_GT(pid, 0);
        pids.push_back(pid);
        starts.push_back(svcinternal::ProcessStartTime(pid));
    }
    for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < pids.size(); ++i)
            EXPECT_EQ(ProbeProcess(pids[i], starts[i]), ProcessState::kRunning);
    for (size_t i = 0; i < pids.size(); i += 3) EndChild(pids[i]);
    for (size_t i = 1; i < pids.size(); i += 3) {
        ::kill(pids[i], SIGSTOP);
        waitpid(pids[i], nullptr, WUNTRACED);
    }
    for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < pids.size(); ++i) {
            const ProcessState expected = i % 3 == 0   ? ProcessState::kGone
                                          : i % 3 == 1 ? ProcessState::kStopped
                                                       : ProcessState::kRunning;
            EXPECT_EQ(ProbeProcess(pids[i], starts[i]), expected) << i;
        }
    for (size_t i = 0; i < pids.size(); ++i)
        if (i % 3 != 0) EndChild(pids[i]);
}

// The look by name without a handle answers as OpenService and QueryServiceStatus do, at each step of a
// service's life.
TEST_F(ServiceTest, AStatusLookByNameAnswersAsOpeningAndQueryingDo) {
    Sc m = Manager();
    ASSERT_TRUE(m);
    ASSERT_TRUE(Create(m.get(), "Looked", "/bin/sleep 100000"));
    Sc svc(OpenService(m.get(), "Looked", kServiceAllAccess));
    ASSERT_TRUE(svc);
    // What the handle way gives: opened, and the state (or the error when it cannot be opened).
    auto byHandle = [&](const std::string& name, uint32_t& state) {
        Sc s(OpenService(m.get(), name, kServiceQueryStatus));
        if (!s) {
            state = GetLastError();
            return false;
        }
        ServiceStatus st;
        EXPECT_TRUE(QueryServiceStatus(s.get(), &st));
        state = st.currentState;
        return true;
    };
    auto same = [&](const std::string& name, bool opens, uint32_t stateOrError) {
        SCOPED_TRACE(name);
        ServiceStatus st;
        bool queried = false;
        const bool opened = QueryServiceStatusByName(m.get(), name, &st, &queried);
        EXPECT_EQ(opened, opens);
        EXPECT_EQ(opened ? st.currentState : GetLastError(), stateOrError);
        if (opened) {
            EXPECT_TRUE(queried);
        }
        uint32_t handleState = 0;
        EXPECT_EQ(byHandle(name, handleState), opens);
        EXPECT_EQ(handleState, stateOrError);
    };
    same("Looked", true, kServiceStopped);
    same("LOOKED", true, kServiceStopped);
    same("Nobody", false, kErrorServiceDoesNotExist);
    ASSERT_TRUE(StartService(svc.get()));
    ASSERT_TRUE(WaitForState(svc.get(), kServiceRunning));
    same("Looked", true, kServiceRunning);
    ASSERT_TRUE(SuspendServiceProcess(svc.get()));
    same("Looked", true, kServicePaused);
    ASSERT_TRUE(ResumeServiceProcess(svc.get()));
    same("Looked", true, kServiceRunning);
    uint32_t pid = 0;
    ServiceStatus st;
    ASSERT_TRUE(QueryServiceStatusEx(svc.get(), &st, &pid));
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    // The manager is not the process's parent: it is gone once init has reaped it.
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        bool queried = false;
        gone =
            QueryServiceStatusByName(m.get(), "Looked", &st, &queried) && st.currentState == kServiceStopped;
        if (!gone) usleep(10000);
    }
    EXPECT_TRUE(gone);
    same("Looked", true, kServiceStopped);
    // Marked for deletion while running: removed by the look that finds it stopped.
    ASSERT_TRUE(StartService(svc.get()));
    ASSERT_TRUE(WaitForState(svc.get(), kServiceRunning));
    ASSERT_TRUE(DeleteService(svc.get()));
    ASSERT_TRUE(KillServiceProcess(svc.get()));
    ServiceStatus none;
    bool queried = false;
    EXPECT_FALSE(QueryServiceStatusByName(m.get(), "Looked", &none, &queried));
    EXPECT_EQ(GetLastError(), kErrorServiceDoesNotExist);
    same("Looked", false, kErrorServiceDoesNotExist);
    EXPECT_FALSE(QueryServiceStatusByName(svc.get(), "Looked", &none, &queried));
    EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
}

TEST_F(ServiceTest, AProgramGivenWithADriveLetterRunsThroughTheDriveMap) {
    ASSERT_TRUE(platform::MapDrive("S:", "/bin"));
    Sc m = Manager();
    ASSERT_TRUE(Create(m.get(), "Spooler", "S:\\sleep 1000"));
    Sc svc(OpenService(m.get(), "Spooler", kServiceAllAccess));
    ASSERT_TRUE(StartService(svc.get())) << GetLastError();
    ServiceStatus st;
    uint32_t pid = 0;
    ASSERT_TRUE(QueryServiceStatusEx(svc.get(), &st, &pid));
    EXPECT_EQ(ReadFile("/proc/" + std::to_string(pid) + "/comm"), "sleep\n");
    ASSERT_TRUE(ControlService(svc.get(), kServiceControlStop, &st)) << GetLastError();
    EXPECT_EQ(st.currentState, kServiceStopped);
}

TEST_F(ServiceTest, PlainProgramThatIgnoresTheStopIsKilledAfterTheGraceTime) {
    Sc m = Manager();
    Sc svc = Create(m.get(), "Stubborn", "/bin/sh -c \"trap '' TERM; while :; do sleep 1; done\"");
    ASSERT_TRUE(StartService(svc.get())) << GetLastError();
    ASSERT_EQ(Status(svc.get()).currentState, kServiceRunning);
    ScopedFakeClock clock;  // the grace time passes at once
    ServiceStatus st;
    ASSERT_TRUE(ControlService(svc.get(), kServiceControlStop, &st));
    EXPECT_EQ(st.currentState, kServiceStopped);
}

TEST_F(ServiceTest, DeletingARunningServiceTakesEffectWhenItStops) {
    Sc m = Manager();
    Sc svc = Create(m.get(), "Spooler", "/bin/sleep 1000");
    ASSERT_TRUE(StartService(svc.get()));
    ASSERT_TRUE(DeleteService(svc.get()));
    ServiceConfig config;
    ASSERT_TRUE(QueryServiceConfig(svc.get(), &config));
    EXPECT_TRUE(config.deletePending);
    EXPECT_FALSE(DeleteService(svc.get()));
    EXPECT_EQ(GetLastError(), kErrorServiceMarkedForDelete);
    EXPECT_FALSE(Create(m.get(), "spooler", "/bin/true"));
    EXPECT_EQ(GetLastError(), kErrorServiceMarkedForDelete);
    EXPECT_EQ(Status(svc.get()).currentState, kServiceRunning);

    ServiceStatus st;
    ASSERT_TRUE(ControlService(svc.get(), kServiceControlStop, &st));
    EXPECT_FALSE(OpenService(m.get(), "Spooler", kServiceAllAccess));
    EXPECT_EQ(GetLastError(), kErrorServiceDoesNotExist);
    EXPECT_TRUE(Create(m.get(), "Spooler", "/bin/sleep 1000"));
}

TEST_F(ServiceTest, StartsThatCannotRunFailWithTheReason) {
    Sc m = Manager();
    std::string notExecutable = root / "data.txt";
    ASSERT_TRUE(kvpxtest::WriteFile(notExecutable, "text"));
    chmod(notExecutable.c_str(), 0644);
    struct Case {
        const char* name;
        const char* commandLine;
        uint32_t startType;
        uint32_t error;
    } cases[] = {
        {"Missing", "/no/such/program --x", kServiceDemandStart, kErrorFileNotFound},
        {"NotOnPath", "no-such-program-anywhere", kServiceDemandStart, kErrorFileNotFound},
        {"NotExecutable", notExecutable.c_str(), kServiceDemandStart, kErrorAccessDenied},
        {"Disabled", "/bin/sleep 1000", kServiceDisabled, kErrorServiceDisabled},
    };
    for (auto& c : cases) {
        Sc svc = Create(m.get(), c.name, c.commandLine, c.startType);
        ASSERT_TRUE(svc) << c.name;
        EXPECT_FALSE(StartService(svc.get())) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
        EXPECT_EQ(Status(svc.get()).currentState, kServiceStopped) << c.name;
    }
}

TEST_F(ServiceTest, AMappedServersManagerAddressesThatRootsServices) {
    std::string fs2 = root / "fs2";
    ASSERT_EQ(mkdir(fs2.c_str(), 0700), 0);
    ASSERT_TRUE(SetServerRoot("FS2", fs2));
    extraServers.push_back("FS2");

    Sc remote = Manager("\\\\fs2");
    ASSERT_TRUE(remote) << GetLastError();
    Sc svc = Create(remote.get(), "Reporter", Helper());
    ASSERT_TRUE(svc);
    ASSERT_TRUE(StartService(svc.get())) << GetLastError();
    ASSERT_TRUE(WaitForState(svc.get(), kServiceRunning));
    EXPECT_NE(ReadFile(fs2 + "/helper-Reporter.txt").find("root:" + fs2 + "\n"), std::string::npos);
    EXPECT_EQ(ControlSockets(fs2).size(), 1u);

    Sc local = Manager();
    EXPECT_FALSE(OpenService(local.get(), "Reporter", kServiceAllAccess));
    EXPECT_EQ(GetLastError(), kErrorServiceDoesNotExist);
    EXPECT_FALSE(Manager("NOSUCHSERVER"));
    EXPECT_EQ(GetLastError(), kErrorRpcServerUnavailable);

    ServiceStatus st;
    ASSERT_TRUE(ControlService(svc.get(), kServiceControlStop, &st));
    EXPECT_TRUE(WaitForState(svc.get(), kServiceStopped));
}

TEST_F(ServiceTest, ControlSocketIsPrivateToItsOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    Sc m = Manager();
    Sc svc = Create(m.get(), "Reporter", Helper());
    ASSERT_TRUE(StartService(svc.get()));
    ASSERT_TRUE(WaitForState(svc.get(), kServiceRunning));
    auto sockets = ControlSockets(root.path());
    ASSERT_EQ(sockets.size(), 1u);
    struct stat sst {};
    ASSERT_EQ(stat(sockets[0].c_str(), &sst), 0);
    EXPECT_TRUE(S_ISSOCK(sst.st_mode));
    EXPECT_EQ(sst.st_mode & 0777, 0600u);

    std::string connect = Helper() + " connect " + sockets[0];
    std::string asNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups " + connect;
    EXPECT_EQ(kvpxtest::RunShell(connect), 0);  // the owner is answered
    // Open the directories so that only the socket's own protection is left: the connection is refused.
    ASSERT_EQ(chmod(root.path().c_str(), 0711), 0);
    ASSERT_EQ(chmod((root / "services").c_str(), 0711), 0);
    EXPECT_EQ(kvpxtest::RunShell(asNobody), 1);
    // Even through an opened socket the service refuses a caller of another user.
    ASSERT_EQ(chmod(sockets[0].c_str(), 0666), 0);
    EXPECT_EQ(kvpxtest::RunShell(asNobody), 2);
    chmod(sockets[0].c_str(), 0600);
    chmod((root / "services").c_str(), 0700);
    chmod(root.path().c_str(), 0700);

    ServiceStatus st;
    ASSERT_TRUE(ControlService(svc.get(), kServiceControlStop, &st));
    EXPECT_TRUE(WaitForState(svc.get(), kServiceStopped));
}

}  // namespace
