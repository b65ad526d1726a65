// The alert tests of the Alerting page driven as a person would: a contact's "Test ..." sends a test
// e-mail to a real SMTP server or a test network message into the messenger spool, an Alert Engine
// entry's "Test ..." sends a SysLog datagram or runs a batch file, each with the progress lines shown in
// the dialog's list, and "View Log ..." opens the log file in the editor of VISUAL.
#include "config/pages/alert_tests.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config/pages/alert_engine_templates.h"
#include "config/pages/alerting_page.h"
#include "platform/clock.h"
#include "platform/messenger.h"
#include "platform/paths.h"
#include "service/alerting/alert_engine.h"
#include "service/alerting/contacts.h"
#include "tests/config/pages/pages_test_support.h"
#include "tests/service/alerting/alert_engine_peers.h"
#include "tests/support/smtp_server.h"

namespace {

using namespace framework;
using namespace alertingids;
using Lines = std::vector<std::string>;

class AlertTestsTest : public pagetest::PageTest {
  protected:
    // Every test starts from a C: drive mapped onto the temporary root, with empty home and script
    // directories. Home points at C:\home, so ExpectHomeEmpty looks where a run would leave
    // working files. Both alerting keys exist even when a test writes nothing under them.
    AlertTestsTest() {
        platform::MapDrive("C:", root.path(), platform::kDriveFixed);
        std::filesystem::create_directories(root / "home");
        std::filesystem::create_directories(root / "s");
        kvPXREG_WriteString(kCurrentVersionKey, "Home", "C:\\home");
        kvPXREG_CreateKey(kContactsKeyPath);
        kvPXREG_CreateKey(kAlertEngineKeyPath);
    }

    void Open(const std::string& server = "") {
        // The sheet was handed the page's raw pointer, so it is released before the page it refers
        // to. A second Open in the same test then starts from a freshly loaded page.
        sheet.reset();
        page.reset();
        page = std::make_unique<CMonitorAlertingPage>(SheetContext{server});
        sheet = std::make_unique<PropertySheet>("Sheet");
        sheet->AddPage(page.get());
        driver.Open(*sheet);
    }

    // Reads the dialog's progress list top to bottom, one string per row, so whole runs compare as
    // vectors.
    static Lines ListLines(Dialog& dialog) {
        Lines lines;
        ListBox& list = dialog.GetListBox(kTestProgressList);
        for (int i = 0; i < list.GetCount(); ++i) lines.push_back(list.GetText(i));
        return lines;
    }

    // Clicks "Test ..." of the list on the row, lets the dialog's timer run the test and closes it with
    // OK; the dialog's lines. while (when given) acts on the open dialog after the run.
    Lines RunTest(int listId, int row, const char* caption, std::function<void(Dialog&)> after = nullptr) {
        // The answer is registered before the clicks because the dialog opens modally inside
        // Click. The checks show that nothing is tested while the dialog only opens: the list is
        // empty until the timer fires, and the timer is gone afterwards, so each run happens once.
        // lines is taken before after runs, so what after does to the list is not returned.
        Lines lines;
        bool opened = false;
        driver.AnswerModal(caption, [&](Dialog& dialog) {
            opened = true;
            EXPECT_TRUE(dialog.HasTimer(kTestTimer));
            EXPECT_EQ(dialog.TimerPeriod(kTestTimer), kTestTimerMs);
            EXPECT_EQ(dialog.GetListBox(kTestProgressList).GetCount(), 0);
            driver.FireTimer(kTestTimer);
            EXPECT_FALSE(dialog.HasTimer(kTestTimer));
            lines = ListLines(dialog);
            if (after) after(dialog);
            driver.PressOK();
        });
        driver.ClickRow(listId, row);
        // The contact list has its own Test button, kTest; any other list id is taken to be the
        // script list and uses kTest2.
        driver.Click(listId == kContactList ? kTest : kTest2);
        // opened stays false when no dialog with the caption appeared, which fails here instead of
        // silently returning an empty list.
        EXPECT_TRUE(opened);
        return lines;
    }

