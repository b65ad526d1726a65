/*
 * Edits printer monitoring: the PrinterInterval polling period, and for each print queue the
 * server lists, the checks of PrinterCheckCatalogue, each with its own response, thresholds and
 * flags. GetPrinters fills the printer combo and gives each printer a default record.
 * GetPrintersFromREG then lays stored settings over those records, matched by exact name, before
 * OnInitDialog shows the first printer. Only one check of one printer is in the controls at a
 * time: ShowEntry loads it from the record and SaveEntry copies it back, with m_Loaded cleared
 * around programmatic fills. On apply the Printers key is deleted and rebuilt as Printer1,
 * Printer2 and so on, in combo order.
 */
#include "config/pages/printer_page.h"

#include <string>

#include "config/dialogs/kvpx_utl.h"
#include "config/pages/interval_field.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/spooler.h"
#include "common/names.h"

using namespace framework;
using namespace printerpage;

// Flags: threshold, re-check, count, notify owner, responses, include paused.
const PrinterCheckRow PrinterCheckCatalogue[kPrinterPageCheckCount] = {
    {"Check Error Conditions", false, true, true, false, 15, true},
    {"Check Printer Paused", false, true, true, false, 11, false},
    {"Check Printer Offline", false, true, true, false, 11, false},
    {"Check Print Queue Length", true, true, true, false, 11, true},
    {"Check Document Size (Kb)", true, true, false, true, 15, true},
    {"Check No of Pages in Print Document", true, true, false, true, 15, true},
};

