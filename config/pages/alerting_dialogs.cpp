/*
 * Builds the Alerting page's four dialogs from control specs and runs their checks. The contact
 * and the Alert Engine entry dialogs share CLevelScheduleDlg: OnInitDialog calls
 * ShowLevelsAndSchedule, OnOK calls ValidateLevelsAndSchedule and then TakeLevelsAndSchedule, and
 * the public members carry values in and out. Each OnInitDialog sets m_Loaded last, so change
 * handlers that fire while fields are being filled leave m_Modified false. The entry dialog opens
 * CEditScriptDlg on the file part of its entry; that editor loads the file, or a template for a
 * new alert file, and saves it by writing a temporary file and renaming it over the original.
 */
#include "config/pages/alerting_dialogs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "config/dialogs/kvpx_utl.h"
#include "config/pages/alert_engine_templates.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "platform/paths.h"

using namespace framework;
using namespace alertingids;

// Defined outside the unnamed namespace so that the header's extern declaration links to it.
const char* const kSenderFormatQuestion =
    "The sender's e-mail address does not appear to be in the correct format - <Name>@<Domain> ...\n\nAre "
    "you sure this is the correct address ?";

namespace {

// The log module name used by ShowError for file load and save errors.
constexpr const char* kModule = "kvPXUlvarCfg";
constexpr const char* kNoLevel = "Please select at least one Alert Level... ";
constexpr const char* kSameTimes = "The Start and End Times cannot be the same... ";
constexpr const char* kNoDay = "Please select a day... ";
constexpr const char* kBadPort = "Please enter a valid Port no ";
constexpr const char* kNotFullPath = "Please enter a full path ... ";
constexpr const char* kBothTexts =
    "Both the Title and the message Text must be entered to customise the message ...";
constexpr const char* kBothTextsCaption = "Pyxon Monitor Configuration Utility";
constexpr const char* kBrowseTitle = "Select a file";
constexpr const char* kBrowseFilter =
    "Batch Files (*.bat)|*.bat|VBScrit Files (*.vbs)|*.vbs|Text Files (*.txt)|*.txt|All Files (*.*)|*.*||";
constexpr const char* kEditGroupPrefix = "Edit the file ";
constexpr const char* kNoFileSize = "Error: Unable to retrieve the file size ...";
constexpr const char* kNoMemory = "Error: Insufficient memory available ...";
constexpr const char* kNoRead = "Error: Unable to read the specified file ...";
constexpr const char* kTemplateShown =
    "The entered file does not exist. A default template will be displayed ...\n\nPlease enter the "
    "appropriate values to reflect your environment, external system or provider, removing any lines that "
    "are not required.";
constexpr const char* kTemplateCaption = "Kolvane Pyxon Monitor Alert Engine Template";
constexpr const char* kCannotSave =
    "Unable to save the file. Please check that the path exists, the file name is valid, you have "
    "sufficient disk space and privileges to write to the directory specified ...";
constexpr const char* kCannotWrite =
    "An error occurred whilst writing the file. Please check that the path exists and the file name is "
    "valid ...";
constexpr const char* kContactHelp = "#AddingaNewAdministrator";
constexpr const char* kScriptHelp = "#AddingaNewAlertEngineFile";

// The type list of the entry dialog; the position is the entry's kind.
constexpr const char* kKindChoices[] = {
    "Run as a standard Windows batch file",
    "Run as VBScript or Windows Scripting Host file",
    "Send a SYSLOG file (click Edit for template)",
    "Send an SMTP e-mail file (click Edit for template)",
    "Send an HTTP web page (click Edit for template)",
};

// Index d matches control kSunday + d and m_Days[d], so the label order must stay Sunday first.
constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tues", "Weds", "Thurs", "Fri", "Sat"};
constexpr unsigned kWarning = kMbOk | kMbIconWarning;

// The schedule group's controls, placed from its top edge.
void AddScheduleControls(std::vector<ControlSpec>& controls, int top, const char* group,
                         const char* between) {
    // The box is 96 high, with the checkbox, its label and both pickers on one row near the top
    // and the days 38 lower; each day is 62 wide, so Saturday starts at 20 + 6 * 62 = 392 and ends
    // at 452, inside the box's right edge at 460.
    controls.push_back({Kind::GroupBox, IDC_STATIC, group, {10, top, 450, 96}});
    controls.push_back({Kind::CheckBox, kSchedule, "", {20, top + 22, 18, 20}});
    controls.push_back({Kind::Static, IDC_STATIC, between, {42, top + 24, 190, 16}});
    controls.push_back({Kind::TimePicker, kStartTime, "", {236, top + 20, 72, 24}});
    controls.push_back({Kind::Static, IDC_STATIC, "and : ", {316, top + 24, 40, 16}});
    controls.push_back({Kind::TimePicker, kEndTime, "", {360, top + 20, 72, 24}});
    for (int d = 0; d < 7; ++d)
        controls.push_back({Kind::CheckBox, kSunday + d, kDayNames[d], {20 + d * 62, top + 58, 60, 20}});
}

// The 150-high list starts 20 below the label, and both buttons sit beside its upper part; for the
// contact dialog (top 148) the list ends at 318, above the daily report box at 326.
void AddLevelControls(std::vector<ControlSpec>& controls, int top, const char* label) {
    controls.push_back({Kind::Static, IDC_STATIC, label, {10, top, 450, 16}});
    controls.push_back({Kind::ListBox, kLevels, "", {10, top + 20, 220, 150}, kMultiSelect | kVScroll});
    controls.push_back({Kind::Button, kClear, "Clear", {240, top + 20, 90, 24}});
    controls.push_back({Kind::Button, kSelectAll, "Select All", {240, top + 50, 90, 24}});
}

void AddButtons(std::vector<ControlSpec>& controls, int top, bool help) {
    // Both layouts end at 460: with Help the buttons start at 200, 290 and 380; without Help OK
    // and Cancel start at 290 and 380.
    int x = help ? 200 : 290;
    controls.push_back({Kind::Button, IDOK, "OK", {x, top, 80, 26}, kDefaultButton});
    controls.push_back({Kind::Button, IDCANCEL, "Cancel", {x + 90, top, 80, 26}});
    if (help) controls.push_back({Kind::Button, IDHELP, "Help", {x + 180, top, 80, 26}});
}

DialogTemplate ContactTemplate() {
    std::vector<ControlSpec> c = {
        {Kind::Radio, kUseEMail, "Use E-mail ", {10, 10, 160, 20}, kGroup},
        {Kind::Radio, kUseNetSend, "Use Network Messaging (NetSend)", {180, 10, 280, 20}},
        {Kind::Static, IDC_STATIC, "Please enter the user's E-mail Address/NetworkID ...", {10, 40, 450, 16}},
        {Kind::Edit, kAddress, "", {10, 58, 450, 22}},
        {Kind::Static, IDC_STATIC, "E-mail Server (SMTP) Name : ", {10, 92, 180, 16}},
        {Kind::Edit, kContactServer, "", {190, 88, 140, 22}},
        {Kind::Static, IDC_STATIC, "using port : ", {338, 92, 68, 16}},
        {Kind::Edit, kContactPort, "", {410, 88, 50, 22}, kDigitsOnly},
        {Kind::Static, IDC_STATIC, "Send e-mail from : ", {10, 120, 180, 16}},
        {Kind::Edit, kContactSender, "", {190, 116, 270, 22}},
    };
    // The contact template's vertical layout is addresses 10 to 138, levels from 148, the daily
    // report at 326, the schedule from 354 and the buttons at 462, in a 498-high dialog.
    AddLevelControls(c, 148, "Notify this user when the following Alert Level(s) are triggered ...");
    c.push_back(
        {Kind::CheckBox, kDailyReport, "Send daily summary report to this user ", {10, 326, 450, 20}});
    AddScheduleControls(c, 354, "Notify Schedule", "Notify between these times ...");
    AddButtons(c, 462, true);
    return {kAddContactTemplateId, kAddContactCaption, 470, 498, std::move(c)};
}

DialogTemplate MessageSettingsTemplate() {
    std::vector<ControlSpec> c = {
        {Kind::Static, IDC_STATIC, "Network Message Server : ", {10, 14, 200, 16}},
        {Kind::Edit, kNetSendServer, "", {210, 10, 250, 22}},
        {Kind::Static, IDC_STATIC, "Title of E-mail Alerts : ", {10, 44, 200, 16}},
        {Kind::Edit, kTitle, "", {210, 40, 250, 22}},
        {Kind::Static, IDC_STATIC, "Text of E-mail or Network Alerts : ", {10, 74, 450, 16}},
        {Kind::MultiLineEdit, kText, "", {10, 94, 450, 160}, kWantReturn | kVScroll},
    };
    AddButtons(c, 266, false);
    return {kMessageSettingsTemplateId, kMessageSettingsCaption, 470, 302, std::move(c)};
}

DialogTemplate ScriptTemplate() {
    std::vector<ControlSpec> c = {
        {Kind::Static,
         IDC_STATIC,
         "Please enter the full path and name of the file or script to run.",
         {10, 10, 450, 16}},
        {Kind::Edit, kScriptPath, "", {10, 30, 410, 22}},
        {Kind::Button, kBrowse, "...", {426, 30, 34, 22}},
        {Kind::Static,
         IDC_STATIC,
         "What type of file does this represent ?\n(Click Edit to update the file or display a template ) "
         "...",
         {10, 62, 450, 32}},
        {Kind::DropDownList, kKind, "", {10, 98, 340, 24}},
        {Kind::Button, kEditFile, "Edit ...", {360, 98, 100, 24}, kDisabled},
    };
    AddLevelControls(c, 132, "Run this file/script when the following Alert Level(s) are triggered ...");
    AddScheduleControls(c, 310, "When should it run ?", "Run between these times ...");
    AddButtons(c, 418, true);
    return {kAddScriptTemplateId, kAddScriptCaption, 470, 454, std::move(c)};
}

// The group and the edit come first, so after AddButtons the vector holds OK at index 2 and Cancel
// at index 3.
DialogTemplate EditorTemplate() {
    std::vector<ControlSpec> c = {
        {Kind::GroupBox, kEditGroup, "Edit the file ", {10, 8, 620, 400}},
        {Kind::MultiLineEdit, kEditText, "", {20, 30, 600, 368}, kWantReturn | kVScroll},
    };
    AddButtons(c, 418, false);
    // Moved right for the 640-wide editor: Cancel ends at 540 + 80 = 620, the edit's right edge
    // (20 + 600).
    c[2].rect.x = 450;
    c[3].rect.x = 540;
    return {kEditScriptTemplateId, kEditScriptCaption, 640, 454, std::move(c)};
}

// After the warning, the offending field's text is selected so that the person can type over it at
// once.
void Warn(Dialog* dialog, const char* text, int focus) {
    dialog->MessageBox(text, kCfgApplicationTitle, kWarning);
    SelectDlgItemText(dialog, focus);
}

// Writes an error entry to the log under kModule, naming the failing function.
void ShowError(const char* function, const char* text) {
    kvPXLog_Write(KVPXLOG_ERROR, 1, 0, kModule, function, "s", text);
}

// Only spaces are skipped, not tabs; an all-blank or empty text gives "".
std::string WithoutLeadingBlanks(const std::string& text) {
    size_t start = text.find_first_not_of(' ');
    return start == std::string::npos ? "" : text.substr(start);
}

// For example, "9:5" gives 09:05 on the fixed date 2000-01-01. A text without a colon gives 00:00,
// and atoi turns any non-numeric part into 0.
PickerTime PickerTimeOf(const std::string& text) {
    int hour = 0, minute = 0;
    if (size_t colon = text.find(':'); colon != std::string::npos) {
        hour = std::atoi(text.substr(0, colon).c_str());
        minute = std::atoi(text.substr(colon + 1).c_str());
    }
    return {2000, 1, 1, hour, minute, 0};
}

// The remainders keep each part at two digits, so "HH:MM" plus its terminator always fits the 8
// characters; for example, 7:05 gives "07:05".
std::string TimeText(const PickerTime& t) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", t.hour % 100, t.minute % 100);
    return text;
}

}  // namespace

