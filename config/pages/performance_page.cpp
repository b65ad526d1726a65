/*
 * The Performance page of the configuration sheet, with its Add Counter and printer-list dialogs.
 * It keeps the built-in checks in rows_ (one per catalogue entry, read from and written to
 * Performance\<name>) and the custom counters in custom_ (read from and written to
 * CustomPerformance\Counter1, Counter2, ...), both under kCurrentVersionKey. The group combo sets
 * group_, FillList shows that group's checks, and BlockOf maps a list item to its block, which
 * ShowEntry and SaveEntry copy to and from the edit fields. The File & Print rows are read, shown
 * and written only when the system locale is English. SaveSettings writes everything back, and the
 * two dialogs only append records to custom_.
 */
#include "config/pages/performance_page.h"

#include <new>
#include <string>

#include "config/app/config_app.h"
#include "config/dialogs/counter_browser.h"
#include "config/dialogs/kvpx_utl.h"
#include "config/pages/interval_field.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/hostroot.h"
#include "platform/perfdata.h"
#include "common/names.h"

using namespace framework;
using namespace perfpage;

// The order matters: the first kServerPerformanceRowCount names make up the server group and the
// rest make up the File & Print group. Each name is also the registry key of its row
// (PerformanceKeyOf). The entry at index 1 gets comparison 3 in the constructor.
const char* const PerformancePageCatalogue[kPerformancePageCatalogueSize] = {
    "High CPU usage",
    "Memory low",
    "% Paging File In Use High",
    "System Registry size near or at maximum",
    "High no. Running processes",
    "Suspicious no. Server Access attempts",
    "Suspicious no. Server Logon attempts",
    "High no. Internal Server Errors",
    "High Disk Queue Length",
    "High DTC Transactions",
    "High DTC (in doubt) Transactions",
    "High no. Open files",
    "High no. File Access Errors",
    "High no. Print Job Errors",
    "High Print Queue Length",
    "High no. Not Ready Errors",
    "High no. Out of Paper Errors",
    "High no. Active Searches",
    "High no. Search Connections",
};

