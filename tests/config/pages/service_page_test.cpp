// The Service Monitoring page driven as a person would: what it writes, what it refuses, how it loads,
// custom services added from the host's service manager and removed again, and the service monitor's
// own loader reading what the page wrote.
#include "config/pages/service_page.h"

#include <algorithm>

#include "common/registry_check.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/service_manager.h"
#include "service/monitors/service_monitor.h"
#include "tests/config/pages/monitor_pages_test_support.h"

namespace {

using namespace framework;
using namespace pagestest;
using namespace servicepage;

constexpr int kSpooler = 4;  // "Ensure Print Spooler service is running" in the page's list
constexpr const char* kAddCaption = "Add a Windows Service to Monitor";

// Key of one catalogue check below kCV. The check's full title from ServicePageCatalogue is used
// as the key name.
std::string Ulvar(const std::string& title) {
    return std::string(kCV) + "\\Ulvar\\" + title;
}
// Key of the n-th custom service. The tests expect the page to number these from Service1 upward
// in list order.
std::string Custom(int n) {
    return std::string(kCV) + "\\CustomServices\\Service" + std::to_string(n);
}

class ServicePageTest : public PageTest {
  protected:
    // Each service created by AddHostServices is closed here, before the manager it was created
    // through.
    ~ServicePageTest() override {
        for (platform::ScHandle s : services_) platform::CloseServiceHandle(s);
        if (manager_) platform::CloseServiceHandle(manager_);
    }
    // Registers services with the host's service manager (they are listed by "Add ...").
    void AddHostServices(const std::vector<std::pair<std::string, std::string>>& services) {
        // One manager handle is opened per call and used for every service in the list. A failed
        // registration names the service in the assertion message.
        manager_ = platform::OpenSCManager("", platform::kScManagerAllAccess);
        ASSERT_NE(manager_, nullptr);
        for (const auto& [name, display] : services) {
            platform::ScHandle s = platform::CreateService(
                manager_, name, display, platform::kServiceAllAccess, platform::kServiceWin32OwnProcess,
                platform::kServiceDemandStart, platform::kServiceErrorNormal, "/bin/sleep 60");
            ASSERT_NE(s, nullptr) << name;
            services_.push_back(s);
        }
    }
    // "Add ...", choosing these rows of the dialog's list, then OK.
    void AddCustom(const std::vector<int>& rows) {
        // The answer is queued before the click because the dialog opens inside Click(kAdd). Rows
        // are chosen one at a time, and AddCustom({2, 0}) is expected to add two services, so
        // choices add to the selection.
        driver.AnswerModal(kAddCaption, [&](Dialog&) {
            for (int row : rows) driver.Choose(kServicesList, row);
            driver.PressOK();
        });
        driver.Click(kAdd);
    }
    // The page's list of checks: the 14 catalogue rows come first, and custom services are
    // appended from row 14.
    ListView& List() { return page.GetListView(kList); }

    CMonitorCustom page;
    platform::ScHandle manager_ = nullptr;
    // Every created handle is kept, so the destructor can close it even when a later assertion
    // ends the test early.
    std::vector<platform::ScHandle> services_;
};

TEST_F(ServicePageTest, TheCatalogueTitlesAreTheServiceMonitorsOwn) {
    // Both lists are sorted copies, so the comparison is about the set of titles and not their
    // order. A different count stops the test before the element comparison.
    std::vector<std::string> page(std::begin(ServicePageCatalogue), std::end(ServicePageCatalogue));
    std::vector<std::string> service;
    for (const ServiceCatalogueRow& row : kServiceCatalogue) service.push_back(row.title);
    ASSERT_EQ(page.size(), service.size());
    std::sort(page.begin(), page.end());
    std::sort(service.begin(), service.end());
    EXPECT_EQ(page, service);  // byte for byte: they meet only as key names
    // The order is pinned separately, at both ends of the 14 rows: index 0 and index 13.
    EXPECT_EQ(std::string(ServicePageCatalogue[0]), "Ensure Alerter service is running");
    EXPECT_EQ(std::string(ServicePageCatalogue[13]), "Ensure WMI service is running");
}

TEST_F(ServicePageTest, AnEmptyRegistryShowsThePageDefaultsAndOkWritesThemForAll14) {
    Open(page);
    // There is one row per catalogue title, in catalogue order, and none is checked because no
    // Ulvar key exists yet.
    ASSERT_EQ(List().GetItemCount(), 14);
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(List().GetItemText(i, 0), ServicePageCatalogue[i]);
        EXPECT_FALSE(List().GetCheck(i)) << i;
    }
    EXPECT_EQ(List().GetSelectedItem(), 0);
    // The defaults of the shown entry are response 0, count field 1, recheck 0, Alert Level 1 and
    // interval 0. The command field 1238 stays disabled because response 0 needs no command.
    EXPECT_EQ(page.GetCombo(1039).GetWindowText(), "No Response - Alert Only");
    EXPECT_EQ(page.GetCombo(1039).GetCount(), 6);
    EXPECT_EQ(page.GetDlgItemText(1012), "1");
    EXPECT_EQ(page.GetDlgItemText(kRecheck), "0");
    EXPECT_EQ(page.GetCombo(1024).GetWindowText(), "Alert Level 1");
    EXPECT_EQ(page.GetDlgItemText(kInterval), "0");
    EXPECT_FALSE(page.Item(1238).IsWindowEnabled());
    EXPECT_FALSE(page.Item(kRemove).IsWindowEnabled());
    EXPECT_FALSE(sheet.IsApplyEnabled());

