#include "config/pages/alerting_page.h"

#include <algorithm>
#include <cstdlib>
#include <string>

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
constexpr DWORD kDefaultSmtpPortShown = 25;
constexpr int kTestEntryLength = 259;
// Registry buffers (NUL included): names and paths 255 characters, servers and senders 49, the
// message texts 259 and 599, schedule values 49.
constexpr DWORD kNameBuffer = 256, kServerBuffer = 50, kTitleBuffer = 260, kTextBuffer = 600;
constexpr DWORD kScheduleBuffer = 50;

constexpr AlertEngineKindName kKinds[] = {
    {"BATCH", "SCRIPTCMD"}, {"VBSCRIPT", "SCRIPTVB"}, {"SYSLOG", "SCRIPTSYSLOG"},
    {"SMTP", "SCRIPTSMTP"}, {"HTTP", "SCRIPTHTTP"},
};
// The order in which the entries are loaded (each at the top) and deleted.
constexpr int kLoadOrder[] = {kAlertEngineBatch, kAlertEngineVBScript, kAlertEngineSysLog, kAlertEngineHTTP,
                              kAlertEngineSMTP};
constexpr int kDeleteOrder[] = {kAlertEngineBatch, kAlertEngineVBScript, kAlertEngineSysLog, kAlertEngineSMTP,
                                kAlertEngineHTTP};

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

std::string Numbered(const char* name, int n) {
    return name + std::to_string(n);
}

void Log(const char* function, int showUser, const std::string& text, const std::string& what = "") {
    kvPXLog_Write(KVPXLOG_WARNING, showUser, 0, kModule, function, "ss", text.c_str(), what.c_str());
}

void Inform(const char* function, const char* text) {
    kvPXLog_Write(KVPXLOG_INFORMATION, 1, 0, kModule, function, "s", text);
}

bool ReadString(HKEY key, const std::string& name, DWORD size, std::string& value) {
    std::string buffer(size, '\0');
    if (kvPXREG_ReadKeyString(key, name.c_str(), buffer.data(), size) != 0) return false;
    value = buffer.c_str();
    return true;
}

std::string WithoutLeadingBlanks(const std::string& text) {
    size_t start = text.find_first_not_of(' ');
    return start == std::string::npos ? "" : text.substr(start);
}

// The schedule of a dialog as the three list columns: "0"/"1" by day from Sunday and the two times,
// or all empty without a schedule.
void ScheduleColumns(const CLevelScheduleDlg& dialog, std::string& days, std::string& start,
                     std::string& end) {
    days.clear(), start.clear(), end.clear();
    if (!dialog.m_Schedule) return;
    for (bool day : dialog.m_Days) days += day ? '1' : '0';
    start = dialog.m_StartTime;
    end = dialog.m_EndTime;
}

// The schedule of a row into the dialog: on exactly when the day column holds 7 characters.
void ScheduleFromColumns(const std::string& days, const std::string& start, const std::string& end,
                         CLevelScheduleDlg& dialog) {
    dialog.m_Schedule = days.size() == 7;
    if (!dialog.m_Schedule) return;
    dialog.m_StartTime = start;
    dialog.m_EndTime = end;
    for (size_t d = 0; d < 7; ++d) dialog.m_Days[d] = days[d] == '1';
}

// Opens a key for writing, creating it when it cannot be opened. firstOpen tells whether it was there.
bool OpenForWriting(const char* path, const char* function, HKEY& key, bool& firstOpen) {
    firstOpen = kvPXREG_OpenKey(path, KEY_ALL_ACCESS, &key) == 0;
    if (firstOpen) return true;
    kvPXREG_CloseKey(key);
    Log(function, 0, kCannotOpenKey, std::string(" ") + path);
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

const AlertEngineKindName& AlertEngineKindOf(int kind) {
    return kKinds[std::clamp(kind, 0, 4)];
}

int AlertEngineKindOfType(const std::string& typeText) {
    for (int kind = 0; kind < 5; ++kind)
        if (typeText == kKinds[kind].typeText) return kind;
    return -1;
}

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
    LimitDlgItemText(0, this, kServer, kServerLimit + 1);
    LimitDlgItemText(0, this, kPort, kPortLimit + 1);
    LimitDlgItemText(0, this, kSender, kServerLimit + 1);

    ListView& contacts = GetListView(kContactList);
    contacts.SetExtendedStyle(kFullRowSelect | kSingleSelection);
    contacts.InsertColumn(0, "Address", 130);
    contacts.InsertColumn(1, "Summary", 62);
    contacts.InsertColumn(2, "Trigger On", 75);
    contacts.InsertColumn(3, "Type", 62);
    for (int column = 4; column <= 9; ++column) contacts.InsertColumn(column, "", 0);
    ListView& scripts = GetListView(kScriptList);
    scripts.SetExtendedStyle(kFullRowSelect | kSingleSelection);
    scripts.InsertColumn(0, "File", 150);
    scripts.InsertColumn(1, "Trigger On", 100);
    scripts.InsertColumn(2, "Type", 65);
    for (int column = 3; column <= 5; ++column) scripts.InsertColumn(column, "", 0);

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
    m_Loaded = 1;
    return true;
}

