// The Performance page driven as a person would: the built-in checks and their titles, edits and what
// they write, refusals, loading, custom counters added through the counter browser from the host's
// performance objects and four per printer, the non-English variant, the performance monitor's own
// loader reading what the page wrote, and the page drawn by the Qt backend.
#include "config/pages/performance_page.h"

#include <QApplication>
#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "common/registry_check.h"
#include "config/app/config_app.h"
#include "config/dialogs/counter_browser.h"
#include "config/dialogs/kvpx_utl.h"
#include "config/framework/qt/qt_backend.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/files.h"
#include "platform/hostroot.h"
#include "platform/perfdata.h"
#include "platform/spooler.h"
#include "service/monitors/perf_monitor.h"
#include "tests/config/pages/monitor_pages_test_support.h"

namespace {

using namespace framework;
using namespace pagestest;
using namespace perfpage;
using Lines = std::vector<std::string>;

// Key of a built-in check, named by its title under Performance.
std::string Perf(const std::string& title) {
    return std::string(kCV) + "\\Performance\\" + title;
}
// Key of custom counter n, numbered from 1: Custom(2) ends in "\CustomPerformance\Counter2".
std::string Custom(int n) {
    return std::string(kCV) + "\\CustomPerformance\\Counter" + std::to_string(n);
}
const std::string kCustomRoot = std::string(kCV) + "\\CustomPerformance";

// What OK writes for a built-in row, in the order written.
Lines RowValues(DWORD level, DWORD action, DWORD count, DWORD threshold, int enabled, DWORD recheck,
                const std::string& command) {
    // Relative paths are empty, so every line starts with "|". RowValues(1, 0, 0, 0, 0, 0, "") is
    // what OK writes for an untouched row.
    return {"|AlertLevel=" + std::to_string(level),
            "|ActionToTake=" + std::to_string(action),
            "|CountBeforeAction=" + std::to_string(count),
            "|Threshold=" + std::to_string(threshold),
            "|Enabled=" + std::to_string(enabled),
            "|NonNotificationPeriod=" + std::to_string(recheck),
            "|Command='" + command + "'"};
}

// The page is a fixture member, so it still exists when the base TearDown closes the sheet.
class PerformancePageTest : public PageTest {
  protected:
    // The host's computer name, which the counter browser shows as the machine "\\CFGHOST".
    PerformancePageTest() { platform::SetHostSetting("computer_name", "CFGHOST"); }
    // Resets the configured server name that some tests change, so it does not carry over.
    ~PerformancePageTest() override { SetConfiguredServerName(""); }

    ListView& List() { return page.GetListView(kList); }
    // Column 0 text of each list row, in list order.
    std::vector<std::string> Items() {
        std::vector<std::string> items;
        for (int i = 0; i < List().GetItemCount(); ++i) items.push_back(List().GetItemText(i, 0));
        return items;
    }
    void ShowGroup(const std::string& name) { driver.Choose(kGroupList, name); }
    // Puts each path into the host's counter table with the value 1; a refused path is reported
    // along with its text.
    void SetCounters(const std::vector<std::string>& paths) {
        for (const std::string& p : paths) ASSERT_TRUE(platform::SetTableCounter(p, 1)) << p;
    }
    // "Add ..." with the dialog filled by `fill`, then OK (which must close it).
    void AddCounter(std::function<void(Dialog&)> fill) {
        driver.AnswerModal(kAddCounterCaption, [this, fill](Dialog& d) {
            fill(d);
            driver.PressOK();
        });
        driver.Click(kAdd);
    }
    // An empty string leaves its field untouched, so a case can leave one name missing.
    static void TypeNames(Dialog&, headless::Driver& driver, const char* object, const char* counter,
                          const char* alert, const char* status) {
        if (*object) driver.Type(kObjectName, object);
        if (*counter) driver.Type(kCounterName, counter);
        if (*alert) driver.Type(kAlertName, alert);
        if (*status) driver.Type(kStatusName, status);
    }

