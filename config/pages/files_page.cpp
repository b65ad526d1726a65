/*
 * Backs the Files and Directories page. It loads each numbered file check from the registry into
 * records_ and lists it with its name, check-type text and check box. The person adds, copies,
 * edits and removes checks. A list item's data is the index of its record in records_, and
 * removing an item leaves that record unseen. The controls below the list show the selected
 * record's schedule, response, re-check period, command and alert level through ShowEntry and
 * store them back through SaveEntry, while CAddFileDlg edits the rest through FillDialog and
 * TakeDialog. Applying deletes the checks key tree, rewrites one key per listed item in list
 * order, and then writes the default interval.
 */
#include "config/pages/files_page.h"

#include <algorithm>
#include <climits>

#include "common/names.h"
#include "common/settings_schema.h"
#include "config/dialogs/kvpx_utl.h"
#include "config/pages/add_file_dialog.h"
#include "config/pages/interval_field.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/text.h"

using namespace framework;
using namespace filespage;
namespace checks = schema::check;
namespace files = schema::files;

namespace {

constexpr const char* kModule = "kvPXUlvarCfg";
// The command field holds the longest Command a check may have.
constexpr int kCommandBufferSize = int(checks::Command.max) + 1;
// Buffer sizes (NUL included): the re-check field holds 8 digits; stored texts are read with room for
// 259 characters (the command 255, ScanTime 5).
constexpr int kRecheckFieldSize = 9;
constexpr DWORD kTextBufferSize = kFileCheckTextLimit + 1;
constexpr DWORD kScanTimeBufferSize = 6;
// SaveEntry cuts a typed command to this many characters before storing it.
constexpr size_t kCommandLimit = checks::Command.max;

constexpr const char* kNoItemSelected = "No Item is selected.";
constexpr const char* kNoItemsSelected = "No items are selected";

// Layout: the check list with Add, Edit, Copy and Remove, the per-check monitoring and alerting
// controls, and the page-wide default interval in minutes at the bottom.
DialogTemplate PageTemplate() {
    return {kFilesPageTemplateId,
            "Files && Directories",
            480,
            444,
            {{Kind::Static,
              IDC_STATIC,
              "These options allow you to monitor file && directory changes on the server ...",
              {8, 6, 464, 16}},
             {Kind::GroupBox, IDC_STATIC, "Monitor Files && Directories", {8, 26, 464, 196}},
             {Kind::Static,
              IDC_STATIC,
              "The following files/directories are currently being monitored ...",
              {16, 48, 448, 16}},
             {Kind::ListView, kList, "", {16, 68, 448, 114}},
             {Kind::Button, kAdd, "Add ...", {16, 189, 80, 23}},
             {Kind::Button, kEdit, "Edit ...", {102, 189, 80, 23}},
             {Kind::Button, kCopy, "Copy", {188, 189, 80, 23}},
             {Kind::Button, kRemove, "Remove", {274, 189, 80, 23}},
             {Kind::GroupBox, IDC_STATIC, "Monitor/Alerting", {8, 228, 464, 172}},
             {Kind::Static, IDC_STATIC, "Run this check : ", {16, 252, 120, 16}},
             {Kind::DropDownList, cfgids::kRunType, "", {140, 248, 170, 24}},
             {Kind::Static, IDC_STATIC, "at : ", {330, 252, 40, 16}},
             {Kind::TimePicker, cfgids::kRunTime, "", {374, 248, 90, 24}},
             {Kind::Static, IDC_STATIC, "Response to run : ", {16, 284, 220, 16}},
             {Kind::DropDownList, cfgids::kResponse, "", {240, 280, 224, 24}},
             {Kind::Static, IDC_STATIC, "Command : ", {16, 314, 90, 16}},
             {Kind::Edit, cfgids::kCommand, "", {110, 312, 354, 22}},
             {Kind::Static, IDC_STATIC, "After response, re-check in (mins) : ", {16, 342, 220, 16}},
             {Kind::Edit, kRecheck, "", {240, 340, 70, 22}, kDigitsOnly},
             {Kind::Static, IDC_STATIC, "Treat as : ", {16, 370, 220, 16}},
             {Kind::DropDownList, cfgids::kAlertLevel, "", {240, 366, 224, 24}},
             {Kind::Static, IDC_STATIC, "Default Monitoring Interval : ", {16, 418, 200, 16}},
             {Kind::Edit, kInterval, "", {220, 416, 60, 22}, kDigitsOnly},
             {Kind::Static, IDC_STATIC, "mins", {286, 418, 60, 16}}}};
}

// Registry path of the n-th file check under the current-version key; numbering starts at 1.
std::string EntryKeyOf(int n) {
    return std::string(kCurrentVersionKey) + "\\" + schema::check::EntryName(schema::files::kCheckKey, n);
}

// Writes a two-string log line, the message and an optional subject; showUser is passed through as
// the second argument of kvPXLog_Write.
void Log(int level, const char* function, int showUser, const char* text, const std::string& what = "") {
    kvPXLog_Write(level, showUser, 0, kModule, function, "ss", text, what.c_str());
}

// Reads a string value into a zero-filled buffer of bufferSize bytes, handing the missing text to
// kvPXREG_ReadString as its default; the result ends at the first NUL, so ScanTime read with 6
// bytes gives at most five characters.
std::string ReadText(const std::string& key, const char* name, DWORD bufferSize, const char* missing = "") {
    std::vector<char> buffer(bufferSize, '\0');
    kvPXREG_ReadString(key.c_str(), name, buffer.data(), bufferSize, missing);
    return buffer.data();
}

using platform::StartsWithNoCase;

// The dialog's number fields are int, so a stored DWORD above INT_MAX is shown as INT_MAX rather
// than turning negative, e.g. 4294967295 becomes 2147483647.
int ShownNumber(DWORD value) {
    return value > DWORD(INT_MAX) ? INT_MAX : int(value);
}

}  // namespace

