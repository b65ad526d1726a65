// The service checks against real processes registered with the host's service manager.
#include "service/monitors/service_monitor.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <sstream>

#include "platform/clock.h"
#include "platform/service_manager.h"
#include "service/core/config_status.h"
#include "tests/service/alerting/alert_test_support.h"

namespace {

using namespace platform;

// Title of the catalogue entry most tests enable; the alerts carry it as AppName and quote it in
// their text.
const char* const kSpoolerTitle = "Ensure Print Spooler service is running";

// Fixture that runs the service checks against real processes registered with the platform service
// manager, on top of the alert store's temporary root.
class ServiceMonitorTest : public alerttest::AlertStoreTest {
  protected:
    // The home directory is pointed at the temporary root so the config status file lands there;
    // g_FirstRun 0 makes a missing service raise an alert instead of being switched off, and
    // g_NotifyRunningActions 1 makes a successful response send its own alert.
    void SetUp() override {
        AlertStoreTest::SetUp();
        std::snprintf(g_HomeDirectory, sizeof g_HomeDirectory, "%s", root.path().c_str());
        g_FirstRun = 0;
        g_NotifyRunningActions = 1;
        manager = OpenSCManager("", kScManagerAllAccess);
        ASSERT_NE(manager, nullptr);
    }
    // Each service this test created has its process killed and its handle closed, so no sleep
    // process outlives the test.
    void TearDown() override {
        for (ScHandle s : services) {
            KillServiceProcess(s);
            CloseServiceHandle(s);
        }
        CloseServiceHandle(manager);
    }
    // Every service is a demand-start process running a long sleep; the handle is kept before
    // starting, so TearDown also cleans up services created with start false or whose start
    // failed.
    ScHandle AddService(const char* name, bool start = true) {
        ScHandle s = CreateService(manager, name, "", kServiceAllAccess, kServiceWin32OwnProcess,
                                   kServiceDemandStart, kServiceErrorNormal, "/bin/sleep 1000");
        EXPECT_NE(s, nullptr);
        if (s) services.push_back(s);
        if (s && start) {
            EXPECT_TRUE(StartService(s));
        }
        return s;
    }
    // Registry key of one catalogue entry, the same path the monitor reads its settings from.
    static std::string Entry(const char* title) {
        return std::string(kCurrentVersionKey) + "\\Ulvar\\" + title;
    }
    // Writes every catalogue key, enabled only for the titles given.
    static void WriteCatalogue(const std::vector<std::string>& enabled, DWORD action = 0) {
        // Every row of kServiceCatalogue gets a key, so the configuration finds no missing keys;
        // only the Enabled value differs between rows.
        ASSERT_EQ(kvPXREG_CreateKey((std::string(kCurrentVersionKey) + "\\Ulvar").c_str()), 1);
        for (const ServiceCatalogueRow& row : kServiceCatalogue) {
            std::string key = Entry(row.title);
            ASSERT_EQ(kvPXREG_CreateKey(key.c_str()), 1);
            bool on = std::find(enabled.begin(), enabled.end(), row.title) != enabled.end();
            ASSERT_EQ(kvPXREG_WriteDword(key.c_str(), "Enabled", on ? 1 : 0), 0);
            // Alert level 1 for every row; ActionToTake is the caller's value, and the restart
            // test passes 5 to get a service restart.
            kvPXREG_WriteDword(key.c_str(), "AlertLevel", 1);
            kvPXREG_WriteDword(key.c_str(), "ActionToTake", action);
        }
    }
    std::vector<std::string> AlertTitles() const {
        std::vector<std::string> titles;
        for (int n : AlertNumbers()) titles.push_back(Key(AlertFile(n), "ErrorTitle"));
        return titles;
    }
    std::string AlertText(const std::string& title) const {
        for (int n : AlertNumbers())
            if (Key(AlertFile(n), "ErrorTitle") == title) return Key(AlertFile(n), "Message");
        return "<none>";
    }

