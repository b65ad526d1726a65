/*
 * Runs the Disk Space page. It keeps an array of drive records whose index equals the list item
 * index, shows the selected record in the edit fields and saves the fields back into that record.
 * On the local computer the drives are scanned first and the stored Disk<n> entries are merged
 * into them by exact drive text; for a remote server only the stored entries are listed.
 * OnKillActive validates and saves the shown record. SaveSettings then writes DiskInterval and
 * rewrites the whole Disk Space subtree from the records.
 */
#include "config/pages/disk_page.h"

#include <string>

#include "config/dialogs/kvpx_utl.h"
#include "config/pages/interval_field.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "platform/paths.h"
#include "common/names.h"

using namespace framework;
using namespace diskpage;

namespace {

constexpr const char* kModule = "kvPXUlvarCfg";
constexpr int kTemplateId = 105;
// Buffer sizes (NUL included): numbers 8 characters, the interval 4; a stored Drive 9, ScanTime 5.
constexpr int kNumberFieldSize = 9, kIntervalFieldSize = 5;
constexpr DWORD kDriveBufferSize = 10, kScanTimeBufferSize = 6;

constexpr const char* kNoItemSelected = "No Item Selected in the list";
constexpr const char* kNoRemoteInfo =
    "No Disk Info is available on the remote machine please run the configuration utility locally on the "
    "target machine to register this information...";
constexpr const char* kBadPercentage = "The percentage entered must be from 1 to 100...";
constexpr const char* kReadFailed = "Warning: Unable to read the registry value - ";

// The number edits take digits only. kMb opens the radio group that kPercent belongs to, so the
// two exclude each other.
DialogTemplate PageTemplate() {
    return {kTemplateId,
            "Disk Space",
            480,
            444,
            {{Kind::ListView, kList, "", {8, 8, 464, 150}},
             {Kind::GroupBox, IDC_STATIC, "View/Edit Value", {8, 166, 464, 236}},
             {Kind::Static, IDC_STATIC, "Check for this free space : ", {16, 188, 220, 16}},
             {Kind::Edit, kThreshold, "", {240, 186, 70, 22}, kDigitsOnly},
             {Kind::Radio, kMb, "Mb", {318, 187, 50, 20}, kGroup},
             {Kind::Radio, kPercent, "% of total", {372, 187, 92, 20}},
             {Kind::Static, IDC_STATIC, "Respond after this no. errors : ", {16, 216, 220, 16}},
             {Kind::Edit, cfgids::kCountBeforeAction, "", {240, 214, 70, 22}, kDigitsOnly},
             {Kind::Static, IDC_STATIC, "Response to run : ", {16, 244, 220, 16}},
             {Kind::DropDownList, cfgids::kResponse, "", {240, 240, 224, 24}},
             {Kind::Static, IDC_STATIC, "Command : ", {16, 272, 90, 16}},
             {Kind::Edit, cfgids::kCommand, "", {110, 270, 354, 22}},
             {Kind::Static, IDC_STATIC, "After response, re-check in (mins) : ", {16, 300, 220, 16}},
             {Kind::Edit, kRecheck, "", {240, 298, 70, 22}, kDigitsOnly},
             {Kind::Static, IDC_STATIC, "Treat as : ", {16, 328, 220, 16}},
             {Kind::DropDownList, cfgids::kAlertLevel, "", {240, 324, 224, 24}},
             {Kind::Static, IDC_STATIC, "Run this check : ", {16, 360, 120, 16}},
             {Kind::DropDownList, cfgids::kRunType, "", {140, 356, 170, 24}},
             {Kind::Static, IDC_STATIC, "at : ", {330, 360, 40, 16}},
             {Kind::TimePicker, cfgids::kRunTime, "", {374, 356, 90, 24}},
             {Kind::Static, IDC_STATIC, "Free disk space should be checked every ", {16, 418, 260, 16}},
             {Kind::Edit, kInterval, "", {280, 416, 50, 22}, kDigitsOnly},
             {Kind::Static, IDC_STATIC, "minutes", {336, 418, 80, 16}}}};
}

// Entry keys count from 1: EntryKeyOf(3) is the settings key followed by \Disk Space\Disk3, the
// key read back and written for record 2.
std::string EntryKeyOf(int n) {
    return std::string(kCurrentVersionKey) + "\\Disk Space\\Disk" + std::to_string(n);
}

// Writes a warning under this module with the format "ss", the text and then what (empty by
// default); showUser is passed through as given.
void LogWarning(const char* function, int showUser, const char* text, const std::string& what = "") {
    kvPXLog_Write(KVPXLOG_WARNING, showUser, 0, kModule, function, "ss", text, what.c_str());
}

}  // namespace

