/*
 * Implements the base shared by every configuration page: the apply sequence, the rules for
 * marking a page modified, help, and the response, command, alert-level, count and run-time
 * controls and check-list handling used by the monitoring pages. On Apply or OK a page writes its
 * values through SaveSettings, then ApplyTail continues only when no sibling answers the
 * apply-order query, so only one page stamps the update time and restarts the service. m_Loaded
 * gates every dirty mark, so filling controls before it is 1 leaves the page unmodified. The
 * check-list handlers validate the shown entry before focus leaves it and save it, and m_Latch
 * keeps a refused move from being validated twice.
 */
#include "config/app/monitor_page.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "common/names.h"
#include "common/settings_schema.h"
#include "config/app/service_controller.h"
#include "config/dialogs/kvpx_utl.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"

using namespace framework;

namespace {

constexpr const char* kModule = "kvPXUlvarCfg";
constexpr const char* kApplyQuestion =
    "In order to apply any changes made, the Pyxon Monitor service must be restarted.\n\nWould you like "
    "to restart the Pyxon Monitor now ...?";
constexpr const char* kApplyCaption = "Apply Changes Now";
constexpr const char* kCountTooLow = "The 'Notify After No. Errors' value must be 1 or higher ...";

constexpr const char* kRunTypes[] = {
    "Using default interval", "Every Hour",     "Every Day",    "Every Monday",   "Every Tuesday",
    "Every Wednesday",        "Every Thursday", "Every Friday", "Every Saturday", "Every Sunday",
};

}  // namespace

// Copies the platform's local time into a std::tm field by field, moving to the offsets strftime
// expects: a month of 3 becomes tm_mon 2, and the year is stored as years since 1900.
std::string FormatConfigUpdateTime() {
    platform::LocalTime now = platform::NowLocal();
    std::tm tm{};
    tm.tm_year = now.year - 1900;
    tm.tm_mon = now.month - 1;
    tm.tm_mday = now.day;
    tm.tm_hour = now.hour;
    tm.tm_min = now.minute;
    tm.tm_sec = now.second;
    tm.tm_wday = now.weekday;
    tm.tm_yday = now.yearday;
    tm.tm_isdst = now.isDst ? 1 : 0;
    char text[64];
    // strftime returns 0 when the text does not fit the 64 bytes, so the result is then an empty
    // string.
    size_t n = std::strftime(text, sizeof text, kConfigUpdateTimeFormat, &tm);
    return std::string(text, n);
}

CMonitorPage::CMonitorPage(DialogTemplate tpl, std::string helpAnchor)
    : PropertyPage(std::move(tpl)), helpAnchor_(std::move(helpAnchor)) {}

// Always reports success; pages log their own registry failures in SaveSettings rather than
// refusing the apply.
bool CMonitorPage::OnApply() {
    OnOK();
    return true;
}

void CMonitorPage::OnOK() {
    SaveSettings();
    ApplyTail();
}

// Answers only query 2, where lParam is the asking page's index: 1 tells the asker that this page
// has a higher index. For example page 3 asks, page 5 answers 1 and page 1 answers 0; a page
// without a sheet answers 0.
intptr_t CMonitorPage::OnQuerySiblings(intptr_t wParam, intptr_t lParam) {
    PropertySheet* sheet = GetParentSheet();
    if (wParam != 2 || !sheet) return 0;
    return lParam < sheet->GetPageIndex(this) ? 1 : 0;
}

void CMonitorPage::OnHelp() {
    kvPXUTL_LaunchHelpFile(nullptr, helpAnchor_.c_str(), 1);
}

void CMonitorPage::MarkModified() {
    SetModified(true);
}

// Notifications raised while the page fills its controls arrive with m_Loaded not 1 and leave the
// Apply state untouched.
void CMonitorPage::MarkModifiedIfLoaded() {
    if (m_Loaded == 1) SetModified(true);
}

// A failed registry read yields 0, so the user is asked before any restart rather than the service
// restarting unasked.
int CMonitorPage::StartAutomaticallyOnApply() {
    BOOL automatic = 0;
    if (kvPXREG_ReadBool(kCurrentVersionKey, schema::cv::StartAutomatically, &automatic, nullptr) != 0)
        return 0;
    return automatic ? 1 : 0;
}

