/*
 * Implements the monitor sheet's Settings page and the two dialogs it opens. OnInitDialog reads
 * the page's values from kCurrentVersionKey, OnKillActive checks the cache size and listen port,
 * and OnOK writes everything back through WriteSettings before ApplyTail. The web password, logon
 * mode, session minutes and address list are kept in page members between loading and writing.
 * CWebSecurityDlg edits those members, and CAddIPAddressDlg edits one address against the dialog's
 * current list. The listen port is written to the web server ini in the Home directory and
 * mirrored to HTTPListenPortNo in the registry.
 */
#include "config/pages/settings_page.h"

#include <cstdio>
#include <cstring>

#include "common/names.h"
#include "config/dialogs/kvpx_utl.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/ini.h"
#include "service/core/scrambled_values.h"

using namespace framework;
using namespace settingsids;

namespace {

// Module name passed to every kvPXLog_Write call made through LogShown and LogOnly.
constexpr const char* kModule = "kvPXUlvarCfg";

// Log texts; the callers pass the key, value or path name as the second part of the entry.
constexpr const char* kCannotOpenKey = "Warning: Unable to open the registry key";
constexpr const char* kCannotCreateKey = "Warning: Unable to create the registry key ";
constexpr const char* kCannotSetValue = "Warning: Unable to Set the registry value - ";
constexpr const char* kCannotCreateValue = "Warning: Unable to create a value ";
constexpr const char* kNoHome = "Warning: Unable to update Port Number. No Home Directory found.";
constexpr const char* kPortNotUpdated = "Warning: Unable to update Port Number.";
// Texts shown by MessageBox while validating, each followed by selecting the offending field.
constexpr const char* kCacheTooSmall = "The number of cached alerts must be 50 or more ...";
constexpr const char* kInvalidPort = "Please enter a valid listen port number for the monitor to use ...";
constexpr const char* kPortInUse =
    "The listen port entered is already being used by another Kolvane Pyxon Monitor. Please select a "
    "different port for this monitor to use ...";
constexpr const char* kPortQuestion =
    "The Pyxon Monitor's listen port number ...\n\nIf you have other server software installed on this "
    "machine, care should be taken to ensure the port selected is not already being used by this "
    "software. If an external package does require the same port, either that software, or the Pyxon "
    "Monitor will be unable to start.\n\nAre you sure you want to change this port number now ...?";
constexpr const char* kPortCaption = "Update Monitor Listen Port";

constexpr const char* kWrongPassword = "The password entered is incorrect ...";
constexpr const char* kPasswordMismatch =
    "The new password and it's confirmation do not match. Please re-enter these passwords ...";
constexpr const char* kPasswordTooLong = "The new password cannot be longer than 99 characters ...";
constexpr const char* kNoPasswordQuestion =
    "Selecting no password means that no authentication will be performed before a Pyxon Monitor web "
    "report is displayed ...\n\nAre you sure you want to continue with no password verification ...?";
constexpr const char* kNoPasswordCaption = "Confirm No Password";
constexpr const char* kEnterNewPassword = "Please enter and confirm your new password ...";
constexpr const char* kRemoveQuestion = "Are you sure you want to delete this entry ...?";
constexpr const char* kInvalidAddress = "The IP Address contains an invalid character/digit ...";
constexpr const char* kAddressExists = "The value entered already exists in the list ...";

// The list index stands for the stored value: date formats are stored as index plus one (1 or 2),
// and notify choices are stored as the index itself (0 to 2).
constexpr const char* kDateFormats[] = {"Day/Month/Year", "Month/Day/Year"};
constexpr const char* kNotifyChoices[] = {
    "Take no additional action (no notification)",
    "Notify Administrators, but do not run the Alert Engine",
    "Notify Administrators and Run the Alert Engine",
};

// The numeric fields hold at most 8 digits; the password fields at most 259 characters; an address 19.
constexpr int kNumberFieldSize = 9;
// Password boxes are limited to the same size as the buffer the stored password is read into.
constexpr int kPasswordFieldSize = int(kCfgPathBufferSize);
constexpr int kAddressFieldSize = 20;
// The most cached alerts the service is told to keep, at least.
constexpr int kMinStoredMsgs = 50;
// What the page shows when the registry has no value (the service's own defaults).
constexpr int kDefaultStoredMsgs = int(schema::alerting::MaxStoredMsgs.defaultNumber);
// Defaults come from the settings schema, so the page and the service agree on what an absent
// value means.
constexpr BOOL kDefaultConsoleSupport = BOOL(schema::cv::EnableConsoleSupport.defaultNumber);
constexpr BOOL kDefaultWebReports = BOOL(schema::cv::EnableWebReports.defaultNumber);
constexpr DWORD kDefaultSessionMinutes = schema::web::WebSessionTimeOutAsWritten.defaultNumber;
// An address value is read with room for 255 characters.
constexpr DWORD kAddressValueSize = 256;
// The key names of the Installed section are read into this many characters.
constexpr uint32_t kInstalledNamesSize = 3000;
// Upper bound for the listen port, taken from the schema's Port maximum.
constexpr int kHighestPort = int(schema::web::Port.max);

constexpr unsigned kWarning = kMbOk | kMbIconWarning;

// LogShown and LogOnly differ only in the flag passed second to kvPXLog_Write (1 and 0); both log
// two strings under kModule.
void LogShown(int level, const char* function, const std::string& first, const std::string& second = "") {
    kvPXLog_Write(level, 1, 0, kModule, function, "ss", first.c_str(), second.c_str());
}

void LogOnly(int level, const char* function, const std::string& first, const std::string& second = "") {
    kvPXLog_Write(level, 0, 0, kModule, function, "ss", first.c_str(), second.c_str());
}

// The address list is kept in the web access subkey under kCurrentVersionKey.
std::string WebAccessPath() {
    return std::string(kCurrentVersionKey) + "\\" + kWebAccessSubkey;
}

// Address values are numbered from 1 through the schema's format, so AddressName(1) names the
// first entry.
std::string AddressName(int i) {
    return schema::web::Address.Format(i);
}

// L is the label column, F the field column and W the width of the numeric fields.
DialogTemplate SettingsTemplate() {
    constexpr int L = 8, F = 380, W = 70;
    return {
        kSettingsTemplateId,
        "Settings",
        470,
        344,
        {
            {Kind::Static,
             IDC_STATIC,
             "Wait this no. seconds after Windows starts before monitoring : ",
             {L, 12, 360, 16}},
            {Kind::Edit, kStartupDelay, "", {F, 8, W, 22}, kDigitsOnly},
            {Kind::Static, IDC_STATIC, "Cache this no. alerts locally (min. 50) : ", {L, 40, 360, 16}},
            {Kind::Edit, kMaxStoredMsgs, "", {F, 36, W, 22}, kDigitsOnly},
            {Kind::Static, IDC_STATIC, "Wait this no. seconds after print action run : ", {L, 68, 360, 16}},
            {Kind::Edit, kPrintActionWait, "", {F, 64, W, 22}, kDigitsOnly},
            {Kind::Static, IDC_STATIC, "The Web Server listens for requests on port : ", {L, 96, 360, 16}},
            {Kind::Edit, kListenPort, "", {F, 92, W, 22}, kDigitsOnly | kDisabled},
            {Kind::Static, IDC_STATIC, "Display dates in the following format : ", {L, 124, 250, 16}},
            {Kind::DropDownList, kDateFormat, "", {270, 120, 180, 24}},
            {Kind::CheckBox,
             kConsoleSupport,
             "Enable Console Messages from this Pyxon Monitor : ",
             {L, 152, 440, 20}},
            {Kind::CheckBox, kWebReports, "Enable Web Reports from this Pyxon Monitor : ", {L, 174, 440, 20}},
            {Kind::CheckBox,
             kAutoAdjust,
             "Allow the Pyxon Monitor to Adjust Logon Privileges Automatically : ",
             {L, 196, 440, 20}},
            {Kind::CheckBox,
             kStartAutomatically,
             "Restart the Pyxon Monitor Automatically on Applying New Settings : ",
             {L, 218, 440, 20}},
            {Kind::Static,
             IDC_STATIC,
             "When Kolvane successfully resolves a problem automatically, what would you like to do ...?",
             {L, 246, 450, 34}},
            {Kind::DropDownList, kNotifyRunning, "", {L, 282, 340, 24}},
            {Kind::Button, kWebSecurity, "Web Security...", {350, 312, 110, 24}},
        }};
}

// Three password boxes, the logon-mode radio group, session minutes and the address list with its
// buttons; kGroup on the first radio starts the group CheckRadioButton works over.
DialogTemplate WebSecurityTemplate() {
    constexpr int L = 8, F = 150;
    return {
        kWebSecurityTemplateId,
        "Web Security",
        420,
        390,
        {
            {Kind::Static, IDC_STATIC, "Current Password : ", {L, 12, 140, 16}},
            {Kind::Edit, kCurrentPassword, "", {F, 8, 200, 22}, kPassword},
            {Kind::Static, IDC_STATIC, "New Password : ", {L, 40, 140, 16}},
            {Kind::Edit, kNewPassword, "", {F, 36, 200, 22}, kPassword},
            {Kind::Static, IDC_STATIC, "Confirm Password : ", {L, 68, 140, 16}},
            {Kind::Edit, kConfirmPassword, "", {F, 64, 200, 22}, kPassword},
            {Kind::GroupBox, IDC_STATIC, "When is a login required ?", {L, 96, 404, 92}},
            {Kind::Radio, kLogonAlways, "Before accessing any web reports", {L + 10, 116, 380, 20}, kGroup},
            {Kind::Radio,
             kLogonNonReadOnly,
             "Before accessing non-read-only reports",
             {L + 10, 138, 380, 20}},
            {Kind::Radio, kLogonNever, "Never (not recommended)", {L + 10, 160, 380, 20}},
            {Kind::Static, IDC_STATIC, "Sessions time out after : ", {L, 200, 140, 16}},
            {Kind::Edit, kSessionMinutes, "", {F, 196, 60, 22}, kDigitsOnly},
            {Kind::Static, IDC_STATIC, "minutes inactivity", {F + 68, 200, 140, 16}},
            {Kind::Static, IDC_STATIC, "IP Addresses : ", {L, 230, 140, 16}},
            {Kind::ListBox, kAddressList, "", {F, 228, 170, 110}, kSorted | kVScroll},
            {Kind::Button, kAddAddress, "Add ...", {330, 228, 82, 24}},
            {Kind::Button, kEditAddress, "Edit ...", {330, 258, 82, 24}},
            {Kind::Button, kRemoveAddress, "Remove", {330, 288, 82, 24}},
            {Kind::Button, IDOK, "OK", {236, 354, 82, 26}, kDefaultButton},
            {Kind::Button, IDCANCEL, "Cancel", {330, 354, 82, 26}},
        }};
}

// A single address box with OK, Cancel and Help.
DialogTemplate AddressTemplate() {
    return {kAddIPAddressTemplateId,
            "IP Address",
            330,
            90,
            {
                {Kind::Static, IDC_STATIC, "IP address : ", {8, 12, 90, 16}},
                {Kind::Edit, kAddress, "", {100, 8, 220, 22}},
                {Kind::Button, IDOK, "OK", {60, 56, 82, 26}, kDefaultButton},
                {Kind::Button, IDCANCEL, "Cancel", {150, 56, 82, 26}},
                {Kind::Button, IDHELP, "Help", {240, 56, 82, 26}},
            }};
}

// Case-insensitive equality, used for ini section names and duplicate addresses.
bool EqualNoCase(const std::string& a, const std::string& b) {
    return CompareNoCase(a, b) == 0;
}

// Wipes a buffer that held a password.
void Wipe(char* buffer, size_t size) {
    // Writing through a volatile pointer keeps the compiler from dropping the stores to a buffer
    // that is not read again.
    volatile char* p = buffer;
    for (size_t i = 0; i < size; ++i) p[i] = 0;
}

}  // namespace

