/*
 * Edits performance, alert-file and database logging under kAlertLoggingKeyPath. OnInitDialog
 * loads the check boxes, fields and stored data source into the controls and only then sets
 * m_Loaded. Each check box re-runs its Apply*Rule, which enables or disables the fields of its
 * section. OnKillActive validates only the sections that are ticked, and OnOK writes everything
 * back through WriteSettings. The data source list comes from local ODBC enumeration, or from the
 * registry when the sheet is remote. CNewDataSourceDlg creates a user data source from a name, a
 * driver and a database.
 */
#include "config/pages/logging_page.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "common/settings_schema.h"
#include "config/dialogs/kvpx_utl.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/odbc_installer.h"
#include "service/alerting/alert_records.h"
#include "service/core/scrambled_values.h"

using namespace framework;
using namespace loggingids;

namespace {

namespace al = schema::alerting;

// The module name written into each log entry of this page.
constexpr const char* kModule = "kvPXUlvarCfg";
constexpr const char* kCannotOpenKey = "Warning: Unable to open the registry key";
constexpr const char* kHoursOutOfRange =
    "The number of hours specified cannot be less than 1 or exceed 200 ...";
constexpr const char* kCredentialTooLong = " cannot be longer than 128 characters ...";
constexpr const char* kCannotSaveCredential = "Warning: Unable to save the value ";
constexpr const char* kFileDialogTitle = "Select a file";
constexpr const char* kFileFilter = "CSV Files (*.csv)|*.csv|All Files (*.*)|*.*||";
constexpr const char* kInvalidDsnName =
    "The Data Source Name may not contain any of the characters []{}(),;?*=!@\\ ...";
constexpr const char* kDsnNotCreated = "The data source could not be created: ";

// Text fields hold at most 259 characters, the hours field 8 digits, a data source name 32.
constexpr int kTextFieldSize = 260;
constexpr int kHoursFieldSize = 9;
// While performance logging is on at least an hour of samples is kept.
constexpr int kHoursMin = 1, kHoursMax = int(al::AutoDelTime.max);

constexpr unsigned kWarning = kMbOk | kMbIconWarning;

// Two columns: labels start at L and most fields at F. The browse buttons at x 426 sit just past
// the 270-wide fields that start at 150 (150 + 270 = 420).
DialogTemplate LoggingTemplate() {
    constexpr int L = 16, F = 150;
    return {kLoggingTemplateId,
            "Logging",
            470,
            420,
            {
                {Kind::GroupBox, IDC_STATIC, "Performance Logging", {6, 4, 458, 100}},
                {Kind::CheckBox,
                 kPerfLogging,
                 "Log Performance Data (Selected items on the performance tab) ...",
                 {L, 22, 440, 20}},
                {Kind::Static, IDC_STATIC, "File Path/Name : ", {L, 50, 130, 16}},
                {Kind::Edit, kPerfFile, "", {F, 46, 270, 22}},
                {Kind::Button, kPerfBrowse, "...", {426, 46, 28, 22}},
                {Kind::Static, IDC_STATIC, "Automatically delete data older than : ", {L, 78, 250, 16}},
                {Kind::Edit, kAutoDelHours, "", {270, 74, 70, 22}, kDigitsOnly},
                {Kind::Static, IDC_STATIC, "hours", {346, 78, 60, 16}},
                {Kind::GroupBox, IDC_STATIC, "Alert Logging", {6, 110, 458, 304}},
                {Kind::CheckBox, kAlertLogging, "Log Triggered Alerts to a file ...", {L, 128, 440, 20}},
                {Kind::Static, IDC_STATIC, "File Record String : ", {L, 156, 130, 16}},
                {Kind::Edit, kAlertString, "", {F, 152, 304, 22}},
                {Kind::Static, IDC_STATIC, "File Path/Name : ", {L, 184, 130, 16}},
                {Kind::Edit, kAlertFile, "", {F, 180, 270, 22}},
                {Kind::Button, kAlertBrowse, "...", {426, 180, 28, 22}},
                {Kind::CheckBox, kDbLogging, "Log Triggered Alerts to a database ...", {L, 214, 440, 20}},
                {Kind::Static, IDC_STATIC, "SQL Insert String : ", {L, 242, 130, 16}},
                {Kind::MultiLineEdit, kSql, "", {F, 238, 304, 66}, kVScroll},
                {Kind::Static, IDC_STATIC, "Connecting DSN : ", {L, 316, 130, 16}},
                {Kind::DropDownList, kDataSource, "", {F, 312, 270, 24}},
                {Kind::Button, kNewDataSource, "...", {426, 312, 28, 24}},
                {Kind::Static, IDC_STATIC, "User ID : ", {L, 348, 130, 16}},
                {Kind::Edit, kUser, "", {F, 344, 200, 22}},
                {Kind::Static, IDC_STATIC, "Password : ", {L, 378, 130, 16}},
                {Kind::Edit, kPasswordField, "", {F, 374, 200, 22}, framework::kPassword},
            }};
}

// OK is the default button, so Enter runs CNewDataSourceDlg::OnOK with its checks.
DialogTemplate NewDataSourceTemplate() {
    return {kNewDataSourceTemplateId,
            "Create New Data Source",
            420,
            130,
            {
                {Kind::Static, IDC_STATIC, "Data Source Name : ", {8, 12, 130, 16}},
                {Kind::Edit, kDsnName, "", {140, 8, 270, 22}},
                {Kind::Static, IDC_STATIC, "Driver : ", {8, 40, 130, 16}},
                {Kind::DropDownList, kDsnDriver, "", {140, 36, 270, 24}},
                {Kind::Static, IDC_STATIC, "Database : ", {8, 70, 130, 16}},
                {Kind::Edit, kDsnDatabase, "", {140, 66, 270, 22}},
                {Kind::Button, IDOK, "OK", {236, 98, 82, 26}, kDefaultButton},
                {Kind::Button, IDCANCEL, "Cancel", {328, 98, 82, 26}},
            }};
}

// Writes each byte through a volatile pointer, so the zeroing of a credential buffer is carried
// out even though the buffer is not read again.
void Wipe(char* buffer, size_t size) {
    volatile char* p = buffer;
    for (size_t i = 0; i < size; ++i) p[i] = 0;
}

}  // namespace