    driver.PressOK();  // nothing changed: written, but no stamp and no question
    // Each of the 14 titles gets its own key with all six values at their defaults, although none
    // was edited.
    for (const char* title : ServicePageCatalogue)
        EXPECT_EQ(DumpKey(Ulvar(title)),
                  (std::vector<std::string>{"|ActionToTake=0", "|AlertLevel=1", "|Enabled=0", "|Command=''",
                                            "|CountBeforeAction=0", "|NonNotificationPeriod=0"}))
            << title;
    DWORD interval = 99;
    EXPECT_EQ(kvPXREG_ReadDword(kCV, "UlvarInterval", &interval, nullptr), 0);
    EXPECT_EQ(interval, 0u);  // "0 disables all"
    EXPECT_TRUE(DumpKey(std::string(kCV) + "\\CustomServices").empty());
    char stamp[64] = "";
    EXPECT_NE(kvPXREG_ReadString(kCV, "LastConfigUpdateTime", stamp, sizeof stamp, nullptr), 0);
}

TEST_F(ServicePageTest, EditsAndCustomServicesAreWrittenExactly) {
    AddHostServices(
        {{"AppPool", "Application Pool"}, {"Backup", "Backup Agent"}, {"Cache", "Cache Service"}});
    Open(page);
    driver.TickRow(kList, kSpooler);  // ticking another check selects it
    ASSERT_EQ(List().GetSelectedItem(), kSpooler);
    // Count field 3 is stored as CountBeforeAction=2, because the field shows the stored count
    // plus one. So field 1 is stored as 0.
    driver.Replace(1012, "3");
    // Run a Command is stored as ActionToTake=3. It enables the command field 1238, so the Type
    // below reaches it.
    driver.Choose(1039, "Run a Command");
    driver.Type(1238, "net start spooler");
    driver.Replace(kRecheck, "10");
    // Alert Level 5 is stored as AlertLevel=16. Level n is stored as 2 to the power n-1, so level
    // 1 is 1, level 2 is 2 and level 9 is 256.
    driver.Choose(1024, "Alert Level 5");

    AddCustom({2, 0});  // listed in the dialog's order: AppPool, Backup, Cache
    // The two choices are appended in list order, not in the order they were chosen. That puts
    // Application Pool at row 14 and Cache Service at row 15, and both are checked.
    ASSERT_EQ(List().GetItemCount(), 16);
    EXPECT_EQ(List().GetItemText(14, 0), "Application Pool");
    EXPECT_EQ(List().GetItemText(15, 0), "Cache Service");
    EXPECT_TRUE(List().GetCheck(14));
    EXPECT_TRUE(List().GetCheck(15));
    EXPECT_EQ(List().GetSelectedItem(), 15);  // the last one added is shown
    EXPECT_TRUE(page.Item(kRemove).IsWindowEnabled());
    // A new custom entry shows the defaults. Count field 1 is stored as CountBeforeAction=0.
    EXPECT_EQ(page.GetDlgItemText(1012), "1");
    driver.Choose(1039, "Restart the Service");  // needs no command
    EXPECT_FALSE(page.Item(1238).IsWindowEnabled());
    // These edits land on row 15, Cache Service, which is written as Service2 with ActionToTake=5
    // and AlertLevel=2.
    driver.Choose(1024, "Alert Level 2");
    driver.Replace(kInterval, "15");
    ApplyAndDecline();

    // The spooler key holds the values traced above. Enabled=1 comes from ticking its row.
    EXPECT_EQ(DumpKey(Ulvar(ServicePageCatalogue[kSpooler])),
              (std::vector<std::string>{"|ActionToTake=3", "|AlertLevel=16", "|Enabled=1",
                                        "|Command='net start spooler'", "|CountBeforeAction=2",
                                        "|NonNotificationPeriod=10"}));
    // Custom services are numbered Service1, Service2 in list order, with eight values each. Name
    // and DisplayName are the service name and display name registered with the host's service
    // manager.
    EXPECT_EQ(DumpKey(std::string(kCV) + "\\CustomServices"),
              (std::vector<std::string>{
                  "Service1|Enabled=1", "Service1|ActionToTake=0", "Service1|AlertLevel=1",
                  "Service1|CountBeforeAction=0", "Service1|NonNotificationPeriod=0",
                  "Service1|Name='AppPool'", "Service1|DisplayName='Application Pool'", "Service1|Command=''",
                  "Service2|Enabled=1", "Service2|ActionToTake=5", "Service2|AlertLevel=2",
                  "Service2|CountBeforeAction=0", "Service2|NonNotificationPeriod=0", "Service2|Name='Cache'",
                  "Service2|DisplayName='Cache Service'", "Service2|Command=''"}));
    DWORD interval = 0;
    EXPECT_EQ(kvPXREG_ReadDword(kCV, "UlvarInterval", &interval, nullptr), 0);
    EXPECT_EQ(interval, 15u);
    // Every value stored is one the settings schema describes, of its type.
    EXPECT_EQ(schema::RegistryFaults(), std::vector<std::string>{});
    char stamp[64] = "";
    // With changes made, the apply writes the stamp and leaves the sheet unmodified.
    EXPECT_EQ(kvPXREG_ReadString(kCV, "LastConfigUpdateTime", stamp, sizeof stamp, nullptr), 0);
    EXPECT_FALSE(sheet.IsApplyEnabled());
}

