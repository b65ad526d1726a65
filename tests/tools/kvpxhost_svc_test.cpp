/*
 * Runs the kvPXHost svc subcommand as a separate process through the shell and checks its exit
 * codes, standard output and error text across a service's life: create, duplicate create, start,
 * pause, resume, stop, kill, history and delete. Each check goes through Svc, which runs one
 * command with its streams redirected into files under the test's root and reads them back.
 * WaitForStatus polls status where the test must wait for a state the service program reports
 * itself. TearDown enumerates every service the manager knows and kills each one that still has a
 * process, so a failed test leaves no running child behind.
 */
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/service_manager.h"
#include "tests/support/testing.h"

namespace {

using kvpxtest::BuiltProgram;
using kvpxtest::ReadFile;

// Exit status of one command as RunShell returns it, with the text captured from its standard
// output and standard error.
struct Result {
    int code;
    std::string out;
    std::string err;
};

// Fixture on top of HostTest, whose root gives each test its own directory for captured output and
// service state.
class SvcCommandTest : public kvpxtest::HostTest {
  protected:
    // Runs "kvPXHost svc ARGS" (ARGS already quoted for the shell).
    Result Svc(const std::string& args) {
        // Both streams go to fixed files in the root, so each call overwrites the previous call's
        // output and calls must not overlap.
        std::string out = root / "out.txt", err = root / "err.txt";
        // The exit code the tests compare (0 on success, 1 for a refused operation, 2 for bad
        // usage) is the value RunShell returns for this shell line.
        int code = kvpxtest::RunShell(BuiltProgram("tools/kvpxhost/kvPXHost") + " svc " + args + " > " + out +
                                      " 2> " + err);
        return {code, ReadFile(out), ReadFile(err)};
    }

    // Tries status up to 100 times with 30 ms between tries, so it gives up after about 3 seconds
    // plus the run time of the commands; the whole output must match, newline included.
    bool WaitForStatus(const std::string& name, const std::string& line) {
        for (int i = 0; i < 100; ++i) {
            if (Svc("status " + name).out == line) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        return false;
    }

    // Runs after every test, even one whose assertions failed, so processes started by a test do
    // not outlive it.
    void TearDown() override {
        platform::ScHandle m = platform::OpenSCManager("", platform::kScManagerAllAccess);
        std::vector<platform::ServiceEntry> all;
        if (m && platform::EnumServicesStatus(m, &all)) {
            for (auto& e : all) {
                platform::ScHandle s = platform::OpenService(m, e.serviceName, platform::kServiceAllAccess);
                // Only entries with a nonzero processId have a process to kill; the others are
                // just closed.
                if (s && e.processId) platform::KillServiceProcess(s);
                if (s) platform::CloseServiceHandle(s);
            }
        }
        if (m) platform::CloseServiceHandle(m);
    }
};

// One plain program taken from creation to deletion; the name is written in different cases, which
// shows that service names match without regard to case.
TEST_F(SvcCommandTest, PlainProgramThroughItsWholeLife) {
    EXPECT_EQ(Svc("create Spooler '/bin/sleep 1000' 'Print Spooler'").code, 0);
    // SPOOLER collides with the Spooler created above, so the second create exits 1 with the 1073
    // message.
    Result r = Svc("create SPOOLER /bin/true");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("error 1073: The specified service already exists."), std::string::npos) << r.err;
    // A newly created service is STOPPED, so stopping it is refused with exit 1.
    EXPECT_EQ(Svc("status spooler").out, "1 STOPPED\n");
    r = Svc("stop Spooler");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("error 1062"), std::string::npos) << r.err;