namespace {

// The module name that Log passes with every log line it writes.
constexpr const char* kModule = "kvPXUlvarCfg";
constexpr int kTemplateId = 107, kAddCounterTemplateId = 169, kPrinterListTemplateId = 176;
// Buffer sizes (NUL included): numbers 8 characters, the interval 4; the add dialog's index 8 and
// display suffix 28; its other fields 255.
constexpr int kNumberFieldSize = 9, kIntervalFieldSize = 5, kSuffixFieldSize = 29;
// The text limit plus the NUL, so an edit takes at most kPerfTextLimit characters, the same length
// that OnOK cuts to.
constexpr int kTextFieldSize = int(kPerfTextLimit) + 1;
// Used when PerfInterval cannot be read from the registry.
constexpr DWORD kDefaultPerfInterval = 60;

// Indexed by group number in OnInitDialog, so kServerGroup, kFilePrintGroup and kCustomGroup must
// be 0, 1 and 2 in that order.
constexpr const char* kGroupNames[] = {"Server Performance", "File & Print Queue Performance",
                                       "Custom Performance"};
// Both the performance object whose instances are listed as printers and the ObjectName of every
// printer record.
constexpr const char* kPrintQueueObject = "Print Queue";
constexpr const char* kNoPrinters = "No Printers Found";
// Shown when the printer dialog's OK is pressed with no name typed and nothing selected.
constexpr const char* kNoPrinterChosen = "Please select or enter a database name ...";
constexpr const char* kOutOfMemory = "Error: Failed to allocate memory...";
// Each warning text is logged with the value name or key path as a second string after it.
constexpr const char* kReadFailed = "Warning: Unable to read the registry value - ";
constexpr const char* kSetFailed = "Warning: Unable to Set the registry value - ";
constexpr const char* kOpenFailed = "Warning: Unable to open the registry key";
constexpr const char* kCreateFailed = "Warning: Unable to create the registry key ";

// The English locales (primary language 9 with each of its sublanguages).
constexpr unsigned kEnglishLocales[] = {1033, 2057, 3081,  4105,  5129,  6153, 7177,
                                        8201, 9225, 10249, 11273, 12297, 13321};

// The four print-queue counters that "Monitor Printer ..." adds for each printer.
struct PrinterCounter {
    // The part of the alert name after "<printer>: ".
    const char* name;
    // The part of the status report name after "<printer>: ".
    const char* displayName;
    // The counter of the Print Queue object that is read for the printer.
    const char* counter;
    // The threshold the new record starts with; every printer record alerts above it (comparison
    // 2).
    DWORD threshold;
    // The display suffix (units) given to the record.
    const char* suffix;
};
// Each chosen printer gets these four records, appended in this order.
constexpr PrinterCounter kPrinterCounters[] = {
    {"High no. Print Job Errors", "Print Job Errors", "Job Errors", 1, "Kb"},
    {"High Print Queue Length", "Print Queue Length", "Jobs", 50, ""},
    {"High no. Not Ready Errors", "Not Ready Errors", "Not Ready Errors", 1, ""},
    {"High no. Out of Paper Errors", "Out of Paper Errors", "Out of Paper Errors", 1, ""},
};

// Builds the page's layout; the ids are the ones the constructor binds and that the list, combos
// and edit fields are looked up by.
DialogTemplate PageTemplate() {
    return {kTemplateId,
            "Performance",
            480,
            444,
            {{Kind::Static, IDC_STATIC, "Show information for :", {8, 10, 150, 16}},
             {Kind::DropDownList, kGroupList, "", {162, 6, 310, 24}},
             {Kind::ListView, kList, "", {8, 38, 464, 150}, kNoHeader},
             {Kind::Button, kAdd, "Add ...", {8, 194, 80, 23}},
             {Kind::Button, kRemove, "Remove", {94, 194, 80, 23}},
             {Kind::Button, kMonitorPrinter, "Monitor Printer ...", {332, 194, 140, 23}},
             {Kind::GroupBox, IDC_STATIC, "View/Edit Value", {8, 224, 464, 180}},
             {Kind::Static, kThresholdLabel, "Generate error if value exceeds : ", {16, 246, 220, 16}},
             {Kind::Edit, kThreshold, "", {240, 244, 70, 22}, kDigitsOnly},
             {Kind::Static, IDC_STATIC, "Respond after this no. errors : ", {16, 274, 220, 16}},
             {Kind::Edit, cfgids::kCountBeforeAction, "", {240, 272, 70, 22}, kDigitsOnly},
             {Kind::Static, IDC_STATIC, "Response to run : ", {16, 302, 220, 16}},
             {Kind::DropDownList, cfgids::kResponse, "", {240, 298, 224, 24}},
             {Kind::Static, IDC_STATIC, "Command : ", {16, 330, 90, 16}},
             {Kind::Edit, cfgids::kCommand, "", {110, 328, 354, 22}},
             {Kind::Static, IDC_STATIC, "After response, re-check in (mins) : ", {16, 358, 220, 16}},
             {Kind::Edit, kRecheck, "", {240, 356, 70, 22}, kDigitsOnly},
             {Kind::Static, IDC_STATIC, "Treat as : ", {16, 384, 220, 16}},
             {Kind::DropDownList, cfgids::kAlertLevel, "", {240, 380, 224, 24}},
             {Kind::Static, IDC_STATIC, "Monitor Performance Data every", {16, 418, 200, 16}},
             {Kind::Edit, kInterval, "", {220, 416, 50, 22}, kDigitsOnly},
             {Kind::Static, IDC_STATIC, "seconds (0 disables all)", {276, 418, 190, 16}}}};
}

// The three trigger radios form one group that starts at kTriggerAbove (kGroup), and OnInitDialog
// and OnOK map them to and from m_Comparison.
DialogTemplate AddCounterTemplate() {
    return {
        kAddCounterTemplateId,
        kAddCounterCaption,
        0,
        0,
        {{Kind::Static,
          IDC_STATIC,
          "Enter the details of the performance counter to monitor, or select it from the counters "
          "available ...",
          {10, 10, 440, 32}},
         {Kind::GroupBox, IDC_STATIC, "Performance Counter", {10, 46, 440, 184}},
         {Kind::Static, IDC_STATIC, "Object name : ", {20, 68, 180, 16}},
         {Kind::Edit, kObjectName, "", {204, 66, 236, 22}},
         {Kind::Static, IDC_STATIC, "Counter name : ", {20, 96, 180, 16}},
         {Kind::Edit, kCounterName, "", {204, 94, 236, 22}},
         {Kind::Static, IDC_STATIC, "Parent name : ", {20, 124, 180, 16}},
         {Kind::Edit, kParentName, "", {204, 122, 236, 22}},
         {Kind::Static, IDC_STATIC, "Instance name or number : ", {20, 152, 180, 16}},
         {Kind::Edit, kInstanceName, "", {204, 150, 236, 22}},
         {Kind::Static, IDC_STATIC, "Index number : ", {20, 180, 180, 16}},
         {Kind::Edit, kIndexNumber, "", {204, 178, 70, 22}, kDigitsOnly},
         {Kind::Static, IDC_STATIC, "To select a counter : ", {20, 206, 180, 16}},
         {Kind::Button, kSelectCounter, "Click Here ...", {204, 202, 110, 23}},
         {Kind::GroupBox, IDC_STATIC, "Alert and Status Report", {10, 236, 440, 112}},
         {Kind::Static, IDC_STATIC, "Name shown on Alerts : ", {20, 258, 180, 16}},
         {Kind::Edit, kAlertName, "", {204, 256, 236, 22}},
         {Kind::Static, IDC_STATIC, "Name on HTML Status Report : ", {20, 286, 180, 16}},
         {Kind::Edit, kStatusName, "", {204, 284, 236, 22}},
         {Kind::Static, IDC_STATIC, "Display suffix (units) : ", {20, 314, 180, 16}},
         {Kind::Edit, kSuffix, "", {204, 312, 110, 22}},
         {Kind::CheckBox, kCumulative, "The counter value is cumulative", {10, 356, 440, 20}},
         {Kind::GroupBox, IDC_STATIC, "Generate an error when", {10, 382, 440, 92}},
         {Kind::Radio,
          kTriggerAbove,
          "Counter's value is exceeds entered threshold",
          {20, 402, 420, 20},
          kGroup},
         {Kind::Radio, kTriggerBelow, "Counter's value is less than entered threshold", {20, 424, 420, 20}},
         {Kind::Radio,
          kTriggerBelowNotZero,
          "Counter's value is less than threshold, but not 0",
          {20, 446, 420, 20}},
         {Kind::Button, IDOK, "OK", {213, 486, 75, 23}, kDefaultButton},
         {Kind::Button, IDCANCEL, "Cancel", {294, 486, 75, 23}},
         {Kind::Button, IDHELP, "Help", {375, 486, 75, 23}}}};
}

// A multi-select list of the printers found, plus a field in which the user can type a printer
// name.
DialogTemplate PrinterListTemplate() {
    return {kPrinterListTemplateId,
            kPrinterListCaption,
            0,
            0,
            {{Kind::Static, IDC_STATIC, "Select one or more printers to monitor ...", {10, 10, 300, 16}},
             {Kind::ListBox, kPrinters, "", {10, 30, 300, 160}, kMultiSelect | kVScroll},
             {Kind::Static, IDC_STATIC, "Or enter the name of a printer : ", {10, 200, 300, 16}},
             {Kind::Edit, kPrinterName, "", {10, 220, 300, 22}},
             {Kind::Button, IDOK, "OK", {154, 254, 75, 23}, kDefaultButton},
             {Kind::Button, IDCANCEL, "Cancel", {235, 254, 75, 23}}}};
}

// For example, "High CPU usage" gives kCurrentVersionKey + "\Performance\High CPU usage".
std::string PerformanceKeyOf(const std::string& title) {
    return std::string(kCurrentVersionKey) + "\\Performance\\" + title;
}

// For example, n = 3 gives ...\CustomPerformance\Counter3. The numbers start at 1 and must have no
// gaps, because GetCustomCountersFromREG stops at the first one it cannot read.
std::string CustomKeyOf(int n) {
    return std::string(kCurrentVersionKey) + "\\CustomPerformance\\Counter" + std::to_string(n);
}

// Writes with the format "ss", so text and what are logged as two strings; showUser is passed on
// as the write's second argument.
void Log(int level, const char* function, int showUser, const char* text, const std::string& what = "") {
    kvPXLog_Write(level, showUser, 0, kModule, function, "ss", text, what.c_str());
}

// The buffer holds limit+1 NULs, so even a value of the full length still ends in a NUL. A failed
// read returns "", the same as an empty value.
std::string ReadText(const std::string& key, const char* name, size_t limit) {
    std::string buffer(limit + 1, '\0');
    if (kvPXREG_ReadString(key.c_str(), name, buffer.data(), DWORD(buffer.size()), nullptr) != 0) return "";
    return buffer.c_str();
}

// Text shorter than limit comes back unchanged.
std::string Cut(const std::string& text, size_t limit) {
    return text.substr(0, limit);
}

// For example, "\\SRV" gives "SRV". A name that is empty or made only of backslashes gives "".
std::string WithoutBackslashes(const std::string& name) {
    size_t start = name.find_first_not_of('\\');
    return start == std::string::npos ? "" : name.substr(start);
}

}  // namespace