namespace {

constexpr const char* kModule = "kvPXUlvarCfg";
constexpr int kTemplateId = 143;
// Buffer sizes (NUL included): a printer name 259 characters, a command 255; numbers 8 digits, so that
// every number typed fits the signed value it is read as.
constexpr DWORD kNameBufferSize = DWORD(kPrinterPageNameLimit) + 1;
constexpr DWORD kCommandBufferSize = DWORD(kPrinterPageCommandLimit) + 1;
// Eight digits at most, for example 99999999, still fit the signed int that GetDlgItemInt returns,
// so a typed number never wraps.
constexpr int kNumberFieldSize = 9;

constexpr const char* kNoPrinters =
    "No printers are currently defined on the local machine. No entries will be listed ...";
constexpr const char* kNoPrintersCaption = "No Printers Available";
constexpr const char* kCountTooLow = "Notify after No. of Errors must be 1 of higher.";
constexpr const char* kNoItemSelected = "No Item Selected in the list";
constexpr const char* kReadFailed = "Warning: Unable to read the registry value - ";
constexpr const char* kSetFailed = "Warning: Unable to Set the registry value - ";
constexpr const char* kCreateFailed = "Warning: Unable to create the registry key ";

// The controls that a server without printers disables.
constexpr int kAllControls[] = {cfgids::kCountBeforeAction,
                                kRecheck,
                                cfgids::kResponse,
                                cfgids::kAlertLevel,
                                cfgids::kCommand,
                                kThreshold,
                                kNotifyOwner,
                                kIncludePaused,
                                kCheckList,
                                kInterval,
                                kPrinterList};

// Builds the page's dialog layout. Every control id bound in the constructor and used in the
// handlers comes from this list.
DialogTemplate PageTemplate() {
    return {
        kTemplateId,
        "Printer Status",
        480,
        444,
        {{Kind::Static,
          IDC_STATIC,
          "These options allow you to monitor the status of printers connected to this server ...",
          {8, 6, 464, 16}},
         {Kind::GroupBox, IDC_STATIC, "Monitor Printers", {8, 28, 464, 190}},
         {Kind::Static,
          IDC_STATIC,
          "Please select the printers you wish to configure ...",
          {16, 46, 448, 16}},
         {Kind::DropDownList, kPrinterList, "", {16, 64, 448, 24}},
         {Kind::Static, IDC_STATIC, "Please select the checks you wish to perform ...", {16, 94, 448, 16}},
         {Kind::ListView, kCheckList, "", {16, 112, 448, 98}, kNoHeader},
         {Kind::GroupBox, IDC_STATIC, "View/Edit Value", {8, 224, 464, 182}},
         {Kind::Static, IDC_STATIC, "Monitored Value greater than : ", {16, 246, 220, 16}},
         {Kind::Edit, kThreshold, "", {240, 244, 60, 22}, kDigitsOnly},
         {Kind::CheckBox, kNotifyOwner, "Notify owner of changes", {306, 245, 164, 20}},
         {Kind::Static, IDC_STATIC, "Respond after this no. errors : ", {16, 274, 220, 16}},
         {Kind::Edit, cfgids::kCountBeforeAction, "", {240, 272, 70, 22}, kDigitsOnly},
         {Kind::Static, IDC_STATIC, "Response to run : ", {16, 302, 220, 16}},
         {Kind::DropDownList, cfgids::kResponse, "", {240, 298, 224, 24}},
         {Kind::Static, IDC_STATIC, "Command/Port : ", {16, 330, 100, 16}},
         {Kind::Edit, cfgids::kCommand, "", {120, 328, 344, 22}},
         {Kind::Static, IDC_STATIC, "After response, re-check in (mins) : ", {16, 358, 220, 16}},
         {Kind::Edit, kRecheck, "", {240, 356, 70, 22}, kDigitsOnly},
         {Kind::Static, IDC_STATIC, "Treat as : ", {16, 384, 100, 16}},
         {Kind::DropDownList, cfgids::kAlertLevel, "", {120, 380, 180, 24}},
         {Kind::CheckBox, kIncludePaused, "Include paused docs.", {306, 382, 164, 20}},
         {Kind::Static, IDC_STATIC, "Monitor Printer Status every", {16, 418, 180, 16}},
         {Kind::Edit, kInterval, "", {200, 416, 50, 22}, kDigitsOnly},
         {Kind::Static, IDC_STATIC, "seconds (0 disables all)", {256, 418, 200, 16}}}};
}

// Numbering starts at 1. For example, n = 2 gives the current-version key followed by
// \Printers\Printer2. Reading stops at the first missing number and writing uses the same scheme,
// so the numbers must stay contiguous.
std::string PrinterKeyOf(size_t n) {
    return std::string(kCurrentVersionKey) + "\\Printers\\Printer" + std::to_string(n);
}

// The showUser flag is passed through to the log unchanged. The "ss" format pairs the fixed text
// with the value or key path it refers to.
void LogWarning(const char* function, int showUser, const char* text, const std::string& what) {
    kvPXLog_Write(KVPXLOG_WARNING, showUser, 0, kModule, function, "ss", text, what.c_str());
}

}  // namespace

// Sets only the per-check defaults that differ from PrinterCheckSettings' own. Indices follow
// PrinterCheckCatalogue, so reordering the catalogue means updating these indices too.
PrinterRecord DefaultPrinterRecord(const std::string& name) {
    PrinterRecord record;
    // A longer name is cut to the page's limit so it fits the same buffers that GetPrintersFromREG
    // reads names into.
    record.name = name.substr(0, kPrinterPageNameLimit);
    auto& c = record.checks;
    c[0].NonNotificationPeriod = 15;  // error conditions
    c[1].NonNotificationPeriod = 15;  // paused
    c[2].NonNotificationPeriod = 15;  // off-line
    c[3].NonNotificationPeriod = 30;  // queue length
    c[3].Threshold = 50;
    c[4].Threshold = 1000;  // document size (Kb)
    c[4].NotifyOwner = true;
    c[5].Threshold = 500;  // pages of a document
    c[5].NotifyOwner = true;
    return record;
}

