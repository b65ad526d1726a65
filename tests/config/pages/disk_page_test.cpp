// The Disk Space page driven as a person would, on a host with fixed, removable, RAM, CD-ROM and network
// drives: the drives listed and merged with the stored entries, what the page writes, what it refuses,
// a remote server's entries, and the disk monitor's own loader reading what the page wrote.
#include "config/pages/disk_page.h"

#include <sys/stat.h>

#include <regex>

#include "common/registry_check.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/hostroot.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "service/monitors/disk_monitor.h"
#include "tests/config/pages/monitor_pages_test_support.h"

namespace {

using namespace framework;
using namespace pagestest;
using namespace diskpage;

using Table = std::vector<std::string>;

// Every entry number in this file, in StoreEntry and in the expected dumps alike, maps to this
// path; for example Entry(3) is kCV followed by "\Disk Space\Disk3".
std::string Entry(int n) {
    return std::string(kCV) + "\\Disk Space\\Disk" + std::to_string(n);
}

// The values of one entry, in the order the page writes them.
Table EntryTable(int n, const std::string& drive, DWORD action, DWORD level, DWORD enabled,
                 const std::string& command, DWORD count, DWORD scanType, const std::string& scanTime,
                 DWORD recheck, DWORD freeSpace, DWORD percent) {
    // Each row carries the "DiskN|" prefix that DumpKey gives, strings in single quotes and DWORDs
    // as bare decimals, so EntryTable(1, "C:", ...) starts with "Disk1|Drive='C:'". The rows are
    // compared element by element, so their order must stay the page's write order.
    std::string k = "Disk" + std::to_string(n) + "|";
    return {k + "Drive='" + drive + "'",
            k + "ActionToTake=" + std::to_string(action),
            k + "AlertLevel=" + std::to_string(level),
            k + "Enabled=" + std::to_string(enabled),
            k + "Command='" + command + "'",
            k + "CountBeforeAction=" + std::to_string(count),
            k + "ScanType=" + std::to_string(scanType),
            k + "ScanTime='" + scanTime + "'",
            k + "NonNotificationPeriod=" + std::to_string(recheck),
            k + "FreeSpace=" + std::to_string(freeSpace),
            k + "%Used=" + std::to_string(percent)};
}

// The parts are appended in the order given, so Join({EntryTable(1, ...), EntryTable(2, ...)})
// lists all of Disk1's values before Disk2's, as the dump does.
Table Join(std::initializer_list<Table> parts) {
    Table all;
    for (const Table& t : parts) all.insert(all.end(), t.begin(), t.end());
    return all;
}

// Creating the key must return 1. Drive is written only when it is not null, so a test can store
// an entry without one. An ASSERT failure here returns from this helper only, and the calling test
// goes on.
void StoreEntry(int n, const char* drive, std::initializer_list<std::pair<const char*, DWORD>> dwords,
                std::initializer_list<std::pair<const char*, const char*>> strings = {}) {
    ASSERT_EQ(kvPXREG_CreateKey(Entry(n).c_str()), 1);
    if (drive) {
        ASSERT_EQ(kvPXREG_WriteString(Entry(n).c_str(), "Drive", drive), 0);
    }
    for (const auto& [name, value] : dwords) ASSERT_EQ(kvPXREG_WriteDword(Entry(n).c_str(), name, value), 0);
    for (const auto& [name, value] : strings)
        ASSERT_EQ(kvPXREG_WriteString(Entry(n).c_str(), name, value), 0);
}

// Six drives, one of each type the page knows, plus H:, a fixed drive whose directory is never
// made.
class DiskPageTest : public PageTest {
  protected:
    DiskPageTest() {
        // Only c to g are created, so H: points at a path that doesn't exist.
        for (const char* d : {"c", "d", "e", "f", "g"}) mkdir((root / d).c_str(), 0700);
        platform::MapDrive("C:", root / "c", platform::kDriveFixed);
        platform::MapDrive("D:", root / "d", platform::kDriveCdrom);
        platform::MapDrive("E:", root / "e", platform::kDriveRemovable);
        platform::MapDrive("F:", root / "f", platform::kDriveRamdisk);
        platform::MapDrive("G:", root / "g", platform::kDriveRemote);
        platform::MapDrive("H:", root / "missing", platform::kDriveFixed);  // free space unreadable
    }
    // The drive list, one row per listed drive, in drive-letter order.
    ListView& List() { return page.GetListView(kList); }
    // Rows "DiskN|Name=value" of every entry under Disk Space; empty when the page wrote nothing
    // there.
    Table Written() { return DumpKey(std::string(kCV) + "\\Disk Space"); }

