// The Event Logs and Log Files page driven as a person would: event-log and log-file checks added,
// edited and removed through their dialog with keyword groups through the phrase dialog, the type rule,
// the refusals with their texts and focus, the exact values written under CV\LOGS, the reversed order
// after each load and apply, loading without becoming modified, and a round trip in which the service's
// own readers (LoadEventLogConfig, LoadKeywordGroup) use what the page wrote.
#include "config/pages/eventlogs_page.h"

#include <QApplication>
#include <QImage>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/registry_check.h"
#include "config/app/monitor_sheet.h"
#include "config/framework/qt/qt_backend.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/paths.h"
#include "service/monitors/eventlog_monitor.h"
#include "service/monitors/keyword_lists.h"
#include "service/monitors/logfile_monitor.h"
#include "tests/config/pages/monitor_pages_test_support.h"

namespace {

using namespace framework;
using namespace eventlogsids;
using namespace pagestest;

// Each check is a subkey LogN of this key, numbered from 1 in list order when the page writes
// them.
const std::string kLogs = std::string(kCV) + "\\LOGS";

// One check as Fill types it. type is the kType combo index: 0 to 2 are the Application, System
// and Security event logs, 3 is a text log file, 4 a memory-mapped log file and 5 another Windows
// event log. eventType -1 leaves Use Event Type unticked, and all picks All Phrases over Any
// Phrase.
struct Check {
    Check(std::string n, int t = 0, std::string f = "", int e = -1, std::string s = "", std::string i = "",
          std::vector<std::string> inc = {}, std::vector<std::string> exc = {}, bool a = false)
        : name(std::move(n)),
          type(t),
          file(std::move(f)),
          eventType(e),
          source(std::move(s)),
          eventId(std::move(i)),
          include(std::move(inc)),
          exclude(std::move(exc)),
          all(a) {}
    std::string name;
    int type;
    std::string file;  // typed for types 3 to 5
    int eventType;
    std::string source, eventId;
    std::vector<std::string> include, exclude;
    bool all;
};

// Stored checks, written as the page writes them (for loading).
void StoreCheck(int n, const std::string& name, int enabled = 1, int logType = 0, int eventType = -1) {
    const std::string path = kLogs + "\\Log" + std::to_string(n);
    kvPXREG_CreateKey(path.c_str());
    kvPXREG_WriteBool(path.c_str(), "Enabled", enabled);
    kvPXREG_WriteDword(path.c_str(), "LogType", DWORD(logType));
    kvPXREG_WriteDword(path.c_str(), "AlertLevel", 4);
    kvPXREG_WriteDword(path.c_str(), "ActionToTake", 0);
    kvPXREG_WriteString(path.c_str(), "File", logType == 3 ? "C:\\logs\\app.log" : "Application");
    kvPXREG_WriteString(path.c_str(), "Name", name.c_str());
    kvPXREG_WriteString(path.c_str(), "Command", "");
    if (eventType >= 0) kvPXREG_WriteDword(path.c_str(), "EventType", DWORD(eventType));
    kvPXREG_WriteString(path.c_str(), "KeyWordInclude1", ("fail " + name).c_str());
}

class EventLogsPageTest : public PageTest {
  protected:
    ListView& List() { return page.GetListView(kList); }
    // One text per row, "name|on" or "name|off" by its tick, in list order.
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        for (int i = 0; i < List().GetItemCount(); ++i)
            rows.push_back(List().GetItemText(i, 0) + (List().GetCheck(i) ? "|on" : "|off"));
        return rows;
    }
    // Fills the open check dialog (the phrase dialogs are answered on the way).
    void Fill(const Check& c) {
        // The name goes first. Choosing the type next sets or clears File and the event fields, so
        // the file is typed only after the type.
        driver.Replace(kName, c.name);
        driver.Choose(kType, c.type);
        if (c.type >= 3) driver.Replace(kFile, c.file);
        // Ticking Use Event Type enables the combo; eventType is the index in it.
        if (c.eventType >= 0) {
            driver.Click(kUseEventType);
            driver.Choose(kEventType, c.eventType);
        }
        if (!c.source.empty()) {
            driver.Click(kUseSource);
            driver.Type(kSource, c.source);
        }
        if (!c.eventId.empty()) {
            driver.Click(kUseEventId);
            driver.Type(kEventId, c.eventId);
        }
        // Include phrases are added first, then exclude ones. Each click opens the phrase dialog,
        // whose answer is queued just before it.
        for (bool include : {true, false}) {
            for (const std::string& phrase : include ? c.include : c.exclude) {
                driver.AnswerModal(kKeywordCaption, [&](Dialog&) {
                    driver.Type(kPhrase, phrase);
                    driver.PressOK();
                });
                driver.Click(include ? kAddKeyword : kAddExclude);
            }
        }
        driver.Click(c.all ? kAllPhrases : kAnyPhrase);
    }
    void Add(const Check& c) {
        // The whole check dialog is answered by this queued handler, which runs when kAdd opens
        // it.
        driver.AnswerModal(kAddEditLogCaption, [&](Dialog&) {
            Fill(c);
            driver.PressOK();
        });
        driver.Click(kAdd);
    }