    CMonitorPerformancePage page;
};

// Compares the service's 20 catalogue titles with the page's, ignoring letter case, and then again
// with exact case.
TEST_F(PerformancePageTest, TheTitlesAreThePerformanceMonitorsOwnButOne) {
    std::vector<std::string> service;
    for (const CounterCatalogueRow& row : kCounterCatalogue) service.push_back(row.title);
    ASSERT_EQ(service.size(), 20u);
    std::vector<std::string> missing;
    for (const std::string& title : service) {
        auto same = [&](const char* t) { return platform::EqualsNoCase(t, title); };
        if (std::none_of(std::begin(PerformancePageCatalogue), std::end(PerformancePageCatalogue), same))
            missing.push_back(title);
    }
    EXPECT_EQ(missing, Lines{"High no. Directory Searches"});  // the page never writes it
    // Key names ignore letter case; the one title spelled otherwise differs in case only.
    Lines otherCase;
    // Collects the page titles that match no service title exactly; key names ignore case, so
    // these still reach the same key.
    for (const char* title : PerformancePageCatalogue)
        if (std::find(service.begin(), service.end(), title) == service.end()) otherCase.push_back(title);
    EXPECT_EQ(otherCase, Lines{"% Paging File In Use High"});
    EXPECT_EQ(service[2], "% Paging File in use high");
}

// Opening with no stored settings: three groups, the Server group shown, its first row selected,
// and the default field values.
TEST_F(PerformancePageTest, AnEmptyRegistryShowsThePageDefaultsAndOkWritesThemAll) {
    Open(page);
    ComboBox& groups = page.GetCombo(kGroupList);
    ASSERT_EQ(groups.GetCount(), 3);
    EXPECT_EQ(groups.GetLBText(1), "File & Print Queue Performance");
    EXPECT_EQ(groups.GetWindowText(), "Server Performance");
    // The Server group lists the first 11 page catalogue titles, and the File & Print group lists
    // titles 11 to 18.
    EXPECT_EQ(Items(), Lines(PerformancePageCatalogue, PerformancePageCatalogue + 11));
    EXPECT_EQ(List().GetSelectedItem(), 0);
    EXPECT_EQ(List().GetColumn(0).width, 350);
    EXPECT_EQ(page.GetDlgItemText(kThresholdLabel), "Generate error if exceeds : ");
    EXPECT_EQ(page.GetDlgItemText(kThreshold), "0");
    // Field 1012 shows one more than the stored count: an untouched row shows "1" and is written
    // as CountBeforeAction=0.
    EXPECT_EQ(page.GetDlgItemText(1012), "1");
    EXPECT_EQ(page.GetDlgItemText(kRecheck), "0");
    EXPECT_EQ(page.GetCombo(1039).GetCount(), 5);
    EXPECT_EQ(page.GetCombo(1039).GetWindowText(), "No Response - Alert Only");
    EXPECT_EQ(page.GetCombo(1024).GetWindowText(), "Alert Level 1");
    EXPECT_EQ(page.GetDlgItemText(kInterval), "60");  // PerfInterval missing
    EXPECT_EQ(page.GetEdit(kInterval).GetLimitText(), 4);
    EXPECT_EQ(page.GetEdit(kThreshold).GetLimitText(), 8);
    EXPECT_EQ(page.GetEdit(1238).GetLimitText(), 255);
    // With the Server group shown and no command response chosen, Add, Remove, Monitor Printer and
    // the command field are all off.
    for (int id : {kAdd, kRemove, kMonitorPrinter, 1238}) EXPECT_FALSE(page.Item(id).IsWindowEnabled()) << id;
    driver.ClickRow(kList, 1);  // "Memory low" alerts below its threshold
    EXPECT_EQ(page.GetDlgItemText(kThresholdLabel), "Generate error if below : ");
    ShowGroup("File & Print Queue Performance");
    EXPECT_EQ(Items(), Lines(PerformancePageCatalogue + 11, PerformancePageCatalogue + 19));
    ShowGroup("Custom Performance");
    EXPECT_TRUE(Items().empty());
    // Only the Custom group enables Add and Monitor Printer, and Remove stays off while the list
    // is empty.
    EXPECT_TRUE(page.Item(kAdd).IsWindowEnabled());
    EXPECT_FALSE(page.Item(kRemove).IsWindowEnabled());
    EXPECT_TRUE(page.Item(kMonitorPrinter).IsWindowEnabled());
    EXPECT_FALSE(sheet.IsApplyEnabled());
    // The missing interval value and each missing row key are logged as warnings, not shown as
    // boxes.
    const std::string log = kvpxtest::ReadFile(root / "logs/KVNPX.LOG");
    EXPECT_NE(log.find("Warning: Unable to fetch the registry value - PerfInterval"), std::string::npos);
    EXPECT_NE(log.find("Warning: Unable to open the registry key" + Perf("High CPU usage")),
              std::string::npos);

    driver.PressOK();  // nothing changed: every row written, no stamp and no question
    for (const char* title : PerformancePageCatalogue)
        EXPECT_EQ(DumpKey(Perf(title)), RowValues(1, 0, 0, 0, 0, 0, "")) << title;
    DWORD interval = 0;
    // The default interval 60 is written back even though it was never edited.
    EXPECT_EQ(kvPXREG_ReadDword(kCV, "PerfInterval", &interval, nullptr), 0);
    EXPECT_EQ(interval, 60u);
    EXPECT_TRUE(DumpKey(kCustomRoot).empty());
    char stamp[64] = "";
    // A non-zero read means the LastConfigUpdateTime stamp is absent.
    EXPECT_NE(kvPXREG_ReadString(kCV, "LastConfigUpdateTime", stamp, sizeof stamp, nullptr), 0);
}

TEST_F(PerformancePageTest, EditedThresholdsAndResponsesAreWrittenExactly) {
    Open(page);
    // Ticking checks row 0 and also selects it, so the edits that follow belong to it.
    driver.TickRow(kList, 0);  // "High CPU usage"
    driver.Replace(kThreshold, "90");
    // "3" in the count field is written as CountBeforeAction=2.
    driver.Replace(1012, "3");
    // "Run a Command" is written as ActionToTake=3, and "Reboot the Server" as 2.
    driver.Choose(1039, "Run a Command");
    driver.Type(1238, "cmd /c cleanup.cmd");
    driver.Replace(kRecheck, "10");
    // "Alert Level 5" is written as AlertLevel=16; level n is stored as 2 to the power n-1.
    driver.Choose(1024, "Alert Level 5");
    EXPECT_TRUE(sheet.IsApplyEnabled());
    driver.TickRow(kList, 2);  // another row: the shown one is saved, this one shown
    EXPECT_EQ(List().GetSelectedItem(), 2);
    driver.Replace(kThreshold, "75");
    // Changing group saves the shown row first, so the edits to row 2 survive.
    ShowGroup("File & Print Queue Performance");
    driver.TickRow(kList, 3);  // "High Print Queue Length"
    driver.Replace(kThreshold, "20");
    driver.Choose(1039, "Reboot the Server");
    driver.Replace(kInterval, "30");
    // Declining the restart still writes every row and the update stamp, and it clears Apply.
    ApplyAndDecline();

    EXPECT_EQ(DumpKey(Perf("High CPU usage")), RowValues(16, 3, 2, 90, 1, 10, "cmd /c cleanup.cmd"));
    EXPECT_EQ(DumpKey(Perf("% Paging File In Use High")), RowValues(1, 0, 0, 75, 1, 0, ""));
    EXPECT_EQ(DumpKey(Perf("High Print Queue Length")), RowValues(1, 2, 0, 20, 1, 0, ""));
    // An untouched row is still written in full with its defaults.
    EXPECT_EQ(DumpKey(Perf("Memory low")), RowValues(1, 0, 0, 0, 0, 0, ""));
    DWORD interval = 0;
    kvPXREG_ReadDword(kCV, "PerfInterval", &interval, nullptr);
    EXPECT_EQ(interval, 30u);
    char stamp[64] = "";
    EXPECT_EQ(kvPXREG_ReadString(kCV, "LastConfigUpdateTime", stamp, sizeof stamp, nullptr), 0);
    EXPECT_FALSE(sheet.IsApplyEnabled());
    // Shown again from the records: the first group's edits survived the group change.
    ShowGroup("Server Performance");
    EXPECT_EQ(page.GetDlgItemText(kThreshold), "90");
    EXPECT_EQ(page.GetDlgItemText(1238), "cmd /c cleanup.cmd");
}

// One refused entry. A null command leaves the command field as it is, an empty one clears it, and
// focus is the control id expected to take the focus.
struct Refusal {
    const char* what;
    const char* response;
    const char* command;
    const char* count;
    const char* message;
    int focus;
};

// Each case leaves the shown row invalid and then tries four actions: a row click, a tick, a group
// change and Apply. Each refusal shows one box and keeps the invalid row shown.
TEST_F(PerformancePageTest, InvalidEntriesAreRefusedWithTheirMessageAndFocus) {
    const Refusal cases[] = {
        {"command missing", "Run a Command", "", "1", "You must enter a valid Command", 1238},
        {"blank script", "Run a VBScript", "   ", "1", "You must enter a valid Command", 1238},
        {"count 0", "No Response - Alert Only", nullptr, "0",
         "The 'Notify After No. Errors' value must be 1 or higher ...", 1012},
    };
    Open(page);
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        driver.Choose(1039, c.response);
        if (c.command && *c.command) driver.Replace(1238, c.command);
        if (c.command && !*c.command) driver.Clear(1238);
        driver.Replace(1012, c.count);
        // The refused field must have the focus, with its whole text selected.
        auto expectFocus = [&] {
            EXPECT_EQ(page.GetFocusId(), c.focus);
            Edit& field = page.GetEdit(c.focus);
            EXPECT_EQ(field.SelStart(), 0);
            EXPECT_EQ(field.SelEnd(), int(field.GetWindowText().size()));
        };
        driver.ExpectBox(c.message, IDOK);
        driver.ClickRow(kList, 3);  // one message, the move refused
        EXPECT_EQ(List().GetSelectedItem(), 0);
        expectFocus();
        driver.ExpectBox(c.message, IDOK);
        driver.TickRow(kList, 5);  // another row's box stays as it was
        EXPECT_FALSE(List().GetCheck(5));
        driver.ExpectBox(c.message, IDOK);
        ShowGroup("Custom Performance");  // the previous group is put back
        EXPECT_EQ(page.GetCombo(kGroupList).GetWindowText(), "Server Performance");
        EXPECT_EQ(List().GetItemCount(), 11);
        EXPECT_EQ(List().GetSelectedItem(), 0);
        expectFocus();
        driver.ExpectBox(c.message, IDOK);
        driver.PressApply();  // the page is kept: nothing written
        EXPECT_TRUE(DumpKey(std::string(kCV) + "\\Performance").empty());
        EXPECT_TRUE(driver.boxes().AllAnswered());
        // The shown row is made valid again, so the next case starts clean.
        driver.Choose(1039, "No Response - Alert Only");
        driver.Replace(1012, "1");
    }
    // Three cases with four refusals each give 12 boxes.
    EXPECT_EQ(BoxTexts().size(), 12u);
    // Choosing the group shown already changes nothing (the shown edits stay).
    driver.Replace(kThreshold, "44");
    ShowGroup("Server Performance");
    EXPECT_EQ(page.GetDlgItemText(kThreshold), "44");
}