// Bit 0 is level 1 and bit 9 is level 10; higher bits are ignored. For example, mask 0x6 gives
// "2,3", and mask 0 gives "".
std::string TriggerOnText(DWORD mask) {
    std::string text;
    for (int level = 1; level <= 10; ++level) {
        if (!(mask & (DWORD(1) << (level - 1)))) continue;
        if (!text.empty()) text += ",";
        text += std::to_string(level);
    }
    return text;
}

bool IsFullScriptPath(const std::string& path) {
    return path.find(':') != std::string::npos || path.rfind("\\\\", 0) == 0 || path.rfind('/', 0) == 0;
}

std::string ScriptFileOfEntry(const std::string& entry) {
    if (entry.empty()) return entry;
    // A quoted name ends at its closing quote, as the Alert Engine splits the entry it runs, so quoted
    // arguments after it are not taken for part of the name.
    if (entry[0] == '"') {
        // With no closing quote, the name runs from after the opening quote to the end of the
        // entry; for example, "\"C:\\a b.bat\" /x" gives C:\a b.bat.
        size_t closing = entry.find('"', 1);
        return entry.substr(1, closing == std::string::npos ? std::string::npos : closing - 1);
    }
    size_t last = entry.rfind('"');
    // An entry without any double quote is taken whole as the file name.
    if (last == std::string::npos) return entry;
    return entry.substr(1, last - 1);
}