    CMonitorEventLogsPage page;
};

TEST_F(EventLogsPageTest, AddedChecksAreWrittenExactlyWithTheirKeywordGroups) {
    Open(page);
    EXPECT_TRUE(Rows().empty());
    // With no check in the list, editing, removing and the response controls are disabled.
    for (int id : {kEdit, kRemove, cfgids::kResponse, cfgids::kAlertLevel, cfgids::kCommand})
        EXPECT_FALSE(page.Item(id).IsWindowEnabled()) << id;

    // A System event-log check with event-type index 1, a source, an ID, two include phrases, one
    // exclude phrase and All Phrases.
    Add({"Disk errors", 1, "", 1, "Disk", "7", {"disk full", "Alpha [AND] beta"}, {"ignore me"}, true});
    // A new check is ticked, shown with "No Response - Alert Only" and modifies the page.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Disk errors|on"}));
    // Response index 0 is "No Response - Alert Only".
    EXPECT_EQ(page.GetCombo(cfgids::kResponse).GetCurSel(), 0);
    EXPECT_TRUE(page.IsModified());
    EXPECT_TRUE(page.Item(kEdit).IsWindowEnabled());

    Add({"App log", 3, "C:\\logs\\app.log", -1, "", "", {"ERROR"}, {}, false});
    // The shown check's response survives the addition of another check.
    driver.Choose(cfgids::kResponse, 3);
    driver.Type(cfgids::kCommand, "notify.cmd");
    driver.Choose(cfgids::kAlertLevel, 2);
    Add({"Audit", 2, "", 1, "", "", {"logon"}, {}, false});
    Add({"Custom", 5, "Backup", 2, "", "", {}, {"noise"}, false});
    // New checks go to the end of the list and are selected.
    EXPECT_EQ(List().GetSelectedItem(), 3);
    driver.ClickRow(kList, 1);
    EXPECT_EQ(page.GetCombo(cfgids::kResponse).GetCurSel(), 3);
    EXPECT_EQ(page.GetDlgItemText(cfgids::kCommand), "notify.cmd");
    // TickRow on a ticked row unticks it.
    driver.TickRow(kList, 2);  // unticked: the audit check is kept switched off
    ApplyAndDecline();

    // Log1 to Log4 follow list order. EventType is the combo index plus 1, and 0 when unused. And
    // is 1 for All Phrases. AlertLevel is 2^index. The include phrases are sorted, so "Alpha [AND]
    // beta" comes before "disk full".
    EXPECT_EQ(DumpKey(kLogs), (std::vector<std::string>{
                                  "Log1|Enabled=1",
                                  "Log1|LogType=1",
                                  "Log1|AlertLevel=1",
                                  "Log1|ActionToTake=0",
                                  "Log1|File='System'",
                                  "Log1|Name='Disk errors'",
                                  "Log1|Command=''",
                                  "Log1|Source='Disk'",
                                  "Log1|EventID='7'",
                                  "Log1|EventType=2",
                                  "Log1|And=1",
                                  "Log1|KeyWordInclude1='Alpha [AND] beta'",
                                  "Log1|KeyWordInclude2='disk full'",
                                  "Log1|KeyWordExclude1='ignore me'",
                                  "Log2|Enabled=1",
                                  "Log2|LogType=3",
                                  "Log2|AlertLevel=4",
                                  "Log2|ActionToTake=3",
                                  "Log2|File='C:\\logs\\app.log'",
                                  "Log2|Name='App log'",
                                  "Log2|Command='notify.cmd'",
                                  "Log2|Source=''",
                                  "Log2|EventID=''",
                                  "Log2|EventType=0",
                                  "Log2|And=0",
                                  "Log2|KeyWordInclude1='ERROR'",
                                  "Log3|Enabled=0",
                                  "Log3|LogType=2",
                                  "Log3|AlertLevel=1",
                                  "Log3|ActionToTake=0",
                                  "Log3|File='Security'",
                                  "Log3|Name='Audit'",
                                  "Log3|Command=''",
                                  "Log3|Source=''",
                                  "Log3|EventID=''",
                                  "Log3|EventType=2",
                                  "Log3|And=0",
                                  "Log3|KeyWordInclude1='logon'",
                                  "Log4|Enabled=1",
                                  "Log4|LogType=5",
                                  "Log4|AlertLevel=1",
                                  "Log4|ActionToTake=0",
                                  "Log4|File='Backup'",
                                  "Log4|Name='Custom'",
                                  "Log4|Command=''",
                                  "Log4|Source=''",
                                  "Log4|EventID=''",
                                  "Log4|EventType=3",
                                  "Log4|And=0",
                                  "Log4|KeyWordExclude1='noise'",
                              }));
    // Every value stored is one the settings schema describes, of its type.
    EXPECT_EQ(schema::RegistryFaults(), std::vector<std::string>{});
    // Applying clears the modified state.
    EXPECT_FALSE(page.IsModified());
}