// List text of a check-type code. Only types 1 and 5 read differently for a directory, types 3 and
// 7 share one text, and any code outside 1..12 shows Unknown.
std::string CheckTypeText(DWORD checkType, bool isDirectory) {
    switch (checkType) {
        case 1:
            return isDirectory ? "Dir Size" : "File Size";
        case 2:
            return "No. Files";
        case 3:
            return "File Updated";
        case 4:
            return "File Not Updated";
        case 5:
            return isDirectory ? "Dir Not Exist" : "File Not Exist";
        case 6:
            return "File Added";
        case 7:
            return "File Updated";
        case 8:
            return "File Deleted";
        case 9:
            return "Dir Deleted/Added";
        case 10:
            return "Dir Deleted";
        case 11:
            return "< X Files Created";
        case 12:
            return "Indiv. File Size";
        default:
            return "Unknown";
    }
}

// SaveNames is written false for types 1, 2 and 5 and true for every other code, unknown ones
// included.
bool SaveNamesOf(DWORD checkType) {
    return !(checkType == 1 || checkType == 2 || checkType == 5);
}

// m_CheckListId tells the base page which list holds the checks. The list's item-changing and
// item-changed notifications go to the base handlers. An edit of the command, re-check or interval
// field, the alert level or the time picker marks the page modified once it is loaded.
CMonitorFilesPage::CMonitorFilesPage() : CMonitorPage(PageTemplate(), "#MonitoringFilesDirectories") {
    m_CheckListId = kList;
    BindItemChanging(kList, [this](const ItemChange& c) { return OnCheckListItemChanging(c); });
    BindItemChanged(kList, [this](const ItemChange& c) { OnCheckListItemChanged(c); });
    BindDblClk(kList, [this] { OnEdit(); });
    BindClicked(kAdd, [this] { OnAdd(); });
    BindClicked(kEdit, [this] { OnEdit(); });
    BindClicked(kCopy, [this] { OnCopy(); });
    BindClicked(kRemove, [this] { OnDelete(); });
    BindSelChange(cfgids::kResponse, [this] { OnSelchangeResponse(); });
    BindSelChange(cfgids::kRunType, [this] { OnSelchangeRunType(); });
    BindSelChange(cfgids::kAlertLevel, [this] { MarkModifiedIfLoaded(); });
    BindDateTimeChange(cfgids::kRunTime, [this] { MarkModifiedIfLoaded(); });
    for (int id : {cfgids::kCommand, kRecheck, kInterval}) BindChange(id, [this] { MarkModifiedIfLoaded(); });
}