// ---- the page ----

CHTMLLoggingPage::CHTMLLoggingPage(const SheetContext& context)
    : CMonitorPage(SettingsTemplate(), "#PXSettings"), context_(context) {
    // Every edit, checkbox and list change goes through MarkModifiedIfLoaded; OnInitDialog sets
    // m_Loaded only after filling every field, so loading does not count as a change.
    for (int id : {kStartupDelay, kMaxStoredMsgs, kPrintActionWait, kListenPort})
        BindChange(id, [this] { MarkModifiedIfLoaded(); });
    for (int id : {kConsoleSupport, kWebReports, kAutoAdjust, kStartAutomatically})
        BindClicked(id, [this] { MarkModifiedIfLoaded(); });
    for (int id : {kDateFormat, kNotifyRunning}) BindSelChange(id, [this] { MarkModifiedIfLoaded(); });
    // The Web Security button opens CWebSecurityDlg on the page's stored web settings.
    BindClicked(kWebSecurity, [this] { OnWebSecurity(); });
}

bool CHTMLLoggingPage::OnInitDialog() {
    CMonitorPage::OnInitDialog();
    // Numeric boxes accept kNumberFieldSize characters, enough for 8 digits.
    for (int id : {kStartupDelay, kMaxStoredMsgs, kPrintActionWait, kListenPort})
        LimitDlgItemText(0, this, id, kNumberFieldSize);
    // Lists are filled before the registry is read so SetCurSel below has entries to select.
    for (const char* item : kDateFormats) GetCombo(kDateFormat).AddString(item);
    for (const char* item : kNotifyChoices) GetCombo(kNotifyRunning).AddString(item);

    HKEY key = nullptr;
    // If the settings key cannot be opened, the failure is logged and the page is marked loaded
    // with none of the fields, the password, the port or the addresses read.
    if (kvPXREG_OpenKey(kCurrentVersionKey, KEY_READ, &key) != 0) {
        kvPXREG_CloseKey(key);
        LogShown(KVPXLOG_ERROR, "CHTMLLoggingPage::OnInitDialog", kCannotOpenKey, kCurrentVersionKey);
        m_Loaded = 1;
        return true;
    }
    // Presets stand for values the reads do not supply: web reports and console from the schema,
    // the other two off.
    BOOL webReports = kDefaultWebReports, console = kDefaultConsoleSupport, autoAdjust = 0, automatic = 0;
    kvPXREG_ReadKeyBool(key, schema::cv::EnableWebReports, &webReports);
    kvPXREG_ReadKeyBool(key, schema::cv::EnableConsoleSupport, &console);
    kvPXREG_ReadKeyBool(key, schema::cv::AutoAdjustPrivileges, &autoAdjust);
    kvPXREG_ReadKeyBool(key, schema::cv::StartAutomatically, &automatic);
    CheckDlgButton(kWebReports, webReports ? 1 : 0);
    CheckDlgButton(kConsoleSupport, console ? 1 : 0);
    CheckDlgButton(kAutoAdjust, autoAdjust ? 1 : 0);
    CheckDlgButton(kStartAutomatically, automatic ? 1 : 0);

    // Date format starts at 1 (Day/Month/Year) and the cache at the schema default.
    DWORD startupDelay = 0, storedMsgs = kDefaultStoredMsgs, printWait = 0, dateFormat = 1, notify = 0;
    kvPXREG_ReadKeyDword(key, schema::cv::InitialStartupDelay, &startupDelay);
    kvPXREG_ReadKeyDword(key, schema::alerting::MaxStoredMsgs, &storedMsgs);
    kvPXREG_ReadKeyDword(key, schema::printers::PrintActionWaitTime, &printWait);
    kvPXREG_ReadKeyDword(key, schema::cv::DateFormat, &dateFormat);
    kvPXREG_ReadKeyDword(key, schema::cv::NotifyRunningActions, &notify);
    kvPXREG_CloseKey(key);
    SetDlgItemInt(kStartupDelay, int(startupDelay));
    SetDlgItemInt(kMaxStoredMsgs, int(storedMsgs));
    SetDlgItemInt(kPrintActionWait, int(printWait));
    // A value the list does not offer shows its first entry.
    GetCombo(kDateFormat).SetCurSel(dateFormat == 2 ? 1 : 0);
    // Stored 0, 1 or 2 selects that choice; for example 7 falls back to choice 0.
    GetCombo(kNotifyRunning).SetCurSel(notify <= 2 ? int(notify) : 0);

    // The password read through kvHlpSvc2 is copied into m_WebPassword and the stack buffer is
    // then wiped.
    char password[kCfgPathBufferSize] = "";
    kvHlpSvc2(nullptr, kCurrentVersionKey, schema::web::Data2, password, sizeof password);
    m_WebPassword = password;
    Wipe(password, sizeof password);
    // Logon mode and session minutes start at their defaults and are overwritten by what the
    // registry reads supply.
    m_LogonMode = kLogonModeAlways;
    m_SessionMinutes = kDefaultSessionMinutes;
    kvPXREG_ReadDword(kCurrentVersionKey, schema::web::WebSessionLogOnAsWritten, &m_LogonMode, nullptr);
    kvPXREG_ReadDword(kCurrentVersionKey, schema::web::WebSessionTimeOutAsWritten, &m_SessionMinutes,
                      nullptr);
    // Port 0 is shown when HTTPListenPortNo is not read; OnKillActive rejects 0 if the box is
    // enabled.
    m_ListenPort = 0;
    kvPXREG_ReadDword(kCurrentVersionKey, schema::web::HTTPListenPortNo, &m_ListenPort, nullptr);
    SetDlgItemInt(kListenPort, int(m_ListenPort));
    // The port is this computer's kvPXWebServer.ini: a remote server's cannot be written from here.
    EnableItem(kListenPort, !context_.IsRemote());

    // Loads m_Addresses for CWebSecurityDlg; the list is not shown on this page.
    GetWordListFromREG();
    m_Loaded = 1;
    return true;
}

