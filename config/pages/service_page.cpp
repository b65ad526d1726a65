/*
 * Runs the Service Monitoring page, whose check list holds the fourteen built-in service checks
 * followed by custom services picked in the CAddServices dialog. OnInitDialog loads each built-in
 * check from the current-version key's Ulvar\<title> subkey, and each custom one from
 * CustomServices\Service<n>, into rows_ and custom_. List items below kServicePageCatalogueSize
 * map to rows_ by position; later items carry their custom_ index as item data, and CheckOf
 * resolves either kind. Selecting an item drives ShowEntry and SaveEntry between the record and
 * the edit fields. SaveSettings writes the built-in rows, UlvarInterval and then the whole custom
 * list.
 */
#include "config/pages/service_page.h"

#include <string>

#include "config/app/config_app.h"
#include "config/dialogs/kvpx_utl.h"
#include "config/pages/interval_field.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/service_manager.h"
#include "common/names.h"

using namespace framework;
using namespace servicepage;

const char* const ServicePageCatalogue[kServicePageCatalogueSize] = {
    "Ensure Alerter service is running",
    "Ensure Distributed File System (DFS) service is running",
    "Ensure File Replication System service is running",
    "Ensure Event Log service is running",
    "Ensure Print Spooler service is running",
    "Ensure Windows Time service is running",
    "Ensure Removable Storage service is running",
    "Ensure Task Scheduler service is running",
    "Ensure DTC service is running",
    "Ensure Indexing service is running",
    "Ensure Messenger service is running",
    "Ensure Security Accounts Manager (SAM) service is running",
    "Ensure UPS service is running",
    "Ensure WMI service is running",
};

