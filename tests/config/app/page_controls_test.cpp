// The check-setting controls that the monitoring pages share, on a page built like them: a check list
// whose entries show in the shared controls, validation before the focus leaves an entry (one message
// per refused move), ticking another check, the count shown plus one, alert levels and the run time.
#include "config/app/monitor_page.h"
#include "config/dialogs/kvpx_utl.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "tests/config/app/app_test_support.h"

namespace {

using namespace framework;
using namespace cfgtest;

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
        m_CheckListId = 1013;
        BindItemChanging(1013, [this](const ItemChange& c) { return OnCheckListItemChanging(c); });
        BindItemChanged(1013, [this](const ItemChange& c) { OnCheckListItemChanged(c); });
        BindChange(1012, [this] { MarkModifiedIfLoaded(); });
        BindChange(1238, [this] { MarkModifiedIfLoaded(); });
        BindSelChange(1039, [this] { OnSelchangeResponse(); });
        BindSelChange(1024, [this] { MarkModifiedIfLoaded(); });
        BindSelChange(1064, [this] { OnSelchangeRunType(); });
        BindDateTimeChange(1060, [this] { MarkModifiedIfLoaded(); });
        checks = {{"First", true, 3, "net start x", 4, 0, 2, "07:30"},
                  {"Second", false, 0, "", 1, 2, 0, ""},
                  {"Third", false, 4, "run.vbs", 512, 1, 1, "23:05"}};
    }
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
        list.SetItemState(0, kSelected | kFocused, kSelected | kFocused);
        m_Loaded = 1;
        return true;
    }
    bool OnKillActive() override { return LeaveCheckList(); }
    std::vector<Check> checks;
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
    void SaveEntry(int item) override {
        Check& c = checks[size_t(item)];
        ReadCountBeforeAction(c.count);
        c.response = GetCombo(1039).GetCurSel();
        c.command = GetDlgItemText(1238);
        c.level = ReadAlertLevel();
        ReadRunTime(c.scanType, c.scanTime);
    }
    bool ValidateShownEntry() override {
        ++validations;
        if (!ValidateCurrentEntry()) return false;
        DWORD count = 0;
        return ReadCountBeforeAction(count);
    }
    void SetEntryEnabled(int item, bool enabled) override { checks[size_t(item)].enabled = enabled; }
};

class PageControlsTest : public UtilityTest {
  protected:
    PageControlsTest() {
        InstallMessageBoxHook();
        sheet.AddPage(&page);
        driver.Open(sheet);
    }
    ~PageControlsTest() override {
        sheet.DestroyWindow();
        kvPXLog_SetMessageBoxHook(nullptr);
    }
    CheckPage page;
    PropertySheet sheet{"Sheet"};
};

TEST_F(PageControlsTest, AnEntryShowsInTheSharedControlsWithoutMarkingThePage) {
    EXPECT_FALSE(sheet.IsApplyEnabled());
    EXPECT_EQ(page.GetDlgItemText(1012), "1");  // stored 0, shown plus one
    EXPECT_EQ(page.GetCombo(1039).GetCurSel(), 3);
    EXPECT_TRUE(page.Item(1238).IsWindowEnabled());
    EXPECT_EQ(page.GetCombo(1024).GetCurSel(), 2);  // bit 4
    EXPECT_EQ(page.GetCombo(1064).GetLBText(2), "Every Day");
    EXPECT_EQ(page.GetPicker(1060).GetWindowText(), "07:30");
    EXPECT_TRUE(page.Item(1060).IsWindowEnabled());

    driver.ClickRow(1013, 1);
    EXPECT_EQ(page.GetDlgItemText(1012), "3");
    EXPECT_FALSE(page.Item(1238).IsWindowEnabled());  // alert only: no command
    EXPECT_FALSE(page.Item(1060).IsWindowEnabled());  // default interval
    EXPECT_EQ(page.GetPicker(1060).GetWindowText(), "00:00");  // no ":" in the stored time
    EXPECT_FALSE(sheet.IsApplyEnabled());

    driver.Choose(1039, 1);  // a choice by the user marks the page
    EXPECT_TRUE(sheet.IsApplyEnabled());
}

TEST_F(PageControlsTest, AnInvalidEntryKeepsTheFocusWithOneMessagePerRefusedMove) {
    driver.Clear(1238);  // response 3 needs a command
    driver.ExpectBox("You must enter a valid Command", IDOK);
    driver.ClickRow(1013, 2);
    EXPECT_EQ(page.GetListView(1013).GetSelectedItem(), 0);
    EXPECT_EQ(page.GetFocusId(), 1238);
    EXPECT_EQ(page.validations, 1);
    EXPECT_EQ(driver.boxes().Boxes().size(), 1u);

    driver.Type(1238, "net start y");
    driver.ClickRow(1013, 2);
    EXPECT_EQ(page.GetListView(1013).GetSelectedItem(), 2);
    EXPECT_EQ(page.checks[0].command, "net start y");
    EXPECT_EQ(page.GetDlgItemText(1238), "run.vbs");
    EXPECT_EQ(page.GetCombo(1024).GetCurSel(), 9);
}

TEST_F(PageControlsTest, TickingAnotherCheckValidatesFirstThenSelectsIt) {
    driver.Replace(1012, "0");
    driver.ExpectBox("The 'Notify After No. Errors' value must be 1 or higher ...", IDOK,
                     kCfgApplicationTitle);
    driver.TickRow(1013, 1);
    EXPECT_FALSE(page.GetListView(1013).GetCheck(1));
    EXPECT_FALSE(page.checks[1].enabled);
    EXPECT_EQ(page.GetListView(1013).GetSelectedItem(), 0);
    EXPECT_EQ(driver.boxes().Boxes().back().flags, kMbOk | kMbIconWarning);

    driver.Replace(1012, "5");
    driver.TickRow(1013, 1);
    EXPECT_TRUE(page.GetListView(1013).GetCheck(1));
    EXPECT_TRUE(page.checks[1].enabled);
    EXPECT_EQ(page.GetListView(1013).GetSelectedItem(), 1);
    EXPECT_EQ(page.checks[0].count, 4u);  // shown 5, stored 4
    EXPECT_TRUE(sheet.IsApplyEnabled());
}

TEST_F(PageControlsTest, RunTimeAndAlertLevelAreStoredInTheirForms) {
    driver.Choose(1064, 0);
    EXPECT_FALSE(page.Item(1060).IsWindowEnabled());
    EXPECT_EQ(page.GetPicker(1060).GetWindowText(), "00:00");
    driver.Choose(1064, 4);
    EXPECT_TRUE(page.Item(1060).IsWindowEnabled());
    driver.SetTime(1060, 9, 5);
    driver.Choose(1024, 9);
    driver.Choose(1039, 2);  // reboot: the command goes
    EXPECT_EQ(page.GetDlgItemText(1238), "");
    EXPECT_FALSE(page.Item(1238).IsWindowEnabled());
    driver.ExpectBox("must be restarted", IDNO, "Apply Changes Now");
    driver.PressApply();  // leaving the page saves the shown entry
    EXPECT_EQ(page.checks[0].scanType, 4u);
    EXPECT_EQ(page.checks[0].scanTime, "09:05");
    EXPECT_EQ(page.checks[0].level, 512u);
    EXPECT_EQ(page.checks[0].response, 2);
    EXPECT_EQ(page.checks[0].command, "");
}

}  // namespace