    // For a plain program, start already prints RUNNING without polling, unlike the dispatcher
    // service in the next test.
    r = Svc("start SPOOLER");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "4 RUNNING\n");
    // A second start of a running service is refused.
    r = Svc("start Spooler");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("error 1056"), std::string::npos) << r.err;
    EXPECT_EQ(Svc("pause Spooler").out, "7 PAUSED\n");
    EXPECT_EQ(Svc("status Spooler").out, "7 PAUSED\n");
    EXPECT_EQ(Svc("resume Spooler").out, "4 RUNNING\n");
    r = Svc("list");
    // rfind at position 0 checks that the listing begins with this service's line; the display
    // name is then looked for as a later field.
    EXPECT_EQ(r.out.rfind("Spooler\t4 RUNNING\t", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\tPrint Spooler\n"), std::string::npos) << r.out;

    r = Svc("stop Spooler");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "1 STOPPED\n");
    r = Svc("history Spooler");
    // For a plain program the history entries are written by the manager, not the service, and
    // carry checkpoint 0.
    EXPECT_NE(r.out.find(" manager 4 RUNNING checkpoint 0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" manager 1 STOPPED checkpoint 0"), std::string::npos) << r.out;

    EXPECT_EQ(Svc("delete Spooler").code, 0);
    // After delete, the name no longer resolves, so status exits 1.
    r = Svc("status Spooler");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("error 1060"), std::string::npos) << r.err;
}

// The helper program reports its own progress, so its history must show START_PENDING checkpoints
// 1, 2 and 3 in that order before RUNNING.
TEST_F(SvcCommandTest, DispatcherServiceHistoryAndKill) {
    std::string helper = BuiltProgram("tests/platform/kvpx_test_service");
    // The helper path is put in double quotes inside the single-quoted shell argument, so the
    // command line names one program even if the path holds spaces.
    ASSERT_EQ(Svc("create Reporter '\"" + helper + "\"'").code, 0);
    Result r = Svc("start Reporter");
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(WaitForStatus("Reporter", "4 RUNNING\n"));
    r = Svc("history Reporter");
    size_t p1 = r.out.find("service 2 START_PENDING checkpoint 1 ");
    size_t p2 = r.out.find("service 2 START_PENDING checkpoint 2 ");
    size_t p3 = r.out.find("service 2 START_PENDING checkpoint 3 ");
    size_t p4 = r.out.find("service 4 RUNNING checkpoint 0 ");
    ASSERT_NE(p1, std::string::npos) << r.out;
    EXPECT_LT(p1, p2);
    EXPECT_LT(p2, p3);
    EXPECT_LT(p3, p4);
    EXPECT_NE(p4, std::string::npos) << r.out;

    // kill ends the process without the service's own stop sequence; the manager then records
    // STOPPED with exit 1067/0 and no controls.
    r = Svc("kill Reporter");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "1 STOPPED\n");
    EXPECT_NE(Svc("history Reporter")
                  .out.find("manager 1 STOPPED checkpoint 0 waithint 0 controls 0x0 exit 1067/0"),
              std::string::npos);

    // Started again to check an orderly stop, for which the service itself reports STOP_PENDING
    // with checkpoint 4.
    ASSERT_EQ(Svc("start Reporter").code, 0);
    ASSERT_TRUE(WaitForStatus("Reporter", "4 RUNNING\n"));
    r = Svc("stop Reporter");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "1 STOPPED\n");
    r = Svc("history Reporter");
    EXPECT_NE(r.out.find("service 3 STOP_PENDING checkpoint 4 "), std::string::npos) << r.out;
}

TEST_F(SvcCommandTest, TwoProcessesStartingAtOnceStartOneService) {
    ASSERT_EQ(Svc("create Spooler '/bin/sleep 1000'").code, 0);
    std::string host = BuiltProgram("tools/kvpxhost/kvPXHost");
    std::string a = root / "a.txt", b = root / "b.txt";
    // Both starts run at the same time in two subshells, each writing its output and its rc line
    // into its own file; wait joins the background one.
    ASSERT_EQ(kvpxtest::RunShell("(" + host + " svc start Spooler 2>&1; echo rc=$?) > " + a + " & (" + host +
                                 " svc start Spooler 2>&1; echo rc=$?) > " + b + "; wait"),
              0);
    std::string both = ReadFile(a) + ReadFile(b);
    // One start must succeed and the other be refused with error 1056; which file holds which
    // result depends on timing.
    EXPECT_NE(both.find("rc=0"), std::string::npos) << both;
    EXPECT_NE(both.find("error 1056"), std::string::npos) << both;
    Result r = Svc("list");
    EXPECT_EQ(r.out.rfind("Spooler\t4 RUNNING\t", 0), 0u) << r.out;
    // Exactly one process was started for this root's service (a plain program keeps its environment).
    int processes = 0;
    // /proc/PID/environ holds NUL-separated entries, so the trailing NUL stops a longer value from
    // matching.
    std::string rootEntry = std::string("KVPX_HOST_ROOT=") + root.path() + '\0';
    // Every /proc entry is tried; only those whose environment holds both variables are counted.
    for (auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string env = ReadFile(entry.path().string() + "/environ");
        if (env.find(rootEntry) != std::string::npos &&
            env.find(std::string("KVPX_SERVICE_NAME=Spooler") + '\0') != std::string::npos)
            ++processes;
    }
    EXPECT_EQ(processes, 1);
}

TEST_F(SvcCommandTest, BadUsageExitsWithTwo) {
    // Each argument set is malformed: no verb, an unknown verb, a missing or extra operand; every
    // one must exit 2 and print the usage text.
    for (const char* args : {"", "frob Spooler", "status", "status a b", "create OnlyName", "list extra"}) {
        Result r = Svc(args);
        EXPECT_EQ(r.code, 2) << args;
        EXPECT_NE(r.err.find("usage: kvPXHost svc"), std::string::npos) << args;
    }
}

}  // namespace
