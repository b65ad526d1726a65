// The Printer Status page driven as a person would: the printers of the host's spooler (local and on a
// remote server), ticking and editing checks, the two response lists, refusals with their texts and
// focus, exactly what it writes, loading without becoming modified, the printer monitor's own loader
// reading what the page wrote, and the page drawn by the Qt backend.
#include "config/pages/printer_page.h"

#include <strings.h>

#include <QApplication>
#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "common/registry_check.h"
#include "config/framework/qt/qt_backend.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/hostroot.h"
#include "platform/spooler.h"
#include "service/monitors/printer_monitor.h"
#include "service/monitors/service_monitor.h"
#include "tests/config/pages/monitor_pages_test_support.h"

namespace {

using namespace framework;
using namespace pagestest;
using namespace printerpage;

// Control ids for the response list, command field, alert level list and count field, passed to
// page.GetCombo, GetDlgItemText and the driver; the other ids used below come from printerpage.
constexpr int kResponse = 1039, kCommand = 1238, kLevel = 1024, kCount = 1012;
// The whole box text ExpectDisabledPage expects, with the caption "No Printers Available", only
// when keyMissing is set.
constexpr const char* kNoPrinters =
    "No printers are currently defined on the local machine. No entries will be listed ...";
// Box text for the count refusals; those cases also expect kAppTitle as the caption, while the
// command refusals expect an empty one.
constexpr const char* kCountTooLow = "Notify after No. of Errors must be 1 of higher.";
// Caption expected on the count and interval refusal boxes.
constexpr const char* kAppTitle = "Kolvane Pyxon Monitor Configuration Utility";

// The page's checks by their place in its list.
enum Check { kErrors, kPaused, kOffline, kQueue, kSize, kPages };

// The fifteen responses in list order. The list index is what is stored as ActionToTake: choosing
// "Pause the Printer" stores 5 and "Redirect Print Queue" stores 10. A check that offers 11
// responses shows the first 11 of these.
const std::vector<std::string> kAllResponses = {
    "No Response - Alert Only",
    "No Response - Log Only",
    "Reboot the Server",
    "Run a Command",
    "Run a VBScript",
    "Pause the Printer",
    "Resume the Printer",
    "Set Printer Offline (2000+)",
    "Bring Printer Online (2000+)",
    "Delete all Queued Docs (inc. paused)",
    "Redirect Print Queue",
    "Pause Queued Document",
    "Resume Queued Document",
    "Restart Document Printing",
    "Delete the Queued Document",
};

// Printer entries are numbered from 1 in these tests; n = 2 gives kCV + "\\Printers\\Printer2".
std::string PrinterKey(int n) {
    return std::string(kCV) + "\\Printers\\Printer" + std::to_string(n);
}
std::string CheckKey(int n, int check) {
    // The check key is named by the catalogue row, so check must be one of the six Check values.
    return PrinterKey(n) + "\\" + PrinterCheckCatalogue[check].name;
}

// What one check key holds, in the order the page writes it.
struct Stored {
    // AlertLevel holds one bit for the chosen level. "Alert Level 1" is stored as 1, "Alert Level
    // 5" as 16 and "Alert Level 10" as 512, as the expectations below show. 0 is a check that was
    // never shown.
    DWORD action = 0, level = 0;
    // These three are written with kvPXREG_WriteBool and dump as 0 or 1.
    int enabled = 0, notify = 0, include = 0;
    std::string command;
    // count is CountBeforeAction, one below what the page shows: typing 3 stores 2, and a stored 4
    // shows as 5. recheck is NonNotificationPeriod.
    DWORD count = 0, recheck = 0, threshold = 0;
};
std::vector<std::string> Lines(const Stored& s) {
    // The result is compared whole against DumpKey output, so both the order and the exact
    // formatting of each line matter. Strings are quoted, numbers are bare.
    return {"|ActionToTake=" + std::to_string(s.action),
            "|AlertLevel=" + std::to_string(s.level),
            "|Enabled=" + std::to_string(s.enabled),
            "|NotifyOwner=" + std::to_string(s.notify),
            "|IncludePaused=" + std::to_string(s.include),
            "|Command='" + s.command + "'",
            "|CountBeforeAction=" + std::to_string(s.count),
            "|NonNotificationPeriod=" + std::to_string(s.recheck),
            "|Threshold=" + std::to_string(s.threshold)};
}
// The page's defaults of a check never shown (AlertLevel 0).
Stored Defaults(int check) {
    // Indexed by Check. The queue check rechecks after 30 with threshold 50. The size and pages
    // checks start with NotifyOwner set, thresholds 1000 and 500, and recheck 0.
    static const Stored kDefaults[] = {
        {0, 0, 0, 0, 0, "", 0, 15, 0},  {0, 0, 0, 0, 0, "", 0, 15, 0},   {0, 0, 0, 0, 0, "", 0, 15, 0},
        {0, 0, 0, 0, 0, "", 0, 30, 50}, {0, 0, 0, 1, 0, "", 0, 0, 1000}, {0, 0, 0, 1, 0, "", 0, 0, 500},
    };
    return kDefaults[check];
}

void WriteCheck(int n, int check, const Stored& s) {
    // Writes one check key the way the page does, so that loading can be tested.
    const std::string key = CheckKey(n, check);
    // An ASSERT inside a void helper ends only this helper, not the test that called it.
    ASSERT_EQ(kvPXREG_CreateKey(key.c_str()), 1);
    const char* k = key.c_str();
    kvPXREG_WriteDword(k, "ActionToTake", s.action);
    kvPXREG_WriteDword(k, "AlertLevel", s.level);
    kvPXREG_WriteBool(k, "Enabled", s.enabled);
    kvPXREG_WriteBool(k, "NotifyOwner", s.notify);
    kvPXREG_WriteBool(k, "IncludePaused", s.include);
    kvPXREG_WriteString(k, "Command", s.command.c_str());
    kvPXREG_WriteDword(k, "CountBeforeAction", s.count);
    kvPXREG_WriteDword(k, "NonNotificationPeriod", s.recheck);
    kvPXREG_WriteDword(k, "Threshold", s.threshold);
}
void WritePrinterEntry(int n, const char* name) {
    // With a null name the key exists but has no Printer value; the loader is expected to skip
    // such an entry.
    ASSERT_EQ(kvPXREG_CreateKey(PrinterKey(n).c_str()), 1);
    if (name) kvPXREG_WriteString(PrinterKey(n).c_str(), "Printer", name);
}

DWORD ReadInterval() {
    // 12345 is returned whenever the value cannot be read, so "nothing written" can be told apart
    // from a written 0.
    DWORD interval = 12345;
    if (kvPXREG_ReadDword(kCV, "PrinterInterval", &interval, nullptr) != 0) return 12345;
    return interval;
}
bool KeyExists(const std::string& path) {
    HKEY key = nullptr;
    // Any nonzero result from opening the key counts as missing; a key that opens is closed again
    // at once.
    if (kvPXREG_OpenKey(path.c_str(), KEY_READ, &key) != 0) return false;
    kvPXREG_CloseKey(key);
    return true;
}

// The tests add spooler printers before Open(page), because the page takes its printer list when
// it opens.
class PrinterPageTest : public PageTest {
  protected:
    static void AddPrinters(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            platform::PrinterInfo2 info;
            info.printerName = name;
            // A failed add stops only this helper; the printer's name is attached to the failure.
            ASSERT_TRUE(platform::AddPrinter(info)) << name;
        }
    }
    ListView& Checks() { return page.GetListView(kCheckList); }
    ComboBox& Printers() { return page.GetCombo(kPrinterList); }
    bool Enabled(int id) { return page.Item(id).IsWindowEnabled(); }
    std::string Text(int id) { return page.GetDlgItemText(id); }
    std::vector<std::string> ResponseItems() {
        std::vector<std::string> items;
        // Reads the response combo item by item, so the offered list can be compared as a prefix
        // of kAllResponses.
        for (int i = 0; i < page.GetCombo(kResponse).GetCount(); ++i)
            items.push_back(page.GetCombo(kResponse).GetLBText(i));
        return items;
    }
    // What one check of the page shows.
    Stored Shown() {
        Stored s;
        // The selection index equals the stored ActionToTake, as both follow kAllResponses.
        s.action = DWORD(page.GetCombo(kResponse).GetCurSel());
        // This is the list index, not the stored bit; the tests read the level through the combo
        // text instead.
        s.level = DWORD(page.GetCombo(kLevel).GetCurSel());
        s.notify = page.IsDlgButtonChecked(kNotifyOwner);
        s.include = page.IsDlgButtonChecked(kIncludePaused);
        s.command = Text(kCommand);
        // std::stoi throws on empty or non-numeric text, so call Shown only while the numeric
        // fields hold numbers.
        s.count = DWORD(std::stoi(Text(kCount)));
        s.recheck = DWORD(std::stoi(Text(kRecheck)));
        s.threshold = DWORD(std::stoi(Text(kThreshold)));
        return s;
    }