// ---- CLevelScheduleDlg ----

CLevelScheduleDlg::CLevelScheduleDlg(DialogTemplate tpl) : Dialog(std::move(tpl)) {
    // Every handler goes through MarkModifiedIfLoaded, so events raised while OnInitDialog fills
    // the controls do not count as changes.
    BindSelChange(kLevels, [this] { MarkModifiedIfLoaded(); });
    BindClicked(kClear, [this] {
        GetListBox(kLevels).SetSel(-1, false);
        MarkModifiedIfLoaded();
    });
    BindClicked(kSelectAll, [this] {
        GetListBox(kLevels).SetSel(-1, true);
        MarkModifiedIfLoaded();
    });
    BindClicked(kSchedule, [this] {
        // Toggling the schedule box also enables or disables the day boxes and both pickers.
        ApplyScheduleRule();
        MarkModifiedIfLoaded();
    });
    for (int d = 0; d < 7; ++d) BindClicked(kSunday + d, [this] { MarkModifiedIfLoaded(); });
    BindDateTimeChange(kStartTime, [this] { MarkModifiedIfLoaded(); });
    BindDateTimeChange(kEndTime, [this] { MarkModifiedIfLoaded(); });
}

void CLevelScheduleDlg::ShowLevelsAndSchedule(bool selectLevels) {
    ListBox& levels = GetListBox(kLevels);
    FillAlertLevelList(&levels);
    // Item i is selected when bit i of m_Mask is set; only the first 10 items are mapped, matching
    // TriggerOnText.
    if (selectLevels)
        for (int i = 0; i < levels.GetCount() && i < 10; ++i) levels.SetSel(i, (m_Mask >> i) & 1);
    // Both pickers show 24-hour "HH:mm" and take their time from the stored "HH:MM" texts.
    for (auto [id, text] : {std::pair{kStartTime, &m_StartTime}, std::pair{kEndTime, &m_EndTime}}) {
        GetPicker(id).SetFormat("HH:mm");
        GetPicker(id).SetTime(PickerTimeOf(*text));
    }
    CheckDlgButton(kSchedule, m_Schedule ? 1 : 0);
    for (int d = 0; d < 7; ++d) CheckDlgButton(kSunday + d, m_Days[d] ? 1 : 0);
    // Runs after the checkboxes are set, so the enabled state of the days and times matches the
    // loaded schedule flag.
    ApplyScheduleRule();
}

