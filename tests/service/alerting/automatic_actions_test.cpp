/*
 * Tests RunSpecifiedActions, the automatic response to a failed check. It can run a configured
 * command or VBScript with the title and info values inserted, restart a service, or reboot the
 * host; each path leaves alerts, notices and activity lines that the tests check. ActionsTest
 * makes a home directory under the test root, points g_HomeDirectory at it, and resets the reboot
 * flag and stop event, so every test starts from the same state. Commands run as real child
 * processes, so tests wait for their output with Eventually; the fake-clock fixture lets the
 * time-outs and the thirty-second restart delay pass at once. The reboot tests also check the
 * LastRebootedFor guard, which cancels a repeat restart for the same check.
 */
#include "service/alerting/automatic_actions.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/clock.h"
#include "platform/host_restart.h"
#include "platform/hostroot.h"
#include "platform/service_manager.h"
#include "tests/service/alerting/alert_test_support.h"

namespace {

using alerttest::AlertStoreTest;

// Polls in real time (commands are real processes), at most 60 s.
template <class Pred>
bool Eventually(Pred pred) {
    // 6000 tries of 10 ms give the 60-second cap. The check after the loop catches a condition
    // that became true during the last sleep.
    for (int i = 0; i < 6000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

// Processes whose parent is this test process (zombies included).
int ChildProcesses() {
    int count = 0;
    DIR* proc = opendir("/proc");
    // Returns -1 when /proc cannot be opened, which never equals the 0 the tests wait for.
    if (!proc) return -1;
    while (dirent* entry = readdir(proc)) {
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        // Entries without a readable stat line are skipped.
        if (!std::getline(stat, line)) continue;
        // The command name in parentheses may itself hold spaces or ')', so parsing starts after
        // the last ')', where the state letter and the parent id follow.
        size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == getpid())
            ++count;
    }
    closedir(proc);
    return count;
}

class ActionsTest : public AlertStoreTest {
  protected:
    void SetUp() override {
        AlertStoreTest::SetUp();
        home = root / "home";
        ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
        // Commands run in g_HomeDirectory, so relative files they write, such as title.txt, appear
        // under home.
        std::snprintf(g_HomeDirectory, sizeof g_HomeDirectory, "%s", home.c_str());
        SetDword("MaxStoredMsgs", 50);
        // Both globals outlive a single test. A reboot flag or stop signal left set by an earlier
        // test would change how actions run.
        g_RebootInProgress = 0;
        g_StopEvent.Reset();
    }

    int Run(int action, const char* title, const char* command, int reboot = 0, const char* info1 = nullptr,
            const char* info2 = nullptr, const char* info3 = nullptr) {
        notice.reset();
        return RunSpecifiedActions(2, 4, action, title, "the check failed", reboot, command, info1, info2,
                                   info3, &notice);
    }
    std::string Notice() const { return notice ? notice.get() : "<none>"; }
    bool HomeHas(const std::string& name) const {
        struct stat st {};
        return stat((home + "/" + name).c_str(), &st) == 0;
    }
    std::string HomeFile(const std::string& name) const { return kvpxtest::ReadFile(home + "/" + name); }
    static std::vector<platform::HostRestartRecord> Restarts() {
        std::vector<platform::HostRestartRecord> records;
        // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(platform::ReadHostRestarts(records));
        return records;
    }

    std::string home;
    ResponseNotice notice;
};

// Most cases run on the fake clock: a 120-second time-out or the 30 seconds before a restart take no time.
class FakeClockActionsTest : public ActionsTest {
  protected:
    platform::ScopedFakeClock clock;
};

TEST_F(FakeClockActionsTest, NothingToRunGivesOneAndNoAlert) {
    for (int action : {kActionAlertOnly, kActionLogOnly, kActionRunCommand, kActionRunVBScript, 7}) {
        // An empty or null command gives kResponseNone for each listed action, including 7, and
        // leaves no notice and no alert.
        EXPECT_EQ(Run(action, "Check", ""), kResponseNone) << action;
        EXPECT_EQ(Run(action, "Check", nullptr), kResponseNone) << action;
        EXPECT_FALSE(notice);
    }
    EXPECT_TRUE(AlertNumbers().empty());
}

TEST_F(FakeClockActionsTest, LeftoverCommandOfAlertOnlyRunsAndTheNoticeNamesTheConfiguredCommand) {
    clock->SetAutoAdvance(false);  // the command ends in real time; no time-out may cut in
    const char* command = "echo <$$TITLE> > title.txt";
    // Even with kActionAlertOnly, a command left in the configuration is run, and <$$TITLE>
    // becomes the check title.
    EXPECT_EQ(Run(kActionAlertOnly, "Share Check", command), kResponseCarriedOut);
    EXPECT_EQ(HomeFile("title.txt"), "Share Check\n");
    EXPECT_EQ(Notice(), std::string("The Kolvane/Pyxon Monitor automatically initiated the command ") +
                            command + " in response to the error");
    EXPECT_TRUE(AlertNumbers().empty());
    EXPECT_EQ(Activity().back(), "12:Waiting for command to complete. Timeout will be after 120 seconds");
    // The command is logged wrapped in CMD /c, with the title's space escaped by a backslash; the
    // wait line with the default 120-second time-out comes after it.
    EXPECT_EQ(Activity()[Activity().size() - 2],
              "12:Running the command CMD /c \"echo Share\\ Check > title.txt\"");

    // The exit code is not looked at.
    EXPECT_EQ(Run(kActionRunCommand, "Share Check", "exit 3"), kResponseCarriedOut);
}

TEST_F(FakeClockActionsTest, InsertedValuesStayDataForTheShell) {
    clock->SetAutoAdvance(false);
    // The title and info hold quotes, ;, $(), backticks, a newline, a pipe, & and %. The expected
    // file shows each one reaching printf as literal text; the title's newline is dropped, and
    // even the unquoted <$$INFO1> arrives as one argument.
    const char* title = "x\"; touch pwned1; echo \"$(touch pwned2)`touch pwned3`\n touch pwned4";
    const char* info1 = "a;touch pwned5 | cat > pwned6 & $(touch pwned7) 'q' 100%^";
    ASSERT_EQ(Run(kActionRunCommand, title, "printf '%s\\n' \"<$$TITLE>\" <$$INFO1> > out.txt", 0, info1),
              kResponseCarriedOut);
    EXPECT_EQ(HomeFile("out.txt"),
              "x\"; touch pwned1; echo \"$(touch pwned2)`touch pwned3` touch pwned4\n"
              "a;touch pwned5 | cat > pwned6 & $(touch pwned7) 'q' 100%^\n");
    // None of the seven marker files may exist, which shows that no inserted fragment ran as a
    // command.
    for (int i = 1; i <= 7; ++i) EXPECT_FALSE(HomeHas("pwned" + std::to_string(i))) << i;
}

TEST_F(FakeClockActionsTest, WindowsNameAndServicePackOfTheHost) {
    clock->SetAutoAdvance(false);
    struct Case {
        const char* version;
        const char* servicePack;
        const char* expected;
    } cases[] = {
        {"5.2", "", "Windows XP or 2003 Server/[None]\n"},
        {"5.1", "Service Pack 2", "Windows XP/Service Pack 2\n"},
        {"5.0", "Service Pack 4", "Windows 2000/Service Pack 4\n"},
        {"4.0", "Service Pack 6a", "Windows NT v4.0/Service Pack 6a\n"},
        {"3.51", "", "Windows NT v3.51/[None]\n"},
        {"6.1", "", "N/A/[None]\n"},
    };
    // Each case sets the version and service pack the host reports. An empty pack shows as [None],
    // and a version outside the table shows as N/A.
    for (const Case& c : cases) {
        ASSERT_TRUE(platform::SetHostSetting("windows_version", c.version));
        ASSERT_TRUE(platform::SetHostSetting("service_pack", c.servicePack));
        ASSERT_EQ(Run(kActionRunCommand, "OS", "echo <$$OSNAME>/<$$SERVICEPACK> > os.txt"),
                  kResponseCarriedOut);
        EXPECT_EQ(HomeFile("os.txt"), c.expected) << c.version;
    }
}

TEST_F(FakeClockActionsTest, VBScriptRunsThroughTheConfiguredHostWithTheTextAsOneArgument) {
    clock->SetAutoAdvance(false);
    std::string host = root / "vbhost.sh";
    // The configured host writes each argument it receives on its own bracketed line, so args.txt
    // shows how the script text was split.
    ASSERT_TRUE(kvpxtest::WriteFile(
        host, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > args.txt\n"));
    ASSERT_EQ(chmod(host.c_str(), 0755), 0);
    ASSERT_TRUE(platform::SetHostSetting("vbscript_host", host));
    EXPECT_EQ(Run(kActionRunVBScript, "Disk \"C\" check", "/opt/scripts/check.vbs <$$TITLE>"),
              kResponseCarriedOut);
    // A single bracketed line: the script path and the title arrive as one argument, with the
    // title's double quotes removed.
    EXPECT_EQ(HomeFile("args.txt"), "[/opt/scripts/check.vbs Disk C check]\n");
}

TEST_F(FakeClockActionsTest, ACommandThatCannotStartRaisesAConfigurationErrorWithItsCode) {
    // No VBScript host is configured: starting fails as a missing program does.
    EXPECT_EQ(Run(kActionRunVBScript, "Script Check", "check.vbs <$$TITLE>"), kResponseFinished);
    // A start failure gives no notice and one configuration-error alert. Its AdditionalInfo2
    // carries the code 2, and its message quotes the command before insertion, with <$$TITLE>
    // still in it.
    EXPECT_FALSE(notice);
    ASSERT_EQ(AlertNumbers(), std::vector<int>{1});
    std::string file = AlertFile(1);
    EXPECT_EQ(Key(file, "ErrorTitle"), "Monitor/Configuration Error");
    EXPECT_EQ(Key(file, "AppName"), "Script Check");
    EXPECT_EQ(Key(file, "AdditionalInfo1"), "Script Check");
    EXPECT_EQ(Key(file, "AdditionalInfo2"), "2");
    EXPECT_EQ(Key(file, "Auto-Response"), "0");
    EXPECT_EQ(Key(file, "Message"),
              "Pyxon Configuration Error. The Kolvane/Pyxon Monitor was unable to take automatic action for "
              "the check "
              "Script Check because the command or script check.vbs <$$TITLE> could not be run. The return "
              "code was 2");
}

// A command that names its interpreter was wrapped in a second "CMD /c", reached the shell as "CMD: not
// found", and the notice still said the command was initiated.
TEST_F(FakeClockActionsTest, ACommandNamingItsInterpreterRunsAsItStandsAndOneThatCannotRunFails) {
    clock->SetAutoAdvance(false);  // the commands end in real time; no time-out may cut in
    // A command that begins with CMD /c, or with cmd.exe /C after leading spaces, runs as written,
    // without a second wrapper; the activity line shows it unchanged.
    EXPECT_EQ(Run(kActionRunCommand, "Share Check", "CMD /c echo ran > ran.txt"), kResponseCarriedOut);
    EXPECT_EQ(HomeFile("ran.txt"), "ran\n");
    EXPECT_EQ(Activity()[Activity().size() - 2], "12:Running the command CMD /c echo ran > ran.txt");
    EXPECT_EQ(Run(kActionRunCommand, "Share Check", "  cmd.exe /C echo again > again.txt"),
              kResponseCarriedOut);
    EXPECT_EQ(HomeFile("again.txt"), "again\n");
    EXPECT_TRUE(AlertNumbers().empty());

    // A program that the shell cannot find: a configuration error, no notice.
    EXPECT_EQ(Run(kActionRunCommand, "Share Check", "no-such-program-here --now"), kResponseFinished);
    EXPECT_FALSE(notice);
    ASSERT_EQ(AlertNumbers(), std::vector<int>{1});
    EXPECT_EQ(Key(AlertFile(1), "ErrorTitle"), "Monitor/Configuration Error");
    EXPECT_EQ(Key(AlertFile(1), "AdditionalInfo2"), "127");
    EXPECT_EQ(Key(AlertFile(1), "Message"),
              "Pyxon Configuration Error. The Kolvane/Pyxon Monitor was unable to take automatic action for "
              "the check Share Check because the command or script no-such-program-here --now could not be "
              "run. The return code was 127");
}

TEST_F(FakeClockActionsTest, TimeOutWaitsActionTimeoutOnTheClockAndTheCommandRunsOnAndIsReaped) {
    struct Case {
        long timeout;  // -1: missing
        int64_t waitedMs;
    } cases[] = {{-1, 120000}, {0, 120000}, {7, 7000}};
    int alerts = 0;
    for (const Case& c : cases) {
        // The written value stays set for later cases, so the missing case must come first.
        if (c.timeout >= 0) SetDword("ActionTimeout", static_cast<DWORD>(c.timeout));
        std::string done = "done" + std::to_string(alerts) + ".txt";
        std::string go = "go" + std::to_string(alerts);
        // The command runs until the test lets it go, so the time-out comes first on any machine.
        std::string command = "until [ -e " + go + " ]; do sleep 0.1; done; touch " + done;
        int64_t before = platform::NowUtcMillis();
        EXPECT_EQ(Run(kActionRunCommand, "Slow Check", command.c_str()), kResponseFinished);
        EXPECT_EQ(platform::NowUtcMillis() - before, c.waitedMs) << c.timeout;
        EXPECT_FALSE(notice);
        // Alerts are numbered from 1, and each case raises one, so after the increment this count
        // is the number of this case's alert.
        ++alerts;
        std::string file = AlertFile(alerts);
        EXPECT_EQ(Key(file, "ErrorTitle"), "Monitor/Configuration Error");
        EXPECT_EQ(Key(file, "AdditionalInfo2"), "Timed Out");
        EXPECT_EQ(Key(file, "Message"),
                  "Pyxon Configuration Error. The Kolvane/Pyxon Monitor was unable to take automatic action "
                  "for the "
                  "check Slow Check because the command " +
                      command + " timed out");
        // The command is still blocked when the time-out fires. Creating the go file lets it
        // finish, which shows it was left running; the child count falling to 0 shows the ended
        // process was collected.
        EXPECT_FALSE(HomeHas(done));
        ASSERT_TRUE(kvpxtest::WriteFile(home + "/" + go, ""));
        EXPECT_TRUE(Eventually([&] { return HomeHas(done); }))
            << "the command keeps running after the time-out";
        EXPECT_TRUE(Eventually([] { return ChildProcesses() == 0; })) << "the ended command is reaped";
    }
}

TEST_F(FakeClockActionsTest, AStopDuringTheWaitEndsItWithoutAnAlert) {
    // The stop event is set before the run, so the wait ends with kResponseFinished and no alert;
    // the sleep ends on its own and must still be reaped.
    g_StopEvent.Set();
    EXPECT_EQ(Run(kActionRunCommand, "Check", "sleep 0.2"), kResponseFinished);
    EXPECT_FALSE(notice);
    EXPECT_TRUE(AlertNumbers().empty());
    EXPECT_TRUE(Eventually([] { return ChildProcesses() == 0; }));
}

TEST_F(FakeClockActionsTest, RebootRecordsOneRestartAfterThirtySecondsAndARepeatInOtherCaseIsCancelled) {
    int64_t before = platform::NowUtcMillis();
    EXPECT_EQ(Run(kActionReboot, "Disk C: Check", "", 1), kResponseFinished);
    EXPECT_FALSE(notice);
    EXPECT_EQ(platform::NowUtcMillis() - before, 30000);
    std::vector<platform::HostRestartRecord> restarts = Restarts();
    ASSERT_EQ(restarts.size(), 1u);
    // On the fake clock the restart is recorded exactly 30 s after the call, with the reboot and
    // force flags.
    EXPECT_EQ(restarts[0].timeUtcMillis, before + 30000);
    EXPECT_EQ(restarts[0].flags, platform::kRestartReboot | platform::kRestartForce);
    // boot_time holds the restart moment in whole seconds: (before + 30000) / 1000.
    EXPECT_EQ(platform::HostSetting("boot_time"), std::to_string((before + 30000) / 1000));
    EXPECT_EQ(String("LastRebootedFor"), "Disk C: Check");
    EXPECT_EQ(g_RebootInProgress.load(), 1);

    ASSERT_EQ(AlertNumbers(), std::vector<int>{1});
    EXPECT_EQ(Key(AlertFile(1), "ErrorTitle"), "Server is Rebooting");
    EXPECT_EQ(Key(AlertFile(1), "AppName"), "Disk C: Check");
    EXPECT_EQ(Key(AlertFile(1), "AdditionalInfo1"), "Disk C: Check");
    // The Server is Rebooting alert names the check in AppName and AdditionalInfo1 but has no
    // AdditionalInfo2.
    EXPECT_EQ(Key(AlertFile(1), "AdditionalInfo2"), "<missing>");
    EXPECT_EQ(Key(AlertFile(1), "Message"),
              "Warning: The Kolvane/Pyxon Monitor is restarting the local server. This is in response to the "
              "test Disk "
              "C: Check which failed...");
    std::string stars(79, '*');
    // The log marks the restart with a row of 79 stars and puts the check title between >>> and
    // <<<.
    EXPECT_TRUE(Logged("INFO   kvPXShared RunSpecifiedActions: " + stars + "\n"));
    EXPECT_TRUE(Logged(
        "INFO   kvPXShared RunSpecifiedActions:             in response to the check >>> Disk C: Check "
        "<<<\n"));

    // The service after the restart: the same check fails again, its title in another letter case.
    g_RebootInProgress = 0;
    // The title differs only in letter case, so the guard matches: no second restart is recorded,
    // the flag stays 0, and the alert says the action was cancelled.
    EXPECT_EQ(Run(kActionReboot, "DISK c: check", "", 1), kResponseFinished);
    EXPECT_EQ(Restarts().size(), 1u);
    EXPECT_EQ(g_RebootInProgress.load(), 0);
    ASSERT_EQ(AlertNumbers(), (std::vector<int>{1, 2}));
    EXPECT_EQ(Key(AlertFile(2), "ErrorTitle"), "Server is Rebooting");
    EXPECT_EQ(
        Key(AlertFile(2), "Message"),
        "Warning: The Kolvane/Pyxon Monitor was due to restart the local server in response to the test DISK "
        "c: "
        "check which failed. However, because a previous reboot did not resolve the problem, the action was "
        "cancelled. Further investigation is now required ...");
    std::vector<std::string> activity = Activity();
    // The repeat line is the second-last activity line, not the last.
    EXPECT_EQ(activity[activity.size() - 2], "12:Repeat reboot detected - the server will not be restarted");
}

TEST_F(FakeClockActionsTest, TwoChecksAskingForARebootAtOnceRestartOnce) {
    int results[2] = {0, 0};
    // Both threads ask for a reboot (action 2, reboot 1) at the same time. Only one restart is
    // recorded, and only that thread's check writes the alert and LastRebootedFor, whichever
    // thread wins.
    std::thread first([&] {
        results[0] =
            RunSpecifiedActions(2, 4, 2, "Check A", "down", 1, "", nullptr, nullptr, nullptr, nullptr);
    });
    std::thread second([&] {
        results[1] =
            RunSpecifiedActions(2, 4, 2, "Check B", "down", 1, "", nullptr, nullptr, nullptr, nullptr);
    });
    first.join();
    second.join();
    EXPECT_EQ(results[0], kResponseFinished);
    EXPECT_EQ(results[1], kResponseFinished);
    EXPECT_EQ(Restarts().size(), 1u);
    // Only the check that restarts Windows says so; the other raises nothing.
    ASSERT_EQ(AlertNumbers(), std::vector<int>{1});
    std::string rebootedFor = String("LastRebootedFor");
    EXPECT_TRUE(rebootedFor == "Check A" || rebootedFor == "Check B") << rebootedFor;
    EXPECT_EQ(Key(AlertFile(1), "AppName"), rebootedFor);

    // A third check finds the restart under way.
    EXPECT_EQ(Run(kActionReboot, "Check C", "", 1), kResponseFinished);
    // Check C finds the reboot already in progress and adds no alert, so the list is still just 1.
    EXPECT_EQ(AlertNumbers(), std::vector<int>{1});
}

TEST_F(FakeClockActionsTest, AFailedRestartIsAlertedAndTheNextRequestTriesAgain) {
    struct Case {
        const char* setting;
        const char* code;
        const char* logText;
    } cases[] = {
        {"restart_fail_token", "5", "error retrieving the process token: 5"},
        {"restart_fail_privilege", "1300", "error adjusting the process token: 1300"},
        {"restart_fail_restart", "1115", "error performing the restart: 1115"},
    };
    // LastRebootedFor names another check, so the repeat guard never cancels the Spooler Check
    // requests.
    ASSERT_EQ(kvPXREG_WriteString(kCurrentVersionKey, "LastRebootedFor", "Other Check"), 0);
    for (const Case& c : cases) {
        // Each setting makes one restart step fail with its code. It is cleared after the run, so
        // the next case fails only at its own step.
        ASSERT_TRUE(platform::SetHostSetting(c.setting, c.code));
        EXPECT_EQ(Run(kActionReboot, "Spooler Check", "", 1), kResponseFinished) << c.setting;
        ASSERT_TRUE(platform::SetHostSetting(c.setting, ""));
        EXPECT_TRUE(Restarts().empty());
        // A failed restart leaves the flag at 0 and LastRebootedFor unchanged, so the final
        // request below is not treated as a repeat, and it records a restart.
        EXPECT_EQ(g_RebootInProgress.load(), 0) << c.setting;
        EXPECT_EQ(String("LastRebootedFor"), "Other Check") << "no restart was made for this check";
        EXPECT_TRUE(
            Logged(std::string("ERROR  kvPXShared RestartWindows: Unable to restart the Windows installation "
                               "due to the following ") +
                   c.logText + "\n"))
            << c.setting;
        // StoredMsgNo gives the newest alert's number. The failure alert comes right after the
        // Server is Rebooting alert raised before the attempt.
        int last = static_cast<int>(Dword("StoredMsgNo"));
        std::string file = AlertFile(last);
        EXPECT_EQ(Key(file, "ErrorTitle"), "Server Restart");
        EXPECT_EQ(Key(file, "AdditionalInfo2"), c.code);
        EXPECT_EQ(
            Key(file, "Message"),
            std::string("The Kolvane/Pyxon Monitor was unable to restart the local server in response to the "
                        "failure of check Spooler Check. The return code was ") +
                c.code);
        EXPECT_EQ(Key(AlertFile(last - 1), "ErrorTitle"), "Server is Rebooting");
    }
    EXPECT_EQ(Run(kActionReboot, "Spooler Check", "", 1), kResponseFinished);
    EXPECT_EQ(Restarts().size(), 1u);
}

TEST_F(FakeClockActionsTest, RebootGuardComparesTitlesWithoutRegardToCase) {
    EXPECT_EQ(IsRepeatReboot("Check"), 0);
    // An absent LastRebootedFor reads as empty, so an empty title matches it. Matching ignores
    // case but needs the whole title, and ClearLastRebootedFor empties the value only when the
    // given title matches.
    EXPECT_EQ(IsRepeatReboot(""), 1) << "a missing value reads as empty";
    SetLastRebootedFor("Disk C: Check");
    EXPECT_EQ(IsRepeatReboot("disk c: CHECK"), 1);
    EXPECT_EQ(IsRepeatReboot("Disk C: Check 2"), 0);
    ClearLastRebootedFor("Disk D: Check");
    EXPECT_EQ(String("LastRebootedFor"), "Disk C: Check");
    ClearLastRebootedFor("DISK C: CHECK");
    EXPECT_EQ(String("LastRebootedFor"), "");
}

// Services are real processes started through the host's service manager, on the real clock.
class ServiceActionsTest : public ActionsTest {};

TEST_F(ServiceActionsTest, RestartServiceStartsAStoppedServiceAndAMissingOneAlertsWithItsCode) {
    using namespace platform;
    ScHandle manager = OpenSCManager("", kScManagerAllAccess);
    ASSERT_NE(manager, nullptr);
    // The service is created with demand start and runs /bin/sleep 60; the restart action below
    // finds it stopped and starts it.
    ScHandle service = CreateService(manager, "KvpxSpooler", "", kServiceAllAccess, kServiceWin32OwnProcess,
                                     kServiceDemandStart, kServiceErrorNormal, "/bin/sleep 60");
    ASSERT_NE(service, nullptr);

    // The action's command is the service name. It is given here in lower case and still finds
    // KvpxSpooler.
    EXPECT_EQ(Run(kActionRestartService, "Spooler Check", "kvpxspooler"), kResponseCarriedOut);
    EXPECT_EQ(Notice(), "The Kolvane/Pyxon Monitor automatically initiated a service restart");
    ServiceStatus status;
    ASSERT_TRUE(QueryServiceStatus(service, &status));
    EXPECT_EQ(status.currentState, kServiceRunning);
    EXPECT_TRUE(AlertNumbers().empty());
    EXPECT_EQ(Activity().back(), "12:The service kvpxspooler is being restarted");

    struct Case {
        const char* name;
        int code;
    } cases[] = {{"NoSuchService", 1060}, {"KvpxSpooler", 1056}};  // missing; already running
    int alert = 0;
    for (const Case& c : cases) {
        // Each failure gives kResponseFinished, no notice, and a Service Restart alert with the
        // code in AdditionalInfo2 and at the end of the message.
        EXPECT_EQ(Run(kActionRestartService, "Spooler Check", c.name), kResponseFinished) << c.name;
        EXPECT_FALSE(notice);
        std::string file = AlertFile(++alert);
        EXPECT_EQ(Key(file, "ErrorTitle"), "Service Restart");
        EXPECT_EQ(Key(file, "AppName"), "Spooler Check");
        EXPECT_EQ(Key(file, "AdditionalInfo1"), "Spooler Check");
        EXPECT_EQ(Key(file, "AdditionalInfo2"), std::to_string(c.code));
        EXPECT_EQ(
            Key(file, "Message"),
            "The Kolvane/Pyxon Monitor was unable to restart the service in response to the failure of check "
            "Spooler Check. The return code was " +
                std::to_string(c.code));
    }
    // Failing to open an unknown service is also logged as an error.
    EXPECT_TRUE(
        Logged("ERROR  kvPXShared RestartServiceFromName: Unable to open the service NoSuchService\n"));

    // Stopping the service ends its sleep process; the handles are then closed.
    ASSERT_TRUE(ControlService(service, kServiceControlStop, &status));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

}  // namespace