TEST_F(ServicePageTest, TheAddDialogListsTheHostsServicesAndOffersOkOnlyForAChoice) {
    AddHostServices({{"AppPool", "Application Pool"}, {"Backup", "Backup Agent"}});
    Open(page);
    bool okWasOff = false;
    driver.AnswerModal(kAddCaption, [&](Dialog& d) {
        EXPECT_EQ(d.GetListBox(kServicesList).GetCount(), 2);
        EXPECT_EQ(d.GetListBox(kServicesList).GetText(0), "Application Pool");
        // OK starts disabled, turns on once a row is chosen, and turns off again when that only
        // choice is toggled away.
        okWasOff = !d.Item(IDOK).IsWindowEnabled();
        driver.Choose(kServicesList, 1);
        EXPECT_TRUE(d.Item(IDOK).IsWindowEnabled());
        driver.Choose(kServicesList, 1);  // chosen again: no selection left
        EXPECT_FALSE(d.Item(IDOK).IsWindowEnabled());
        driver.PressCancel();
    });
    driver.Click(kAdd);
    EXPECT_TRUE(okWasOff);
    EXPECT_EQ(List().GetItemCount(), 14);
    EXPECT_FALSE(sheet.IsApplyEnabled());

    // A double click acts as OK; a service already listed may be added again.
    for (int pass = 0; pass < 2; ++pass) {
        // Row 1, Backup Agent, is added on both passes. This gives two identical custom rows, 14
        // and 15, and marks the sheet modified.
        driver.AnswerModal(kAddCaption, [&](Dialog&) { driver.DoubleClick(kServicesList, 1); });
        driver.Click(kAdd);
    }
    ASSERT_EQ(List().GetItemCount(), 16);
    EXPECT_EQ(List().GetItemText(14, 0), "Backup Agent");
    EXPECT_EQ(List().GetItemText(15, 0), "Backup Agent");
    EXPECT_TRUE(sheet.IsApplyEnabled());
}

// One refused entry: the response to choose, the command text (nullptr leaves the field alone, an
// empty string clears it), the count text, the expected message and the control that must get the
// focus.
struct Refusal {
    const char* what;
    const char* response;
    const char* command;
    const char* count;
    const char* message;
    int focus;
};