    // Defined after the load test; two tests share it with different arguments.
    void ExpectDisabledPage(bool keyMissing, const char* interval);

    CMonitorPrintersPage page;
};

TEST_F(PrinterPageTest, TheCheckNamesAreThePrinterMonitorsOwn) {
    std::vector<std::string> names, service(std::begin(kPrinterCheckNames), std::end(kPrinterCheckNames));
    // The monitor's names are in a different order (Paused comes later there), so both lists are
    // sorted before being compared.
    for (const PrinterCheckRow& row : PrinterCheckCatalogue) names.push_back(row.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"Check Error Conditions", "Check Printer Paused",
                                        "Check Printer Offline", "Check Print Queue Length",
                                        "Check Document Size (Kb)", "Check No of Pages in Print Document"}));
    // The first check fixes the page's own order; only after it are both lists sorted, to compare
    // them as sets.
    std::sort(names.begin(), names.end());
    std::sort(service.begin(), service.end());
    EXPECT_EQ(names, service);  // byte for byte: they meet only as key names
}

TEST_F(PrinterPageTest, TheSpoolersPrintersAreListedWithEachChecksControlsAndDefaults) {
    AddPrinters({"Laser", "Plotter", "accounts"});
    Open(page);
    ASSERT_EQ(Printers().GetCount(), 3);
    EXPECT_EQ(Printers().GetLBText(0), "accounts");  // the spooler key's order
    EXPECT_EQ(Printers().GetLBText(1), "Laser");
    EXPECT_EQ(Printers().GetLBText(2), "Plotter");
    // The first printer and the first check are selected on open.
    EXPECT_EQ(Printers().GetCurSel(), 0);
    EXPECT_EQ(page.ShownPrinter(), 0);
    ASSERT_EQ(Checks().GetItemCount(), 6);
    EXPECT_EQ(Checks().GetColumn(0).heading, "Printer");
    EXPECT_EQ(Checks().GetColumn(0).width, 300);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(Checks().GetItemText(i, 0), PrinterCheckCatalogue[i].name);
        EXPECT_FALSE(Checks().GetCheck(i)) << i;
    }
    EXPECT_EQ(Checks().GetSelectedItem(), 0);
    // Shown when no PrinterInterval value is stored.
    EXPECT_EQ(Text(kInterval), "0");  // no PrinterInterval yet
    EXPECT_EQ(page.GetCombo(kLevel).GetWindowText(), "Alert Level 1");

    // Per check: which controls are enabled, how many responses are offered, and the default texts
    // and NotifyOwner box.
    struct Row {
        Check check;
        bool threshold, count, notify, include;
        size_t responses;
        const char* thresholdText;
        const char* recheckText;
        int notifyChecked;
    };
    // The errors, size and pages checks offer all 15 responses; paused, offline and queue offer
    // 11.
    const Row rows[] = {
        {kErrors, false, true, false, true, 15, "0", "15", 0},
        {kPaused, false, true, false, false, 11, "0", "15", 0},
        {kOffline, false, true, false, false, 11, "0", "15", 0},
        {kQueue, true, true, false, true, 11, "50", "30", 0},
        {kSize, true, false, true, true, 15, "1000", "0", 1},
        {kPages, true, false, true, true, 15, "500", "0", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(PrinterCheckCatalogue[r.check].name);
        // Errors is already selected on open, so it is not clicked.
        if (r.check != kErrors) driver.ClickRow(kCheckList, r.check);
        EXPECT_EQ(Checks().GetSelectedItem(), int(r.check));
        EXPECT_EQ(Enabled(kThreshold), r.threshold);
        EXPECT_TRUE(Enabled(kRecheck));
        EXPECT_EQ(Enabled(kCount), r.count);
        EXPECT_EQ(Enabled(kNotifyOwner), r.notify);
        EXPECT_EQ(Enabled(kIncludePaused), r.include);
        // The offered responses must be exactly the first r.responses entries.
        EXPECT_EQ(ResponseItems(),
                  std::vector<std::string>(kAllResponses.begin(), kAllResponses.begin() + long(r.responses)));
        // Every check starts on response 0, which leaves the command field disabled.
        EXPECT_EQ(page.GetCombo(kResponse).GetWindowText(), "No Response - Alert Only");
        EXPECT_EQ(Text(kThreshold), r.thresholdText);
        EXPECT_EQ(Text(kRecheck), r.recheckText);
        EXPECT_EQ(Text(kCount), "1");
        EXPECT_EQ(page.IsDlgButtonChecked(kNotifyOwner), r.notifyChecked);
        EXPECT_EQ(page.IsDlgButtonChecked(kIncludePaused), 0);
        EXPECT_FALSE(Enabled(kCommand));
        EXPECT_EQ(page.GetCombo(kLevel).GetWindowText(), "Alert Level 1");
    }
    EXPECT_FALSE(sheet.IsApplyEnabled());  // looking is no change
}