namespace {

constexpr const char* kModule = "kvPXUlvarCfg";
// Template identifiers of the page and of the Add dialog, passed with the control layouts to the
// dialog framework.
constexpr int kTemplateId = 142, kAddServicesTemplateId = 157;
// Buffer sizes (NUL included) of the fields: command, names 255 characters; numbers 8; interval 4.
constexpr int kTextBufferSize = int(kServiceTextLimit) + 1;
constexpr int kNumberFieldSize = 9, kIntervalFieldSize = 5;

// The page's controls: the check list, the edit group for the selected check, the Add and Remove
// buttons for custom services, and the interval field.
DialogTemplate PageTemplate() {
    return {kTemplateId,
            "Service Monitoring",
            480,
            444,
            {{Kind::Static,
              IDC_STATIC,
              "These options allow you to monitor key critical aspects of your local Server ...",
              {8, 6, 464, 16}},
             {Kind::Static,
              IDC_STATIC,
              "Please select the services you wish to monitor. To set actions, select the appropriate entry "
              "from the list ...",
              {8, 26, 464, 32}},
             {Kind::GroupBox, IDC_STATIC, "Monitor Key Services", {8, 60, 464, 150}},
             {Kind::ListView, kList, "", {16, 78, 448, 124}, kNoHeader},
             {Kind::GroupBox, IDC_STATIC, "View/Edit Value", {8, 216, 464, 160}},
             {Kind::Static, IDC_STATIC, "Respond after this no. errors : ", {16, 238, 220, 16}},
             {Kind::Edit, cfgids::kCountBeforeAction, "", {240, 236, 70, 22}, kDigitsOnly},
             {Kind::Static, IDC_STATIC, "Response to run : ", {16, 266, 220, 16}},
             {Kind::DropDownList, cfgids::kResponse, "", {240, 262, 224, 24}},
             {Kind::Static, IDC_STATIC, "Command : ", {16, 294, 90, 16}},
             {Kind::Edit, cfgids::kCommand, "", {110, 292, 354, 22}},
             {Kind::Static, IDC_STATIC, "After response, re-check in (mins) : ", {16, 322, 220, 16}},
             {Kind::Edit, kRecheck, "", {240, 320, 70, 22}, kDigitsOnly},
             {Kind::Static, IDC_STATIC, "Treat as : ", {16, 350, 220, 16}},
             {Kind::DropDownList, cfgids::kAlertLevel, "", {240, 346, 224, 24}},
             {Kind::Static, IDC_STATIC, "Customise services being monitored ...", {16, 388, 250, 16}},
             {Kind::Button, kAdd, "Add ...", {300, 384, 80, 23}},
             {Kind::Button, kRemove, "Remove", {386, 384, 80, 23}},
             {Kind::Static, IDC_STATIC, "Perform above checks every ", {16, 418, 180, 16}},
             {Kind::Edit, kInterval, "", {200, 416, 50, 22}, kDigitsOnly},
             {Kind::Static, IDC_STATIC, "minutes (0 disables all)", {256, 418, 200, 16}}}};
}

DialogTemplate AddServicesTemplate() {
    return {kAddServicesTemplateId,
            "Add a Windows Service to Monitor",
            0,
            0,
            {{Kind::Static,
              IDC_STATIC,
              "This window allows you to add a local Windows Service. To monitor one or more services "
              "listed, please select them from the list below ...",
              {10, 10, 400, 32}},
             {Kind::GroupBox, IDC_STATIC, "Windows Services", {10, 48, 400, 224}},
             {Kind::Static, IDC_STATIC, "Available Windows Services ...", {20, 68, 300, 16}},
             {Kind::ListBox, kServicesList, "", {20, 88, 380, 174}, kMultiSelect | kVScroll},
             {Kind::Button, IDOK, "OK", {173, 282, 75, 23}, kDefaultButton | kDisabled},
             {Kind::Button, IDCANCEL, "Cancel", {254, 282, 75, 23}},
             {Kind::Button, IDHELP, "Help", {335, 282, 75, 23}}}};
}

// The built-in check's displayed title is its key name, so shortening a title in the constructor
// also changes the key it reads and writes.
std::string UlvarKeyOf(const std::string& title) {
    return std::string(kCurrentVersionKey) + "\\Ulvar\\" + title;
}

// Custom services are numbered from 1, e.g. n = 2 gives "...\CustomServices\Service2".
std::string CustomKeyOf(int n) {
    return std::string(kCurrentVersionKey) + "\\CustomServices\\Service" + std::to_string(n);
}

// Writes a warning to the log with two string arguments; showUser is passed through unchanged.
void Log(const char* function, int showUser, const char* text, const std::string& what) {
    kvPXLog_Write(KVPXLOG_WARNING, showUser, 0, kModule, function, "ss", text, what.c_str());
}

// Reads at most kServiceTextLimit characters; any failed read gives an empty string rather than an
// error.
std::string ReadText(const std::string& key, const char* name) {
    char buffer[kTextBufferSize] = "";
    if (kvPXREG_ReadString(key.c_str(), name, buffer, sizeof buffer, nullptr) != 0) return "";
    return buffer;
}

}  // namespace

// ---- CAddServices ----

CAddServices::CAddServices() : Dialog(AddServicesTemplate()) {
    // The OK button follows the selection, and a double-click accepts whatever is selected at that
    // moment.
    BindSelChange(kServicesList, [this] { OnSelchangeList(); });
    BindDblClk(kServicesList, [this] { OnOK(); });
    BindClicked(IDHELP, [this] { OnHelp(); });
}

bool CAddServices::OnInitDialog() {
    Dialog::OnInitDialog();
    GetServices();
    // OK stays off until the user selects at least one service.
    EnableItem(IDOK, false);
    return true;
}