bool CMonitorFilesPage::OnInitDialog() {
    CMonitorPage::OnInitDialog();
    LimitDlgItemText(0, this, cfgids::kCommand, kCommandBufferSize);
    LimitDlgItemText(0, this, kRecheck, kRecheckFieldSize);
    FillRunTimeList();  // also the picker's "HH:mm"
    GetCombo(cfgids::kRunType).SetCurSel(0);
    FillActionCombo(&GetCombo(cfgids::kResponse));
    GetCombo(cfgids::kResponse).SetCurSel(0);
    FillAlertLevelCombo(&GetCombo(cfgids::kAlertLevel));
    GetCombo(cfgids::kAlertLevel).SetCurSel(0);
    ListView& list = GetListView(kList);
    list.InsertColumn(0, "File", 250);
    list.InsertColumn(1, "Check", 103);
    list.SetExtendedStyle(kCheckBoxes | kFullRowSelect | kSingleSelection);

    // Records are appended, so the list shows the checks in their stored order.
    GetCustomCountersFromREG();

    if (list.GetItemCount() > 0) {
        // Shows item 0 through the list's notifications (the page is not loaded yet).
        list.SetItemState(0, kSelected | kFocused, kSelected | kFocused);
    } else {
        EnableEntryControls(false);
        EnableListButtons(false);
    }

    // A missing or unreadable default interval shows as 0 and is logged as a warning.
    DWORD interval = 0;
    if (kvPXREG_ReadDword(kCurrentVersionKey, schema::files::FileInterval, &interval, nullptr) != 0) {
        interval = 0;
        Log(KVPXLOG_WARNING, "CMonitorFilesPage::OnInitDialog", 0,
            "Warning: Unable to fetch the registry value - ", schema::files::FileInterval.name);
    }
    SetDlgItemText(kInterval, std::to_string(interval));
    // Set last, after item 0 is selected and the fields are filled, so the change handlers fired
    // during loading find the page not yet loaded.
    m_Loaded = 1;
    return true;
}

// at() throws std::out_of_range if an item's data is not a valid record index.
const FileCheckRecord& CMonitorFilesPage::RecordOf(int item) const {
    return records_.at(size_t(GetListView(kList).GetItemData(item)));
}

// Returns kFileCheckNamePrefix followed by the smallest n from 1 that no listed name starts with,
// letter case ignored. The test is a prefix match, so a name built with 10 also blocks 1: with
// only that item listed, n = 2 is proposed. The list is finite, so the loop ends.
std::string CMonitorFilesPage::ProposedName() const {
    const ListView& list = GetListView(kList);
    for (int n = 1;; ++n) {
        const std::string candidate = kFileCheckNamePrefix + std::to_string(n);
        bool taken = false;
        for (int i = 0; i < list.GetItemCount() && !taken; ++i)
            taken = StartsWithNoCase(list.GetItemText(i, 0), candidate);
        if (!taken) return candidate;
    }
}

// Resets the response and run-type lists to their first entry whether enabling or disabling, which
// is why OnAdd calls this only for an empty list. The default interval field is not among these
// controls and stays enabled.
void CMonitorFilesPage::EnableEntryControls(bool enable) {
    GetCombo(cfgids::kResponse).SetCurSel(0);
    GetCombo(cfgids::kRunType).SetCurSel(0);
    for (int id : {kRecheck, cfgids::kResponse, cfgids::kAlertLevel, cfgids::kCommand, cfgids::kRunType,
                   cfgids::kRunTime})
        EnableItem(id, enable);
}

// Remove, Edit and Copy act on a selected check, so they are on exactly while items are listed.
void CMonitorFilesPage::EnableListButtons(bool enable) {
    for (int id : {kRemove, kEdit, kCopy}) EnableItem(id, enable);
}

void CMonitorFilesPage::ShowEntry(int item) {
    const FileCheckRecord& r = RecordOf(item);
    // The stored ActionToTake is used directly as the combo index.
    GetCombo(cfgids::kResponse).SetCurSel(int(r.ActionToTake));
    ShowAlertLevel(r.AlertLevel);
    SetDlgItemText(kRecheck, std::to_string(r.NonNotificationPeriod));
    SetDlgItemText(cfgids::kCommand, r.Command);
    ShowRunTime(r.ScanType, r.ScanTime);
    // The scan-type rule: the default interval has no time of day.
    if (r.ScanType == 0) GetPicker(cfgids::kRunTime).SetTime({2000, 1, 1, 0, 0, 0});
}