TEST_F(PrinterPageTest, AnUntouchedPageWritesEveryListedPrinterWithThePageDefaults) {
    AddPrinters({"Laser", "Plotter"});
    Open(page);
    driver.PressOK();               // nothing changed: written, but no stamp and no question
    EXPECT_EQ(ReadInterval(), 0u);  // "0 disables all"
    std::vector<std::string> expected;
    // Each printer key dumps its Printer line followed by all six check keys of nine values each.
    for (int n : {1, 2}) {
        const std::string printer = "Printer" + std::to_string(n);
        expected.push_back(printer + "|Printer='" + (n == 1 ? "Laser" : "Plotter") + "'");
        // The check keys come in name order in the dump.
        for (int check : {kSize, kErrors, kPages, kQueue, kOffline, kPaused}) {
            Stored s = Defaults(check);
            if (n == 1 && check == kErrors) s.level = 1;  // shown and saved: "Alert Level 1"
            for (const std::string& line : Lines(s))
                expected.push_back(printer + "\\" + PrinterCheckCatalogue[check].name + line);
        }
    }
    // Only printers the spooler lists are written, numbered from 1 in list order.
    EXPECT_EQ(DumpKey(std::string(kCV) + "\\Printers"), expected);
    char stamp[64] = "";
    // A nonzero read result means no LastConfigUpdateTime was written for an unchanged page.
    EXPECT_NE(kvPXREG_ReadString(kCV, "LastConfigUpdateTime", stamp, sizeof stamp, nullptr), 0);
}

