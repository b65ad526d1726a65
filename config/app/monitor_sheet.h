// The utility's modal property sheet: its pages in their fixed tab order, the three extra buttons
// (Reports 101, Start/Stop Server 102, Display Log File 103), the 20-second service-state timer and the
// question before unapplied changes are cancelled.
//
// Pages are added to the sheet through slots: each page of the table below registers a factory for its
// slot (RegisterSheetPage, once, before the sheet is built, e.g. from the program's main); the sheet
// holds the registered pages in slot order. A slot without a factory has no page.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "config/app/monitor_page.h"
#include "config/app/service_controller.h"
#include "config/framework/dialog.h"

struct SheetPageSlot {
    int index;
    const char* caption;
    const char* pageClass;
    int templateId;
    int icon;
};

// The nine pages in tab order.
std::span<const SheetPageSlot> SheetPageSlots();

// What a page factory is told: the server configured (empty: the local computer).
struct SheetContext {
    std::string serverName;
    bool IsRemote() const { return !serverName.empty(); }
};
using SheetPageFactory = std::function<std::unique_ptr<CMonitorPage>(const SheetContext&)>;

// Registers the page of a slot (0 to 8), replacing an earlier one; false for a slot that does not exist.
bool RegisterSheetPage(int slot, SheetPageFactory factory);
// Removes every registered page (tests).
void ClearSheetPages();
// Builds the registered pages in slot order, each with its slot's icon.
std::vector<std::unique_ptr<CMonitorPage>> BuildSheetPages(const SheetContext& context);

// "Kolvane Pyxon Configuration Utility on <name>" or "... - Local Machine".
std::string SheetCaption(const std::string& serverName);

inline constexpr int kSheetReportsButton = 101;
inline constexpr int kSheetStartStopButton = 102;
inline constexpr int kSheetDisplayLogButton = 103;
inline constexpr int kSheetTimer = 1;
inline constexpr unsigned kSheetTimerMs = 20000;

class CPyxonMonitorSheet : public framework::PropertySheet {
  public:
    CPyxonMonitorSheet(const std::string& caption, std::string serverName);
    ~CPyxonMonitorSheet() override;
    bool OnInitDialog() override;
    bool OnCommand(int id) override;
    void OnTimer(int timerId) override;
    void OnReports();
    void OnStartStopServer();
    void OnDisplayLogFile();
    CServiceController& Controller() { return controller_; }

  private:
    void ShowServiceState(bool running);
    void RefreshServiceState();
    std::string serverName_;
    CServiceController controller_;
};