void CAddServices::GetServices() {
    services_.clear();
    std::string machine = ConfiguredServerName();
    // A bare server name gets a leading "\\"; an empty name and one that already has the prefix
    // are passed as they are.
    if (!machine.empty() && machine.rfind("\\\\", 0) != 0) machine = "\\\\" + machine;
    platform::ScHandle manager = platform::OpenSCManager(machine, platform::kScManagerEnumerateService);
    // If the service manager cannot be opened, the list stays empty and nothing can be chosen.
    if (!manager) return;
    std::vector<platform::ServiceEntry> entries;
    if (platform::EnumServicesStatus(manager, &entries)) {
        ListBox& list = GetListBox(kServicesList);
        for (const platform::ServiceEntry& e : entries) {
            const uint32_t win32 = platform::kServiceWin32OwnProcess | platform::kServiceWin32ShareProcess;
            // Only services that run in their own or a shared Win32 process are offered; every
            // other type is skipped.
            if (!(e.status.serviceType & win32)) continue;
            list.AddString(e.displayName);
            // OnOK reads each selected list index as an index into services_, so the list and
            // services_ are filled in step.
            services_.emplace_back(e.displayName, e.serviceName);
        }
    }
    platform::CloseServiceHandle(manager);
}

void CAddServices::OnSelchangeList() {
    EnableItem(IDOK, GetListBox(kServicesList).GetSelCount() > 0);
}

void CAddServices::OnOK() {
    chosen_.clear();
    for (int index : GetListBox(kServicesList).GetSelItems())
        if (index >= 0 && size_t(index) < services_.size()) chosen_.push_back(services_[size_t(index)]);
    EndDialog(IDOK);
}

void CAddServices::OnHelp() {
    kvPXUTL_LaunchHelpFile(nullptr, "#AddingCustomServices", 1);
}

// ---- CMonitorCustom ----

CMonitorCustom::CMonitorCustom() : CMonitorPage(PageTemplate(), "#UlvarServiceMonitoring") {
    // Tells the base page which list holds the checks; the item-changing and item-changed handlers
    // route selection and tick changes through it.
    m_CheckListId = kList;
    BindItemChanging(kList, [this](const ItemChange& c) { return OnCheckListItemChanging(c); });
    BindItemChanged(kList, [this](const ItemChange& c) { OnCheckListItemChanged(c); });
    BindSelChange(cfgids::kResponse, [this] { OnSelchangeResponse(); });
    BindSelChange(cfgids::kAlertLevel, [this] { MarkModifiedIfLoaded(); });
    for (int id : {cfgids::kCountBeforeAction, cfgids::kCommand, kRecheck, kInterval})
        BindChange(id, [this] { MarkModifiedIfLoaded(); });
    BindClicked(kAdd, [this] { OnAdd(); });
    BindClicked(kRemove, [this] { OnDelete(); });
    // One record per catalogue title, in catalogue order, so rows_[i] belongs to list item i.
    for (const char* title : ServicePageCatalogue) {
        ServicePageCheck row;
        // Truncated to kServiceTitleLimit, which also bounds the registry key name built from the
        // title.
        row.title = std::string(title).substr(0, kServiceTitleLimit);
        rows_.push_back(row);
    }
}

