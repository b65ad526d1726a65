/*
 * Exercises the alerting contacts code against a registry key, a fake clock, a message spool and a
 * local SMTP server. The ContactsTest fixture fills host settings and the contacts key, and its
 * helpers write contact values, build recipient lists and produce alert files. Each send test
 * writes contacts first, then hands an alert file to a send function, then checks what reached the
 * spool, the SMTP server or the log. Schedules are checked at fixed local times set on a fake
 * clock in a fixed time zone.
 */
#include "service/alerting/contacts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/hostroot.h"
#include "platform/ini.h"
#include "platform/messenger.h"
#include "service/core/state.h"
#include "tests/support/smtp_server.h"
#include "tests/support/testing.h"

extern char** environ;

namespace {

using kvpxtest::FreeLoopbackPort;
using kvpxtest::HostTest;
using kvpxtest::ReadFile;

// Reads an expected text from the golden directory in the source tree, so the comparisons are byte
// for byte.
std::string Golden(const char* name) {
    return ReadFile(std::string(KVPX_SOURCE_DIR) + "/tests/service/alerting/golden/" + name);
}

class ContactsTest : public HostTest {
  protected:
    // Each test starts with host FS1 on version 5.2 and an existing contacts key; ASSERT makes any
    // failed setting stop the test before contacts are written.
    void SetUp() override {
        ASSERT_TRUE(platform::SetHostSetting("computer_name", "FS1"));
        ASSERT_TRUE(platform::SetHostSetting("windows_version", "5.2"));
        ASSERT_TRUE(platform::SetHostSetting("service_pack", "Service Pack 2"));
        // The global computer name is written separately from the host setting; both read FS1, so
        // either source gives the same server name in texts.
        std::snprintf(g_ComputerName, sizeof g_ComputerName, "%s", "FS1");
        ASSERT_EQ(kvPXREG_CreateKey(kContactsKeyPath), 1);
        // Clears kept notification texts so a text kept by an earlier test cannot affect this
        // one's sends.
        ForgetKeptNotificationTextsForTesting();
    }
    void Set(const std::string& name, const std::string& value) {
        ASSERT_EQ(kvPXREG_WriteString(kContactsKeyPath, name.c_str(), value.c_str()), 0);
    }
    void SetDword(const std::string& name, DWORD value) {
        ASSERT_EQ(kvPXREG_WriteDword(kContactsKeyPath, name.c_str(), value), 0);
    }
    // An alert message file as the alert recorder writes it.
    std::string AlertFile(const std::string& message, int levelMask = 1) {
        std::string file = root / "alert1.tmp";
        platform::IniWriteString("Default", "ErrorTitle", "Disk Space C:", file);
        platform::IniWriteString("Default", "Message", message.c_str(), file);
        platform::IniWriteString("Default", "Time", "02/01/2024 03:00:00", file);
        platform::IniWriteString("Default", "AppName", "Disk Space Monitor", file);
        platform::IniWriteString("Default", "ErrorType", "2", file);
        platform::IniWriteString("Default", "AlertLevel", std::to_string(levelMask).c_str(), file);
        return file;
    }
    std::string LogText() { return ReadFile(root / "logs/KVNPX.LOG"); }
    std::string List(DWORD mask, int kind) {
        char list[kRecipientListSize];
        // The number of contacts that made it into the list is kept in count for the test to check
        // afterwards.
        count = BuildRecipientList(mask, kind, list, sizeof list);
        return list;
    }
    int count = 0;
};

// ---- schedules ----

struct ScheduleCase {
    // Label shown by SCOPED_TRACE so a failing row can be told apart.
    const char* what;
    const char* mask;  // nullptr: value missing
    const char* start;
    const char* end;
    int year, month, day, hour, minute;
    int expected;
};

// Every row writes schedule slot 7 in turn, so values left from the previous row are overwritten
// before the check.
TEST_F(ContactsTest, ScheduleTable) {
    // A fixed zone makes the daylight saving rows land on the real changeover nights of 2024.
    setenv("TZ", "Europe/London", 1);
    tzset();
    // 2024-01-01 is a Monday; 2024-03-31 (a Sunday) is the night the clocks go forward at 01:00.
    const ScheduleCase cases[] = {
        {"past midnight, began Monday, now Tuesday 03:00", "0100000", "22:00", "06:00", 2024, 1, 2, 3, 0, 1},
        {"past midnight, now Monday 03:00 (began Sunday)", "0100000", "22:00", "06:00", 2024, 1, 1, 3, 0, 0},
        {"past midnight, now Monday 23:00", "0100000", "22:00", "06:00", 2024, 1, 1, 23, 0, 1},
        {"past midnight, now Tuesday 07:00", "0100000", "22:00", "06:00", 2024, 1, 2, 7, 0, 0},
        {"10:30 to 10:10 at 10:20", "1111111", "10:30", "10:10", 2024, 1, 3, 10, 20, 0},
        {"10:30 to 10:10 at 10:40", "1111111", "10:30", "10:10", 2024, 1, 3, 10, 40, 0},
        {"10:30 to 10:10 at 10:05", "1111111", "10:30", "10:10", 2024, 1, 3, 10, 5, 0},
        {"no day set", "0000000", "00:00", "23:59", 2024, 1, 3, 12, 0, 0},
        {"day window, inside", "1111111", "09:00", "17:00", 2024, 1, 3, 12, 0, 1},
        {"day window, outside", "1111111", "09:00", "17:00", 2024, 1, 3, 18, 0, 0},
        {"missing mask means always", nullptr, "09:00", "17:00", 2024, 1, 3, 18, 0, 1},
        {"empty end means always", "0000000", "09:00", "", 2024, 1, 3, 18, 0, 1},
        {"clocks forward, 05:59 inside", "1111111", "22:00", "06:00", 2024, 3, 31, 5, 59, 1},
        {"clocks forward, 06:30 outside (wall clock)", "1111111", "22:00", "06:00", 2024, 3, 31, 6, 30, 0},
        {"clocks back, 05:59 inside", "1111111", "22:00", "06:00", 2024, 10, 27, 5, 59, 1},
        {"clocks back, 06:01 outside", "1111111", "22:00", "06:00", 2024, 10, 27, 6, 1, 0},
    };
    // The fake clock stays set until it leaves scope, so every row sees exactly the time it sets,
    // at 30 seconds past the minute.
    platform::ScopedFakeClock clock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A null mask deletes the value rather than writing an empty one, to test the missing case
        // separately.
        if (c.mask)
            Set("EmailMask7", c.mask);
        else {
            HKEY key = nullptr;
            ASSERT_EQ(kvPXREG_OpenKey(kContactsKeyPath, KEY_ALL_ACCESS, &key), 0);
            kvPXREG_DeleteValue(key, "EmailMask7");
            kvPXREG_CloseKey(key);
        }
        Set("EmailStartTime7", c.start);
        Set("EmailEndTime7", c.end);
        clock->SetLocal(c.year, c.month, c.day, c.hour, c.minute, 30);
        EXPECT_EQ(IsWithinSchedule(kContactsKeyPath, schema::alerting::kEMailSchedule, 7), c.expected);
    }
    // No schedule values at all: always.
    EXPECT_EQ(IsWithinSchedule(kContactsKeyPath, schema::alerting::kNetSendSchedule, 1), 1);
}

