// The dialog framework on the headless backend: notification order, the sheet's apply protocol, data
// exchange, modal answers, scripted message boxes and timers.
#include <gtest/gtest-spi.h>

#include "config/framework/gtest.h"
#include "config/framework/sample/sample.h"
#include "platform/clock.h"

namespace {

using namespace framework;

// Records the notifications of the controls named (all when none is named), one line each.
class Trace {
  public:
    // The hook captures this, so a Trace must stay where it was made while the hook is set. The
    // destructor removes the hook before the object goes away.
    explicit Trace(std::vector<int> ids = {}) : ids_(std::move(ids)) {
        SetNotificationTrace([this](const Notification& n) {
            if (ids_.empty() || std::find(ids_.begin(), ids_.end(), n.id) != ids_.end())
                lines.push_back(Describe(n));
        });
    }
    ~Trace() { SetNotificationTrace(nullptr); }
    // Take hands back the lines so far and empties the list, so each check sees only the
    // notifications since the previous one.
    std::vector<std::string> Take() { return std::exchange(lines, {}); }
    std::vector<std::string> lines;

  private:
    std::vector<int> ids_;
};

using Lines = std::vector<std::string>;

class CfgFrameworkTest : public test::DialogTest {
  protected:
    // sample::g_log is shared by every test, so it is emptied before each one.
    void SetUp() override { sample::g_log.clear(); }
};

// ---- item 2: which changes notify ----

TEST_F(CfgFrameworkTest, EditChangeOnTypingAndOnProgramText) {
    sample::SampleDialog dlg;
    driver.Open(dlg);
    Trace trace({3001});
    dlg.SetDlgItemText(3001, "x");
    dlg.SetDlgItemText(3001, "x");  // the same text again still notifies
    EXPECT_EQ(trace.Take(), Lines({"Change 3001", "Change 3001"}));
    // Typing makes one change per character: "ab" gives two.
    driver.Type(3001, "ab");
    EXPECT_EQ(trace.Take(), Lines({"Change 3001", "Change 3001"}));
    driver.Clear(3001);
    EXPECT_EQ(trace.Take(), Lines({"Change 3001"}));
    driver.Clear(3001);  // nothing to delete: no change
    EXPECT_TRUE(trace.Take().empty());
}

TEST_F(CfgFrameworkTest, EditLimitsApplyToTypingAndPaste) {
    struct Case {
        int id;  // 3001: limit 10; 3002: digits only, limit 4
        std::string typed, pasted, expect;
        size_t changes;
    } cases[] = {
        {3001, "0123456789AB", "", "0123456789", 10},
        {3001, "abc", "defghijklmnop", "abcdefghij", 4},  // the paste is cut to what fits
        {3002, "1a2b", "", "12", 2},
        {3002, "1", "2x", "1", 1},  // a paste with a non-digit is refused
        {3002, "12", "345", "1234", 3},
    };
    // Each kept character or accepted paste counts as one change. 12 characters against a limit of
    // 10 give 10 changes. "abc" plus a paste cut to "defghij" gives 3+1. "1a2b" keeps the two
    // digits. "1" plus a refused "2x" stays at 1. "12" plus "345" cut to "34" gives 2+1.
    for (const auto& c : cases) {
        // A fresh dialog for each case keeps one case's text from reaching the next.
        sample::SampleDialog dlg;
        driver.Open(dlg);
        // The field is emptied before the trace starts, so the emptying is not counted.
        dlg.GetEdit(c.id).SetWindowText("");
        Trace trace({c.id});
        driver.Type(c.id, c.typed);
        if (!c.pasted.empty()) driver.Paste(c.id, c.pasted);
        EXPECT_EQ(dlg.GetDlgItemText(c.id), c.expect) << c.typed << " + " << c.pasted;
        EXPECT_EQ(trace.lines.size(), c.changes) << c.typed << " + " << c.pasted;
        // The program is not limited.
        dlg.SetDlgItemText(c.id, "program text longer than the limit");
        EXPECT_EQ(dlg.GetDlgItemText(c.id), "program text longer than the limit");
        dlg.DestroyWindow();
    }
}

TEST_F(CfgFrameworkTest, ButtonsCombosAndPickersNotifyOnlyOnUserActions) {
    sample::SampleDialog dlg;
    driver.Open(dlg);
    Trace trace({3005, 3006, 3007, 3010, 3011, 3013});
    // Changes the program makes to buttons, combos, list boxes and pickers send nothing, unlike
    // program changes to edit text.
    dlg.CheckDlgButton(3005, 1);
    dlg.CheckRadioButton(3006, 3007, 3007);
    dlg.GetCombo(3010).SetCurSel(1);
    dlg.GetListBox(3011).SetCurSel(2);
    dlg.GetPicker(3013).SetTime({2000, 1, 1, 10, 0, 0});
    EXPECT_TRUE(trace.Take().empty());

    // 3005 was checked by the program above, so this click clears it.
    driver.Click(3005);
    EXPECT_EQ(dlg.IsDlgButtonChecked(3005), 0);
    // Clicking 3006 moves the check from 3007, which the program set.
    driver.Click(3006);
    EXPECT_EQ(dlg.GetCheckedRadioButton(3006, 3007), 3006);
    driver.Choose(3010, 1);  // the item already selected: still a user's choice
    driver.Choose(3011, "beta");
    driver.SetTime(3013, 23, 59);
    EXPECT_EQ(trace.Take(), Lines({"Clicked 3005", "Clicked 3006", "SelChange 3010", "SelChange 3011",
                                   "DateTimeChange 3013"}));
    // The picker's text shows the time as hours and minutes.
    EXPECT_EQ(dlg.GetDlgItemText(3013), "23:59");
    EXPECT_EQ(dlg.GetDlgItemText(3010), "Text Log File");
}

TEST_F(CfgFrameworkTest, SortedListBoxUsesOneCaseInsensitiveOrder) {
    sample::SampleDialog dlg;
    driver.Open(dlg);
    auto& list = dlg.GetListBox(3011);
    list.AddString("ALPHA");  // equal without case: after the existing one
    Lines items;
    for (int i = 0; i < list.GetCount(); ++i) items.push_back(list.GetText(i));
    EXPECT_EQ(items, Lines({"Alpha", "ALPHA", "beta", "Gamma", "zeta"}));
    // The exact search ignores case as well: "GAMMA" finds "Gamma" at index 3.
    EXPECT_EQ(list.FindStringExact("GAMMA"), 3);
}

// ---- item 2: list view sequences ----

class CfgListViewTest : public CfgFrameworkTest {
  protected:
    // The sheet is opened before the list view is looked up, and lv stays valid for as long as the
    // sheet member lives.
    void SetUp() override {
        CfgFrameworkTest::SetUp();
        driver.Open(sheet);
        lv = &sheet.checks.GetListView(1013);
    }
    sample::SampleSheet sheet;
    ListView* lv = nullptr;
};

TEST_F(CfgListViewTest, ClickOnAnotherRowDeselectsThenUnfocusesThenSelects) {
    Trace trace({1013});
    // The click gives three changing/changed pairs: the old row loses its selection, then its
    // focus, and then the new row gains both.
    driver.ClickRow(1013, 2);
    EXPECT_EQ(trace.Take(), Lines({"ItemChanging 1013 item=0 old=0x1003 new=0x1001",
                                   "ItemChanged 1013 item=0 old=0x1003 new=0x1001",
                                   "ItemChanging 1013 item=0 old=0x1001 new=0x1000",
                                   "ItemChanged 1013 item=0 old=0x1001 new=0x1000",
                                   "ItemChanging 1013 item=2 old=0x1000 new=0x1003",
                                   "ItemChanged 1013 item=2 old=0x1000 new=0x1003"}));
    driver.ClickRow(1013, 2);  // the selected row again: nothing
    EXPECT_TRUE(trace.Take().empty());
    // The program's selection change sends the same sequence.
    lv->SetItemState(1, kSelected | kFocused, kSelected | kFocused);
    // Six lines: the same three pairs a click gives.
    EXPECT_EQ(trace.Take().size(), 6u);
    EXPECT_EQ(lv->GetSelectedItem(), 1);
}

TEST_F(CfgListViewTest, KeyboardMovesActLikeClicks) {
    Trace trace({1013});
    // Down moves from row 0 to row 1 with the same three pairs a click gives.
    driver.PressKey(1013, Key::Down);
    EXPECT_EQ(trace.Take(), Lines({"ItemChanging 1013 item=0 old=0x1003 new=0x1001",
                                   "ItemChanged 1013 item=0 old=0x1003 new=0x1001",
                                   "ItemChanging 1013 item=0 old=0x1001 new=0x1000",
                                   "ItemChanged 1013 item=0 old=0x1001 new=0x1000",
                                   "ItemChanging 1013 item=1 old=0x2000 new=0x2003",
                                   "ItemChanged 1013 item=1 old=0x2000 new=0x2003"}));
    driver.PressKey(1013, Key::End);
    // End goes to the last of the three rows.
    EXPECT_EQ(lv->GetFocusedItem(), 2);
    driver.PressKey(1013, Key::Down);  // at the end: nothing
    driver.PressKey(1013, Key::Home);
    EXPECT_EQ(lv->GetSelectedItem(), 0);
    // The moves are discarded, so only the Space key's pair is compared.
    trace.Take();
    driver.PressKey(1013, Key::Space);  // toggles the focused row's check box
    EXPECT_EQ(trace.Take(), Lines({"ItemChanging 1013 item=0 old=0x1003 new=0x2003",
                                   "ItemChanged 1013 item=0 old=0x1003 new=0x2003"}));
}

TEST_F(CfgListViewTest, TickingAnUnselectedRowRevalidatesThenSelectsIt) {
    Trace trace({1013});
    driver.TickRow(1013, 2);
    // The user's toggle, the page's silent put-back (1 -> 0 -> 1) and set-again (1 -> 0 -> 2), then the
    // selection moves to the row (deselect, unfocus, select).
    EXPECT_EQ(
        trace.Take(),
        Lines({"ItemChanging 1013 item=2 old=0x1000 new=0x2000",
               "ItemChanged 1013 item=2 old=0x1000 new=0x2000", "ItemChanging 1013 item=2 old=0x2000 new=0x0",
               "ItemChanged 1013 item=2 old=0x2000 new=0x0", "ItemChanging 1013 item=2 old=0x0 new=0x1000",
               "ItemChanged 1013 item=2 old=0x0 new=0x1000", "ItemChanging 1013 item=2 old=0x1000 new=0x0",
               "ItemChanged 1013 item=2 old=0x1000 new=0x0", "ItemChanging 1013 item=2 old=0x0 new=0x2000",
               "ItemChanged 1013 item=2 old=0x0 new=0x2000", "ItemChanging 1013 item=0 old=0x1003 new=0x1001",
               "ItemChanged 1013 item=0 old=0x1003 new=0x1001",
               "ItemChanging 1013 item=0 old=0x1001 new=0x1000",
               "ItemChanged 1013 item=0 old=0x1001 new=0x1000",
               "ItemChanging 1013 item=2 old=0x2000 new=0x2003",
               "ItemChanged 1013 item=2 old=0x2000 new=0x2003"}));
    // After the tick, row 2 is ticked, its entry is enabled and shown, and the tick has modified
    // the page, so Apply is enabled.
    EXPECT_TRUE(lv->GetCheck(2));
    EXPECT_TRUE(sheet.checks.entries[2].enabled);
    EXPECT_EQ(sheet.checks.GetDlgItemText(1238), "net start spooler");  // row 2 is shown
    EXPECT_TRUE(sheet.IsApplyEnabled());
}

TEST_F(CfgListViewTest, TickWhileTheShownEntryIsInvalidLeavesTheBox) {
    // A count of 0 makes the shown entry invalid. The tick on row 1 is refused, and the focus goes
    // back to the count with its text selected.
    driver.Replace(1012, "0");
    driver.ExpectBox("The count must be 1 or higher");
    driver.TickRow(1013, 1);
    EXPECT_TRUE(lv->GetCheck(1));  // row 1 started ticked and stays so
    EXPECT_EQ(lv->GetSelectedItem(), 0);
    EXPECT_EQ(sheet.checks.GetFocusId(), 1012);
    EXPECT_EQ(sheet.checks.GetEdit(1012).SelectedText(), "0");
}

TEST_F(CfgListViewTest, RefusalLatchGivesOneMessagePerClick) {
    driver.Replace(1012, "0");
    Trace trace({1013});
    driver.ExpectBox("The count must be 1 or higher");
    // Within one click, only the first refused change shows the box. Later refusals in the same
    // click stay silent, so there is one box per click.
    driver.ClickRow(1013, 1);
    // Deselect refused with the message, unfocus refused silently, the new row untouched.
    EXPECT_EQ(trace.Take(), Lines({"ItemChanging 1013 item=0 old=0x1003 new=0x1001",
                                   "ItemChanging 1013 item=0 old=0x1003 new=0x1002"}));
    EXPECT_EQ(driver.boxes().Boxes().size(), 1u);
    EXPECT_EQ(lv->GetSelectedItem(), 0);
    EXPECT_EQ(lv->GetFocusedItem(), 0);
    driver.ExpectBox("The count must be 1 or higher");
    driver.ClickRow(1013, 1);  // the next click validates again
    EXPECT_EQ(driver.boxes().Boxes().size(), 2u);
    driver.Replace(1012, "3");
    // With a valid count, the click moves the selection, and the count is saved into row 0's entry
    // as it is left.
    driver.ClickRow(1013, 1);
    EXPECT_EQ(lv->GetSelectedItem(), 1);
    EXPECT_EQ(sheet.checks.entries[0].count, 3);
}

TEST_F(CfgListViewTest, DoubleClickFollowsTheClick) {
    Trace trace({1013});
    driver.DoubleClick(1013, 1);
    auto lines = trace.Take();
    // Seven lines: the click's three pairs, then DblClk.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines.back(), "DblClk 1013");
    EXPECT_EQ(sample::g_log, Lines({"dblclk 1"}));
}

// ---- item 3: property sheet ----

class CfgSheetTest : public CfgFrameworkTest {
  protected:
    sample::SampleSheet sheet;
};

TEST_F(CfgSheetTest, PagesAreCreatedOnFirstShowAndCaptionsShowOneAmpersand) {
    driver.Open(sheet);
    // Only the first page exists when the sheet opens. The others are created on their first
    // SwitchTab.
    EXPECT_TRUE(sheet.checks.IsCreated());
    EXPECT_FALSE(sheet.options.IsCreated());
    EXPECT_EQ(sheet.checks.TabText(), "Service & Checks");
    // A single & is dropped and && becomes &, so "&Apply && go" shows as "Apply & go". Titles in
    // g_log keep the doubled form.
    EXPECT_EQ(DisplayText("&Apply && go"), "Apply & go");
    driver.SwitchTab(1);
    EXPECT_TRUE(sheet.options.IsCreated());
    EXPECT_EQ(sheet.GetActiveIndex(), 1);
    EXPECT_FALSE(sheet.about.IsCreated());
    // The extra buttons sit at their pixel positions from the bottom left.
    const Rect& r = sheet.GetDlgItem(102)->GetRect();
    EXPECT_EQ(r.x, 37);
    EXPECT_EQ(r.bottom(), sheet.ClientHeight() - 7);
    EXPECT_EQ(sheet.GetDlgItemText(102), "Start...");
    EXPECT_FALSE(sheet.GetDlgItem(101)->IsWindowEnabled());
}

TEST_F(CfgSheetTest, ApplyIsEnabledExactlyWhileAPageIsModified) {
    driver.Open(sheet);
    EXPECT_FALSE(sheet.IsApplyEnabled());  // filling the page marked nothing
    // Typing in 1000 marks the checks page as modified, which enables Apply.
    driver.Type(1000, "0");
    EXPECT_TRUE(sheet.IsApplyEnabled());
    driver.SwitchTab(1);
    EXPECT_FALSE(sheet.options.IsModified());
    driver.Click(2001);
    // Apply stays enabled while any page is modified. Clearing the checks page leaves the options
    // page marked.
    sheet.checks.SetModified(false);
    EXPECT_TRUE(sheet.IsApplyEnabled());  // the options page is still modified
    sheet.options.SetModified(false);
    EXPECT_FALSE(sheet.IsApplyEnabled());
    driver.Click(2001);
    // Apply clears every page's mark but, unlike OK, keeps the sheet open.
    driver.PressApply();
    EXPECT_FALSE(sheet.IsApplyEnabled());
    EXPECT_FALSE(sheet.options.IsModified());
    EXPECT_TRUE(driver.IsOpen(sheet));
}

TEST_F(CfgSheetTest, ApplyWritesCreatedPagesInTabOrderAndTheLastOneRunsTheTail) {
    driver.Open(sheet);
    driver.Type(1000, "1");
    driver.PressApply();
    // The options and about pages were never shown: never applied; the checks page is the last created.
    EXPECT_EQ(sample::g_log, Lines({"apply Service && Checks", "tail Service && Checks"}));
    sample::g_log.clear();
    driver.SwitchTab(1);
    driver.Click(2001);
    driver.PressOK();
    EXPECT_EQ(sample::g_log, Lines({"apply Service && Checks", "apply Options", "tail Options"}));
    EXPECT_FALSE(driver.IsOpen(sheet));
    EXPECT_EQ(sheet.Result(), IDOK);
    // The click on 2001 is saved by OK's apply as logging = 1.
    EXPECT_EQ(sheet.options.logging, 1);
}

TEST_F(CfgSheetTest, ApplyWithoutChangesWritesButRunsNoTail) {
    driver.Open(sheet);
    driver.PressOK();
    // An unmodified created page is still applied, but without a modification no tail runs.
    EXPECT_EQ(sample::g_log, Lines({"apply Service && Checks"}));
}

TEST_F(CfgSheetTest, RefusedApplyKeepsTheSheetOpenAndApplyEnabled) {
    driver.Open(sheet);
    // Switching straight to tab 2 creates only the about page. The options page is never shown, so
    // it is never applied.
    driver.SwitchTab(2);
    driver.SwitchTab(0);
    sheet.about.refuseApply = true;
    driver.Type(1000, "1");
    driver.PressApply();
    // The refusal stops the apply after the checks page: no tail runs, Apply stays enabled, and OK
    // cannot close the sheet.
    EXPECT_EQ(sample::g_log, Lines({"apply Service && Checks", "refuse About 2"}));
    EXPECT_TRUE(sheet.IsApplyEnabled());
    driver.PressOK();
    EXPECT_TRUE(driver.IsOpen(sheet));
    EXPECT_TRUE(sheet.IsApplyEnabled());
}

TEST_F(CfgSheetTest, KillActiveRefusalKeepsThePageAndStopsOk) {
    driver.Open(sheet);
    // A count of 0 makes the checks page refuse to be left. The tab does not change and the
    // options page is never created.
    driver.Replace(1012, "0");
    driver.ExpectBox("The count must be 1 or higher");
    driver.SwitchTab(1);
    EXPECT_EQ(sheet.GetActiveIndex(), 0);
    EXPECT_FALSE(sheet.options.IsCreated());
    driver.ExpectBox("The count must be 1 or higher");
    // OK meets the same refusal and shows the same message, so nothing is applied and the sheet
    // stays open.
    driver.PressOK();
    EXPECT_TRUE(driver.IsOpen(sheet));
    EXPECT_TRUE(sample::g_log.empty());
}

TEST_F(CfgSheetTest, DataExchangeRefusesANonNumberAndReturnsTheFocus) {
    driver.Open(sheet);
    driver.SwitchTab(1);
    // "12x" fails the integer exchange when the page is left. The page stays active, and the focus
    // returns to the field with its text selected.
    driver.Replace(2010, "12x");
    driver.ExpectBox("Please enter an integer.");
    driver.SwitchTab(0);
    EXPECT_EQ(sheet.GetActiveIndex(), 1);
    EXPECT_EQ(sheet.options.GetFocusId(), 2010);
    EXPECT_EQ(sheet.options.GetEdit(2010).SelectedText(), "12x");
    // Blanks around a number are accepted, so " 48 " is stored as 48.
    driver.Replace(2010, " 48 ");
    driver.SwitchTab(0);
    EXPECT_EQ(sheet.options.hours, 48);
}

TEST_F(CfgSheetTest, CancelGoesThroughTheSheetsCommandHandler) {
    driver.Open(sheet);
    driver.PressCancel();  // nothing modified: no question
    EXPECT_FALSE(driver.IsOpen(sheet));
    EXPECT_EQ(sheet.Result(), IDCANCEL);

    sample::SampleSheet second;
    driver.Open(second);
    driver.Type(1000, "7");
    // With a modification, Cancel asks first. No keeps the sheet open, and Yes given through the
    // close box closes it, so Escape and the close box go through the same handler.
    driver.ExpectBox("Discard the changes?", IDNO, "Cancel Changes Now");
    driver.PressEscape();
    EXPECT_TRUE(driver.IsOpen(second));
    EXPECT_EQ(driver.boxes().Boxes().back().flags, kMbYesNo | kMbIconQuestion);
    driver.ExpectBox("Discard the changes?", IDYES);
    driver.CloseBox();
    EXPECT_FALSE(driver.IsOpen(second));
}

TEST_F(CfgSheetTest, HelpGoesToTheActivePage) {
    driver.Open(sheet);
    driver.PressHelp();
    EXPECT_EQ(sample::g_log, Lines({"help Service && Checks"}));
}

TEST_F(CfgSheetTest, TimerRunsOnTheClock) {
    // The fake clock moves only when the test advances it.
    platform::ScopedFakeClock clock;
    driver.Open(sheet);
    EXPECT_EQ(sheet.TimerPeriod(1), 20000u);
    sheet.running = true;
    // RunDueTimers returns how many timers ran: none before a full 20000 has passed, one after.
    EXPECT_EQ(driver.RunDueTimers(), 0);
    clock->Advance(20000);
    EXPECT_EQ(driver.RunDueTimers(), 1);
    EXPECT_EQ(sheet.GetDlgItemText(102), "Stop...");
    EXPECT_EQ(sheet.GetButton(102).Icon(), 164);
    sheet.running = false;
    driver.FireTimer(1);
    EXPECT_EQ(sheet.GetDlgItemText(102), "Start...");
    // The clock has not moved since the last run, so no timer is due.
    EXPECT_EQ(driver.RunDueTimers(), 0);
}

// ---- items 1, 4, 5: dialogs, modal answers, boxes ----

TEST_F(CfgFrameworkTest, ModalChildIsAnsweredByItsCallback) {
    sample::SampleDialog dlg;
    driver.Open(dlg);
    // Opening runs the data exchange, which fills 3001 from the dialog's data.
    EXPECT_EQ(dlg.GetDlgItemText(3001), "abc");  // data exchange on init
    // The answer is registered by caption before the click and runs when the child's modal loop
    // starts. Typing adds "def" at the end, and Enter presses the default button, which copies
    // "abcdef" back.
    driver.AnswerModal("Sample Child", [&](Dialog& child) {
        EXPECT_EQ(child.GetDlgItemText(4001), "abc");
        EXPECT_EQ(child.GetFocusId(), 4001);  // the first field, its text selected
        EXPECT_EQ(child.GetEdit(4001).SelectedText(), "abc");
        driver.Type(4001, "def");
        driver.PressEnter();  // the default button
    });
    driver.Click(3008);
    EXPECT_EQ(sample::g_log, Lines({"child 1"}));
    EXPECT_EQ(dlg.GetDlgItemText(3001), "abcdef");
    // A modal can also be answered by its template id, here 401. Escape cancels the child.
    driver.AnswerModal(401, [&](Dialog&) { driver.PressEscape(); });
    driver.Click(3008);
    EXPECT_EQ(sample::g_log.back(), "child 2");
    driver.Replace(3002, "42");
    // OK's data exchange stores the field texts into name and count.
    driver.PressOK();
    EXPECT_EQ(dlg.Result(), IDOK);
    EXPECT_EQ(dlg.name, "abcdef");
    EXPECT_EQ(dlg.count, 42);
}

TEST_F(CfgFrameworkTest, DoModalRunsTheWholeDialogThroughTheAnswer) {
    sample::SampleDialog dlg;
    // The caption must be written as the dialog holds it, with the doubled ampersand. The answer
    // runs the whole dialog, and the click's cleared box is stored as enabled = 0.
    driver.AnswerModal("Sample Dialog && Controls", [&](Dialog&) {
        driver.Click(3005);
        driver.PressOK();
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.enabled, 0);
}

class ViewLogDialog : public Dialog {
  public:
    ViewLogDialog()
        : Dialog({500,
                  "Test",
                  0,
                  0,
                  {{Kind::ListBox, 1028, "", {8, 8, 200, 80}},
                   {Kind::Button, IDOK, "OK", {8, 96, 75, 23}, kDefaultButton},
                   {Kind::Button, IDCANCEL, "View Log ...", {90, 96, 75, 23}}}}) {
        // The IDCANCEL button only counts its clicks, so the command for id 2 never closes this
        // dialog.
        BindClicked(IDCANCEL, [this] { ++viewLog; });
    }
    int viewLog = 0;
};

TEST_F(CfgFrameworkTest, EscapeAndCloseBoxGoToTheControlWithIdTwo) {
    ViewLogDialog dlg;
    dlg.Create();  // modeless: shown and painted at once
    EXPECT_TRUE(driver.IsOpen(dlg));
    EXPECT_GE(dlg.paintCount, 1);
    // Escape and the close box both send id 2's command: the count reaches 2 and the dialog stays
    // open.
    driver.PressEscape();
    driver.CloseBox();
    EXPECT_EQ(dlg.viewLog, 2);
    EXPECT_TRUE(driver.IsOpen(dlg));
    // With id 2 disabled, Escape does nothing.
    dlg.EnableItem(IDCANCEL, false);
    driver.PressEscape();
    EXPECT_EQ(dlg.viewLog, 2);
    driver.PressOK();
    EXPECT_FALSE(driver.IsOpen(dlg));
}

TEST_F(CfgFrameworkTest, MessageBoxesAreRecordedWithOwnerAndCaption) {
    Application app("Sample Application");
    sample::SampleDialog dlg;
    driver.Open(dlg);
    driver.ExpectBox("Reports are not available.");
    driver.Click(3009);
    // The expected text may be part of the box's text. The application's name becomes the caption
    // of each box.
    driver.ExpectBox("logged text", IDOK, "Sample Application");
    EXPECT_EQ(ShowMessageBox("a logged text"), IDOK);  // as the logging library's hook calls it
    const auto& boxes = driver.boxes().Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "Sample Application");
    EXPECT_EQ(boxes[0].flags, kMbOk | kMbIconInformation);
    EXPECT_EQ(boxes[0].ownerCaption, "Sample Dialog && Controls");
    // The first box is owned by the dialog whose click showed it. A box shown without an owner
    // goes to the window with the focus.
    EXPECT_EQ(boxes[1].owner, &dlg);  // owned by the window that has the focus
    EXPECT_EQ(dlg.GetButton(3009).GetWindowText(), "Reports...");
}

TEST_F(CfgFrameworkTest, FileDialogIsAnswered) {
    sample::SampleSheet sheet;
    driver.Open(sheet);
    driver.SwitchTab(1);
    // A path answers the next file dialog, and the click logs it. nullopt answers the next one as
    // cancelled, so nothing more is logged.
    driver.boxes().ExpectFileDialog(std::string("/var/log/x.log"));
    driver.Click(2009);
    EXPECT_EQ(sample::g_log, Lines({"file /var/log/x.log"}));
    EXPECT_EQ(driver.boxes().FileDialogs().at(0).title, "Select a file");
    driver.boxes().ExpectFileDialog(std::nullopt);
    driver.Click(2009);
    EXPECT_EQ(sample::g_log.size(), 1u);
}

// GoogleTest's failure-catching macros cannot use a test's local variables, so each statement is
// wrapped in a free function.
void ShowUnexpectedBox() {
    ShowMessageBox("The disk is on fire", "Alarm", kMbYesNo);
}

TEST_F(CfgFrameworkTest, UnexpectedMessageBoxFailsTheTestWithItsText) {
    EXPECT_NONFATAL_FAILURE(ShowUnexpectedBox(), "The disk is on fire");
    // The safe answer was given.
    EXPECT_EQ(driver.boxes().Boxes().size(), 1u);
}

// The same constraint applies here: the driver is reached through a static pointer that the test
// sets.
static headless::Driver* g_driver = nullptr;
void OpenUnansweredModal() {
    sample::ChildDialog child;
    child.DoModal();
}
void ClickDisabledApply() {
    g_driver->PressApply();
}

TEST_F(CfgFrameworkTest, UnansweredModalAndImpossibleGesturesFail) {
    g_driver = &driver;
    // A modal with no answer registered fails the test, and the failure names its caption.
    EXPECT_NONFATAL_FAILURE(OpenUnansweredModal(), "unexpected modal dialog \"Sample Child\"");
    sample::SampleSheet sheet;
    driver.Open(sheet);
    // A gesture on a disabled control fails. Nothing is modified, so Apply is disabled.
    EXPECT_NONFATAL_FAILURE(ClickDisabledApply(), "is disabled");
}

}  // namespace