TEST_F(PrinterPageTest, TickedAndEditedChecksAreWrittenExactly) {
    AddPrinters({"Laser", "Plotter"});
    Open(page);
    // Ticking sets Enabled and marks the page changed, which enables Apply.
    driver.TickRow(kCheckList, kPaused);  // ticking another check selects it
    ASSERT_EQ(Checks().GetSelectedItem(), int(kPaused));
    EXPECT_TRUE(sheet.IsApplyEnabled());
    // Shown count 3 is stored as CountBeforeAction 2.
    driver.Replace(kCount, "3");
    driver.Choose(kResponse, "Run a Command");
    driver.Type(kCommand, "net print");
    driver.Choose(kResponse, "Pause the Printer");  // empties and disables the command
    EXPECT_EQ(Text(kCommand), "");
    EXPECT_FALSE(Enabled(kCommand));
    driver.Replace(kRecheck, "10");
    // Stored as AlertLevel 16.
    driver.Choose(kLevel, "Alert Level 5");

    // The queue check is edited without being ticked; its values are still written, with Enabled
    // 0.
    driver.ClickRow(kCheckList, kQueue);
    driver.Replace(kThreshold, "20");
    driver.Choose(kResponse, "Redirect Print Queue");
    driver.Type(kCommand, "LPT2:");
    // Stored as IncludePaused 1.
    driver.Click(kIncludePaused);

    driver.TickRow(kCheckList, kSize);
    driver.Choose(kResponse, "Delete the Queued Document");
    driver.Click(kNotifyOwner);  // cleared
    // Stored as AlertLevel 512.
    driver.Choose(kLevel, "Alert Level 10");

    // Switching printers resets the selection to the first check and shows that printer's own
    // ticks.
    driver.Choose(kPrinterList, "Plotter");
    EXPECT_EQ(page.ShownPrinter(), 1);
    EXPECT_EQ(Checks().GetSelectedItem(), int(kErrors));
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(Checks().GetCheck(i)) << i;  // Plotter's own boxes
    driver.TickRow(kCheckList, kErrors);
    driver.Choose(kResponse, "Run a VBScript");
    // "Run a VBScript" is response 4 and takes a command, so the path is kept.
    driver.Type(kCommand, "C:\\Scripts\\printer.vbs");
    driver.Replace(kInterval, "60");
    // Nothing is written for checks of the second printer that were never shown except those
    // listed below, which still get defaults.
    ApplyAndDecline();

    struct Want {
        int n;
        Check check;
        Stored stored;
    };
    // Laser's errors check was shown on open and so saved with level 1. Paused stores action 5,
    // level 16, Enabled 1, count 2 and recheck 10.
    const Want wants[] = {
        {1, kErrors, {0, 1, 0, 0, 0, "", 0, 15, 0}},
        {1, kPaused, {5, 16, 1, 0, 0, "", 2, 10, 0}},
        {1, kOffline, Defaults(kOffline)},
        {1, kQueue, {10, 1, 0, 0, 1, "LPT2:", 0, 30, 20}},
        {1, kSize, {14, 512, 1, 0, 0, "", 0, 0, 1000}},
        {1, kPages, Defaults(kPages)},
        {2, kErrors, {4, 1, 1, 0, 0, "C:\\Scripts\\printer.vbs", 0, 15, 0}},
        {2, kQueue, Defaults(kQueue)},
    };
    for (const Want& w : wants)
        EXPECT_EQ(DumpKey(CheckKey(w.n, w.check)), Lines(w.stored))
            << "Printer" << w.n << " " << PrinterCheckCatalogue[w.check].name;
    // 2 printers × (1 Printer line + 6 checks × 9 values) = 110 dump lines.
    EXPECT_EQ(DumpKey(std::string(kCV) + "\\Printers").size(), 2u * (1 + 6 * 9));
    EXPECT_EQ(DumpKey(PrinterKey(2))[0], "|Printer='Plotter'");
    EXPECT_EQ(ReadInterval(), 60u);
    char stamp[64] = "";
    // A read result of 0 means the stamp was written this time, unlike the unchanged save earlier.
    EXPECT_EQ(kvPXREG_ReadString(kCV, "LastConfigUpdateTime", stamp, sizeof stamp, nullptr), 0);
    // Saving clears the changed state.
    EXPECT_FALSE(sheet.IsApplyEnabled());
    // Every value stored is one the settings schema describes, of its type.
    EXPECT_EQ(schema::RegistryFaults(), std::vector<std::string>{});

    // Back on the first printer, each check shows what was saved for it.
    driver.Choose(kPrinterList, "Laser");
    // Returning to a printer reloads its ticks and values from what is held, not from the
    // defaults.
    EXPECT_TRUE(Checks().GetCheck(kPaused));
    EXPECT_TRUE(Checks().GetCheck(kSize));
    driver.ClickRow(kCheckList, kQueue);
    EXPECT_EQ(page.GetCombo(kResponse).GetWindowText(), "Redirect Print Queue");
    EXPECT_EQ(Text(kCommand), "LPT2:");
    EXPECT_TRUE(Enabled(kCommand));
    EXPECT_FALSE(sheet.IsApplyEnabled());
}

TEST_F(PrinterPageTest, TheResponseListsFollowTheCheckAndTheCommandFieldTheResponse) {
    AddPrinters({"Laser"});
    Open(page);
    // The errors check is selected and offers all 15 responses, so every index can be chosen.
    for (int response = 0; response < 15; ++response) {
        SCOPED_TRACE(kAllResponses[size_t(response)]);
        // The command field is refilled before each choice, to see whether the next response keeps
        // or empties it.
        driver.Choose(kResponse, "Run a Command");
        driver.Replace(kCommand, "keep me");
        driver.Choose(kResponse, response);
        // Only "Run a Command" (3), "Run a VBScript" (4) and "Redirect Print Queue" (10) keep the
        // command.
        const bool takesCommand = response == 3 || response == 4 || response == 10;
        EXPECT_EQ(Enabled(kCommand), takesCommand);
        EXPECT_EQ(Text(kCommand), takesCommand ? "keep me" : "");
    }
    // A document response (11-14) of a 15-response check survives a visit to an 11-response check.
    driver.Choose(kResponse, "Resume Queued Document");
    // Paused shows its own stored response 0, not errors' 12, which it does not offer.
    driver.ClickRow(kCheckList, kPaused);
    EXPECT_EQ(page.GetCombo(kResponse).GetCount(), 11);
    EXPECT_EQ(page.GetCombo(kResponse).GetWindowText(), "No Response - Alert Only");
    driver.Choose(kResponse, "Bring Printer Online (2000+)");
    driver.ClickRow(kCheckList, kPages);
    EXPECT_EQ(page.GetCombo(kResponse).GetCount(), 15);
    EXPECT_EQ(page.GetCombo(kResponse).GetWindowText(), "No Response - Alert Only");
    // Errors still holds 12, so leaving it for a shorter list did not cut its response.
    driver.ClickRow(kCheckList, kErrors);
    EXPECT_EQ(page.GetCombo(kResponse).GetWindowText(), "Resume Queued Document");
    driver.ClickRow(kCheckList, kPaused);
    EXPECT_EQ(page.GetCombo(kResponse).GetWindowText(), "Bring Printer Online (2000+)");
    // Index 12 is "Resume Queued Document" and 8 is "Bring Printer Online (2000+)".
    EXPECT_EQ(page.Records()[0].checks[kErrors].ActionToTake, 12u);
    EXPECT_EQ(page.Records()[0].checks[kPaused].ActionToTake, 8u);
}