// Every text field and the data source list report edits through MarkModifiedIfLoaded. The three
// check boxes also re-apply their enabling rule, and each browse button names the field it fills.
CMonitorLoggingPage::CMonitorLoggingPage(const SheetContext& context)
    : CMonitorPage(LoggingTemplate(), "#LoggingPerformanceDataFile"), context_(context) {
    for (int id : {kPerfFile, kAutoDelHours, kAlertString, kAlertFile, kSql, kUser, kPasswordField})
        BindChange(id, [this] { MarkModifiedIfLoaded(); });
    BindSelChange(kDataSource, [this] { MarkModifiedIfLoaded(); });
    BindClicked(kPerfLogging, [this] { OnPerfLogging(); });
    BindClicked(kAlertLogging, [this] { OnAlertLogging(); });
    BindClicked(kDbLogging, [this] { OnDbLogging(); });
    BindClicked(kPerfBrowse, [this] { OnBrowse(kPerfFile); });
    BindClicked(kAlertBrowse, [this] { OnBrowse(kAlertFile); });
    BindClicked(kNewDataSource, [this] { OnNewDataSource(); });
}

bool CMonitorLoggingPage::OnInitDialog() {
    CMonitorPage::OnInitDialog();
    for (int id : {kPerfFile, kAlertString, kAlertFile, kSql, kUser, kPasswordField})
        LimitDlgItemText(0, this, id, kTextFieldSize);
    LimitDlgItemText(0, this, kAutoDelHours, kHoursFieldSize);

    std::string database, sql, user, password;
    HKEY key = nullptr;
    // When the key cannot be opened, nothing is read and the user, password and SQL fields are
    // still set below, to empty text.
    if (kvPXREG_OpenKey(kAlertLoggingKeyPath, KEY_READ, &key) == 0) {
        BOOL perf = 0, alerts = 0, db = 0;
        kvPXREG_ReadKeyBool(key, al::EnablePerfLogging, &perf);
        kvPXREG_ReadKeyBool(key, al::EnableAlertLogging, &alerts);
        kvPXREG_ReadKeyBool(key, al::EnableDBLogging, &db);
        CheckDlgButton(kPerfLogging, perf ? 1 : 0);
        CheckDlgButton(kAlertLogging, alerts ? 1 : 0);
        CheckDlgButton(kDbLogging, db ? 1 : 0);
        DWORD hours = 0;
        kvPXREG_ReadKeyDword(key, al::AutoDelTime, &hours);
        SetDlgItemInt(kAutoDelHours, int(hours));
        for (auto [name, id] :
             {std::pair{al::PerfDataFile.name, kPerfFile}, std::pair{al::AlertDataFile.name, kAlertFile},
              std::pair{al::AlertString.name, kAlertString}}) {
            // A fresh empty buffer for each value, so text from one value never carries into the
            // next field.
            char text[kTextFieldSize] = "";
            kvPXREG_ReadKeyString(key, name, text, sizeof text);
            SetDlgItemText(id, text);
        }
        char text[kTextFieldSize] = "";
        // The database name and SQL text are taken only when their read returns 0, otherwise they
        // stay empty. The buffer is cleared between the two reads.
        if (kvPXREG_ReadKeyString(key, al::Database, text, sizeof text) == 0) database = text;
        text[0] = '\0';
        if (kvPXREG_ReadKeyString(key, al::SQL, text, sizeof text) == 0) sql = text;
        kvPXREG_CloseKey(key);
        char secret[kTextFieldSize] = "";
        // User ID and password come from Data1 and Data2 through kvHlpSvc2. Each is copied into
        // its string and the shared buffer is wiped before it is reused.
        kvHlpSvc2(nullptr, kAlertLoggingKeyPath, al::Data1, secret, sizeof secret);
        user = secret;
        Wipe(secret, sizeof secret);
        kvHlpSvc2(nullptr, kAlertLoggingKeyPath, al::Data2, secret, sizeof secret);
        password = secret;
        Wipe(secret, sizeof secret);
    } else {
        kvPXREG_CloseKey(key);
    }
    // Set outside the branch so these fields always get text, empty when nothing was read.
    SetDlgItemText(kUser, user);
    SetDlgItemText(kPasswordField, password);
    SetDlgItemText(kSql, sql);
    // The copy of the password is overwritten once it is in the field.
    std::fill(password.begin(), password.end(), '\0');

    // The list must be filled before the stored name can be matched. If that name is absent, for
    // example "Sales" against a list of "A" and "B", the first entry "A" is chosen, so a saved
    // page names a listed source whenever one exists.
    ListDataSources();
    if (!SelectDataSource(database) && GetCombo(kDataSource).GetCount() > 0)
        GetCombo(kDataSource).SetCurSel(0);

    // Enabling runs after the check boxes hold their stored state, so the fields match what was
    // loaded.
    ApplyPerfRule();
    ApplyAlertRule();
    ApplyDbRule();
    m_Loaded = 1;
    return true;
}

