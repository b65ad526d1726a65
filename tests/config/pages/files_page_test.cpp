// The Files and Directories page and its Add/Edit dialog driven as a person would: checks of every type
// added, edited, copied and removed through the page's buttons and the dialog, the schedule, what the
// page refuses, what it writes (as tables), how it loads, and the file monitor's own loader reading
// what the page wrote.
#include "config/pages/files_page.h"

#include <functional>
#include <optional>

#include "common/registry_check.h"
#include "config/pages/add_file_dialog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "service/monitors/file_monitor.h"
#include "tests/config/pages/monitor_pages_test_support.h"

namespace {

using namespace framework;
using namespace pagestest;
using namespace filespage;
using namespace addfiledlg;

using Table = std::vector<std::string>;

// Caption of the message boxes that the dialog raises for a zero time period or a zero file count.
// The validation test checks it only for those cases.
constexpr const char* kAppTitle = "Kolvane Pyxon Monitor Configuration Utility";

// Builds the registry path of the File<n> key under kCV. Store writes this key and Written reads
// it back. Entries are numbered from 1.
std::string Entry(int n) {
    return std::string(kCV) + "\\Files\\File" + std::to_string(n);
}

// The 20 values of File<n>, in the order the page writes them.
Table EntryTable(int n, const FileCheckRecord& r) {
    // Every row starts with "File<n>|", so rows read like "File1|Threshold=500" for numbers and
    // "File1|Name='Orders'" for texts. This matches the shape of the rows Written builds from the
    // dump.
    const std::string k = "File" + std::to_string(n) + "|";
    auto num = [&](const char* name, DWORD v) { return k + name + "=" + std::to_string(v); };
    auto text = [&](const char* name, const std::string& v) { return k + name + "='" + v + "'"; };
    // SaveNames comes from SaveNamesOf(CheckType), not from a record field, so the expected table
    // always holds the value the page computes. The load test depends on this, because it stores
    // SaveNames values that disagree.
    return {num("Enabled", r.Enabled),
            num("IsDirectory", r.IsDirectory),
            num("ActionToTake", r.ActionToTake),
            num("AlertLevel", r.AlertLevel),
            num("NonNotificationPeriod", r.NonNotificationPeriod),
            text("Name", r.Name),
            text("Command", r.Command),
            text("File", r.File),
            text("Exclude", r.Exclude),
            text("ExcludeDirs", r.ExcludeDirs),
            num("ThresholdType", r.ThresholdType),
            num("CompareType", r.CompareType),
            num("CheckType", r.CheckType),
            num("Threshold", r.Threshold),
            num("IncludeSubDirectories", r.IncludeSubDirectories),
            num("IgnoreNoFileErrors", r.IgnoreNoFileErrors),
            num("RequiredFileCount", r.RequiredFileCount),
            num("ScanType", r.ScanType),
            text("ScanTime", r.ScanTime),
            num("SaveNames", SaveNamesOf(r.CheckType))};
}

// Joins the expected tables of several records and numbers them File1, File2 and so on in vector
// order. The page writes its list in that order.
Table Tables(const std::vector<FileCheckRecord>& records) {
    Table all;
    for (size_t i = 0; i < records.size(); ++i) {
        // i + 1 because entry keys start at File1, not File0.
        Table one = EntryTable(int(i + 1), records[i]);
        all.insert(all.end(), one.begin(), one.end());
    }
    return all;
}

// A record as a newly added check stores it: ticked, "Alert Level 1", no response, default interval.
FileCheckRecord NewRecord(const std::string& name, const std::string& file, DWORD type,
                          bool directory = false) {
    // Fields not set here keep FileCheckRecord's defaults. ActionToTake is one of them, and the
    // first test pairs that default with "No Response - Alert Only".
    FileCheckRecord r;
    r.Enabled = true;
    r.AlertLevel = 1;
    r.ScanTime = "00:00";
    r.Name = name;
    r.File = file;
    r.CheckType = type;
    r.IsDirectory = directory;
    return r;
}

// Writes one File<n> key directly, without the page, so load and copy tests can store values the
// dialog would never produce or leave values out. A name not listed is simply absent from the key.
void Store(int n, std::initializer_list<std::pair<const char*, DWORD>> dwords,
           std::initializer_list<std::pair<const char*, const char*>> strings = {}) {
    // An ASSERT failure here only returns from this void helper. The test itself goes on with a
    // partly written key.
    ASSERT_EQ(kvPXREG_CreateKey(Entry(n).c_str()), 1);
    for (const auto& [name, value] : dwords) ASSERT_EQ(kvPXREG_WriteDword(Entry(n).c_str(), name, value), 0);
    for (const auto& [name, value] : strings)
        ASSERT_EQ(kvPXREG_WriteString(Entry(n).c_str(), name, value), 0);
}

// What the dialog is given for one check: the mode, the trigger and the criteria of the trigger.
struct Input {
    bool directory = false;
    // Check type code. It defaults to 1, the size trigger the dialog shows first.
    DWORD type = 1;
    std::string path = "";
    std::string name = "";  // empty: the proposed name stays
    // compare and unit are indexes into the dialog's combos. The all-types test expects each index
    // to come back unchanged as CompareType or ThresholdType: index 2 becomes CompareType 2.
    int compare = 0;
    // Which field this fills depends on the type, as Fill shows. Types 5 to 10 ignore it.
    std::string number = "0";  // size, number of files or period
    int unit = 0;
    // "1" matches the dialog's own initial text for the file-count field, so a fill that does not
    // care about it leaves the same value.
    std::string lessThan = "1";
    bool ignoreNoFiles = false;
    bool subDirs = false;
    std::string exclude = "", excludeDirs = "";
};

class FilesPageTest : public PageTest {
  protected:
    // The page's check list, the control that every row and tick action in these tests goes
    // through.
    ListView& List() { return page.GetListView(kList); }
    // The File<n> keys in number order (a dump of the Files key would sort File10 before File2).
    Table Written() {
        // Reads File1, File2 and so on, and stops at the first n whose key dumps no lines.
        Table all;
        for (int n = 1;; ++n) {
            Table one = DumpKey(Entry(n));
            if (one.empty()) break;
            // Prefixing each dumped line with File<n> makes it comparable row for row with
            // EntryTable's output.
            for (const std::string& line : one) all.push_back("File" + std::to_string(n) + line);
        }
        // A value or subkey under Files that is not in a numbered entry would make the totals
        // differ. A gap in the numbering would do the same.
        EXPECT_EQ(DumpKey(std::string(kCV) + "\\Files").size(), all.size());  // nothing else below Files
        return all;
    }
    DWORD Interval() {
        // 12345 is only a marker. If the read fails, the EXPECT reports it, and the marker will
        // not equal any interval a test expects.
        DWORD value = 12345;
        EXPECT_EQ(kvPXREG_ReadDword(kCV, "FileInterval", &value, nullptr), 0);
        return value;
    }