// ---- CAddCounterDlg ----

CAddCounterDlg::CAddCounterDlg() : Dialog(AddCounterTemplate()) {
    BindClicked(kSelectCounter, [this] { OnSelectcounter(); });
    BindClicked(IDHELP, [this] { OnHelp(); });
}

bool CAddCounterDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    // 2 selects the "exceeds" radio, 3 the "less than" radio, and any other value (5 from OnOK, or
    // a default) selects "less than, but not 0".
    int trigger = m_Comparison == 2   ? kTriggerAbove
                  : m_Comparison == 3 ? kTriggerBelow
                                      : kTriggerBelowNotZero;
    // One by one: the cumulative check box sits between the trigger ids.
    for (int id : {kTriggerAbove, kTriggerBelow, kTriggerBelowNotZero}) CheckDlgButton(id, id == trigger);
    // Matches the lengths that OnOK cuts to, so what the user sees is what gets stored.
    for (int id : {kObjectName, kCounterName, kParentName, kInstanceName, kAlertName, kStatusName})
        LimitDlgItemText(0, this, id, kTextFieldSize);
    LimitDlgItemText(0, this, kIndexNumber, kNumberFieldSize);
    LimitDlgItemText(0, this, kSuffix, kSuffixFieldSize);
    return true;
}

// Fills the counter fields from a path picked in the counter browser; nothing is changed unless
// the browse and the parse both succeed.
void CAddCounterDlg::OnSelectcounter() {
    static const char* const kFunction = "OnSelectcounter";
    // Logs at error level with showUser set to 1.
    auto fail = [](const char* text, const std::string& code) {
        kvPXLog_Write(KVPXLOG_ERROR, 1, 0, kCfgApplicationTitle, kFunction, "ss", text, code.c_str());
    };
    try {
        // A remote server is browsed from its processor time counter; this computer from its first object.
        std::string machine, startPath;
        // The server name is compared without its leading backslashes and without regard to case.
        const std::string server = WithoutBackslashes(ConfiguredServerName());
        // An empty server name, or this computer's own name, leaves machine and startPath empty,
        // so this computer is browsed.
        if (!server.empty() && !platform::EqualsNoCase(server, platform::ComputerName())) {
            machine = server;
            startPath = "\\\\" + server + "\\Processor(0)\\% Processor Time";
        }
        CBrowseCountersDlg browser(machine, startPath, kBrowseCaption);
        std::string path;
        uint32_t rc = browser.Browse(path);
        // Cancelling changes nothing and logs nothing.
        if (rc == kBrowseCancelled) return;
        if (rc == kBrowseNoObjects) {
            fail("An error occurred whilst retrieving counters from Windows ...\n\n", "");
            return;
        }
        if (rc != 0) {
            fail("An error occurred whilst selecting the counter.. \n\n", std::to_string(rc));
            return;
        }
        platform::CounterPathElements parts;
        // A path that cannot be parsed is logged with the invalid-data code.
        if (!platform::ParseCounterPath(path, parts)) {
            fail("An error occurred whilst selecting the counter ... \n\n",
                 std::to_string(unsigned(platform::kErrorInvalidData)));
            return;
        }
        SetDlgItemText(kObjectName, Cut(parts.object, kPerfTextLimit));
        SetDlgItemText(kCounterName, Cut(parts.counter, kPerfTextLimit));
        SetDlgItemText(kParentName, Cut(parts.parent, kPerfTextLimit));
        SetDlgItemText(kInstanceName, Cut(parts.instance, kPerfTextLimit));
        // A negative index (a path with no index) is shown as 0.
        SetDlgItemInt(kIndexNumber, parts.index < 0 ? 0 : parts.index);
    } catch (const std::bad_alloc&) {
        fail("An error occurred whilst allocating memory for the available counter list ... \n\n", "");
    }
}

void CAddCounterDlg::OnOK() {
    // Stops at the first check that fails, and the dialog stays open.
    if (!kvPXUTL_ValidateEntry(this, kObjectName, "Counter Object Name")) return;
    if (!kvPXUTL_ValidateEntry(this, kCounterName, "Counter Name")) return;
    if (!kvPXUTL_ValidateEntry(this, kAlertName, "Alert Name")) return;
    if (!kvPXUTL_ValidateEntry(this, kStatusName, "Status Name")) return;
    // The name heads a column of the comma-separated performance log.
    if (!kvUTL_ValidateChars(this, kStatusName, "Status Name", ',', 1)) return;
    // The reverse of the mapping in OnInitDialog; the third radio stores 5.
    m_Comparison = IsDlgButtonChecked(kTriggerAbove) ? 2 : IsDlgButtonChecked(kTriggerBelow) ? 3 : 5;
    CustomCounterRecord& r = m_Record;
    r.ObjectName = Cut(GetDlgItemText(kObjectName), kPerfTextLimit);
    r.CounterName = Cut(GetDlgItemText(kCounterName), kPerfTextLimit);
    r.InstanceParent = Cut(GetDlgItemText(kParentName), kPerfTextLimit);
    r.InstanceName = Cut(GetDlgItemText(kInstanceName), kPerfTextLimit);
    bool ok = false;
    int index = GetDlgItemInt(kIndexNumber, &ok, true);
    // A blank or non-numeric index is stored as 0.
    r.InstanceIndex = ok ? DWORD(index) : 0;
    r.block.Name = Cut(GetDlgItemText(kAlertName), kPerfTitleLimit);
    r.DisplayName = Cut(GetDlgItemText(kStatusName), kPerfTextLimit);
    // The suffix keeps at most 28 characters, as its field allows.
    r.DisplaySuffix = Cut(GetDlgItemText(kSuffix), size_t(kSuffixFieldSize - 1));
    r.ResetCounterValue = IsDlgButtonChecked(kCumulative) != 0;
    r.block.ResultComparison = m_Comparison;
    EndDialog(IDOK);
}