// Exact, case-sensitive match on the list text, and the first match wins. On false the current
// selection is left as it is.
bool CMonitorLoggingPage::SelectDataSource(const std::string& name) {
    ComboBox& list = GetCombo(kDataSource);
    for (int i = 0; i < list.GetCount(); ++i) {
        if (list.GetLBText(i) != name) continue;
        list.SetCurSel(i);
        return true;
    }
    return false;
}

// The list is emptied first, so repeated calls never duplicate entries. Locally the ODBC
// enumeration supplies the names. For a remote sheet each value name under kOdbcDataSourcesKey
// becomes an entry, and the loop stops at the first index that fails to enumerate.
void CMonitorLoggingPage::ListDataSources() {
    ComboBox& list = GetCombo(kDataSource);
    list.ResetContent();
    if (!context_.IsRemote()) {
        std::vector<platform::OdbcDataSource> sources;
        platform::ListOdbcDataSources(sources);
        for (const auto& source : sources) list.AddString(source.name);
        return;
    }
    HKEY key = nullptr;
    if (kvPXREG_OpenKey(kOdbcDataSourcesKey, KEY_READ, &key) != 0) {
        kvPXREG_CloseKey(key);
        return;
    }
    for (DWORD index = 0;; ++index) {
        // Buffers and size are recreated on every pass, because size is passed by pointer and the
        // enumeration may change it.
        char name[platform::kOdbcDataSourceNameSize] = "";
        unsigned char description[platform::kOdbcDescriptionSize] = {};
        DWORD type = 0, size = sizeof description;
        if (kvPXREG_EnumValue(key, index, name, sizeof name, &type, description, &size) != 0) break;
        list.AddString(name);
    }
    kvPXREG_CloseKey(key);
}

// Each visit reloads the list so sources created meanwhile appear, then restores the earlier
// choice by its text. If that source is gone, ResetContent has left nothing selected.
bool CMonitorLoggingPage::OnSetActive() {
    const std::string selected = GetCombo(kDataSource).GetWindowText();
    ListDataSources();
    SelectDataSource(selected);
    return CMonitorPage::OnSetActive();
}

void CMonitorLoggingPage::ApplyPerfRule() {
    bool on = IsDlgButtonChecked(kPerfLogging) != 0;
    for (int id : {kPerfFile, kPerfBrowse, kAutoDelHours}) EnableItem(id, on);
}