    // Types a number into a field; an empty text clears it.
    void SetNumber(int id, const std::string& text) {
        // Clearing leaves the field empty, which the validation cases use for "nothing typed".
        // Replace overwrites whatever text was there.
        if (text.empty())
            driver.Clear(id);
        else
            driver.Replace(id, text);
    }
    // Fills the open dialog as a person would.
    void Fill(const Input& in) {
        // The mode is set first because the trigger list depends on it. A trigger chosen before a
        // mode switch can be remapped: the trigger test shows type 3 becoming 1 when directory
        // mode is clicked.
        if (in.directory) driver.Click(kDirMode);
        // An empty name skips the field, so the dialog's proposed File_Check_<n> is kept.
        if (!in.name.empty()) driver.Replace(kName, in.name);
        driver.Replace(kPath, in.path);
        if (in.subDirs) driver.Click(kSubDirs);
        if (!in.exclude.empty()) driver.Type(kExclude, in.exclude);
        if (!in.excludeDirs.empty()) driver.Type(kExcludeDirs, in.excludeDirs);
        // The trigger is chosen by its text. Only the criteria group belonging to that trigger is
        // filled afterwards.
        driver.Choose(kTrigger, TriggerText(in.type));
        switch (in.type) {
            case 1:
            case 12:
                driver.Choose(kSizeCompare, in.compare);
                SetNumber(kSize, in.number);
                driver.Choose(kSizeUnit, in.unit);
                break;
            case 2:
                driver.Choose(kCountCompare, in.compare);
                SetNumber(kCount, in.number);
                break;
            case 3:
            case 4:
                // Types 3 and 4 share the update-time group. The no-files box is clicked only when
                // asked; the trigger test shows it is enabled for type 4 alone.
                SetNumber(kUpdateTime, in.number);
                driver.Choose(kUpdateUnit, in.unit);
                if (in.ignoreNoFiles) driver.Click(kIgnoreNoFiles);
                break;
            case 11:
                // For type 11, lessThan is the required file count and number is the period in
                // which the files must be created.
                SetNumber(kLessThan, in.lessThan);
                SetNumber(kCreatedTime, in.number);
                driver.Choose(kCreatedUnit, in.unit);
                break;
            default:
                break;
        }
    }
    // "Add ...", the dialog filled and confirmed.
    void Add(const Input& in) {
        // The answer is registered before the click that opens the modal dialog. `in` is captured
        // by value, so the handler does not depend on the caller's Input still existing when the
        // dialog runs.
        driver.AnswerModal(kAddFileDlgCaption, [this, in](Dialog&) {
            Fill(in);
            driver.PressOK();
        });
        driver.Click(kAdd);
    }