bool CMonitorCustom::OnInitDialog() {
    CMonitorPage::OnInitDialog();
    // The limits are buffer sizes with the NUL included, e.g. 9 allows eight digits.
    LimitDlgItemText(0, this, cfgids::kCountBeforeAction, kNumberFieldSize);
    LimitDlgItemText(0, this, cfgids::kCommand, kCommandFieldSize);
    LimitDlgItemText(0, this, kRecheck, kNumberFieldSize);
    LimitDlgItemText(0, this, kInterval, kIntervalFieldSize);

    FillServiceActionCombo(&GetCombo(cfgids::kResponse));
    GetCombo(cfgids::kResponse).SetCurSel(0);
    FillAlertLevelCombo(&GetCombo(cfgids::kAlertLevel));
    GetCombo(cfgids::kAlertLevel).SetCurSel(0);

    ListView& list = GetListView(kList);
    list.InsertColumn(0, "", 350);
    list.SetExtendedStyle(kCheckBoxes | kFullRowSelect | kSingleSelection);
    for (int i = 0; i < kServicePageCatalogueSize; ++i) {
        list.InsertItem(i, rows_[size_t(i)].title);
        // Each row is read from its key before its tick is set, so the tick shows the stored
        // Enabled value.
        GetValuesFromREG(rows_[size_t(i)]);
        list.SetCheck(i, rows_[size_t(i)].Enabled);
    }
    // Shows item 0 through the list's notifications (the page is not loaded yet).
    list.SetItemState(0, kSelected | kFocused, kSelected | kFocused);
    EnableItem(kRemove, false);

    // A missing or unreadable interval is shown as 0 and logged without alerting the user.
    DWORD interval = 0;
    if (kvPXREG_ReadDword(kCurrentVersionKey, "UlvarInterval", &interval, nullptr) != 0) {
        interval = 0;
        Log("CMonitorCustom::OnInitDialog", 0, "Warning: Unable to fetch the registry value - ",
            "UlvarInterval");
    }
    // Custom items are appended after every built-in one, which keeps the index split used by
    // CheckOf and the Remove button.
    GetCustomCountersFromREG();
    SetDlgItemText(kInterval, std::to_string(interval));
    // Set last: the edit and combo handlers call MarkModifiedIfLoaded, and the values filled in
    // above should not count as edits.
    m_Loaded = 1;
    return true;
}

bool CMonitorCustom::ResponseTakesCommand(int response) const {
    // "Restart the Service" (5) restarts the watched service itself: it needs no command.
    return response == 3 || response == 4;
}

// Built-in items index rows_ directly; custom items look up the custom_ index stored with the
// item, so deleting a list item never shifts custom_. at() throws if an index is out of range.
const ServicePageCheck& CMonitorCustom::CheckOf(int item) const {
    if (item < kServicePageCatalogueSize) return rows_.at(size_t(item));
    return custom_.at(size_t(GetListView(kList).GetItemData(item)));
}

// Shares CheckOf's lookup; the record it returns lives in the page's own rows_ or custom_.
ServicePageCheck& CMonitorCustom::MutableCheckOf(int item) {
    return const_cast<ServicePageCheck&>(CheckOf(item));
}

void CMonitorCustom::ShowEntry(int item) {
    const ServicePageCheck& c = CheckOf(item);
    GetCombo(cfgids::kResponse).SetCurSel(int(c.ActionToTake));
    ShowAlertLevel(c.AlertLevel);
    ShowCountBeforeAction(c.CountBeforeAction);
    SetDlgItemText(kRecheck, std::to_string(c.NonNotificationPeriod));
    SetDlgItemText(cfgids::kCommand, c.Command);
    // Remove is offered only for custom items; built-in checks cannot be removed.
    EnableItem(kRemove, item >= kServicePageCatalogueSize);
}

void CMonitorCustom::SaveEntry(int item) {
    ServicePageCheck& c = MutableCheckOf(item);
    // A stored response that the list does not offer stays as it was.
    int response = GetCombo(cfgids::kResponse).GetCurSel();
    if (response >= 0) c.ActionToTake = DWORD(response);
    c.AlertLevel = ReadAlertLevel();
    c.Command = GetDlgItemText(cfgids::kCommand).substr(0, kServiceTextLimit);
    bool ok = false;
    int count = GetDlgItemInt(cfgids::kCountBeforeAction, &ok, true);
    // The field holds one more than the stored count: typing 3 stores 2. A value below 1 or a
    // non-number leaves the stored count unchanged.
    if (ok && count >= 1) c.CountBeforeAction = DWORD(count - 1);
    int recheck = GetDlgItemInt(kRecheck, &ok, true);
    // A recheck field that is not a number stores 0.
    c.NonNotificationPeriod = ok ? DWORD(recheck) : 0;
}

bool CMonitorCustom::ValidateShownEntry() {
    if (!ValidateCurrentEntry()) return false;
    DWORD count = 0;
    // Runs only after the shared validation succeeds; the parsed count itself is not used here.
    return ReadCountBeforeAction(count);
}