void CLevelScheduleDlg::ApplyScheduleRule() {
    bool on = IsDlgButtonChecked(kSchedule) != 0;
    for (int d = 0; d < 7; ++d) EnableItem(kSunday + d, on);
    EnableItem(kStartTime, on);
    EnableItem(kEndTime, on);
}

// The checks run in order: at least one level, then, only when the schedule is on, different start
// and end times (hours and minutes only) and at least one day. No order of the two times is
// required, so 22:00 to 06:00 passes, while 08:00 to 08:00 is refused.
bool CLevelScheduleDlg::ValidateLevelsAndSchedule() {
    if (GetListBox(kLevels).GetSelCount() == 0) {
        Warn(this, kNoLevel, kLevels);
        return false;
    }
    if (!IsDlgButtonChecked(kSchedule)) return true;
    PickerTime start = GetPicker(kStartTime).GetTime(), end = GetPicker(kEndTime).GetTime();
    if (start.hour == end.hour && start.minute == end.minute) {
        Warn(this, kSameTimes, kStartTime);
        return false;
    }
    for (int d = 0; d < 7; ++d)
        if (IsDlgButtonChecked(kSunday + d)) return true;
    Warn(this, kNoDay, kSunday);
    return false;
}

// The reverse of ShowLevelsAndSchedule; the times and days are stored even when the schedule is
// off.
void CLevelScheduleDlg::TakeLevelsAndSchedule() {
    ListBox& levels = GetListBox(kLevels);
    m_Mask = 0;
    for (int i = 0; i < levels.GetCount() && i < 10; ++i)
        if (levels.GetSel(i)) m_Mask |= DWORD(1) << i;
    m_StartTime = TimeText(GetPicker(kStartTime).GetTime());
    m_EndTime = TimeText(GetPicker(kEndTime).GetTime());
    for (int d = 0; d < 7; ++d) m_Days[d] = IsDlgButtonChecked(kSunday + d) != 0;
    m_Schedule = IsDlgButtonChecked(kSchedule) != 0;
}