    // The page under test. Each test shows it through the fixture's Open before touching its
    // controls.
    CMonitorFilesPage page;
};

TEST_F(FilesPageTest, AnEmptyListDisablesTheEntryAndTheFirstAddSetsTheIntervalTo5) {
    Open(page);
    EXPECT_EQ(List().GetItemCount(), 0);
    ASSERT_EQ(List().GetColumnCount(), 2);
    EXPECT_EQ(List().GetColumn(0).heading, "File");
    EXPECT_EQ(List().GetColumn(0).width, 250);
    EXPECT_EQ(List().GetColumn(1).heading, "Check");
    EXPECT_EQ(List().GetColumn(1).width, 103);
    EXPECT_FALSE(List().style() & kNoHeader);
    EXPECT_TRUE(List().style() & kCheckBoxes);
    // With no check selected, the edit, copy, remove and recheck controls are disabled. So are the
    // response (1039), command (1238), alert level (1024), schedule (1064) and time (1060)
    // controls, as named by the texts later tests read from them.
    for (int id : {kEdit, kCopy, kRemove, kRecheck, 1039, 1238, 1024, 1064, 1060})
        EXPECT_FALSE(page.Item(id).IsWindowEnabled()) << id;
    EXPECT_TRUE(page.Item(kAdd).IsWindowEnabled());
    EXPECT_EQ(page.GetDlgItemText(kInterval), "0");
    // The response combo offers five choices even before any check exists.
    EXPECT_EQ(page.GetCombo(1039).GetCount(), 5);
    EXPECT_EQ(page.GetPicker(1060).GetFormat(), "HH:mm");
    EXPECT_FALSE(sheet.IsApplyEnabled());

    // The dialog's starting state: the proposed name File_Check_1, file mode and the size trigger.
    driver.AnswerModal(kAddFileDlgCaption, [&](Dialog& d) {
        EXPECT_EQ(d.GetDlgItemText(kName), "File_Check_1");
        EXPECT_EQ(d.GetCheckedRadioButton(kFileMode, kDirMode), kFileMode);
        EXPECT_EQ(d.GetCombo(kTrigger).GetWindowText(), "The file or directory size ...");
        // Compare index 3, size 500 and unit index 2 are expected to be written as CompareType 3,
        // Threshold 500 and ThresholdType 2.
        Fill({.type = 1, .path = "C:\\Logs\\*.log", .compare = 3, .number = "500", .unit = 2});
        driver.PressOK();
    });
    driver.Click(kAdd);

    ASSERT_EQ(List().GetItemCount(), 1);
    EXPECT_EQ(List().GetItemText(0, 0), "File_Check_1");
    EXPECT_EQ(List().GetItemText(0, 1), "File Size");
    EXPECT_TRUE(List().GetCheck(0));
    // The new check is ticked, selected and focused, and its row controls become enabled.
    EXPECT_EQ(List().GetSelectedItem(), 0);
    EXPECT_EQ(page.GetFocusId(), kList);
    for (int id : {kEdit, kCopy, kRemove, kRecheck, 1039, 1024, 1064})
        EXPECT_TRUE(page.Item(id).IsWindowEnabled()) << id;
    EXPECT_FALSE(page.Item(1238).IsWindowEnabled());  // "No Response - Alert Only" takes no command
    EXPECT_FALSE(page.Item(1060).IsWindowEnabled());  // "Using default interval"
    EXPECT_EQ(page.GetCombo(1039).GetWindowText(), "No Response - Alert Only");
    EXPECT_EQ(page.GetCombo(1024).GetWindowText(), "Alert Level 1");
    EXPECT_EQ(page.GetCombo(1064).GetWindowText(), "Using default interval");
    EXPECT_EQ(page.GetPicker(1060).GetWindowText(), "00:00");
    EXPECT_EQ(page.GetDlgItemText(kRecheck), "0");
    // The interval field read "0" before the add and shows 5 after it.
    EXPECT_EQ(page.GetDlgItemText(kInterval), "5");
    EXPECT_TRUE(sheet.IsApplyEnabled());

    ApplyAndDecline();
    FileCheckRecord r = NewRecord("File_Check_1", "C:\\Logs\\*.log", 1);
    r.CompareType = 3;
    r.Threshold = 500;
    r.ThresholdType = 2;
    EXPECT_EQ(Written(), EntryTable(1, r));
    EXPECT_EQ(Interval(), 5u);
}

// With FileInterval already stored as 15, adding the first check keeps 15. An interval the user
// then sets to 0 also stays 0 across a later add.
TEST_F(FilesPageTest, AStoredIntervalStaysWhenTheFirstCheckIsAdded) {
    ASSERT_EQ(kvPXREG_WriteDword(kCV, "FileInterval", 15), 0);
    Open(page);
    EXPECT_EQ(page.GetDlgItemText(kInterval), "15");
    Add({.type = 5, .path = "C:\\Data\\ready.flag"});
    EXPECT_EQ(page.GetDlgItemText(kInterval), "15");
    driver.Replace(kInterval, "0");  // a check list whose interval was cleared stays cleared
    Add({.type = 6, .path = "C:\\Data\\*.csv"});
    EXPECT_EQ(page.GetDlgItemText(kInterval), "0");
    ApplyAndDecline();
    EXPECT_EQ(Interval(), 0u);
}

// Every type the dialog offers, in both modes, with the criteria of the type.
TEST_F(FilesPageTest, EveryCheckTypeIsAddedThroughTheDialogAndWrittenExactly) {
    // column is the expected list text. compare, unit, threshold and required are the stored
    // values expected for CompareType, ThresholdType, Threshold and RequiredFileCount.
    struct Case {
        Input in;
        const char* column;
        DWORD compare, unit, threshold, required;
    };
    const Case cases[] = {
        {{.type = 1, .path = "C:\\Logs\\*.log", .compare = 2, .number = "10", .unit = 1},
         "File Size",
         2,
         1,
         10,
         0},
        {{.type = 2, .path = "C:\\Logs\\*.log", .compare = 1, .number = "25"}, "No. Files", 1, 0, 25, 0},
        {{.type = 12, .path = "C:\\Logs\\*.log", .compare = 3, .number = "4", .unit = 3},
         "Indiv. File Size",
         3,
         3,
         4,
         0},
        {{.type = 11, .path = "C:\\In\\*.xml", .number = "6", .unit = 1, .lessThan = "3"},
         "< X Files Created",
         0,
         1,
         6,
         3},
        {{.type = 3, .path = "C:\\App\\app.ini", .number = "30", .unit = 0}, "File Updated", 0, 0, 30, 0},
        {{.type = 4, .path = "C:\\App\\heartbeat.txt", .number = "2", .unit = 3, .ignoreNoFiles = true},
         "File Not Updated",
         0,
         3,
         2,
         0},
        {{.type = 5, .path = "C:\\App\\app.lock"}, "File Not Exist", 0, 0, 0, 0},
        {{.type = 6, .path = "C:\\Drop\\*.*"}, "File Added", 0, 0, 0, 0},
        {{.type = 8, .path = "C:\\Drop\\*.*"}, "File Deleted", 0, 0, 0, 0},
        {{.type = 7, .path = "C:\\Drop\\*.*"}, "File Updated", 0, 0, 0, 0},
        {{.directory = true, .type = 1, .path = "C:\\Data", .compare = 3, .number = "2", .unit = 3},
         "Dir Size",
         3,
         3,
         2,
         0},
        {{.directory = true, .type = 12, .path = "C:\\Data", .compare = 0, .number = "9", .unit = 0},
         "Indiv. File Size",
         0,
         0,
         9,
         0},
        {{.directory = true, .type = 2, .path = "\\\\FS1\\Share", .compare = 2, .number = "1"},
         "No. Files",
         2,
         0,
         1,
         0},
        {{.directory = true, .type = 5, .path = "C:\\Data"}, "Dir Not Exist", 0, 0, 0, 0},
        {{.directory = true, .type = 9, .path = "C:\\Data", .subDirs = true},
         "Dir Deleted/Added",
         0,
         0,
         0,
         0},
        {{.directory = true, .type = 10, .path = "C:\\Data"}, "Dir Deleted", 0, 0, 0, 0},
    };
    Open(page);
    std::vector<FileCheckRecord> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        Add(c.in);
        // Each Add appends the check and selects it as the last row.
        const int item = List().GetItemCount() - 1;
        EXPECT_EQ(List().GetSelectedItem(), item);
        EXPECT_EQ(List().GetItemText(item, 1), c.column);
        // The expected name follows the row number, because every earlier check took the name the
        // dialog proposed before it.
        FileCheckRecord r =
            NewRecord("File_Check_" + std::to_string(item + 1), c.in.path, c.in.type, c.in.directory);
        r.CompareType = c.compare;
        r.ThresholdType = c.unit;
        r.Threshold = c.threshold;
        r.RequiredFileCount = c.required;
        // Only the type 4 case sets ignoreNoFiles, and only the type 9 case sets subDirs. Every
        // other record expects both to be false.
        r.IgnoreNoFileErrors = c.in.ignoreNoFiles;
        r.IncludeSubDirectories = c.in.subDirs;
        expected.push_back(r);
    }
    ApplyAndDecline();
    EXPECT_EQ(Written(), Tables(expected));
}