// Tells the sheet whether to restart the monitor after applying, from the checkbox alone.
int CHTMLLoggingPage::StartAutomaticallyOnApply() {
    return IsDlgButtonChecked(kStartAutomatically) ? 1 : 0;
}

bool CHTMLLoggingPage::OnKillActive() {
    bool ok = false;
    // Cache must parse as a number and be at least 50; for example 49 or an empty box keeps the
    // page active.
    int cached = GetDlgItemInt(kMaxStoredMsgs, &ok, true);
    if (!ok || cached < kMinStoredMsgs) {
        MessageBox(kCacheTooSmall, kCfgApplicationTitle, kWarning);
        SelectDlgItemText(this, kMaxStoredMsgs);
        return false;
    }
    // Port checks run only when the box is enabled, that is for a local server.
    if (Item(kListenPort).IsWindowEnabled()) {
        int port = GetDlgItemInt(kListenPort, &ok, true);
        // A number above the highest TCP port could never be listened on.
        if (!ok || port <= 0 || port > kHighestPort) {
            MessageBox(kInvalidPort, kCfgApplicationTitle, kWarning);
            SelectDlgItemText(this, kListenPort);
            return false;
        }
        // CheckPXPorts returns 0 both when another installed monitor already uses the port and
        // when the ini path cannot be found.
        if (!CheckPXPorts(DWORD(port))) {
            MessageBox(kPortInUse, kCfgApplicationTitle, kWarning);
            SelectDlgItemText(this, kListenPort);
            return false;
        }
        // A changed port needs confirmation; declining restores the last accepted number and stays
        // on the page. Accepting records it in m_ListenPort, so leaving and returning does not ask
        // again.
        if (DWORD(port) != m_ListenPort) {
            if (MessageBox(kPortQuestion, kPortCaption, kMbYesNo | kMbIconQuestion) != IDYES) {
                char text[16];
                std::snprintf(text, sizeof text, "%ld", long(m_ListenPort));
                SetDlgItemText(kListenPort, text);
                SelectDlgItemText(this, kListenPort);
                return false;
            }
            m_ListenPort = DWORD(port);
        }
    }
    return CMonitorPage::OnKillActive();
}