void CAddCounterDlg::OnHelp() {
    kvPXUTL_LaunchHelpFile(nullptr, "#AddingCustomCounters", 1);
}

// ---- CPrinterListDlg ----

CPrinterListDlg::CPrinterListDlg() : Dialog(PrinterListTemplate()) {
    // Typing a name disables the list, and clearing the name enables it again.
    BindChange(kPrinterName, [this] { OnChangeName(); });
    // A double click works as OK.
    BindDblClk(kPrinters, [this] { OnOK(); });
}

bool CPrinterListDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    const std::string server = ConfiguredServerName();
    // With no server configured, this computer's printers are listed.
    const std::string machine = server.empty() ? platform::ComputerName() : server;
    ListBox& list = GetListBox(kPrinters);
    std::vector<std::string> objects, counters, instances;
    platform::EnumPerfObjects(machine, objects);  // refreshes the machine's object list
    // Every instance of the Print Queue object except the _Total aggregate is listed as a printer.
    if (platform::EnumPerfObjectItems(machine, kPrintQueueObject, counters, instances)) {
        for (const std::string& instance : instances)
            if (!platform::EqualsNoCase(instance, "_Total")) list.AddString(instance);
    }
    // The placeholder entry is disabled, and noPrinters_ stops OnOK and OnChangeName from treating
    // it as a real printer.
    if (list.GetCount() == 0) {
        list.AddString(kNoPrinters);
        EnableItem(kPrinters, false);
        noPrinters_ = true;
    }
    return true;
}

void CPrinterListDlg::OnChangeName() {
    // The list is enabled only while the name field is empty and real printers were found.
    EnableItem(kPrinters, GetDlgItemText(kPrinterName).empty() && !noPrinters_);
}

void CPrinterListDlg::OnOK() {
    chosen_.clear();
    const std::string typed = GetDlgItemText(kPrinterName);
    // A typed name wins over the list selection, and it is the only name chosen.
    if (!typed.empty()) {
        chosen_.push_back(Cut(typed, kPrinterNameLimit));
    } else if (!noPrinters_) {
        ListBox& list = GetListBox(kPrinters);
        // Every selected printer is taken, each cut to kPrinterNameLimit.
        for (int index : list.GetSelItems()) chosen_.push_back(Cut(list.GetText(index), kPrinterNameLimit));
    }
    // With nothing chosen, the warning is shown and the dialog stays open.
    if (chosen_.empty()) {
        MessageBox(kNoPrinterChosen, kCfgApplicationTitle, kMbOk | kMbIconWarning);
        return;
    }
    EndDialog(IDOK);
}

// ---- CMonitorPerformancePage ----

CMonitorPerformancePage::CMonitorPerformancePage() : CMonitorPage(PageTemplate(), "#PerformanceData") {
    m_CheckListId = kList;
    // Bound separately from the changed handler because its result is returned to the list.
    BindItemChanging(kList, [this](const ItemChange& c) { return OnCheckListItemChanging(c); });
    BindItemChanged(kList, [this](const ItemChange& c) { OnCheckListItemChanged(c); });
    BindSelChange(kGroupList, [this] { OnSelchangeCounterGroup(); });
    BindSelChange(cfgids::kResponse, [this] { OnSelchangeResponse(); });
    // These change handlers call MarkModifiedIfLoaded; FillList and OnInitDialog clear or only set
    // m_Loaded around the code that fills the fields.
    BindSelChange(cfgids::kAlertLevel, [this] { MarkModifiedIfLoaded(); });
    for (int id : {cfgids::kCommand, kRecheck, cfgids::kCountBeforeAction, kThreshold, kInterval})
        BindChange(id, [this] { MarkModifiedIfLoaded(); });
    BindClicked(kAdd, [this] { OnAdd(); });
    BindClicked(kRemove, [this] { OnDelete(); });
    BindClicked(kMonitorPrinter, [this] { OnMonitorPrinter(); });
    // One row per catalogue entry. Every field other than Name and ResultComparison keeps its
    // default until GetPerfValuesFromREG reads it.
    for (int i = 0; i < kPerformancePageCatalogueSize; ++i) {
        PerfCheckBlock row;
        row.Name = Cut(PerformancePageCatalogue[i], kPerfTitleLimit);
        row.ResultComparison = i == 1 ? 3 : 2;  // "Memory low" alerts below its threshold
        rows_.push_back(row);
    }
}

// For example, 2057 is found in kEnglishLocales and gives true; a language id outside that list
// gives false.
bool CMonitorPerformancePage::IsEnglishLocale() {
    const unsigned locale = platform::SystemDefaultLangId();
    for (unsigned english : kEnglishLocales)
        if (locale == english) return true;
    return false;
}