    // Handle to the service manager, opened in SetUp and closed in TearDown.
    ScHandle manager = nullptr;
    std::vector<ScHandle> services;
    // Outputs of UlvarServer_Config: the catalogue checks with their settings, the enabled custom
    // services, the printers and the two intervals.
    ServiceCatalogue catalogue;
    CustomServiceList custom;
    PrinterList printers;
    DWORD serviceInterval = 0, printerInterval = 0;
};

// CheckServiceRunning returns 0 with "is running" and 1 with a phrase for every other state; the
// phrase is what later appears in the alert text after "the service Spooler".
TEST_F(ServiceMonitorTest, StatePhrasesOfRealProcesses) {
    char status[kServiceStatusSize];
    EXPECT_EQ(CheckServiceRunning("Spooler", status), 1);
    EXPECT_STREQ(status, "not installed on this host");
    ScHandle s = AddService("Spooler");
    EXPECT_EQ(CheckServiceRunning("Spooler", status), 0);
    EXPECT_STREQ(status, "is running");
    // Suspending the process is reported as paused; it is resumed before the kill so the last
    // state read is plainly stopped.
    ASSERT_TRUE(SuspendServiceProcess(s));
    EXPECT_EQ(CheckServiceRunning("Spooler", status), 1);
    EXPECT_STREQ(status, "is paused on this host");
    ASSERT_TRUE(ResumeServiceProcess(s));
    ASSERT_TRUE(KillServiceProcess(s));
    EXPECT_EQ(CheckServiceRunning("Spooler", status), 1);
    EXPECT_STREQ(status, "is stopped on this host");
}

TEST_F(ServiceMonitorTest, KilledServiceAlertsServiceNotRunning) {
    WriteCatalogue({kSpoolerTitle});
    ScHandle s = AddService("Spooler");
    // In these tests the expected return equals the number of enabled entries: 1 for one enabled
    // title, 2 for two titles or two enabled custom services, 0 when the keys are missing.
    ASSERT_EQ(UlvarServer_Config(catalogue, &serviceInterval, &printerInterval, &custom, &printers), 1);
    EXPECT_TRUE(AlertNumbers().empty());
    // The test uses catalogue entry 8 as the Print Spooler check: its Command is "Spooler" once
    // the configuration is read.
    ServiceCheck& spooler = catalogue[8];
    RunServiceCheck(&spooler, 1000);
    EXPECT_TRUE(AlertNumbers().empty());
    ASSERT_TRUE(KillServiceProcess(s));
    // The first pass at tick 1000 saw a running service and raised nothing; this pass at tick 2000
    // sees it killed and raises one alert naming the check, the service and its state phrase.
    RunServiceCheck(&spooler, 2000);
    ASSERT_EQ(AlertTitles(), std::vector<std::string>{"Service Not Running"});
    int n = AlertNumbers()[0];
    EXPECT_EQ(
        Key(AlertFile(n), "Message"),
        "The check Ensure Print Spooler service is running failed because the service Spooler is stopped on "
        "this host ...");
    EXPECT_EQ(Key(AlertFile(n), "AppName"), kSpoolerTitle);
    EXPECT_EQ(Key(AlertFile(n), "AdditionalInfo1"), "Spooler");
}

TEST_F(ServiceMonitorTest, PausedServiceAlertText) {
    WriteCatalogue({kSpoolerTitle});
    ScHandle s = AddService("Spooler");
    ASSERT_EQ(UlvarServer_Config(catalogue, &serviceInterval, &printerInterval, &custom, &printers), 1);
    ASSERT_TRUE(SuspendServiceProcess(s));
    RunServiceCheck(&catalogue[8], 1000);
    EXPECT_EQ(
        AlertText("Service Not Running"),
        "The check Ensure Print Spooler service is running failed because the service Spooler is paused on "
        "this host ...");
    ResumeServiceProcess(s);
}

TEST_F(ServiceMonitorTest, RestartResponseStartsTheServiceAndNotifies) {
    // ActionToTake 5 turns the response into a restart of the service named in the entry's
    // Command.
    WriteCatalogue({kSpoolerTitle}, 5);
    ScHandle s = AddService("Spooler");
    ASSERT_EQ(UlvarServer_Config(catalogue, &serviceInterval, &printerInterval, &custom, &printers), 1);
    EXPECT_STREQ(catalogue[8].settings.Command, "Spooler");
    ASSERT_TRUE(KillServiceProcess(s));
    RunServiceCheck(&catalogue[8], 1000);
    char status[kServiceStatusSize];
    EXPECT_EQ(CheckServiceRunning("Spooler", status), 0);
    // The restart brings the service back within the same check, so only the success notice is
    // stored and no failure alert.
    EXPECT_EQ(AlertText("Service Not Running"), "<none>");
    EXPECT_EQ(
        AlertText("Automatic Response Taken"),
        "Automatic response was successful. The check Ensure Print Spooler service is running previously "
        "failed. The Kolvane/Pyxon Monitor automatically initiated a service restart.");
}

TEST_F(ServiceMonitorTest, MissingKeysRaiseOneAlertListingTheTitles) {
    // With no registry keys at all the configuration reports 0 enabled checks and both intervals
    // fall back to 5.
    ASSERT_EQ(UlvarServer_Config(catalogue, &serviceInterval, &printerInterval, &custom, &printers), 0);
    EXPECT_EQ(serviceInterval, 5u);
    EXPECT_EQ(printerInterval, 5u);
    ASSERT_EQ(AlertTitles(), std::vector<std::string>{"File & Print Server Monitor Error"});
    std::string text = AlertText("File & Print Server Monitor Error");
    // rfind with position 0 tests only for a prefix: the titles are listed in catalogue order,
    // separated by commas.
    EXPECT_EQ(
        text.rfind("One or more File & Print server specific checks could not be initialised because "
                   "configuration information is missing. Please re-run Setup to correct this error. The "
                   "following options have been disabled ... Ensure Alerter service is running, Ensure "
                   "Distributed File System (DFS) service is running, ",
                   0),
        0u)
        << text;
    EXPECT_NE(text.find(", Ensure Windows Time service is running"), std::string::npos) << text;
}

TEST_F(ServiceMonitorTest, FirstRunMissingServiceIsRecordedAndSwitchedOff) {
    g_FirstRun = 1;
    WriteCatalogue({kSpoolerTitle, "Ensure UPS service is running"});
    AddService("Spooler");
    // g_FirstRun is 1 here, so the missing UPS service is not an alert: VerifyLocalServices writes
    // its title and reason to the config status file and sets Enabled to 0 both in memory and in
    // the registry.
    ASSERT_EQ(UlvarServer_Config(catalogue, &serviceInterval, &printerInterval, &custom, &printers), 2);
    VerifyLocalServices(catalogue, &custom);
    EXPECT_TRUE(AlertNumbers().empty());
    EXPECT_EQ(catalogue[8].settings.Enabled, 1);
    EXPECT_EQ(catalogue[11].settings.Enabled, 0);
    std::string file = ConfigStatusFilePath();
    EXPECT_EQ(IniGetString("Server-specific", "Title1", "", file), "Ensure UPS service is running");
    EXPECT_EQ(IniGetString("Server-specific", "Reason1", "", file), "Service does not exist on this server");
    // 7 is a sentinel: reading 0 proves the registry value was written and read back.
    DWORD enabled = 7;
    kvPXREG_ReadDword(Entry("Ensure UPS service is running").c_str(), "Enabled", &enabled, nullptr);
    EXPECT_EQ(enabled, 0u);
}

// On a later run the same missing service raises a configuration alert, and the registry keeps
// Enabled at 1 so the check stays on.
TEST_F(ServiceMonitorTest, LaterRunMissingServiceAlertsAndKeepsRegistry) {
    WriteCatalogue({"Ensure UPS service is running"});
    ASSERT_EQ(UlvarServer_Config(catalogue, &serviceInterval, &printerInterval, &custom, &printers), 1);
    VerifyLocalServices(catalogue, &custom);
    EXPECT_EQ(
        AlertText("Monitor/Configuration Error"),
        "The service UPS cannot be monitored because it is not installed on this host. Please report this "
        "error to the System Administrator");
    DWORD enabled = 7;
    kvPXREG_ReadDword(Entry("Ensure UPS service is running").c_str(), "Enabled", &enabled, nullptr);
    EXPECT_EQ(enabled, 1u);
}

// Service2 is disabled, so custom holds Service1 and Service3 in key order: custom[1] carries the
// display name of Service3.
TEST_F(ServiceMonitorTest, CustomServicesSkipDisabledEntries) {
    WriteCatalogue({});
    for (int n = 1; n <= 3; ++n) {
        std::string key = std::string(kCurrentVersionKey) + "\\CustomServices\\Service" + std::to_string(n);
        ASSERT_EQ(kvPXREG_CreateKey(key.c_str()), 1);
        kvPXREG_WriteDword(key.c_str(), "Enabled", n == 2 ? 0 : 1);
        kvPXREG_WriteString(key.c_str(), "Name", ("Svc" + std::to_string(n)).c_str());
        kvPXREG_WriteString(key.c_str(), "DisplayName", ("My service " + std::to_string(n)).c_str());
    }
    ASSERT_EQ(UlvarServer_Config(catalogue, &serviceInterval, &printerInterval, &custom, &printers), 2);
    ASSERT_EQ(custom.size(), 2u);
    EXPECT_STREQ(custom[0].serviceName, "Svc1");
    EXPECT_STREQ(custom[1].title, "My service 3");
}

}  // namespace