void CHTMLLoggingPage::OnOK() {
    // Apply steps run only if the settings key could be opened and written.
    if (WriteSettings()) ApplyTail();
}

bool CHTMLLoggingPage::WriteSettings() {
    // Failures are logged under the name OnOK, the caller of this method.
    const char* function = "CHTMLLoggingPage::OnOK";
    HKEY key = nullptr;
    int rc = kvPXREG_OpenKey(kCurrentVersionKey, KEY_WRITE, &key);
    // A server configured for the first time may have no settings key yet.
    if (rc != 0 && kvPXREG_CreateKey(kCurrentVersionKey) == 1) {
        kvPXREG_CloseKey(key);
        rc = kvPXREG_OpenKey(kCurrentVersionKey, KEY_WRITE, &key);
    }
    if (rc != 0) {
        kvPXREG_CloseKey(key);
        LogShown(KVPXLOG_ERROR, function, kCannotOpenKey, kCurrentVersionKey);
        return false;
    }
    struct BoolValue {
        const char* name;
        int id;
        bool shown;
    };
    // Write failures for web reports and console support are logged with LogShown; those for the
    // other two are logged with LogShown only when shown is true, so they are not logged at all.
    for (const BoolValue& v : {BoolValue{schema::cv::EnableWebReports, kWebReports, true},
                               BoolValue{schema::cv::EnableConsoleSupport, kConsoleSupport, true},
                               BoolValue{schema::cv::AutoAdjustPrivileges, kAutoAdjust, false},
                               BoolValue{schema::cv::StartAutomatically, kStartAutomatically, false}}) {
        if (kvPXREG_WriteKeyBool(key, v.name, IsDlgButtonChecked(v.id) ? 1 : 0) != 0 && v.shown)
            LogShown(KVPXLOG_WARNING, function, kCannotSetValue, v.name);
    }
    struct NumberValue {
        const char* name;
        int id;
    };
    for (const NumberValue& v : {NumberValue{schema::printers::PrintActionWaitTime, kPrintActionWait},
                                 NumberValue{schema::cv::InitialStartupDelay, kStartupDelay},
                                 NumberValue{schema::alerting::MaxStoredMsgs, kMaxStoredMsgs}}) {
        // Boxes are read as signed ints and stored as DWORDs; OnKillActive has already checked the
        // cache value.
        if (kvPXREG_WriteKeyDword(key, v.name, DWORD(GetDlgItemInt(v.id, nullptr, true))) != 0)
            LogOnly(KVPXLOG_WARNING, function, kCannotSetValue, v.name);
    }
    int notify = GetCombo(kNotifyRunning).GetCurSel();
    // No selection (-1) is stored as 0.
    if (kvPXREG_WriteKeyDword(key, schema::cv::NotifyRunningActions, DWORD(notify < 0 ? 0 : notify)) != 0)
        LogOnly(KVPXLOG_WARNING, function, kCannotSetValue, schema::cv::NotifyRunningActions.name);
    int dateFormat = GetCombo(kDateFormat).GetCurSel();
    // Index 0 or 1 is stored as 1 or 2; for example Month/Day/Year at index 1 writes 2. Its write
    // result is not checked.
    kvPXREG_WriteKeyDword(key, schema::cv::DateFormat, DWORD((dateFormat < 0 ? 0 : dateFormat) + 1));
    kvPXREG_CloseKey(key);

    // Addresses, port, password, logon mode and minutes are written outside the settings key
    // handle, after it is closed.
    SetWordListInREG();
    PropertySheet* sheet = GetParentSheet();
    // Port is written only while the sheet's Apply is enabled and the server is local.
    if (sheet && sheet->IsApplyEnabled() && Item(kListenPort).IsWindowEnabled()) UpdatePortNo();
    // Writes m_WebPassword, which is empty after Never was chosen in the web security dialog.
    kvHlpSvc1(m_WebPassword.c_str(), nullptr, kCurrentVersionKey, schema::web::Data2);
    kvPXREG_WriteDword(kCurrentVersionKey, schema::web::WebSessionLogOnAsWritten, m_LogonMode);
    kvPXREG_WriteDword(kCurrentVersionKey, schema::web::WebSessionTimeOutAsWritten, m_SessionMinutes);
    return true;
}

