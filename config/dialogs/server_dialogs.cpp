/*
 * Implements the choice of server. CServerNameDlg opens with the local-server entry in its name
 * field. Its "..." button runs CServerListDlg modally and copies the chosen entry back into the
 * field. OK connects the registry library to the named server before closing. The list dialog
 * shows the local entry first, then the network's server names cut to the list width, leaving out
 * the local computer. A failed connection shows the shared Unable to Connect box and keeps the
 * name dialog open for another try.
 */
#include "config/dialogs/server_dialogs.h"

#include "config/dialogs/kvpx_utl.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/hostroot.h"

using namespace framework;

namespace {

constexpr int kServerNameTemplate = 171, kServerListTemplate = 173, kIconApp = 155;
constexpr int kNameEdit = 1008, kBrowse = 1024, kStatus = 1028, kPrompt = 1029, kServerList = 1010;

constexpr const char* kUnableToConnect =
    "Unable to connect to the requested server. Please check that the name is correct, the server is "
    "available on the network, and you have sufficient permissions to access it's Registry database ...";
constexpr const char* kUnableToConnectCaption = "Unable to Connect";
constexpr const char* kConnecting = "Connecting, please wait ...";
constexpr const char* kSelectServer = "Please select the server you wish to connect to  ...";
constexpr const char* kSelectServerCaption = "Pyxon Monitor Configuration Utility";

DialogTemplate ServerNameTemplate() {
    return {kServerNameTemplate,
            "Kolvane Pyxon Monitors",
            0,
            0,
            {{Kind::Icon, 1000, "", {10, 10, 32, 32}, 0, 0, kIconApp},
             {Kind::Static,
              kPrompt,
              "Please enter the server running the Monitor you wish to configure ...",
              {52, 12, 400, 16}},
             {Kind::Edit, kNameEdit, "", {52, 36, 330, 22}, 0, int(kCfgPathBufferSize - 1)},
             {Kind::Button, kBrowse, "...", {388, 36, 30, 22}},
             {Kind::Static, kStatus, "", {52, 64, 330, 16}},
             {Kind::Button, IDOK, "OK", {262, 88, 75, 23}, kDefaultButton},
             {Kind::Button, IDCANCEL, "Cancel", {343, 88, 75, 23}}},
            kIconApp};
}

DialogTemplate ServerListTemplate() {
    return {kServerListTemplate,
            "Please select the Server you wish to Configure",
            0,
            0,
            {{Kind::Icon, 1000, "", {10, 10, 32, 32}, 0, 0, kIconApp},
             {Kind::Static, kPrompt, "Which Server would you like to connect to ...?", {52, 12, 300, 16}},
             {Kind::ListBox, kServerList, "", {52, 34, 300, 140}, kVScroll},
             {Kind::Button, IDOK, "OK", {196, 182, 75, 23}, kDefaultButton},
             {Kind::Button, IDCANCEL, "Cancel", {277, 182, 75, 23}}},
            kIconApp};
}

}  // namespace

void ShowUnableToConnect() {
    ShowMessageBox(kUnableToConnect, kUnableToConnectCaption, kMbOk | kMbIconWarning);
}

// ---- CServerListDlg ----

CServerListDlg::CServerListDlg() : Dialog(ServerListTemplate()) {
    // A double click goes through the same OK path, so an empty selection still gets the warning.
    BindDblClk(kServerList, [this] { OnCommand(IDOK); });
}

bool CServerListDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    ListBox& list = GetListBox(kServerList);
    list.AddString(kLocalServerEntry);
    const std::string local = platform::ComputerName();
    for (const std::string& server : platform::ServerNames()) {
        // Names longer than kServerListNameLength are cut before comparing and listing; a
        // 20-character name keeps its first 16.
        std::string name = server.substr(0, kServerListNameLength);
        // Names are the same whatever their letter case: the local computer is listed once, as above.
        if (CompareNoCase(name, local) == 0) continue;
        list.AddString(name);
    }
    return true;
}

void CServerListDlg::OnOK() {
    ListBox& list = GetListBox(kServerList);
    int sel = list.GetCurSel();
    if (sel < 0) {
        // Without a selection, the dialog stays open after the warning.
        MessageBox(kSelectServer, kSelectServerCaption, kMbOk | kMbIconWarning);
        return;
    }
    m_Server = list.GetText(sel);
    EndDialog(IDOK);
}

// ---- CServerNameDlg ----

CServerNameDlg::CServerNameDlg() : Dialog(ServerNameTemplate()) {
    BindClicked(kBrowse, [this] { OnBrowse(); });
}

bool CServerNameDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    SetDlgItemText(kNameEdit, kLocalServerEntry);
    return true;
}

void CServerNameDlg::EnableControls(bool enable) {
    for (int id : {kNameEdit, IDOK, IDCANCEL, kBrowse}) EnableItem(id, enable);
}

void CServerNameDlg::OnOK() {
    std::string name = GetDlgItemText(kNameEdit);
    // A name of more than three characters starting with "---", such as the local-server entry,
    // means the local computer. It is cleared, which skips connecting.
    if (name.size() > 3 && name.compare(0, 3, "---") == 0) {
        name.clear();
        SetDlgItemText(kNameEdit, "");
    }
    // The controls are disabled and the status is repainted at once, because the connect call
    // below blocks the utility's one thread.
    EnableControls(false);
    SetDlgItemText(kStatus, kConnecting);
    Item(kStatus).UpdateWindow();
    // Every typed name is connected, short ones too: the settings must reach the server the sheet names.
    bool connected = name.empty() || kvPXREG_ConnectServer(name.c_str()) == 0;
    EnableControls(true);
    SetDlgItemText(kStatus, "");
    if (!connected) {
        ShowUnableToConnect();
        return;
    }
    // m_ServerName is set only on success; empty means the local computer.
    m_ServerName = name;
    EndDialog(IDOK);
}

void CServerNameDlg::OnBrowse() {
    CServerListDlg list;
    // A cancelled list leaves the typed name untouched.
    if (list.DoModal() == IDOK) SetDlgItemText(kNameEdit, list.m_Server);
}
