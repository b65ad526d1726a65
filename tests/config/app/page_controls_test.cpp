// The check-setting controls that the monitoring pages share, on a page built like them: a check list
// whose entries show in the shared controls, validation before the focus leaves an entry (one message
// per refused move), ticking another check, the count shown plus one, alert levels and the run time.
#include "config/app/monitor_page.h"
#include "config/dialogs/kvpx_utl.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "tests/config/app/app_test_support.h"
#include "tests/config/app/check_page.h"

namespace {

using namespace framework;
using namespace cfgtest;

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
    EXPECT_FALSE(page.Item(1238).IsWindowEnabled());           // alert only: no command
    EXPECT_FALSE(page.Item(1060).IsWindowEnabled());           // default interval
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