// A null command leaves the field as it is, an empty one clears it, and any other text replaces
// it; an empty count clears the count field.
struct Refusal {
    const char* what;
    const char* response;
    const char* command;  // null: left as it is
    const char* count;
    const char* message;
    int focus;
};

TEST_F(PrinterPageTest, InvalidChecksAreRefusedWithTheirMessageAndFocus) {
    const Refusal cases[] = {
        {"redirect without a port", "Redirect Print Queue", "", "1", "You must enter a valid Command/Port",
         kCommand},
        {"blank command", "Run a Command", "   ", "1", "You must enter a valid Command/Port", kCommand},
        {"count 0", "Pause Queued Document", nullptr, "0", kCountTooLow, kCount},
        {"count empty", "No Response - Alert Only", nullptr, "", kCountTooLow, kCount},
    };
    AddPrinters({"Laser", "Plotter"});
    Open(page);
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        driver.Choose(kResponse, c.response);
        // Whitespace-only text such as "   " is replaced in, and is still refused as a command.
        if (c.command && *c.command) driver.Replace(kCommand, c.command);
        if (c.command && !*c.command) driver.Clear(kCommand);
        if (*c.count)
            driver.Replace(kCount, c.count);
        else
            driver.Clear(kCount);
        // A refusal puts focus on the offending field with its whole text selected.
        auto expectFocus = [&] {
            EXPECT_EQ(page.GetFocusId(), c.focus);
            Edit& field = page.GetEdit(c.focus);
            EXPECT_EQ(field.SelStart(), 0);
            EXPECT_EQ(field.SelEnd(), int(field.GetWindowText().size()));
        };
        // Another check: one message, refused.
        driver.ExpectBox(c.message, IDOK, c.focus == kCount ? kAppTitle : "");
        // Moving to another check is refused, and the selection stays on errors.
        driver.ClickRow(kCheckList, kOffline);
        EXPECT_EQ(Checks().GetSelectedItem(), int(kErrors));
        expectFocus();
        // Another printer: refused, the shown printer is put back into the list.
        driver.ExpectBox(c.message, IDOK);
        // The combo shows Plotter for a moment; the refusal puts the selection back to Laser.
        driver.Choose(kPrinterList, "Plotter");
        EXPECT_EQ(Printers().GetCurSel(), 0);
        EXPECT_EQ(page.ShownPrinter(), 0);
        expectFocus();
        // Apply: refused, nothing written.
        driver.ExpectBox(c.message, IDOK);
        driver.PressApply();
        // Not even the Printers key is created when Apply is refused.
        EXPECT_FALSE(KeyExists(std::string(kCV) + "\\Printers"));
        EXPECT_TRUE(driver.boxes().AllAnswered());
        // Put right for the next case.
        driver.Choose(kResponse, "No Response - Alert Only");
        driver.Replace(kCount, "1");
    }
    // 4 cases × 3 refused actions = 12 boxes.
    EXPECT_EQ(BoxTexts().size(), 12u);
    // Every refusal box carries the warning icon.
    for (const auto& box : driver.boxes().Boxes()) EXPECT_EQ(box.flags & kMbIconMask, kMbIconWarning);
    // Valid again: the move goes through.
    driver.ClickRow(kCheckList, kOffline);
    EXPECT_EQ(Checks().GetSelectedItem(), int(kOffline));
}

// The page once stored any number as PrinterInterval, one that wrapped in the service too.
TEST_F(PrinterPageTest, AnIntervalOutOfRangeIsRefusedWithItsRange) {
    AddPrinters({"Laser"});
    Open(page);
    // 2678401 is one above the largest allowed value.
    for (const char* bad : {"2678401", "99999999"}) {
        SCOPED_TRACE(bad);
        driver.Replace(kInterval, bad);
        driver.ExpectBox("The monitoring interval must be a number from 0 to 2678400 seconds ...", IDOK,
                         kAppTitle);
        driver.PressApply();
        EXPECT_TRUE(driver.boxes().AllAnswered());
        // The 12345 sentinel shows that PrinterInterval was never written.
        EXPECT_EQ(ReadInterval(), 12345u) << "nothing written";
        EXPECT_EQ(page.GetFocusId(), kInterval);
    }
    // The upper bound itself is accepted.
    driver.Replace(kInterval, "2678400");
    ApplyAndDecline();
    EXPECT_EQ(ReadInterval(), 2678400u);
}

TEST_F(PrinterPageTest, ARefusedPrinterChangeLeavesLaterChangesMarkingThePage) {
    AddPrinters({"Laser", "Plotter"});
    WritePrinterEntry(1, "Laser");
    Stored redirect = Defaults(kErrors);
    // Redirect is stored with an empty command, so the page opens already in a refusable state.
    redirect.action = 10;  // stored without a port
    WriteCheck(1, kErrors, redirect);
    Open(page);
    // Loading a stored invalid check does not mark the page changed.
    EXPECT_FALSE(sheet.IsApplyEnabled());
    EXPECT_EQ(page.GetCombo(kResponse).GetWindowText(), "Redirect Print Queue");
    EXPECT_TRUE(Enabled(kCommand));
    driver.ExpectBox("You must enter a valid Command/Port");
    driver.Choose(kPrinterList, 1);
    EXPECT_EQ(Printers().GetCurSel(), 0);
    // A refused printer change does not mark the page either.
    EXPECT_FALSE(sheet.IsApplyEnabled());
    driver.Type(kCommand, "LPT3:");
    // Typing marks the page changed; the next printer change is then accepted.
    EXPECT_TRUE(sheet.IsApplyEnabled());
    driver.Choose(kPrinterList, 1);
    EXPECT_EQ(page.ShownPrinter(), 1);
    // The typed port is kept in the first printer's record after moving away.
    EXPECT_EQ(page.Records()[0].checks[kErrors].Command, "LPT3:");
}

