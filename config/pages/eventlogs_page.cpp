/*
 * Backs the Event Logs and Log Files page. It loads every numbered check key under LOGS into
 * entries_ and lists each record with its check box. The person adds, edits and removes checks
 * through CAddEditLogPage. Each list item's data is the index of its record in entries_, so
 * EntryOf, ShowEntry, SaveEntry and SetEntryEnabled all reach the record through the item, and
 * removing an item leaves its record in the vector. The page's own controls show only the
 * response, alert level and command of the selected check; every other field changes through the
 * dialog.
 */
#include "config/pages/eventlogs_page.h"

#include <strings.h>

#include <string>

#include "config/dialogs/kvpx_utl.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "common/names.h"

using namespace framework;
using namespace eventlogsids;

namespace {

// Module name passed with every log line this file writes.
constexpr const char* kModule = "kvPXUlvarCfg";
constexpr const char* kNoSelection = "No items are selected";
// Value-name prefixes of the phrase lists; the n-th phrase is stored under the prefix followed by
// n, counting from 1, e.g. KeyWordInclude1, KeyWordInclude2.
constexpr const char* kIncludePrefix = "KeyWordInclude";
constexpr const char* kExcludePrefix = "KeyWordExclude";

// Layout of the page: the check list with Add, Edit and Remove under it, then the alerting
// controls (response, command, alert level) that show the selected check's values.
DialogTemplate PageTemplate() {
    return {kEventLogsTemplateId,
            "Event Logs/Files",
            480,
            444,
            {{Kind::Static,
              IDC_STATIC,
              "These options allow you to monitor Event Logs or text-based log files on the local server ...",
              {8, 6, 464, 32}},
             {Kind::GroupBox, IDC_STATIC, "Monitor Event Logs && Log Files", {8, 42, 464, 226}},
             {Kind::Static,
              IDC_STATIC,
              "The following logs are currently being monitored ...",
              {16, 60, 448, 16}},
             {Kind::ListView, kList, "", {16, 80, 448, 146}, kNoHeader},
             {Kind::Button, kAdd, "Add ...", {212, 234, 80, 23}},
             {Kind::Button, kEdit, "Edit ...", {298, 234, 80, 23}},
             {Kind::Button, kRemove, "Remove", {384, 234, 80, 23}},
             {Kind::GroupBox, IDC_STATIC, "Alerting", {8, 276, 464, 116}},
             {Kind::Static, IDC_STATIC, "Response to run : ", {16, 298, 200, 16}},
             {Kind::DropDownList, cfgids::kResponse, "", {220, 294, 244, 24}},
             {Kind::Static, IDC_STATIC, "Command : ", {16, 328, 90, 16}},
             {Kind::Edit, cfgids::kCommand, "", {110, 326, 354, 22}},
             {Kind::Static, IDC_STATIC, "Treat alerts as : ", {16, 358, 200, 16}},
             {Kind::DropDownList, cfgids::kAlertLevel, "", {220, 354, 244, 24}},
             {Kind::Static,
              IDC_STATIC,
              "Errors written to these files are detected automatically - no time interval is required ",
              {8, 404, 464, 32}}}};
}

// Registry path of the n-th check, e.g. n = 3 gives the current-version key followed by
// \LOGS\Log3.
std::string EntryKeyOf(int n) {
    return std::string(kCurrentVersionKey) + "\\LOGS\\Log" + std::to_string(n);
}

// Writes a log line of two strings, the message and the item it concerns; showUser is passed
// through as the second argument of kvPXLog_Write.
void Log(int level, const char* function, int showUser, const char* text, const std::string& what) {
    kvPXLog_Write(level, showUser, 0, kModule, function, "ss", text, what.c_str());
}

// Reads a string value into a fixed buffer of kLogTextBufferSize bytes; a larger requested size is
// cut down to that buffer, so no caller can make the read pass its end. Any failed read, a missing
// value included, gives an empty string.
std::string ReadText(HKEY key, const char* name, size_t bufferSize) {
    char buffer[kLogTextBufferSize] = "";
    if (bufferSize > sizeof buffer) bufferSize = sizeof buffer;
    if (kvPXREG_ReadKeyString(key, name, buffer, DWORD(bufferSize)) != 0) return "";
    return buffer;
}

}  // namespace