    // false builds the local page. RemoteDiskPageTest builds one with true, which IsRemote
    // reports.
    CMonitorDiskPage page{false};
};

// The six stored entries cover a match in Mb, a match in percent, a letter-case mismatch, a drive
// that isn't mapped, an entry without Drive and a RAM drive.
TEST_F(DiskPageTest, LocalDrivesAreListedAndTheStoredEntriesMergedWithoutMarkingThePage) {
    // %Used 20 with FreeSpace 0 is what the page shows as a 20 % threshold.
    StoreEntry(1, "E:",
               {{"%Used", 20},
                {"FreeSpace", 0},
                {"Enabled", 1},
                {"ActionToTake", 3},
                {"AlertLevel", 8},
                {"CountBeforeAction", 2},
                {"NonNotificationPeriod", 15},
                {"ScanType", 2}},
               {{"Command", "cleanup.cmd"}, {"ScanTime", "06:30"}});
    StoreEntry(2, "C:", {{"%Used", 0}, {"FreeSpace", 500}, {"Enabled", 0}});
    StoreEntry(3, "c:", {{"Enabled", 1}, {"FreeSpace", 7}});  // letter case differs: dropped
    StoreEntry(4, "Z:", {{"Enabled", 1}});                    // no such drive: dropped
    StoreEntry(5, nullptr, {{"Enabled", 1}});                 // no Drive: skipped, reading goes on
    // Enabled 1 makes F: ticked on load.
    StoreEntry(6, "F:", {{"FreeSpace", 50}, {"Enabled", 1}});
    Open(page);

    // The rows come in letter order C:, E:, F:, H:, so row i is the i-th text below.
    ASSERT_EQ(List().GetItemCount(), 4);  // D: (CD-ROM) and G: (network) are not listed
    EXPECT_EQ(List().GetColumn(0).heading, "Drive");
    EXPECT_EQ(List().GetColumn(1).heading, "Available Disk Space");
    const char* texts[] = {"C: Fixed", "E: Removable", "F: RAM", "H: Fixed"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(List().GetItemText(i, 0), texts[i]);
    // Only C:'s free space is read, as digits followed by " Mb"; every other listed drive shows
    // "Unknown".
    EXPECT_TRUE(std::regex_match(List().GetItemText(0, 1), std::regex("[0-9]+ Mb")))
        << List().GetItemText(0, 1);
    EXPECT_EQ(List().GetItemText(1, 1), "Unknown");
    EXPECT_EQ(List().GetItemText(2, 1), "Unknown");
    EXPECT_EQ(List().GetItemText(3, 1), "Unknown");
    // The ticks follow the stored Enabled values: C: 0, E: 1, F: 1. H: has no stored entry and is
    // unticked.
    EXPECT_FALSE(List().GetCheck(0));
    EXPECT_TRUE(List().GetCheck(1));
    EXPECT_TRUE(List().GetCheck(2));
    EXPECT_FALSE(List().GetCheck(3));

    // C: stored in Mb.
    EXPECT_EQ(List().GetSelectedItem(), 0);
    // Row 0 (C:) is selected on load. Its FreeSpace 500 is non-zero, so the threshold is 500 with
    // the Mb unit.
    EXPECT_EQ(page.GetDlgItemText(kThreshold), "500");
    EXPECT_EQ(page.GetCheckedRadioButton(kMb, kPercent), kMb);
    EXPECT_EQ(page.GetDlgItemText(1012), "1");
    // With the alert-only response, the command field 1238 stays disabled.
    EXPECT_EQ(page.GetCombo(1039).GetWindowText(), "No Response - Alert Only");
    EXPECT_EQ(page.GetCombo(1039).GetCount(), 5);
    EXPECT_FALSE(page.Item(1238).IsWindowEnabled());
    // Scan type "Using default interval" disables the time picker, which still shows 00:00.
    EXPECT_EQ(page.GetCombo(1064).GetWindowText(), "Using default interval");
    EXPECT_FALSE(page.Item(1060).IsWindowEnabled());
    EXPECT_EQ(page.GetPicker(1060).GetWindowText(), "00:00");
    EXPECT_EQ(page.GetDlgItemText(kInterval), "0");  // DiskInterval missing
    // Loading and showing the stored values must not enable Apply.
    EXPECT_FALSE(sheet.IsApplyEnabled());

    // E: stored in percent.
    driver.ClickRow(kList, 1);
    EXPECT_EQ(page.GetDlgItemText(kThreshold), "20");
    EXPECT_EQ(page.GetCheckedRadioButton(kMb, kPercent), kPercent);
    // The stored CountBeforeAction 2 is shown as 3 and written back as 2. Alert levels are stored
    // as powers of two, so level k is 2^(k-1): 8 shows "Alert Level 4". ActionToTake 3 is "Run a
    // Command", and ScanType 2 is "Every Day".
    EXPECT_EQ(page.GetDlgItemText(1012), "3");
    EXPECT_EQ(page.GetCombo(1039).GetWindowText(), "Run a Command");
    EXPECT_EQ(page.GetDlgItemText(1238), "cleanup.cmd");
    EXPECT_TRUE(page.Item(1238).IsWindowEnabled());
    EXPECT_EQ(page.GetDlgItemText(kRecheck), "15");
    EXPECT_EQ(page.GetCombo(1024).GetWindowText(), "Alert Level 4");
    EXPECT_EQ(page.GetCombo(1064).GetWindowText(), "Every Day");
    EXPECT_EQ(page.GetPicker(1060).GetWindowText(), "06:30");
    EXPECT_TRUE(page.Item(1060).IsWindowEnabled());
    // The unit alone marks nothing.
    driver.Click(kMb);
    driver.Click(kPercent);
    EXPECT_FALSE(sheet.IsApplyEnabled());

    // The rows are renumbered 1 to 4 in list order, so E:, stored as Disk1, becomes Disk2. C:,
    // shown in the controls on load, gets the picker's "00:00" as ScanTime, while F: and H:, never
    // shown, keep an empty ScanTime. Each entry holds only the unit it uses: C: has FreeSpace 500
    // and %Used 0, E: the reverse.
    driver.PressOK();  // every listed drive is written, ticked or not; the dropped entries are gone
    EXPECT_EQ(Written(), Join({EntryTable(1, "C:", 0, 1, 0, "", 0, 0, "00:00", 0, 500, 0),
                               EntryTable(2, "E:", 3, 8, 1, "cleanup.cmd", 2, 2, "06:30", 15, 0, 20),
                               EntryTable(3, "F:", 0, 1, 1, "", 0, 0, "", 0, 50, 0),
                               EntryTable(4, "H:", 0, 1, 0, "", 0, 0, "", 0, 0, 0)}));
    // Preset to 99 so that a read which leaves it unset can't pass as 0.
    DWORD interval = 99;
    EXPECT_EQ(kvPXREG_ReadDword(kCV, "DiskInterval", &interval, nullptr), 0);
    EXPECT_EQ(interval, 0u);  // shown 0: written 0, which switches the disk monitor off
}

TEST_F(DiskPageTest, AnEditedEntryAndTheIntervalAreWrittenExactly) {
    Open(page);
    // Ticking a row also selects it, so the edits below go to H:.
    driver.TickRow(kList, 3);  // H: selected by its tick
    ASSERT_EQ(List().GetSelectedItem(), 3);
    // Percent with 15 is written as %Used 15 and FreeSpace 0.
    driver.Click(kPercent);
    driver.Replace(kThreshold, "15");
    // Shown 2, written as CountBeforeAction 1.
    driver.Replace(1012, "2");
    // "Run a VBScript" is written as ActionToTake 4, and the script path goes in Command.
    driver.Choose(1039, "Run a VBScript");
    driver.Type(1238, "C:\\Scripts\\free.vbs");
    driver.Replace(kRecheck, "30");
    // "Alert Level 3" is written as 2^2 = 4.
    driver.Choose(1024, "Alert Level 3");
    // "Every Monday" is written as ScanType 3, and SetTime(23, 5) as ScanTime "23:05".
    driver.Choose(1064, "Every Monday");
    driver.SetTime(1060, 23, 5);
    driver.Replace(kInterval, "60");
    EXPECT_TRUE(sheet.IsApplyEnabled());
    ApplyAndDecline();

    // C:, E: and F: keep defaults, and only C: was shown, so only C: gets "00:00".
    EXPECT_EQ(Written(),
              Join({EntryTable(1, "C:", 0, 1, 0, "", 0, 0, "00:00", 0, 0, 0),
                    EntryTable(2, "E:", 0, 1, 0, "", 0, 0, "", 0, 0, 0),
                    EntryTable(3, "F:", 0, 1, 0, "", 0, 0, "", 0, 0, 0),
                    EntryTable(4, "H:", 4, 4, 1, "C:\\Scripts\\free.vbs", 1, 3, "23:05", 30, 0, 15)}));
    DWORD interval = 0;
    EXPECT_EQ(kvPXREG_ReadDword(kCV, "DiskInterval", &interval, nullptr), 0);
    EXPECT_EQ(interval, 60u);
    // The apply stamps LastConfigUpdateTime; only that it can be read is checked.
    char stamp[64] = "";
    EXPECT_EQ(kvPXREG_ReadString(kCV, "LastConfigUpdateTime", stamp, sizeof stamp, nullptr), 0);
}

// One row of the validation table. A null message means the values are accepted, and focus is the
// control that holds the focus after a refusal.
struct Case {
    const char* what;
    bool ticked;
    bool percent;
    const char* threshold;
    const char* count;
    const char* response;
    const char* command;
    const char* message;  // null: accepted
    int focus;
};

// The table shows that the 1 to 100 percent range applies only to ticked entries (150 unticked
// passes), that Mb has no upper bound (150000 passes), and that the count of at least 1 and the
// command for "Run a Command" are checked even when the entry is unticked.
TEST_F(DiskPageTest, ShownSettingsAreCheckedBeforeTheEntryIsLeft) {
    const Case cases[] = {
        {"150 % ticked", true, true, "150", "1", "No Response - Alert Only", "",
         "The percentage entered must be from 1 to 100...", kThreshold},
        {"0 % ticked", true, true, "0", "1", "No Response - Alert Only", "",
         "The percentage entered must be from 1 to 100...", kThreshold},
        {"150 % unticked", false, true, "150", "1", "No Response - Alert Only", "", nullptr, 0},
        {"100 % ticked", true, true, "100", "1", "No Response - Alert Only", "", nullptr, 0},
        {"150000 Mb ticked", true, false, "150000", "1", "No Response - Alert Only", "", nullptr, 0},
        {"count 0", false, false, "5", "0", "No Response - Alert Only", "",
         "The 'Notify After No. Errors' value must be 1 or higher ...", 1012},
        {"no command", false, false, "5", "1", "Run a Command", "", "You must enter a valid Command", 1238},
        {"command given", false, false, "5", "1", "Run a Command", "cleanup.cmd", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh page in its own sheet, so a refusal left by one case can't affect
        // the next.
        CMonitorDiskPage disk(false);
        PropertySheet local("Sheet");
        local.AddPage(&disk);
        driver.Open(local);
        ListView& list = disk.GetListView(kList);
        // Row 0 (C:) is selected on load, so these values go to C: whether it is ticked or not.
        if (c.ticked) driver.TickRow(kList, 0);
        driver.Click(c.percent ? kPercent : kMb);
        driver.Replace(kThreshold, c.threshold);
        driver.Replace(1012, c.count);
        driver.Choose(1039, c.response);
        // An empty command means nothing is typed.
        if (*c.command) driver.Type(1238, c.command);
        if (c.message) {
            // Boxes are queued before the action that shows them and answered with IDOK. The move
            // to row 1 is refused, so the selection stays on 0, the bad field gets the focus, and
            // its whole text is selected, with SelEnd at the text length.
            driver.ExpectBox(c.message, IDOK);
            driver.ClickRow(kList, 1);
            EXPECT_EQ(list.GetSelectedItem(), 0);
            EXPECT_EQ(disk.GetFocusId(), c.focus);
            EXPECT_EQ(disk.GetEdit(c.focus).SelEnd(), int(disk.GetDlgItemText(c.focus).size()));
            // The apply runs the same check again and shows the same box.
            driver.ExpectBox(c.message, IDOK);
            driver.PressApply();  // the page is not left: nothing written
            EXPECT_TRUE(Written().empty());
        } else {
            driver.ClickRow(kList, 1);
            EXPECT_EQ(list.GetSelectedItem(), 1);
            // Once row 0 is left, its record holds the parsed values: "150000" becomes 150000.
            EXPECT_EQ(disk.Record(0).threshold, DWORD(std::stoul(c.threshold)));
            EXPECT_EQ(disk.Record(0).percent, c.percent);
            EXPECT_EQ(disk.Record(0).Command, c.command);
        }
        // Every queued box was shown and answered.
        EXPECT_TRUE(driver.boxes().AllAnswered());
        // Closes this case's sheet before the next case opens another.
        local.DestroyWindow();
    }
}

// The disk monitor's LoadDiskChecks and g_DiskChecks read back the values the page wrote.
TEST_F(DiskPageTest, TheDiskMonitorReadsWhatThePageWrote) {
    Open(page);
    driver.TickRow(kList, 1);  // E:, 20 % free, every hour at minute 15
    driver.Click(kPercent);
    driver.Replace(kThreshold, "20");
    driver.Replace(1012, "3");
    driver.Choose(1039, "Run a Command");
    driver.Type(1238, "cleanup.cmd");
    driver.Replace(kRecheck, "45");
    driver.Choose(1024, "Alert Level 6");
    driver.Choose(1064, "Every Hour");
    driver.SetTime(1060, 0, 15);
    // Ticking F: selects it, which leaves E: with its values checked. The 750 typed next goes to
    // F: in Mb.
    driver.TickRow(kList, 2);  // F:, 750 Mb
    driver.Replace(kThreshold, "750");
    driver.Replace(kInterval, "10");
    ApplyAndDecline();
    // Every value written must match the settings schema.
    EXPECT_EQ(schema::RegistryFaults(), std::vector<std::string>{});

    // 2 matches the two ticked drives, while g_DiskChecks still holds C: first, in the order
    // written.
    EXPECT_EQ(LoadDiskChecks(), 2);
    EXPECT_EQ(g_DiskInterval, 10u);
    const DiskCheck& e = g_DiskChecks[1];
    EXPECT_STREQ(e.drive, "E:");
    // The title is the drive followed by " free space".
    EXPECT_STREQ(e.title, "E: free space");
    EXPECT_EQ(e.FreeSpace, 0u);
    EXPECT_EQ(e.PercentUsed, 20u);
    EXPECT_EQ(e.settings.Enabled, 1);
    EXPECT_EQ(e.settings.ActionToTake, 3u);
    EXPECT_STREQ(e.settings.Command, "cleanup.cmd");
    // "Alert Level 6" is stored as 2^5 = 32.
    EXPECT_EQ(e.settings.AlertLevel, 32u);
    // The 3 typed on the page is stored, and read here, as 2.
    EXPECT_EQ(e.settings.CountBeforeAction, 2u);
    EXPECT_EQ(e.settings.NonNotificationPeriod, 45u);
    // "Every Hour" is ScanType 1; SetTime(0, 15) gives "00:15".
    EXPECT_EQ(e.schedule.ScanType, 1u);
    EXPECT_STREQ(e.schedule.ScanTime, "00:15");
    const DiskCheck& f = g_DiskChecks[2];
    EXPECT_STREQ(f.drive, "F:");
    EXPECT_EQ(f.FreeSpace, 750u);
    EXPECT_EQ(f.PercentUsed, 0u);
    EXPECT_EQ(f.settings.AlertLevel, 1u);
    EXPECT_EQ(g_DiskChecks[0].settings.Enabled, 0);  // C: is written, but unticked
}

// A remote server: a host root of its own in the server table, connected as the utility connects.
class RemoteDiskPageTest : public DiskPageTest {
  protected:
    // After ConnectServer returns 0, the kvPXREG_ calls go to the server's root, the fs2
    // directory, so the settings key is created there and not in the local root.
    RemoteDiskPageTest() {
        mkdir(server.c_str(), 0700);
        platform::SetServerRoot("FS2", server);
        connected = kvPXREG_ConnectServer("FS2") == 0;
        kvPXREG_CreateKey(kCV);
    }
    // A value of the local computer's own settings key.
    bool LocalHas(const std::string& name) {
        // Reads the local root's store directly, without the server connection. It gives false
        // when either the key or the value is missing.
        auto store = platform::RegistryStore::ForRoot(root.path());
        platform::RegKey key = 0;
        if (store->OpenKey(platform::kRegRootKey, kCV, key) != 0) return false;
        platform::RegValue value;
        return store->QueryValue(key, name, value) == 0;
    }
    std::string server = root / "fs2";
    bool connected = false;
    // true builds the remote page, which lists only the server's stored entries.
    CMonitorDiskPage remote{true};
};

TEST_F(RemoteDiskPageTest, WithoutStoredEntriesTheListIsEmptyAndTheUserIsSentToTheServer) {
    ASSERT_TRUE(connected);
    // A SheetContext naming the server makes the factory build a remote disk page.
    std::unique_ptr<CMonitorPage> made = MakeDiskPage(SheetContext{"FS2"});
    EXPECT_TRUE(static_cast<CMonitorDiskPage&>(*made).IsRemote());
    // Queued before Open because the page shows this box while it loads without stored entries.
    driver.ExpectBox(
        "No Disk Info is available on the remote machine please run the configuration utility "
        "locally on the target machine to register this information...",
        IDOK);
    Open(remote);
    EXPECT_EQ(remote.GetListView(kList).GetItemCount(), 0);  // the local drives are not offered
    driver.Replace(kInterval, "30");
    ApplyAndDecline();
    DWORD interval = 0;
    EXPECT_EQ(kvPXREG_ReadDword(kCV, "DiskInterval", &interval, nullptr), 0);
    EXPECT_EQ(interval, 30u);
    // The interval goes to the server only; the local settings key doesn't get it.
    EXPECT_FALSE(LocalHas("DiskInterval"));
    // No entries exist, so nothing is written under Disk Space.
    EXPECT_TRUE(Written().empty());
}

TEST_F(RemoteDiskPageTest, TheServersEntriesAreShownAndWrittenBackRenumbered) {
    ASSERT_TRUE(connected);
    // These entries are stored on the server, since the fixture is connected.
    StoreEntry(1, "C:", {{"FreeSpace", 100}, {"%Used", 0}, {"Enabled", 1}, {"AlertLevel", 2}});
    StoreEntry(2, nullptr, {{"Enabled", 1}});  // no Drive: skipped
    StoreEntry(3, "Q:", {{"FreeSpace", 0}, {"%Used", 10}, {"Enabled", 0}, {"AlertLevel", 1}},
               {{"ScanTime", "12:00"}});
    Open(remote);
    ListView& list = remote.GetListView(kList);
    ASSERT_EQ(list.GetItemCount(), 2);
    // Remote rows show only the letter, with no drive type, and no free-space reading.
    EXPECT_EQ(list.GetItemText(0, 0), "C:");
    EXPECT_EQ(list.GetItemText(0, 1), "Not Available for Remote Access");
    // Q: is kept even though no such drive is mapped, unlike Z: on the local page. Only the entry
    // without Drive is skipped.
    EXPECT_EQ(list.GetItemText(1, 0), "Q:");
    EXPECT_TRUE(list.GetCheck(0));
    EXPECT_FALSE(list.GetCheck(1));
    // C:, first and selected, shows FreeSpace 100 as an Mb threshold, and AlertLevel 2 = 2^1 as
    // "Alert Level 2".
    EXPECT_EQ(remote.GetDlgItemText(kThreshold), "100");
    EXPECT_EQ(remote.GetCombo(1024).GetWindowText(), "Alert Level 2");
    EXPECT_FALSE(sheet.IsApplyEnabled());
    driver.PressOK();
    // The skipped Disk2 is gone, and Q:, stored as Disk3, is written back as Disk2.
    EXPECT_EQ(Written(), Join({EntryTable(1, "C:", 0, 2, 1, "", 0, 0, "00:00", 0, 100, 0),
                               EntryTable(2, "Q:", 0, 1, 0, "", 0, 0, "12:00", 0, 0, 10)}));
    EXPECT_FALSE(LocalHas("DiskInterval"));
}

}  // namespace
