/*
 * Tests the Alert Engine dispatch. For an alert file, entries are read from the Alert Engine
 * registry key by kind and number and filtered by level mask, schedule and the auto-response
 * setting. Each chosen entry's script is compiled with the alert's values into a temporary file in
 * the home directory, then run or sent. Failures become internal alerts whose texts are read back
 * from the alert store, and the trace lines show which entries were prepared. The alert file gets
 * EngineEntryDone marks, so a dispatch that returned 0 can be run again and only the unmarked
 * entries run.
 */
#include "service/alerting/alert_engine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/hostroot.h"
#include "tests/service/alerting/alert_engine_peers.h"
#include "tests/service/alerting/alert_test_support.h"

namespace {

class AlertEngineTest : public alerttest::AlertStoreTest {
  protected:
    void SetUp() override {
        AlertStoreTest::SetUp();
        // The engine's registry key must exist before entries are written. g_HomeDirectory names
        // the folder where compiled files are written (see Temp).
        ASSERT_EQ(kvPXREG_CreateKey(kAlertEngineKeyPath), 1);
        home = root / "home";
        ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
        std::snprintf(g_HomeDirectory, sizeof g_HomeDirectory, "%s", home.c_str());
        // These globals are shared with the engine and some tests change them, so they are reset
        // here.
        g_NotifyRunningActions = 0;
        g_StopEvent.Reset();
        // The VBScript host is /bin/sh, so the .vbs files in these tests are shell scripts.
        ASSERT_TRUE(platform::SetHostSetting("vbscript_host", "/bin/sh"));
    }
    // The stop event is a global; if it stayed set, the next test's dispatch would stop at once.
    void TearDown() override { g_StopEvent.Reset(); }

    // An entry is a DWORD "<prefix>Level<n>" holding its level mask. Unless path is empty there is
    // also a string "<prefix><n>"; an empty path leaves an entry with a level but no command.
    void Entry(const char* prefix, int n, DWORD level, const std::string& path) {
        ASSERT_EQ(kvPXREG_WriteDword(kAlertEngineKeyPath,
                                     (std::string(prefix) + "Level" + std::to_string(n)).c_str(), level),
                  0);
        if (!path.empty()) {
            ASSERT_EQ(
                kvPXREG_WriteString(kAlertEngineKeyPath, (prefix + std::to_string(n)).c_str(), path.c_str()),
                0);
        }
    }
    void Value(const std::string& name, const std::string& value) {
        ASSERT_EQ(kvPXREG_WriteString(kAlertEngineKeyPath, name.c_str(), value.c_str()), 0);
    }
    // Writes the Default section the engine reads: the message, level mask, auto-response flag,
    // title and first additional info. The batch test shows that these fill <$$ERROR>, <$$TITLE>
    // and <$$INFO1>.
    std::string Alert(const std::string& message, int level = 1, int autoResponse = 0,
                      const std::string& title = "Disk Space C:", const std::string& info1 = "C:") {
        // A new alert is a new file, as the service writes it (without the marks of an earlier one).
        std::string file = root / "alert.err";
        std::remove(file.c_str());
        platform::IniWriteString("Default", "Message", message.c_str(), file);
        platform::IniWriteString("Default", "ErrorType", "2", file);
        platform::IniWriteString("Default", "AlertLevel", std::to_string(level).c_str(), file);
        platform::IniWriteString("Default", "Auto-Response", std::to_string(autoResponse).c_str(), file);
        platform::IniWriteString("Default", "ErrorTitle", title.c_str(), file);
        platform::IniWriteString("Default", "AppName", "Disk Space Monitor", file);
        platform::IniWriteString("Default", "AdditionalInfo1", info1.c_str(), file);
        return file;
    }
    std::string Script(const std::string& name, const std::string& content) {
        std::string path = root / name;
        EXPECT_TRUE(kvpxtest::WriteFile(path, content));
        return path;
    }
    // The entries that were prepared, in order.
    std::vector<std::string> Prepared() const {
        std::vector<std::string> out;
        // 24 is the length of "1:Preparing the command ", so only the entry text is kept.
        for (const std::string& line : Activity())
            if (line.rfind("1:Preparing the command ", 0) == 0) out.push_back(line.substr(24));
        return out;
    }
    std::vector<std::string> InternalAlertTexts() const {
        std::vector<std::string> out;
        // Every alert the engine itself raised must carry the configuration-error title and the
        // internal-error application name. Only the messages are returned, in the order
        // AlertNumbers gives.
        for (int n : AlertNumbers()) {
            EXPECT_EQ(Key(AlertFile(n), "ErrorTitle"), "Alert Engine Configuration Error");
            EXPECT_EQ(Key(AlertFile(n), "AppName"), "Pyxon Monitor Internal Error");
            out.push_back(Key(AlertFile(n), "Message"));
        }
        return out;
    }
    bool Exists(const std::string& path) const { return ::access(path.c_str(), F_OK) == 0; }
    // This is the compiled file for an entry: the home directory, the process id and the kind's
    // extension. The same name serves each entry of a kind.
    std::string Temp(const char* extension) const {
        return home + "/" + std::to_string(::getpid()) + extension;
    }