// Counterpart of ShowEntry: stores the shown controls into the item's record.
void CMonitorFilesPage::SaveEntry(int item) {
    FileCheckRecord& r = records_.at(size_t(GetListView(kList).GetItemData(item)));
    // A stored response that the list does not offer stays as it was.
    if (int response = GetCombo(cfgids::kResponse).GetCurSel(); response >= 0)
        r.ActionToTake = DWORD(response);
    r.AlertLevel = ReadAlertLevel();
    r.Command = GetDlgItemText(cfgids::kCommand).substr(0, kCommandLimit);
    ReadRunTime(r.ScanType, r.ScanTime);
    // Text that does not parse as a number stores a re-check period of 0.
    bool ok = false;
    int recheck = GetDlgItemInt(kRecheck, &ok, true);
    r.NonNotificationPeriod = ok ? DWORD(recheck) : 0;
}

void CMonitorFilesPage::SetEntryEnabled(int item, bool enabled) {
    records_.at(size_t(GetListView(kList).GetItemData(item))).Enabled = enabled;
}

// Leaving the page is refused while the shown entry fails validation or the default interval is
// outside the FileInterval range of the schema.
bool CMonitorFilesPage::OnKillActive() {
    if (!ValidateShownEntry()) return false;
    if (!ValidateIntervalField(this, kInterval, schema::files::FileInterval, "minutes")) return false;
    int selected = GetListView(kList).GetSelectedItem();
    if (selected >= 0)
        SaveEntry(selected);
    else
        Log(KVPXLOG_INFORMATION, "CMonitorFilesPage::OnKillActive", 0, kNoItemSelected);
    return true;
}

// Appends an item for records_[record] with the record index as its data, the check-type text in
// column 1 and its check box set from Enabled, and returns the new item's index.
int CMonitorFilesPage::AppendItem(size_t record) {
    ListView& list = GetListView(kList);
    const FileCheckRecord& r = records_[record];
    int item = list.InsertItem(list.GetItemCount(), r.Name);
    list.SetItemData(item, intptr_t(record));
    list.SetItemText(item, 1, CheckTypeText(r.CheckType, r.IsDirectory));
    // Through "no image" first, so that the page's own handler does not take it for a user's tick.
    list.SetItemState(item, 0, kStateImageMask);
    list.SetItemState(item, StateImage(r.Enabled ? 2 : 1), kStateImageMask);
    return item;
}

// Selecting raises the list's notifications, which show the item's record in the controls.
void CMonitorFilesPage::SelectItem(int item) {
    ListView& list = GetListView(kList);
    list.SetItemState(item, kSelected | kFocused, kSelected | kFocused);
    list.EnsureVisible(item);
}

// Fills the dialog from a record: the common fields always, and only the compare, unit and
// threshold fields that belong to the record's check type; the other fields keep the dialog's
// defaults.
void CMonitorFilesPage::FillDialog(CAddFileDlg& d, const FileCheckRecord& r) {
    d.m_Name = r.Name;
    d.m_File = r.File;
    d.m_Exclude = r.Exclude;
    d.m_ExcludeDirs = r.ExcludeDirs;
    d.m_IsDirectory = r.IsDirectory;
    d.m_IncludeSubDirectories = r.IncludeSubDirectories;
    d.m_IgnoreNoFileErrors = r.IgnoreNoFileErrors;
    d.m_CheckType = r.CheckType;
    switch (r.CheckType) {
        case 1:
        case 12:
            d.m_SizeCompare = int(r.CompareType);
            d.m_SizeUnit = int(r.ThresholdType);
            d.m_Size = ShownNumber(r.Threshold);
            break;
        case 2:
            d.m_CountCompare = int(r.CompareType);
            d.m_Count = ShownNumber(r.Threshold);
            break;
        case 3:
        case 4:
            d.m_UpdateUnit = int(r.ThresholdType);
            d.m_UpdateTime = ShownNumber(r.Threshold);
            break;
        case 11:
            d.m_CreatedUnit = int(r.ThresholdType);
            d.m_CreatedTime = ShownNumber(r.Threshold);
            d.m_LessThan = ShownNumber(r.RequiredFileCount);
            break;
        default:
            break;
    }
}