void CMonitorCustom::SetEntryEnabled(int item, bool enabled) {
    MutableCheckOf(item).Enabled = enabled;
}

bool CMonitorCustom::OnKillActive() {
    // The interval field is checked before the shown entry; a false return keeps the page active.
    if (!ValidateIntervalField(this, kInterval, 60)) return false;
    return LeaveCheckList();
}

int CMonitorCustom::AppendCustomItem(size_t record) {
    ListView& list = GetListView(kList);
    int item = list.InsertItem(list.GetItemCount(), custom_[record].title);
    // The item data is the record's index in custom_, as CheckOf expects.
    list.SetItemData(item, intptr_t(record));
    // Through "no image" first, so that the page's own handler does not take it for a user's tick.
    list.SetItemState(item, 0, kStateImageMask);
    // Sets the tick to match the record: state image 2 for enabled, 1 for not.
    list.SetItemState(item, StateImage(custom_[record].Enabled ? 2 : 1), kStateImageMask);
    return item;
}

void CMonitorCustom::OnAdd() {
    // Validates before saving, so an invalid count stays on screen for the user to correct instead
    // of being lost when the dialog opens.
    if (!ValidateShownEntry()) return;
    ListView& list = GetListView(kList);
    // The shown entry is saved before the modal dialog, since the selection moves to a new item
    // afterwards.
    if (int selected = list.GetSelectedItem(); selected >= 0) SaveEntry(selected);
    CAddServices dialog;
    // Cancelling, or confirming with no selection, leaves the list and the records untouched.
    if (dialog.DoModal() != IDOK || dialog.Chosen().empty()) return;
    int last = -1;
    // No check is made against services already listed, so choosing one again adds a second item
    // for it.
    for (const auto& [displayName, name] : dialog.Chosen()) {
        ServicePageCheck record;
        record.title = displayName.substr(0, kServiceTextLimit);
        record.name = name.substr(0, kServiceTextLimit);
        record.Enabled = true;
        // New custom services start enabled, with alert level 1 and the other values at the record
        // defaults.
        record.AlertLevel = 1;
        custom_.push_back(record);
        last = AppendCustomItem(custom_.size() - 1);
    }
    // Selecting it saves the shown entry (valid: checked above) and shows the new one.
    list.SetItemState(last, kSelected | kFocused, kSelected | kFocused);
    list.EnsureVisible(last);
    EnableItem(kRemove, list.GetSelectedItem() >= kServicePageCatalogueSize);
    MarkModified();
}

void CMonitorCustom::OnDelete() {
    ListView& list = GetListView(kList);
    int selected = list.GetSelectedItem();
    if (selected < 0) {
        kvPXLog_Write(KVPXLOG_INFORMATION, 1, 0, kModule, "CMonitorCustom::OnDelete", "s",
                      "No items are selected");
        return;
    }
    if (selected < kServicePageCatalogueSize) return;  // built-in checks stay
    // The record stays in custom_, but no item refers to it any more, and SetCustomSettingsInREG
    // writes only listed items, so it is dropped on the next apply.
    list.DeleteItem(selected);
    // Selects the item that took the deleted one's place, or the new last item: deleting item 15
    // of 16 selects item 14.
    int next = selected < list.GetItemCount() ? selected : list.GetItemCount() - 1;
    if (next >= 0) list.SetItemState(next, kSelected | kFocused, kSelected | kFocused);
    MarkModified();
}

// ---- registry ----