// Builds Home plus the web server ini name; an unread or empty Home is logged and yields an empty
// string, which both callers treat as failure.
std::string CHTMLLoggingPage::WebServerIniPath(const char* function) {
    char home[kCfgPathBufferSize] = "";
    if (kvPXREG_ReadString(kCurrentVersionKey, schema::cv::Home, home, sizeof home, nullptr) != 0 ||
        home[0] == '\0') {
        LogShown(KVPXLOG_ERROR, function, kNoHome);
        return "";
    }
    return std::string(home) + "\\" + kWebServerIniName;
}

int CHTMLLoggingPage::CheckPXPorts(DWORD port) {
    const std::string ini = WebServerIniPath("CHTMLLoggingPage::CheckPXPorts");
    if (ini.empty()) return 0;
    // Zeroed buffer guarantees the empty string that ends the name walk even when nothing is read.
    char names[kInstalledNamesSize] = {};
    // Null key name asks for all key names of the Installed section, returned as consecutive
    // NUL-terminated strings ended by an empty one.
    platform::IniGetString(kInstalledSection, nullptr, "", names, sizeof names, ini);
    for (const char* name = names; *name != '\0'; name += std::strlen(name) + 1) {
        // This monitor's own section is skipped, so keeping the current port is never reported as
        // a clash.
        if (EqualNoCase(name, kWebServerSection)) continue;
        // Any other installed entry whose Port equals the wanted number makes the port unusable.
        if (platform::IniGetInt(name, schema::web::Port.name, 0, ini) == int(port)) return 0;
    }
    return 1;
}