TEST_F(PerformancePageTest, StoredSettingsLoadWithoutMarkingThePageAndAreWrittenBack) {
    const std::string cpu = Perf("High CPU usage");
    ASSERT_EQ(kvPXREG_CreateKey(cpu.c_str()), 1);
    kvPXREG_WriteDword(cpu.c_str(), "Enabled", 1);
    kvPXREG_WriteDword(cpu.c_str(), "Threshold", 85);
    // ActionToTake 4 shows as "Run a VBScript".
    kvPXREG_WriteDword(cpu.c_str(), "ActionToTake", 4);
    kvPXREG_WriteString(cpu.c_str(), "Command", "C:\\Scripts\\cpu.vbs");
    // Stored 2 shows as "3", one more than stored.
    kvPXREG_WriteDword(cpu.c_str(), "CountBeforeAction", 2);
    kvPXREG_WriteDword(cpu.c_str(), "NonNotificationPeriod", 15);
    // AlertLevel 512 is 2 to the power 9 and shows as "Alert Level 10".
    kvPXREG_WriteDword(cpu.c_str(), "AlertLevel", 512);
    // The stored 0 is shown as "0" and not replaced by the default 60.
    kvPXREG_WriteDword(kCV, "PerfInterval", 0);  // 0 switches the monitor off: shown as it stands
    struct Stored {
        int enabled;
        const char* name;
        DWORD comparison;
        const char* suffix;
    };
    const Stored stored[] = {{1, "Web connections high", 2, "conns"},
                             {0, "Queue low", 5, "items waiting in the queue today"}};  // 32 characters
    for (int n = 1; n <= 2; ++n) {
        const Stored& s = stored[n - 1];
        ASSERT_EQ(kvPXREG_CreateKey(Custom(n).c_str()), 1);
        kvPXREG_WriteDword(Custom(n).c_str(), "Enabled", DWORD(s.enabled));
        kvPXREG_WriteString(Custom(n).c_str(), "Name", s.name);
        kvPXREG_WriteDword(Custom(n).c_str(), "ResultComparison", s.comparison);
        kvPXREG_WriteString(Custom(n).c_str(), "DisplaySuffix", s.suffix);
        kvPXREG_WriteDword(Custom(n).c_str(), "Threshold", 7);
    }
    kvPXREG_WriteString(Custom(1).c_str(), "DisplaySuffix", "requests per second!");  // 20: kept whole
    kvPXREG_CreateKey(Custom(4).c_str());                                             // after a gap: not read
    kvPXREG_WriteDword(Custom(4).c_str(), "Enabled", 1);

    Open(page);
    EXPECT_FALSE(sheet.IsApplyEnabled());
    EXPECT_TRUE(List().GetCheck(0));
    EXPECT_EQ(page.GetDlgItemText(kThreshold), "85");
    EXPECT_EQ(page.GetCombo(1039).GetWindowText(), "Run a VBScript");
    EXPECT_EQ(page.GetDlgItemText(1238), "C:\\Scripts\\cpu.vbs");
    EXPECT_EQ(page.GetDlgItemText(1012), "3");
    EXPECT_EQ(page.GetDlgItemText(kRecheck), "15");
    EXPECT_EQ(page.GetCombo(1024).GetWindowText(), "Alert Level 10");
    EXPECT_EQ(page.GetDlgItemText(kInterval), "0");
    ShowGroup("Custom Performance");
    // Counter1 and Counter2 are listed; Counter4 is not read, because reading stops at the missing
    // Counter3.
    EXPECT_EQ(Items(), (Lines{"Web connections high", "Queue low"}));
    EXPECT_TRUE(List().GetCheck(0));
    EXPECT_FALSE(List().GetCheck(1));  // listed, switched off
    EXPECT_TRUE(page.Item(kRemove).IsWindowEnabled());
    driver.ClickRow(kList, 1);
    // ResultComparison 5 gives the "below (not 0)" label.
    EXPECT_EQ(page.GetDlgItemText(kThresholdLabel), "Generate error if below (not 0) : ");
    EXPECT_EQ(page.GetDlgItemText(kThreshold), "7");
    EXPECT_EQ(page.GetCombo(1024).GetWindowText(), "Alert Level 1");  // AlertLevel missing
    EXPECT_FALSE(sheet.IsApplyEnabled());

    driver.PressOK();
    // The values were all stored before, so the dump keeps their original order, and the row comes
    // back unchanged.
    EXPECT_EQ(DumpKey(cpu),
              (Lines{"|Enabled=1", "|Threshold=85", "|ActionToTake=4", "|Command='C:\\Scripts\\cpu.vbs'",
                     "|CountBeforeAction=2", "|NonNotificationPeriod=15", "|AlertLevel=512"}));
    const Lines custom = DumpKey(kCustomRoot);
    // Counter4 is not written back, so only the two counters read appear.
    ASSERT_EQ(custom.size(), 34u);  // Counter1 and Counter2, 17 values each
    EXPECT_EQ(custom[0], "Counter1|Enabled=1");
    EXPECT_EQ(custom[15], "Counter1|DisplaySuffix='requests per second!'");
    EXPECT_EQ(custom[17], "Counter2|Enabled=0");
    EXPECT_EQ(custom[18], "Counter2|ResultComparison=5");
    // The AlertLevel that was missing is written as level 1.
    EXPECT_EQ(custom[22], "Counter2|AlertLevel=1");
    // The 32-character suffix was not read, so it is written back empty.
    EXPECT_EQ(custom[32], "Counter2|DisplaySuffix=''");  // longer than the page reads: not read
}

