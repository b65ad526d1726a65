// The Event Logs and Log Files page (tab 4): the event-log and log-file checks of the monitor service,
// each with its keyword groups, response and alert level. It rewrites the whole LOGS subtree on apply:
//
//   CV\LOGS\Log<n>   Enabled, LogType, AlertLevel, ActionToTake, File, Name, Command, Source, EventID,
//                    EventType (event-type index + 1; 0 any), And, KeyWordInclude1..., KeyWordExclude1...
//
// The checks are listed in the reverse order of their numbers (each is inserted at the top while
// loading) and numbered from Log1 in list order on apply, so every load and apply reverses the stored
// order. The service matches the value names without regard to case (it reads KeywordInclude...).
//
// A page is made by MakeEventLogsPage (the sheet's slot 4).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/settings_schema.h"
#include "config/app/monitor_page.h"
#include "config/app/monitor_sheet.h"
#include "config/pages/eventlogs_dialogs.h"

namespace eventlogsids {
constexpr int kList = 1100;
constexpr int kAdd = 1101;
constexpr int kEdit = 1102;
constexpr int kRemove = 1103;
}  // namespace eventlogsids

inline constexpr int kEventLogsTemplateId = 103;

// One event-log or log-file check.
class CLogEntry {
  public:
    CLogEntry() = default;
    CLogEntry(const CLogEntry&) = default;
    CLogEntry& operator=(const CLogEntry&) = default;
    virtual ~CLogEntry() = default;

    bool And = false;
    int EventTypeIndex = -1;  // -1 none; stored as EventType = index + 1
    std::string EventID;
    std::string Source;
    std::string File;
    std::string Name;
    int LogType = 0;
    int ActionToTake = 0;
    bool Enabled = false;
    DWORD AlertLevel = 0;
    std::string Command;
    std::vector<std::string> Include;
    std::vector<std::string> Exclude;
};

class CMonitorEventLogsPage : public CMonitorPage {
  public:
    CMonitorEventLogsPage();
    bool OnInitDialog() override;
    bool OnKillActive() override;
    void OnAdd();
    void OnEditlog();
    void OnDelete();
    // 1 when a listed check has this name (letter case not counting), else 0.
    int OnFindName(const std::string& name) const;

    // The record a list item stands for.
    const CLogEntry& EntryOf(int item) const;

  protected:
    void SaveSettings() override;
    void ShowEntry(int item) override;
    void SaveEntry(int item) override;
    void SetEntryEnabled(int item, bool enabled) override;

  private:
    void EnableEntryControls(bool enable);
    void GetCustomCountersFromREG();
    void SetCustomSettingsInREG();
    // names: the numbered value of the phrases (schema::eventlogs::KeyWordInclude or KeyWordExclude).
    void GetWordListFromREG(const std::string& keyPath, std::vector<std::string>& phrases,
                            const schema::Value& names);
    void SetWordListInREG(const std::string& keyPath, const std::vector<std::string>& phrases,
                          const schema::Value& names);
    // Sets the item's check box without it reading as a person's tick.
    void SetItemBox(int item, bool enabled);

    std::vector<CLogEntry> entries_;  // a removed check's record stays unseen
};

std::unique_ptr<CMonitorPage> MakeEventLogsPage(const SheetContext& context);