// ---- CAddContactDlg ----

CAddContactDlg::CAddContactDlg() : CLevelScheduleDlg(ContactTemplate()) {
    BindClicked(kUseEMail, [this] { OnUseEMail(); });
    BindClicked(kUseNetSend, [this] { OnUseNetSend(); });
    for (int id : {kAddress, kContactServer, kContactPort, kContactSender})
        BindChange(id, [this] { MarkModifiedIfLoaded(); });
    BindClicked(kDailyReport, [this] { MarkModifiedIfLoaded(); });
    BindClicked(IDHELP, [] { kvPXUTL_LaunchHelpFile(nullptr, kContactHelp, 1); });
}

bool CAddContactDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    LimitDlgItemText(0, this, kAddress, kAddressLimit + 1);
    LimitDlgItemText(0, this, kContactServer, kServerLimit + 1);
    LimitDlgItemText(0, this, kContactPort, kPortLimit + 1);
    LimitDlgItemText(0, this, kContactSender, kServerLimit + 1);
    // Any m_Type other than 1 selects the network message radio.
    CheckRadioButton(kUseEMail, kUseNetSend, m_Type == 1 ? kUseEMail : kUseNetSend);
    SetDlgItemText(kAddress, m_Address);
    SetDlgItemText(kContactServer, m_Server);
    SetDlgItemText(kContactPort, m_Port);
    SetDlgItemText(kContactSender, m_Sender);
    CheckDlgButton(kDailyReport, m_DailyReport ? 1 : 0);
    // Called after the radios are set, so a network message contact opens with the e-mail-only
    // fields cleared and disabled.
    ApplyTypeRule();
    // A new contact (empty address) starts with no level selected; an existing one shows its mask.
    ShowLevelsAndSchedule(!m_Address.empty());
    GotoDlgCtrl(kAddress);
    m_Modified = false;
    m_Loaded = 1;
    return false;  // the focus is set
}