CMonitorPrintersPage::CMonitorPrintersPage()
    : CMonitorPage(PageTemplate(), "#MonitoringPrintersQueues"), records_(1) {
    m_CheckListId = kCheckList;
    BindSelChange(kPrinterList, [this] { OnSelchangePrinter(); });
    BindItemChanging(kCheckList, [this](const ItemChange& c) { return OnCheckListItemChanging(c); });
    BindItemChanged(kCheckList, [this](const ItemChange& c) { OnCheckListItemChanged(c); });
    BindSelChange(cfgids::kResponse, [this] { OnSelchangeResponse(); });
    // Each edit, selection or click on these controls goes through MarkModifiedIfLoaded. That is
    // why the code clears m_Loaded while it fills controls itself.
    BindSelChange(cfgids::kAlertLevel, [this] { MarkModifiedIfLoaded(); });
    for (int id : {cfgids::kCommand, kRecheck, cfgids::kCountBeforeAction, kInterval, kThreshold})
        BindChange(id, [this] { MarkModifiedIfLoaded(); });
    for (int id : {kNotifyOwner, kIncludePaused}) BindClicked(id, [this] { MarkModifiedIfLoaded(); });
}

bool CMonitorPrintersPage::OnInitDialog() {
    CMonitorPage::OnInitDialog();
    FillPrinterAndDocumentActionCombo(&GetCombo(cfgids::kResponse));
    GetCombo(cfgids::kResponse).SetCurSel(0);
    FillAlertLevelCombo(&GetCombo(cfgids::kAlertLevel));
    GetCombo(cfgids::kAlertLevel).SetCurSel(0);
    LimitDlgItemText(0, this, cfgids::kCommand, kCommandFieldSize);
    for (int id : {kThreshold, cfgids::kCountBeforeAction, kRecheck, kInterval})
        LimitDlgItemText(0, this, id, kNumberFieldSize);

    // The order matters: GetPrintersFromREG can only attach stored settings to records that
    // GetPrinters has already created, and it ignores stored printers that are not listed.
    GetPrinters();
    GetPrintersFromREG();
    // OnSelchangePrinter does the first display of printer 0 and its first check. The else branch
    // disables every control listed in kAllControls, because there is no record to edit.
    if (listed_ > 0) {
        ListView& list = GetListView(kCheckList);
        list.InsertColumn(0, "Printer", 300);
        list.SetExtendedStyle(kCheckBoxes | kFullRowSelect | kSingleSelection);
        for (int i = 0; i < kPrinterPageCheckCount; ++i) list.InsertItem(i, PrinterCheckCatalogue[i].name);
        GetCombo(kPrinterList).SetCurSel(0);
        OnSelchangePrinter();
    } else {
        SetDlgItemText(cfgids::kCountBeforeAction, "1");
        for (int id : kAllControls) EnableItem(id, false);
    }
    // Still filling: the interval shown is no change of the user's.
    m_Loaded = 0;
    DWORD interval = 0;
    // On a failed read the field shows 0 instead of an uninitialized value, and the failure is
    // logged without telling the user.
    if (kvPXREG_ReadDword(kCurrentVersionKey, "PrinterInterval", &interval, nullptr) != 0) {
        interval = 0;
        LogWarning("CMonitorPrintersPage::OnInitDialog", 0, "Warning: Unable to fetch the registry value - ",
                   "PrinterInterval");
    }
    SetDlgItemText(kInterval, std::to_string(interval));
    m_Loaded = 1;
    return true;
}