TEST_F(ServicePageTest, InvalidEntriesAreRefusedWithTheirMessageAndFocus) {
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
        // Moving to another entry: one message, refused; the second notification is refused silently.
        driver.ExpectBox(c.message, IDOK);
        // Clicking row 3 tries to leave row 0. The invalid entry keeps row 0 selected and puts the
        // focus in the offending field with its whole text selected.
        driver.ClickRow(kList, 3);
        EXPECT_EQ(List().GetSelectedItem(), 0);
        EXPECT_EQ(page.GetFocusId(), c.focus);
        Edit& field = page.GetEdit(c.focus);
        EXPECT_EQ(field.SelStart(), 0);
        EXPECT_EQ(field.SelEnd(), int(field.GetWindowText().size()));
        // The next move validates again.
        driver.ExpectBox(c.message, IDOK);
        driver.ClickRow(kList, 3);
        EXPECT_EQ(List().GetSelectedItem(), 0);
        // Ticking an unselected entry leaves its box as it was.
        driver.ExpectBox(c.message, IDOK);
        // Ticking an unselected row also tries to leave row 0, so the tick of row 5 is refused
        // together with the move.
        driver.TickRow(kList, 5);
        EXPECT_FALSE(List().GetCheck(5));
        // Apply keeps the page: nothing is written.
        driver.ExpectBox(c.message, IDOK);
        driver.PressApply();
        EXPECT_TRUE(DumpKey(std::string(kCV) + "\\Ulvar").empty());
        // Every queued box must have been shown and answered, so none of the four refusals was
        // skipped.
        EXPECT_TRUE(driver.boxes().AllAnswered());
        // Put right for the next case.
        driver.Choose(1039, "No Response - Alert Only");
        driver.Replace(1012, "1");
    }
    // Twelve boxes in all: four refusals for each of the three cases.
    EXPECT_EQ(BoxTexts().size(), 12u);

    // "Restart the Service" and responses 0 to 2 clear the command and need none; a count of 1 is
    // stored as 0.
    for (const char* response : {"Restart the Service", "Reboot the Server", "No Response - Log Only"}) {
        // Each response is reached from Run a Command with text typed in, so the clearing of the
        // command field is seen three times.
        driver.Choose(1039, "Run a Command");
        driver.Type(1238, "x");
        driver.Choose(1039, response);
        EXPECT_EQ(page.GetDlgItemText(1238), "");
        EXPECT_FALSE(page.Item(1238).IsWindowEnabled());
    }
    // Leaving row 0 now succeeds and stores its entry. The last response chosen, No Response - Log
    // Only, is ActionToTake=1, and count field 1 is kept as 0.
    driver.ClickRow(kList, 3);
    EXPECT_EQ(List().GetSelectedItem(), 3);
    EXPECT_EQ(page.CheckOf(0).ActionToTake, 1u);
    EXPECT_EQ(page.CheckOf(0).CountBeforeAction, 0u);
    EXPECT_EQ(page.CheckOf(0).Command, "");
}