// The fields and rows are filled first, and m_Loaded is set to 1 only at the end.
bool CMonitorPerformancePage::OnInitDialog() {
    CMonitorPage::OnInitDialog();
    LimitDlgItemText(0, this, cfgids::kCommand, kCommandFieldSize);
    LimitDlgItemText(0, this, kRecheck, kNumberFieldSize);
    LimitDlgItemText(0, this, cfgids::kCountBeforeAction, kNumberFieldSize);
    LimitDlgItemText(0, this, kThreshold, kNumberFieldSize);
    LimitDlgItemText(0, this, kInterval, kIntervalFieldSize);
    FillActionCombo(&GetCombo(cfgids::kResponse));
    GetCombo(cfgids::kResponse).SetCurSel(0);
    FillAlertLevelCombo(&GetCombo(cfgids::kAlertLevel));
    GetCombo(cfgids::kAlertLevel).SetCurSel(0);

    // Server rows are read with a warning for each value that is missing.
    GetPerfValuesFromREG(0, kServerPerformanceRowCount, true);
    GetCustomCountersFromREG();
    english_ = IsEnglishLocale();
    // The File & Print rows are read only for English locales, and without per-value warnings.
    if (english_) GetPerfValuesFromREG(kServerPerformanceRowCount, kPerformancePageCatalogueSize, false);

    ComboBox& groups = GetCombo(kGroupList);
    // Each combo entry's item data holds its group number, so combo index and group can differ:
    // without English, index 1 is kCustomGroup.
    for (int g = kServerGroup; g <= kCustomGroup; ++g) {
        if (g == kFilePrintGroup && !english_) continue;  // its rows are neither read nor written
        groups.SetItemData(groups.AddString(kGroupNames[g]), g);
    }
    ListView& list = GetListView(kList);
    list.InsertColumn(0, "", 350);
    list.SetExtendedStyle(kCheckBoxes | kFullRowSelect | kSingleSelection);
    // Selecting entry 0 and calling the handler shows the server group; while group_ is negative
    // the handler saves nothing.
    groups.SetCurSel(0);
    OnSelchangeCounterGroup();

    DWORD interval = kDefaultPerfInterval;
    // A failed read logs a warning and falls back to 60 seconds.
    if (kvPXREG_ReadDword(kCurrentVersionKey, "PerfInterval", &interval, nullptr) != 0) {
        interval = kDefaultPerfInterval;
        Log(KVPXLOG_WARNING, "CMonitorPerformancePage::OnInitDialog", 0,
            "Warning: Unable to fetch the registry value - ", "PerfInterval");
    }
    SetDlgItemText(kInterval, std::to_string(interval));
    // Set last, so that filling the fields above is not taken as a user's change.
    m_Loaded = 1;
    return true;
}

// Server item i maps to rows_[i]; File & Print item i maps to rows_[kServerPerformanceRowCount +
// i]; any other group maps to custom_[i].block. at() throws for an index outside the vector.
PerfCheckBlock& CMonitorPerformancePage::BlockOf(int item) {
    switch (group_) {
        case kServerGroup:
            return rows_.at(size_t(item));
        case kFilePrintGroup:
            return rows_.at(size_t(kServerPerformanceRowCount + item));
        default:
            return custom_.at(size_t(item)).block;
    }
}

// Changes the shown group. The entry on show is validated and saved before group_ changes, since
// that change also changes what BlockOf maps an item to.
void CMonitorPerformancePage::OnSelchangeCounterGroup() {
    ComboBox& groups = GetCombo(kGroupList);
    const int chosen = groups.GetCurSel();
    if (chosen < 0) return;
    const int group = int(groups.GetItemData(chosen));
    if (group_ >= 0) {
        // The same group again: the list and the shown entry stay as they are.
        if (group == group_) return;
        // When the shown entry is invalid, the combo is put back on the current group and nothing
        // changes.
        if (!ValidateShownEntry()) {
            for (int i = 0; i < groups.GetCount(); ++i)
                if (int(groups.GetItemData(i)) == group_) groups.SetCurSel(i);
            return;
        }
        // The fields belong to the item that is selected now, so they are saved under the old
        // group_.
        int selected = GetListView(kList).GetSelectedItem();
        if (selected >= 0)
            SaveEntry(selected);
        else
            Log(KVPXLOG_WARNING, "CMonitorPerformancePage::OnSelchangeCounterGroup", 0,
                "No Item Selected in the list");
    }
    group_ = group;
    FillList();
}

int CMonitorPerformancePage::AppendItem(const std::string& text, bool enabled) {
    ListView& list = GetListView(kList);
    // Items are added at the end, so item i matches the i-th block of the group, which is the
    // index BlockOf expects.
    int item = list.InsertItem(list.GetItemCount(), text);
    // Through "no image" first, so that the page's own handler does not take it for a user's tick.
    list.SetItemState(item, 0, kStateImageMask);
    // State image 2 shows the box ticked, and 1 shows it unticked.
    list.SetItemState(item, StateImage(enabled ? 2 : 1), kStateImageMask);
    return item;
}

// Rebuilds the list for group_. m_Loaded is cleared while the items are added and the first one is
// selected, then restored.
void CMonitorPerformancePage::FillList() {
    ListView& list = GetListView(kList);
    const int loaded = m_Loaded;
    m_Loaded = 0;
    list.DeleteAllItems();
    if (group_ == kCustomGroup) {
        for (const CustomCounterRecord& r : custom_) AppendItem(r.block.Name, r.block.Enabled);
    } else {
        // Server items are rows 0 up to kServerPerformanceRowCount; File & Print items are the
        // rows from there to the end of the catalogue.
        int first = group_ == kServerGroup ? 0 : kServerPerformanceRowCount;
        int last = group_ == kServerGroup ? kServerPerformanceRowCount : kPerformancePageCatalogueSize;
        for (int i = first; i < last; ++i) AppendItem(rows_[size_t(i)].Name, rows_[size_t(i)].Enabled);
    }
    // Shows the first item through the list's notifications.
    if (list.GetItemCount() > 0) list.SetItemState(0, kSelected | kFocused, kSelected | kFocused);
    m_Loaded = loaded;
    const bool custom = group_ == kCustomGroup;
    // Add works only in the custom group, Remove needs at least one custom counter, and Monitor
    // Printer also needs an English locale.
    EnableItem(kAdd, custom);
    EnableItem(kRemove, custom && !custom_.empty());
    EnableItem(kMonitorPrinter, custom && english_);
}

void CMonitorPerformancePage::ShowComparisonLabel(DWORD comparison) {
    // 3 gives "below", 2 gives "exceeds", and any other comparison gives "below (not 0)".
    const char* text = comparison == 3   ? "Generate error if below : "
                       : comparison == 2 ? "Generate error if exceeds : "
                                         : "Generate error if below (not 0) : ";
    SetDlgItemText(kThresholdLabel, text);
}

