// A page built like the monitoring pages: a check list whose selected entry shows in the shared
// check-setting controls (count 1012, response 1039, command 1238, level 1024, run time 1064/1060).
#pragma once

#include <string>
#include <vector>

#include "config/app/monitor_page.h"
#include "config/dialogs/kvpx_utl.h"

namespace cfgtest {

using framework::DialogTemplate;
using framework::ItemChange;
using framework::kCheckBoxes;
using framework::kFocused;
using framework::kFullRowSelect;
using framework::Kind;
using framework::kSelected;
using framework::kSingleSelection;
using framework::ListView;

// One entry of the check list as the page keeps it. The tests pin the forms: count is stored one
// below what field 1012 shows (0 shows "1", a typed 5 stores 4); level is a bit value that the
// alert-level combo shows by position (4 at index 2, 512 at index 9); scanType is the run-time
// list index (2 is "Every Day"); and scanTime is "HH:MM", where a value without ":" shows as
// 00:00.
struct Check {
    std::string name;
    bool enabled = false;
    int response = 0;
    std::string command;
    DWORD level = 1;
    DWORD count = 0;
    DWORD scanType = 0;
    std::string scanTime = "00:00";
};

class CheckPage : public CMonitorPage {
  public:
    // The template's control ids are the shared ones that the base class's Show/Read helpers use,
    // so a page built this way exercises the same code as the monitoring pages.
    CheckPage()
        : CMonitorPage({142,
                        "Checks",
                        430,
                        300,
                        {{Kind::ListView, 1013, "", {8, 8, 410, 100}},
                         {Kind::Edit, 1012, "", {210, 116, 60, 22}},
                         {Kind::DropDownList, 1039, "", {210, 144, 204, 24}},
                         {Kind::Edit, 1238, "", {100, 174, 300, 22}},
                         {Kind::DropDownList, 1024, "", {210, 202, 204, 24}},
                         {Kind::DropDownList, 1064, "", {100, 232, 150, 24}},
                         {Kind::TimePicker, 1060, "", {260, 232, 80, 24}}}},
                       "#Checks") {
        // Names 1013 as the list whose selection the base class follows, so moving between rows
        // goes through ShowEntry, SaveEntry and ValidateShownEntry below.
        m_CheckListId = 1013;
        // The changing handler's result can refuse a move: the tests expect an invalid entry to
        // keep row 0 selected and leave a ticked box unticked.
        BindItemChanging(1013, [this](const ItemChange& c) { return OnCheckListItemChanging(c); });
        BindItemChanged(1013, [this](const ItemChange& c) { OnCheckListItemChanged(c); });
        // Edits and selection changes only mark the page modified once it is loaded, so filling
        // the controls in OnInitDialog or ShowEntry does not enable Apply.
        BindChange(1012, [this] { MarkModifiedIfLoaded(); });
        BindChange(1238, [this] { MarkModifiedIfLoaded(); });
        // The response and run-type choices have their own handlers: the tests expect response 2
        // or 0 to disable the command field, with 2 also clearing it, and run type 0 to disable
        // the time picker and show 00:00.
        BindSelChange(1039, [this] { OnSelchangeResponse(); });
        BindSelChange(1024, [this] { MarkModifiedIfLoaded(); });
        BindSelChange(1064, [this] { OnSelchangeRunType(); });
        BindDateTimeChange(1060, [this] { MarkModifiedIfLoaded(); });
        // Sample data covering the cases the tests use: First needs a command (response 3) and has
        // a daily time, Second has no command and an empty time, and Third has the highest level
        // the tests choose (512).
        checks = {{"First", true, 3, "net start x", 4, 0, 2, "07:30"},
                  {"Second", false, 0, "", 1, 2, 0, ""},
                  {"Third", false, 4, "run.vbs", 512, 1, 1, "23:05"}};
    }
    // Order matters: the combos and the run-time list are filled before any entry is shown, and
    // m_Loaded is set last so that selecting row 0 does not mark the page modified.
    bool OnInitDialog() override {
        CMonitorPage::OnInitDialog();
        FillActionCombo(&GetCombo(1039));
        FillAlertLevelCombo(&GetCombo(1024));
        LimitDlgItemText(0, this, 1238, kCommandFieldSize);
        FillRunTimeList();
        ListView& list = GetListView(1013);
        list.InsertColumn(0, "", 380);
        list.SetExtendedStyle(kCheckBoxes | kFullRowSelect | kSingleSelection);
        for (size_t i = 0; i < checks.size(); ++i) {
            list.InsertItem(int(i), checks[i].name);
            list.SetCheck(int(i), checks[i].enabled);
        }
        // Selecting row 0 puts First's values into the shared controls, which the first test
        // expects right after opening.
        list.SetItemState(0, kSelected | kFocused, kSelected | kFocused);
        m_Loaded = 1;
        return true;
    }
    // Leaving the page goes through LeaveCheckList; the apply test expects this to save the shown
    // entry into checks[0].
    bool OnKillActive() override { return LeaveCheckList(); }
    std::vector<Check> checks;
    // Counts calls to ValidateShownEntry, so a test can check that one refused move validates
    // once.
    int validations = 0;

  protected:
    void ShowEntry(int item) override {
        const Check& c = checks[size_t(item)];
        ShowCountBeforeAction(c.count);
        GetCombo(1039).SetCurSel(c.response);
        SetDlgItemText(1238, c.command);
        ShowAlertLevel(c.level);
        ShowRunTime(c.scanType, c.scanTime);
    }
    // Reverse of ShowEntry: the controls are read back into the check, with the count stored one
    // below the shown value.
    void SaveEntry(int item) override {
        Check& c = checks[size_t(item)];
        ReadCountBeforeAction(c.count);
        c.response = GetCombo(1039).GetCurSel();
        c.command = GetDlgItemText(1238);
        c.level = ReadAlertLevel();
        ReadRunTime(c.scanType, c.scanTime);
    }
    // The count is read into a local only to check that it parses and is at least 1 (a typed "0"
    // is refused with a warning), so validation never changes the stored entry.
    bool ValidateShownEntry() override {
        ++validations;
        if (!ValidateCurrentEntry()) return false;
        DWORD count = 0;
        return ReadCountBeforeAction(count);
    }
    // Called for a tick or an untick. A refused tick leaves the flag false, as the tests expect.
    void SetEntryEnabled(int item, bool enabled) override { checks[size_t(item)].enabled = enabled; }
};

}  // namespace cfgtest