// Reverse of FillDialog. Texts are cut to kFileCheckTextLimit characters and negative numbers are
// stored as 0, e.g. a size of -5 becomes 0. Threshold fields of the other check types keep the
// record's earlier values.
void CMonitorFilesPage::TakeDialog(const CAddFileDlg& d, FileCheckRecord& r) {
    auto stored = [](int value) { return DWORD(std::max(0, value)); };
    r.Name = d.m_Name.substr(0, size_t(kFileCheckTextLimit));
    r.File = d.m_File.substr(0, size_t(kFileCheckTextLimit));
    r.Exclude = d.m_Exclude.substr(0, size_t(kFileCheckTextLimit));
    r.ExcludeDirs = d.m_ExcludeDirs.substr(0, size_t(kFileCheckTextLimit));
    r.IsDirectory = d.m_IsDirectory;
    r.IncludeSubDirectories = d.m_IncludeSubDirectories;
    r.IgnoreNoFileErrors = d.m_IgnoreNoFileErrors;
    r.CheckType = d.m_CheckType;
    switch (d.m_CheckType) {
        case 1:
        case 12:
            r.CompareType = stored(d.m_SizeCompare);
            r.ThresholdType = stored(d.m_SizeUnit);
            r.Threshold = stored(d.m_Size);
            break;
        case 2:
            r.CompareType = stored(d.m_CountCompare);
            r.Threshold = stored(d.m_Count);
            break;
        case 3:
        case 4:
            r.ThresholdType = stored(d.m_UpdateUnit);
            r.Threshold = stored(d.m_UpdateTime);
            break;
        case 11:
            r.ThresholdType = stored(d.m_CreatedUnit);
            r.Threshold = stored(d.m_CreatedTime);
            r.RequiredFileCount = stored(d.m_LessThan);
            break;
        default:
            break;
    }
}

void CMonitorFilesPage::OnAdd() {
    // A shown entry that fails validation stops the add before the dialog opens. Otherwise its
    // controls are stored, so those edits are kept when the new check takes the selection.
    if (!ValidateShownEntry()) return;
    ListView& list = GetListView(kList);
    if (int selected = list.GetSelectedItem(); selected >= 0)
        SaveEntry(selected);
    else
        Log(KVPXLOG_INFORMATION, "CMonitorFilesPage::OnAdd", 0, kNoItemSelected);

    CAddFileDlg dialog;
    dialog.m_Name = ProposedName();
    if (dialog.DoModal() != IDOK) return;

    // Taken before the new item is appended, since it decides both the control reset and the
    // default interval below.
    const bool wasEmpty = list.GetItemCount() == 0;
    records_.emplace_back();
    TakeDialog(dialog, records_.back());
    records_.back().Enabled = true;
    if (dialog.m_Changed) MarkModified();
    // Only an empty list has its entry controls off. With a check shown, resetting them here would be
    // saved into that check when the selection moves to the new one.
    if (wasEmpty) EnableEntryControls(true);
    EnableListButtons(true);
    int item = AppendItem(records_.size() - 1);
    list.SetFocus();
    SelectItem(item);
    // When the first check is added and the interval is still 0, the default interval becomes 5
    // minutes.
    if (wasEmpty && GetDlgItemInt(kInterval, nullptr, true) == 0) SetDlgItemText(kInterval, "5");
    MarkModified();
}

// Stores the shown controls first so the copy carries them, then appends the copy under a fresh
// proposed name, enabled, and selects it.
void CMonitorFilesPage::OnCopy() {
    if (!ValidateShownEntry()) return;
    ListView& list = GetListView(kList);
    int selected = list.GetSelectedItem();
    if (selected < 0) {
        Log(KVPXLOG_INFORMATION, "CMonitorFilesPage::OnCopy", 0, kNoItemSelected);
        return;
    }
    SaveEntry(selected);
    // Copied into a local value before push_back, since growing records_ may move its elements and
    // leave the reference from RecordOf dangling.
    FileCheckRecord copy = RecordOf(selected);
    copy.Name = ProposedName();
    copy.Enabled = true;
    records_.push_back(std::move(copy));
    SelectItem(AppendItem(records_.size() - 1));
    MarkModified();
}