CMonitorDiskPage::CMonitorDiskPage(bool remote)
    : CMonitorPage(PageTemplate(), "#DiskSpace"), remote_(remote) {
    // Names kList as the page's check-box list for the base class; the item notifications bound
    // below go to the base handlers.
    m_CheckListId = kList;
    BindItemChanging(kList, [this](const ItemChange& c) { return OnCheckListItemChanging(c); });
    BindItemChanged(kList, [this](const ItemChange& c) { OnCheckListItemChanged(c); });
    BindSelChange(cfgids::kResponse, [this] { OnSelchangeResponse(); });
    BindSelChange(cfgids::kRunType, [this] { OnSelchangeRunType(); });
    BindSelChange(cfgids::kAlertLevel, [this] { MarkModifiedIfLoaded(); });
    BindDateTimeChange(cfgids::kRunTime, [this] { MarkModifiedIfLoaded(); });
    for (int id : {cfgids::kCommand, kRecheck, cfgids::kCountBeforeAction, kThreshold, kInterval})
        BindChange(id, [this] { MarkModifiedIfLoaded(); });
    // The radio buttons mark nothing: the unit alone is not a change worth applying.
}

bool CMonitorDiskPage::OnInitDialog() {
    // The base initialisation comes first so the controls exist before the combos are filled and
    // the edits limited.
    CMonitorPage::OnInitDialog();
    FillActionCombo(&GetCombo(cfgids::kResponse));
    GetCombo(cfgids::kResponse).SetCurSel(0);
    FillAlertLevelCombo(&GetCombo(cfgids::kAlertLevel));
    GetCombo(cfgids::kAlertLevel).SetCurSel(0);
    FillRunTimeList();
    GetCombo(cfgids::kRunType).SetCurSel(0);
    // Run type 0 is selected and has no time of day, so the picker starts disabled; ShowEntry sets
    // it per record later.
    EnableItem(cfgids::kRunTime, false);
    LimitDlgItemText(0, this, cfgids::kCommand, kCommandFieldSize);
    LimitDlgItemText(0, this, kThreshold, kNumberFieldSize);
    LimitDlgItemText(0, this, cfgids::kCountBeforeAction, kNumberFieldSize);
    LimitDlgItemText(0, this, kRecheck, kNumberFieldSize);
    LimitDlgItemText(0, this, kInterval, kIntervalFieldSize);
    // Shows a stored count of 0 until the first item is selected.
    ShowCountBeforeAction(0);
    CheckRadioButton(kMb, kPercent, kMb);

    ListView& list = GetListView(kList);
    list.InsertColumn(0, "Drive", 100);
    list.InsertColumn(1, "Available Disk Space", 200);
    list.SetExtendedStyle(kCheckBoxes | kFullRowSelect | kSingleSelection);
    // A remote server's drives cannot be scanned here, so its list comes only from the stored
    // entries. Locally the scan must come first, because GetDiskDrivesFromREG only fills records
    // that already hold a drive.
    if (remote_) {
        GetDiskDrivesRemote();
    } else {
        ScanLocalDrives();
        GetDiskDrivesFromREG();
    }
    // Shows item 0 through the list's notifications (the page is not loaded yet).
    if (list.GetItemCount() > 0) list.SetItemState(0, kSelected | kFocused, kSelected | kFocused);

    DWORD interval = 0;
    // A missing or unreadable DiskInterval shows as 0 and is only logged.
    if (kvPXREG_ReadDword(kCurrentVersionKey, "DiskInterval", &interval, nullptr) != 0) {
        interval = 0;
        LogWarning("CMonitorDiskPage::OnInitDialog", 0, "Warning: Unable to fetch the registry value - ",
                   "DiskInterval");
    }
    SetDlgItemText(kInterval, std::to_string(interval));
    // Set last so that the change notifications raised while the list and fields were filled do
    // not mark the page modified.
    m_Loaded = 1;
    return true;
}