// Leaves listed_ at 0 when the printers key cannot be opened, after warning the user. OnInitDialog
// then takes its no-printers branch.
void CMonitorPrintersPage::GetPrinters() {
    // On the local machine the spooler brings the printers key up to date as it lists its printers (a
    // CUPS server's printers come and go without this program).
    if (!kvPXREG_GetServerRoot()) {
        uint32_t needed = 0;
        platform::EnumPrinters(platform::kPrinterEnumLocal, nullptr, &needed);
    }
    HKEY key = nullptr;
    if (kvPXREG_OpenKey(platform::kPrintersRegistryKey, KEY_READ, &key) != 0) {
        MessageBox(kNoPrinters, kNoPrintersCaption, kMbOk | kMbIconWarning);
        return;
    }
    ComboBox& printers = GetCombo(kPrinterList);
    // Registry enumeration hands out one subkey name per index. Return code 259 ends the loop, and
    // any other nonzero code skips that index but keeps going. The first name found replaces the
    // placeholder record, and later names are appended, so records_[i] matches combo item i.
    for (DWORD index = 0;; ++index) {
        char name[kNameBufferSize] = "";
        const int rc = kvPXREG_EnumKey(key, index, name, sizeof name);
        if (rc == 259) break;
        if (rc != 0) continue;  // a name longer than a printer's name can be
        printers.AddString(name);
        if (listed_ == 0)
            records_[0] = DefaultPrinterRecord(name);
        else
            records_.push_back(DefaultPrinterRecord(name));
        ++listed_;
    }
    kvPXREG_CloseKey(key);
}

// Reads Printer1, Printer2 and so on until a key fails to open. Failed value reads are logged and
// leave that field at its default, so a partly written key still loads what it can.
void CMonitorPrintersPage::GetPrintersFromREG() {
    static const char* const kFunction = "CMonitorPrintersPage::GetPrintersFromREG";
    for (size_t n = 1;; ++n) {
        const std::string path = PrinterKeyOf(n);
        HKEY key = nullptr;
        if (kvPXREG_OpenKey(path.c_str(), KEY_READ, &key) != 0) break;
        char name[kNameBufferSize] = "";
        const int rc = kvPXREG_ReadKeyString(key, "Printer", name, sizeof name);
        kvPXREG_CloseKey(key);
        // A stored entry without a readable Printer name cannot be matched to any printer, so it
        // is skipped rather than ending the scan.
        if (rc != 0) {
            LogWarning(kFunction, 0, kReadFailed, path + "\\Printer");
            continue;
        }
        PrinterRecord* record = nullptr;
        for (int i = 0; i < listed_ && !record; ++i)
            if (records_[size_t(i)].name == name) record = &records_[size_t(i)];  // letter case counts
        if (!record) continue;  // no longer defined: dropped at the next apply
        for (int c = 0; c < kPrinterPageCheckCount; ++c) {
            const std::string checkPath = path + "\\" + PrinterCheckCatalogue[c].name;
            HKEY check = nullptr;
            // When a check key is missing, the loop ends there, so that check and every later one
            // for this printer keep their defaults.
            if (kvPXREG_OpenKey(checkPath.c_str(), KEY_READ, &check) != 0) break;
            PrinterCheckSettings& s = record->checks[size_t(c)];
            auto failed = [&](const char* value) {
                LogWarning(kFunction, 0, kReadFailed, checkPath + "\\" + value);
            };
            auto readDword = [&](const char* value, DWORD& out) {
                if (kvPXREG_ReadKeyDword(check, value, &out) != 0) failed(value);
            };
            auto readBool = [&](const char* value, bool& out) {
                BOOL b = 0;
                if (kvPXREG_ReadKeyBool(check, value, &b) == 0)
                    out = b != 0;
                else
                    failed(value);
            };
            readDword("ActionToTake", s.ActionToTake);
            readDword("AlertLevel", s.AlertLevel);
            readBool("Enabled", s.Enabled);
            readBool("NotifyOwner", s.NotifyOwner);
            readBool("IncludePaused", s.IncludePaused);
            char command[kCommandBufferSize] = "";
            if (kvPXREG_ReadKeyString(check, "Command", command, sizeof command) == 0)
                s.Command = command;
            else
                failed("Command");
            readDword("CountBeforeAction", s.CountBeforeAction);
            readDword("NonNotificationPeriod", s.NonNotificationPeriod);
            readDword("Threshold", s.Threshold);
            kvPXREG_CloseKey(check);
        }
    }
}