TEST_F(FilesPageTest, TheTriggerListFollowsTheModeAndTheTriggerRuleSetsTheCriteria) {
    // The dialog is opened on its own, without the page, so its controls and members can be read
    // directly.
    CAddFileDlg dialog;
    driver.Open(dialog);
    // Collects the item data of every trigger entry in list order. It also checks that each
    // entry's text is TriggerText of its code.
    auto triggers = [&] {
        std::vector<DWORD> types;
        ComboBox& list = dialog.GetCombo(kTrigger);
        for (int i = 0; i < list.GetCount(); ++i) {
            types.push_back(DWORD(list.GetItemData(i)));
            EXPECT_EQ(list.GetLBText(i), TriggerText(types.back()));
        }
        return types;
    };
    // File mode offers ten types; 9 and 10 are missing.
    EXPECT_EQ(triggers(), (std::vector<DWORD>{1, 2, 12, 11, 3, 4, 5, 6, 8, 7}));
    EXPECT_FALSE(dialog.m_Changed);
    EXPECT_EQ(dialog.GetDlgItemText(kLessThan), "1");

    // Criteria controls of each group; what a disabled group shows.
    struct Group {
        std::vector<int> ids;
        std::vector<std::pair<int, const char*>> reset;
    };
    // ids are the criteria controls a trigger enables. reset is the text each edit shows once
    // another trigger has been chosen.
    const Group size{{kSizeCompare, kSize, kSizeUnit}, {{kSize, "0"}}};
    const Group count{{kCountCompare, kCount}, {{kCount, "0"}}};
    const Group created{{kLessThan, kCreatedTime, kCreatedUnit}, {{kLessThan, "1"}, {kCreatedTime, "0"}}};
    const Group update{{kUpdateTime, kUpdateUnit}, {{kUpdateTime, "0"}}};
    const std::pair<DWORD, const Group*> rules[] = {{1, &size},   {12, &size},    {2, &count},  {3, &update},
                                                    {4, &update}, {11, &created}, {5, nullptr}, {6, nullptr},
                                                    {7, nullptr}, {8, nullptr}};
    // For each rule the trigger is chosen, 42 is typed into the group's edits, and the trigger is
    // chosen again. The enabled group must still show 42 and every other group its reset text.
    // Example: after rule 3 the update time shows "42"; by rule 11 it shows "0", while the created
    // fields show "42".
    for (const auto& [type, on] : rules) {
        SCOPED_TRACE(type);
        driver.Choose(kTrigger, TriggerText(type));
        if (on)  // typed values of the enabled group stay when the same trigger is chosen again
            for (int id : on->ids)
                if (dialog.GetDlgItem(id)->kind() == Kind::Edit) driver.Replace(id, "42");
        driver.Choose(kTrigger, TriggerText(type));
        for (const Group* g : {&size, &count, &created, &update}) {
            for (int id : g->ids) EXPECT_EQ(dialog.Item(id).IsWindowEnabled(), g == on) << id;
            for (const auto& [id, text] : g->reset)
                EXPECT_EQ(dialog.GetDlgItemText(id), g == on ? "42" : text);
        }
        // The no-files box is enabled only while type 4 is chosen, and m_CheckType follows every
        // choice.
        EXPECT_EQ(dialog.Item(kIgnoreNoFiles).IsWindowEnabled(), type == 4);
        EXPECT_EQ(dialog.m_CheckType, type);
    }
    // The no-files option: kept while the type stays 4, cleared by any other.
    driver.Choose(kTrigger, TriggerText(4));
    driver.Click(kIgnoreNoFiles);
    driver.Choose(kTrigger, TriggerText(4));
    EXPECT_EQ(dialog.IsDlgButtonChecked(kIgnoreNoFiles), 1);
    driver.Choose(kTrigger, TriggerText(3));
    EXPECT_EQ(dialog.IsDlgButtonChecked(kIgnoreNoFiles), 0);

    // File to directory with type 3: the size check; back to file mode keeps it.
    driver.Click(kDirMode);
    // Directory mode offers six types in this order. Type 3 is not among them, so the dialog falls
    // back to 1, the size check.
    EXPECT_EQ(triggers(), (std::vector<DWORD>{1, 12, 2, 5, 9, 10}));
    EXPECT_EQ(dialog.GetCombo(kTrigger).GetWindowText(), "The file or directory size ...");
    EXPECT_EQ(dialog.m_CheckType, 1u);
    EXPECT_TRUE(dialog.Item(kSize).IsWindowEnabled());
    driver.Choose(kTrigger, TriggerText(10));
    driver.Click(kFileMode);  // 9 and 10 are directory checks only
    EXPECT_EQ(dialog.m_CheckType, 1u);
    driver.Choose(kTrigger, TriggerText(12));
    driver.Click(kDirMode);  // 12 is offered in both modes
    EXPECT_EQ(dialog.GetCombo(kTrigger).GetWindowText(), "Individual file size(s) ...");
    EXPECT_TRUE(dialog.m_IsDirectory);
    // The dialog was opened by the driver directly, so the test destroys it itself.
    dialog.DestroyWindow();
}

TEST_F(FilesPageTest, TheDialogRefusesBadInputWithItsTextsAndKeepsTheFocusOnTheField) {
    struct Case {
        const char* what;
        Input in;
        const char* message;
        // A non-null caption is checked against the box. A null one is passed as an empty caption.
        const char* caption;  // null: not checked (a logged message)
        int focus;
    };
    const Case cases[] = {
        {"blank name", {.path = "C:\\a.log", .name = "   "}, "You must enter a valid Name", nullptr, kName},
        {"quote in the path",
         {.path = "C:\\a\".log", .name = "x"},
         "File/Mask contains one or more illegal characters (e.g. \"). Please remove these characters before "
         "proceeding ...",
         nullptr,
         kPath},
        {"no path", {.path = "", .name = "x"}, "You must enter a valid File/Mask", nullptr, kPath},
        {"no directory",
         {.directory = true, .path = "", .name = "x"},
         "You must enter a valid Directory",
         nullptr,
         kPath},
        {"quote in the directory",
         {.directory = true, .path = "C:\\\"x", .name = "x"},
         "Directory contains one or more illegal characters (e.g. \")",
         nullptr,
         kPath},
        {"created within 0",
         {.type = 11, .path = "C:\\a.log", .name = "x", .number = "0", .lessThan = "2"},
         "Time Period must be greater than 0",
         kAppTitle,
         kCreatedTime},
        {"less than 0 files",
         {.type = 11, .path = "C:\\a.log", .name = "x", .number = "5", .lessThan = "0"},
         "No Files must be greater than 0",
         kAppTitle,
         kLessThan},
        {"updated within 0",
         {.type = 3, .path = "C:\\a.log", .name = "x", .number = "0"},
         "Time Period must be greater than 0",
         kAppTitle,
         kUpdateTime},
        {"not updated within nothing",
         {.type = 4, .path = "C:\\a.log", .name = "x", .number = ""},
         "Time Period must be greater than 0",
         kAppTitle,
         kUpdateTime},
        {"size not a number",
         {.type = 1, .path = "C:\\a.log", .name = "x", .number = ""},
         "Please enter an integer.",
         nullptr,
         kSize},
    };
    // A fresh dialog for each case, so that text or focus left by one refusal cannot affect the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CAddFileDlg dialog;
        driver.Open(dialog);
        Fill(c.in);
        // The box is expected before OK is pressed and is answered with IDOK. Afterwards the
        // dialog must still be open.
        driver.ExpectBox(c.message, IDOK, c.caption ? c.caption : "");
        driver.PressOK();
        EXPECT_TRUE(driver.IsOpen(dialog));
        // After each refusal, focus is on the offending field with its whole text selected. The
        // blank-name case, for example, selects 0 to 3 over "   ".
        EXPECT_EQ(dialog.GetFocusId(), c.focus);
        const Edit& field = dialog.GetEdit(c.focus);
        EXPECT_EQ(field.SelStart(), 0);
        EXPECT_EQ(field.SelEnd(), int(field.GetWindowText().size()));
        // Every box the case expected was actually shown and answered.
        EXPECT_TRUE(driver.boxes().AllAnswered());
        dialog.DestroyWindow();
    }
}

// A file-mode path without an extension or wildcard asks a yes/no question before it is saved.
// Directory mode never asks.
TEST_F(FilesPageTest, APathWithoutExtensionOrWildcardIsSavedOnlyWhenTheUserSaysYes) {
    const char* question =
        "The entered filename contains no file extension (e.g. *.log) or wildcard character (e.g. *). If "
        "this "
        "file/path represents a directory instead, please select 'Monitor this directory' on the main window "
        "before continuing.\n\n Do you wish to continue saving this information ...?";
    Open(page);
    driver.AnswerModal(kAddFileDlgCaption, [&](Dialog& d) {
        Fill({.type = 5, .path = "C:\\Data\\Incoming"});
        // The first OK is answered No. The dialog must stay open with focus on the path, and the
        // box must carry yes/no and question flags.
        driver.ExpectBox(question, IDNO, kMonitorFileCaption);
        driver.PressOK();
        EXPECT_FALSE(d.IsEnded());
        EXPECT_EQ(d.GetFocusId(), kPath);
        EXPECT_EQ(driver.boxes().Boxes().back().flags, kMbYesNo | kMbIconQuestion);
        // The second OK is answered Yes, which ends the dialog and adds the check.
        driver.ExpectBox(question, IDYES, kMonitorFileCaption);
        driver.PressOK();
    });
    driver.Click(kAdd);
    ASSERT_EQ(List().GetItemCount(), 1);
    // The path is stored exactly as typed; nothing is appended to it.
    EXPECT_EQ(page.RecordOf(0).File, "C:\\Data\\Incoming");
    // A directory needs no extension.
    Add({.directory = true, .type = 5, .path = "C:\\Data\\Incoming"});
    EXPECT_EQ(List().GetItemCount(), 2);
}