// ---- recipient lists ----

TEST_F(ContactsTest, RecipientListsByLevelAndSchedule) {
    // Slots 1 to 7 are filled in a pattern: the expected lists show slot 3 (no level) reached only
    // by the all-levels mask, slot 5 left out by a schedule with no day set, and slot 7 never
    // reached because slot 6 is missing.
    Set("EMail1", "own@example.net");
    SetDword("EMailLevel1", 1);
    Set("EMailServer1", "mail2.example.net");  // no sender, no port
    Set("EMail2", "plain@example.net");
    SetDword("EMailLevel2", 3);
    Set("EMail3", "nolevel@example.net");  // mask missing: only 1023 reaches it
    Set("EMail4", "port@example.net");
    SetDword("EMailLevel4", 1);
    Set("EMailServer4", "mail4");
    Set("EMailSender4", "me@x");
    Set("EMailPortNo4", "2525");
    Set("EMail5", "offday@example.net");
    SetDword("EMailLevel5", 1);
    Set("EmailMask5", "0000000");
    Set("EmailStartTime5", "00:00");
    Set("EmailEndTime5", "23:59");
    Set("EMail7", "after.the.gap@example.net");  // EMail6 is missing: the list ends there
    SetDword("EMailLevel7", 1);

    // Each e-mail entry with its own server reads address~server~sender~port; a missing sender
    // shows as <NONE> and a missing port as 25, while a contact without its own server is listed
    // by address alone.
    EXPECT_EQ(
        List(1, kRecipientEMail),
        "own@example.net~mail2.example.net~<NONE>~25,plain@example.net,port@example.net~mail4~me@x~2525");
    // Mask 1 matches levels 1, 3 and 1 in slots 1, 2 and 4, so three contacts.
    EXPECT_EQ(count, 3);
    // Level 3 shares bit 2 with mask 2, so only slot 2 matches.
    EXPECT_EQ(List(2, kRecipientEMail), "plain@example.net");
    EXPECT_EQ(List(kAllAlertLevels, kRecipientEMail),
              "own@example.net~mail2.example.net~<NONE>~25,plain@example.net,nolevel@example.net,"
              "port@example.net~mail4~me@x~2525");
    // The all-levels mask adds slot 3, whose level is missing: four contacts.
    EXPECT_EQ(count, 4);

    // A port stored as a DWORD is read too.
    ASSERT_EQ(kvPXREG_WriteDword(kContactsKeyPath, "EMailPortNo1", 587), 0);
    EXPECT_EQ(List(1, kRecipientEMail).substr(0, 44), "own@example.net~mail2.example.net~<NONE>~587");

    Set("NetSend1", "OPS");
    SetDword("NetSendLevel1", 1);
    Set("NetSend2", "BOSS");
    SetDword("NetSendLevel2", 4);
    // BOSS has level 4, which shares no bit with mask 1.
    EXPECT_EQ(List(1, kRecipientNetworkMessage), "OPS");
    EXPECT_EQ(List(kAllAlertLevels, kRecipientNetworkMessage), "OPS,BOSS");
}

