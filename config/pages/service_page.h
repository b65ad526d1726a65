// The Service Monitoring page (tab 0): the 14 built-in service checks, the custom service checks picked
// from the services installed on the configured server, and UlvarInterval. It writes what the service
// monitor reads:
//
//   CV                              UlvarInterval (minutes; 0 switches the service checks off)
//   CV\Ulvar\<title>                ActionToTake, AlertLevel, Enabled, Command, CountBeforeAction,
//                                   NonNotificationPeriod (one key per built-in check, named by its title)
//   CV\CustomServices\Service<n>    Enabled, ActionToTake, AlertLevel, CountBeforeAction,
//                                   NonNotificationPeriod, Name, DisplayName, Command (rewritten from 1)
//
// A page is made by MakeServicePage (the sheet's slot 0).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/settings_schema.h"
#include "config/app/monitor_page.h"
#include "config/app/monitor_sheet.h"

namespace servicepage {
constexpr int kList = 1013;
constexpr int kRecheck = 1017;
constexpr int kAdd = 1040;
constexpr int kRemove = 1041;
constexpr int kInterval = 1000;
// CAddServices
constexpr int kServicesList = 1001;
}  // namespace servicepage

// The built-in checks in the order of the page's list. The titles are key names under CV\Ulvar and
// must be spelled exactly as the service monitor's catalogue spells them.
inline constexpr int kServicePageCatalogueSize = 14;
extern const char* const ServicePageCatalogue[kServicePageCatalogueSize];

// Text limits of the page (characters): title 99; command, name and display name 255.
inline constexpr size_t kServiceTitleLimit = 99;
inline constexpr size_t kServiceTextLimit = schema::services::Name.max;

// One built-in row or custom record, as the page edits it.
struct ServicePageCheck {
    std::string title;  // built-in: the catalogue title; custom: the display name
    std::string name;   // custom: the service's key name
    DWORD ActionToTake = 0;
    DWORD NonNotificationPeriod = 0;
    DWORD CountBeforeAction = 0;
    std::string Command;
    bool Enabled = false;
    DWORD AlertLevel = 1;
};

// "Add a Windows Service to Monitor": the Win32 services of the configured server, several selectable.
class CAddServices : public framework::Dialog {
  public:
    CAddServices();
    bool OnInitDialog() override;
    void OnOK() override;
    void OnHelp();
    // The chosen services (display name, service name), in list order, after OK.
    const std::vector<std::pair<std::string, std::string>>& Chosen() const { return chosen_; }

  private:
    void GetServices();
    void OnSelchangeList();
    std::vector<std::pair<std::string, std::string>> services_;  // in list order
    std::vector<std::pair<std::string, std::string>> chosen_;
};

class CMonitorCustom : public CMonitorPage {
  public:
    CMonitorCustom();
    bool OnInitDialog() override;
    bool OnKillActive() override;
    void OnAdd();
    void OnDelete();

    // The check a list item stands for (built-in row or custom record).
    const ServicePageCheck& CheckOf(int item) const;

  protected:
    void SaveSettings() override;
    bool ResponseTakesCommand(int response) const override;
    void ShowEntry(int item) override;
    void SaveEntry(int item) override;
    bool ValidateShownEntry() override;
    void SetEntryEnabled(int item, bool enabled) override;

  private:
    ServicePageCheck& MutableCheckOf(int item);
    void GetValuesFromREG(ServicePageCheck& row);
    void SetWebValuesInREG(const ServicePageCheck& row);
    void GetCustomCountersFromREG();
    void SetCustomSettingsInREG();
    // Appends a list item for custom record `record` and sets its box without it reading as a toggle.
    int AppendCustomItem(size_t record);

    std::vector<ServicePageCheck> rows_;    // the built-in checks, in catalogue order
    std::vector<ServicePageCheck> custom_;  // custom records; a removed check's record stays unseen
};

std::unique_ptr<CMonitorPage> MakeServicePage(const SheetContext& context);