// m_CheckListId tells the base page which list holds the checks; the list's item-changing and
// item-changed notifications go to the base handlers, which show, store and enable entries through
// the overrides below.
CMonitorEventLogsPage::CMonitorEventLogsPage() : CMonitorPage(PageTemplate(), "#EventLogsAndUlvarLogFile") {
    m_CheckListId = kList;
    BindItemChanging(kList, [this](const ItemChange& c) { return OnCheckListItemChanging(c); });
    BindItemChanged(kList, [this](const ItemChange& c) { OnCheckListItemChanged(c); });
    BindDblClk(kList, [this] { OnEditlog(); });
    BindSelChange(cfgids::kResponse, [this] { OnSelchangeResponse(); });
    BindSelChange(cfgids::kAlertLevel, [this] { MarkModifiedIfLoaded(); });
    BindChange(cfgids::kCommand, [this] { MarkModifiedIfLoaded(); });
    BindClicked(kAdd, [this] { OnAdd(); });
    BindClicked(kEdit, [this] { OnEditlog(); });
    BindClicked(kRemove, [this] { OnDelete(); });
}

bool CMonitorEventLogsPage::OnInitDialog() {
    CMonitorPage::OnInitDialog();
    FillActionCombo(&GetCombo(cfgids::kResponse));
    GetCombo(cfgids::kResponse).SetCurSel(0);
    FillAlertLevelCombo(&GetCombo(cfgids::kAlertLevel));
    GetCombo(cfgids::kAlertLevel).SetCurSel(0);
    LimitDlgItemText(0, this, cfgids::kCommand, kCommandFieldSize);

    ListView& list = GetListView(kList);
    list.InsertColumn(0, "", 300);
    list.SetExtendedStyle(kCheckBoxes | kFullRowSelect | kSingleSelection);
    // Loading inserts each record at the top, so with Log1, Log2 and Log3 stored the list reads
    // Log3, Log2, Log1 and item 0 is the highest-numbered check.
    GetCustomCountersFromREG();
    if (list.GetItemCount() > 0) {
        // Shows item 0 through the list's notifications (the page is not loaded yet).
        list.SetItemState(0, kSelected | kFocused, kSelected | kFocused);
    } else {
        // With no checks listed, the alerting controls and the Edit and Remove buttons stay off
        // until OnAdd lists the first one.
        EnableEntryControls(false);
        EnableItem(kRemove, false);
        EnableItem(kEdit, false);
    }
    // Set only after the list is filled and item 0 selected, so handlers that call
    // MarkModifiedIfLoaded during that work find the page not yet loaded.
    m_Loaded = 1;
    return true;
}

// The item's data is an index into entries_; at() throws std::out_of_range rather than reading
// past the vector if an item carries a bad index.
const CLogEntry& CMonitorEventLogsPage::EntryOf(int item) const {
    return entries_.at(size_t(GetListView(kList).GetItemData(item)));
}

void CMonitorEventLogsPage::EnableEntryControls(bool enable) {
    EnableAllControls(enable);
}

void CMonitorEventLogsPage::ShowEntry(int item) {
    const CLogEntry& e = EntryOf(item);
    // The response combo's selection index is the stored ActionToTake itself.
    GetCombo(cfgids::kResponse).SetCurSel(e.ActionToTake);
    ShowAlertLevel(e.AlertLevel);
    SetDlgItemText(cfgids::kCommand, e.Command);
}

// Counterpart of ShowEntry: stores the same three alerting controls back into the item's record.
void CMonitorEventLogsPage::SaveEntry(int item) {
    CLogEntry& e = entries_.at(size_t(GetListView(kList).GetItemData(item)));
    e.Command = GetDlgItemText(cfgids::kCommand);
    e.ActionToTake = GetCombo(cfgids::kResponse).GetCurSel();
    e.AlertLevel = ReadAlertLevel();
}

void CMonitorEventLogsPage::SetEntryEnabled(int item, bool enabled) {
    entries_.at(size_t(GetListView(kList).GetItemData(item))).Enabled = enabled;
}

// Refuses to leave the page while the shown entry fails validation; otherwise stores the shown
// controls into the selected record so they are kept when the page is applied.
bool CMonitorEventLogsPage::OnKillActive() {
    if (!ValidateShownEntry()) return false;
    int selected = GetListView(kList).GetSelectedItem();
    if (selected >= 0)
        SaveEntry(selected);
    else
        kvPXLog_Write(KVPXLOG_INFORMATION, 0, 0, kModule, "CMonitorEventLogsPage::OnKillActive", "s",
                      "No Item is selected.");
    return true;
}