TEST_F(PerformancePageTest, ACustomCounterIsAddedFromTheHostsObjectsThroughTheBrowser) {
    // Web Service gets two instances, so the browser has a choice of instance.
    SetCounters({"\\Web Service(Sites/Default#1)\\Current Connections",
                 "\\Web Service(Sites/Default#1)\\Bytes Sent", "\\Web Service(_Total)\\Current Connections"});
    Open(page);
    ShowGroup("Custom Performance");
    bool browsed = false;
    AddCounter([&](Dialog& add) {
        EXPECT_TRUE(add.GetButton(kTriggerAbove).GetCheck());  // a new counter offers "exceeds" first
        // The suffix field takes up to 28 characters and the index field up to 8.
        EXPECT_EQ(add.GetEdit(kSuffix).GetLimitText(), 28);
        EXPECT_EQ(add.GetEdit(kIndexNumber).GetLimitText(), 8);
        driver.AnswerModal(kBrowseCaption, [&](Dialog& b) {
            browsed = true;
            EXPECT_EQ(b.GetDlgItemText(browseids::kMachine), "\\\\CFGHOST");
            ComboBox& objects = b.GetCombo(browseids::kObjects);
            EXPECT_GE(objects.FindStringExact("Web Service"), 0);
            EXPECT_GE(objects.FindStringExact("Memory"), 0);  // measured by the host
            driver.Choose(browseids::kObjects, "Web Service");
            ListBox& counters = b.GetListBox(browseids::kCounters);
            // Web Service has two counters here, listed by name, so "Bytes Sent" comes first.
            ASSERT_EQ(counters.GetCount(), 2);
            EXPECT_EQ(counters.GetText(0), "Bytes Sent");
            ListBox& instances = b.GetListBox(browseids::kInstances);
            ASSERT_EQ(instances.GetCount(), 2);
            EXPECT_EQ(instances.GetText(0), "_Total");
            EXPECT_EQ(instances.GetText(1), "Sites/Default#1");
            driver.Choose(browseids::kCounters, "Current Connections");
            driver.Choose(browseids::kInstances, "Sites/Default#1");
            driver.PressOK();
        });
        driver.Click(kSelectCounter);
        // The instance "Sites/Default#1" is split into parent "Sites", instance "Default" and
        // index "1".
        EXPECT_EQ(add.GetDlgItemText(kObjectName), "Web Service");
        EXPECT_EQ(add.GetDlgItemText(kCounterName), "Current Connections");
        EXPECT_EQ(add.GetDlgItemText(kParentName), "Sites");
        EXPECT_EQ(add.GetDlgItemText(kInstanceName), "Default");
        EXPECT_EQ(add.GetDlgItemText(kIndexNumber), "1");
        driver.Type(kAlertName, "Web connections high");
        driver.Type(kStatusName, "Web connections");
        driver.Type(kSuffix, " connections open now!!");  // 23 characters: stored whole
        // Cumulative is written as ResetCounterValue=1, and the below trigger as
        // ResultComparison=3.
        driver.Click(kCumulative);
        driver.Click(kTriggerBelow);
    });
    EXPECT_TRUE(browsed);
    EXPECT_EQ(Items(), Lines{"Web connections high"});
    EXPECT_TRUE(List().GetCheck(0));
    EXPECT_EQ(List().GetSelectedItem(), 0);
    EXPECT_EQ(page.GetDlgItemText(kThresholdLabel), "Generate error if below : ");
    EXPECT_EQ(page.GetDlgItemText(kThreshold), "0");
    EXPECT_EQ(page.GetDlgItemText(1012), "1");
    EXPECT_TRUE(page.Item(kRemove).IsWindowEnabled());
    EXPECT_TRUE(sheet.IsApplyEnabled());
    // This threshold belongs to Counter1 and is saved when the second Add moves the selection
    // away.
    driver.Replace(kThreshold, "5");

    // A second one typed in, with the third trigger.
    AddCounter([&](Dialog& add) {
        TypeNames(add, driver, "Memory", "Available MBytes", "Memory very low", "Free memory");
        driver.Click(kTriggerBelowNotZero);
    });
    ASSERT_EQ(List().GetItemCount(), 2);
    // The counter just added becomes the selected row.
    EXPECT_EQ(List().GetSelectedItem(), 1);
    EXPECT_EQ(page.GetDlgItemText(kThresholdLabel), "Generate error if below (not 0) : ");
    ApplyAndDecline();

    // Seventeen values per counter, in the page's write order. A counter typed in without the
    // browser has index 0 and an empty parent and instance.
    EXPECT_EQ(DumpKey(kCustomRoot), (Lines{"Counter1|Enabled=1",
                                           "Counter1|ResultComparison=3",
                                           "Counter1|ResetCounterValue=1",
                                           "Counter1|InstanceIndex=1",
                                           "Counter1|ActionToTake=0",
                                           "Counter1|AlertLevel=1",
                                           "Counter1|CountBeforeAction=0",
                                           "Counter1|Threshold=5",
                                           "Counter1|NonNotificationPeriod=0",
                                           "Counter1|Name='Web connections high'",
                                           "Counter1|DisplayName='Web connections'",
                                           "Counter1|ObjectName='Web Service'",
                                           "Counter1|InstanceName='Default'",
                                           "Counter1|InstanceParent='Sites'",
                                           "Counter1|CounterName='Current Connections'",
                                           "Counter1|DisplaySuffix=' connections open now!!'",
                                           "Counter1|Command=''",
                                           "Counter2|Enabled=1",
                                           "Counter2|ResultComparison=5",
                                           "Counter2|ResetCounterValue=0",
                                           "Counter2|InstanceIndex=0",
                                           "Counter2|ActionToTake=0",
                                           "Counter2|AlertLevel=1",
                                           "Counter2|CountBeforeAction=0",
                                           "Counter2|Threshold=0",
                                           "Counter2|NonNotificationPeriod=0",
                                           "Counter2|Name='Memory very low'",
                                           "Counter2|DisplayName='Free memory'",
                                           "Counter2|ObjectName='Memory'",
                                           "Counter2|InstanceName=''",
                                           "Counter2|InstanceParent=''",
                                           "Counter2|CounterName='Available MBytes'",
                                           "Counter2|DisplaySuffix=''",
                                           "Counter2|Command=''"}));
}