void CMonitorCustom::GetValuesFromREG(ServicePageCheck& row) {
    static const char* const kFunction = "CMonitorCustom::GetValuesFromREG";
    const std::string path = UlvarKeyOf(row.title);
    HKEY key = nullptr;
    // If the key cannot be opened, the row keeps its default values and the failure is only
    // logged.
    if (kvPXREG_OpenKey(path.c_str(), KEY_READ, &key) != 0) {
        Log(kFunction, 0, "Warning: Unable to open the registry key", path);
        return;
    }
    // Each value is read on its own; one that fails keeps the row's current value and is logged.
    auto readDword = [&](const char* name, DWORD& out) {
        DWORD value = 0;
        if (kvPXREG_ReadKeyDword(key, name, &value) == 0)
            out = value;
        else
            Log(kFunction, 0, "Warning: Unable to read the registry value - ", name);
    };
    readDword("ActionToTake", row.ActionToTake);
    readDword("AlertLevel", row.AlertLevel);
    BOOL enabled = 0;
    if (kvPXREG_ReadKeyBool(key, "Enabled", &enabled) == 0)
        row.Enabled = enabled != 0;
    else
        Log(kFunction, 0, "Warning: Unable to read the registry value - ", "Enabled");
    char command[kTextBufferSize] = "";
    if (kvPXREG_ReadKeyString(key, "Command", command, sizeof command) == 0)
        row.Command = command;
    else
        Log(kFunction, 0, "Warning: Unable to read the registry value - ", "Command");
    readDword("CountBeforeAction", row.CountBeforeAction);
    readDword("NonNotificationPeriod", row.NonNotificationPeriod);
    kvPXREG_CloseKey(key);
}

void CMonitorCustom::SetWebValuesInREG(const ServicePageCheck& row) {
    static const char* const kFunction = "CMonitorCustom::SetWebValuesInREG";
    const std::string path = UlvarKeyOf(row.title);
    HKEY key = nullptr;
    if (kvPXREG_OpenKey(path.c_str(), KEY_WRITE, &key) != 0) {
        Log(kFunction, 0, "Warning: Unable to open the registry key", path);
        // The key is created only when opening it fails; the create call counts as successful only
        // when it returns 1, and the key is then reopened for writing.
        if (kvPXREG_CreateKey(path.c_str()) != 1) {
            Log(kFunction, 1, "Warning: Unable to create the registry key ", path);
            return;
        }
        if (kvPXREG_OpenKey(path.c_str(), KEY_WRITE, &key) != 0) {
            Log(kFunction, 1, "Warning: Unable to open the registry key", path);
            return;
        }
    }
    // A failed write is logged and the remaining values are still written.
    auto check = [&](int rc, const char* name) {
        if (rc != 0) Log(kFunction, 0, "Warning: Unable to Set the registry value - ", name);
    };
    check(kvPXREG_WriteKeyDword(key, "ActionToTake", row.ActionToTake), "ActionToTake");
    check(kvPXREG_WriteKeyDword(key, "AlertLevel", row.AlertLevel), "AlertLevel");
    check(kvPXREG_WriteKeyBool(key, "Enabled", row.Enabled ? 1 : 0), "Enabled");
    check(kvPXREG_WriteKeyString(key, "Command", row.Command.c_str()), "Command");
    check(kvPXREG_WriteKeyDword(key, "CountBeforeAction", row.CountBeforeAction), "CountBeforeAction");
    check(kvPXREG_WriteKeyDword(key, "NonNotificationPeriod", row.NonNotificationPeriod),
          "NonNotificationPeriod");
    kvPXREG_CloseKey(key);
}

void CMonitorCustom::GetCustomCountersFromREG() {
    // Reads Service1, Service2 and onward, and stops at the first key whose Enabled value cannot
    // be read, so the numbering must have no gaps.
    for (int n = 1;; ++n) {
        const std::string path = CustomKeyOf(n);
        BOOL enabled = 0;
        if (kvPXREG_ReadBool(path.c_str(), "Enabled", &enabled, nullptr) != 0) break;
        ServicePageCheck record;
        record.AlertLevel = 0;  // a zeroed record: a missing value leaves 0
        record.Enabled = enabled != 0;
        // These reads are not checked: a missing value leaves the record's default.
        kvPXREG_ReadDword(path.c_str(), "ActionToTake", &record.ActionToTake, nullptr);
        kvPXREG_ReadDword(path.c_str(), "AlertLevel", &record.AlertLevel, nullptr);
        kvPXREG_ReadDword(path.c_str(), "CountBeforeAction", &record.CountBeforeAction, nullptr);
        kvPXREG_ReadDword(path.c_str(), "NonNotificationPeriod", &record.NonNotificationPeriod, nullptr);
        // Text values come back empty when missing, and are capped at kServiceTextLimit
        // characters.
        record.name = ReadText(path, "Name");
        record.title = ReadText(path, "DisplayName");
        record.Command = ReadText(path, "Command");
        custom_.push_back(record);
        AppendCustomItem(custom_.size() - 1);
    }
}