TEST_F(EventLogsPageTest, LoadingListsInReverseWithoutModifyingAndEachApplyReversesTheOrder) {
    // Stored Log1 to Log3 are named A, B and C; B is disabled.
    StoreCheck(1, "A");
    StoreCheck(2, "B", 0);
    StoreCheck(3, "C");
    Open(page);
    // Loaded last to first: Log3 becomes row 0.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"C|on", "B|off", "A|on"}));
    EXPECT_FALSE(page.IsModified());
    EXPECT_FALSE(sheet.IsApplyEnabled());
    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_EQ(List().GetSelectedItem(), 0);
    EXPECT_EQ(page.GetCombo(cfgids::kAlertLevel).GetCurSel(), 2);  // AlertLevel 4 shown as level 3

    driver.TickRow(kList, 1);  // B on and off again: nothing but the order changes
    driver.TickRow(kList, 1);
    // Even a tick that is undone marks the page.
    EXPECT_TRUE(page.IsModified());
    ApplyAndDecline();
    // Reads the names of Log1 to Log4 that exist; no Log4 is written, so it is skipped.
    auto names = [] {
        std::vector<std::string> out;
        for (int n = 1; n <= 4; ++n) {
            char name[64] = "";
            const std::string path = kLogs + "\\Log" + std::to_string(n);
            if (kvPXREG_ReadString(path.c_str(), "Name", name, sizeof name, nullptr) == 0)
                out.push_back(name);
        }
        return out;
    };
    // Written in list order, so the stored order A, B, C is now C, B, A.
    EXPECT_EQ(names(), (std::vector<std::string>{"C", "B", "A"}));
    DWORD enabled = 9;
    // B lands in Log2 and is still disabled.
    kvPXREG_ReadDword((kLogs + "\\Log2").c_str(), "Enabled", &enabled, nullptr);
    EXPECT_EQ(enabled, 0u);

    // A second page loads the applied order reversed again.
    sheet.DestroyWindow();
    // A fresh page reads C, B, A from Log1 to Log3 and lists them reversed: A, B, C.
    CMonitorEventLogsPage second;
    PropertySheet other("Sheet");
    other.AddPage(&second);
    driver.Open(other);
    std::vector<std::string> rows;
    for (int i = 0; i < second.GetListView(kList).GetItemCount(); ++i)
        rows.push_back(second.GetListView(kList).GetItemText(i, 0));
    EXPECT_EQ(rows, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_FALSE(second.IsModified());
    other.DestroyWindow();
}

TEST_F(EventLogsPageTest, EditingAndRemovingChecksAndPhrases) {
    // A stores EventType 2; B stores none.
    StoreCheck(1, "A", 1, 0, 2);
    StoreCheck(2, "B");  // no EventType: "Event Type ..." cleared
    Open(page);
    // Reversed on load, so B is row 0 and A row 1.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"B|on", "A|on"}));

    // Cancelled: nothing changes.
    driver.AnswerModal(kAddEditLogCaption, [&](Dialog&) {
        driver.Replace(kName, "Other");
        driver.PressCancel();
    });
    // A double click edits row 0, B. Its dialog is cancelled, so the rename to "Other" is dropped.
    driver.DoubleClick(kList, 0);
    EXPECT_EQ(Rows()[0], "B|on");
    EXPECT_FALSE(page.IsModified());

    // OK without a change: the list item stays and the page is not modified.
    driver.AnswerModal(kAddEditLogCaption, [&](Dialog& d) {
        // Type 0 fixes File to "Application" and disables it. With no EventType stored, the event
        // type is unused, and without And the radio is Any Phrase.
        EXPECT_EQ(d.GetDlgItemText(kFile), "Application");
        EXPECT_FALSE(d.Item(kFile).IsWindowEnabled());
        EXPECT_EQ(d.IsDlgButtonChecked(kUseEventType), 0);
        EXPECT_FALSE(d.Item(kEventType).IsWindowEnabled());
        EXPECT_EQ(d.GetCheckedRadioButton(kAllPhrases, kAnyPhrase), kAnyPhrase);
        EXPECT_EQ(d.GetFocusId(), kFile);
        driver.PressOK();
    });
    // Edit opens the selected row, still B.
    driver.Click(kEdit);
    EXPECT_FALSE(page.IsModified());

    // A's stored event type 2 shows "Warning"; the phrase is edited (kind kept), another added and the
    // first deleted after the question.
    driver.ClickRow(kList, 1);
    driver.AnswerModal(kAddEditLogCaption, [&](Dialog& d) {
        EXPECT_EQ(d.IsDlgButtonChecked(kUseEventType), 1);
        // The stored EventType 2 is index 1, "Warning".
        EXPECT_EQ(d.GetCombo(kEventType).GetCurSel(), 1);
        ListBox& keywords = d.GetListBox(kKeywords);
        ASSERT_EQ(keywords.GetCount(), 1);
        EXPECT_EQ(keywords.GetCurSel(), 0);
        // An unchanged phrase passes the duplicate check even though it is already listed.
        driver.AnswerModal(kKeywordCaption, [&](Dialog& k) {
            EXPECT_EQ(k.GetDlgItemText(kPhrase), "fail A");
            driver.PressOK();  // unchanged: accepted although it is listed
        });
        driver.Click(kEditKeyword);
        driver.AnswerModal(kKeywordCaption, [&](Dialog&) {
            driver.Replace(kPhrase, "zz broken");
            driver.PressOK();
        });
        driver.Click(kEditKeyword);
        EXPECT_EQ(keywords.GetText(0), "zz broken");
        // The edited phrase stays an include phrase.
        EXPECT_EQ(keywords.GetItemIcon(0), kIconInclude);
        driver.AnswerModal(kKeywordCaption, [&](Dialog&) {
            driver.Type(kPhrase, "harmless");
            driver.PressOK();
        });
        driver.Click(kAddExclude);
        // The new exclude phrase sorts before "zz broken" and is selected.
        EXPECT_EQ(keywords.GetText(0), "harmless");  // sorted as added
        EXPECT_EQ(keywords.GetCurSel(), 0);
        // IDNO keeps the phrase; IDYES then deletes the selected "harmless" and moves the
        // selection to "zz broken".
        driver.ExpectBox("Are you sure you want to delete this entry ...?", IDNO);
        driver.Click(kDeleteKeyword);
        EXPECT_EQ(keywords.GetCount(), 2);
        driver.ExpectBox("Are you sure you want to delete this entry ...?", IDYES);
        driver.Click(kDeleteKeyword);
        EXPECT_EQ(keywords.GetCount(), 1);
        EXPECT_EQ(keywords.GetCurSel(), 0);
        // "Error" is index 0, written as EventType 1.
        driver.Choose(kEventType, "Error");
        driver.Replace(kName, "A renamed");
        driver.PressOK();
    });
    driver.Click(kEdit);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"B|on", "A renamed|on"}));
    EXPECT_TRUE(page.IsModified());
    // Row 1 is A's entry. Its lists hold only the phrases left after the edits.
    EXPECT_EQ(page.EntryOf(1).Include, (std::vector<std::string>{"zz broken"}));
    EXPECT_TRUE(page.EntryOf(1).Exclude.empty());
    EXPECT_EQ(page.EntryOf(1).EventTypeIndex, 0);

    // Removing: the next item takes the selection, or the previous one after the last.
    driver.ClickRow(kList, 0);
    // B at row 0 is removed, and A renamed moves to row 0, selected.
    driver.Click(kRemove);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"A renamed|on"}));
    EXPECT_EQ(List().GetSelectedItem(), 0);
    ApplyAndDecline();
    // AlertLevel 4 comes from the stored check, and EventType 1 from "Error".
    EXPECT_EQ(DumpKey(kLogs), (std::vector<std::string>{
                                  "Log1|Enabled=1",
                                  "Log1|LogType=0",
                                  "Log1|AlertLevel=4",
                                  "Log1|ActionToTake=0",
                                  "Log1|File='Application'",
                                  "Log1|Name='A renamed'",
                                  "Log1|Command=''",
                                  "Log1|Source=''",
                                  "Log1|EventID=''",
                                  "Log1|EventType=1",
                                  "Log1|And=0",
                                  "Log1|KeyWordInclude1='zz broken'",
                              }));

    // Removing every check deletes the subtree; without a selection, Edit reports it.
    driver.Click(kRemove);
    // Removes the last check; the response controls and Remove become disabled.
    EXPECT_TRUE(Rows().empty());
    EXPECT_FALSE(page.Item(kRemove).IsWindowEnabled());
    EXPECT_FALSE(page.Item(cfgids::kResponse).IsWindowEnabled());
    driver.ExpectBox("No items are selected");
    // OnEditlog is called directly, not through the button, with nothing selected.
    page.OnEditlog();
    EXPECT_EQ(BoxTexts().back(), "No items are selected");
    ApplyAndDecline();
    HKEY key = nullptr;
    // After the apply, the LOGS key can no longer be opened, since the subtree is gone.
    EXPECT_NE(kvPXREG_OpenKey(kLogs.c_str(), KEY_READ, &key), 0);
}