    // Finds a row by its first column, so tests need not know the order in which the page shows
    // entries. A missing row records a failure and falls back to row 0 so the test can go on.
    int RowOf(int listId, const std::string& text) {
        ListView& list = page->GetListView(listId);
        for (int row = 0; row < list.GetItemCount(); ++row)
            if (list.GetItemText(row, 0) == text) return row;
        ADD_FAILURE() << "no row " << text;
        return 0;
    }

    // Nothing of a test is left in the home directory.
    void ExpectHomeEmpty() {
        // Gathers the names left behind, so a failure prints them rather than only a count.
        Lines left;
        for (const auto& e : std::filesystem::directory_iterator(root / "home"))
            left.push_back(e.path().filename());
        EXPECT_EQ(left, Lines{});
    }

    static void DeleteValue(const char* keyPath, const char* name) {
        // Opens the key with full access and deletes only when the open returned 0; used to make a
        // value absent rather than empty.
        HKEY key = nullptr;
        if (kvPXREG_OpenKey(keyPath, KEY_ALL_ACCESS, &key) == 0) kvPXREG_DeleteValue(key, name);
        kvPXREG_CloseKey(key);
    }

    // page is created before the sheet in Open and destroyed after it.
    std::unique_ptr<CMonitorAlertingPage> page;
    std::unique_ptr<PropertySheet> sheet;
};

// The five lines a successful e-mail test leaves in the list; tests whose server accepts the mail
// compare against this list whole.
const Lines kMailSent = {"Generating test e-mail ...", "Sending test e-mail ...",
                         "Connecting to the SMTP server ...", "Sending the SMTP (e-mail) message ...",
                         "The e-mail was sent successfully ..."};

TEST_F(AlertTestsTest, ATestEMailWithTheContactsOwnServerArrivesWithItsProgressLines) {
    // A real SMTP server on loopback that keeps each received message under the spool directory;
    // WaitReady must pass before its port is used.
    kvpxtest::RealSmtpServer smtp(root / "spool");
    ASSERT_TRUE(smtp.WaitReady());
    // The page's default server is empty: the contact's own server is used.
    kvPXREG_WriteString(kContactsKeyPath, "EMAIL1", "alice@example.com");
    kvPXREG_WriteDword(kContactsKeyPath, "EMAILLEVEL1", 1);
    // The contact's own server, port and sender are all set, and with the page's default empty
    // this is what routes the mail to the local server.
    kvPXREG_WriteString(kContactsKeyPath, "EMAILSERVER1", "127.0.0.1");
    kvPXREG_WriteDword(kContactsKeyPath, "EMAILPORTNO1", DWORD(smtp.port()));
    kvPXREG_WriteString(kContactsKeyPath, "EMAILSENDER1", "monitor@example.com");
    Open();

    // The after check runs while the dialog is still open: on the local machine the Cancel button,
    // which is "View Log ...", is enabled.
    EXPECT_EQ(RunTest(kContactList, 0, kTestNotificationCaption,
                      [&](Dialog& d) { EXPECT_TRUE(d.GetButton(IDCANCEL).IsWindowEnabled()); }),
              kMailSent);
    std::string envelope, data;
    // Messages are numbered from 1 in arrival order; the envelope holds recipient and sender, the
    // data the headers and body.
    ASSERT_TRUE(smtp.Message(1, envelope, data));
    EXPECT_NE(envelope.find("alice@example.com"), std::string::npos) << envelope;
    EXPECT_NE(envelope.find("monitor@example.com"), std::string::npos) << envelope;
    // The subject names the server the mail went through, here the contact's own 127.0.0.1.
    EXPECT_NE(data.find("Subject: *** Test Notification Message sent via 127.0.0.1 ***"), std::string::npos)
        << data;
    EXPECT_NE(data.find("*** Test Notification Message ***"), std::string::npos) << data;
    // The service's standard form: the mail names its sender, as the alert mails do.
    EXPECT_NE(data.find("From: monitor@example.com"), std::string::npos) << data;
    ExpectHomeEmpty();
}

TEST_F(AlertTestsTest, ACustomTextIsExpandedWithTheTestValuesAndKeptForTheRunOfTheUtility) {
    kvpxtest::RealSmtpServer smtp(root / "spool");
    ASSERT_TRUE(smtp.WaitReady());
    // As the expected body shows, each placeholder expands to a fixed test value: <$$TITLE> to
    // "*** Test Title ***", <$$SERVER> to "[Server Name]", <$$ALERTLEVEL> to 1, <$$INFO2> to "***
    // Info #2 ***", <$$SOURCE> to "*** Test Application ***". <$$ERROR> in the title becomes "***
    // Test Message ***".
    kvPXREG_WriteString(kContactsKeyPath, "MessageText",
                        "Alert <$$TITLE> on <$$SERVER> level <$$ALERTLEVEL> <$$INFO2> from <$$SOURCE>");
    kvPXREG_WriteString(kContactsKeyPath, "TitleText", "Test of <$$ERROR>");
    kvPXREG_WriteString(kContactsKeyPath, "EMAIL1", "alice@example.com");
    kvPXREG_WriteString(kContactsKeyPath, "EMAILSERVER1", "127.0.0.1");
    kvPXREG_WriteDword(kContactsKeyPath, "EMAILPORTNO1", DWORD(smtp.port()));
    // The sender is written in angle brackets; the envelope check only looks for the bare address
    // inside it.
    kvPXREG_WriteString(kContactsKeyPath, "EMAILSENDER1", "<monitor@example.com>");
    Open();

    EXPECT_EQ(RunTest(kContactList, 0, kTestNotificationCaption), kMailSent);
    // Changed afterwards: the same run of the utility keeps the first texts.
    kvPXREG_WriteString(kContactsKeyPath, "MessageText", "NONE");
    EXPECT_EQ(RunTest(kContactList, 0, kTestNotificationCaption), kMailSent);
    // Both mails, the one before the change and the one after it, must carry the same expanded
    // title and text.
    for (int n = 1; n <= 2; ++n) {
        std::string envelope, data;
        ASSERT_TRUE(smtp.Message(n, envelope, data));
        EXPECT_NE(envelope.find("monitor@example.com"), std::string::npos) << envelope;
        EXPECT_NE(data.find("Subject: Test of *** Test Message ***"), std::string::npos) << data;
        EXPECT_NE(data.find("Alert *** Test Title *** on [Server Name] level 1 *** Info #2 *** from *** Test "
                            "Application ***"),
                  std::string::npos)
            << data;
    }
}

TEST_F(AlertTestsTest, AFailedConnectionThroughThePageDefaultsShowsItsErrorLines) {
    kvPXREG_WriteString(kContactsKeyPath, "EMAIL1", "alice@example.com");
    Open();
    // The contact has no own server, so the page's default fields are used; they are filled
    // through the page's controls rather than the registry.
    driver.Replace(kServer, "127.0.0.1");
    // FreeLoopbackPort gives a loopback port for this attempt, and the expected lines show the
    // connection failing there.
    driver.Replace(kPort, std::to_string(kvpxtest::FreeLoopbackPort()));
    driver.Replace(kSender, "monitor@example.com");
    // After the connection error nothing more is tried: no sending line follows. The advice
    // sentence is split over two list rows, and the first ends in a space.
    EXPECT_EQ(RunTest(kContactList, 0, kTestNotificationCaption),
              (Lines{"Generating test e-mail ...", "Sending test e-mail ...",
                     "Connecting to the SMTP server ...", "Error: Unable to connect to the SMTP server ...",
                     "Please check the server name, port number, that the SMTP service is running and is ",
                     "available over the network."}));
    ExpectHomeEmpty();
}

TEST_F(AlertTestsTest, TheDefaultFieldsAreCheckedBeforeADialogOpens) {
    kvPXREG_WriteString(kContactsKeyPath, "EMAIL1", "alice@example.com");
    Open();
    // The contact row is selected but no answer for a test dialog is registered: each click is
    // expected to end at the box named before it.
    driver.ClickRow(kContactList, 0);
    driver.ExpectBox("You must enter a valid E-Mail Server");
    driver.Click(kTest);
    // After each refusal the focus moves to the field at fault.
    EXPECT_EQ(page->GetFocusId(), kServer);
    driver.Replace(kServer, "mail");
    driver.Clear(kPort);
    driver.ExpectBox("Please enter the port for your SMTP server");
    driver.Click(kTest);
    EXPECT_EQ(page->GetFocusId(), kPort);
    // A port of "0" passes the empty check and is then refused by the zero check.
    driver.Replace(kPort, "0");
    driver.ExpectBox("cannot be zero");
    driver.Click(kTest);
    driver.Replace(kPort, "25");
    driver.Clear(kSender);
    driver.ExpectBox("You must enter a valid Sender's Address");
    driver.Click(kTest);
    driver.Replace(kSender, "monitor");
    // The sender check is a question; answering No keeps the page and puts the focus back on the
    // sender field.
    driver.ExpectBox("does not appear to be in the correct format", IDNO);
    driver.Click(kTest);
    EXPECT_EQ(page->GetFocusId(), kSender);
}

TEST_F(AlertTestsTest, NetworkMessagesGoThroughTheMessageServerOrShowWhyNot) {
    // With this host setting, sends to the name "ghost" fail, which gives the second run its error
    // path.
    platform::SetHostSetting("messenger_fail_names", "ghost");
    // Network messages go through the named message server, and the spooled entry records it as
    // its server.
    kvPXREG_WriteString(kContactsKeyPath, "NetSend Server", "MSGSRV");
    kvPXREG_WriteString(kContactsKeyPath, "NETSEND1", "bob");
    kvPXREG_WriteString(kContactsKeyPath, "NETSEND2", "ghost");
    Open();

    // RowOf is used because the page does not show contacts in their stored order.
    EXPECT_EQ(RunTest(kContactList, RowOf(kContactList, "bob"), kTestNotificationCaption),
              (Lines{"Generating test message ...", "Sending the test network message ...",
                     "The network message was sent successfully ..."}));
    std::vector<platform::SpooledMessage> spool;
    ASSERT_TRUE(platform::ReadMessageSpool(spool));
    ASSERT_EQ(spool.size(), 1u);
    EXPECT_EQ(spool[0].server, "MSGSRV");
    EXPECT_EQ(spool[0].recipient, "bob");
    const std::string& text = spool[0].text;
    // rfind with position 0 checks that the text starts with the prefix: a CRLF, the title line
    // naming the host CFGHOST, then the test message.
    EXPECT_EQ(
        text.rfind("\r\n*** Test Notification Message *** on server CFGHOST ...\n\n*** Test Message ***\n\n",
                   0),
        0u)
        << text;
    EXPECT_NE(text.find("Error/Check Performed: *** Test Title ***\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Error Source: *** Test Application ***\n"), std::string::npos) << text;

    EXPECT_EQ(
        RunTest(kContactList, RowOf(kContactList, "ghost"), kTestNotificationCaption),
        (Lines{
            "Generating test message ...", "Sending the test network message ...",
            "Error: The network message could not be sent ...",
            "Please check the user ID or PC name and that the Windows Messenger service is running on both",
            "the server & target machine."}));
    // A failed send adds nothing to the spool, which still holds only the first message.
    ASSERT_TRUE(platform::ReadMessageSpool(spool));
    EXPECT_EQ(spool.size(), 1u);
    ExpectHomeEmpty();
}

TEST_F(AlertTestsTest, ASysLogEntrySendsTheTestAlertToTheReceiver) {
    aetest::UdpReceiver receiver;
    std::string file = AlertEngineTemplate(kAlertEngineSysLog);
    // replace changes only the first occurrence and relies on the template containing the text; if
    // find returned npos, std::string::replace would throw out_of_range.
    auto replace = [&](const std::string& from, const std::string& to) {
        file.replace(file.find(from), from.size(), to);
    };
    replace("Name-Or-Address-Of-Your-SysLog-Server", "127.0.0.1");
    // The template's port line is pointed at the UDP receiver, so the datagram stays on loopback.
    replace("PX-PORT: 514", "PX-PORT: " + std::to_string(receiver.port()));
    ASSERT_TRUE(kvpxtest::WriteFile(root / "s/syslog.txt", file));
    kvPXREG_WriteString(kAlertEngineKeyPath, "SCRIPTSYSLOG1", "C:\\s\\syslog.txt");
    kvPXREG_WriteDword(kAlertEngineKeyPath, "SCRIPTSYSLOGLEVEL1", 1);
    Open();

    Lines lines = RunTest(kScriptList, 0, kTestAlertEngineCaption,
                          [&](Dialog& d) { EXPECT_TRUE(d.GetButton(IDCANCEL).IsWindowEnabled()); });
    // Only the first three lines and the last two are pinned, and the lines between them are not
    // checked; the guard keeps the indexing below inside the vector.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Compiling file/script ...");
    EXPECT_EQ(lines[1], "Processing Alert Engine SysLog request ...");
    EXPECT_EQ(lines[2], "Sending SysLog message ...");
    EXPECT_EQ(lines[lines.size() - 2], "The SysLog message was sent successfully ...");
    EXPECT_EQ(lines.back(), "Processing complete ...");
    std::string datagram;
    ASSERT_TRUE(receiver.Receive(datagram, 5000));
    // "<113>" is the syslog priority, facility times 8 plus severity: 14 × 8 + 1 = 113.
    EXPECT_EQ(datagram.substr(0, 5), "<113>");
    // After the priority and timestamp, the datagram carries the host name CFGHOST and the
    // template's text filled with the test error and server values.
    EXPECT_NE(datagram.find(" CFGHOST The error *** Test Message *** occurred on server [Server Name] at "),
              std::string::npos)
        << datagram;
    ExpectHomeEmpty();
}

// The test's times are taken day first and come out in DateFormat order; the -MDY forms month first.
class AlertTestsDateFormatTest : public AlertTestsTest, public ::testing::WithParamInterface<DWORD> {};

TEST_P(AlertTestsDateFormatTest, TheTestTimesFollowDateFormat) {
    platform::ScopedFakeClock clock;
    // Worked case: this clock reads 3 November 2026 10:20:30, expected as 03/11/2026 day first and
    // as 11/03/2026 month first.
    clock->SetLocal(2026, 11, 3, 10, 20, 30);
    // DateFormat 2 selects month first; the other value used here, 1, gives day first, as the
    // choice of ordered below shows.
    kvPXREG_WriteDword(kCurrentVersionKey, "DateFormat", GetParam());
    aetest::UdpReceiver receiver;
    // A SysLog file written directly, without a template. Its last line is the message, with each
    // time placeholder in both forms. No level value is written for the entry, and the expected
    // line still shows level 1.
    ASSERT_TRUE(kvpxtest::WriteFile(
        root / "s/times.txt",
        "PX-SERVER: 127.0.0.1\r\nPX-PORT: " + std::to_string(receiver.port()) +
            "\r\nPX-SYSLOGSEVERITY: 1\r\nPX-SYSLOGFACILITY: 14\r\n"
            "T <$$TIMELOGGED>|<$$TIMELOGGED-MDY>|<$$TIMENOW>|<$$TIMENOW-MDY>|<$$ALERTLEVEL>|<$$INFO2>\r\n"));
    kvPXREG_WriteString(kAlertEngineKeyPath, "SCRIPTSYSLOG1", "C:\\s\\times.txt");
    Open();
    Lines lines = RunTest(kScriptList, 0, kTestAlertEngineCaption);
    EXPECT_EQ(lines.back(), "Processing complete ...");
    std::string datagram;
    ASSERT_TRUE(receiver.Receive(datagram, 5000));
    const std::string dayFirst = "03/11/2026 10:20:30", monthFirst = "11/03/2026 10:20:30";
    const std::string ordered = GetParam() == 2 ? monthFirst : dayFirst;
    // For DateFormat 1 this is "T 03/11/2026 10:20:30|11/03/2026 10:20:30|03/11/2026
    // 10:20:30|11/03/2026 10:20:30|1|*** Info #2 ***": the plain forms follow the setting, while
    // the -MDY forms stay month first.
    const std::string expected =
        "T " + ordered + "|" + monthFirst + "|" + ordered + "|" + monthFirst + "|1|*** Info #2 ***";
    EXPECT_NE(datagram.find(expected), std::string::npos) << datagram;
}

// Runs the test once for each DateFormat value.
INSTANTIATE_TEST_SUITE_P(DayFirstAndMonthFirst, AlertTestsDateFormatTest,
                         ::testing::Values(DWORD(1), DWORD(2)));

TEST_F(AlertTestsTest, AnHttpEntryAnsweredWithTheExpectedCodeEndsComplete) {
    // The server answers with this fixed 200 response. PX-HTTPRESULT 200 in the file is the code
    // the run compares it with, which leads to "Call successful".
    aetest::RawHttpServer http("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\naccepted");
    ASSERT_TRUE(kvpxtest::WriteFile(root / "s/http.txt",
                                    "PX-HTTPServer: 127.0.0.1\r\nPX-PORT: " + std::to_string(http.port()) +
                                        "\r\nPX-METHOD: GET\r\nPX-URL: /page\r\nPX-PARAM: text=<$$INFO2>\r\n"
                                        "PX-HTTPRESULT: 200\r\n"));
    kvPXREG_WriteString(kAlertEngineKeyPath, "SCRIPTHTTP1", "C:\\s\\http.txt");
    Open();
    EXPECT_EQ(RunTest(kScriptList, 0, kTestAlertEngineCaption),
              (Lines{"Compiling file/script ...", "Processing Alert Engine HTTP (web) request ...",
                     "Connecting to the HTTP Server ...", "Sending URL to the server ...",
                     "Call successful, checking results ...", "Processing complete ..."}));
    // The PX-PARAM text is sent as the query of the GET URL; only the start of the request line is
    // checked, not the encoded value.
    EXPECT_EQ(http.Request().rfind("GET /page?text=", 0), 0u) << http.Request();
    ExpectHomeEmpty();
}

TEST_F(AlertTestsTest, ABatchEntryRunsWithTheTestValuesOrFailsToCompileWhenItsFileIsMissing) {
    const std::string out = root / "out.txt";
    // The "batch file" is a shell command line. It writes the expanded <$$INFO2>, the level and
    // its first argument into out.txt, one per line.
    ASSERT_TRUE(kvpxtest::WriteFile(root / "s/run.bat",
                                    "printf '%s\\n' <$$INFO2> <$$ALERTLEVEL> \"$1\" > '" + out + "'\r\n"));
    kvPXREG_WriteString(kAlertEngineKeyPath, "SCRIPTCMD1", "C:\\s\\missing.bat");
    // This entry carries an argument after the path, and the argument reaches the script as $1.
    kvPXREG_WriteString(kAlertEngineKeyPath, "SCRIPTCMD2", "C:\\s\\run.bat first-arg");
    Open();

    EXPECT_EQ(RunTest(kScriptList, RowOf(kScriptList, "C:\\s\\run.bat first-arg"), kTestAlertEngineCaption),
              (Lines{"Compiling file/script ...", "Running Alert Engine script or batch file ...",
                     "Waiting for script or batch file to complete ...", "Processing complete ..."}));
    // The expanded info text arrives as one argument and prints on one line, not split at its
    // spaces.
    EXPECT_EQ(kvpxtest::ReadFile(out), "*** Info #2 ***\n1\nfirst-arg\n");

    // For the entry whose file does not exist, the run ends right after compiling, with no waiting
    // or completion lines.
    EXPECT_EQ(RunTest(kScriptList, RowOf(kScriptList, "C:\\s\\missing.bat"), kTestAlertEngineCaption),
              (Lines{"Compiling file/script ...", "Error: Parameter substitution failed ..."}));
    ExpectHomeEmpty();
}

TEST_F(AlertTestsTest, ViewLogOpensTheLogFileInTheEditorAndIsDisabledForARemoteServer) {
    const std::string record = root / "visual.txt";
    const std::string editor = root / "editor.sh";
    // The editor is a script that records its arguments, one per line, in visual.txt; VISUAL
    // points at it, so "View Log ..." starts it.
    ASSERT_TRUE(kvpxtest::WriteFile(editor, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + "'\n"));
    ASSERT_EQ(::chmod(editor.c_str(), 0755), 0);
    setenv("VISUAL", editor.c_str(), 1);
    // The editor runs apart from the test. recorded polls up to 500 × 10 ms for its file, then
    // waits 50 ms more for the write to finish. It deletes the file so that the next case cannot
    // read a stale one.
    auto recorded = [&] {
        for (int i = 0; i < 500 && !std::filesystem::exists(record); ++i) platform::Sleep(10);
        platform::Sleep(50);
        std::string text = kvpxtest::ReadFile(record);
        std::filesystem::remove(record);
        return text;
    };

    struct Case {
        const char* logFile;  // nullptr: no LogFile value
        std::string opened;
    };
    // A bare name is the file the logging library writes: one of the host's log directory.
    for (const Case& c :
         {Case{"C:\\logs\\Kolvane Log.txt", root / "logs/Kolvane Log.txt"},
          Case{nullptr, root / "logs/KVNPX.LOG"}, Case{"Monitor.log", root / "logs/Monitor.log"}}) {
        SCOPED_TRACE(c.opened);
        // With C: mapped onto root, the Windows path of the first case opens root/logs/…; with no
        // LogFile value, KVNPX.LOG in that same directory is opened.
        if (c.logFile)
            kvPXREG_WriteString(kCurrentVersionKey, "LogFile", c.logFile);
        else
            DeleteValue(kCurrentVersionKey, "LogFile");
        // Any entry opens the test dialog. A missing file ends the run quickly at compiling, which
        // is enough to reach "View Log ...".
        kvPXREG_WriteString(kAlertEngineKeyPath, "SCRIPTCMD1", "C:\\s\\missing.bat");
        Open();
        RunTest(kScriptList, 0, kTestAlertEngineCaption, [&](Dialog& d) {
            driver.PressEscape();  // "View Log ..." holds the cancel command: the dialog stays open
            EXPECT_TRUE(driver.IsOpen(d));
        });
        // The editor got exactly one argument, the log path.
        EXPECT_EQ(recorded(), c.opened + "\n");
    }

    // The notification dialog of a remote server: "View Log ..." stays disabled.
    ConnectRemoteServer();
    // Home and a network contact are set again after ConnectRemoteServer, and the page is opened
    // for the server FS2.
    kvPXREG_WriteString(kCurrentVersionKey, "Home", "C:\\home");
    kvPXREG_CreateKey(kContactsKeyPath);
    kvPXREG_WriteString(kContactsKeyPath, "NETSEND1", "bob");
    Open("FS2");
    // The test still runs for the remote server; only the check on the disabled button differs.
    RunTest(kContactList, 0, kTestNotificationCaption,
            [&](Dialog& d) { EXPECT_FALSE(d.GetButton(IDCANCEL).IsWindowEnabled()); });
    std::vector<platform::SpooledMessage> spool;
    ASSERT_TRUE(platform::ReadMessageSpool(spool));
    ASSERT_EQ(spool.size(), 1u);
    // The message names the server it was tested for, FS2, where the local runs named CFGHOST.
    EXPECT_NE(spool[0].text.find(" on server FS2 ..."), std::string::npos);
}

}  // namespace
