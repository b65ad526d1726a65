/*
 * Starts the configuration utility and chooses the server to configure: the first command-line
 * argument that is not a switch, or else the name from a server-name dialog. A remote name from
 * the command line connects the registry library first, and a name matching the local computer is
 * cleared so the local machine is used. The name is kept in a function-local static that
 * ConfiguredServerName reads, and it must be set before RunPropertySheet, which hands it to the
 * sheet and the service controller.
 */
#include "config/app/config_app.h"

#include "config/app/monitor_sheet.h"
#include "config/app/service_controller.h"
#include "config/dialogs/about_dialog.h"
#include "config/dialogs/kvpx_utl.h"
#include "config/dialogs/server_dialogs.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/hostroot.h"

namespace {

constexpr int kIconApp = 155;
constexpr const char* kModule = "kvPXUlvarCfg";
// The platform's computer-name buffer: 15 characters and the NUL.
constexpr size_t kComputerNameLength = 15;

std::string& ServerNameText() {
    static std::string name;
    return name;
}

bool IsSwitch(const std::string& arg) {
    return !arg.empty() && (arg[0] == '/' || arg[0] == '-');
}

}  // namespace

const std::string& ConfiguredServerName() {
    return ServerNameText();
}

void SetConfiguredServerName(const std::string& name) {
    // Truncated to one less than the buffer size so it fits that buffer with its terminator.
    ServerNameText() = name.substr(0, kCfgPathBufferSize - 1);
}

// ---- CMainFrame ----

CMainFrame::CMainFrame() = default;

void CMainFrame::OnCreate() {
    Create(kFrameTitle, kIconApp);
}

int CMainFrame::RunPropertySheet() {
    const std::string server = ConfiguredServerName();
    SheetContext context{server};
    std::vector<std::unique_ptr<CMonitorPage>> pages = BuildSheetPages(context);
    CServiceController::SetServerName(server);
    int result;
    {
        // The sheet holds raw page pointers, so it lives in this inner scope and is destroyed
        // before the pages vector.
        CPyxonMonitorSheet sheet(SheetCaption(server), server);
        for (auto& page : pages) sheet.AddPage(page.get());
        result = sheet.DoModal();
    }
    DestroyWindow();
    return result;
}

void CMainFrame::OnAppAbout() {
    CAboutDlg about;
    about.DoModal();
}

// ---- CConfigUtilityApp ----

CConfigUtilityApp::CConfigUtilityApp() : Application(kCfgApplicationTitle) {}

bool CConfigUtilityApp::InitInstance() {
    InstallMessageBoxHook();
    kvPXUTL::FetchAndSetLogging();

    std::string name;
    bool given = false;
    for (const std::string& arg : Args()) {
        // Only the first argument not starting with '/' or '-' is used; later ones are ignored.
        if (IsSwitch(arg)) continue;
        name = arg.substr(0, kCfgPathBufferSize - 1);
        given = true;
        break;
    }

    if (!given) {
        CServerNameDlg dialog;
        if (dialog.DoModal() != framework::IDOK) return false;
        name = dialog.m_ServerName;  // the dialog has connected the registry already
    } else {
        std::string local = platform::ComputerName().substr(0, kComputerNameLength);
        // A leading pair of backslashes is dropped before the case-insensitive compare, so a name
        // like the local computer name with two backslashes in front still counts as local.
        std::string bare = name.rfind("\\\\", 0) == 0 ? name.substr(2) : name;
        if (framework::CompareNoCase(bare, local) == 0) {
            name.clear();
        } else if (kvPXREG_ConnectServer(name.c_str()) != 0) {
            kvPXLog_Write(KVPXLOG_WARNING, 0, 0, kModule, "CConfigUtilityApp::InitInstance", "ss",
                          "Warning: Unable to connect to ", name.c_str());
            ShowUnableToConnect();
            return false;
        }
    }

    frame_.OnCreate();
    SetMainWindow(&frame_);
    SetConfiguredServerName(name);
    frame_.ShowMinimized();
    frame_.RunPropertySheet();
    return true;
}