TEST_F(EventLogsPageTest, TheTypeRuleOfTheCheckDialog) {
    Open(page);
    driver.AnswerModal(kAddEditLogCaption, [&](Dialog& d) {
        EXPECT_EQ(d.GetDlgItemText(kFile), "Application");
        driver.Click(kUseEventType);
        driver.Click(kUseSource);
        driver.Type(kSource, "Disk");
        // Ticking Use Event Type selects the first event type, index 0.
        EXPECT_EQ(d.GetCombo(kEventType).GetCurSel(), 0);
        // A file type empties File and enables it with Browse. It also unticks, clears and
        // disables the event-log fields, and empties the event-type list.
        driver.Choose(kType, "Text Log File");
        EXPECT_EQ(d.GetDlgItemText(kFile), "");
        EXPECT_TRUE(d.Item(kFile).IsWindowEnabled());
        EXPECT_TRUE(d.Item(kBrowse).IsWindowEnabled());
        for (int id : {kUseEventType, kUseSource, kUseEventId, kEventType, kSource, kEventId})
            EXPECT_FALSE(d.Item(id).IsWindowEnabled()) << id;
        EXPECT_EQ(d.IsDlgButtonChecked(kUseSource), 0);
        EXPECT_EQ(d.GetDlgItemText(kSource), "");
        EXPECT_EQ(d.GetCombo(kEventType).GetCount(), 0);

        // The System log fills File with "System" and disables File and Browse again.
        driver.Choose(kType, "System Event Log");
        EXPECT_EQ(d.GetDlgItemText(kFile), "System");
        EXPECT_FALSE(d.Item(kFile).IsWindowEnabled());
        EXPECT_FALSE(d.Item(kBrowse).IsWindowEnabled());
        EXPECT_TRUE(d.Item(kUseEventType).IsWindowEnabled());

        driver.Choose(kType, "Security Event Log");
        driver.Click(kUseEventType);
        ComboBox& types = d.GetCombo(kEventType);
        // The Security log offers only the two audit types.
        ASSERT_EQ(types.GetCount(), 2);
        EXPECT_EQ(types.GetLBText(0), "Success Audit");
        driver.Choose(kEventType, "Failed Audit");
        driver.Click(kUseEventType);  // cleared: nothing selected
        EXPECT_EQ(types.GetCurSel(), -1);
        driver.Click(kUseEventType);
        driver.Choose(kEventType, "Failed Audit");

        // "Windows Event Log" keeps "Security" in File but makes it editable.
        driver.Choose(kType, "Windows Event Log");
        EXPECT_EQ(d.GetDlgItemText(kFile), "Security");  // kept
        EXPECT_TRUE(d.Item(kFile).IsWindowEnabled());
        driver.Choose(kType, "Memory Mapped Log File");
        // The file dialog's answer is queued before Browse opens it.
        driver.boxes().ExpectFileDialog(std::string("/var/log/app.log"));
        driver.Click(kBrowse);
        EXPECT_EQ(d.GetDlgItemText(kFile), "/var/log/app.log");
        driver.Replace(kName, "Mapped");
        driver.PressOK();
    });
    driver.Click(kAdd);
    ASSERT_EQ(driver.boxes().FileDialogs().size(), 1u);
    const FileDialogRequest& request = driver.boxes().FileDialogs()[0];
    EXPECT_EQ(request.title, "Select a file");
    // An MFC-style filter: pairs separated by "|", ending with "||".
    EXPECT_EQ(request.filter, "All Files (*.*)|*.*|Log Files (*.log)|*.log||");
    EXPECT_TRUE(request.hideReadOnly);
    // LogType 4 is the memory-mapped file. The event type chosen earlier is dropped, so the index
    // is -1.
    EXPECT_EQ(page.EntryOf(0).LogType, 4);
    EXPECT_EQ(page.EntryOf(0).File, "/var/log/app.log");
    EXPECT_EQ(page.EntryOf(0).EventTypeIndex, -1);
}

