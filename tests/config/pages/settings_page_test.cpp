// The Settings page driven as a person would: what it shows and writes (CV, WebAccess, Data2 and
// kvPXWebServer.ini), its refusals, the port question, the web security and address dialogs, the restart
// choice of its check box and a remote server, whose port is left alone.
#include "config/pages/settings_page.h"

#include <functional>

#include "platform/clock.h"
#include "platform/ini.h"
#include "service/core/scrambled_values.h"
#include "tests/config/pages/pages_test_support.h"

namespace {

using namespace framework;
using namespace settingsids;
using pagetest::kRestartCaption;
using pagetest::kRestartQuestion;

// Subkey that holds the web access address list as string values Address1, Address2, and so on.
const std::string kWebAccessKey = std::string(kCurrentVersionKey) + "\\WebAccess";

class SettingsPageTest : public pagetest::PageTest {
  protected:
    // Each test gets its own home directory below root, stored as the Home value. Ini() places
    // kvPXWebServer.ini there.
    SettingsPageTest() : home(root / "home") {
        std::filesystem::create_directories(home);
        kvPXREG_WriteString(kCurrentVersionKey, "Home", home.c_str());
    }
    std::string Ini() const { return home + "/kvPXWebServer.ini"; }
    // Another monitor of the family on 8090, and this one's own section named in another letter case.
    void WriteInstalledMonitors() const {
        // The Installed section names this monitor in upper case while its port section is spelled
        // PyxonFileAndPrint. So port 8080 counts as this monitor's own, and 8090 belongs to
        // another monitor.
        kvpxtest::WriteFile(Ini(),
                            "[Installed]\r\nPYXONFILEANDPRINT=1\r\nPyxonMailMonitor=1\r\n"
                            "[PyxonFileAndPrint]\r\nPort=8080\r\n[PyxonMailMonitor]\r\nPort=8090\r\n");
    }
    void StoreTypicalSettings() const {
        // Each value differs from what an empty key shows (MaxStoredMsgs 200 against 50,
        // DateFormat 2 against 1, WebSessionTimeout 10 against 5). A field that ignored the
        // registry would therefore fail the loading test.
        for (auto [name, value] : {std::pair{"InitialStartupDelay", 30u}, std::pair{"MaxStoredMsgs", 200u},
                                   std::pair{"PrintActionWaitTime", 5u}, std::pair{"HTTPListenPortNo", 8080u},
                                   std::pair{"DateFormat", 2u}, std::pair{"EnableConsoleSupport", 0u},
                                   std::pair{"EnableWebReports", 1u}, std::pair{"AutoAdjustPrivileges", 1u},
                                   std::pair{"NotifyRunningActions", 2u}, std::pair{"WebSessionLogon", 2u},
                                   std::pair{"WebSessionTimeout", 10u}})
            kvPXREG_WriteDword(kCurrentVersionKey, name, value);
        // The password s3cret is stored as Data2 through kvHlpSvc1, and Password() reads it back
        // through kvHlpSvc2. Both calls are required to return 1.
        ASSERT_EQ(kvHlpSvc1("s3cret", nullptr, kCurrentVersionKey, "Data2"), 1);
        ASSERT_EQ(kvPXREG_CreateKey(kWebAccessKey.c_str()), 1);
        kvPXREG_WriteString(kWebAccessKey.c_str(), "Address1", "192.168.1.5");
        kvPXREG_WriteString(kWebAccessKey.c_str(), "Address2", "10.0.0");
        WriteInstalledMonitors();
    }
    void Open(const std::string& server = "") {
        // Each call builds a fresh page and sheet, so a test can reopen after resetting both. A
        // non-empty server name opens the page for that remote server.
        page = std::make_unique<CHTMLLoggingPage>(SheetContext{server});
        sheet = std::make_unique<PropertySheet>("Sheet");
        sheet->AddPage(page.get());
        driver.Open(*sheet);
    }
    static std::string Password() {
        char text[260] = "";
        EXPECT_EQ(kvHlpSvc2(nullptr, kCurrentVersionKey, "Data2", text, sizeof text), 1);
        return text;
    }
    // The focus is in the field with all its text selected.
    void ExpectSelected(int id) const {
        EXPECT_EQ(page->GetFocusId(), id);
        EXPECT_EQ(page->GetEdit(id).SelectedText(), page->GetDlgItemText(id));
    }
    void ApplyAnsweringNo() {
        // No is queued for the restart question before Apply is pressed, because the box appears
        // inside the apply.
        driver.ExpectBox(kRestartQuestion, IDNO, kRestartCaption);
        driver.PressApply();
    }