void CHTMLLoggingPage::UpdatePortNo() {
    const char* function = "CHTMLLoggingPage::UpdatePortNo";
    const std::string ini = WebServerIniPath(function);
    if (ini.empty()) return;
    // Port is taken from the box, already validated by OnKillActive.
    const long port = long(GetDlgItemInt(kListenPort, nullptr, true));
    char text[24];
    std::snprintf(text, sizeof text, "%ld", port);
    // Registry copy and m_ListenPort are updated only after the ini write succeeds, so a failed
    // write leaves them at the old port.
    if (platform::IniWriteString(kWebServerSection, schema::web::Port, text, ini) != 1) {
        LogShown(KVPXLOG_ERROR, function, kPortNotUpdated);
        return;
    }
    kvPXREG_WriteDword(kCurrentVersionKey, schema::web::HTTPListenPortNo, DWORD(port));
    m_ListenPort = DWORD(port);
}

// Reads Address1, Address2 and so on until the first read fails; with values 1, 2 and 4 present
// only the first two are loaded.
void CHTMLLoggingPage::GetWordListFromREG() {
    m_Addresses.clear();
    const std::string path = WebAccessPath();
    HKEY key = nullptr;
    if (kvPXREG_OpenKey(path.c_str(), KEY_READ, &key) != 0) {
        kvPXREG_CloseKey(key);
        LogOnly(KVPXLOG_WARNING, "CHTMLLoggingPage::GetWordListFromREG", kCannotCreateKey, path);
        return;
    }
    for (int i = 1;; ++i) {
        char value[kAddressValueSize] = "";
        if (kvPXREG_ReadKeyString(key, AddressName(i).c_str(), value, sizeof value) != 0) break;
        m_Addresses.emplace_back(value);
    }
    kvPXREG_CloseKey(key);
}

// Replaces the stored list with m_Addresses, creating the key when it cannot be opened.
void CHTMLLoggingPage::SetWordListInREG() {
    const char* function = "CHTMLLoggingPage::SetWordListInREG";
    const std::string path = WebAccessPath();
    HKEY key = nullptr;
    bool opened = kvPXREG_OpenKey(path.c_str(), KEY_ALL_ACCESS, &key) == 0;
    if (!opened) {
        kvPXREG_CloseKey(key);
        LogOnly(KVPXLOG_WARNING, function, kCannotOpenKey, path);
        if (kvPXREG_CreateKey(path.c_str()) != 1) {
            LogShown(KVPXLOG_WARNING, function, kCannotCreateKey, path);
            return;
        }
        if (kvPXREG_OpenKey(path.c_str(), KEY_ALL_ACCESS, &key) != 0) {
            kvPXREG_CloseKey(key);
            LogShown(KVPXLOG_WARNING, function, kCannotOpenKey, path);
            return;
        }
    } else {
        for (int i = 1; kvPXREG_DeleteValue(key, AddressName(i).c_str()) != 0; ++i) {
        }
    }
    // Entries are written as Address1 onward in list order; the first failed write stops the loop,
    // so later entries are not stored.
    for (size_t i = 0; i < m_Addresses.size(); ++i) {
        const std::string name = AddressName(int(i) + 1);
        if (kvPXREG_WriteKeyString(key, name.c_str(), m_Addresses[i].c_str()) != 0) {
            LogOnly(KVPXLOG_WARNING, function, kCannotCreateValue, name);
            break;
        }
    }
    kvPXREG_CloseKey(key);
}