void CAddContactDlg::ApplyTypeRule() {
    bool mail = IsDlgButtonChecked(kUseEMail) != 0;
    // Switching to network messaging erases the server, port and sender and unchecks the daily
    // report, so switching back to e-mail shows them empty.
    if (!mail) {
        CheckDlgButton(kDailyReport, 0);
        for (int id : {kContactServer, kContactPort, kContactSender}) SetDlgItemText(id, "");
    }
    for (int id : {kDailyReport, kContactServer, kContactPort, kContactSender}) EnableItem(id, mail);
}

void CAddContactDlg::OnUseEMail() {
    ApplyTypeRule();
    MarkModifiedIfLoaded();
}

void CAddContactDlg::OnUseNetSend() {
    ApplyTypeRule();
    MarkModifiedIfLoaded();
}

// The port and sender checks apply only when a server is entered (ignoring leading spaces).
// Without one the port is emptied, so m_Port is stored as "". A sender without "@" is still kept
// if the person answers Yes.
void CAddContactDlg::OnOK() {
    if (!kvPXUTL_ValidateEntry(this, kAddress, "New Contact")) return;
    if (!WithoutLeadingBlanks(GetDlgItemText(kContactServer)).empty()) {
        bool ok = false;
        int port = GetDlgItemInt(kContactPort, &ok, true);
        // The port is read as a signed integer and must lie between kMinContactPort and the
        // schema's maximum; an empty or non-numeric field fails here.
        if (!ok || port < kMinContactPort || port > kMaxContactPort) {
            Warn(this, kBadPort, kContactPort);
            return;
        }
        if (!kvPXUTL_ValidateEntry(this, kContactSender, "Sender's Address")) return;
        if (GetDlgItemText(kContactSender).find('@') == std::string::npos &&
            MessageBox(kSenderFormatQuestion, kCfgApplicationTitle, kMbYesNo | kMbIconQuestion) != IDYES) {
            SelectDlgItemText(this, kContactSender);
            return;
        }
    } else {
        SetDlgItemText(kContactPort, "");
    }
    m_Type = IsDlgButtonChecked(kUseEMail) ? 1 : 0;
    if (!ValidateLevelsAndSchedule()) return;
    TakeLevelsAndSchedule();
    m_Address = GetDlgItemText(kAddress);
    m_Server = GetDlgItemText(kContactServer);
    m_Port = GetDlgItemText(kContactPort);
    m_Sender = GetDlgItemText(kContactSender);
    m_DailyReport = IsDlgButtonChecked(kDailyReport) != 0;
    EndDialog(IDOK);
}

// ---- CMessageSettingsDlg ----

CMessageSettingsDlg::CMessageSettingsDlg() : Dialog(MessageSettingsTemplate()) {
    // The same loaded gate as MarkModifiedIfLoaded, written inline because this class does not
    // derive from CLevelScheduleDlg.
    for (int id : {kNetSendServer, kTitle, kText})
        BindChange(id, [this] {
            if (m_Loaded) m_Modified = true;
        });
}

bool CMessageSettingsDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    LimitDlgItemText(0, this, kNetSendServer, kServerLimit + 1);
    LimitDlgItemText(0, this, kTitle, kTitleLimit + 1);
    LimitDlgItemText(0, this, kText, kMessageTextLimit + 1);
    SetDlgItemText(kNetSendServer, m_NetSendServer);
    SetDlgItemText(kTitle, m_TitleText);
    SetDlgItemText(kText, m_MessageText);
    m_Modified = false;
    m_Loaded = 1;
    // Unlike the contact dialog, no focus is set here, so true is returned.
    return true;
}