void CMonitorAlertingPage::ReadContactSettings() {
    const char* function = "CMonitorAlertingPage::OnInitDialog";
    HKEY key = nullptr;
    if (kvPXREG_OpenKey(kContactsKeyPath, KEY_READ, &key) != 0) {
        kvPXREG_CloseKey(key);
        Log(function, 0, kCannotOpenKey, std::string(" ") + kContactsKeyPath);
        return;
    }
    std::string text;
    if (ReadString(key, "E-Mail Server", kServerBuffer, text))
        SetDlgItemText(kServer, text);
    else
        Log(function, 0, kCannotReadValue, "E-Mail Server");
    DWORD port = kDefaultSmtpPortShown;
    kvPXREG_ReadKeyDword(key, "E-Mail Server Port", &port);
    SetDlgItemInt(kPort, int(port));
    if (ReadString(key, "Sender", kServerBuffer, text))
        SetDlgItemText(kSender, text);
    else
        Log(function, 0, kCannotReadValue, "Sender");
    struct Member {
        const char* name;
        DWORD size;
        std::string* value;
    };
    for (const Member& m : {Member{"NetSend Server", kServerBuffer, &m_NetSendServer},
                            Member{"TitleText", kTitleBuffer, &m_TitleText},
                            Member{"MessageText", kTextBuffer, &m_MessageText}}) {
        if (!ReadString(key, m.name, m.size, *m.value)) Log(function, 0, kCannotReadValue, m.name);
    }
    kvPXREG_CloseKey(key);
}

// ---- contacts ----

void CMonitorAlertingPage::GetContactsFromREG() {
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
    for (int n = 1;; ++n) {
        std::string name;
        if (!ReadString(key, Numbered("NETSEND", n), kNameBuffer, name)) break;
        int row = list.InsertItem(0, name);
        DWORD mask = 0;
        if (kvPXREG_ReadKeyDword(key, Numbered("NETSENDLEVEL", n).c_str(), &mask) == 0) {
            list.SetItemData(row, intptr_t(mask));
            list.SetItemText(row, contactcol::kTriggerOn, TriggerOnText(mask));
        }
        // The kind is known from the value's name, with or without a level: a contact keeps its kind.
        list.SetItemText(row, contactcol::kType, kNetSendType);
        column(row, contactcol::kDays, Numbered("NETSENDMASK", n), kScheduleBuffer);
        column(row, contactcol::kStart, Numbered("NETSENDSTARTTIME", n), kScheduleBuffer);
        column(row, contactcol::kEnd, Numbered("NETSENDENDTIME", n), kScheduleBuffer);
    }
    for (int n = 1;; ++n) {
        std::string address;
        if (!ReadString(key, Numbered("EMAIL", n), kNameBuffer, address)) break;
        int row = list.InsertItem(0, address);
        DWORD mask = 0;
        if (kvPXREG_ReadKeyDword(key, Numbered("EMAILLEVEL", n).c_str(), &mask) == 0) {
            list.SetItemData(row, intptr_t(mask));
            list.SetItemText(row, contactcol::kTriggerOn, TriggerOnText(mask));
        }
        list.SetItemText(row, contactcol::kType, kEMailType);
        BOOL daily = 0;
        kvPXREG_ReadKeyBool(key, Numbered("DAILYREPORT", n).c_str(), &daily);
        list.SetItemText(row, contactcol::kSummary, daily == 1 ? "Y" : "N");
        column(row, contactcol::kDays, Numbered("EMAILMASK", n), kScheduleBuffer);
        column(row, contactcol::kStart, Numbered("EMAILSTARTTIME", n), kScheduleBuffer);
        column(row, contactcol::kEnd, Numbered("EMAILENDTIME", n), kScheduleBuffer);
        column(row, contactcol::kServer, Numbered("EMAILSERVER", n), kServerBuffer);
        DWORD port = 0;
        if (kvPXREG_ReadKeyDword(key, Numbered("EMAILPORTNO", n).c_str(), &port) == 0)
            list.SetItemText(row, contactcol::kPort, std::to_string(long(port)));
        column(row, contactcol::kSender, Numbered("EMAILSENDER", n), kServerBuffer);
    }
    kvPXREG_CloseKey(key);
}