PrinterCheckSettings* CMonitorPrintersPage::SettingsOf(int check) {
    // Returns null for an out-of-range check, or while shown_ does not index a listed printer.
    // This makes ShowEntry, SaveEntry and SetEntryEnabled do nothing before a printer has been
    // shown.
    if (shown_ < 0 || shown_ >= listed_ || check < 0 || check >= kPrinterPageCheckCount) return nullptr;
    return &records_[size_t(shown_)].checks[size_t(check)];
}

void CMonitorPrintersPage::OnSelchangePrinter() {
    // Cleared for the whole switch so that filling the controls and setting check boxes is not
    // counted as a user's change. Every return path sets it back to 1.
    m_Loaded = 0;
    const int selected = GetCombo(kPrinterList).GetCurSel();
    ListView& list = GetListView(kCheckList);
    if (shown_ >= 0) {
        if (selected == shown_) {
            m_Loaded = 1;
            return;
        }
        // When the current entry is invalid, the combo is put back to the old printer. The user
        // stays on that printer with the message shown by ValidateShownEntry.
        if (!ValidateShownEntry()) {
            GetCombo(kPrinterList).SetCurSel(shown_);
            m_Loaded = 1;
            return;
        }
        // The selected check is saved into the old printer's record before shown_ changes. After
        // that, ShowEntry and SaveEntry refer to the new printer.
        if (int check = list.GetSelectedItem(); check >= 0) {
            SaveEntry(check);
            list.SetItemState(check, 0, kSelected | kFocused);
        }
    }
    if (selected >= 0 && selected < listed_) {
        shown_ = selected;
        const PrinterRecord& record = records_[size_t(shown_)];
        for (int i = 0; i < kPrinterPageCheckCount; ++i) {
            // Through "no image" first, so that the page's own handler does not take it for a user's tick.
            list.SetItemState(i, 0, kStateImageMask);
            // State image 2 shows a ticked box and 1 an empty one, taken from each check's Enabled
            // flag.
            list.SetItemState(i, StateImage(record.checks[size_t(i)].Enabled ? 2 : 1), kStateImageMask);
        }
        ShowEntry(0);
        list.SetItemState(0, kSelected | kFocused, kSelected | kFocused);
    }
    m_Loaded = 1;
}

bool CMonitorPrintersPage::ResponseTakesCommand(int response) const {
    // "Run a Command", "Run a VBScript", and "Redirect Print Queue" (its port).
    return response == 3 || response == 4 || response == 10;
}

// Saves and restores m_Loaded, so a call made while m_Loaded is already 0 (as from
// OnSelchangePrinter) leaves it at 0.
void CMonitorPrintersPage::ShowEntry(int check) {
    PrinterCheckSettings* s = SettingsOf(check);
    if (!s) return;
    const PrinterCheckRow& row = PrinterCheckCatalogue[check];
    const int loaded = m_Loaded;
    m_Loaded = 0;
    EnableItem(kThreshold, row.threshold);
    EnableItem(kRecheck, row.recheck);
    EnableItem(cfgids::kCountBeforeAction, row.count);
    EnableItem(kNotifyOwner, row.notifyOwner);
    EnableItem(kIncludePaused, row.includePaused);
    ComboBox& responses = GetCombo(cfgids::kResponse);
    responses.ResetContent();
    // The catalogue's responses value picks the list: 15 gives the printer-and-document actions,
    // any other value gives the printer actions. The combo is refilled for each check because
    // checks differ.
    if (row.responses == 15)
        FillPrinterAndDocumentActionCombo(&responses);
    else
        FillPrinterActionCombo(&responses);
    ShowCountBeforeAction(s->CountBeforeAction);
    SetDlgItemText(kRecheck, std::to_string(s->NonNotificationPeriod));
    SetDlgItemText(kThreshold, std::to_string(s->Threshold));
    // ActionToTake is used directly as the combo index. A value past the end of this check's list
    // leaves nothing selected, and SaveEntry then keeps the stored value.
    responses.SetCurSel(int(s->ActionToTake));
    SetDlgItemText(cfgids::kCommand, s->Command);
    ShowAlertLevel(s->AlertLevel);
    CheckDlgButton(kNotifyOwner, s->NotifyOwner ? 1 : 0);
    CheckDlgButton(kIncludePaused, s->IncludePaused ? 1 : 0);
    ApplyResponseRule();
    m_Loaded = loaded;
}