// Records are filled from index 0 without gaps, so the first empty drive is also the count of used
// records. With C: and D: listed it returns 2; with all kDiskRecordCount records used it returns
// -1.
int CMonitorDiskPage::NextFreeRecord() const {
    for (int i = 0; i < kDiskRecordCount; ++i)
        if (records_[size_t(i)].drive.empty()) return i;
    return -1;
}

void CMonitorDiskPage::ScanLocalDrives() {
    ListView& list = GetListView(kList);
    for (const std::string& root : platform::LogicalDriveStrings()) {
        // A root such as "C:\" gives the drive "C:", the form stored as Drive.
        const std::string drive = root.substr(0, 2);
        std::string text, available;
        switch (platform::GetDriveType(root)) {
            case platform::kDriveRemovable:
                text = drive + " Removable";
                available = "Unknown";
                break;
            case platform::kDriveFixed: {
                text = drive + " Fixed";
                int kb = GetFreeDiskSpaceKB(drive.c_str());
                // The free space comes back in KB and is shown in whole Mb: 5242881 KB gives 5120
                // Mb. A negative result is shown as Unknown.
                available = kb < 0 ? "Unknown" : std::to_string(unsigned(kb) / 1024u) + " Mb";
                break;
            }
            case platform::kDriveRamdisk:
                text = drive + " RAM";
                available = "Unknown";
                break;
            default:
                // This continue belongs to the for loop, so the drive gets no record and no list
                // item.
                continue;  // CD-ROM, network and the rest are not checked
        }
        int index = NextFreeRecord();
        if (index < 0) break;
        DiskRecord& record = records_[size_t(index)];
        // A reused record is reset first. A scanned drive starts disabled with alert level 1 until
        // a stored entry overrides it.
        record = DiskRecord{};
        record.drive = drive;
        record.AlertLevel = 1;
        // The item is inserted at the record's index, keeping item i and record i paired.
        list.InsertItem(index, text);
        list.SetItemText(index, 1, available);
    }
}

void CMonitorDiskPage::ReadEntry(HKEY key, DiskRecord& r) {
    static const char* const kFunction = "CMonitorDiskPage::ReadEntry";
    // On a failed read the field keeps the value it had (the reset default or the scan's alert
    // level); only a log line is written.
    auto readDword = [&](const char* name, DWORD& out) {
        DWORD value = 0;
        if (kvPXREG_ReadKeyDword(key, name, &value) != 0) {
            LogWarning(kFunction, 0, kReadFailed, name);
            return false;
        }
        out = value;
        return true;
    };
    readDword("ActionToTake", r.ActionToTake);
    readDword("AlertLevel", r.AlertLevel);
    BOOL enabled = 0;
    if (kvPXREG_ReadKeyBool(key, "Enabled", &enabled) == 0)
        r.Enabled = enabled != 0;
    else
        LogWarning(kFunction, 0, kReadFailed, "Enabled");
    char command[kCommandFieldSize] = "";
    if (kvPXREG_ReadKeyString(key, "Command", command, sizeof command) == 0)
        r.Command = command;
    else
        LogWarning(kFunction, 0, kReadFailed, "Command");
    readDword("CountBeforeAction", r.CountBeforeAction);
    readDword("NonNotificationPeriod", r.NonNotificationPeriod);
    DWORD percent = 0;
    // The threshold is taken from %Used first; whether it is a percentage is settled below.
    bool percentRead = readDword("%Used", percent);
    if (percentRead) r.threshold = percent;
    if (!readDword("ScanType", r.ScanType)) r.ScanType = 0;
    char scanTime[kScanTimeBufferSize] = "";
    if (kvPXREG_ReadKeyString(key, "ScanTime", scanTime, sizeof scanTime) == 0)
        r.ScanTime = scanTime;
    else
        LogWarning(kFunction, 0, kReadFailed, "ScanTime");
    // A nonzero %Used marks a percent threshold; otherwise FreeSpace in Mb replaces it. For
    // example, %Used 20 gives 20 percent, while %Used 0 with FreeSpace 500 gives 500 Mb. If
    // FreeSpace cannot be read, the threshold keeps what it held after the %Used step.
    if (percentRead && percent != 0) {
        r.percent = true;
    } else {
        readDword("FreeSpace", r.threshold);
        r.percent = false;
    }
}