void CMonitorPage::ApplyTail() {
    PropertySheet* sheet = GetParentSheet();
    // Without a sheet, or with Apply disabled because nothing changed, no stamp is written and no
    // restart is offered.
    if (!sheet || !sheet->IsApplyEnabled()) return;
    // A nonzero answer means a page with a higher index exists and will run this tail itself, so
    // the stamp and restart happen once per apply, not once per page.
    if (QuerySiblings(2, sheet->GetPageIndex(this)) != 0) return;
    const std::string stamp = FormatConfigUpdateTime();
    int rc = kvPXREG_WriteString(kCurrentVersionKey, schema::cv::LastConfigUpdateTime, stamp.c_str());
    // A server configured for the first time has no settings key yet; the stamp must not be lost.
    if (rc != 0 && kvPXREG_CreateKey(kCurrentVersionKey) == 1)
        rc = kvPXREG_WriteString(kCurrentVersionKey, schema::cv::LastConfigUpdateTime, stamp.c_str());
    // A write that still fails after the create attempt is only logged; the apply goes on to the
    // restart step.
    if (rc != 0)
        kvPXLog_Write(KVPXLOG_WARNING, 0, 0, kModule, "CMonitorPage::ApplyTail", "ssss",
                      "Warning: Unable to write ", schema::cv::LastConfigUpdateTime.name, " to ",
                      kCurrentVersionKey);
    // With automatic restart configured the short-circuit skips the question box entirely.
    if (StartAutomaticallyOnApply() ||
        MessageBox(kApplyQuestion, kApplyCaption, kMbYesNo | kMbIconQuestion) == IDYES) {
        // The controller addresses whatever machine was last given to
        // CServiceController::SetServerName, since that name is held process-wide.
        CServiceController controller;
        controller.RestartServer();
    }
}

// ---- response, command, alert level, count ----

void CMonitorPage::ApplyResponseRule() {
    // Pages lacking either control skip the rule.
    if (!GetDlgItem(cfgids::kResponse) || !GetDlgItem(cfgids::kCommand)) return;
    bool command = ResponseTakesCommand(GetCombo(cfgids::kResponse).GetCurSel());
    // Emptied before disabling so a command typed for an earlier response is not saved with a
    // response that ignores it.
    if (!command) SetDlgItemText(cfgids::kCommand, "");
    EnableItem(cfgids::kCommand, command);
}

void CMonitorPage::OnSelchangeResponse() {
    ApplyResponseRule();
    MarkModifiedIfLoaded();
}

// Returns 1, meaning valid, when either control is missing or the selected response takes no
// command; otherwise the command field's check decides.
int CMonitorPage::ValidateCurrentEntry() {
    if (!GetDlgItem(cfgids::kResponse) || !GetDlgItem(cfgids::kCommand)) return 1;
    if (!ResponseTakesCommand(GetCombo(cfgids::kResponse).GetCurSel())) return 1;
    return kvPXUTL_ValidateEntry(this, cfgids::kCommand, "Command");
}

void CMonitorPage::EnableAllControls(bool enable) {
    if (GetDlgItem(cfgids::kResponse)) {
        // The response list goes back to index 0 whether the controls are being enabled or
        // disabled.
        GetCombo(cfgids::kResponse).SetCurSel(0);
        EnableItem(cfgids::kResponse, enable);
    }
    if (GetDlgItem(cfgids::kAlertLevel)) EnableItem(cfgids::kAlertLevel, enable);
    if (GetDlgItem(cfgids::kCommand)) EnableItem(cfgids::kCommand, enable);
}

void CMonitorPage::ShowAlertLevel(DWORD mask) {
    GetCombo(cfgids::kAlertLevel).SetCurSel(AlertBitToIndex(mask));
}

DWORD CMonitorPage::ReadAlertLevel() const {
    return AlertIndexToBit(GetCombo(cfgids::kAlertLevel).GetCurSel());
}

// The stored count is zero-based: stored 0 shows 1, that is respond after the first error.
void CMonitorPage::ShowCountBeforeAction(DWORD stored) {
    SetDlgItemInt(cfgids::kCountBeforeAction, int(stored) + 1);
}

bool CMonitorPage::ReadCountBeforeAction(DWORD& stored) {
    bool ok = false;
    int shown = GetDlgItemInt(cfgids::kCountBeforeAction, &ok, true);
    // Non-numeric text and values below 1 are both refused, and stored is left unchanged.
    if (!ok || shown < 1) {
        MessageBox(kCountTooLow, kCfgApplicationTitle, kMbOk | kMbIconWarning);
        SelectDlgItemText(this, cfgids::kCountBeforeAction);
        return false;
    }
    // A shown value of 3 is stored as 2.
    stored = DWORD(shown - 1);
    return true;
}

// ---- run time ----

void CMonitorPage::FillRunTimeList() {
    ComboBox& list = GetCombo(cfgids::kRunType);
    // Items are added in table order, so a list index equals the stored ScanType: 0 default
    // interval, 1 hourly, 2 daily, 3 to 9 Monday to Sunday.
    for (const char* item : kRunTypes) list.AddString(item);
    GetPicker(cfgids::kRunTime).SetFormat("HH:mm");
}

