// The Printer Status page (tab 1): the printers defined on the configured server (the subkeys of its
// spooler's printer key), six printer checks for each, and PrinterInterval. It writes what the printer
// checks of the services-and-printers monitor read:
//
//   CV                                      PrinterInterval (seconds; 0 switches the printer checks off)
//   CV\Printers\Printer<n>                  Printer (the printer's name; the subtree is rewritten from 1)
//   CV\Printers\Printer<n>\<check name>     ActionToTake, AlertLevel, Enabled, NotifyOwner, IncludePaused,
//                                           Command, CountBeforeAction, NonNotificationPeriod, Threshold
//
// Every listed printer is written with all six checks on each apply, edited or not; printers no longer
// defined on the server are dropped then. A page is made by MakePrinterPage (the sheet's slot 1).
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "common/settings_schema.h"
#include "config/app/monitor_page.h"
#include "config/app/monitor_sheet.h"

namespace printerpage {
constexpr int kInterval = 1000;
constexpr int kPrinterList = 1001;
constexpr int kThreshold = 1002;
constexpr int kNotifyOwner = 1003;
constexpr int kIncludePaused = 1004;
constexpr int kCheckList = 1013;
constexpr int kRecheck = 1017;
}  // namespace printerpage

// One printer check: its name (also its registry key name, spelled as the printer monitor spells it)
// and which of the page's controls it uses.
struct PrinterCheckRow {
    const char* name;
    bool threshold;      // "Monitored Value greater than : "
    bool recheck;        // "After response, re-check in (mins) : "
    bool count;          // "Respond after this no. errors : "
    bool notifyOwner;    // "Notify owner of changes"
    int responses;       // 11: the printer responses; 15: also the document responses
    bool includePaused;  // "Include paused docs."
};
inline constexpr int kPrinterPageCheckCount = 6;
// The checks in the order of the page's list and of the keys written.
extern const PrinterCheckRow PrinterCheckCatalogue[kPrinterPageCheckCount];

// Text limits (characters): printer name 259, command or port 255.
inline constexpr size_t kPrinterPageNameLimit = schema::printers::Printer.max;
inline constexpr size_t kPrinterPageCommandLimit = schema::check::Command.max;

struct PrinterCheckSettings {
    DWORD ActionToTake = 0;
    std::string Command;  // for "Redirect Print Queue": the port
    DWORD NonNotificationPeriod = 0;
    DWORD CountBeforeAction = 0;
    bool Enabled = false;
    DWORD AlertLevel = 0;  // 0 until the check is shown and saved
    DWORD Threshold = 0;
    bool IncludePaused = false;
    bool NotifyOwner = false;
};

struct PrinterRecord {
    std::string name;
    std::array<PrinterCheckSettings, kPrinterPageCheckCount> checks;
};

// A record of a newly listed printer: the page's defaults.
PrinterRecord DefaultPrinterRecord(const std::string& name);

class CMonitorPrintersPage : public CMonitorPage {
  public:
    CMonitorPrintersPage();
    bool OnInitDialog() override;
    bool OnKillActive() override;
    bool OnApply() override;
    void OnCancel() override {}

    // The printer records in listing order (one record with no name while no printer is listed).
    const std::vector<PrinterRecord>& Records() const { return records_; }
    // The index of the printer shown, -1 before the first.
    int ShownPrinter() const { return shown_; }

  protected:
    void SaveSettings() override;
    bool ResponseTakesCommand(int response) const override;
    void ShowEntry(int check) override;
    void SaveEntry(int check) override;
    bool ValidateShownEntry() override;
    void SetEntryEnabled(int check, bool enabled) override;

  private:
    void GetPrinters();
    void GetPrintersFromREG();
    void SetPrintersInREG();
    void OnSelchangePrinter();
    PrinterCheckSettings* SettingsOf(int check);

    std::vector<PrinterRecord> records_;
    int listed_ = 0;  // printers listed (records_ keeps its first record even with none)
    int shown_ = -1;
};

std::unique_ptr<CMonitorPage> MakePrinterPage(const SheetContext& context);