void CMonitorCustom::SetCustomSettingsInREG() {
    static const char* const kFunction = "CMonitorCustom::SetCustomSettingsInREG";
    // The whole subtree is deleted first, so renumbering from 1 leaves no stale ServiceN keys
    // behind, which GetCustomCountersFromREG would otherwise read back.
    kvPXREG_DeleteKeyTree(kCurrentVersionKey, "CustomServices", 0);
    ListView& list = GetListView(kList);
    int n = 0;
    // Walks the list items rather than custom_, so only services still listed are written, in list
    // order.
    for (int item = kServicePageCatalogueSize; item < list.GetItemCount(); ++item) {
        const ServicePageCheck& c = CheckOf(item);
        const std::string path = CustomKeyOf(++n);
        HKEY key = nullptr;
        // Opening only checks that the key exists; the values are then written by path.
        if (kvPXREG_OpenKey(path.c_str(), KEY_WRITE, &key) == 0) {
            kvPXREG_CloseKey(key);
        } else if (kvPXREG_CreateKey(path.c_str()) != 1) {
            Log(kFunction, 1, "Warning: Unable to create the registry key ", path);
            // Stops writing at the first key that cannot be created; services written before it
            // stay, and later ones are lost.
            return;
        }
        auto check = [&](int rc, const char* name) {
            if (rc != 0) Log(kFunction, 0, "Warning: Unable to Set the registry value - ", name);
        };
        const char* at = path.c_str();
        check(kvPXREG_WriteBool(at, "Enabled", c.Enabled ? 1 : 0), "Enabled");
        check(kvPXREG_WriteDword(at, "ActionToTake", c.ActionToTake), "ActionToTake");
        check(kvPXREG_WriteDword(at, "AlertLevel", c.AlertLevel), "AlertLevel");
        check(kvPXREG_WriteDword(at, "CountBeforeAction", c.CountBeforeAction), "CountBeforeAction");
        check(kvPXREG_WriteDword(at, "NonNotificationPeriod", c.NonNotificationPeriod),
              "NonNotificationPeriod");
        check(kvPXREG_WriteString(at, "Name", c.name.c_str()), "Name");
        check(kvPXREG_WriteString(at, "DisplayName", c.title.c_str()), "DisplayName");
        check(kvPXREG_WriteString(at, "Command", c.Command.c_str()), "Command");
    }
}

void CMonitorCustom::SaveSettings() {
    // All built-in rows are written on each apply, whether edited or not.
    for (const ServicePageCheck& row : rows_) SetWebValuesInREG(row);
    const DWORD interval = DWORD(GetDlgItemInt(kInterval, nullptr, true));
    if (kvPXREG_WriteDword(kCurrentVersionKey, "UlvarInterval", interval) != 0)
        Log("CMonitorCustom::OnOK", 1, "Warning: Unable to Set the registry value - ", "UlvarInterval");
    // Custom services are written last, replacing the whole CustomServices subtree.
    SetCustomSettingsInREG();
}

// The context is not used; the page reads the configured server through ConfiguredServerName
// instead.
std::unique_ptr<CMonitorPage> MakeServicePage(const SheetContext& /*context*/) {
    return std::make_unique<CMonitorCustom>();
}
