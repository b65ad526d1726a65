// Start-up of the utility as a person meets it: the server-name dialog or a name on the command line,
// the list of servers, connection failures, and a sheet that writes the chosen server's registry.
#include <filesystem>

#include "config/app/config_app.h"
#include "config/app/monitor_sheet.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/hostroot.h"
#include "tests/config/app/app_test_support.h"

namespace {

using namespace framework;
using namespace cfgtest;

// Captions that AnswerModal and ExpectBox match to find the windows.
constexpr const char* kServerDialog = "Kolvane Pyxon Monitors";
constexpr const char* kListDialog = "Please select the Server you wish to Configure";
constexpr const char* kUnableToConnect = "Unable to connect to the requested server";

class StartupTest : public UtilityTest {
  protected:
    // Creates the directory that stands for a server's host root and maps the name to it. The path
    // is returned so a test can read that server's registry.
    std::string MapServer(const std::string& name) {
        std::string serverRoot = root / ("servers/" + name);
        std::filesystem::create_directories(serverRoot);
        EXPECT_TRUE(platform::SetServerRoot(name, serverRoot));
        return serverRoot;
    }
};

// What the status line and the name field showed each time the status line changed.
struct StatusRecorder : WindowView {
    explicit StatusRecorder(Dialog& d) : dialog(d) {}
    // Records the status text together with whether the name field 1008 is enabled, so a test can
    // see that the field is disabled while connecting.
    void Sync() override {
        lines.push_back(dialog.GetDlgItemText(1028) +
                        (dialog.Item(1008).IsWindowEnabled() ? " [on]" : " [off]"));
    }
    Dialog& dialog;
    std::vector<std::string> lines;
};

// With no arguments, the dialog offers the local entry, and OK with it configures the local
// computer: no server root is set and the configured name stays empty.
TEST_F(StartupTest, WithoutANameTheDialogOffersTheLocalServerAndTheSheetConfiguresIt) {
    std::string shown;
    driver.AnswerModal(kServerDialog, [&](Dialog& d) {
        shown = d.GetDlgItemText(1008);
        driver.PressOK();
    });
    bool sheetShown = false;
    driver.AnswerModal(kLocalCaption, [&](Dialog& d) {
        sheetShown = true;
        EXPECT_EQ(d.GetDlgItemText(102), "Start...");  // no service registered
        driver.PressCancel();
    });
    EXPECT_TRUE(RunUtility({}));
    EXPECT_EQ(shown, "--- Connect to the Local Server ---");
    EXPECT_TRUE(sheetShown);
    EXPECT_EQ(ConfiguredServerName(), "");
    EXPECT_EQ(kvPXREG_GetServerRoot(), nullptr);
}

// Cancel in the server dialog makes InitInstance return false.
TEST_F(StartupTest, CancelInTheServerDialogEndsTheProgram) {
    driver.AnswerModal(kServerDialog, [&](Dialog&) { driver.PressCancel(); });
    EXPECT_FALSE(RunUtility({}));
}

// While a connection is tried, the status shows and the name field is disabled. After the failure,
// the status is cleared and all four controls are enabled again. The lowercase "fs2" then matches
// the mapped "FS2", and the name is kept as typed.
TEST_F(StartupTest, AnUnknownTypedServerKeepsTheDialogOpenWithItsControlsEnabledAgain) {
    std::string serverRoot = MapServer("FS2");
    std::vector<std::string> statusLines;
    driver.AnswerModal(kServerDialog, [&](Dialog& d) {
        StatusRecorder recorder(d);
        // The recorder is attached before the OK that starts connecting and detached before it
        // goes out of scope.
        d.Item(1028).SetView(&recorder);
        driver.Replace(1008, "NOSUCHSERVER");
        driver.ExpectBox(kUnableToConnect, IDOK, "Unable to Connect");
        driver.PressOK();
        EXPECT_TRUE(driver.IsOpen(d));
        EXPECT_EQ(d.GetDlgItemText(1028), "");
        for (int id : {1008, 1024, IDOK, IDCANCEL}) EXPECT_TRUE(d.Item(id).IsWindowEnabled()) << id;
        d.Item(1028).SetView(nullptr);
        statusLines = recorder.lines;
        // Corrected, the name connects.
        driver.Replace(1008, "fs2");
        driver.PressOK();
    });
    driver.AnswerModal("Kolvane Pyxon Configuration Utility on fs2", [&](Dialog&) { driver.PressCancel(); });
    EXPECT_TRUE(RunUtility({}));
    ASSERT_GE(statusLines.size(), 2u);
    EXPECT_EQ(statusLines[0], "Connecting, please wait ... [off]");
    EXPECT_EQ(statusLines[1], " [on]");
    EXPECT_NE(kvPXREG_GetServerRoot(), nullptr);
    EXPECT_EQ(ConfiguredServerName(), "fs2");
}

// Button 1024 opens the server list. The mapped "cfghost" is the local computer in other letters,
// so it appears only as the local entry. OK with no choice shows a message and keeps the list
// open; a double-click on row 0 chooses the local entry.
TEST_F(StartupTest, TheServerListHasTheLocalEntryOnceAndItsChoiceConfiguresTheLocalComputer) {
    MapServer("FS2");
    MapServer("cfghost");  // the local computer under its own name, in other letters
    MapServer("PRINTSRV");
    std::vector<std::string> listed;
    driver.AnswerModal(kServerDialog, [&](Dialog& d) {
        driver.Replace(1008, "FS2");
        driver.AnswerModal(kListDialog, [&](Dialog& list) {
            ListBox& box = list.GetListBox(1010);
            for (int i = 0; i < box.GetCount(); ++i) listed.push_back(box.GetText(i));
            driver.ExpectBox("Please select the server you wish to connect to  ...", IDOK,
                             "Pyxon Monitor Configuration Utility");
            driver.PressOK();  // nothing chosen yet
            EXPECT_TRUE(driver.IsOpen(list));
            driver.DoubleClick(1010, 0);
        });
        driver.Click(1024);
        EXPECT_EQ(d.GetDlgItemText(1008), "--- Connect to the Local Server ---");
        driver.PressOK();
    });
    driver.AnswerModal(kLocalCaption, [&](Dialog&) { driver.PressCancel(); });
    EXPECT_TRUE(RunUtility({}));
    EXPECT_EQ(listed, (std::vector<std::string>{"--- Connect to the Local Server ---", "FS2", "PRINTSRV"}));
    EXPECT_EQ(kvPXREG_GetServerRoot(), nullptr);
    EXPECT_EQ(ConfiguredServerName(), "");
}

// A command-line name that matches the computer name in any letters is treated as local, so no
// server root is set.
TEST_F(StartupTest, TheLocalComputerNamedOnTheCommandLineInOtherLettersIsNotConnected) {
    driver.AnswerModal(kLocalCaption, [&](Dialog&) { driver.PressCancel(); });
    EXPECT_TRUE(RunUtility({"/s", "cfgHost"}));
    EXPECT_EQ(kvPXREG_GetServerRoot(), nullptr);
    EXPECT_EQ(ConfiguredServerName(), "");
}

// An unknown server on the command line shows the message and ends the program with false, without
// a server root.
TEST_F(StartupTest, AnUnknownServerOnTheCommandLineEndsTheProgramAfterTheMessage) {
    driver.ExpectBox(kUnableToConnect, IDOK, "Unable to Connect");
    EXPECT_FALSE(RunUtility({"NOSUCHSERVER"}));
    EXPECT_EQ(kvPXREG_GetServerRoot(), nullptr);
}

// For a mapped server, the value and the stamp go to that server's registry and not the local one.
// The log button 103 is disabled because the alert log is local only.
TEST_F(StartupTest, AMappedServerOnTheCommandLineGetsTheSettingsOfTheSheet) {
    std::string serverRoot = MapServer("FS2");
    RegisterValuePage(3, "Disk Space", "TestDiskValue");
    driver.AnswerModal("Kolvane Pyxon Configuration Utility on \\\\FS2", [&](Dialog& d) {
        EXPECT_FALSE(d.Item(103).IsWindowEnabled());  // the alert log is local only
        driver.Type(2001, "remote value");
        driver.ExpectBox("must be restarted", IDNO, "Apply Changes Now");
        driver.PressOK();
    });
    EXPECT_TRUE(RunUtility({"\\\\FS2"}));
    EXPECT_EQ(ReadString(serverRoot, "TestDiskValue"), "remote value");
    EXPECT_NE(ReadString(serverRoot, "LastConfigUpdateTime"), "");
    EXPECT_EQ(ReadString(root.path(), "TestDiskValue"), "");
    EXPECT_EQ(ReadString(root.path(), "LastConfigUpdateTime"), "");
}

}  // namespace
