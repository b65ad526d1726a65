// The Performance page (tab 5): the sampling interval of the performance counter monitor, its built-in
// checks in two groups (Server Performance; File & Print Queue Performance, on English systems only) and
// the custom counters in a third. It writes what the performance monitor reads:
//
//   CV                                 PerfInterval (seconds; 0 switches the performance monitor off)
//   CV\Performance\<title>             AlertLevel, ActionToTake, CountBeforeAction, Threshold, Enabled,
//                                      NonNotificationPeriod, Command (one key per built-in check, named
//                                      by its title; the comparison is the monitor's own)
//   CV\CustomPerformance\Counter<n>    Enabled, ResultComparison, ResetCounterValue, InstanceIndex,
//                                      ActionToTake, AlertLevel, CountBeforeAction, Threshold,
//                                      NonNotificationPeriod, Name, DisplayName, ObjectName, InstanceName,
//                                      InstanceParent, CounterName, DisplaySuffix, Command (rewritten
//                                      from 1 on every apply, in list order)
//
// Custom counters are added through CAddCounterDlg (its "Click Here ..." button opens the counter
// browser of config/dialogs/counter_browser.h) and, four per printer, through CPrinterListDlg.
// A page is made by MakePerformancePage (the sheet's slot 5).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/settings_schema.h"
#include "config/app/monitor_page.h"
#include "config/app/monitor_sheet.h"

namespace perfpage {
constexpr int kGroupList = 1032;
constexpr int kList = 1015;
constexpr int kAdd = 1011;
constexpr int kRemove = 1013;
constexpr int kMonitorPrinter = 1018;
constexpr int kThreshold = 1016;
constexpr int kThresholdLabel = 1017;
constexpr int kRecheck = 1014;
constexpr int kInterval = 1019;
// CAddCounterDlg
constexpr int kObjectName = 1003;
constexpr int kCounterName = 1256;
constexpr int kParentName = 1258;
constexpr int kInstanceName = 1266;
constexpr int kIndexNumber = 1260;
constexpr int kAlertName = 1004;
constexpr int kStatusName = 1005;
constexpr int kSuffix = 1006;
constexpr int kCumulative = 1015;
constexpr int kTriggerAbove = 1014;
constexpr int kTriggerBelow = 1016;
constexpr int kTriggerBelowNotZero = 1017;
constexpr int kSelectCounter = 1255;
// CPrinterListDlg
constexpr int kPrinters = 1019;
constexpr int kPrinterName = 1077;
}  // namespace perfpage

inline constexpr const char* kAddCounterCaption = "Add Custom Performance Counter";
inline constexpr const char* kPrinterListCaption = "Please Select a Printer";
inline constexpr const char* kBrowseCaption = "Please Select the Counter You Wish to Add";

// The built-in checks in the page's order: rows 0 to 10 form "Server Performance", 11 to 18
// "File & Print Queue Performance". The titles are key names under CV\Performance and are the
// performance monitor's titles (one of them differs in letter case only, which key names ignore).
inline constexpr int kPerformancePageCatalogueSize = 19;
inline constexpr int kServerPerformanceRowCount = 11;
extern const char* const PerformancePageCatalogue[kPerformancePageCatalogueSize];

// Text limits of the page (characters): titles and Name 99; command and counter names 255; a stored
// DisplaySuffix is read with room for 29, the add-counter dialog takes 28.
inline constexpr size_t kPerfTitleLimit = schema::performance::Name.max;
inline constexpr size_t kPerfTextLimit = schema::performance::DisplayName.max;
inline constexpr size_t kPerfSuffixReadLimit = schema::performance::DisplaySuffix.max;
inline constexpr size_t kPrinterNameLimit = 259;

// What one list item edits: a built-in row or the check part of a custom counter.
struct PerfCheckBlock {
    std::string Name;  // built-in: the title
    DWORD NonNotificationPeriod = 0;
    DWORD Threshold = 0;
    DWORD CountBeforeAction = 0;  // stored form (shown minus one)
    DWORD ActionToTake = 0;
    std::string Command;
    bool Enabled = false;
    DWORD ResultComparison = 2;
    DWORD AlertLevel = 1;
};

struct CustomCounterRecord {
    bool ResetCounterValue = false;
    std::string DisplayName, ObjectName, InstanceName, InstanceParent, CounterName, DisplaySuffix;
    DWORD InstanceIndex = 0;
    PerfCheckBlock block;
};

// "Add Custom Performance Counter" (template 169). On OK the record's counter and check fields are set
// from the dialog (Enabled and AlertLevel are the page's to set).
class CAddCounterDlg : public framework::Dialog {
  public:
    CAddCounterDlg();
    bool OnInitDialog() override;
    void OnOK() override;
    void OnSelectcounter();
    void OnHelp();

    DWORD m_Comparison = 2;  // the trigger offered first; on OK the one chosen
    CustomCounterRecord m_Record;
};

// "Please Select a Printer" (template 176): the print queues of the configured server, several
// selectable, or a typed name.
class CPrinterListDlg : public framework::Dialog {
  public:
    CPrinterListDlg();
    bool OnInitDialog() override;
    void OnOK() override;
    const std::vector<std::string>& Chosen() const { return chosen_; }
    bool NoPrinters() const { return noPrinters_; }

  private:
    void OnChangeName();
    std::vector<std::string> chosen_;
    bool noPrinters_ = false;
};

class CMonitorPerformancePage : public CMonitorPage {
  public:
    CMonitorPerformancePage();
    bool OnInitDialog() override;
    bool OnKillActive() override;
    void OnSelchangeCounterGroup();
    void OnAdd();
    void OnDelete();
    void OnMonitorPrinter();

    // The thread locale is one of the English ones (the host's language id).
    static bool IsEnglishLocale();

    enum Group { kServerGroup = 0, kFilePrintGroup = 1, kCustomGroup = 2 };
    // The group shown now (-1 before the first).
    int ShownGroup() const { return group_; }
    const PerfCheckBlock& Row(int index) const { return rows_.at(size_t(index)); }
    const std::vector<CustomCounterRecord>& Custom() const { return custom_; }

  protected:
    void SaveSettings() override;
    void ShowEntry(int item) override;
    void SaveEntry(int item) override;
    bool ValidateShownEntry() override;
    void SetEntryEnabled(int item, bool enabled) override;

  private:
    PerfCheckBlock& BlockOf(int item);
    void ShowComparisonLabel(DWORD comparison);
    void GetPerfValuesFromREG(int first, int last, bool logValues);
    void GetCustomCountersFromREG();
    // Writes rows [first, last); false when a key could be neither opened nor created.
    bool SetPerfValuesInREG(int first, int last, bool logValues);
    void SetCustomSettingsInREG();
    void FillList();
    // Appends a list item and sets its box without it reading as a user's tick.
    int AppendItem(const std::string& text, bool enabled);
    // Validates the shown entry and saves it into the selected item (Add and Monitor Printer).
    bool SaveShownEntry();
    // Selects, shows and scrolls to an item of the custom group after records were added.
    void ShowAdded(int item);

    std::vector<PerfCheckBlock> rows_;
    std::vector<CustomCounterRecord> custom_;
    int group_ = -1;
    bool english_ = true;
    bool customIncomplete_ = false;  // not every stored custom counter could be held
};

std::unique_ptr<CMonitorPage> MakePerformancePage(const SheetContext& context);