TEST_F(PerformancePageTest, TheAddDialogRefusesMissingNamesWithTheFocusOnTheField) {
    struct Case {
        const char *object, *counter, *alert, *status, *message;
        int focus;
    };
    const Case cases[] = {
        {"", "Jobs", "A", "S", "You must enter a valid Counter Object Name", kObjectName},
        {"Print Queue", "", "A", "S", "You must enter a valid Counter Name", kCounterName},
        {"Print Queue", "Jobs", "", "S", "You must enter a valid Alert Name", kAlertName},
        {"Print Queue", "Jobs", "A", "  ", "You must enter a valid Status Name", kStatusName},
        // The name heads a column of the comma-separated performance log.
        {"Print Queue", "Jobs", "A", "Jobs, HP4",
         "Status Name contains one or more illegal characters (e.g. ,). Please remove these characters "
         "before proceeding ...",
         kStatusName},
    };
    Open(page);
    ShowGroup("Custom Performance");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Each case fails OK once, then cancels, so no counter is added.
        driver.AnswerModal(kAddCounterCaption, [&](Dialog& add) {
            TypeNames(add, driver, c.object, c.counter, c.alert, c.status);
            driver.ExpectBox(c.message, IDOK);
            driver.PressOK();
            EXPECT_FALSE(add.IsEnded());  // the dialog stays
            EXPECT_EQ(add.GetFocusId(), c.focus);
            // The whole text of the refused field is selected, so the person can retype it at
            // once.
            EXPECT_EQ(add.GetEdit(c.focus).SelEnd(), int(add.GetDlgItemText(c.focus).size()));
            driver.PressCancel();
        });
        driver.Click(kAdd);
    }
    // Cancelled adds leave the list empty and Apply off.
    EXPECT_TRUE(Items().empty());
    EXPECT_FALSE(sheet.IsApplyEnabled());
}

TEST_F(PerformancePageTest, TheBrowserOpensARemoteServerAtItsProcessorTimeAndReportsFailures) {
    const std::string serverRoot = root / "servers/FS2";
    std::filesystem::create_directories(serverRoot);
    // Registers FS2's root, so the configured name "\\FS2" reaches a server the host knows.
    ASSERT_TRUE(platform::SetServerRoot("FS2", serverRoot));
    SetConfiguredServerName("\\\\FS2");
    Open(page);
    ShowGroup("Custom Performance");
    driver.AnswerModal(kAddCounterCaption, [&](Dialog& add) {
        // The remote server: its processor time counter is shown first; Close is no error.
        driver.AnswerModal(kBrowseCaption, [&](Dialog& b) {
            // The browser opens at the server's Processor object, "% Processor Time", instance
            // "0".
            EXPECT_EQ(b.GetDlgItemText(browseids::kMachine), "\\\\FS2");
            EXPECT_EQ(b.GetCombo(browseids::kObjects).GetWindowText(), "Processor");
            ListBox& counters = b.GetListBox(browseids::kCounters);
            EXPECT_EQ(counters.GetText(counters.GetCurSel()), "% Processor Time");
            ListBox& instances = b.GetListBox(browseids::kInstances);
            EXPECT_EQ(instances.GetText(instances.GetCurSel()), "0");
            driver.PressCancel();
        });
        driver.Click(kSelectCounter);
        // Cancelling the browser leaves the Add fields empty.
        EXPECT_EQ(add.GetDlgItemText(kObjectName), "");
        // Chosen as it stands: the fields take the parts of the path.
        driver.AnswerModal(kBrowseCaption, [&](Dialog&) { driver.PressOK(); });
        driver.Click(kSelectCounter);
        EXPECT_EQ(add.GetDlgItemText(kObjectName), "Processor");
        EXPECT_EQ(add.GetDlgItemText(kInstanceName), "0");
        // The instance "0" has no "#" part, so the index field shows "0".
        EXPECT_EQ(add.GetDlgItemText(kIndexNumber), "0");

        // A server that is not known: its counters cannot be listed.
        SetConfiguredServerName("NOSUCH");
        // The box is registered before the click that raises it.
        driver.ExpectBox("An error occurred whilst retrieving counters from Windows ...\n\n", IDOK);
        driver.Click(kSelectCounter);
        driver.PressCancel();
    });
    driver.Click(kAdd);

    // The object goes away while the browser shows the objects: the browser fails with the code.
    SetConfiguredServerName("");
    SetCounters({"\\Web Service\\Current Connections"});
    driver.AnswerModal(kAddCounterCaption, [&](Dialog&) {
        driver.AnswerModal(kBrowseCaption, [&](Dialog&) {
            // The counter is removed while the browser is open, so choosing its object fails, and
            // the box carries the code after the message.
            ASSERT_TRUE(platform::RemoveTableCounter("\\Web Service\\Current Connections"));
            driver.Choose(browseids::kObjects, "Web Service");
        });
        driver.ExpectBox("An error occurred whilst selecting the counter.. \n\n2", IDOK);
        driver.Click(kSelectCounter);
        driver.PressCancel();
    });
    driver.Click(kAdd);
    EXPECT_TRUE(driver.boxes().AllAnswered());
    EXPECT_TRUE(Items().empty());
}

