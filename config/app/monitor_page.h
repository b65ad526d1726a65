// The base of every page of the utility's property sheet: the apply protocol (each page's OK handler
// writes its settings, then the last created page stamps LastConfigUpdateTime and restarts the monitor
// service or offers to), the loaded flag and dirty-flag rules, Help, and the check-setting controls
// that the monitoring pages share (same ids on every page that has them):
//
//   1039 "Response to run :"      drop-down list of a response list of kvpx_utl.h; index = ActionToTake
//   1238 "Command :"              at most 255 characters; required for responses other than 0 to 2
//   1024 "Treat as :"             Alert Level 1 to 10; index i stored as the AlertLevel bit 1 << i
//   1012 "Respond after this no. errors :"   shows CountBeforeAction + 1, refuses a value below 1
//   1064 "Run this check :" + 1060 "at :"    ScanType and ScanTime ("%H:%M"), Files and Disk Space pages
//
// A page derives from CMonitorPage, builds its controls from its template, binds their notifications
// to MarkModifiedIfLoaded (or the handlers below) in its constructor, fills them in OnInitDialog with
// m_Loaded 0 and sets m_Loaded to 1 at the end, and writes its settings in SaveSettings.
//
// Check lists (list views with check boxes and full-row selection): bind the list's ItemChanging and
// ItemChanged to OnCheckListItemChanging / OnCheckListItemChanged, implement ShowEntry, SaveEntry,
// ValidateShownEntry and SetEntryEnabled, and let OnKillActive call LeaveCheckList.
#pragma once

#include <cstdint>
#include <string>

#include "config/framework/dialog.h"

typedef uint32_t DWORD;

namespace cfgids {
constexpr int kResponse = 1039;
constexpr int kCommand = 1238;
constexpr int kAlertLevel = 1024;
constexpr int kCountBeforeAction = 1012;
constexpr int kRunType = 1064;
constexpr int kRunTime = 1060;
}  // namespace cfgids

// The command field holds at most 255 characters (the buffer size given to LimitDlgItemText).
inline constexpr int kCommandFieldSize = 256;

// LastConfigUpdateTime is written in this form, from the local time.
inline constexpr const char* kConfigUpdateTimeFormat = "%B %d, %Y %H:%M:%S";
// The current local time in that form.
std::string FormatConfigUpdateTime();

class CMonitorPage : public framework::PropertyPage {
  public:
    // helpAnchor: this page's topic in the help file ("#Name").
    CMonitorPage(framework::DialogTemplate tpl, std::string helpAnchor);

    // Every page's Apply: runs the page's OK handler and reports success.
    bool OnApply() override;
    // The page's OK handler: SaveSettings, then the apply tail.
    void OnOK() override;
    // The apply-order answer: 1 to query 2 from a page with a lower index than this one's.
    intptr_t OnQuerySiblings(intptr_t wParam, intptr_t lParam) override;
    // Opens this page's topic of the help file.
    void OnHelp() override;

    void MarkModified();
    void MarkModifiedIfLoaded();
    int IsLoaded() const { return m_Loaded; }
    const std::string& HelpAnchor() const { return helpAnchor_; }

  protected:
    // Writes the page's values (registry failures are the page's to log).
    virtual void SaveSettings() {}
    // Whether the service restarts after an apply without asking. Default: StartAutomatically from the
    // registry (0 when it cannot be read); the Settings page answers from its check box.
    virtual int StartAutomaticallyOnApply();
    // Run by the created page with the highest index while Apply is enabled: stamps
    // LastConfigUpdateTime, then restarts the service or offers to.
    void ApplyTail();

    // ---- response, command, alert level, count ----
    // Whether the response at this index of the page's response list runs the command field's text
    // (default: every response after 0 to 2; the Service Monitoring page also leaves out 5).
    virtual bool ResponseTakesCommand(int response) const { return response > 2; }
    // The response list changed: responses without a command empty and disable the command field,
    // others enable it.
    void OnSelchangeResponse();
    // The response rule without marking the page (after an entry is shown).
    void ApplyResponseRule();
    // The command rule: for responses that take a command it must not be empty or blank.
    int ValidateCurrentEntry();
    // Resets the response list to its first entry and enables or disables the response list, the alert
    // level list and the command field together.
    void EnableAllControls(bool enable);
    void ShowAlertLevel(DWORD mask);
    DWORD ReadAlertLevel() const;
    void ShowCountBeforeAction(DWORD stored);
    // false, with the box shown and the field selected, when the shown count is below 1.
    bool ReadCountBeforeAction(DWORD& stored);

    // ---- run time ----
    void FillRunTimeList();
    void ShowRunTime(DWORD scanType, const std::string& scanTime);
    void ReadRunTime(DWORD& scanType, std::string& scanTime) const;
    // Index 0 resets the picker to 00:00 and disables it; others enable it; marks the page if loaded.
    void OnSelchangeRunType();

    // ---- check lists ----
    bool OnCheckListItemChanging(const framework::ItemChange& change);
    void OnCheckListItemChanged(const framework::ItemChange& change);
    // Validates and saves the selected entry (leaving the page); false keeps the page open.
    bool LeaveCheckList();
    virtual void ShowEntry(int /*item*/) {}
    virtual void SaveEntry(int /*item*/) {}
    virtual bool ValidateShownEntry() { return ValidateCurrentEntry() != 0; }
    virtual void SetEntryEnabled(int /*item*/, bool /*enabled*/) {}
    int m_CheckListId = 0;  // the list view of the page's checks
    int m_Latch = 1;        // armed: the next losing-focus change validates

    int m_Loaded = 0;

  private:
    void ShowEntryQuietly(int item);
    std::string helpAnchor_;
};