// Forty 250-character names are offered to a 1000-byte buffer; the letter of contact n is 'A' + n
// % 26.
TEST_F(ContactsTest, ContactsThatDoNotFitAreDroppedWithALogLine) {
    for (int n = 1; n <= 40; ++n) {
        Set("NetSend" + std::to_string(n), std::string(250, 'A' + n % 26));
        SetDword("NetSendLevel" + std::to_string(n), 1);
    }
    char list[1000];
    EXPECT_EQ(BuildRecipientList(1, kRecipientNetworkMessage, list, sizeof list), 3);
    // Three names and two commas take 752 characters; a fourth would need 1003 plus the
    // terminator, so contact 4 (letter E) is the first dropped.
    EXPECT_EQ(std::strlen(list), 3 * 250 + 2u);
    EXPECT_NE(LogText().find("Unable to notify " + std::string(250, 'A' + 4) + " - too many users specified"),
              std::string::npos);
}

TEST(GetNextListEntry, Table) {
    // Leading and repeated commas give no entry and carriage returns are left out, while line
    // feeds inside an entry are kept.
    const char* list = ",,a@x~s~<NONE>~25,\r\nb y\n,\rlast";
    std::vector<std::string> entries;
    char entry[100];
    // The loop stops on the first empty entry, which is what the function yields once the list is
    // used up.
    for (const char* p = GetNextListEntry(list, entry, sizeof entry); entry[0];
         p = GetNextListEntry(p, entry, sizeof entry))
        entries.push_back(entry);
    EXPECT_EQ(entries, (std::vector<std::string>{"a@x~s~<NONE>~25", "\nb y\n", "last"}));
    char small[4];
    // An entry longer than the buffer is cut to size minus one characters and still terminated.
    GetNextListEntry("abcdef,g", small, sizeof small);
    EXPECT_STREQ(small, "abc");
}

// ---- built-in texts ----

NotificationFields SampleFields() {
    NotificationFields f;
    f.message = "Free space on drive C: is 4% (below 10%)";
    f.title = "Disk Space C:";
    f.timeLogged = "02/01/2024 03:00:00";
    f.timeNow = "02/01/2024 03:00:05";
    f.source = "Disk Space Monitor";
    f.computer = "FS1";
    // Major 5, minor 2 gives the server text seen in the spool test below.
    f.osName = NotificationOsName(5, 2);
    f.servicePack = "Service Pack 2";
    return f;
}