void CMonitorLoggingPage::ApplyAlertRule() {
    bool on = IsDlgButtonChecked(kAlertLogging) != 0;
    for (int id : {kAlertString, kAlertFile, kAlertBrowse}) EnableItem(id, on);
}

void CMonitorLoggingPage::ApplyDbRule() {
    bool on = IsDlgButtonChecked(kDbLogging) != 0;
    for (int id : {kUser, kDataSource, kPasswordField, kSql}) EnableItem(id, on);
    // A data source can only be created on this computer.
    EnableItem(kNewDataSource, on && !context_.IsRemote());
}

// The rule runs before marking, so the sections are re-enabled even while loading has not
// finished.
void CMonitorLoggingPage::OnPerfLogging() {
    ApplyPerfRule();
    MarkModifiedIfLoaded();
}

void CMonitorLoggingPage::OnAlertLogging() {
    ApplyAlertRule();
    MarkModifiedIfLoaded();
}

void CMonitorLoggingPage::OnDbLogging() {
    ApplyDbRule();
    MarkModifiedIfLoaded();
}

// Opens a CSV/All Files open-file dialog. The field changes only when a file is chosen; cancelling
// leaves it untouched.
void CMonitorLoggingPage::OnBrowse(int field) {
    FileDialogRequest request;
    request.open = true;
    request.title = kFileDialogTitle;
    request.filter = kFileFilter;
    request.owner = this;
    if (std::optional<std::string> chosen = ShowFileDialog(request)) SetDlgItemText(field, *chosen);
}

// After creation the list is reloaded and its first entry is selected, which is not necessarily
// the new source. MarkModified is unconditional because only the user can press this button.
void CMonitorLoggingPage::OnNewDataSource() {
    if (!CreateDataSource(this)) return;
    ListDataSources();
    if (GetCombo(kDataSource).GetCount() > 0) GetCombo(kDataSource).SetCurSel(0);
    MarkModified();
}

// Sections are checked in order (performance, alert file, database), and the first failure returns
// false so the page stays active. Hours outside kHoursMin..kHoursMax fail, as do blank or
// non-numeric text; "0", for example, is rejected.
bool CMonitorLoggingPage::OnKillActive() {
    if (IsDlgButtonChecked(kPerfLogging)) {
        if (!kvPXUTL_ValidateEntry(this, kPerfFile, "File name")) return false;
        bool ok = false;
        int hours = GetDlgItemInt(kAutoDelHours, &ok, true);
        if (!ok || hours < kHoursMin || hours > kHoursMax) {
            MessageBox(kHoursOutOfRange, kCfgApplicationTitle, kWarning);
            SelectDlgItemText(this, kAutoDelHours);
            return false;
        }
    }
    if (IsDlgButtonChecked(kAlertLogging)) {
        if (!kvPXUTL_ValidateEntry(this, kAlertString, "File String")) return false;
        if (!kvPXUTL_ValidateEntry(this, kAlertFile, "File name")) return false;
    }
    if (IsDlgButtonChecked(kDbLogging)) {
        if (!kvPXUTL_ValidateEntry(this, kSql, "SQL Insert String")) return false;
        if (!kvPXUTL_ValidateEntry(this, kDataSource, "Data Source")) return false;
        // The scrambled form keeps at most 128 characters: a longer text would be cut without a word.
        for (auto [id, label] :
             {std::pair{kUser, "The User ID"}, std::pair{kPasswordField, "The Password"}}) {
            if (GetDlgItemText(id).size() <= kScrambledMaxChars) continue;
            MessageBox(std::string(label) + kCredentialTooLong, kCfgApplicationTitle, kWarning);
            SelectDlgItemText(this, id);
            return false;
        }
    }
    // The base class runs only after every ticked section has passed.
    return CMonitorPage::OnKillActive();
}

// ApplyTail runs only when the settings were written.
void CMonitorLoggingPage::OnOK() {
    if (WriteSettings()) ApplyTail();
}