void CMonitorAlertingPage::SetContactsInREG() {
    const char* function = "SetContactsInREG";
    HKEY key = nullptr;
    bool firstOpen = false;
    if (!OpenForWriting(kContactsKeyPath, function, key, firstOpen)) return;
    if (firstOpen) {
        for (int n = 1; kvPXREG_DeleteValue(key, Numbered("NETSEND", n).c_str()); ++n)
            for (const char* name : {"NETSENDLEVEL", "NETSENDMASK", "NETSENDSTARTTIME", "NETSENDENDTIME"})
                kvPXREG_DeleteValue(key, Numbered(name, n).c_str());
        for (int n = 1; kvPXREG_DeleteValue(key, Numbered("EMAIL", n).c_str()); ++n)
            for (const char* name : {"EMAILLEVEL", "DAILYREPORT", "EMAILMASK", "EMAILSTARTTIME",
                                     "EMAILENDTIME", "EMAILSERVER", "EMAILPORTNO", "EMAILSENDER"})
                kvPXREG_DeleteValue(key, Numbered(name, n).c_str());
    }
    ListView& list = GetListView(kContactList);
    int mail = 1, net = 1;
    for (int row = 0; row < list.GetItemCount(); ++row) {
        auto text = [&](int col) { return list.GetItemText(row, col); };
        const DWORD mask = DWORD(list.GetItemData(row));
        if (text(contactcol::kType) == kEMailType) {
            const std::string address = Numbered("EMAIL", mail), daily = Numbered("DAILYREPORT", mail);
            if (kvPXREG_WriteKeyString(key, address.c_str(), text(contactcol::kAddress).c_str()) != 0) {
                Log(function, 0, kCannotSetValue, address);
                break;
            }
            kvPXREG_WriteKeyDword(key, Numbered("EMAILLEVEL", mail).c_str(), mask);
            if (kvPXREG_WriteKeyBool(key, daily.c_str(), text(contactcol::kSummary).rfind('Y', 0) == 0) !=
                0) {
                Log(function, 0, kCannotSetValue, daily);
                break;
            }
            kvPXREG_WriteKeyString(key, Numbered("EMAILMASK", mail).c_str(), text(contactcol::kDays).c_str());
            kvPXREG_WriteKeyString(key, Numbered("EMAILSTARTTIME", mail).c_str(),
                                   text(contactcol::kStart).c_str());
            kvPXREG_WriteKeyString(key, Numbered("EMAILENDTIME", mail).c_str(),
                                   text(contactcol::kEnd).c_str());
            kvPXREG_WriteKeyString(key, Numbered("EMAILSERVER", mail).c_str(),
                                   text(contactcol::kServer).c_str());
            kvPXREG_WriteKeyDword(key, Numbered("EMAILPORTNO", mail).c_str(),
                                  DWORD(std::atol(text(contactcol::kPort).c_str())));
            kvPXREG_WriteKeyString(key, Numbered("EMAILSENDER", mail).c_str(),
                                   text(contactcol::kSender).c_str());
            ++mail;
        } else {
            const std::string name = Numbered("NETSEND", net);
            if (kvPXREG_WriteKeyString(key, name.c_str(), text(contactcol::kAddress).c_str()) != 0) {
                Log(function, 0, kCannotSetValue, name);
                break;
            }
            kvPXREG_WriteKeyDword(key, Numbered("NETSENDLEVEL", net).c_str(), mask);
            kvPXREG_WriteKeyString(key, Numbered("NETSENDMASK", net).c_str(),
                                   text(contactcol::kDays).c_str());
            kvPXREG_WriteKeyString(key, Numbered("NETSENDSTARTTIME", net).c_str(),
                                   text(contactcol::kStart).c_str());
            kvPXREG_WriteKeyString(key, Numbered("NETSENDENDTIME", net).c_str(),
                                   text(contactcol::kEnd).c_str());
            ++net;
        }
    }
    kvPXREG_CloseKey(key);
}