void CMonitorPage::ShowRunTime(DWORD scanType, const std::string& scanTime) {
    GetCombo(cfgids::kRunType).SetCurSel(int(scanType));
    int hour = 0, minute = 0;
    // A time without a colon leaves 00:00; atoi turns non-numeric parts into 0, and "9:5" gives
    // hour 9, minute 5.
    if (size_t colon = scanTime.find(':'); colon != std::string::npos) {
        hour = std::atoi(scanTime.substr(0, colon).c_str());
        minute = std::atoi(scanTime.substr(colon + 1).c_str());
    }
    GetPicker(cfgids::kRunTime).SetTime({2000, 1, 1, hour, minute, 0});
    // ScanType 0 has no time of day, so the picker is disabled for it.
    EnableItem(cfgids::kRunTime, scanType != 0);
}

void CMonitorPage::ReadRunTime(DWORD& scanType, std::string& scanTime) const {
    int index = GetCombo(cfgids::kRunType).GetCurSel();
    // No selection (index -1) is stored as 0.
    scanType = index < 0 ? 0 : DWORD(index);
    PickerTime t = GetPicker(cfgids::kRunTime).GetTime();
    char text[8];
    // The % 100 keeps each field to two digits, so "HH:MM" plus its terminator always fits 8
    // bytes; 7 and 30 give "07:30".
    std::snprintf(text, sizeof text, "%02d:%02d", t.hour % 100, t.minute % 100);
    scanTime = text;
}

void CMonitorPage::OnSelchangeRunType() {
    // Choosing index 0 resets the picker to 00:00 so a time from another run type is not kept.
    if (GetCombo(cfgids::kRunType).GetCurSel() == 0) {
        GetPicker(cfgids::kRunTime).SetTime({2000, 1, 1, 0, 0, 0});
        EnableItem(cfgids::kRunTime, false);
    } else {
        EnableItem(cfgids::kRunTime, true);
    }
    MarkModifiedIfLoaded();
}

// ---- check lists ----

void CMonitorPage::ShowEntryQuietly(int item) {
    // m_Loaded is cleared and then restored so the notifications raised while the entry's values
    // are written into the controls do not mark the page modified.
    int loaded = m_Loaded;
    m_Loaded = 0;
    ShowEntry(item);
    ApplyResponseRule();
    m_Loaded = loaded;
}

bool CMonitorPage::OnCheckListItemChanging(const ItemChange& c) {
    if (m_Loaded != 1) return true;  // the page fills its list
    ListView& list = GetListView(m_CheckListId);
    // Image 2 counts as enabled, as SetEntryEnabled below shows, and image 1 as disabled.
    unsigned oldImage = StateImageOf(c.oldState), newImage = StateImageOf(c.newState);
    bool toggle = (oldImage == 1 && newImage == 2) || (oldImage == 2 && newImage == 1);
    if (toggle) {
        // The box of another check changes only once the shown settings are valid.
        if (c.item != list.GetSelectedItem() && list.GetSelectedItem() >= 0) return ValidateShownEntry();
        // A toggle on the selected item, or with nothing selected, is allowed without validation.
        return true;
    }
    // Losing means the item had focus, its selection or focus changes, and it does not end up both
    // selected and focused.
    bool losing = (c.oldState & kFocused) && (c.changed & (kSelected | kFocused)) &&
                  !((c.newState & kSelected) && (c.newState & kFocused));
    if (!losing) return true;
    // When armed, a valid shown entry is saved under the item being left and the move is allowed;
    // an invalid one disarms the latch and refuses.
    if (m_Latch) {
        if (ValidateShownEntry()) {
            SaveEntry(c.item);
            return true;
        }
        m_Latch = 0;
        return false;
    }
    // The second notification of the same refused move: refused without a second message.
    m_Latch = 1;
    // This refusal re-arms the latch, so the next move away validates again.
    return false;
}

void CMonitorPage::OnCheckListItemChanged(const ItemChange& c) {
    ListView& list = GetListView(m_CheckListId);
    // Gaining focus shows that item's settings without dirtying the page.
    if ((c.newState & kFocused) && !(c.oldState & kFocused)) ShowEntryQuietly(c.item);
    unsigned oldImage = StateImageOf(c.oldState), newImage = StateImageOf(c.newState);
    bool toggle = (oldImage == 1 && newImage == 2) || (oldImage == 2 && newImage == 1);
    // Only toggles made by the user after loading go on to select and enable the item.
    if (!toggle || m_Loaded != 1) return;
    // A check toggled on an unselected row also becomes the selected, focused row, so its settings
    // become the shown entry.
    if (c.item != list.GetSelectedItem())
        list.SetItemState(c.item, kSelected | kFocused, kSelected | kFocused);
    SetEntryEnabled(c.item, newImage == 2);
    MarkModifiedIfLoaded();
}

// False when the shown entry fails validation, which keeps the page; with no selection nothing is
// saved.
bool CMonitorPage::LeaveCheckList() {
    if (!ValidateShownEntry()) return false;
    int selected = GetListView(m_CheckListId).GetSelectedItem();
    if (selected >= 0) SaveEntry(selected);
    return true;
}