TEST_F(PerformancePageTest, RemovingTheLastCustomCounterDeletesTheSubtreeOnOk) {
    for (int n = 1; n <= 3; ++n) {
        kvPXREG_CreateKey(Custom(n).c_str());
        kvPXREG_WriteDword(Custom(n).c_str(), "Enabled", 1);
        kvPXREG_WriteString(Custom(n).c_str(), "Name", ("Counter " + std::to_string(n)).c_str());
    }
    Open(page);
    ShowGroup("Custom Performance");
    driver.ClickRow(kList, 1);
    // Removing row 1 moves "Counter 3" into that place and selects it.
    driver.Click(kRemove);  // the item now at its place is shown
    EXPECT_EQ(Items(), (Lines{"Counter 1", "Counter 3"}));
    EXPECT_EQ(List().GetSelectedItem(), 1);
    EXPECT_TRUE(sheet.IsApplyEnabled());
    ApplyAndDecline();
    // Index 9 is the tenth value written (Enabled, ResultComparison, ResetCounterValue,
    // InstanceIndex, ActionToTake, AlertLevel, CountBeforeAction, Threshold,
    // NonNotificationPeriod, Name), so the renumbered Counter2 now holds "Counter 3".
    EXPECT_EQ(DumpKey(Custom(2))[9], "|Name='Counter 3'");  // renumbered
    EXPECT_TRUE(DumpKey(Custom(3)).empty());
    driver.Click(kRemove);  // the last one: the one before it
    EXPECT_EQ(List().GetSelectedItem(), 0);
    driver.Click(kRemove);
    EXPECT_TRUE(Items().empty());
    EXPECT_FALSE(page.Item(kRemove).IsWindowEnabled());
    // Changes are pending, so OK also asks the restart question.
    driver.ExpectBox(kApplyQuestion, IDNO, kApplyCaption);
    driver.PressOK();
    HKEY key = nullptr;
    // With no counters left, OK deletes the whole CustomPerformance key.
    EXPECT_NE(kvPXREG_OpenKey(kCustomRoot.c_str(), KEY_READ, &key), 0);
}

// "Monitor Printer ..." offers the spooler's printers: the host gives every printer of its spooler the
// "Print Queue" counters. Where this host does not yet, they are staged in its counter table, so the
// test checks the page against what the host gives once it does: the printers by name, no "_Total",
// and the four counters the page adds present for each printer.
TEST_F(PerformancePageTest, MonitorPrinterOffersTheSpoolersPrinters) {
    const Lines printers = {"Colour2", "Laser1"};
    const Lines counterNames = {"Job Errors", "Jobs", "Not Ready Errors", "Out of Paper Errors"};
    for (const std::string& name : printers) {
        platform::PrinterInfo2 info;
        info.printerName = name;
        ASSERT_TRUE(platform::AddPrinter(info)) << name;
    }
    Lines counters, instances;
    // The first listing shows which printers the host already gives as Print Queue instances.
    platform::EnumPerfObjectItems("", "Print Queue", counters, instances);
    for (const std::string& name : printers) {
        if (std::find(instances.begin(), instances.end(), name) != instances.end()) continue;
        for (const std::string& counter : counterNames) {
            // Staged with the value 0, so the four counters the page adds exist for this printer.
            ASSERT_TRUE(platform::SetTableCounter("\\Print Queue(" + name + ")\\" + counter, 0));
        }
    }
    counters.clear();
    instances.clear();
    ASSERT_TRUE(platform::EnumPerfObjectItems("", "Print Queue", counters, instances));
    for (const std::string& counter : counterNames)
        EXPECT_NE(std::find(counters.begin(), counters.end(), counter), counters.end()) << counter;

    Open(page);
    ShowGroup("Custom Performance");
    driver.AnswerModal(kPrinterListCaption, [&](Dialog& d) {
        ListBox& list = d.GetListBox(kPrinters);
        EXPECT_TRUE(list.IsWindowEnabled());
        Lines listed;
        for (int i = 0; i < list.GetCount(); ++i) listed.push_back(list.GetText(i));
        // Sorted, because this test does not check the list order.
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, printers);
        // Choosing every index selects each printer.
        for (int i = 0; i < list.GetCount(); ++i) driver.Choose(kPrinters, i);
        driver.PressOK();
    });
    driver.Click(kMonitorPrinter);
    // Two printers with four counters each make 8 rows.
    ASSERT_EQ(List().GetItemCount(), 8);
    ApplyAndDecline();
    for (int n = 1; n <= 8; ++n) {
        char object[64] = "", instance[64] = "";
        ASSERT_EQ(kvPXREG_ReadString(Custom(n).c_str(), "ObjectName", object, sizeof object, nullptr), 0);
        ASSERT_EQ(kvPXREG_ReadString(Custom(n).c_str(), "InstanceName", instance, sizeof instance, nullptr),
                  0);
        EXPECT_STREQ(object, "Print Queue");
        EXPECT_NE(std::find(printers.begin(), printers.end(), instance), printers.end()) << instance;
    }
}