// Records what the folder dialog was asked, answering through the driver's script.
class RecordingServices : public Services {
  public:
    explicit RecordingServices(ScriptedServices& script) : script_(script) {}
    int MessageBox(const MessageBoxRequest& r) override { return script_.MessageBox(r); }
    std::optional<std::string> FileDialog(const FileDialogRequest& r) override {
        return script_.FileDialog(r);
    }
    std::optional<std::string> FolderDialog(const FolderDialogRequest& r) override {
        // The request is recorded first, then forwarded, so the script still decides the returned
        // folder.
        folders.push_back(r);
        return script_.FolderDialog(r);
    }
    std::vector<FolderDialogRequest> folders;

  private:
    ScriptedServices& script_;
};

TEST_F(FilesPageTest, ThePathIsChosenWithTheFolderOrFileDialogAndTheHelpButtonsExplain) {
    // The services object lives on the stack. The last line puts driver.boxes() back before it
    // goes out of scope.
    RecordingServices services(driver.boxes());
    SetServices(&services);
    CAddFileDlg dialog;
    driver.Open(dialog);

    // A cancelled file dialog leaves the typed path unchanged.
    driver.boxes().ExpectFileDialog(std::nullopt);  // cancelled: the path stays
    driver.Replace(kPath, "C:\\old.log");
    driver.Click(kBrowse);
    EXPECT_EQ(dialog.GetDlgItemText(kPath), "C:\\old.log");
    driver.boxes().ExpectFileDialog("/srv/app/logs/app.log");
    driver.Click(kBrowse);
    EXPECT_EQ(dialog.GetDlgItemText(kPath), "/srv/app/logs/app.log");
    // Both requests are counted, including the cancelled one.
    ASSERT_EQ(driver.boxes().FileDialogs().size(), 2u);
    const FileDialogRequest& file = driver.boxes().FileDialogs().back();
    EXPECT_TRUE(file.open);
    EXPECT_EQ(file.title, "Select a file");
    EXPECT_EQ(file.filter, "All Files (*.*)|*.*||");
    EXPECT_TRUE(file.hideReadOnly);

    // In directory mode, Browse asks for a folder instead of a file.
    driver.Click(kDirMode);
    driver.boxes().ExpectFolderDialog("C:\\Data\\Reports");
    driver.Click(kBrowse);
    EXPECT_EQ(dialog.GetDlgItemText(kPath), "C:\\Data\\Reports");
    ASSERT_EQ(services.folders.size(), 1u);
    EXPECT_EQ(services.folders[0].title, "Select a Directory");

    driver.ExpectBox(
        "This field allows you to specify what you want to monitor. You can enter ...\n\n* The name of a "
        "directory (or top level directory) you wish to monitor - e.g. C:\\Directory\n",
        IDOK, kMonitorFileCaption);
    driver.Click(kPathHelp);
    // Checks a later part of the same path help text, the part about UNC shares.
    EXPECT_NE(driver.boxes().Boxes().back().text.find(
                  "e.g. \\\\PCName\\ShareName\n\nWhen monitoring remote shares"),
              std::string::npos);
    driver.ExpectBox("If a matched filename equals or contains any of these strings", IDOK,
                     kMonitorFileCaption);
    driver.Click(kExcludeHelp);
    driver.ExpectBox(
        "This field allows you to specify a comma-seperated list of names or partial names. If a matched "
        "directory equals or contains any of these strings, the whole directory will be ignored by the Pyxon "
        "Monitor.\n\nWildcard (*) characters are not required and should not be used. The directory is "
        "ignored if the string appears anywhere in the path .\n\nClick 'Help' for additional information "
        "from "
        "Books On-line.",
        IDOK, kMonitorFileCaption);
    driver.Click(kExcludeDirsHelp);
    // Every help box shown so far used OK and information flags.
    for (const MessageBoxRequest& box : driver.boxes().Boxes())
        EXPECT_EQ(box.flags, kMbOk | kMbIconInformation);
    // Help, with no Home directory set: the launcher says so.
    driver.ExpectBox("The Home directory for the Pyxon Monitor is not set in the local Registry");
    driver.PressHelp();
    dialog.DestroyWindow();
    SetServices(&driver.boxes());
}