TEST_F(EventLogsPageTest, RefusalsKeepTheDialogOpenWithTheFieldFocused) {
    StoreCheck(1, "Existing");
    Open(page);
    // One refused check: a label, what Fill types, optional clears of Source or Event ID after
    // their boxes are ticked, the expected box text and the control that gets the focus.
    struct Case {
        const char* name;
        Check check;
        bool clearSource, clearId;
        const char* box;
        int focus;
    };
    // Blank text counts as empty: " " as file or name is refused. "EXISTING" clashes with
    // "Existing" regardless of letter case.
    const Case cases[] = {
        {"no file", {"N", 3, " "}, false, false, "You must enter a valid Log File/Event Log Name", kFile},
        {"no name", {" ", 0}, false, false, "You must enter a valid Test Name", kName},
        {"empty source", {"N", 0, "", -1, "x"}, true, false, "You must enter a valid Source Name", kSource},
        {"empty ID", {"N", 0, "", -1, "", "x"}, false, true, "You must enter a valid Event ID", kEventId},
        {"listed name",
         {"EXISTING", 0},
         false,
         false,
         "The name of the check entered already exists in the list ...",
         kName},
    };
    // Each case queues its box, presses OK, finds the dialog still open with the field focused,
    // then cancels, so the list keeps its single row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver.AnswerModal(kAddEditLogCaption, [&](Dialog& d) {
            Fill(c.check);
            if (c.clearSource) driver.Clear(kSource);
            if (c.clearId) driver.Clear(kEventId);
            driver.ExpectBox(c.box);
            driver.PressOK();
            EXPECT_TRUE(driver.IsOpen(d));
            EXPECT_EQ(d.GetFocusId(), c.focus);
            driver.PressCancel();
        });
        driver.Click(kAdd);
        EXPECT_EQ(List().GetItemCount(), 1);
    }
    // One box per case and no more.
    EXPECT_EQ(BoxTexts().size(), std::size(cases));

    // Phrases: blank, with "*", listed in another letter case (include or exclude alike).
    struct PhraseCase {
        const char* phrase;
        const char* box;
    } phrases[] = {
        {"  ", "You must enter a valid Phrase entered"},
        {"disk*full",
         "Phrase entered contains one or more illegal characters (e.g. *). Please remove these characters "
         "before proceeding ..."},
        {"DISK FULL", "The value entered already exists in the list ..."},
    };
    driver.AnswerModal(kAddEditLogCaption, [&](Dialog& d) {
        // The check starts with the exclude phrase "disk full". The phrases below are tried as
        // include phrases, so "DISK FULL" clashes across kinds and letter case.
        Fill({"Fresh", 0, "", -1, "", "", {}, {"disk full"}});
        for (const PhraseCase& p : phrases) {
            SCOPED_TRACE(p.phrase);
            driver.AnswerModal(kKeywordCaption, [&](Dialog& k) {
                driver.Type(kPhrase, p.phrase);
                driver.ExpectBox(p.box);
                driver.PressOK();
                EXPECT_TRUE(driver.IsOpen(k));
                EXPECT_EQ(k.GetFocusId(), kPhrase);
                driver.PressCancel();
            });
            driver.Click(kAddKeyword);
        }
        // Every refused phrase was cancelled, so only "disk full" is listed.
        EXPECT_EQ(d.GetListBox(kKeywords).GetCount(), 1);
        // A phrase holds at most 255 characters, as many as the page reads back.
        driver.AnswerModal(kKeywordCaption, [&](Dialog& k) {
            // The edit takes 255 of the 300 characters typed.
            driver.Type(kPhrase, std::string(300, 'x'));
            EXPECT_EQ(k.GetDlgItemText(kPhrase).size(), 255u);
            driver.PressCancel();
        });
        // This dialog is cancelled too; the OK then adds "Fresh".
        driver.Click(kAddKeyword);
        driver.PressOK();
    });
    driver.Click(kAdd);
    // Keeping a check's own name when editing is accepted.
    driver.AnswerModal(kAddEditLogCaption, [&](Dialog&) { driver.PressOK(); });
    driver.Click(kEdit);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Existing|on", "Fresh|on"}));

    // The page: a response that runs a command needs one; the move to another check and the apply are
    // refused, the command field gets the focus.
    driver.Choose(cfgids::kResponse, 4);
    EXPECT_TRUE(page.Item(cfgids::kCommand).IsWindowEnabled());
    driver.ExpectBox("You must enter a valid Command");
    driver.ClickRow(kList, 0);
    EXPECT_EQ(List().GetSelectedItem(), 1);
    EXPECT_EQ(page.GetFocusId(), cfgids::kCommand);
    driver.ExpectBox("You must enter a valid Command");
    driver.PressApply();
    // The refused apply wrote no Log2.
    EXPECT_TRUE(DumpKey(kLogs + "\\Log2").empty());
    driver.Choose(cfgids::kResponse, 1);  // log only: the command is emptied and disabled
    EXPECT_FALSE(page.Item(cfgids::kCommand).IsWindowEnabled());
    ApplyAndDecline();
    DWORD action = 9;
    kvPXREG_ReadDword((kLogs + "\\Log2").c_str(), "ActionToTake", &action, nullptr);
    // Response index 1 is written as ActionToTake 1.
    EXPECT_EQ(action, 1u);
}