TEST(BuiltInTexts, MatchGoldenFiles) {
    NotificationFields f = SampleFields();
    EXPECT_EQ(BuiltInEMailSubject(f), "* Error detected on Server FS1 (Disk Space C:)");
    std::string mail = BuiltInEMailBody(f);
    EXPECT_EQ(mail, Golden("builtin_email.txt"));
    std::string net = BuiltInNetworkMessage(f);
    EXPECT_EQ(net, Golden("builtin_netsend.txt"));
    // The network message uses bare line feeds, while the e-mail body uses CR LF.
    EXPECT_EQ(net.find('\r'), std::string::npos);
    // Every e-mail line but the opening field's own line feed ends in CR LF.
    for (size_t pos = mail.find('\n', 1); pos != std::string::npos; pos = mail.find('\n', pos + 1))
        EXPECT_EQ(mail[pos - 1], '\r') << pos;
    EXPECT_NE(mail.find("\r\n- - - - "), std::string::npos);
    EXPECT_EQ(NotificationOsName(5, 1), "Windows XP");
    EXPECT_EQ(NotificationOsName(4, 0), "Windows NT v4.0");
}

// ---- network messages ----

TEST_F(ContactsTest, NetworkMessagesGoToTheSpoolAndFailuresAreLogged) {
    Set("NetSend1", "OPS");
    SetDword("NetSendLevel1", 1);
    Set("NetSend2", "GONE");
    SetDword("NetSendLevel2", 1);
    Set("NetSend3", "BOSS");
    SetDword("NetSendLevel3", 1);
    Set("NetSend Server", "NS1");
    // The fake messenger fails the GONE recipient with result 2273; the send still returns 1 and
    // the other two recipients are spooled in contact order.
    ASSERT_TRUE(platform::SetHostSetting("messenger_fail_names", "gone"));
    std::string file = AlertFile("Free space on drive C: is 4% (below 10%)");
    EXPECT_EQ(SendNetworkMessageFromFile(file.c_str()), 1);
    std::vector<platform::SpooledMessage> spool;
    ASSERT_TRUE(platform::ReadMessageSpool(spool));
    ASSERT_EQ(spool.size(), 2u);
    // The server name from NetSend Server is passed with two leading backslashes.
    EXPECT_EQ(spool[0].server, "\\\\NS1");
    EXPECT_EQ(spool[0].recipient, "OPS");
    EXPECT_EQ(spool[1].recipient, "BOSS");
    EXPECT_EQ(spool[0].text, spool[1].text);
    EXPECT_EQ(spool[0].text.rfind("\nThe Kolvane/Pyxon File & Print Monitor has detected the following error "
                                  "on server FS1 ...\n\nFree space on drive C: is 4% (below 10%)\n",
                                  0),
              0u);
    EXPECT_NE(spool[0].text.find("\nError Source: Disk Space Monitor\nO/S Type: Windows XP, 2003 or above "
                                 "Server\nLatest Service Pack: Service Pack 2\n"),
              std::string::npos);
    EXPECT_NE(
        LogText().find("Unable to send network message to GONE. Please check that the Messenger service is "
                       "running on the specified machine. The result was 2273"),
        std::string::npos);
}

TEST_F(ContactsTest, ARepeatedNetworkAlertIsSuppressed) {
    Set("NetSend1", "OPS");
    SetDword("NetSendLevel1", 1);
    // The message repeats the built-in network text's opening words in other letter case and is
    // still taken as a repeat, so nothing is spooled.
    std::string file = AlertFile(
        "Message from OPS: the KOLVANE/Pyxon File & Print Monitor HAS DETECTED THE FOLLOWING ERROR ...");
    EXPECT_EQ(SendNetworkMessageFromFile(file.c_str()), 1);
    std::vector<platform::SpooledMessage> spool;
    ASSERT_TRUE(platform::ReadMessageSpool(spool));
    EXPECT_TRUE(spool.empty());
    EXPECT_NE(LogText().find("Repeated error detected and will be ignored"), std::string::npos);
}