TEST_F(FilesPageTest, StoredChecksAreLoadedWithoutMarkingThePageAndWrittenBackWithSaveNamesRecomputed) {
    // File1 holds nearly every value with non-default settings. Its SaveNames of 1 disagrees with
    // what SaveNamesOf gives for type 1.
    Store(1,
          {{"Enabled", 1},
           {"IsDirectory", 0},
           {"ActionToTake", 3},
           {"AlertLevel", 16},
           {"NonNotificationPeriod", 30},
           {"ThresholdType", 1},
           {"CompareType", 3},
           {"CheckType", 1},
           {"Threshold", 750},
           {"IncludeSubDirectories", 1},
           {"RequiredFileCount", 0},
           {"ScanType", 2},
           {"SaveNames", 1}},
          {{"Name", "Big logs"},
           {"Command", "cleanup.cmd"},
           {"File", "C:\\Logs\\*.log"},
           {"Exclude", "*.bak,keep*"},
           {"ExcludeDirs", "archive"},
           {"ScanTime", "06:30"}});
    Store(2, {{"Enabled", 0}, {"IsDirectory", 1}, {"CheckType", 5}, {"ScanType", 3}},
          {{"Name", "Share gone"}, {"File", "\\\\FS1\\Share"}});  // ScanTime missing: 00:00
    // Type 99 is not a known type: the list shows "Unknown".
    Store(3, {{"Enabled", 1}, {"CheckType", 99}, {"SaveNames", 0}}, {{"Name", "Odd"}});
    // With File4 absent, reading stops at File3, so File5 never appears in the list.
    Store(5, {{"Enabled", 1}}, {{"Name", "after the gap: not read"}});
    ASSERT_EQ(kvPXREG_WriteDword(kCV, "FileInterval", 10), 0);
    Open(page);

    ASSERT_EQ(List().GetItemCount(), 3);
    EXPECT_EQ(List().GetItemText(0, 0), "Big logs");
    EXPECT_EQ(List().GetItemText(0, 1), "File Size");
    EXPECT_EQ(List().GetItemText(1, 1), "Dir Not Exist");
    EXPECT_EQ(List().GetItemText(2, 1), "Unknown");
    EXPECT_TRUE(List().GetCheck(0));
    EXPECT_FALSE(List().GetCheck(1));
    EXPECT_TRUE(List().GetCheck(2));
    for (int id : {kEdit, kCopy, kRemove}) EXPECT_TRUE(page.Item(id).IsWindowEnabled());
    EXPECT_EQ(List().GetSelectedItem(), 0);
    // Stored ActionToTake 3 shows as "Run a Command", AlertLevel 16 as "Alert Level 5" and
    // ScanType 2 as "Every Day". Levels 1, 3 and 7 pair with 1, 4 and 64 elsewhere, so level n is
    // stored as 2 to the power n-1.
    EXPECT_EQ(page.GetCombo(1039).GetWindowText(), "Run a Command");
    EXPECT_EQ(page.GetDlgItemText(1238), "cleanup.cmd");
    EXPECT_TRUE(page.Item(1238).IsWindowEnabled());
    EXPECT_EQ(page.GetCombo(1024).GetWindowText(), "Alert Level 5");
    EXPECT_EQ(page.GetDlgItemText(kRecheck), "30");
    EXPECT_EQ(page.GetCombo(1064).GetWindowText(), "Every Day");
    EXPECT_EQ(page.GetPicker(1060).GetWindowText(), "06:30");
    EXPECT_TRUE(page.Item(1060).IsWindowEnabled());
    EXPECT_EQ(page.GetDlgItemText(kInterval), "10");
    // Selecting row 1 shows that check's schedule: ScanType 3 reads "Every Monday" and the missing
    // time reads 00:00.
    driver.ClickRow(kList, 1);
    EXPECT_EQ(page.GetCombo(1064).GetWindowText(), "Every Monday");
    EXPECT_EQ(page.GetPicker(1060).GetWindowText(), "00:00");
    EXPECT_FALSE(page.Item(1238).IsWindowEnabled());
    // Loading leaves Apply disabled.
    EXPECT_FALSE(sheet.IsApplyEnabled());

    // OK writes all three checks even though the page is unmarked. File5 is gone because Written
    // must match exactly three entries.
    driver.PressOK();
    FileCheckRecord big = NewRecord("Big logs", "C:\\Logs\\*.log", 1);
    big.ActionToTake = 3;
    big.AlertLevel = 16;
    big.NonNotificationPeriod = 30;
    big.Command = "cleanup.cmd";
    big.Exclude = "*.bak,keep*";
    big.ExcludeDirs = "archive";
    big.ThresholdType = 1;
    big.CompareType = 3;
    big.Threshold = 750;
    big.IncludeSubDirectories = true;
    big.ScanType = 2;
    big.ScanTime = "06:30";
    FileCheckRecord share = NewRecord("Share gone", "\\\\FS1\\Share", 5, true);
    share.Enabled = false;
    share.ScanType = 3;
    // File is empty because File3 stored none.
    FileCheckRecord odd = NewRecord("Odd", "", 99);
    odd.AlertLevel = 0;  // never shown: written as it was read
    EXPECT_EQ(Written(), Tables({big, share, odd}));
    EXPECT_EQ(Interval(), 10u);
}

TEST_F(FilesPageTest, TheScheduleIsSetWithTheTimePickerAndTheDefaultIntervalStoresMidnight) {
    Open(page);
    Add({.type = 3, .path = "C:\\App\\app.ini", .number = "15"});
    Add({.type = 6, .path = "C:\\Drop\\*.*"});
    ApplyAndDecline();
    EXPECT_FALSE(sheet.IsApplyEnabled());

    driver.ClickRow(kList, 0);
    // Choosing a schedule enables the time picker and marks the page.
    driver.Choose(1064, "Every Friday");
    EXPECT_TRUE(page.Item(1060).IsWindowEnabled());
    EXPECT_TRUE(sheet.IsApplyEnabled());
    driver.SetTime(1060, 23, 5);
    // "Run a VBScript" is stored as ActionToTake 4.
    driver.Choose(1039, "Run a VBScript");
    driver.Type(1238, "C:\\Scripts\\restart.vbs");
    driver.Replace(kRecheck, "45");
    driver.Choose(1024, "Alert Level 7");
    // Moving to row 1 keeps row 0's changes, as its time and schedule show on the return to it.
    driver.ClickRow(kList, 1);
    driver.Choose(1064, "Every Hour");
    driver.SetTime(1060, 14, 20);
    driver.Choose(1064, "Using default interval");  // the time goes back to 00:00
    EXPECT_FALSE(page.Item(1060).IsWindowEnabled());
    EXPECT_EQ(page.GetPicker(1060).GetWindowText(), "00:00");
    driver.ClickRow(kList, 0);
    EXPECT_EQ(page.GetPicker(1060).GetWindowText(), "23:05");
    EXPECT_EQ(page.GetCombo(1064).GetWindowText(), "Every Friday");
    ApplyAndDecline();

    FileCheckRecord a = NewRecord("File_Check_1", "C:\\App\\app.ini", 3);
    a.Threshold = 15;
    // "Every Friday" is written as 7. With Day as 2 and Monday as 3, that fits the weekdays
    // following on from Monday.
    a.ScanType = 7;
    a.ScanTime = "23:05";
    a.ActionToTake = 4;
    a.Command = "C:\\Scripts\\restart.vbs";
    a.NonNotificationPeriod = 45;
    a.AlertLevel = 64;
    FileCheckRecord b = NewRecord("File_Check_2", "C:\\Drop\\*.*", 6);
    EXPECT_EQ(Written(), Tables({a, b}));
}

TEST_F(FilesPageTest, AnInvalidShownEntryKeepsTheUserOnItWithTheCommandSelected) {
    Open(page);
    Add({.type = 5, .path = "C:\\a.flag"});
    Add({.type = 5, .path = "C:\\b.flag"});
    ApplyAndDecline();
    const Table before = Written();
    driver.Choose(1039, "Run a Command");
    // Three spaces count as no command. The selection check below expects 0 to 3.
    driver.Type(1238, "   ");
    // After every refused action, row 1 stays selected and the command field keeps focus with its
    // three characters selected.
    auto refused = [&](const char* what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(List().GetSelectedItem(), 1);
        EXPECT_EQ(page.GetFocusId(), 1238);
        EXPECT_EQ(page.GetEdit(1238).SelEnd(), 3);
        EXPECT_EQ(page.GetEdit(1238).SelStart(), 0);
        EXPECT_TRUE(driver.boxes().AllAnswered());
    };
    const char* message = "You must enter a valid Command";
    driver.ExpectBox(message);
    driver.ClickRow(kList, 0);  // the first losing-focus notification asks, the second is refused quietly
    refused("list");
    driver.ExpectBox(message);
    // Ticking another row is refused too, and that row's box keeps its earlier state.
    driver.TickRow(kList, 0);
    EXPECT_TRUE(List().GetCheck(0));  // the box of another check stays as it was
    refused("tick");
    driver.ExpectBox(message);
    driver.Click(kAdd);  // no dialog
    refused("add");
    driver.ExpectBox(message);
    driver.Click(kCopy);
    // Copy adds nothing while the shown entry is invalid.
    EXPECT_EQ(List().GetItemCount(), 2);
    refused("copy");
    driver.ExpectBox(message);
    driver.PressApply();  // the page is not left: nothing written
    refused("apply");
    EXPECT_EQ(Written(), before);

    // With a real command, leaving the row works. Row 1 keeps the command with ActionToTake 3, the
    // value for "Run a Command".
    driver.Replace(1238, "fix.cmd");
    driver.ClickRow(kList, 0);
    EXPECT_EQ(List().GetSelectedItem(), 0);
    EXPECT_EQ(page.RecordOf(1).Command, "fix.cmd");
    EXPECT_EQ(page.RecordOf(1).ActionToTake, 3u);
}