// Case-insensitive linear scan of the names in column 0, e.g. "System" matches an item named
// "SYSTEM".
int CMonitorEventLogsPage::OnFindName(const std::string& name) const {
    const ListView& list = GetListView(kList);
    for (int i = 0; i < list.GetItemCount(); ++i)
        if (strcasecmp(list.GetItemText(i, 0).c_str(), name.c_str()) == 0) return 1;
    return 0;
}

void CMonitorEventLogsPage::SetItemBox(int item, bool enabled) {
    ListView& list = GetListView(kList);
    // Through "no image" first, so that the page's own handler does not take it for a person's tick.
    list.SetItemState(item, 0, kStateImageMask);
    // State image 2 shows a ticked box and 1 an empty one, the list view's check-box convention.
    list.SetItemState(item, StateImage(enabled ? 2 : 1), kStateImageMask);
}

void CMonitorEventLogsPage::OnAdd() {
    CAddEditLogPage dialog;
    dialog.m_Owner = this;
    if (dialog.DoModal() != IDOK) return;
    // Command, ActionToTake and AlertLevel are not in the dialog and keep their CLogEntry
    // defaults; a new check always starts enabled.
    CLogEntry e;
    e.File = dialog.m_File;
    e.Name = dialog.m_Name;
    e.Source = dialog.m_Source;
    e.EventID = dialog.m_EventID;
    e.And = dialog.m_And;
    e.EventTypeIndex = dialog.m_EventTypeIndex;
    e.LogType = dialog.m_LogType;
    e.Include = dialog.m_Include;
    e.Exclude = dialog.m_Exclude;
    e.Enabled = true;
    // The new record's index is entries_.size() - 1, which becomes the item's data below.
    entries_.push_back(e);
    // Resetting the response list while a check is shown would store "No Response - Alert Only" into
    // that check when the new one takes the selection: the controls are reset only when none is listed.
    ListView& list = GetListView(kList);
    if (list.GetItemCount() == 0) EnableEntryControls(true);
    EnableItem(kRemove, true);
    EnableItem(kEdit, true);

    // Appended at the bottom, unlike loading, which inserts at the top.
    int item = list.InsertItem(list.GetItemCount(), e.Name);
    GotoDlgCtrl(kList);
    list.SetItemData(item, intptr_t(entries_.size() - 1));
    SetItemBox(item, true);
    // Selecting the item raises the list's notifications, which show the new check in the alerting
    // controls.
    list.SetItemState(item, kSelected | kFocused, kSelected | kFocused);
    list.EnsureVisible(item);
    MarkModified();
}

// Copies the selected record into the dialog and, only on OK, copies the dialog's fields back;
// Command, ActionToTake, AlertLevel and Enabled are not part of the dialog and stay as they are.
void CMonitorEventLogsPage::OnEditlog() {
    ListView& list = GetListView(kList);
    const int selected = list.GetSelectedItem();
    if (selected < 0) {
        kvPXLog_Write(KVPXLOG_INFORMATION, 1, 0, kModule, "CMonitorEventLogsPage::OnEditlog", "s",
                      kNoSelection);
        return;
    }
    CLogEntry& e = entries_.at(size_t(list.GetItemData(selected)));
    CAddEditLogPage dialog;
    dialog.m_Name = e.Name;
    dialog.m_File = e.File;
    dialog.m_LogType = e.LogType;
    dialog.m_Source = e.Source;
    dialog.m_EventID = e.EventID;
    dialog.m_And = e.And;
    dialog.m_EventTypeIndex = e.EventTypeIndex;
    dialog.m_Include = e.Include;
    dialog.m_Exclude = e.Exclude;
    dialog.m_Owner = this;
    if (dialog.DoModal() != IDOK) return;
    e.File = dialog.m_File;
    e.Name = dialog.m_Name;
    e.Source = dialog.m_Source;
    e.EventID = dialog.m_EventID;
    e.EventTypeIndex = dialog.m_EventTypeIndex;
    e.And = dialog.m_And;
    e.LogType = dialog.m_LogType;
    e.Include = dialog.m_Include;
    e.Exclude = dialog.m_Exclude;
    // The name may have changed, so the item's text is refreshed.
    list.SetItemText(selected, 0, e.Name);
    // A dialog closed with OK but with nothing changed leaves the page unmodified.
    if (dialog.m_Changed) MarkModifiedIfLoaded();
}

