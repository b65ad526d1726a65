/*
 * Keeps the fixed table of nine page slots and a process-wide array holding one factory per slot;
 * RegisterSheetPage fills the array, and BuildSheetPages asks each registered factory for a page
 * in slot order, skipping empty slots and null results and giving each page its slot's icon.
 * CPyxonMonitorSheet adds three icon buttons beneath the pages, shows the service state through
 * its CServiceController on every timer tick, and asks before Cancel discards unapplied changes.
 */
#include "config/app/monitor_sheet.h"

#include <array>
#include <cstdio>

#include "common/names.h"
#include "common/settings_schema.h"
#include "config/dialogs/kvpx_utl.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/process.h"

using namespace framework;

namespace {

constexpr int kIconApp = 155, kIconReports = 148, kIconStart = 162, kIconLogFile = 163, kIconStop = 164;
constexpr const char* kStartText = "Start...";
constexpr const char* kStopText = "Stop...";
constexpr const char* kCancelQuestion = "Are you sure you wish to cancel any changes made...\n";
constexpr const char* kCancelCaption = "Cancel Changes Now";
constexpr const char* kCaptionRemote = "Kolvane Pyxon Configuration Utility on ";
constexpr const char* kCaptionLocal = "Kolvane Pyxon Configuration Utility - Local Machine";

// BuildSheetPages reads kSlots[slot] by position, so each entry's place in the table must equal
// its index field.
constexpr SheetPageSlot kSlots[] = {
    {0, "Service Monitoring", "CMonitorCustom", 142, 328},
    {1, "Printer Status", "CMonitorPrintersPage", 143, 1040},
    {2, "Files && Directories", "CMonitorFilesPage", 189, 205},
    {3, "Disk Space", "CMonitorDiskPage", 105, 129},
    {4, "Event Logs/Files", "CMonitorEventLogsPage", 103, 147},
    {5, "Performance", "CMonitorPerformancePage", 107, 301},
    {6, "Logging", "CMonitorLoggingPage", 174, 150},
    {7, "Alerting", "CMonitorAlertingPage", 179, 174},
    {8, "Settings", "CHTMLLoggingPage", 180, 330},
};
constexpr int kSlotCount = int(std::size(kSlots));

// A function-local static is constructed on its first call, so registration finds the array ready
// whenever it happens.
std::array<SheetPageFactory, kSlotCount>& Factories() {
    static std::array<SheetPageFactory, kSlotCount> factories;
    return factories;
}

}  // namespace

std::span<const SheetPageSlot> SheetPageSlots() {
    return kSlots;
}

bool RegisterSheetPage(int slot, SheetPageFactory factory) {
    // Out-of-range slots are rejected without changing any registration.
    if (slot < 0 || slot >= kSlotCount) return false;
    Factories()[size_t(slot)] = std::move(factory);
    return true;
}

void ClearSheetPages() {
    for (auto& f : Factories()) f = nullptr;
}

std::vector<std::unique_ptr<CMonitorPage>> BuildSheetPages(const SheetContext& context) {
    std::vector<std::unique_ptr<CMonitorPage>> pages;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        const SheetPageFactory& factory = Factories()[size_t(slot)];
        if (!factory) continue;
        std::unique_ptr<CMonitorPage> page = factory(context);
        // A factory may return null; that slot then has no page and the pages after it move up one
        // tab.
        if (!page) continue;
        page->SetIcon(kSlots[slot].icon);
        pages.push_back(std::move(page));
    }
    return pages;
}

std::string SheetCaption(const std::string& serverName) {
    if (serverName.empty()) return kCaptionLocal;
    // The server name is cut to kCfgPathBufferSize characters.
    return kCaptionRemote + serverName.substr(0, kCfgPathBufferSize);
}

CPyxonMonitorSheet::CPyxonMonitorSheet(const std::string& caption, std::string serverName)
    : PropertySheet(caption, 0), serverName_(std::move(serverName)) {
    SetIcon(kIconApp);
    SetHelpButton(true);
    // Only the handlers are bound here; the buttons themselves are created in OnInitDialog.
    BindClicked(kSheetReportsButton, [this] { OnReports(); });
    BindClicked(kSheetStartStopButton, [this] { OnStartStopServer(); });
    BindClicked(kSheetDisplayLogButton, [this] { OnDisplayLogFile(); });
}

CPyxonMonitorSheet::~CPyxonMonitorSheet() {
    DestroyWindow();
}