    std::string home;
};

// The entries are written in no particular order, yet they run CMD, VB, SMTP, SysLog, then HTTP,
// and within a kind by number. Alert mask 1023 matches each entry's mask of 1.
TEST_F(AlertEngineTest, KindsRunInOrderAndEachInItsNumbering) {
    Entry("ScriptHTTP", 1, 1, "/none/http1");
    Entry("ScriptSysLog", 1, 1, "/none/syslog1");
    Entry("ScriptSMTP", 1, 1, "/none/smtp1");
    Entry("ScriptVB", 1, 1, "/none/vb1");
    Entry("ScriptCMD", 1, 1, "/none/cmd1");
    Entry("ScriptCMD", 2, 1, "/none/cmd2");
    EXPECT_EQ(DispatchAlertEngine(Alert("m", 1023).c_str()), 1);
    EXPECT_EQ(Prepared(), (std::vector<std::string>{"/none/cmd1", "/none/cmd2", "/none/vb1", "/none/smtp1",
                                                    "/none/syslog1", "/none/http1"}));
    // Each file that cannot be compiled is one internal alert, and the others still run.
    auto texts = InternalAlertTexts();
    ASSERT_EQ(texts.size(), 6u);
    // None of the /none paths exist, so each entry fails on its own, and the first internal alert
    // belongs to cmd1.
    EXPECT_EQ(texts[0], "An error occurred while processing Alert Engine script /none/cmd1");
    EXPECT_TRUE(
        Logged("An error occurred within the Alert Engine whilst processing the file /none/http1. One or "
               "more alerts may not have been sent"));
}

// An entry runs when its mask shares a bit with the alert's, as 6 and 4 share 4. An entry mask of
// 0 runs for a non-zero alert mask, and an alert mask of 0 runs nothing in these rows.
TEST_F(AlertEngineTest, LevelMasksChooseTheEntries) {
    struct Case {
        int alertMask;
        DWORD entryMask;
        bool runs;
    } cases[] = {
        {1, 1, true},      {2, 1, false},    {6, 4, true},  {1023, 0, true},
        {1023, 512, true}, {0, 1023, false}, {0, 0, false},
    };
    for (const Case& c : cases) {
        {
            // Activity is cleared under the recorder's lock so that each row counts only its own
            // entry, and entry 1 is rewritten for each row.
            std::lock_guard<std::mutex> guard(alerttest::Records().lock);
            alerttest::Records().activity.clear();
        }
        Entry("ScriptSysLog", 1, c.entryMask, "/none/x");
        DispatchAlertEngine(Alert("m", c.alertMask).c_str());
        EXPECT_EQ(Prepared().size(), c.runs ? 1u : 0u) << c.alertMask << " " << c.entryMask;
    }
}

TEST_F(AlertEngineTest, EntriesEndAtTheFirstMissingLevelAndAPathlessEntryIsReported) {
    Entry("ScriptCMD", 1, 1, "/none/a");
    Entry("ScriptCMD", 3, 1, "/none/c");  // 2 has no level value: 3 is never reached
    Entry("ScriptVB", 1, 1, "/none/v1");
    Entry("ScriptVB", 2, 1, "");  // a level without a path
    Entry("ScriptVB", 3, 1, "/none/v3");
    // Each call runs one kind only, and both return 0 because a run of that kind failed.
    EXPECT_EQ(SendAlertViaAlertEngine(0, Alert("m").c_str(), schema::alerting::kScriptCMD, 1), 0);
    EXPECT_EQ(SendAlertViaAlertEngine(1, Alert("m").c_str(), schema::alerting::kScriptVB, 1), 0);
    EXPECT_EQ(Prepared(), (std::vector<std::string>{"/none/a", "/none/v1", "/none/v3"}));
    auto texts = InternalAlertTexts();
    // There are four alerts: /none/a, /none/v1, the pathless VB entry 2 and /none/v3, in that
    // order. The missing-configuration text is therefore the third.
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(
        texts[2],
        "One or more Pyxon Monitor Alert Engine files cannot be run due to missing configuration entries. "
        "Please verify these settings using the Configuration Utility");
    // No entries at all: nothing failed.
    EXPECT_EQ(SendAlertViaAlertEngine(4, Alert("m").c_str(), schema::alerting::kScriptHTTP, 1), 1);
}

TEST_F(AlertEngineTest, SchedulesAreHonoured) {
    platform::ScopedFakeClock clock;
    clock->SetLocal(2024, 3, 6, 10, 30, 0);  // a Wednesday
    Entry("ScriptSysLog", 1, 1, "/none/weekend");
    // A mask has one character per weekday. On this Wednesday at 10:30 the first mask leaves its
    // entry out despite all-day hours, while the second lets its entry in within 09:00 to 17:00.
    Value("ScriptSysLogMask1", "1000001");
    Value("ScriptSysLogStartTime1", "00:00");
    Value("ScriptSysLogEndTime1", "23:59");
    Entry("ScriptSysLog", 2, 1, "/none/office");
    Value("ScriptSysLogMask2", "0111110");
    Value("ScriptSysLogStartTime2", "09:00");
    Value("ScriptSysLogEndTime2", "17:00");
    // This entry has no mask or hours at all, and it runs.
    Entry("ScriptSysLog", 3, 1, "/none/always");
    DispatchAlertEngine(Alert("m").c_str());
    EXPECT_EQ(Prepared(), (std::vector<std::string>{"/none/office", "/none/always"}));
}

// The alert has Auto-Response 1. Only setting 2 runs the entries; 0 and 1 leave a single trace
// line. The dispatch returns 1 in each case.
TEST_F(AlertEngineTest, NoticesOfAutomaticResponsesRunOnlyWhenAskedFor) {
    Entry("ScriptSysLog", 1, 1, "/none/x");
    for (int setting : {0, 1, 2}) {
        {
            std::lock_guard<std::mutex> guard(alerttest::Records().lock);
            alerttest::Records().activity.clear();
        }
        g_NotifyRunningActions = setting;
        EXPECT_EQ(DispatchAlertEngine(Alert("m", 1, 1).c_str()), 1);
        if (setting == 2) {
            EXPECT_EQ(Prepared().size(), 1u);
        } else {
            EXPECT_TRUE(Prepared().empty());
            EXPECT_EQ(Activity(),
                      (std::vector<std::string>{"1:Auto-response triggered - no notification required"}));
        }
    }
}

// The placeholders are filled with texts full of shell syntax. Each must come out as plain text in
// out.txt, and none of the touch commands may run.
TEST_F(AlertEngineTest, BatchFilesRunWithTheAlertFilledInAndHostileTextsStayText) {
    std::string out = root / "out.txt";
    std::string script =
        Script("alert.bat", "echo \"<$$ERROR>\" >> " + out + "\necho <$$TITLE> >> " + out +
                                "\necho '<$$INFO1>' >> " + out + "\necho \"$#:$1:$2\" >> " + out + "\n");
    // A quoted path comes first, then the arguments one and two, which arrive as $1 and $2, so $#
    // is 2.
    Entry("ScriptCMD", 1, 1, "\"" + script + "\" one two");
    const std::string message =
        "\"; touch " + root / "pwn1" + "; echo \"$(touch " + root / "pwn2" + ")`touch " + root / "pwn3" + "`";
    const std::string title = "x; touch " + root / "pwn4" + " > " + root / "pwn5" + " | cat &";
    // Not enclosed in one pair of quotes, which the alert file's read would drop.
    const std::string info = "x'; touch " + root / "pwn6" + "; 'y";
    DispatchAlertEngine(Alert(message, 1, 0, title, info).c_str());
    EXPECT_EQ(kvpxtest::ReadFile(out), message + "\n" + title + "\n" + info + "\n2:one:two\n");
    for (const char* f : {"pwn1", "pwn2", "pwn3", "pwn4", "pwn5", "pwn6"})
        EXPECT_FALSE(Exists(root / f)) << f;
    // The compiled copy is what runs, as the Running line shows, and it is gone once the dispatch
    // returns.
    EXPECT_FALSE(Exists(Temp(".bat")));
    EXPECT_TRUE(InternalAlertTexts().empty());
    auto activity = Activity();
    // The command line is CMD /c, then the quoted compiled file, then the entry's arguments.
    std::string running = "1:Running command CMD /c \"" + Temp(".bat") + "\" one two";
    EXPECT_NE(std::find(activity.begin(), activity.end(), running), activity.end());
    // With no ActionTimeout set, the wait is 120 seconds.
    EXPECT_NE(std::find(activity.begin(), activity.end(),
                        "1:Waiting for command to complete - timeout is 120secs. ..."),
              activity.end());
}

TEST_F(AlertEngineTest, AnUnquotedPathWithBlanksCompilesOnTheSecondAttempt) {
    // The path holds a blank and no quotes. The script still runs with $# of 0, and the command
    // line ends in a blank for the empty arguments.
    std::string dir = root / "my scripts";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    std::string out = root / "out.txt";
    std::string script = dir + "/alert.bat";
    ASSERT_TRUE(kvpxtest::WriteFile(script, "echo \"$#\" >> " + out + "\n"));
    Entry("ScriptCMD", 1, 1, script);
    DispatchAlertEngine(Alert("m").c_str());
    EXPECT_EQ(kvpxtest::ReadFile(out), "0\n");
    auto activity = Activity();
    EXPECT_NE(
        std::find(activity.begin(), activity.end(), "1:Running command CMD /c \"" + Temp(".bat") + "\" "),
        activity.end());
    EXPECT_TRUE(InternalAlertTexts().empty());
}

TEST_F(AlertEngineTest, VBScriptFilesRunThroughTheScriptHost) {
    std::string out = root / "vb.txt";
    std::string script = Script("alert.vbs", "echo \"<$$ERROR>\" \"$1\" >> " + out + "\n");
    Entry("ScriptVB", 1, 1, "\"" + script + "\" arg");
    const std::string message = "\"; touch " + root / "pwn" + "; echo \"";
    DispatchAlertEngine(Alert(message).c_str());
    // Doubled quotes keep the text inside its string literal.
    EXPECT_EQ(kvpxtest::ReadFile(out), "; touch " + root / "pwn" + "; echo  arg\n");
    // No touch ran, and the compiled .vbs is gone after the run.
    EXPECT_FALSE(Exists(root / "pwn"));
    EXPECT_FALSE(Exists(Temp(".vbs")));

    // Without a script host the process cannot be started.
    ASSERT_TRUE(platform::SetHostSetting("vbscript_host", ""));
    DispatchAlertEngine(Alert("m").c_str());
    auto texts = InternalAlertTexts();
    ASSERT_EQ(texts.size(), 1u);
    // The command line names the compiled file with a backslash after the home directory, and the
    // launch fails with return code 2. The compiled file is removed even so.
    EXPECT_EQ(texts[0], "Unable to launch the command or script CScript /nologo  " + home + "\\" +
                            std::to_string(::getpid()) + ".vbs" + "  arg. The return code was 2");
    EXPECT_FALSE(Exists(Temp(".vbs")));
    // The log quotes the entry exactly as configured, quotes and argument included.
    EXPECT_TRUE(Logged("An error occurred within the Alert Engine whilst processing the file \"" + script +
                       "\" arg. One or more alerts may not have been sent"));
}

// A stop while an entry's command runs: the command runs on with its compiled file still there (it may not
// have read it yet), it counts as ended, and no later entry is started; the dispatch says so, so that the
// entries left over run when the delivery is taken up again after the restart.
TEST_F(AlertEngineTest, AStopDuringAnEntryLeavesItsFileAndStartsNoFurtherEntry) {
    platform::ScopedFakeClock clock;
    clock->SetAutoAdvance(false);  // the entry's wait ends only by the stop
    const std::string out = root / "order.txt";
    const std::string started = root / "started";
    const std::string release = root / "release";
    // slow.bat signals that it has started, then waits for the release file; next.bat appends
    // "next".
    Entry("ScriptCMD", 1, 1,
          Script("slow.bat", "echo > " + started + "\nuntil [ -e " + release +
                                 " ]; do sleep 0.1; done\necho slow >> " + out + "\n"));
    Entry("ScriptCMD", 2, 1, Script("next.bat", "echo next >> " + out + "\n"));
    const std::string alert = Alert("m");
    // The stop is set once slow.bat has started, after at most 600 waits of 100 ms.
    std::thread stopper([&] {
        for (int i = 0; i < 600 && !Exists(started); ++i) ::usleep(100000);
        g_StopEvent.Set();
    });
    const int dispatched = DispatchAlertEngine(alert.c_str());
    stopper.join();
    // A return of 0 tells the caller to deliver the alert again later. The compiled .bat is left
    // for the command that is still running.
    EXPECT_EQ(dispatched, 0);
    EXPECT_TRUE(Exists(Temp(".bat")));
    const std::string marks = kvpxtest::ReadFile(alert);
    // The stopped entry is marked done; the entry that was never started is not.
    EXPECT_NE(marks.find("EngineEntryDone=ScriptCMD1"), std::string::npos) << marks;
    EXPECT_EQ(marks.find("EngineEntryDone=ScriptCMD2"), std::string::npos) << marks;
    // Letting slow.bat end shows that it kept running after the dispatch returned.
    ASSERT_TRUE(kvpxtest::WriteFile(release, ""));
    for (int i = 0; i < 600 && kvpxtest::ReadFile(out) != "slow\n"; ++i) ::usleep(100000);
    EXPECT_EQ(kvpxtest::ReadFile(out), "slow\n");

    // Taken up again after the restart, only the entry that had no turn runs.
    g_StopEvent.Reset();
    // Only ScriptCMD2 lacks a mark, so only next runs and the dispatch returns 1.
    EXPECT_EQ(DispatchAlertEngine(alert.c_str()), 1);
    EXPECT_EQ(kvpxtest::ReadFile(out), "slow\nnext\n");
}

// An entry whose compiled file cannot be written now (here a directory stands in its place; a full disk
// does the same) is not counted as ended: the dispatch says the alert is to be tried again, the entries
// after it still run, and the next try runs it, and only it.
TEST_F(AlertEngineTest, AnEntryWhoseCompiledFileCannotBeWrittenRunsWhenTheAlertIsTriedAgain) {
    const std::string out = root / "order.txt";
    Entry("ScriptCMD", 1, 1, Script("one.bat", "echo one >> " + out + "\n"));
    Entry("ScriptVB", 1, 1, Script("two.vbs", "echo two >> " + out + "\n"));
    // A directory in place of the compiled .bat name makes the CMD entry's compile fail. The VB
    // entry uses the .vbs name and still runs.
    ASSERT_EQ(::mkdir(Temp(".bat").c_str(), 0755), 0);
    const std::string alert = Alert("m");
    // The dispatch returns 0 because the CMD entry is not marked done. The failure is logged but
    // raises no internal alert.
    EXPECT_EQ(DispatchAlertEngine(alert.c_str()), 0);
    EXPECT_EQ(kvpxtest::ReadFile(out), "two\n");
    std::string marks = kvpxtest::ReadFile(alert);
    EXPECT_EQ(marks.find("EngineEntryDone=ScriptCMD1"), std::string::npos) << marks;
    EXPECT_NE(marks.find("EngineEntryDone=ScriptVB1"), std::string::npos) << marks;
    EXPECT_TRUE(Logged("could not be compiled now"));
    EXPECT_TRUE(InternalAlertTexts().empty());

    // With the directory gone, the next dispatch runs only the unmarked CMD entry: it appends
    // "one", marks the entry and removes its compiled file.
    ASSERT_EQ(::rmdir(Temp(".bat").c_str()), 0);
    EXPECT_EQ(DispatchAlertEngine(alert.c_str()), 1);
    EXPECT_EQ(kvpxtest::ReadFile(out), "two\none\n");
    marks = kvpxtest::ReadFile(alert);
    EXPECT_NE(marks.find("EngineEntryDone=ScriptCMD1"), std::string::npos) << marks;
    EXPECT_FALSE(Exists(Temp(".bat")));
}

TEST_F(AlertEngineTest, ARunIsAwaitedForActionTimeoutAndLeftRunning) {
    // Unlike the stop test, auto-advance is left on, so the uptime measured below moves by exactly
    // the time waited.
    platform::ScopedFakeClock clock;
    std::string out = root / "order.txt";
    std::string release = root / "release";
    // The slow entry runs until the test lets it end, so its wait runs out however slow the machine is;
    // the fake clock moves only while the fast entry is not running.
    std::string slow =
        Script("slow.bat", "until [ -e " + release + " ]; do sleep 0.1; done; echo slow >> " + out + "\n");
    std::string next = Script("next.bat", "echo next >> " + out + "\n");
    Entry("ScriptCMD", 1, 1, slow);
    Entry("ScriptCMD", 2, 1, next);
    // ActionTimeout is read in seconds: unset and 0 both give 120000 ms, and 7 gives 7000 ms.
    struct Case {
        bool set;
        DWORD value;
        uint64_t waitedMs;
    } cases[] = {{false, 0, 120000}, {true, 0, 120000}, {true, 7, 7000}};
    for (const Case& c : cases) {
        // A value once set stays for the later rows, so the order of the rows matters.
        if (c.set) SetDword("ActionTimeout", c.value);
        uint64_t before = platform::UptimeMillis();
        DispatchAlertEngine(Alert("m").c_str());
        // Only the slow entry's wait ran out; the fast one ended by itself.
        EXPECT_EQ(platform::UptimeMillis() - before, c.waitedMs);
    }
    // Each dispatch removed its compiled file although slow.bat was still running, and the timeout
    // raised no internal alert.
    EXPECT_FALSE(Exists(Temp(".bat")));
    EXPECT_TRUE(InternalAlertTexts().empty());
    // The next entry ran while the slow one was still running.
    EXPECT_EQ(kvpxtest::ReadFile(out), "next\nnext\nnext\n");

    // A stop of the service ends the wait at once.
    g_StopEvent.Set();
    uint64_t before = platform::UptimeMillis();
    DispatchAlertEngine(Alert("m").c_str());
    // With the stop set, the uptime does not move at all.
    EXPECT_EQ(platform::UptimeMillis() - before, 0u);

    // The runs left behind end once let go (the one the stop cut short may have found its file gone).
    ASSERT_TRUE(kvpxtest::WriteFile(release, ""));
    // Counts the "slow" lines; the three timed-out runs must each add one.
    auto slowRuns = [&] {
        std::string text = kvpxtest::ReadFile(out);
        size_t n = 0;
        for (size_t at = text.find("slow\n"); at != std::string::npos; at = text.find("slow\n", at + 1)) ++n;
        return n;
    };
    // Waits up to 60 s of real time for them.
    for (int i = 0; i < 600 && slowRuns() < 3; ++i) ::usleep(100000);
    EXPECT_GE(slowRuns(), 3u);
}

// An HTTP entry whose server cannot be reached sent nothing: it is not counted as ended and runs when the
// alert is tried again (which raises no second internal alert for it).
TEST_F(AlertEngineTest, AnHttpEntryWhoseServerCannotBeReachedRunsWhenTheAlertIsTriedAgain) {
    // alert.http is written at one fixed path, so calling this again with a new port changes the
    // entry's file in place.
    auto httpFile = [&](int port) {
        return Script("alert.http", "PX-HTTPServer: 127.0.0.1\nPX-Port: " + std::to_string(port) +
                                        "\nPX-Method: GET\nPX-URL: /alert\nPX-Param: text=<$$ERROR>\n"
                                        "PX-HTTPResult: 200\n");
    };
    // The entry points at a port on which no server was started.
    Entry("ScriptHTTP", 1, 1, httpFile(kvpxtest::FreeLoopbackPort()));
    const std::string alert = Alert("m");
    // Nothing was sent, so no mark is written and the dispatch returns 0, with one internal alert.
    EXPECT_EQ(DispatchAlertEngine(alert.c_str()), 0);
    EXPECT_EQ(kvpxtest::ReadFile(alert).find("EngineEntryDone="), std::string::npos);
    EXPECT_EQ(InternalAlertTexts().size(), 1u);
    // A DeliveryRetry=Y line makes the next dispatch a retry. It fails again but adds no internal
    // alert.
    ASSERT_TRUE(kvpxtest::WriteFile(alert, kvpxtest::ReadFile(alert) + "DeliveryRetry=Y\r\n"));
    EXPECT_EQ(DispatchAlertEngine(alert.c_str()), 0);
    EXPECT_EQ(InternalAlertTexts().size(), 1u);

    aetest::RawHttpServer web("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    // The returned path is not needed: the file at the same path now names the live server.
    httpFile(web.port());
    EXPECT_EQ(DispatchAlertEngine(alert.c_str()), 1);
    // The message m fills <$$ERROR> in the parameter, which follows '?' for GET.
    EXPECT_EQ(web.Request(0).rfind("GET /alert?text=m HTTP/1.1\r\n", 0), 0u) << web.Request(0);
    EXPECT_NE(kvpxtest::ReadFile(alert).find("EngineEntryDone=ScriptHTTP1"), std::string::npos);
    // The entry is now marked done, so a further dispatch sends nothing.
    EXPECT_EQ(DispatchAlertEngine(alert.c_str()), 1);
    EXPECT_EQ(web.Requests().size(), 1u);
}

TEST_F(AlertEngineTest, SendersGetTheCompiledFile) {
    aetest::UdpReceiver receiver;
    std::string syslog =
        Script("alert.syslog", "PX-Server: 127.0.0.1\nPX-Port: " + std::to_string(receiver.port()) +
                                   "\n<$$TITLE>: <$$ERROR>\n");
    Entry("ScriptSysLog", 1, 1, syslog);
    aetest::RawHttpServer web("HTTP/1.1 500 Server Error\r\n\r\n");
    std::string http =
        Script("alert.http", "PX-HTTPServer: 127.0.0.1\nPX-Port: " + std::to_string(web.port()) +
                                 "\nPX-Method: GET\nPX-URL: /a/<$$INFO1>\nPX-Param: text=<$$ERROR>\n"
                                 "PX-HTTPResult: 200\n");
    Entry("ScriptHTTP", 1, 1, http);
    // The info "C: x&y" fills the URL, and the message "a b&c=d?e" fills both the SysLog text and
    // the parameter. In the URL, ':' and '=' stay, while blanks, '&' and '?' become %20, %26 and
    // %3f.
    DispatchAlertEngine(Alert("a b&c=d?e", 1, 0, "Disk", "C: x&y").c_str());

    std::string datagram;
    ASSERT_TRUE(receiver.Receive(datagram));
    // SysLog text is not encoded: the message arrives as written, after the title and a colon.
    EXPECT_NE(datagram.find(" FS1 Disk: a b&c=d?e"), std::string::npos) << datagram;
    // Values in the URL are encoded: they cannot add a parameter.
    EXPECT_EQ(web.Request(0).rfind("GET /a/C:%20x%26y?text=a%20b%26c=d%3fe HTTP/1.1\r\n", 0), 0u)
        << web.Request(0);
    // The failed HTTP alert is an internal alert, but the run itself succeeded.
    auto texts = InternalAlertTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0],
              "An error occurred whilst the Alert Engine attempted to log an alert to the HTTP Server "
              "using the file " +
                  http +
                  ". Please check the Kolvane log file & Configuration Utility "
                  "settings");
    // No entry failed to run, so the processing-error line must not be logged.
    EXPECT_FALSE(Logged("An error occurred within the Alert Engine whilst processing the file"));
    // The compiled file named with .tmp is removed after sending.
    EXPECT_FALSE(Exists(Temp(".tmp")));
}