namespace {

// State shared by RecordTimeline and the test body; the mutex guards the lines written from the
// monitor's trace callback.
struct Timeline {
    std::mutex lock;
    std::vector<std::pair<uint64_t, std::string>> lines;  // uptime, line
    int waits = 0;
    // printerPassMs holds the delay RecordTimeline adds to every printer pass.
    uint64_t printerPassMs = 0;  // how long each printer pass takes (a spooler that is slow to answer)
};
// Function-local static, so the same timeline serves every test of this file that installs
// RecordTimeline.
Timeline& Lines() {
    static Timeline timeline;
    return timeline;
}

// Keeps the monitor's activity lines with the fake uptime and stops the service after the seventh wait.
int RecordTimeline(int, const char* types, ...) {
    std::string line;
    va_list args;
    va_start(args, types);
    // Each letter of types consumes the next argument: s as a string, l as a long, i as an int.
    for (const char* t = types; *t; ++t) {
        if (*t == 's')
            line += va_arg(args, const char*);
        else if (*t == 'l')
            line += std::to_string(va_arg(args, long));
        else if (*t == 'i')
            line += std::to_string(va_arg(args, int));
    }
    va_end(args);
    // Sleeping before the printer pass is recorded makes every pass take printerPassMs, so the
    // cases can check that slow passes do not shift the service schedule.
    if (line == "Verifying print/print queue status" && Lines().printerPassMs)
        platform::Sleep(Lines().printerPassMs);
    std::lock_guard<std::mutex> guard(Lines().lock);
    Lines().lines.emplace_back(platform::UptimeMillis(), line);
    // Stopping after the seventh wait gives SpecificMonitor enough passes to measure the spacing
    // of the service passes, then lets it return.
    if (line.rfind("Waiting for next check time", 0) == 0 && ++Lines().waits == 7) g_StopEvent.Set();
    return 0;
}

// ulvarInterval is in minutes and printerInterval in seconds: {1, 20} waits 20 s between printer
// passes and runs the service pass every 60000 ms, and a printer interval of 0 waits the full
// service interval of 60 s.
struct IntervalCase {
    DWORD ulvarInterval;
    DWORD printerInterval;
    const char* waitLine;
    uint64_t servicePassMs;
    uint64_t printerPassMs = 0;
};

class ServiceMonitorThread : public ServiceMonitorTest, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(ServiceMonitorThread, ServicePassFollowsUlvarIntervalInMinutes) {
    const IntervalCase& c = GetParam();
    platform::ScopedFakeClock clock;
    WriteCatalogue({kSpoolerTitle});
    ScHandle spooler = AddService("Spooler");
    SetDword("UlvarInterval", c.ulvarInterval);
    SetDword("PrinterInterval", c.printerInterval);
    // The trace hook receives every activity line of the monitor, which is how the pass times are
    // read back.
    g_Components.traceActivity = RecordTimeline;
    Lines().printerPassMs = c.printerPassMs;
    // The stop event is cleared for the loop to run, and the release event set beforehand;
    // g_ServerConfigLoaded reset to 0 shows the loop loads the configuration.
    g_StopEvent.Reset();
    g_ComponentReleaseEvent.Set();
    g_ServerConfigLoaded = 0;
    EXPECT_EQ(SpecificMonitor(nullptr), 0u);
    EXPECT_EQ(g_ServerConfigLoaded, 1);
    // Cleared again, since RecordTimeline set it, before SpecificMonitor is called for the status
    // report.
    g_StopEvent.Reset();
    std::vector<uint64_t> passes;
    for (const auto& [at, line] : Lines().lines) {
        if (line == "Verifying status of services") passes.push_back(at);
        if (line.rfind("Waiting for next check time", 0) == 0) {
            EXPECT_EQ(line, c.waitLine);
        }
    }
    ASSERT_GE(passes.size(), 2u);
    // The uptime between two successive "Verifying status of services" lines must equal the
    // service interval exactly, whatever the printer interval or pass time.
    for (size_t i = 1; i < passes.size(); ++i) EXPECT_EQ(passes[i] - passes[i - 1], c.servicePassMs);
    EXPECT_TRUE(AlertNumbers().empty());