// Removes only the list item; its record stays in entries_ and is not written, since saving walks
// the list.
void CMonitorEventLogsPage::OnDelete() {
    ListView& list = GetListView(kList);
    const int selected = list.GetSelectedItem();
    if (selected < 0) {
        kvPXLog_Write(KVPXLOG_INFORMATION, 1, 0, kModule, "CMonitorEventLogsPage::OnDelete", "s",
                      kNoSelection);
        return;
    }
    list.DeleteItem(selected);
    const int count = list.GetItemCount();
    if (count > 0) {
        // The selection moves to the item that took the removed one's place, or to the new last
        // item: with three items, removing index 2 leaves two and selects index 1.
        list.SetItemState(selected < count ? selected : count - 1, kSelected | kFocused,
                          kSelected | kFocused);
    } else {
        EnableItem(kRemove, false);
        EnableItem(kEdit, false);
        EnableEntryControls(false);
    }
    MarkModifiedIfLoaded();
}

// ---- registry ----

void CMonitorEventLogsPage::GetWordListFromREG(const std::string& keyPath, std::vector<std::string>& phrases,
                                               const char* prefix) {
    HKEY key = nullptr;
    if (kvPXREG_OpenKey(keyPath.c_str(), KEY_READ, &key) != 0) {
        Log(KVPXLOG_WARNING, "CMonitorEventLogsPage::GetWordListFromREG", 0,
            "Warning: Unable to open the registry key", keyPath);
        return;
    }
    // Appends the values named prefix1, prefix2, ... until the first one that cannot be read, so a
    // gap ends the list: with KeyWordInclude1 and KeyWordInclude3 stored, only the first is
    // loaded. A key that cannot be opened adds nothing.
    for (int n = 1;; ++n) {
        char phrase[kPhraseBufferSize] = "";
        const std::string name = prefix + std::to_string(n);
        if (kvPXREG_ReadKeyString(key, name.c_str(), phrase, sizeof phrase) != 0) break;
        phrases.push_back(phrase);
    }
    kvPXREG_CloseKey(key);
}

// Reads checks Log1, Log2, ... until a key has no readable Enabled value; that value alone decides
// whether a check exists, and any other missing value leaves the CLogEntry default.
void CMonitorEventLogsPage::GetCustomCountersFromREG() {
    ListView& list = GetListView(kList);
    for (int n = 1;; ++n) {
        const std::string path = EntryKeyOf(n);
        BOOL enabled = 0;
        if (kvPXREG_ReadBool(path.c_str(), "Enabled", &enabled, nullptr) != 0) break;
        CLogEntry e;
        e.Enabled = enabled != 0;
        HKEY key = nullptr;
        if (kvPXREG_OpenKey(path.c_str(), KEY_READ, &key) == 0) {
            BOOL andFlag = 0;
            if (kvPXREG_ReadKeyBool(key, "And", &andFlag) == 0) e.And = andFlag != 0;
            e.File = ReadText(key, "File", kLogTextBufferSize);
            e.Name = ReadText(key, "Name", kLogTextBufferSize);
            e.Command = ReadText(key, "Command", kLogTextBufferSize);
            e.Source = ReadText(key, "Source", kLogTextBufferSize);
            e.EventID = ReadText(key, "EventID", kLogTextBufferSize);
            DWORD value = 0;
            // EventType is stored as index + 1, so a stored 3 gives index 2, and both a stored 0
            // and a missing value give -1.
            e.EventTypeIndex = kvPXREG_ReadKeyDword(key, "EventType", &value) == 0 ? int(value) - 1 : -1;
            if (kvPXREG_ReadKeyDword(key, "ActionToTake", &value) == 0) e.ActionToTake = int(value);
            if (kvPXREG_ReadKeyDword(key, "AlertLevel", &value) == 0) e.AlertLevel = value;
            if (kvPXREG_ReadKeyDword(key, "LogType", &value) == 0) e.LogType = int(value);
            kvPXREG_CloseKey(key);
        }
        GetWordListFromREG(path, e.Exclude, kExcludePrefix);
        GetWordListFromREG(path, e.Include, kIncludePrefix);
        entries_.push_back(e);
        // Each record goes to the top of the list with its record index as item data, so list
        // positions and record indexes run in opposite orders.
        int item = list.InsertItem(0, e.Name);
        list.SetItemData(item, intptr_t(entries_.size() - 1));
        SetItemBox(item, e.Enabled);
    }
}