// SplitScriptCommand cuts the buffer in place and points path and arguments into it. Each case
// therefore copies its entry, closing NUL included, into a writable buffer.
TEST(SplitScriptCommand, PathsAndArguments) {
    struct Case {
        const char* entry;
        const char* path;
        const char* arguments;
    } cases[] = {
        {"C:\\a.bat", "C:\\a.bat", ""},
        {"C:\\a.bat x y", "C:\\a.bat", "x y"},
        {"\"C:\\my dir\\a.bat\" x y", "\"C:\\my dir\\a.bat\"", "x y"},
        {"\"C:\\my dir\\a.bat\"", "\"C:\\my dir\\a.bat\"", ""},
        {"\"C:\\a.bat\" ", "\"C:\\a.bat\"", ""},
        {"\"C:\\unclosed x", "\"C:\\unclosed x", ""},
        {"", "", ""},
    };
    // An unquoted path ends at the first blank, and a quoted path keeps its quotes and may hold
    // blanks. A blank after the closing quote leaves empty arguments, an unclosed quote makes the
    // whole text the path, and an empty entry gives two empty strings. Every case returns 1.
    for (const Case& c : cases) {
        std::vector<char> buffer(c.entry, c.entry + std::strlen(c.entry) + 1);
        char* path = nullptr;
        char* arguments = nullptr;
        EXPECT_EQ(SplitScriptCommand(buffer.data(), &path, &arguments), 1);
        EXPECT_STREQ(path, c.path) << c.entry;
        EXPECT_STREQ(arguments, c.arguments) << c.entry;
    }
}

}  // namespace