// Copies the controls back into the shown printer's record for the given check. Nothing is written
// to the registry until SaveSettings.
void CMonitorPrintersPage::SaveEntry(int check) {
    PrinterCheckSettings* s = SettingsOf(check);
    if (!s) return;
    s->Command = GetDlgItemText(cfgids::kCommand).substr(0, kPrinterPageCommandLimit);
    // A stored response that this check's list does not offer stays as it was.
    if (int response = GetCombo(cfgids::kResponse).GetCurSel(); response >= 0)
        s->ActionToTake = DWORD(response);
    s->AlertLevel = ReadAlertLevel();
    s->NotifyOwner = IsDlgButtonChecked(kNotifyOwner) != 0;
    s->IncludePaused = IsDlgButtonChecked(kIncludePaused) != 0;
    bool ok = false;
    const int count = GetDlgItemInt(cfgids::kCountBeforeAction, &ok, true);
    // The field shows the count and the record stores one less. For example, typing 3 stores 2.
    // Text that is not a number, or is below 1, keeps the old stored value.
    if (ok && count >= 1) s->CountBeforeAction = DWORD(count - 1);
    const int recheck = GetDlgItemInt(kRecheck, &ok, true);
    // Unlike the count, an unreadable re-check or threshold field is stored as 0.
    s->NonNotificationPeriod = ok ? DWORD(recheck) : 0;
    const int threshold = GetDlgItemInt(kThreshold, &ok, true);
    s->Threshold = ok ? DWORD(threshold) : 0;
}

bool CMonitorPrintersPage::ValidateShownEntry() {
    // The command field is required only for responses that use it. The count is checked next, and
    // the first failure focuses its field and stops validation.
    if (ResponseTakesCommand(GetCombo(cfgids::kResponse).GetCurSel()) &&
        !kvPXUTL_ValidateEntry(this, cfgids::kCommand, "Command/Port"))
        return false;
    bool ok = false;
    const int count = GetDlgItemInt(cfgids::kCountBeforeAction, &ok, true);
    if (!ok || count < 1) {
        MessageBox(kCountTooLow, kCfgApplicationTitle, kMbOk | kMbIconWarning);
        SelectDlgItemText(this, cfgids::kCountBeforeAction);
        return false;
    }
    return true;
}

void CMonitorPrintersPage::SetEntryEnabled(int check, bool enabled) {
    if (PrinterCheckSettings* s = SettingsOf(check)) s->Enabled = enabled;
}

bool CMonitorPrintersPage::OnKillActive() {
    // Validation comes first, so a page with an invalid entry or interval cannot be left. Only
    // after that is the selected check saved into its record.
    if (!ValidateShownEntry()) return false;
    if (!ValidateIntervalField(this, kInterval, 1)) return false;
    if (int check = GetListView(kCheckList).GetSelectedItem(); check >= 0)
        SaveEntry(check);
    else
        kvPXLog_Write(KVPXLOG_WARNING, 0, 0, kModule, "CMonitorPrintersPage::OnKillActive", "s",
                      kNoItemSelected);
    return CMonitorPage::OnKillActive();
}

bool CMonitorPrintersPage::OnApply() {
    // The shown entry is checked and saved into its record before the base apply runs.
    if (!OnKillActive()) return false;
    return CMonitorPage::OnApply();
}