void CMonitorPerformancePage::ShowEntry(int item) {
    const PerfCheckBlock& b = BlockOf(item);
    SetDlgItemText(kRecheck, std::to_string(b.NonNotificationPeriod));
    SetDlgItemText(kThreshold, std::to_string(b.Threshold));
    ShowCountBeforeAction(b.CountBeforeAction);
    GetCombo(cfgids::kResponse).SetCurSel(int(b.ActionToTake));
    SetDlgItemText(cfgids::kCommand, b.Command);
    ShowAlertLevel(b.AlertLevel);
    ShowComparisonLabel(b.ResultComparison);
}

// Copies the fields into item's block. Blank or non-numeric recheck and threshold fields store 0.
void CMonitorPerformancePage::SaveEntry(int item) {
    PerfCheckBlock& b = BlockOf(item);
    bool ok = false;
    int recheck = GetDlgItemInt(kRecheck, &ok, true);
    b.NonNotificationPeriod = ok ? DWORD(recheck) : 0;
    int threshold = GetDlgItemInt(kThreshold, &ok, true);
    b.Threshold = ok ? DWORD(threshold) : 0;
    int count = GetDlgItemInt(cfgids::kCountBeforeAction, &ok, true);
    // The field shows a 1-based count and the block stores one less: 3 is stored as 2. A value
    // under 1, or one that cannot be read, leaves the stored count as it was.
    if (ok && count >= 1) b.CountBeforeAction = DWORD(count - 1);
    // Cut to the command field's size without its NUL.
    b.Command = Cut(GetDlgItemText(cfgids::kCommand), size_t(kCommandFieldSize - 1));
    // A stored response that the list does not offer stays as it was.
    if (int response = GetCombo(cfgids::kResponse).GetCurSel(); response >= 0)
        b.ActionToTake = DWORD(response);
    b.AlertLevel = ReadAlertLevel();
}

// The count read here is thrown away; only whether it could be read matters.
bool CMonitorPerformancePage::ValidateShownEntry() {
    if (!ValidateCurrentEntry()) return false;
    DWORD count = 0;
    return ReadCountBeforeAction(count);
}

void CMonitorPerformancePage::SetEntryEnabled(int item, bool enabled) {
    BlockOf(item).Enabled = enabled;
}

bool CMonitorPerformancePage::OnKillActive() {
    // The interval is checked first, and the page cannot be left while it is invalid.
    if (!ValidateIntervalField(this, kInterval, 1)) return false;
    return LeaveCheckList();
}

// Returns false only when the shown entry is invalid. With no item selected there is nothing to
// save, and the result is true.
bool CMonitorPerformancePage::SaveShownEntry() {
    if (!ValidateShownEntry()) return false;
    if (int selected = GetListView(kList).GetSelectedItem(); selected >= 0) SaveEntry(selected);
    return true;
}

void CMonitorPerformancePage::ShowAdded(int item) {
    ListView& list = GetListView(kList);
    // Selecting it saves the shown entry (valid: checked before) and shows the new one.
    list.SetItemState(item, kSelected | kFocused, kSelected | kFocused);
    list.EnsureVisible(item);
    EnableItem(kRemove, true);
    MarkModifiedIfLoaded();
}

// Adds a custom counter from the Add Counter dialog. The shown entry is saved first, because
// selecting the new item moves the selection.
void CMonitorPerformancePage::OnAdd() {
    if (group_ != kCustomGroup || !SaveShownEntry()) return;
    CAddCounterDlg dialog;
    if (dialog.DoModal() != IDOK) return;
    // A fresh record takes only the fields the dialog fills. It starts enabled with alert level 1,
    // and the rest of its settings keep their defaults.
    CustomCounterRecord record;
    const CustomCounterRecord& chosen = dialog.m_Record;
    record.ResetCounterValue = chosen.ResetCounterValue;
    record.InstanceIndex = chosen.InstanceIndex;
    record.block.ResultComparison = chosen.block.ResultComparison;
    record.block.Name = chosen.block.Name;
    record.DisplayName = chosen.DisplayName;
    record.ObjectName = chosen.ObjectName;
    record.InstanceName = chosen.InstanceName;
    record.InstanceParent = chosen.InstanceParent;
    record.CounterName = chosen.CounterName;
    record.DisplaySuffix = chosen.DisplaySuffix;
    record.block.Enabled = true;
    record.block.AlertLevel = 1;
    // When the append fails, no list item is added, so the list and custom_ stay the same length.
    try {
        custom_.push_back(record);
    } catch (const std::bad_alloc&) {
        Log(KVPXLOG_ERROR, "CMonitorPerformancePage::OnAdd", 1, kOutOfMemory);
        return;
    }
    ShowAdded(AppendItem(record.block.Name, true));
}

void CMonitorPerformancePage::OnDelete() {
    ListView& list = GetListView(kList);
    int selected = list.GetSelectedItem();
    if (selected < 0) {
        Log(KVPXLOG_INFORMATION, "CMonitorPerformancePage::OnDelete", 1, "No items are selected");
        return;
    }
    // In the custom group, list item i is custom_[i], because FillList and the add paths append in
    // the same order.
    if (group_ != kCustomGroup || size_t(selected) >= custom_.size()) return;  // built-in checks stay
    custom_.erase(custom_.begin() + selected);
    list.DeleteItem(selected);
    if (custom_.empty()) EnableItem(kRemove, false);
    // After deleting, the same index is selected, or the last item when the deleted one was last;
    // for example, deleting item 4 of 5 selects item 3.
    int next = selected < list.GetItemCount() ? selected : list.GetItemCount() - 1;
    if (next >= 0) list.SetItemState(next, kSelected | kFocused, kSelected | kFocused);
    MarkModifiedIfLoaded();
}

