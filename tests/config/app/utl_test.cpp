// kvPXUTL on real dialogs: field checks select the field and show their message through the logging
// library's message box, choice lists, program start, free disk space, the help file and the logging
// set-up.
#include <sys/statvfs.h>

#include <filesystem>

#include "config/dialogs/kvpx_utl.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/hostroot.h"
#include "platform/paths.h"
#include "tests/config/app/app_test_support.h"

namespace {

using namespace framework;
using namespace cfgtest;

// Builds the dialog for every test in this file: edits 3001 and 3002 take the text under check,
// 3003 is the drop-down that the choice fills go into, 3004 is the list box for the alert levels,
// and there is an OK button. Any id used below must be one of these.
DialogTemplate FieldTemplate() {
    return {950,
            "Fields",
            0,
            0,
            {{Kind::Edit, 3001, "", {10, 10, 200, 22}},
             {Kind::Edit, 3002, "", {10, 40, 200, 22}},
             {Kind::DropDownList, 3003, "", {10, 70, 200, 24}},
             {Kind::ListBox, 3004, "", {10, 100, 200, 80}},
             {Kind::Button, IDOK, "OK", {10, 190, 75, 23}}}};
}

// Each test gets a freshly opened dialog. Boxes from the utility functions go out through the
// logging library, so that library's hook must point at the driver while the test runs. The
// destructor clears the hook so the library never calls into a fixture that is gone.
class UtlTest : public UtilityTest {
  protected:
    UtlTest() {
        // The hook is installed before the dialog opens, so any box shown from then on reaches the
        // driver and is checked against what the test expects.
        InstallMessageBoxHook();
        driver.Open(dialog);
    }
    ~UtlTest() override { kvPXLog_SetMessageBoxHook(nullptr); }
    Dialog dialog{FieldTemplate()};
};

TEST_F(UtlTest, ChecksSelectTheFieldAndShowTheirMessageAsAWarningTitledWithTheApplication) {
    struct Case {
        std::string text;
        int character, required, result;
        std::string message;
    };
    // Expected texts need only be part of the message. "log*.txt" with '*' fails with the
    // illegal-character text. An empty field fails when required is 1 and passes silently when it
    // is 0. 32 is the space, so "a b" fails. "it's" fails on its single quote even though -1 names
    // no extra character. "C:\a.txt" contains no 34 (double quote), so it passes even with its
    // colon and backslash.
    const Case cases[] = {
        {"log*.txt", '*', 1, 0,
         "Pattern contains one or more illegal characters (e.g. *). Please remove these"},
        {"", '*', 1, 0, "You must enter a valid Pattern"},
        {"", '*', 0, 1, ""},
        {"a b", 32, 0, 0, "Pattern contains one or more illegal characters (e.g. a space)"},
        {"it's", -1, 0, 0, "(e.g. a single quote)"},
        {"C:\\a.txt", 34, 1, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // An empty case clears the field. Otherwise the new text replaces whatever the previous
        // case left there.
        if (c.text.empty())
            driver.Clear(3002);
        else
            driver.Replace(3002, c.text);
        // The focus is moved away first, so the check's own move of the focus back to 3002 can be
        // seen.
        dialog.GotoDlgCtrl(3001);
        // The box is expected before the call, because the check shows it during the call and an
        // unexpected box fails the test.
        if (!c.message.empty()) driver.ExpectBox(c.message, IDOK);
        EXPECT_EQ(kvUTL_ValidateChars(&dialog, 3002, "Pattern", c.character, c.required), c.result);
        // On a failed check the field gets the focus with all its text selected, so the user can
        // type over it at once.
        if (c.result == 0) {
            EXPECT_EQ(dialog.GetFocusId(), 3002);
            EXPECT_EQ(dialog.GetEdit(3002).SelectedText(), c.text);
            const MessageBoxRequest& box = driver.boxes().Boxes().back();
            EXPECT_EQ(box.flags, kMbOk | kMbIconWarning);
            EXPECT_EQ(box.caption, "");  // the application's title (none in this test)
        }
    }

    // For the entry check, blanks count as empty: "   " fails and the focus goes to 3001, while "
    // x" passes in spite of its leading space.
    driver.Replace(3001, "   ");
    driver.ExpectBox("You must enter a valid Command", IDOK);
    EXPECT_EQ(kvPXUTL_ValidateEntry(&dialog, 3001, "Command"), 0);
    EXPECT_EQ(dialog.GetFocusId(), 3001);
    driver.Replace(3001, " x");
    EXPECT_EQ(kvPXUTL_ValidateEntry(&dialog, 3001, "Command"), 1);
    // The message is also in the log, from kvPXUTL.
    EXPECT_NE(
        kvpxtest::ReadFile(root / "logs/KVNPX.LOG").find("kvPXUTL kvPXUTL_ValidateEntry: You must enter"),
        std::string::npos);
}

TEST_F(UtlTest, LimitsAndChoiceLists) {
    // The size passed is one more than the edit keeps: 256 gives a limit of 255, and 2 gives 1. A
    // first argument of 1 also moves the focus to the field, as the check on 3002 shows.
    LimitDlgItemText(0, &dialog, 3001, 256);
    EXPECT_EQ(dialog.GetEdit(3001).GetLimitText(), 255);
    LimitDlgItemText(1, &dialog, 3002, 2);
    EXPECT_EQ(dialog.GetEdit(3002).GetLimitText(), 1);
    EXPECT_EQ(dialog.GetFocusId(), 3002);
    // With a limit of 1, typing "ab" keeps only "a".
    driver.Type(3002, "ab");
    EXPECT_EQ(dialog.GetDlgItemText(3002), "a");

    ComboBox& combo = dialog.GetCombo(3003);
    struct List {
        void (*fill)(ComboBox*);
        int count;
        const char* last;
    };
    // The combo is emptied before each fill, so the count and the last item belong to that one
    // list only. For example, the alert-level fill gives 10 items, ending with "Alert Level 10".
    for (const List& l :
         {List{FillActionCombo, 5, "Run a VBScript"}, List{FillServiceActionCombo, 6, "Restart the Service"},
          List{FillPrinterActionCombo, 11, "Redirect Print Queue"},
          List{FillPrinterAndDocumentActionCombo, 15, "Delete the Queued Document"},
          List{FillAlertLevelCombo, 10, "Alert Level 10"}}) {
        combo.ResetContent();
        l.fill(&combo);
        EXPECT_EQ(combo.GetCount(), l.count);
        EXPECT_EQ(combo.GetLBText(l.count - 1), l.last);
    }
    // The list-box fill gives the same ten levels, starting at "Alert Level 1".
    FillAlertLevelList(&dialog.GetListBox(3004));
    EXPECT_EQ(dialog.GetListBox(3004).GetText(0), "Alert Level 1");
    EXPECT_EQ(dialog.GetListBox(3004).GetCount(), 10);
}

TEST_F(UtlTest, FreeDiskSpaceOfADriveLetter) {
    // Drive E: is mapped to a directory under the test root. The expected value comes from statvfs
    // as available blocks times fragment size over 1024. For example, 1,000,000 blocks of 4096
    // bytes give 4,000,000 KB.
    std::filesystem::create_directories(root / "e");
    ASSERT_TRUE(platform::MapDrive("E:", root / "e"));
    struct statvfs st {};
    ASSERT_EQ(statvfs((root / "e").c_str(), &st), 0);
    long long expected = (long long)st.f_bavail * st.f_frsize / 1024;
    // A bare letter, a letter with a colon, and a lower-case letter with colon and backslash all
    // name the same drive.
    for (const char* drive : {"E", "E:", "e:\\"}) {
        int kb = GetFreeDiskSpaceKB(drive);
        EXPECT_GT(kb, 0) << drive;
        // The expected value is capped at INT_MAX because the function returns an int. The 65,536
        // KB tolerance absorbs disk use that changes between the two readings.
        EXPECT_NEAR(double(kb), double(std::min<long long>(expected, INT_MAX)), 1024.0 * 64) << drive;
    }
    EXPECT_EQ(GetFreeDiskSpaceKB("Q"), -1);  // not mapped
    EXPECT_EQ(GetFreeDiskSpaceKB(""), -1);
}

TEST_F(UtlTest, LaunchProgramWaitsWhenAskedAndReportsAProgramThatCannotStart) {
    std::string done = root / "done";
    // When the last argument is 1, the call returns only after the shell has finished. That is why
    // the file, made after a 0.2 s sleep, already exists on return.
    EXPECT_EQ(LaunchProgram(("/bin/sh -c \"sleep 0.2; touch '" + done + "'\"").c_str(), nullptr, 1, 1), 1);
    EXPECT_TRUE(std::filesystem::exists(done));
    // A program that cannot start returns 0 whether or not the call waits. So does a working
    // directory that does not exist.
    EXPECT_EQ(LaunchProgram("/no/such/program", nullptr, 1, 0), 0);
    EXPECT_EQ(LaunchProgram("pwd", "/no/such/dir", 1, 1), 0);
}

TEST_F(UtlTest, HelpFileOpensAtItsAnchorOrSaysWhatIsMissing) {
    // With no Home value in the registry, a last argument of 1 shows this box and returns 0. A
    // last argument of 0 returns 0 silently, so only one box is expected.
    driver.ExpectBox("The Home directory for the Pyxon Monitor is not set in the local Registry");
    EXPECT_EQ(kvPXUTL_LaunchHelpFile(nullptr, "#DiskSpace", 1), 0);
    EXPECT_EQ(kvPXUTL_LaunchHelpFile(nullptr, "#DiskSpace", 0), 0);  // no message

    std::filesystem::create_directories(root / "home dir/Help");
    kvPXREG_CreateKey(kCV);
    kvPXREG_WriteString(kCV, "Home", (root / "home dir").c_str());
    ProgramRecorder viewer(root / "bin", "xdg-open");
    // Home is now set but the help page does not exist yet. The call returns 0 and shows this box,
    // captioned with the application's name.
    driver.ExpectBox("Unable to launch the HTML file because no file association is available", IDOK,
                     "Kolvane");
    EXPECT_EQ(kvPXUTL_LaunchHelpFile(nullptr, "#DiskSpace", 1), 0);  // the file is missing

    kvpxtest::WriteFile(root / "home dir/Help/Kolvane Pyxon File And Print Monitor.htm", "<html></html>");
    EXPECT_EQ(kvPXUTL_LaunchHelpFile(nullptr, "#DiskSpace", 1), 1);
    std::string path = root / "home dir/Help/Kolvane Pyxon File And Print Monitor.htm";
    std::string url = "file://";
    for (char c : path) url += c == ' ' ? std::string("%20") : std::string(1, c);
    EXPECT_EQ(viewer.WaitForRuns(), (std::vector<std::string>{url + "#DiskSpace"}));
}

TEST_F(UtlTest, LoggingSetUpTakesLevelAndFileFromTheRegistry) {
    kvPXREG_CreateKey(kCV);
    // At level 2 the information line is dropped and the warning is kept. The relative file name
    // lands under root/logs.
    kvPXREG_WriteDword(kCV, "LogLevel", 2);
    kvPXREG_WriteString(kCV, "LogFile", "CFG.LOG");
    kvPXUTL::FetchAndSetLogging();
    kvPXLog_Write(KVPXLOG_INFORMATION, 0, 0, "kvPXUlvarCfg", "Test", "s", "dropped");
    kvPXLog_Write(KVPXLOG_WARNING, 0, 0, "kvPXUlvarCfg", "Test", "s", "kept");
    std::string log = kvpxtest::ReadFile(root / "logs/CFG.LOG");
    EXPECT_EQ(log.find("dropped"), std::string::npos);
    EXPECT_NE(log.find("kept"), std::string::npos);

    // An unusable path is refused. The refusal itself is written to the file already in use,
    // CFG.LOG, and logging stays there.
    kvPXREG_WriteString(kCV, "LogFile", "/no/such/dir/x.log");
    kvPXUTL::FetchAndSetLogging();
    EXPECT_NE(
        kvpxtest::ReadFile(root / "logs/CFG.LOG")
            .find("kvPXUTL FetchAndSetLogging: The new log file (/no/such/dir/x.log) cannot be used. Logging "
                  "will continue to use the original or default file"),
        std::string::npos);
}

}  // namespace