// Opens the key for writing and, when that fails, creates it and opens it again. Every field is
// written whatever its section's check box says, including hours that OnKillActive did not check.
bool CMonitorLoggingPage::WriteSettings() {
    const char* function = "CMonitorLoggingPage::OnOK";
    HKEY key = nullptr;
    int rc = kvPXREG_OpenKey(kAlertLoggingKeyPath, KEY_WRITE, &key);
    // Nothing else creates the key: without this the page could never be saved on a new server.
    if (rc != 0 && kvPXREG_CreateKey(kAlertLoggingKeyPath) == 1) {
        // The handle from the failed open is closed before the second attempt reuses key.
        kvPXREG_CloseKey(key);
        rc = kvPXREG_OpenKey(kAlertLoggingKeyPath, KEY_WRITE, &key);
    }
    // Logs the key path and returns false, so nothing is written and OnOK skips ApplyTail.
    if (rc != 0) {
        kvPXREG_CloseKey(key);
        kvPXLog_Write(KVPXLOG_ERROR, 1, 0, kModule, function, "ss", kCannotOpenKey, kAlertLoggingKeyPath);
        return false;
    }
    kvPXREG_WriteKeyBool(key, al::EnablePerfLogging, IsDlgButtonChecked(kPerfLogging) ? 1 : 0);
    kvPXREG_WriteKeyDword(key, al::AutoDelTime, DWORD(GetDlgItemInt(kAutoDelHours, nullptr, true)));
    kvPXREG_WriteKeyString(key, al::PerfDataFile, GetDlgItemText(kPerfFile).c_str());
    kvPXREG_WriteKeyBool(key, al::EnableAlertLogging, IsDlgButtonChecked(kAlertLogging) ? 1 : 0);
    kvPXREG_WriteKeyString(key, al::AlertDataFile, GetDlgItemText(kAlertFile).c_str());
    kvPXREG_WriteKeyString(key, al::AlertString, GetDlgItemText(kAlertString).c_str());
    kvPXREG_WriteKeyBool(key, al::EnableDBLogging, IsDlgButtonChecked(kDbLogging) ? 1 : 0);
    // Credentials go through kvHlpSvc1 to Data1 and Data2, not through the open handle. A failure
    // is only logged as a warning: the save goes on and still returns true.
    for (auto [name, id] : {std::pair{al::Data1.name, kUser}, std::pair{al::Data2.name, kPasswordField}}) {
        std::string secret = GetDlgItemText(id);
        if (kvHlpSvc1(secret.c_str(), nullptr, kAlertLoggingKeyPath, name) != 1)
            kvPXLog_Write(KVPXLOG_WARNING, 0, 0, kModule, function, "ss", kCannotSaveCredential, name);
        std::fill(secret.begin(), secret.end(), '\0');
    }
    kvPXREG_WriteKeyString(key, al::SQL, GetDlgItemText(kSql).c_str());
    // Saves the combo's text, which OnInitDialog later matches exactly through SelectDataSource.
    kvPXREG_WriteKeyString(key, al::Database, GetCombo(kDataSource).GetWindowText().c_str());
    kvPXREG_CloseKey(key);
    return true;
}

// ---- creating a data source ----

int CreateDataSource(Dialog* /*owner*/) {
    // Returns 1 only when the dialog closed with IDOK, which CNewDataSourceDlg::OnOK does only
    // after the data source was written.
    CNewDataSourceDlg dialog;
    return dialog.DoModal() == IDOK ? 1 : 0;
}

CNewDataSourceDlg::CNewDataSourceDlg() : Dialog(NewDataSourceTemplate()) {}

// The name is limited to kOdbcDataSourceNameSize and the driver list is filled from the installed
// ODBC drivers. The first driver is preselected when any exist.
bool CNewDataSourceDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    LimitDlgItemText(0, this, kDsnName, int(platform::kOdbcDataSourceNameSize));
    LimitDlgItemText(0, this, kDsnDatabase, kTextFieldSize);
    ComboBox& drivers = GetCombo(kDsnDriver);
    for (const std::string& driver : platform::ListOdbcDrivers()) drivers.AddString(driver);
    if (drivers.GetCount() > 0) drivers.SetCurSel(0);
    return true;
}

// Checks run in order: a non-empty name, allowed characters, then a chosen driver, and only then
// the write. Each failure keeps the dialog open, and a bad name or a failed write also selects the
// name field.
void CNewDataSourceDlg::OnOK() {
    if (!kvPXUTL_ValidateEntry(this, kDsnName, "Data Source Name")) return;
    const std::string name = GetDlgItemText(kDsnName);
    if (!platform::IsValidOdbcDataSourceName(name)) {
        MessageBox(kInvalidDsnName, kCfgApplicationTitle, kWarning);
        SelectDlgItemText(this, kDsnName);
        return;
    }
    if (!kvPXUTL_ValidateEntry(this, kDsnDriver, "Driver")) return;
    std::string error;
    if (!platform::WriteOdbcUserDataSource(name, GetCombo(kDsnDriver).GetWindowText(),
                                           GetDlgItemText(kDsnDatabase), error)) {
        // The platform's error text is appended to the warning.
        MessageBox(kDsnNotCreated + error, kCfgApplicationTitle, kWarning);
        SelectDlgItemText(this, kDsnName);
        return;
    }
    EndDialog(IDOK);
}