TEST_F(ServicePageTest, StoredSettingsLoadWithoutMarkingThePage) {
    const std::string spooler = Ulvar(ServicePageCatalogue[kSpooler]);
    const std::string alerter = Ulvar(ServicePageCatalogue[0]);
    // The spooler key gets all six values, the alerter only three, and two numbered custom
    // services follow.
    ASSERT_EQ(kvPXREG_CreateKey(spooler.c_str()), 1);
    kvPXREG_WriteDword(spooler.c_str(), "ActionToTake", 4);
    // These are the writing rules run backwards: 256 is shown as Alert Level 9, count 4 as field
    // 5, and ActionToTake 4 as Run a VBScript.
    kvPXREG_WriteDword(spooler.c_str(), "AlertLevel", 256);
    kvPXREG_WriteDword(spooler.c_str(), "Enabled", 1);
    kvPXREG_WriteString(spooler.c_str(), "Command", "C:\\Scripts\\spool.vbs");
    kvPXREG_WriteDword(spooler.c_str(), "CountBeforeAction", 4);
    kvPXREG_WriteDword(spooler.c_str(), "NonNotificationPeriod", 30);
    ASSERT_EQ(kvPXREG_CreateKey(alerter.c_str()), 1);
    kvPXREG_WriteDword(alerter.c_str(), "ActionToTake", 5);  // restart: a stored command is not shown
    kvPXREG_WriteString(alerter.c_str(), "Command", "leftover");
    kvPXREG_WriteDword(alerter.c_str(), "Enabled", 1);  // the other values stay at the page's own
    kvPXREG_WriteDword(kCV, "UlvarInterval", 7);
    for (int n : {1, 2}) {
        ASSERT_EQ(kvPXREG_CreateKey(Custom(n).c_str()), 1);
        kvPXREG_WriteDword(Custom(n).c_str(), "Enabled", n == 1 ? 1 : 0);
        kvPXREG_WriteString(Custom(n).c_str(), "DisplayName", n == 1 ? "Backup Agent" : "Cache Service");
        kvPXREG_WriteString(Custom(n).c_str(), "Name", n == 1 ? "Backup" : "Cache");
        kvPXREG_WriteDword(Custom(n).c_str(), "AlertLevel", 8);
    }
    kvPXREG_CreateKey(Custom(4).c_str());  // after a gap: not read
    kvPXREG_WriteDword(Custom(4).c_str(), "Enabled", 1);

    // The stored keys are loaded without marking the sheet, with row 0, the alerter, shown.
    Open(page);
    EXPECT_FALSE(sheet.IsApplyEnabled());
    EXPECT_TRUE(List().GetCheck(0));
    // The alerter's ActionToTake=5 is Restart the Service. Its stored command is not shown, and
    // the field is disabled.
    EXPECT_EQ(page.GetCombo(1039).GetWindowText(), "Restart the Service");
    EXPECT_EQ(page.GetDlgItemText(1238), "");
    EXPECT_FALSE(page.Item(1238).IsWindowEnabled());
    EXPECT_EQ(page.GetDlgItemText(kInterval), "7");
    ASSERT_EQ(List().GetItemCount(), 16);
    // Only Service1 and Service2 become rows. Service2's Enabled=0 leaves row 15 unchecked.
    EXPECT_EQ(List().GetItemText(14, 0), "Backup Agent");
    EXPECT_TRUE(List().GetCheck(14));
    EXPECT_FALSE(List().GetCheck(15));

    // Selecting the spooler shows ActionToTake=4 as Run a VBScript, together with its stored
    // command.
    driver.ClickRow(kList, kSpooler);
    EXPECT_EQ(page.GetCombo(1039).GetWindowText(), "Run a VBScript");
    EXPECT_EQ(page.GetDlgItemText(1238), "C:\\Scripts\\spool.vbs");
    EXPECT_EQ(page.GetDlgItemText(1012), "5");
    EXPECT_EQ(page.GetDlgItemText(kRecheck), "30");
    EXPECT_EQ(page.GetCombo(1024).GetWindowText(), "Alert Level 9");
    driver.ClickRow(kList, 15);
    // Service2's AlertLevel=8 is shown as Alert Level 4. Selecting a custom row enables Remove,
    // and selecting alone does not mark the sheet.
    EXPECT_EQ(page.GetCombo(1024).GetWindowText(), "Alert Level 4");
    EXPECT_TRUE(page.Item(kRemove).IsWindowEnabled());
    EXPECT_FALSE(sheet.IsApplyEnabled());

    driver.PressOK();  // the shown entries were saved: the restart check's command is gone
    // The alerter's three missing values are written with the page defaults: AlertLevel=1, count 0
    // and period 0.
    EXPECT_EQ(DumpKey(alerter),
              (std::vector<std::string>{"|ActionToTake=5", "|Command=''", "|Enabled=1", "|AlertLevel=1",
                                        "|CountBeforeAction=0", "|NonNotificationPeriod=0"}));
    EXPECT_EQ(DumpKey(spooler),
              (std::vector<std::string>{"|ActionToTake=4", "|AlertLevel=256", "|Enabled=1",
                                        "|Command='C:\\Scripts\\spool.vbs'", "|CountBeforeAction=4",
                                        "|NonNotificationPeriod=30"}));
    std::vector<std::string> custom = DumpKey(std::string(kCV) + "\\CustomServices");
    EXPECT_EQ(custom.size(), 16u);  // Service1 and Service2 only
    // Each service has eight values, so index 7 is Service1's last one, Command, and index 8 is
    // Service2's first, Enabled.
    EXPECT_EQ(custom[7], "Service1|Command=''");
    EXPECT_EQ(custom[8], "Service2|Enabled=0");
}