void CMonitorPerformancePage::OnMonitorPrinter() {
    if (group_ != kCustomGroup || !english_ || !SaveShownEntry()) return;
    CPrinterListDlg dialog;
    if (dialog.DoModal() != IDOK || dialog.Chosen().empty()) return;
    // The first item added for the last printer that got any records; that item is the one
    // selected and shown.
    int firstOfLast = -1;
    for (const std::string& printer : dialog.Chosen()) {
        int first = -1;
        for (const PrinterCounter& c : kPrinterCounters) {
            CustomCounterRecord record;
            // For example, printer "P1" gives the alert name "P1: High Print Queue Length".
            record.block.Name = Cut(printer + ": " + c.name, kPerfTitleLimit);
            record.DisplayName = Cut(printer + ": " + c.displayName, kPerfTextLimit);
            record.ObjectName = kPrintQueueObject;
            record.InstanceName = Cut(printer, kPerfTextLimit);
            record.CounterName = c.counter;
            record.DisplaySuffix = c.suffix;
            record.block.Threshold = c.threshold;
            record.block.ResultComparison = 2;
            record.block.NonNotificationPeriod = 30;
            record.block.Enabled = true;
            record.block.AlertLevel = 1;
            try {
                custom_.push_back(record);
            } catch (const std::bad_alloc&) {
                Log(KVPXLOG_ERROR, "CMonitorPerformancePage::OnMonitorPrinter", 1, kOutOfMemory);
                // Stops adding counters for this printer only; the outer loop goes on with the
                // next printer.
                break;
            }
            int item = AppendItem(record.block.Name, true);
            if (first < 0) first = item;
        }
        if (first >= 0) firstOfLast = first;
    }
    if (firstOfLast >= 0) ShowAdded(firstOfLast);
}

// ---- registry ----

void CMonitorPerformancePage::GetPerfValuesFromREG(int first, int last, bool logValues) {
    // Reads rows first..last-1 from their keys. A key that cannot be opened is always logged and
    // its row keeps what it had; a value that cannot be read leaves its field as it was.
    const char* const function = logValues ? "CMonitorPerformancePage::GetPerfValuesFromREG"
                                           : "CMonitorPerformancePage::LoadAllSQLCounters";
    for (int i = first; i < last; ++i) {
        PerfCheckBlock& row = rows_[size_t(i)];
        const std::string path = PerformanceKeyOf(row.Name);
        HKEY key = nullptr;
        if (kvPXREG_OpenKey(path.c_str(), KEY_READ, &key) != 0) {
            Log(KVPXLOG_WARNING, function, 0, kOpenFailed, path);
            continue;
        }
        auto readDword = [&](const char* name, DWORD& out) {
            DWORD value = 0;
            if (kvPXREG_ReadKeyDword(key, name, &value) == 0)
                out = value;
            else if (logValues)
                Log(KVPXLOG_WARNING, function, 0, kReadFailed, name);
        };
        readDword("ActionToTake", row.ActionToTake);
        readDword("AlertLevel", row.AlertLevel);
        readDword("CountBeforeAction", row.CountBeforeAction);
        readDword("Threshold", row.Threshold);
        BOOL enabled = 0;
        if (kvPXREG_ReadKeyBool(key, "Enabled", &enabled) == 0)
            row.Enabled = enabled != 0;
        else if (logValues)
            Log(KVPXLOG_WARNING, function, 0, kReadFailed, "Enabled");
        readDword("NonNotificationPeriod", row.NonNotificationPeriod);
        // Holds a command of at most kCommandFieldSize-1 characters.
        char command[kCommandFieldSize] = "";
        if (kvPXREG_ReadKeyString(key, "Command", command, sizeof command) == 0)
            row.Command = command;
        else if (logValues)
            Log(KVPXLOG_WARNING, function, 0, kReadFailed, "Command");
        kvPXREG_CloseKey(key);
    }
}

void CMonitorPerformancePage::GetCustomCountersFromREG() {
    // Reads Counter1, Counter2, ... and stops at the first one whose Enabled value cannot be read.
    // With Counter1, Counter2 and Counter4 stored, only two counters are loaded.
    for (int n = 1;; ++n) {
        const std::string path = CustomKeyOf(n);
        const char* at = path.c_str();
        BOOL enabled = 0;
        if (kvPXREG_ReadBool(at, "Enabled", &enabled, nullptr) != 0) break;
        CustomCounterRecord r;
        PerfCheckBlock& b = r.block;
        b.ResultComparison = 0;  // a zeroed record: a missing value leaves 0
        b.AlertLevel = 0;
        b.Enabled = enabled != 0;
        // Read results are ignored, so a missing value keeps the record's default.
        kvPXREG_ReadDword(at, "ResultComparison", &b.ResultComparison, nullptr);
        BOOL reset = 0;
        if (kvPXREG_ReadBool(at, "ResetCounterValue", &reset, nullptr) == 0) r.ResetCounterValue = reset != 0;
        kvPXREG_ReadDword(at, "InstanceIndex", &r.InstanceIndex, nullptr);
        kvPXREG_ReadDword(at, "ActionToTake", &b.ActionToTake, nullptr);
        kvPXREG_ReadDword(at, "AlertLevel", &b.AlertLevel, nullptr);
        kvPXREG_ReadDword(at, "CountBeforeAction", &b.CountBeforeAction, nullptr);
        kvPXREG_ReadDword(at, "Threshold", &b.Threshold, nullptr);
        kvPXREG_ReadDword(at, "NonNotificationPeriod", &b.NonNotificationPeriod, nullptr);
        b.Name = ReadText(path, "Name", kPerfTitleLimit);
        r.DisplayName = ReadText(path, "DisplayName", kPerfTextLimit);
        r.ObjectName = ReadText(path, "ObjectName", kPerfTextLimit);
        r.InstanceName = ReadText(path, "InstanceName", kPerfTextLimit);
        r.InstanceParent = ReadText(path, "InstanceParent", kPerfTextLimit);
        r.CounterName = ReadText(path, "CounterName", kPerfTextLimit);
        r.DisplaySuffix = ReadText(path, "DisplaySuffix", kPerfSuffixReadLimit);
        b.Command = ReadText(path, "Command", kPerfTextLimit);
        try {
            custom_.push_back(r);
        } catch (const std::bad_alloc&) {
            Log(KVPXLOG_ERROR, "CMonitorPerformancePage::GetCustomCountersFromREG", 1, kOutOfMemory);
            // Makes SetCustomSettingsInREG keep the stored subtree instead of deleting it.
            customIncomplete_ = true;
            return;
        }
    }
}