// Writes phrases as prefix1, prefix2, ... in vector order. A key that cannot be opened for writing
// is created and opened again, and either failure writes nothing. A failed value ends the loop, so
// later phrases are not written.
void CMonitorEventLogsPage::SetWordListInREG(const std::string& keyPath,
                                             const std::vector<std::string>& phrases, const char* prefix) {
    static const char* const kFunction = "CMonitorEventLogsPage::SetWordListInREG";
    HKEY key = nullptr;
    if (kvPXREG_OpenKey(keyPath.c_str(), KEY_WRITE, &key) != 0) {
        Log(KVPXLOG_WARNING, kFunction, 0, "Warning: Unable to open the registry key", keyPath);
        if (kvPXREG_CreateKey(keyPath.c_str()) != 1) {
            Log(KVPXLOG_WARNING, kFunction, 1, "Warning: Unable to create the registry key ", keyPath);
            return;
        }
        if (kvPXREG_OpenKey(keyPath.c_str(), KEY_WRITE, &key) != 0) {
            Log(KVPXLOG_WARNING, kFunction, 1, "Warning: Unable to open the registry key", keyPath);
            return;
        }
    }
    int n = 0;
    for (const std::string& phrase : phrases) {
        const std::string name = prefix + std::to_string(++n);
        if (kvPXREG_WriteKeyString(key, name.c_str(), phrase.c_str()) != 0) {
            Log(KVPXLOG_WARNING, kFunction, 0, "Warning: Unable to create a value ", name);
            break;
        }
    }
    kvPXREG_CloseKey(key);
}

// Numbers the checks in list order from Log1, so the stored order becomes the list order. A check
// key that cannot be opened is created first; if that fails, this check and every later one is
// skipped.
void CMonitorEventLogsPage::SetCustomSettingsInREG() {
    static const char* const kFunction = "CMonitorEventLogsPage::SetCustomSettingsInREG";
    ListView& list = GetListView(kList);
    for (int item = 0; item < list.GetItemCount(); ++item) {
        const CLogEntry& e = EntryOf(item);
        const std::string path = EntryKeyOf(item + 1);
        HKEY key = nullptr;
        if (kvPXREG_OpenKey(path.c_str(), KEY_WRITE, &key) == 0) {
            kvPXREG_CloseKey(key);
        } else if (kvPXREG_CreateKey(path.c_str()) != 1) {
            Log(KVPXLOG_WARNING, kFunction, 1, "Warning: Unable to create the registry key ", path);
            return;
        }
        // A failed value is logged, and the remaining values are still written.
        auto check = [&](int rc, const char* name) {
            if (rc != 0)
                Log(KVPXLOG_WARNING, kFunction, 0, "Warning: Unable to Set the registry value - ", name);
        };
        const char* at = path.c_str();
        check(kvPXREG_WriteBool(at, "Enabled", e.Enabled ? 1 : 0), "Enabled");
        check(kvPXREG_WriteDword(at, "LogType", DWORD(e.LogType)), "LogType");
        check(kvPXREG_WriteDword(at, "AlertLevel", e.AlertLevel), "AlertLevel");
        check(kvPXREG_WriteDword(at, "ActionToTake", DWORD(e.ActionToTake)), "ActionToTake");
        check(kvPXREG_WriteString(at, "File", e.File.c_str()), "File");
        check(kvPXREG_WriteString(at, "Name", e.Name.c_str()), "Name");
        check(kvPXREG_WriteString(at, "Command", e.Command.c_str()), "Command");
        check(kvPXREG_WriteString(at, "Source", e.Source.c_str()), "Source");
        check(kvPXREG_WriteString(at, "EventID", e.EventID.c_str()), "EventID");
        // Stores index + 1, so "none" (-1) becomes 0.
        check(kvPXREG_WriteDword(at, "EventType", DWORD(e.EventTypeIndex + 1)), "EventType");
        check(kvPXREG_WriteBool(at, "And", e.And ? 1 : 0), "And");
        SetWordListInREG(path, e.Include, kIncludePrefix);
        SetWordListInREG(path, e.Exclude, kExcludePrefix);
    }
}

// Deletes the whole LOGS subtree before writing, so checks and phrases no longer listed leave
// nothing behind; the two calls must stay in this order.
void CMonitorEventLogsPage::SaveSettings() {
    kvPXREG_DeleteKeyTree(kCurrentVersionKey, "LOGS", 0);
    SetCustomSettingsInREG();
}

// This page makes no use of the sheet context.
std::unique_ptr<CMonitorPage> MakeEventLogsPage(const SheetContext& /*context*/) {
    return std::make_unique<CMonitorEventLogsPage>();
}
