/*
 * Implements the Alerting page of the configuration sheet, with one list of notification contacts
 * (network message or e-mail) and one list of Alert Engine entries (BATCH, VBSCRIPT, SYSLOG, SMTP,
 * HTTP files). OnInitDialog fills both lists and the default SMTP edits from two registry keys;
 * Add, Edit and Remove change only the list rows, and modal dialogs supply the values. Each row
 * keeps its trigger mask as item data and its schedule and mail details in zero-width columns, so
 * the list itself is the page's working copy. Nothing reaches the registry until SaveSettings,
 * which rewrites every numbered value from the rows as they stand.
 */
#include "config/pages/alerting_page.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "common/settings_schema.h"
#include "config/dialogs/kvpx_utl.h"
#include "config/pages/alert_tests.h"
#include "config/pages/alerting_dialogs.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "service/alerting/alert_engine.h"
#include "service/alerting/contacts.h"

using namespace framework;
using namespace alertingids;

namespace {

namespace al = schema::alerting;

constexpr const char* kModule = "kvPXUlvarCfg";
constexpr const char* kCannotOpenKey = "Warning: Unable to open the registry key";
constexpr const char* kCannotCreateKey = "Warning: Unable to create the registry key ";
constexpr const char* kCannotReadValue = "Warning: Unable to read the registry value - ";
constexpr const char* kCannotSetValue = "Warning: Unable to set the registry value - ";
constexpr const char* kNothingSelected = "No Item is selected ...";
constexpr const char* kNothingToTest = "No Item is selected...";
constexpr const char* kNothingToDelete = "No Item is selected for deletion.";
constexpr const char* kNoDefaultPort =
    "Please enter the default port for your SMTP server. The default SMTP listen port is 25 ...";
constexpr const char* kZeroPort =
    "The entered port for your SMTP server cannot be zero. Please enter the correct port for this server. "
    "The default SMTP listen port is 25 ...";
constexpr const char* kEMailType = "EMAIL";
constexpr const char* kNetSendType = "NETSEND";
// Shown in the port edit whenever reading the stored port does not write a value, because that
// read's result is not checked.
constexpr DWORD kDefaultSmtpPortShown = al::DefaultEMailServerPort.defaultNumber;
// The file column is cut to this many characters before it is handed to TestAlertEngineEntry.
constexpr int kTestEntryLength = 259;
// Registry buffers (NUL included): names and paths 255 characters, servers and senders 49, the
// message texts 259 and 599, schedule values 49.
constexpr DWORD kNameBuffer = 256, kServerBuffer = 50, kTitleBuffer = al::TitleText.max + 1,
                kTextBuffer = al::MessageText.max + 1;
constexpr DWORD kScheduleBuffer = 50;

// Indexed by kind number: the kAlertEngine* constants used in kLoadOrder and kDeleteOrder,
// AlertEngineKindOf and the per-kind counters in SetScriptsInREG all treat a kind as a position in
// this array, so the entries must stay in this order.
constexpr AlertEngineKindName kKinds[] = {
    {"BATCH", al::kScriptCMD}, {"VBSCRIPT", al::kScriptVB}, {"SYSLOG", al::kScriptSysLog},
    {"SMTP", al::kScriptSMTP}, {"HTTP", al::kScriptHTTP},
};
// The order in which the entries are loaded (each at the top) and deleted.
constexpr int kLoadOrder[] = {kAlertEngineBatch, kAlertEngineVBScript, kAlertEngineSysLog, kAlertEngineHTTP,
                              kAlertEngineSMTP};
// Holds the same five kinds as kLoadOrder; the order only decides which kind's old numbered values
// are removed first.
constexpr int kDeleteOrder[] = {kAlertEngineBatch, kAlertEngineVBScript, kAlertEngineSysLog, kAlertEngineSMTP,
                                kAlertEngineHTTP};

// Builds the page layout: the contacts group with its list, four buttons and the default SMTP
// server, port and sender edits on top, and the Alert Engine group with its own list and buttons
// below; the port edit accepts digits only.
DialogTemplate PageTemplate() {
    return {kAlertingTemplateId,
            "Alerting",
            480,
            444,
            {
                {Kind::GroupBox,
                 IDC_STATIC,
                 "Notify Administrators (alert via e-mail or network message)",
                 {8, 4, 464, 226}},
                {Kind::ListView, kContactList, "", {16, 24, 360, 118}, kFullRowSelect | kSingleSelection},
                {Kind::Button, kAdd, "Add ...", {384, 24, 80, 23}},
                {Kind::Button, kEdit, "Edit ...", {384, 52, 80, 23}},
                {Kind::Button, kRemove, "Remove", {384, 80, 80, 23}},
                {Kind::Button, kTest, "Test ...", {384, 108, 80, 23}},
                {Kind::Static, IDC_STATIC, "Default E-mail Server (SMTP) : ", {16, 154, 180, 16}},
                {Kind::Edit, kServer, "", {196, 150, 140, 22}},
                {Kind::Static, IDC_STATIC, "using port : ", {344, 154, 72, 16}},
                {Kind::Edit, kPort, "", {420, 150, 44, 22}, kDigitsOnly},
                {Kind::Static, IDC_STATIC, "Send e-mail from : ", {16, 182, 180, 16}},
                {Kind::Edit, kSender, "", {196, 178, 268, 22}},
                {Kind::Static,
                 IDC_STATIC,
                 "To configure optional, Network Message && Alert settings ...",
                 {16, 208, 340, 16}},
                {Kind::Button, kMessageSettings, "Click Here ...", {374, 204, 90, 23}},
                {Kind::GroupBox,
                 IDC_STATIC,
                 "Alert Engine (alert via other services && systems)",
                 {8, 236, 464, 202}},
                {Kind::ListView, kScriptList, "", {16, 256, 360, 174}, kFullRowSelect | kSingleSelection},
                {Kind::Button, kAdd2, "Add ...", {384, 256, 80, 23}},
                {Kind::Button, kEdit2, "Edit ...", {384, 284, 80, 23}},
                {Kind::Button, kRemove2, "Remove", {384, 312, 80, 23}},
                {Kind::Button, kTest2, "Test ...", {384, 340, 80, 23}},
            }};
}

// The name of a numbered value as this page writes it: in capitals (EMAIL1, SCRIPTCMDLEVEL1); the
// service reads the names without regard to case.
std::string Numbered(const schema::Value& value, int n) {
    std::string name = value.Format(n);
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// Writes a warning for this module with the text and an optional detail as two strings; showUser
// is passed through unchanged, and the callers pass 0 while loading and mostly 1 for failures
// while saving.
void Log(const char* function, int showUser, const std::string& text, const std::string& what = "") {
    kvPXLog_Write(KVPXLOG_WARNING, showUser, 0, kModule, function, "ss", text.c_str(), what.c_str());
}

// Always passes 1 as showUser, so the notice is raised for the user as well as logged at
// information level.
void Inform(const char* function, const char* text) {
    kvPXLog_Write(KVPXLOG_INFORMATION, 1, 0, kModule, function, "s", text);
}

// Reads into a buffer of size bytes that includes the terminator; c_str() keeps only the text
// before the first NUL. On failure value is left as it was and false is returned, which the
// numbered-value loops use as their end.
bool ReadString(HKEY key, const std::string& name, DWORD size, std::string& value) {
    std::string buffer(size, '\0');
    if (kvPXREG_ReadKeyString(key, name.c_str(), buffer.data(), size) != 0) return false;
    value = buffer.c_str();
    return true;
}

// Strips spaces only, not tabs; text made only of spaces gives an empty string.
std::string WithoutLeadingBlanks(const std::string& text) {
    size_t start = text.find_first_not_of(' ');
    return start == std::string::npos ? "" : text.substr(start);
}

// The schedule of a dialog as the three list columns: "0"/"1" by day from Sunday and the two times,
// or all empty without a schedule.
void ScheduleColumns(const CLevelScheduleDlg& dialog, std::string& days, std::string& start,
                     std::string& end) {
    // For example, a schedule on Monday to Friday gives days "0111110", and the two times are
    // copied as the dialog holds them.
    days.clear(), start.clear(), end.clear();
    if (!dialog.m_Schedule) return;
    for (bool day : dialog.m_Days) days += day ? '1' : '0';
    start = dialog.m_StartTime;
    end = dialog.m_EndTime;
}

// The schedule of a row into the dialog: on exactly when the day column holds 7 characters.
void ScheduleFromColumns(const std::string& days, const std::string& start, const std::string& end,
                         CLevelScheduleDlg& dialog) {
    // Any other length, including an empty column, turns the schedule off and leaves the dialog's
    // days and times as they were; any character other than '1' counts as an unselected day.
    dialog.m_Schedule = days.size() == 7;
    if (!dialog.m_Schedule) return;
    dialog.m_StartTime = start;
    dialog.m_EndTime = end;
    for (size_t d = 0; d < 7; ++d) dialog.m_Days[d] = days[d] == '1';
}

// Opens a key for writing, creating it when it cannot be opened. firstOpen tells whether it was there.
bool OpenForWriting(const char* path, const char* function, HKEY& key, bool& firstOpen) {
    // firstOpen is true only when the key already existed; after the key has been created it stays
    // false, and the callers then skip deleting old numbered values because a new key holds none.
    firstOpen = kvPXREG_OpenKey(path, KEY_ALL_ACCESS, &key) == 0;
    if (firstOpen) return true;
    kvPXREG_CloseKey(key);
    Log(function, 0, kCannotOpenKey, std::string(" ") + path);
    // kvPXREG_CreateKey is treated as succeeding only when it returns 1, unlike the other registry
    // calls here, which return 0 on success.
    if (kvPXREG_CreateKey(path) != 1) {
        Log(function, 1, kCannotCreateKey, path);
        return false;
    }
    if (kvPXREG_OpenKey(path, KEY_ALL_ACCESS, &key) != 0) {
        kvPXREG_CloseKey(key);
        Log(function, 1, kCannotOpenKey, std::string(" ") + path);
        return false;
    }
    return true;
}

}  // namespace

// Out-of-range kinds are clamped rather than rejected: -1 gives the BATCH entry and 7 gives the
// HTTP entry.
const AlertEngineKindName& AlertEngineKindOf(int kind) {
    return kKinds[std::clamp(kind, 0, 4)];
}

// Exact, case-sensitive match on the type text; unknown text gives -1, which callers either skip
// or raise to 0 (BATCH) with std::max.
int AlertEngineKindOfType(const std::string& typeText) {
    for (int kind = 0; kind < 5; ++kind)
        if (typeText == kKinds[kind].typeText) return kind;
    return -1;
}

// Changes to the server, port and sender edits go through MarkModifiedIfLoaded, while the buttons
// always mark the page themselves; a double click on either list opens the same editor as its Edit
// button.
CMonitorAlertingPage::CMonitorAlertingPage(const SheetContext& context)
    : CMonitorPage(PageTemplate(), "#Alerting"), context_(context) {
    for (int id : {kServer, kPort, kSender}) BindChange(id, [this] { MarkModifiedIfLoaded(); });
    BindClicked(kAdd, [this] { OnAdd(); });
    BindClicked(kEdit, [this] { OnEdit(); });
    BindClicked(kRemove, [this] { OnDelete(); });
    BindClicked(kTest, [this] { OnTest(); });
    BindDblClk(kContactList, [this] { OnEdit(); });
    BindClicked(kMessageSettings, [this] { OnMessageSettings(); });
    BindClicked(kAdd2, [this] { OnAdd2(); });
    BindClicked(kEdit2, [this] { OnEdit2(); });
    BindClicked(kRemove2, [this] { OnDelete2(); });
    BindClicked(kTest2, [this] { OnTest2(); });
    BindDblClk(kScriptList, [this] { OnEdit2(); });
}

bool CMonitorAlertingPage::OnInitDialog() {
    CMonitorPage::OnInitDialog();
    // Each edit is limited to one character more than its stored limit; WriteContactSettings later
    // cuts server and sender back to kServerLimit.
    LimitDlgItemText(0, this, kServer, kServerLimit + 1);
    LimitDlgItemText(0, this, kPort, kPortLimit + 1);
    LimitDlgItemText(0, this, kSender, kServerLimit + 1);

    ListView& contacts = GetListView(kContactList);
    contacts.SetExtendedStyle(kFullRowSelect | kSingleSelection);
    contacts.InsertColumn(0, "Address", 130);
    contacts.InsertColumn(1, "Summary", 62);
    contacts.InsertColumn(2, "Trigger On", 75);
    contacts.InsertColumn(3, "Type", 62);
    // Columns 4 to 9 have zero width; they hold the schedule and the per-contact server, port and
    // sender at the contactcol indices, which OnEdit and SetContactsInREG read back.
    for (int column = 4; column <= 9; ++column) contacts.InsertColumn(column, "", 0);
    ListView& scripts = GetListView(kScriptList);
    scripts.SetExtendedStyle(kFullRowSelect | kSingleSelection);
    scripts.InsertColumn(0, "File", 150);
    scripts.InsertColumn(1, "Trigger On", 100);
    scripts.InsertColumn(2, "Type", 65);
    // Columns 3 to 5 have zero width and hold an entry's schedule days, start and end.
    for (int column = 3; column <= 5; ++column) scripts.InsertColumn(column, "", 0);

    // The lists must be filled before the first row is selected and before the buttons are enabled
    // or disabled by row count.
    GetContactsFromREG();
    GetScriptsFromREG();
    if (contacts.GetItemCount() > 0) {
        contacts.SetItemState(0, kSelected | kFocused, kSelected | kFocused);
    } else {
        for (int id : {kRemove, kEdit, kTest}) EnableItem(id, false);
    }
    if (scripts.GetItemCount() > 0) {
        scripts.SetItemState(0, kSelected | kFocused, kSelected | kFocused);
        // Files of a remote server are not run from here.
        EnableItem(kTest2, !context_.IsRemote());
    } else {
        for (int id : {kRemove2, kEdit2, kTest2}) EnableItem(id, false);
    }
    ReadContactSettings();
    // Set only after every edit has been filled, so the change notifications raised by
    // SetDlgItemText while loading happen before the page counts as loaded.
    m_Loaded = 1;
    return true;
}

// Fills the default server, port and sender edits and the three message-settings members; a key
// that cannot be opened leaves all of them as they are, and each failed string read is logged and
// skipped.
void CMonitorAlertingPage::ReadContactSettings() {
    const char* function = "CMonitorAlertingPage::OnInitDialog";
    HKEY key = nullptr;
    if (kvPXREG_OpenKey(kContactsKeyPath, KEY_READ, &key) != 0) {
        kvPXREG_CloseKey(key);
        Log(function, 0, kCannotOpenKey, std::string(" ") + kContactsKeyPath);
        return;
    }
    std::string text;
    if (ReadString(key, al::DefaultEMailServer.name, kServerBuffer, text))
        SetDlgItemText(kServer, text);
    else
        Log(function, 0, kCannotReadValue, al::DefaultEMailServer.name);
    DWORD port = kDefaultSmtpPortShown;
    kvPXREG_ReadKeyDword(key, al::DefaultEMailServerPort, &port);
    SetDlgItemInt(kPort, int(port));
    if (ReadString(key, al::Sender.name, kServerBuffer, text))
        SetDlgItemText(kSender, text);
    else
        Log(function, 0, kCannotReadValue, al::Sender.name);
    // Ties each value name to its buffer size and the member it fills; a failed read leaves that
    // member unchanged because ReadString assigns only on success.
    struct Member {
        const char* name;
        DWORD size;
        std::string* value;
    };
    for (const Member& m : {Member{al::NetSendServer, kServerBuffer, &m_NetSendServer},
                            Member{al::TitleText, kTitleBuffer, &m_TitleText},
                            Member{al::MessageText, kTextBuffer, &m_MessageText}}) {
        if (!ReadString(key, m.name, m.size, *m.value)) Log(function, 0, kCannotReadValue, m.name);
    }
    kvPXREG_CloseKey(key);
}

// ---- contacts ----

void CMonitorAlertingPage::GetContactsFromREG() {
    // Loads the network-message contacts and then the e-mail contacts; each list holds an unbroken
    // run of numbered values, and only the fields that can be read are filled.
    const char* function = "GetContactsFromREG";
    HKEY key = nullptr;
    if (kvPXREG_OpenKey(kContactsKeyPath, KEY_READ, &key) != 0) {
        kvPXREG_CloseKey(key);
        Log(function, 0, kCannotOpenKey, std::string(" ") + kContactsKeyPath);
        return;
    }
    ListView& list = GetListView(kContactList);
    auto column = [&](int row, int col, const std::string& name, DWORD size) {
        std::string text;
        if (ReadString(key, name, size, text)) list.SetItemText(row, col, text);
    };
    // The scan stops at the first missing number, so with NETSEND1 and NETSEND3 stored, only
    // NETSEND1 is loaded.
    for (int n = 1;; ++n) {
        std::string name;
        if (!ReadString(key, Numbered(al::NetSend, n), kNameBuffer, name)) break;
        // Each row goes in at the top, so the e-mail contacts loaded later end up above the
        // network-message ones, and each group appears in reverse: EMAIL2 above EMAIL1.
        int row = list.InsertItem(0, name);
        DWORD mask = 0;
        // Without a readable level, no item data is set by this code and the Trigger On column
        // stays empty.
        if (kvPXREG_ReadKeyDword(key, Numbered(al::NetSendLevel, n).c_str(), &mask) == 0) {
            list.SetItemData(row, intptr_t(mask));
            list.SetItemText(row, contactcol::kTriggerOn, TriggerOnText(mask));
        }
        // The kind is known from the value's name, with or without a level: a contact keeps its kind.
        list.SetItemText(row, contactcol::kType, kNetSendType);
        column(row, contactcol::kDays, Numbered(al::NetSendMask, n), kScheduleBuffer);
        column(row, contactcol::kStart, Numbered(al::NetSendStartTime, n), kScheduleBuffer);
        column(row, contactcol::kEnd, Numbered(al::NetSendEndTime, n), kScheduleBuffer);
    }
    for (int n = 1;; ++n) {
        std::string address;
        if (!ReadString(key, Numbered(al::EMail, n), kNameBuffer, address)) break;
        int row = list.InsertItem(0, address);
        DWORD mask = 0;
        if (kvPXREG_ReadKeyDword(key, Numbered(al::EMailLevel, n).c_str(), &mask) == 0) {
            list.SetItemData(row, intptr_t(mask));
            list.SetItemText(row, contactcol::kTriggerOn, TriggerOnText(mask));
        }
        list.SetItemText(row, contactcol::kType, kEMailType);
        BOOL daily = 0;
        kvPXREG_ReadKeyBool(key, Numbered(al::DailyReport, n).c_str(), &daily);
        // Only a stored value of exactly 1 shows "Y"; anything else, including a value that could
        // not be read, shows "N".
        list.SetItemText(row, contactcol::kSummary, daily == 1 ? "Y" : "N");
        column(row, contactcol::kDays, Numbered(al::EmailMask, n), kScheduleBuffer);
        column(row, contactcol::kStart, Numbered(al::EmailStartTime, n), kScheduleBuffer);
        column(row, contactcol::kEnd, Numbered(al::EmailEndTime, n), kScheduleBuffer);
        column(row, contactcol::kServer, Numbered(al::EMailServer, n), kServerBuffer);
        DWORD port = 0;
        if (kvPXREG_ReadKeyDword(key, Numbered(al::EMailPortNo, n).c_str(), &port) == 0)
            list.SetItemText(row, contactcol::kPort, std::to_string(long(port)));
        column(row, contactcol::kSender, Numbered(al::EMailSender, n), kServerBuffer);
    }
    kvPXREG_CloseKey(key);
}

// Rewrites the contacts key from the rows: old numbered values are removed first, then the rows
// are written with fresh numbers, so removed rows leave nothing behind.
void CMonitorAlertingPage::SetContactsInREG() {
    const char* function = "SetContactsInREG";
    HKEY key = nullptr;
    bool firstOpen = false;
    if (!OpenForWriting(kContactsKeyPath, function, key, firstOpen)) return;
    // Each delete loop stops at the first number for which kvPXREG_DeleteValue returns zero, and
    // for each earlier number it also deletes that contact's companion values.
    if (firstOpen) {
        for (int n = 1; kvPXREG_DeleteValue(key, Numbered(al::NetSend, n).c_str()); ++n)
            for (const schema::Value* value :
                 {&al::NetSendLevel, &al::NetSendMask, &al::NetSendStartTime, &al::NetSendEndTime})
                kvPXREG_DeleteValue(key, Numbered(*value, n).c_str());
        for (int n = 1; kvPXREG_DeleteValue(key, Numbered(al::EMail, n).c_str()); ++n)
            for (const schema::Value* value :
                 {&al::EMailLevel, &al::DailyReport, &al::EmailMask, &al::EmailStartTime, &al::EmailEndTime,
                  &al::EMailServer, &al::EMailPortNo, &al::EMailSender})
                kvPXREG_DeleteValue(key, Numbered(*value, n).c_str());
    }
    ListView& list = GetListView(kContactList);
    // The two kinds are numbered apart in row order: rows EMAIL a, NETSEND b, EMAIL c give EMAIL1
    // = a, NETSEND1 = b and EMAIL2 = c.
    int mail = 1, net = 1;
    for (int row = 0; row < list.GetItemCount(); ++row) {
        auto text = [&](int col) { return list.GetItemText(row, col); };
        const DWORD mask = DWORD(list.GetItemData(row));
        if (text(contactcol::kType) == kEMailType) {
            const std::string address = Numbered(al::EMail, mail), daily = Numbered(al::DailyReport, mail);
            if (kvPXREG_WriteKeyString(key, address.c_str(), text(contactcol::kAddress).c_str()) != 0) {
                Log(function, 0, kCannotSetValue, address);
                // A failed address write ends the whole save, so later rows are not written; the
                // level and schedule writes are not checked.
                break;
            }
            kvPXREG_WriteKeyDword(key, Numbered(al::EMailLevel, mail).c_str(), mask);
            // Any summary text starting with "Y" counts as a daily report.
            if (kvPXREG_WriteKeyBool(key, daily.c_str(), text(contactcol::kSummary).rfind('Y', 0) == 0) !=
                0) {
                Log(function, 0, kCannotSetValue, daily);
                break;
            }
            kvPXREG_WriteKeyString(key, Numbered(al::EmailMask, mail).c_str(),
                                   text(contactcol::kDays).c_str());
            kvPXREG_WriteKeyString(key, Numbered(al::EmailStartTime, mail).c_str(),
                                   text(contactcol::kStart).c_str());
            kvPXREG_WriteKeyString(key, Numbered(al::EmailEndTime, mail).c_str(),
                                   text(contactcol::kEnd).c_str());
            kvPXREG_WriteKeyString(key, Numbered(al::EMailServer, mail).c_str(),
                                   text(contactcol::kServer).c_str());
            // An empty or non-numeric port column is written as 0.
            kvPXREG_WriteKeyDword(key, Numbered(al::EMailPortNo, mail).c_str(),
                                  DWORD(std::atol(text(contactcol::kPort).c_str())));
            kvPXREG_WriteKeyString(key, Numbered(al::EMailSender, mail).c_str(),
                                   text(contactcol::kSender).c_str());
            ++mail;
        } else {
            // Every row whose type is not exactly EMAIL is written as a network-message contact;
            // summary, server, port and sender are not written for it.
            const std::string name = Numbered(al::NetSend, net);
            if (kvPXREG_WriteKeyString(key, name.c_str(), text(contactcol::kAddress).c_str()) != 0) {
                Log(function, 0, kCannotSetValue, name);
                break;
            }
            kvPXREG_WriteKeyDword(key, Numbered(al::NetSendLevel, net).c_str(), mask);
            kvPXREG_WriteKeyString(key, Numbered(al::NetSendMask, net).c_str(),
                                   text(contactcol::kDays).c_str());
            kvPXREG_WriteKeyString(key, Numbered(al::NetSendStartTime, net).c_str(),
                                   text(contactcol::kStart).c_str());
            kvPXREG_WriteKeyString(key, Numbered(al::NetSendEndTime, net).c_str(),
                                   text(contactcol::kEnd).c_str());
            ++net;
        }
    }
    kvPXREG_CloseKey(key);
}

namespace {

// Copies the dialog into a row: m_Type 1 means e-mail and any other value a network message, whose
// summary is left empty. The server is stored without leading spaces, and every hidden column is
// written even for network messages.
void WriteContactRow(ListView& list, int row, const CAddContactDlg& dialog) {
    const bool mail = dialog.m_Type == 1;
    std::string days, start, end;
    ScheduleColumns(dialog, days, start, end);
    list.SetItemText(row, contactcol::kAddress, dialog.m_Address);
    list.SetItemText(row, contactcol::kSummary, mail ? (dialog.m_DailyReport ? "Y" : "N") : "");
    list.SetItemText(row, contactcol::kType, mail ? kEMailType : kNetSendType);
    list.SetItemData(row, intptr_t(dialog.m_Mask));
    list.SetItemText(row, contactcol::kTriggerOn, TriggerOnText(dialog.m_Mask));
    list.SetItemText(row, contactcol::kDays, days);
    list.SetItemText(row, contactcol::kStart, start);
    list.SetItemText(row, contactcol::kEnd, end);
    list.SetItemText(row, contactcol::kServer, WithoutLeadingBlanks(dialog.m_Server));
    list.SetItemText(row, contactcol::kPort, dialog.m_Port);
    list.SetItemText(row, contactcol::kSender, dialog.m_Sender);
}

// The type text comes from the clamped kind, so a kind outside 0 to 4 is shown as BATCH or HTTP.
void WriteScriptRow(ListView& list, int row, const CAddScriptDlg& dialog) {
    std::string days, start, end;
    ScheduleColumns(dialog, days, start, end);
    list.SetItemText(row, scriptcol::kFile, dialog.m_Path);
    list.SetItemData(row, intptr_t(dialog.m_Mask));
    list.SetItemText(row, scriptcol::kTriggerOn, TriggerOnText(dialog.m_Mask));
    list.SetItemText(row, scriptcol::kType, AlertEngineKindOf(dialog.m_Kind).typeText);
    list.SetItemText(row, scriptcol::kDays, days);
    list.SetItemText(row, scriptcol::kStart, start);
    list.SetItemText(row, scriptcol::kEnd, end);
}

}  // namespace

void CMonitorAlertingPage::OnAdd() {
    CAddContactDlg dialog;
    if (dialog.DoModal() != IDOK) return;
    ListView& list = GetListView(kContactList);
    // New rows are appended at the bottom, whereas loading inserts at the top.
    int row = list.InsertItem(list.GetItemCount(), dialog.m_Address);
    WriteContactRow(list, row, dialog);
    for (int id : {kRemove, kEdit, kTest}) EnableItem(id, true);
    MarkModified();
}

void CMonitorAlertingPage::OnEdit() {
    ListView& list = GetListView(kContactList);
    int row = list.GetSelectedItem();
    if (row < 0) {
        Inform("CMonitorAlertingPage::OnEdit", kNothingSelected);
        return;
    }
    auto text = [&](int col) { return list.GetItemText(row, col); };
    CAddContactDlg dialog;
    dialog.m_Type = text(contactcol::kType) == kEMailType ? 1 : 0;
    // Only an e-mail row whose summary is exactly "Y" opens with the daily report on.
    dialog.m_DailyReport = dialog.m_Type == 1 && text(contactcol::kSummary) == "Y";
    dialog.m_Mask = DWORD(list.GetItemData(row));
    dialog.m_Address = text(contactcol::kAddress);
    dialog.m_Server = text(contactcol::kServer);
    dialog.m_Port = text(contactcol::kPort);
    dialog.m_Sender = text(contactcol::kSender);
    ScheduleFromColumns(text(contactcol::kDays), text(contactcol::kStart), text(contactcol::kEnd), dialog);
    if (dialog.DoModal() != IDOK) return;
    WriteContactRow(list, row, dialog);
    // OK without changes in the dialog still rewrites the row, but the page is marked modified
    // only when the dialog reports a change.
    if (dialog.m_Modified) MarkModified();
}

// Shared by both Remove buttons after the row is gone: the selection moves to the same index or to
// the new last row, and with no rows left the row buttons are disabled.
void CMonitorAlertingPage::AfterRemove(int listId, int row, int removeId, int editId, int testId) {
    ListView& list = GetListView(listId);
    int count = list.GetItemCount();
    if (count > 0) {
        // For example, removing row 2 of 3 leaves 2 rows, and min(2, 1) selects row 1, the new
        // last row.
        int next = std::min(row, count - 1);
        list.SetItemState(next, kSelected | kFocused, kSelected | kFocused);
    } else {
        for (int id : {removeId, editId, testId}) EnableItem(id, false);
    }
    MarkModified();
}

void CMonitorAlertingPage::OnDelete() {
    ListView& list = GetListView(kContactList);
    int row = list.GetSelectedItem();
    if (row < 0) {
        Inform("CMonitorAlertingPage::OnDelete", kNothingToDelete);
        return;
    }
    list.DeleteItem(row);
    AfterRemove(kContactList, row, kRemove, kEdit, kTest);
}

// The network-message server, title and message are only held in members here; they reach the
// registry in WriteContactSettings.
void CMonitorAlertingPage::OnMessageSettings() {
    CMessageSettingsDlg dialog;
    dialog.m_NetSendServer = m_NetSendServer;
    dialog.m_MessageText = m_MessageText;
    dialog.m_TitleText = m_TitleText;
    if (dialog.DoModal() != IDOK) return;
    m_NetSendServer = dialog.m_NetSendServer;
    m_MessageText = dialog.m_MessageText;
    m_TitleText = dialog.m_TitleText;
    if (dialog.m_Modified) MarkModified();
}

void CMonitorAlertingPage::OnTest() {
    TestContactNotification(*this);
}

bool CMonitorAlertingPage::OnKillActive() {
    ListView& list = GetListView(kContactList);
    bool mail = false;
    for (int row = 0; row < list.GetItemCount() && !mail; ++row)
        mail = list.GetItemText(row, contactcol::kType) == kEMailType;
    // The defaults are checked only when at least one row is an e-mail contact; any false return
    // keeps the user on the page with the faulty edit selected.
    if (mail) {
        // The contacts' own servers do not stand in for the defaults: every e-mail contact may need them.
        if (!kvPXUTL_ValidateEntry(this, kServer, "Default E-Mail Server")) return false;
        if (GetDlgItemText(kPort).empty()) {
            MessageBox(kNoDefaultPort, kCfgApplicationTitle, kMbOk | kMbIconWarning);
            SelectDlgItemText(this, kPort);
            return false;
        }
        bool ok = false;
        // Reads the port as a signed number: an empty field is caught above, so this rejects zero,
        // negative values and text the read cannot parse.
        if (GetDlgItemInt(kPort, &ok, true) == 0 || !ok) {
            MessageBox(kZeroPort, kCfgApplicationTitle, kMbOk | kMbIconWarning);
            SelectDlgItemText(this, kPort);
            return false;
        }
        if (!kvPXUTL_ValidateEntry(this, kSender, "Sender's Address")) return false;
        // A sender without '@' is accepted only when the user answers Yes to the question.
        if (GetDlgItemText(kSender).find('@') == std::string::npos &&
            MessageBox(kSenderFormatQuestion, kCfgApplicationTitle, kMbYesNo | kMbIconQuestion) != IDYES) {
            SelectDlgItemText(this, kSender);
            return false;
        }
    }
    return CMonitorPage::OnKillActive();
}

// Order matters: SetContactsInREG creates the contacts key when it is missing, and
// WriteContactSettings only opens that key.
void CMonitorAlertingPage::SaveSettings() {
    SetContactsInREG();
    SetScriptsInREG();
    WriteContactSettings();
}

void CMonitorAlertingPage::WriteContactSettings() {
    const char* function = "CMonitorAlertingPage::OnOK";
    HKEY key = nullptr;
    // Opens with full access but never creates the key; when opening fails, the user is told and
    // none of the six values are written.
    if (kvPXREG_OpenKey(kContactsKeyPath, KEY_ALL_ACCESS, &key) != 0) {
        kvPXREG_CloseKey(key);
        Log(function, 1, kCannotOpenKey, std::string(" ") + kContactsKeyPath);
        return;
    }
    // Cuts to kServerLimit because the edits allow one character more.
    const std::string server = GetDlgItemText(kServer).substr(0, kServerLimit);
    const std::string sender = GetDlgItemText(kSender).substr(0, kServerLimit);
    if (kvPXREG_WriteKeyString(key, al::DefaultEMailServer, server.c_str()) != 0)
        Log(function, 1, kCannotSetValue, al::DefaultEMailServer.name);
    if (kvPXREG_WriteKeyDword(key, al::DefaultEMailServerPort, DWORD(GetDlgItemInt(kPort, nullptr, true))) !=
        0)
        Log(function, 1, kCannotSetValue, "E-mail Server port");
    if (kvPXREG_WriteKeyString(key, al::Sender, sender.c_str()) != 0)
        Log(function, 1, kCannotSetValue, al::Sender.name);
    // Results of these three writes are not checked or logged.
    kvPXREG_WriteKeyString(key, al::NetSendServer, m_NetSendServer.c_str());
    kvPXREG_WriteKeyString(key, al::TitleText, m_TitleText.c_str());
    kvPXREG_WriteKeyString(key, al::MessageText, m_MessageText.c_str());
    kvPXREG_CloseKey(key);
}

// ---- Alert Engine entries ----

void CMonitorAlertingPage::GetScriptsFromREG() {
    // Loads the entries of each kind in kLoadOrder; for each kind the numbered entries are read
    // until the first gap, and the level and schedule values are filled in when present.
    const char* function = "GetScriptsFromREG";
    HKEY key = nullptr;
    if (kvPXREG_OpenKey(kAlertEngineKeyPath, KEY_READ, &key) != 0) {
        kvPXREG_CloseKey(key);
        Log(function, 0, kCannotOpenKey, std::string(" ") + kAlertEngineKeyPath);
        return;
    }
    ListView& list = GetListView(kScriptList);
    for (int kind : kLoadOrder) {
        const al::EngineKind& values = kKinds[kind].values;
        for (int n = 1;; ++n) {
            std::string path;
            if (!ReadString(key, Numbered(values.entry, n), kNameBuffer, path)) break;
            // Inserting at the top shows the kind loaded last first: SMTP entries above HTTP, then
            // SYSLOG, VBSCRIPT and BATCH, each kind in reverse number order.
            int row = list.InsertItem(0, path);
            DWORD mask = 0;
            if (kvPXREG_ReadKeyDword(key, Numbered(values.level, n).c_str(), &mask) == 0) {
                list.SetItemData(row, intptr_t(mask));
                list.SetItemText(row, scriptcol::kTriggerOn, TriggerOnText(mask));
            }
            // The kind comes from the value's name: an entry without a level stays an entry of its kind.
            list.SetItemText(row, scriptcol::kType, kKinds[kind].typeText);
            for (auto [value, col] : {std::pair{&values.schedule.mask, scriptcol::kDays},
                                      std::pair{&values.schedule.start, scriptcol::kStart},
                                      std::pair{&values.schedule.end, scriptcol::kEnd}}) {
                std::string text;
                if (ReadString(key, Numbered(*value, n), kScheduleBuffer, text))
                    list.SetItemText(row, col, text);
            }
        }
    }
    kvPXREG_CloseKey(key);
}

// Like SetContactsInREG, clears the old numbered values of all five kinds on an existing key and
// then writes the rows with fresh numbers.
void CMonitorAlertingPage::SetScriptsInREG() {
    const char* function = "SetScriptsInREG";
    HKEY key = nullptr;
    bool firstOpen = false;
    if (!OpenForWriting(kAlertEngineKeyPath, function, key, firstOpen)) return;
    if (firstOpen) {
        for (int kind : kDeleteOrder) {
            const al::EngineKind& values = kKinds[kind].values;
            for (int n = 1; kvPXREG_DeleteValue(key, Numbered(values.entry, n).c_str()); ++n)
                for (const schema::Value* value :
                     {&values.level, &values.schedule.mask, &values.schedule.start, &values.schedule.end})
                    kvPXREG_DeleteValue(key, Numbered(*value, n).c_str());
        }
    }
    ListView& list = GetListView(kScriptList);
    // One counter per kind, indexed like kKinds, so each kind is numbered from 1 in row order:
    // rows SMTP x, BATCH y, SMTP z give SMTP1 = x, BATCH1 = y and SMTP2 = z.
    int counters[5] = {1, 1, 1, 1, 1};
    for (int row = 0; row < list.GetItemCount(); ++row) {
        int kind = AlertEngineKindOfType(list.GetItemText(row, scriptcol::kType));
        // A row with an unknown type is skipped and uses up no number.
        if (kind < 0) continue;
        const al::EngineKind& values = kKinds[kind].values;
        const int n = counters[kind];
        const std::string entry = Numbered(values.entry, n);
        if (kvPXREG_WriteKeyString(key, entry.c_str(), list.GetItemText(row, scriptcol::kFile).c_str()) !=
            0) {
            Log(function, 0, kCannotSetValue, entry);
            // A failed entry write ends the save for every later row.
            break;
        }
        kvPXREG_WriteKeyDword(key, Numbered(values.level, n).c_str(), DWORD(list.GetItemData(row)));
        kvPXREG_WriteKeyString(key, Numbered(values.schedule.mask, n).c_str(),
                               list.GetItemText(row, scriptcol::kDays).c_str());
        kvPXREG_WriteKeyString(key, Numbered(values.schedule.start, n).c_str(),
                               list.GetItemText(row, scriptcol::kStart).c_str());
        kvPXREG_WriteKeyString(key, Numbered(values.schedule.end, n).c_str(),
                               list.GetItemText(row, scriptcol::kEnd).c_str());
        ++counters[kind];
    }
    kvPXREG_CloseKey(key);
}

void CMonitorAlertingPage::OnAdd2() {
    CAddScriptDlg dialog(context_.IsRemote());
    if (dialog.DoModal() != IDOK) return;
    ListView& list = GetListView(kScriptList);
    int row = list.InsertItem(list.GetItemCount(), dialog.m_Path);
    WriteScriptRow(list, row, dialog);
    EnableItem(kRemove2, true);
    EnableItem(kEdit2, true);
    // Test is enabled only for a local server, matching OnInitDialog.
    EnableItem(kTest2, !context_.IsRemote());
    MarkModified();
}

void CMonitorAlertingPage::OnEdit2() {
    ListView& list = GetListView(kScriptList);
    int row = list.GetSelectedItem();
    if (row < 0) {
        Inform("CMonitorAlertingPage::OnEdit2", kNothingSelected);
        return;
    }
    CAddScriptDlg dialog(context_.IsRemote());
    dialog.m_Path = list.GetItemText(row, scriptcol::kFile);
    dialog.m_Mask = DWORD(list.GetItemData(row));
    // An unknown type opens the dialog as kind 0 (BATCH).
    dialog.m_Kind = std::max(0, AlertEngineKindOfType(list.GetItemText(row, scriptcol::kType)));
    ScheduleFromColumns(list.GetItemText(row, scriptcol::kDays), list.GetItemText(row, scriptcol::kStart),
                        list.GetItemText(row, scriptcol::kEnd), dialog);
    if (dialog.DoModal() != IDOK) return;
    WriteScriptRow(list, row, dialog);
    if (dialog.m_Modified) MarkModified();
}

void CMonitorAlertingPage::OnDelete2() {
    ListView& list = GetListView(kScriptList);
    int row = list.GetSelectedItem();
    if (row < 0) {
        Inform("CMonitorAlertingPage::OnDelete2", kNothingToDelete);
        return;
    }
    list.DeleteItem(row);
    AfterRemove(kScriptList, row, kRemove2, kEdit2, kTest2);
}

void CMonitorAlertingPage::OnTest2() {
    ListView& list = GetListView(kScriptList);
    int row = list.GetSelectedItem();
    if (row < 0) {
        Inform("CMonitorAlertingPage::OnTest2", kNothingToTest);
        return;
    }
    // The entry is cut to kTestEntryLength characters, and an unknown type is tested as kind 0.
    const std::string entry = list.GetItemText(row, scriptcol::kFile).substr(0, kTestEntryLength);
    TestAlertEngineEntry(*this, entry,
                         std::max(0, AlertEngineKindOfType(list.GetItemText(row, scriptcol::kType))));
}

// The page is returned as an owned CMonitorPage for the sheet to hold.
std::unique_ptr<CMonitorPage> MakeAlertingPage(const SheetContext& context) {
    return std::make_unique<CMonitorAlertingPage>(context);
}