TEST_F(PrinterPageTest, StoredSettingsLoadWithoutMarkingThePageAndStalePrintersAreDropped) {
    AddPrinters({"Laser", "Plotter"});
    // The name is compared with its letter case, so PLOTTER does not match Plotter and entry 1 is
    // dropped.
    WritePrinterEntry(1, "PLOTTER");  // another letter case: not this printer
    WriteCheck(1, kErrors, {9, 4, 1, 0, 0, "", 0, 1, 0});
    WriteCheck(1, kPaused, {6, 4, 1, 0, 0, "", 0, 1, 0});
    WritePrinterEntry(2, "Laser");
    const Stored laserPaused{5, 256, 1, 0, 0, "", 4, 20, 0};
    const Stored laserQueue{10, 2, 0, 0, 1, "LPT3:", 1, 45, 7};
    const Stored laserSize{14, 64, 1, 0, 1, "", 0, 5, 2048};
    WriteCheck(2, kErrors, Defaults(kErrors));
    WriteCheck(2, kPaused, laserPaused);
    WriteCheck(2, kOffline, Defaults(kOffline));
    WriteCheck(2, kQueue, laserQueue);
    WriteCheck(2, kSize, laserSize);
    WritePrinterEntry(3, "Gone");  // no longer defined
    WriteCheck(3, kErrors, laserPaused);
    // The loader skips this nameless entry and goes on to entry 5.
    WritePrinterEntry(4, nullptr);  // no name: skipped
    WritePrinterEntry(5, "Plotter");
    const Stored plotterErrors{13, 8, 1, 0, 1, "", 2, 3, 0};
    WriteCheck(5, kErrors, plotterErrors);
    WriteCheck(5, kOffline, {7, 8, 1, 0, 0, "", 0, 0, 0});  // after a missing check key: not read
    WritePrinterEntry(7, "Laser");                          // after a gap: not read
    WriteCheck(7, kPaused, Defaults(kPaused));
    kvPXREG_WriteDword(kCV, "PrinterInterval", 30);

    Open(page);
    EXPECT_FALSE(sheet.IsApplyEnabled());
    EXPECT_EQ(Text(kInterval), "30");
    ASSERT_EQ(Printers().GetWindowText(), "Laser");
    // Ticks follow the Enabled values of entry 2: paused and size are 1, queue is 0.
    const bool laserBoxes[] = {false, true, false, false, true, false};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Checks().GetCheck(i), laserBoxes[i]) << i;
    driver.ClickRow(kCheckList, kPaused);
    Stored shown = Shown();
    EXPECT_EQ(shown.action, 5u);
    // Stored AlertLevel 256 shows as "Alert Level 9".
    EXPECT_EQ(page.GetCombo(kLevel).GetWindowText(), "Alert Level 9");
    EXPECT_EQ(shown.count, 5u);  // CountBeforeAction + 1
    EXPECT_EQ(shown.recheck, 20u);
    driver.ClickRow(kCheckList, kQueue);
    shown = Shown();
    EXPECT_EQ(page.GetCombo(kResponse).GetWindowText(), "Redirect Print Queue");
    EXPECT_EQ(shown.command, "LPT3:");
    EXPECT_EQ(shown.threshold, 7u);
    EXPECT_EQ(shown.include, 1);
    driver.ClickRow(kCheckList, kSize);
    shown = Shown();
    EXPECT_EQ(page.GetCombo(kResponse).GetWindowText(), "Delete the Queued Document");
    EXPECT_EQ(shown.notify, 0);
    EXPECT_EQ(shown.threshold, 2048u);
    // This check was never stored for Laser.
    driver.ClickRow(kCheckList, kPages);  // not stored: the page's defaults
    EXPECT_EQ(Text(kThreshold), "500");
    EXPECT_EQ(page.IsDlgButtonChecked(kNotifyOwner), 1);

    driver.Choose(kPrinterList, "Plotter");
    const bool plotterBoxes[] = {true, false, false, false, false, false};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Checks().GetCheck(i), plotterBoxes[i]) << i;
    // plotterErrors' action 13 shows as "Restart Document Printing"; its count 2 shows as 3.
    EXPECT_EQ(page.GetCombo(kResponse).GetWindowText(), "Restart Document Printing");
    EXPECT_EQ(Text(kCount), "3");
    EXPECT_EQ(Text(kRecheck), "3");
    EXPECT_EQ(page.IsDlgButtonChecked(kIncludePaused), 1);
    EXPECT_FALSE(sheet.IsApplyEnabled());

    driver.PressOK();
    // Only the listed printers, in listing order; what was shown and saved keeps its values.
    EXPECT_EQ(DumpKey(std::string(kCV) + "\\Printers").size(), 2u * (1 + 6 * 9));
    EXPECT_EQ(DumpKey(PrinterKey(1))[0], "|Printer='Laser'");
    EXPECT_EQ(DumpKey(PrinterKey(2))[0], "|Printer='Plotter'");
    // The entry for the undefined printer "Gone" is removed.
    EXPECT_FALSE(KeyExists(PrinterKey(3)));
    EXPECT_EQ(DumpKey(CheckKey(1, kPaused)), Lines(laserPaused));
    EXPECT_EQ(DumpKey(CheckKey(1, kQueue)), Lines(laserQueue));
    EXPECT_EQ(DumpKey(CheckKey(1, kSize)), Lines(laserSize));
    Stored pages = Defaults(kPages);
    pages.level = 1;  // shown and saved
    EXPECT_EQ(DumpKey(CheckKey(1, kPages)), Lines(pages));
    EXPECT_EQ(DumpKey(CheckKey(2, kErrors)), Lines(plotterErrors));
    // Plotter's offline check was not read, so it gets the defaults. It was never shown, so its
    // level stays 0.
    EXPECT_EQ(DumpKey(CheckKey(2, kOffline)), Lines(Defaults(kOffline)));
    EXPECT_EQ(ReadInterval(), 30u);
}