// With MessageText set, <$$TEST> takes the alert title, <$$SERVER> the computer and <$$ERROR> the
// message.
TEST_F(ContactsTest, NetworkTemplateModeAndOneOffWarning) {
    Set("MessageText", "<$$TEST> on <$$SERVER>: <$$ERROR>");
    Set("NetSend1", "OPS");
    SetDword("NetSendLevel1", 1);
    Set("NetSend2", "LEVEL2");
    SetDword("NetSendLevel2", 2);
    std::string file = AlertFile("disk low");
    EXPECT_EQ(SendNetworkMessageFromFile(file.c_str()), 1);
    // The spool then holds two items: the templated alert to OPS, then the warning to OPS; the
    // level 2 contact gets neither, so the alert's level mask 1 leaves it out.
    SendOneOffWarning("The counter X is not available");
    std::vector<platform::SpooledMessage> spool;
    ASSERT_TRUE(platform::ReadMessageSpool(spool));
    ASSERT_EQ(spool.size(), 2u);
    // No NetSend Server value is set here, so the server field stays empty.
    EXPECT_EQ(spool[0].server, "");
    EXPECT_EQ(spool[0].text, "Disk Space C: on FS1: disk low");
    EXPECT_EQ(spool[1].recipient, "OPS");
    EXPECT_EQ(
        spool[1].text,
        "Message from Kolvane. The counter X is not available. Please check the local Kolvane log file on "
        "server FS1 for more information on this fault and adjust the configuration settings "
        "accordingly. One or more monitoring features have been disabled.");
}

// ---- e-mail against a real SMTP server ----

using kvpxtest::RealSmtpServer;

TEST_F(ContactsTest, BuiltInAlertMailArrivesEndToEnd) {
    // Each RealSmtpServer keeps what it receives under the test root, and Message(n) returns the
    // nth mail's envelope and data.
    RealSmtpServer server(root / "mail");
    ASSERT_TRUE(server.WaitReady());
    Set("E-Mail Server", "127.0.0.1");
    // The default server comes from E-Mail Server and E-Mail Server Port, used by contacts without
    // a server of their own.
    SetDword("E-Mail Server Port", static_cast<DWORD>(server.port()));
    Set("Sender", "monitor@example.net");
    Set("EMail1", "ops@example.net");
    SetDword("EMailLevel1", 1);
    // Its own server with no sender: the default sender is used.
    Set("EMail2", "boss@example.net");
    SetDword("EMailLevel2", 1);
    Set("EMailServer2", "127.0.0.1");
    Set("EMailPortNo2", std::to_string(server.port()));
    std::string file = AlertFile("Free space on drive C: is 4% (below 10%)");
    ASSERT_EQ(SendEMailMessageFromFile(file.c_str()), 1);

    std::string envelope, data;
    ASSERT_TRUE(server.Message(1, envelope, data));
    EXPECT_EQ(envelope, "MAIL FROM:monitor@example.net\nRCPT TO:ops@example.net\n");
    const std::string head =
        "To: ops@example.net\r\nFrom: monitor@example.net\r\nSubject: * Error detected on Server FS1 (Disk "
        "Space "
        "C:)\r\n\r\n";
    // The golden body with the time the notification was raised taken from what arrived.
    std::string golden = Golden("builtin_email.txt");
    const std::string raised = "Notification (e-mail) raised at: ";
    size_t at = data.find(raised);
    ASSERT_NE(at, std::string::npos);
    // The raised-at time is taken from the mail as 19 characters, the width of a dd/mm/yyyy
    // hh:mm:ss stamp, and put into the golden text so only the time may differ.
    std::string now = data.substr(at + raised.size(), 19);
    golden.replace(golden.find(raised) + raised.size(), 19, now);
    // The mail data is the header lines, a blank line, the body and a closing CR LF CR LF.
    EXPECT_EQ(data, head + golden + "\r\n\r\n");

    ASSERT_TRUE(server.Message(2, envelope, data));
    EXPECT_EQ(envelope, "MAIL FROM:monitor@example.net\nRCPT TO:boss@example.net\n");
}