TEST_F(ServicePageTest, RemovedCustomChecksAreGoneAndTheRestRenumbered) {
    AddHostServices(
        {{"AppPool", "Application Pool"}, {"Backup", "Backup Agent"}, {"Cache", "Cache Service"}});
    Open(page);
    // All three host services are added, as rows 14 (AppPool), 15 (Backup) and 16 (Cache).
    AddCustom({0, 1, 2});
    ASSERT_EQ(List().GetItemCount(), 17);
    driver.ClickRow(kList, 15);
    driver.Click(kRemove);  // the item now at its place is shown
    EXPECT_EQ(List().GetSelectedItem(), 15);
    EXPECT_EQ(List().GetItemText(15, 0), "Cache Service");
    driver.Click(kRemove);  // the last one: the one before it
    EXPECT_EQ(List().GetSelectedItem(), 14);
    EXPECT_EQ(List().GetItemText(14, 0), "Application Pool");
    // After the apply only AppPool is stored, as Service1. Its eight values put Name at index 5.
    ApplyAndDecline();
    std::vector<std::string> custom = DumpKey(std::string(kCV) + "\\CustomServices");
    ASSERT_EQ(custom.size(), 8u);
    EXPECT_EQ(custom[5], "Service1|Name='AppPool'");

    driver.Click(kRemove);  // the last custom check: a built-in one is shown, Remove goes off
    EXPECT_EQ(List().GetSelectedItem(), 13);
    EXPECT_FALSE(page.Item(kRemove).IsWindowEnabled());
    ApplyAndDecline();
    HKEY key = nullptr;
    // With no custom service left, the CustomServices key is removed, so opening it fails.
    EXPECT_NE(kvPXREG_OpenKey((std::string(kCV) + "\\CustomServices").c_str(), KEY_READ, &key), 0);
}

TEST_F(ServicePageTest, TheServiceMonitorReadsWhatThePageWrote) {
    AddHostServices({{"AppPool", "Application Pool"}, {"Backup", "Backup Agent"}});
    Open(page);
    driver.TickRow(kList, kSpooler);
    driver.Replace(1012, "3");
    driver.Choose(1039, "Run a Command");
    driver.Type(1238, "net start spooler");
    driver.Replace(kRecheck, "10");
    driver.Choose(1024, "Alert Level 5");
    // Both host services are added. Row 14 (AppPool) is then given Restart the Service, and row 15
    // (Backup) is unticked.
    AddCustom({0, 1});
    driver.ClickRow(kList, 14);
    driver.Choose(1039, "Restart the Service");
    driver.TickRow(kList, 15);  // cleared: not loaded by the service
    driver.Replace(kInterval, "15");
    ApplyAndDecline();

    ServiceCatalogue catalogue;
    CustomServiceList custom;
    PrinterList printers;
    DWORD serviceInterval = 0, printerInterval = 0;
    // The monitor's own loader reads the catalogue keys, the interval and the custom services the
    // page wrote. The printer outputs are passed but not checked.
    EXPECT_EQ(UlvarServer_Config(catalogue, &serviceInterval, &printerInterval, &custom, &printers), 2);
    EXPECT_EQ(serviceInterval, 15u);
    int enabled = 0;
    for (int i = 0; i < kServiceCatalogueSize; ++i) {
        // Only enabled catalogue entries are inspected, and the spooler must be the single one.
        if (!catalogue[i].settings.Enabled) continue;
        ++enabled;
        EXPECT_STREQ(catalogue[i].title, "Ensure Print Spooler service is running");
        // Spooler is not among the six values the page writes under the title key. The loader
        // pairs the service name with the title.
        EXPECT_STREQ(catalogue[i].serviceName, "Spooler");
        EXPECT_EQ(catalogue[i].settings.ActionToTake, 3u);
        EXPECT_EQ(catalogue[i].settings.AlertLevel, 16u);
        EXPECT_STREQ(catalogue[i].settings.Command, "net start spooler");
        EXPECT_EQ(catalogue[i].settings.CountBeforeAction, 2u);
        EXPECT_EQ(catalogue[i].settings.NonNotificationPeriod, 10u);
    }
    EXPECT_EQ(enabled, 1);
    // Backup was unticked, so only AppPool is loaded. Its AlertLevel 1 and ActionToTake 5 are the
    // values written for row 14.
    ASSERT_EQ(custom.size(), 1u);
    EXPECT_STREQ(custom[0].serviceName, "AppPool");
    EXPECT_STREQ(custom[0].displayName, "Application Pool");
    EXPECT_EQ(custom[0].settings.AlertLevel, 1u);
    EXPECT_EQ(custom[0].settings.ActionToTake, 5u);
    EXPECT_STREQ(custom[0].settings.Command, "AppPool");  // a restart names the watched service
}

}  // namespace