    std::string home;
    std::unique_ptr<CHTMLLoggingPage> page;
    std::unique_ptr<PropertySheet> sheet;
};

TEST_F(SettingsPageTest, ShowsTheStoredSettingsWithoutBecomingModified) {
    StoreTypicalSettings();
    Open();
    EXPECT_FALSE(page->IsModified());
    EXPECT_EQ(page->GetDlgItemText(kStartupDelay), "30");
    EXPECT_EQ(page->GetDlgItemText(kMaxStoredMsgs), "200");
    EXPECT_EQ(page->GetDlgItemText(kPrintActionWait), "5");
    EXPECT_EQ(page->GetDlgItemText(kListenPort), "8080");
    EXPECT_TRUE(page->Item(kListenPort).IsWindowEnabled());
    // DateFormat 2 is shown as Month/Day/Year. NotifyRunningActions 2 selects the entry at index 2
    // of its list.
    EXPECT_EQ(page->GetDlgItemText(kDateFormat), "Month/Day/Year");
    EXPECT_EQ(page->GetDlgItemText(kNotifyRunning), "Notify Administrators and Run the Alert Engine");
    EXPECT_EQ(page->IsDlgButtonChecked(kConsoleSupport), 0);
    EXPECT_EQ(page->IsDlgButtonChecked(kWebReports), 1);
    EXPECT_EQ(page->IsDlgButtonChecked(kAutoAdjust), 1);
    EXPECT_EQ(page->IsDlgButtonChecked(kStartAutomatically), 0);
    EXPECT_EQ(page->Addresses(), (std::vector<std::string>{"192.168.1.5", "10.0.0"}));
    EXPECT_EQ(page->LogonMode(), 2u);  // names match whatever their letter case
    EXPECT_EQ(page->SessionMinutes(), 10u);
    // Numeric fields accept at most eight characters.
    EXPECT_EQ(page->GetEdit(kStartupDelay).GetLimitText(), 8);
    // Every kind of control marks the page once it is loaded.
    driver.Click(kWebReports);
    EXPECT_TRUE(page->IsModified());
}

TEST_F(SettingsPageTest, FromAnEmptyKeyApplyWritesEveryValueShownAndThePortIntoTheIni) {
    // A fake local clock makes the LastConfigUpdateTime text written by the apply predictable.
    platform::ScopedFakeClock clock;
    clock->SetLocal(2026, 3, 1, 14, 5, 9);
    Open();
    // With nothing stored, the page shows its own defaults: 50 cached alerts, console support on
    // and web reports off.
    EXPECT_EQ(page->GetDlgItemText(kMaxStoredMsgs), "50");
    EXPECT_EQ(page->IsDlgButtonChecked(kConsoleSupport), 1);
    EXPECT_EQ(page->IsDlgButtonChecked(kWebReports), 0);
    driver.Replace(kListenPort, "8088");
    // Changing the port first raises the port question, answered Yes, and then the restart
    // question, answered No.
    driver.ExpectBox("Are you sure you want to change this port number now", IDYES,
                     "Update Monitor Listen Port");
    ApplyAnsweringNo();
    EXPECT_FALSE(page->IsModified());
    // Every value shown is written in this order. It includes the web defaults (logon mode 1,
    // timeout 5), an empty Data2 and the stamp, while Home stays as the fixture wrote it.
    EXPECT_EQ(
        Values(kCurrentVersionKey),
        (std::vector<std::string>{
            "Home=\"" + home + "\"", "EnableWebReports=0", "EnableConsoleSupport=1", "AutoAdjustPrivileges=0",
            "StartAutomatically=0", "PrintActionWaitTime=0", "InitialStartupDelay=0", "MaxStoredMsgs=50",
            "NotifyRunningActions=0", "DateFormat=1", "HTTPListenPortNo=8088", "Data2=<0 bytes>",
            "WebSessionLogOn=1", "WebSessionTimeOut=5", "LastConfigUpdateTime=\"March 01, 2026 14:05:09\""}));
    // With no INI beforehand, the file holds only this monitor's section with the new port.
    EXPECT_EQ(kvpxtest::ReadFile(Ini()), "[PyxonFileAndPrint]\r\nPort=8088\r\n");
    // The WebAccess key is created even though it holds no address.
    EXPECT_TRUE(Values(kWebAccessKey).empty());
    HKEY key = nullptr;
    EXPECT_EQ(kvPXREG_OpenKey(kWebAccessKey.c_str(), KEY_READ, &key), 0);
    kvPXREG_CloseKey(key);
}

TEST_F(SettingsPageTest, ChangedOptionsAreWrittenAndTheOtherMonitorsOfTheIniKept) {
    StoreTypicalSettings();
    Open();
    driver.Replace(kStartupDelay, "45");
    driver.Replace(kPrintActionWait, "12");
    // Date format index 0 is stored as 1, since index 1 had shown the stored 2. Notify index 1 is
    // stored as 1.
    driver.Choose(kDateFormat, 0);
    driver.Choose(kNotifyRunning, 1);
    driver.Click(kConsoleSupport);
    driver.Click(kAutoAdjust);
    ApplyAnsweringNo();
    const std::vector<std::string> values = Values(kCurrentVersionKey);
    // The values are searched for one by one instead of compared as a whole, because the stamp and
    // Data2 are also in the key. WebSessionLogon keeps the spelling it was stored with.
    for (const char* expected :
         {"InitialStartupDelay=45", "PrintActionWaitTime=12", "DateFormat=1", "NotifyRunningActions=1",
          "EnableConsoleSupport=1", "AutoAdjustPrivileges=0", "MaxStoredMsgs=200", "EnableWebReports=1",
          "HTTPListenPortNo=8080", "WebSessionLogon=2", "WebSessionTimeout=10"})
        EXPECT_NE(std::find(values.begin(), values.end(), expected), values.end()) << expected;
    // Data2 still reads back as the stored password after the apply.
    EXPECT_EQ(Password(), "s3cret");
    EXPECT_EQ(Values(kWebAccessKey),
              (std::vector<std::string>{"Address1=\"192.168.1.5\"", "Address2=\"10.0.0\""}));
    // Only this monitor's section could change, so the other monitor's 8090 stays.
    EXPECT_EQ(platform::IniGetInt("PyxonMailMonitor", "Port", 0, Ini()), 8090);
    EXPECT_EQ(platform::IniGetInt("PyxonFileAndPrint", "Port", 0, Ini()), 8080);
}

TEST_F(SettingsPageTest, LeavingThePageRefusesBadCountsAndPortsWithTheFocusInTheField) {
    StoreTypicalSettings();
    // Each case opens a fresh page, edits one field and applies. An empty message means the value
    // passes and is written.
    struct Case {
        int field;
        std::string text;
        std::string message;  // empty: accepted
    } cases[] = {
        {kMaxStoredMsgs, "49", "The number of cached alerts must be 50 or more ..."},
        {kMaxStoredMsgs, "", "The number of cached alerts must be 50 or more ..."},
        {kMaxStoredMsgs, "50", ""},
        {kListenPort, "0", "Please enter a valid listen port number for the monitor to use ..."},
        {kListenPort, "", "Please enter a valid listen port number for the monitor to use ..."},
        {kListenPort, "70000", "Please enter a valid listen port number for the monitor to use ..."},
        {kListenPort, "8090",
         "The listen port entered is already being used by another Kolvane Pyxon Monitor."},
        {kListenPort, "8080", ""},  // this monitor's own section never conflicts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Open();
        if (c.text.empty())
            driver.Clear(c.field);
        else
            driver.Replace(c.field, c.text);
        if (c.message.empty()) {
            ApplyAnsweringNo();
            EXPECT_FALSE(page->IsModified());
        } else {
            // A refused value keeps the page modified and puts the focus in the field with its
            // text selected. The box carries a warning icon.
            driver.ExpectBox(c.message, IDOK, kCfgApplicationTitle);
            driver.PressApply();
            EXPECT_TRUE(page->IsModified());
            ExpectSelected(c.field);
            EXPECT_EQ(driver.boxes().Boxes().back().flags, kMbOk | kMbIconWarning);
        }
        EXPECT_TRUE(driver.boxes().AllAnswered());
        // The sheet is reset before the page it holds a pointer to.
        sheet.reset();
        page.reset();
    }
    DWORD stored = 0;
    kvPXREG_ReadDword(kCurrentVersionKey, "MaxStoredMsgs", &stored, nullptr);
    // The accepted 50 was written. The later cases reopen from the registry and leave it as it is.
    EXPECT_EQ(stored, 50u);
}

TEST_F(SettingsPageTest, NoToThePortQuestionPutsThePreviousPortBackAndYesWritesTheNewOne) {
    StoreTypicalSettings();
    Open();
    // 8081 differs from the stored 8080, so applying asks about the port.
    driver.Replace(kListenPort, "8081");
    driver.ExpectBox("listen port number", IDNO, "Update Monitor Listen Port");
    driver.PressApply();
    // No puts 8080 back into the field and keeps the page modified, and the INI keeps its port.
    EXPECT_EQ(page->GetDlgItemText(kListenPort), "8080");
    EXPECT_TRUE(page->IsModified());
    EXPECT_EQ(platform::IniGetInt("PyxonFileAndPrint", "Port", 0, Ini()), 8080);

    driver.Replace(kListenPort, "8081");
    driver.ExpectBox("listen port number", IDYES, "Update Monitor Listen Port");
    // Yes writes 8081 into the INI section and as HTTPListenPortNo.
    ApplyAnsweringNo();
    EXPECT_EQ(platform::IniGetInt("PyxonFileAndPrint", "Port", 0, Ini()), 8081);
    DWORD port = 0;
    kvPXREG_ReadDword(kCurrentVersionKey, "HTTPListenPortNo", &port, nullptr);
    EXPECT_EQ(port, 8081u);
    // Left again with the new port: no question any more.
    driver.Click(kWebReports);
    // Only the restart question is queued, so a repeated port question would break this apply.
    ApplyAnsweringNo();
}

TEST_F(SettingsPageTest, WithoutAHomeDirectoryThePortCannotBeChecked) {
    // An empty Home leaves the page no directory in which to find the INI.
    kvPXREG_WriteString(kCurrentVersionKey, "Home", "");
    Open();
    driver.Replace(kListenPort, "8088");
    driver.ExpectBox("Warning: Unable to update Port Number. No Home Directory found.");
    // The warning is expected to be followed by the in-use refusal. So the apply stops with the
    // page still modified and no INI created.
    driver.ExpectBox("already being used by another Kolvane Pyxon Monitor", IDOK, kCfgApplicationTitle);
    driver.PressApply();
    EXPECT_TRUE(page->IsModified());
    EXPECT_FALSE(std::filesystem::exists(Ini()));
}

TEST_F(SettingsPageTest, OkWithoutChangesWritesTheValuesButNotThePort) {
    StoreTypicalSettings();
    // The INI and the registry disagree about the port. With the port field unchanged, OK must not
    // touch the INI, which keeps 8080 although the registry said 8181.
    kvpxtest::WriteFile(Ini(), "[PyxonFileAndPrint]\r\nPort=8080\r\n");
    kvPXREG_WriteDword(kCurrentVersionKey, "HTTPListenPortNo", 8181);  // the INI says otherwise
    Open();
    // OK with no changes and no queued box closes the sheet.
    driver.PressOK();
    EXPECT_FALSE(driver.IsOpen(*sheet));
    EXPECT_EQ(kvpxtest::ReadFile(Ini()), "[PyxonFileAndPrint]\r\nPort=8080\r\n");
    DWORD minutes = 0;
    // The lookup is spelled with a capital O and the stored value without one. Reading 10 shows
    // that the value was found and written back.
    kvPXREG_ReadDword(kCurrentVersionKey, "WebSessionTimeOut", &minutes, nullptr);
    EXPECT_EQ(minutes, 10u);
}

TEST_F(SettingsPageTest, TheRestartFollowsTheCheckBoxNotTheRegistry) {
    StoreTypicalSettings();
    kvPXREG_WriteBool(kCurrentVersionKey, "StartAutomatically", 1);
    Open();
    EXPECT_EQ(page->IsDlgButtonChecked(kStartAutomatically), 1);
    driver.Click(kStartAutomatically);  // off: the question comes although the registry says 1
    ApplyAnsweringNo();
    BOOL automatic = 1;
    kvPXREG_ReadBool(kCurrentVersionKey, "StartAutomatically", &automatic, nullptr);
    EXPECT_EQ(automatic, 0);

    kvPXREG_WriteBool(kCurrentVersionKey, "StartAutomatically", 0);
    driver.Click(kStartAutomatically);  // on: restarted at once (the service is not registered here)
    driver.ExpectBox("unable to restart the Pyxon Monitor service", IDOK, "Cannot Restart Pyxon Monitor");
    // The boxes are counted before the apply, so exactly one new box can be required.
    const size_t before = driver.boxes().Boxes().size();
    driver.PressApply();
    EXPECT_TRUE(driver.boxes().AllAnswered());
    ASSERT_EQ(driver.boxes().Boxes().size(), before + 1);  // the failed restart, no question
    EXPECT_EQ(driver.boxes().Boxes().back().caption, "Cannot Restart Pyxon Monitor");
    kvPXREG_ReadBool(kCurrentVersionKey, "StartAutomatically", &automatic, nullptr);
    EXPECT_EQ(automatic, 1);
}

TEST_F(SettingsPageTest, ARemoteServersPortIsNeitherCheckedNorWritten) {
    WriteInstalledMonitors();
    const std::string serverRoot = ConnectRemoteServer();
    const std::string remoteHome = serverRoot + "/home";
    std::filesystem::create_directories(remoteHome);
    kvPXREG_WriteString(kCurrentVersionKey, "Home", remoteHome.c_str());
    kvPXREG_WriteDword(kCurrentVersionKey, "HTTPListenPortNo", 8090);  // another local monitor's port
    // FS2 names the remote server, and the page disables its port field.
    Open("FS2");
    EXPECT_FALSE(page->Item(kListenPort).IsWindowEnabled());
    driver.Replace(kMaxStoredMsgs, "75");
    // Only the restart question is queued, so any port check or port question here would fail.
    ApplyAnsweringNo();
    DWORD stored = 0, port = 0;
    kvPXREG_ReadDword(kCurrentVersionKey, "MaxStoredMsgs", &stored, nullptr);
    kvPXREG_ReadDword(kCurrentVersionKey, "HTTPListenPortNo", &port, nullptr);
    EXPECT_EQ(stored, 75u);
    // The stored port 8090 is kept although it belongs to another local monitor, and neither the
    // remote INI nor the local one changes.
    EXPECT_EQ(port, 8090u);
    EXPECT_FALSE(std::filesystem::exists(remoteHome + "/kvPXWebServer.ini"));
    EXPECT_EQ(platform::IniGetInt("PyxonFileAndPrint", "Port", 0, Ini()), 8080);
}

// ---- web security ----

TEST_F(SettingsPageTest, ThePasswordChangesOnlyWithTheCurrentOneAndAMatchingConfirmation) {
    StoreTypicalSettings();
    Open();
    // The dialog opens with an empty current password field, the stored logon mode 2 as the
    // non-read-only radio button, and the stored 10 minutes.
    driver.AnswerModal("Web Security", [&](Dialog& d) {
        EXPECT_EQ(d.GetDlgItemText(kCurrentPassword), "");
        EXPECT_EQ(d.GetCheckedRadioButton(kLogonAlways, kLogonNever), kLogonNonReadOnly);
        EXPECT_EQ(d.GetDlgItemText(kSessionMinutes), "10");
        // OK with the current password empty is refused, and the focus returns to that field.
        driver.ExpectBox("The password entered is incorrect ...", IDOK, kCfgApplicationTitle);
        driver.PressOK();
        EXPECT_EQ(d.GetFocusId(), kCurrentPassword);
        driver.Type(kCurrentPassword, "S3CRET");  // exactly, letter case included
        driver.ExpectBox("The password entered is incorrect ...");
        driver.PressOK();
        driver.Replace(kCurrentPassword, "s3cret");
        // Once the current password is right, the new one is checked against its confirmation. The
        // mismatch puts the focus in the confirmation field.
        driver.Type(kNewPassword, "n3w-pass");
        driver.Type(kConfirmPassword, "n3w-pasz");
        driver.ExpectBox("The new password and it's confirmation do not match.");
        driver.PressOK();
        EXPECT_EQ(d.GetFocusId(), kConfirmPassword);
        driver.Replace(kConfirmPassword, "n3w-pass");
        // kLogonAlways is stored as WebSessionLogon 1.
        driver.Click(kLogonAlways);
        driver.Replace(kSessionMinutes, "15");
        driver.PressOK();
        EXPECT_FALSE(driver.IsOpen(d));
    });
    driver.Click(kWebSecurity);
    EXPECT_TRUE(page->IsModified());
    ApplyAnsweringNo();
    EXPECT_EQ(Password(), "n3w-pass");
    const std::string raw = RawValue(kCurrentVersionKey, "Data2");
    // Data2 holds four bytes for each character of the password and does not contain the plain
    // text.
    EXPECT_EQ(raw.size(), 4 * std::string("n3w-pass").size());
    EXPECT_EQ(raw.find("n3w"), std::string::npos);
    DWORD mode = 0, minutes = 0;
    kvPXREG_ReadDword(kCurrentVersionKey, "WebSessionLogon", &mode, nullptr);
    kvPXREG_ReadDword(kCurrentVersionKey, "WebSessionTimeout", &minutes, nullptr);
    EXPECT_EQ(mode, 1u);
    EXPECT_EQ(minutes, 15u);
    // Neither password ever reaches the log.
    const std::string log = kvpxtest::ReadFile(root / "logs/KVNPX.LOG");
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    EXPECT_EQ(log.find("n3w-pass"), std::string::npos);
}

TEST_F(SettingsPageTest, NoPasswordNeedsConfirmingAndEmptiesTheStoredPassword) {
    StoreTypicalSettings();
    Open();
    driver.AnswerModal("Web Security", [&](Dialog& d) {
        driver.Type(kCurrentPassword, "s3cret");
        // Choosing no password asks for confirmation. No keeps the dialog open, and Yes lets it
        // close.
        driver.Click(kLogonNever);
        driver.ExpectBox("Are you sure you want to continue with no password verification", IDNO,
                         "Confirm No Password");
        driver.PressOK();
        EXPECT_TRUE(driver.IsOpen(d));
        driver.ExpectBox("Selecting no password means", IDYES, "Confirm No Password");
        driver.PressOK();
        EXPECT_FALSE(driver.IsOpen(d));
    });
    driver.Click(kWebSecurity);
    ApplyAnsweringNo();
    // Logon mode 3 leaves Data2 empty.
    EXPECT_EQ(RawValue(kCurrentVersionKey, "Data2"), "");
    EXPECT_EQ(Password(), "");
    DWORD mode = 0;
    kvPXREG_ReadDword(kCurrentVersionKey, "WebSessionLogOn", &mode, nullptr);
    EXPECT_EQ(mode, 3u);

    // With mode 3 the current password field must stay empty; a logon mode then needs a new password.
    driver.AnswerModal("Web Security", [&](Dialog& d) {
        EXPECT_EQ(d.GetCheckedRadioButton(kLogonAlways, kLogonNever), kLogonNever);
        driver.Click(kLogonAlways);
        driver.ExpectBox("Please enter and confirm your new password ...", IDOK, kCfgApplicationTitle);
        driver.PressOK();
        EXPECT_EQ(driver.boxes().Boxes().back().flags, kMbOk);
        EXPECT_EQ(d.GetFocusId(), kNewPassword);
        // 100 characters are refused and 99 are accepted, so 99 is the longest password allowed.
        driver.Type(kNewPassword, std::string(100, 'p'));
        driver.Type(kConfirmPassword, std::string(100, 'p'));
        driver.ExpectBox("cannot be longer than 99 characters");
        driver.PressOK();
        driver.Replace(kNewPassword, std::string(99, 'p'));
        driver.Replace(kConfirmPassword, std::string(99, 'p'));
        driver.PressOK();
        EXPECT_FALSE(driver.IsOpen(d));
    });
    driver.Click(kWebSecurity);
    ApplyAnsweringNo();
    EXPECT_EQ(Password(), std::string(99, 'p'));
}

TEST_F(SettingsPageTest, CancelAndABadTimeOutLeaveThePageAsItWas) {
    StoreTypicalSettings();
    Open();
    driver.AnswerModal("Web Security", [&](Dialog& d) {
        driver.Type(kCurrentPassword, "s3cret");
        driver.Click(kLogonNever);
        driver.Clear(kSessionMinutes);
        driver.ExpectBox("no password verification", IDYES, "Confirm No Password");
        // Boxes are queued in the order they appear: the no-password confirmation first, then the
        // refusal of the empty timeout field.
        driver.ExpectBox("Please enter an integer.");
        driver.PressOK();
        EXPECT_TRUE(driver.IsOpen(d));
        // Cancel drops every change made in the dialog, so the page keeps logon mode 2 and 10
        // minutes and is not modified.
        driver.PressCancel();
    });
    driver.Click(kWebSecurity);
    EXPECT_FALSE(page->IsModified());
    EXPECT_EQ(page->LogonMode(), 2u);
    EXPECT_EQ(page->SessionMinutes(), 10u);
}

TEST_F(SettingsPageTest, TheAddressListIsEditedInTheDialogAndRewrittenInItsOrder) {
    StoreTypicalSettings();
    kvPXREG_WriteString(kWebAccessKey.c_str(), "Address3", "172.16.4.4");
    Open();
    // Three IP Address answers are queued. They are used in the order the dialog opens: from Add,
    // from the double click, and from Edit.
    driver.AnswerModal("IP Address", [&](Dialog& d) {
        EXPECT_EQ(d.GetFocusId(), kAddress);
        // The address field takes at most 19 characters.
        EXPECT_EQ(d.GetEdit(kAddress).GetLimitText(), 19);
        driver.Type(kAddress, "   ");
        driver.ExpectBox("You must enter a valid IP-Address");
        driver.PressOK();
        // A trailing dot, a letter, a space and a comma are each refused with the same message.
        for (const char* bad : {"10.1.", "10.1.x", "10.1 10", "10.1,10"}) {
            driver.Replace(kAddress, bad);
            driver.ExpectBox("The IP Address contains an invalid character/digit ...", IDOK,
                             kCfgApplicationTitle);
            driver.PressOK();
        }
        // 10.0.0 is already in the list, so it is refused. 10.200 is then accepted.
        driver.Replace(kAddress, "10.0.0");
        driver.ExpectBox("The value entered already exists in the list ...");
        driver.PressOK();
        EXPECT_EQ(d.GetFocusId(), kAddress);
        driver.Replace(kAddress, "10.200");
        driver.PressOK();
    });
    // An entry confirmed unchanged is accepted; then it is changed to one already listed.
    driver.AnswerModal("IP Address", [&](Dialog& d) {
        EXPECT_EQ(d.GetDlgItemText(kAddress), "172.16.4.4");
        driver.PressOK();
    });
    driver.AnswerModal("IP Address", [&](Dialog&) {
        driver.Replace(kAddress, "192.168.1.5");
        driver.ExpectBox("already exists");
        driver.PressOK();
        driver.Replace(kAddress, "172.16");
        driver.PressOK();
    });
    driver.AnswerModal("Web Security", [&](Dialog& d) {
        // This answer is queued last, but its dialog opens first, when kWebSecurity is clicked.
        // The IP Address answers are used inside it.
        ListBox& list = d.GetListBox(kAddressList);
        ASSERT_EQ(list.GetCount(), 3);
        EXPECT_EQ(list.GetText(0), "10.0.0");  // alphabetical
        EXPECT_EQ(list.GetCurSel(), 0);
        // Add uses the first IP Address answer and leaves the new entry selected.
        driver.Click(kAddAddress);
        EXPECT_EQ(list.GetText(list.GetCurSel()), "10.200");
        driver.DoubleClick(kAddressList, 2);  // 172.16.4.4
        driver.Click(kEditAddress);
        EXPECT_EQ(list.GetText(2), "172.16");
        driver.Choose(kAddressList, 3);  // 192.168.1.5
        // No keeps the entry and Yes deletes it. After the last row is deleted, the selection
        // moves to the new last row, index 2.
        driver.ExpectBox("Are you sure you want to delete this entry ...?", IDNO);
        driver.Click(kRemoveAddress);
        EXPECT_EQ(list.GetCount(), 4);
        driver.ExpectBox("Are you sure you want to delete this entry ...?", IDYES);
        driver.Click(kRemoveAddress);
        EXPECT_EQ(list.GetCount(), 3);
        EXPECT_EQ(list.GetCurSel(), 2);
        // The current password is typed in, as every accepted OK in these tests needs it.
        driver.Type(kCurrentPassword, "s3cret");
        driver.PressOK();
    });
    driver.Click(kWebSecurity);
    EXPECT_TRUE(page->IsModified());
    ApplyAnsweringNo();
    // The addresses are rewritten as Address1 to Address3 in list order, replacing the earlier
    // numbering.
    EXPECT_EQ(Values(kWebAccessKey), (std::vector<std::string>{"Address1=\"10.0.0\"", "Address2=\"10.200\"",
                                                               "Address3=\"172.16\""}));
    EXPECT_EQ(Password(), "s3cret");

    // Emptied: every Address value goes.
    driver.AnswerModal("Web Security", [&](Dialog& d) {
        // Three deletions empty the list. With no entry left, Edit and Remove are disabled.
        for (int i = 0; i < 3; ++i) {
            driver.ExpectBox("delete this entry", IDYES);
            driver.Click(kRemoveAddress);
        }
        EXPECT_FALSE(d.Item(kEditAddress).IsWindowEnabled());
        EXPECT_FALSE(d.Item(kRemoveAddress).IsWindowEnabled());
        driver.Type(kCurrentPassword, "s3cret");
        driver.PressOK();
    });
    driver.Click(kWebSecurity);
    ApplyAnsweringNo();
    EXPECT_TRUE(Values(kWebAccessKey).empty());
}

}  // namespace