void CHTMLLoggingPage::OnWebSecurity() {
    // Dialog starts from the page's logon mode, minutes, stored password and address vector;
    // m_Addresses is passed by non-const reference for the dialog to hand its list back on OK.
    CWebSecurityDlg dialog(m_LogonMode, m_SessionMinutes, m_WebPassword, m_Addresses);
    if (dialog.DoModal() != IDOK) return;
    // After OK the minutes and mode are always taken; the password changes only when a new one was
    // typed, and Never clears it.
    m_SessionMinutes = dialog.SessionMinutes();
    m_LogonMode = dialog.LogonMode();
    if (!dialog.NewPassword().empty()) m_WebPassword = dialog.NewPassword();
    if (m_LogonMode == kLogonModeNever) m_WebPassword.clear();
    // Page is marked modified only when the dialog saw a change after loading.
    if (dialog.IsModified()) MarkModified();
}

// ---- the web security dialog ----

CWebSecurityDlg::CWebSecurityDlg(DWORD logonMode, DWORD sessionMinutes, const std::string& storedPassword,
                                 std::vector<std::string>& addresses)
    : Dialog(WebSecurityTemplate()),
      m_LogonMode(logonMode),
      m_SessionMinutes(int(sessionMinutes)),
      m_StoredPassword(storedPassword),
      m_PageAddresses(addresses) {
    // Changes count only after OnInitDialog set m_Loaded, so filling the fields is not a
    // modification.
    auto modified = [this] {
        if (m_Loaded) m_Modified = true;
    };
    BindChange(kNewPassword, modified);
    BindChange(kSessionMinutes, modified);
    for (int id : {kLogonAlways, kLogonNonReadOnly, kLogonNever}) BindClicked(id, modified);
    BindClicked(kAddAddress, [this] { OnAdd(); });
    BindClicked(kEditAddress, [this] { OnEdit(); });
    BindDblClk(kAddressList, [this] { OnEdit(); });
    BindClicked(kRemoveAddress, [this] { OnRemove(); });
}

void CWebSecurityDlg::DoDataExchange(DataExchange& dx) {
    // Only the session minutes go through data exchange; UpdateData(true) in OnOK reads and checks
    // them.
    dx.Int(kSessionMinutes, m_SessionMinutes);
}

bool CWebSecurityDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    for (int id : {kCurrentPassword, kNewPassword, kConfirmPassword})
        LimitDlgItemText(0, this, id, kPasswordFieldSize);
    LimitDlgItemText(0, this, kSessionMinutes, kNumberFieldSize);
    // Always and NonReadOnly map to their radios; any other stored mode shows Never.
    int radio = m_LogonMode == kLogonModeAlways        ? kLogonAlways
                : m_LogonMode == kLogonModeNonReadOnly ? kLogonNonReadOnly
                                                       : kLogonNever;
    CheckRadioButton(kLogonAlways, kLogonNever, radio);
    // Current password must be typed each time the dialog opens.
    SetDlgItemText(kCurrentPassword, "");
    ListBox& list = GetListBox(kAddressList);
    for (const std::string& address : m_PageAddresses) list.AddString(address);
    // The first address is selected when any exist; Edit and Remove are enabled only with entries.
    if (list.GetCount() > 0) list.SetCurSel(0);
    EnableEntryButtons();
    m_Loaded = true;
    return true;
}

// Current list box contents in display order, used for duplicate checks and for handing the list
// back.
std::vector<std::string> CWebSecurityDlg::ListedAddresses() const {
    std::vector<std::string> addresses;
    const ListBox& list = GetListBox(kAddressList);
    for (int i = 0; i < list.GetCount(); ++i) addresses.push_back(list.GetText(i));
    return addresses;
}

void CWebSecurityDlg::EnableEntryButtons() {
    bool any = GetListBox(kAddressList).GetCount() > 0;
    EnableItem(kEditAddress, any);
    EnableItem(kRemoveAddress, any);
}

void CWebSecurityDlg::OnOK() {
    const std::string current = GetDlgItemText(kCurrentPassword);
    // In Never mode the current-password box must be empty; otherwise it must equal the stored
    // password exactly.
    const bool currentMatches =
        m_LogonMode == kLogonModeNever ? current.empty() : current == m_StoredPassword;
    if (!currentMatches) {
        MessageBox(kWrongPassword, kCfgApplicationTitle, kWarning);
        SelectDlgItemText(this, kCurrentPassword);
        return;
    }
    const std::string typed = GetDlgItemText(kNewPassword);
    // Confirmation is compared only when a new password was typed.
    if (!typed.empty() && GetDlgItemText(kConfirmPassword) != typed) {
        MessageBox(kPasswordMismatch, kCfgApplicationTitle, kWarning);
        SelectDlgItemText(this, kConfirmPassword);
        return;
    }
    // A longer password could not be read back by the web server, which would then run without one.
    if (typed.size() > kWebPasswordMaxChars) {
        MessageBox(kPasswordTooLong, kCfgApplicationTitle, kWarning);
        SelectDlgItemText(this, kNewPassword);
        return;
    }
    DWORD mode;
    if (IsDlgButtonChecked(kLogonNever)) {
        if (MessageBox(kNoPasswordQuestion, kNoPasswordCaption, kMbYesNo | kMbIconQuestion) != IDYES) return;
        mode = kLogonModeNever;
    } else if (current.empty() && typed.empty()) {
        MessageBox(kEnterNewPassword, kCfgApplicationTitle, kMbOk);
        SelectDlgItemText(this, kNewPassword);
        return;
    } else {
        mode = IsDlgButtonChecked(kLogonNonReadOnly) ? kLogonModeNonReadOnly : kLogonModeAlways;
    }
    // The minutes are checked before anything is handed back, so a refusal leaves the page as it was.
    if (!UpdateData(true)) return;
    // Mode, password and addresses are handed back only after every check passed.
    m_LogonMode = mode;
    m_NewPassword = typed;
    m_PageAddresses = ListedAddresses();
    EndDialog(IDOK);
}