void CMonitorDiskPage::GetDiskDrivesFromREG() {
    ListView& list = GetListView(kList);
    // Entries are read from Disk1 upward until a key cannot be opened, so a gap in the numbering
    // ends the loop and hides any later entries.
    for (int n = 1;; ++n) {
        const std::string path = EntryKeyOf(n);
        HKEY key = nullptr;
        if (kvPXREG_OpenKey(path.c_str(), KEY_READ, &key) != 0) break;
        char drive[kDriveBufferSize] = "";
        if (kvPXREG_ReadKeyString(key, "Drive", drive, sizeof drive) != 0) {
            LogWarning("CMonitorDiskPage::GetDiskDrivesFromREG", 0, kReadFailed, "Drive");
            kvPXREG_CloseKey(key);
            // An entry without a readable Drive is skipped, but the loop goes on with the next
            // number.
            continue;
        }
        // The stored drive must equal a listed one exactly ("c:" is not "C:"); others are dropped.
        for (int i = 0; i < kDiskRecordCount && !records_[size_t(i)].drive.empty(); ++i) {
            if (records_[size_t(i)].drive != drive) continue;
            ReadEntry(key, records_[size_t(i)]);
            // The check box shows the stored Enabled value.
            list.SetCheck(i, records_[size_t(i)].Enabled);
            break;
        }
        kvPXREG_CloseKey(key);
    }
}

void CMonitorDiskPage::GetDiskDrivesRemote() {
    ListView& list = GetListView(kList);
    HKEY key = nullptr;
    // Disk1 is probed first: without it the user is told that no disk information exists, and the
    // list stays empty.
    if (kvPXREG_OpenKey(EntryKeyOf(1).c_str(), KEY_READ, &key) != 0) {
        LogWarning("CMonitorDiskPage::GetDiskDrivesRemote", 1, kNoRemoteInfo);
        return;
    }
    kvPXREG_CloseKey(key);
    for (int n = 1;; ++n) {
        if (kvPXREG_OpenKey(EntryKeyOf(n).c_str(), KEY_READ, &key) != 0) break;
        char drive[kDriveBufferSize] = "";
        // index stays -1 when Drive cannot be read or when no record is free; the test after the
        // read tells these apart by asking NextFreeRecord again.
        int index = -1;
        if (kvPXREG_ReadKeyString(key, "Drive", drive, sizeof drive) != 0) {
            LogWarning("CMonitorDiskPage::GetDiskDrivesRemote", 0, kReadFailed, "Drive");
        } else if ((index = NextFreeRecord()) >= 0) {
            DiskRecord& record = records_[size_t(index)];
            record = DiskRecord{};
            // The record keeps at most 7 characters of the drive, while the list item shows the
            // text as read.
            record.drive = std::string(drive).substr(0, kDiskRecordDriveLimit);
            ReadEntry(key, record);
            list.InsertItem(index, drive);
            // Free space is not measured for a remote server, so the second column shows a fixed
            // text.
            list.SetItemText(index, 1, "Not Available for Remote Access");
            list.SetCheck(index, record.Enabled);
        }
        kvPXREG_CloseKey(key);
        // The page holds 26 drives; entries beyond them are not shown (and not written again).
        if (index < 0 && NextFreeRecord() < 0) break;
    }
}