TEST_F(EventLogsPageTest, TheServiceReadsWhatThePageWrote) {
    Open(page);
    // An Application check with event type index 0 (written 1), And, a two-part include phrase and
    // an exclude phrase.
    Add({"Disk", 0, "", 0, "Disk", "11", {"bad block [AND] sector", "timeout"}, {"retry"}, true});
    Add({"Mail log", 3, "C:\\logs\\mail.log", -1, "", "", {"refused"}, {"test"}, false});
    Add({"Backup", 5, "Backup Agent", -1, "", "", {"failed"}, {}, false});
    Add({"Disk too", 0, "", 2, "", "", {"warning"}, {}, false});
    // The response and alert level go to "Disk too", the last added and selected check.
    driver.Choose(cfgids::kResponse, 2);  // reboot
    driver.Choose(cfgids::kAlertLevel, 9);
    ApplyAndDecline();

    EventLogList logs;
    // 3 matches the three event-log checks, grouped into two logs by log name: Application with
    // two groups and "Backup Agent" with one.
    EXPECT_EQ(LoadEventLogConfig(logs), 3);  // the log file is the other monitor's
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0]->LogName, "Application");
    EXPECT_EQ(logs[0]->LogType, 0u);
    ASSERT_EQ(logs[0]->Groups.size(), 2u);
    const KeywordGroup& disk = logs[0]->Groups[0];
    EXPECT_EQ(disk.Name, "Disk");
    EXPECT_EQ(disk.And, 1);
    EXPECT_EQ(disk.HasKeywords, 1);
    EXPECT_EQ(disk.EventType, 1u);
    EXPECT_EQ(disk.Source, "Disk");
    EXPECT_EQ(disk.EventID, "11");
    EXPECT_EQ(disk.AlertLevel, 1u);
    ASSERT_EQ(disk.IncludeKeywords.size(), 2u);
    // "[AND]" splits a phrase into parts, all of which must occur.
    EXPECT_EQ(disk.IncludeKeywords[0].parts, (std::vector<std::string>{"bad block", "sector"}));
    EXPECT_EQ(disk.IncludeKeywords[1].parts, (std::vector<std::string>{"timeout"}));
    ASSERT_EQ(disk.ExcludeKeywords.size(), 1u);
    EXPECT_EQ(disk.ExcludeKeywords[0].parts, (std::vector<std::string>{"retry"}));
    const KeywordGroup& second = logs[0]->Groups[1];
    EXPECT_EQ(second.Name, "Disk too");
    // Index 2 is written as EventType 3.
    EXPECT_EQ(second.EventType, 3u);
    EXPECT_EQ(second.RebootOnFailure, 1);
    // Alert index 9 is stored as 2^9.
    EXPECT_EQ(second.AlertLevel, 1u << 9);
    EXPECT_EQ(logs[1]->LogName, "Backup Agent");
    EXPECT_EQ(logs[1]->LogType, 5u);
    // A check without an event type has EventType 0.
    EXPECT_EQ(logs[1]->Groups[0].EventType, 0u);
    FreeEventLogConfig(logs);

    std::vector<KeywordGroup> groups;
    // The mail-log check was added second and written as Log2, so it is read by that number.
    ASSERT_EQ(LoadKeywordGroup(2, KeywordGroupKind::kLogFile, groups, "test", "test"), 1);
    EXPECT_EQ(groups[0].Name, "Mail log");
    EXPECT_EQ(groups[0].And, 0);
    ASSERT_EQ(groups[0].IncludeKeywords.size(), 1u);
    EXPECT_EQ(groups[0].IncludeKeywords[0].parts, (std::vector<std::string>{"refused"}));
    ASSERT_EQ(groups[0].ExcludeKeywords.size(), 1u);
    EXPECT_EQ(groups[0].ExcludeKeywords[0].parts, (std::vector<std::string>{"test"}));

    // The log-file monitor takes the one log file, with its group.
    LogFileList files;
    // Preset to 9 so that the loader is seen setting it to 0.
    int anyDated = 9;
    EXPECT_EQ(LoadLogFileConfig(files, &anyDated), 1);
    EXPECT_EQ(anyDated, 0);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]->FilePattern, "C:\\logs\\mail.log");
    EXPECT_EQ(files[0]->LogType, 3u);
    ASSERT_EQ(files[0]->Groups.size(), 1u);
    EXPECT_EQ(files[0]->Groups[0].Name, "Mail log");
    ASSERT_EQ(files[0]->Groups[0].ExcludeKeywords.size(), 1u);
    FreeLogFileConfig(files);
}