// A server without printers: "No Printers Available" when its spooler key cannot be opened, then a
// disabled page; applying removes the Printers subtree and writes the interval shown.
void PrinterPageTest::ExpectDisabledPage(bool keyMissing, const char* interval) {
    // The interval text is turned into a DWORD and stored before opening, so the page should show
    // it unchanged.
    if (interval) kvPXREG_WriteDword(kCV, "PrinterInterval", DWORD(std::atoi(interval)));
    // A stale entry that should be removed when the page saves.
    WritePrinterEntry(1, "Old");
    WriteCheck(1, kErrors, Defaults(kErrors));
    // The box appears only when the spooler key itself is missing; when it exists but is empty, no
    // box is expected.
    if (keyMissing) driver.ExpectBox(kNoPrinters, IDOK, "No Printers Available");
    Open(page);
    EXPECT_TRUE(driver.boxes().AllAnswered());
    EXPECT_EQ(Printers().GetCount(), 0);
    EXPECT_EQ(Checks().GetItemCount(), 0);
    EXPECT_EQ(Text(kCount), "1");
    EXPECT_EQ(Text(kInterval), interval ? interval : "0");
    // Every control is disabled, the interval and the printer list included.
    for (int id : {kCount, kRecheck, kResponse, kLevel, kCommand, kThreshold, kNotifyOwner, kIncludePaused,
                   kCheckList, kInterval, kPrinterList})
        EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_FALSE(sheet.IsApplyEnabled());
    driver.PressOK();
    // Saving removes the whole Printers subtree, including the stale "Old" entry.
    EXPECT_FALSE(KeyExists(std::string(kCV) + "\\Printers"));
    EXPECT_EQ(ReadInterval(), DWORD(interval ? std::atoi(interval) : 0));
}

TEST_F(PrinterPageTest, AServerThatNeverHadPrintersSaysSoAndShowsADisabledPage) {
    ExpectDisabledPage(true, nullptr);
}

TEST_F(PrinterPageTest, AServerWhosePrintersWereAllDeletedShowsADisabledPage) {
    AddPrinters({"Old"});
    // The spooler key remains after the delete but lists no printers.
    ASSERT_TRUE(platform::DeletePrinter("Old"));
    ExpectDisabledPage(false, "45");
}

TEST_F(PrinterPageTest, ThePrinterMonitorLoadsWhatThePageWrote) {
    AddPrinters({"Laser", "Plotter", "Spare"});
    Open(page);
    driver.TickRow(kCheckList, kPaused);
    driver.Replace(kCount, "2");
    driver.Choose(kResponse, "Resume the Printer");
    driver.Replace(kRecheck, "5");
    driver.Choose(kLevel, "Alert Level 3");
    driver.TickRow(kCheckList, kPages);
    driver.Replace(kThreshold, "40");
    driver.Choose(kResponse, "Pause Queued Document");
    driver.Click(kIncludePaused);
    driver.Choose(kPrinterList, "Plotter");
    driver.TickRow(kCheckList, kQueue);
    driver.Replace(kThreshold, "9");
    driver.Choose(kResponse, "Redirect Print Queue");
    driver.Type(kCommand, "LPT2:");
    driver.TickRow(kCheckList, kOffline);
    // A second tick clears the check, so the offline check is saved with Enabled 0.
    driver.TickRow(kCheckList, kOffline);  // cleared again: not loaded
    driver.Choose(kPrinterList, "Spare");
    driver.Replace(kInterval, "90");
    ApplyAndDecline();

    PrinterList printers;
    // The return value is the number of printers with at least one enabled check; Spare has none.
    ASSERT_EQ(LoadMonitoredPrinters(&printers), 2);  // Spare has no enabled check
    EXPECT_EQ(printers[0].name, "Laser");
    ASSERT_EQ(printers[0].checks.size(), 2u);
    const PrinterCheck& paused = printers[0].checks[1];  // the monitor's own order puts Paused later
    const PrinterCheck& pages = printers[0].checks[0];
    EXPECT_STREQ(paused.name, "Check Printer Paused");
    // "Resume the Printer" is 6, and level 3 is loaded as 4. The shown count 2 is loaded as
    // CountBeforeAction 1.
    EXPECT_EQ(paused.settings.ActionToTake, 6u);
    EXPECT_EQ(paused.settings.AlertLevel, 4u);
    EXPECT_EQ(paused.settings.CountBeforeAction, 1u);
    EXPECT_EQ(paused.settings.NonNotificationPeriod, 5u);
    EXPECT_STREQ(pages.name, "Check No of Pages in Print Document");
    EXPECT_EQ(pages.settings.ActionToTake, 11u);
    EXPECT_EQ(pages.Threshold, 40u);
    EXPECT_EQ(pages.NotifyOwner, 1);
    EXPECT_EQ(pages.IncludePaused, 1);
    // The pages check was shown, so it was saved with level 1 even though no level was chosen.
    EXPECT_EQ(pages.settings.AlertLevel, 1u);
    EXPECT_EQ(printers[1].name, "Plotter");
    ASSERT_EQ(printers[1].checks.size(), 1u);
    EXPECT_STREQ(printers[1].checks[0].name, "Check Print Queue Length");
    EXPECT_EQ(printers[1].checks[0].settings.ActionToTake, 10u);
    EXPECT_STREQ(printers[1].checks[0].settings.Command, "LPT2:");
    EXPECT_EQ(printers[1].checks[0].Threshold, 9u);
    // Not edited, so the queue check keeps its default recheck of 30.
    EXPECT_EQ(printers[1].checks[0].settings.NonNotificationPeriod, 30u);

    ServiceCatalogue catalogue;
    CustomServiceList custom;
    PrinterList loaded;
    DWORD serviceInterval = 0, printerInterval = 0;
    // The service configuration loader reads the interval the page wrote.
    UlvarServer_Config(catalogue, &serviceInterval, &printerInterval, &custom, &loaded);
    EXPECT_EQ(printerInterval, 90u);
}