void CMessageSettingsDlg::OnOK() {
    const std::string title = GetDlgItemText(kTitle), text = GetDlgItemText(kText);
    // The title and the text must be both empty or both filled; the focus then goes to whichever
    // one is empty. The server field is not checked.
    if (title.empty() != text.empty()) {
        MessageBox(kBothTexts, kBothTextsCaption, kWarning);
        SelectDlgItemText(this, title.empty() ? kTitle : kText);
        return;
    }
    m_NetSendServer = GetDlgItemText(kNetSendServer);
    m_TitleText = title;
    m_MessageText = text;
    EndDialog(IDOK);
}

// ---- CAddScriptDlg ----

CAddScriptDlg::CAddScriptDlg(bool remote) : CLevelScheduleDlg(ScriptTemplate()), remote_(remote) {
    BindChange(kScriptPath, [this] { OnChangePath(); });
    BindClicked(kBrowse, [this] { OnBrowse(); });
    BindSelChange(kKind, [this] { MarkModifiedIfLoaded(); });
    BindClicked(kEditFile, [this] { OnEditFile(); });
    BindClicked(IDHELP, [] { kvPXUTL_LaunchHelpFile(nullptr, kScriptHelp, 1); });
}

bool CAddScriptDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    ComboBox& kinds = GetCombo(kKind);
    for (const char* kind : kKindChoices) kinds.AddString(kind);
    // A stored kind outside the list's range is shown as kind 0, the batch file.
    kinds.SetCurSel(m_Kind >= 0 && m_Kind < kinds.GetCount() ? m_Kind : 0);
    LimitDlgItemText(0, this, kScriptPath, kScriptPathLimit + 1);
    SetDlgItemText(kScriptPath, m_Path);
    // A new entry (empty path) starts with no level selected.
    ShowLevelsAndSchedule(!m_Path.empty());
    m_Modified = false;
    m_Loaded = 1;
    return true;
}

void CAddScriptDlg::OnChangePath() {
    MarkModifiedIfLoaded();
    // Edit is available only when a path is entered and the server is local.
    EnableItem(kEditFile, !GetDlgItemText(kScriptPath).empty() && !remote_);
}

void CAddScriptDlg::OnBrowse() {
    FileDialogRequest request;
    request.open = true;
    request.title = kBrowseTitle;
    request.filter = kBrowseFilter;
    request.owner = this;
    // A cancelled file dialog leaves the path unchanged; a chosen file replaces the whole entry
    // text, arguments included.
    if (std::optional<std::string> chosen = ShowFileDialog(request)) SetDlgItemText(kScriptPath, *chosen);
}

bool CAddScriptDlg::ValidatePath() {
    if (IsFullScriptPath(GetDlgItemText(kScriptPath))) return true;
    Warn(this, kNotFullPath, kScriptPath);
    return false;
}

void CAddScriptDlg::OnEditFile() {
    if (!ValidatePath()) return;
    // The editor receives only the file part of the entry and the kind currently selected in the
    // list, so a new file's template follows the list even before OK. The editor's result does not
    // change this dialog's fields.
    CEditScriptDlg editor(ScriptFileOfEntry(GetDlgItemText(kScriptPath)), GetCombo(kKind).GetCurSel());
    editor.DoModal();
}

// The checks run in order (entry, full path, levels and schedule); the first one that fails keeps
// the dialog open and changes no member.
void CAddScriptDlg::OnOK() {
    if (!kvPXUTL_ValidateEntry(this, kScriptPath, "New Script")) return;
    if (!ValidatePath()) return;
    if (!ValidateLevelsAndSchedule()) return;
    TakeLevelsAndSchedule();
    m_Path = GetDlgItemText(kScriptPath);
    m_Kind = GetCombo(kKind).GetCurSel();
    EndDialog(IDOK);
}