// Writes rows first..last-1. A key that cannot be opened is created and opened again; if either
// step fails, it returns false and the rows after it are not written.
bool CMonitorPerformancePage::SetPerfValuesInREG(int first, int last, bool logValues) {
    const char* const function = logValues ? "CMonitorPerformancePage::SetPerfValuesInREG"
                                           : "CMonitorPerformancePage::SaveAllSQLCounters";
    for (int i = first; i < last; ++i) {
        const PerfCheckBlock& row = rows_[size_t(i)];
        const std::string path = PerformanceKeyOf(row.Name);
        HKEY key = nullptr;
        if (kvPXREG_OpenKey(path.c_str(), KEY_WRITE, &key) != 0) {
            Log(KVPXLOG_WARNING, function, 0, kOpenFailed, path);
            if (kvPXREG_CreateKey(path.c_str()) != 1) {
                Log(KVPXLOG_WARNING, function, 1, kCreateFailed, path);
                return false;
            }
            if (kvPXREG_OpenKey(path.c_str(), KEY_WRITE, &key) != 0) {
                Log(KVPXLOG_WARNING, function, 1, kOpenFailed, path);
                return false;
            }
        }
        // A failed value write is reported to the user only when logValues is set.
        auto check = [&](int rc, const char* name) {
            if (rc != 0 && logValues) Log(KVPXLOG_WARNING, function, 1, kSetFailed, name);
        };
        check(kvPXREG_WriteKeyDword(key, "AlertLevel", row.AlertLevel), "AlertLevel");
        check(kvPXREG_WriteKeyDword(key, "ActionToTake", row.ActionToTake), "ActionToTake");
        check(kvPXREG_WriteKeyDword(key, "CountBeforeAction", row.CountBeforeAction), "CountBeforeAction");
        check(kvPXREG_WriteKeyDword(key, "Threshold", row.Threshold), "Threshold");
        check(kvPXREG_WriteKeyBool(key, "Enabled", row.Enabled ? 1 : 0), "Enabled");
        check(kvPXREG_WriteKeyDword(key, "NonNotificationPeriod", row.NonNotificationPeriod),
              "NonNotificationPeriod");
        check(kvPXREG_WriteKeyString(key, "Command", row.Command.c_str()), "Command");
        kvPXREG_CloseKey(key);
    }
    return true;
}

void CMonitorPerformancePage::SetCustomSettingsInREG() {
    static const char* const kFunction = "CMonitorPerformancePage::SetCustomSettingsInREG";
    // When not every stored counter could be read, the ones beyond those held are kept: the subtree is
    // overwritten from 1 but not deleted first.
    if (!customIncomplete_) kvPXREG_DeleteKeyTree(kCurrentVersionKey, "CustomPerformance", 0);
    int n = 0;
    for (const CustomCounterRecord& r : custom_) {
        const std::string path = CustomKeyOf(++n);
        const char* at = path.c_str();
        // A key that cannot be created stops the write, so only the counters before it are stored.
        if (kvPXREG_CreateKey(at) != 1) {
            Log(KVPXLOG_WARNING, kFunction, 1, kCreateFailed, path);
            return;
        }
        const PerfCheckBlock& b = r.block;
        auto check = [&](int rc, const char* name) {
            if (rc != 0) Log(KVPXLOG_WARNING, kFunction, 0, kSetFailed, name);
        };
        check(kvPXREG_WriteBool(at, "Enabled", b.Enabled ? 1 : 0), "Enabled");
        check(kvPXREG_WriteDword(at, "ResultComparison", b.ResultComparison), "ResultComparison");
        check(kvPXREG_WriteBool(at, "ResetCounterValue", r.ResetCounterValue ? 1 : 0), "ResetCounterValue");
        check(kvPXREG_WriteDword(at, "InstanceIndex", r.InstanceIndex), "InstanceIndex");
        check(kvPXREG_WriteDword(at, "ActionToTake", b.ActionToTake), "ActionToTake");
        check(kvPXREG_WriteDword(at, "AlertLevel", b.AlertLevel), "AlertLevel");
        check(kvPXREG_WriteDword(at, "CountBeforeAction", b.CountBeforeAction), "CountBeforeAction");
        check(kvPXREG_WriteDword(at, "Threshold", b.Threshold), "Threshold");
        check(kvPXREG_WriteDword(at, "NonNotificationPeriod", b.NonNotificationPeriod),
              "NonNotificationPeriod");
        check(kvPXREG_WriteString(at, "Name", b.Name.c_str()), "Name");
        check(kvPXREG_WriteString(at, "DisplayName", r.DisplayName.c_str()), "DisplayName");
        check(kvPXREG_WriteString(at, "ObjectName", r.ObjectName.c_str()), "ObjectName");
        check(kvPXREG_WriteString(at, "InstanceName", r.InstanceName.c_str()), "InstanceName");
        check(kvPXREG_WriteString(at, "InstanceParent", r.InstanceParent.c_str()), "InstanceParent");
        check(kvPXREG_WriteString(at, "CounterName", r.CounterName.c_str()), "CounterName");
        check(kvPXREG_WriteString(at, "DisplaySuffix", r.DisplaySuffix.c_str()), "DisplaySuffix");
        check(kvPXREG_WriteString(at, "Command", b.Command.c_str()), "Command");
    }
}

// Written in this order: server rows, the interval, the custom counters, then the File & Print
// rows for English locales only. The interval was validated in OnKillActive.
void CMonitorPerformancePage::SaveSettings() {
    SetPerfValuesInREG(0, kServerPerformanceRowCount, true);
    const DWORD interval = DWORD(GetDlgItemInt(kInterval, nullptr, true));
    if (kvPXREG_WriteDword(kCurrentVersionKey, "PerfInterval", interval) != 0)
        Log(KVPXLOG_WARNING, "CMonitorPerformancePage::OnOK", 1, kSetFailed, "PerfInterval");
    SetCustomSettingsInREG();
    if (english_) SetPerfValuesInREG(kServerPerformanceRowCount, kPerformancePageCatalogueSize, false);
}

// The sheet context is not used; the page reads the server name through ConfiguredServerName.
std::unique_ptr<CMonitorPage> MakePerformancePage(const SheetContext& /*context*/) {
    return std::make_unique<CMonitorPerformancePage>();
}