TEST_F(PrinterPageTest, ARemoteServerShowsItsOwnPrintersAndGetsTheSettings) {
    AddPrinters({"LocalOnly"});
    // root comes from the fixture; each server gets its own directory under it.
    const std::string serverRoot = root / "servers/FS2";
    std::filesystem::create_directories(serverRoot);
    ASSERT_TRUE(platform::SetServerRoot("FS2", serverRoot));
    // The host tool runs with KVPX_HOST_ROOT set to the server's root, so Remote1 is added to
    // FS2's spooler and not the local one.
    ASSERT_EQ(kvpxtest::RunShell("KVPX_HOST_ROOT='" + serverRoot + "' " +
                                 kvpxtest::BuiltProgram("tools/kvpxhost/kvPXHost") + " printer add Remote1"),
              0);
    // From here on, registry calls and the page's printer list go to FS2, so LocalOnly is not
    // listed.
    ASSERT_EQ(kvPXREG_ConnectServer("FS2"), 0);
    ASSERT_EQ(kvPXREG_CreateKey(kCV), 1);
    Open(page);
    ASSERT_EQ(Printers().GetCount(), 1);
    EXPECT_EQ(Printers().GetLBText(0), "Remote1");
    driver.TickRow(kCheckList, kErrors);
    ApplyAndDecline();
    EXPECT_EQ(DumpKey(PrinterKey(1))[0], "|Printer='Remote1'");
    EXPECT_EQ(DumpKey(CheckKey(1, kErrors))[2], "|Enabled=1");
    // Only one printer is written on FS2.
    EXPECT_FALSE(KeyExists(PrinterKey(2)));
}

// ---- drawn by the Qt backend -------------------------------------------------------------------------

QApplication& App() {
    static int argc = 1;
    static char name[] = "cfgpages_tests";
    static char* argv[] = {name, nullptr};
    // The offscreen platform lets Qt draw without a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // argc and argv must outlive the QApplication, hence the statics. The application is allocated
    // and never deleted.
    static QApplication* app = new QApplication(argc, argv);  // outlives QTest's statics
    return *app;
}

// Not a PageTest: this builds its own sheet on the Qt backend.
class PrinterPagePngTest : public kvpxtest::HostTest {};

TEST_F(PrinterPagePngTest, ThePageRendersThroughQt) {
    kvPXREG_CreateKey(kCV);
    for (const char* name : {"Accounts Laser", "Plotter"}) {
        platform::PrinterInfo2 info;
        info.printerName = name;
        ASSERT_TRUE(platform::AddPrinter(info));
    }
    // Entry 1 matches the first printer, so its stored checks are loaded.
    WritePrinterEntry(1, "Accounts Laser");
    WriteCheck(1, kErrors, {5, 4, 1, 0, 1, "", 1, 15, 0});
    WriteCheck(1, kPaused, Defaults(kPaused));
    WriteCheck(1, kOffline, {0, 1, 1, 0, 0, "", 0, 15, 0});
    WriteCheck(1, kQueue, {10, 2, 1, 0, 1, "LPT2:", 0, 30, 25});
    kvPXREG_WriteDword(kCV, "PrinterInterval", 60);
    App();
    qt::QtBackend backend;
    ScriptedServices boxes;
    // The backend and services stay installed until the two resets at the end, after the page and
    // sheet are gone.
    SetBackend(&backend);
    SetServices(&boxes);
    {
        // Declared before the sheet, so it is destroyed after it and stays alive while the sheet
        // holds it.
        CMonitorPrintersPage shown;
        CPyxonMonitorSheet qtSheet(SheetCaption(""), "");
        qtSheet.AddPage(&shown);
        qtSheet.Create();
        // The queue check was stored with Enabled 1, so it shows ticked.
        EXPECT_TRUE(shown.GetListView(kCheckList).GetCheck(kQueue));
        const std::string path = std::string(KVPX_BINARY_DIR) + "/cfgpages_printer_page.png";
        ASSERT_TRUE(backend.SavePng(qtSheet, path));
        QImage image(QString::fromStdString(path));
        ASSERT_FALSE(image.isNull());
        // The saved image is as wide as the sheet's client area.
        EXPECT_EQ(image.width(), qtSheet.ClientWidth());
        qtSheet.DestroyWindow();
    }
    // Loading valid stored checks raises no message box.
    EXPECT_TRUE(boxes.Boxes().empty());
    SetServices(nullptr);
    SetBackend(nullptr);
}

}  // namespace