// ---- CEditScriptDlg ----

CEditScriptDlg::CEditScriptDlg(std::string file, int kind)
    : Dialog(EditorTemplate()), file_(std::move(file)), kind_(kind) {}

bool CEditScriptDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    SetDlgItemText(kEditGroup, kEditGroupPrefix + file_);
    Load();
    // The caret at the start, nothing selected: a first keystroke must not replace the whole file.
    Edit& text = GetEdit(kEditText);
    text.SetFocus(false);
    text.SetSel(0, 0);
    return false;
}

void CEditScriptDlg::Load() {
    // Load runs only from OnInitDialog, so its log entries carry that method's name.
    const char* function = "CEditScriptDlg::OnInitDialog";
    std::string native;
    // A path that cannot be converted to a native path is treated like a file that cannot be
    // opened.
    int fd = platform::ToNativePath(file_, native) ? ::open(native.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
        // A file that cannot be opened is a new one: the alert files start from their template.
        if (kind_ >= 2 && kind_ <= 4) {
            // Kinds 2 to 4 are the SYSLOG, SMTP and HTTP entries of kKindChoices; a new batch or
            // VBScript file opens empty and shows no message.
            SetDlgItemText(kEditText, AlertEngineTemplate(kind_));
            MessageBox(kTemplateShown, kTemplateCaption, kMbOk | kMbIconInformation);
        }
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        ShowError(function, kNoFileSize);
        return;
    }
    std::string content;
    // Reserves the file's size up front, so a size too large to hold is reported before any read;
    // the read loop still appends whatever the file holds.
    try {
        content.reserve(size_t(st.st_size));
    } catch (const std::bad_alloc&) {
        ::close(fd);
        ShowError(function, kNoMemory);
        return;
    }
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than reported as an error.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            ShowError(function, kNoRead);
            return;
        }
        if (n == 0) break;
        content.append(buffer, size_t(n));
    }
    ::close(fd);
    // The bytes are shown exactly as read, with no line-ending conversion.
    SetDlgItemText(kEditText, content);
}

void CEditScriptDlg::OnOK() {
    const char* function = "CEditScriptDlg::OnOK";
    std::string native;
    struct stat st {};
    bool exists = false;
    // If the path cannot be converted, native stays empty and the save is refused just below.
    if (platform::ToNativePath(file_, native)) exists = ::stat(native.c_str(), &st) == 0;
    // A read-only file is not replaced, and a directory is no file to save.
    if (native.empty() || (exists && (S_ISDIR(st.st_mode) || !(st.st_mode & 0222)))) {
        ShowError(function, kCannotSave);
        return;
    }
    // Replaced through a temporary file in the same directory, so a failed save leaves the old file
    // whole. A new file may carry gateway accounts: only its owner reads it.
    std::string temporary = native + ".XXXXXX";
    // mkostemp replaces the six X characters with a unique suffix and creates the file
    // exclusively, so no existing file is opened by mistake.
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        ShowError(function, kCannotSave);
        return;
    }
    ::fchmod(fd, exists ? (st.st_mode & 07777) : 0600);
    // Every line of the text is written whole and ends in CR LF, the last one too.
    const std::string content = GetDlgItemText(kEditText) + "\r\n";
    bool written = true;
    // The loop handles partial writes; a write that returns 0 counts as a failure so the loop
    // cannot spin forever.
    for (size_t done = 0; done < content.size();) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            written = false;
            break;
        }
        done += size_t(n);
    }
    // A failing close also counts as a failed write, because write errors can be reported only
    // when the file is closed.
    if (::close(fd) != 0) written = false;
    // On any failure the temporary file is removed and the original is left untouched; otherwise
    // rename replaces the original in one step.
    if (!written || ::rename(temporary.c_str(), native.c_str()) != 0) {
        ::unlink(temporary.c_str());
        ShowError(function, kCannotWrite);
        return;
    }
    EndDialog(IDOK);
}