bool CPyxonMonitorSheet::OnInitDialog() {
    PropertySheet::OnInitDialog();
    // The three 25 by 23 buttons sit 30 units above the client bottom at x 6, 37 and 68, leaving 6
    // units between them.
    const int bottom = ClientHeight();
    CreateControl(
        {Kind::IconButton, kSheetReportsButton, "Reports...", {6, bottom - 30, 25, 23}, 0, 0, kIconReports});
    CreateControl({Kind::IconButton,
                   kSheetStartStopButton,
                   "Start/Stop Server...",
                   {37, bottom - 30, 25, 23},
                   0,
                   0,
                   kIconStart});
    CreateControl({Kind::IconButton,
                   kSheetDisplayLogButton,
                   "Display Log File...",
                   {68, bottom - 30, 25, 23},
                   0,
                   0,
                   kIconLogFile});
    // The alert log can only be opened on this computer.
    if (!serverName_.empty()) EnableItem(kSheetDisplayLogButton, false);
    // Shows the current state at once instead of after the first 20-second tick.
    RefreshServiceState();
    Item(IDOK).SetFocus();
    SetTimer(kSheetTimer, kSheetTimerMs);
    return false;
}

void CPyxonMonitorSheet::ShowServiceState(bool running) {
    Button& button = GetButton(kSheetStartStopButton);
    button.SetIcon(running ? kIconStop : kIconStart);
    button.SetWindowText(running ? kStopText : kStartText);
    // Reports stays disabled whenever the service is not running.
    EnableItem(kSheetReportsButton, running);
}

void CPyxonMonitorSheet::RefreshServiceState() {
    ShowServiceState(controller_.IsServiceRunning() == 1);
}

void CPyxonMonitorSheet::OnTimer(int timerId) {
    RefreshServiceState();
    PropertySheet::OnTimer(timerId);
}

bool CPyxonMonitorSheet::OnCommand(int id) {
    // With unapplied changes, answering No swallows Cancel and keeps the sheet open; without
    // changes Cancel closes at once.
    if (id == IDCANCEL && IsApplyEnabled() &&
        MessageBox(kCancelQuestion, kCancelCaption, kMbYesNo | kMbIconQuestion) == IDNO)
        return true;
    return PropertySheet::OnCommand(id);
}

void CPyxonMonitorSheet::OnReports() {
    DWORD port = 0;
    // A failed read leaves port 0 in the address.
    if (kvPXREG_ReadDword(kCurrentVersionKey, schema::web::HTTPListenPortNo, &port, nullptr) != 0) port = 0;
    std::string host = serverName_.empty() ? "localhost" : serverName_;
    if (host.rfind("\\\\", 0) == 0) host = host.substr(2);
    char url[kCfgPathBufferSize + 32];
    std::snprintf(url, sizeof url, "http://%s:%d", host.c_str(), int(port));
    // Opening the address is left to the host's browser; a failure to start it is not reported.
    platform::StartProcess(url, "", false);
}

void CPyxonMonitorSheet::OnDisplayLogFile() {
    char dataDirectory[kCfgPathBufferSize] = "";
    // Without a readable data directory no program is launched.
    if (kvPXREG_ReadString(kCurrentVersionKey, schema::cv::DataDirectory, dataDirectory, sizeof dataDirectory,
                           nullptr) != 0)
        return;
    // Quoted, so that a directory with blanks stays one file name.
    char commandLine[kCfgPathBufferSize + 40];
    std::snprintf(commandLine, sizeof commandLine, "Notepad.exe \"%s\\AlertLog.txt\"", dataDirectory);
    LaunchProgram(commandLine, nullptr, 0, 0);
}

void CPyxonMonitorSheet::OnStartStopServer() {
    // The action follows the button's caption, which ShowServiceState keeps in step with the
    // service.
    if (GetDlgItemText(kSheetStartStopButton) == kStopText) {
        // If the service stopped in the meantime, only the buttons are updated.
        if (controller_.IsServiceRunning()) {
            // On failure StopServer has already shown its error, so the buttons stay as they were.
            if (controller_.StopServer()) ShowServiceState(false);
        } else {
            ShowServiceState(false);
        }
    } else {
        if (!controller_.IsServiceRunning()) {
            if (controller_.StartServer()) ShowServiceState(true);
        } else {
            ShowServiceState(true);
        }
    }
}