// The page drawn by the Qt backend inside the utility's sheet, saved for a person to look at
// (cfgpages_eventlogs_page.png in the build directory).
class EventLogsPagePng : public kvpxtest::HostTest {};

TEST_F(EventLogsPagePng, ThePageDrawnByQt) {
    kvPXREG_CreateKey(kCV);
    StoreCheck(1, "Application errors", 1, 0, 1);
    StoreCheck(2, "Web server log", 0, 3);
    StoreCheck(3, "Application warnings", 1, 0, 2);
    // QApplication keeps references to argc and argv, so they are static to stay valid after this
    // test returns.
    static int argc = 1;
    static char name[] = "cfgpages_tests";
    static char* argv[] = {name, nullptr};
    // The offscreen platform draws without a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = new QApplication(argc, argv);  // outlives QTest's statics
    (void)app;
    // The Qt backend and scripted services are installed for this page only and reset at the end.
    qt::QtBackend backend;
    ScriptedServices boxes;
    SetBackend(&backend);
    SetServices(&boxes);
    {
        CMonitorEventLogsPage page;
        CPyxonMonitorSheet sheet(SheetCaption(""), "");
        sheet.AddPage(&page);
        sheet.Create();
        const std::string path = std::string(KVPX_BINARY_DIR) + "/cfgpages_eventlogs_page.png";
        ASSERT_TRUE(backend.SavePng(sheet, path));
        QImage image(QString::fromStdString(path));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), sheet.ClientWidth());
        // Counts pixels darker than gray 80; more than 2000 means the drawing holds text and
        // borders rather than a blank image.
        int dark = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) < 80) ++dark;
        EXPECT_GT(dark, 2000);
        sheet.DestroyWindow();
    }
    // Drawing the page showed no message box.
    EXPECT_TRUE(boxes.Boxes().empty());
    SetServices(nullptr);
    SetBackend(nullptr);
}

}  // namespace