TEST_F(FilesPageTest, EditChangesTheCheckInTheDialogAndCancelChangesNothing) {
    Open(page);
    Add({.type = 11,
         .path = "C:\\In\\*.xml",
         .name = "Orders",
         .number = "6",
         .unit = 2,
         .lessThan = "4",
         .exclude = "*.tmp",
         .excludeDirs = "old"});
    // "No Response - Log Only" is written as ActionToTake 1.
    driver.Choose(1039, "No Response - Log Only");
    ApplyAndDecline();

    driver.AnswerModal(kAddFileDlgCaption, [&](Dialog& d) {
        EXPECT_EQ(d.GetDlgItemText(kName), "Orders");
        EXPECT_EQ(d.GetDlgItemText(kPath), "C:\\In\\*.xml");
        EXPECT_EQ(d.GetDlgItemText(kExclude), "*.tmp");
        EXPECT_EQ(d.GetDlgItemText(kExcludeDirs), "old");
        EXPECT_EQ(d.GetCombo(kTrigger).GetWindowText(), TriggerText(11));
        EXPECT_EQ(d.GetDlgItemText(kLessThan), "4");
        EXPECT_EQ(d.GetDlgItemText(kCreatedTime), "6");
        EXPECT_EQ(d.GetCombo(kCreatedUnit).GetWindowText(), "days");
        // Renaming and then cancelling must leave the list name and the Apply state unchanged.
        driver.Replace(kName, "Renamed");
        driver.PressCancel();
    });
    // A double click on a row opens the same dialog that Edit opens.
    driver.DoubleClick(kList, 0);
    EXPECT_EQ(List().GetItemText(0, 0), "Orders");
    EXPECT_FALSE(sheet.IsApplyEnabled());

    // Only the sub-directory option: the record changes, the page is not marked.
    driver.AnswerModal(kAddFileDlgCaption, [&](Dialog&) {
        driver.Click(kSubDirs);
        driver.PressOK();
    });
    driver.Click(kEdit);
    EXPECT_TRUE(page.RecordOf(0).IncludeSubDirectories);
    EXPECT_FALSE(sheet.IsApplyEnabled());

    // The Edit now switches to directory mode and type 2, and renames the check. Exclude and
    // ExcludeDirs are not refilled, so their earlier values are expected unchanged.
    driver.AnswerModal(kAddFileDlgCaption, [&](Dialog&) {
        Fill({.directory = true,
              .type = 2,
              .path = "C:\\In",
              .name = "Orders dir",
              .compare = 3,
              .number = "100"});
        driver.PressOK();
    });
    driver.Click(kEdit);
    EXPECT_EQ(List().GetItemText(0, 0), "Orders dir");
    EXPECT_EQ(List().GetItemText(0, 1), "No. Files");
    EXPECT_TRUE(sheet.IsApplyEnabled());
    ApplyAndDecline();

    FileCheckRecord r = NewRecord("Orders dir", "C:\\In", 2, true);
    r.ActionToTake = 1;
    r.Exclude = "*.tmp";
    r.ExcludeDirs = "old";
    r.IncludeSubDirectories = true;
    r.CompareType = 3;
    r.Threshold = 100;
    r.ThresholdType = 2;      // the unit of the earlier type stays: type 2 has none
    r.RequiredFileCount = 4;  // likewise
    EXPECT_EQ(Written(), EntryTable(1, r));
}

TEST_F(FilesPageTest, CopyDuplicatesEverySettingUnderTheNextProposedName) {
    // The stored check is disabled, of type 4, with the no-files option set and a non-default
    // schedule and response.
    Store(1,
          {{"Enabled", 0},
           {"CheckType", 4},
           {"Threshold", 3},
           {"ThresholdType", 2},
           {"IgnoreNoFileErrors", 1},
           {"ActionToTake", 4},
           {"AlertLevel", 8},
           {"NonNotificationPeriod", 60},
           {"ScanType", 1}},
          {{"Name", "File_Check_10"},
           {"File", "C:\\Jobs\\*.done"},
           {"Command", "alert.vbs"},
           {"Exclude", "x*"},
           {"ScanTime", "00:45"}});
    Open(page);
    EXPECT_EQ(page.ProposedName(), "File_Check_2");  // "File_Check_10" begins with "File_Check_1"
    // Copy appends the copy after the list, selects it and marks the page.
    driver.Click(kCopy);
    ASSERT_EQ(List().GetItemCount(), 2);
    EXPECT_EQ(List().GetItemText(1, 0), "File_Check_2");
    EXPECT_EQ(List().GetItemText(1, 1), "File Not Updated");
    // The copy is ticked even though the original is not; copy.Enabled below expects true.
    EXPECT_TRUE(List().GetCheck(1));
    EXPECT_EQ(List().GetSelectedItem(), 1);
    EXPECT_EQ(page.GetDlgItemText(1238), "alert.vbs");
    EXPECT_TRUE(sheet.IsApplyEnabled());
    // The Add dialog then proposes File_Check_3 and starts with the no-files box clear, although
    // the copy has it set.
    driver.AnswerModal(kAddFileDlgCaption, [&](Dialog& d) {
        EXPECT_EQ(d.GetDlgItemText(kName), "File_Check_3");
        EXPECT_EQ(d.IsDlgButtonChecked(kIgnoreNoFiles), 0);
        driver.PressCancel();
    });
    driver.Click(kAdd);
    // With the page marked, OK shows kApplyQuestion. The answer IDNO is given, and both records
    // are still expected in the registry.
    driver.ExpectBox(kApplyQuestion, IDNO, kApplyCaption);
    driver.PressOK();

    FileCheckRecord r = NewRecord("File_Check_10", "C:\\Jobs\\*.done", 4);
    r.Enabled = false;
    r.Threshold = 3;
    r.ThresholdType = 2;
    r.IgnoreNoFileErrors = true;
    r.ActionToTake = 4;
    r.AlertLevel = 8;
    r.NonNotificationPeriod = 60;
    r.Command = "alert.vbs";
    r.Exclude = "x*";
    r.ScanType = 1;
    r.ScanTime = "00:45";
    FileCheckRecord copy = r;
    copy.Name = "File_Check_2";
    copy.Enabled = true;
    EXPECT_EQ(Written(), Tables({r, copy}));
}