TEST_F(PerformancePageTest, MonitoringTwoPrintersAddsFourCountersEach) {
    SetCounters(
        {"\\Print Queue(_Total)\\Jobs", "\\Print Queue(LaserA)\\Jobs", "\\Print Queue(Plotter)\\Jobs"});
    Open(page);
    ShowGroup("Custom Performance");
    driver.AnswerModal(kPrinterListCaption, [&](Dialog& d) {
        ListBox& printers = d.GetListBox(kPrinters);
        ASSERT_EQ(printers.GetCount(), 2);  // not "_Total"
        EXPECT_EQ(printers.GetText(0), "LaserA");
        driver.ExpectBox("Please select or enter a database name ...", IDOK, kCfgApplicationTitle);
        driver.PressOK();  // neither chosen nor typed: the dialog stays
        EXPECT_FALSE(d.IsEnded());
        // A typed name turns the list off, and clearing it turns the list back on.
        driver.Type(kPrinterName, "X");
        EXPECT_FALSE(printers.IsWindowEnabled());
        driver.Clear(kPrinterName);
        EXPECT_TRUE(printers.IsWindowEnabled());
        driver.Choose(kPrinters, 1);
        driver.Choose(kPrinters, 0);
        driver.PressOK();
    });
    driver.Click(kMonitorPrinter);
    // Four rows per printer, in the same order for each printer.
    EXPECT_EQ(Items(),
              (Lines{"LaserA: High no. Print Job Errors", "LaserA: High Print Queue Length",
                     "LaserA: High no. Not Ready Errors", "LaserA: High no. Out of Paper Errors",
                     "Plotter: High no. Print Job Errors", "Plotter: High Print Queue Length",
                     "Plotter: High no. Not Ready Errors", "Plotter: High no. Out of Paper Errors"}));
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(List().GetCheck(i)) << i;
    EXPECT_EQ(List().GetSelectedItem(), 4);  // the first item of the last printer
    // The selected row, Plotter's print job errors, shows threshold 1 and recheck 30.
    EXPECT_EQ(page.GetDlgItemText(kThreshold), "1");
    EXPECT_EQ(page.GetDlgItemText(kRecheck), "30");
    EXPECT_TRUE(sheet.IsApplyEnabled());
    ApplyAndDecline();
    const Lines custom = DumpKey(kCustomRoot);
    // 8 counters with 17 values each; Counter5's values are entries 68 to 84.
    ASSERT_EQ(custom.size(), 8u * 17u);
    EXPECT_EQ(
        Lines(custom.begin() + 4 * 17, custom.begin() + 5 * 17),
        (Lines{"Counter5|Enabled=1", "Counter5|ResultComparison=2", "Counter5|ResetCounterValue=0",
               "Counter5|InstanceIndex=0", "Counter5|ActionToTake=0", "Counter5|AlertLevel=1",
               "Counter5|CountBeforeAction=0", "Counter5|Threshold=1", "Counter5|NonNotificationPeriod=30",
               "Counter5|Name='Plotter: High no. Print Job Errors'",
               "Counter5|DisplayName='Plotter: Print Job Errors'", "Counter5|ObjectName='Print Queue'",
               "Counter5|InstanceName='Plotter'", "Counter5|InstanceParent=''",
               "Counter5|CounterName='Job Errors'", "Counter5|DisplaySuffix='Kb'", "Counter5|Command=''"}));
    // Entry 17 + 7 is Counter2's eighth value: the queue-length row gets threshold 50.
    EXPECT_EQ(custom[17 + 7], "Counter2|Threshold=50");
    EXPECT_EQ(custom[17 + 14], "Counter2|CounterName='Jobs'");
    // Only the job-errors row gets the "Kb" suffix, so the queue-length row's suffix is empty.
    EXPECT_EQ(custom[17 + 15], "Counter2|DisplaySuffix=''");
    EXPECT_EQ(custom[3 * 17 + 14], "Counter4|CounterName='Out of Paper Errors'");

    // No print queues on the server: one entry, disabled; a typed name is the only way.
    ASSERT_TRUE(platform::RemoveTableCounter("\\Print Queue(_Total)\\Jobs"));
    ASSERT_TRUE(platform::RemoveTableCounter("\\Print Queue(LaserA)\\Jobs"));
    ASSERT_TRUE(platform::RemoveTableCounter("\\Print Queue(Plotter)\\Jobs"));
    driver.AnswerModal(kPrinterListCaption, [&](Dialog& d) {
        // The single entry is a placeholder, and the list stays off.
        EXPECT_EQ(d.GetListBox(kPrinters).GetText(0), "No Printers Found");
        EXPECT_FALSE(d.GetListBox(kPrinters).IsWindowEnabled());
        driver.Type(kPrinterName, "Typed");
        driver.Clear(kPrinterName);
        // Clearing the typed name does not turn the list on when there are no printers.
        EXPECT_FALSE(d.GetListBox(kPrinters).IsWindowEnabled());
        driver.Type(kPrinterName, "Typed");
        driver.PressOK();
    });
    driver.Click(kMonitorPrinter);
    // The 8 earlier rows plus 4 for "Typed".
    ASSERT_EQ(List().GetItemCount(), 12);
    EXPECT_EQ(List().GetItemText(11, 0), "Typed: High no. Out of Paper Errors");
    // The first row of the new printer, at index 8.
    EXPECT_EQ(List().GetSelectedItem(), 8);
}

// "Monitor Printer ..." lists the printers of the host's spooler (its print queues), not only what the
// counter table names.
TEST_F(PerformancePageTest, MonitorPrinterListsThePrintersOfTheSpooler) {
    // The printers exist only in the spooler, with no counter-table entries.
    for (const char* name : {"Laser1", "Colour2"}) {
        platform::PrinterInfo2 info;
        info.printerName = name;
        ASSERT_TRUE(platform::AddPrinter(info)) << name;
    }
    Open(page);
    ShowGroup("Custom Performance");
    driver.AnswerModal(kPrinterListCaption, [&](Dialog& d) {
        ListBox& printers = d.GetListBox(kPrinters);
        ASSERT_EQ(printers.GetCount(), 2);
        // Listed by name, not in the order they were added.
        EXPECT_EQ(printers.GetText(0), "Colour2");
        EXPECT_EQ(printers.GetText(1), "Laser1");
        EXPECT_TRUE(printers.IsWindowEnabled());
        driver.Choose(kPrinters, 1);
        driver.PressOK();
    });
    driver.Click(kMonitorPrinter);
    EXPECT_EQ(Items(), (Lines{"Laser1: High no. Print Job Errors", "Laser1: High Print Queue Length",
                              "Laser1: High no. Not Ready Errors", "Laser1: High no. Out of Paper Errors"}));
}

TEST_F(PerformancePageTest, ANonEnglishSystemHidesAndKeepsTheFileAndPrintRows) {
    // A non-English system language id.
    platform::SetHostSetting("system_language_id", "0x0407");
    const std::string files = Perf("High no. Open files");
    kvPXREG_CreateKey(files.c_str());
    kvPXREG_WriteDword(files.c_str(), "Threshold", 77);
    kvPXREG_WriteDword(files.c_str(), "Enabled", 1);
    Open(page);
    ComboBox& groups = page.GetCombo(kGroupList);
    // The File & Print group is left out, leaving Server and Custom.
    ASSERT_EQ(groups.GetCount(), 2);
    EXPECT_EQ(groups.GetLBText(1), "Custom Performance");
    ShowGroup("Custom Performance");
    EXPECT_TRUE(page.Item(kAdd).IsWindowEnabled());
    // Monitor Printer stays off, because the printer counters belong to the hidden rows.
    EXPECT_FALSE(page.Item(kMonitorPrinter).IsWindowEnabled());
    driver.Replace(kInterval, "45");
    ApplyAndDecline();
    // The stored row is kept exactly as it was: not rewritten and not reordered.
    EXPECT_EQ(DumpKey(files), (Lines{"|Threshold=77", "|Enabled=1"}));
    // No hidden row from index 12 on is given a key.
    for (int i = 12; i < kPerformancePageCatalogueSize; ++i)
        EXPECT_TRUE(DumpKey(Perf(PerformancePageCatalogue[i])).empty()) << PerformancePageCatalogue[i];
    // The Server rows are still written, with seven values each.
    EXPECT_EQ(DumpKey(Perf("High CPU usage")).size(), 7u);
}