void CMonitorPrintersPage::SaveSettings() {
    // The interval is read without a success flag. OnKillActive has already run
    // ValidateIntervalField on this field.
    const DWORD interval = DWORD(GetDlgItemInt(kInterval, nullptr, true));
    if (kvPXREG_WriteDword(kCurrentVersionKey, "PrinterInterval", interval) != 0)
        LogWarning("CMonitorPrintersPage::OnOK", 1, kSetFailed, "PrinterInterval");
    SetPrintersInREG();
}

void CMonitorPrintersPage::SetPrintersInREG() {
    static const char* const kFunction = "CMonitorPrintersPage::SetPrintersInREG";
    // The whole Printers tree is deleted first. Printers no longer listed, and any numbers above
    // the current count, therefore do not survive the apply. For example, three printers leave
    // only Printer1 to Printer3.
    kvPXREG_DeleteKeyTree(kCurrentVersionKey, "Printers", 0);
    for (size_t i = 0; i < records_.size(); ++i) {
        const PrinterRecord& record = records_[i];
        // An empty name marks the placeholder record of a server without printers, and nothing
        // after it is written.
        if (record.name.empty()) break;
        const std::string path = PrinterKeyOf(i + 1);
        // CreateKey signals success with 1, unlike the other calls here, which use 0. A printer
        // key that cannot be created stops the write of this and all later printers.
        if (kvPXREG_CreateKey(path.c_str()) != 1) {
            LogWarning(kFunction, 1, kCreateFailed, path);
            return;
        }
        if (kvPXREG_WriteString(path.c_str(), "Printer", record.name.c_str()) != 0)
            LogWarning(kFunction, 0, kSetFailed, "Printer");
        for (int c = 0; c < kPrinterPageCheckCount; ++c) {
            const std::string checkPath = path + "\\" + PrinterCheckCatalogue[c].name;
            // When a check key cannot be created, this printer's remaining checks are skipped. The
            // next printer is still written.
            if (kvPXREG_CreateKey(checkPath.c_str()) != 1) {
                LogWarning(kFunction, 1, kCreateFailed, checkPath);
                break;
            }
            HKEY key = nullptr;
            if (kvPXREG_OpenKey(checkPath.c_str(), KEY_WRITE, &key) != 0) continue;
            const PrinterCheckSettings& s = record.checks[size_t(c)];
            // Each write failure is only logged, so a single bad value does not stop the other
            // values from being written.
            auto check = [&](int rc, const char* name) {
                if (rc != 0) LogWarning(kFunction, 0, kSetFailed, name);
            };
            check(kvPXREG_WriteKeyDword(key, "ActionToTake", s.ActionToTake), "ActionToTake");
            check(kvPXREG_WriteKeyDword(key, "AlertLevel", s.AlertLevel), "AlertLevel");
            check(kvPXREG_WriteKeyBool(key, "Enabled", s.Enabled ? 1 : 0), "Enabled");
            check(kvPXREG_WriteKeyBool(key, "NotifyOwner", s.NotifyOwner ? 1 : 0), "NotifyOwner");
            check(kvPXREG_WriteKeyBool(key, "IncludePaused", s.IncludePaused ? 1 : 0), "IncludePaused");
            check(kvPXREG_WriteKeyString(key, "Command", s.Command.c_str()), "Command");
            check(kvPXREG_WriteKeyDword(key, "CountBeforeAction", s.CountBeforeAction), "CountBeforeAction");
            check(kvPXREG_WriteKeyDword(key, "NonNotificationPeriod", s.NonNotificationPeriod),
                  "NonNotificationPeriod");
            check(kvPXREG_WriteKeyDword(key, "Threshold", s.Threshold), "Threshold");
            kvPXREG_CloseKey(key);
        }
    }
}

// The context is not used: this page takes everything it needs from the registry and the spooler.
std::unique_ptr<CMonitorPage> MakePrinterPage(const SheetContext& /*context*/) {
    return std::make_unique<CMonitorPrintersPage>();
}