// Only the dialog's fields come back on OK; schedule, response, command, alert level and Enabled
// stay as they are. Both list texts are refreshed because the name or the type may have changed.
void CMonitorFilesPage::OnEdit() {
    ListView& list = GetListView(kList);
    int selected = list.GetSelectedItem();
    if (selected < 0) {
        Log(KVPXLOG_INFORMATION, "CMonitorFilesPage::OnEdit", 1, kNoItemsSelected);
        return;
    }
    CAddFileDlg dialog;
    FillDialog(dialog, RecordOf(selected));
    if (dialog.DoModal() != IDOK) return;
    FileCheckRecord& r = records_.at(size_t(list.GetItemData(selected)));
    TakeDialog(dialog, r);
    if (dialog.m_Changed) MarkModified();
    list.SetItemText(selected, 0, r.Name);
    list.SetItemText(selected, 1, CheckTypeText(r.CheckType, r.IsDirectory));
}

// Removes only the list item; its record stays in records_ but is never written, since saving
// walks the list.
void CMonitorFilesPage::OnDelete() {
    ListView& list = GetListView(kList);
    int selected = list.GetSelectedItem();
    if (selected < 0) {
        Log(KVPXLOG_INFORMATION, "CMonitorFilesPage::OnDelete", 1, kNoItemsSelected);
        return;
    }
    list.DeleteItem(selected);
    // Selects the item that moved into the removed place, or else the last one: removing index 2
    // of three selects index 1, and removing the only item gives -1, which turns the buttons and
    // controls off.
    int next = selected < list.GetItemCount() ? selected : list.GetItemCount() - 1;
    if (next >= 0) {
        list.SetItemState(next, kSelected | kFocused, kSelected | kFocused);
    } else {
        EnableListButtons(false);
        EnableEntryControls(false);
    }
    MarkModified();
}

// ---- registry ----

void CMonitorFilesPage::GetCustomCountersFromREG() {
    // Loads checks 1, 2, ... until one has no readable Enabled value; that value alone decides
    // where the list ends, so a gap in the numbering hides every later check.
    for (int n = 1;; ++n) {
        const std::string path = EntryKeyOf(n);
        const char* at = path.c_str();
        BOOL enabled = 0;
        if (kvPXREG_ReadBool(at, schema::check::Enabled, &enabled, nullptr) != 0) break;
        FileCheckRecord r;  // zeroed: a missing value leaves 0 or empty
        r.Enabled = enabled != 0;
        // The DWORD reads ignore their result code; a boolean is assigned only when its read
        // succeeds.
        auto dword = [&](const char* name, DWORD& out) { kvPXREG_ReadDword(at, name, &out, nullptr); };
        auto boolean = [&](const char* name, bool& out) {
            BOOL value = 0;
            if (kvPXREG_ReadBool(at, name, &value, nullptr) == 0) out = value != 0;
        };
        dword(checks::ActionToTake, r.ActionToTake);
        dword(checks::AlertLevel, r.AlertLevel);
        dword(checks::NonNotificationPeriod, r.NonNotificationPeriod);
        dword(files::ThresholdType, r.ThresholdType);
        dword(files::CompareType, r.CompareType);
        dword(files::CheckType, r.CheckType);
        dword(files::Threshold, r.Threshold);
        boolean(files::IncludeSubdirectories, r.IncludeSubDirectories);
        boolean(files::IgnoreNoFileErrors, r.IgnoreNoFileErrors);
        boolean(files::IsDirectory, r.IsDirectory);
        r.Name = ReadText(path, files::Name, kTextBufferSize);
        r.File = ReadText(path, files::File, kTextBufferSize);
        // The command is read with room for the longest command a check may have.
        r.Command = ReadText(path, checks::Command, DWORD(checks::Command.max + 1));
        r.Exclude = ReadText(path, files::Exclude, kTextBufferSize);
        r.ExcludeDirs = ReadText(path, files::ExcludeDirs, kTextBufferSize);
        dword(files::RequiredFileCount, r.RequiredFileCount);
        dword(checks::ScanType, r.ScanType);
        // A check without a readable ScanTime gets "00:00" as the default text.
        r.ScanTime = ReadText(path, checks::ScanTime, kScanTimeBufferSize, "00:00");
        records_.push_back(std::move(r));
        AppendItem(records_.size() - 1);
        // Edit and Copy are enabled once the first check is listed.
        if (records_.size() == 1) {
            EnableItem(kEdit, true);
            EnableItem(kCopy, true);
        }
    }
}