TEST_F(PerformancePageTest, ThePerformanceMonitorReadsWhatThePageWrote) {
    SetCounters({"\\Print Queue(LaserA)\\Jobs"});
    Open(page);
    driver.TickRow(kList, 0);
    driver.Replace(kThreshold, "90");
    // "2" is written as CountBeforeAction=1, which the monitor reads back.
    driver.Replace(1012, "2");
    driver.Choose(1039, "Run a Command");
    driver.Type(1238, "cmd /c cleanup.cmd");
    driver.Replace(kRecheck, "5");
    // "Alert Level 3" is written as AlertLevel=4.
    driver.Choose(1024, "Alert Level 3");
    driver.TickRow(kList, 2);  // the title the monitor spells in other letter case
    driver.Replace(kThreshold, "80");
    driver.ClickRow(kList, 1);
    driver.Replace(kThreshold, "100");  // "Memory low": shown, not switched on
    ShowGroup("Custom Performance");
    driver.AnswerModal(kPrinterListCaption, [&](Dialog&) {
        driver.Choose(kPrinters, 0);
        driver.PressOK();
    });
    driver.Click(kMonitorPrinter);
    driver.TickRow(kList, 3);  // switched off: the monitor skips it
    AddCounter([&](Dialog& add) {
        // Typed in with the parent, instance and index set directly, without using the browser.
        TypeNames(add, driver, "Web Service", "Current Connections", "Web connections high",
                  "Web connections");
        driver.Type(kInstanceName, "Default");
        driver.Type(kParentName, "Sites");
        driver.Type(kIndexNumber, "2");
        driver.Type(kSuffix, "connections per second!");  // 23 characters
        driver.Click(kCumulative);
    });
    driver.Replace(kThreshold, "250");
    driver.Replace(kInterval, "20");
    ApplyAndDecline();
    // The registry schema check finds nothing out of place in what the page wrote.
    EXPECT_EQ(schema::RegistryFaults(), std::vector<std::string>{});

    PerformanceMonitorState state;
    DWORD interval = 0, hours = 0;
    std::string logPath;
    EXPECT_EQ(PerformanceCounter_Config(state.catalogue, &interval, &logPath, &hours, &state.custom), 6);
    EXPECT_EQ(interval, 20u);
    std::vector<std::string> enabled;
    for (const PerformanceCheck& c : state.catalogue)
        if (c.settings.Enabled) enabled.push_back(c.title);
    // Only the two ticked rows are on, under the titles the monitor itself uses.
    EXPECT_EQ(enabled, (Lines{"High CPU usage", "% Paging File in use high"}));
    const PerformanceCheck& cpu = state.catalogue[0];
    EXPECT_EQ(cpu.threshold, 90);
    EXPECT_EQ(cpu.settings.CountBeforeAction, 1u);
    EXPECT_EQ(cpu.settings.ActionToTake, 3u);
    EXPECT_STREQ(cpu.settings.Command, "cmd /c cleanup.cmd");
    EXPECT_EQ(cpu.settings.NonNotificationPeriod, 5u);
    EXPECT_EQ(cpu.settings.AlertLevel, 4u);
    EXPECT_EQ(cpu.comparison, 2u);  // the monitor's own
    EXPECT_EQ(state.catalogue[2].threshold, 80);
    // "Memory low" uses comparison 3 (below), while CPU uses 2.
    EXPECT_EQ(state.catalogue[1].comparison, 3u);

    // Counter4 was switched off, so of its five counters the monitor loads the three other printer
    // counters and the web counter.
    ASSERT_EQ(state.custom.size(), 4u);
    const PerformanceCheck& jobs = *state.custom[1];
    EXPECT_STREQ(jobs.title, "LaserA: High Print Queue Length");
    EXPECT_STREQ(jobs.heading, "LaserA: Print Queue Length");
    EXPECT_STREQ(jobs.objectName, "Print Queue");
    EXPECT_STREQ(jobs.instanceName, "LaserA");
    EXPECT_STREQ(jobs.counterName, "Jobs");
    // The queue-length row's default threshold of 50, as the page wrote it.
    EXPECT_EQ(jobs.threshold, 50);
    EXPECT_EQ(jobs.comparison, 2u);
    EXPECT_EQ(jobs.settings.NonNotificationPeriod, 30u);
    // The job-errors row's "Kb" suffix is read as its units.
    EXPECT_STREQ(state.custom[0]->units, "Kb");
    EXPECT_STREQ(state.custom[2]->title, "LaserA: High no. Not Ready Errors");  // Counter4 skipped
    const PerformanceCheck& web = *state.custom[3];
    EXPECT_STREQ(web.title, "Web connections high");
    EXPECT_STREQ(web.heading, "Web connections");
    EXPECT_STREQ(web.parentName, "Sites");
    EXPECT_STREQ(web.instanceName, "Default");
    EXPECT_EQ(web.instanceIndex, 2);
    // Cumulative is read as delta 1.
    EXPECT_EQ(web.delta, 1);
    // No trigger was clicked, so the new counter uses "exceeds" (2).
    EXPECT_EQ(web.comparison, 2u);
    EXPECT_EQ(web.threshold, 250);
    EXPECT_STREQ(web.units, "connections per sec");  // the first 19 characters
    EXPECT_EQ(std::string(web.units).size(), 19u);
    char stored[64] = "";
    kvPXREG_ReadString(Custom(5).c_str(), "DisplaySuffix", stored, sizeof stored, nullptr);
    EXPECT_STREQ(stored, "connections per second!");  // stored whole
}

// ---- the page drawn by the Qt backend ----

QApplication& App() {
    // Each file has its own copy of this helper. The platform is set to offscreen before the
    // application is made, and argc and argv stay alive as long as the application does.
    static int argc = 1;
    static char name[] = "cfgpages_tests";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = new QApplication(argc, argv);  // outlives QTest's statics
    return *app;
}

TEST_F(PerformancePageTest, ThePageRendersThroughQt) {
    const std::string cpu = Perf("High CPU usage");
    kvPXREG_CreateKey(cpu.c_str());
    kvPXREG_WriteDword(cpu.c_str(), "Enabled", 1);
    kvPXREG_WriteDword(cpu.c_str(), "Threshold", 90);
    kvPXREG_WriteDword(kCV, "PerfInterval", 30);
    App();
    qt::QtBackend backend;
    ScriptedServices boxes;
    SetBackend(&backend);
    SetServices(&boxes);
    {
        CMonitorPerformancePage shown;
        // A plain PropertySheet with the utility's caption, not the utility's own sheet.
        PropertySheet qtSheet("Kolvane Pyxon Configuration Utility - Local Machine");
        qtSheet.AddPage(&shown);
        qtSheet.Create();
        const std::string path = std::string(KVPX_BINARY_DIR) + "/cfgpages_performance_page.png";
        ASSERT_TRUE(backend.SavePng(qtSheet, path));
        QImage image(QString::fromStdString(path));
        ASSERT_FALSE(image.isNull());
        // Counts the dark pixels (grey below 80). More than 1000 of them shows that text and
        // borders were drawn, and the image is not blank.
        int dark = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) < 80) ++dark;
        EXPECT_GT(dark, 1000);
        qtSheet.DestroyWindow();
    }
    // No box may be shown while the page is drawn.
    EXPECT_TRUE(boxes.Boxes().empty());
    SetServices(nullptr);
    SetBackend(nullptr);
}

}  // namespace