    // The status section queries the services now and changes nothing.
    std::ostringstream page;
    // A request with an output stream makes SpecificMonitor write the HTML status section instead
    // of running the loop; the service is queried at that moment and no alert is raised.
    ReportRequest request;
    request.output = &page;
    EXPECT_EQ(SpecificMonitor(&request), 0u);
    EXPECT_NE(page.str().find("<td>Printer Spooler</td><td>Running OK</td>"), std::string::npos)
        << page.str();
    // A status section that has been checked shows a time, so "Last Checked: N/A" must not follow
    // the section heading here.
    EXPECT_EQ(page.str().find("Local Service Status ...</td><td align=\"right\">Last Checked: N/A"),
              std::string::npos);
    ASSERT_TRUE(SuspendServiceProcess(spooler));
    std::ostringstream paused;
    request.output = &paused;
    SpecificMonitor(&request);
    EXPECT_NE(paused.str().find("<font color=\"#D3302C\">is paused on this host</font>"), std::string::npos);
    EXPECT_TRUE(AlertNumbers().empty());
    ResumeServiceProcess(spooler);
}

INSTANTIATE_TEST_SUITE_P(
    Intervals, ServiceMonitorThread,
    ::testing::Values(
        IntervalCase{1, 0, "Waiting for next check time in 60 seconds", 60000},
        IntervalCase{1, 20, "Waiting for next check time in 20 seconds", 60000},
        IntervalCase{2, 40, "Waiting for next check time in 40 seconds", 120000},
        // Printer passes that take time (a spooler slow to answer) once delayed the service pass by the
        // time of every pass in between: every 90 s instead of 60.
        IntervalCase{1, 10, "Waiting for next check time in 10 seconds", 60000, 5000},
        IntervalCase{1, 20, "Waiting for next check time in 20 seconds", 60000, 19000},
        // Beyond the maximum of 31 days: clamped. Once these wrapped in 32 bits: to no
        // service checks at all, and to a wait of 0 ms that spun the thread.
        IntervalCase{1073741824, 0, "Waiting for next check time in 2678400 seconds", 2678400000},
        IntervalCase{10000000, 536870912, "Waiting for next check time in 2678400 seconds", 2678400000}),
    [](const ::testing::TestParamInfo<IntervalCase>& info) {
        // The test name is built from the case, for example "Ulvar1Printer10Slow5000", since
        // parameter names may only hold letters, digits and underscores.
        return "Ulvar" + std::to_string(info.param.ulvarInterval) + "Printer" +
               std::to_string(info.param.printerInterval) +
               (info.param.printerPassMs ? "Slow" + std::to_string(info.param.printerPassMs) : "");
    });

// Display names come from the registry: the page once carried them raw.
TEST_F(ServiceMonitorTest, TheStatusSectionEscapesDisplayNames) {
    platform::ScopedFakeClock clock;
    WriteCatalogue({});
    const std::string key = std::string(kCurrentVersionKey) + "\\CustomServices\\Service1";
    ASSERT_EQ(kvPXREG_CreateKey(key.c_str()), 1);
    kvPXREG_WriteDword(key.c_str(), "Enabled", 1);
    kvPXREG_WriteString(key.c_str(), "Name", "Svc1");
    // The display name holds markup characters; the page must carry them as &lt;, &gt; and &amp;.
    kvPXREG_WriteString(key.c_str(), "DisplayName", "Mine <script>&co");
    AddService("Svc1");
    SetDword("UlvarInterval", 1);
    SetDword("PrinterInterval", 0);
    g_Components.traceActivity = RecordTimeline;
    g_StopEvent.Reset();
    g_ComponentReleaseEvent.Set();
    EXPECT_EQ(SpecificMonitor(nullptr), 0u);
    g_StopEvent.Reset();
    std::ostringstream page;
    ReportRequest request;
    request.output = &page;
    SpecificMonitor(&request);
    EXPECT_NE(page.str().find("<td>Mine &lt;script&gt;&amp;co</td><td>Running OK</td>"), std::string::npos)
        << page.str();
    EXPECT_EQ(page.str().find("<script>"), std::string::npos);
}

TEST_F(ServiceMonitorTest, IntervalsBeyondTheMaximumAreLoggedAndClamped) {
    WriteCatalogue({kSpoolerTitle});
    SetDword("UlvarInterval", 71583);  // about 50 days: once a wait of 12.7 s
    // DWORD(-5) is 4294967291, the figure the warning quotes.
    SetDword("PrinterInterval", DWORD(-5));
    ASSERT_EQ(UlvarServer_Config(catalogue, &serviceInterval, &printerInterval, &custom, &printers), 1);
    // Both values clamp to 31 days: 44640 minutes for the service interval and 2678400 seconds for
    // the printer interval, and each clamp writes one warning to the log.
    EXPECT_EQ(serviceInterval, 44640u);
    EXPECT_EQ(printerInterval, 2678400u);
    EXPECT_TRUE(
        Logged("WARN   kvPXUlvarServerMonitor UlvarServer_Config: Warning: The value of UlvarInterval "
               "(71583) is out of range. The maximum of 44640 is used"));
    EXPECT_TRUE(
        Logged("WARN   kvPXUlvarServerMonitor UlvarServer_Config: Warning: The value of "
               "PrinterInterval (4294967291) is out of range. The maximum of 2678400 is used"));
    // Values exactly at the maximum are kept as they are.
    SetDword("UlvarInterval", 44640);
    SetDword("PrinterInterval", 2678400);
    ASSERT_EQ(UlvarServer_Config(catalogue, &serviceInterval, &printerInterval, &custom, &printers), 1);
    EXPECT_EQ(serviceInterval, 44640u);
    EXPECT_EQ(printerInterval, 2678400u);
}

// With no configuration keys the loop still marks the configuration loaded and returns, and the
// status page reports nothing being monitored.
TEST_F(ServiceMonitorTest, NothingToDoClosesWithNoConfigValues) {
    g_StopEvent.Reset();
    g_ComponentReleaseEvent.Set();
    g_ServerConfigLoaded = 0;
    EXPECT_EQ(SpecificMonitor(nullptr), 0u);
    EXPECT_EQ(g_ServerConfigLoaded, 1);
    // The config status file records the missing configuration as NoConfigValues set to "1".
    EXPECT_EQ(IniGetString("Server-specific", "NoConfigValues", "", ConfigStatusFilePath()), "1");
    EXPECT_EQ(AlertTitles(), std::vector<std::string>{"File & Print Server Monitor Error"});
    std::ostringstream page;
    ReportRequest request;
    request.output = &page;
    SpecificMonitor(&request);
    EXPECT_NE(page.str().find("Not being monitored ..."), std::string::npos);
    EXPECT_NE(page.str().find("Last Checked: N/A"), std::string::npos);
}

}  // namespace