namespace {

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
    dialog.m_DailyReport = dialog.m_Type == 1 && text(contactcol::kSummary) == "Y";
    dialog.m_Mask = DWORD(list.GetItemData(row));
    dialog.m_Address = text(contactcol::kAddress);
    dialog.m_Server = text(contactcol::kServer);
    dialog.m_Port = text(contactcol::kPort);
    dialog.m_Sender = text(contactcol::kSender);
    ScheduleFromColumns(text(contactcol::kDays), text(contactcol::kStart), text(contactcol::kEnd), dialog);
    if (dialog.DoModal() != IDOK) return;
    WriteContactRow(list, row, dialog);
    if (dialog.m_Modified) MarkModified();
}

void CMonitorAlertingPage::AfterRemove(int listId, int row, int removeId, int editId, int testId) {
    ListView& list = GetListView(listId);
    int count = list.GetItemCount();
    if (count > 0) {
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
    if (mail) {
        // The contacts' own servers do not stand in for the defaults: every e-mail contact may need them.
        if (!kvPXUTL_ValidateEntry(this, kServer, "Default E-Mail Server")) return false;
        if (GetDlgItemText(kPort).empty()) {
            MessageBox(kNoDefaultPort, kCfgApplicationTitle, kMbOk | kMbIconWarning);
            SelectDlgItemText(this, kPort);
            return false;
        }
        bool ok = false;
        if (GetDlgItemInt(kPort, &ok, true) == 0 || !ok) {
            MessageBox(kZeroPort, kCfgApplicationTitle, kMbOk | kMbIconWarning);
            SelectDlgItemText(this, kPort);
            return false;
        }
        if (!kvPXUTL_ValidateEntry(this, kSender, "Sender's Address")) return false;
        if (GetDlgItemText(kSender).find('@') == std::string::npos &&
            MessageBox(kSenderFormatQuestion, kCfgApplicationTitle, kMbYesNo | kMbIconQuestion) != IDYES) {
            SelectDlgItemText(this, kSender);
            return false;
        }
    }
    return CMonitorPage::OnKillActive();
}

void CMonitorAlertingPage::SaveSettings() {
    SetContactsInREG();
    SetScriptsInREG();
    WriteContactSettings();
}

void CMonitorAlertingPage::WriteContactSettings() {
    const char* function = "CMonitorAlertingPage::OnOK";
    HKEY key = nullptr;
    if (kvPXREG_OpenKey(kContactsKeyPath, KEY_ALL_ACCESS, &key) != 0) {
        kvPXREG_CloseKey(key);
        Log(function, 1, kCannotOpenKey, std::string(" ") + kContactsKeyPath);
        return;
    }
    const std::string server = GetDlgItemText(kServer).substr(0, kServerLimit);
    const std::string sender = GetDlgItemText(kSender).substr(0, kServerLimit);
    if (kvPXREG_WriteKeyString(key, "E-Mail Server", server.c_str()) != 0)
        Log(function, 1, kCannotSetValue, "E-Mail Server");
    if (kvPXREG_WriteKeyDword(key, "E-Mail Server Port", DWORD(GetDlgItemInt(kPort, nullptr, true))) != 0)
        Log(function, 1, kCannotSetValue, "E-mail Server port");
    if (kvPXREG_WriteKeyString(key, "Sender", sender.c_str()) != 0)
        Log(function, 1, kCannotSetValue, "Sender");
    kvPXREG_WriteKeyString(key, "NetSend Server", m_NetSendServer.c_str());
    kvPXREG_WriteKeyString(key, "TitleText", m_TitleText.c_str());
    kvPXREG_WriteKeyString(key, "MessageText", m_MessageText.c_str());
    kvPXREG_CloseKey(key);
}

// ---- Alert Engine entries ----

void CMonitorAlertingPage::GetScriptsFromREG() {
    const char* function = "GetScriptsFromREG";
    HKEY key = nullptr;
    if (kvPXREG_OpenKey(kAlertEngineKeyPath, KEY_READ, &key) != 0) {
        kvPXREG_CloseKey(key);
        Log(function, 0, kCannotOpenKey, std::string(" ") + kAlertEngineKeyPath);
        return;
    }
    ListView& list = GetListView(kScriptList);
    for (int kind : kLoadOrder) {
        const std::string prefix = kKinds[kind].prefix;
        for (int n = 1;; ++n) {
            std::string path;
            if (!ReadString(key, prefix + std::to_string(n), kNameBuffer, path)) break;
            int row = list.InsertItem(0, path);
            DWORD mask = 0;
            if (kvPXREG_ReadKeyDword(key, (prefix + "LEVEL" + std::to_string(n)).c_str(), &mask) == 0) {
                list.SetItemData(row, intptr_t(mask));
                list.SetItemText(row, scriptcol::kTriggerOn, TriggerOnText(mask));
            }
            // The kind comes from the value's name: an entry without a level stays an entry of its kind.
            list.SetItemText(row, scriptcol::kType, kKinds[kind].typeText);
            for (auto [suffix, col] :
                 {std::pair{"MASK", scriptcol::kDays}, std::pair{"STARTTIME", scriptcol::kStart},
                  std::pair{"ENDTIME", scriptcol::kEnd}}) {
                std::string text;
                if (ReadString(key, prefix + suffix + std::to_string(n), kScheduleBuffer, text))
                    list.SetItemText(row, col, text);
            }
        }
    }
    kvPXREG_CloseKey(key);
}

void CMonitorAlertingPage::SetScriptsInREG() {
    const char* function = "SetScriptsInREG";
    HKEY key = nullptr;
    bool firstOpen = false;
    if (!OpenForWriting(kAlertEngineKeyPath, function, key, firstOpen)) return;
    if (firstOpen) {
        for (int kind : kDeleteOrder) {
            const std::string prefix = kKinds[kind].prefix;
            for (int n = 1; kvPXREG_DeleteValue(key, (prefix + std::to_string(n)).c_str()); ++n)
                for (const char* suffix : {"LEVEL", "MASK", "STARTTIME", "ENDTIME"})
                    kvPXREG_DeleteValue(key, (prefix + suffix + std::to_string(n)).c_str());
        }
    }
    ListView& list = GetListView(kScriptList);
    int counters[5] = {1, 1, 1, 1, 1};
    for (int row = 0; row < list.GetItemCount(); ++row) {
        int kind = AlertEngineKindOfType(list.GetItemText(row, scriptcol::kType));
        if (kind < 0) continue;
        const std::string prefix = kKinds[kind].prefix, n = std::to_string(counters[kind]);
        const std::string entry = prefix + n;
        if (kvPXREG_WriteKeyString(key, entry.c_str(), list.GetItemText(row, scriptcol::kFile).c_str()) !=
            0) {
            Log(function, 0, kCannotSetValue, entry);
            break;
        }
        kvPXREG_WriteKeyDword(key, (prefix + "LEVEL" + n).c_str(), DWORD(list.GetItemData(row)));
        kvPXREG_WriteKeyString(key, (prefix + "MASK" + n).c_str(),
                               list.GetItemText(row, scriptcol::kDays).c_str());
        kvPXREG_WriteKeyString(key, (prefix + "STARTTIME" + n).c_str(),
                               list.GetItemText(row, scriptcol::kStart).c_str());
        kvPXREG_WriteKeyString(key, (prefix + "ENDTIME" + n).c_str(),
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
    const std::string entry = list.GetItemText(row, scriptcol::kFile).substr(0, kTestEntryLength);
    TestAlertEngineEntry(*this, entry,
                         std::max(0, AlertEngineKindOfType(list.GetItemText(row, scriptcol::kType))));
}

std::unique_ptr<CMonitorPage> MakeAlertingPage(const SheetContext& context) {
    return std::make_unique<CMonitorAlertingPage>(context);
}
