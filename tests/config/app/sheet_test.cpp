// The property sheet: the apply protocol with its one time stamp and one restart decision, the cancel
// question, and the Start/Stop, Reports and Display Log File buttons against the monitor service
// registered under the emulated service manager.
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "config/app/config_app.h"
#include "config/app/monitor_sheet.h"
#include "config/app/service_controller.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/hostroot.h"
#include "platform/paths.h"
#include "tests/config/app/app_test_support.h"

namespace {

using namespace framework;
using namespace cfgtest;

// The full restart question. A test compares the recorded box text with it exactly, while
// ExpectBox only matches a fragment.
constexpr const char* kRestartQuestion =
    "In order to apply any changes made, the Pyxon Monitor service must be restarted.\n\nWould you like to "
    "restart the Pyxon Monitor now ...?";

class SheetTest : public UtilityTest {
  protected:
    // Runs the utility on the local computer with the sheet answered by `act`.
    void RunSheet(const std::function<void(Dialog&)>& act, const std::vector<std::string>& args = {"CFGHOST"},
                  const std::string& caption = kLocalCaption) {
        // The sheet is modal, so act runs inside it. A sheet that act left open is cancelled so
        // that RunUtility can return. The default argument names the fixture's own computer, so
        // the local caption is expected.
        driver.AnswerModal(caption, [&](Dialog& d) {
            act(d);
            if (driver.IsOpen(d)) driver.PressCancel();
        });
        EXPECT_TRUE(RunUtility(args));
    }
    int Boxes(const std::string& caption) const {
        int n = 0;
        for (const auto& b : const_cast<headless::Driver&>(driver).boxes().Boxes()) n += b.caption == caption;
        return n;
    }
    // Creates the key first so the write has a key to go to. The tests expect 1 to restart a
    // running service without asking and 0 to ask, unless a Settings-like page's box decides.
    void SetStartAutomatically(int on) {
        kvPXREG_CreateKey(kCV);
        kvPXREG_WriteBool(kCV, "StartAutomatically", on);
    }
};

// Three pages are registered, but only the two whose tabs are visited get written. One Apply
// writes them in tab order, asks the restart question once and stamps the update time once.
TEST_F(SheetTest, ApplyWritesEveryCreatedPageThenTheLastOneStampsTheTimeAndAsksOnce) {
    RegisterValuePage(3, "Disk Space", "DiskValue");
    RegisterValuePage(5, "Performance", "PerfValue");
    RegisterValuePage(7, "Alerting", "AlertValue");  // never shown: neither written nor asked
    // The fake clock fixes local time, so the stamp can be compared exactly: month name, two-digit
    // day, year and 24-hour time.
    platform::ScopedFakeClock clock;
    clock->SetLocal(2026, 3, 1, 14, 5, 9);
    RunSheet([&](Dialog& d) {
        auto& sheet = dynamic_cast<PropertySheet&>(d);
        EXPECT_EQ(sheet.GetPageCount(), 3);
        driver.Type(2001, "d");
        driver.SwitchTab(1);
        driver.Type(2001, "p");
        // The answer is queued before the press that raises the box. No leaves the service alone.
        driver.ExpectBox("must be restarted", IDNO, "Apply Changes Now");
        driver.PressApply();
        EXPECT_FALSE(sheet.IsApplyEnabled());
        EXPECT_TRUE(driver.IsOpen(d));
    });
    EXPECT_EQ(g_events, (std::vector<std::string>{"write Disk Space", "write Performance"}));
    ASSERT_EQ(driver.boxes().Boxes().size(), 1u);
    EXPECT_EQ(driver.boxes().Boxes()[0].text, kRestartQuestion);
    EXPECT_EQ(driver.boxes().Boxes()[0].flags, kMbYesNo | kMbIconQuestion);
    EXPECT_EQ(ReadString(root.path(), "DiskValue"), "d");
    EXPECT_EQ(ReadString(root.path(), "PerfValue"), "p");
    EXPECT_EQ(ReadString(root.path(), "AlertValue"), "");
    EXPECT_EQ(ReadString(root.path(), "LastConfigUpdateTime"), "March 01, 2026 14:05:09");
}

// Even without edits, OK still runs SaveSettings for each created page, but it writes no stamp and
// asks nothing.
TEST_F(SheetTest, OkWithoutChangesWritesTheCreatedPagesButNeitherStampsNorAsks) {
    RegisterValuePage(3, "Disk Space", "DiskValue");
    RunSheet([&](Dialog&) { driver.PressOK(); });
    EXPECT_EQ(g_events, (std::vector<std::string>{"write Disk Space"}));
    EXPECT_TRUE(driver.boxes().Boxes().empty());
    EXPECT_EQ(ReadString(root.path(), "LastConfigUpdateTime"), "");
}

// The registry says ask, but the Settings-like page's ticked box 2002 decides: the service is
// restarted with no box, which shows as a new process id, and the time is still stamped.
TEST_F(SheetTest, TheSettingsPageDecidesTheRestartByItsCheckBoxAndStampsAlone) {
    SleepService service;
    ASSERT_TRUE(service.Start());
    uint32_t before = service.ProcessId();
    SetStartAutomatically(0);  // the registry says ask; the page's box says restart
    RegisterValuePage(3, "Disk Space", "DiskValue");
    RegisterValuePage(8, "Settings", "SettingsValue", true);
    platform::ScopedFakeClock clock;
    RunSheet([&](Dialog&) {
        driver.Type(2001, "d");
        driver.SwitchTab(1);
        driver.Click(2002);
        driver.PressOK();
    });
    EXPECT_TRUE(driver.boxes().Boxes().empty());
    EXPECT_EQ(service.State(), platform::kServiceRunning);
    EXPECT_NE(service.ProcessId(), before);
    EXPECT_NE(ReadString(root.path(), "LastConfigUpdateTime"), "");
}

// With StartAutomatically set to 1, Apply restarts the running service silently. The button still
// reads "Stop..." because it is running again.
TEST_F(SheetTest, StartAutomaticallyRestartsTheRunningServiceWithoutAsking) {
    SleepService service;
    ASSERT_TRUE(service.Start());
    uint32_t before = service.ProcessId();
    SetStartAutomatically(1);
    RegisterValuePage(0, "Service Monitoring", "ServiceValue");
    platform::ScopedFakeClock clock;
    RunSheet([&](Dialog& d) {
        driver.Type(2001, "x");
        driver.PressApply();
        EXPECT_EQ(d.GetDlgItemText(102), "Stop...");
    });
    EXPECT_TRUE(driver.boxes().Boxes().empty());
    EXPECT_EQ(service.State(), platform::kServiceRunning);
    EXPECT_NE(service.ProcessId(), before);
    EXPECT_NE(service.ProcessId(), 0u);
}

// No keeps the same process. A later change answered Yes on OK restarts it, and the value "xy"
// shows that both edits were written.
TEST_F(SheetTest, TheRestartOfferRestartsOnYesAndLeavesTheServiceOnNo) {
    SleepService service;
    ASSERT_TRUE(service.Start());
    uint32_t first = service.ProcessId();
    RegisterValuePage(0, "Service Monitoring", "ServiceValue");
    platform::ScopedFakeClock clock;
    RunSheet([&](Dialog&) {
        driver.Type(2001, "x");
        driver.ExpectBox("must be restarted", IDNO, "Apply Changes Now");
        driver.PressApply();
        EXPECT_EQ(service.ProcessId(), first);
        driver.Type(2001, "y");
        driver.ExpectBox("must be restarted", IDYES, "Apply Changes Now");
        driver.PressOK();
    });
    EXPECT_EQ(service.State(), platform::kServiceRunning);
    EXPECT_NE(service.ProcessId(), first);
    EXPECT_EQ(ReadString(root.path(), "ServiceValue"), "xy");
}

// With no service registered, an automatic restart fails with one error box that has no owner
// window, and a warning is written to the log.
TEST_F(SheetTest, ARestartOfAServiceThatIsNotRegisteredIsReported) {
    SetStartAutomatically(1);
    RegisterValuePage(0, "Service Monitoring", "ServiceValue");
    RunSheet([&](Dialog&) {
        driver.Type(2001, "x");
        driver.ExpectBox("unable to restart the Pyxon Monitor service. Please restart this service manually",
                         IDOK, "Cannot Restart Pyxon Monitor");
        driver.PressOK();
    });
    ASSERT_EQ(driver.boxes().Boxes().size(), 1u);
    EXPECT_EQ(driver.boxes().Boxes()[0].flags, kMbOk | kMbIconError);
    EXPECT_EQ(driver.boxes().Boxes()[0].owner, nullptr);
    EXPECT_NE(kvpxtest::ReadFile(root / "logs/KVNPX.LOG")
                  .find("CServiceController::RestartServer: "
                        "Warning: Unable to find the service"),
              std::string::npos);
}

// Cancel only asks when there are unapplied changes. No keeps the sheet, the typed text and the
// enabled Apply button; Yes, reached here through Escape, closes the sheet without writing the
// value.
TEST_F(SheetTest, CancelWithUnappliedChangesAsksAndNoKeepsTheSheetAndTheChanges) {
    RegisterValuePage(3, "Disk Space", "DiskValue");
    RunSheet([&](Dialog& d) {
        driver.PressCancel();  // nothing changed: no question
        EXPECT_FALSE(driver.IsOpen(d));
    });
    EXPECT_TRUE(driver.boxes().Boxes().empty());

    RunSheet([&](Dialog& d) {
        driver.Type(2001, "kept");
        driver.ExpectBox("Are you sure you wish to cancel any changes made...", IDNO, "Cancel Changes Now");
        driver.PressCancel();
        ASSERT_TRUE(driver.IsOpen(d));
        EXPECT_EQ(dynamic_cast<PropertySheet&>(d).GetActivePage()->GetDlgItemText(2001), "kept");
        EXPECT_TRUE(dynamic_cast<PropertySheet&>(d).IsApplyEnabled());
        driver.ExpectBox("Are you sure you wish to cancel any changes made...", IDYES, "Cancel Changes Now");
        driver.PressEscape();
        EXPECT_FALSE(driver.IsOpen(d));
    });
    EXPECT_EQ(ReadString(root.path(), "DiskValue"), "");
}

// Button 102 toggles between Start and Stop with icons 162 and 164, and Reports (101) is enabled
// only while the service runs. Timer 1 refreshes the label every 20000 ms, so a start by another
// tool shows only after the fake clock passes one period.
TEST_F(SheetTest, StartAndStopButtonsFollowTheServiceAndTheTimerShowsAStartByAnotherTool) {
    SleepService service;
    platform::ScopedFakeClock clock;
    RunSheet([&](Dialog& d) {
        EXPECT_EQ(d.GetDlgItemText(102), "Start...");
        EXPECT_EQ(d.Item(102).Icon(), 162);
        EXPECT_FALSE(d.Item(101).IsWindowEnabled());
        EXPECT_EQ(d.TimerPeriod(1), 20000u);
        EXPECT_EQ(d.GetFocusId(), IDOK);

        driver.Click(102);
        EXPECT_EQ(service.State(), platform::kServiceRunning);
        EXPECT_EQ(d.GetDlgItemText(102), "Stop...");
        EXPECT_EQ(d.Item(102).Icon(), 164);
        EXPECT_TRUE(d.Item(101).IsWindowEnabled());

        driver.Click(102);
        EXPECT_EQ(service.State(), platform::kServiceStopped);
        EXPECT_EQ(d.GetDlgItemText(102), "Start...");
        EXPECT_FALSE(d.Item(101).IsWindowEnabled());

        // Started by another tool: the next tick shows it.
        ASSERT_TRUE(service.Start());
        EXPECT_EQ(d.GetDlgItemText(102), "Start...");
        clock->Advance(20000);
        EXPECT_EQ(driver.RunDueTimers(), 1);
        EXPECT_EQ(d.GetDlgItemText(102), "Stop...");

        // Stopped by another tool: "Stop..." only changes the button.
        platform::ScHandle m = platform::OpenSCManager("", platform::kScManagerAllAccess);
        platform::ScHandle s = platform::OpenService(m, "kvPXUlvar", platform::kServiceAllAccess);
        platform::ServiceStatus st;
        ASSERT_TRUE(platform::ControlService(s, platform::kServiceControlStop, &st));
        platform::CloseServiceHandle(s);
        platform::CloseServiceHandle(m);
        // Pressing "Stop..." for a service that has already stopped only turns the button back to
        // "Start...", and shows no box.
        driver.Click(102);
        EXPECT_EQ(d.GetDlgItemText(102), "Start...");
    });
    EXPECT_TRUE(driver.boxes().Boxes().empty());
}

// A failed start leaves the button and Reports as they were, and the wait window shown during the
// start is closed again.
TEST_F(SheetTest, AStartOfAServiceThatIsNotRegisteredIsReportedAndLeavesTheButton) {
    RunSheet([&](Dialog& d) {
        driver.ExpectBox("because the service is not registered with Windows ...", IDOK,
                         "Cannot Start the Pyxon Monitor");
        driver.Click(102);
        EXPECT_EQ(d.GetDlgItemText(102), "Start...");
        EXPECT_FALSE(d.Item(101).IsWindowEnabled());
        EXPECT_EQ(OpenDialogs().back(), &d);  // the wait window is gone
    });
    EXPECT_NE(kvpxtest::ReadFile(root / "logs/KVNPX.LOG")
                  .find("kvPXUlvarCfg CServiceController::StartServer: Warning: Unable to find the service"),
              std::string::npos);
}

// Stopping a service that is not running returns 1 (success) and shows neither a box nor a window.
TEST_F(SheetTest, AStopRequestForAStoppedServiceCountsAsSuccess) {
    SleepService service;
    CServiceController::SetServerName("");
    CServiceController controller;
    EXPECT_EQ(controller.IsServiceRunning(), 0);
    EXPECT_EQ(controller.StopServer(), 1);
    EXPECT_TRUE(driver.boxes().Boxes().empty());
    EXPECT_TRUE(OpenDialogs().empty());
}

// For an unreachable server, the running check fails silently with 0, while start, stop and
// restart each show their own box and return 0. Only stop's failure to attach is expected in the
// log.
TEST_F(SheetTest, AnUnreachableServerIsReportedByEachOperation) {
    CServiceController::SetServerName("GONE");
    CServiceController controller;
    EXPECT_EQ(controller.IsServiceRunning(), 0);
    driver.ExpectBox("because a connection could not be established ...", IDOK,
                     "Cannot Start the Pyxon Monitor");
    EXPECT_EQ(controller.StartServer(), 0);
    driver.ExpectBox("because a connection could not be established ...", IDOK,
                     "Cannot Stop the Pyxon Monitor");
    EXPECT_EQ(controller.StopServer(), 0);
    driver.ExpectBox("unable to restart", IDOK, "Cannot Restart Pyxon Monitor");
    EXPECT_EQ(controller.RestartServer(), 0);
    std::string log = kvpxtest::ReadFile(root / "logs/KVNPX.LOG");
    EXPECT_NE(log.find("CServiceController::StopServer: Warning: Unable to attach to the SCM"),
              std::string::npos);
    EXPECT_EQ(log.find("CServiceController::RestartServer"), std::string::npos);  // restart logs nothing here
}

// The port is written after the sheet opens, so Reports reads it at click time. The launched
// address drops the leading backslashes of the server name.
TEST_F(SheetTest, ReportsOpensTheServerAddressWithoutItsBackslashes) {
    std::string serverRoot = root / "servers/FS2";
    std::filesystem::create_directories(serverRoot);
    ASSERT_TRUE(platform::SetServerRoot("FS2", serverRoot));
    // The recorder named xdg-open comes first in PATH, so it receives the address instead of a
    // browser.
    ProgramRecorder browser(root / "bin", "xdg-open");
    SleepService service("\\\\FS2");
    ASSERT_TRUE(service.Start());
    RunSheet(
        [&](Dialog& d) {
            kvPXREG_CreateKey(kCV);
            kvPXREG_WriteDword(kCV, "HTTPListenPortNo", 8081);
            EXPECT_EQ(CServiceController::MachineName(), "\\\\FS2");
            EXPECT_TRUE(d.Item(101).IsWindowEnabled());
            driver.Click(101);
        },
        {"\\\\FS2"}, "Kolvane Pyxon Configuration Utility on \\\\FS2");
    EXPECT_EQ(browser.WaitForRuns(), (std::vector<std::string>{"http://FS2:8081"}));
}

// VISUAL points at the recorder. With D: mapped to the host root, the registry's "D:\data dir"
// resolves to a path under the root, and AlertLog.txt in it is what opens.
TEST_F(SheetTest, DisplayLogFileOpensTheAlertLogOfTheDataDirectory) {
    ProgramRecorder editor(root / "bin", "editor");
    setenv("VISUAL", editor.program().c_str(), 1);
    std::filesystem::create_directories(root / "data dir");
    ASSERT_TRUE(platform::MapDrive("D:", root.path()));
    kvPXREG_CreateKey(kCV);
    kvPXREG_WriteString(kCV, "DataDirectory", "D:\\data dir");
    RunSheet([&](Dialog&) { driver.Click(103); });
    EXPECT_EQ(editor.WaitForRuns(), (std::vector<std::string>{root / "data dir/AlertLog.txt"}));
}

}  // namespace