void CMonitorDiskPage::ShowEntry(int item) {
    // at() throws std::out_of_range for an item outside the records.
    const DiskRecord& r = records_.at(size_t(item));
    ShowCountBeforeAction(r.CountBeforeAction);
    SetDlgItemText(kRecheck, std::to_string(r.NonNotificationPeriod));
    SetDlgItemText(kThreshold, std::to_string(r.threshold));
    // ActionToTake is used directly as the response combo's index, the same index SaveEntry
    // stores.
    GetCombo(cfgids::kResponse).SetCurSel(int(r.ActionToTake));
    ShowAlertLevel(r.AlertLevel);
    SetDlgItemText(cfgids::kCommand, r.Command);
    CheckRadioButton(kMb, kPercent, r.percent ? kPercent : kMb);
    // After ShowRunTime, a type-0 record has its picker set to midnight, so no earlier record's
    // time stays visible.
    ShowRunTime(r.ScanType, r.ScanTime);
    // The run-time rule: the default interval has no time of day.
    if (r.ScanType == 0) GetPicker(cfgids::kRunTime).SetTime({2000, 1, 1, 0, 0, 0});
}

void CMonitorDiskPage::SaveEntry(int item) {
    DiskRecord& r = records_.at(size_t(item));
    bool ok = false;
    // An empty or non-numeric threshold is stored as 0.
    int threshold = GetDlgItemInt(kThreshold, &ok, true);
    r.threshold = ok ? DWORD(threshold) : 0;
    // Cut to kCommandFieldSize - 1 characters so that it fits, with its NUL, the buffer that
    // ReadEntry reads Command into.
    r.Command = GetDlgItemText(cfgids::kCommand).substr(0, size_t(kCommandFieldSize - 1));
    // A stored response that the list does not offer stays as it was.
    if (int response = GetCombo(cfgids::kResponse).GetCurSel(); response >= 0)
        r.ActionToTake = DWORD(response);
    r.AlertLevel = ReadAlertLevel();
    r.percent = IsDlgButtonChecked(kPercent) != 0;
    int count = GetDlgItemInt(cfgids::kCountBeforeAction, &ok, true);
    // The field shows the stored count plus one: entering 3 stores 2. An entry of 0, a negative
    // number or non-numeric text leaves the stored count unchanged.
    if (ok && count >= 1) r.CountBeforeAction = DWORD(count - 1);
    int recheck = GetDlgItemInt(kRecheck, &ok, true);
    // An empty or non-numeric re-check period is stored as 0.
    r.NonNotificationPeriod = ok ? DWORD(recheck) : 0;
    ReadRunTime(r.ScanType, r.ScanTime);
}

bool CMonitorDiskPage::ValidateShownEntry() {
    // The base check and the count field come first; either failing keeps the page active.
    if (!ValidateCurrentEntry()) return false;
    DWORD count = 0;
    if (!ReadCountBeforeAction(count)) return false;
    ListView& list = GetListView(kList);
    int selected = list.GetSelectedItem();
    // With no selection there is nothing to check, so the page may be left after a log line.
    if (selected < 0) {
        LogWarning("CMonitorDiskPage::ValidateCurrentEntry", 0, kNoItemSelected);
        return true;
    }
    // The 1 to 100 range applies only to a checked entry in percent mode. 150 is then rejected
    // with the field selected, while an unchecked entry keeps it.
    if (IsDlgButtonChecked(kPercent) && list.GetCheck(selected)) {
        bool ok = false;
        int percent = GetDlgItemInt(kThreshold, &ok, true);
        if (!ok || percent < 1 || percent > 100) {
            LogWarning("CMonitorDiskPage::ValidateCurrentEntry", 1, kBadPercentage);
            SelectDlgItemText(this, kThreshold);
            return false;
        }
    }
    return true;
}

void CMonitorDiskPage::SetEntryEnabled(int item, bool enabled) {
    // The check box state is kept in the record and written as Enabled on apply.
    records_.at(size_t(item)).Enabled = enabled;
}

bool CMonitorDiskPage::OnKillActive() {
    if (!ValidateShownEntry()) return false;
    // Nothing is saved until both the shown entry and the interval pass their checks.
    if (!ValidateIntervalField(this, kInterval, 60)) return false;
    int selected = GetListView(kList).GetSelectedItem();
    // Only the selected item has its values in the fields, so only that item is saved here.
    if (selected >= 0)
        SaveEntry(selected);
    else
        LogWarning("CMonitorDiskPage::OnKillActive", 0, kNoItemSelected);
    return true;
}