TEST_F(FilesPageTest, RemovingChecksRenumbersTheRestAndRemovingAllLeavesNoFilesKey) {
    Open(page);
    Add({.type = 5, .path = "C:\\one.flag", .name = "one"});
    Add({.type = 5, .path = "C:\\two.flag", .name = "two"});
    Add({.type = 5, .path = "C:\\three.flag", .name = "three"});
    driver.TickRow(kList, 2);  // "three" off
    ApplyAndDecline();
    // 60 rows means three entries of 20 values each.
    ASSERT_EQ(Written().size(), 60u);

    driver.ClickRow(kList, 1);
    driver.Click(kRemove);
    EXPECT_EQ(List().GetSelectedItem(), 1);  // the item now at the same index
    EXPECT_EQ(List().GetItemText(1, 0), "three");
    EXPECT_TRUE(sheet.IsApplyEnabled());
    ApplyAndDecline();
    FileCheckRecord one = NewRecord("one", "C:\\one.flag", 5),
                    three = NewRecord("three", "C:\\three.flag", 5);
    // three keeps its untick through the removal and renumbering; it is written as File2 with
    // Enabled 0.
    three.Enabled = false;
    EXPECT_EQ(Written(), Tables({one, three}));

    driver.Click(kRemove);
    EXPECT_EQ(List().GetSelectedItem(), 0);  // the last went: the one before it
    driver.Click(kRemove);
    EXPECT_EQ(List().GetItemCount(), 0);
    for (int id : {kEdit, kCopy, kRemove, kRecheck, 1039, 1238, 1024, 1064, 1060})
        EXPECT_FALSE(page.Item(id).IsWindowEnabled()) << id;
    ApplyAndDecline();
    HKEY key = nullptr;
    // A non-zero result from opening Files means the key is absent once every check has been
    // removed.
    EXPECT_NE(kvPXREG_OpenKey((std::string(kCV) + "\\Files").c_str(), KEY_READ, &key), 0);
    // The interval stays at the 5 that the first add set.
    EXPECT_EQ(Interval(), 5u);
}

TEST_F(FilesPageTest, TheFileMonitorReadsWhatThePageWrote) {
    Open(page);
    Add({.type = 1,
         .path = "C:\\Logs\\*.log",
         .name = "Logs size",
         .compare = 3,
         .number = "20",
         .unit = 2,
         .subDirs = true,
         .exclude = "*.bak,keep*",
         .excludeDirs = "archive,old"});
    driver.Choose(1039, "Run a Command");
    driver.Type(1238, "cleanup.cmd");
    driver.Replace(kRecheck, "30");
    driver.Choose(1024, "Alert Level 3");
    driver.Choose(1064, "Every Day");
    driver.SetTime(1060, 6, 30);
    Add({.directory = true, .type = 9, .path = "C:\\Data", .name = "Data tree"});
    Add({.type = 11, .path = "C:\\In\\*.xml", .name = "Orders", .number = "2", .unit = 1, .lessThan = "5"});
    Add({.type = 4, .path = "C:\\off.txt", .number = "1", .ignoreNoFiles = true});
    driver.TickRow(kList, 3);  // not loaded by the monitor
    driver.Replace(kInterval, "7");
    ApplyAndDecline();
    // The page's writes left no registry faults.
    EXPECT_EQ(schema::RegistryFaults(), std::vector<std::string>{});

    FileCheckList checks;
    DWORD interval = 0;
    // The monitor's loader returns 3, the number of checks it loaded. The fourth check is unticked
    // and is not among them.
    ASSERT_EQ(FileMonitor_Config(&checks, &interval), 3);
    EXPECT_EQ(interval, 7u);
    auto it = checks.begin();
    const FileCheck& logs = *it++;
    EXPECT_EQ(logs.Name, "Logs size");
    EXPECT_EQ(logs.settings.Enabled, 1);
    EXPECT_EQ(logs.settings.ActionToTake, 3u);
    EXPECT_STREQ(logs.settings.Command, "cleanup.cmd");
    // "Alert Level 3" is written as 4.
    EXPECT_EQ(logs.settings.AlertLevel, 4u);
    EXPECT_EQ(logs.settings.NonNotificationPeriod, 30u);
    EXPECT_EQ(logs.CheckType, FileCheckType::kTotalSize);
    EXPECT_EQ(logs.CompareType, FileCompareType::kGreater);
    EXPECT_EQ(logs.Threshold, 20u);
    EXPECT_EQ(logs.ThresholdType, 2u);
    EXPECT_EQ(logs.IsDirectory, 0);
    EXPECT_EQ(logs.IncludeSubdirectories, 1);  // written as IncludeSubDirectories: names ignore case
    // The monitor splits File into a directory ending in a backslash and a file mask.
    EXPECT_EQ(logs.Directory, "C:\\Logs\\");
    EXPECT_EQ(logs.FileMask, "*.log");
    EXPECT_EQ(logs.SaveNames, 0);
    EXPECT_EQ(logs.schedule.ScanType, 2u);
    EXPECT_STREQ(logs.schedule.ScanTime, "06:30");
    ASSERT_EQ(logs.ExcludedFiles.size(), 2u);
    // Exclude entries are split at commas: "*.bak" gives the suffix ".bak" and "keep*" the prefix
    // "keep".
    EXPECT_EQ(logs.ExcludedFiles[0].Suffix, ".bak");
    EXPECT_EQ(logs.ExcludedFiles[1].Prefix, "keep");
    EXPECT_EQ(logs.ExcludedDirs, (std::vector<std::string>{"archive", "old"}));
    EXPECT_EQ(logs.Active, 1);
    const FileCheck& tree = *it++;
    EXPECT_EQ(tree.Name, "Data tree");
    EXPECT_EQ(tree.CheckType, FileCheckType::kDirectoriesAddedOrDeleted);
    EXPECT_EQ(tree.IsDirectory, 1);
    EXPECT_EQ(tree.Directory, "C:\\Data\\");
    // A directory check's mask is "*".
    EXPECT_EQ(tree.FileMask, "*");
    // SaveNames is 1 for types 9 and 11 and 0 for type 1, the values SaveNamesOf gave the page.
    EXPECT_EQ(tree.SaveNames, 1);
    EXPECT_EQ(tree.settings.AlertLevel, 1u);
    // The check added with the default interval carries ScanType 0 and time 00:00.
    EXPECT_EQ(tree.schedule.ScanType, 0u);
    EXPECT_STREQ(tree.schedule.ScanTime, "00:00");
    const FileCheck& orders = *it++;
    EXPECT_EQ(orders.CheckType, FileCheckType::kTooFewCreated);
    EXPECT_EQ(orders.RequiredFileCount, 5u);
    EXPECT_EQ(orders.Threshold, 2u);
    EXPECT_EQ(orders.ThresholdType, 1u);
    EXPECT_EQ(orders.SaveNames, 1);
    EXPECT_EQ(orders.IgnoreNoFileErrors, 0);
}

}  // namespace