void CWebSecurityDlg::OnAdd() {
    // Current entries are passed so the add dialog can refuse a duplicate.
    const std::vector<std::string> listed = ListedAddresses();
    CAddIPAddressDlg dialog(listed);
    if (dialog.DoModal() != IDOK) return;
    ListBox& list = GetListBox(kAddressList);
    // AddString's return value is used to select the new entry wherever the list placed it.
    list.SetCurSel(list.AddString(dialog.Text()));
    EnableEntryButtons();
    m_Modified = true;
}

void CWebSecurityDlg::OnEdit() {
    ListBox& list = GetListBox(kAddressList);
    int selected = list.GetCurSel();
    if (selected < 0) return;
    const std::vector<std::string> listed = ListedAddresses();
    // Edited entry's own text is passed as the original, so leaving it unchanged skips the
    // duplicate check.
    CAddIPAddressDlg dialog(listed, list.GetText(selected));
    if (dialog.DoModal() != IDOK) return;
    // Entry is replaced at the same index; modified is set only if the address dialog's text
    // changed.
    list.DeleteString(selected);
    list.InsertString(selected, dialog.Text());
    list.SetCurSel(selected);
    if (dialog.IsModified()) m_Modified = true;
}

void CWebSecurityDlg::OnRemove() {
    ListBox& list = GetListBox(kAddressList);
    int selected = list.GetCurSel();
    if (selected < 0) return;
    if (MessageBox(kRemoveQuestion, kCfgApplicationTitle, kMbYesNo | kMbIconQuestion) != IDYES) return;
    list.DeleteString(selected);
    m_Modified = true;
    // After removal the same index stays selected, or the last entry when the removed one was
    // last; for example removing index 2 of 3 selects index 1.
    if (list.GetCount() > 0) list.SetCurSel(selected < list.GetCount() ? selected : list.GetCount() - 1);
    EnableEntryButtons();
}

// ---- the address dialog ----

CAddIPAddressDlg::CAddIPAddressDlg(const std::vector<std::string>& ownerList, std::string text)
    : Dialog(AddressTemplate()), m_OwnerList(ownerList), m_Original(std::move(text)) {
    // Edits count only after OnInitDialog has filled the box.
    BindChange(kAddress, [this] {
        if (m_Loaded) m_Modified = true;
    });
    BindClicked(IDHELP, [] { kvPXUTL_LaunchHelpFile(nullptr, "#AddingIPAddress", 1); });
}

bool CAddIPAddressDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    LimitDlgItemText(0, this, kAddress, kAddressFieldSize);
    SetDlgItemText(kAddress, m_Original);
    GotoDlgCtrl(kAddress);
    m_Loaded = true;
    // Returns false after GotoDlgCtrl has moved focus to the address box itself.
    return false;
}

void CAddIPAddressDlg::OnOK() {
    const std::string text = GetDlgItemText(kAddress);
    // kvPXUTL_ValidateEntry runs first; when it fails the dialog stays open.
    if (!kvPXUTL_ValidateEntry(this, kAddress, "IP-Address")) return;
    // The web server splits its list at blanks and commas and matches each piece as a prefix, so only
    // digits and dots may stand in an entry, and it must end in a digit.
    bool valid = !text.empty() && text.back() >= '0' && text.back() <= '9';
    for (char c : text)
        if (!(c == '.' || (c >= '0' && c <= '9'))) valid = false;
    if (!valid) {
        MessageBox(kInvalidAddress, kCfgApplicationTitle, kWarning);
        SelectDlgItemText(this, kAddress);
        return;
    }
    // Duplicates are compared case-insensitively against the owner's list, except when the text
    // equals the original being edited.
    if (text != m_Original) {
        for (const std::string& entry : m_OwnerList) {
            if (!EqualNoCase(entry, text)) continue;
            SelectDlgItemText(this, kAddress);
            // Duplicate is reported through kvPXLog_Write with flag 1, as LogShown does, and the
            // dialog stays open with the text selected.
            kvPXLog_Write(KVPXLOG_ERROR, 1, 0, kCfgApplicationTitle, "CAddIPAddressDlg::OnOK", "s",
                          kAddressExists);
            return;
        }
    }
    // Accepted text is kept for Text() before the dialog ends with IDOK.
    m_Text = text;
    EndDialog(IDOK);
}