void CMonitorDiskPage::SaveSettings() {
    // Read without a success flag; the field was validated in OnKillActive.
    const DWORD interval = DWORD(GetDlgItemInt(kInterval, nullptr, true));
    int rc = kvPXREG_WriteDword(kCurrentVersionKey, "DiskInterval", interval);
    // A server configured for the first time has no settings key yet; the interval must not be lost.
    if (rc != 0 && kvPXREG_CreateKey(kCurrentVersionKey) == 1)
        rc = kvPXREG_WriteDword(kCurrentVersionKey, "DiskInterval", interval);
    if (rc != 0)
        LogWarning("CMonitorDiskPage::OnOK", 1, "Warning: Unable to Set the registry value - ",
                   "DiskInterval");
    // The drive entries are written even when the interval could not be.
    SetDiskDrivesInREG();
}

void CMonitorDiskPage::SetDiskDrivesInREG() {
    static const char* const kFunction = "SetDiskDrivesInREG";
    // Deleting the whole subtree first means that entries beyond the current records, such as
    // Disk5 after a drive was dropped, do not remain.
    kvPXREG_DeleteKeyTree(kCurrentVersionKey, "Disk Space", 0);
    for (int i = 0; i < kDiskRecordCount; ++i) {
        const DiskRecord& r = records_[size_t(i)];
        // Records are used without gaps, so the first empty drive ends the list; record i is
        // written as Disk<i+1>.
        if (r.drive.empty()) break;
        const std::string path = EntryKeyOf(i + 1);
        HKEY key = nullptr;
        // A key that cannot be opened is created and then opened again. If either step fails, this
        // and the remaining records are not written.
        if (kvPXREG_OpenKey(path.c_str(), KEY_WRITE, &key) != 0) {
            if (kvPXREG_CreateKey(path.c_str()) != 1) {
                LogWarning(kFunction, 1, "Warning: Unable to create the registry key ", path);
                return;
            }
            if (kvPXREG_OpenKey(path.c_str(), KEY_WRITE, &key) != 0) {
                LogWarning(kFunction, 1, "Warning: Unable to open the registry key", path);
                return;
            }
        }
        // Tells the user of a failed write; capital only picks the message's wording.
        auto check = [&](int rc, const char* name, bool capital = false) {
            if (rc != 0)
                LogWarning(kFunction, 1,
                           capital ? "Warning: Unable to Set the registry value - "
                                   : "Warning: Unable to set the registry value - ",
                           name);
        };
        check(kvPXREG_WriteKeyString(key, "Drive", r.drive.c_str()), "Drive");
        check(kvPXREG_WriteKeyDword(key, "ActionToTake", r.ActionToTake), "ActionToTake");
        check(kvPXREG_WriteKeyDword(key, "AlertLevel", r.AlertLevel), "AlertLevel");
        check(kvPXREG_WriteKeyBool(key, "Enabled", r.Enabled ? 1 : 0), "Enabled");
        check(kvPXREG_WriteKeyString(key, "Command", r.Command.c_str()), "Command");
        check(kvPXREG_WriteKeyDword(key, "CountBeforeAction", r.CountBeforeAction), "CountBeforeAction",
              true);
        kvPXREG_WriteKeyDword(key, "ScanType", r.ScanType);
        kvPXREG_WriteKeyString(key, "ScanTime", r.ScanTime.c_str());
        check(kvPXREG_WriteKeyDword(key, "NonNotificationPeriod", r.NonNotificationPeriod),
              "NonNotificationPeriod", true);
        // Exactly one of FreeSpace and %Used carries the threshold and the other is 0, the form
        // that ReadEntry uses to tell the unit: 20 percent writes FreeSpace 0 and %Used 20.
        check(kvPXREG_WriteKeyDword(key, "FreeSpace", r.percent ? 0 : r.threshold), "FreeSpace");
        check(kvPXREG_WriteKeyDword(key, "%Used", r.percent ? r.threshold : 0), "%Used");
        kvPXREG_CloseKey(key);
    }
}

std::unique_ptr<CMonitorPage> MakeDiskPage(const SheetContext& context) {
    // The page needs only whether the sheet configures a remote server.
    return std::make_unique<CMonitorDiskPage>(context.IsRemote());
}