// Deletes the checks key tree first, so checks no longer listed leave no key behind, then writes
// one key per listed item in list order, numbered from 1. A key that cannot be opened is created;
// if that fails, this check and every later one is skipped. A failed value is logged, and the
// remaining values are still written.
void CMonitorFilesPage::SetCustomSettingsInREG() {
    static const char* const kFunction = "CMonitorFilesPage::SetCustomSettingsInREG";
    kvPXREG_DeleteKeyTree(kCurrentVersionKey, files::kChecksKey, 0);
    ListView& list = GetListView(kList);
    for (int item = 0; item < list.GetItemCount(); ++item) {
        const FileCheckRecord& r = RecordOf(item);
        const std::string path = EntryKeyOf(item + 1);
        HKEY key = nullptr;
        if (kvPXREG_OpenKey(path.c_str(), KEY_WRITE, &key) == 0) {
            kvPXREG_CloseKey(key);
        } else if (kvPXREG_CreateKey(path.c_str()) != 1) {
            Log(KVPXLOG_WARNING, kFunction, 1, "Warning: Unable to create the registry key ", path);
            return;
        }
        const char* at = path.c_str();
        auto check = [&](int rc, const char* name) {
            if (rc != 0)
                Log(KVPXLOG_WARNING, kFunction, 0, "Warning: Unable to Set the registry value - ", name);
        };
        auto boolean = [&](const char* name, bool value) {
            check(kvPXREG_WriteBool(at, name, value ? 1 : 0), name);
        };
        auto dword = [&](const char* name, DWORD value) { check(kvPXREG_WriteDword(at, name, value), name); };
        auto text = [&](const char* name, const std::string& value) {
            check(kvPXREG_WriteString(at, name, value.c_str()), name);
        };
        boolean(checks::Enabled, r.Enabled);
        boolean(files::IsDirectory, r.IsDirectory);
        dword(checks::ActionToTake, r.ActionToTake);
        dword(checks::AlertLevel, r.AlertLevel);
        dword(checks::NonNotificationPeriod, r.NonNotificationPeriod);
        text(files::Name, r.Name);
        text(checks::Command, r.Command);
        text(files::File, r.File);
        text(files::Exclude, r.Exclude);
        text(files::ExcludeDirs, r.ExcludeDirs);
        dword(files::ThresholdType, r.ThresholdType);
        dword(files::CompareType, r.CompareType);
        dword(files::CheckType, r.CheckType);
        dword(files::Threshold, r.Threshold);
        boolean(files::IncludeSubdirectories, r.IncludeSubDirectories);
        boolean(files::IgnoreNoFileErrors, r.IgnoreNoFileErrors);
        dword(files::RequiredFileCount, r.RequiredFileCount);
        dword(checks::ScanType, r.ScanType);
        text(checks::ScanTime, r.ScanTime);
        // SaveNames is derived from the check type rather than held in the record.
        boolean(files::SaveNames, SaveNamesOf(r.CheckType));
    }
}

void CMonitorFilesPage::SaveSettings() {
    SetCustomSettingsInREG();
    // The interval is read from the field as a signed number and stored as a DWORD, after the
    // checks are written.
    const DWORD interval = DWORD(GetDlgItemInt(kInterval, nullptr, true));
    int rc = kvPXREG_WriteDword(kCurrentVersionKey, files::FileInterval, interval);
    // A server configured for the first time has no settings key yet; the interval must not be lost.
    if (rc != 0 && kvPXREG_CreateKey(kCurrentVersionKey) == 1)
        rc = kvPXREG_WriteDword(kCurrentVersionKey, files::FileInterval, interval);
    if (rc != 0)
        Log(KVPXLOG_WARNING, "CMonitorFilesPage::OnOK", 1, "Warning: Unable to Set the registry value - ",
            files::FileInterval.name);
}

// This page makes no use of the sheet context.
std::unique_ptr<CMonitorPage> MakeFilesPage(const SheetContext& /*context*/) {
    return std::make_unique<CMonitorFilesPage>();
}