TEST_F(ContactsTest, TemplateMailAndFailures) {
    RealSmtpServer server(root / "mail");
    ASSERT_TRUE(server.WaitReady());
    // TitleText replaces the built-in subject, as the Subject line below shows.
    Set("MessageText", "Alert <$$TEST> from <$$SOURCE> on <$$SERVER>: <$$ERROR> (<$$OSNAME>)");
    Set("TitleText", "[<$$SERVER>] <$$TEST>");
    Set("EMail1", "ops@example.net");
    SetDword("EMailLevel1", 1);
    std::string file = AlertFile("disk low");
    // No server defined yet: nothing is sent and the caller hears of it.
    EXPECT_EQ(SendEMailMessageFromFile(file.c_str()), 0);
    EXPECT_NE(LogText().find(
                  "Unable to notify SMTP users for test Disk Space C: - no SMTP Server has been defined"),
              std::string::npos);

    // Once server and sender are set, the same alert file is sent again and now succeeds.
    Set("E-Mail Server", "127.0.0.1");
    SetDword("E-Mail Server Port", static_cast<DWORD>(server.port()));
    Set("Sender", "monitor@example.net");
    ASSERT_EQ(SendEMailMessageFromFile(file.c_str()), 1);
    std::string envelope, data;
    ASSERT_TRUE(server.Message(1, envelope, data));
    EXPECT_EQ(
        data,
        "To: ops@example.net\r\nFrom: monitor@example.net\r\nSubject: [FS1] Disk Space C:\r\n\r\n"
        "Alert Disk Space C: from Disk Space Monitor on FS1: disk low (Windows XP, 2003 or above Server)"
        "\r\n\r\n");

    // A second contact on a port where nobody listens: that send fails, the first still goes out (for a
    // new alert: the contact that has this alert's mail already is not mailed again).
    Set("EMail2", "lost@example.net");
    SetDword("EMailLevel2", 1);
    Set("EMailServer2", "127.0.0.1");
    Set("EMailPortNo2", std::to_string(FreeLoopbackPort()));
    // The contact on the dead port makes the call return 0, and ops, which has already been mailed
    // this alert, is not mailed again, so no second mail arrives.
    EXPECT_EQ(SendEMailMessageFromFile(file.c_str()), 0);
    EXPECT_FALSE(server.Message(2, envelope, data));
    ASSERT_EQ(std::remove(file.c_str()), 0);
    // A new file with a different message counts as a new alert, so ops is mailed again while lost
    // still fails and the result stays 0.
    file = AlertFile("disk low again");
    EXPECT_EQ(SendEMailMessageFromFile(file.c_str()), 0);
    ASSERT_TRUE(server.Message(2, envelope, data));
    EXPECT_EQ(envelope, "MAIL FROM:monitor@example.net\nRCPT TO:ops@example.net\n");
}

// With no contacts at all, both send paths report success.
TEST_F(ContactsTest, NobodyToTellIsSuccess) {
    std::string file = AlertFile("disk low");
    EXPECT_EQ(SendEMailMessageFromFile(file.c_str()), 1);
    EXPECT_EQ(SendNetworkMessageFromFile(file.c_str()), 1);
}

// A contact with a server of its own whose address value lists several addresses separated by commas:
// each address goes through that server, none through the default one.
TEST_F(ContactsTest, EachAddressOfAContactWithItsOwnServerGoesThroughThatServer) {
    RealSmtpServer server(root / "mail");
    ASSERT_TRUE(server.WaitReady());
    Set("E-Mail Server", "127.0.0.1");
    // The default server is a dead port, so a successful send shows both addresses went through
    // the contact's own server.
    SetDword("E-Mail Server Port", static_cast<DWORD>(FreeLoopbackPort()));  // nobody listens there
    Set("Sender", "monitor@example.net");
    Set("EMail1", "a@example.net, b@example.net,,");
    SetDword("EMailLevel1", 1);
    Set("EMailServer1", "127.0.0.1");
    SetDword("EMailPortNo1", static_cast<DWORD>(server.port()));
    const std::string road = "~127.0.0.1~<NONE>~" + std::to_string(server.port());
    // The address value is split into one entry per address, each with the contact's route
    // appended; the space after the first comma is kept and the empty trailing parts are dropped,
    // yet count stays 1 because it counts contacts.
    EXPECT_EQ(List(1, kRecipientEMail), "a@example.net" + road + ", b@example.net" + road);
    EXPECT_EQ(count, 1);

    const std::string file = AlertFile("disk low");
    EXPECT_EQ(SendEMailMessageFromFile(file.c_str()), 1) << LogText();
    std::string envelope, data;
    ASSERT_TRUE(server.Message(1, envelope, data));
    // The envelope address has no leading space, though the list entry for b keeps one.
    EXPECT_EQ(envelope, "MAIL FROM:monitor@example.net\nRCPT TO:a@example.net\n");
    ASSERT_TRUE(server.Message(2, envelope, data));
    EXPECT_EQ(envelope, "MAIL FROM:monitor@example.net\nRCPT TO:b@example.net\n");
}

}  // namespace
